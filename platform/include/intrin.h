// Compiler intrinsics of the Windows compiler that the system uses.
#pragma once

#include <cpuid.h>
#undef __cpuid  // the compiler's macro of that name takes other arguments

// The processor's real CPUID leaf `function` (subleaf 0): EAX, EBX, ECX, EDX.
inline void __cpuid(int cpuInfo[4], int function) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(static_cast<unsigned>(function), 0u, a, b, c, d);
  cpuInfo[0] = static_cast<int>(a);
  cpuInfo[1] = static_cast<int>(b);
  cpuInfo[2] = static_cast<int>(c);
  cpuInfo[3] = static_cast<int>(d);
}
// __cpuidex comes with <cpuid.h>.
