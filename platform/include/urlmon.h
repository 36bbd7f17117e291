// urlmon: the machine's user-agent text.
#pragma once

#include <platform/wintypes.h>

// The registry place of the simulated machine's user-agent text (a REG_SZ
// under HKEY_LOCAL_MACHINE); without it the machine's default is used.
#define PLATFORM_USER_AGENT_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"
#define PLATFORM_USER_AGENT_VALUE "User Agent"

extern "C" {
// Copies the user-agent text with its terminating zero into pcszUAOut,
// whose size *cbSize gives; E_OUTOFMEMORY with the size needed in *cbSize
// when it does not fit.
HRESULT WINAPI ObtainUserAgentString(DWORD dwOption, LPSTR pcszUAOut, DWORD* cbSize);
}
