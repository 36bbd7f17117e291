/*
 * Defines the smoke effect's name and adds the start-up row that constructs and destroys it.
 */
#include "ParticleRows.h"

Startup::Global<SmokeParticleEffectNameString> g_SmokeParticleEffectName;

void AddSmokeParticleEffectNameRow() {
  Startup::AddRow(
      Startup::SmokeParticleEffectName, [] { g_SmokeParticleEffectName.Construct(); },
      [] { g_SmokeParticleEffectName.Destroy(); });
}
