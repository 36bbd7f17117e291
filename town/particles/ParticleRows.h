// The particles' process-wide start-up values.
#pragma once

#include "StartupGlobals.h"

#include <string>

// The name of the smoke renderers' effect, "SmokeParticle".
struct SmokeParticleEffectNameString : std::string {
  SmokeParticleEffectNameString() : std::string("SmokeParticle") {}
};
extern Startup::Global<SmokeParticleEffectNameString> g_SmokeParticleEffectName;

// Adds the particles' start-up rows.
void AddSmokeParticleEffectNameRow();
