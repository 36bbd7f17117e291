// The software device of the scene tools: a windowed back buffer of the
// given size with a 24-bit depth buffer, on the tools' placeholder window.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <cstdio>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Storage.h"
#include <Engine/EffectManager.h>

inline IDirect3DDevice9* CreateToolDevice(IDirect3D9* d3d, UINT width, UINT height) {
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.BackBufferWidth = width;
  parameters.BackBufferHeight = height;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.SwapEffect = D3DSWAPEFFECT_COPY;
  parameters.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  parameters.Windowed = TRUE;
  parameters.EnableAutoDepthStencil = TRUE;
  parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* device = nullptr;
  if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, parameters.hDeviceWindow,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
    return nullptr;
  return device;
}

// The engine of a scene tool: the device, the state cache and the effect
// manager over the main storage, with the renderer's widest camera aspect.
// Null (and a line naming the tool) when no device can be made.
inline IDirect3DDevice9* StartToolEngine(IDirect3D9* d3d, UINT width, UINT height, const char* tool) {
  IDirect3DDevice9* device = CreateToolDevice(d3d, width, height);
  if (!device) {
    std::fprintf(stderr, "%s: no device\n", tool);
    return nullptr;
  }
  DeviceStateManager::Instance()->ResetStateCache(device);
  EffectManager::Instance(Storage::GetMainStorage());
  Camera::MaxCameraAspect = 32.0f / 9.0f;
  return device;
}
