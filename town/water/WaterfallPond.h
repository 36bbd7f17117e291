// The water material: its texture slots, the projection of the surface into
// the water's textures and the objects of its depth passes.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

class GeomObject;

class CWaterfallPond {
 public:
  // Texture slots, in the order the effect receives them.
  enum TextureSlot {
    TextureDiffuse,
    TextureReflection,
    TextureRefraction,
    TextureSpecular,
    TextureEnvironment,
    TextureBump,
    TextureBump1,
    TextureBump2,
    TextureSlotCount
  };

  CWaterfallPond();

  void SetTexture(TextureSlot slot, IDirect3DBaseTexture9* texture);
  IDirect3DBaseTexture9* GetTexture(TextureSlot slot) const { return m_Textures[slot]; }
  void SetEffectFile(const std::string& name) { m_EffectFile = name; }
  const std::string& GetEffectFile() const { return m_EffectFile; }

  // Stored as given; the effect is sent (x / 2, y / 2, 1, 1) and (x, -y, 0, 0).
  void SetProjectionScale(const D3DXVECTOR4& scale) { m_ProjectionScale = scale; }
  void SetProjectionShift(const D3DXVECTOR2& shift) { m_ProjectionShift = shift; }
  const D3DXVECTOR4& GetProjectionScale() const { return m_ProjectionScale; }
  const D3DXVECTOR2& GetProjectionShift() const { return m_ProjectionShift; }

  void AddDepthObject(GeomObject* object) { m_DepthObjects.push_back(object); }
  void AddReflectionDepthObject(GeomObject* object) { m_ReflectionDepthObjects.push_back(object); }
  const std::vector<GeomObject*>& GetDepthObjects() const { return m_DepthObjects; }
  const std::vector<GeomObject*>& GetReflectionDepthObjects() const { return m_ReflectionDepthObjects; }

  D3DXVECTOR3 m_WaterPosition;
  bool m_bUseReflectionDepth = true;

 private:
  IDirect3DBaseTexture9* m_Textures[TextureSlotCount] = {};
  std::string m_EffectFile = "water.fx";
  D3DXVECTOR4 m_ProjectionScale;
  D3DXVECTOR2 m_ProjectionShift;
  std::vector<GeomObject*> m_DepthObjects;
  std::vector<GeomObject*> m_ReflectionDepthObjects;
};
