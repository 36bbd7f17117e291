// Controlling the running wallpaper: the desktop picture watch, composition
// changes, Start and Restart, the tray icon and its menu, the start-up entry
// and the host's settings.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/paths.h>
#include <platform/shell_testing.h>
#include <platform/testing.h>
#include <platform/user_testing.h>

#include <d3d9.h>
#include <dwmapi.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "LanguageTable.h"
#include "RegistryHelpers.h"
#include "Log.h"
#include "ScreensaverApp.h"
#include "TestSupport.h"
#include "WallpaperRenderer.h"

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kStopped[] = "Wallpaper has been stopped.";

// The scene methods do nothing, so the tests exercise only the control logic. No test here calls
// Create or Run; the constructor and StartWindow set by hand the state the wallpaper code looks
// at.
class WallpaperApp : public CScreensaverApp {
 public:
  explicit WallpaperApp(const std::string& commandLine = "/w") : CScreensaverApp(commandLine) {
    m_bWallpaperSurface = true;
    m_strWallpaperName = "Calvorda 3D Animated Wallpaper";
  }
  HRESULT FrameMove() override { return S_OK; }
  void LoadScene() override {}
  void DeleteScene() override {}
  void RenderScene() override {}
  using CD3DApplication::FindDesktopWorkerWindow;
};

// Null outside a running test, which makes TestWindowProc pass messages on to DefWindowProcA
// instead of to an app that may be gone.
WallpaperApp* g_pApp = nullptr;
std::vector<UINT> g_Closes;
std::vector<WPARAM> g_Commands;

// The main window's procedure: the wallpaper's messages, and WM_CLOSE counted.
LRESULT CALLBACK TestWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // DefWindowProcA would destroy the window on WM_CLOSE. Swallowing it keeps the window for the
    // checks that follow and leaves its destruction to the test.
    g_Closes.push_back(msg);
    return 0;
  }
  // Noted before the app handles it, so ClickTray sees the command whatever the app does with it.
  if (msg == WM_COMMAND) g_Commands.push_back(wParam);
  if (g_pApp && g_pApp->HandleWallpaperMessage(hWnd, msg, wParam, lParam)) return 0;
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

// Dispatches what is queued now and returns without waiting; posted messages such as WM_CLOSE
// reach TestWindowProc only through a call like this.
void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Drains the queue before each check, since many of the awaited states change only inside a
// message handler. Returns false if the condition does not come true in time.
bool PumpUntil(const std::function<bool()>& condition) {
  return TestSupport::WaitUntil([&] {
    PumpMessages();
    return condition();
  }, 5000);
}

void SetText(HKEY root, const char* key, const char* name, const std::string& text) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr), ERROR_SUCCESS);
  // The size leaves out the terminating null, so an empty text is stored as a value with no data
  // at all.
  RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  RegCloseKey(handle);
}

// Comparing the whole list with a single text checks at once that the balloon came and that it
// came only once.
std::vector<std::string> BalloonTexts() {
  std::vector<std::string> texts;
  for (const Platform::TrayBalloon& balloon : Platform::ReadTrayBalloons()) texts.push_back(balloon.text);
  return texts;
}

class WallpaperControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app member is built before SetUp runs, so this also drops anything its constructor
    // logged.
    MainLog->m_strText.clear();
    InitLanguageTable(0);
    // These lists are globals and outlive the fixture, so entries from an earlier test would spoil
    // the counts.
    g_Closes.clear();
    g_Commands.clear();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.lpszClassName = "Wallpaper Test Window";
    // The result is not checked: registering the same class name again in one process fails and
    // leaves the first registration, which has the same procedure.
    RegisterClassA(&windowClass);
    g_pApp = &app;
  }
  void TearDown() override {
    // Cleared before DestroyWindow, so the messages sent during destruction no longer reach the
    // app.
    g_pApp = nullptr;
    if (app.m_hWnd) DestroyWindow(app.m_hWnd);
    app.m_hWnd = nullptr;
  }

  // The running wallpaper's window: a hidden top-level window (overlay mode)
  // or a visible child of the desktop's worker window.
  void StartWindow(bool desktopChild) {
    HWND parent = nullptr;
    if (desktopChild) {
      // Fills m_hDesktopWorker, which becomes the parent; a WS_CHILD window cannot be created
      // without one.
      app.FindDesktopWorkerWindow(false);
      parent = app.m_hDesktopWorker;
      ASSERT_NE(parent, nullptr);
    }
    app.m_bDesktopChild = desktopChild;
    app.m_hWnd = CreateWindowExA(0, "Wallpaper Test Window", "", desktopChild ? WS_CHILD | WS_VISIBLE : WS_POPUP, 0, 0,
                                 1024, 768, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(app.m_hWnd, nullptr);
    // Comes after the window is created, because the icon is tied to m_hWnd and sends its mouse
    // messages there.
    app.AddTrayIcon();
    app.m_bActive = true;
  }

  // Right-clicks the tray icon and dispatches the command the menu posts.
  std::vector<Platform::MenuItem> ClickTray(UINT choice) {
    // The choice is set before the click, so that it is ready when the menu opens. Choice 0 stands
    // for closing the menu without picking anything, and even that arrives as a command with id 0.
    Platform::SetMenuChoice(choice);
    // Waiting for the list to grow past this size keeps a command from an earlier click from
    // ending the wait.
    const size_t posted = g_Commands.size();
    // 15 is the icon's id, and lParam carries the mouse message.
    EXPECT_EQ(app.WallpaperMsgProc(app.m_hWnd, kTrayCallbackMessage, 15, WM_RBUTTONUP), 0);
    EXPECT_TRUE(PumpUntil([&] { return g_Commands.size() > posted; }));
    EXPECT_EQ(g_Commands.back(), choice);
    return Platform::ReadShownMenus().back();
  }

  WallpaperApp app;
};

TEST_F(WallpaperControl, AnotherDesktopPictureStopsTheWallpaperTheSameOneDoesNot) {
  SetText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\Pictures\\first.bmp");
  StartWindow(true);
  app.WatchDesktopWallpaper();
  EXPECT_EQ(app.m_strDesktopWallpaper, "C:\\Pictures\\first.bmp");

  // Writing the same path again still counts as a change of the registry key, so the app has to
  // compare the text and not rely on the notification alone.
  SetText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\Pictures\\first.bmp");
  // The condition never holds, so this is a plain delay that gives the registry notification time
  // to arrive.
  TestSupport::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(app.WallpaperMsgProc(app.m_hWnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_TRUE(BalloonTexts().empty());

  // The watch was armed again: the next change is seen.
  SetText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\Pictures\\second.bmp");
  // The registry notification may come later than the write, so the message is sent again on each
  // round until the app notices the new picture.
  EXPECT_TRUE(PumpUntil([&] {
    app.WallpaperMsgProc(app.m_hWnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
    return !app.m_bActive;
  }));
  EXPECT_EQ(app.m_strDesktopWallpaper, "C:\\Pictures\\second.bmp");
  EXPECT_FALSE(IsWindowVisible(app.m_hWnd));
  // A single balloon, however many rounds the loop above needed.
  EXPECT_EQ(BalloonTexts(), std::vector<std::string>{kStopped});
  const Platform::TrayBalloon balloon = Platform::ReadTrayBalloons().back();
  EXPECT_EQ(balloon.title, "Calvorda 3D Animated Wallpaper");
  EXPECT_EQ(balloon.timeout, 3000u);
  EXPECT_EQ(balloon.infoFlags, static_cast<DWORD>(NIIF_INFO));
}

TEST_F(WallpaperControl, ChangeWhileStoppedIsTakenInWithoutABalloon) {
  SetText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "");
  StartWindow(false);
  app.WatchDesktopWallpaper();
  app.m_bActive = false;
  SetText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\Pictures\\other.bmp");
  // The call that reports the change also takes in the new picture, so the next call finds nothing
  // new. Otherwise a change made while stopped would stop the wallpaper after a later Start.
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return app.IsWallpaperChanged(); }, 5000));
  EXPECT_FALSE(app.IsWallpaperChanged()) << "nothing new since";
  EXPECT_TRUE(BalloonTexts().empty());
}

class WallpaperControlComposition : public WallpaperControl, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, WallpaperControlComposition, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "DesktopChild" : "Overlay";
                         });

TEST_P(WallpaperControlComposition, ShowsTheBalloonAndHidesTheWindow) {
  StartWindow(GetParam());
  // The overlay window is created hidden, so without this the check that it gets hidden would pass
  // by itself.
  ShowWindow(app.m_hWnd, SW_SHOWNA);
  Platform::SetCompositionEnabled(false);
  // The wallpaper learns of the switch through a window message, so it goes inactive only once the
  // queue is pumped.
  EXPECT_TRUE(PumpUntil([&] { return !app.m_bActive; }));
  EXPECT_FALSE(IsWindowVisible(app.m_hWnd));
  EXPECT_EQ(BalloonTexts(), std::vector<std::string>{kStopped});
  EXPECT_NE(MainLog->GetText().find("WM_DWMCOMPOSITIONCHANGED\n"), std::string::npos);
}

TEST_F(WallpaperControl, StartShowsTheDesktopChildAgain) {
  StartWindow(true);
  // Start compares the current display mode with the device list, so both the Direct3D object and
  // the list must exist. With an unchanged mode it shows the window again instead of restarting,
  // hence no WM_CLOSE below.
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  app.StopWallpaper();
  EXPECT_FALSE(IsWindowVisible(app.m_hWnd));
  app.StartWallpaper();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_TRUE(IsWindowVisible(app.m_hWnd));
  EXPECT_NE(MainLog->GetText().find("Start wallpaper: composition Enabled\n"), std::string::npos);
  EXPECT_TRUE(g_Closes.empty());
  app.m_pD3D->Release();
  // The test released the object itself, so the app must not keep a pointer to it.
  app.m_pD3D = nullptr;
}

// Overlay mode: Stop gives the desktop back with composition on, Start takes
// it again with composition off; the program's own change does not stop it.
TEST_F(WallpaperControl, OverlayStopAndStartSwitchCompositionAndTheDesktopStyle) {
  // An overlay wallpaper runs with composition off, so the test begins in that state.
  Platform::SetCompositionEnabled(false);
  StartWindow(false);
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  app.m_pRenderToDesktop = new RenderToDesktop();
  // Set by hand, as the test does not run the object's own initialization.
  app.m_pRenderToDesktop->m_bInitialized = true;
  app.m_pRenderToDesktop->SaveWallpaperStyle();

  app.StopWallpaper();
  BOOL composition = FALSE;
  DwmIsCompositionEnabled(&composition);
  EXPECT_TRUE(composition);
  app.StartWallpaper();
  // Delivers the change messages caused by the app's own switching. They must not be taken for a
  // change from outside, which would stop the wallpaper and show a balloon.
  PumpMessages();
  EXPECT_TRUE(app.m_bActive);
  DwmIsCompositionEnabled(&composition);
  EXPECT_FALSE(composition);
  std::string style;
  ReadRegistryValue(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", style, false);
  EXPECT_EQ(style, "2");
  EXPECT_TRUE(BalloonTexts().empty());
  app.m_pD3D->Release();
  app.m_pD3D = nullptr;
}

// Start after a resolution change, or in desktop-child mode without
// composition, restarts the program.
class WallpaperControlRestart : public WallpaperControl {
 protected:
  void SetUp() override {
    WallpaperControl::SetUp();
    StartWindow(true);
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(app.BuildDeviceList(), S_OK);
    folder = TestSupport::MakeScratchFolder("program");
    // Must come before GetModuleFileNameA, whose answer then lies in the scratch folder. That
    // folder holds no program yet, so a restart fails unless the test writes one there.
    Platform::SetProgramFolder(Platform::WindowsPath(folder));
    char path[1024] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    program = path;
  }
  void TearDown() override {
    // The program folder is set for the whole process, so it is put back for the tests that
    // follow.
    Platform::SetProgramFolder("");
    app.m_pD3D->Release();
    app.m_pD3D = nullptr;
    WallpaperControl::TearDown();
  }
  // The display mode changes after the device list was built.
  void ChangeResolution() {
    Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
    display.adapters[0].desktopMode.width = 1280;
    display.adapters[0].desktopMode.height = 1024;
    Platform::SetDisplayDescription(display);
    // A new Direct3D object reports the new mode, while the app's device list still holds the one
    // from SetUp. Start sees the difference and restarts the program.
    app.m_pD3D->Release();
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  }
  std::string folder;
  std::string program;
};

TEST_F(WallpaperControlRestart, NewProcessGetsTheQuotedPathAndTheSwitch) {
  // A stand-in program that writes down its arguments.
  const std::string record = folder + "/arguments";
  const std::string native = Platform::NativePath(program);
  // The script stands at the path the app takes for its own program. echo ends the line, so the
  // single argument /w is recorded as "/w" and a newline.
  TestSupport::WriteFile(native, "#!/bin/sh\necho \"$@\" > '" + record + "'\n");
  // Without the execute permission the script could not be started.
  chmod(native.c_str(), 0755);
  ChangeResolution();
  app.StartWallpaper();
  EXPECT_NE(MainLog->GetText().find("Restarting \"" + program + "\" /w ... succeeded\n"), std::string::npos);
  // The new process runs on its own, so its record may appear some time after StartWallpaper
  // returns.
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return TestSupport::ReadFile(record) == "/w\n"; }, 5000));
  EXPECT_FALSE(app.m_bActive);
  PumpMessages();
  EXPECT_EQ(g_Closes.size(), 1u);
  // An empty journal shows that the ShellExecute fallback was not used.
  EXPECT_TRUE(Platform::ReadUiJournal().empty());
}

TEST_F(WallpaperControlRestart, FailedStartFallsBackToTheShellAndClosesAllTheSame) {
  Platform::SetCompositionEnabled(false);
  // Lets the composition change reach the window first, so that Start begins from a settled state.
  PumpMessages();
  app.StartWallpaper();
  const std::string log = MainLog->GetText();
  const size_t start = log.find("Start wallpaper: composition Disabled\n");
  ASSERT_NE(start, std::string::npos);
  // Searching from the start line onwards also checks the order of the two entries.
  EXPECT_NE(log.find("Restarting \"" + program + "\" /w ... failed (", start), std::string::npos);
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "ShellExecute");
  EXPECT_EQ(journal[0].verb, "open");
  EXPECT_EQ(journal[0].file, program);
  EXPECT_EQ(journal[0].parameters, "/w");
  EXPECT_FALSE(app.m_bActive);
  PumpMessages();
  EXPECT_EQ(g_Closes.size(), 1u);
}

TEST_F(WallpaperControl, MenuGraysStartWhileRunningAndStopWhileStopped) {
  StartWindow(false);
  const std::vector<Platform::MenuItem> running = ClickTray(0);
  // Id 0 with an empty text marks a separator. The positions matter below: 0 is Start, 1 is Stop,
  // 5 and 6 are the sound and music switches, and 10 is the start-up entry.
  const std::vector<std::pair<UINT_PTR, std::string>> layout = {
      {1002, "Start"},         {1003, "Stop"},         {0, ""},           {1007, "Restart"},
      {0, ""},                 {1008, "Enable sounds"}, {1009, "Enable music"}, {0, ""},
      {1004, "Settings..."},   {0, ""},                {1006, "Run at Windows startup"}, {0, ""},
      {1001, "Exit"}};
  // Fatal on a mismatch, because the loop and the checks after it index by position.
  ASSERT_EQ(running.size(), layout.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(running[i].id, layout[i].first) << i;
    EXPECT_EQ(running[i].text, layout[i].second) << i;
    EXPECT_EQ((running[i].flags & MF_SEPARATOR) != 0, layout[i].first == 0) << i;
  }
  EXPECT_EQ(running[0].flags & (MF_GRAYED | MF_DISABLED), static_cast<UINT>(MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(running[1].flags & (MF_GRAYED | MF_DISABLED), 0u);
  for (size_t checkable : {5, 6, 10}) EXPECT_EQ(running[checkable].flags & MF_CHECKED, 0u) << checkable;
  EXPECT_TRUE(app.m_bActive) << "no choice does nothing";
  EXPECT_TRUE(g_Closes.empty());

  app.StopWallpaper();
  // Only the sound setting and the start-up flag are switched on, so the second menu must tick
  // items 5 and 10 and leave 6 alone. It also shows that the ticks follow the state at the time of
  // the click.
  app.m_Settings.GetOrCreate("SoundsInWallpaper") = NodeValue(1);
  app.m_bRunAtStartup = true;
  const std::vector<Platform::MenuItem> stopped = ClickTray(0);
  ASSERT_EQ(stopped.size(), layout.size());
  EXPECT_EQ(stopped[0].flags & (MF_GRAYED | MF_DISABLED), 0u);
  EXPECT_EQ(stopped[1].flags & (MF_GRAYED | MF_DISABLED), static_cast<UINT>(MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(stopped[5].flags & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(stopped[6].flags & MF_CHECKED, 0u);
  EXPECT_EQ(stopped[10].flags & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
}

TEST_F(WallpaperControl, OtherTrayMessagesShowNoMenu) {
  StartWindow(false);
  EXPECT_EQ(app.WallpaperMsgProc(app.m_hWnd, kTrayCallbackMessage, 15, WM_LBUTTONUP), 0);
  // -1 means the message was not handled, where 0 means it was.
  EXPECT_EQ(app.WallpaperMsgProc(app.m_hWnd, WM_DISPLAYCHANGE, 32, 0), -1);
  // A plain delay, so that a menu opened late would still be caught.
  TestSupport::WaitUntil([] { return false; }, 100);
  EXPECT_TRUE(Platform::ReadShownMenus().empty());
}

// Runs each command through the real path: tray click, posted WM_COMMAND, handler. One app serves
// all the cases, so settings changed by one case carry over to the next; only the window, icon and
// Direct3D object are made anew.
TEST_F(WallpaperControl, EachMenuCommandActs) {
  struct Case {
    UINT id;
    bool activeBefore;
    std::function<void(WallpaperApp&)> check;
  };
  const std::vector<Case> cases = {
      {1001, true, [](WallpaperApp& a) {
         EXPECT_FALSE(a.m_bActive);
         EXPECT_EQ(g_Closes.size(), 1u);
       }},
      {1003, true, [](WallpaperApp& a) {
         EXPECT_FALSE(a.m_bActive);
         EXPECT_FALSE(IsWindowVisible(a.m_hWnd));
         EXPECT_TRUE(g_Closes.empty());
       }},
      {1002, false, [](WallpaperApp& a) {
         EXPECT_TRUE(a.m_bActive);
         EXPECT_TRUE(IsWindowVisible(a.m_hWnd));
       }},
      {1004, true, [](WallpaperApp&) {
         // The name with spaces is used because no host with underscores exists here, and the
         // start fails because the test creates neither.
         EXPECT_NE(MainLog->GetText().find("Opening settings window: \"C:\\Windows\\SysWOW64\\Calvorda 3D Screensaver.scr\" /c ... failed ("),
                   std::string::npos);
       }},
      {1006, true, [](WallpaperApp& a) {
         EXPECT_TRUE(a.m_bRunAtStartup);
         EXPECT_TRUE(a.m_bRunAtStartupChanged);
         std::string value;
         EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kRunKey, "VantorelAnimatedWallpaper", value, false), S_OK);
         EXPECT_EQ(value, FormatRunAtStartupCommand());
       }},
      {1008, true, [](WallpaperApp& a) {
         EXPECT_TRUE(a.IsSoundsInWallpaper());
         std::string value;
         ReadRegistryValue(HKEY_LOCAL_MACHINE, a.GetSettingsKey().c_str(), "SoundsInWallpaper", value, true);
         EXPECT_EQ(value, "2: 1");
       }},
      {1009, true, [](WallpaperApp& a) { EXPECT_FALSE(a.IsMusicInWallpaper()) << "no music player"; }},
      {1007, true, [](WallpaperApp& a) {
         EXPECT_NE(MainLog->GetText().find("Restarting "), std::string::npos);
         EXPECT_FALSE(a.m_bActive);
         EXPECT_EQ(g_Closes.size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    MainLog->m_strText.clear();
    g_Closes.clear();
    StartWindow(true);
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    app.BuildDeviceList();
    // The test creates no program in this folder, so Restart has nothing to launch and only its
    // log line, the stop and the close are checked.
    Platform::SetProgramFolder("C:\\Missing");
    // Start is grayed while the wallpaper runs, so its case has to begin stopped.
    if (!c.activeBefore) app.StopWallpaper();
    ClickTray(c.id);
    c.check(app);
    Platform::SetProgramFolder("");
    app.m_pD3D->Release();
    app.m_pD3D = nullptr;
    // Removed by hand before its window goes, so that the next case adds a fresh icon for a new
    // window.
    Shell_NotifyIconA(NIM_DELETE, &app.m_TrayIconData);
    DestroyWindow(app.m_hWnd);
    // Keeps TearDown from destroying the last case's window a second time.
    app.m_hWnd = nullptr;
  }
}

// A starting screen saver sets the pause event and holds its mutex.
TEST_F(WallpaperControl, PausesForAScreenSaverAndResumesAtTheSameSceneTime) {
  // Time now moves only through AdvanceClock, which counts in microseconds.
  Platform::SetManualClock(true);
  StartWindow(true);
  // An auto-reset event: the wait that sees the signal also clears it, so one signal pauses the
  // wallpaper once.
  app.m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Vantorel Animated Wallpaper pause event");
  app.m_bSoundActive = true;
  app.m_Settings.GetOrCreate("SoundsInWallpaper") = NodeValue(1);
  app.m_pGlobalTimer->SetTime(12.5f);
  // A first look with nothing signalled; the one-second spacing of the checks counts from here.
  app.OnIdle();

  HANDLE saver = CreateMutexA(nullptr, TRUE, "Vantorel Screensaver mutex");
  HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Vantorel Animated Wallpaper pause event");
  SetEvent(pause);
  // The app's own handle keeps the event alive and signalled after this one is closed.
  CloseHandle(pause);
  Platform::AdvanceClock(900000);
  app.OnIdle();
  EXPECT_TRUE(app.m_bActive) << "checked at most once a second";
  // 0.9 s + 0.2 s = 1.1 s since the last look, so this OnIdle does check and finds the signal.
  Platform::AdvanceClock(200000);
  app.OnIdle();
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(app.m_bWallpaperPaused);
  EXPECT_TRUE(app.m_bSoundsMutedByWallpaper);
  EXPECT_FALSE(app.m_bMusicMutedByWallpaper) << "no music player";

  Platform::AdvanceClock(5000000);
  app.OnIdle();
  EXPECT_FALSE(app.m_bActive) << "the screen saver still runs";
  // Closing the last handle removes the mutex, which is how the app can tell that the screen saver
  // has ended.
  CloseHandle(saver);
  Platform::AdvanceClock(1100000);
  app.OnIdle();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_FALSE(app.m_bWallpaperPaused);
  EXPECT_FALSE(app.m_bSoundsMutedByWallpaper);
  // The clock has moved 7.24 s since SetTime, but only these 0.04 s may show: 12.5 + 0.04 = 12.54.
  Platform::AdvanceClock(40000);
  app.m_pGlobalTimer->Update();
  EXPECT_NEAR(app.m_pGlobalTimer->GetTime(), 12.54, 0.002) << "the paused span does not advance the scene";
  // The manual clock would otherwise stay on for later tests in this process.
  Platform::ResetClocks();
}

TEST_F(WallpaperControl, UnknownCommandDoesNothing) {
  StartWindow(false);
  // Ids the menu does not have are still reported as handled. 0 matters in practice, since it is
  // what arrives when the menu is closed without a choice.
  EXPECT_TRUE(app.HandleWallpaperMessage(app.m_hWnd, WM_COMMAND, 1005, 0));
  EXPECT_TRUE(app.HandleWallpaperMessage(app.m_hWnd, WM_COMMAND, 0, 0));
  PumpMessages();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_TRUE(g_Closes.empty());
  EXPECT_TRUE(MainLog->GetText().empty());
  // A command with a notification code is not the menu's.
  EXPECT_FALSE(app.HandleWallpaperMessage(app.m_hWnd, WM_COMMAND, MAKEWPARAM(1001, 1), 0));
  EXPECT_TRUE(app.m_bActive);
}

TEST_F(WallpaperControl, TaskbarRestartBringsTheIconBack) {
  StartWindow(true);
  ASSERT_EQ(Platform::ReadTrayIcons().size(), 1u);
  // Drops the icons as a restarted Explorer would; the app adds its own again when it handles the
  // message announcing the new taskbar.
  Platform::RestartTaskbar();
  EXPECT_TRUE(Platform::ReadTrayIcons().empty());
  EXPECT_TRUE(PumpUntil([] { return Platform::ReadTrayIcons().size() == 1; }));
  const Platform::TrayIcon icon = Platform::ReadTrayIcons()[0];
  EXPECT_EQ(icon.hwnd, app.m_hWnd);
  EXPECT_EQ(icon.id, 15u);
  EXPECT_EQ(icon.callbackMessage, 0x07E8u);
  EXPECT_EQ(icon.tip, "Calvorda 3D Animated Wallpaper");
  EXPECT_EQ(icon.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
}

TEST_F(WallpaperControl, LongNamesAreCutToTheirFields) {
  // Set before StartWindow, because the tip is filled in when the icon is added.
  app.m_strWallpaperName = std::string(300, 'n');
  StartWindow(false);
  // The tip field has room for 128 characters, the balloon title for 64 and the text for 256, each
  // including the terminating null. That leaves 127, 63 and 255.
  EXPECT_EQ(Platform::ReadTrayIcons()[0].tip, std::string(127, 'n'));
  app.ShowTrayBalloon(std::string(300, 't'));
  const Platform::TrayBalloon balloon = Platform::ReadTrayBalloons().back();
  EXPECT_EQ(balloon.title, std::string(63, 'n'));
  EXPECT_EQ(balloon.text, std::string(255, 't'));
}

// The value counts as on only if it equals this program's own command, ignoring case. Another path
// or an empty value reads as off, and a missing value leaves the flag as it was.
TEST_F(WallpaperControl, RunValueReadsAsOnOnlyForThisProgram) {
  const std::string own = FormatRunAtStartupCommand();
  std::string upper = own;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    bool present;
    std::string value;
    bool before;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"exact", true, own, false, true},
      {"other case", true, upper, false, true},
      {"moved program", true, "\"C:\\Old\\Calvorda 3D Screensaver.exe\" /w", true, false},
      {"empty", true, "", true, false},
      {"missing keeps", false, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    // Removes what the previous case wrote; the last case depends on the value being absent.
    RegDeleteValueA(key, "VantorelAnimatedWallpaper");
    RegCloseKey(key);
    if (c.present) SetText(HKEY_CURRENT_USER, kRunKey, "VantorelAnimatedWallpaper", c.value);
    // Starts opposite to the expected result wherever a value is present, so a read that changed
    // nothing would fail.
    app.m_bRunAtStartup = c.before;
    app.ReadRunAtStartup();
    EXPECT_EQ(app.m_bRunAtStartup, c.expected);
  }
}

TEST_F(WallpaperControl, SwitchingTheEntryOffLeavesAnEmptyValue) {
  app.m_bRunAtStartup = true;
  app.WriteRunAtStartup();
  std::string value;
  EXPECT_NE(ReadRegistryValue(HKEY_CURRENT_USER, kRunKey, "VantorelAnimatedWallpaper", value, false), S_OK)
      << "nothing is written unless changed";
  // Set once for both writes below, so WriteRunAtStartup must not clear it.
  app.m_bRunAtStartupChanged = true;
  app.WriteRunAtStartup();
  app.m_bRunAtStartup = false;
  app.WriteRunAtStartup();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // Starting from 99, the size check fails if the query does not fill it in.
  DWORD type = 0, size = 99;
  EXPECT_EQ(RegQueryValueExA(key, "VantorelAnimatedWallpaper", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Allows no data at all or a lone terminating null.
  EXPECT_LE(size, 1u);
}

TEST_F(WallpaperControl, SwitchAWritesTheEntryOnceInWallpaperModeOnly) {
  std::string value;
  { WallpaperApp saver("/a"); }
  EXPECT_NE(ReadRegistryValue(HKEY_CURRENT_USER, kRunKey, "VantorelAnimatedWallpaper", value, false), S_OK);
  // The constructor alone writes the entry here, as no other method is called on this object.
  WallpaperApp wallpaper("/w /a");
  EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kRunKey, "VantorelAnimatedWallpaper", value, false), S_OK);
  EXPECT_EQ(value, FormatRunAtStartupCommand());
  EXPECT_FALSE(wallpaper.m_bRunAtStartup);
  EXPECT_FALSE(wallpaper.m_bRunAtStartupChanged) << "Run does not write it again";
}

TEST_F(WallpaperControl, SettingsStartTheUnderscoredHostWhenItExists) {
  // Any file at this path is enough for the underscored name to be preferred. Its content is no
  // program, so the log is compared only up to the point where the outcome would follow.
  TestSupport::WriteFile(Platform::NativePath("C:\\Windows\\SysWOW64\\Calvorda_3D_Screensaver.scr"), "host");
  app.LaunchHost();
  EXPECT_NE(MainLog->GetText().find(
                "Opening settings window: \"C:\\Windows\\SysWOW64\\Calvorda_3D_Screensaver.scr\" /c ... "),
            std::string::npos);
}

}  // namespace
