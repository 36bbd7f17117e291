// Mip levels the texture-map loaders create their textures with.
#pragma once

struct TextureMipLevels {
  int diffuse;       // diffuse maps, projection maps too
  int diffuseAlpha;
  int light;
  int alpha;
};

extern TextureMipLevels g_TextureMipLevels;
