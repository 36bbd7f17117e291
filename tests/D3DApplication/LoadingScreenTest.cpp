// The loading screen on the software device: layout, logo, throttle, the
// splash frame, the final call, the aspect ratio and device loss.
#include "AppTestSupport.h"

#include <platform/paths.h>

#include <filesystem>

#include "DeviceStateManager.h"
#include "RenderToTexture.h"

namespace {

using namespace AppTest;

// Draws the loading screen on the software device and reads back pixels, text items and the
// recorded loadingFrames to check layout, throttling and recovery. CreateDevice prepares the logo
// and splash texture; Restart then puts the global g_LoadingScreen and the app's step counters to
// a known point, and DrawLoadingScreen advances the step by its argument and draws if a frame is
// due. The finished 100 % frame goes into the splash texture, not to the screen. The aspect ratio
// setting and the program folder outlive an app, so TearDown resets both.
class LoadingScreen : public AppFixture {
 protected:
  void TearDown() override {
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, "MonitorAspectRatio", true);
    Platform::SetProgramFolder("");
    AppFixture::TearDown();
  }
  // A fresh loading screen at `step` of `total`, its clock long past.
  static void Restart(TestApp& app, unsigned int step, unsigned int total) {
    // The logo is looked up during device set-up, not while drawing, so its flag and rectangle
    // have to survive the reset of the whole state.
    const bool logoLookedFor = g_LoadingScreen.m_bLogoLookedFor;
    const RECT logo = g_LoadingScreen.m_LogoRect;
    g_LoadingScreen = CLoadingScreenState();
    g_LoadingScreen.m_bLogoLookedFor = logoLookedFor;
    g_LoadingScreen.m_LogoRect = logo;
    app.m_nLoadingStep = step;
    app.m_nLoadingSteps = total;
    app.loadingFrames.clear();
  }
  static std::vector<DWORD> Screen(UINT* width) {
    UINT height = 0;
    return Platform::D3D9Testing::ScreenImage(0, width, &height);
  }
  // A white 480 x 480 "logo.jpg" in a folder that becomes the program's.
  static void PutLogoBesideTheProgram(IDirect3DDevice9* device) {
    const std::string folder = Platform::NativePath("C:\\Program Files\\calvorda");
    std::filesystem::create_directories(folder);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(480, 480, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr),
              S_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), S_OK);
    for (int y = 0; y < 480; ++y) {
      // Rows are found through the pitch in bytes, which may be larger than 480 x 4.
      DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
      for (int x = 0; x < 480; ++x) row[x] = 0xFFFFFFFF;
    }
    surface->UnlockRect();
    ASSERT_EQ(D3DXSaveSurfaceToFileA("C:\\Program Files\\calvorda\\logo.jpg", D3DXIFF_JPG, surface, nullptr, nullptr),
              S_OK);
    surface->Release();
    Platform::SetProgramFolder("C:\\Program Files\\calvorda");
  }
};

// On an 800 x 600 desktop one grid unit is one pixel. The bar runs from 330 to 470, and 50 % fills
// 50 x 1.4 = 70 of it, up to 400. The probes at 398 and 402 lie on either side of that edge, those
// at 327 and 472 just outside the bar.
TEST_F(LoadingScreen, TextAndBarOnTheEightHundredBySixHundredGrid) {
  SetDesktop(800, 600);
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  Restart(app, 0, 100);
  app.DrawLoadingScreen(50);
  ASSERT_EQ(app.loadingFrames.size(), 1u);
  UINT width = 0;
  const std::vector<DWORD> screen = Screen(&width);
  ASSERT_EQ(width, 800u);
  auto at = [&](int x, int y) { return screen[y * width + x] & 0xFFFFFF; };
  // The bar's top row is 499; the filled part is 50 x 1.4 pixels long.
  EXPECT_EQ(at(331, 499), 0xF21906u);
  EXPECT_EQ(at(398, 499), 0xF21906u);
  EXPECT_EQ(at(402, 499), 0x0B2A49u);
  EXPECT_EQ(at(468, 499), 0x0B2A49u);
  EXPECT_EQ(at(350, 498), 0u);
  EXPECT_EQ(at(472, 499), 0u);
  EXPECT_EQ(at(327, 499), 0u);
  // The text is centred on row 470 (its ink within the line's box).
  int top = 600, bottom = -1;
  for (int y = 430; y < 498; ++y) {
    for (int x = 300; x < 500; ++x) {
      const DWORD p = at(x, y);
      if (p != 0 && (p >> 16) > ((p >> 8) & 0xFF)) {  // reddish, as RGB 107, 35, 35
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  ASSERT_GE(bottom, top);
  EXPECT_NEAR((top + bottom) / 2.0, 470.0, 4.0) << top << " " << bottom;
  EXPECT_EQ(app.m_OverlayText.m_Items[0].text, "Loading... 50%");
}

// The 480-pixel logo is scaled by 1024 / 1080, which gives 455 whole pixels. Centring gives (1280
// - 455) / 2 = 412 and (1024 - 455) / 2 = 284, both rounded down.
TEST_F(LoadingScreen, LogoScaledToTheReferenceHeightAndReleasedAfterTheLastFrame) {
  SetDesktop(1280, 1024);
  SetSetting("MonitorAspectRatio", 1);
  {
    // This first app only lends its device for writing the logo file. It had to start before the
    // file existed, so a second app is needed to load it.
    TestApp maker;
    ASSERT_EQ(maker.CreateDevice(), S_OK);
    PutLogoBesideTheProgram(maker.m_pd3dDevice);
  }
  ResetOverlayState();
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  EXPECT_FLOAT_EQ(app.m_fAspectRatio, 1.3333334f);
  ASSERT_NE(g_pLogoTexture, nullptr);
  const RECT& rect = g_LoadingScreen.m_LogoRect;
  EXPECT_EQ(rect.left, 412);
  EXPECT_EQ(rect.top, 284);
  EXPECT_EQ(rect.right - rect.left, 455);
  EXPECT_EQ(rect.bottom - rect.top, 455);

  Restart(app, 0, 100);
  app.DrawLoadingScreen(50);
  UINT width = 0;
  const std::vector<DWORD> screen = Screen(&width);
  // JPEG compression and scaling may shift the colours a little, so a bright blue channel is
  // enough to count as white.
  auto white = [&](int x, int y) { return (screen[y * width + x] & 0xFF) > 0xC0; };
  EXPECT_TRUE(white(412, 284));
  // The last covered pixel is 412 + 455 - 1 = 866 across and 284 + 455 - 1 = 738 down; the probes
  // one further have to miss the logo.
  EXPECT_TRUE(white(866, 738));
  EXPECT_FALSE(white(411, 284));
  EXPECT_FALSE(white(412, 283));
  EXPECT_FALSE(white(867, 738));
  EXPECT_FALSE(white(866, 739));

  // Last drawn at 50 %: the final call draws the 100 % frame; a further one
  // releases the logo and draws nothing.
  app.DrawLoadingScreen(100000);
  EXPECT_EQ(app.loadingFrames.size(), 2u);
  EXPECT_NE(g_pLogoTexture, nullptr);
  app.DrawLoadingScreen(100000);
  EXPECT_EQ(app.loadingFrames.size(), 2u);
  EXPECT_EQ(g_pLogoTexture, nullptr);
}

TEST_F(LoadingScreen, BuiltInLogoWithoutOneBesideTheProgram) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_NE(g_pLogoTexture, nullptr);  // RT_RCDATA 104
  D3DSURFACE_DESC desc;
  g_pLogoTexture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 480u);
  EXPECT_EQ(desc.Height, 480u);
  // 1024 x 768 at 4/3: 480 x 768 / 1080 pixels, centred.
  const RECT& rect = g_LoadingScreen.m_LogoRect;
  EXPECT_EQ(rect.right - rect.left, 341);
  EXPECT_EQ(rect.left, 341);
  EXPECT_EQ(rect.top, 213);
}

// One percent is 27.3 steps. At 10 ms a step that is 273 ms, so each percentage from 0 to 100 is
// drawn, 101 frames in all. At 1 ms it is about 27 ms, below the limit of 50, so some are skipped.
// With the clock standing still only the first and last frames appear.
TEST_F(LoadingScreen, RedrawnWhenThePercentageChangesAfterFiftyMilliseconds) {
  // At any uptime: one second after boot, and ten seconds before the
  // millisecond counter wraps (a run of 27 s that crosses the wrap).
  Platform::SetManualClock(true);
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  struct Case {
    ULONGLONG startTick;
    ULONGLONG microsecondsPerStep;
  };
  const ULONGLONG kBeforeWrap = 0xFFFFFFFFull - 10000;
  for (const Case& c : {Case{1000, 0}, Case{1000, 1000}, Case{1000, 10000}, Case{kBeforeWrap, 10000}}) {
    SCOPED_TRACE(testing::Message() << c.startTick << " ms, " << c.microsecondsPerStep << " us a step");
    Platform::SetTickCount(c.startTick);
    Restart(app, 0, 2730);
    for (unsigned int step = 1; step <= 2730; ++step) {
      app.DrawLoadingScreen(1);
      Platform::AdvanceClock(c.microsecondsPerStep);
    }
    ASSERT_GE(app.loadingFrames.size(), 2u);
    EXPECT_EQ(app.loadingFrames.front(), 1u);
    EXPECT_EQ(app.loadingFrames.back(), 2730u);  // 100 % is always drawn
    unsigned int previousPercentage = 0;
    // Starts at the second frame, since the first has no earlier one to compare with; it was drawn
    // at step 1, which is 0 %.
    for (size_t i = 1; i < app.loadingFrames.size(); ++i) {
      const unsigned int step = app.loadingFrames[i];
      const unsigned int percentage = static_cast<unsigned int>(step / 2730.0f * 100.0f);
      EXPECT_NE(percentage, previousPercentage);
      // The last step is exempt from the waiting time, because the full bar has to be drawn
      // however soon it comes.
      if (step != 2730) {
        EXPECT_GT((step - app.loadingFrames[i - 1]) * c.microsecondsPerStep, 50000u);
      }
      previousPercentage = percentage;
    }
    if (c.microsecondsPerStep == 0) {
      EXPECT_EQ(app.loadingFrames.size(), 2u);
    } else if (c.microsecondsPerStep == 10000) {
      EXPECT_EQ(app.loadingFrames.size(), 101u);  // every percentage
    } else {
      EXPECT_LT(app.loadingFrames.size(), 101u);  // some percentages skipped
    }
  }
}

TEST_F(LoadingScreen, HundredPercentFrameGoesIntoTheSplashTexture) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_NE(app.m_pSplashTexture, nullptr);
  Restart(app, 0, 10);
  app.DrawLoadingScreen(5);
  UINT width = 0;
  const std::vector<DWORD> before = Screen(&width);
  app.DrawLoadingScreen(5);
  EXPECT_EQ(app.loadingFrames.size(), 2u);
  // The second call reaches 10 of 10 steps and is recorded as a frame, yet the screen still shows
  // the 50 % picture.
  EXPECT_EQ(Screen(&width), before);  // not presented

  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(app.m_pSplashTexture->m_pTexture->GetSurfaceLevel(0, &target), S_OK);
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  // GetRenderTargetData needs a system-memory surface of the same size and format as its source,
  // so both are taken from the target's description.
  ASSERT_EQ(app.m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          &copy, nullptr),
            S_OK);
  ASSERT_EQ(app.m_pd3dDevice->GetRenderTargetData(target, copy), S_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  // The whole bar filled: from 330 to 470 on the 800 grid, row 499 of 600.
  const int y = static_cast<int>(768 * 0.8316667f) + 1;  // the first pixel centre below the top
  const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
  // 1.28 is 1024 / 800 and turns grid columns into pixels: 335 becomes 428 and 468 becomes 599,
  // both inside the bar near its ends.
  EXPECT_EQ(row[static_cast<int>(1.28f * 335)] & 0xFFFFFF, 0xF21906u);
  EXPECT_EQ(row[static_cast<int>(1.28f * 468)] & 0xFFFFFF, 0xF21906u);
  copy->UnlockRect();
  copy->Release();
  target->Release();
}

// A total of 0 steps is shown as 100 %, without a division by zero. Outside wallpaper mode each
// hot key adds two text items to the loading line.
TEST_F(LoadingScreen, HotKeyTableOnlyInScreenSaverModeAndATotalOfZeroShowsAll) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  for (bool wallpaper : {false, true}) {
    app.m_bWallpaperMode = wallpaper;
    Restart(app, 0, 0);
    app.DrawLoadingScreen(1);
    ASSERT_EQ(app.loadingFrames.size(), 1u);
    EXPECT_EQ(app.m_OverlayText.m_Items[0].text, "Loading... 100%");
    EXPECT_EQ(app.m_OverlayText.m_Items.size(), wallpaper ? 1u : 1u + 2 * app.m_HotKeys.size());
  }
  app.m_bWallpaperMode = false;
}

// Settings 0 to 5 select a ratio, 4 being that of the 1024 x 768 desktop. For 7 and -1 the 1.5 set
// before the loop comes back even after the other cases, so the method returns its result without
// storing it in m_fAspectRatio.
TEST_F(LoadingScreen, MonitorAspectRatioSetting) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  struct Case {
    int setting;
    float aspect;
  };
  app.m_fAspectRatio = 1.5f;
  for (const Case& c : {Case{0, 1.25f}, Case{1, 1.3333334f}, Case{2, 1.7777778f}, Case{3, 1.6f},
                        Case{4, 1024.0f / 768.0f}, Case{5, 2.3333333f}, Case{7, 1.5f}, Case{-1, 1.5f}}) {
    app.m_Settings.GetOrCreate("MonitorAspectRatio") = NodeValue(c.setting);
    EXPECT_FLOAT_EQ(app.ApplyMonitorAspectRatio(), c.aspect) << c.setting;
  }
}

// The first call finds the device lost and drops its 3 steps. The second restores the device and
// counts only its own 3, so the step is 3 and not 6.
TEST_F(LoadingScreen, LostDeviceSkipsTheStepsAndANotResetDeviceIsRestored) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  Restart(app, 0, 10);
  Platform::D3D9Testing::LoseDevice(1);
  app.DrawLoadingScreen(3);
  EXPECT_EQ(app.m_nLoadingStep, 0u);
  EXPECT_TRUE(app.loadingFrames.empty());
  EXPECT_TRUE(Logged("DrawLoadingScreen FAILED: D3DERR_DEVICELOST\n"));
  app.DrawLoadingScreen(3);
  EXPECT_TRUE(Logged("DrawLoadingScreen: RestoreDeviceObjects\n"));
  EXPECT_EQ(app.m_nLoadingStep, 3u);
  EXPECT_EQ(app.loadingFrames.size(), 1u);
}

TEST_F(LoadingScreen, CloseRequestWhileLoadingEndsTheProcessWithCodeZero) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  Restart(app, 0, 10);
  // The block runs in a child process, and its exit code 5 is reached only if the progress report
  // returns. The parent's queue and step counter stay untouched, which is why the checks after it
  // start from step 0.
  EXPECT_EXIT(
      {
        PostMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
        app.OnLoadingProgress(0, 0);
        std::exit(5);
      },
      ::testing::ExitedWithCode(0), "");
  // Without a close request the progress report draws and returns.
  app.OnLoadingProgress(0, 0);
  EXPECT_EQ(app.m_nLoadingStep, 1u);
  EXPECT_EQ(app.loadingFrames.size(), 1u);
}

TEST_F(LoadingScreen, BuildHashIsTheResourceTextUpToItsEnd) {
  // No device is created, so the hash has to be readable straight after construction.
  TestApp app;
  EXPECT_EQ(app.GetBuildHash(), "calvorda_3");
}

}  // namespace
