/*
 * Collects facts about the machine and its installation and passes some on as analytics user
 * properties. The client id, session count and opt-out switch live in the registry under one
 * machine-wide key, while the rest is asked from Windows on each call. Failures show as neutral
 * results such as false, 0 or an empty string, so callers need no error handling.
 */
#include "HostServices.h"

#include <combaseapi.h>
#include <ddraw.h>

#include <cstring>

#include "AnalyticsClient.h"
#include "ComHolder.h"
#include "Log.h"
#include "RegistryHelpers.h"

namespace {
const char kMakerKey[] = "Software\\Vantorel";

// A 32-bit process on 64-bit Windows would otherwise be redirected to a separate registry branch.
REGSAM ViewFlag() { return IsWow64() ? KEY_WOW64_64KEY : 0; }

// Not empty, decimal digits only, and small enough that the next number
// fits a signed 32-bit integer.
bool IsSessionNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // Leading zeros are dropped so that length can stand for size; ten-digit texts then compare like
  // numbers. "2147483646" passes, "2147483647" does not, and "000" counts as zero.
  const size_t first = text.find_first_not_of('0');
  if (first == std::string::npos) return true;
  const std::string digits = text.substr(first);
  return digits.size() < 10 || (digits.size() == 10 && digits < "2147483647");
}

typedef NTSTATUS(WINAPI* RtlGetVersionProc)(PRTL_OSVERSIONINFOW);

bool WriteMakerValue(const char* name, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_SET_VALUE | ViewFlag(), nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                               static_cast<DWORD>(value.size()));
  // Forces the change to disk before the handle goes.
  RegFlushKey(key);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}
}  // namespace

bool IsAnalyticsDisabled() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_READ | ViewFlag(), &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  LONG result = RegQueryValueExA(key, "DisableAnalytics", nullptr, &type, nullptr, nullptr);
  RegCloseKey(key);
  // Any string value of this name disables analytics, whatever its text, even "0". A missing key
  // or another type leaves it enabled.
  return result == ERROR_SUCCESS && type == REG_SZ;
}

ClientGuid GetClientGuid() {
  ClientGuid result;
  std::string stored;
  if (SUCCEEDED(ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", stored, true))) {
    result.id = stored;
    return result;
  }
  const std::string text = FormatGuid();
  // A new id is handed out only once it is stored; otherwise the next run would create a different
  // one under the same claim of being new.
  if (!WriteMakerValue("ClientGuid", text)) return result;
  result.id = text;
  result.isNew = true;
  return result;
}

// A stored "41" gives 42; a missing or malformed value starts again at 1. The count is returned
// even when it can't be written.
DWORD IncrementSessionCount() {
  std::string stored;
  DWORD count = 1;
  if (SUCCEEDED(ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", stored, true)) &&
      IsSessionNumber(stored)) {
    count = static_cast<DWORD>(std::stoul(stored)) + 1;
  }
  WriteMakerValue("SessionCount", FormatString("%u", count));
  return count;
}

// The library is loaded at run time, so a system without it just yields 0.
DWORD QueryDirectDrawVideoMemory() {
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  if (!ddraw) return 0;
  DWORD total = 0;
  auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawCreateEx")));
  ComHolder<IDirectDraw7> directDraw;
  if (create && SUCCEEDED(create(nullptr, reinterpret_cast<void**>(directDraw.Out()), IID_IDirectDraw7, nullptr))) {
    DDSCAPS2 caps = {DDSCAPS_VIDEOMEMORY, 0, 0, 0};
    DWORD free = 0;
    if (FAILED(directDraw->GetAvailableVidMem(&caps, &total, &free))) total = 0;
    // The object's code lives in the DLL, so it must be released before FreeLibrary.
    directDraw.Reset();
  }
  FreeLibrary(ddraw);
  return total;
}

std::string FormatGuid() {
  GUID guid = {};
  CoCreateGuid(&guid);
  return FormatString("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2, guid.Data3,
                      guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                      guid.Data4[6], guid.Data4[7]);
}

std::unique_ptr<WCHAR[]> CharToWide(const char* text) {
  const int length = static_cast<int>(strlen(text));
  // The array is zeroed and one longer than the text, which supplies the terminator: a conversion
  // with an explicit length adds none. `text` must not be null.
  std::unique_ptr<WCHAR[]> wide(new WCHAR[length + 1]());
  MultiByteToWideChar(CP_ACP, 0, text, length, wide.get(), length + 1);
  return wide;
}

// Asks RtlGetVersion, since the documented version calls may report an older Windows to programs
// without a matching manifest. The service pack numbers in `info` are not filled in.
bool GetOsVersion(OSVERSIONINFOEXA* info) {
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  if (!ntdll) return false;
  auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  RTL_OSVERSIONINFOEXW version = {};
  // The size tells the function which structure it gets and must be set before the call.
  version.dwOSVersionInfoSize = sizeof(version);
  const bool read = rtlGetVersion && rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version)) == STATUS_SUCCESS;
  FreeLibrary(ntdll);
  if (!read) return false;
  info->dwOSVersionInfoSize = sizeof(*info);
  info->dwMajorVersion = version.dwMajorVersion;
  info->dwMinorVersion = version.dwMinorVersion;
  info->dwBuildNumber = version.dwBuildNumber;
  info->dwPlatformId = version.dwPlatformId;
  WideCharToMultiByte(CP_ACP, 0, version.szCSDVersion, -1, info->szCSDVersion, sizeof(info->szCSDVersion), nullptr,
                      nullptr);
  // A text that fills the buffer may arrive without its terminator.
  info->szCSDVersion[sizeof(info->szCSDVersion) - 1] = 0;
  return true;
}

std::string GetOsVersionText() {
  OSVERSIONINFOEXA info = {};
  if (!GetOsVersion(&info)) return std::string();
  return FormatString("%i.%i.%i", static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion),
                      static_cast<int>(info.dwBuildNumber));
}

std::string GetCountry() {
  const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
  // The first call only asks for the size, terminator included. "DE" needs 3 characters, and
  // returning through c_str() drops the last one again.
  const int size = GetGeoInfoA(nation, GEO_ISO2, nullptr, 0, 0);
  if (size <= 0) return std::string();
  std::string code(static_cast<size_t>(size), '\0');
  if (!GetGeoInfoA(nation, GEO_ISO2, &code[0], size, 0)) return std::string();
  return code.c_str();
}

std::string GetOsLanguage() {
  const LANGID language = GetUserDefaultUILanguage();
  // This placeholder stands for a custom language rather than naming one, so it is not looked up.
  if (language == LOCALE_CUSTOM_UI_DEFAULT) return std::string();
  const LCID locale = MAKELCID(language, SORT_DEFAULT);
  const int size = GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, nullptr, 0);
  if (size <= 0) return std::string();
  std::string code(static_cast<size_t>(size), '\0');
  if (!GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, &code[0], size)) return std::string();
  return code.c_str();
}

void SetScreenProperties(GoogleAnalytics4& analytics, const std::vector<RECT>& screens) {
  analytics.SetUserProperty("screen_count", FormatString("%u", static_cast<unsigned>(screens.size())));
  for (size_t i = 0; i < screens.size(); ++i) {
    const RECT& screen = screens[i];
    // The first screen has no number and the second is screen_size2. Sizes are edge differences,
    // so a screen from -1920 to 0 is still 1920 wide.
    const std::string name = i == 0 ? "screen_size" : FormatString("screen_size%i", static_cast<int>(i + 1));
    analytics.SetUserProperty(name, FormatString("%ix%i", static_cast<int>(screen.right - screen.left),
                                                 static_cast<int>(screen.bottom - screen.top)));
  }
}

void SetLocaleProperties(GoogleAnalytics4& analytics) {
  const std::string country = GetCountry();
  // An unknown country is left out rather than sent as an empty property, and so is the language.
  if (!country.empty()) analytics.SetUserProperty("country", country);
  const std::string osLanguage = GetOsLanguage();
  if (!osLanguage.empty()) analytics.SetUserProperty("os_language", osLanguage);
}
