// Wall-clock time as SYSTEMTIME and FILETIME (100-ns units since 1601-01-01).
#include <windows.h>

#include <time.h>

namespace {

// Converts between calendar fields and a count of 100-ns ticks by way of whole days. DaysFromCivil
// and CivilFromDays are inverses that count from 1970, and the shift of 134774 days moves their
// result to the 1601 base of FILETIME. The functions that read the clock take the real-time clock
// and let the C library split it into fields, in UTC or local time. No state is shared.
constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr LONGLONG kTicksPerDay = kTicksPerSecond * 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr LONGLONG kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date.
LONGLONG DaysFromCivil(LONGLONG year, unsigned month, unsigned day) {
  // The year is taken to start in March, which puts the leap day at its end; January and February
  // belong to the year before.
  year -= month <= 2;
  // Rounds down for negative years too, so yearOfEra stays within 0 to 399.
  const LONGLONG era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0, 31, 61 and so on.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<LONGLONG>(dayOfEra) - 719468;
}

// Undoes DaysFromCivil step by step. Day 0 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
// 306 and mp 10, which is 1970-01-01.
void CivilFromDays(LONGLONG days, LONGLONG& year, unsigned& month, unsigned& day) {
  days += 719468;
  const LONGLONG era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days passed so far, so that a plain division by 365 finds the year, even on
  // the last day of a leap year.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they were taken from.
  year = static_cast<LONGLONG>(yearOfEra) + era * 400 + (month <= 2);
}

// 2000 is a leap year, 1900 is not.
bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

void FromTm(const tm& parts, long nanoseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  // The C library may report a leap second as 60, which SystemTimeToFileTime would reject.
  out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

extern "C" {

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts;
  gmtime_r(&now.tv_sec, &parts);
  FromTm(parts, now.tv_nsec, lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts;
  localtime_r(&now.tv_sec, &parts);
  FromTm(parts, now.tv_nsec, lpSystemTime);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const ULONGLONG ticks = static_cast<ULONGLONG>((kDaysFrom1601To1970 * 86400 + now.tv_sec) * kTicksPerSecond +
                                                 now.tv_nsec / 100);
  lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  // The month is checked before DaysInMonth uses it. The limit on the year keeps the ticks within
  // 63 bits, and wDayOfWeek is not looked at.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LONGLONG days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
  // 1970-01-01 00:00 gives 134774 days, or 116444736000000000 ticks.
  const ULONGLONG ticks = static_cast<ULONGLONG>(days * kTicksPerDay +
                                                 (st.wHour * 3600LL + st.wMinute * 60LL + st.wSecond) *
                                                     kTicksPerSecond +
                                                 st.wMilliseconds * 10000LL);
  lpFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  lpFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  // A set top bit would make the signed count negative; without it the division and remainder
  // below round down as needed.
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LONGLONG ticks =
      static_cast<LONGLONG>((static_cast<ULONGLONG>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime);
  const LONGLONG days = ticks / kTicksPerDay;
  const LONGLONG rest = ticks % kTicksPerDay;
  LONGLONG year;
  unsigned month, day;
  CivilFromDays(days - kDaysFrom1601To1970, year, month, day);
  lpSystemTime->wYear = static_cast<WORD>(year);
  lpSystemTime->wMonth = static_cast<WORD>(month);
  lpSystemTime->wDay = static_cast<WORD>(day);
  // Sunday is 0, so day 0 gives 1. For 1970-01-01, 134775 % 7 = 4, a Thursday.
  lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  lpSystemTime->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  lpSystemTime->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
  lpSystemTime->wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
  // Ticks below a millisecond are dropped, so a round trip through SYSTEMTIME can lose up to 9999
  // of them.
  lpSystemTime->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
  return TRUE;
}

}  // extern "C"
