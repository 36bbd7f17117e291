// The dedicated memory of the display adapter that drives a monitor.
#pragma once

#include <windows.h>

// The Plug-and-Play device ID of the monitor's display device (through
// DirectDraw's display list and the desktop's display devices) into a
// buffer of 512 characters; E_FAIL when it cannot be found.
HRESULT GetDisplayDeviceId(HMONITOR hMonitor, WCHAR* pszDeviceId);
// The "AdapterRAM" of the WMI video controller with that device ID; E_FAIL
// with the count 0 when there is no device ID or no such controller.
HRESULT QueryAdapterRam(HMONITOR hMonitor, DWORD* pdwAdapterRam);
// The display memory that the DirectX diagnostics report for the device.
HRESULT QueryDxDiagVideoMemory(HMONITOR hMonitor, DWORD* pdwDisplayMemory);
