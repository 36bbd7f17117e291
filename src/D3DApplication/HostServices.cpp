/*
 * Reads and writes a few machine-wide values under one registry key and asks DirectDraw for the
 * size of video memory. Reads that fail fall back to a default instead of reporting an error. A
 * missing client identifier is created and stored at the first request, so later runs find the
 * same one.
 */
#include "HostServices.h"

#include <combaseapi.h>
#include <ddraw.h>

#include <cstdlib>

#include "Log.h"
#include "RegistryHelpers.h"

namespace {
const char kMakerKey[] = "Software\\Vantorel";

// A 32-bit process on 64-bit Windows is otherwise redirected to a separate view of
// HKEY_LOCAL_MACHINE\Software.
REGSAM ViewFlag() { return IsWow64() ? KEY_WOW64_64KEY : 0; }

bool WriteMakerValue(const char* name, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_SET_VALUE | ViewFlag(), nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                               static_cast<DWORD>(value.size()));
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
  // Only the presence and type of the value count; its text is not read, so even a string saying
  // "0" disables analytics.
  return result == ERROR_SUCCESS && type == REG_SZ;
}

ClientGuid GetClientGuid() {
  ClientGuid result;
  std::string stored;
  if (SUCCEEDED(ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", stored, true))) {
    result.id = stored;
    return result;
  }
  GUID guid = {};
  CoCreateGuid(&guid);
  std::string text = FormatString("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // An identifier that could not be stored is not handed out: the caller gets an empty id with
  // isNew false.
  if (!WriteMakerValue("ClientGuid", text)) return result;
  result.id = text;
  result.isNew = true;
  return result;
}

DWORD IncrementSessionCount() {
  std::string stored;
  DWORD count = 1;
  if (SUCCEEDED(ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", stored, true))) {
    // A stored "41" gives 42; text without a leading number parses as 0 and gives 1. The count is
    // returned even if writing it fails.
    count = static_cast<DWORD>(strtoul(stored.c_str(), nullptr, 10)) + 1;
  }
  WriteMakerValue("SessionCount", FormatString("%u", count));
  return count;
}

DWORD QueryDirectDrawVideoMemory() {
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  if (!ddraw) return 0;
  DWORD total = 0;
  auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawCreateEx")));
  IDirectDraw7* directDraw = nullptr;
  if (create && SUCCEEDED(create(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr))) {
    DDSCAPS2 caps = {DDSCAPS_VIDEOMEMORY, 0, 0, 0};
    DWORD free = 0;
    if (FAILED(directDraw->GetAvailableVidMem(&caps, &total, &free))) total = 0;
    // The object's code lives in the DLL, so it has to be released before FreeLibrary.
    directDraw->Release();
  }
  FreeLibrary(ddraw);
  return total;
}
