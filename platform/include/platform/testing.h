// Hooks for tests: drive the clocks, point the program's folder and the
// command line elsewhere, and provide modules that do not exist here.
#pragma once

#include <platform/wintypes.h>

#include <string>
#include <vector>

namespace Platform {

// Millisecond counter (timeGetTime, GetTickCount, GetTickCount64) --------

// Makes the millisecond counter read `milliseconds` now; it runs on from
// there (for example 0xFFFFFFFF - 100 to see timeGetTime wrap).
void SetTickCount(ULONGLONG milliseconds);

// Manual clock: while on, the millisecond counter and the performance
// counter stand still and move only by AdvanceClock; Sleep still waits in
// real time. Turning it off lets both counters run on from where they stand.
void SetManualClock(bool manual);
void AdvanceClock(ULONGLONG microseconds);
// With the manual clock on, Sleep(n) advances it by n ms and returns at once
// instead of waiting (for loops that wait for time to pass). Off by default.
void SetSleepAdvancesClock(bool advances);

// QueryPerformanceFrequency and QueryPerformanceCounter fail (return FALSE)
// while unavailable.
void SetPerformanceCounterAvailable(bool available);

// Back to the real clocks: no offset, no manual clock, Sleep waits, counter
// available.
void ResetClocks();

// Process ------------------------------------------------------------------

// Points the program's own folder at `windowsFolder` (a Windows path, see
// paths.h for converting Linux paths): GetModuleFileNameA(NULL) then gives
// that folder + "\" + the executable's file name. Empty restores the real one.
void SetProgramFolder(const std::string& windowsFolder);

// Replaces the process's command line (GetCommandLineA).
void SetCommandLine(const std::string& commandLine);

// Modules ----------------------------------------------------------------

// One export of a provided module: by name, by ordinal (name null), or both.
struct ModuleExport {
  const char* name;
  WORD ordinal;
  FARPROC proc;
};

// Provides a module that LoadLibraryA finds by its file name (without
// regard to case, with or without folder and ".dll"); GetProcAddress gives
// its exports. Registering a name again replaces its exports.
void RegisterModule(const std::string& fileName, const std::vector<ModuleExport>& exports);
// Removes a provided module; handles to it stop resolving.
void UnregisterModule(const std::string& fileName);

// Events ---------------------------------------------------------------------

// From now on, an event of this name that this process or a process it
// starts makes or opens never looks set to that process (a program that
// ignores its quit event). An empty name ends it for events made later.
void IgnoreEventsNamed(const std::string& name);

// Machine root ---------------------------------------------------------------

// Makes a new empty folder "<prefix>-XXXXXX" in the system's temporary folder
// and points PLATFORM_ROOT at it, for this process and the processes it
// starts; gives the folder (empty, PLATFORM_ROOT unchanged, when it cannot be
// made). For test programs and tools, before the first platform call.
std::string UseFreshMachineRoot(const std::string& prefix);

}  // namespace Platform
