// The analytics session: started at the end of Create with the start-up
// time and a screen view, kept alive from the main loop.
#include <algorithm>

#include "AnalyticsClient.h"
#include "D3DApp.h"
#include "HostServices.h"
#include "Log.h"

namespace {

typedef NTSTATUS(WINAPI* RtlGetVersionProc)(PRTL_OSVERSIONINFOW);

// "major.minor.build" of the running Windows, or empty.
std::string GetOsVersion() {
  std::string version;
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  if (!ntdll) return version;
  auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion) {
    RTL_OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) == STATUS_SUCCESS) {
      version = FormatString("%i.%i.%i", static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion),
                             static_cast<int>(info.dwBuildNumber));
    }
  }
  FreeLibrary(ntdll);
  return version;
}

// The user's two-letter nation code, or empty.
std::string GetCountry() {
  const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
  if (nation == GEOID_NOT_AVAILABLE) return std::string();
  char code[16] = {};
  return GetGeoInfoA(nation, GEO_ISO2, code, sizeof(code), 0) ? code : std::string();
}

// The two-letter code of the user-interface language, or empty.
std::string GetOsLanguage() {
  const LANGID language = GetUserDefaultUILanguage();
  if (language == LOCALE_CUSTOM_UI_DEFAULT) return std::string();
  char code[16] = {};
  return GetLocaleInfoA(MAKELCID(language, SORT_DEFAULT), LOCALE_SISO639LANGNAME, code, sizeof(code)) ? code
                                                                                                     : std::string();
}

}  // namespace

void CD3DApplication::StartAnalytics() {
  const std::string buildHash = GetBuildHash();
  const std::string version = GetVersion();
  std::string appName = GetName();
  std::replace(appName.begin(), appName.end(), ' ', '_');

  const ClientGuid client = GetClientGuid();
  if (client.id.empty()) return;
  m_pAnalytics = std::make_shared<GoogleAnalytics4>(client.id, static_cast<int>(IncrementSessionCount()),
                                                    client.isNew);
  m_pAnalytics->SetAppName(appName);
  const size_t underscore = buildHash.find('_');
  m_pAnalytics->SetAppVersion(version + "." +
                              (underscore == std::string::npos ? buildHash : buildHash.substr(underscore + 1)));
  m_pAnalytics->SetScreenResolution(FormatString("%ux%u", m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height));
  m_pAnalytics->SetUserLanguage(GetLanguage());
  m_pAnalytics->SetUserProperty("language", GetLanguage());
  const std::string osVersion = GetOsVersion();
  if (!osVersion.empty()) m_pAnalytics->SetUserProperty("os_version", osVersion);
  m_pAnalytics->SetUserProperty("is_wallpaper", m_bWallpaperMode ? "True" : "False");
  m_pAnalytics->SetUserProperty("screen_count", FormatString("%u", m_dwNumMonitors));
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    const RECT& screen = m_Monitors[i].rcScreen;
    const std::string name = i == 0 ? "screen_size" : FormatString("screen_size%i", static_cast<int>(i + 1));
    m_pAnalytics->SetUserProperty(name, FormatString("%ix%i", static_cast<int>(screen.right - screen.left),
                                                     static_cast<int>(screen.bottom - screen.top)));
  }
  const std::string country = GetCountry();
  if (!country.empty()) m_pAnalytics->SetUserProperty("country", country);
  const std::string osLanguage = GetOsLanguage();
  if (!osLanguage.empty()) m_pAnalytics->SetUserProperty("os_language", osLanguage);

  m_strScreenName = FormatString("%s/%s", appName.c_str(), m_bWallpaperMode ? "Wallpaper" : "Screensaver");
  m_pAnalytics->SendTiming(static_cast<int>(m_pAppTimer->GetTime() * 1000.0));
  m_pAnalytics->SendScreenView(m_strScreenName);
  m_fLastKeepAlive = static_cast<float>(m_pAppTimer->GetTime());
}

void CD3DApplication::AnalyticsKeepAlive() {
  if (!m_pAnalytics) return;
  const float elapsed = static_cast<float>(m_pAppTimer->GetTime()) - m_fLastKeepAlive;
  if (elapsed <= 300.0f) return;
  // After half an hour the screen view opens a new session.
  if (elapsed > 1800.0f) {
    m_pAnalytics->SendScreenView(m_strScreenName);
  } else {
    m_pAnalytics->SendEvent("supportSession");
  }
  m_fLastKeepAlive = static_cast<float>(m_pAppTimer->GetTime());
}
