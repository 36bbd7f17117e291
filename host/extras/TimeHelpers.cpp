/*
 * Wraps the Windows clock calls so that each call picks the virtual or the system clock by the
 * current TimeMode.
 */
#include "TimeHelpers.h"

#include <mmsystem.h>

#include "Timer.h"

namespace {

bool IsVirtual() { return TimeMode == 1; }

// Drops the fraction: 1.2345 s gives 1234. The 64-bit step matters, as converting a double beyond
// 32 bits straight to DWORD is undefined.
long long VirtualMilliseconds() { return static_cast<long long>(GetGlobalTimer()->GetTime() * 1000.0); }

}  // namespace

void GetSystemTimeVirtual(SYSTEMTIME* time) {
  if (IsVirtual())
    GetLocalTimeVirtual(time);
  else
    GetSystemTime(time);
}

DWORD TimeGetTimeVirtual() {
  if (!IsVirtual()) return timeGetTime();
  return static_cast<DWORD>(VirtualMilliseconds());
}

void GetSystemTimeAsFileTimeVirtual(FILETIME* time) {
  if (!IsVirtual()) {
    GetSystemTimeAsFileTime(time);
    return;
  }
  SYSTEMTIME local;
  GetLocalTimeVirtual(&local);
  SystemTimeToFileTime(&local, time);
}

BOOL QueryPerformanceCounterVirtual(LARGE_INTEGER* counter) {
  if (!IsVirtual()) return QueryPerformanceCounter(counter);
  counter->QuadPart = VirtualMilliseconds();
  return TRUE;
}

BOOL QueryPerformanceFrequencyVirtual(LARGE_INTEGER* frequency) {
  if (!IsVirtual()) return QueryPerformanceFrequency(frequency);
  // Must match the unit of the virtual counter: 2500 counts over 1000 make 2.5 seconds.
  frequency->QuadPart = 1000;
  return TRUE;
}
