// The simulated shell: desktop windows and message 0x052C, the notification
// area, popup menus and composition changes.
#include <gtest/gtest.h>
#include <platform/shell_testing.h>
#include <platform/user_testing.h>
#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>

#include <cstring>
#include <vector>

#include "TestSupport.h"

namespace {

// Gets one entry per window and message, so a single broadcast to two windows adds two. SetUp
// clears it, since it outlives each test.
std::vector<UINT> g_Received;

LRESULT CALLBACK RecordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // RegisterWindowMessageA gives the same number for the same text each time, so asking again for
  // every message is correct and needs no stored id.
  if (msg == WM_DWMCOMPOSITIONCHANGED || msg == RegisterWindowMessageA("TaskbarCreated")) g_Received.push_back(msg);
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

// Gives each test an empty message list and a registered window class. Registering again in later
// tests fails without harm, because the class from the first one remains.
class PlatformShell : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Received.clear();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = "Shell Test Window";
    RegisterClassA(&windowClass);
  }
  // Without a parent the window is a top-level popup, the kind that broadcasts reach; with one it
  // is a visible child.
  HWND MakeWindow(HWND parent = nullptr) {
    return CreateWindowExA(0, "Shell Test Window", "", parent ? WS_CHILD | WS_VISIBLE : WS_POPUP, 0, 0, 10, 10, parent,
                           nullptr, nullptr, nullptr);
  }
  // Pumps this thread's messages until `count` recorded messages arrived.
  bool ReceiveUntil(size_t count) {
    // Each round empties the queue before it counts, so extra messages already waiting are
    // recorded too and a later exact comparison can catch them. After the time limit the result is
    // false.
    return TestSupport::WaitUntil(
        [&] {
          MSG msg;
          while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
          return g_Received.size() >= count;
        },
        5000);
  }
  NOTIFYICONDATAA Icon(HWND hwnd, UINT id) {
    NOTIFYICONDATAA data = {};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd;
    data.uID = id;
    // Only members named by these flags count in a call, so the callback message and the tip are
    // used and other members are ignored.
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = WM_USER + 7;
    strcpy(data.szTip, "tip");
    return data;
  }
};

TEST_F(PlatformShell, ProgmanAppearsWhenLookedForAndMakesTheWorkerPairOnce) {
  // This must come before the first FindWindowA, because that search is what brings the window
  // into being.
  EXPECT_EQ(Platform::GetShellWindows().progman, nullptr);
  HWND progman = FindWindowA("Progman", "Program Manager");
  ASSERT_NE(progman, nullptr);
  Platform::ShellWindows shell = Platform::GetShellWindows();
  EXPECT_EQ(shell.progman, progman);
  EXPECT_EQ(FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr), shell.defView);
  HWND icons = FindWindowExA(shell.defView, nullptr, "SysListView32", nullptr);  // the desktop's icons
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(GetParent(icons), shell.defView);
  EXPECT_TRUE(shell.workers.empty());

  // Starts at 1 so that the 0 checked below proves the call wrote its result.
  DWORD_PTR result = 1;
  EXPECT_TRUE(SendMessageTimeoutA(progman, 0x052C, 13, 0, SMTO_NORMAL, 1000, &result));
  EXPECT_EQ(result, 0u);
  // A second request must not make another pair: the list still holds 2 workers, and the view with
  // the icons has moved from Progman to the first of them.
  SendMessageA(progman, 0x052C, 13, 1);
  shell = Platform::GetShellWindows();
  ASSERT_EQ(shell.workers.size(), 2u);
  EXPECT_EQ(GetParent(shell.defView), shell.workers[0]);
  HWND first = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
  EXPECT_EQ(first, shell.workers[0]);
  // Passing the first window makes the search continue behind it, so this also fixes the order of
  // the two workers.
  EXPECT_EQ(FindWindowExA(nullptr, first, "WorkerW", nullptr), shell.workers[1]);
}

TEST_F(PlatformShell, NoShellMeansNoProgman) {
  Platform::ShellDescription description;
  // Set before any search, since looking for Progman would otherwise create it.
  description.running = false;
  Platform::SetShellDescription(description);
  EXPECT_EQ(FindWindowA("Progman", "Program Manager"), nullptr);
  EXPECT_EQ(FindWindowA("WorkerW", nullptr), nullptr);
}

TEST_F(PlatformShell, TrayKeepsIconsByWindowAndId) {
  HWND window = MakeWindow();
  NOTIFYICONDATAA data = Icon(window, 3);
  // An icon is known by its window and id together, so modifying or deleting fails until that pair
  // has been added, and adding it twice fails too.
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data)) << "not added yet";
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data)) << "added twice";
  NOTIFYICONDATAA other = Icon(window, 4);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &other));

  NOTIFYICONDATAA balloon = data;
  // Replaces the copied flags, so this call carries only the balloon and must leave the stored tip
  // and callback message alone.
  balloon.uFlags = NIF_INFO;
  strcpy(balloon.szInfo, "text");
  strcpy(balloon.szInfoTitle, "title");
  balloon.uTimeout = 3000;
  balloon.dwInfoFlags = NIIF_INFO;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &balloon));

  std::vector<Platform::TrayIcon> icons = Platform::ReadTrayIcons();
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].id, 3u);
  EXPECT_EQ(icons[0].tip, "tip") << "a balloon leaves the tip";
  EXPECT_EQ(icons[0].callbackMessage, static_cast<UINT>(WM_USER + 7));
  EXPECT_EQ(icons[1].id, 4u);
  const std::vector<Platform::TrayBalloon> balloons = Platform::ReadTrayBalloons();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].title, "title");
  EXPECT_EQ(balloons[0].text, "text");
  EXPECT_EQ(balloons[0].timeout, 3000u);

  // Removes id 3 alone; id 4 of the same window stays.
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
  icons = Platform::ReadTrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].id, 4u);
}

TEST_F(PlatformShell, TaskbarRestartEmptiesTheTrayAndTellsEveryWindow) {
  // The window has to exist before the restart, or the broadcast would find nobody to tell. The
  // icon is gone afterwards, so a program must add it again when the message comes.
  HWND window = MakeWindow();
  NOTIFYICONDATAA data = Icon(window, 1);
  Shell_NotifyIconA(NIM_ADD, &data);
  Platform::RestartTaskbar();
  EXPECT_TRUE(Platform::ReadTrayIcons().empty());
  EXPECT_TRUE(ReceiveUntil(1));
  EXPECT_EQ(g_Received[0], RegisterWindowMessageA("TaskbarCreated"));
}

TEST_F(PlatformShell, MenuReturnsOnlyAnEnabledItemTheTestChose) {
  HWND owner = MakeWindow();
  struct Case {
    UINT choice;
    UINT expected;
  };
  // In turn: nothing chosen, an enabled item, a grayed one, a disabled one, and an id the menu
  // does not hold. Only 10 comes back; the others give 0 as if the menu had been dismissed.
  const std::vector<Case> cases = {{0, 0}, {10, 10}, {11, 0}, {12, 0}, {99, 0}};
  for (const Case& c : cases) {
    HMENU menu = CreatePopupMenu();
    ASSERT_NE(menu, nullptr);
    AppendMenuA(menu, MF_STRING, 10, "Enabled");
    AppendMenuA(menu, MF_STRING | MF_GRAYED | MF_DISABLED, 11, "Grayed");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | MF_CHECKED | MF_DISABLED, 12, "Disabled");
    // The choice is made beforehand because no user is there to click while TrackPopupMenu runs.
    // With TPM_RETURNCMD that call returns the item's id instead of plain success.
    Platform::SetMenuChoice(c.choice);
    EXPECT_EQ(static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, owner, nullptr)),
              c.expected)
        << c.choice;
    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(DestroyMenu(menu));
  }
  const std::vector<std::vector<Platform::MenuItem>> shown = Platform::ReadShownMenus();
  // Each menu is recorded as it is shown, even when nothing was picked, and the record outlives
  // the destroyed menu. The separator counts as an item, so "Disabled" has index 3.
  ASSERT_EQ(shown.size(), cases.size());
  ASSERT_EQ(shown[0].size(), 4u);
  EXPECT_EQ(shown[0][1].text, "Grayed");
  EXPECT_EQ(shown[0][1].flags, static_cast<UINT>(MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(shown[0][2].flags, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(shown[0][3].id, 12u);
}

TEST_F(PlatformShell, CompositionChangeReachesTopLevelWindowsAndDesktopChildren) {
  HWND progman = FindWindowA("Progman", "Program Manager");
  // Creates the worker pair; without it workers[1] below would not exist.
  SendMessageA(progman, 0x052C, 13, 0);
  HWND topLevel = MakeWindow();
  HWND child = MakeWindow(Platform::GetShellWindows().workers[1]);
  ASSERT_NE(topLevel, nullptr);
  ASSERT_NE(child, nullptr);
  Platform::SetCompositionEnabled(true);  // no change: nobody is told
  Platform::SetCompositionEnabled(false);
  // One message for the popup and one for the child of the desktop worker make 2. A broadcast
  // reaches only top-level windows by itself, so the child has to be told separately.
  EXPECT_TRUE(ReceiveUntil(2));
  EXPECT_EQ(g_Received, std::vector<UINT>(2, WM_DWMCOMPOSITIONCHANGED));
  BOOL enabled = TRUE;
  EXPECT_EQ(DwmIsCompositionEnabled(&enabled), S_OK);
  EXPECT_FALSE(enabled);
}

TEST_F(PlatformShell, ProgramsOwnCompositionChangeIsNotSentBackToIt) {
  MakeWindow();
  // Changes the state without a message to the program. If one were sent, it would be received
  // before the machine's later change and the list would hold 2 entries instead of 1.
  EXPECT_EQ(DwmEnableComposition(DWM_EC_DISABLECOMPOSITION), S_OK);
  BOOL enabled = TRUE;
  DwmIsCompositionEnabled(&enabled);
  EXPECT_FALSE(enabled);
  Platform::SetCompositionEnabled(true);
  EXPECT_TRUE(ReceiveUntil(1));
  EXPECT_EQ(g_Received.size(), 1u) << "only the machine's change was told";
}

}  // namespace
