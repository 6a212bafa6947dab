// The dates typed for -after and -before, and how a date is shown, on
// arbitrary text. The first byte picks the date order and the option:
//   bits 0-1  0: no locale given (month first); 1, 2, 3: a locale given whose
//             order is month, day or year first
//   bit 2     BEFORE instead of AFTER
//   bit 3     the option without "=" (today's date, as "AFTER=" is too)
// the rest is the text after "=". Its first four bytes, when there are four,
// are also shown as a DOS packed date.
//
// The expectation is worked out here from the date layouts (MMDDYY[YY],
// DDMMYY[YY], YY[YY]MMDD; a century of 19 or more; month 1-12, day 1-31;
// two-digit years 80-99 are 1980-1999, the rest 2000-2079), not taken from
// the reader; the shown text must give back the same day, month and year.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options/options.h"
#include "system/dates.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_dates: %s\n", what.c_str());
  std::abort();
}

int Two(const std::string& s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

struct Date {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
};

// The date the text stands for in the given order ('0' month, '1' day, '2'
// year first), or false.
bool Expected(const std::string& text, char order, Date& d) {
  if (text.size() != 6 && text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const bool wide = text.size() == 8;
  size_t y, m, dd;
  switch (order) {
    case '1':
      dd = 0, m = 2, y = 4;
      break;
    case '2':
      y = 0, m = wide ? 4 : 2, dd = m + 2;
      break;
    default:
      m = 0, dd = 2, y = 4;
      break;
  }
  if (wide && Two(text, y) < 19) return false;
  const int yy = Two(text, wide ? y + 2 : y);
  d.year = yy >= 80 ? 1900 + yy : 2000 + yy;
  d.month = Two(text, m);
  d.day = Two(text, dd);
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

char OrderNow() {
  if (!Option.LocaleGiven) return '0';
  return Option.DateOrder == 3 ? '1' : Option.DateOrder == 4 ? '2' : '0';
}

// The shown text holds `d` in the order the display uses.
void CheckShown(const char* shown, const Date& d, const std::string& context) {
  char order = OrderNow();
  char expected[16];
  if (order == '1')
    std::snprintf(expected, sizeof expected, "%02d/%02d/%04d", d.day, d.month, d.year);
  else if (order == '2')
    std::snprintf(expected, sizeof expected, "%04d/%02d/%02d", d.year, d.month, d.day);
  else
    std::snprintf(expected, sizeof expected, "%02d/%02d/%04d", d.month, d.day, d.year);
  if (std::strcmp(shown, expected) != 0) Fail(context + ": shown \"" + shown + "\", expected \"" + expected + "\"");
}

Date FromPacked(uint32_t v) {
  Date d;
  const int yy = static_cast<int>(((v >> 25) + 80) % 100);
  d.year = yy >= 80 ? 1900 + yy : 2000 + yy;
  d.month = static_cast<int>((v >> 21) & 0x0F);
  if (d.month == 0 || d.month > 12) d.month = 1;
  d.day = static_cast<int>((v >> 16) & 0x1F);
  if (d.day == 0) d.day = 1;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text.resize(std::strlen(text.c_str()));  // an argument ends at its first zero byte

  // The fields the two handlers and the display read or write.
  Option.DateFilter = 0;
  Option.AfterDate = Option.BeforeDate = 0;
  Option.DateOrder = 2;
  Option.LocaleGiven = (mode & 3) != 0;
  if (Option.LocaleGiven) Option.DateOrder = 1 + (mode & 3);
  const char order = OrderNow();
  const bool before = (mode & 4) != 0;
  const bool bare = (mode & 8) != 0;
  const bool today = bare || text.empty();  // "AFTER" and "AFTER=" both mean today

  const std::string word = std::string(before ? "BEFORE" : "AFTER") + (bare ? "" : "=" + text);
  const unsigned result = Option.SetOptions(word.c_str());
  const uint32_t got = before ? Option.BeforeDate : Option.AfterDate;
  if (Option.DateFilter != (before ? 2u : 1u)) Fail("the date filter does not name the option: " + word);

  char shown[32];
  std::memset(shown, 'x', sizeof shown);
  bool shownAny = false;
  if (today) {
    if (result != 0) Fail("today's date refused");
    if ((got & 0xFFFF) != 0xBF7D) Fail("today's date is not at 23:59:58");
  } else {
    Date d;
    const bool valid = Expected(text, order, d);
    if (result != (valid ? 0u : 5u)) Fail("\"" + word + "\" in order " + order + ": result " + std::to_string(result));
    if (valid) {
      const uint32_t packed = static_cast<uint32_t>((d.year - 1980) << 9 | d.month << 5 | d.day) << 16;
      if (got != packed) Fail("\"" + word + "\" read as " + std::to_string(got) + ", not " + std::to_string(packed));
      CheckShown(DateFormatStr(got, shown, RunDateStyle(true)), d, word);
      shownAny = true;
    }
  }
  if (text.size() >= 4) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(text[i]);
    CheckShown(DateFormatStr(v, shown, RunDateStyle(true)), FromPacked(v), "packed " + std::to_string(v));
    shownAny = true;
  }
  // The display promises to fit 11 characters, its end included.
  if (shownAny && shown[11] != 'x') Fail("the shown date ran past 11 characters");
  return 0;
}
