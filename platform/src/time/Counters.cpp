// The millisecond counter, the performance counter and Sleep, with the test
// hooks that offset or drive them.
#include <windows.h>

#include <platform/testing.h>

#include "crash/CrashHandler.h"

#include <atomic>
#include <mutex>

#include <sched.h>
#include <time.h>

namespace {

// Derives the tick counts and the performance counter from one nanosecond clock, which is either
// the real monotonic clock plus an offset or a value moved by hand. The state sits behind one
// mutex, so a reader never sees a half-made switch between the two. Only the tick counts add the
// further offset of SetTickCount. Sleep can move the manual clock instead of waiting.
constexpr LONGLONG kPerformanceFrequency = 10000000;  // 100-ns counts

struct ClockState {
  std::mutex lock;
  LONGLONG offsetNs = 0;        // added to the real monotonic clock
  LONGLONG tickOffsetMs = 0;    // added to the millisecond counter only
  bool manual = false;
  bool sleepAdvances = false;
  // The whole clock value while manual is set; not read otherwise.
  LONGLONG manualNs = 0;
};

ClockState& State() {
  // Never deleted, so threads still running at exit can go on using the clock.
  static ClockState* state = new ClockState;
  return *state;
}

std::atomic<bool> g_performanceCounterAvailable{true};

LONGLONG RealNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The caller must hold state.lock.
LONGLONG NowNanosecondsLocked(ClockState& state) {
  return state.manual ? state.manualNs : RealNanoseconds() + state.offsetNs;
}

ULONGLONG TickCount64() {
  ClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return static_cast<ULONGLONG>(NowNanosecondsLocked(state) / 1000000 + state.tickOffsetMs);
}

}  // namespace

namespace Platform {

void SetTickCount(ULONGLONG milliseconds) {
  ClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // With the clock at 5000 ms, setting 1000 stores -4000; 250 ms later the count reads 1250. The
  // performance counter does not move.
  state.tickOffsetMs = static_cast<LONGLONG>(milliseconds) - NowNanosecondsLocked(state) / 1000000;
}

void SetManualClock(bool manual) {
  ClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Entering manual mode twice would otherwise overwrite manualNs with real time and lose the
  // advances made so far.
  if (manual == state.manual) return;
  if (manual) {
    // Each switch starts from the value the old mode shows now, so the clock does not jump in
    // either direction.
    state.manualNs = RealNanoseconds() + state.offsetNs;
  } else {
    state.offsetNs = state.manualNs - RealNanoseconds();
  }
  state.manual = manual;
}

void AdvanceClock(ULONGLONG microseconds) {
  ClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Shows only in manual mode, since entering that mode sets manualNs afresh.
  state.manualNs += static_cast<LONGLONG>(microseconds) * 1000;
}

void SetSleepAdvancesClock(bool advances) {
  ClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.sleepAdvances = advances;
}

void SetPerformanceCounterAvailable(bool available) { g_performanceCounterAvailable = available; }

void ResetClocks() {
  ClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.offsetNs = 0;
  state.tickOffsetMs = 0;
  state.manual = false;
  state.sleepAdvances = false;
  state.manualNs = 0;
  g_performanceCounterAvailable = true;
}

}  // namespace Platform

extern "C" {

// The cut to 32 bits makes the count wrap after about 49.7 days.
DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(TickCount64()); }

ULONGLONG WINAPI GetTickCount64(void) { return TickCount64(); }

DWORD WINAPI timeGetTime(void) { return static_cast<DWORD>(TickCount64()); }

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!g_performanceCounterAvailable || !lpFrequency) return FALSE;
  lpFrequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!g_performanceCounterAvailable || !lpPerformanceCount) return FALSE;
  ClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // One count is 1000000000 / 10000000 = 100 ns.
  lpPerformanceCount->QuadPart = NowNanosecondsLocked(state) / (1000000000LL / kPerformanceFrequency);
  return TRUE;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  Platform::CrashPoint();
  {
    ClockState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // The lock is held only for this block, so a real wait below does not stop other threads from
    // reading the clock.
    if (state.manual && state.sleepAdvances) {
      state.manualNs += static_cast<LONGLONG>(dwMilliseconds) * 1000000;
      dwMilliseconds = 0;
    }
  }
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  timespec wait;
  wait.tv_sec = dwMilliseconds / 1000;
  wait.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  // An interrupted wait writes the remaining time back into wait, so the loop sleeps only for the
  // rest.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) != 0) {
  }
}

}  // extern "C"
