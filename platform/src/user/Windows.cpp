// Window classes and windows: creation and destruction with their messages,
// parent and child trees, geometry, styles, texts, and activation.
#include "user/UserInternal.h"

#include "desktop/DesktopSettings.h"
#include "gdi/GdiObjects.h"
#include "process/ProcessTable.h"
#include "shell/ShellInternal.h"
#include "user/MachineState.h"

#include <platform/painting.h>

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace Platform {

#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L

// The state is never deleted, because the detached inbox thread may still lock it while the
// process exits.
UserState& User() {
  static UserState* state = new UserState;  // outlives static destruction
  return *state;
}

// The returned pointer is good only while the lock is held, since DestroyTree may erase the record
// as soon as it is released. A record marked as destroying counts as absent.
WindowRecord* FindLocalWindow(HWND hwnd) {
  auto found = User().windows.find(hwnd);
  return found == User().windows.end() || found->second->destroying ? nullptr : found->second.get();
}

// Process 1234 with index 5 gives the handle 0x04D20005, and shifting right by 16 gives 1234 back.
DWORD ProcessOfWindow(HWND hwnd) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hwnd) >> 16); }

bool IsLocalWindowHandle(HWND hwnd) { return ProcessOfWindow(hwnd) == static_cast<DWORD>(getpid()); }

// The mask keeps a large index out of the process id bits. Index 65537 becomes 1 again, which is
// why CreateWindowExA checks whether a handle is in use.
HWND MakeWindowHandle(ULONG_PTR index) {
  return reinterpret_cast<HWND>((static_cast<ULONG_PTR>(getpid()) << 16) | (index & 0xFFFF));
}

// The procedure pointer is copied and the lock released before the call, because procedures call
// back into functions that take this non-recursive mutex. The map is searched directly, so a
// window marked as destroying still gets its messages. Without a window the result is 0.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    auto found = User().windows.find(hwnd);
    if (found != User().windows.end()) proc = found->second->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

namespace {

// Taking each character as unsigned char matters: std::tolower is undefined for the negative
// values that plain char can hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A class may be named by a small integer instead of a string pointer, and then the pointer must
// not be read. Integer 32770 becomes the key "#32770"; string names are lowered, so "Edit" and
// "EDIT" share one class.
std::string ClassKey(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return Lower(name);
}

// Non-client sizes of a style: frame on each side, caption on top.
void FrameOf(DWORD style, DWORD exStyle, LONG& frame, LONG& caption) {
  frame = 0;
  caption = 0;
  // A child without any border style has no non-client area at all; returning here also skips the
  // client edge added below.
  if (style & WS_CHILD && !(style & (WS_BORDER | WS_THICKFRAME | WS_DLGFRAME))) return;
  if (style & WS_THICKFRAME) {
    frame = 8;
  } else if (style & (WS_DLGFRAME | WS_BORDER) || exStyle & WS_EX_DLGMODALFRAME) {
    // A dialog frame is 3 wide and a plain border 1.
    frame = (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME) ? 3 : 1;
  }
  // WS_CAPTION is the combination of WS_BORDER and WS_DLGFRAME, so both bits must be present;
  // testing for nonzero would give a caption to a window with only a border. A resizable window
  // with a caption ends up with frame 8 and caption 23.
  if ((style & WS_CAPTION) == WS_CAPTION) caption = 23;
  if (exStyle & WS_EX_CLIENTEDGE) frame += 2;
}

// Derives the client area from the stored screen rectangle on each call, so it follows style
// changes. With frame 8 and caption 23, the window (100, 100, 500, 400) has the client area (108,
// 131, 492, 392).
RECT ClientOnScreen(const WindowRecord& window) {
  LONG frame, caption;
  FrameOf(window.style, window.exStyle, frame, caption);
  RECT client = window.rect;
  client.left += frame;
  client.right -= frame;
  client.top += frame + caption;
  client.bottom -= frame;
  // A window smaller than its own frame gets an empty client area instead of an inverted one.
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  return client;
}

// Returns the live list, so the lock must be held while it is used. A child of another process's
// window has no local parent record and therefore lives in topLevel, where CreateWindowExA put it.
std::vector<HWND>& SiblingsOf(WindowRecord& window) {
  if (window.parent) {
    WindowRecord* parent = FindLocalWindow(window.parent);
    if (parent) return parent->children;
  }
  return User().topLevel;
}

// A child whose parent window belongs to another process.
bool HasRemoteParent(const WindowRecord& window) {
  return window.parent && (window.style & WS_CHILD) && !IsLocalWindowHandle(window.parent);
}

// With the lock held: the screen position of the parent's client area
// (0, 0 for a top-level window).
POINT ParentClientOrigin(const WindowRecord& window) {
  if (!window.parent || !(window.style & WS_CHILD)) return POINT{0, 0};
  if (WindowRecord* parent = FindLocalWindow(window.parent)) {
    const RECT client = ClientOnScreen(*parent);
    return POINT{client.left, client.top};
  }
  PublishedWindow remote;
  // A parent in another process has no record here, so its published client area supplies the
  // origin.
  if (ReadRemoteWindow(window.parent, remote)) return POINT{remote.client.left, remote.client.top};
  return POINT{0, 0};
}

// Every window is published, so that other processes find children too (the
// renderer's wallpaper under its desktop window).
void Republish(const WindowRecord& window) { PublishWindow(window, ClientOnScreen(window)); }

// The zero result also serves callers that return a number, which lets them set the error and
// leave in one statement.
BOOL InvalidWindow() {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// The foreground is one value shared by the whole machine root. It may name a window of any
// process, or one that no longer exists; GetForegroundWindow filters out the latter.
HWND ForegroundFromMachine() {
  const std::string value = MachineValue("Desktop/foreground", "hwnd", "0");
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoull(value)));
}

// The foreground lock: a process takes the foreground from another one only
// when that one started it (a program opening its helper, the control panel
// opening the settings). Otherwise its window becomes active only within its
// own process, and the foreground window keeps the foreground.
bool MayTakeForegroundFrom(HWND foreground) {
  if (!foreground || IsLocalWindowHandle(foreground)) return true;
  // Only the direct parent process counts: a program started by a helper cannot take the
  // foreground from the program that started the helper.
  return ReadProcStatus(static_cast<DWORD>(getpid())).parentId == ProcessOfWindow(foreground);
}

// Activation of a top-level window of this process: the messages Windows
// sends to the window that loses and to the one that gains it.
void Activate(HWND hwnd) {
  // Must be called without the lock, because the messages below run window procedures. A null hwnd
  // takes the foreground away without giving it to another window.
  HWND previous = GetForegroundWindow();
  if (previous == hwnd) return;
  // When the foreground may not be taken, only this process's active window and focus change. The
  // shared value stays as it is, and no activation messages are sent.
  if (hwnd && !MayTakeForegroundFrom(previous)) {
    std::lock_guard<std::mutex> guard(User().lock);
    User().active = hwnd;
    User().focus = hwnd;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(User().lock);
    // `active` matters only while another process has the foreground; from here on GetActiveWindow
    // gets its answer from the shared value.
    User().active = nullptr;
  }
  // The shared value changes before any message goes out, so a handler that asks for the
  // foreground window already sees the new one.
  SetMachineValue("Desktop/foreground", "hwnd", std::to_string(reinterpret_cast<ULONG_PTR>(hwnd)));
  if (previous) {
    if (IsLocalWindowHandle(previous)) {
      SendMessageA(previous, WM_NCACTIVATE, FALSE, 0);
      SendMessageA(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
      SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    } else {
      // A window of another process gets posted messages, so this thread does not wait for that
      // process to handle them.
      PostMessageA(previous, WM_ACTIVATEAPP, FALSE, 0);
      PostMessageA(previous, WM_ACTIVATE, WA_INACTIVE, 0);
    }
  }
  if (!hwnd) return;
  // WM_ACTIVATEAPP announces a change of application, so it is left out when the previous window
  // belongs to this process too.
  if (!previous || !IsLocalWindowHandle(previous)) SendMessageA(hwnd, WM_ACTIVATEAPP, TRUE, 0);
  SendMessageA(hwnd, WM_NCACTIVATE, TRUE, 0);
  SendMessageA(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  {
    // The focus is recorded before WM_SETFOCUS is sent, so GetFocus inside that handler returns
    // this window.
    std::lock_guard<std::mutex> guard(User().lock);
    User().focus = hwnd;
  }
  SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
}

// WM_SIZE carries the client size and WM_MOVE the client origin, not the outer rectangle. Call it
// without the lock.
void SendSizeAndMove(HWND hwnd, WPARAM sizeKind) {
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  HWND parent = GetParent(hwnd);
  // GetParent returns the owner for a top-level window, so the style test is needed to keep owned
  // windows in screen coordinates.
  if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) ScreenToClient(parent, &origin);
  SendMessageA(hwnd, WM_SIZE, sizeKind, MAKELPARAM(client.right, client.bottom));
  SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// Tears down a window and everything below it. WM_DESTROY reaches a parent before its children,
// WM_NCDESTROY after them, and only then does the record go, so handlers can still use the handle.
// The lock must be free on entry.
void DestroyTree(HWND hwnd) {
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  // Children that other processes made in this window go with it.
  for (const PublishedWindow& child : RemoteChildren(hwnd)) {
    // The child has to be destroyed on its own thread in its own process, so this only sends the
    // request and does not wait for it.
    SendRemote(child.handle, RemoteKind::DestroyFromParent, 0, 0, 0);
  }
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hwnd);
    // The list is copied because each child removes itself from the parent's list while it is
    // being destroyed.
    if (window) children = window->children;
  }
  for (HWND child : children) DestroyTree(child);
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> guard(User().lock);
    auto found = User().windows.find(hwnd);
    // A handler may already have destroyed this window through a nested call, and then nothing is
    // left to remove.
    if (found == User().windows.end()) return;
    WindowRecord& window = *found->second;
    std::vector<HWND>& siblings = SiblingsOf(window);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    ThreadQueue& queue = QueueOf(window.threadId);
    // Posted messages and timers of the window are purged with it, so its thread does not later
    // pick up work for a handle that is gone.
    queue.posted.erase(std::remove_if(queue.posted.begin(), queue.posted.end(),
                                      [&](const MSG& message) { return message.hwnd == hwnd; }),
                       queue.posted.end());
    queue.timers.erase(std::remove_if(queue.timers.begin(), queue.timers.end(),
                                      [&](const TimerRecord& timer) { return timer.hwnd == hwnd; }),
                       queue.timers.end());
    if (User().focus == hwnd) User().focus = nullptr;
    if (User().capture == hwnd) User().capture = nullptr;
    // The record goes last, because `window` refers into it and is not valid after this line.
    User().windows.erase(found);
  }
  UnpublishWindow(hwnd);
  DropWindowSurface(hwnd);
  // The shared foreground value is cleared if it still names this window, so no process goes on
  // reading a dead handle from it.
  if (ForegroundFromMachine() == hwnd) SetMachineValue("Desktop/foreground", "hwnd", "0");
}

// Runs `change` on the record with the lock held, so `change` must not send messages or call
// functions that lock again. For an unknown window `change` does not run, and the result is FALSE
// with the error set.
template <class Change>
BOOL WithWindow(HWND hwnd, Change change) {
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hwnd);
  if (!window) return InvalidWindow();
  change(*window);
  return TRUE;
}

}  // namespace
}  // namespace Platform

using namespace Platform;

extern "C" {

// Classes are kept per process and keyed by name alone; hInstance is stored but plays no part in
// the lookup. Zero means failure.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpWndClass) {
  if (!lpWndClass || !lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(User().lock);
  const std::string key = ClassKey(lpWndClass->lpszClassName);
  if (User().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClassRecord& record = User().classes[key];
  // The name keeps its original spelling for GetClassNameA, while the map key is lower case. An
  // integer name is stored in its "#number" form.
  record.name = IS_INTRESOURCE(lpWndClass->lpszClassName) ? key : lpWndClass->lpszClassName;
  record.info = *lpWndClass;
  // The caller's string may not outlive this call, so the pointer is dropped; the copy in
  // record.name takes its place.
  record.info.lpszClassName = nullptr;
  // The counter is shared by all threads and relies on the lock taken above.
  static ATOM nextAtom = 0xC000;
  return nextAtom++;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (!lpWndClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Zero initialization leaves the small icon, which the older structure lacks, null. The name and
  // procedure are checked by RegisterClassExA.
  WNDCLASSEXA extended{};
  extended.cbSize = sizeof extended;
  extended.style = lpWndClass->style;
  extended.lpfnWndProc = lpWndClass->lpfnWndProc;
  extended.cbClsExtra = lpWndClass->cbClsExtra;
  extended.cbWndExtra = lpWndClass->cbWndExtra;
  extended.hInstance = lpWndClass->hInstance;
  extended.hIcon = lpWndClass->hIcon;
  extended.hCursor = lpWndClass->hCursor;
  extended.hbrBackground = lpWndClass->hbrBackground;
  extended.lpszMenuName = lpWndClass->lpszMenuName;
  extended.lpszClassName = lpWndClass->lpszClassName;
  return RegisterClassExA(&extended);
}

// erase returns the number of removed entries, so 0 means that the class was unknown. Existing
// windows keep working because they hold their own copy of the procedure.
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  std::lock_guard<std::mutex> guard(User().lock);
  if (!lpClassName || !User().classes.erase(ClassKey(lpClassName))) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR lpClassName, LPWNDCLASSA lpWndClass) {
  std::lock_guard<std::mutex> guard(User().lock);
  auto found = lpClassName ? User().classes.find(ClassKey(lpClassName)) : User().classes.end();
  if (found == User().classes.end() || !lpWndClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The stored class name pointer is null, so the caller's own pointer is handed back in its
  // place.
  const WNDCLASSEXA& info = found->second.info;
  *lpWndClass = WNDCLASSA{info.style, info.lpfnWndProc, info.cbClsExtra, info.cbWndExtra, info.hInstance,
                          info.hIcon, info.hCursor, info.hbrBackground, info.lpszMenuName, lpClassName};
  return TRUE;
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hWnd);
  if (!window) return InvalidWindow();
  // The window stores the class name as it was registered, so it must be lowered to match the key;
  // a "#number" name is unchanged by that. If the class has been unregistered since, the result is
  // 0.
  auto found = User().classes.find(Lower(window->className));
  if (found == User().classes.end()) return 0;
  switch (nIndex) {
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(found->second.info.hCursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(found->second.info.hIcon);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(found->second.info.hbrBackground);
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

// Changes the class record only. CreateWindowExA copies the cursor and icon into each window, so
// the copies in existing windows stay as they are.
ULONG_PTR WINAPI SetClassLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hWnd);
  if (!window) return InvalidWindow();
  auto found = User().classes.find(Lower(window->className));
  if (found == User().classes.end()) return 0;
  ULONG_PTR old = 0;
  switch (nIndex) {
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(found->second.info.hCursor);
      found->second.info.hCursor = reinterpret_cast<HCURSOR>(dwNewLong);
      break;
    case GCLP_HICON:
      old = reinterpret_cast<ULONG_PTR>(found->second.info.hIcon);
      found->second.info.hIcon = reinterpret_cast<HICON>(dwNewLong);
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

// Works in stages: the record is built and linked under the lock, the creation messages are sent
// without it, the window is published, and finally it is shown if asked. A handler can fail the
// creation or destroy the window, so the record is looked up again afterwards.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
  // Runs before the class lookup, so that the classes it registers can be found, and before the
  // lock is taken.
  Platform::RegisterSystemClasses();
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    auto found = lpClassName ? User().classes.find(ClassKey(lpClassName)) : User().classes.end();
    if (found == User().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if ((dwStyle & WS_CHILD) && !hWndParent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    WindowRecord* parent = nullptr;
    PublishedWindow remoteParent;
    bool remote = false;
    if (hWndParent && hWndParent != HWND_MESSAGE) {
      parent = FindLocalWindow(hWndParent);
      // A parent in another process is accepted only for a child window and only while its
      // published record is live.
      remote = !parent && (dwStyle & WS_CHILD) && !IsLocalWindowHandle(hWndParent) &&
               ReadRemoteWindow(hWndParent, remoteParent);
      // An unknown parent fails a child window. A window without WS_CHILD is still created, but
      // with no owner.
      if (!parent && !remote && (dwStyle & WS_CHILD)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    auto window = std::make_shared<WindowRecord>();
    // Only the low 16 bits of the counter enter the handle, so it can come round to one still in
    // use; such handles are skipped.
    do {
      hwnd = MakeWindowHandle(User().nextWindow++);
    } while (User().windows.count(hwnd));
    window->handle = hwnd;
    window->threadId = GetCurrentThreadId();
    window->className = found->second.name;
    window->proc = found->second.info.lpfnWndProc;
    window->cursor = found->second.info.hCursor;
    window->icon = found->second.info.hIcon;
    window->title = lpWindowName ? lpWindowName : "";
    // Visibility is held back until the end. ShowWindow then sees a real change from hidden to
    // visible, which sends WM_SHOWWINDOW and marks the window for painting.
    window->style = dwStyle & ~WS_VISIBLE;
    window->exStyle = dwExStyle;
    window->instance = hInstance;
    const RECT desktop = PrimaryMonitorRect();
    // A default X makes Y default as well, whatever value was passed for it.
    if (X == CW_USEDEFAULT) X = Y = 0;
    if (nWidth == CW_USEDEFAULT) {
      // A default width also replaces the height: on a 1920 by 1080 monitor the window becomes
      // 1440 by 810.
      nWidth = (desktop.right - desktop.left) * 3 / 4;
      nHeight = (desktop.bottom - desktop.top) * 3 / 4;
    }
    LONG originX = 0, originY = 0;
    if (parent && (dwStyle & WS_CHILD)) {
      const RECT client = ClientOnScreen(*parent);
      originX = client.left;
      originY = client.top;
      window->parent = hWndParent;
      window->id = reinterpret_cast<LONG_PTR>(hMenu);
      // The front of the list is the top of the z-order, so a new window starts above its
      // siblings.
      parent->children.insert(parent->children.begin(), hwnd);
    } else if (remote) {
      originX = remoteParent.client.left;
      originY = remoteParent.client.top;
      window->parent = hWndParent;
      window->id = reinterpret_cast<LONG_PTR>(hMenu);
      User().topLevel.insert(User().topLevel.begin(), hwnd);  // this process's own z-order
    } else {
      window->owner = parent ? hWndParent : nullptr;
      window->style &= ~WS_CHILD;
      User().topLevel.insert(User().topLevel.begin(), hwnd);
    }
    // Child coordinates are relative to the parent's client area, but rectangles are stored in
    // screen coordinates. With the parent's client area at (108, 131), a 50 by 30 child at (10,
    // 20) is stored as (118, 151, 168, 181).
    window->rect = RECT{originX + X, originY + Y, originX + X + nWidth, originY + Y + nHeight};
    User().windows[hwnd] = window;
  }
  // The inbox is started before Republish makes the window known, so other processes can reach it
  // once they find it.
  StartRemoteInbox();
  CREATESTRUCTA create{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X,
                       static_cast<LONG>(dwStyle), lpWindowName, lpClassName, dwExStyle};
  // WM_NCCREATE refuses with zero and WM_CREATE with -1. After a refused WM_NCCREATE, the short
  // circuit keeps WM_CREATE from being sent. Either way DestroyTree still sends the destruction
  // messages and unlinks the record.
  if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
      SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyTree(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hwnd);
    if (!window) return nullptr;  // destroyed during WM_CREATE
    Republish(*window);
  }
  SendSizeAndMove(hwnd, SIZE_RESTORED);
  // The caller's style is tested, since the stored one had WS_VISIBLE removed.
  if (dwStyle & WS_VISIBLE) {
    ShowWindow(hwnd, dwStyle & WS_MAXIMIZE ? SW_SHOWMAXIMIZED : SW_SHOW);
  }
  return hwnd;
}

// Only the thread that created the window may destroy it. The lock is released after this check,
// because every later step sends messages.
BOOL WINAPI DestroyWindow(HWND hWnd) {
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) return InvalidWindow();
    if (window->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // Hiding comes first, so the window gets its WM_SHOWWINDOW before WM_DESTROY. That step clears
  // the foreground for a visible window; the next line covers one that was hidden already.
  if (IsWindowVisible(hWnd)) ShowWindow(hWnd, SW_HIDE);
  if (GetForegroundWindow() == hWnd) SetMachineValue("Desktop/foreground", "hwnd", "0");
  DestroyTree(hWnd);
  return TRUE;
}

// The process id in the handle decides where to look: local windows are found in the map, others
// through their published record.
BOOL WINAPI IsWindow(HWND hWnd) {
  if (!hWnd) return FALSE;
  if (!IsLocalWindowHandle(hWnd)) return RemoteWindowExists(hWnd);
  std::lock_guard<std::mutex> guard(User().lock);
  return FindLocalWindow(hWnd) != nullptr;
}

// A window counts as visible only if its ancestors are visible too. For another process's window
// the published parents are followed, and that chain may lead back into this process.
BOOL WINAPI IsWindowVisible(HWND hWnd) {
  PublishedWindow remote;
  if (hWnd && !IsLocalWindowHandle(hWnd)) {
    if (!ReadRemoteWindow(hWnd, remote) || !(remote.style & WS_VISIBLE)) return FALSE;
    return !remote.parent || IsWindowVisible(remote.parent);
  }
  std::lock_guard<std::mutex> guard(User().lock);
  for (WindowRecord* window = FindLocalWindow(hWnd); window; window = FindLocalWindow(window->parent)) {
    if (!(window->style & WS_VISIBLE)) return FALSE;
    if (!window->parent) return TRUE;
    // The walk ends at a parent in another process, where only that parent's own visible bit is
    // read. The lock is held here, so calling IsWindowVisible again could lock twice when the
    // chain returns to this process.
    if (HasRemoteParent(*window)) return ReadRemoteWindow(window->parent, remote) && (remote.style & WS_VISIBLE);
  }
  return FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) { return IsWindow(hWnd) && !(GetWindowLongA(hWnd, GWL_STYLE) & WS_DISABLED); }

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  BOOL wasDisabled = FALSE;
  WithWindow(hWnd, [&](WindowRecord& window) {
    wasDisabled = (window.style & WS_DISABLED) != 0;
    if (bEnable) window.style &= ~WS_DISABLED; else window.style |= WS_DISABLED;
  });
  // Sends WM_ENABLE only on a real change. Disabling a window that is already disabled compares 1
  // with !0 = 1 and returns at once.
  if (wasDisabled == !bEnable) return wasDisabled;
  SendMessageA(hWnd, WM_ENABLE, bEnable, 0);
  return wasDisabled;
}

BOOL WINAPI IsIconic(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MINIMIZE) != 0; }
BOOL WINAPI IsZoomed(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MAXIMIZE) != 0; }

// Follows parents, not owners, so an owned top-level window is not a child of its owner. A window
// is not its own child either.
BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::mutex> guard(User().lock);
  for (WindowRecord* window = FindLocalWindow(hWnd); window && window->parent;
       window = FindLocalWindow(window->parent)) {
    if (window->parent == hWndParent) return TRUE;
  }
  return FALSE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  PublishedWindow remote;
  // For another process's window this is the rectangle as last published. If there is no live
  // record, the call falls through to WithWindow, which sets the error.
  if (hWnd && !IsLocalWindowHandle(hWnd) && ReadRemoteWindow(hWnd, remote)) {
    *lpRect = remote.rect;
    return TRUE;
  }
  return WithWindow(hWnd, [&](WindowRecord& window) { *lpRect = window.rect; });
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  PublishedWindow remote;
  if (hWnd && !IsLocalWindowHandle(hWnd) && ReadRemoteWindow(hWnd, remote)) {
    *lpRect = RECT{0, 0, remote.client.right - remote.client.left, remote.client.bottom - remote.client.top};
    return TRUE;
  }
  return WithWindow(hWnd, [&](WindowRecord& window) {
    const RECT client = ClientOnScreen(window);
    *lpRect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
  });
}

// The inverse of ClientOnScreen, using the same frame sizes. A 640 by 480 client area at (0, 0)
// with frame 8 and caption 23 becomes (-8, -31, 648, 488). The menu flag does not affect the
// result.
BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG frame, caption;
  FrameOf(dwStyle, dwExStyle, frame, caption);
  lpRect->left -= frame;
  lpRect->right += frame;
  lpRect->top -= frame + caption;
  lpRect->bottom += frame;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
  return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

// Works on windows of this process; for another handle it fails and leaves the point unchanged.
BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  return WithWindow(hWnd, [&](WindowRecord& window) {
    const RECT client = ClientOnScreen(window);
    lpPoint->x += client.left;
    lpPoint->y += client.top;
  });
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  return WithWindow(hWnd, [&](WindowRecord& window) {
    const RECT client = ClientOnScreen(window);
    lpPoint->x -= client.left;
    lpPoint->y -= client.top;
  });
}

// Fills in the full target position, lets the window adjust it through WM_WINDOWPOSCHANGING,
// applies it under the lock, and then reports the result. The lock is released around each
// message, so the record is looked up again before the change is applied.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  WINDOWPOS position{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
  RECT before{};
  bool wasVisible = false;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) return InvalidWindow();
    before = window->rect;
    wasVisible = (window->style & WS_VISIBLE) != 0;
    // Unchanged parts are given in the parent's client coordinates.
    const POINT origin = ParentClientOrigin(*window);
    const LONG originX = origin.x, originY = origin.y;
    // With SWP_NOMOVE or SWP_NOSIZE the passed numbers are ignored. The current values replace
    // them, so the handler of WM_WINDOWPOSCHANGING sees a complete position.
    if (uFlags & SWP_NOMOVE) {
      position.x = before.left - originX;
      position.y = before.top - originY;
    }
    if (uFlags & SWP_NOSIZE) {
      position.cx = before.right - before.left;
      position.cy = before.bottom - before.top;
    }
  }
  // The handler may edit `position`, so the code below takes coordinates and z-order from it and
  // no longer from the arguments. The flags still come from uFlags.
  if (!(uFlags & SWP_NOSENDCHANGING)) SendMessageA(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
  bool moved = false, sized = false;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) return InvalidWindow();
    // The origin is read again, because the parent may have moved while the message was handled.
    const POINT origin = ParentClientOrigin(*window);
    const LONG originX = origin.x, originY = origin.y;
    const RECT after{originX + position.x, originY + position.y, originX + position.x + position.cx,
                     originY + position.y + position.cy};
    moved = after.left != before.left || after.top != before.top;
    sized = after.right - after.left != before.right - before.left || after.bottom - after.top != before.bottom - before.top;
    const LONG dx = after.left - before.left, dy = after.top - before.top;
    window->rect = after;
    // Children move with their parent.
    std::vector<HWND> pending = window->children;
    // Stored rectangles are in screen coordinates, so all local descendants must shift by the same
    // distance: a parent going from left 100 to 130 adds 30 to both horizontal edges of each.
    // `pending` serves as a stack, which avoids recursion.
    while (!pending.empty() && (dx || dy)) {
      WindowRecord* child = FindLocalWindow(pending.back());
      pending.pop_back();
      if (!child) continue;
      child->rect.left += dx;
      child->rect.right += dx;
      child->rect.top += dy;
      child->rect.bottom += dy;
      // Other processes read screen positions from the published records, so each shifted child is
      // written out again.
      Republish(*child);
      pending.insert(pending.end(), child->children.begin(), child->children.end());
    }
    if (!(uFlags & SWP_NOZORDER)) {
      std::vector<HWND>& siblings = SiblingsOf(*window);
      // The window is taken out before the insertion point is looked up, because erasing
      // invalidates iterators into the list.
      siblings.erase(std::remove(siblings.begin(), siblings.end(), hWnd), siblings.end());
      // Topmost is recorded as a style bit; within the list such a window is simply placed at the
      // front.
      if (position.hwndInsertAfter == HWND_TOPMOST) window->exStyle |= WS_EX_TOPMOST;
      if (position.hwndInsertAfter == HWND_NOTOPMOST) window->exStyle &= ~WS_EX_TOPMOST;
      auto at = siblings.begin();
      if (position.hwndInsertAfter == HWND_BOTTOM) {
        at = siblings.end();
      } else if (position.hwndInsertAfter != HWND_TOP && position.hwndInsertAfter != HWND_TOPMOST &&
                 position.hwndInsertAfter != HWND_NOTOPMOST) {
        auto after = std::find(siblings.begin(), siblings.end(), position.hwndInsertAfter);
        // Inserting behind a sibling means one step lower: moving C behind A in [A, B, C] first
        // leaves [A, B] and then gives [A, C, B]. If the given window is not a sibling, the front
        // is used.
        at = after == siblings.end() ? siblings.begin() : after + 1;
      }
      siblings.insert(at, hWnd);
    }
    if (uFlags & SWP_SHOWWINDOW) window->style |= WS_VISIBLE;
    if (uFlags & SWP_HIDEWINDOW) window->style &= ~WS_VISIBLE;
    // A pure move needs no new painting. Only a changed size or a window that has just appeared
    // does, unless SWP_NOREDRAW is given.
    if ((window->style & WS_VISIBLE) && !(uFlags & SWP_NOREDRAW) && (sized || !wasVisible)) window->needsPaint = true;
    Republish(*window);
  }
  // WM_SHOWWINDOW reports real changes only, so showing a window that is already visible sends
  // none.
  if ((uFlags & SWP_SHOWWINDOW) && !wasVisible) SendMessageA(hWnd, WM_SHOWWINDOW, TRUE, 0);
  if ((uFlags & SWP_HIDEWINDOW) && wasVisible) SendMessageA(hWnd, WM_SHOWWINDOW, FALSE, 0);
  SendMessageA(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
  if (sized || moved) SendSizeAndMove(hWnd, IsZoomed(hWnd) ? SIZE_MAXIMIZED : SIZE_RESTORED);
  // Activation happens only when the window is being shown; a mere move, resize or z-order change
  // does not activate. Children are never activated.
  if (!(uFlags & SWP_NOACTIVATE) && (uFlags & SWP_SHOWWINDOW) && !(GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD)) {
    Activate(hWnd);
  }
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// The result tells whether the window was visible before, not whether the call succeeded.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  DWORD style = 0;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) return InvalidWindow();
    style = window->style;
  }
  const BOOL wasVisible = (style & WS_VISIBLE) != 0;
  if (nCmdShow == SW_HIDE) {
    if (wasVisible) {
      SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // Hiding the foreground window leaves the machine without one; no other window is activated
      // in its place.
      if (GetForegroundWindow() == hWnd) SetMachineValue("Desktop/foreground", "hwnd", "0");
    }
    return wasVisible;
  }
  // The styles that show without activating, and child windows, get SWP_NOACTIVATE below.
  const bool activates = nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE && nCmdShow != SW_SHOWMINNOACTIVE &&
                         nCmdShow != SW_MINIMIZE && !(style & WS_CHILD);
  UINT flags = SWP_SHOWWINDOW | SWP_NOZORDER | (activates ? 0 : SWP_NOACTIVATE);
  RECT target{};
  GetWindowRect(hWnd, &target);
  if (nCmdShow == SW_SHOWMAXIMIZED) {
    // The state bit must be set before SetWindowPos runs, because IsZoomed reads it there to
    // choose SIZE_MAXIMIZED.
    WithWindow(hWnd, [](WindowRecord& window) { window.style = (window.style | WS_MAXIMIZE) & ~WS_MINIMIZE; });
    MONITORINFO monitor{sizeof monitor, {}, {}, 0};
    // A maximized window takes the whole monitor rectangle. If the monitor cannot be queried, it
    // keeps its current rectangle.
    if (GetMonitorInfoA(MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) target = monitor.rcMonitor;
  } else if (nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_SHOWMINNOACTIVE) {
    WithWindow(hWnd, [](WindowRecord& window) { window.style = (window.style | WS_MINIMIZE) & ~WS_MAXIMIZE; });
    flags |= SWP_NOMOVE | SWP_NOSIZE;
  } else if (nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL) {
    WithWindow(hWnd, [](WindowRecord& window) { window.style &= ~(WS_MINIMIZE | WS_MAXIMIZE); });
    flags |= SWP_NOMOVE | SWP_NOSIZE;
  } else {
    flags |= SWP_NOMOVE | SWP_NOSIZE;
  }
  POINT origin{target.left, target.top};
  HWND parent = GetParent(hWnd);
  // `target` is in screen coordinates while SetWindowPos expects the parent's client coordinates
  // for a child.
  if (parent && (style & WS_CHILD)) ScreenToClient(parent, &origin);
  SetWindowPos(hWnd, nullptr, origin.x, origin.y, target.right - target.left, target.bottom - target.top, flags);
  return wasVisible;
}

// Paints at once instead of waiting for the message loop. The flag is cleared by BeginPaint
// through ValidateRect, so a procedure that calls neither is sent WM_PAINT again next time.
BOOL WINAPI UpdateWindow(HWND hWnd) {
  bool paint = false;
  if (!WithWindow(hWnd, [&](WindowRecord& window) { paint = window.needsPaint && (window.style & WS_VISIBLE); })) {
    return FALSE;
  }
  if (paint) SendMessageA(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

// One flag covers the whole window, so the rectangle is ignored. This only marks the window and
// sends nothing.
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT*, BOOL) {
  if (!hWnd) {  // the whole desktop: counted for tests
    Platform::NoteDesktopInvalidated();
    return TRUE;
  }
  return WithWindow(hWnd, [](WindowRecord& window) { window.needsPaint = true; });
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT*) {
  if (!hWnd) return TRUE;
  return WithWindow(hWnd, [](WindowRecord& window) { window.needsPaint = false; });
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT*, HRGN, UINT flags) {
  if (!hWnd) return TRUE;
  std::vector<HWND> windows{hWnd};
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) return InvalidWindow();
    if (flags & RDW_ALLCHILDREN) {
      // The list grows while it is walked, which reaches all local descendants level by level. It
      // is indexed because an insertion may move the elements and invalidate iterators.
      for (size_t i = 0; i < windows.size(); ++i) {
        WindowRecord* each = FindLocalWindow(windows[i]);
        if (each) windows.insert(windows.end(), each->children.begin(), each->children.end());
      }
    }
    for (HWND each : windows) {
      WindowRecord* record = FindLocalWindow(each);
      if (!record) continue;
      if (flags & RDW_INVALIDATE) record->needsPaint = true;
      // Validation comes second, so it wins when both flags are given.
      if (flags & RDW_VALIDATE) record->needsPaint = false;
    }
  }
  if (flags & RDW_ERASENOW && flags & RDW_ERASE) SendMessageA(hWnd, WM_ERASEBKGND, 0, 0);
  if (flags & RDW_UPDATENOW) {
    // Painting runs after the lock is released, since UpdateWindow locks again and calls window
    // procedures.
    for (HWND each : windows) UpdateWindow(each);
  }
  return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  RECT client{};
  if (!GetClientRect(hWnd, &client)) return nullptr;
  // The window is validated before any drawing, so an invalidation that arrives during painting
  // stays pending for another WM_PAINT.
  ValidateRect(hWnd, nullptr);
  HDC hdc = GetDC(hWnd);
  const BOOL erased = SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) != 0;
  if (lpPaint) {
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = hdc;
    // fErase tells the caller that the background is still to be drawn, because WM_ERASEBKGND
    // returned zero. rcPaint is always the full client area. EndPaint must follow to release the
    // device context.
    lpPaint->fErase = !erased;
    lpPaint->rcPaint = client;
  }
  return hdc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (lpPaint) ReleaseDC(hWnd, lpPaint->hdc);
  return TRUE;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hWnd);
  if (!window) {
    // The style is the one value available here for another process's window, and it comes from
    // the published record. Other indexes fail.
    if (nIndex == GWL_STYLE && hWnd && !IsLocalWindowHandle(hWnd)) {
      PublishedWindow remote;
      if (ReadRemoteWindow(hWnd, remote)) return static_cast<LONG>(remote.style);
    }
    return InvalidWindow();
  }
  switch (nIndex) {
    case GWL_STYLE: return static_cast<LONG>(window->style);
    case GWL_EXSTYLE: return static_cast<LONG>(window->exStyle);
    case GWLP_USERDATA: return window->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_ID: return window->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    // A child reports its parent and a top-level window its owner, the same choice as in
    // GetParent.
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(window->parent ? window->parent : window->owner);
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

// Stores the new value and returns the old one; no message is sent about the change.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hWnd);
  if (!window) return InvalidWindow();
  LONG_PTR old = 0;
  switch (nIndex) {
    case GWL_STYLE:
      old = static_cast<LONG>(window->style);
      window->style = static_cast<DWORD>(dwNewLong);
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(window->exStyle);
      window->exStyle = static_cast<DWORD>(dwNewLong);
      break;
    case GWLP_USERDATA:
      old = window->userData;
      window->userData = dwNewLong;
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(dwNewLong);
      break;
    case GWLP_ID:
      old = window->id;
      window->id = dwNewLong;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  Republish(*window);
  // An old value can be 0, the same as the failure result. Clearing the error lets the caller tell
  // the two apart.
  SetLastError(ERROR_SUCCESS);
  return old;
}

LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex)); }
LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, dwNewLong));
}

namespace {
// The title of a window of this or another process; false for no window.
bool ReadWindowTitle(HWND hWnd, std::string& title) {
  // Copies the title out, so the caller can use it after the lock is released.
  std::lock_guard<std::mutex> guard(User().lock);
  if (WindowRecord* window = FindLocalWindow(hWnd)) {
    title = window->title;
    return true;
  }
  PublishedWindow remote;
  if (!IsLocalWindowHandle(hWnd) && ReadRemoteWindow(hWnd, remote)) {
    title = remote.title;
    return true;
  }
  return false;
}
}  // namespace

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  std::string title;
  if (!ReadWindowTitle(hWnd, title)) {
    // On failure the buffer becomes an empty string, so a caller that ignores the result does not
    // read old content.
    if (lpString && nMaxCount > 0) *lpString = '\0';
    return InvalidWindow();
  }
  if (!lpString || nMaxCount <= 0) return 0;
  // The count leaves room for the terminator: "Settings" with a limit of 5 copies "Sett" and
  // returns 4. The check above keeps nMaxCount - 1 from going negative, which would convert to a
  // huge size.
  const size_t count = std::min(title.size(), static_cast<size_t>(nMaxCount - 1));
  std::memcpy(lpString, title.data(), count);
  lpString[count] = '\0';
  return static_cast<int>(count);
}

int WINAPI GetWindowTextLengthA(HWND hWnd) {
  std::string title;
  if (!ReadWindowTitle(hWnd, title)) return InvalidWindow();
  return static_cast<int>(title.size());
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  // The title is stored and published under the lock, and WM_SETTEXT follows after it is released.
  // A null text is stored as an empty title.
  if (!WithWindow(hWnd, [&](WindowRecord& window) {
        window.title = lpString ? lpString : "";
        Republish(window);
      })) {
    return FALSE;
  }
  SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString));
  return TRUE;
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  std::string name;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (window) name = window->className, found = true;
  }
  // The published record is tried only after the local lookup has failed, and the lock is no
  // longer held while the file is read.
  if (!found && hWnd && !IsLocalWindowHandle(hWnd)) {
    PublishedWindow remote;
    if (ReadRemoteWindow(hWnd, remote)) name = remote.className, found = true;
  }
  if (!found) return InvalidWindow();
  if (!lpClassName || nMaxCount <= 0) return 0;
  const size_t count = std::min(name.size(), static_cast<size_t>(nMaxCount - 1));
  std::memcpy(lpClassName, name.data(), count);
  lpClassName[count] = '\0';
  return static_cast<int>(count);
}

// For a top-level window the result is its owner, so callers that need a true parent must also
// test WS_CHILD.
HWND WINAPI GetParent(HWND hWnd) {
  PublishedWindow remote;
  if (hWnd && !IsLocalWindowHandle(hWnd)) return ReadRemoteWindow(hWnd, remote) ? remote.parent : nullptr;
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hWnd);
  if (!window) return nullptr;
  return window->parent ? window->parent : window->owner;
}

// The new parent must be a window of this process, or null to make the window top-level. The
// stored screen rectangle is left unchanged. Null is returned on failure and also when there was
// no parent before.
HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hWndChild);
  WindowRecord* parent = hWndNewParent ? FindLocalWindow(hWndNewParent) : nullptr;
  if (!window || (hWndNewParent && !parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = window->parent;
  // SiblingsOf goes by the current parent, so the window must leave its old list before `parent`
  // is overwritten.
  std::vector<HWND>& siblings = SiblingsOf(*window);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), hWndChild), siblings.end());
  window->parent = hWndNewParent;
  if (parent) {
    window->style |= WS_CHILD;
    parent->children.insert(parent->children.begin(), hWndChild);
  } else {
    window->style &= ~WS_CHILD;
    User().topLevel.insert(User().topLevel.begin(), hWndChild);
  }
  Republish(*window);
  return old;
}

HWND WINAPI GetTopWindow(HWND hWnd) { return GetWindow(hWnd ? hWnd : GetDesktopWindow(), GW_CHILD); }

// A fixed handle without a record behind it. GetWindow and FindWindowExA compare against it before
// any lookup.
HWND WINAPI GetDesktopWindow(void) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x10010)); }

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  std::lock_guard<std::mutex> guard(User().lock);
  if (hWnd == GetDesktopWindow()) {
    if (uCmd != GW_CHILD) return nullptr;
    // The desktop's children are taken to be this process's own top-level windows, uppermost
    // first.
    return User().topLevel.empty() ? nullptr : User().topLevel.front();
  }
  WindowRecord* window = FindLocalWindow(hWnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (uCmd == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
  if (uCmd == GW_OWNER) return window->owner;
  // Lists run from top to bottom, so the next window is the one below. In [A, B, C], B has C as
  // next and A as previous; both ends give null.
  const std::vector<HWND>& siblings = SiblingsOf(*window);
  auto at = std::find(siblings.begin(), siblings.end(), hWnd);
  switch (uCmd) {
    case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT: return at == siblings.end() || at + 1 == siblings.end() ? nullptr : *(at + 1);
    case GW_HWNDPREV: return at == siblings.begin() || at == siblings.end() ? nullptr : *(at - 1);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  DWORD thread = 0;
  if (IsLocalWindowHandle(hWnd)) {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) return InvalidWindow();
    thread = window->threadId;
  } else if (!RemoteWindowExists(hWnd)) {
    return InvalidWindow();
  }
  if (lpdwProcessId) *lpdwProcessId = ProcessOfWindow(hWnd);
  // The published record holds no thread id. For another process's window 1 is returned, since 0
  // would mean failure.
  return thread ? thread : 1;
}

// Top-level windows: this process's first, in z-order, then the others'.
BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    // The list is copied so that the callback runs without the lock and may create or destroy
    // windows.
    windows = User().topLevel;
  }
  for (const PublishedWindow& remote : RemoteWindows()) windows.push_back(remote.handle);
  for (HWND hwnd : windows) {
    // A callback that returns FALSE ends the enumeration, and the result is FALSE as well.
    if (!lpEnumFunc(hwnd, lParam)) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* parent = FindLocalWindow(hWndParent);
    if (parent) windows = parent->children;
    for (size_t i = 0; i < windows.size(); ++i) {
      WindowRecord* child = FindLocalWindow(windows[i]);
      // Children are inserted right behind their parent, giving depth-first order: [A, B] where A
      // has the child A1 becomes [A, A1, B].
      if (child) windows.insert(windows.begin() + static_cast<long>(i) + 1, child->children.begin(), child->children.end());
    }
  }
  // Windows of other processes among the descendants (children they made in
  // these windows, or a whole tree of another process).
  const std::vector<PublishedWindow> others = RemoteChildren(nullptr);
  std::vector<HWND> parents{hWndParent};
  parents.insert(parents.end(), windows.begin(), windows.end());
  // Each match is added to `parents`, so the loop goes on to look for its children too and covers
  // trees of any depth. Indexing is needed because the list grows during the loop.
  for (size_t i = 0; i < parents.size(); ++i) {
    for (const PublishedWindow& other : others) {
      if (other.parent != parents[i]) continue;
      windows.push_back(other.handle);
      parents.push_back(other.handle);
    }
  }
  for (HWND hwnd : windows) {
    if (!lpEnumFunc(hwnd, lParam)) return FALSE;
  }
  return TRUE;
}

// Searches the children of a local window, or all top-level windows when the parent is null or the
// desktop. Local windows come first in z-order, then those of other processes. A null class or
// title matches anything; titles compare exactly, string class names without regard to case.
HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
  if (!hWndParent || hWndParent == GetDesktopWindow()) Platform::StartShellFor(lpszClass);
  auto matches = [&](const std::string& className, const std::string& title) {
    if (lpszClass && !IS_INTRESOURCE(lpszClass) && Lower(className) != Lower(lpszClass)) return false;
    return !lpszWindow || title == lpszWindow;
  };
  std::vector<PublishedWindow> candidates;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    std::vector<HWND> order;
    if (hWndParent && hWndParent != GetDesktopWindow()) {
      WindowRecord* parent = FindLocalWindow(hWndParent);
      if (!parent) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      order = parent->children;
    } else {
      order = User().topLevel;
    }
    for (HWND hwnd : order) {
      WindowRecord* window = FindLocalWindow(hwnd);
      // The process id stays 0, because the search below uses only the handle, class and title.
      if (window) candidates.push_back(PublishedWindow{hwnd, 0, window->className, window->title, window->style});
    }
  }
  if (!hWndParent || hWndParent == GetDesktopWindow()) {
    for (const PublishedWindow& remote : RemoteWindows()) candidates.push_back(remote);
  }
  // With a window to start after, everything up to and including it is skipped. If it is not among
  // the candidates, nothing is found.
  bool started = hWndChildAfter == nullptr;
  for (const PublishedWindow& candidate : candidates) {
    if (!started) {
      started = candidate.handle == hWndChildAfter;
      continue;
    }
    if (matches(candidate.className, candidate.title)) return candidate.handle;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

// The shared value can outlive its window, for example when a process dies, so a handle that no
// longer exists is reported as null. The value itself is not changed here.
HWND WINAPI GetForegroundWindow(void) {
  HWND hwnd = ForegroundFromMachine();
  return hwnd && IsWindow(hwnd) ? hwnd : nullptr;
}

// For a local window TRUE does not prove that it has the foreground: Activate may have made it
// active only within this process.
BOOL WINAPI SetForegroundWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) return FALSE;
  if (!IsLocalWindowHandle(hWnd)) {
    // Another process's window procedures cannot be called from here, so the value is written
    // directly and the activation messages are posted.
    SetMachineValue("Desktop/foreground", "hwnd", std::to_string(reinterpret_cast<ULONG_PTR>(hWnd)));
    PostMessageA(hWnd, WM_ACTIVATEAPP, TRUE, 0);
    PostMessageA(hWnd, WM_ACTIVATE, WA_ACTIVE, 0);
    return TRUE;
  }
  Activate(hWnd);
  return TRUE;
}

HWND WINAPI GetActiveWindow(void) {
  HWND foreground = GetForegroundWindow();
  if (foreground && IsLocalWindowHandle(foreground)) return foreground;
  std::lock_guard<std::mutex> guard(User().lock);
  // The stored handle may name a window destroyed since then, so it is looked up before it is
  // returned.
  return FindLocalWindow(User().active) ? User().active : nullptr;  // active without the foreground
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
  // The previous window must be read before Activate changes it.
  HWND previous = GetActiveWindow();
  if (!IsWindow(hWnd)) return nullptr;
  Activate(hWnd);
  return previous;
}

HWND WINAPI GetFocus(void) {
  std::lock_guard<std::mutex> guard(User().lock);
  return User().focus;
}

// Null takes the focus away from every window of this process. Only local windows can receive it.
HWND WINAPI SetFocus(HWND hWnd) {
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    if (hWnd && !FindLocalWindow(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    previous = User().focus;
    // The new focus is stored before the messages go out, so GetFocus already returns it inside
    // the WM_KILLFOCUS handler. The messages follow after the lock is released.
    User().focus = hWnd;
  }
  if (previous == hWnd) return previous;
  if (previous) SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND WINAPI GetCapture(void) {
  std::lock_guard<std::mutex> guard(User().lock);
  return User().capture;
}

// The handle is stored as given. DestroyTree clears it when that window is destroyed, so the
// capture does not outlast its window.
HWND WINAPI SetCapture(HWND hWnd) {
  std::lock_guard<std::mutex> guard(User().lock);
  HWND previous = User().capture;
  User().capture = hWnd;
  return previous;
}

BOOL WINAPI ReleaseCapture(void) {
  std::lock_guard<std::mutex> guard(User().lock);
  User().capture = nullptr;
  return TRUE;
}

// Checks only that the window exists and is layered; the colour, opacity and flags are ignored.
BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE, DWORD) {
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hwnd);
  if (!window || !(window->exStyle & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
