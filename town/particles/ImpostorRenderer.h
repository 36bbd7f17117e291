// Far scenery drawn as cards: every mesh of the objects named by a pattern,
// batched per material into one indexed draw whose vertex shader turns each
// card about the vertical axis toward the eye.
#pragma once

#include "BufferManager.h"
#include "ComHolder.h"
#include "DeviceObject.h"

#include <Engine/Effect.h>
#include <Engine/Technique.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class GeomObject;
class Material;
class Object;
class Scene;

// One corner of a card: its object's world position, the texture
// coordinates and the corner's offset across (x) and up (z).
struct ImpostorVertex {
  float x, y, z;
  float u, v;
  float dx, dz;
};
static_assert(sizeof(ImpostorVertex) == 28, "impostor vertex");

// One mesh of one object.
typedef std::pair<GeomObject*, unsigned> ImpostorMeshRef;

class CImpostorRenderer : public CDeviceObject {
 public:
  CImpostorRenderer(Material* material, const std::vector<ImpostorMeshRef>& meshes);
  ~CImpostorRenderer() override;

  void Render(Object* camera);
  // The vertex buffer goes with the device; the next draw makes it again.
  void OnLostDevice() override;

  uint32_t m_nIndexCount = 0;
  uint32_t m_nVertexCount = 0;
  DWORD m_FVF = D3DFVF_XYZ | D3DFVF_TEX2;
  ComHolder<IDirect3DVertexBuffer9> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  // The cards' bytes, kept to fill a new vertex buffer after a reset.
  std::vector<ImpostorVertex> m_Vertices;
  bool m_bEffectLoaded = false;
  Effect m_Effect;
  Technique m_Technique;
  IDirect3DBaseTexture9* m_pTexture = nullptr;  // the material's
  DWORD m_AlphaRef = 127;

 private:
  bool CreateVertexBuffer();
};

typedef std::vector<std::unique_ptr<CImpostorRenderer>> ImpostorList;

// Appends one renderer per material of the meshes of every geometry object
// whose whole name matches `pattern`, then takes those objects out of the
// scene and destroys them; their children stay, hidden.
void BuildImpostorRenderers(ImpostorList& list, Scene* scene, const std::string& pattern);
