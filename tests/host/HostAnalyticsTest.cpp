// The settings page view against the loopback HTTPS collection host: the
// client identifier and session count it keeps, its properties, the
// switches that prevent it, and the values the renderer shares.
#include <gtest/gtest.h>
#include <platform/nls_testing.h>

#include <regex>

#include "AnalyticsClient.h"
#include "AnalyticsHits.h"
#include "D3DApp.h"
#include "HostServices.h"
#include "HostTestSupport.h"
#include "OutboundTestSupport.h"

namespace {

using AnalyticsTest::Hit;
using HostTest::SetAdministrator;

// Runs the settings dialog's analytics and checks both ends: the hits that reach a loopback server
// and the values left under the key below. SetUp points the client at the server's port before a
// dialog loads, and most tests then go through Open. The client lives in a global that outlasts
// the dialog, so a second opening replaces it and TearDown has to drop it. The server keeps the
// hits of earlier openings, so the counts passed to Hits are running totals.
const char kMakerKey[] = "Software\\Vantorel";

class HostAnalytics : public HostTest::HostTestBase {
 protected:
  void SetUp() override {
    HostTestBase::SetUp();
    OutboundTest::TrustTestCa();
    OutboundTest::SetSetting(ANALYTICS_MEASUREMENT_ID_VALUE, "G-TEST123");
    OutboundTest::SetSetting(ANALYTICS_HOST_VALUE, "127.0.0.1:" + std::to_string(server_.Port()));
  }
  // The client goes first, while COM is still initialised and the server member still exists. Left
  // in the global, it would also reach the next test, and several tests expect a null client.
  void TearDown() override {
    HostAnalyticsClient().reset();
    HostTestBase::TearDown();
  }

  // One opening of the settings dialog: load, enumerate, page view.
  HRESULT Open() {
    // Replaces the dialog made by the base class, so each opening starts from fresh tables and
    // must take its state from the registry.
    dialog_ = std::make_unique<CSettingsDlg>();
    dialog_->LoadSettings();
    return dialog_->SendSettingsAnalytics();
  }
  std::vector<Hit> Hits(size_t count) { return AnalyticsTest::CollectHits(server_, count); }
  static std::string Maker(const char* name) {
    // The read leaves the text untouched when the value is absent, so "<missing>" tells an absent
    // value from an empty one.
    std::string text = "<missing>";
    ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true);
    return text;
  }

  TestServers::TestHttpServer server_;
};

TEST_F(HostAnalytics, FirstAndSecondOpeningsSendTheSettingsPageView) {
  // Three adapters should give screen_count 3 and sizes up to screen_size3, with no screen_size4.
  // The stored language is German and the system's is French, so a mix-up of "ul" and
  // "up.os_language" would show.
  HostTest::SetAdapters(3);
  HostTest::StoreSetting("Language", "3: de");
  Platform::SetUserGeoId(94);
  Platform::SetUserDefaultUILanguage(0x040C);
  ASSERT_EQ(Open(), S_OK);
  ASSERT_NE(HostAnalyticsClient(), nullptr);
  const std::string guid = Maker("ClientGuid");
  // regex_match must cover the whole string, so surrounding braces or lower-case digits would
  // fail.
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << guid;
  EXPECT_EQ(Maker("SessionCount"), "1");
  std::vector<Hit> hits = Hits(2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["en"], "page_view");
  EXPECT_EQ(hits[1]["en"], "ScreenView");
  // The values are compared as they travel, still percent-encoded: %2F is the slash.
  EXPECT_EQ(hits[1]["ep.page_title"], "Calvorda%2FSettings");
  EXPECT_EQ(hits[1]["ep.page_location"], "Calvorda%2FSettings");
  EXPECT_EQ(hits[0]["_fv"], "1");
  EXPECT_EQ(hits[0]["_ss"], "1");
  for (const Hit& hit : hits) {
    EXPECT_EQ(hit["cid"], guid);
    EXPECT_EQ(hit["sct"], "1");
    EXPECT_EQ(hit["dl"], "Calvorda%2FSettings");
    EXPECT_EQ(hit["up.app_name"], "Calvorda");
    EXPECT_EQ(hit["up.app_version"], "1.0.3");
    EXPECT_EQ(hit["sr"], "1024x768");
    EXPECT_EQ(hit["ul"], "de");
    EXPECT_EQ(hit["up.language"], "de");
    EXPECT_EQ(hit["up.os_version"], "10.0.19045");
    EXPECT_EQ(hit["upn.screen_count"], "3");
    EXPECT_EQ(hit["up.screen_size"], "1024x768");
    EXPECT_EQ(hit["up.screen_size2"], "1024x768");
    EXPECT_EQ(hit["up.screen_size3"], "1024x768");
    EXPECT_FALSE(hit.Has("up.screen_size4"));
    EXPECT_EQ(hit["up.country"], "DE");
    EXPECT_EQ(hit["up.os_language"], "fr");
  }

  // The second opening: the same client, session 2, no first visit. The
  // new client replaces the first, which ends its session.
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(Maker("SessionCount"), "2");
  // Two hits of session 1, one that ends it, and two of session 2 make five.
  hits = Hits(5);
  ASSERT_EQ(hits.size(), 5u);
  // Picking by session count leaves out the closing hit of session 1, wherever it lands among the
  // new ones.
  std::vector<Hit> second;
  for (const Hit& hit : hits)
    if (hit["sct"] == "2") second.push_back(hit);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0]["en"], "page_view");
  EXPECT_EQ(second[1]["en"], "ScreenView");
  for (const Hit& hit : second) {
    EXPECT_EQ(hit["cid"], guid);
    EXPECT_FALSE(hit.Has("_fv"));
  }
}

TEST_F(HostAnalytics, TheLinkClickSendsItsEventAndOpensTheAddressOfTheLanguage) {
  InitLanguageTable(11);
  HostTest::StoreSetting("Language", "3: de");
  // The click is queued before DoModal, which would otherwise have nothing to act on.
  Platform::DialogTesting::QueueLinkClick(1063);
  {
    // The dialog is gone at the end of this block, yet the client must still be there afterwards
    // to have its hits collected.
    auto dialog = std::make_unique<CSettingsDlg>();
    EXPECT_EQ(dialog->DoModal(nullptr), 0);
  }
  ASSERT_NE(HostAnalyticsClient(), nullptr);
  const std::vector<Hit> hits = Hits(3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["en"], "page_view");
  EXPECT_EQ(hits[1]["en"], "ScreenView");
  EXPECT_EQ(hits[2]["en"], "VisitWebsiteClicked");
  EXPECT_EQ(hits[2]["cid"], Maker("ClientGuid"));
  EXPECT_EQ(hits[2]["ul"], "de");
  std::vector<std::string> opened;
  for (const Platform::UiJournalEntry& entry : Platform::ReadUiJournal()) {
    if (entry.kind == "ShellExecute") opened.push_back(entry.file);
  }
  // Comparing the whole list also proves that the address was opened exactly once.
  EXPECT_EQ(opened, std::vector<std::string>{std::string(CALVORDA_WEBSITE_DE) + "?source=calvorda&url=settings_more"});
  // The language table is global, so German would carry over into later tests.
  g_LanguageTable->SelectLanguage("en");
}

TEST_F(HostAnalytics, DisableAnalyticsAsTextMeansNoClientAndNoConnection) {
  // The presence of a text value is what counts: "0" and the empty text both switch analytics off.
  for (const char* text : {"0", ""}) {
    OutboundTest::SetSetting("DisableAnalytics", text);
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(HostAnalyticsClient(), nullptr) << '"' << text << '"';
  }
  EXPECT_EQ(Maker("ClientGuid"), "<missing>");
  EXPECT_EQ(Maker("SessionCount"), "<missing>");

  // A number of that name does not switch analytics off.
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", true);
  HKEY key = nullptr;
  // Written through the raw API because the value must have a numeric type, not text.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD zero = 0;
  RegSetValueExA(key, "DisableAnalytics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
  RegCloseKey(key);
  // Checked before the next opening, whose own requests would hide any made by the two disabled
  // ones.
  EXPECT_TRUE(server_.Requests().empty());
  ASSERT_EQ(Open(), S_OK);
  EXPECT_NE(HostAnalyticsClient(), nullptr);
  EXPECT_EQ(Hits(2).size(), 2u);
}

TEST_F(HostAnalytics, GarbledSessionCountRestartsAtOne) {
  // The leading digits are not salvaged: "12a" gives 1, not 13.
  OutboundTest::SetSetting("SessionCount", "12a");
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(Maker("SessionCount"), "1");
  EXPECT_EQ(Hits(2)[1]["sct"], "1");
}

TEST_F(HostAnalytics, NonAdministratorsFirstOpeningSendsNothing) {
  SetAdministrator(false);
  const HRESULT result = Open();
  // Rights are restored before the first check, so a failing one cannot leave later tests without
  // them.
  SetAdministrator(true);
  EXPECT_EQ(result, S_OK);
  // The monitor was still enumerated, so the missing page view comes from the missing rights and
  // not from a failed load.
  EXPECT_EQ(dialog_->m_dwNumMonitors, 1u);
  EXPECT_EQ(HostAnalyticsClient(), nullptr);
  EXPECT_EQ(Maker("ClientGuid"), "<missing>");
  EXPECT_EQ(Maker("SessionCount"), "<missing>");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HostAnalytics, CustomDefaultLanguageAndNoNationLeaveTheirPropertiesOut) {
  // Neither setting names a real language or nation. The properties must then be absent, not sent
  // empty, while "ul" falls back to "en" because no language is stored.
  Platform::SetUserDefaultUILanguage(LOCALE_CUSTOM_UI_DEFAULT);
  Platform::SetUserGeoId(GEOID_NOT_AVAILABLE);
  ASSERT_EQ(Open(), S_OK);
  const std::vector<Hit> hits = Hits(2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_FALSE(hits[1].Has("up.os_language"));
  EXPECT_FALSE(hits[1].Has("up.country"));
  EXPECT_EQ(hits[1]["ul"], "en");
  EXPECT_EQ(hits[1]["upn.screen_count"], "1");
}

TEST_F(HostAnalytics, NoDirect3DSendsNoPageView) {
  HostTest::RefuseDirect3D();
  // Unlike the disabled and non-administrator cases, which return S_OK, a failed enumeration is
  // reported to the caller. No identifier is stored either.
  EXPECT_EQ(Open(), E_FAIL);
  EXPECT_EQ(dialog_->m_dwNumAdapters, 0u);
  EXPECT_EQ(dialog_->m_dwNumMonitors, 0u);
  EXPECT_EQ(HostAnalyticsClient(), nullptr);
  EXPECT_EQ(Maker("ClientGuid"), "<missing>");
  EXPECT_TRUE(server_.Requests().empty());
}

// A bare application with just a name, enough to call StartAnalytics without running a renderer.
class RendererApp : public CD3DApplication {
 public:
  RendererApp() : CD3DApplication("") {}
  std::string GetName() override { return "Calvorda"; }
};

// The host's identifier is the one the renderer's start-up hits carry, and
// each program's opening raises the same session count.
TEST_F(HostAnalytics, TheRendererSharesTheClientAndTheSessionCount) {
  ASSERT_EQ(Open(), S_OK);
  // Waits for the host's two hits first, so that they cannot arrive after the renderer's and end
  // up last in the list below.
  Hits(2);
  const std::string guid = Maker("ClientGuid");
  {
    RendererApp app;
    // Nothing is enumerated for this application, so the monitor count is set by hand.
    app.m_dwNumMonitors = 1;
    app.StartAnalytics();
    EXPECT_EQ(Maker("SessionCount"), "2");
    const std::vector<Hit> hits = Hits(5);
    ASSERT_EQ(hits.size(), 5u);
    const Hit& renderer = hits.back();
    EXPECT_EQ(renderer["cid"], guid);
    EXPECT_EQ(renderer["sct"], "2");
    EXPECT_FALSE(renderer.Has("_fv"));
  }
  ASSERT_EQ(Open(), S_OK);
  // Host, renderer, host: the shared count goes 1, 2, 3.
  EXPECT_EQ(Maker("SessionCount"), "3");
}

}  // namespace
