// "MPR.DLL": the system's screen-saver password change lies outside this
// machine, so the call is only written to the UI journal. The module is
// absent when the machine's "MprAbsent" parameter is "1".
#include <windows.h>

#include "user/MachineState.h"

#include <string>
#include <vector>

#include <unistd.h>

namespace Platform {

void AppendUiJournal(const std::vector<std::string>& fields);

DWORD WINAPI PwdChangePasswordA(LPCSTR lpcRegkeyname, HWND hwnd, DWORD dwReserved1, DWORD dwReserved2) {
  AppendUiJournal({"PwdChangePassword", std::to_string(getpid()), lpcRegkeyname ? lpcRegkeyname : "",
                   std::to_string(reinterpret_cast<ULONG_PTR>(hwnd)),
                   std::to_string(dwReserved1) + " " + std::to_string(dwReserved2)});
  return 0;
}

bool MprPresent() { return MachineValue("Desktop/parameters", "MprAbsent") != "1"; }

}  // namespace Platform
