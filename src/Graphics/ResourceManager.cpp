/*
 * Sums the byte sizes of the textures handed to it in one total, held by a single manager that is
 * built on first use and destroyed at program exit.
 */
#include "ResourceManager.h"

#include "DeviceStateManager.h"
#include "Log.h"

#include <memory>

namespace {
std::unique_ptr<CResourceManager> s_pResourceManager;
}

CResourceManager* CResourceManager::Instance() {
  if (!s_pResourceManager) s_pResourceManager.reset(new CResourceManager);
  return s_pResourceManager.get();
}

void CResourceManager::AddTexture(IDirect3DBaseTexture9* texture) {
  // The reported type decides which downcast below is valid and which size helper applies.
  D3DRESOURCETYPE type = texture->GetType();
  switch (type) {
    case D3DRTYPE_TEXTURE:
      m_TextureBytes += GetTextureByteSize(static_cast<IDirect3DTexture9*>(texture));
      break;
    case D3DRTYPE_CUBETEXTURE:
      m_TextureBytes += GetCubeTextureByteSize(static_cast<IDirect3DCubeTexture9*>(texture));
      break;
    default:
      LogPrintf(MainLog, "CResourceManager: unknown texture type: %u\n", static_cast<unsigned>(type));
      break;
  }
}
