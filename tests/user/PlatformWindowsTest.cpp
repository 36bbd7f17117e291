// Windows and message queues of one process: creation and destruction
// messages, trees, geometry, posting, sending across threads, timers,
// registered messages and injected input.
#include <windows.h>
#include <dinput.h>

#include <platform/testing.h>
#include <platform/user_testing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// One message as RecordingProc received it. The lParam is not kept: in WM_NCCREATE and WM_CREATE
// it points to a structure that is valid during the call alone.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
};
// The window procedure is a plain function and reaches the running fixture's list through this
// pointer. It is null outside the fixture's tests, and nothing is recorded then. It has no lock of
// its own.
std::vector<Seen>* g_seen = nullptr;

// A message is recorded before it is handled, so messages that its handling sends come after it in
// the list. WM_USER answers with the id of the thread running the procedure, which lets a sender
// see where its message was handled.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_seen) g_seen->push_back(Seen{hwnd, message, wParam});
  if (message == WM_USER) return static_cast<LRESULT>(GetCurrentThreadId());
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// googletest builds a new fixture object for each test, so seen_ starts empty, and SetUp points
// g_seen at it before a window can be made.
class PlatformWindows : public testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = "CalvordaTestWindow";
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // Nothing unregisters the class, so after the first test in the process it already exists and
    // this call fails. The result is not checked because the earlier class has the same procedure
    // and name.
    RegisterClassA(&windowClass);
  }
  void TearDown() override {
    // seen_ dies with the fixture, so the pointer is cleared first; a message arriving later would
    // otherwise be written to a dead list.
    g_seen = nullptr;
    // Takes back the manual clock that TimersFollowTheTickCount switches on.
    Platform::ResetClocks();
  }
  // The calling thread becomes the window's owner: its queue gets the messages, and it is the one
  // that may destroy the window. Without WS_VISIBLE in the style the window starts hidden.
  HWND Make(DWORD style, HWND parent = nullptr, int x = 10, int y = 20, int w = 300, int h = 200) {
    return CreateWindowExA(0, "CalvordaTestWindow", "Test", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
  }
  std::vector<UINT> Messages(HWND hwnd) const {
    std::vector<UINT> messages;
    for (const Seen& seen : seen_) {
      if (seen.hwnd == hwnd) messages.push_back(seen.message);
    }
    return messages;
  }
  void Drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  std::vector<Seen> seen_;
};

TEST_F(PlatformWindows, CreationAndDestructionSendTheirMessagesInOrder) {
  HWND parent = Make(WS_POPUP);
  ASSERT_NE(parent, nullptr);
  // The list is compared whole, so an extra message fails too. A hidden window gets no show,
  // activation or focus message here.
  const std::vector<UINT> created{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(Messages(parent), created);
  HWND child = Make(WS_CHILD | WS_VISIBLE, parent, 5, 6, 50, 40);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(IsChild(parent, child));
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
  RECT rect;
  // The parent is a popup without a frame, so its client area starts at its own corner: 10 + 5 =
  // 15 and 20 + 6 = 26.
  GetWindowRect(child, &rect);
  EXPECT_EQ(rect.left, 15);  // child positions are relative to the parent's client area
  EXPECT_EQ(rect.top, 26);
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden

  // Drops the creation messages of both windows so that the order below comes from DestroyWindow
  // alone.
  seen_.clear();
  EXPECT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (const Seen& seen : seen_) {
    if (seen.message == WM_DESTROY || seen.message == WM_NCDESTROY) order.emplace_back(seen.hwnd, seen.message);
  }
  // WM_DESTROY goes from parent to child, while the child still exists; WM_NCDESTROY comes back
  // from child to parent. Destroying the parent takes the child with it.
  const std::vector<std::pair<HWND, UINT>> expected{
      {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(parent, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), 1400u);  // ERROR_INVALID_WINDOW_HANDLE
}

// AdjustWindowRect turns a wanted client area into an outer rectangle, and a window made with that
// outer size must give the same client area back. This is checked with and without frame and
// caption, so both sides have to use the same frame sizes.
TEST_F(PlatformWindows, ClientAreaMatchesAdjustWindowRect) {
  // The casts give the list one element type, which the loop over a braced list needs.
  for (DWORD style : {DWORD(WS_POPUP), DWORD(WS_OVERLAPPEDWINDOW), DWORD(WS_POPUP | WS_BORDER),
                      DWORD(WS_CAPTION | WS_SYSMENU)}) {
    RECT wanted{0, 0, 640, 480};
    ASSERT_TRUE(AdjustWindowRect(&wanted, style, FALSE));
    HWND window = Make(style, nullptr, 0, 0, wanted.right - wanted.left, wanted.bottom - wanted.top);
    RECT client;
    GetClientRect(window, &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, 640) << style;
    EXPECT_EQ(client.bottom, 480) << style;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // The frame pushes left and top below zero. If they come out as -3 and -22, a window placed at
    // 0, 0 has its client area at 3, 22.
    EXPECT_EQ(origin.x, -wanted.left) << style;
    EXPECT_EQ(origin.y, -wanted.top) << style;
    DestroyWindow(window);
  }
}

TEST_F(PlatformWindows, ShowMaximisedCoversTheMonitorAndActivates) {
  HWND window = Make(WS_POPUP);
  seen_.clear();
  // ShowWindow returns whether the window was visible before, not whether the call worked: FALSE
  // here and TRUE when it is hidden below.
  EXPECT_FALSE(ShowWindow(window, SW_SHOWMAXIMIZED));
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 1024);
  EXPECT_EQ(rect.bottom, 768);
  EXPECT_TRUE(IsZoomed(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetForegroundWindow(), window);
  const std::vector<UINT> messages = Messages(window);
  // Gives the position of the first such message, or the list's size if there is none. A missing
  // message therefore fails one of the comparisons, and the last one makes sure that WM_SETFOCUS
  // itself is present.
  auto at = [&](UINT message) { return std::find(messages.begin(), messages.end(), message) - messages.begin(); };
  EXPECT_LT(at(WM_SHOWWINDOW), at(WM_ACTIVATE));
  EXPECT_LT(at(WM_ACTIVATE), at(WM_SETFOCUS));
  EXPECT_LT(at(WM_SETFOCUS), static_cast<long>(messages.size()));
  EXPECT_TRUE(ShowWindow(window, SW_HIDE));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  DestroyWindow(window);
}

// Posted messages come out in order, a filter can take one from behind the others, and the quit
// request waits until the posted ones are gone.
TEST_F(PlatformWindows, QueueKeepsOrderFiltersAndEndsWithQuit) {
  HWND window = Make(WS_POPUP);
  PostMessageA(window, WM_USER + 1, 1, 0);
  PostMessageA(nullptr, WM_USER + 2, 2, 0);  // thread message
  PostMessageA(window, WM_USER + 3, 3, 0);
  PostQuitMessage(17);
  MSG message;
  // The filter picks the third message and leaves the two before it in place.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(message.wParam, 3u);
  // A window handle of -1 asks for thread messages alone, so the earlier window message is passed
  // over. PM_NOREMOVE keeps the found one for the loop below.
  ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 2));
  std::vector<UINT> order;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) order.push_back(message.message);
  // GetMessageA returns 0 for WM_QUIT and -1 for an error, so the loop condition > 0 stops on
  // both. The quit message is not in the list but is left in message with its exit code.
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 17u);
  // The quit request is handed out once; after it the queue is empty.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

// A sent message runs on the thread that owns the window, and that happens while the thread looks
// at its queue. The first half has an owner that does so, the second a thread that never does.
TEST_F(PlatformWindows, SendingToAnotherThreadRunsThereAndTimesOutWhenItDoesNotPump) {
  // The main thread waits on this handle. It is stored after CreateWindowExA has returned, so the
  // creation messages are over by the time the wait ends.
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<DWORD> ownerThread{0};
  std::thread owner([&] {
    ownerThread = GetCurrentThreadId();
    window = Make(WS_POPUP);
    MSG message;
    while (!stop) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      Sleep(1);
    }
    // A window can be destroyed by the thread that created it alone, so this stands in the thread
    // and not after the join.
    DestroyWindow(window);
  });
  while (!window) Sleep(1);
  g_seen = nullptr;  // the recording list belongs to this thread
  // RecordingProc answers WM_USER with its own thread id, so equality shows that the procedure ran
  // in the owner thread and not in the caller.
  EXPECT_EQ(static_cast<DWORD>(SendMessageA(window, WM_USER, 0, 0)), ownerThread.load());
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeoutA(window, WM_USER, 0, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(static_cast<DWORD>(result), ownerThread.load());
  stop = true;
  owner.join();

  // A window whose thread does not read its queue.
  HWND idle = nullptr;
  std::atomic<bool> release{false};
  std::thread sleeper([&] {
    idle = Make(WS_POPUP);
    while (!release) Sleep(1);
  });
  while (!idle) Sleep(1);
  SetLastError(0);
  // The sleeper never reads its queue, so a plain SendMessageA would wait for as long as the
  // thread sleeps. The 20 ms limit ends the wait.
  EXPECT_FALSE(SendMessageTimeoutA(idle, WM_USER, 0, 0, SMTO_NORMAL, 20, &result));
  EXPECT_EQ(GetLastError(), 1460u);  // ERROR_TIMEOUT
  // The thread returns without destroying its window; the system removes a thread's windows when
  // it ends.
  release = true;
  sleeper.join();
}

// With the manual clock, time stands still between AdvanceClock calls, so whether the timer is due
// does not depend on the machine's load. AdvanceClock counts in microseconds: 100 * 1000 makes the
// timer's 100 ms.
TEST_F(PlatformWindows, TimersFollowTheTickCount) {
  Platform::SetManualClock(true);
  HWND window = Make(WS_POPUP);
  ASSERT_EQ(SetTimer(window, 7, 100, nullptr), 7u);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  Platform::AdvanceClock(100 * 1000);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));  // next one 100 ms on
  // The timer is due again at this point, but it is killed before the queue is read, so no
  // WM_TIMER may appear.
  Platform::AdvanceClock(100 * 1000);
  EXPECT_TRUE(KillTimer(window, 7));
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // The timer is gone, so a second kill has nothing to remove and reports failure.
  EXPECT_FALSE(KillTimer(window, 7));
  DestroyWindow(window);
}

// WM_PAINT is not a stored message: it is produced while the window has an invalid area and
// nothing else is waiting. Removing it does not stop it; validating the area does.
TEST_F(PlatformWindows, PaintComesWhenNothingElseWaitsAndStopsOnceValidated) {
  HWND window = Make(WS_POPUP | WS_VISIBLE);
  PostMessageA(window, WM_USER + 5, 0, 0);
  MSG message;
  // The window was invalid from its creation as a visible one, yet the message posted later is
  // handed out first.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 5));
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_PAINT));
  DispatchMessageA(&message);  // the default procedure validates
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  // The rest does the same without a dispatch: invalidating brings WM_PAINT back, and ValidateRect
  // alone takes it away again.
  InvalidateRect(window, nullptr, TRUE);
  EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  ValidateRect(window, nullptr);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(window);
}

TEST_F(PlatformWindows, WindowDataTextAndSearch) {
  HWND window = Make(WS_POPUP);
  // The return value is the previous one, 0 in a new window, so it is no sign of failure here.
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 1234);
  // This replaces the whole style, so WS_POPUP is repeated. The WS_DISABLED bit by itself is
  // enough to make IsWindowEnabled say no.
  SetWindowLongA(window, GWL_STYLE, WS_POPUP | WS_DISABLED);
  EXPECT_FALSE(IsWindowEnabled(window));
  EXPECT_TRUE(SetWindowTextA(window, "Calvorda Title"));
  char text[8];
  // The 8 bytes hold 7 characters and the closing zero, and the count leaves the zero out.
  EXPECT_EQ(GetWindowTextA(window, text, sizeof text), 7);  // cut to the buffer
  EXPECT_STREQ(text, "Calvord");
  // The class name is found in other letter case.
  EXPECT_EQ(FindWindowA("CALVORDATESTWINDOW", "Calvorda Title"), window);
  EXPECT_EQ(FindWindowA(nullptr, "calvorda title"), nullptr);  // titles keep their case
  EXPECT_EQ(GetClassLongPtrA(window, GCLP_HCURSOR) != 0, true);
  // The full length, 8 + 1 + 5, although the read above was cut short.
  EXPECT_EQ(GetWindowTextLengthA(window), 14);
  const std::string longTitle(6000, 'x');  // longer than any fixed buffer
  EXPECT_TRUE(SetWindowTextA(window, longTitle.c_str()));
  EXPECT_EQ(GetWindowTextLengthA(window), 6000);
  DestroyWindow(window);
}

TEST(PlatformRegisteredMessages, OneIdPerNameWithoutRegardToCase) {
  const UINT first = RegisterWindowMessageA("Calvorda.Message");
  // Registered messages get ids from 0xC000 up, clear of WM_USER and of the WM_APP range.
  EXPECT_GE(first, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("CALVORDA.MESSAGE"), first);
  EXPECT_NE(RegisterWindowMessageA("Calvorda.Other"), first);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

// Leaves everything to the default procedure; the input test reads its messages from the queue and
// needs no recording.
LRESULT CALLBACK QuietProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// One injected event has to reach several views at once: the last input time, key state, cursor,
// DirectInput device and message queue. The window's corner at 100, 50 matters because the queue
// reports client coordinates while the injected ones are screen coordinates.
TEST(PlatformInput, InjectedInputReachesTheWindowStateAndDirectInput) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = QuietProc;
  windowClass.lpszClassName = "CalvordaInputWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "CalvordaInputWindow", "", WS_POPUP, 100, 50, 200, 200, nullptr, nullptr, nullptr,
                                nullptr);
  IDirectInput8A* input = nullptr;
  ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A,
                               reinterpret_cast<void**>(&input), nullptr), DI_OK);
  IDirectInputDevice8A* mouse = nullptr;
  // The failed call leaves no device to release, so the same pointer is used again for the mouse.
  EXPECT_EQ(input->CreateDevice(GUID_SysKeyboard, &mouse, nullptr), DIERR_DEVICENOTREG);
  ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  DIMOUSESTATE state{};
  // The device has to go through its steps in order: data format, then Acquire, then reading. The
  // two refusals here are the ones for going out of turn.
  EXPECT_EQ(mouse->GetDeviceState(sizeof state, &state), DIERR_NOTACQUIRED);
  EXPECT_EQ(mouse->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);

  Platform::SetIdleTime(60000);
  LASTINPUTINFO last{sizeof last, 0};
  ASSERT_TRUE(GetLastInputInfo(&last));
  // At least, not exactly, 60000: the clock runs on between the two calls.
  EXPECT_GE(GetTickCount() - last.dwTime, 60000u);

  Platform::InjectMouseMove(window, 130, 80);
  Platform::InjectMouseMove(window, 140, 75);
  Platform::InjectMouseWheel(window, 120);
  // Shift goes down before the letter, which is what makes the WM_CHAR below a capital A.
  Platform::InjectKey(window, VK_SHIFT, true);
  Platform::InjectKey(window, 'A', true);
  ASSERT_TRUE(GetLastInputInfo(&last));
  // The injected input has replaced the last input time that SetIdleTime had moved back.
  EXPECT_LT(GetTickCount() - last.dwTime, 60000u);
  // The high bit means pressed. It is set although the key messages have not been read from the
  // queue yet.
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 140);

  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  // DirectInput reports movement, not position, and the two moves add up: 130 + 10 = 140 across
  // and 80 - 5 = 75 down, counted from 0, 0.
  EXPECT_EQ(state.lX, 140);
  EXPECT_EQ(state.lY, 75);
  EXPECT_EQ(state.lZ, 120);
  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 0);  // movement is read once

  std::vector<UINT> messages;
  MSG message;
  // Stops at the first mouse move and drops what came before it. Its client position is 130 - 100
  // = 30 and 80 - 50 = 30. The second move stays in the queue and opens the list checked below.
  while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
    if (message.message == WM_MOUSEMOVE) {
      EXPECT_EQ(GET_X_LPARAM(message.lParam), 30);  // client coordinates
      EXPECT_EQ(GET_Y_LPARAM(message.lParam), 30);
      break;
    }
  }
  while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
    messages.push_back(message.message);
    if (message.message == WM_CHAR) {
      EXPECT_EQ(message.wParam, static_cast<WPARAM>('A'));  // shifted
    }
    // TranslateMessage posts the WM_CHAR, so it has to be called inside the loop for the loop to
    // meet that message. Shift alone yields no character, which leaves one WM_CHAR after two
    // WM_KEYDOWN.
    TranslateMessage(&message);
  }
  EXPECT_EQ(messages, (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSEWHEEL, WM_KEYDOWN, WM_KEYDOWN, WM_CHAR}));

  mouse->Unacquire();
  mouse->Release();
  input->Release();
  // Key state is not tied to the window, so Shift would stay down for later tests. The call needs
  // the window and so comes before DestroyWindow.
  Platform::InjectKey(window, VK_SHIFT, false);
  DestroyWindow(window);
}

TEST(PlatformInput, IdleTimeIsTheTickCountLessTheLastInputAtAnyUptime) {
  // Tick counts one second after boot and around the 32-bit wrap; idle
  // times up to longer than the machine has been running.
  Platform::SetManualClock(true);
  for (ULONGLONG tick : {1000ull, 0xFFFFFFFFull - 10000, 0x100000000ull + 5000}) {
    for (DWORD idle : {0u, 60000u, 0x7FFFFFFFu, 0xFFFF0000u}) {
      SCOPED_TRACE(testing::Message() << tick << " ms, idle " << idle);
      // The tick count is set first because SetIdleTime places the last input relative to the
      // present one.
      Platform::SetTickCount(tick);
      Platform::SetIdleTime(idle);
      LASTINPUTINFO last{sizeof last, 0};
      ASSERT_TRUE(GetLastInputInfo(&last));
      // The machine's record runs on real time: a loaded machine may take
      // a moment between the two calls.
      const DWORD measured = GetTickCount() - last.dwTime;
      // The DWORD subtraction works modulo 2^32, so it survives a last input "before boot". At
      // tick 1000 with idle 60000 the record is 4294908296, and 1000 minus that wraps round to
      // 60000.
      EXPECT_GE(measured, idle);
      // Up to 10 seconds of delay is accepted. The largest idle time, 0xFFFF0000, is 65536 short
      // of the wrap, so such a delay cannot carry measured past zero and break the comparison
      // above.
      EXPECT_LT(measured - idle, 10000u);
    }
  }
  // This test runs outside the fixture, so it has to put the clocks back itself.
  Platform::ResetClocks();
}

}  // namespace
