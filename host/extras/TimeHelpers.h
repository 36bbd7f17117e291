// Replacements of the system's clock functions that follow the virtual clock
// when the time sources run in testing mode (TimeMode 1), and forward to the
// system otherwise.
#pragma once

#include <windows.h>

// The virtual local date-time, with no time-zone conversion.
void GetSystemTimeVirtual(SYSTEMTIME* time);
// The virtual clock in milliseconds (low 32 bits).
DWORD TimeGetTimeVirtual();
void GetSystemTimeAsFileTimeVirtual(FILETIME* time);
// Virtual counter in milliseconds at a frequency of 1000.
BOOL QueryPerformanceCounterVirtual(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequencyVirtual(LARGE_INTEGER* frequency);
