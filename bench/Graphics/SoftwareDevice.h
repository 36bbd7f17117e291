// A small software device with the device-state manager bound to it, for
// the benchmarks of one run; the manager and device go with it.
#pragma once

#include <d3d9.h>
#include <platform/d3d9_testing.h>

#include "DeviceStateManager.h"

struct SoftwareDevice {
  SoftwareDevice() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device);
    DeviceStateManager::Instance()->ResetStateCache(device);
  }
  ~SoftwareDevice() {
    DeviceStateManager::Destroy();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
  SoftwareDevice(const SoftwareDevice&) = delete;
  SoftwareDevice& operator=(const SoftwareDevice&) = delete;

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};
