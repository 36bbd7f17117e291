// Code pages: conversions between the ANSI code pages, UTF-8 and UTF-16.
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

// The supported code pages are 1251, 1252 and UTF-8; CP_ACP, CP_OEMCP and
// CP_THREAD_ACP stand for the machine's ANSI code page.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
// The machine's ANSI code page: 1252 unless the value "ACP" of
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage names
// another supported one.
UINT WINAPI GetACP(void);
BOOL WINAPI IsValidCodePage(UINT CodePage);

// Locale and nation of the machine's user (settable by tests, see
// platform/nls_testing.h; defaults: United States, English).
typedef DWORD LCTYPE;
typedef LONG GEOID;
typedef DWORD GEOTYPE;
typedef DWORD GEOCLASS;

#define GEOID_NOT_AVAILABLE (-1)
#define GEOCLASS_NATION 16
#define GEOCLASS_REGION 14
#define GEO_ISO2 4
#define GEO_ISO3 5

#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_CP_ACP 0x40000000
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
#define LOCALE_CUSTOM_UI_DEFAULT 0x1400
#define LOCALE_USER_DEFAULT 0x0400

#define LANG_NEUTRAL 0x00
#define SORT_DEFAULT 0x0
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))

// Nations known to the machine: US, GB, DE, FR, RU.
GEOID WINAPI GetUserGeoID(GEOCLASS GeoClass);
// GEO_ISO2 and GEO_ISO3; the count of characters with the terminator (the
// size needed when cchData is 0), or 0 with the last error set.
int WINAPI GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID LangId);
LANGID WINAPI GetUserDefaultUILanguage(void);
// LOCALE_SISO639LANGNAME of English, German, French, Russian, Italian and
// Spanish locales; 0 with the last error set otherwise.
int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);

#ifdef __cplusplus
}

namespace Platform {
// Sets the machine's ANSI code page (stored in the registry value above).
void SetAnsiCodePage(UINT codePage);
}
#endif
