// Bookkeeping of the textures the renderer creates: one running byte total.
#pragma once

#include <d3d9.h>

class CResourceManager {
 public:
  // The manager, created on first use; never null.
  static CResourceManager* Instance();

  // Adds the byte size of a texture or cube texture to the total; any other
  // resource type is logged and not counted.
  void AddTexture(IDirect3DBaseTexture9* texture);

  unsigned int m_TextureBytes = 0;
};
