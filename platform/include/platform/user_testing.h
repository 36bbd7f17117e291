// Hooks for tests of the windowing side of the machine: injected input, the
// UI journal, and the simulated system's description. Everything here works
// across processes through the machine root.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Platform {

// Input ---------------------------------------------------------------------
// Each injection is user input: it moves the machine's last-input time to
// now and reaches the window's thread as the matching message, in this
// process or another one (delivered through the machine root).

// A key press or release: WM_KEYDOWN / WM_KEYUP (WM_SYSKEYDOWN / WM_SYSKEYUP
// while VK_MENU is down) with the virtual key, and the key state that
// GetKeyState and GetAsyncKeyState read in the window's process.
void InjectKey(HWND window, UINT virtualKey, bool down);
// The cursor moves to (x, y) in screen coordinates: WM_MOUSEMOVE with client
// coordinates, GetCursorPos, and the relative movement that the DirectInput
// mouse of the window's process reads. A null window moves only the cursor
// and DirectInput of this process.
void InjectMouseMove(HWND window, int x, int y);
// Wheel movement for DirectInput (and WM_MOUSEWHEEL to a window).
void InjectMouseWheel(HWND window, int delta);
// A mouse button message (WM_LBUTTONDOWN, WM_RBUTTONUP, ...) at the cursor.
void InjectMouseButton(HWND window, UINT message);
// Makes the user idle for `milliseconds`: GetLastInputInfo gives the tick
// count of that moment. Machine-wide.
void SetIdleTime(DWORD milliseconds);

// UI journal ---------------------------------------------------------------
// Every MessageBoxA, DialogBoxParamA and ShellExecuteA of every process of
// the machine.
struct UiJournalEntry {
  // "MessageBox", "Dialog", "DialogEnd", "Controls", "Action", "OpenFile",
  // "PwdChangePassword" or "ShellExecute"
  std::string kind;
  DWORD processId = 0;
  std::string caption;     // MessageBox, Dialog
  std::string text;        // Dialog: one line "<id> <text>" per control
  UINT style = 0;
  INT_PTR result = 0;      // Dialog: the value EndDialog gave
  std::string verb;        // ShellExecute (empty for no verb)
  std::string file;
  std::string parameters;
  unsigned long long owner = 0;  // MessageBox, Dialog: the owner window
  std::vector<std::string> fields;  // every field of the line, kind first
};
std::vector<UiJournalEntry> ReadUiJournal();
// The modal dialogs' step journal: "DialogOpen" (fields: kind, process,
// caption, template, owner), "Controls" (see platform/dialog_testing.h) and
// "Action" (kind, process, action, "refused", caption).
std::vector<UiJournalEntry> ReadDialogJournal();
// Empties both journals.
void ClearUiJournal();
// The answer every later message box gives (IDOK until set). Machine-wide.
void SetMessageBoxAnswer(int answer);

// System description -------------------------------------------------------
// The simulated Windows of the machine (GetVersionExA, RtlGetVersion,
// VerifyVersionInfoW, GetProductInfo, CheckTokenMembership,
// DwmIsCompositionEnabled, CallNtPowerInformation). Defaults: Windows 10.0
// build 19045, workstation, PRODUCT_PROFESSIONAL, no service pack, user is
// an administrator, composition on, processors at 3600 MHz.
struct SystemDescription {
  DWORD majorVersion = 10;
  DWORD minorVersion = 0;
  DWORD buildNumber = 19045;
  BYTE productType = 1;  // VER_NT_WORKSTATION
  DWORD edition = 0x30;  // PRODUCT_PROFESSIONAL
  WORD servicePackMajor = 0;
  WORD servicePackMinor = 0;
  WORD suiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
  std::string csdVersion;
  bool serverR2 = false;  // GetSystemMetrics(SM_SERVERR2)
  bool administrator = true;
  bool compositionEnabled = true;
  DWORD processorMaxMhz = 3600;
  DWORD processorCurrentMhz = 3600;
};
SystemDescription GetSystemDescription();
// Writes the machine's description (every process reads it from then on).
void SetSystemDescription(const SystemDescription& description);

}  // namespace Platform
