// The executable's embedded resources: the table the build links in, or one
// set by SetResourceTable. Types and names are integer ids or upper-case
// strings; string requests match without regard to case, and "#123" is the
// id 123.
#include "process/Process.h"

#include <platform/resources.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Answers the Win32 resource calls from a flat table of entries, ended by one whose begin is null.
// A set table takes precedence over the linked one. A resource handle is a pointer to a table
// entry and a loaded resource is a pointer to its bytes, so nothing is copied or freed and a table
// must outlive the handles taken from it. Lookups and enumerations turn types and names into keys
// first, which gives them the same matching rules.
std::atomic<const PlatformResourceEntry*> g_table{nullptr};

const PlatformResourceEntry* Table() {
  const PlatformResourceEntry* table = g_table.load();
  return table ? table : calvorda_resource_table;
}

// A resource type or name: an id, or a string.
struct ResourceKey {
  // Meaningful only while name is null.
  UINT id;
  const char* name;
};

// Values in the integer range are ids and not pointers, so this test must come before value is
// dereferenced. The key borrows the string and does not copy it.
ResourceKey KeyOf(LPCSTR value) {
  if (IS_INTRESOURCE(value)) return {static_cast<UINT>(reinterpret_cast<ULONG_PTR>(value)), nullptr};
  if (value[0] == '#') return {static_cast<UINT>(std::strtoul(value + 1, nullptr, 10)), nullptr};
  return {0, value};
}

bool Matches(const ResourceKey& key, UINT id, const char* name) {
  // Ids and strings never match each other: a key with a name needs an entry with a name, and an
  // id needs an entry without one.
  return key.name ? name && strcasecmp(key.name, name) == 0 : !name && key.id == id;
}

// The value handed to an enumeration callback: MAKEINTRESOURCE or the name.
LPSTR ResourceValue(UINT id, const char* name) {
  return name ? const_cast<LPSTR>(name) : MAKEINTRESOURCEA(id);
}

// The resource-directory order: names sorted, then ids ascending.
bool Before(const ResourceKey& a, const ResourceKey& b) {
  if (a.name && b.name) return std::strcmp(a.name, b.name) < 0;
  // With one name and one id the name comes first, so 5, "ICON" and 3 sort as "ICON", 3, 5.
  if (a.name || b.name) return a.name != nullptr;
  return a.id < b.id;
}

// A null module stands for the executable; resources of other modules are not found.
bool IsExecutable(HMODULE module) { return !module || module == Platform::ExecutableModule(); }

}  // namespace

namespace Platform {
// Only the pointer is stored. Passing null brings back the linked table.
void SetResourceTable(const PlatformResourceEntry* table) { g_table = table; }
}  // namespace Platform

extern "C" {

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  const PlatformResourceEntry* table = Table();
  if (!IsExecutable(hModule) || !table || !lpName || !lpType) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const ResourceKey type = KeyOf(lpType);
  const ResourceKey name = KeyOf(lpName);
  // Tells the two failures apart: an unknown type, or a known type without the requested name.
  bool typeFound = false;
  for (const PlatformResourceEntry* entry = table; entry->begin; ++entry) {
    if (!Matches(type, entry->typeId, entry->typeName)) continue;
    typeFound = true;
    if (Matches(name, entry->nameId, entry->name)) {
      // The first matching entry wins if the table holds duplicates.
      return reinterpret_cast<HRSRC>(const_cast<PlatformResourceEntry*>(entry));
    }
  }
  SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  if (!IsExecutable(hModule) || !hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The result points straight at the entry's bytes, which is why LockResource can return its
  // argument unchanged.
  return const_cast<unsigned char*>(reinterpret_cast<const PlatformResourceEntry*>(hResInfo)->begin);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  if (!IsExecutable(hModule) || !hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  const PlatformResourceEntry* entry = reinterpret_cast<const PlatformResourceEntry*>(hResInfo);
  // end points one past the last byte, so the difference is the size.
  return static_cast<DWORD>(entry->end - entry->begin);
}

BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }  // resources stay mapped, as on Windows

BOOL WINAPI EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam) {
  const PlatformResourceEntry* table = Table();
  if (!IsExecutable(hModule) || !table || !lpEnumFunc) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  // Collects each type once, since the table has an entry per resource and a type can recur. Names
  // that differ only in case count as one type, and the first spelling is kept.
  std::vector<ResourceKey> types;
  for (const PlatformResourceEntry* entry = table; entry->begin; ++entry) {
    const ResourceKey type{entry->typeId, entry->typeName};
    if (std::none_of(types.begin(), types.end(),
                     [&](const ResourceKey& known) { return Matches(known, type.id, type.name); })) {
      types.push_back(type);
    }
  }
  std::sort(types.begin(), types.end(), Before);
  for (const ResourceKey& type : types) {
    // A callback that returns FALSE ends the enumeration, and the function then returns FALSE
    // without setting an error.
    if (!lpEnumFunc(hModule, ResourceValue(type.id, type.name), lParam)) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam) {
  const PlatformResourceEntry* table = Table();
  if (!IsExecutable(hModule) || !table || !lpType || !lpEnumFunc) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  const ResourceKey type = KeyOf(lpType);
  std::vector<ResourceKey> names;
  for (const PlatformResourceEntry* entry = table; entry->begin; ++entry) {
    // Names are not checked for duplicates, so an entry that occurs twice is reported twice.
    if (Matches(type, entry->typeId, entry->typeName)) names.push_back({entry->nameId, entry->name});
  }
  if (names.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::sort(names.begin(), names.end(), Before);
  for (const ResourceKey& name : names) {
    // The callback gets the type just as the caller passed it, so a request for "#10" arrives as
    // that string and not as the id.
    if (!lpEnumFunc(hModule, lpType, ResourceValue(name.id, name.name), lParam)) return FALSE;
  }
  return TRUE;
}

}  // extern "C"
