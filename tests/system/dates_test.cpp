// DOS packed dates and times both ways, the dates typed for AFTER and BEFORE,
// dates shown to the user, the locale's date order and a file's times.
#include "system/dates.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "options/options.h"
#include "support/tempdir.h"

namespace {

// Packs a date and time with the date in the high half and seconds halved; Dos(2020, 6, 15, 12,
// 30) is 0x50CF63C0.
constexpr uint32_t Dos(unsigned year, unsigned month, unsigned day, unsigned h = 0, unsigned m = 0, unsigned s = 0) {
  return ((year - 1980) << 25) | (month << 21) | (day << 16) | (h << 11) | (m << 5) | (s / 2);
}

// Puts an environment variable back as it was.
class EnvGuard {
 public:
  // Only the pointer to the name is kept, so it must outlive the guard; the value is copied
  // because a later setenv may invalidate what getenv returned.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Dates : public ::testing::Test {
 protected:
  // Pins TZ to UTC so local-time conversions match the Unix times in the tables; tzset makes the C
  // library read TZ again. Option is global, so its two fields are saved and reset to no LOCALE
  // and order 2, month first.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    localeGiven_ = Option.LocaleGiven;
    dateOrder_ = Option.DateOrder;
    Option.LocaleGiven = 0;
    Option.DateOrder = 2;
  }
  void TearDown() override {
    Option.LocaleGiven = localeGiven_;
    Option.DateOrder = dateOrder_;
    // TZ goes back to UTC rather than to its value before SetUp, which undoes the Berlin test.
    setenv("TZ", "UTC", 1);
    tzset();
  }

 private:
  uint32_t localeGiven_ = 0, dateOrder_ = 2;
};

TEST_F(Dates, DosToUnixTable) {
  struct Case {
    uint32_t dos;
    time_t unix;
  };
  // 1980-01-01 is 3652 days after 1970 (two leap days), and 3652 × 86400 = 315532800.
  const Case cases[] = {
      {Dos(1980, 1, 1), 315532800},
      {Dos(1980, 1, 1, 0, 0, 58), 315532858},  // seconds field 29 is 58 seconds
      {Dos(1999, 12, 31, 23, 59, 58), 946684798},
      {Dos(2001, 2, 3, 4, 5, 6), 981173106},
      {Dos(2038, 1, 19, 3, 14, 8), 2147483648},  // past the 32-bit signed range
      {Dos(2100, 2, 28, 10, 20, 30), 4107493230},
      {Dos(2107, 12, 31, 23, 59, 58), 4354819198},
      {Dos(1990, 3, 0), 636163200},  // day 0 is the last day of February
  };
  for (const Case& c : cases) {
    // A sentinel no case expects, so a call that reports success without writing t fails the next
    // check.
    time_t t = -7;
    // This call returns 0 on success while DosDateTimeToFileTime below returns 1; both must give
    // the same time.
    EXPECT_EQ(sysDosDateTimeToFileTime(static_cast<uint16_t>(c.dos >> 16), static_cast<uint16_t>(c.dos), &t), 0)
        << std::hex << c.dos;
    EXPECT_EQ(t, c.unix) << std::hex << c.dos;
    time_t out = 0;
    EXPECT_EQ(DosDateTimeToFileTime(c.dos >> 16, c.dos & 0xFFFF, &out), 1);
    EXPECT_EQ(out, c.unix);
  }
}

TEST_F(Dates, UnixToDosTable) {
  struct Case {
    time_t unix;
    uint32_t dos;
  };
  const Case cases[] = {
      {315532800, Dos(1980, 1, 1)},
      {946684799, Dos(1999, 12, 31, 23, 59, 58)},  // 59 seconds become field 29
      {981173106, Dos(2001, 2, 3, 4, 5, 6)},
      {2147483648, Dos(2038, 1, 19, 3, 14, 8)},
      {4107493231, Dos(2100, 2, 28, 10, 20, 30)},
      {4354819199, Dos(2107, 12, 31, 23, 59, 58)},
      // Outside the packed range a time is held at the nearest end rather
      // than wrapped into another century.
      {0, Dos(1980, 1, 1)},
      {315532799, Dos(1980, 1, 1)},
      {4354819200, Dos(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) EXPECT_EQ(sysFileTimeToDosDateTime(&c.unix), c.dos) << c.unix;
}

TEST_F(Dates, A2100DateRoundTrips) {
  const uint32_t stamp = Dos(2100, 12, 31, 23, 59, 58);
  time_t t;
  // 23:59:58 on the last day of 2100 lies past INT32_MAX, so neither direction may truncate to 32
  // bits.
  ASSERT_EQ(sysDosDateTimeToFileTime(stamp >> 16, stamp & 0xFFFF, &t), 0);
  EXPECT_GT(t, static_cast<time_t>(INT32_MAX));
  EXPECT_EQ(sysFileTimeToDosDateTime(&t), stamp);
}

TEST_F(Dates, DaylightSavingFollowsTheStampsOwnDate) {
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) GTEST_SKIP() << "no time zone data";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  struct Case {
    uint32_t dos;
    time_t unix;
  };
  const Case cases[] = {
      {Dos(2020, 7, 15, 12, 0, 0), 1594807200},  // summer: UTC+2
      {Dos(2020, 1, 15, 12, 0, 0), 1579086000},  // winter: UTC+1
  };
  // The offset follows each stamp's own date: 12:00 in July is 10:00 UTC, 1594771200 + 36000 =
  // 1594807200.
  for (const Case& c : cases) {
    time_t t;
    ASSERT_EQ(sysDosDateTimeToFileTime(c.dos >> 16, c.dos & 0xFFFF, &t), 0);
    EXPECT_EQ(t, c.unix);
    EXPECT_EQ(sysFileTimeToDosDateTime(&t), c.dos);
  }
}

TEST_F(Dates, PackTimeIsTheDayAt235958) {
  struct tm tm {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 2005-06-07 03:00.
  tm.tm_year = 105;
  tm.tm_mon = 5;
  tm.tm_mday = 7;
  tm.tm_hour = 3;
  // The packed form drops the hour and ends the day at 23:59:58: (23<<11)|(59<<5)|29 = 0xBF7D,
  // while UnixTimeToDosTime keeps hour 3.
  EXPECT_EQ(UnixTimeToPackTime(&tm), Dos(2005, 6, 7, 23, 59, 58));
  EXPECT_EQ(UnixTimeToPackTime(&tm) & 0xFFFF, 0xBF7Du);
  EXPECT_EQ(UnixTimeToDosTime(&tm), Dos(2005, 6, 7, 3));

  // The day is taken before and after the call so the check holds even if midnight passes in
  // between.
  time_t before = time(nullptr);
  uint32_t today = sysMakeDosPackedTime();
  time_t after = time(nullptr);
  EXPECT_EQ(today & 0xFFFF, 0xBF7Du);
  uint32_t d1 = sysFileTimeToDosDateTime(&before) >> 16, d2 = sysFileTimeToDosDateTime(&after) >> 16;
  EXPECT_TRUE((today >> 16) == d1 || (today >> 16) == d2);
}

TEST_F(Dates, SetDateKeepsTwoDigitYearsAndMendsBadFields) {
  struct Case {
    uint32_t value;
    uint16_t year, month, day;
  };
  const Case cases[] = {
      {Dos(1999, 12, 31), 99, 12, 31},
      {Dos(2005, 6, 7), 5, 6, 7},
      {Dos(1980, 1, 1), 80, 1, 1},
      {(100u << 25) | (6u << 21) | (15u << 16), 80, 6, 15},  // 2080 shows as 80
      {(20u << 25) | (0u << 21) | (0u << 16), 0, 1, 1},
      {(20u << 25) | (13u << 21) | (5u << 16), 0, 1, 5},
  };
  // The year keeps two digits of 1980 plus the field, so field 20 is 2000, shown as 0. A month
  // outside 1..12 becomes 1 and a day 0 becomes 1, while a valid day is kept.
  for (const Case& c : cases) {
    _SYSTEMTIME st;
    EXPECT_EQ(SetDate(st, c.value), 1);
    EXPECT_EQ(st.wYear, c.year);
    EXPECT_EQ(st.wMonth, c.month);
    EXPECT_EQ(st.wDay, c.day);
  }
}

TEST_F(Dates, MakeDateSepOrders) {
  _SYSTEMTIME st{};
  st.wYear = 99;
  st.wMonth = 12;
  st.wDay = 31;
  struct Case {
    char order, sep;
    const char* out;
  };
  const Case cases[] = {
      {'0', '/', "12/31/1999"},
      {'1', '.', "31.12.1999"},
      {'2', '-', "1999-12-31"},
      {'x', '/', "12/31/1999"},
  };
  // Order '0' is month first, '1' day first, '2' year first, and any other character falls back to
  // month first; the two-digit year 99 prints as 1999 and 5 as 2005.
  for (const Case& c : cases) {
    char out[16];
    // Filled with 'X' so a missing terminator shows up as a mismatch.
    memset(out, 'X', sizeof out);
    MakeDateSep(st, out, c.order, c.sep);
    EXPECT_STREQ(out, c.out);
  }
  st.wYear = 5;
  char out[16];
  MakeDateSep(st, out, '2', '/');
  EXPECT_STREQ(out, "2005/12/31");
}

TEST_F(Dates, DateFormatStrPrintsMonthFirstByDefault) {
  struct Case {
    uint32_t value;
    const char* out;
  };
  const Case cases[] = {
      {Dos(1999, 12, 31, 23, 59, 58), "12/31/1999"},
      {Dos(2005, 1, 2), "01/02/2005"},
      {(100u << 25) | (6u << 21) | (15u << 16), "06/15/1980"},  // year field 100
      {Dos(2079, 7, 4), "07/04/2079"},
  };
  for (const Case& c : cases) {
    // Ten characters and the terminator; DateFormatStr returns its buffer, and year field 100
    // wraps to 1980 as in SetDate.
    char out[11];
    EXPECT_EQ(DateFormatStr(c.value, out, RunDateStyle(true)), out);
    EXPECT_STREQ(out, c.out);
  }
}

TEST_F(Dates, DateFormatInputTable) {
  struct Case {
    const char* arg;
    uint32_t localeGiven, order;
    unsigned result;
    uint32_t value;
  };
  const Case cases[] = {
      {"=123199", 0, 2, 0, Dos(1999, 12, 31)},
      {"=12312005", 0, 2, 0, Dos(2005, 12, 31)},
      {"=12311899", 0, 2, 5, 0},               // century 18
      {"=023099", 0, 2, 0, Dos(1999, 2, 30)},  // the day is checked against 31 only
      {"=010100", 0, 2, 0, Dos(2000, 1, 1)},
      {"=123179", 0, 2, 0, Dos(2079, 12, 31)},
      {"=010180", 0, 2, 0, Dos(1980, 1, 1)},
      {"=12312085", 0, 2, 0, Dos(1985, 12, 31)},  // only the last two digits count
      {"=133199", 0, 2, 5, 0},
      {"=003199", 0, 2, 5, 0},
      {"=120099", 0, 2, 5, 0},
      {"=123299", 0, 2, 5, 0},
      {"=12319", 0, 2, 5, 0},
      {"=1231999", 0, 2, 5, 0},
      {"=1231999a", 0, 2, 5, 0},
      {"=12/31/99", 0, 2, 5, 0},
      {"=", 0, 2, 5, 0},
      {"", 0, 2, 5, 0},
      // Without LOCALE the option's order is not consulted.
      {"=311299", 0, 3, 5, 0},
      {"=311299", 1, 3, 0, Dos(1999, 12, 31)},
      {"=31121999", 1, 3, 0, Dos(1999, 12, 31)},
      {"=990105", 1, 4, 0, Dos(1999, 1, 5)},
      {"=19990105", 1, 4, 0, Dos(1999, 1, 5)},
      {"=20790105", 1, 4, 0, Dos(2079, 1, 5)},
      {"=18990105", 1, 4, 5, 0},
      {"=991305", 1, 4, 5, 0},
      {"=123199", 1, 2, 0, Dos(1999, 12, 31)},
  };
  // Result 0 is success and 5 failure. Two-digit years 80 to 99 mean 19xx and 00 to 79 mean 20xx.
  // A four-digit year must start with 19 or 20, and then only its last two digits count. Orders 3
  // and 4 read day first and year first only while LocaleGiven is set.
  for (const Case& c : cases) {
    Option.LocaleGiven = c.localeGiven;
    Option.DateOrder = c.order;
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(DateFormatInput(c.arg, &out, RunDateStyle(false)), c.result) << c.arg;
    if (c.result == 0) {
      EXPECT_EQ(out, c.value) << c.arg;
    }
  }
}

// Builds a locale whose date format is `dfmt` (as <Uxxxx> symbols) from the
// POSIX locale's source, in dir; false when the tools are missing.
bool MakeLocale(const zt::TempDir& dir, const char* name, const char* dfmt) {
  std::ifstream in("/usr/share/i18n/locales/POSIX");
  if (!in || access("/usr/bin/localedef", X_OK) != 0) return false;
  std::ostringstream src;
  std::string line;
  while (std::getline(in, line)) {
    // Each line starting with d_fmt is replaced and the rest copied, so the built locale differs
    // from POSIX only in its date format.
    if (line.rfind("d_fmt", 0) == 0)
      src << "d_fmt   \"" << dfmt << "\"\n";
    else
      src << line << "\n";
  }
  std::string srcPath = dir.Write(std::string(name) + ".src", src.str());
  std::string cmd = "localedef -c -i '" + srcPath + "' -f UTF-8 '" + dir.Path(name) + "' >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  // The exit status of localedef is ignored; success is judged by whether the compiled LC_TIME
  // file exists.
  return access(dir.Path(std::string(name) + "/LC_TIME").c_str(), R_OK) == 0;
}

TEST_F(Dates, LocaleDateOrderComesFromTheEnvironment) {
  // LC_ALL overrides LC_TIME and LANG, so only LC_ALL is set below, and LOCPATH makes the locales
  // built in dir findable; the guards restore all four at the end.
  EnvGuard all("LC_ALL"), timeVar("LC_TIME"), lang("LANG"), path("LOCPATH");
  unsetenv("LC_TIME");
  unsetenv("LANG");

  setenv("LC_ALL", "C", 1);
  Option.DateOrder = 3;
  // Order 3 is set first so that the change to 2 is seen.
  EXPECT_EQ(sysGetSystemLocale(&Option.DateOrder), 0);  // %m/%d/%y
  EXPECT_EQ(Option.DateOrder, 2u);

  zt::TempDir dir;
  // %y/%m/%d and %Y-%m-%d
  if (!MakeLocale(dir, "yfirst", "<U0025><U0079><U002F><U0025><U006D><U002F><U0025><U0064>") ||
      !MakeLocale(dir, "Yfirst", "<U0025><U0059><U002D><U0025><U006D><U002D><U0025><U0064>") ||
      !MakeLocale(dir, "dfirst", "<U0025><U0064><U002E><U0025><U006D><U002E><U0025><U0059>") ||
      !MakeLocale(dir, "odd", "<U0025><U0078>"))
    GTEST_SKIP() << "localedef cannot build test locales here";
  setenv("LOCPATH", dir.path().c_str(), 1);
  const char* before = setlocale(LC_TIME, nullptr);
  std::string saved = before != nullptr ? before : "C";

  struct Case {
    const char* locale;
    int result;
    uint32_t order;
  };
  // An unreadable format yields 1 and leaves the order alone; odd expects 3 only because dfirst
  // ran just before it, so the order of the cases matters.
  const Case cases[] = {{"yfirst", 0, 4}, {"Yfirst", 0, 4}, {"dfirst", 0, 3}, {"odd", 1, 3}};
  for (const Case& c : cases) {
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(sysGetSystemLocale(&Option.DateOrder), c.result) << c.locale;
    EXPECT_EQ(Option.DateOrder, c.order) << c.locale;
  }
  // The process's own setting is untouched.
  EXPECT_EQ(std::string(setlocale(LC_TIME, nullptr)), saved);

  // With LOCALE given, a year-first locale reads and prints year first.
  setenv("LC_ALL", "yfirst", 1);
  Option.LocaleGiven = 1;
  ASSERT_EQ(sysGetSystemLocale(&Option.DateOrder), 0);
  uint32_t value = 0;
  ASSERT_EQ(DateFormatInput("=990105", &value, RunDateStyle(false)), 0u);
  EXPECT_EQ(value, Dos(1999, 1, 5));
  char out[11];
  EXPECT_STREQ(DateFormatStr(value, out, RunDateStyle(true)), "1999/01/05");
}

TEST_F(Dates, FileTimes) {
  zt::TempDir dir;
  std::string p = dir.Write("f", "x");
  struct timeval tv[2] = {{1015218367, 0}, {981173106, 0}};
  ASSERT_EQ(utimes(p.c_str(), tv), 0);
  time_t c = 0, a = 0, w = 0;
  // GetFileTime returns 1 on success and reports the modification time as the creation time;
  // sysGetFileTime below returns 0 on success.
  EXPECT_EQ(GetFileTime(p.c_str(), &c, &a, &w), 1);
  EXPECT_EQ(c, 981173106);
  EXPECT_EQ(w, 981173106);
  EXPECT_EQ(a, 1015218367);
  c = a = w = 0;
  EXPECT_EQ(sysGetFileTime(SYS_STD_IN, &c, &a, &w, p.c_str()), 0);
  EXPECT_EQ(w, 981173106);
  EXPECT_EQ(a, 1015218367);

  // Preset to 5 so that zeroing all three outputs on failure is visible.
  c = a = w = 5;
  // On a missing file the two calls fail with opposite codes: 0 here, 1 from sysGetFileTime.
  EXPECT_EQ(GetFileTime(dir.Path("missing").c_str(), &c, &a, &w), 0);
  EXPECT_EQ(sysGetFileTime(SYS_STD_IN, &c, &a, &w, dir.Path("missing").c_str()), 1);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(w, 0);
}

}  // namespace
