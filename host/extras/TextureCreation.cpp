// The device-state manager's host-only creation helpers.
#include "TextureCreation.h"

#include "DeviceStateManager.h"

// A failed description query also gives 0, so callers can add the result to a counter without
// checking it first.
UINT GetSurfaceByteSize(IDirect3DSurface9* surface) {
  if (!surface) return 0;
  D3DSURFACE_DESC desc;
  if (FAILED(surface->GetDesc(&desc))) return 0;
  return GetSurfaceDescByteSize(desc);
}

namespace {

// Counts only when creation succeeded and left a texture behind, so a failed load changes neither
// counter. The same byte count goes to the total and to the category; a change to one sum must be
// matched in the other.
void CountLoadedTexture(DWORD* counters, HRESULT hr, IDirect3DTexture9* texture) {
  if (FAILED(hr) || !texture) return;
  const UINT bytes = GetTextureByteSize(texture);
  counters[DeviceStateManager::kTotal] += bytes;
  counters[DeviceStateManager::kLoadedTextures] += bytes;
}

}  // namespace

HRESULT DeviceStateManager::CreateTextureFromFile(const char* fileName, IDirect3DTexture9** texture) {
  const HRESULT hr = D3DXCreateTextureFromFileA(m_pDevice, fileName, texture);
  // The argument is evaluated even after a failed creation, so the caller's out-pointer is tested
  // before it is read.
  CountLoadedTexture(m_Counters, hr, texture ? *texture : nullptr);
  return hr;
}

HRESULT DeviceStateManager::CreateTextureFromResourceDefault(HMODULE module, const char* resource,
                                                             IDirect3DTexture9** texture) {
  const HRESULT hr = D3DXCreateTextureFromResourceA(m_pDevice, module, resource, texture);
  CountLoadedTexture(m_Counters, hr, texture ? *texture : nullptr);
  return hr;
}

HRESULT DeviceStateManager::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                      D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                                      BOOL discard, IDirect3DSurface9** surface,
                                                      HANDLE* sharedHandle) {
  const HRESULT hr = m_pDevice->CreateDepthStencilSurface(width, height, format, multiSample, multisampleQuality,
                                                          discard, surface, sharedHandle);
  // The size comes from the surface the device made, not from the arguments, so the pointer must
  // be known to be filled before it is measured.
  if (SUCCEEDED(hr) && surface && *surface) {
    const UINT bytes = GetSurfaceByteSize(*surface);
    m_Counters[kTotal] += bytes;
    m_Counters[kDepthStencil] += bytes;
  }
  return hr;
}
