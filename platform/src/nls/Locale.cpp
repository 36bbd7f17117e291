// The user's nation and user-interface language, from machine values, and
// the few locale facts the system asks for.
#include <windows.h>

#include <platform/nls_testing.h>

#include "user/MachineState.h"

#include <cstring>
#include <string>

namespace {

// Answers a few Win32 locale calls from two numbers, a nation and a language, kept as decimal text
// in one machine record. The setters write them and the getters read them again on each call
// through UserValue, which falls back to the United States and US English when nothing is stored.
// GetGeoInfoA and GetLocaleInfoA look an id up in the tables below and leave the buffer rules to
// CopyOut.
const char kUserRecord[] = "Nls/user";

struct Nation {
  GEOID id;
  const char* iso2;
  const char* iso3;
};
const Nation kNations[] = {
    {244, "US", "USA"}, {242, "GB", "GBR"}, {94, "DE", "DEU"}, {84, "FR", "FRA"}, {203, "RU", "RUS"},
};

struct Language {
  WORD primary;
  const char* iso639;
};
const Language kLanguages[] = {
    {0x09, "en"}, {0x07, "de"}, {0x0C, "fr"}, {0x19, "ru"}, {0x10, "it"}, {0x0A, "es"},
};

// Copies text with its terminator, as the NLS calls do.
int CopyOut(const char* text, LPSTR out, int size) {
  const int needed = static_cast<int>(strlen(text)) + 1;
  // A size of 0 asks for the needed size, terminator included ("US" gives 3); out is not touched
  // and may be null.
  if (size == 0) return needed;
  // A short buffer is left unwritten, not filled in part: "USA" needs 4, so a size of 3 returns 0.
  if (!out || size < needed) {
    SetLastError(out ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  memcpy(out, text, needed);
  return needed;
}

long UserValue(const char* key, long fallback) {
  const std::string value = Platform::MachineValue(kUserRecord, key);
  return value.empty() ? fallback : std::stol(value);
}

}  // namespace

namespace Platform {

void SetUserGeoId(GEOID nation) { SetMachineValue(kUserRecord, "GeoId", std::to_string(nation)); }

void SetUserDefaultUILanguage(LANGID language) {
  SetMachineValue(kUserRecord, "UILanguage", std::to_string(language));
}

}  // namespace Platform

extern "C" {

GEOID WINAPI GetUserGeoID(GEOCLASS GeoClass) {
  if (GeoClass != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  return static_cast<GEOID>(UserValue("GeoId", 244));
}

int WINAPI GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID) {
  if (cchData < 0 || (GeoType != GEO_ISO2 && GeoType != GEO_ISO3)) {
    SetLastError(cchData < 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_FLAGS);
    return 0;
  }
  for (const Nation& nation : kNations) {
    if (nation.id == Location) return CopyOut(GeoType == GEO_ISO2 ? nation.iso2 : nation.iso3, lpGeoData, cchData);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LANGID WINAPI GetUserDefaultUILanguage(void) { return static_cast<LANGID>(UserValue("UILanguage", 0x0409)); }

int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  // The two modifier bits are masked off first, so they neither cause a refusal nor change the
  // answer.
  if ((LCType & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP)) != LOCALE_SISO639LANGNAME) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (cchData < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // PRIMARYLANGID drops the sublanguage, so 0x0409 and 0x0809 both reduce to 0x09 and give "en".
  if (Locale == LOCALE_USER_DEFAULT) Locale = GetUserDefaultUILanguage();
  for (const Language& language : kLanguages) {
    if (language.primary == PRIMARYLANGID(Locale)) return CopyOut(language.iso639, lpLCData, cchData);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

}  // extern "C"
