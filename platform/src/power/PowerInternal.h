// What other platform areas call of the simulated power.
#pragma once

#include <windows.h>

namespace Platform {

// "\\.\LCD", without regard to case.
bool IsDisplayDevicePath(const char* name);
// A handle of the display device, or INVALID_HANDLE_VALUE with the last
// error set when a test made the open fail.
HANDLE OpenDisplayDevice();
// A message broadcast to every window: WM_SYSCOMMAND SC_MONITORPOWER with
// 2 switches the monitor off, with -1 on.
void NoteBroadcast(UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace Platform
