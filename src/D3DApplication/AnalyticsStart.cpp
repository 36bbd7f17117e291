// The analytics session: started at the end of Create with the start-up
// time and a screen view, kept alive from the main loop.
#include <algorithm>

#include "AnalyticsClient.h"
#include "D3DApp.h"
#include "HostServices.h"
#include "Log.h"

// Opens an analytics session and keeps it from going stale. StartAnalytics creates the client,
// describes the program, screens and locale to it, and only then sends the start-up time and the
// first screen view. AnalyticsKeepAlive is meant to be called again and again: it compares the
// timer with m_fLastKeepAlive, which both methods set, and does nothing while m_pAnalytics is
// null.
void CD3DApplication::StartAnalytics() {
  const std::string buildHash = GetBuildHash();
  const std::string version = GetVersion();
  std::string appName = GetName();
  std::replace(appName.begin(), appName.end(), ' ', '_');

  const ClientGuid client = GetClientGuid();
  // Leaving here creates no client and does not touch the session count.
  if (client.id.empty()) return;
  m_pAnalytics = std::make_shared<GoogleAnalytics4>(client.id, static_cast<int>(IncrementSessionCount()),
                                                    client.isNew);
  m_pAnalytics->SetAppName(appName);
  const size_t underscore = buildHash.find('_');
  // Version "1.2" with hash "7_abc" gives "1.2.abc"; a hash without an underscore is used whole.
  m_pAnalytics->SetAppVersion(version + "." +
                              (underscore == std::string::npos ? buildHash : buildHash.substr(underscore + 1)));
  m_pAnalytics->SetScreenResolution(FormatString("%ux%u", m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height));
  m_pAnalytics->SetUserLanguage(GetLanguage());
  m_pAnalytics->SetUserProperty("language", GetLanguage());
  const std::string osVersion = GetOsVersionText();
  if (!osVersion.empty()) m_pAnalytics->SetUserProperty("os_version", osVersion);
  m_pAnalytics->SetUserProperty("is_wallpaper", m_bWallpaperMode ? "True" : "False");
  std::vector<RECT> screens;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) screens.push_back(m_Monitors[i].rcScreen);
  SetScreenProperties(*m_pAnalytics, screens);
  SetLocaleProperties(*m_pAnalytics);

  m_strScreenName = FormatString("%s/%s", appName.c_str(), m_bWallpaperMode ? "Wallpaper" : "Screensaver");
  // The timer counts seconds: 1.5 is sent as 1500 milliseconds.
  m_pAnalytics->SendTiming(static_cast<int>(m_pAppTimer->GetTime() * 1000.0));
  m_pAnalytics->SendScreenView(m_strScreenName);
  m_fLastKeepAlive = static_cast<float>(m_pAppTimer->GetTime());
}

void CD3DApplication::AnalyticsKeepAlive() {
  if (!m_pAnalytics) return;
  const float elapsed = static_cast<float>(m_pAppTimer->GetTime()) - m_fLastKeepAlive;
  // 300 seconds after the last send nothing happens yet, 301 gives an event and 1801 a screen
  // view.
  if (elapsed <= 300.0f) return;
  // After half an hour the screen view opens a new session.
  if (elapsed > 1800.0f) {
    m_pAnalytics->SendScreenView(m_strScreenName);
  } else {
    m_pAnalytics->SendEvent("supportSession");
  }
  m_fLastKeepAlive = static_cast<float>(m_pAppTimer->GetTime());
}
