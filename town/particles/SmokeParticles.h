// Smoke particles: their options, the emitter attached to a scene object and
// the particle's birth and fixed 0.01 s step.
#pragma once

#include "Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>

class Object;
class TuningControl;

// Added, times the step, to every smoke particle's velocity.
extern D3DXVECTOR3 SmokeGravitation;
// The current camera; each step refreshes a particle's distance to it. Not
// owned.
extern Object* SmokeCamera;

// The length of one smoke step, seconds.
constexpr float kSmokeStep = 0.01f;

// The 30 numbers that shape a system's particles, in this order.
struct TParticleOptions {
  // Links the 30 keys prefix + ".<field>" to `options`; a missing key is
  // created with 0.
  static void BindTuning(TParticleOptions* options, const std::string& prefix, TuningControl* tuning);

  float ParticleLifeTimeFrom = 2.0f, ParticleLifeTimeTo = 2.0f;
  float ParticleStartTransparenceTime = 0.5f, ParticleEndTransparenceTime = 0.5f;
  float ParticleMaxTransparence = 1.0f;
  float AirDragCoefficient = 0.3f;
  float ParticleAppearTimeFrom = 0.01f, ParticleAppearTimeTo = 0.02f;
  float ParticleStartSizeFrom = 0.5f, ParticleStartSizeTo = 1.0f;
  float ParticleSizeSpeedFrom = 0.0f, ParticleSizeSpeedTo = 0.5f;
  float ParticleSizeAcceleration = 0.0f;
  float ParticleStartAngleFrom = 0.0f, ParticleStartAngleTo = 6.2831855f;
  float ParticleAngleSpeedFrom = -2.0f, ParticleAngleSpeedTo = 2.0f;
  float ParticleAngleAcceleration = 0.0f;
  float ParticleMoveSpeedFrom = 2.0f, ParticleMoveSpeedTo = 5.0f;
  float ParticleNoiseMoveStrength_x = 0.0f, ParticleNoiseMoveStrength_y = 0.0f, ParticleNoiseMoveStrength_z = 0.0f;
  float ParticleNoiseMoveFrequency = 0.0f, ParticleNoiseMoveScale = 0.0f;
  float ParticleWindDirectionX = 0.0f, ParticleWindDirectionY = 0.0f, ParticleWindDirectionZ = 0.0f;
  float ParticleWindSpeed = 0.0f;
  float ParticleAcceleration = 0.0f;
};
static_assert(sizeof(TParticleOptions) == 30 * sizeof(float), "the options are 30 floats");

// A new particle's start values.
struct TParticleSpawn {
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 position;
  float startSize;
  float sizeSpeed;
  float startAngle;
  float angleSpeed;
  float r, g, b, a;
};

// Smoke never collides.
struct CSmokeCollisionObject {};

class CSmokeParticle {
 public:
  void Init(const TParticleSpawn& spawn, const TParticleOptions* options);
  // One 0.01 s step with the options as they are now.
  void Update();

  bool m_bDead = false;
  D3DXVECTOR3 m_Position = D3DXVECTOR3(0, 0, 0);
  float m_fSize = 0;
  D3DXVECTOR3 m_Velocity = D3DXVECTOR3(0, 0, 0);
  float m_fAge = 0;
  float m_fAlpha = 0;
  float m_fFadeInTime = 0, m_fFadeOutTime = 0;
  float m_fLifeTime = 0;
  float m_fAngle = 0, m_fAngleSpeed = 0;
  float m_fSizeSpeed = 0;
  D3DCOLOR m_Color = 0xFF000000u;
  const TParticleOptions* m_pOptions = nullptr;
  D3DXVECTOR3 m_NoiseDrift = D3DXVECTOR3(0, 0, 0);
  float m_fWindSpeed = 0;
  int m_nFrame = 0;
  // Squared distance to SmokeCamera after the last step; orders the drawing.
  float m_fCameraDistance = 0;
};

class CObjectParticleEmitter {
 public:
  // Creates the colour keys where missing (1, 1, 1 and strength 0), then
  // links the emitter's keys under `prefix`.
  void BindTuning(const std::string& prefix, TuningControl* tuning);
  // Once per step: how many particles this step emits.
  int UpdateActivity();
  // One new particle's start values at the attached object.
  TParticleSpawn Emit();

  D3DXVECTOR3 m_UpVector = D3DXVECTOR3(0, 0, 1);
  float m_fInterval = 0;
  Object* m_pObject = nullptr;
  CLocalTimer m_NoiseTimer;
  const TParticleOptions* m_pOptions = nullptr;
  float m_fAreaRadius = 0;
  float m_fDispersionRadius = 0;
  float m_fAccumulatedTime = 0;
  bool m_bInactive = false;
  float m_fColorR = 0, m_fColorG = 0, m_fColorB = 0, m_fColorA = 0;
  float m_fColorNoiseStrength = 0;
  float m_fActiveTime = 0;
  float m_fInactiveTime = 0;
  float m_fTimerInacuracy = 0;
  CLocalTimer m_PhaseTimer;
};
