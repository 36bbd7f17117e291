// Usage hits in the measurement-protocol form (version 2, "/g/collect"),
// posted through an HttpRequestSender to the collection host.
#pragma once

#include "HttpRequestSender.h"

#include <map>
#include <memory>
#include <string>

// Percent-encoding of a parameter value: letters, digits and "-._~" stay,
// every other byte becomes %XX in upper-case hexadecimal.
std::string UrlEncode(const std::string& text);

class GoogleAnalytics4 {
 public:
  GoogleAnalytics4(const std::string& clientId, int sessionCount, bool firstVisit);
  // Sends the event "end".
  virtual ~GoogleAnalytics4();
  GoogleAnalytics4(const GoogleAnalytics4&) = delete;
  GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;

  // Each call appends "&sr=" or "&ul=" to the base query again.
  void SetScreenResolution(const std::string& resolution);
  void SetUserLanguage(const std::string& language);
  void SetAppName(const std::string& name);
  void SetAppVersion(const std::string& version);
  void SetUserProperty(const std::string& name, const std::string& value);

  // "supportSession" goes out as "page_view".
  void SendEvent(const std::string& name);
  // A "page_view" and then a "ScreenView" hit with the title as page.
  void SendScreenView(const std::string& title);
  void SendTiming(int milliseconds);
  void SendHit(const std::string& eventName, std::map<std::string, std::string> eventParameters);

  std::string GetUserAgent() const;
  void BuildHeaders();

 private:
  std::unique_ptr<HttpRequestSender> m_pSender;
  std::string m_strClientId;
  std::string m_strBaseQuery;
  std::string m_strScreenResolution;
  std::string m_strUserLanguage;
  std::string m_strAppVersion;
  std::string m_strAppName = "undefined";
  std::string m_strPageLocation;
  DWORD m_dwLastHitTime = 0;
  int m_nSessionCount = 0;
  int m_nSessionId = 0;
  int m_nHitCount = 0;
  bool m_bFirstVisit = false;
  std::map<std::string, std::string> m_UserProperties;
};
