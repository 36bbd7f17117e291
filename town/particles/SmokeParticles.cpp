/*
 * Decides how many smoke particles are born in a step, gives them random start values and moves
 * them until they die. UpdateActivity returns a count, Emit makes the values for one birth, Init
 * copies them into a particle and Update advances it. Emitter and particles read the options
 * through a pointer, so the options must outlive them, and a tuning change acts on living
 * particles at their next step. The lifetime, fade times and noise drift are the exception, being
 * fixed at birth.
 */
#include "SmokeParticles.h"

#include "ParticleQuads.h"

#include <Noise.h>
#include <NumericHelpers.h>
#include <Object.h>
#include <TuningControl.h>

#include <cmath>
#include <cstdlib>

// Height is z: this pulls against the emitter's default up vector of (0, 0, 1).
D3DXVECTOR3 SmokeGravitation(0, 0, -2);
Object* SmokeCamera = nullptr;

namespace {

// Below this both appear times count as none.
const float kNoAppearTime = 1.1920929e-7f;
// Particles one step emits at most: an interval of 0 or less would never end
// the count.
const int kMaxSmokeEmission = 20000;

// The unit vector of v; a zero vector stays zero.
D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // The comparison also fails for a length that is not a number, so such a vector becomes zero
  // too.
  return length > 0 ? v / length : D3DXVECTOR3(0, 0, 0);
}

float Length(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A draw from 0 to 1 in steps of 1 / 32767.
float UnitDraw() { return static_cast<float>(rand()) / 32767.0f; }

DWORD ColorByte(float c) {
  if (c >= 1) return 255;
  // Written as a negation so that a value that is not a number gives 0 instead of reaching the
  // cast.
  if (!(c > 0)) return 0;
  // Adding 0.5 rounds to the nearest byte: 0.5 becomes 128.
  return static_cast<DWORD>(c * 255 + 0.5f);
}

// A noise colour channel: clamped to 0..1, cut to a multiple of 1/255.
float NoiseChannel(float c) {
  c = c < 0 ? 0 : (c > 1 ? 1 : c);
  // 0.5 is cut to 127 / 255, which ColorByte later turns back into exactly 127.
  return std::floor(c * 255) / 255;
}

}  // namespace

void TParticleOptions::BindTuning(TParticleOptions* options, const std::string& prefix, TuningControl* tuning) {
  struct Field {
    const char* suffix;
    float TParticleOptions::*field;
  };
  static const Field fields[] = {
      {".ParticleLifeTimeFrom", &TParticleOptions::ParticleLifeTimeFrom},
      {".ParticleLifeTimeTo", &TParticleOptions::ParticleLifeTimeTo},
      {".ParticleStartTransparenceTime", &TParticleOptions::ParticleStartTransparenceTime},
      {".ParticleEndTransparenceTime", &TParticleOptions::ParticleEndTransparenceTime},
      {".ParticleMaxTransparence", &TParticleOptions::ParticleMaxTransparence},
      {".AirDragCoefficient", &TParticleOptions::AirDragCoefficient},
      {".ParticleAppearTimeFrom", &TParticleOptions::ParticleAppearTimeFrom},
      {".ParticleAppearTimeTo", &TParticleOptions::ParticleAppearTimeTo},
      {".ParticleStartSizeFrom", &TParticleOptions::ParticleStartSizeFrom},
      {".ParticleStartSizeTo", &TParticleOptions::ParticleStartSizeTo},
      {".ParticleSizeSpeedFrom", &TParticleOptions::ParticleSizeSpeedFrom},
      {".ParticleSizeSpeedTo", &TParticleOptions::ParticleSizeSpeedTo},
      {".ParticleStartAngleFrom", &TParticleOptions::ParticleStartAngleFrom},
      {".ParticleStartAngleTo", &TParticleOptions::ParticleStartAngleTo},
      {".ParticleAngleSpeedFrom", &TParticleOptions::ParticleAngleSpeedFrom},
      {".ParticleAngleSpeedTo", &TParticleOptions::ParticleAngleSpeedTo},
      {".ParticleMoveSpeedFrom", &TParticleOptions::ParticleMoveSpeedFrom},
      {".ParticleMoveSpeedTo", &TParticleOptions::ParticleMoveSpeedTo},
      {".ParticleNoiseMoveStrength_x", &TParticleOptions::ParticleNoiseMoveStrength_x},
      {".ParticleNoiseMoveStrength_y", &TParticleOptions::ParticleNoiseMoveStrength_y},
      {".ParticleNoiseMoveStrength_z", &TParticleOptions::ParticleNoiseMoveStrength_z},
      {".ParticleNoiseMoveFrequency", &TParticleOptions::ParticleNoiseMoveFrequency},
      {".ParticleNoiseMoveScale", &TParticleOptions::ParticleNoiseMoveScale},
      {".ParticleWindDirectionX", &TParticleOptions::ParticleWindDirectionX},
      {".ParticleWindDirectionY", &TParticleOptions::ParticleWindDirectionY},
      {".ParticleWindDirectionZ", &TParticleOptions::ParticleWindDirectionZ},
      {".ParticleWindSpeed", &TParticleOptions::ParticleWindSpeed},
      {".ParticleAcceleration", &TParticleOptions::ParticleAcceleration},
      {".ParticleAngleAcceleration", &TParticleOptions::ParticleAngleAcceleration},
      {".ParticleSizeAcceleration", &TParticleOptions::ParticleSizeAcceleration},
  };
  for (const Field& f : fields) {
    float TParticleOptions::*field = f.field;
    // The link keeps the raw pointer, so `options` must stay at its address as long as the link
    // can fire. The suffixes bring their own dot; the prefix needs none at its end.
    tuning->AddParameterLink(prefix + f.suffix, [options, field](float v) { options->*field = v; });
  }
}

void CSmokeParticle::Init(const TParticleSpawn& spawn, const TParticleOptions* options) {
  m_pOptions = options;
  m_Position = spawn.position;
  m_Velocity = spawn.velocity;
  m_fSize = spawn.startSize;
  m_fAngle = spawn.startAngle;
  m_fAngleSpeed = spawn.angleSpeed;
  m_fSizeSpeed = spawn.sizeSpeed;
  m_bDead = false;
  m_fAge = 0;
  // A new particle stays invisible until its first Update computes the fade.
  m_fAlpha = 0;
  m_fWindSpeed = 0;
  m_fFadeInTime = options->ParticleStartTransparenceTime;
  m_fFadeOutTime = options->ParticleEndTransparenceTime;
  // Drawn once per particle, so those born in the same step can die at different times.
  m_fLifeTime = RandomFloat(options->ParticleLifeTimeFrom, options->ParticleLifeTimeTo);
  m_Color = (ColorByte(spawn.a) << 24) | (ColorByte(spawn.r) << 16) | (ColorByte(spawn.g) << 8) | ColorByte(spawn.b);
  m_nFrame = rand() % 4;
  const double time = GetGlobalTimer()->GetTime();
  const float s = options->ParticleNoiseMoveScale;
  const float t = NoiseArgument(options->ParticleNoiseMoveFrequency * time);
  const D3DXVECTOR3& p = m_Position;
  // Each axis samples the noise at the other two coordinates and the current time, so particles
  // born close together get similar drifts. Update only scales this vector and never draws it
  // anew.
  m_NoiseDrift.x = PerlinNoise3(s * p.y, s * p.z, t) * options->ParticleNoiseMoveStrength_x;
  m_NoiseDrift.y = PerlinNoise3(s * p.x, s * p.z, t) * options->ParticleNoiseMoveStrength_y;
  m_NoiseDrift.z = PerlinNoise3(s * p.y, s * p.x, t) * options->ParticleNoiseMoveStrength_z;
  m_fCameraDistance = 0;
}

void CSmokeParticle::Update() {
  const TParticleOptions& o = *m_pOptions;
  const float h = kSmokeStep;
  m_fAge += h;
  // The rest of the step still runs for a particle that has just died; removing or reusing it is
  // left to the owner.
  if (m_fAge > m_fLifeTime) m_bDead = true;

  // Despite its name, ParticleMaxTransparence multiplies the alpha, so a larger value makes the
  // smoke more opaque.
  m_fAlpha = ParticleFadeAlpha(m_fAge, m_fFadeInTime, m_fFadeOutTime, m_fLifeTime) * o.ParticleMaxTransparence;

  const float a = o.ParticleAngleAcceleration;
  const float spin = std::fabs(a * h);
  // Braking stops at 0 instead of swinging the spin to the other side. With an acceleration of -1
  // a step takes off 0.01, so a speed of 0.005 becomes 0, and the angle stays as it is in that
  // step.
  if (a <= -kNoAppearTime && spin >= std::fabs(m_fAngleSpeed)) {
    m_fAngleSpeed = 0;
  } else {
    // The sign of the product makes a positive acceleration speed up the spin in either direction
    // and a negative one slow it down. A speed of -2 with acceleration -1 gives a positive product
    // and becomes -1.99.
    m_fAngleSpeed += std::copysign(spin, m_fAngleSpeed * a);
    m_fAngle += m_fAngleSpeed * h;
  }

  m_fSizeSpeed += o.ParticleSizeAcceleration * h;
  m_fSize += m_fSizeSpeed * h;

  // Measured before the drift is added, and used for both the drift and the drag below.
  const float speed = Length(m_Velocity);
  // This is the sum of the two speeds, twice their mean, which is why the speed is doubled in the
  // ratio. With 2 and 5 the sum is 7, and a particle at speed 7 gets k = 14 / 7 = 2, twice the
  // drift.
  const float meanSpeed2 = o.ParticleMoveSpeedFrom + o.ParticleMoveSpeedTo;
  // Without a mean start speed the drift has nothing to scale with.
  const float k = meanSpeed2 != 0 ? speed * 2 / meanSpeed2 : 0.0f;
  // A tiny sum can push the ratio to infinity; the check keeps that out of the velocity, where it
  // would stay for good.
  if (std::isfinite(k)) m_Velocity += m_NoiseDrift * (k * h);
  const D3DXVECTOR3 direction = Normalised(m_Velocity);
  // The move uses the velocity with this step's drift but before drag and gravity, which therefore
  // show from the next step on.
  m_Position += m_Velocity * h;
  // Drag grows with the square of the speed. At speed 5 and a coefficient of 0.3 a step takes off
  // 0.7 * 0.3 * 25 * 0.01 = 0.0525.
  m_Velocity += direction * (-0.7f * o.AirDragCoefficient * speed * speed * h);
  m_Velocity += SmokeGravitation * h;

  // The wind builds up from 0 and lands exactly on its target: with acceleration 1 and a target of
  // 0.025 the steps give 0.01, 0.02, 0.025. A target below the current speed is taken at once if
  // the acceleration is not negative. With acceleration 0 a positive target is never approached.
  if (o.ParticleAcceleration * h >= o.ParticleWindSpeed - m_fWindSpeed)
    m_fWindSpeed = o.ParticleWindSpeed;
  else
    m_fWindSpeed += o.ParticleAcceleration * h;
  const D3DXVECTOR3 wind =
      Normalised(D3DXVECTOR3(o.ParticleWindDirectionX, o.ParticleWindDirectionY, o.ParticleWindDirectionZ));
  // Wind shifts the position and not the velocity, so drag does not act on it. A zero direction
  // means no wind at any speed.
  m_Position += wind * (m_fWindSpeed * h);

  // Without a camera the distance keeps its last value, 0 after Init.
  if (SmokeCamera) {
    const D3DXVECTOR3 d = m_Position - *SmokeCamera->GetPosition();
    m_fCameraDistance = d.x * d.x + d.y * d.y + d.z * d.z;
  }
}

void CObjectParticleEmitter::BindTuning(const std::string& prefix, TuningControl* tuning) {
  const std::string r = prefix + ".Color.r", g = prefix + ".Color.g", b = prefix + ".Color.b";
  const std::string noise = prefix + ".ColorNoiseStrength";
  // The colour keys are created before they are linked, so that a missing one starts at full
  // brightness.
  tuning->Get(r, 1.0f);
  tuning->Get(g, 1.0f);
  tuning->Get(b, 1.0f);
  tuning->Get(noise, 0.0f);
  tuning->AddParameterLink(prefix + ".AreaRadius", [this](float v) { m_fAreaRadius = v; });
  tuning->AddParameterLink(prefix + ".DispersionRadius", [this](float v) { m_fDispersionRadius = v; });
  // One link for three keys hands over the colour as a whole. The links capture `this`, so the
  // emitter must not move or be destroyed while they can fire.
  tuning->AddParameterLink(r, g, b, [this](float red, float green, float blue) {
    m_fColorR = red;
    m_fColorG = green;
    m_fColorB = blue;
    m_fColorA = 1;
  });
  tuning->AddParameterLink(noise, [this](float v) { m_fColorNoiseStrength = v; });
  tuning->AddParameterLink(prefix + ".ActiveTime", prefix + ".InactiveTime", prefix + ".TimerInacuracy",
                           [this](float active, float inactive, float jitter) {
                             m_fActiveTime = active;
                             m_fInactiveTime = inactive;
                             m_fTimerInacuracy = jitter;
                           });
}

int CObjectParticleEmitter::UpdateActivity() {
  // Pulsing needs both times above 0; otherwise the emitter is active all the time.
  if (m_fActiveTime > 0 && m_fInactiveTime > 0) {
    if (!m_bInactive && m_PhaseTimer.GetTime() > 0) {
      // The phase timer is set below 0 and the phase ends when it passes 0. An inactive time of 3
      // with a jitter of 0.5 starts it between -3.5 and -2.5.
      m_PhaseTimer.SetTime(RandomFloat(-m_fTimerInacuracy, m_fTimerInacuracy) - m_fInactiveTime);
      m_bInactive = true;
    }
    // Tested again in the same call, because a jitter larger than the inactive time can set the
    // timer above 0 and so skip the pause.
    if (m_bInactive && m_PhaseTimer.GetTime() > 0) {
      m_PhaseTimer.SetTime(RandomFloat(-m_fTimerInacuracy, m_fTimerInacuracy) - m_fActiveTime);
      m_bInactive = false;
      m_fAccumulatedTime = 0;
    }
  } else {
    m_bInactive = false;
  }
  if (m_bInactive) return 0;
  const TParticleOptions& o = *m_pOptions;
  // One appear time above the threshold is enough to keep the emitter going.
  if (o.ParticleAppearTimeFrom < kNoAppearTime && o.ParticleAppearTimeTo < kNoAppearTime) return 0;
  const float target = m_fAccumulatedTime + kSmokeStep;
  // The interval has not run out yet, so the time is carried to the next step: with 0.025 the
  // first two steps emit nothing and the third one particle.
  if (target <= m_fInterval) {
    m_fAccumulatedTime = target;
    return 0;
  }
  int count = 0;
  // Counts the intervals begun within the step. From 0 with intervals of 0.004 the sum runs 0.004,
  // 0.008, 0.012 and passes 0.01 after 3 particles. The last interval drawn stays for the next
  // step, while the overshoot is dropped below.
  while (m_fAccumulatedTime < target && count < kMaxSmokeEmission) {
    m_fAccumulatedTime += m_fInterval;
    ++count;
    m_fInterval = RandomFloat(o.ParticleAppearTimeFrom, o.ParticleAppearTimeTo);
  }
  m_fAccumulatedTime = 0;
  return count;
}

TParticleSpawn CObjectParticleEmitter::Emit() {
  const TParticleOptions& o = *m_pOptions;
  TParticleSpawn spawn;
  const float theta = static_cast<float>(rand()) * 6.2831855f / 32767.0f;
  // A uniform radius, not a uniform area, so births are denser towards the centre.
  const float rho = UnitDraw() * m_fAreaRadius;
  const D3DXVECTOR3 p = m_pObject ? *m_pObject->GetPosition() : D3DXVECTOR3(0, 0, 0);
  const float c = std::cos(theta), s = std::sin(theta);
  spawn.position = D3DXVECTOR3(p.x + c * rho, p.y + s * rho, p.z);
  spawn.startSize = RandomFloat(o.ParticleStartSizeFrom, o.ParticleStartSizeTo);
  spawn.sizeSpeed = RandomFloat(o.ParticleSizeSpeedFrom, o.ParticleSizeSpeedTo);
  // The direction reuses the angle of the position, so particles lean away from the centre. A
  // dispersion radius of 0 sends them straight along z; a radius of 1 with an up z of 1 tilts them
  // by 45 degrees at most.
  const float dx = UnitDraw() * m_fDispersionRadius * c;
  const float dy = UnitDraw() * m_fDispersionRadius * s;
  const D3DXVECTOR3 direction = Normalised(D3DXVECTOR3(dx, dy, m_UpVector.z));
  spawn.velocity = direction * RandomFloat(o.ParticleMoveSpeedFrom, o.ParticleMoveSpeedTo);
  spawn.startAngle = RandomFloat(o.ParticleStartAngleFrom, o.ParticleStartAngleTo);
  spawn.angleSpeed = RandomFloat(o.ParticleAngleSpeedFrom, o.ParticleAngleSpeedTo);
  const float n =
      PerlinNoise3(NoiseArgument(m_NoiseTimer.GetTime()), spawn.velocity.x * 0.3f, spawn.velocity.y * 0.3f);
  // One factor for all three channels changes the brightness and, short of clamping, keeps the
  // hue. Noise of -0.5 at strength 0.4 gives 0.8.
  const float m = 1 + n * m_fColorNoiseStrength;
  spawn.r = NoiseChannel(m * m_fColorR);
  spawn.g = NoiseChannel(m * m_fColorG);
  spawn.b = NoiseChannel(m * m_fColorB);
  spawn.a = 1;
  return spawn;
}
