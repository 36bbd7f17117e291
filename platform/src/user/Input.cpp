// Keyboard and mouse state of this process, the cursor, injected input, and
// the machine's last-input time.
#include "user/UserInternal.h"

#include "user/MachineState.h"

#include <platform/user_testing.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>

namespace Platform {
namespace {

// Keeps one key, mouse and cursor state per process and turns injected input into changes of that
// state and window messages. Inject records the time of the input for the whole machine, then
// either sends it on, when the window is not local, or calls ApplyInput here. ApplyInput changes
// the state first and posts afterwards, so a message carries the state after its own event. The
// query functions read the same state under its lock, which is not recursive and must be released
// before calling another function that takes it.
struct InputState {
  std::mutex lock;
  BYTE keys[256] = {};  // 0x80 down, 0x01 toggled
  BYTE asyncPressed[256] = {};  // pressed since the last GetAsyncKeyState
  POINT cursor{0, 0};
  LONG dx = 0, dy = 0, dz = 0;  // movement not yet read by DirectInput
  HCURSOR current = nullptr;
  int showCount = 0;
};

InputState& Input() {
  static InputState* state = new InputState;
  return *state;
}

// Real monotonic milliseconds: the same on every process of the machine,
// whatever a test did to a process's own tick count. Signed: a last input
// set further back than the machine's uptime lies before zero.
LONGLONG MachineMilliseconds() {
  return static_cast<LONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Written to the machine's record rather than to InputState, so GetLastInputInfo sees input
// injected by other processes.
void NoteInput() { SetMachineValue("Desktop/input", "last", std::to_string(MachineMilliseconds())); }

// Bit 0 is a repeat count of 1, bit 30 the earlier state and bit 31 a release. A first press gives
// 0x00000001, a repeated one 0x40000001 and a release 0xC0000001.
LPARAM KeyLParam(bool down, bool wasDown) {
  return static_cast<LPARAM>(1u | (wasDown ? 1u << 30 : 0u) | (down ? 0u : 3u << 30));
}

// Drops the message when the window is null or not found here. The lookup and the post share one
// hold of the lock, so the record stays valid between them.
void PostLocal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return;
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hwnd);
  if (window) PostToQueueLocked(window->threadId, hwnd, message, wParam, lParam);
}

WPARAM MouseKeys() {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  WPARAM keys = 0;
  if (input.keys[VK_LBUTTON] & 0x80) keys |= MK_LBUTTON;
  if (input.keys[VK_RBUTTON] & 0x80) keys |= MK_RBUTTON;
  if (input.keys[VK_MBUTTON] & 0x80) keys |= MK_MBUTTON;
  if (input.keys[VK_SHIFT] & 0x80) keys |= MK_SHIFT;
  if (input.keys[VK_CONTROL] & 0x80) keys |= MK_CONTROL;
  return keys;
}

// Reports through wasDown whether the key was held before, which KeyLParam needs to mark repeats.
void SetKey(UINT key, bool down, bool& wasDown) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  BYTE& state = input.keys[key & 0xFF];
  wasDown = (state & 0x80) != 0;
  if (down) {
    // Only a change from up to down flips the toggle; a key that repeats while held would
    // otherwise switch it each time.
    if (!wasDown) state ^= 0x01;
    state |= 0x80;
    input.asyncPressed[key & 0xFF] = 1;
  } else {
    // Clears only the down bit, so the toggle survives the release.
    state &= static_cast<BYTE>(~0x80);
  }
  // The generic modifier follows its left and right keys.
  auto generic = [&](UINT left, UINT right, UINT both) {
    if ((key & 0xFF) == left || (key & 0xFF) == right) {
      // With both Shift keys held, releasing the left one leaves VK_SHIFT down. The generic key's
      // own toggle bit is kept.
      const bool any = (input.keys[left] | input.keys[right]) & 0x80;
      input.keys[both] = static_cast<BYTE>((input.keys[both] & 0x01) | (any ? 0x80 : 0));
    }
  };
  generic(VK_LSHIFT, VK_RSHIFT, VK_SHIFT);
  generic(VK_LCONTROL, VK_RCONTROL, VK_CONTROL);
  generic(VK_LMENU, VK_RMENU, VK_MENU);
}

}  // namespace

void ApplyInput(HWND hwnd, RemoteKind kind, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (kind) {
    case RemoteKind::Key: {
      // For keys, message is not a window message but 1 for down and 0 for up, as InjectKey passes
      // it.
      const bool down = message != 0;
      bool wasDown = false;
      SetKey(static_cast<UINT>(wParam), down, wasDown);
      // Read after SetKey, so an Alt already held turns other keys into system key messages, while
      // VK_MENU itself is excluded.
      const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0 && wParam != VK_MENU;
      const UINT keyMessage = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
      PostLocal(hwnd, keyMessage, wParam, KeyLParam(down, wasDown));
      break;
    }
    case RemoteKind::MouseMove: {
      // InjectMouseMove packs x as 32 unsigned bits; going back through int32_t restores the sign,
      // so 0xFFFFFFFB is -5 again.
      POINT at{static_cast<LONG>(static_cast<int32_t>(wParam)), static_cast<LONG>(lParam)};
      {
        // The lock ends with this block because MouseKeys takes it again below.
        InputState& input = Input();
        std::lock_guard<std::mutex> guard(input.lock);
        // The difference must be taken before the cursor is replaced. A move from (10, 10) to (15,
        // 8) adds 5 and -2.
        input.dx += at.x - input.cursor.x;
        input.dy += at.y - input.cursor.y;
        input.cursor = at;
      }
      // Without a local window the cursor and the movement still change, but nothing is posted.
      if (hwnd && IsLocalWindowHandle(hwnd)) {
        ScreenToClient(hwnd, &at);
        PostLocal(hwnd, WM_MOUSEMOVE, MouseKeys(), MAKELPARAM(at.x, at.y));
      }
      break;
    }
    case RemoteKind::MouseWheel: {
      {
        InputState& input = Input();
        std::lock_guard<std::mutex> guard(input.lock);
        input.dz += static_cast<LONG>(lParam);
      }
      POINT at;
      // The wheel message keeps screen coordinates; moves and buttons are converted to client
      // ones.
      GetCursorPos(&at);
      PostLocal(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), static_cast<SHORT>(lParam)), MAKELPARAM(at.x, at.y));
      break;
    }
    case RemoteKind::MouseButton: {
      UINT key = 0;
      bool down = true;
      switch (message) {
        case WM_LBUTTONDOWN: key = VK_LBUTTON; break;
        case WM_LBUTTONUP: key = VK_LBUTTON, down = false; break;
        case WM_RBUTTONDOWN: key = VK_RBUTTON; break;
        case WM_RBUTTONUP: key = VK_RBUTTON, down = false; break;
        case WM_MBUTTONDOWN: key = VK_MBUTTON; break;
        case WM_MBUTTONUP: key = VK_MBUTTON, down = false; break;
        default: break;
      }
      bool wasDown = false;
      // A message that is not in the switch leaves key at 0 and the key state alone, but is still
      // posted.
      if (key) SetKey(key, down, wasDown);
      POINT at;
      GetCursorPos(&at);
      if (hwnd && IsLocalWindowHandle(hwnd)) ScreenToClient(hwnd, &at);
      // As SetKey has already run, WM_LBUTTONDOWN includes MK_LBUTTON and WM_LBUTTONUP does not.
      PostLocal(hwnd, message, MouseKeys(), MAKELPARAM(at.x, at.y));
      break;
    }
    case RemoteKind::Post:
    case RemoteKind::DestroyFromParent: break;
  }
}

// Reading and clearing under one lock means that no movement is lost or counted twice.
void TakeMouseMovement(LONG& dx, LONG& dy, LONG& dz) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  dx = input.dx;
  dy = input.dy;
  dz = input.dz;
  input.dx = input.dy = input.dz = 0;
}

// Buttons 0, 1 and 2 are left, right and middle. The result is 0x80 when held and 0 otherwise,
// also for other numbers.
BYTE MouseButtonState(int button) {
  static const int keys[4] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, 0};
  if (button < 0 || button > 2) return 0;
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  return input.keys[keys[button]] & 0x80;
}

namespace {

void Inject(HWND window, RemoteKind kind, UINT message, WPARAM wParam, LPARAM lParam) {
  NoteInput();
  // A null window counts as local: the state of this process changes and no message is posted.
  if (window && !IsLocalWindowHandle(window)) {
    SendRemote(window, kind, message, wParam, lParam);
  } else {
    ApplyInput(window, kind, message, wParam, lParam);
  }
}

}  // namespace

void InjectKey(HWND window, UINT virtualKey, bool down) {
  Inject(window, RemoteKind::Key, down ? 1 : 0, virtualKey, 0);
}

void InjectMouseMove(HWND window, int x, int y) {
  // Going through uint32_t keeps a negative x to 32 bits, as ApplyInput expects.
  Inject(window, RemoteKind::MouseMove, 0, static_cast<WPARAM>(static_cast<uint32_t>(x)), y);
}

void InjectMouseWheel(HWND window, int delta) { Inject(window, RemoteKind::MouseWheel, 0, 0, delta); }

void InjectMouseButton(HWND window, UINT message) { Inject(window, RemoteKind::MouseButton, message, 0, 0); }

// Moves the recorded last input into the past instead of changing a clock, so it holds for every
// process that reads this record.
void SetIdleTime(DWORD milliseconds) {
  const LONGLONG last = MachineMilliseconds() - static_cast<LONGLONG>(milliseconds);
  SetMachineValue("Desktop/input", "last", std::to_string(last));
}

}  // namespace Platform

using namespace Platform;

extern "C" {

SHORT WINAPI GetKeyState(int nVirtKey) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  const BYTE state = input.keys[nVirtKey & 0xFF];
  return static_cast<SHORT>((state & 0x80 ? 0x8000 : 0) | (state & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int vKey) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  const BYTE state = input.keys[vKey & 0xFF];
  const bool pressed = input.asyncPressed[vKey & 0xFF] != 0;
  // Each call uses up the pressed mark, so a short press between two calls is reported once, even
  // if the key is up again.
  input.asyncPressed[vKey & 0xFF] = 0;
  return static_cast<SHORT>((state & 0x80 ? 0x8000 : 0) | (pressed ? 1 : 0));
}

BOOL WINAPI GetKeyboardState(PBYTE lpKeyState) {
  if (!lpKeyState) return FALSE;
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  // Copies 256 bytes, which the caller's buffer must have room for.
  std::copy(std::begin(input.keys), std::end(input.keys), lpKeyState);
  return TRUE;
}

BOOL WINAPI RegisterHotKey(HWND, int, UINT, UINT) { return TRUE; }
BOOL WINAPI UnregisterHotKey(HWND, int) { return TRUE; }

// The tick count (of this process's clock) at the machine's last input;
// the start of the machine's record counts as input.
BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO plii) {
  if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LONGLONG now = MachineMilliseconds();
  const std::string text = MachineValue("Desktop/input", "last");
  LONGLONG last = now;
  if (std::from_chars(text.data(), text.data() + text.size(), last).ec != std::errc()) {
    last = now;  // no record yet (or an unreadable one): input now
    // Storing the time lets later calls measure idle time from here instead of finding no record
    // again.
    SetMachineValue("Desktop/input", "last", std::to_string(now));
  }
  // As on Windows, the caller's GetTickCount() - dwTime (in 32 bits) is the
  // idle time, wherever the tick count stands.
  const LONGLONG idle = std::max<LONGLONG>(now - last, 0);
  // The subtraction may wrap: with a tick count of 1000 and 5000 ms idle, dwTime is 4294963296,
  // and 1000 minus that is 5000 in 32 bits.
  plii->dwTime = static_cast<DWORD>(GetTickCount64() - static_cast<ULONGLONG>(idle));
  return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  *lpPoint = input.cursor;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  // Adds nothing to dx and dy and posts no message; the next injected move is measured from this
  // new position.
  input.cursor = POINT{X, Y};
  return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  HCURSOR previous = input.current;
  input.current = hCursor;
  return previous;
}

HCURSOR WINAPI GetCursor(void) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  return input.current;
}

int WINAPI ShowCursor(BOOL bShow) {
  InputState& input = Input();
  std::lock_guard<std::mutex> guard(input.lock);
  // Returns the count after the change, so hiding first gives -1.
  return bShow ? ++input.showCount : --input.showCount;
}

BOOL WINAPI ClipCursor(const RECT*) { return TRUE; }

}  // extern "C"
