// The analytics session of the renderer against the loopback HTTPS
// collection host: the start-up hits, their properties, the switches that
// prevent them, and the keep-alive on the application timer.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/nls_testing.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <filesystem>
#include <fstream>

#include "AnalyticsClient.h"
#include "AnalyticsHits.h"
#include "D3DApp.h"
#include "Log.h"
#include "OutboundTestSupport.h"

namespace {

using AnalyticsTest::Hit;

// Starts analytics from a small application with a fixed name, version and size, and reads back
// what arrived at server_. SetUp has to store the measurement id and the host before the
// application starts, as the client takes its destination from those settings. Most tests go
// through Create, while the property cases call StartAnalytics alone on fields filled in by hand.
// The clock is manual, so AdvanceSeconds decides the reported start-up time and when
// AnalyticsKeepAlive has something to send.
class AnalyticsApp : public CD3DApplication {
 public:
  AnalyticsApp() : CD3DApplication("") {
    m_dwCreationWidth = 1024;
    m_dwCreationHeight = 768;
  }
  HRESULT InitApplication() override {
    m_bWindowed = true;
    return S_OK;
  }
  std::string GetName() override { return "Calvorda"; }
  std::string GetVersion() override { return "1.0"; }
  // The 3 that ends the build hash is appended to the version, so the hits carry "1.0.3" as
  // up.app_version.
  std::string GetBuildHash() override { return "calvorda_3"; }
};

class AnalyticsStart : public ::testing::Test {
 protected:
  void SetUp() override {
    OutboundTest::TrustTestCa();
    OutboundTest::SetSetting(ANALYTICS_MEASUREMENT_ID_VALUE, "G-TEST123");
    OutboundTest::SetSetting(ANALYTICS_HOST_VALUE, "127.0.0.1:" + std::to_string(server_.Port()));
    // The value may remain in the registry from a test that set it, and its presence would keep
    // the client from being created.
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, "DisableAnalytics", true);
    Platform::SetManualClock(true);
  }
  void TearDown() override { Platform::ResetClocks(); }
  // Counts from the first request of the test, not from the previous call: after Hits(3), the next
  // hit is element 3 of Hits(4).
  std::vector<Hit> Hits(size_t count) { return AnalyticsTest::CollectHits(server_, count); }
  // The platform clock counts microseconds, so 1.5 becomes 1500000. The 64-bit type is needed for
  // the long jumps: 2147383 seconds are already over 2 * 10^12 microseconds.
  static void AdvanceSeconds(double seconds) { Platform::AdvanceClock(static_cast<ULONGLONG>(seconds * 1e6)); }

  TestServers::TestHttpServer server_;
};

TEST_F(AnalyticsStart, FirstHitsAreTheStartUpTimeAndTheScreenView) {
  // A planted "ntdll.dll" in the working folder is never loaded.
  const std::string work = TestSupport::MakeScratchFolder("work");
  std::ofstream(work + "/ntdll.dll") << "not a module";
  Platform::SetCurrentFolder(Platform::WindowsPath(work));
  {
    AnalyticsApp app;
    AdvanceSeconds(1.5);  // construction to the end of device creation
    ASSERT_EQ(app.Create(nullptr), S_OK);
    ASSERT_NE(app.m_pAnalytics, nullptr);
    EXPECT_EQ(app.m_strScreenName, "Calvorda/Screensaver");
    std::vector<Hit> hits = Hits(3);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0]["en"], "timing");
    // The 1.5 seconds that passed before Create, in milliseconds.
    EXPECT_EQ(hits[0]["epn.value"], "1500");
    EXPECT_EQ(hits[1]["en"], "page_view");
    EXPECT_EQ(hits[2]["en"], "ScreenView");
    // Values are compared as they were sent, still percent-encoded, so the slash of the screen
    // name appears as %2F.
    EXPECT_EQ(hits[2]["ep.page_title"], "Calvorda%2FScreensaver");
    // The user properties go out with each of the three hits, not just with the first.
    for (const Hit& hit : hits) {
      EXPECT_EQ(hit["up.app_name"], "Calvorda");
      EXPECT_EQ(hit["up.app_version"], "1.0.3");
      EXPECT_EQ(hit["sr"], "1024x768");
      EXPECT_EQ(hit["ul"], "en");
      EXPECT_EQ(hit["up.language"], "en");
      // The version comes from RtlGetVersion in ntdll, so a correct number here also shows that
      // the planted file was not used.
      EXPECT_EQ(hit["up.os_version"], "10.0.19045");
      EXPECT_EQ(hit["up.is_wallpaper"], "False");
      EXPECT_EQ(hit["upn.screen_count"], "1");
      EXPECT_EQ(hit["up.screen_size"], "1024x768");
      EXPECT_FALSE(hit.Has("up.screen_size2"));
      EXPECT_EQ(hit["up.country"], "US");
      EXPECT_EQ(hit["up.os_language"], "en");
    }
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  // Read after the scope has closed, because the "end" hit belongs to closing the application and
  // follows the three from the start.
  EXPECT_EQ(Hits(4)[3]["en"], "end");
}

// StartAnalytics on its own, with the monitors, mode and user locale of
// each case.
struct PropertyCase {
  const char* name;
  bool wallpaper;
  DWORD monitors;
  GEOID nation;
  LANGID uiLanguage;
  const char* screen;
  const char* isWallpaper;
  const char* country;
  const char* osLanguage;
  bool rtlGetVersion;  // ntdll exports it
};

class AnalyticsStartProperties : public AnalyticsStart, public ::testing::WithParamInterface<PropertyCase> {};

// Country and language are derived from numeric ids: nation 94 is reported as "DE" and language
// 0x0407 as "de". "<missing>" is what a Hit returns for a field it lacks, so absence can be
// compared like any other value.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalyticsStartProperties,
    ::testing::Values(PropertyCase{"WallpaperOnTwoMonitorsInGermany", true, 2, 94, 0x0407, "Calvorda%2FWallpaper",
                                   "True", "DE", "de", true},
                      PropertyCase{"ScreensaverWithoutNationLanguageOrOsVersion", false, 1, GEOID_NOT_AVAILABLE,
                                   LOCALE_CUSTOM_UI_DEFAULT, "Calvorda%2FScreensaver", "False", "<missing>",
                                   "<missing>", false}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

TEST_P(AnalyticsStartProperties, FollowTheMonitorsTheModeAndTheUserLocale) {
  const PropertyCase& c = GetParam();
  Platform::SetUserGeoId(c.nation);
  Platform::SetUserDefaultUILanguage(c.uiLanguage);
  // Registers the module with no exports, so the lookup of RtlGetVersion fails and the version has
  // to be left out.
  if (!c.rtlGetVersion) Platform::RegisterModule("ntdll.dll", {});
  AnalyticsApp app;
  app.m_bWallpaperMode = c.wallpaper;
  // StartAnalytics runs here without Create, so the back buffer size and the monitors, which
  // device creation would fill in, are set by hand.
  app.m_d3dsdBackBuffer.Width = 1920;
  app.m_d3dsdBackBuffer.Height = 1080;
  app.m_dwNumMonitors = c.monitors;
  app.m_Monitors[0].rcScreen = {0, 0, 1920, 1080};
  // 3200 - 1920 gives a width of 1280, hence "1280x1024". The rectangle is also filled in the
  // one-monitor case, where only the monitor count keeps up.screen_size2 out of the hits.
  app.m_Monitors[1].rcScreen = {1920, 0, 3200, 1024};
  app.StartAnalytics();
  const std::vector<Hit> hits = Hits(3);
  ASSERT_EQ(hits.size(), 3u);
  const Hit& screenView = hits[2];
  EXPECT_EQ(screenView["en"], "ScreenView");
  EXPECT_EQ(screenView["dl"], c.screen);
  EXPECT_EQ(screenView["sr"], "1920x1080");
  EXPECT_EQ(screenView["up.is_wallpaper"], c.isWallpaper);
  EXPECT_EQ(screenView["upn.screen_count"], std::to_string(c.monitors));
  EXPECT_EQ(screenView["up.screen_size"], "1920x1080");
  EXPECT_EQ(screenView["up.screen_size2"], c.monitors == 2 ? "1280x1024" : "<missing>");
  EXPECT_EQ(screenView["up.country"], c.country);
  EXPECT_EQ(screenView["up.os_language"], c.osLanguage);
  EXPECT_EQ(screenView["up.os_version"], c.rtlGetVersion ? "10.0.19045" : "<missing>");
  const FARPROC rtlGetVersion = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RtlGetVersion));
  // The module table outlives the test, so the export removed for the second case is registered
  // again.
  Platform::RegisterModule("ntdll.dll", {{"RtlGetVersion", 0, rtlGetVersion}});
}

TEST_F(AnalyticsStart, DisableAnalyticsOfAnyTextMeansNoClient) {
  OutboundTest::SetSetting("DisableAnalytics", "");
  {
    AnalyticsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_pAnalytics, nullptr);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  // Checked after the application is closed and destroyed, so a stray "end" hit would be noticed
  // as well.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AnalyticsStart, UnwritableClientGuidMeansNoHits) {
  // The machine hive cannot be replaced: its temporary file is a folder.
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, "ClientGuid", true);
  const std::string blocker = Platform::MachineRoot() + "/Registry/HKEY_LOCAL_MACHINE.hive.tmp";
  std::filesystem::create_directories(blocker);
  {
    AnalyticsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_pAnalytics, nullptr);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  EXPECT_TRUE(server_.Requests().empty());
  // Left in place, the folder would make later writes to the machine hive fail too.
  std::filesystem::remove(blocker);
}

// The application timer restarts at the first frame while the last
// keep-alive keeps the start-up time, so the first keep-alive comes late.
TEST_F(AnalyticsStart, KeepAliveAfterFiveMinutesAndANewSessionAfterHalfAnHour) {
  AnalyticsApp app;
  AdvanceSeconds(20.0);
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(Hits(3)[0]["epn.value"], "20000");
  ASSERT_EQ(app.Render3DEnvironment(), S_OK);  // the first frame
  // The last keep-alive stands at 20 s while the timer restarts at 0. At 305 s the difference is
  // 285 s and at 319 s it is 299 s, so nothing is sent; at 321 s it is 301 s and a page_view goes
  // out.
  AdvanceSeconds(305.0);
  app.AnalyticsKeepAlive();
  AdvanceSeconds(14.0);
  app.AnalyticsKeepAlive();
  EXPECT_EQ(server_.Requests().size(), 3u) << "not before 300 s beyond the start-up time";
  AdvanceSeconds(2.0);
  app.AnalyticsKeepAlive();
  std::vector<Hit> hits = Hits(4);
  EXPECT_EQ(hits[3]["en"], "page_view");

  // More than 1800 s since the last hit starts a new session, which sends a page_view followed by
  // a ScreenView instead of a single page_view.
  AdvanceSeconds(1801.0);
  app.AnalyticsKeepAlive();
  hits = Hits(6);
  ASSERT_EQ(hits.size(), 6u);
  EXPECT_EQ(hits[4]["en"], "page_view");
  EXPECT_EQ(hits[5]["en"], "ScreenView");
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

TEST_F(AnalyticsStart, KeepAliveGoesOnPastTwoToTheThirtyOneMilliseconds) {
  AnalyticsApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  Hits(3);
  ASSERT_EQ(app.Render3DEnvironment(), S_OK);
  // Stops 100 s short of 2^31 ms. The gap since the start is far beyond half an hour, so this
  // keep-alive opens a new session and brings the total to five hits.
  AdvanceSeconds(2147483.648 - 100.0);
  app.AnalyticsKeepAlive();
  Hits(5);
  // 400 s lies between the 300 s of a keep-alive and the 1800 s of a new session, so exactly one
  // page_view is due. A millisecond count held in a signed 32-bit value would have overflowed by
  // now.
  AdvanceSeconds(400.0);  // the timer passes 2^31 ms
  ASSERT_GT(app.m_pAppTimer->GetTime(), 2147483.648);
  app.AnalyticsKeepAlive();
  std::vector<Hit> hits = Hits(6);
  ASSERT_EQ(hits.size(), 6u);
  EXPECT_EQ(hits[5]["en"], "page_view");
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

}  // namespace
