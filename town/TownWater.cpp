// The river: the water surface actor given the town's surface object,
// textures and the lists of what it mirrors and what lies under it; the fog
// colour that follows the view; the shadow volumes.
#include "Calvorda.h"
#include "Camera.h"
#include "DXUtil.h"
#include "FarObject.h"
#include "HaloRenderer.h"
#include "NumericHelpers.h"
#include "ParticleLights.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "Scene.h"
#include "WaterParticles.h"

namespace {

// The first geometry object of that name, or null.
GeomObject* FindWaterObject(Scene* scene, const std::string& name) {
  return scene ? static_cast<GeomObject*>(scene->GetObject(name, 0)) : nullptr;
}

// Objects without meshes, or whose meshes all use hardware skinning, stay
// out of the water's passes.
bool WaterCanDraw(GeomObject* object) {
  for (Mesh* mesh : object->m_Meshes)
    if (!mesh->m_bHardwareSkinning) return true;
  return false;
}

}  // namespace

void Calvorda::InitFogController() { m_FogController.Init(&m_Tuning, "Fog.Controller", ""); }

void Calvorda::InitShadowVolumes() {
  m_CarShadowVolumes.AddVolumes(m_pMainScene, "Tunnel_shadow_car.*");
  m_CarShadowVolumes.AddShadowedObjects(m_pMainScene, ".*CarClone.*", false);
  m_CarShadowVolumes.BindTuning(&m_Tuning, "ShadowVolumes.Cars");
  m_TrainShadowVolumes.AddVolumes(m_pMainScene, "Tunnel_shadow_train.*");
  m_TrainShadowVolumes.AddShadowedObjects(m_pMainScene, "", true);
  m_TrainShadowVolumes.BindTuning(&m_Tuning, "ShadowVolumes.Train");
  m_UnitShadowVolumes.AddVolumes(m_pMainScene, "In_Dummy.*");
  m_UnitShadowVolumes.BindTuning(&m_Tuning, "ShadowVolumes.Units");
}

void Calvorda::InitWaterSpecular() {
  GeomObject* water = FindWaterObject(m_pMainScene, "Water_01");
  if (!water || !m_bDepthShadows) return;
  // The highlight layer: the town draws it after the water surface, so it
  // leaves the name map and the queue; the scene still frees it.
  GeomObject* clone = GeomObject::Clone(water, "_spec", m_pMainScene, nullptr, false, true, true);
  m_pMainScene->RemoveObject(clone);
  m_pMainScene->KeepRefusedObject(clone);
  Material* material = clone->m_Meshes.empty() ? nullptr : clone->m_Meshes[0]->GetMaterial();
  if (material) material->SetEffectNameTemplate("WaterSpec");
  m_UnitDepthShadows.AddReceiver(clone);
  if (material) material->BindTuningVariables(&m_Tuning, "Water.");
  m_pWaterSpecular = clone;
}

void Calvorda::InitWater() {
  GeomObject* water = FindWaterObject(m_pMainScene, "Water_01");
  if (!water) {
    LogPrintf(MainLog, "FAILED to find water object: %s\n", "Water_01");
    m_Water.m_Quality = WaterSimple;
    return;
  }
  // Only the water actor draws the surface: it leaves the name map and the
  // queue, stays in the node tree, and the scene still frees it.
  m_pMainScene->RemoveObject(water);
  m_pMainScene->KeepRefusedObject(water);
  // The river as the environment cube sees it; only that pass draws it.
  m_pWaterCubemap = FindWaterObject(m_pMainScene, "Water_cubemap");
  if (m_pWaterCubemap) {
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), m_pWaterCubemap);
    if (!m_pWaterCubemap->m_Meshes.empty() && m_pWaterCubemap->m_Meshes[0]->GetMaterial()) {
      Material* material = m_pWaterCubemap->m_Meshes[0]->GetMaterial();
      material->SetEffectNameTemplate("WaterCubemap");
      material->BindTuningVariables(&m_Tuning, "Water.CubemapColor.");
    }
  }
  m_Water.m_Quality = m_bHighQualityWater ? WaterHigh : WaterLow;
  m_Water.m_pWaterObject = m_Water.m_pSimpleWaterObject = water;
  m_Water.UpdateClipPlane();
  CWaterfallPond& pond = m_Water.m_Pond;
  m_Water.m_pEnvironmentTexture = m_pWaterfallEnvironment.Get();
  pond.SetTexture(CWaterfallPond::TextureEnvironment, m_pWaterfallEnvironment.Get());
  m_Water.m_pBumpTexture = m_pBumpTexture.Get();
  pond.SetTexture(CWaterfallPond::TextureBump, m_pBumpTexture.Get());
  pond.SetEffectFile("JapaneseWater.fx");
  pond.m_bUseReflectionDepth = false;
  m_Water.m_bReflectedObjectsToReflectionDepth = false;
  // Without the depth shadows' camera the highlight comes from the lights.
  if (!m_bDepthShadows || !m_pMainScene->GetObject("Camera_shadow", 2))
    pond.EnableLightSource(m_pMainScene->GetSceneLights());
  m_Water.Init(&m_Tuning, "Water");
  m_Water.m_bFogInReflection = true;
  if (m_Water.m_Quality == WaterSimple) return;

  m_pUnderwaterList = std::make_shared<CObjectList>(m_pMainScene);
  m_pUnderwaterList->m_Filter = [this](Object* object) {
    GeomObject* geometry = static_cast<GeomObject*>(object);
    if (!WaterCanDraw(geometry)) return false;
    m_Water.AddUnderwaterObject(geometry);
    return true;
  };
  m_pUnderwaterList->Rebuild();
  m_pUnderwaterList->SetText("UnderwaterObjects.txt");

  for (GeomObject* object : FindGeomObjects(m_pMainScene, "Underwater.*")) {
    if (!WaterCanDraw(object)) continue;
    m_Water.AddObjectEntry(m_Water.MakeReflectionClone(object, false));
    pond.AddDepthObject(object);
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), object);
  }

  m_pAbovewaterList = std::make_shared<CObjectList>(m_pMainScene);
  m_pAbovewaterList->m_Filter = [this](Object* object) {
    GeomObject* geometry = static_cast<GeomObject*>(object);
    if (!WaterCanDraw(geometry)) return false;
    Material* material = geometry->m_Meshes[0]->GetMaterial();
    m_Water.AddReflectedObject(geometry, material && material->m_Effect.m_Slots[kSlotDiffuse2].present);
    return true;
  };
  m_pAbovewaterList->Rebuild();
  m_pAbovewaterList->SetText("AbovewaterObjects.txt");

  m_Water.m_PostReflectionCallbacks.push_back([this] {
    DrawRenderQueue(m_HaloQueue);
    Camera* camera = m_pMainScene->GetCurrentCamera();
    if (m_pHaloRenderer) m_pHaloRenderer->Render(camera);
    if (m_pGarlandLights)
      for (auto& group : m_pGarlandLights->m_Groups) group.second->Render();
    for (auto& impostors : m_Impostors) impostors->Render(camera);
    for (auto& impostors : m_ReflectedImpostors) impostors->Render(camera);
  });

  GeomObject* sky = FindWaterObject(m_pMainScene, "Reflection_Skybox01");
  if (!sky && m_pSkyboxScene) sky = FindWaterObject(m_pSkyboxScene.get(), "Reflection_Skybox01");
  if (sky) {
    m_pReflectionSky.reset(new FarObject(sky, 0, true));
    AddRenderQueueObject(m_Water.m_ReflectionQueue, m_pReflectionSky.get());
    sky->m_bFogSet = true;
    sky->m_bFog = false;
    sky->m_bFogDensitySet = true;
    sky->m_FogDensity = BitsFromFloat(0.0f);
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), sky);
  }
  for (GeomObject* object : FindGeomObjects(m_pMainScene, "Abovewater_.*")) {
    if (object == sky || !WaterCanDraw(object)) continue;
    m_Water.AddReflectedObject(object, false);
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), object);
  }
}

void Calvorda::InitWaterParticles() {
  const int quality =
      m_Settings.Exists("GraphicsQuality", NodeValue::kInt) ? m_Settings.GetOrCreate("GraphicsQuality").GetInt() : 0;
  if (!m_pWaterParticleTexture) m_pWaterParticleTexture.Reset(LoadTextureFromStorage("WaterParticle.tga"));
  for (int d = 1;; ++d) {
    if (!m_pMainScene->GetObject(FormatString("Emitter%02i_main01", d), 0)) break;
    auto system = std::make_shared<CWaterParticleSystem>(FormatString("WaterParticles%02i", d));
    CWaterParticleEmitter& emitter = system->m_Emitter;
    for (int m = 1;; ++m) {
      Object* main = m_pMainScene->GetObject(FormatString("Emitter%02i_main%02i", d, m), 0);
      Object* aim1 = m_pMainScene->GetObject(FormatString("Emitter%02i_vector01_%02i", d, m), 0);
      Object* aim2 = m_pMainScene->GetObject(FormatString("Emitter%02i_vector02_%02i", d, m), 0);
      if (!main || !aim1 || !aim2) break;
      emitter.m_SpawnPath.Add(*main->GetPosition());
      emitter.m_AimPath1.Add(*aim1->GetPosition());
      emitter.m_AimPath2.Add(*aim2->GetPosition());
    }
    *m_Tuning.Get(system->m_Name + ".ThreadedUpdate", 1.0f) = 1.0f;
    system->m_Renderer.m_pTexture = m_pWaterParticleTexture.Get();
    // Lower quality emits less: the appear times are multiplied as they are bound.
    system->m_Options.m_fAppearTimeMultiplier = static_cast<float>(4 - quality + 1);
    system->Init(system->m_Name, &m_Tuning);
    // The spray starts fifty seconds old.
    for (int i = 0; i < 50; ++i) system->Update(1.0f);
    m_WaterParticleSystems.push_back(system);
  }
}

void Calvorda::UpdateWaterParticles() {
  Camera* camera = m_pMainScene->GetCurrentCamera();
  if (camera) camera->Activate();
  for (auto& system : m_WaterParticleSystems) system->UpdateFrame(camera);
}
