// What the renderer and the host share under the maker key: the analytics
// switch, the client identifier and the session count; the system facts
// both programs' analytics hits carry; and the DirectDraw memory probe.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class GoogleAnalytics4;

struct ClientGuid {
  std::string id;
  bool isNew = false;  // made and stored by this call
};

// True when "DisableAnalytics" can be read as a text value, whatever it holds.
bool IsAnalyticsDisabled();
// The stored "ClientGuid", else a new one stored now; an empty id when it
// cannot be stored.
ClientGuid GetClientGuid();
// The stored "SessionCount" plus 1, or 1 when it is missing or not all
// decimal digits (or too large); the new number is stored.
DWORD IncrementSessionCount();

// A new GUID as "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X".
std::string FormatGuid();
// A wide copy of the text (its length plus one characters).
std::unique_ptr<WCHAR[]> CharToWide(const char* text);

// The running system's version through ntdll's RtlGetVersion (ntdll.dll
// loaded by name): major, minor, build, platform id and service-pack text;
// false when the function is not there.
bool GetOsVersion(OSVERSIONINFOEXA* info);
// "major.minor.build" of the running system, or empty.
std::string GetOsVersionText();
// The user's two-letter nation code (GEO_ISO2), or empty.
std::string GetCountry();
// The ISO 639 name of the user-interface language, or empty (also for the
// custom default language).
std::string GetOsLanguage();

// The hits' "screen_count" and "screen_size", "screen_size2", ... of the
// screens in order.
void SetScreenProperties(GoogleAnalytics4& analytics, const std::vector<RECT>& screens);
// The hits' "country" and "os_language", each left out when unknown.
void SetLocaleProperties(GoogleAnalytics4& analytics);

// Total video memory from DirectDraw (DDRAW.DLL loaded by name); 0 on failure.
DWORD QueryDirectDrawVideoMemory();
