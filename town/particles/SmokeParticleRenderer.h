// The smoke renderer: the live particles of one smoke system as rotated,
// camera-facing quads from a 2 x 2 atlas, far to near, in one indexed draw
// through its copy of the effect "SmokeParticle".
#pragma once

#include "BufferManager.h"
#include "ComHolder.h"
#include "DeviceObject.h"
#include "SmokeParticles.h"

#include <Engine/Effect.h>
#include <Engine/EffectManager.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class DeviceStateManager;
class Object;
class TuningControl;

struct SmokeParticleVertex {
  D3DXVECTOR3 position;
  D3DCOLOR color;
  float angle;
  float size;
  float u, v;
};
static_assert(sizeof(SmokeParticleVertex) == 32, "the effect's declaration reads 32-byte vertices");

// Particles drawn per system at most; the buffers are sized for it.
constexpr unsigned kMaxSmokeParticles = 20000;

class CSmokeParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
 public:
  CSmokeParticleRenderer();
  ~CSmokeParticleRenderer() override;

  // Loads the effect once and binds its tunable variables under
  // prefix + ".Effect.".
  void Init(const std::string& prefix, TuningControl* tuning);
  void LoadEffect();
  void Render();
  void OnEffectUpdated(const EffectPtr& effect) override;
  void OnLostDevice() override;

  std::vector<CSmokeParticle*> m_DrawList;
  ComHolder<IDirect3DVertexBuffer9> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  DeviceStateManager* m_pDeviceStateManager;
  Object* m_pCamera = nullptr;
  bool m_bFailed = false;
  IDirect3DBaseTexture9* m_pTexture = nullptr;
  std::vector<std::pair<float, float>> m_AtlasTable;
  bool m_bEffectLoaded = false;
  Effect m_Effect;
  Technique m_Technique;
  // Particles whose vertices the buffer holds; 0 for a buffer never filled.
  unsigned m_nFilled = 0;

 private:
  void FillVertices();
};
