// The process's unhandled-exception filter and its fatal-signal handlers.
#pragma once

#include <windows.h>

namespace Platform {

// Sets the filter; the first filter installs the signal handlers (with an
// alternate stack for the calling thread) and the crash-trigger watch.
LPTOP_LEVEL_EXCEPTION_FILTER ExchangeExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// A point where a triggered crash happens (the main thread's sleeps).
void CrashPoint();

}  // namespace Platform
