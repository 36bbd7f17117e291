// A render-target texture created on first use, released on device loss
// and shared by reference counting.
#pragma once

#include <d3d9.h>

#include <Engine/RefCounter.h>

#include "ComHolder.h"
#include "DeviceObject.h"

class CManagedTexture : public CDeviceObject, public RefCounter {
 public:
  CManagedTexture(UINT width, UINT height, D3DFORMAT format);
  ~CManagedTexture() override;

  // The texture, created first when absent; null when creation fails (the
  // next call tries again).
  IDirect3DTexture9* GetTexture();

  void OnLostDevice() override;

  ComHolder<IDirect3DTexture9> m_pTexture;
  UINT m_Width;
  UINT m_Height;
  UINT m_MipLevels = 1;
  D3DFORMAT m_Format;
  DWORD m_Usage = D3DUSAGE_RENDERTARGET;
  D3DPOOL m_Pool = D3DPOOL_DEFAULT;
};
