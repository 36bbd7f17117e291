// The hot-key table built at device set-up and the actions of its keys.
#include "AppTestSupport.h"

#include "DirectSound.h"
#include "SoundObject.h"

namespace {

using namespace AppTest;

class HotKeys : public AppFixture {
 protected:
  void TearDown() override {
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableShowFPS", true);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", true);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", true);
    Platform::SetSystemDescription(Platform::SystemDescription());
    AppFixture::TearDown();
  }
  static std::string Labels(const TestApp& app) {
    std::string labels;
    for (const HotKeyEntry& entry : app.m_HotKeys) labels += (labels.empty() ? "" : " ") + entry.label;
    return labels;
  }
};

TEST_F(HotKeys, TableFollowsModeAndMakerValues) {
  struct Case {
    const char* commandLine;
    const char* showFPS;       // "EnableShowFPS", null: absent
    const char* videoRecording;  // "EnableVideoRecording", null: absent
    const char* labels;
  };
  const Case cases[] = {
      {"", nullptr, nullptr, "F1 M P S"},
      {"", "1", nullptr, "F1 F M P S"},
      {"", nullptr, "1", "F1 M P S F9"},
      {"", nullptr, "01", "F1 M P S"},
      {"", nullptr, "true", "F1 M P S"},
      {"", nullptr, "1 ", "F1 M P S"},
      {"/w", "1", nullptr, "F1 M P"},
  };
  // A plain wallpaper window (no desktop child) when composition is off.
  Platform::SystemDescription system;
  system.compositionEnabled = false;
  Platform::SetSystemDescription(system);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine) + " " + (c.showFPS ? c.showFPS : "-") + " " +
                 (c.videoRecording ? c.videoRecording : "-"));
    if (c.showFPS) SetMakerValue("EnableShowFPS", c.showFPS);
    else DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableShowFPS", true);
    if (c.videoRecording) SetMakerValue("EnableVideoRecording", c.videoRecording);
    else DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", true);
    TestApp app(c.commandLine);
    ASSERT_EQ(app.CreateDevice(), S_OK);
    EXPECT_EQ(Labels(app), c.labels);
    for (const HotKeyEntry& entry : app.m_HotKeys) {
      EXPECT_EQ(entry.message, static_cast<unsigned>(WM_KEYDOWN));
      EXPECT_EQ(reinterpret_cast<intptr_t>(entry.param), entry.key);
    }
  }
}

TEST_F(HotKeys, HelpLinesAreTranslated) {
  WriteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", "3: de", true);
  SetMakerValue("EnableShowFPS", "1");
  SetMakerValue("EnableVideoRecording", "1");
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_EQ(app.m_HotKeys.size(), 6u);
  EXPECT_EQ(app.m_HotKeys[0].help, "- Hilfe");
  EXPECT_EQ(app.m_HotKeys[1].help, "- FPS anzeigen");
  EXPECT_EQ(app.m_HotKeys[2].help, "- Stummschalten");
  EXPECT_EQ(app.m_HotKeys[5].help, "- Videoaufnahme starten/stoppen");
  EXPECT_EQ(app.m_HotKeys[0].label, "F1");
}

TEST_F(HotKeys, ActionsOfTheKeys) {
  SetMakerValue("EnableShowFPS", "1");
  SetMakerValue("EnableVideoRecording", "1");
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  app.m_bFrameRendered = true;
  auto press = [&](UINT key) { SendMessageA(app.m_hWnd, WM_KEYDOWN, key, 0); };

  // F toggles the frame-rate line while it is allowed.
  press('F');
  EXPECT_TRUE(app.m_bShowFPS);
  EXPECT_TRUE(app.m_bShowFPSChanged);
  app.m_bFPSKeyDisabled = true;
  press('F');
  EXPECT_TRUE(app.m_bShowFPS);
  EXPECT_FALSE(app.m_bActive);  // not consumed: the key ends the saver
  EXPECT_TRUE(app.TakeClose());
  app.m_bActive = true;

  // M mutes every sound object and toggles back.
  SoundObject sound;
  press('M');
  EXPECT_TRUE(sound.m_bMuted);
  press('M');
  EXPECT_FALSE(sound.m_bMuted);

  // F9 is consumed and does nothing else.
  press(VK_F9);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_FALSE(app.TakeClose());

  // S marks the settings to be opened and still ends the saver.
  press('S');
  EXPECT_TRUE(app.m_bResetOnExit);
  EXPECT_TRUE(app.m_bOpenSettingsOnExit);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(app.TakeClose());
}

}  // namespace
