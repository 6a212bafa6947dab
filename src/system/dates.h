// DOS packed dates and times, user date input and display.
#pragma once
#include <cstdint>
#include <ctime>

#include "system/sysfile.h"

struct _SYSTEMTIME {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// File times are kept as 64-bit time_t so DOS dates up to 2107 convert.
int sysDosDateTimeToFileTime(uint16_t date, uint16_t time, time_t* pftFileTime);
int DosDateTimeToFileTime(long date, long time, time_t* out);
uint32_t sysFileTimeToDosDateTime(const time_t* pftFileTime);
uint32_t UnixTimeToDosTime(const struct tm* tm);
uint32_t UnixTimeToPackTime(const struct tm* tm);
uint32_t sysMakeDosPackedTime();
int SetDate(_SYSTEMTIME& st, uint32_t value);
// A two-digit year (years since 1900 or 2000) made whole: 80..99 are the
// 1900s, the rest the 2000s.
void Convert2DYearTo4DYear(_SYSTEMTIME& st);
void MakeDateSep(const _SYSTEMTIME& st, char* out, char order, char sep);
// How dates are written and read: the order of the fields ('0' month first,
// '1' day first, '2' year first) and the separator written between them. The
// options decide it (the configuration, or the user's locale): options.h
// `RunDateStyle`.
struct DateStyle {
  char Order = '0';
  char Separator = '/';
};
char* DateFormatStr(uint32_t value, char* out, const DateStyle& style);
unsigned DateFormatInput(const char* arg, uint32_t* out, const DateStyle& style);
// The user's locale's date order as a DateOrder value (2 month first, 3 day
// first, 4 year first) in *dateOrder: 0, or 1 (and *dateOrder as it was) when
// the locale gives none.
int sysGetSystemLocale(uint32_t* dateOrder);
// 1 with the times read (creation and last write are both st_mtime), 0 when
// the file cannot be examined.
int GetFileTime(const char* name, time_t* creation, time_t* access, time_t* write);
// 0 with the times read; 1 and three zero times when the file cannot be examined.
int sysGetFileTime(SYS_HANDLE h, time_t* creation, time_t* access, time_t* write, const char* name);
