// The water spray renderer: every record of its system's list as a quad of
// four vertices, rewritten each frame and drawn in one indexed call through
// its copy of the effect "WaterParticle".
#pragma once

#include "BufferManager.h"
#include "ComHolder.h"
#include "DeviceObject.h"

#include <Engine/Effect.h>
#include <Engine/EffectManager.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>

class CWaterParticleCollection;
class DeviceStateManager;
class Object;
class TuningControl;

struct WaterParticleVertex {
  D3DXVECTOR3 position;
  D3DCOLOR color;
  float angle;
  float size;
  float u, v;
};
static_assert(sizeof(WaterParticleVertex) == 32, "the effect's declaration reads 32-byte vertices");

// Records drawn per system at most; the buffers are sized for it.
constexpr unsigned kMaxWaterParticles = 30000;

class CWaterParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
 public:
  CWaterParticleRenderer();
  ~CWaterParticleRenderer() override;

  void LoadEffect();
  void AllocateBuffers();
  void Render();
  void BindTuning(const std::string& prefix, TuningControl* tuning);
  void OnEffectUpdated(const EffectPtr& effect) override;
  void OnLostDevice() override;

  CWaterParticleCollection* m_pList = nullptr;
  ComHolder<IDirect3DVertexBuffer9> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  DeviceStateManager* m_pDeviceStateManager;
  Object* m_pCamera = nullptr;
  bool m_bCreationFailed = false;
  uint64_t m_nNumWidthParticles = 1, m_nNumHeightParticles = 1, m_nNumParticlesOnTexture = 1;
  D3DXVECTOR4 m_ColorHeight1 = D3DXVECTOR4(1, 1, 1, 20000);
  D3DXVECTOR4 m_ColorHeight2 = D3DXVECTOR4(0.5f, 0.5f, 0.2f, 12000);
  D3DXVECTOR4 m_NoiseParams = D3DXVECTOR4(0.0004f, 1000, 0, 0);
  DWORD m_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
  IDirect3DBaseTexture9* m_pTexture = nullptr;
  bool m_bEffectLoaded = false;
  Effect m_Effect;
  Technique m_Technique;
  // Records whose quads the buffer holds; 0 for a buffer never filled.
  unsigned m_nFilled = 0;
};
