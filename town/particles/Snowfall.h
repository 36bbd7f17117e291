// Snowfall: the flakes, their emitter and options, and the list that steps
// them. The list may be stepped on an update thread (SnowfallRenderer.h):
// every step, fill and count holds the list's lock, and the step reads only
// the inputs the main thread published into the list under that lock.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class Object;
class CSnowfallParticleRenderer;
class TuningControl;

// Added, times the step, to every flake's velocity.
extern D3DXVECTOR3 SnowfallGravitation;
// The object whose position centres the snow window. Not owned.
extern Object* SnowfallCamera;

// The side a value wraps into: the result lies in [-size/2, size/2].
float WrapCoordinate(float value, float size);

struct SnowfallParticleVertex {
  D3DXVECTOR3 position;
  D3DCOLOR color;
  float angle;
  float size;
  float u, v;
};
static_assert(sizeof(SnowfallParticleVertex) == 32, "the effect's declaration reads 32-byte vertices");

// Flakes drawn per frame at most; the buffers are sized for it.
constexpr unsigned kMaxSnowfallParticles = 65535;

struct CSnowfallParticleOptions {
  // Binds the option keys under `prefix`; the rate is divided as it is read.
  void BindTuning(const std::string& prefix, TuningControl* tuning);

  float m_fLifeTimeFrom = 2, m_fLifeTimeTo = 2;
  float m_fFadeInTime = 0.5f, m_fFadeOutTime = 0.5f;
  float m_fMaxTransparence = 1;
  int32_t m_nParticlesPerSecond = 100;
  float m_fStartSizeFrom = 0.5f, m_fStartSizeTo = 1;
  float m_fStartAngleFrom = 0, m_fStartAngleTo = 2 * D3DX_PI;
  float m_fAngleSpeedFrom = -2, m_fAngleSpeedTo = 2;
  float m_fMoveSpeedFrom = 2, m_fMoveSpeedTo = 5;
  float m_fNoiseMoveStrengthX = 0, m_fNoiseMoveStrengthY = 0, m_fNoiseMoveFrequency = 0;
  float m_fWindowWidth = 1000;
  float m_fTopLevel = 0, m_fBottomLevel = 0;
  float m_fRateDivisor = 1;
  // The renderer's atlas counts, copied with the options when they are
  // published, so the update thread never reads the renderer.
  uint64_t m_nAtlasColumns = 1, m_nAtlasRows = 1, m_nAtlasFrames = 1;
  CSnowfallParticleRenderer* m_pRenderer = nullptr;
};

struct SnowfallParticleSpawn {
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 position;
  float size;
  float angle;
  float angleSpeed;
};

class CSnowfallParticleEmitter {
 public:
  SnowfallParticleSpawn Emit(const CSnowfallParticleOptions& options, float dispersionRadius) const;

  D3DXVECTOR3 m_BaseDirection = D3DXVECTOR3(0, 0, -1);
  CSnowfallParticleOptions* m_pOptions = nullptr;
  float m_fDispersionRadius = 0;
  float m_fAccumulator = 0;
};

class CSnowfallParticle {
 public:
  void Init(const SnowfallParticleSpawn& spawn, const CSnowfallParticleOptions* options);
  // One step; gravitation and camera position as published to the list.
  void Update(float dt, const D3DXVECTOR3& gravitation, const D3DXVECTOR3& camera);

  bool m_bDead = true;
  D3DXVECTOR3 m_Position = D3DXVECTOR3(0, 0, 0);
  float m_fSize = 0;
  D3DXVECTOR3 m_Velocity = D3DXVECTOR3(0, 0, 0);
  float m_fAge = 0, m_fAlpha = 0;
  float m_fFadeInTime = 0, m_fFadeOutTime = 0, m_fLifeTime = 0;
  float m_fAngle = 0, m_fAngleSpeed = 0;
  const CSnowfallParticleOptions* m_pOptions = nullptr;
  D3DXVECTOR3 m_RenderPosition = D3DXVECTOR3(0, 0, 0);
  uint64_t m_nAtlasColumn = 0, m_nAtlasRow = 0;
};

class CSnowfallParticleCollection {
 public:
  virtual ~CSnowfallParticleCollection() {}
  virtual void Update(float dt) = 0;
  virtual unsigned FillVertices(IDirect3DVertexBuffer9* vertexBuffer) = 0;
  virtual size_t Size() = 0;
  virtual size_t CountAlive() = 0;
};

class CSnowfallParticleSimpleList : public CSnowfallParticleCollection {
 public:
  // What a step reads besides the records, published by the main thread.
  struct StepInputs {
    CSnowfallParticleOptions options;
    float dispersionRadius = 0;
    D3DXVECTOR3 gravitation = D3DXVECTOR3(0, 0, 0);
    D3DXVECTOR3 camera = D3DXVECTOR3(0, 0, 0);
    float updateInterval = 0;
  };

  CSnowfallParticleSimpleList(CSnowfallParticleEmitter* emitter, CSnowfallParticleOptions* options);

  // Main thread, with no update thread running: publishes, then steps.
  void Update(float dt) override;
  unsigned FillVertices(IDirect3DVertexBuffer9* vertexBuffer) override;
  size_t Size() override;
  size_t CountAlive() override;

  // Main thread: copies the options, the emitter's dispersion radius,
  // SnowfallGravitation, the camera's position and the update interval
  // into the list.
  void Publish(float updateInterval);
  // Any thread: one step from the published inputs.
  void Step(float dt);
  // The published update interval.
  float UpdateInterval();

  CSnowfallParticleEmitter* m_pEmitter;
  CSnowfallParticleOptions* m_pOptions;
  std::vector<CSnowfallParticle> m_Particles;

 private:
  void Spawn(CSnowfallParticle& particle);

  std::mutex m_Lock;
  StepInputs m_Inputs;
};
