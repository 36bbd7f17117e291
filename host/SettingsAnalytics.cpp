// The settings page view: the display enumeration, then one "Settings"
// page view with the machine's properties unless analytics is off.
#include "SettingsDlg.h"

#include <algorithm>

#include "AnalyticsClient.h"
#include "HostServices.h"
#include "Log.h"

namespace {
// Enumerates the displays and, if that succeeds, describes the machine to a new analytics client
// and sends one screen view. The monitor rectangles come from the tables the enumeration fills,
// hence the order.
const char kProductName[] = "Calvorda";
const char kAppVersion[] = "1.0.3";
}  // namespace

HRESULT CSettingsDlg::SendSettingsAnalytics() {
  const HRESULT result = EnumerateDisplays();
  if (result == S_OK) SendPageView();
  return result;
}

void CSettingsDlg::SendPageView() {
  // Both exits come before IncrementSessionCount, so a run that sends nothing does not count as a
  // session.
  if (IsAnalyticsDisabled()) return;
  const ClientGuid client = GetClientGuid();
  if (client.id.empty()) return;
  auto analytics =
      std::make_shared<GoogleAnalytics4>(client.id, static_cast<int>(IncrementSessionCount()), client.isNew);
  // Shared process-wide so that OnVisitWebsite can send its event through the same client.
  HostAnalyticsClient() = analytics;

  std::string appName = kProductName;
  std::replace(appName.begin(), appName.end(), ' ', '_');
  analytics->SetAppName(appName);
  analytics->SetAppVersion(kAppVersion);
  // Size of the primary screen, for example "1920x1080".
  analytics->SetScreenResolution(FormatString("%ux%u", static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN)),
                                              static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN))));
  const std::string language = GetLanguageSetting();
  analytics->SetUserLanguage(language);
  analytics->SetUserProperty("language", language);
  const std::string osVersion = GetOsVersionText();
  if (!osVersion.empty()) analytics->SetUserProperty("os_version", osVersion);
  std::vector<RECT> screens;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) screens.push_back(m_Monitors[i].rcScreen);
  SetScreenProperties(*analytics, screens);
  SetLocaleProperties(*analytics);
  // Sent last, after the properties are set; the name becomes "Calvorda/Settings".
  analytics->SendScreenView(FormatString("%s/%s", appName.c_str(), "Settings"));
}
