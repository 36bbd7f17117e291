// The running executable as the process's other parts see it.
#pragma once

#include <windows.h>

#include <string>

namespace Platform {
// The Windows path of the running executable (in the program's folder set
// by SetProgramFolder when there is one).
std::string ModulePath();
// The executable's module handle (GetModuleHandleA(NULL)).
HMODULE ExecutableModule();
}  // namespace Platform
