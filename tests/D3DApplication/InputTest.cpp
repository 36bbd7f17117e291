// Keys, buttons, mouse moves and window messages of the screen saver.
#include "AppTestSupport.h"

#include "MusicPlayer.h"
#include "SoundObject.h"

namespace {

using namespace AppTest;

// Sends window messages to a device-backed TestApp and checks which ones end the saver, which are
// consumed and which change sound, settings or the tuning panel. Ending has two signs, a cleared
// m_bActive and a posted WM_CLOSE; Ends checks that they agree, then makes the app active again so
// that one instance serves many messages. Keys, buttons and mouse moves count only once
// m_bFrameRendered is set, so tests set it by hand instead of rendering. SetUp enables the
// optional hot keys in the registry before an app is made, and TearDown removes these values.
class Input : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    SetMakerValue("EnableShowFPS", "1");
    SetMakerValue("EnableVideoRecording", "1");
  }
  void TearDown() override {
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableShowFPS", true);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", true);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, "GammaControl", true);
    AppFixture::TearDown();
  }
  // Takes the posted WM_CLOSE and any injected key messages off the queue;
  // true when a WM_CLOSE was there.
  static bool DrainForClose(HWND window) {
    MSG msg;
    while (PeekMessageA(&msg, window, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    bool close = false;
    while (PeekMessageA(&msg, window, WM_CLOSE, WM_CLOSE, PM_REMOVE)) close = true;
    return close;
  }
  // Sends the message; true when it ended the saver. The app runs on.
  static bool Ends(TestApp& app, UINT message, WPARAM wParam, LPARAM lParam = 0) {
    // The message is handled before SendMessage returns, so m_bActive already shows the outcome,
    // while the close is only posted and still has to be taken from the queue.
    SendMessageA(app.m_hWnd, message, wParam, lParam);
    const bool inactive = !app.m_bActive;
    const bool closed = DrainForClose(app.m_hWnd);
    EXPECT_EQ(inactive, closed);
    app.m_bActive = true;
    return inactive && closed;
  }
};

// F1 and M are hot keys on their own, but with Control held they count as ordinary keys and end
// the saver. S is a hot key that ends it either way.
TEST_F(Input, KeysAndButtonsThatEndTheSaverAndThoseThatDoNot) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  app.m_bFrameRendered = true;
  struct Case {
    UINT message;
    WPARAM key;
    bool control;
    bool ends;
  };
  const Case cases[] = {
      {WM_KEYDOWN, 'A', false, true},         {WM_KEYDOWN, VK_SPACE, false, true},
      {WM_KEYDOWN, VK_ESCAPE, false, true},   {WM_KEYDOWN, 'S', false, true},
      {WM_KEYDOWN, VK_F1, true, true},        {WM_KEYDOWN, 'M', true, true},
      {WM_LBUTTONDOWN, MK_LBUTTON, false, true}, {WM_RBUTTONDOWN, MK_RBUTTON, false, true},
      {WM_MBUTTONDOWN, MK_MBUTTON, false, true}, {WM_KEYDOWN, VK_F1, false, false},
      {WM_KEYDOWN, 'F', false, false},        {WM_KEYDOWN, 'M', false, false},
      {WM_KEYDOWN, VK_F9, false, false},      {WM_KEYDOWN, VK_SNAPSHOT, false, false},
      {WM_KEYUP, 'A', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.message << " " << c.key << " " << c.control);
    if (c.control) Platform::InjectKey(app.m_hWnd, VK_LCONTROL, true);
    EXPECT_EQ(Ends(app, c.message, c.key), c.ends);
    if (c.control) Platform::InjectKey(app.m_hWnd, VK_LCONTROL, false);
    // Removes the key-up message injected just above, so that it cannot reach the next case.
    DrainForClose(app.m_hWnd);
  }
}

TEST_F(Input, NothingEndsTheSaverBeforeTheFirstFrame) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  // With the setting at 0 mouse moves are allowed to end the saver, so only the missing first
  // frame can be what stops them.
  app.m_Settings.GetOrCreate("DisableOnMouseActivate") = NodeValue(0);
  EXPECT_FALSE(Ends(app, WM_KEYDOWN, 'A'));
  EXPECT_FALSE(Ends(app, WM_LBUTTONDOWN, MK_LBUTTON));
  EXPECT_FALSE(Ends(app, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)));
  EXPECT_FALSE(Ends(app, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20)));
  EXPECT_EQ(app.m_ptFirstMouse.x, -1);  // no position recorded while loading
}

// The first move only records a position, and the second brings the same one, so neither ends the
// saver. The third differs by one pixel and ends it unless the setting is 1. Each case makes a new
// app, because the recorded position has to be unset.
TEST_F(Input, MouseMovesEndTheSaverOnlyWhenAllowedAndAfterMoving) {
  struct Case {
    int disableOnMouseActivate;
    bool secondMoveEnds;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.disableOnMouseActivate);
    TestApp app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    app.m_bFrameRendered = true;
    app.m_Settings.GetOrCreate("DisableOnMouseActivate") = NodeValue(c.disableOnMouseActivate);
    EXPECT_FALSE(Ends(app, WM_MOUSEMOVE, 0, MAKELPARAM(100, 200)));  // the first one never
    EXPECT_FALSE(Ends(app, WM_MOUSEMOVE, 0, MAKELPARAM(100, 200)));  // the same place
    EXPECT_EQ(Ends(app, WM_MOUSEMOVE, 0, MAKELPARAM(101, 200)), c.secondMoveEnds);
  }
}

LRESULT CALLBACK PlainWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

TEST_F(Input, DeactivationLogsTheNewForegroundWindowAndEndsTheSaver) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.lpszClassName = "Input Test Window";
  RegisterClassA(&windowClass);
  HWND other = CreateWindowExA(0, "Input Test Window", "Other Window", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  // Bringing the other window to the front may already have deactivated the app. Its close request
  // and flag are cleared first, so that the check below sees only the message it sends.
  DrainForClose(app.m_hWnd);
  app.m_bActive = true;
  EXPECT_TRUE(Ends(app, WM_ACTIVATEAPP, 0));
  EXPECT_TRUE(Logged("WM_ACTIVATE received. New foreground window: Other Window\n"));
  EXPECT_FALSE(Ends(app, WM_ACTIVATEAPP, 1));
  DestroyWindow(other);
}

// A result of 0 with no close in the queue shows that the command stopped here. The default window
// procedure would turn SC_CLOSE into a WM_CLOSE.
TEST_F(Input, CloseAndScreenSaveCommandsAreSwallowed) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  for (WPARAM command : {static_cast<WPARAM>(SC_CLOSE), static_cast<WPARAM>(SC_SCREENSAVE)}) {
    EXPECT_EQ(SendMessageA(app.m_hWnd, WM_SYSCOMMAND, command, 0), 0);
    EXPECT_TRUE(IsWindow(app.m_hWnd));
    EXPECT_FALSE(DrainForClose(app.m_hWnd));
  }
}

// A wParam of 1 sets the volumes to 0, and a wParam of 0 takes them from the settings again, here
// 80 and 35.
TEST_F(Input, MuteMessageSilencesAndRestoresSoundsAndMusic) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_NE(app.m_pMusicPlayer, nullptr);
  app.m_Settings.GetOrCreate("SoundsVolumePercentage") = NodeValue(80);
  app.m_Settings.GetOrCreate("MusicVolumePercentage") = NodeValue(35);
  app.m_Sounds.push_back(new SoundObject());
  app.m_Sounds.push_back(new SoundObject());
  SendMessageA(app.m_hWnd, WM_USER, 1, 0);
  for (SoundObject* sound : app.m_Sounds) EXPECT_EQ(sound->m_uVolume, 0u);
  EXPECT_EQ(app.m_pMusicPlayer->m_uHighVolume, 0u);
  SendMessageA(app.m_hWnd, WM_USER, 0, 0);
  for (SoundObject* sound : app.m_Sounds) EXPECT_EQ(sound->m_uVolume, 80u);
  EXPECT_EQ(app.m_pMusicPlayer->m_uHighVolume, 35u);
}

TEST_F(Input, ReloadMessageRereadsTheSettingsButNotTheDisplayMode) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  app.m_uReloadMessage = RegisterWindowMessageA("VantorelReloadRegInfoMessage");
  // Written after the app has read its settings, so the 70 can reach m_Settings only through the
  // reload message.
  SetSetting("GammaControl", 70);
  // Start-up may have logged the same lines, so the log is emptied before the message is sent.
  MainLog->m_strText.clear();
  SendMessageA(app.m_hWnd, app.m_uReloadMessage, 0, 0);
  EXPECT_EQ(app.m_Settings.GetOrCreate("GammaControl").GetInt(), 70);
  EXPECT_TRUE(Logged("Reading m_Settings\n"));
  EXPECT_FALSE(Logged("Setting desktop resolution"));
  EXPECT_FALSE(Logged("Setting video mode"));
}

// With control on, a key-up is claimed but switches nothing; the key-down that follows does. Get
// hands out a pointer to the live value, so the writes and checks here act on the panel itself.
TEST_F(Input, TuningKeysGoToThePanelOnlyWithControlEnabled) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  float* enableControl = app.m_Tuning.Get("EnableControl", 0.0f);
  float* enableDraw = app.m_Tuning.Get("Tuning.EnableDraw", 0.0f);
  *enableControl = 0.0f;
  EXPECT_FALSE(app.HandleTuningKeys(app.m_hWnd, WM_KEYDOWN, 'X'));
  EXPECT_EQ(*enableDraw, 0.0f);
  *enableControl = 1.0f;
  EXPECT_TRUE(app.HandleTuningKeys(app.m_hWnd, WM_KEYUP, 'X'));  // claimed, not passed on
  EXPECT_EQ(*enableDraw, 0.0f);
  EXPECT_TRUE(app.HandleTuningKeys(app.m_hWnd, WM_KEYDOWN, 'X'));  // the panel's own switch
  EXPECT_EQ(*enableDraw, 1.0f);
  EXPECT_TRUE(app.m_bActive);
}

TEST_F(Input, FailedScreenshotNeitherEndsTheSaverNorLeavesTheClockPaused) {
  Platform::SetManualClock(true);
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  app.m_bFrameRendered = true;
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY, 10);
  EXPECT_FALSE(Ends(app, WM_KEYDOWN, 'P'));
  EXPECT_TRUE(Logged("Screenshot failed: "));
  // Ten failures were queued and some may be left over, which would disturb the rest of the test.
  Platform::D3D9Testing::ClearFaults();
  const double before = app.m_pGlobalTimer->GetTime();
  Platform::AdvanceClock(250000);
  app.m_pGlobalTimer->Update();
  // 250000 microseconds are 0.25 s of scene time. A clock left paused by the failed screenshot
  // would show no difference.
  EXPECT_NEAR(app.m_pGlobalTimer->GetTime() - before, 0.25, 1e-3);
}

}  // namespace
