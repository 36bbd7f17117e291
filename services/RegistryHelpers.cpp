// Registry helpers and the WOW64 test.
#include "RegistryHelpers.h"

#include <cstring>
#include <vector>

namespace {

typedef BOOL(WINAPI* IsWow64ProcessProc)(HANDLE process, PBOOL wow64);

// The flag is added only under WOW64; elsewhere the process's own view is used.
REGSAM ViewFlag(bool use64BitView) { return use64BitView && IsWow64() ? KEY_WOW64_64KEY : 0; }

// Opens the key and checks that name is a value of the given type; its size
// in size.
HRESULT OpenTypedValue(HKEY root, const char* subkey, const char* name, DWORD wantedType, bool use64BitView,
                       HKEY& key, DWORD& size) {
  // On success the key stays open and the caller must close it; on failure there is nothing left
  // to close.
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ | ViewFlag(use64BitView), &key) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0;
  size = 0;
  // The null data pointer asks for the type and size only.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != wantedType) {
    RegCloseKey(key);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace

bool IsWow64() {
  HMODULE kernel = GetModuleHandleA("kernel32");
  FARPROC nativeSystemInfo = GetProcAddress(kernel, "GetNativeSystemInfo");
  FARPROC isWow64Process = GetProcAddress(kernel, "IsWow64Process");
  // GetNativeSystemInfo is never called; its presence is merely a condition for asking
  // IsWow64Process.
  if (!nativeSystemInfo || !isWow64Process) return false;
  BOOL wow64 = FALSE;
  if (!reinterpret_cast<IsWow64ProcessProc>(reinterpret_cast<void*>(isWow64Process))(GetCurrentProcess(), &wow64)) return false;
  return wow64 != FALSE;
}

HRESULT ReadRegistryValue(HKEY root, const char* subkey, const char* name, std::string& value, bool use64BitView) {
  HKEY key;
  DWORD size = 0;
  if (FAILED(OpenTypedValue(root, subkey, name, REG_SZ, use64BitView, key, size))) return E_FAIL;
  // The buffer has exactly the size just reported. A value that grows before the second query
  // makes that query fail, and the result is E_FAIL.
  std::vector<char> data(size);
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return E_FAIL;
  }
  // Closing comes before the assignment, so a failed close also leaves the caller's value
  // untouched.
  if (RegCloseKey(key) != ERROR_SUCCESS) return E_FAIL;
  // The text ends at its first zero byte or at the returned size.
  if (size != 0) value.assign(data.data(), strnlen(data.data(), size));
  return S_OK;
}

HRESULT ReadRegistryDword(HKEY root, const char* subkey, const char* name, DWORD& value, bool use64BitView) {
  HKEY key;
  DWORD size = 0;
  if (FAILED(OpenTypedValue(root, subkey, name, REG_DWORD, use64BitView, key, size))) return E_FAIL;
  // Reads into a local so that a failure leaves the caller's number as it was.
  DWORD number = value;
  // On input this is the buffer's capacity, 4 bytes, whatever size the first query reported.
  size = sizeof number;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return E_FAIL;
  }
  if (RegCloseKey(key) != ERROR_SUCCESS) return E_FAIL;
  value = number;
  return S_OK;
}

HRESULT WriteRegistryValue(HKEY root, const char* subkey, const char* name, const std::string& value,
                           bool use64BitView) {
  HKEY key;
  if (RegCreateKeyExA(root, subkey, 0, const_cast<LPSTR>(""), 0, KEY_SET_VALUE | ViewFlag(use64BitView), nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  // The size leaves out the terminating zero, so readers must go by the stored length, as
  // ReadRegistryValue does with strnlen.
  if (RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                     static_cast<DWORD>(value.size())) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return E_FAIL;
  }
  // Asks for the change to be written to disk now; the results of the flush and the close do not
  // affect the return value.
  RegFlushKey(key);
  RegCloseKey(key);
  return S_OK;
}

HRESULT DeleteRegistryValue(HKEY root, const char* subkey, const char* name, bool use64BitView) {
  HKEY key;
  if (RegOpenKeyExA(root, subkey, 0, KEY_SET_VALUE | ViewFlag(use64BitView), &key) != ERROR_SUCCESS) return E_FAIL;
  // The result is kept until the key is closed, so a failed deletion does not leak the handle. A
  // value that does not exist gives E_FAIL.
  const LONG deleted = RegDeleteValueA(key, name);
  const LONG closed = RegCloseKey(key);
  return deleted == ERROR_SUCCESS && closed == ERROR_SUCCESS ? S_OK : E_FAIL;
}
