// The machine's processes as /proc shows them.
#pragma once

#include <platform/wintypes.h>

#include <string>

namespace Platform {

struct ProcStatus {
  bool exists = false;
  char state = 0;                  // R, S, D, Z, X, ...
  DWORD parentId = 0;
  unsigned long long startTime = 0;  // clock ticks after boot
  DWORD threads = 0;
};

ProcStatus ReadProcStatus(DWORD processId);
// Whether the process runs (not a zombie) and, with a start time, is the
// same process that was seen then.
bool ProcessRunning(DWORD processId, unsigned long long startTime = 0);
// The Windows-form file name of a process's executable
// ("Calvorda 3D Screensaver.exe"; ".exe" added to a name without one).
std::string ProcessExeFileName(DWORD processId);

}  // namespace Platform
