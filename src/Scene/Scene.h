// The scene: a device, its node tree and the textures its packs loaded.
#pragma once

#include <d3d9.h>

#include "TexMap.h"

class Scene {
 public:
  explicit Scene(IDirect3DDevice9* device);
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  // Releases every cached texture.
  ~Scene();

  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  TextureCache& GetTextureCache() { return m_TextureCache; }

 private:
  IDirect3DDevice9* m_pDevice;
  TextureCache m_TextureCache;
};
