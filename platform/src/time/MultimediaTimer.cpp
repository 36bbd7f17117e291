// Timer resolution of the multimedia timer. Linux sleeps are already fine
// grained, so a period only has to be valid.
#include <windows.h>

namespace {
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
}  // namespace

extern "C" {

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  ptc->wPeriodMin = kPeriodMin;
  ptc->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) {
  return uPeriod < kPeriodMin || uPeriod > kPeriodMax ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod) {
  return uPeriod < kPeriodMin || uPeriod > kPeriodMax ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

}  // extern "C"
