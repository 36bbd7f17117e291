// The town's light set-ups: the instanced halos with the halo fader's
// groups, and the garland lights.
#include "Calvorda.h"

#include "HaloRenderer.h"
#include "Log.h"
#include "ParticleLights.h"
#include "Scene.h"

void Calvorda::InitHalos() {
  m_pHaloRenderer.reset(new CHaloRenderer);
  m_pHaloRenderer->Build("Halo", m_pMainScene, &m_Tuning);
  m_HaloFader.AddObjects("TrafficLights", m_pMainScene, "bb2_.*traffic.*");
  m_HaloFader.AddObjects("Train", m_pMainScene, "bb2_.*Loco.*");
  m_HaloFader.BindTuning(&m_Tuning, "Halo");
}

void Calvorda::InitParticleLights() {
  m_pGarlandLights.reset(new CParticleLightsSystem);
  m_pGarlandLights->Init("Garlands", &m_Tuning, m_bGenerateGarlands, !m_bLowShaders);
}
