/*
 * Simulates snow in a square window that follows the camera and writes the living flakes as quads.
 * Publish copies the options, gravity and camera position into m_Inputs, and Step then emits and
 * moves the flakes from that copy, so the options can be changed between the two. Publish, Step
 * and FillVertices each take m_Lock, which keeps inputs and flakes consistent when they run on
 * different threads. Flakes hold a pointer to the options inside m_Inputs, so the list has to stay
 * at its address while it has flakes.
 */
#include "Snowfall.h"
#include "ParticleQuads.h"

#include <NumericHelpers.h>
#include <TuningControl.h>
#include <Object.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

D3DXVECTOR3 SnowfallGravitation(0, 0, -2);
Object* SnowfallCamera = nullptr;

namespace {

// Edge distance over which flakes fade out before the window's sides and
// levels.
const float kEdgeFade = 30.0f;

// Corners of the four frames of a 2 x 2 atlas, indexed by column * 2 + row.
struct AtlasFrame {
  // The corners run top left, top right, bottom right, bottom left, the order in which
  // FillVertices steps the angle.
  float u[4], v[4];
};
const AtlasFrame* SnowfallAtlasTable() {
  // Filled once, on the first call; the static array inside keeps the returned pointer valid after
  // the lambda ends.
  static const AtlasFrame* table = [] {
    static AtlasFrame frames[4];
    for (int c = 0; c < 2; ++c)
      for (int r = 0; r < 2; ++r) {
        AtlasFrame& f = frames[c * 2 + r];
        // Column 1, row 0 is frame 2 and covers u 0.5 to 1 and v 0 to 0.5.
        const float u0 = c / 2.0f, u1 = (c + 1) / 2.0f, v0 = r / 2.0f, v1 = (r + 1) / 2.0f;
        f.u[0] = u0, f.v[0] = v0;
        f.u[1] = u1, f.v[1] = v0;
        f.u[2] = u1, f.v[2] = v1;
        f.u[3] = u0, f.v[3] = v1;
      }
    return frames;
  }();
  return table;
}


}  // namespace

// Brings a coordinate into -size / 2 to size / 2 by taking off whole multiples of size, which must
// be above 0. With a size of 5000, 7000 gives k = ceil(0.9) = 1 and so 2000, and 3000 gives -2000.
// Negative values are handled by their magnitude and mirrored back.
float WrapCoordinate(float value, float size) {
  const float magnitude = std::fabs(value);
  if (magnitude <= size / 2) return value;
  const float k = std::ceil(magnitude / size - 0.5f);
  const float wrapped = magnitude - k * size;
  return value < 0 ? -wrapped : wrapped;
}

SnowfallParticleSpawn CSnowfallParticleEmitter::Emit(const CSnowfallParticleOptions& options,
                                                     float dispersionRadius) const {
  SnowfallParticleSpawn spawn;
  const float w = options.m_fWindowWidth;
  // Spread around the world's origin, not the camera; Update wraps the flake into the camera's
  // window later.
  spawn.position.x = RandomFloat(-w / 2, w / 2);
  spawn.position.y = RandomFloat(-w / 2, w / 2);
  // Births lie on the top level, where the edge fade is 0, so flakes do not pop in.
  spawn.position.z = options.m_fTopLevel;
  spawn.size = RandomFloat(options.m_fStartSizeFrom, options.m_fStartSizeTo);
  const float phi = RandomFloat(0, 2 * D3DX_PI);
  // Separate draws for x and y vary the tilt as well as the heading; z comes from the base
  // direction alone.
  const float u1 = RandomFloat(0, 1), u2 = RandomFloat(0, 1);
  D3DXVECTOR3 direction(dispersionRadius * u1 * std::cos(phi), dispersionRadius * u2 * std::sin(phi),
                        m_BaseDirection.z);
  D3DXVec3Normalize(&direction, &direction);
  spawn.velocity = direction * RandomFloat(options.m_fMoveSpeedFrom, options.m_fMoveSpeedTo);
  spawn.angle = RandomFloat(options.m_fStartAngleFrom, options.m_fStartAngleTo);
  spawn.angleSpeed = RandomFloat(options.m_fAngleSpeedFrom, options.m_fAngleSpeedTo);
  return spawn;
}

void CSnowfallParticle::Init(const SnowfallParticleSpawn& spawn, const CSnowfallParticleOptions* options) {
  m_Position = spawn.position;
  m_Velocity = spawn.velocity;
  m_fSize = spawn.size;
  m_bDead = false;
  m_fAge = 0;
  // Alpha 0 also hides the flake until its first Update, which is what computes m_RenderPosition.
  m_fAlpha = 0;
  m_fFadeInTime = options->m_fFadeInTime;
  m_fFadeOutTime = options->m_fFadeOutTime;
  m_fLifeTime = RandomFloat(options->m_fLifeTimeFrom, options->m_fLifeTimeTo);
  m_fAngle = spawn.angle;
  m_fAngleSpeed = spawn.angleSpeed;
  // Kept, not copied: the window, the levels and the maximum alpha are read from it on every
  // Update.
  m_pOptions = options;
  // Counts of 0 are raised to 1, because they serve as divisors below.
  const uint64_t columns = std::max<uint64_t>(options->m_nAtlasColumns, 1);
  const uint64_t rows = std::max<uint64_t>(options->m_nAtlasRows, 1);
  // The frame count cannot exceed the grid. With 2 columns, 2 rows and 3 frames the draw is 0 to
  // 2, and frame 2 lies in column 0, row 1.
  const uint64_t frames = std::max<uint64_t>(std::min(options->m_nAtlasFrames, columns * rows), 1);
  const uint64_t frame = static_cast<uint64_t>(rand()) % frames;
  m_nAtlasColumn = frame % columns;
  m_nAtlasRow = frame / columns;
}

void CSnowfallParticle::Update(float dt, const D3DXVECTOR3& gravitation, const D3DXVECTOR3& camera) {
  m_fAge += dt;
  if (m_fAge > m_fLifeTime) m_bDead = true;

  m_fAlpha = ParticleFadeAlpha(m_fAge, m_fFadeInTime, m_fFadeOutTime, m_fLifeTime) * m_pOptions->m_fMaxTransparence;

  m_fAngle += m_fAngleSpeed * dt;

  // The flake moves with the velocity from before this step's gravity.
  m_Position += m_Velocity * dt;
  m_Velocity += gravitation * dt;

  const float w = m_pOptions->m_fWindowWidth;
  // Wrapping the offset from the camera lets a fixed number of flakes fill the view wherever the
  // camera goes: one that leaves on one side appears on the other.
  const float dx = WrapCoordinate(m_Position.x - camera.x, w);
  const float dy = WrapCoordinate(m_Position.y - camera.y, w);

  // The distance to the nearest border: top, bottom or one of the four sides. At 15 units the
  // alpha is halved, at the border it is 0, which hides the jump of a wrapped flake.
  const float e = std::min({std::fabs(m_Position.z - m_pOptions->m_fTopLevel),
                            std::fabs(m_Position.z - m_pOptions->m_fBottomLevel), w / 2 - std::fabs(dy),
                            w / 2 - std::fabs(dx)});
  // A position or window that is not a number shows nothing.
  if (!(e >= 0) || std::isnan(dx + dy + m_Position.z))
    m_fAlpha = 0;
  else if (e < kEdgeFade)
    m_fAlpha *= e / kEdgeFade;

  // Only the drawn position is wrapped; m_Position stays in world coordinates, so camera moves do
  // not disturb the flake's own path.
  m_RenderPosition = D3DXVECTOR3(camera.x + dx, camera.y + dy, m_Position.z);

  // Done last, so this step is still drawn at the bottom. The flake keeps its age and velocity and
  // falls again from the top.
  if (m_Position.z < m_pOptions->m_fBottomLevel) m_Position.z = m_pOptions->m_fTopLevel;
}

CSnowfallParticleSimpleList::CSnowfallParticleSimpleList(CSnowfallParticleEmitter* emitter,
                                                         CSnowfallParticleOptions* options)
    : m_pEmitter(emitter), m_pOptions(options) {}

void CSnowfallParticleSimpleList::Publish(float updateInterval) {
  StepInputs inputs;
  // The emitter, options and gravity are read before the lock is taken, so Publish belongs on the
  // thread that changes them.
  inputs.options = *m_pOptions;
  inputs.dispersionRadius = m_pEmitter->m_fDispersionRadius;
  inputs.gravitation = SnowfallGravitation;
  inputs.updateInterval = updateInterval;
  std::lock_guard<std::mutex> hold(m_Lock);
  // Without a camera the last published position stays in use; reading it is why this line needs
  // the lock.
  inputs.camera = SnowfallCamera ? *SnowfallCamera->GetPosition() : m_Inputs.camera;
  m_Inputs = inputs;
}

float CSnowfallParticleSimpleList::UpdateInterval() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Inputs.updateInterval;
}

void CSnowfallParticleSimpleList::Update(float dt) {
  // Publishes with the interval unchanged, then steps on the same thread. Both calls take the
  // non-recursive m_Lock themselves, so the caller must not hold it.
  Publish(UpdateInterval());
  Step(dt);
}

// Called with m_Lock already held by Step; locking here would deadlock. The particle gets the
// address of the published options, which Publish overwrites in place, so living flakes follow
// later changes.
void CSnowfallParticleSimpleList::Spawn(CSnowfallParticle& particle) {
  particle.Init(m_pEmitter->Emit(m_Inputs.options, m_Inputs.dispersionRadius), &m_Inputs.options);
}

void CSnowfallParticleSimpleList::Step(float dt) {
  std::lock_guard<std::mutex> hold(m_Lock);
  float& accumulator = m_pEmitter->m_fAccumulator;
  accumulator += dt;
  const int32_t n = m_Inputs.options.m_nParticlesPerSecond;
  int64_t toEmit = 0;
  if (n >= 1) {
    // Whole flakes are emitted and the rest of the time is carried over. At 100 per second and
    // 0.025 s, 2 are emitted, 0.02 s is taken off and 0.005 s remains.
    toEmit = static_cast<int64_t>(static_cast<float>(n) * accumulator);
    accumulator -= static_cast<float>(toEmit) / static_cast<float>(n);
  } else {
    // Time without emission is dropped, so raising the rate later does not release a burst.
    accumulator = 0;
  }
  for (CSnowfallParticle& particle : m_Particles) {
    // Dead slots are refilled before the list grows. A refilled flake is first moved in the next
    // step; a dead one left over is still updated but stays dead.
    if (particle.m_bDead && toEmit > 0) {
      Spawn(particle);
      --toEmit;
    } else {
      particle.Update(dt, m_Inputs.gravitation, m_Inputs.camera);
    }
  }
  // New flakes are appended only after the loop, since growing the container while iterating over
  // it could invalidate the iteration.
  for (; toEmit > 0; --toEmit) {
    m_Particles.emplace_back();
    Spawn(m_Particles.back());
  }
}

unsigned CSnowfallParticleSimpleList::FillVertices(IDirect3DVertexBuffer9* vertexBuffer) {
  const AtlasFrame* atlas = SnowfallAtlasTable();
  std::lock_guard<std::mutex> hold(m_Lock);
  if (!vertexBuffer) return 0;
  // Dead flakes are counted here but skipped below, so the locked range is an upper limit for what
  // is written.
  const size_t records = std::min<size_t>(m_Particles.size(), kMaxSnowfallParticles);
  const UINT bytes = static_cast<UINT>(records * 4 * sizeof(SnowfallParticleVertex));
  void* data = nullptr;
  // Discarding gives fresh memory, so the call need not wait for a draw that still uses the old
  // content.
  if (FAILED(vertexBuffer->Lock(0, bytes, &data, D3DLOCK_DISCARD)) || !data) return 0;
  auto* out = static_cast<SnowfallParticleVertex*>(data);
  unsigned written = 0;
  for (const CSnowfallParticle& particle : m_Particles) {
    if (written == kMaxSnowfallParticles) break;
    if (particle.m_bDead) continue;
    const D3DCOLOR color = (ParticleAlphaByte(particle.m_fAlpha) << 24) | 0x00FFFFFFu;
    // Atlas counts beyond 2 x 2 still pick one of the table's four frames.
    const AtlasFrame& frame = atlas[(particle.m_nAtlasColumn & 1) * 2 + (particle.m_nAtlasRow & 1)];
    for (int k = 0; k < 4; ++k) {
      SnowfallParticleVertex& v = *out++;
      v.position = particle.m_RenderPosition;
      v.color = color;
      v.angle = particle.m_fAngle + k * (D3DX_PI / 2);
      v.size = particle.m_fSize;
      v.u = frame.u[k];
      v.v = frame.v[k];
    }
    // Counts flakes, not vertices; the caller has to multiply for the draw.
    ++written;
  }
  vertexBuffer->Unlock();
  return written;
}

size_t CSnowfallParticleSimpleList::Size() {
  std::lock_guard<std::mutex> hold(m_Lock);
  // Includes dead slots waiting for reuse, unlike CountAlive.
  return m_Particles.size();
}

size_t CSnowfallParticleSimpleList::CountAlive() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return std::count_if(m_Particles.begin(), m_Particles.end(),
                       [](const CSnowfallParticle& p) { return !p.m_bDead; });
}

void CSnowfallParticleOptions::BindTuning(const std::string& prefix, TuningControl* tuning) {
  // Creates the key with its default before returning its full name, so each link below finds an
  // existing key.
  auto key = [&](const char* suffix, float defaultValue) {
    const std::string name = prefix + suffix;
    tuning->Get(name, defaultValue);
    return name;
  };
  tuning->AddParameterLink(key(".ParticleLifeTimeFrom", 10), key(".ParticleLifeTimeTo", 15), [this](float a, float b) {
    m_fLifeTimeFrom = a;
    m_fLifeTimeTo = b;
  });
  tuning->AddParameterLink(key(".ParticleStartTransparenceTime", 3), key(".ParticleEndTransparenceTime", 3),
                           [this](float a, float b) {
                             m_fFadeInTime = a;
                             m_fFadeOutTime = b;
                           });
  tuning->AddParameterLink(key(".ParticleMaxTransparence", 1), [this](float v) { m_fMaxTransparence = v; });
  tuning->AddParameterLink(key(".NumParticlePerSecond", 100), [this](float v) {
    // A divisor of 0 or less (a quality above 4) would divide by nothing.
    const double rate = m_fRateDivisor > 0 ? std::trunc(static_cast<double>(v) / m_fRateDivisor) : 0.0;
    // Limited to the 32-bit range before the cast, which would be undefined beyond it. A rate of
    // 100 with a divisor of 3 gives 33; Step emits nothing for results below 1. The divisor is
    // read when the link fires, so changing it alone does not alter the rate.
    m_nParticlesPerSecond = rate > 0 ? static_cast<int32_t>(std::min(rate, 2147483647.0))
                                     : static_cast<int32_t>(std::max(rate, -2147483648.0));
  });
  tuning->AddParameterLink(key(".ParticleStartSizeFrom", 10), key(".ParticleStartSizeTo", 50), [this](float a, float b) {
    m_fStartSizeFrom = a;
    m_fStartSizeTo = b;
  });
  tuning->AddParameterLink(key(".ParticleStartAngleFrom", 0), key(".ParticleStartAngleTo", 6.2831855f),
                           [this](float a, float b) {
                             m_fStartAngleFrom = a;
                             m_fStartAngleTo = b;
                           });
  tuning->AddParameterLink(key(".ParticleAngleSpeedFrom", 1), key(".ParticleAngleSpeedTo", 2), [this](float a, float b) {
    m_fAngleSpeedFrom = a;
    m_fAngleSpeedTo = b;
  });
  tuning->AddParameterLink(key(".ParticleMoveSpeedFrom", 100), key(".ParticleMoveSpeedTo", 200),
                           [this](float a, float b) {
                             m_fMoveSpeedFrom = a;
                             m_fMoveSpeedTo = b;
                           });
  tuning->AddParameterLink(key(".ParticleNoiseMoveStrength_x", 50), key(".ParticleNoiseMoveStrength_y", 50),
                           [this](float x, float y) {
                             m_fNoiseMoveStrengthX = x;
                             m_fNoiseMoveStrengthY = y;
                           });
  tuning->AddParameterLink(key(".ParticleNoiseMoveFrequency", 0.3f), [this](float v) { m_fNoiseMoveFrequency = v; });
  // At least 1, because WrapCoordinate divides by the width.
  tuning->AddParameterLink(key(".WindowWidth", 5000), [this](float v) { m_fWindowWidth = v < 1 ? 1 : v; });
  tuning->AddParameterLink(key(".TopLevel", 1000), key(".BottomLevel", -100), [this](float top, float bottom) {
    m_fTopLevel = top;
    m_fBottomLevel = bottom;
  });
}
