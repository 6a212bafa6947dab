// DOS packed dates and times both ways, the dates typed for AFTER and BEFORE,
// dates shown to the user, and a file's times.
#include "system/dates.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/sysfile.h"

namespace {

constexpr const char* kSourceName = "dates.cpp";  // the file named in assertion reports

// The most recent times read by GetFileTime.
struct stat FileStatBuf;
time_t ftCreation = 0, ftLastAccess = 0, ftLastWrite = 0;

int TwoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

int DosDateTimeToFileTime(long date, long time, time_t* out) {
  struct tm tm {};
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_mon = static_cast<int>(((date >> 5) - 1) & 0x0F);
  tm.tm_year = static_cast<int>(((date >> 9) & 0x7F) + 80);
  // Whether daylight saving applies is a property of the stamp's own date,
  // not of the moment of conversion: a summer stamp read in winter would
  // otherwise be an hour off.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  *out = t;
  return t >= 0 ? 1 : 0;
}

int sysDosDateTimeToFileTime(uint16_t date, uint16_t time, time_t* pftFileTime) {
  SYS_ASSERT(pftFileTime != nullptr);
  time_t t;
  if (!DosDateTimeToFileTime(date, time, &t)) return 1;
  *pftFileTime = t;
  return 0;
}

uint32_t UnixTimeToDosTime(const struct tm* tm) {
  SYS_ASSERT(tm != nullptr);
  // The packed form holds 1980-01-01 00:00:00 to 2107-12-31 23:59:58; a time
  // outside is held at the nearest end instead of wrapping into another century.
  if (tm->tm_year < 80) return (1u << 21) | (1u << 16);
  if (tm->tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | 0xBF7Du;
  uint32_t y = static_cast<uint32_t>(tm->tm_year);
  return ((y - 80) << 25) + (static_cast<uint32_t>(tm->tm_mon + 1) << 21) + (static_cast<uint32_t>(tm->tm_mday) << 16) +
         (static_cast<uint32_t>(tm->tm_hour) << 11) + (static_cast<uint32_t>(tm->tm_min) << 5) +
         static_cast<uint32_t>(tm->tm_sec) / 2;
}

uint32_t UnixTimeToPackTime(const struct tm* tm) { return (UnixTimeToDosTime(tm) & 0xFFFF0000u) | 0xBF7Du; }

uint32_t sysFileTimeToDosDateTime(const time_t* pftFileTime) {
  SYS_ASSERT(pftFileTime != nullptr);
  struct tm tm;
  if (localtime_r(pftFileTime, &tm) == nullptr) return 0;
  return UnixTimeToDosTime(&tm);
}

uint32_t sysMakeDosPackedTime() {
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm) == nullptr) return 0;
  return UnixTimeToPackTime(&tm);
}

void Convert2DYearTo4DYear(_SYSTEMTIME& st) {
  if (static_cast<uint16_t>(st.wYear - 80) <= 19)
    st.wYear = static_cast<uint16_t>(st.wYear + 1900);
  else
    st.wYear = static_cast<uint16_t>(st.wYear + 2000);
}

int SetDate(_SYSTEMTIME& st, uint32_t value) {
  st = _SYSTEMTIME{};
  st.wYear = static_cast<uint16_t>(((value >> 25) + 80) % 100);
  st.wMonth = static_cast<uint16_t>((value >> 21) & 0x0F);
  if (st.wMonth == 0 || st.wMonth > 12) st.wMonth = 1;
  st.wDay = static_cast<uint16_t>((value >> 16) & 0x1F);
  if (st.wDay == 0 || st.wDay > 31) st.wDay = 1;
  return 1;
}

void MakeDateSep(const _SYSTEMTIME& st, char* out, char order, char sep) {
  SYS_ASSERT(out != nullptr);
  _SYSTEMTIME wide = st;
  Convert2DYearTo4DYear(wide);
  if (order == '1')
    snprintf(out, 11, "%02d%c%02d%c%04d", wide.wDay % 100, sep, wide.wMonth % 100, sep, wide.wYear % 10000);
  else if (order == '2')
    snprintf(out, 11, "%04d%c%02d%c%02d", wide.wYear % 10000, sep, wide.wMonth % 100, sep, wide.wDay % 100);
  else
    snprintf(out, 11, "%02d%c%02d%c%04d", wide.wMonth % 100, sep, wide.wDay % 100, sep, wide.wYear % 10000);
}

char* DateFormatStr(uint32_t value, char* out, const DateStyle& style) {
  SYS_ASSERT(out != nullptr);
  _SYSTEMTIME st;
  SetDate(st, value);
  MakeDateSep(st, out, style.Order, style.Separator);
  return out;
}

unsigned DateFormatInput(const char* arg, uint32_t* out, const DateStyle& style) {
  SYS_ASSERT(out != nullptr);
  if (arg == nullptr || arg[0] == '\0') return 5;
  const char* text = arg + 1;
  size_t len = strlen(text);
  if (len != 6 && len != 8) return 5;
  for (size_t i = 0; i < len; ++i)
    if (text[i] < '0' || text[i] > '9') return 5;

  const char order = style.Order;

  // Each field's offset in the text; a four-digit year takes two more places.
  int yearWidth = len == 8 ? 4 : 2;
  int yPos, mPos, dPos;
  if (order == '1') {
    dPos = 0, mPos = 2, yPos = 4;
  } else if (order == '2') {
    yPos = 0, mPos = yearWidth, dPos = yearWidth + 2;
  } else {
    mPos = 0, dPos = 2, yPos = 4;
  }
  int year;
  if (yearWidth == 4) {
    if (TwoDigits(text + yPos) < 19) return 5;
    year = TwoDigits(text + yPos + 2);
  } else {
    year = TwoDigits(text + yPos);
  }
  int month = TwoDigits(text + mPos), day = TwoDigits(text + dPos);
  if (month < 1 || month > 12 || day < 1 || day > 31) return 5;
  uint32_t field = year > 79 ? static_cast<uint32_t>(year - 80) : static_cast<uint32_t>(year + 20);
  *out = ((field << 9) + (static_cast<uint32_t>(month) << 5) + static_cast<uint32_t>(day)) << 16;
  return 0;
}

int sysGetSystemLocale(uint32_t* dateOrder) {
  // The user's date format comes from the environment's locale; the process's
  // own LC_TIME setting is put back afterwards.
  const char* current = setlocale(LC_TIME, nullptr);
  std::string saved = current != nullptr ? current : "C";
  std::string format;
  if (setlocale(LC_TIME, "") != nullptr) {
    const char* f = nl_langinfo(D_FMT);
    if (f != nullptr) format = f;
  } else if (const char* f = nl_langinfo(D_FMT)) {
    format = f;
  }
  setlocale(LC_TIME, saved.c_str());
  if (format.size() < 2) return 1;
  switch (format[1]) {
    case 'm':
    case 'D':  // %D is %m/%d/%y
      *dateOrder = 2;
      return 0;
    case 'd':
    case 'e':
      *dateOrder = 3;
      return 0;
    case 'y':
    case 'Y':
    case 'F':  // %F is %Y-%m-%d
      *dateOrder = 4;
      return 0;
    default:
      return 1;
  }
}

int GetFileTime(const char* name, time_t* creation, time_t* access, time_t* write) {
  SYS_ASSERT(name != nullptr);
  if (stat(name, &FileStatBuf) != 0) return 0;
  ftCreation = ftLastWrite = FileStatBuf.st_mtime;
  ftLastAccess = FileStatBuf.st_atime;
  if (creation != nullptr) *creation = ftCreation;
  if (access != nullptr) *access = ftLastAccess;
  if (write != nullptr) *write = ftLastWrite;
  return 1;
}

int sysGetFileTime(SYS_HANDLE h, time_t* creation, time_t* access, time_t* write, const char* name) {
  SYS_ASSERT(h != SYS_LINK_HANDLE);
  time_t c, a, w;
  if (name == nullptr || !GetFileTime(name, &c, &a, &w)) {
    if (creation != nullptr) *creation = 0;
    if (access != nullptr) *access = 0;
    if (write != nullptr) *write = 0;
    return 1;
  }
  if (creation != nullptr) *creation = c;
  if (access != nullptr) *access = a;
  if (write != nullptr) *write = w;
  return 0;
}
