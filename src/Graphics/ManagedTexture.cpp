/*
 * Defers creation to GetTexture, which tests the held pointer on each call, so dropping it in
 * OnLostDevice is enough to have the texture rebuilt.
 */
#include "ManagedTexture.h"

#include "DeviceStateManager.h"

CManagedTexture::CManagedTexture(UINT width, UINT height, D3DFORMAT format)
    : m_Width(width), m_Height(height), m_Format(format) {}

CManagedTexture::~CManagedTexture() { OnLostDevice(); }

IDirect3DTexture9* CManagedTexture::GetTexture() {
  if (!m_pTexture) {
    IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice;
    if (FAILED(device->CreateTexture(m_Width, m_Height, m_MipLevels, m_Usage, m_Format, m_Pool, m_pTexture.Out(),
                                     nullptr)))
      m_pTexture.Reset();
  }
  return m_pTexture.Get();
}

// Default-pool resources must be released before a device reset.
void CManagedTexture::OnLostDevice() {
  m_pTexture.Reset();
}
