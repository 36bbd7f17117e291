// Water spray: the particle records, their options and emitter, the list that
// steps them with a fixed step, and the system that owns them with its
// renderer and its update thread. While the thread runs, every step, fill and
// count holds the list's lock, and a step reads only what the main thread
// published into the list under that lock.
#pragma once

#include "Timer.h"
#include "WaterParticleRenderer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class Object;
class TuningControl;

struct CWaterParticleOptions {
  // Binds the option keys under `prefix`; appear times are multiplied as
  // they are read.
  void BindTuning(const std::string& prefix, TuningControl* tuning);

  float m_fLifeTimeFrom = 10, m_fLifeTimeTo = 15;
  float m_fStartTransparenceTime = 3, m_fEndTransparenceTime = 3;
  float m_fMaxTransparence = 1;
  float m_fAirDragCoefficient = 0;
  float m_fAppearTimeFrom = 0.01f, m_fAppearTimeTo = 0.05f;
  float m_fStartSizeFrom = 10, m_fStartSizeTo = 50;
  float m_fSizeSpeedFrom = 0, m_fSizeSpeedTo = 0;
  float m_fStartAngleFrom = 0, m_fStartAngleTo = 6.2831855f;
  float m_fAngleSpeedFrom = 1, m_fAngleSpeedTo = 2;
  float m_fMoveSpeedFrom = 100, m_fMoveSpeedTo = 200;
  float m_fAppearTimeMultiplier = 1;
  float m_fGravity = -9.8f;
  CWaterParticleRenderer* m_pRenderer = nullptr;
  // The renderer's atlas counts, copied when the options are published, so a
  // step never reads the renderer.
  uint64_t m_nAtlasColumns = 1, m_nAtlasRows = 1, m_nAtlasFrames = 1;
};

struct WaterParticleSpawn {
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 position;
  float startSize;
  float sizeSpeed;
  float startAngle;
  float angleSpeed;
};

class CWaterParticle {
 public:
  void Init(const WaterParticleSpawn& spawn, const CWaterParticleOptions* options);
  // One step of h seconds, dead or alive.
  void Update(float h);

  bool m_bDead = true;
  D3DXVECTOR3 m_Position = D3DXVECTOR3(0, 0, 0);
  float m_fSize = 0;
  float m_fSizeSpeed = 0;
  D3DXVECTOR3 m_Velocity = D3DXVECTOR3(0, 0, 0);
  float m_fAge = 0;
  float m_fAlpha = 0;
  float m_fFadeInTime = 0, m_fFadeOutTime = 0, m_fLifeTime = 0;
  float m_fAngle = 0, m_fAngleSpeed = 0;
  const CWaterParticleOptions* m_pOptions = nullptr;
  D3DXVECTOR3 m_RenderPosition = D3DXVECTOR3(0, 0, 0);
  uint64_t m_nAtlasColumn = 0, m_nAtlasRow = 0;
};

// Points of an emitter curve and its segment count (points - 1).
struct WaterParticlePath {
  void Add(const D3DXVECTOR3& point) {
    m_Points.push_back(point);
    m_nSegments = static_cast<int>(m_Points.size()) - 1;
  }
  std::vector<D3DXVECTOR3> m_Points;
  int m_nSegments = -1;
};

// What a step reads besides the records, published by the main thread.
struct WaterParticleStepInputs {
  CWaterParticleOptions options;
  float dispersionRadius = 0;
  bool hasObject = false;
  bool objectVisible = true;
  D3DXVECTOR3 objectPosition = D3DXVECTOR3(0, 0, 0);
  D3DXMATRIX objectWorld;
  float updateInterval = 0.03f;
  float fixedUpdateTime = 0.01f;
};

class CWaterParticleEmitter {
 public:
  static void SamplePath(const WaterParticlePath& path, int segment, float t, D3DXVECTOR3* point);
  // Particles due after a step of h seconds.
  unsigned EmitCount(float h);
  void Emit(WaterParticleSpawn* spawn);
  // The emitter's lines in the debug overlay, when DrawDebug is on. Main
  // thread.
  void DrawDebug();
  void BindTuning(const std::string& prefix, TuningControl* tuning);
  // True when Emit has a place to start particles: an object, or curves of
  // at least two points each.
  bool CanEmit() const;

  CWaterParticleOptions* m_pOptions = nullptr;
  Object* m_pObject = nullptr;
  WaterParticlePath m_SpawnPath, m_AimPath1, m_AimPath2;
  float m_fNextInterval = 0;
  float m_fAccumulatedTime = 0;
  float m_fDispersionRadius = 0;
  bool m_bDrawDebug = false;
  // The published inputs the step reads (the list's); set by the list.
  const WaterParticleStepInputs* m_pInputs = nullptr;
};

class CWaterParticleCollection {
 public:
  virtual ~CWaterParticleCollection() {}
  virtual void Update(float step) = 0;
  // Writes the records' quads; `written`, when given, receives the number of
  // records the buffer now holds (unchanged on failure).
  virtual HRESULT FillVertices(IDirect3DVertexBuffer9* vertexBuffer, unsigned* written = nullptr) = 0;
  virtual size_t Size() = 0;
};

class CWaterParticleSimpleList : public CWaterParticleCollection {
 public:
  struct UvCell {
    float u[4], v[4];
  };

  CWaterParticleSimpleList(CWaterParticleEmitter* emitter, CWaterParticleOptions* options,
                           CWaterParticleRenderer* renderer);

  // One step of the published inputs, under the lock. Any thread.
  void Update(float h) override;
  // `steps` steps in one hold of the lock. Any thread.
  void Update(float h, int steps);
  // Main thread.
  HRESULT FillVertices(IDirect3DVertexBuffer9* vertexBuffer, unsigned* written = nullptr) override;
  size_t Size() override;
  size_t CountAlive();
  // Steps taken since creation.
  uint64_t StepCount();

  // Main thread: the inputs every later step reads.
  void Publish(const WaterParticleStepInputs& inputs);
  WaterParticleStepInputs Inputs();

  CWaterParticleEmitter* m_pEmitter;
  CWaterParticleOptions* m_pOptions;
  CWaterParticleRenderer* m_pRenderer;
  std::vector<CWaterParticle> m_Particles;
  int m_nGridColumns = 0, m_nGridRows = 0;
  std::vector<UvCell> m_UvTable;

 private:
  void Step(float h);

  std::mutex m_Lock;
  WaterParticleStepInputs m_Inputs;
  uint64_t m_nSteps = 0;
};

class CWaterParticleSystem {
 public:
  explicit CWaterParticleSystem(const std::string& name);
  ~CWaterParticleSystem();
  CWaterParticleSystem(const CWaterParticleSystem&) = delete;
  CWaterParticleSystem& operator=(const CWaterParticleSystem&) = delete;

  void Init(const std::string& prefix, TuningControl* tuning);
  // Main thread, with no update thread running: publishes, then the whole
  // fixed steps of dt plus the accumulator.
  void Update(float dt);
  // Main thread: copies the options, the emitter object's state and the
  // thread's settings into the list.
  void PublishStepInputs();
  // The frame's work: the camera, the inline update or the update thread,
  // then the drawing and the debug lines.
  void UpdateFrame(Object* camera);

  // Main thread only. A thread that cannot start returns false.
  bool StartUpdateThread();
  void StopUpdateThread();
  bool UpdateThreadRunning() const { return m_hUpdateThread != nullptr; }

  std::string m_Name;
  CWaterParticleRenderer m_Renderer;
  CWaterParticleEmitter m_Emitter;
  CWaterParticleOptions m_Options;
  CWaterParticleSimpleList* m_pList;
  CLocalTimer m_FrameTimer;
  bool m_bThreadedUpdate = false;
  std::atomic<bool> m_bStop{false};
  HANDLE m_hUpdateThread = nullptr;
  unsigned m_nUpdateThreadId = 0;
  float m_fUpdateInterval = 0.03f;
  float m_fFixedUpdateTime = 0.01f;
  float m_fStepAccumulator = 0;
  // Cycles the update thread has begun.
  std::atomic<uint64_t> m_nThreadCycles{0};
};

// The update thread's body; its argument is a heap cell holding the system,
// freed when the thread ends.
unsigned WINAPI WaterParticleUpdateThread(void* cell);
