// The processor description and the WOW64 state of the process.
#include <windows.h>

#include <platform/sysinfo.h>

#include <atomic>

#include <unistd.h>

namespace {

// Describes the processor from one shared flag that says whether the process poses as a 32-bit
// one. SetWow64Process sets the flag, and GetSystemInfo and IsWow64Process read it at each call,
// so a change shows at once. GetNativeSystemInfo ignores it and describes the 64-bit machine.
std::atomic<bool> g_wow64{false};

void FillSystemInfo(LPSYSTEM_INFO info, bool wow64) {
  *info = SYSTEM_INFO();
  info->wProcessorArchitecture = wow64 ? PROCESSOR_ARCHITECTURE_INTEL : PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress =
      reinterpret_cast<LPVOID>(wow64 ? 0xFFFEFFFFull : 0x00007FFFFFFEFFFFull);
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  // The affinity mask has one bit per processor, so at most 64 can be described.
  if (processors > 64) processors = 64;
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  // Shifting a 64-bit value by 64 is undefined, hence the separate case. Four processors give 0xF.
  info->dwActiveProcessorMask = processors == 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << processors) - 1;
  info->dwProcessorType = wow64 ? PROCESSOR_INTEL_PENTIUM : PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

}  // namespace

extern "C" {

// A constant pseudo handle, which IsWow64Process compares against.
HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (lpSystemInfo) FillSystemInfo(lpSystemInfo, false);
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (lpSystemInfo) FillSystemInfo(lpSystemInfo, g_wow64);
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
  if (!Wow64Process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every process of this machine is this program's build: only the
  // calling process can be asked.
  if (hProcess != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *Wow64Process = g_wow64 ? TRUE : FALSE;
  return TRUE;
}

}  // extern "C"

namespace Platform {
void SetWow64Process(bool wow64) { g_wow64 = wow64; }
}
