/*
 * Provides the process-wide clock, local clocks that run from it at their own speed, and a
 * calendar time that can follow a virtual clock. TimeMode 1 selects the virtual clock; other
 * values select the system's counters and date. Local clocks advance when they are read, by adding
 * the global time passed since the last reading, so a speed change must first settle the time
 * already elapsed.
 */
#include "Timer.h"

#include <cstdint>

int TimeMode = 0;

namespace {

CTimer* g_pRealGlobalTimer = nullptr;
CTimer* g_pVirtualGlobalTimer = nullptr;

// 2022-08-01 01:35:25.000, a Monday: the start of virtual time.
const SYSTEMTIME kVirtualStart = {2022, 8, 1, 1, 1, 35, 25, 0};

}  // namespace

// A clock that does not replace these defaults ignores the request and reports 0.
void CTimer::SetSpeed(float) {}
float CTimer::GetSpeed() { return 0.0f; }
void CTimer::Update() {}
void CTimer::SetTime(float) {}
float CTimer::GetElapsedTime() { return 0.0f; }
float CTimer::GetAverageElapsedTime() { return 0.0f; }
void CTimer::SetElapsedTime(float) {}
void CTimer::Pause() {}
void CTimer::Resume() {}

CTimer* GetGlobalTimer() {
  // Each mode has its own timer, created when first asked for and then kept, so changing TimeMode
  // switches clocks without resetting either. The multimedia timer is the fallback when there is
  // no performance counter.
  if (TimeMode == 1) {
    if (!g_pVirtualGlobalTimer) g_pVirtualGlobalTimer = new CGlobalDebugTimer();
    return g_pVirtualGlobalTimer;
  }
  if (!g_pRealGlobalTimer) {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency))
      g_pRealGlobalTimer = new CGlobalRealTimer<CQueryPerformanceTimer>();
    else
      g_pRealGlobalTimer = new CGlobalRealTimer<CMultimediaTimer>();
  }
  return g_pRealGlobalTimer;
}

// CMultimediaTimer ---------------------------------------------------------

CMultimediaTimer::CMultimediaTimer() {
  TIMECAPS caps;
  timeGetDevCaps(&caps, sizeof(caps));
  m_uPeriod = caps.wPeriodMin;
  m_dwBaseTick = ReadTicks();
  m_dwLastTick = m_dwBaseTick;
}

DWORD CMultimediaTimer::ReadTicks() {
  if (TimeMode == 1) return static_cast<DWORD>(static_cast<long long>(GetGlobalTimer()->GetTime() * 1000.0));
  // The finer timer resolution is requested just for this reading; each begin needs an end with
  // the same period.
  timeBeginPeriod(m_uPeriod);
  DWORD now = timeGetTime();
  timeEndPeriod(m_uPeriod);
  return now;
}

double CMultimediaTimer::GetTime() {
  DWORD now = ReadTicks();
  // Unsigned subtraction survives a wrap of the 32-bit counter: from 0xFFFFFFF0 to 0x10 gives 32
  // ms. The clock must be read at least once per wrap, about 49.7 days, or that time is lost.
  DWORD step = now - m_dwLastTick;
  // The virtual clock is set back when a device starts: the clock then stands
  // still rather than taking the step back for a wrap of the counter.
  if (TimeMode == 1 && static_cast<int32_t>(step) < 0) step = 0;
  m_ullTicks += step;
  m_dwLastTick = now;
  return static_cast<double>(m_ullTicks) * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float seconds) {
  m_dwBaseTick = ReadTicks();
  m_dwLastTick = m_dwBaseTick;
  m_ullTicks = 0;
  m_fOffset = seconds;
}

void CMultimediaTimer::SetSpeed(float speed) {
  // Start again from the current time, so the new speed applies only from here on. Going from
  // speed 1 to 2 at 10 s reads 16 s three seconds later; without this step it would jump to 26.
  SetTime(static_cast<float>(GetTime()));
  m_fSpeed = speed;
}

// CQueryPerformanceTimer -----------------------------------------------------

CQueryPerformanceTimer::CQueryPerformanceTimer() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  m_llFrequency = frequency.QuadPart;
  m_dSecondsPerCount = 1.0 / static_cast<double>(m_llFrequency);
  m_llBaseCount = ReadCount();
}

LONGLONG CQueryPerformanceTimer::ReadCount() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

double CQueryPerformanceTimer::GetTime() {
  // The counts are subtracted as integers before the conversion to double, so a large counter
  // value costs no precision.
  return static_cast<double>(ReadCount() - m_llBaseCount) * m_dSecondsPerCount + m_fOffset;
}

void CQueryPerformanceTimer::SetTime(float seconds) {
  m_fOffset = seconds;
  m_llBaseCount = ReadCount();
}

// Local clocks ---------------------------------------------------------------

double CLocalTimer::GetTime() {
  double global = m_pGlobal->GetTime();
  // Only the step since the last reading is scaled, so time already counted keeps the speed it ran
  // at.
  m_dTime += (global - m_dLastGlobalTime) * m_fSpeed;
  m_dLastGlobalTime = global;
  return m_dTime;
}

void CLocalTimer::SetTime(float seconds) {
  m_dTime = seconds;
  m_dLastGlobalTime = m_pGlobal->GetTime();
}

void CLocalTimer::SetSpeed(float speed) {
  // Called for its effect: it adds the time elapsed so far at the old speed before the speed
  // changes.
  GetTime();
  m_fSpeed = speed;
}

double CAdjustableLocalTimer::GetTime() {
  double global = static_cast<float>(m_pGlobal->GetTime());
  m_dTime += (global - m_dLastGlobalTime) * m_fSpeed;
  m_dLastGlobalTime = global;
  return m_dTime;
}

void CAdjustableLocalTimer::SetTime(float seconds) {
  m_dTime = seconds;
  m_dLastGlobalTime = m_pGlobal->GetTime();
}

// Virtual date and time ------------------------------------------------------

void GetLocalTimeVirtual(SYSTEMTIME* time) {
  if (TimeMode != 1) {
    GetLocalTime(time);
    return;
  }
  FILETIME start;
  SystemTimeToFileTime(&kVirtualStart, &start);
  ULARGE_INTEGER units;
  units.LowPart = start.dwLowDateTime;
  units.HighPart = start.dwHighDateTime;
  // File times count units of 100 ns, 10,000,000 to the second. At 1.5 s of virtual time the clock
  // shows 01:35:26.500. Adding to the 64-bit value carries between the two halves.
  units.QuadPart += static_cast<ULONGLONG>(GetGlobalTimer()->GetTime() * 10000000.0);
  FILETIME now;
  now.dwLowDateTime = units.LowPart;
  now.dwHighDateTime = units.HighPart;
  FileTimeToSystemTime(&now, time);
}

long long GetTimeVirtual() {
  if (TimeMode != 1) return static_cast<long long>(::time(nullptr));
  std::tm start = {};
  start.tm_sec = 25;
  start.tm_min = 35;
  start.tm_hour = 1;
  start.tm_mday = 1;
  // Months count from 0 and years from 1900, so 7 and 122 give August 2022, the same start as
  // kVirtualStart. mktime reads these fields as local time.
  start.tm_mon = 7;
  start.tm_year = 122;
  start.tm_wday = 0;
  start.tm_yday = 212;
  start.tm_isdst = 0;
  long long s0 = static_cast<long long>(std::mktime(&start));
  int ms = static_cast<int>(GetGlobalTimer()->GetTime() * 1000.0);
  // Both terms are in 100 ns units and the division drops the fraction: 2500 ms adds 2 seconds to
  // the start.
  return (s0 * 10000000LL + ms * 10000LL) / 10000000LL;
}
