// The display tables of the settings dialog: the Direct3D 9 adapters with
// the full-screen modes each can render in, and the monitors beside them
// (entry i of one belongs to entry i of the other).
#pragma once

#include <d3d9.h>
#include <windows.h>

const DWORD kMaxDisplayAdapters = 10;  // adapter entries; at most 9 are filled
const DWORD kMaxMonitors = 9;
const DWORD kMaxDisplayDevices = 5;
const DWORD kMaxDisplayModes = 150;
const DWORD kDisplayTextLength = 128;

struct DisplayModeEntry {
  DWORD Width;
  DWORD Height;
  D3DFORMAT Format;
  DWORD dwBehavior;  // D3DCREATE_HARDWARE_VERTEXPROCESSING or D3DCREATE_SOFTWARE_VERTEXPROCESSING
  D3DFORMAT DepthStencilFormat;
};

struct DisplayDeviceEntry {
  D3DDEVTYPE DeviceType;  // always the hardware device
  D3DCAPS9 d3dCaps;
  const char* strDesc;  // "HAL"
  BOOL bCanDoWindowed;
  DWORD dwNumModes;
  DisplayModeEntry modes[kMaxDisplayModes];
  DWORD dwCurrentMode;
  BOOL bWindowed;
  D3DMULTISAMPLE_TYPE MultiSampleType;  // always none
};

struct DisplayAdapterEntry {
  D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
  D3DDISPLAYMODE d3ddmDesktop;
  DWORD dwNumDevices;  // 0 or 1
  DisplayDeviceEntry devices[kMaxDisplayDevices];
  DWORD dwCurrentDevice;  // always 0
};

struct MonitorEntry {
  char strDescription[kDisplayTextLength];  // the adapter's description
  char strName[kDisplayTextLength];         // what the monitor list shows
  HMONITOR hMonitor;
  RECT rcScreen;  // desktop coordinates
  int iAdapter;   // -1 when not set
};
