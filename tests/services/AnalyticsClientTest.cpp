// The analytics client against the loopback HTTPS collection host.
#include "AnalyticsClient.h"

#include "AnalyticsHits.h"
#include "OutboundTestSupport.h"

#include <urlmon.h>

#include <gtest/gtest.h>

namespace {

using AnalyticsTest::Hit;
using AnalyticsTest::ParseQuery;
using AnalyticsTest::Query;

// Points the analytics client at a loopback HTTPS server through its settings, lets it send hits,
// and checks the query strings and headers the server received. SetUp stores the settings before a
// test creates its client. Hits waits for a total number of requests since the server started, not
// for new ones, and returns them sorted by their "_s" counter. A client sends a closing "end" hit
// when it is destroyed, so tests that leave a client's scope count one more hit for it.
class AnalyticsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OutboundTest::TrustTestCa();
    OutboundTest::SetSetting(ANALYTICS_MEASUREMENT_ID_VALUE, "G-TEST123");
    // The port is known by now because server_ is constructed with the fixture, before SetUp runs.
    OutboundTest::SetSetting(ANALYTICS_HOST_VALUE, "127.0.0.1:" + std::to_string(server_.Port()));
    OutboundTest::SetSetting(ANALYTICS_ORIGIN_VALUE, "calvorda.test");
  }

  std::vector<Hit> Hits(size_t count) { return AnalyticsTest::CollectHits(server_, count); }

  TestServers::TestHttpServer server_;
};

TEST_F(AnalyticsClientTest, SessionFlagsOnTheFirstHitOnlyAndTheEndHitAtDestruction) {
  {
    // The second argument comes back as "sct" in each hit; true as the third adds "_fv" to the
    // first one.
    GoogleAnalytics4 client("client-1", 3, true);
    client.SendEvent("start");
    client.SendEvent("second");
    // Waits for both events to arrive before the scope ends and the destructor sends its own hit.
    Hits(2);
  }
  // Three in total: the two events above and the end hit.
  std::vector<Hit> hits = Hits(3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["en"], "start");
  EXPECT_EQ(hits[0]["_fv"], "1");
  EXPECT_EQ(hits[0]["_ss"], "1");
  EXPECT_EQ(hits[0]["_s"], "1");
  EXPECT_EQ(hits[1]["en"], "second");
  EXPECT_FALSE(hits[1].Has("_fv"));
  EXPECT_FALSE(hits[1].Has("_ss"));
  EXPECT_EQ(hits[1]["_s"], "2");
  EXPECT_EQ(hits[2]["en"], "end");
  EXPECT_EQ(hits[2]["_s"], "3");
  for (const Hit& hit : hits) {
    EXPECT_EQ(hit["sct"], "3");
    // One client keeps the same session id for all its hits, the end hit included.
    EXPECT_EQ(hit["sid"], hits[0]["sid"]);
    EXPECT_TRUE(hit.Has("_et"));
    EXPECT_TRUE(hit.Has("_p"));
  }
}

TEST_F(AnalyticsClientTest, QueryIsTheBaseThenTheKeysInByteOrder) {
  GoogleAnalytics4 client("c-2", 1, false);
  client.SetScreenResolution("1920x1080");
  client.SetUserLanguage("en-US");
  // A second call adds another "sr" to the base instead of replacing the first, so the expected
  // base holds both, in the order of the calls.
  client.SetScreenResolution("800x600");
  client.SetUserProperty("language", "en");
  // A value made of digits is sent under "epn.", other text under "ep.".
  client.SendHit("custom", {{"name", "a b"}, {"count", "7"}});
  std::vector<Hit> hits = Hits(1);
  ASSERT_EQ(hits.size(), 1u);
  const std::string base = "v=2&tid=G-TEST123&cid=c-2&seg=1&sr=1920x1080&ul=en-US&sr=800x600&";
  ASSERT_EQ(hits[0].query.compare(0, base.size(), base), 0) << hits[0].query;
  Query rest = ParseQuery(hits[0].query.substr(base.size()));
  std::vector<std::string> keys;
  for (const auto& item : rest) keys.push_back(item.first);
  // Byte order puts '_' before the lower-case letters and '.' before 'n', so "ep.name" comes ahead
  // of "epn.count". There is no "_fv", as the client was created with false.
  EXPECT_EQ(keys, (std::vector<std::string>{"_et", "_p", "_s", "_ss", "en", "ep.name", "epn.count", "sct", "sid",
                                            "up.language"}));
  // ParseQuery does not decode, so the escaped form is what is compared.
  EXPECT_EQ(hits[0]["ep.name"], "a%20b");
}

TEST_F(AnalyticsClientTest, ScreenViewSendsAPageViewAndThenTheScreenView) {
  GoogleAnalytics4 client("c-3", 1, false);
  // One call sends two hits, with the screen name standing in for both location and title.
  client.SendScreenView("Settings");
  std::vector<Hit> hits = Hits(2);
  ASSERT_EQ(hits.size(), 2u);
  const Hit& pageView = hits[0];
  EXPECT_EQ(pageView["en"], "page_view");
  EXPECT_EQ(pageView["dl"], "Settings");
  EXPECT_EQ(pageView["dt"], "Settings");
  // The page view goes out without session and event parameters. It still carries "_s", which
  // CollectHits needs for sorting: its stoi would throw on a missing value.
  for (const char* key : {"sid", "_et", "ep.page_location", "ep.page_title"}) EXPECT_FALSE(pageView.Has(key)) << key;
  const Hit& screenView = hits[1];
  EXPECT_EQ(screenView["en"], "ScreenView");
  EXPECT_EQ(screenView["ep.page_location"], "Settings");
  EXPECT_EQ(screenView["ep.page_title"], "Settings");
  EXPECT_EQ(screenView["dl"], "Settings");
  EXPECT_EQ(screenView["dt"], "Settings");
  EXPECT_TRUE(screenView.Has("sid"));
  EXPECT_TRUE(screenView.Has("_et"));
}

TEST_F(AnalyticsClientTest, TimingPropertiesAndTheDecimalNumberRule) {
  GoogleAnalytics4 client("c-4", 1, false);
  // Only a value consisting of digits counts as a number and gets "upn."; a sign, a decimal point
  // or an empty value makes it text under "up.".
  client.SetUserProperty("screen_count", "2");
  client.SetUserProperty("language", "en");
  client.SetUserProperty("offset", "-5");
  client.SetUserProperty("scale", "1.5");
  client.SetUserProperty("blank", "");
  client.SendTiming(1500);
  // Event parameters follow the same digits rule, except debug_mode, which turns into "_dbg=1" and
  // is not sent under its own name.
  client.SendHit("values", {{"delta", "-5"}, {"ratio", "1.5"}, {"debug_mode", "true"}});
  // This event name is replaced: the hit arrives as "page_view".
  client.SendEvent("supportSession");
  std::vector<Hit> hits = Hits(3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["en"], "timing");
  EXPECT_EQ(hits[0]["epn.value"], "1500");
  // User properties stay set on the client and are repeated in each of the three hits, the page
  // view included.
  for (const Hit& hit : hits) {
    EXPECT_EQ(hit["upn.screen_count"], "2");
    EXPECT_EQ(hit["up.language"], "en");
    EXPECT_EQ(hit["up.offset"], "-5");
    EXPECT_EQ(hit["up.scale"], "1.5");
    EXPECT_EQ(hit["up.blank"], "");
  }
  EXPECT_EQ(hits[1]["ep.delta"], "-5");
  EXPECT_EQ(hits[1]["ep.ratio"], "1.5");
  EXPECT_EQ(hits[1]["_dbg"], "1");
  EXPECT_FALSE(hits[1].Has("ep.debug_mode"));
  EXPECT_EQ(hits[2]["en"], "page_view");
}

TEST_F(AnalyticsClientTest, UrlEncodeKeepsUnreservedBytesOnly) {
  // Each byte outside letters, digits and "-._~" becomes a percent sign and two upper-case hex
  // digits. A two-byte UTF-8 character therefore gives two escapes, and a space gives %20, not a
  // plus sign.
  const std::pair<const char*, const char*> cases[] = {
      {" \xC3\xA4", "%20%C3%A4"},
      {"aZ09-._~", "aZ09-._~"},
      {"&=/+?%", "%26%3D%2F%2B%3F%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.first), c.second) << c.first;
}

TEST_F(AnalyticsClientTest, HitsArePostsWithTheSendersOrTheClientsHeaderBlock) {
  char agent[1024];
  DWORD size = sizeof(agent);
  // The system's own user agent text, which both clients are expected to send.
  ASSERT_EQ(ObtainUserAgentString(0, agent, &size), S_OK);
  {
    GoogleAnalytics4 plain("c-5", 1, false);
    plain.SendEvent("plain");
    Hits(1);
  }
  {
    GoogleAnalytics4 named("c-6", 1, false);
    named.SetAppName("Calvorda");
    named.SetAppVersion("1.2");
    named.SendEvent("named");
    // Three so far: the first client's event, its end hit, and this event.
    Hits(3);
  }
  std::vector<Hit> hits = Hits(4);
  ASSERT_EQ(hits.size(), 4u);
  for (const Hit& hit : hits) {
    EXPECT_EQ(hit.request.method, "POST");
    EXPECT_EQ(hit.request.body, "");
    EXPECT_EQ(hit.request.Header("Referer"), "Application");
    EXPECT_EQ(hit.request.Header("User-Agent"), agent);
    // Both clients count "_s" from 1, so the sorted order does not tell whose hit it is; the
    // client id does.
    const bool named = hit["cid"] == "c-6";
    if (named) {
      // With an application name and version set, the client sends this header block, with the
      // origin taken from the setting. The client without them sends a different content type and
      // no origin. The end hits go through the same checks.
      EXPECT_EQ(hit.request.Header("Content-Length"), "0");
      EXPECT_EQ(hit.request.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(hit.request.Header("Origin"), "https://calvorda.test");
      EXPECT_EQ(hit.request.Header("sec-fetch-site"), "cross-site");
      EXPECT_EQ(hit.request.Header("sec-fetch-mode"), "no-cors");
      EXPECT_EQ(hit.request.Header("sec-fetch-dest"), "empty");
      EXPECT_EQ(hit.request.Header("Connection"), "close");
      EXPECT_FALSE(hit.request.HasHeader("Accept-Encoding"));
      // The name and version also travel as user properties.
      EXPECT_EQ(hit["up.app_name"], "Calvorda");
      EXPECT_EQ(hit["up.app_version"], "1.2");
    } else {
      EXPECT_EQ(hit.request.Header("Accept-Encoding"), "gzip, deflate");
      EXPECT_EQ(hit.request.Header("Content-Type"), "text/plain; charset=UTF-8");
      EXPECT_FALSE(hit.request.HasHeader("Origin"));
    }
  }
}

TEST_F(AnalyticsClientTest, UserAgentFallsBackToNameAndVersion) {
  // A machine text too long for the client's 1024-byte buffer.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLATFORM_USER_AGENT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // With its terminating zero the text needs 1501 bytes, so the system call cannot deliver it and
  // the client has to build its own.
  const std::string longAgent(1500, 'x');
  // The size of a REG_SZ value includes the terminating zero, hence the + 1.
  RegSetValueExA(key, PLATFORM_USER_AGENT_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(longAgent.c_str()),
                 static_cast<DWORD>(longAgent.size() + 1));
  RegCloseKey(key);
  {
    GoogleAnalytics4 client("c-7", 1, false);
    // Before a name and version are set, the fallback is "undefined", a slash and an empty
    // version.
    EXPECT_EQ(client.GetUserAgent(), "undefined/");
    client.SetAppName("Calvorda");
    client.SetAppVersion("2.0");
    EXPECT_EQ(client.GetUserAgent(), "Calvorda/2.0");
    client.SendEvent("agent");
    Hits(1);
  }
  // Removes the long text so that it does not affect later tests. The checks in the block above
  // are EXPECTs, which do not end the test, so a failure there still reaches this line.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, PLATFORM_USER_AGENT_KEY);
  // The event and the end hit.
  std::vector<Hit> hits = Hits(2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].request.Header("User-Agent"), "Calvorda/2.0");
}

}  // namespace
