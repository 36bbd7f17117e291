// The running executable as the process's other parts see it.
#pragma once

#include <windows.h>
#include <platform/testing.h>

#include <string>
#include <vector>

namespace Platform {
// The Windows path of the running executable (in the program's folder set
// by SetProgramFolder when there is one).
std::string ModulePath();
// The executable's module handle (GetModuleHandleA(NULL)).
HMODULE ExecutableModule();
// Provides a built-in system module unless the name is taken (by a test);
// a resident one counts as loaded from the start.
void ProvideBuiltinModule(const std::string& fileName, const std::vector<ModuleExport>& exports, bool resident);
// Provides the platform's built-in system modules once (modules/).
void RegisterBuiltinModules();
}  // namespace Platform
