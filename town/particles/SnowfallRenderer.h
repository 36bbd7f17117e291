// The snowfall renderer: owns the flakes, draws them with one indexed call
// through its copy of "SnowfallParticle", and may step them on an update
// thread of its own.
#pragma once

#include "BufferManager.h"
#include "ComHolder.h"
#include "DeviceObject.h"
#include "ParticleQuads.h"
#include "Snowfall.h"
#include "Timer.h"

#include <Engine/Effect.h>
#include <Engine/EffectManager.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DeviceStateManager;
class Object;
class TuningControl;

class CSnowfallParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
 public:
  CSnowfallParticleRenderer();
  ~CSnowfallParticleRenderer() override;

  void Init(const std::string& prefix, TuningControl* tuning);
  void BindTuning(const std::string& prefix, TuningControl* tuning);
  // Once per frame: starts, stops or replaces the update thread, steps the
  // flakes inline when no thread runs, then draws.
  void Update();
  void Render();
  void AllocateBuffers();
  void LoadEffect();
  void OnEffectUpdated(const EffectPtr& effect) override;
  void OnLostDevice() override;

  // Main thread only: the update thread is stopped and joined.
  void StopUpdateThread();
  bool UpdateThreadRunning() const { return m_hUpdateThread != nullptr; }

  CSnowfallParticleCollection* m_pParticles = nullptr;
  ComHolder<IDirect3DVertexBuffer9> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  DeviceStateManager* m_pDeviceStateManager;
  Object* m_pCamera = nullptr;
  bool m_bFailed = false;
  uint64_t m_nAtlasColumns = 1, m_nAtlasRows = 1, m_nAtlasFrames = 1;
  bool m_bDrawObstacle = false;
  D3DXVECTOR4 m_ObstacleMin = D3DXVECTOR4(0, 0, 0, 0), m_ObstacleMax = D3DXVECTOR4(0, 0, 0, 0);
  DWORD m_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
  unsigned m_nDrawn = 0;
  IDirect3DBaseTexture9* m_pDiffuse = nullptr;
  IDirect3DBaseTexture9* m_pLight1 = nullptr;
  IDirect3DBaseTexture9* m_pLight2 = nullptr;
  IDirect3DBaseTexture9* m_pLight3 = nullptr;
  bool m_bEffectLoaded = false;
  Effect m_Effect;
  Technique m_Technique;
  CSnowfallParticleEmitter m_Emitter;
  CSnowfallParticleOptions m_Options;
  CSnowfallParticleSimpleList* m_pList;
  CLocalTimer m_LocalTimer;
  bool m_bThreadedUpdate = false;
  std::atomic<bool> m_bStop{false};
  HANDLE m_hUpdateThread = nullptr;
  unsigned m_nUpdateThreadId = 0;
  float m_fUpdateInterval = 0.03f;
  float m_fFixedUpdateTime = 0.01f;

 private:
  void PublishStepInputs();
};

// The update thread's body; the renderer is its argument.
unsigned WINAPI SnowfallUpdateThread(void* renderer);

// Stops and joins the renderer's thread, then frees the renderer. Null does
// nothing.
void DeleteSnowfallRenderer(CSnowfallParticleRenderer* renderer);
