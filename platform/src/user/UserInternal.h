// Shared state of windows and message queues in this process.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

struct WindowRecord {
  HWND handle = nullptr;
  DWORD threadId = 0;
  std::string className;
  WNDPROC proc = nullptr;
  std::string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};  // screen coordinates
  HWND parent = nullptr;
  HWND owner = nullptr;
  std::vector<HWND> children;  // top of the z-order first
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON bigIcon = nullptr;    // WM_SETICON
  HICON smallIcon = nullptr;
  HCURSOR cursor = nullptr;
  bool needsPaint = false;
  bool destroying = false;
};

struct WindowClassRecord {
  std::string name;
  WNDCLASSEXA info{};
};

struct SendResult {
  bool done = false;
  LRESULT value = 0;
};

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<SendResult> result;  // null for a notification
};

struct TimerRecord {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  ULONGLONG due;
};

struct ThreadQueue {
  std::deque<MSG> posted;
  std::deque<SentMessage> sent;
  std::vector<TimerRecord> timers;
  bool quit = false;
  int quitCode = 0;
  LONG lastMessageTime = 0;
};

struct UserState {
  std::mutex lock;
  std::condition_variable changed;  // any queue or send result changed
  std::map<std::string, WindowClassRecord> classes;  // by lower-case name
  std::map<HWND, std::shared_ptr<WindowRecord>> windows;
  std::vector<HWND> topLevel;  // top of the z-order first
  std::map<DWORD, ThreadQueue> queues;
  HWND focus = nullptr;
  HWND active = nullptr;  // active in this process while another one has the foreground
  HWND capture = nullptr;
  ULONG_PTR nextWindow = 1;
};

UserState& User();

// With User().lock held.
WindowRecord* FindLocalWindow(HWND hwnd);
ThreadQueue& QueueOf(DWORD threadId);
void PostToQueueLocked(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Window handles carry the process id of their window: (pid << 16) | index.
// With process ids below 32768 a handle fits a signed 32-bit number, as
// handles passed on command lines must.
DWORD ProcessOfWindow(HWND hwnd);
bool IsLocalWindowHandle(HWND hwnd);
HWND MakeWindowHandle(ULONG_PTR index);

// Top-level windows of every process, published in the machine root.
struct PublishedWindow {
  HWND handle = nullptr;
  DWORD processId = 0;
  std::string className;
  std::string title;
  DWORD style = 0;
  HWND parent = nullptr;  // set for a child of another process's window
  RECT rect{};            // screen coordinates
  RECT client{};          // client area in screen coordinates
};
// Every window is published (with its parent, when it is a child).
void PublishWindow(const WindowRecord& window, const RECT& client);
void UnpublishWindow(HWND hwnd);
// Live top-level windows of other processes.
std::vector<PublishedWindow> RemoteWindows();
// Live published children of `parent` in other processes (of any parent
// when `parent` is null).
std::vector<PublishedWindow> RemoteChildren(HWND parent);
bool RemoteWindowExists(HWND hwnd);
bool ReadRemoteWindow(HWND hwnd, PublishedWindow& window);

// Cross-process delivery through the machine root.
enum class RemoteKind : uint32_t {
  Post = 0,
  Key = 1,
  MouseMove = 2,
  MouseWheel = 3,
  MouseButton = 4,
  DestroyFromParent = 5,  // the window's parent (of another process) was destroyed
};
// Posted to a window's own thread to destroy it there; never reaches its procedure.
const UINT kDestroyFromParentMessage = 0x03FE;
bool SendRemote(HWND hwnd, RemoteKind kind, UINT message, WPARAM wParam, LPARAM lParam);
// Starts this process's receiver (once).
void StartRemoteInbox();

// Input state of this process, updated by injected input (Input.cpp).
void ApplyInput(HWND hwnd, RemoteKind kind, UINT message, WPARAM wParam, LPARAM lParam);
void TakeMouseMovement(LONG& dx, LONG& dy, LONG& dz);
BYTE MouseButtonState(int button);

// Calls a window's procedure (without the lock).
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The display's primary monitor rectangle (desktop).
RECT PrimaryMonitorRect();

}  // namespace Platform
