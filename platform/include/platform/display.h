// The simulated display hardware: one description in the machine root
// ("Hardware\display.json"), shared by every process of the machine. The
// Direct3D 9 object, the display-device and monitor functions and the
// video-memory probes all read it; tests write it.
//
// Without a file the machine has one adapter on one monitor: a 1024 x 768
// X8R8G8B8 desktop at 60 Hz, modes from 640 x 480 to 1920 x 1080 in R5G6B5
// and X8R8G8B8, 512 MiB and a shader-model-3 device.
#pragma once

#include <platform/wintypes.h>

#include <string>
#include <vector>

namespace Platform {

struct DisplayMode {
  UINT width = 0;
  UINT height = 0;
  UINT refreshRate = 0;
  DWORD format = 0;  // a D3DFORMAT value
};

struct DisplayAdapter {
  // Adapter identifier (D3DADAPTER_IDENTIFIER9).
  std::string description = "Calvorda Software Adapter";
  std::string driver = "calvsw.dll";
  std::string deviceName = "\\\\.\\DISPLAY1";  // "\\.\DISPLAYn"
  DWORD vendorId = 0x10DE;
  DWORD deviceId = 0x0A20;
  DWORD subSysId = 0x00011043;
  DWORD revision = 0xA2;
  ULONGLONG driverVersion = 0x0008000F000B0C4DULL;  // product, version, subversion, build
  DWORD whqlLevel = 1;
  // Display device (EnumDisplayDevicesA) and probes.
  std::string pnpDeviceId = "PCI\\VEN_10DE&DEV_0A20&SUBSYS_00011043&REV_A2";
  ULONGLONG memoryBytes = 512ull * 1024 * 1024;
  bool attachedToDesktop = true;
  bool primary = true;
  bool mirroringDriver = false;
  // Monitor of the display.
  std::string monitorName = "\\\\.\\DISPLAY1\\Monitor0";
  std::string monitorDescription = "Generic PnP Monitor";
  // The monitor's hardware id (maker and product code, the second part of
  // its device id "MONITOR\<id>\..." and of its WMI WmiMonitorID instance
  // name) and the friendly name WMI reports; an empty id: no WMI instance.
  std::string monitorHardwareId = "CLV0A01";
  std::string monitorFriendlyName;
  bool monitorActive = true;  // the monitor device's state bit 0
  LONG desktopLeft = 0;  // position on the virtual desktop
  LONG desktopTop = 0;
  DisplayMode desktopMode{1024, 768, 60, 22};
  // Every mode of every format; an empty list stands for DefaultDisplayModes.
  std::vector<DisplayMode> modes;
  // Direct3D device of the adapter.
  UINT masterAdapter = 0;  // ordinal of the adapter group's master
  bool pow2Textures = false;
  bool streamOffset = true;
  DWORD vertexShaderVersion = 0x0300;  // major << 8 | minor
  DWORD pixelShaderVersion = 0x0300;
};

struct DisplayDescription {
  std::vector<DisplayAdapter> adapters;
  // false: Direct3DCreate9 answers null (no Direct3D 9 runtime).
  bool direct3D9 = true;
};

// The default machine's description; DefaultDisplayModes is its mode list.
DisplayDescription DefaultDisplayDescription();
std::vector<DisplayMode> DefaultDisplayModes();
// Reads the machine's description (the default when there is none or it
// cannot be read).
DisplayDescription GetDisplayDescription();
// Writes the machine's description; an empty adapter list removes it.
void SetDisplayDescription(const DisplayDescription& description);

// The monitor handle of a display (adapter index), stable for the machine.
HMONITOR DisplayMonitorHandle(UINT adapter);
// The adapter index of a monitor handle, or -1.
int DisplayAdapterOfMonitor(HMONITOR monitor);

}  // namespace Platform
