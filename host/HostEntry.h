// The host's entry: what Windows asks of the screen saver, read from the
// command line, and the one thing done for it.
#pragma once

#include <windows.h>

enum HostMode {
  Settings = 0,
  Preview = 1,
  Run = 2,
  Exit = 3,
  ChangePassword = 4,
};

// The mode and the parent window (0 when none was given) of a full command
// line, program name first.
void ParseCommandLine(const char* commandLine, HostMode& mode, int& parent);

// COM for the multithreaded apartment with the process-wide security.
void InitCom();

// The screen saver's password change through "MPR.DLL"; nothing when the
// library or its function is missing.
void ChangeScreenSaverPassword();

// Runs the mode of the command line; 0 on every path.
int HostWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

// The host's start-up rows: the engine foundation and the language table.
void RunHostStartup();
