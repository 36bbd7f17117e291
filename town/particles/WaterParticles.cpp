/*
 * Emits, ages and moves water particles and writes them out as quads. The system publishes a
 * snapshot of its options and emitter object into the list; each step then asks the emitter how
 * many particles are due, reuses dead records for them and appends the rest. Steps of fixed length
 * run either on the main thread or on an update thread, and the list's lock keeps them apart from
 * publishing and vertex filling. Particles and emitter read the snapshot inside the list, so the
 * list must outlive their use and the thread must be joined before the list is deleted.
 */
#include "WaterParticles.h"

#include "ParticleQuads.h"

#include <DebugInfo.h>
#include <Log.h>
#include <NumericHelpers.h>
#include <Object.h>
#include <TuningControl.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Particles one step emits at most: an interval of 0 or less would never end
// the count.
const unsigned kMaxWaterEmission = kMaxWaterParticles;

// A zero vector comes back as zero instead of being divided by its length, so a particle with no
// direction stands still at birth.
D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0 ? v / length : D3DXVECTOR3(0, 0, 0);
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return c;
}

// The divisor is the largest value rand() returns on Windows, so both 0 and 1 can occur.
float UnitDraw() { return static_cast<float>(rand()) / 32767.0f; }

// The object's emission axis: (1, 0, 0) turned by its world matrix.
D3DXVECTOR3 ObjectAxis(const D3DXMATRIX& world) {
  D3DXVECTOR3 d;
  const D3DXVECTOR3 x(1, 0, 0);
  // Transforming as a normal ignores the matrix's translation, and normalising afterwards removes
  // its scale.
  D3DXVec3TransformNormal(&d, &x, &world);
  return Normalised(d);
}

}  // namespace

void CWaterParticleOptions::BindTuning(const std::string& prefix, TuningControl* tuning) {
  auto key = [&](const char* suffix, float defaultValue) {
    const std::string name = prefix + suffix;
    tuning->Get(name, defaultValue);
    return name;
  };
  // Links two settings to two fields through one callback, so both ends of a range are set
  // together. The member pointers are captured by value because the callback can run after this
  // call's parameters are gone.
  auto pair = [&](const char* a, float da, const char* b, float db, float CWaterParticleOptions::*fa,
                  float CWaterParticleOptions::*fb) {
    tuning->AddParameterLink(key(a, da), key(b, db), [this, fa, fb](float x, float y) {
      this->*fa = x;
      this->*fb = y;
    });
  };
  using O = CWaterParticleOptions;
  pair(".ParticleLifeTimeFrom", 10, ".ParticleLifeTimeTo", 15, &O::m_fLifeTimeFrom, &O::m_fLifeTimeTo);
  pair(".ParticleStartTransparenceTime", 3, ".ParticleEndTransparenceTime", 3, &O::m_fStartTransparenceTime,
       &O::m_fEndTransparenceTime);
  tuning->AddParameterLink(key(".ParticleMaxTransparence", 1), [this](float v) { m_fMaxTransparence = v; });
  tuning->AddParameterLink(key(".AirDragCoefficient", 0), [this](float v) { m_fAirDragCoefficient = v; });
  tuning->AddParameterLink(key(".ParticleAppearTimeFrom", 0.01f), key(".ParticleAppearTimeTo", 0.05f),
                           [this](float from, float to) {
                             // The multiplier is applied as the setting arrives: 0.01 with a
                             // multiplier of 2 is stored as 0.02. Changing the multiplier alone
                             // has no effect until this callback runs again.
                             m_fAppearTimeFrom = from * m_fAppearTimeMultiplier;
                             m_fAppearTimeTo = to * m_fAppearTimeMultiplier;
                           });
  pair(".ParticleStartSizeFrom", 10, ".ParticleStartSizeTo", 50, &O::m_fStartSizeFrom, &O::m_fStartSizeTo);
  pair(".ParticleSizeSpeedFrom", 0, ".ParticleSizeSpeedTo", 0, &O::m_fSizeSpeedFrom, &O::m_fSizeSpeedTo);
  pair(".ParticleStartAngleFrom", 0, ".ParticleStartAngleTo", 6.2831855f, &O::m_fStartAngleFrom,
       &O::m_fStartAngleTo);
  pair(".ParticleAngleSpeedFrom", 1, ".ParticleAngleSpeedTo", 2, &O::m_fAngleSpeedFrom, &O::m_fAngleSpeedTo);
  pair(".ParticleMoveSpeedFrom", 100, ".ParticleMoveSpeedTo", 200, &O::m_fMoveSpeedFrom, &O::m_fMoveSpeedTo);
  tuning->AddParameterLink(key(".Gravity", -9.8f), [this](float v) { m_fGravity = v; });
}

// Starts a record afresh, whether new or dead. Lifetime and fade times are fixed here, so tuning
// them affects later births only, while gravity, drag and maximum transparence are read through
// the options pointer at each step.
void CWaterParticle::Init(const WaterParticleSpawn& spawn, const CWaterParticleOptions* options) {
  m_Position = spawn.position;
  m_Velocity = spawn.velocity;
  m_fSize = spawn.startSize;
  m_fSizeSpeed = spawn.sizeSpeed;
  m_fAngle = spawn.startAngle;
  m_fAngleSpeed = spawn.angleSpeed;
  m_RenderPosition = m_Position;
  m_fAge = 0;
  // The particle is transparent until its first Update computes an alpha.
  m_fAlpha = 0;
  m_bDead = false;
  m_pOptions = options;
  m_fFadeInTime = options->m_fStartTransparenceTime;
  m_fFadeOutTime = options->m_fEndTransparenceTime;
  m_fLifeTime = RandomFloat(options->m_fLifeTimeFrom, options->m_fLifeTimeTo);
  // Zero counts are raised to 1 so that the remainder and division below are defined, and the
  // frame count is held to the cells in the grid. With 4 columns, 2 rows and 6 frames, frame 5
  // lands in column 1, row 1.
  const uint64_t columns = std::max<uint64_t>(options->m_nAtlasColumns, 1);
  const uint64_t rows = std::max<uint64_t>(options->m_nAtlasRows, 1);
  const uint64_t frames = std::max<uint64_t>(std::min(options->m_nAtlasFrames, columns * rows), 1);
  const uint64_t frame = static_cast<uint64_t>(rand()) % frames;
  m_nAtlasColumn = frame % columns;
  m_nAtlasRow = frame / columns;
}

// The order matters: gravity changes the velocity first, drag then scales the result, and the
// position moves by the final velocity. A dead record may still pass through here while it waits
// for reuse; its age is replaced only by Init.
void CWaterParticle::Update(float h) {
  m_fAge += h;
  if (m_fAge > m_fLifeTime) m_bDead = true;
  m_fAlpha = ParticleFadeAlpha(m_fAge, m_fFadeInTime, m_fFadeOutTime, m_fLifeTime) * m_pOptions->m_fMaxTransparence;
  m_Velocity.z += h * m_pOptions->m_fGravity;
  m_fAngle += h * m_fAngleSpeed;
  m_fSize += h * m_fSizeSpeed;
  const D3DXVECTOR3& v = m_Velocity;
  // Drag grows with the square of the speed. A coefficient of 0.001, speed 10 and step 0.1 remove
  // 0.01, leaving 0.99 of the velocity. The cap at 1 stops the particle where a larger loss would
  // turn it round.
  const float k = 1 - std::min(m_pOptions->m_fAirDragCoefficient * (v.x * v.x + v.y * v.y + v.z * v.z) * h, 1.0f);
  m_Velocity *= k;
  m_Position += m_Velocity * h;
  m_RenderPosition = m_Position;
}

// Leaves the point unchanged for a segment out of range, so callers set a fallback beforehand. The
// outer control points are clamped to the ends: with 4 points, segment 2 uses points 1, 2, 3 and
// 3. Point segment + 1 is not clamped, so m_nSegments must stay below the number of points.
void CWaterParticleEmitter::SamplePath(const WaterParticlePath& path, int segment, float t, D3DXVECTOR3* point) {
  if (segment < 0 || segment >= path.m_nSegments) return;
  const std::vector<D3DXVECTOR3>& p = path.m_Points;
  const int last = static_cast<int>(p.size()) - 1;
  D3DXVec3CatmullRom(point, &p[std::max(segment - 1, 0)], &p[segment], &p[segment + 1],
                     &p[std::min(segment + 2, last)], t);
}

// An object is enough by itself; without one, all three curves need at least two points.
bool CWaterParticleEmitter::CanEmit() const {
  return m_pObject || (m_SpawnPath.m_Points.size() >= 2 && m_AimPath1.m_Points.size() >= 2 &&
                       m_AimPath2.m_Points.size() >= 2);
}

unsigned CWaterParticleEmitter::EmitCount(float h) {
  const WaterParticleStepInputs& in = *m_pInputs;
  // Time spent hidden is not accumulated, so no burst follows when the object shows again.
  if (in.hasObject && !in.objectVisible) return 0;
  const float t = m_fAccumulatedTime + h;
  if (t <= m_fNextInterval) {
    m_fAccumulatedTime = t;
    return 0;
  }
  unsigned count = 0;
  for (float c = m_fAccumulatedTime; c < t && count < kMaxWaterEmission; ++count) {
    c += m_fNextInterval;
    m_fNextInterval = RandomFloat(in.options.m_fAppearTimeFrom, in.options.m_fAppearTimeTo);
  }
  m_fAccumulatedTime = 0;
  return count;
}

// Chooses where a particle starts and which way it goes. An object gives a cone around its axis;
// otherwise a random place on the spawn curve is aimed between the two aim curves. Step calls this
// only after CanEmit agrees.
void CWaterParticleEmitter::Emit(WaterParticleSpawn* spawn) {
  const WaterParticleStepInputs& in = *m_pInputs;
  const CWaterParticleOptions& o = in.options;
  D3DXVECTOR3 direction(0, 0, 1);
  if (in.hasObject) {
    spawn->position = in.objectPosition;
    const D3DXVECTOR3 d = ObjectAxis(in.objectWorld);
    // The helper must not be nearly parallel to the axis, or their cross product would shrink
    // towards zero. An axis within about 8 degrees of +z therefore uses y.
    const D3DXVECTOR3 up = d.z >= 0.99f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(0, 0, 1);
    const D3DXVECTOR3 u = Normalised(Cross(d, up));
    const D3DXVECTOR3 w = Cross(d, u);
    // The factor spreads rand()'s range of 0 to 32767 over one full turn, 0 to about 6.2832.
    const float theta = static_cast<float>(rand()) * 0.00019175345f;
    const float r = UnitDraw() * in.dispersionRadius;
    // Picks a point on a disc one unit ahead along the axis. A dispersion radius of 1 therefore
    // leans the direction by at most 45 degrees.
    direction = d + u * (r * std::cos(theta)) + w * (r * std::sin(theta));
  } else if (m_SpawnPath.m_nSegments >= 1) {
    const int s = rand() % m_SpawnPath.m_nSegments;
    const float t = UnitDraw();
    spawn->position = D3DXVECTOR3(0, 0, 0);
    SamplePath(m_SpawnPath, s, t, &spawn->position);
    // Both aims begin at the spawn point, so an aim curve without this segment adds nothing to the
    // direction. The same segment and t are used on all three curves to pair up their points.
    D3DXVECTOR3 a1 = spawn->position, a2 = spawn->position;
    SamplePath(m_AimPath1, s, t, &a1);
    SamplePath(m_AimPath2, s, t, &a2);
    const float c = UnitDraw();
    // A draw of 0 aims at the first curve, 1 at the second, and values between them at the line
    // joining the two points.
    direction = a2 * c + a1 * (1 - c) - spawn->position;
  } else {
    spawn->position = D3DXVECTOR3(0, 0, 0);
  }
  // With the length removed, the speed comes from the move speed range alone and not from the cone
  // or the distance to the aim.
  direction = Normalised(direction);
  spawn->startSize = RandomFloat(o.m_fStartSizeFrom, o.m_fStartSizeTo);
  spawn->sizeSpeed = RandomFloat(o.m_fSizeSpeedFrom, o.m_fSizeSpeedTo);
  spawn->velocity = direction * RandomFloat(o.m_fMoveSpeedFrom, o.m_fMoveSpeedTo);
  spawn->startAngle = RandomFloat(o.m_fStartAngleFrom, o.m_fStartAngleTo);
  spawn->angleSpeed = RandomFloat(o.m_fAngleSpeedFrom, o.m_fAngleSpeedTo);
}

void CWaterParticleEmitter::DrawDebug() {
  if (!m_bDrawDebug) return;
  CDebugInfo* debug = CDebugInfo::Instance();
  const D3DXCOLOR white(1, 1, 1, 1);
  if (m_pObject) {
    const D3DXVECTOR3 position = *m_pObject->GetPosition();
    debug->AddAxes(position, 0.3f, white);
    debug->AddLine(position, position + ObjectAxis(m_pObject->m_World) * 3.0f, white);
    return;
  }
  for (int i = 0; i < m_SpawnPath.m_nSegments; ++i) {
    D3DXVECTOR3 previous[3];
    int sample = 0;
    // Adding 0.2 repeatedly may round to slightly more than 1, so the limit of 1.01 keeps the
    // sixth sample at the segment's end.
    for (float t = 0; t < 1.01f; t += 0.2f, ++sample) {
      D3DXVECTOR3 p[3] = {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)};
      SamplePath(m_SpawnPath, i, t, &p[0]);
      SamplePath(m_AimPath1, i, t, &p[1]);
      SamplePath(m_AimPath2, i, t, &p[2]);
      debug->AddLine(p[0], p[1], white);
      debug->AddLine(p[0], p[2], white);
      debug->AddLine(p[1], p[2], white);
      if (sample > 0)
        for (int c = 0; c < 3; ++c) debug->AddLine(previous[c], p[c], white);
      std::copy(p, p + 3, previous);
    }
  }
}

void CWaterParticleEmitter::BindTuning(const std::string& prefix, TuningControl* tuning) {
  const std::string draw = prefix + ".DrawDebug", radius = prefix + ".DispersionRadius";
  tuning->Get(draw, 0);
  tuning->AddParameterLink(draw, [this](float v) { m_bDrawDebug = v > 0.5f; });
  tuning->Get(radius, 0);
  tuning->AddParameterLink(radius, [this](float v) { m_fDispersionRadius = v; });
}

// The emitter is pointed at this list's inputs and cannot count or emit without them. The matrix
// is set explicitly because D3DXMATRIX does not initialise itself.
CWaterParticleSimpleList::CWaterParticleSimpleList(CWaterParticleEmitter* emitter, CWaterParticleOptions* options,
                                                   CWaterParticleRenderer* renderer)
    : m_pEmitter(emitter), m_pOptions(options), m_pRenderer(renderer) {
  m_pEmitter->m_pInputs = &m_Inputs;
  D3DXMatrixIdentity(&m_Inputs.objectWorld);
}

void CWaterParticleSimpleList::Publish(const WaterParticleStepInputs& inputs) {
  std::lock_guard<std::mutex> hold(m_Lock);
  m_Inputs = inputs;
}

// Returns a copy, so the caller can go on using the values after the lock is released.
WaterParticleStepInputs CWaterParticleSimpleList::Inputs() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Inputs;
}

void CWaterParticleSimpleList::Update(float h) { Update(h, 1); }

// One lock covers the whole batch, so no fill or publication falls between its steps. The mutex is
// not recursive, so Step must not take it again.
void CWaterParticleSimpleList::Update(float h, int steps) {
  if (steps < 1) return;
  std::lock_guard<std::mutex> hold(m_Lock);
  for (int s = 0; s < steps; ++s) Step(h);
}

// Dead records are reused before the list grows: with 3 particles due and 1 dead record, 1 is
// reborn in place and 2 are appended. A record that dies during this pass becomes available in the
// next step. The list never shrinks, and births beyond its limit are dropped.
void CWaterParticleSimpleList::Step(float h) {
  ++m_nSteps;
  unsigned n = m_pEmitter->EmitCount(h);
  // Without an object or curves there is nowhere to start a particle.
  if (!m_pEmitter->CanEmit()) n = 0;
  WaterParticleSpawn spawn;
  for (CWaterParticle& particle : m_Particles) {
    if (particle.m_bDead && n > 0) {
      m_pEmitter->Emit(&spawn);
      // The particle keeps a pointer to the list's own options, so a later publication reaches
      // living particles too.
      particle.Init(spawn, &m_Inputs.options);
      --n;
    } else {
      particle.Update(h);
    }
  }
  // The buffers hold no more records than this.
  for (; n > 0 && m_Particles.size() < kMaxWaterParticles; --n) {
    m_pEmitter->Emit(&spawn);
    m_Particles.emplace_back();
    m_Particles.back().Init(spawn, &m_Inputs.options);
  }
}

HRESULT CWaterParticleSimpleList::FillVertices(IDirect3DVertexBuffer9* vertexBuffer, unsigned* written) {
  const int columns = static_cast<int>(std::min<uint64_t>(m_pRenderer->m_nNumWidthParticles, 4096));
  const int rows = static_cast<int>(std::min<uint64_t>(m_pRenderer->m_nNumHeightParticles, 4096));
  std::lock_guard<std::mutex> hold(m_Lock);
  // Cell corners depend only on the grid size, so the table is kept between fills and rebuilt when
  // that changes.
  if (columns != m_nGridColumns || rows != m_nGridRows) {
    m_UvTable.clear();
    m_nGridColumns = columns;
    m_nGridRows = rows;
  }
  if (m_UvTable.empty()) {
    m_UvTable.resize(static_cast<size_t>(columns) * rows);
    for (int c = 0; c < columns; ++c)
      for (int r = 0; r < rows; ++r) {
        // Cells are stored column by column. With 4 columns and 2 rows, column 1, row 1 is entry 3
        // and covers u 0.25 to 0.5 and v 0.5 to 1. The lookup below must use the same order.
        UvCell& cell = m_UvTable[static_cast<size_t>(c) * rows + r];
        const float u0 = static_cast<float>(c) / columns, u1 = static_cast<float>(c + 1) / columns;
        const float v0 = static_cast<float>(r) / rows, v1 = static_cast<float>(r + 1) / rows;
        cell.u[0] = u0, cell.v[0] = v0;
        cell.u[1] = u1, cell.v[1] = v0;
        cell.u[2] = u1, cell.v[2] = v1;
        cell.u[3] = u0, cell.v[3] = v1;
      }
  }
  if (!vertexBuffer) return D3DERR_INVALIDCALL;
  const size_t records = std::min<size_t>(m_Particles.size(), kMaxWaterParticles);
  void* data = nullptr;
  // Discarding gives up the buffer's old contents, so every record counted here has to be written
  // again, dead ones included.
  const HRESULT hr =
      vertexBuffer->Lock(0, static_cast<UINT>(records * 4 * sizeof(WaterParticleVertex)), &data, D3DLOCK_DISCARD);
  if (FAILED(hr) || !data) return FAILED(hr) ? hr : D3DERR_INVALIDCALL;
  auto* out = static_cast<WaterParticleVertex*>(data);
  for (size_t i = 0; i < records; ++i) {
    const CWaterParticle& particle = m_Particles[i];
    if (particle.m_bDead) {
      // A dead record still takes its four vertices, so record i always begins at vertex 4 * i.
      // Only the size is written, as zero.
      for (int k = 0; k < 4; ++k) (out++)->size = 0;
      continue;
    }
    // Alpha fills the top byte over white: an alpha byte of 128 gives 0x80FFFFFF.
    const D3DCOLOR color = (ParticleAlphaByte(particle.m_fAlpha) << 24) | 0x00FFFFFFu;
    // A cell outside a grid made smaller since the particle's birth wraps
    // into it.
    const UvCell& cell = m_UvTable[(particle.m_nAtlasColumn % columns) * rows + particle.m_nAtlasRow % rows];
    for (int k = 0; k < 4; ++k) {
      WaterParticleVertex& v = *out++;
      v.position = particle.m_RenderPosition;
      v.color = color;
      // All four vertices share the particle's centre; the corners differ by quarter turns of the
      // angle and by their texture coordinates.
      v.angle = particle.m_fAngle + k * (D3DX_PI / 2);
      v.size = particle.m_fSize;
      v.u = cell.u[k];
      v.v = cell.v[k];
    }
  }
  vertexBuffer->Unlock();
  // Written only on success, so after a failed lock the caller's earlier count still stands.
  if (written) *written = static_cast<unsigned>(records);
  return D3D_OK;
}

// Dead records waiting for reuse are counted too.
size_t CWaterParticleSimpleList::Size() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Particles.size();
}

size_t CWaterParticleSimpleList::CountAlive() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return std::count_if(m_Particles.begin(), m_Particles.end(), [](const CWaterParticle& p) { return !p.m_bDead; });
}

uint64_t CWaterParticleSimpleList::StepCount() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_nSteps;
}

CWaterParticleSystem::CWaterParticleSystem(const std::string& name) : m_Name(name) {
  m_Emitter.m_pOptions = &m_Options;
  m_Options.m_pRenderer = &m_Renderer;
  m_pList = new CWaterParticleSimpleList(&m_Emitter, &m_Options, &m_Renderer);
  m_Renderer.m_pList = m_pList;
}

// The thread uses the list and this system's fields, so it is joined before anything is taken
// apart.
CWaterParticleSystem::~CWaterParticleSystem() {
  StopUpdateThread();
  m_Renderer.m_pList = nullptr;
  delete m_pList;
  m_pList = nullptr;
}

void CWaterParticleSystem::Init(const std::string& prefix, TuningControl* tuning) {
  // The stepping settings sit one level above the particle settings: prefix "A.B.C" reads them
  // under "A.B", and a prefix without a dot is used whole.
  const size_t dot = prefix.rfind('.');
  const std::string system = dot == std::string::npos ? prefix : prefix.substr(0, dot);
  const std::string threaded = system + ".ThreadedUpdate";
  tuning->Get(threaded, m_bThreadedUpdate ? 1.0f : 0.0f);
  tuning->AddParameterLink(threaded, [this](float v) { m_bThreadedUpdate = v > 0.5f; });
  const std::string interval = system + ".UpdateInterval", fixed = system + ".FixedUpdateTime";
  tuning->Get(interval, m_fUpdateInterval);
  tuning->Get(fixed, m_fFixedUpdateTime);
  tuning->AddParameterLink(interval, fixed, [this](float a, float b) {
    m_fUpdateInterval = a;
    m_fFixedUpdateTime = b;
  });
  m_Options.BindTuning(prefix, tuning);
  m_Renderer.BindTuning(prefix, tuning);
  m_Emitter.BindTuning(prefix + ".Emitter", tuning);
  if (!m_Emitter.CanEmit())
    LogPrintf(MainLog, "Water particle system \"%s\" has no emitter object and no curves of two points: it emits nothing\n",
              m_Name.c_str());
  // Publishes after all the binding, so the first step starts from the tuned values.
  PublishStepInputs();
}

// Takes everything a step needs from the emitter's object here, on the caller's thread, so
// stepping does not call into the object. The atlas counts come from the renderer and replace
// those in the copied options.
void CWaterParticleSystem::PublishStepInputs() {
  WaterParticleStepInputs inputs;
  inputs.options = m_Options;
  inputs.options.m_nAtlasColumns = m_Renderer.m_nNumWidthParticles;
  inputs.options.m_nAtlasRows = m_Renderer.m_nNumHeightParticles;
  inputs.options.m_nAtlasFrames = m_Renderer.m_nNumParticlesOnTexture;
  inputs.dispersionRadius = m_Emitter.m_fDispersionRadius;
  inputs.hasObject = m_Emitter.m_pObject != nullptr;
  if (m_Emitter.m_pObject) {
    inputs.objectVisible = m_Emitter.m_pObject->IsVisible();
    inputs.objectPosition = *m_Emitter.m_pObject->GetPosition();
    inputs.objectWorld = m_Emitter.m_pObject->m_World;
  } else {
    D3DXMatrixIdentity(&inputs.objectWorld);
  }
  inputs.updateInterval = m_fUpdateInterval;
  inputs.fixedUpdateTime = m_fFixedUpdateTime;
  m_pList->Publish(inputs);
}

void CWaterParticleSystem::Update(float dt) {
  PublishStepInputs();
  // The frame time is turned into a number of equal steps, with the accumulator kept between
  // calls. A count below 1 makes the list return without stepping.
  m_pList->Update(m_fFixedUpdateTime, FixedSteps(dt, m_fFixedUpdateTime, m_fStepAccumulator));
}

// Runs one frame: step or publish, then draw, then debug lines. The inline path publishes inside
// Update, so only the threaded path does it here. The thread is joined before inline stepping
// because both use m_fStepAccumulator without a lock.
void CWaterParticleSystem::UpdateFrame(Object* camera) {
  m_Renderer.m_pCamera = camera;
  bool stepInline = !m_bThreadedUpdate;
  if (m_bThreadedUpdate) {
    PublishStepInputs();
    // A thread that cannot start leaves this frame's step to the main thread.
    if (!m_hUpdateThread && !StartUpdateThread()) stepInline = true;
  } else {
    StopUpdateThread();
  }
  if (stepInline) Update(m_FrameTimer.GetElapsedTime());
  m_Renderer.Render();
  m_Emitter.DrawDebug();
}

bool CWaterParticleSystem::StartUpdateThread() {
  if (m_hUpdateThread) return true;
  // Cleared before the thread is created, since a flag left set would make its loop end before the
  // first cycle.
  m_bStop = false;
  // The thread takes ownership of this cell and frees it on exit; if no thread starts, it is freed
  // here instead.
  auto* cell = new CWaterParticleSystem*(this);
  m_hUpdateThread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaterParticleUpdateThread, cell, 0, &m_nUpdateThreadId));
  if (m_hUpdateThread) return true;
  delete cell;
  m_nUpdateThreadId = 0;
  return false;
}

void CWaterParticleSystem::StopUpdateThread() { JoinParticleThread(m_bStop, m_hUpdateThread, m_nUpdateThreadId); }

// Repeats until told to stop: copy the inputs, step by the time the last cycle took, then wait.
// The first cycle passes an elapsed time of zero. The system must stay alive until this returns,
// because the stop flag and accumulator belong to it.
unsigned WINAPI WaterParticleUpdateThread(void* argument) {
  auto* cell = static_cast<CWaterParticleSystem**>(argument);
  CWaterParticleSystem* system = *cell;
  CWaterParticleSimpleList* list = system->m_pList;
  int64_t last = ParticleClockNanoseconds(), elapsed = 0;
  while (!system->m_bStop) {
    ++system->m_nThreadCycles;
    // One copy serves the whole cycle, so the step length and the wait come from the same
    // publication.
    const WaterParticleStepInputs inputs = list->Inputs();
    const float fixed = inputs.fixedUpdateTime;
    list->Update(fixed, FixedSteps(static_cast<float>(elapsed * 1e-9), fixed, system->m_fStepAccumulator));
    const int64_t now = WaitForParticleCycle(last, inputs.updateInterval, system->m_bStop);
    elapsed = now - last;
    last = now;
  }
  delete cell;
  return 0;
}
