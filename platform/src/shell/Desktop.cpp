// The simulated desktop shell of a process: "Progman" titled "Program
// Manager" with its "SHELLDLL_DefView" child, run by a thread of its own;
// message 0x052C moves the icons into a new "WorkerW" followed by an empty
// one. Broadcasts of composition changes and taskbar re-creation.
#include "controls/Controls.h"
#include "shell/ShellInternal.h"

#include <platform/shell_testing.h>
#include <platform/user_testing.h>

#include "user/MachineState.h"
#include "user/UserInternal.h"

#include <future>
#include <mutex>
#include <thread>

#include <strings.h>

namespace Platform {
namespace {

// Runs the desktop windows on a detached thread that StartShellFor launches at most once per
// process. Shell() holds the started flag and the window handles under one mutex: RunShell stores
// progman and defView before it signals readiness, and SpawnWorkers adds the workers later, when
// ShellProc receives 0x052C. Notices travel separately: BroadcastToTopLevel posts them to
// top-level windows, and ShellProc hands them on to the children of the desktop windows.
const char kShellRecord[] = "Desktop/shell";
const UINT kSpawnWorker = 0x052C;

struct ShellState {
  std::mutex lock;
  bool started = false;
  ShellWindows windows;
};

ShellState& Shell() {
  static ShellState state;
  return state;
}

// Takes the non-recursive shell lock, so it must not be called with that lock held. The icon view
// is not counted as a shell window.
bool IsShellWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(Shell().lock);
  const ShellWindows& w = Shell().windows;
  if (hwnd == w.progman) return true;
  for (HWND worker : w.workers) {
    if (worker == hwnd) return true;
  }
  return false;
}

// Creates the icons' "WorkerW" and the empty one behind it, once.
void SpawnWorkers() {
  HWND defView = nullptr;
  {
    std::lock_guard<std::mutex> guard(Shell().lock);
    // A filled worker list marks the split as done, so a repeated 0x052C changes nothing. The lock
    // ends with this block because creating windows runs window procedures.
    if (!Shell().windows.workers.empty()) return;
    defView = Shell().windows.defView;
  }
  // With this switched off the message is still answered with 0, but the icon view stays under
  // "Progman".
  if (!GetShellDescription().createsWorkers) return;
  const RECT desktop = PrimaryMonitorRect();
  const int width = desktop.right - desktop.left, height = desktop.bottom - desktop.top;
  // Each new top-level window goes in front: the empty one first.
  HWND empty = CreateWindowExA(WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, desktop.left,
                               desktop.top, width, height, nullptr, nullptr, nullptr, nullptr);
  HWND icons = CreateWindowExA(WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, desktop.left,
                               desktop.top, width, height, nullptr, nullptr, nullptr, nullptr);
  if (defView) SetParent(defView, icons);
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().windows.workers = {icons, empty};
}

LRESULT CALLBACK ShellProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Registering the same name yields the same message number in each process, so a broadcast from
  // another process matches here.
  static const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
  if (message == kSpawnWorker) {
    SpawnWorkers();
    return 0;
  }
  // The window test comes last, so the shell lock is taken for these two messages and not for
  // ordinary traffic.
  if ((message == WM_DWMCOMPOSITIONCHANGED || message == taskbarCreated) && IsShellWindow(hwnd)) {
    // Passed on to the windows placed on the desktop by programs.
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      char className[32] = {};
      GetClassNameA(child, className, sizeof className);
      if (strcasecmp(className, "SHELLDLL_DefView") != 0) PostMessageA(child, message, wParam, lParam);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The promise lives on the stack of StartShellFor, which returns once it is fulfilled, so `ready`
// must not be touched after set_value.
void RunShell(std::promise<void>* ready) {
  for (const char* name : {"Progman", "WorkerW", "SHELLDLL_DefView"}) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ShellProc;
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
  }
  const RECT desktop = PrimaryMonitorRect();
  const int width = desktop.right - desktop.left, height = desktop.bottom - desktop.top;
  HWND progman = CreateWindowExA(WS_EX_TOOLWINDOW, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                 desktop.left, desktop.top, width, height, nullptr, nullptr, nullptr, nullptr);
  // The desktop lies behind every other window.
  SetWindowPos(progman, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  HWND defView = CreateWindowExA(0, "SHELLDLL_DefView", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, progman, nullptr,
                                 nullptr, nullptr);
  // The desktop's icons: a list view filling the desktop view.
  CreateWindowExA(0, "SysListView32", "FolderView", WS_CHILD | WS_VISIBLE, 0, 0, width, height, defView, nullptr, nullptr,
                  nullptr);
  {
    // Stored before readiness is signalled, so the caller that started the shell finds both
    // handles in GetShellWindows on return.
    std::lock_guard<std::mutex> guard(Shell().lock);
    Shell().windows.progman = progman;
    Shell().windows.defView = defView;
  }
  ready->set_value();
  // Windows get their messages on the thread that created them, so this thread must keep pumping.
  // The test for > 0 ends the loop on WM_QUIT (0) and on an error (-1).
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
}

}  // namespace

ShellDescription GetShellDescription() {
  const auto record = ReadMachineRecord(kShellRecord);
  ShellDescription description;
  // A missing key gives the fallback, while a present one is true only when it is exactly "1".
  auto flag = [&](const char* key, bool fallback) {
    auto found = record.find(key);
    return found == record.end() ? fallback : found->second == "1";
  };
  description.running = flag("running", true);
  description.createsWorkers = flag("createsWorkers", true);
  return description;
}

void SetShellDescription(const ShellDescription& description) {
  ChangeMachineRecord(kShellRecord, [&](std::map<std::string, std::string>& record) {
    record["running"] = description.running ? "1" : "0";
    record["createsWorkers"] = description.createsWorkers ? "1" : "0";
  });
}

ShellWindows GetShellWindows() {
  std::lock_guard<std::mutex> guard(Shell().lock);
  return Shell().windows;
}

void StartShellFor(LPCSTR className) {
  // A class may be passed as an atom packed into the pointer, which must not be read as a string.
  if (!className || IS_INTRESOURCE(className)) return;
  if (strcasecmp(className, "Progman") != 0 && strcasecmp(className, "WorkerW") != 0) return;
  {
    std::lock_guard<std::mutex> guard(Shell().lock);
    if (Shell().started) return;
    // Returning before `started` is set lets a later lookup start the shell once the record allows
    // it.
    if (!GetShellDescription().running) return;
    Shell().started = true;
  }
  std::promise<void> ready;
  std::future<void> done = ready.get_future();
  std::thread(RunShell, &ready).detach();
  // The shell's start sends activation messages to this thread's windows.
  while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    // Peeking delivers messages sent by other threads, which would otherwise block the shell
    // thread while this one waits. PM_NOREMOVE leaves posted messages queued for the program's own
    // loop.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
}

void RegisterSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "Static";
    RegisterClassA(&windowClass);
  });
  RegisterControlClasses();
}

void BroadcastToTopLevel(UINT message, WPARAM wParam, LPARAM lParam, bool includeOwn) {
  std::vector<HWND> targets;
  if (includeOwn) {
    // The list is copied so that posting happens after the lock is released.
    std::lock_guard<std::mutex> guard(User().lock);
    targets = User().topLevel;
  }
  for (const PublishedWindow& remote : RemoteWindows()) targets.push_back(remote.handle);
  for (HWND hwnd : targets) PostMessageA(hwnd, message, wParam, lParam);
}

void NotifyCompositionChanged(bool includeOwn) { BroadcastToTopLevel(WM_DWMCOMPOSITIONCHANGED, 0, 0, includeOwn); }

void SetCompositionEnabled(bool enabled) {
  SystemDescription description = GetSystemDescription();
  if (description.compositionEnabled == enabled) return;
  description.compositionEnabled = enabled;
  // Written before the broadcast, so a window that queries the state on receiving the message sees
  // the new value.
  SetSystemDescription(description);
  NotifyCompositionChanged(true);
}

}  // namespace Platform
