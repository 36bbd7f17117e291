// The framework on the software device: device list, creation fallbacks,
// frame limiter, frames, device loss and the splash fade.
#include <gtest/gtest.h>
#include <platform/d3d9_testing.h>
#include <platform/display.h>
#include <platform/testing.h>

#include "D3DApp.h"
#include "Log.h"
#include "RenderToTexture.h"

#include <mmsystem.h>

namespace {

// Drives a small CD3DApplication subclass on the software Direct3D 9 device and checks how it
// lists modes, starts up, paces frames, recovers and shuts down. A test sets the display layout or
// queues faults first, then calls Create or a single framework method, and judges the result from
// public members and the text of MainLog. TestApp counts frame and restore callbacks, and its
// closeAfter posts WM_CLOSE from FrameMove so that Run can end. Log, faults and clocks are shared
// by the whole process, so the fixture resets them around each test. Most tests that call Create
// end by sending WM_CLOSE, which runs the clean-up.
class TestApp : public CD3DApplication {
 public:
  TestApp() : CD3DApplication("") {}
  // Copies the test's choice into the framework's flag, so `windowed` has to be set before Create;
  // a later change has no effect.
  HRESULT InitApplication() override {
    m_bWindowed = windowed;
    return S_OK;
  }
  HRESULT FrameMove() override {
    ++frameMoves;
    // The counter is raised before the comparison and is at least 1 here, so the default
    // closeAfter of 0 posts no close.
    if (frameMoves == closeAfter) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    return S_OK;
  }
  HRESULT RestoreDeviceObjects() override {
    ++restores;
    return S_OK;
  }
  using CD3DApplication::m_fLimiterRemainder;

  bool windowed = true;
  int frameMoves = 0;
  int restores = 0;
  int closeAfter = 0;
};

// The aggregate takes the refresh rate before the format, while the parameters have it last so
// that it can default to 60.
Platform::DisplayMode Mode(UINT w, UINT h, DWORD format, UINT hz = 60) { return {w, h, hz, format}; }

class Framework : public ::testing::Test {
 protected:
  // Tests also check that a text is absent from the log, so lines left by an earlier test would
  // make them fail.
  void SetUp() override {
    MainLog->m_strText.clear();
    Platform::D3D9Testing::ClearFaults();
    // The quit an earlier test of the process posted would end Run at once.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  // Faults that a test queued but did not use up must not hit the next test's device, and a manual
  // clock must not stay in force.
  void TearDown() override {
    Platform::D3D9Testing::ClearFaults();
    Platform::ResetClocks();
  }
  std::string Log() { return MainLog->GetText(); }
};

// Five modes become three: 640 x 400 is dropped, and the 60 Hz and 75 Hz entries of 1024 x 768
// X8R8G8B8 count as one. The order is by width first, so 800 comes before both 1024 entries, and
// then R5G6B5 before X8R8G8B8.
TEST_F(Framework, DeviceListSortsModesDropsSmallOnesAndRefreshDuplicates) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.adapters[0].modes = {Mode(1024, 768, D3DFMT_X8R8G8B8, 60), Mode(1024, 768, D3DFMT_R5G6B5, 60),
                               Mode(1024, 768, D3DFMT_X8R8G8B8, 75), Mode(640, 400, D3DFMT_X8R8G8B8),
                               Mode(800, 600, D3DFMT_X8R8G8B8)};
  Platform::SetDisplayDescription(display);
  TestApp app;
  // BuildDeviceList is called here without Create, so the test has to supply the Direct3D object
  // itself.
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  const D3DDeviceInfo& device = app.m_Adapters[0].devices[0];
  ASSERT_EQ(device.dwNumModes, 3u);
  EXPECT_EQ(device.modes[0].Width, 800u);
  EXPECT_EQ(device.modes[1].Format, D3DFMT_R5G6B5);
  EXPECT_EQ(device.modes[2].Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(device.modes[1].Width, 1024u);
  EXPECT_EQ(device.dwCurrentMode, 2u);  // the desktop's mode
  EXPECT_TRUE(app.m_bWindowed);
}

// Three adapters are described but one monitor is counted; each of the two extra ones fails for a
// single reason of its own.
TEST_F(Framework, MirroringAndDetachedDisplaysGiveNoMonitor) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  Platform::DisplayAdapter mirror = display.adapters[0];
  mirror.deviceName = "\\\\.\\DISPLAY2";
  mirror.primary = false;
  mirror.mirroringDriver = true;
  Platform::DisplayAdapter detached = mirror;
  detached.deviceName = "\\\\.\\DISPLAY3";
  // The copy was taken from the mirroring adapter, so this flag is cleared to leave the missing
  // desktop attachment as the only reason for rejection.
  detached.mirroringDriver = false;
  detached.attachedToDesktop = false;
  display.adapters.push_back(mirror);
  display.adapters.push_back(detached);
  Platform::SetDisplayDescription(display);
  TestApp app;
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  app.BuildDeviceList();
  app.EnumMonitors();
  EXPECT_EQ(app.m_dwNumMonitors, 1u);
  EXPECT_NE(Log().find("Monitor 1 found. l: 0 r: 1024 t: 0 b: 768 60 Hz\n"), std::string::npos);
}

// Covers the plain path from Create to WM_CLOSE with no faults and the default display.
TEST_F(Framework, CreateMakesAWindowedDeviceAndLogsIt) {
  TestApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_TRUE(app.m_bReady);
  EXPECT_EQ(app.m_fMaxFPS, 30.0f);  // 60 Hz
  EXPECT_NE(Log().find("Using device: HAL (hw vp): Calvorda Software Adapter\n"), std::string::npos);
  EXPECT_NE(Log().find("Available texture memory: "), std::string::npos);
  // SendMessage returns only after the window procedure has handled the close, so the device
  // pointer can be checked on the next line.
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  const std::string log = Log();
  // The device has to go before the Direct3D object that made it, and both before the closing log
  // line. A first text that is missing gives npos, which is not less than anything, so the check
  // fails then too.
  EXPECT_LT(log.find("Release m_pd3dDevice\n"), log.find("Release m_pD3D\n"));
  EXPECT_LT(log.find("Release m_pD3D\n"), log.find("FinalCleanup\n"));
}

// Leaves the scope without WM_CLOSE, so the destructor alone has to give up the references.
TEST_F(Framework, AnApplicationWhoseWindowNeverClosedReleasesItsDeviceAndDirect3DObject) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  {
    TestApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    d3d = app.m_pD3D;
    device = app.m_pd3dDevice;
    // The extra references keep both objects alive past the destructor. The later Release calls
    // return 0 only if the application has dropped its own.
    d3d->AddRef();
    device->AddRef();
  }
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
}

// With no device the pointer is still released and cleared, but the "Release m_pD3D" line is not
// written; only the FinalCleanup line appears.
TEST_F(Framework, CleanupWithoutADeviceReleasesTheDirect3DObject) {
  TestApp app;
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(app.m_pD3D, nullptr);
  app.FinalCleanup();
  EXPECT_EQ(app.m_pD3D, nullptr);
  EXPECT_EQ(Log().find("Release m_pD3D\n"), std::string::npos);
  EXPECT_NE(Log().find("FinalCleanup\n"), std::string::npos);
}

// One failure uses up the full-screen attempt, so the windowed one succeeds. Two failures use up
// both, and the 640x480x16 attempt succeeds. Create returns S_OK in either case.
TEST_F(Framework, FailedFullScreenDeviceFallsBackToWindowedThenTo640x480x16) {
  struct Case {
    UINT failures;
    bool windowedTried;
    bool smallTried;
  };
  for (const Case& c : {Case{1, true, false}, Case{2, true, true}}) {
    // Without this, the second pass would find the windowed line that the first pass logged.
    MainLog->m_strText.clear();
    Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateDevice, D3DERR_NOTAVAILABLE, c.failures);
    TestApp app;
    app.windowed = false;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    const std::string log = Log();
    EXPECT_NE(log.find("ERROR: Failed to create device "), std::string::npos);
    // The search result is turned into a bool first, so one line checks both the presence and the
    // absence of the text.
    EXPECT_EQ(log.find("Trying to create device in windowed mode\n") != std::string::npos, c.windowedTried);
    EXPECT_EQ(log.find("Trying to create device in 640x480x16 mode\n") != std::string::npos, c.smallTried);
    if (c.smallTried) {
      EXPECT_EQ(app.m_d3dpp.BackBufferFormat, D3DFMT_R5G6B5);
    }
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
}

// The second adapter differs from the first in its description, name and position, yet Create
// picks it and logs the REF type in place of HAL.
TEST_F(Framework, PerfHudAdapterIsUsedWithTheReferenceType) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  Platform::DisplayAdapter perfHud = display.adapters[0];
  perfHud.description = "NVIDIA PerfHUD";
  perfHud.deviceName = "\\\\.\\DISPLAY2";
  perfHud.primary = false;
  perfHud.desktopLeft = 1024;
  display.adapters.push_back(perfHud);
  Platform::SetDisplayDescription(display);
  TestApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_NE(Log().find("Using device: REF (simulated hw vp)\n"), std::string::npos);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

// The ceilings are whole fractions of the refresh rate: 60 / 2 = 30, 50 / 2 = 25 and 75 / 3 = 25.
// Half of 75 would be 37.5, above the other results. Each pass also starts with an adapter number
// that is out of range and expects it to become 0.
TEST_F(Framework, RefreshRateSetsTheFrameCeilingAndAnUnknownAdapterFallsBackToZero) {
  struct Case {
    UINT hz;
    float maxFps;
  };
  for (const Case& c : {Case{60, 30.0f}, Case{50, 25.0f}, Case{75, 25.0f}}) {
    Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
    display.adapters[0].desktopMode.refreshRate = c.hz;
    Platform::SetDisplayDescription(display);
    TestApp app;
    app.m_dwAdapter = 3;  // not below the number of monitors
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_fMaxFPS, c.maxFps) << c.hz;
    EXPECT_EQ(app.m_dwAdapter, 0u);
    EXPECT_FALSE(app.m_bMultiHead);  // a group of one head
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  Platform::SetDisplayDescription({});
}

// Replaces TestApp's InitApplication without calling it, so the `windowed` member has no effect
// here and the application always asks for full screen.
class MultiHeadApp : public TestApp {
 public:
  HRESULT InitApplication() override {
    m_bWindowed = false;
    m_bMultiHead = true;
    return S_OK;
  }
};

// Builds a 4:3 main head with a 5:4 head of 1280 x 1024 to its right. Setting masterAdapter to 0
// puts the second head in the first one's group.
Platform::DisplayDescription TwoHeadGroup() {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  Platform::DisplayAdapter second = display.adapters[0];
  second.deviceName = "\\\\.\\DISPLAY2";
  second.monitorName = "\\\\.\\DISPLAY2\\Monitor0";
  second.primary = false;
  second.desktopLeft = 1024;
  second.desktopMode = {1280, 1024, 60, 22};
  second.modes = {Mode(1280, 1024, D3DFMT_X8R8G8B8)};
  second.masterAdapter = 0;
  display.adapters.push_back(second);
  return display;
}

TEST_F(Framework, TwoHeadGroupShowsTheMainPictureCroppedOnTheSecondHead) {
  Platform::SetDisplayDescription(TwoHeadGroup());
  MultiHeadApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  // Create can succeed and still switch multi head mode off, so the flag is checked before the
  // second screen is read.
  ASSERT_TRUE(app.m_bMultiHead) << Log();
  // Left and right quarters of the 4:3 picture fall outside the 5:4 crop.
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), S_OK);
  app.m_pd3dDevice->ColorFill(backBuffer, nullptr, 0xFF0000FF);
  // A 5:4 cut from 1024 x 768 is 768 x 1.25 = 960 columns wide, which loses 32 on each side when
  // centred. The red strip of 20 columns lies wholly within the lost part.
  RECT left = {0, 0, 20, 768};
  app.m_pd3dDevice->ColorFill(backBuffer, &left, 0xFFFF0000);
  // GetBackBuffer added a reference, which has to be given back or the device could not be fully
  // released later.
  backBuffer->Release();
  app.PresentFrame();
  UINT width = 0, height = 0;
  std::vector<DWORD> second = Platform::D3D9Testing::ScreenImage(1, &width, &height);
  ASSERT_EQ(width, 1280u);
  ASSERT_EQ(height, 1024u);
  EXPECT_EQ(second[0] & 0xFFFFFF, 0x0000FFu) << "the left strip lies outside the crop";
  // Pixels are stored row by row, so this is column 640 of row 512, the centre. The mask drops the
  // unused top byte of the X8R8G8B8 format.
  EXPECT_EQ(second[640 + 512 * 1280] & 0xFFFFFF, 0x0000FFu);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  Platform::SetDisplayDescription({});
}

// The second head stays in the group but has no monitor. Create still succeeds, with multi head
// mode off and the present parameters pointing at the single m_d3dpp again.
TEST_F(Framework, GroupHeadWithoutAMonitorLeavesMultiHeadMode) {
  Platform::DisplayDescription display = TwoHeadGroup();
  display.adapters[1].attachedToDesktop = false;
  Platform::SetDisplayDescription(display);
  MultiHeadApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_FALSE(app.m_bMultiHead);
  EXPECT_NE(Log().find("No monitor for adapter 1 of the group, multi head mode is disabled\n"), std::string::npos);
  EXPECT_EQ(app.m_pPresentParams, &app.m_d3dpp);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  Platform::SetDisplayDescription({});
}

// At 25 frames a second a period is 40 ms. After 95 ms one frame is due and 95 - 2 x 40 = 15 ms
// are carried, so a long delay causes no burst of frames. A further 24 ms give 39, which is too
// early, and 2 more give 41.
TEST_F(Framework, FrameLimiterPresentsOnePeriodAndCarriesTheRest) {
  Platform::SetManualClock(true);
  TestApp app;
  app.m_fMaxFPS = 25.0f;
  EXPECT_FALSE(app.IsFrameDue());
  Platform::AdvanceClock(95000);
  EXPECT_TRUE(app.IsFrameDue());
  EXPECT_NEAR(app.m_fLimiterRemainder, 0.015f, 1e-4f);
  Platform::AdvanceClock(24000);
  EXPECT_FALSE(app.IsFrameDue());
  Platform::AdvanceClock(2000);
  EXPECT_TRUE(app.IsFrameDue());
}

TEST_F(Framework, RunRendersAFrameOnlyAfterTheWaitingOneWasPresented) {
  Platform::SetManualClock(true);
  // The clock is manual, so waiting has to move it; otherwise time would stand still inside Run
  // and the next period would not end.
  Platform::SetSleepAdvancesClock(true);
  TestApp app;
  app.closeAfter = 5;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  // Set after Create, because Create works out its own ceiling from the refresh rate and would
  // overwrite it.
  app.m_fMaxFPS = 25.0f;
  const DWORD start = timeGetTime();
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.frameMoves, 5);
  // Five frames at 25 per second: at least four whole periods passed.
  EXPECT_GE(timeGetTime() - start, 160u);
  EXPECT_EQ(app.m_fFPS, 0.0f) << "the rate is first measured after a second";
}

// The first two frames get the scene clock running. The device then reports itself lost for two
// frames while 80 ms pass, and scene time must stay exactly where it was.
TEST_F(Framework, LostDeviceStopsSceneTimeAndResetRestoresObjects) {
  Platform::SetManualClock(true);
  TestApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  app.Render3DEnvironment();
  Platform::AdvanceClock(40000);
  app.Render3DEnvironment();
  const double before = app.m_pGlobalTimer->GetTime();
  Platform::D3D9Testing::LoseDevice(2);
  for (int i = 0; i < 2; ++i) {
    Platform::AdvanceClock(40000);
    EXPECT_EQ(app.Render3DEnvironment(), S_OK);
  }
  EXPECT_EQ(app.m_pGlobalTimer->GetTime(), before);
  EXPECT_EQ(app.Render3DEnvironment(), S_OK);  // not reset yet
  // The counter runs from construction, so this is the only restore of the whole test, Create
  // included.
  EXPECT_EQ(app.restores, 1);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

// The failure is neither a lost nor a not-reset device, so Run logs it and closes the window, yet
// still returns 0.
TEST_F(Framework, OtherCooperativeLevelFailureLogsAndCloses) {
  TestApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  app.closeAfter = 1000;  // only the failure may end the loop
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::TestCooperativeLevel, E_OUTOFMEMORY);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_NE(Log().find("TestCooperativeLevel FAILED: E_OUTOFMEMORY\n"), std::string::npos);
  EXPECT_NE(Log().find("FinalCleanup"), std::string::npos);
  EXPECT_LT(app.frameMoves, 1000);
}

// PresentFrame returns S_OK for both failures, so only the log tells them apart.
TEST_F(Framework, FailedPresentIsLoggedButALostDeviceIsLeftToTheNextFrame) {
  TestApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  using Platform::D3D9Testing::Fault;
  Platform::D3D9Testing::FailNext(Fault::Present, D3DERR_DRIVERINTERNALERROR);
  EXPECT_EQ(app.PresentFrame(), S_OK);
  EXPECT_NE(Log().find("Present failed: D3DERR_DRIVERINTERNALERROR\n"), std::string::npos) << Log();
  // The first failure's line would otherwise be found by the search below, which expects none.
  MainLog->m_strText.clear();
  Platform::D3D9Testing::FailNext(Fault::Present, D3DERR_DEVICELOST);
  EXPECT_EQ(app.PresentFrame(), S_OK);
  EXPECT_EQ(Log().find("Present failed"), std::string::npos) << Log();
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

TEST_F(Framework, SplashFadeDrawsUntilAlmostClear) {
  TestApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  app.m_fSplashFade = 0.996f;
  app.Render3DEnvironment();
  // The splash alpha is one minus the fade: 1 - 0.996 = 0.004.
  EXPECT_NEAR(app.m_SplashColor[3], 0.004f, 1e-5f);
  const float colour[4] = {0.0f, 0.0f, 0.0f, app.m_SplashColor[3]};
  // 0.004 x 255 + 0.5 truncates to 1.
  IDirect3DSurface9* backBuffer = nullptr;
  // The target is created as lockable, the TRUE argument, because the test reads the blended pixel
  // straight from it with LockRect.
  ASSERT_EQ(app.m_pd3dDevice->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &backBuffer,
                                                nullptr),
            S_OK);
  app.m_pd3dDevice->SetRenderTarget(0, backBuffer);
  app.m_pd3dDevice->ColorFill(backBuffer, nullptr, 0xFFFFFFFF);
  CD3DApplication::DrawSplash(app.m_pd3dDevice, 4.0f, 4.0f, colour);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(backBuffer->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  const DWORD pixel = *static_cast<DWORD*>(locked.pBits);
  backBuffer->UnlockRect();
  backBuffer->Release();
  EXPECT_EQ(pixel & 0xFF, 254u);  // white blended with black at alpha 1/255

  // The application takes ownership of this object and deletes it once the fade passes its limit.
  // That limit lies between the two values tried: at 0.996 the texture is kept, at 0.9961 it is
  // gone.
  app.m_pSplashTexture = new CRenderToTexture();
  app.Render3DEnvironment();
  EXPECT_NE(app.m_pSplashTexture, nullptr);
  app.m_fSplashFade = 0.9961f;
  app.Render3DEnvironment();
  EXPECT_EQ(app.m_pSplashTexture, nullptr);
  EXPECT_NE(Log().find("Deleting splash screen\n"), std::string::npos);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

}  // namespace
