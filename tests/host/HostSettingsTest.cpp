// The host's settings store: defaults chosen for the machine, stored values
// over them, the save and its error box, and the raw language value.
#include <gtest/gtest.h>
#include <platform/user_testing.h>

#include "HostTestSupport.h"
#include "LanguageTable.h"

namespace {

using HostTest::Setting;
using HostTest::StoredSetting;
using HostTest::StoreSetting;

// Checks how the dialog's settings travel between the machine, memory and the registry.
// LoadSettings chooses defaults from the display description and lays stored values over them,
// SaveSettings writes the set entries back, and GetLanguageSetting reads its value straight from
// the registry. Stored values are text with a type number in front, such as "2: 70" for an integer
// and "3: de" for a string. Tests therefore prepare the display, the stored values or the user's
// rights before the call they check.
class HostSettings : public HostTest::HostTestBase {};

// One machine and the quality and antialiasing levels it should get. The name becomes the suffix
// of the test's name, so it must be unique and hold no spaces or punctuation.
struct MachineCase {
  const char* name;
  DWORD pixelShaderVersion;
  ULONGLONG memoryMegabytes;
  bool direct3D;
  int graphicsQuality;
  int antialiasing;
};

class HostSettingsDefaults : public HostSettings, public ::testing::WithParamInterface<MachineCase> {};

// The high defaults need shader model 3 and more than 256 MB: 256 gives 0 and 0, while 257 gives 4
// and 2. Memory does not make up for an older shader model, as the 2048 MB row shows.
INSTANTIATE_TEST_SUITE_P(
    Machines, HostSettingsDefaults,
    ::testing::Values(MachineCase{"ShaderModel3With512MB", 0x0300, 512, true, 4, 2},
                      MachineCase{"ShaderModel3WithExactly256MB", 0x0300, 256, true, 0, 0},
                      MachineCase{"ShaderModel3With257MB", 0x0300, 257, true, 4, 2},
                      MachineCase{"ShaderModel2With2GB", 0x0200, 2048, true, 0, 0},
                      MachineCase{"ShaderModel2With128MB", 0x0200, 128, true, 0, 0},
                      MachineCase{"NoDirect3DWith512MB", 0x0300, 512, false, 0, 0}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.name); });

TEST_P(HostSettingsDefaults, FollowTheShaderModelAndTheVideoMemory) {
  const MachineCase& c = GetParam();
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.adapters[0].pixelShaderVersion = c.pixelShaderVersion;
  // Megabytes to bytes: 512 << 20 is 536870912.
  display.adapters[0].memoryBytes = c.memoryMegabytes << 20;
  display.direct3D9 = c.direct3D;
  // The description must be in place before LoadSettings, which reads the adapter and picks the
  // defaults from it.
  Platform::SetDisplayDescription(display);

  EXPECT_EQ(dialog_->LoadSettings(), 1);  // no product key yet
  EXPECT_EQ(Setting(*dialog_, "GraphicsQuality"), c.graphicsQuality);
  EXPECT_EQ(Setting(*dialog_, "AntialisingLevel"), c.antialiasing);
  if (c.direct3D) {
    // Direct3D marks pixel shader versions with 0xFFFF in the high word, so 0x0300 is reported as
    // 0xFFFF0300.
    EXPECT_EQ(dialog_->m_d3dCaps.PixelShaderVersion, 0xFFFF0000 | c.pixelShaderVersion);
    EXPECT_STREQ(dialog_->m_Adapters[0].d3dAdapterIdentifier.Description, "Calvorda Software Adapter");
  } else {
    // Without Direct3D the capabilities and the adapter's description stay empty, so 512 MB and
    // shader model 3 in the row count for nothing.
    EXPECT_EQ(dialog_->m_d3dCaps.PixelShaderVersion, 0u);
    EXPECT_STREQ(dialog_->m_Adapters[0].d3dAdapterIdentifier.Description, "");
  }
}

TEST_F(HostSettings, DefaultsInTheirOrderAndTypes) {
  dialog_->SetDefaultSettings();
  const std::pair<const char*, int> defaults[] = {
      {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},      {"ShowFPS", 0},
      {"GammaControl", 50},          {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 50},
      {"MusicVolumePercentage", 50}, {"DisableSound", 0},          {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},        {"UseDesktopRes", 1},
      {"ModeFormat", 22},            {"CameraSpeed", 2},
  };
  for (const auto& d : defaults) {
    // Exists is asked before Setting, because Setting goes through GetOrCreate and would itself
    // add a missing entry. Type 2 is the integer type, the same number that starts the stored
    // text.
    EXPECT_TRUE(dialog_->m_Settings.Exists(d.first, 2)) << d.first;
    EXPECT_EQ(Setting(*dialog_, d.first), d.second) << d.first;
  }
  // Looked up in the entries directly, since GetOrCreate would create what is meant to be absent.
  for (const char* unset : {"CurMonitor", "ModeWidth", "ModeHeight", "UsePlaylist", "Language"})
    EXPECT_FALSE(dialog_->m_Settings.entries.count(unset)) << unset;
}

TEST_F(HostSettings, StoredValuesOverrideTheDefaultsAndAbsentOnesKeepThem) {
  StoreSetting("GammaControl", "2: 70");
  StoreSetting("GraphicsQuality", "2: 2");
  StoreSetting("CurMonitor", "2: 1");
  StoreSetting("Language", "3: fr");
  // The result is 0 here because the stored values have created the product key; without the key
  // it is 1.
  ASSERT_EQ(dialog_->LoadSettings(), 0);
  EXPECT_EQ(Setting(*dialog_, "GammaControl"), 70);
  EXPECT_EQ(Setting(*dialog_, "GraphicsQuality"), 2) << "a stored quality is taken as stored";
  // The machine's default quality is 4, which brings antialiasing level 2. The stored quality of 2
  // replaces the 4 but does not make the level be chosen again.
  EXPECT_EQ(Setting(*dialog_, "AntialisingLevel"), 2) << "the default of the default quality";
  EXPECT_EQ(Setting(*dialog_, "CurMonitor"), 1);
  EXPECT_EQ(dialog_->m_Settings.GetOrCreate("Language").GetString(), "fr");
  EXPECT_EQ(Setting(*dialog_, "MusicVolumePercentage"), 50);
  EXPECT_EQ(Setting(*dialog_, "CameraSpeed"), 2);
}

TEST_F(HostSettings, SaveWritesOneTextValuePerSetEntry) {
  // Returns 1 because there is no product key yet; the save below has to create it.
  ASSERT_EQ(dialog_->LoadSettings(), 1);
  dialog_->m_Settings.GetOrCreate("Language") = NodeValue("de");
  dialog_->m_Settings.GetOrCreate("ModeWidth");  // unset: not written
  EXPECT_EQ(dialog_->SaveSettings(), 0);
  EXPECT_EQ(StoredSetting("GraphicsQuality"), "2: 4");
  EXPECT_EQ(StoredSetting("AntialisingLevel"), "2: 2");
  EXPECT_EQ(StoredSetting("ModeFormat"), "2: 22");
  EXPECT_EQ(StoredSetting("Language"), "3: de");
  EXPECT_EQ(StoredSetting("ModeWidth"), "<missing>");
  // Counting the values in the key catches any extra one that the look-ups by name would miss.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  EXPECT_EQ(values, 17u);  // fifteen defaults, the antialiasing level and the language
  EXPECT_TRUE(Platform::ReadUiJournal().empty());
  EXPECT_EQ(dialog_->GetLanguageSetting(), "de");
}

TEST_F(HostSettings, SaveWithoutAdministrativeRightsShowsTheTranslatedError) {
  // Table, language and text block are chosen in this order before the save, since the error box
  // takes its text from the current selection.
  InitLanguageTable(11);
  ASSERT_TRUE(g_LanguageTable->SelectLanguage("de"));
  ASSERT_TRUE(g_LanguageTable->SelectTextBlock("Screensaver Settings Dialog"));
  dialog_->SetDefaultSettings();
  // A made-up handle for the box's owner, as no window is created here.
  dialog_->m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x2003));
  // Cleared so that the single entry expected below can come just from the save.
  Platform::ClearUiJournal();
  HostTest::SetAdministrator(false);
  // A refused write still returns 0; the box is the only sign of it checked here.
  EXPECT_EQ(dialog_->SaveSettings(), 0);
  HostTest::SetAdministrator(true);
  EXPECT_EQ(StoredSetting("GraphicsQuality"), "<missing>");
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "MessageBox");
  EXPECT_EQ(journal[0].caption, g_LanguageTable->Translate("Error!"));
  EXPECT_EQ(journal[0].text, g_LanguageTable->Translate(
                                 "Error writing to the system registry. Please NOTE: You need to have sufficient "
                                 "administrative rights to run this program successfully."));
  // The expected text above comes from Translate as well, so both sides would agree even if it
  // returned the English. These 14 characters prove that it is German.
  EXPECT_EQ(journal[0].text.compare(0, 14, "Fehler beim Sc"), 0) << journal[0].text;
  EXPECT_EQ(journal[0].style, static_cast<UINT>(MB_ICONERROR | MB_OK));
  // The table is global and is set to German here, so it is dropped before other tests run.
  g_LanguageTable.Destroy();
}

TEST_F(HostSettings, NonAdministratorReadsTheStoredValues) {
  // Stored while the user is still an administrator; as the test above shows, writing needs those
  // rights and reading does not.
  StoreSetting("GammaControl", "2: 33");
  HostTest::SetAdministrator(false);
  EXPECT_EQ(dialog_->LoadSettings(), 0);
  HostTest::SetAdministrator(true);
  EXPECT_EQ(Setting(*dialog_, "GammaControl"), 33);
}

TEST_F(HostSettings, LanguageSettingIsReadRawAndExactly) {
  // No test step calls LoadSettings here: each call goes to the registry, so a value stored in
  // between is seen at once.
  EXPECT_EQ(dialog_->GetLanguageSetting(), "en") << "missing value";
  const std::pair<const char*, const char*> cases[] = {
      {"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"}, {"3: en", "en"}, {"3: DE", "en"},
      {"3: de ", "en"}, {"de", "en"},   {"3:de", "en"},  {"3: it", "en"}, {"", "en"},
  };
  // The whole text must match one of four forms. Another case, a trailing space, a missing prefix
  // or an unlisted language such as "3: it" gives "en".
  for (const auto& c : cases) {
    StoreSetting("Language", c.first);
    EXPECT_EQ(dialog_->GetLanguageSetting(), c.second) << '"' << c.first << '"';
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const char german[] = "3: de";
  // The same five characters that give "de" as text, written without the terminating null, so the
  // binary type must be refused even though the bytes look right.
  RegSetValueExA(key, "Language", 0, REG_BINARY, reinterpret_cast<const BYTE*>(german), 5);
  EXPECT_EQ(dialog_->GetLanguageSetting(), "en") << "not a text value";
  DWORD number = 3;
  // The number 3 equals the string type's prefix but is not text, so it also falls back to "en".
  RegSetValueExA(key, "Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  RegCloseKey(key);
  EXPECT_EQ(dialog_->GetLanguageSetting(), "en");
}

}  // namespace
