/*
 * Turns named events into URL queries and posts each through the sender with an empty body. The
 * constructor builds a base query, which screen resolution and language extend; SendHit copies it
 * and adds counters, event parameters and user properties. Every sending method ends in SendHit,
 * which also keeps the state between hits: hit count, first-visit flag, last hit time and page
 * location. Headers are set only by BuildHeaders, which runs when the application name or version
 * is set.
 */
#include "AnalyticsClient.h"

#include "OutboundSettings.h"

#include <urlmon.h>

#include <cstdlib>

namespace {

// Signs and decimal points don't count as digits, so "-5" and "1.5" are sent as text parameters.
bool IsDecimalNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The unsigned type keeps bytes above 127 positive for the table lookup: 0xE9 splits into 14 and
  // 9 and becomes %E9.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

GoogleAnalytics4::GoogleAnalytics4(const std::string& clientId, int sessionCount, bool firstVisit)
    : m_strClientId(clientId), m_nSessionCount(sessionCount), m_bFirstVisit(firstVisit) {
  m_strBaseQuery = "v=2&tid=" + ReadOutboundSetting(ANALYTICS_MEASUREMENT_ID_VALUE) + "&cid=" + m_strClientId + "&seg=1";
  // Drawn once per object, so its hits share one session id.
  m_nSessionId = rand() % 1000000001;
  m_dwLastHitTime = timeGetTime();
  // The name and version setters haven't run yet, so a fallback agent here still uses the default
  // name.
  m_pSender = std::make_unique<HttpRequestSender>(GetUserAgent().c_str());
}

GoogleAnalytics4::~GoogleAnalytics4() { SendEvent("end"); }

void GoogleAnalytics4::SetScreenResolution(const std::string& resolution) {
  m_strScreenResolution = resolution;
  m_strBaseQuery += "&sr=" + resolution;
}

void GoogleAnalytics4::SetUserLanguage(const std::string& language) {
  m_strUserLanguage = language;
  m_strBaseQuery += "&ul=" + language;
}

void GoogleAnalytics4::SetAppName(const std::string& name) {
  m_strAppName = name;
  SetUserProperty("app_name", name);
  BuildHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& version) {
  m_strAppVersion = version;
  SetUserProperty("app_version", version);
  BuildHeaders();
}

void GoogleAnalytics4::SetUserProperty(const std::string& name, const std::string& value) {
  m_UserProperties[name] = value;
}

void GoogleAnalytics4::SendEvent(const std::string& name) {
  SendHit(name == "supportSession" ? "page_view" : name, {});
}

void GoogleAnalytics4::SendScreenView(const std::string& title) {
  std::map<std::string, std::string> parameters{{"page_location", title}, {"page_title", title}};
  SendHit("page_view", parameters);
  SendHit("ScreenView", parameters);
}

void GoogleAnalytics4::SendTiming(int milliseconds) {
  SendHit("timing", {{"value", std::to_string(milliseconds)}});
}

// The parameters come by value because the session id and the time since the last hit are added to
// them.
void GoogleAnalytics4::SendHit(const std::string& eventName, std::map<std::string, std::string> eventParameters) {
  std::string query = m_strBaseQuery;
  const DWORD now = timeGetTime();
  eventParameters["session_id"] = std::to_string(m_nSessionId);
  // Unsigned subtraction stays right when the millisecond clock wraps: from 4294967290 to 10 it
  // gives 16.
  eventParameters["engagement_time_msec"] = std::to_string(static_cast<DWORD>(now - m_dwLastHitTime));
  m_dwLastHitTime = now;

  std::map<std::string, std::string> hit;
  // The first-visit mark goes out with one hit only, and the session-start mark below likewise
  // with the first.
  if (m_bFirstVisit) {
    hit["_fv"] = "1";
    m_bFirstVisit = false;
  }
  if (m_nHitCount == 0) {
    hit["_ss"] = "1";
    m_nHitCount = 1;
  } else {
    ++m_nHitCount;
  }
  hit["sct"] = std::to_string(m_nSessionCount);
  hit["_s"] = std::to_string(m_nHitCount);
  hit["_p"] = std::to_string(rand() % 2147483648LL);
  hit["en"] = eventName;

  if (eventName == "page_view") {
    auto location = eventParameters.find("page_location");
    // The location outlives this call, so later events also carry the last page as dl and dt.
    if (location != eventParameters.end()) m_strPageLocation = location->second;
  } else {
    for (const auto& parameter : eventParameters) {
      if (parameter.first == "engagement_time_msec") {
        hit["_et"] = parameter.second;
      } else if (parameter.first == "session_id") {
        hit["sid"] = parameter.second;
      } else if (parameter.first == "debug_mode") {
        hit["_dbg"] = "1";
      } else {
        // The prefix tells numbers from text: SendTiming(250) becomes epn.value=250.
        hit[(IsDecimalNumber(parameter.second) ? "epn." : "ep.") + parameter.first] = parameter.second;
      }
    }
  }
  if (!m_strPageLocation.empty()) {
    hit["dl"] = m_strPageLocation;
    hit["dt"] = m_strPageLocation;
  }
  for (const auto& property : m_UserProperties) {
    hit[(IsDecimalNumber(property.second) ? "upn." : "up.") + property.first] = property.second;
  }
  // The map yields the fields sorted by name. Only values are encoded; names go out as they stand.
  for (const auto& parameter : hit) query += "&" + parameter.first + "=" + UrlEncode(parameter.second);

  m_pSender->Send("POST", ("/g/collect?" + query).c_str(), "", "Application");
}

std::string GoogleAnalytics4::GetUserAgent() const {
  char buffer[1024];
  DWORD size = sizeof(buffer);
  // Where the system gives no agent string, such as one too long for the buffer, name and version
  // stand in.
  if (ObtainUserAgentString(0, buffer, &size) == S_OK) return buffer;
  return m_strAppName + "/" + m_strAppVersion;
}

void GoogleAnalytics4::BuildHeaders() {
  std::string headers = "User-Agent: " + GetUserAgent() + "\n";
  // Matches the empty body that SendHit posts.
  headers += "Content-Length: 0\n";
  headers += "Content-Type: text/plain; charset=utf-8\n";
  const std::string origin = ReadOutboundSetting(ANALYTICS_ORIGIN_VALUE);
  if (!origin.empty()) headers += "Origin: https://" + origin + "\n";
  headers += "sec-fetch-site: cross-site\n";
  headers += "sec-fetch-mode: no-cors\n";
  headers += "sec-fetch-dest: empty\n";
  headers += "Connection: close\n";
  m_pSender->SetHeaders(headers.c_str());
}
