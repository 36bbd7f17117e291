// The process's error mode and unhandled-exception filter (kept; the crash
// handling that calls the filter is not part of this platform yet).
#include <windows.h>

#include <atomic>

namespace {
std::atomic<UINT> g_errorMode{0};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
}  // namespace

extern "C" {

UINT WINAPI SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }
UINT WINAPI GetErrorMode(void) { return g_errorMode; }

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  return g_filter.exchange(lpTopLevelExceptionFilter);
}

}  // extern "C"
