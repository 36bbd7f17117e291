// ObtainUserAgentString: the machine's user-agent text from its registry.
#include <windows.h>
#include <urlmon.h>

#include <cstring>
#include <string>

namespace {

// Supplies the user-agent text from a registry value under HKEY_LOCAL_MACHINE, with this constant
// for a key or value that cannot be read. ObtainUserAgentString copies it into the caller's buffer
// and reports the size, including the terminator.
constexpr const char* kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 10.0; Win64; x64; Trident/7.0)";

std::string MachineUserAgent() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLATFORM_USER_AGENT_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return kDefaultUserAgent;
  }
  std::string text = kDefaultUserAgent;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, PLATFORM_USER_AGENT_VALUE, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // The extra zero byte ends the text even when the stored value has no terminator; c_str() then
    // cuts at the first zero.
    std::string buffer(size + 1, '\0');
    if (RegQueryValueExA(key, PLATFORM_USER_AGENT_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&buffer[0]),
                         &size) == ERROR_SUCCESS) {
      text = buffer.c_str();
    }
  }
  RegCloseKey(key);
  return text;
}

}  // namespace

extern "C" HRESULT WINAPI ObtainUserAgentString(DWORD, LPSTR pcszUAOut, DWORD* cbSize) {
  if (!pcszUAOut || !cbSize) return E_INVALIDARG;
  const std::string text = MachineUserAgent();
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  // Nothing is copied into a short buffer; the caller learns the needed size and can retry.
  if (*cbSize < needed) {
    *cbSize = needed;
    return E_OUTOFMEMORY;
  }
  std::memcpy(pcszUAOut, text.c_str(), needed);
  *cbSize = needed;
  return S_OK;
}
