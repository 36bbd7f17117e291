// Modules: the executable itself, and modules provided by tests through
// RegisterModule. No other module exists here, so LoadLibraryA of any other
// name fails with ERROR_MOD_NOT_FOUND.
#include "process/Process.h"

#include <platform/testing.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace Platform {
namespace {

// Serves the Win32 module calls from a table keyed by normalised file name, which RegisterModule
// and ProvideBuiltinModule fill. A provided module's handle is the address of its ProvidedModule,
// so it holds until UnregisterModule erases the entry. LoadLibraryA raises loads and FreeLibrary
// lowers it; GetModuleHandleA finds a provided module only while the count is above 0. The
// executable is not in the table and has a handle of its own. One mutex guards the table and the
// modules in it.
struct ProvidedModule {
  std::string fileName;
  std::vector<ModuleExport> exports;
  int loads = 0;
};

struct ModuleTable {
  std::mutex lock;
  // The unique_ptr keeps each module at a fixed address while the map changes, which the handles
  // depend on.
  std::map<std::string, std::unique_ptr<ProvidedModule>> byName;
};

ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

// Only the address is used, as a non-null handle that no ProvidedModule can share.
char g_executableModule;

// "C:\Dir\BASS.DLL", "bass" and "Bass.dll" all give "bass.dll".
std::string ModuleKey(const std::string& name) {
  // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
  // kept.
  std::string key = name.substr(name.find_last_of("\\/") + 1);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  // A trailing dot asks for no extension: "Bass." gives "bass", while "bass" gives "bass.dll".
  if (!key.empty() && key.back() == '.') {
    key.pop_back();
  } else if (key.find('.') == std::string::npos) {
    key += ".dll";
  }
  return key;
}

// The provided module behind a handle; caller holds the lock.
ProvidedModule* FindLocked(ModuleTable& table, HMODULE module) {
  for (auto& entry : table.byName) {
    // The handle is compared and never dereferenced, so an unknown value just ends in null.
    if (reinterpret_cast<HMODULE>(entry.second.get()) == module) return entry.second.get();
  }
  return nullptr;
}

}  // namespace

HMODULE ExecutableModule() { return reinterpret_cast<HMODULE>(&g_executableModule); }

void RegisterModule(const std::string& fileName, const std::vector<ModuleExport>& exports) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::unique_ptr<ProvidedModule>& module = table.byName[ModuleKey(fileName)];
  // Registering a name again updates the same object, so handles already given out and the load
  // count carry over.
  if (!module) module = std::make_unique<ProvidedModule>();
  module->fileName = fileName.substr(fileName.find_last_of("\\/") + 1);
  module->exports = exports;
}

void ProvideBuiltinModule(const std::string& fileName, const std::vector<ModuleExport>& exports, bool resident) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::unique_ptr<ProvidedModule>& module = table.byName[ModuleKey(fileName)];
  if (module) return;
  module = std::make_unique<ProvidedModule>();
  module->fileName = fileName;
  module->exports = exports;
  // A count of 1 lets GetModuleHandleA find the module without a LoadLibraryA before it.
  module->loads = resident ? 1 : 0;
}

void UnregisterModule(const std::string& fileName) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // Destroys the module whatever its load count, so handles to it must not be used afterwards.
  table.byName.erase(ModuleKey(fileName));
}

}  // namespace Platform

extern "C" {

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return Platform::ExecutableModule();
  // Must come before the table lock is taken: ProvideBuiltinModule locks the same mutex, which is
  // not recursive.
  Platform::RegisterBuiltinModules();
  const std::string key = Platform::ModuleKey(lpModuleName);
  // Compared by file name alone and ahead of the table, so a provided module of the same name is
  // not found here.
  if (key == Platform::ModuleKey(Platform::ModulePath())) return Platform::ExecutableModule();
  Platform::ModuleTable& table = Platform::Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.byName.find(key);
  // A match does not raise the count, unlike LoadLibraryA.
  if (found != table.byName.end() && found->second->loads > 0) {
    return reinterpret_cast<HMODULE>(found->second.get());
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// Fills the buffer as Windows does: a path too long for it is cut to
// nSize - 1 characters, returns nSize and sets ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!hModule || hModule == Platform::ExecutableModule()) {
    path = Platform::ModulePath();
  } else {
    Platform::ModuleTable& table = Platform::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    Platform::ProvidedModule* module = Platform::FindLocked(table, hModule);
    if (!module) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // The folder is the same for every provided module, whatever path it was registered with.
    path = "C:\\Windows\\System32\\" + module->fileName;
  }
  // Has to precede the code below, where nSize - 1 would wrap around for 0.
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs room too: a path of 10 characters fits in 11. With nSize 10, nine
  // characters and the terminator are written and 10 is returned.
  if (path.size() >= nSize) {
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Platform::RegisterBuiltinModules();
  Platform::ModuleTable& table = Platform::Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.byName.find(Platform::ModuleKey(lpLibFileName));
  if (found == table.byName.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++found->second->loads;
  return reinterpret_cast<HMODULE>(found->second.get());
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  Platform::ModuleTable& table = Platform::Table();
  std::lock_guard<std::mutex> guard(table.lock);
  Platform::ProvidedModule* module = Platform::FindLocked(table, hModule);
  if (module && lpProcName) {
    for (const Platform::ModuleExport& entry : module->exports) {
      // A pointer value that fits in 16 bits is an ordinal, not a string, and must not reach
      // strcmp. An export with ordinal 0 can be found only by name, and one with a null name only
      // by ordinal.
      const WORD ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpProcName));
      const bool matches = IS_INTRESOURCE(lpProcName) ? entry.ordinal != 0 && entry.ordinal == ordinal
                                                      : entry.name && std::strcmp(entry.name, lpProcName) == 0;
      if (matches) return entry.proc;
    }
  }
  // The executable is a known handle without exports here, so it reports a missing procedure, not
  // a bad handle.
  SetLastError(module || hModule == Platform::ExecutableModule() ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  Platform::ModuleTable& table = Platform::Table();
  std::lock_guard<std::mutex> guard(table.lock);
  Platform::ProvidedModule* module = Platform::FindLocked(table, hLibModule);
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The count stops at 0 and the module stays in the table, so its handle remains valid and a
  // surplus call still returns TRUE.
  if (module->loads > 0) --module->loads;
  return TRUE;
}

}  // extern "C"
