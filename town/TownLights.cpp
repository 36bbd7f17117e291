// The town's light set-ups: the instanced halos with the halo fader's
// groups, the garland lights and the sun's lens flares.
#include "Calvorda.h"

#include <cstring>

#include "HaloRenderer.h"
#include "LensFlares.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "Object.h"
#include "ParticleLights.h"
#include "Scene.h"

// Sets up the town's glowing lights: halo objects with their fader groups, garland lights and the
// sun's lens flares. Halo objects move from the scene's render queue to m_HaloQueue, which
// RenderFrame draws late, after the glass and snow. Each set-up stores its renderer in a member
// that RenderFrame tests before use.
void Calvorda::InitHalos() {
  for (GeomObject* halo : FindGeomObjects(m_pMainScene, "bb2?_.*[Hh]alo.*")) {
    AddRenderQueueObject(m_HaloQueue, halo);
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), halo);
    Material* material = halo->m_Meshes.empty() ? nullptr : halo->m_Meshes[0]->GetMaterial();
    if (material) {
      material->SetEffectNameTemplate("Halo_MatDiffMix");
      if (material->GetTechnique()) material->BindTuningVariables(&m_Tuning, "Halo.");
    }
    halo->m_bAmbientEnabled = true;
    halo->m_AmbientColor = 0x00FFFFFF;
  }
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

void Calvorda::InitLensFlares() {
  Object* sun = m_pMainScene->GetObject("Dummy_sun01", 3);
  // Without the sun object m_pLensFlares is not created, and RenderFrame then skips the flares.
  if (!sun) return;
  D3DVIEWPORT9 viewport;
  m_pd3dDevice->GetViewport(&viewport);
  // Half the viewport's width and height give the screen centre, in pixels.
  m_pLensFlares.reset(new LensFlaresSystem(sun->m_World, m_pd3dDevice, viewport.Width / 2, viewport.Height / 2));
  D3DXMATRIX zero;
  std::memset(&zero, 0, sizeof zero);
  m_pLensFlares->m_Flares.emplace_back(
      new LensFlare(new BillBoard(m_pd3dDevice, "Sun_halo01.dds", zero, m_pLensFlares->m_bAlphaFromLuminance)));
  // The size scales with the back buffer's height: 768 lines give about 0.53 and 1536 lines about
  // 1.07.
  m_pLensFlares->Init("LensFlares.", &m_Tuning,
                      static_cast<float>(m_d3dsdBackBuffer.Height) / 768.0f * 0.53333336f);
}
