// The simulated machine's processor description and the WOW64 state of the
// process. Reached by the system through GetProcAddress on "kernel32".
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_INTEL_386 386
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
static_assert(sizeof(SYSTEM_INFO) == 48, "SYSTEM_INFO has its 64-bit Windows size");

// The pseudo-handle of the calling process.
HANDLE WINAPI GetCurrentProcess(void);
// The machine's processor (64-bit).
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// As the process sees it: 32-bit under WOW64, else the machine's.
void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// Whether the process runs under WOW64 (false for a 64-bit process).
BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

#ifdef __cplusplus
}

namespace Platform {
// Makes the process count as a 32-bit process on the 64-bit machine (tests).
void SetWow64Process(bool wow64);
}
#endif
