// The platform's built-in system modules: LoadLibraryA of a system DLL name
// gives the module that exports this platform's implementation. No module
// is ever loaded from a file, so a DLL planted in a folder is never used.
#include <windows.h>
#include <dbghelp.h>
#include <dwmapi.h>
#include <tlhelp32.h>
#include <winver.h>

#include <objbase.h>
#include <platform/testing.h>

#include "process/Process.h"

#include <mutex>

namespace Platform {

// Registers the built-in modules, each as a DLL name with a list of exports that pair a name with
// a function address. RegisterBuiltinModules does the work once per process, however often it is
// called, and passes each list on to ProvideBuiltinModule. Proc turns the typed functions into the
// one pointer type the lists hold. The two functions declared here serve mpr.dll, the only module
// whose registration depends on a condition.
DWORD WINAPI PwdChangePasswordA(LPCSTR lpcRegkeyname, HWND hwnd, DWORD dwReserved1, DWORD dwReserved2);
bool MprPresent();

// Casting by way of void (*)() avoids the warning compilers give for a direct cast between unlike
// function types. The signature is lost, so a caller must cast back to the exact type before
// calling.
template <class F>
FARPROC Proc(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

void RegisterBuiltinModules() {
  static std::once_flag once;
  // A thread that arrives while another is registering waits here, so the modules are in place
  // whenever this function returns. If the body throws, the flag stays unset and the next call
  // tries again.
  std::call_once(once, [] {
    const auto RegisterModule = [](const char* name, const std::vector<ModuleExport>& exports) {
      const std::string key = name;
      // An exact, case-sensitive comparison: "user32.dll" gives true, "dwmapi.dll" and
      // "User32.dll" give false. Keep the names below in lower case.
      const bool resident = key == "kernel32.dll" || key == "ntdll.dll" || key == "user32.dll";
      ProvideBuiltinModule(name, exports, resident);
    };
    // Proc erases the types, so a name paired with the wrong function still compiles; check that
    // both halves of an entry agree.
    RegisterModule("kernel32.dll", {{"IsWow64Process", 0, Proc(&IsWow64Process)},
                                    {"GetNativeSystemInfo", 0, Proc(&GetNativeSystemInfo)},
                                    {"GetSystemInfo", 0, Proc(&GetSystemInfo)},
                                    {"GetVersionExA", 0, Proc(&GetVersionExA)},
                                    {"GetProductInfo", 0, Proc(&GetProductInfo)},
                                    {"VerifyVersionInfoW", 0, Proc(&VerifyVersionInfoW)},
                                    {"VerSetConditionMask", 0, Proc(&VerSetConditionMask)},
                                    {"GetTickCount64", 0, Proc(&GetTickCount64)},
                                    {"CreateToolhelp32Snapshot", 0, Proc(&CreateToolhelp32Snapshot)},
                                    {"Process32First", 0, Proc(&Process32First)},
                                    {"Process32Next", 0, Proc(&Process32Next)},
                                    {"SetErrorMode", 0, Proc(&SetErrorMode)}});
    RegisterModule("ntdll.dll", {{"RtlGetVersion", 0, Proc(&RtlGetVersion)}});
    RegisterModule("dwmapi.dll", {{"DwmIsCompositionEnabled", 0, Proc(&DwmIsCompositionEnabled)},
                                  {"DwmEnableComposition", 102, Proc(&DwmEnableComposition)}});
    RegisterModule("powrprof.dll", {{"CallNtPowerInformation", 0, Proc(&CallNtPowerInformation)}});
    RegisterModule("user32.dll", {{"GetLastInputInfo", 0, Proc(&GetLastInputInfo)},
                                  {"SystemParametersInfoA", 0, Proc(&SystemParametersInfoA)},
                                  {"MessageBoxA", 0, Proc(&MessageBoxA)},
                                  {"GetSystemMetrics", 0, Proc(&GetSystemMetrics)}});
    RegisterModule("advapi32.dll", {{"CheckTokenMembership", 0, Proc(&CheckTokenMembership)},
                                    {"AllocateAndInitializeSid", 0, Proc(&AllocateAndInitializeSid)},
                                    {"FreeSid", 0, Proc(&FreeSid)}});
    RegisterModule("ole32.dll", {{"CoInitialize", 0, Proc(&CoInitialize)},
                                 {"CoInitializeEx", 0, Proc(&CoInitializeEx)},
                                 {"CoUninitialize", 0, Proc(&CoUninitialize)},
                                 {"CoCreateInstance", 0, Proc(&CoCreateInstance)}});
    RegisterModule("dbghelp.dll", {{"MiniDumpWriteDump", 0, Proc(&MiniDumpWriteDump)}});
    RegisterModule("version.dll", {{"GetFileVersionInfoSizeA", 0, Proc(&GetFileVersionInfoSizeA)},
                                   {"GetFileVersionInfoA", 0, Proc(&GetFileVersionInfoA)},
                                   {"VerQueryValueA", 0, Proc(&VerQueryValueA)}});
    // Asked only during the single registration, so a later change in the answer has no effect in
    // this process.
    if (MprPresent()) RegisterModule("mpr.dll", {{"PwdChangePasswordA", 0, Proc(&PwdChangePasswordA)}});
  });
}

}  // namespace Platform
