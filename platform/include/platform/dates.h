// Date formatting of the national-language support.
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002


// Formats the date (the current local date when lpDate is null) with the
// picture lpFormat: d, dd, ddd, dddd, M, MM, MMM, MMMM, y, yy, yyyy and
// quoted text; without a picture the short date "M/d/yyyy". Returns the
// characters written with the terminator (the size needed when cchDate is 0),
// or 0 with ERROR_INSUFFICIENT_BUFFER.
int WINAPI GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate);
#define GetDateFormat GetDateFormatA

#ifdef __cplusplus
}
#endif
