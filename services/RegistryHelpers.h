// Single registry values in the view both programs share, and the WOW64
// test.
#pragma once

#include <windows.h>

#include <string>

// True when the process is a 32-bit process on 64-bit Windows.
bool IsWow64();

// Each helper returns S_OK or E_FAIL and never logs; on failure the output
// stays as it was. use64BitView adds KEY_WOW64_64KEY under WOW64.
HRESULT ReadRegistryValue(HKEY root, const char* subkey, const char* name, std::string& value, bool use64BitView);
HRESULT ReadRegistryDword(HKEY root, const char* subkey, const char* name, DWORD& value, bool use64BitView);
// Writes a REG_SZ value without its terminating zero, creating the key path.
HRESULT WriteRegistryValue(HKEY root, const char* subkey, const char* name, const std::string& value,
                           bool use64BitView);
HRESULT DeleteRegistryValue(HKEY root, const char* subkey, const char* name, bool use64BitView);
