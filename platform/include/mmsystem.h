// Multimedia timer entry points.
#pragma once

#include <platform/wintypes.h>
#include <platform/mmio.h>

// Offers a millisecond clock and control of its resolution; each timeBeginPeriod needs a
// timeEndPeriod with the same period.
typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define MMSYSERR_NOERROR 0

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

extern "C" {
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
// Wraps to 0 after about 49.7 days, so compare times by unsigned subtraction.
DWORD WINAPI timeGetTime(void);
}
