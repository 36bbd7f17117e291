// One pixel of the device's render target, read back through a system
// memory copy.
#pragma once

#include <d3d9.h>

inline DWORD TargetPixel(IDirect3DDevice9* device, UINT x, UINT y) {
  IDirect3DSurface9* target = nullptr;
  device->GetRenderTarget(0, &target);
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  device->GetRenderTargetData(target, copy);
  D3DLOCKED_RECT locked;
  copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  const DWORD pixel = static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x];
  copy->UnlockRect();
  copy->Release();
  target->Release();
  return pixel;
}
