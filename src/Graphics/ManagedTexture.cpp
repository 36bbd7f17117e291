#include "ManagedTexture.h"

#include "DeviceStateManager.h"

CManagedTexture::CManagedTexture(UINT width, UINT height, D3DFORMAT format)
    : m_Width(width), m_Height(height), m_Format(format) {}

CManagedTexture::~CManagedTexture() { OnLostDevice(); }

IDirect3DTexture9* CManagedTexture::GetTexture() {
  if (!m_pTexture) {
    IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice;
    if (FAILED(device->CreateTexture(m_Width, m_Height, m_MipLevels, m_Usage, m_Format, m_Pool, &m_pTexture,
                                     nullptr)))
      m_pTexture = nullptr;
  }
  return m_pTexture;
}

void CManagedTexture::OnLostDevice() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
}
