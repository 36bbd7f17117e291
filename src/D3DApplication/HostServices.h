// What the renderer shares with the host program: the analytics switch, the
// client identifier, the session count, and the DirectDraw memory probe.
#pragma once

#include <windows.h>

#include <string>

struct ClientGuid {
  std::string id;
  bool isNew = false;
};

bool IsAnalyticsDisabled();
ClientGuid GetClientGuid();
DWORD IncrementSessionCount();

// Total video memory from DirectDraw (DDRAW.DLL loaded by name); 0 on failure.
DWORD QueryDirectDrawVideoMemory();
