// The process's error mode and unhandled-exception filter (fatal signals
// reach the filter, crash/CrashHandler.cpp).
#include <windows.h>

#include "crash/CrashHandler.h"

#include <atomic>

namespace {
std::atomic<UINT> g_errorMode{0};
}  // namespace

extern "C" {

UINT WINAPI SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }
UINT WINAPI GetErrorMode(void) { return g_errorMode; }

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  return Platform::ExchangeExceptionFilter(lpTopLevelExceptionFilter);
}

}  // extern "C"
