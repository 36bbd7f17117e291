// A particle system: its particles, emitter, renderer and options, advanced
// in fixed steps of 0.01 s with a remainder of its own.
#pragma once

#include "ParticleQuads.h"
#include "SmokeParticleRenderer.h"
#include "SmokeParticles.h"
#include "Timer.h"

#include <algorithm>
#include <list>
#include <string>
#include <vector>

class TuningControl;

template <class TParticle, class TCollisionObject, class TRenderer, class TEmitter>
class CParticleSystem {
 public:
  CParticleSystem() { m_Emitter.m_pOptions = &m_Options; }
  CParticleSystem(const CParticleSystem&) = delete;
  CParticleSystem& operator=(const CParticleSystem&) = delete;

  // Binds the emitter's keys under prefix + ".Emitter" and has the renderer
  // load its effect; the owner binds the options.
  void Init(const std::string& prefix, TuningControl* tuning) {
    m_Emitter.BindTuning(prefix + ".Emitter", tuning);
    m_Renderer.Init(prefix, tuning);
  }

  // Advances by the whole steps in dt plus the remainder, keeping what is left.
  void Update(float dt) {
    const int steps = FixedSteps(dt, kSmokeStep, m_fStepRemainder);
    for (int s = 0; s < steps; ++s) Step();
  }

  // One step: emission, then every particle, the new ones included; the dead
  // leave both lists.
  void Step() {
    for (int n = m_Emitter.UpdateActivity(); n > 0; --n) {
      m_Particles.emplace_back();
      m_Particles.back().Init(m_Emitter.Emit(), &m_Options);
      m_Renderer.m_DrawList.push_back(&m_Particles.back());
    }
    bool died = false;
    for (TParticle& particle : m_Particles) {
      particle.Update();
      died = died || particle.m_bDead;
    }
    if (!died) return;
    std::vector<TParticle*>& drawn = m_Renderer.m_DrawList;
    drawn.erase(std::remove_if(drawn.begin(), drawn.end(), [](const TParticle* p) { return p->m_bDead; }),
                drawn.end());
    m_Particles.remove_if([](const TParticle& p) { return p.m_bDead; });
  }

  std::list<TParticle> m_Particles;
  std::vector<TCollisionObject> m_CollisionObjects;
  TRenderer m_Renderer;
  TEmitter m_Emitter;
  CLocalTimer m_FrameTimer;
  TParticleOptions m_Options;
  float m_fStepRemainder = 0;
};

using CSmokeParticleSystem =
    CParticleSystem<CSmokeParticle, CSmokeCollisionObject, CSmokeParticleRenderer, CObjectParticleEmitter>;
