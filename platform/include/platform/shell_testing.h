// Hooks for tests of the simulated shell: the desktop windows ("Progman",
// its "SHELLDLL_DefView" and the "WorkerW" windows), the notification area,
// popup menus and desktop composition.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Platform {

// Desktop windows ------------------------------------------------------------
// Each process that looks for a top-level "Progman" or "WorkerW" window meets
// its own simulated shell: "Progman" titled "Program Manager" with its
// "SHELLDLL_DefView" child, run by a shell thread. Message 0x052C makes the
// shell put the icons into a new "WorkerW" followed by an empty one (on NT
// 6.1 and later with composition on, as the machine's system description
// says). Machine-wide settings, read when the shell starts or gets 0x052C.
struct ShellDescription {
  bool running = true;         // false: no "Progman" window at all
  bool createsWorkers = true;  // false: 0x052C creates no "WorkerW" pair
};
ShellDescription GetShellDescription();
void SetShellDescription(const ShellDescription& description);

struct ShellWindows {
  HWND progman = nullptr;
  HWND defView = nullptr;
  std::vector<HWND> workers;  // in z-order: the icons' WorkerW, then the empty one
};
// This process's shell windows (empty when its shell has not started).
ShellWindows GetShellWindows();

// Desktop composition: changes the machine's setting and, when it changed,
// posts WM_DWMCOMPOSITIONCHANGED to every top-level window of every process
// (the shell passes it on to the children of "Progman" and "WorkerW").
// DwmEnableComposition does the same except for the caller's own windows.
void SetCompositionEnabled(bool enabled);

// Notification area ------------------------------------------------------------
struct TrayIcon {
  DWORD processId = 0;
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;  // NIF_* given so far
  UINT callbackMessage = 0;
  bool hasIcon = false;
  std::string tip;
};
struct TrayBalloon {
  HWND hwnd = nullptr;
  UINT id = 0;
  std::string title;
  std::string text;
  UINT timeout = 0;
  DWORD infoFlags = 0;
};
// Icons of every process, in the order they were added.
std::vector<TrayIcon> ReadTrayIcons();
// Every balloon shown, oldest first.
std::vector<TrayBalloon> ReadTrayBalloons();
// Explorer restarts: the tray forgets every icon and the registered message
// "TaskbarCreated" is posted to every top-level window of every process.
void RestartTaskbar();

// Popup menus ------------------------------------------------------------------
struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
};
// The items of every menu shown with TrackPopupMenu on this machine, oldest
// menu first.
std::vector<std::vector<MenuItem>> ReadShownMenus();
// The command the next menus return (0, no choice, until set). Machine-wide.
void SetMenuChoice(UINT command);

}  // namespace Platform
