// Process entry of a Windows program on this platform.
#pragma once

#include <platform/wintypes.h>

#include <string>
#include <vector>

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Defined by each program.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

namespace Platform {
// Starts the process's Windows view: the command line rebuilt from argv with
// Windows quoting, the module path from the executable's real location.
void InitProcess(int argc, char** argv);
// Joins argv into one command line as Windows quotes it.
std::string BuildCommandLine(int argc, const char* const* argv);
// Splits a command line into arguments as the Windows C runtime does.
std::vector<std::string> SplitCommandLine(const char* commandLine);
// The part of the command line after the program name (WinMain's lpCmdLine).
const char* CommandLineArguments(const char* commandLine);
// Records the process's exit code for every process of the machine
// (GetExitCodeProcess of a process that is not one's child).
void RecordExitCode(DWORD exitCode);
}
