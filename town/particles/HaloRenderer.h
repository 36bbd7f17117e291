// The glow round the town's static lights: one camera-facing quad per
// placeholder object named prefix_group_N, all drawn in one indexed call
// with the effect "InstHalos".
#pragma once

#include "BufferManager.h"
#include "ComHolder.h"
#include "DeviceObject.h"

#include <Engine/Effect.h>
#include <Engine/Technique.h>

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Object;
class Scene;
class TuningControl;

struct HaloGroup {
  std::vector<D3DXVECTOR3> positions;
  float size = 0, shift = 0, unityDistance = 0;
  float r = 0, g = 0, b = 0, a = 0;
};

// One corner of a halo quad.
struct HaloVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
  float size, shift, unityDistance;
};
static_assert(sizeof(HaloVertex) == 36, "halo vertex");

class CHaloRenderer : public CDeviceObject {
 public:
  CHaloRenderer() = default;
  ~CHaloRenderer() override;

  // Turns every geometry object whose whole name matches
  // prefix_(group)_digits into a halo of that group and removes it.
  void Build(const std::string& prefix, Scene* scene, TuningControl* tuning);
  void Render(Object* camera);
  unsigned InstanceCount() const;
  // The vertex buffer goes with the device; the next draw makes it again.
  void OnLostDevice() override;

  std::map<std::string, HaloGroup> m_Groups;
  ComHolder<IDirect3DVertexBuffer9> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  // The quads' bytes, kept to fill a new vertex buffer after a reset.
  std::vector<HaloVertex> m_Vertices;
  bool m_bEffectLoaded = false;
  Effect m_Effect;
  Technique m_Technique;
  ComHolder<IDirect3DTexture9> m_pTexture;

 private:
  bool CreateVertexBuffer();
};

// A colour channel as a byte: 255 from 1 up, 0 from 0 down, else rounded.
uint32_t HaloColourByte(float c);
