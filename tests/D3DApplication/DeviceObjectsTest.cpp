// Device set-up of the application: gamma, texture quality, frame-rate
// ceiling, language, shutdown order and the frame-rate records.
#include "AppTestSupport.h"

#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "TexMap.h"

namespace {

using namespace AppTest;

// The registry values and the simulated system description outlive a TestApp, so TearDown removes
// them by hand. A test that sets another value under either key has to add its name to these
// lists, or the value carries over into later tests. The base TearDown runs last.
class DeviceObjects : public AppFixture {
 protected:
  void TearDown() override {
    for (const char* name : {"GammaControl", "GraphicsQuality", "HighQualityTextures", "Language", "ShowFPS"}) {
      DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, true);
    }
    for (const char* name : {"CustomFPSLimit", "EnableShowFPS"}) {
      DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, name, true);
    }
    Platform::SetSystemDescription(Platform::SystemDescription());
    AppFixture::TearDown();
  }
};

TEST_F(DeviceObjects, GammaControlChoosesFactorAndCurve) {
  struct Case {
    int setting;
    float factor;
    GammaCurve curve;  // null: the ramp stays
  };
  D3DGAMMARAMP original;
  {
    // Records the device's own ramp at the neutral setting 50. The inner scope destroys this
    // application before the cases create theirs.
    TestApp app;
    SetSetting("GammaControl", 50);
    ASSERT_EQ(app.CreateDevice(), S_OK);
    app.m_pd3dDevice->GetGammaRamp(0, &original);
  }
  // The factor is 1 + (setting - 50) / 100, so 60 gives 1.1 and 40 gives 0.9. Above the middle the
  // power curve is expected, below it the scaling curve, and at 50 the ramp is left alone.
  for (const Case& c : {Case{50, 1.0f, nullptr}, Case{60, 1.1f, GammaPower}, Case{40, 0.9f, GammaScale}}) {
    SCOPED_TRACE(c.setting);
    SetSetting("GammaControl", c.setting);
    TestApp app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    EXPECT_FLOAT_EQ(app.m_fGamma, c.factor);
    D3DGAMMARAMP ramp;
    app.m_pd3dDevice->GetGammaRamp(0, &ramp);
    for (int i : {2, 100, 200, 255}) {
      // The ramp saved at the first application is the device's, in the high byte.
      const WORD saved = static_cast<WORD>(original.red[i] << 8);
      const int expected = c.curve ? c.curve(saved, app.m_fGamma) : original.red[i];
      EXPECT_EQ(ramp.red[i], expected) << i;
      EXPECT_EQ(ramp.blue[i], expected) << i;
    }
    if (c.curve == GammaPower) {
      // Checks the direction independently of the curve functions, which also supply the expected
      // values above: the power curve must brighten and the scaling curve must darken.
      EXPECT_GT(ramp.green[100], static_cast<WORD>(original.green[100] << 8));
    }
    if (c.curve == GammaScale) {
      EXPECT_LT(ramp.green[100], static_cast<WORD>(original.green[100] << 8));
    }
  }
}

TEST_F(DeviceObjects, TextureQualityHalvesLoadSizes) {
  struct Case {
    int graphicsQuality;  // the town always sets one once the device exists
    int highQuality;
    bool halved;
  };
  // The two settings contradict each other in each case, which shows that GraphicsQuality decides:
  // 0 and 1 halve although high quality is on, 2 and 4 keep the size although it is off.
  for (const Case& c : {Case{1, 1, true}, Case{0, 1, true}, Case{2, 0, false}, Case{4, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.graphicsQuality << " " << c.highQuality);
    SetSetting("GraphicsQuality", c.graphicsQuality);
    SetSetting("HighQualityTextures", c.highQuality);
    TestApp app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    // The application is itself the active modifier. The cast selects its CTextureSizeModifier
    // base, whose address may differ from that of the whole object.
    ASSERT_EQ(ActiveTextureSizeModifier, static_cast<Map::CTextureSizeModifier*>(&app));
    struct Size {
      unsigned w, h, halfW, halfH;
    };
    // Halving is an integer division, so odd sizes round down: 513 x 3 becomes 256 x 1.
    for (const Size& s : {Size{1024, 512, 512, 256}, Size{513, 3, 256, 1}}) {
      unsigned w = s.w, h = s.h;
      ActiveTextureSizeModifier->GetTextureLoadSize("any.dds", w, h);
      EXPECT_EQ(w, c.halved ? s.halfW : s.w);
      EXPECT_EQ(h, c.halved ? s.halfH : s.h);
    }
  }
}

TEST_F(DeviceObjects, CustomFPSLimit) {
  struct Case {
    UINT refreshRate;
    const char* limit;  // null: absent
    const char* commandLine;
    float maxFPS;
  };
  // Zero and negative limits follow the desktop's refresh rate, so 24 Hz gives 24. The rates 0 and
  // 1 name no real frequency and give 25 and 30. A missing or non-numeric limit gives 30, and so
  // does the "/w" command line even with a valid "60".
  const Case cases[] = {
      {60, "0", "", 60.0f},    {60, "-5", "", 60.0f},   {60, "60", "", 60.0f},  {60, nullptr, "", 30.0f},
      {60, "abc", "", 30.0f},  {0, "0", "", 25.0f},     {0, "-5", "", 25.0f},   {1, "0", "", 30.0f},
      {1, "-5", "", 30.0f},    {24, "0", "", 24.0f},    {24, "-5", "", 24.0f},  {60, "60", "/w", 30.0f},
  };
  Platform::SystemDescription system;
  system.compositionEnabled = false;
  Platform::SetSystemDescription(system);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refreshRate << " " << (c.limit ? c.limit : "-") << " " << c.commandLine);
    SetDesktop(1024, 768, c.refreshRate);
    if (c.limit) SetMakerValue("CustomFPSLimit", c.limit);
    else DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "CustomFPSLimit", true);
    TestApp app(c.commandLine);
    ASSERT_EQ(app.CreateDevice(), S_OK);
    EXPECT_EQ(app.m_fMaxFPS, c.maxFPS);
  }
}

TEST_F(DeviceObjects, LanguageOnlyFromTheExactTypedText) {
  struct Case {
    const char* value;
    const char* language;
  };
  // The stored text includes its type prefix, "3: ". A value without it, in capitals, or naming a
  // language that is not supported falls back to "en".
  for (const Case& c : {Case{"3: de", "de"}, Case{"de", "en"}, Case{"3: DE", "en"}, Case{"3: fr", "fr"},
                        Case{"3: ru", "ru"}, Case{"3: it", "en"}}) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", c.value, true);
    TestApp app;
    EXPECT_EQ(app.GetLanguage(), c.language) << c.value;
  }
}

TEST_F(DeviceObjects, ShutdownReleasesInOrder) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_NE(app.m_pSplashTexture, nullptr);  // its fade has not ended
  ASSERT_NE(g_pLogoTexture, nullptr);         // the loading has not ended
  IDirect3DDevice9* device = app.m_pd3dDevice;
  // The test's own reference keeps the device alive through the shutdown. The Release below then
  // returns the number of references left, and 0 means the application had given up all of its
  // own.
  device->AddRef();
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.m_pSplashTexture, nullptr);
  EXPECT_EQ(g_pLogoTexture, nullptr);
  EXPECT_EQ(device->Release(), 0u) << "nothing of the run holds the device";
  const std::string log = Log();
  size_t at = 0;
  // Each search starts just behind the previous match, so the lines must appear in this order,
  // though others may lie between them. The newline at the end matters: it keeps " Release g_pDS"
  // from matching the longer names that begin the same way.
  for (const char* line : {"Deleting resources...\n", "Delete m_pMainScene\n", "Delete sounds\n",
                           "Releasing DirectSound\n", " Release g_pDSBPrimary\n", " Release g_pDSListener\n",
                           " Release g_pDS\n", "Releasing managers\n", "Deleting resources completed\n",
                           "Release m_pd3dDevice\n"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + 1;
  }
  // No frame drawn: no frame-rate summary.
  EXPECT_FALSE(Logged("Average FPS"));
}

TEST_F(DeviceObjects, AverageFrameRateAfterDrawnFrames) {
  // With the manual clock, time between frames passes only through AdvanceClock, so the measured
  // rate does not depend on the machine's speed.
  Platform::SetManualClock(true);
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(app.Render3DEnvironment(), S_OK);
    Platform::AdvanceClock(100000);
  }
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.m_nFramesDrawn, 5);
  EXPECT_TRUE(Logged("Average FPS: "));
}

// Four runs in a row share one registry. The first presses no key and must leave the setting
// absent; the last only reads what the third one stored.
TEST_F(DeviceObjects, ShowFPSIsWrittenOnlyAfterTheKey) {
  SetMakerValue("EnableShowFPS", "1");
  {
    TestApp app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(ReadSetting("ShowFPS"), "");
  {
    TestApp app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    EXPECT_FALSE(app.m_bShowFPS);
    SendMessageA(app.m_hWnd, WM_KEYDOWN, 'F', 0);
    // The second press switches the display off again, back to its initial state. The setting is
    // still written, as "2: 0", so it is the use of the key that counts and not a changed value.
    SendMessageA(app.m_hWnd, WM_KEYDOWN, 'F', 0);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(ReadSetting("ShowFPS"), "2: 0");
  {
    TestApp app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    SendMessageA(app.m_hWnd, WM_KEYDOWN, 'F', 0);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(ReadSetting("ShowFPS"), "2: 1");
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  EXPECT_TRUE(app.m_bShowFPS);
}

}  // namespace
