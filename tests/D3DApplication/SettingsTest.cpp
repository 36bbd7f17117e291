// User settings, maker values and the switches of the command line, on the
// town's application object.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/d3d9_testing.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <filesystem>

#include "Calvorda.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "RegistryHelpers.h"

namespace {

// The settings shared by the maker's products sit under this key. They outlast a test, so a value
// written here can be seen by the next application object.
const char kMakerKey[] = "Software\\Vantorel";

// Opens two steps to the tests: the using declaration makes OpenLogFile callable, and CreateDevice
// names the base class explicitly, which bypasses any override of Create in the classes between.
class TestCalvorda : public Calvorda {
 public:
  explicit TestCalvorda(const std::string& commandLine = "") : Calvorda(commandLine) {}
  using CScreensaverApp::OpenLogFile;
  // The framework's part of Create: adapters, window and device.
  HRESULT CreateDevice() { return CD3DApplication::Create(nullptr); }
};

// Changes only the first adapter of the default description. The shift turns MiB into bytes: 512
// becomes 536,870,912. Call it before the device is created.
void SetDisplay(DWORD pixelShaderVersion, ULONGLONG memoryMiB, DWORD deviceId = 0x0A20) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.adapters[0].pixelShaderVersion = pixelShaderVersion;
  display.adapters[0].memoryBytes = memoryMiB << 20;
  display.adapters[0].deviceId = deviceId;
  Platform::SetDisplayDescription(display);
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { MainLog->m_strText.clear(); }
  std::string Log() { return MainLog->GetText(); }
};

TEST_F(Settings, NoStoredKeyRunsOnTheDefaults) {
  TestCalvorda app;
  app.ReadSettings();
  EXPECT_NE(Log().find("Warning: Can't load m_Settings!\n"), std::string::npos);
  EXPECT_EQ(app.m_Settings.GetOrCreate("EnableMultiMonitorMode").GetInt(), 1);
  EXPECT_EQ(app.m_Settings.GetOrCreate("DisableOnMouseActivate").GetInt(), 1);
  EXPECT_EQ(app.m_Settings.GetOrCreate("GammaControl").GetInt(), 50);
  EXPECT_EQ(app.m_Settings.GetOrCreate("CameraSpeed").GetInt(), 2);
  // Without device caps the town adds nothing of its own.
  EXPECT_FALSE(app.m_Settings.Exists("GraphicsQuality", 2));
}

TEST_F(Settings, GraphicsQualityFollowsShaderModelAndVideoMemory) {
  struct Case {
    DWORD ps;
    ULONGLONG mib;
    int quality;
    int antialiasing;
  };
  // Both conditions are needed for the high setting: shader model 2.0 with 512 MiB gives 0, 3.0
  // with 256 MiB gives 0, and only 3.0 with 512 MiB gives quality 4 and antialiasing level 2.
  for (const Case& c : {Case{0x0200, 512, 0, 0}, Case{0x0300, 256, 0, 0}, Case{0x0300, 512, 4, 2}}) {
    SetDisplay(c.ps, c.mib);
    TestCalvorda app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    EXPECT_EQ(app.m_Settings.GetOrCreate("GraphicsQuality").GetInt(), c.quality) << c.ps << " " << c.mib;
    EXPECT_EQ(app.m_Settings.GetOrCreate("AntialisingLevel").GetInt(), c.antialiasing);
    EXPECT_EQ(app.m_nAntialiasingMode, 2);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  // The description outlives the application, so it is replaced before other tests run.
  Platform::SetDisplayDescription({});
}

TEST_F(Settings, PerAdapterModeNamesFallBackToThePlainName) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  // A copy of the first adapter, so both offer the same modes and differ only in name, position
  // and primary flag.
  Platform::DisplayAdapter second = display.adapters[0];
  second.deviceName = "\\\\.\\DISPLAY2";
  second.primary = false;
  second.desktopLeft = 1024;
  display.adapters.push_back(second);
  Platform::SetDisplayDescription(display);

  TestCalvorda app;
  // Stands in for Create: the device list and then the monitors must be built before modes can be
  // selected.
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  app.EnumMonitors();
  app.m_Settings.GetOrCreate("UseDesktopRes") = NodeValue(0);
  app.m_Settings.GetOrCreate("ModeWidth") = NodeValue(800);
  app.m_Settings.GetOrCreate("ModeHeight") = NodeValue(600);
  app.m_Settings.GetOrCreate("ModeFormat") = NodeValue(static_cast<int>(D3DFMT_X8R8G8B8));
  // Adapter 1 looks for names ending in its index. It finds 1280 x 1024 there, but no ModeFormat1
  // is stored, so its format comes from the plain ModeFormat. Adapter 0 uses the plain names and
  // gets 800 x 600.
  app.m_Settings.GetOrCreate("ModeWidth1") = NodeValue(1280);
  app.m_Settings.GetOrCreate("ModeHeight1") = NodeValue(1024);
  app.SelectDisplayModes(0);
  app.SelectDisplayModes(1);
  for (DWORD adapter : {0u, 1u}) {
    const D3DDeviceInfo& device = app.m_Adapters[adapter].devices[0];
    const D3DModeInfo& mode = device.modes[device.dwCurrentMode];
    EXPECT_EQ(mode.Width, adapter == 0 ? 800u : 1280u);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  }
  EXPECT_NE(Log().find("Setting video mode: 800x600xD3DFMT_X8R8G8B8\n"), std::string::npos);
  Platform::SetDisplayDescription({});
}

TEST_F(Settings, FiltersFollowTheSettingAndTheMipBlacklist) {
  struct Case {
    DWORD deviceId;
    int disableAnisotropic;
    DWORD expectedMip;
  };
  // The two columns act separately: the device id decides the mip filter, where 0x0028 is limited
  // to point filtering, and the setting decides the magnification filter.
  for (const Case& c : {Case{0x0A20, 0, D3DTEXF_LINEAR}, Case{0x0028, 1, D3DTEXF_POINT}}) {
    SetDisplay(0x0300, 512, c.deviceId);
    TestCalvorda app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    app.m_Settings.GetOrCreate("DisableAnisotropicFiltering") = NodeValue(c.disableAnisotropic);
    // The setting was changed after the device was created, so it has to be applied before the
    // sampler states show it.
    app.ApplySettings();
    DeviceStateManager* states = DeviceStateManager::Instance();
    const bool anisotropy = (app.m_d3dCaps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC) != 0;
    // Derived from the caps, so the expectation also holds for a device without anisotropic
    // magnification.
    const DWORD expectedMag = anisotropy && !c.disableAnisotropic ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
    for (DWORD sampler = 0; sampler < 8; ++sampler) {
      EXPECT_EQ(states->GetSamplerState(sampler, D3DSAMP_MAGFILTER), expectedMag);
      EXPECT_EQ(states->GetSamplerState(sampler, D3DSAMP_MIPFILTER), c.expectedMip) << std::hex << c.deviceId;
    }
    EXPECT_EQ(states->GetRenderState(D3DRS_ALPHAFUNC), static_cast<DWORD>(D3DCMP_GREATER));
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  Platform::SetDisplayDescription({});
}

TEST_F(Settings, DisableLoggingOnlyForExactlyOne) {
  struct Case {
    const char* value;
    bool logged;
  };
  // The whole string has to be "1": neither a longer number nor a trailing space switches logging
  // off.
  for (const Case& c : {Case{"1", false}, Case{"yes", true}, Case{"11", true}, Case{"1 ", true}}) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "DisableLogging", c.value, true);
    TestCalvorda app;
    // Closing the log and forgetting its name makes sure that the result comes from the
    // OpenLogFile call below.
    MainLog->Close();
    MainLog->m_strFileName.clear();
    app.OpenLogFile();
    EXPECT_EQ(MainLog->m_bFileOpen, c.logged) << "\"" << c.value << "\"";
    MainLog->Close();
  }
  // A value left in the registry would still apply to the applications of later tests.
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "DisableLogging", true);
}

TEST_F(Settings, LogsRootDirWithOrWithoutBackslashGivesOneFile) {
  std::filesystem::create_directories(Platform::NativePath("C:\\Logs"));
  // The separator must be added only when it is missing; both spellings have to end in the same
  // path with a single backslash.
  for (const char* root : {"C:\\Logs", "C:\\Logs\\"}) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "LogsRootDir", root, true);
    TestCalvorda app;
    MainLog->Close();
    app.OpenLogFile();
    EXPECT_EQ(MainLog->GetFileName(), "C:\\Logs\\Calvorda.log") << root;
    MainLog->Close();
  }
}

TEST_F(Settings, EnableVSyncIsOnWhenAbsentAndOnlyForOne) {
  struct Case {
    const char* value;  // null: absent
    bool vsync;
  };
  // An absent value and a wrong one differ: nothing stored means on, while "yes" means off.
  for (const Case& c : {Case{nullptr, true}, Case{"1", true}, Case{"0", false}, Case{"yes", false}}) {
    if (c.value) {
      WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVSync", c.value, true);
    } else {
      DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVSync", true);
    }
    // Built after the registry change, because the constructor already settles m_bVSync.
    TestCalvorda app;
    EXPECT_EQ(app.m_bVSync, c.vsync) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(Settings, WallpaperSwitchIsACaseSensitiveSubstring) {
  struct Case {
    const char* line;
    bool wallpaper;
  };
  // "abc/w" matches in the middle of a word and "/wx" with text after it, while "/W" fails on its
  // case. Wallpaper mode also caps the frame rate at 25; the other limit of 100000 is in practice
  // none.
  for (const Case& c : {Case{"/wx", true}, Case{"abc/w", true}, Case{"/W", false}, Case{"/s", false}}) {
    TestCalvorda app(c.line);
    EXPECT_EQ(app.m_bWallpaperMode, c.wallpaper) << c.line;
    EXPECT_EQ(app.m_fMaxFPS, c.wallpaper ? 25.0f : 100000.0f);
  }
}

// Steps of 100,000 microseconds give each frame 0.1 s. The first frame after the loss finds the
// device lost, the second resets it, and the third is drawn as usual.
TEST_F(Settings, DeviceNotResetIsRestoredAndFramesResume) {
  Platform::SetManualClock(true);
  TestCalvorda app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_EQ(app.Render3DEnvironment(), S_OK);
  Platform::AdvanceClock(100000);
  ASSERT_EQ(app.Render3DEnvironment(), S_OK);
  const double before = app.m_pGlobalTimer->GetTime();
  Platform::D3D9Testing::LoseDevice(1);
  Platform::AdvanceClock(100000);
  EXPECT_EQ(app.Render3DEnvironment(), S_OK);  // lost: the clock stops
  Platform::AdvanceClock(100000);
  EXPECT_EQ(app.Render3DEnvironment(), S_OK);  // not reset: restored
  // Two steps of 0.1 s have passed since the base time, yet none of it may reach the animation.
  EXPECT_EQ(app.m_pGlobalTimer->GetTime(), before);
  EXPECT_EQ(app.m_pd3dDevice->TestCooperativeLevel(), D3D_OK);
  // Taken after the recovery, so exactly one more frame must be counted below.
  const DWORD frames = app.m_dwFrameCount;
  Platform::AdvanceClock(100000);
  EXPECT_EQ(app.Render3DEnvironment(), S_OK);
  EXPECT_EQ(app.m_dwFrameCount, frames + 1);
  EXPECT_GT(app.m_pGlobalTimer->GetTime(), before);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  // Faults and clocks are shared by the process and would disturb the tests that follow.
  Platform::D3D9Testing::ClearFaults();
  Platform::ResetClocks();
}

TEST_F(Settings, IdentityAndVersion) {
  TestCalvorda app;
  EXPECT_EQ(app.GetName(), "Calvorda");
  EXPECT_EQ(app.m_strScreensaverName, "Calvorda 3D Screensaver");
  EXPECT_EQ(app.m_strWallpaperName, "Calvorda 3D Animated Wallpaper");
  EXPECT_EQ(app.GetProductId(), "calvorda");
  EXPECT_EQ(app.GetVersion(), "1.0");
  EXPECT_EQ(app.m_dwMinStencilBits, 8u);
}

TEST_F(Settings, LanguageOnlyFromItsExactRegistryForm) {
  const std::string key = "Software\\Vantorel\\Calvorda 3D Screensaver";
  struct Case {
    const char* stored;
    const char* language;
  };
  // Both parts must fit: "de" lacks the leading number and "3: es" names a language that is not
  // accepted, so each falls back to "en".
  for (const Case& c : {Case{"3: de", "de"}, Case{"3: ru", "ru"}, Case{"de", "en"}, Case{"3: es", "en"}}) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), "Language", c.stored, true);
    TestCalvorda app;
    EXPECT_EQ(app.GetLanguage(), c.language) << c.stored;
  }
}

}  // namespace
