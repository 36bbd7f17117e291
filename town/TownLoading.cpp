// The town's loading sequence: scenes, packs, render-state lists, shared
// textures, then every set-up in its fixed order.
#include <Engine/EffectManager.h>

#include "Calvorda.h"
#include "Camera.h"
#include "DXUtil.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "NumericHelpers.h"
#include "ObjectList.h"
#include "Scene.h"
#include "SnowfallRenderer.h"
#include "Storage.h"
#include "StringsFile.h"

namespace {

// Loads the town and prepares it for the first frame. InitScene reads the settings, loads these
// packs into the main scene, applies the render-state lists and shared textures, then calls the
// set-ups one after another. Their order matters, because later ones read cameras, textures,
// materials and queues left by earlier ones. Text lists choose which objects get blending or fog
// states, and tuning links keep colours and densities adjustable afterwards. FinishLoading hides
// the walk surfaces and closes the sequence.
const char* const kScenePacks[] = {"Calvorda.SSS", "Cameras.SSS", "Vehicles.SSS", "Imposters.SSS",
                                   "Vehicles_add.SSS"};
const char kGroupingPattern[] = "Bush.*|Pine_.*_(twig|trunk).*|Fir_(twig|trunk).*|Waterbirch_.*_(leaves|trunk).*|.*wireframe";

// The integer setting, 0 when missing or of another type.
int IntegerSetting(Node& settings, const char* name) {
  return settings.Exists(name, NodeValue::kInt) ? settings.GetOrCreate(name).GetInt() : 0;
}

// The geometry objects matching the lines of a list, line by line.
std::vector<GeomObject*> SelectListed(Scene* scene, const char* listName) {
  std::vector<std::string> lines;
  ReadStringsFile(listName, lines);
  std::vector<GeomObject*> selected;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    for (GeomObject* object : FindGeomObjects(scene, line)) selected.push_back(object);
  }
  // An object that matches several lines appears once for each of them, so callers must cope with
  // repeats.
  return selected;
}

EffectManager* Effects() { return EffectManager::Instance(Storage::GetMainStorage()); }

}  // namespace

void Calvorda::SnowfallDeleter::operator()(CSnowfallParticleRenderer* renderer) const {
  DeleteSnowfallRenderer(renderer);
}

void Calvorda::InitSnow() {
  if (!m_bSnowfall) return;
  const char* const names[4] = {"SnowParticle.tga", "Snowcolors01.dds", "Snowcolors02.dds", "Snowcolors03.dds"};
  for (int i = 0; i < 4; ++i) {
    // The old texture is released before its replacement loads, so the two are not held at the
    // same time.
    m_SnowTextures[i].Reset();
    m_SnowTextures[i].Reset(LoadTextureFromStorage(names[i]));
  }
  *m_Tuning.Get("Snowfall.ThreadedUpdate", 1.0f) = 1.0f;
  m_pSnowfall.reset(new CSnowfallParticleRenderer);
  m_pSnowfall->m_pDiffuse = m_SnowTextures[0].Get();
  m_pSnowfall->m_pLight1 = m_SnowTextures[1].Get();
  m_pSnowfall->m_pLight2 = m_SnowTextures[2].Get();
  m_pSnowfall->m_pLight3 = m_SnowTextures[3].Get();
  // Quality 0 gives a divisor of 5 and quality 3 gives 2, so a higher setting lowers it.
  m_pSnowfall->m_Options.m_fRateDivisor = static_cast<float>(5 - IntegerSetting(m_Settings, "GraphicsQuality"));
  // The camera first: Init publishes its position (an earlier scene's camera may be gone).
  SnowfallCamera = m_pMainScene->GetCurrentCamera();
  m_pSnowfall->Init("Snowfall", &m_Tuning);
  SnowfallGravitation = D3DXVECTOR3(0, 0, 0);
  // Runs 400 steps of 0.1, 40 units of simulated time, so the particles are already under way when
  // the first frame is drawn. This needs the particle list that Init has prepared.
  for (int i = 0; i < 400; ++i) m_pSnowfall->m_pList->Update(0.1f);
}

void Calvorda::InitScene() {
  m_bHighQualityTextures = IntegerSetting(m_Settings, "GraphicsQuality") >= 2;
  // Only ever switches the low shaders on. A value of true set earlier stays, even on hardware
  // with better pixel shaders.
  if (m_d3dCaps.PixelShaderVersion < D3DPS_VERSION(1, 4)) m_bLowShaders = true;
  UseTangentCaches = true;

  m_pMainScene = new Scene(m_pd3dDevice);
  m_pSkyboxScene.reset(new Scene(m_pd3dDevice));

  LogPrintf(MainLog, "Loading scene...\n");
  // The progress total is fixed before any pack loads: a base of 2730, plus what ParseScenePack
  // returns for the first pack, plus 1805 unless sound is disabled. This object is also the
  // progress handler passed to each LoadScenePack call.
  m_nLoadingSteps = 2730;
  m_nLoadingSteps += m_pMainScene->ParseScenePack(kScenePacks[0]);
  if (IntegerSetting(m_Settings, "DisableSound") == 0) m_nLoadingSteps += 1805;
  for (const char* pack : kScenePacks)
    m_pMainScene->LoadScenePack(pack, static_cast<Scene::CLoadingProgressHandler*>(this));
  m_pMainScene->GetRoot()->Update();

  // The lists set the starting states for all geometry objects, so they come before the set-ups
  // that adjust single objects, as InitLeaves does.
  ApplyRenderStateLists();

  m_pBumpTexture.Reset(LoadTextureFromStorage("Bump.dds"));
  m_pWaterfallEnvironment.Reset(LoadCubeTextureFromStorage("EnvironmentWaterfall.dds"));
  // InitIce, InitGlass, InitEnvSpecMaterials and InitRails all hand this cube to materials, so it
  // must be loaded before them.
  m_pGlassEnvironment.Reset(LoadCubeTextureFromStorage("EnvironmentGlass.dds"));

  LogPrintf(MainLog, "Init cameras\n");
  // Has to come before InitSnow, which takes the scene's current camera.
  InitCameras();
  LogPrintf(MainLog, "Init skybox\n");
  InitSkybox();
  Effects()->SetMaterialSetName("CV");
  InitFogController();
  LogPrintf(MainLog, "Init snow\n");
  InitSnow();
  InitSnowMaterials();
  // Packs the three channels into an opaque colour: 1, 0.5 and 0 become 255, 127 and 0, or
  // 0xFFFF7F00. The mask wraps and doesn't clamp, so 1.5 gives 382, which is stored as 126.
  m_Tuning.AddParameterLink("BackgroundColor.R", "BackgroundColor.G", "BackgroundColor.B",
                            [this](float r, float g, float b) {
                              m_ClearColor = 0xFF000000 + ((static_cast<int>(r * 255.0f) & 0xFF) << 16) +
                                             ((static_cast<int>(g * 255.0f) & 0xFF) << 8) +
                                             (static_cast<int>(b * 255.0f) & 0xFF);
                            });
  LogPrintf(MainLog, "Init vartex color materials\n");
  InitVertexColorMaterials();
  LogPrintf(MainLog, "Init multimaterials\n");
  // The saved ramps are read before InitMultiMaterials, which asks for each material's range with
  // defaults of 0 and 1.
  LoadColorRamps();
  InitMultiMaterials();

  // Removing the scene first leaves it registered once, even if it was already an observer.
  Effects()->RemoveObserver(m_pMainScene);
  Effects()->AddObserver(m_pMainScene);
  m_pMainScene->SetTuningControl(&m_Tuning);
  m_pMainScene->RegisterLightTuning("Scene.", &m_Tuning);
  m_pMainScene->RegisterMaterialTuning("Scene.", &m_Tuning);

  LogPrintf(MainLog, "Init Ice\n");
  InitIce();
  LogPrintf(MainLog, "Init sun\n");
  InitSun();
  LogPrintf(MainLog, "Init sounds\n");
  InitSounds();
  if (m_bDepthShadows) {
    LogPrintf(MainLog, "Init depth shadows\n");
    InitDepthShadows();
    // The walk surface's shadow object is never drawn.
    if (GeomObject* shadow = m_pMainScene->GetGeomObject("Unit_walk_shadow_01")) shadow->SetVisible(false, true);
  } else {
    LogPrintf(MainLog, "Init shadows\n");
  }
  LogPrintf(MainLog, "Init vehicles\n");
  InitVehicles();
  LogPrintf(MainLog, "Init cars\n");
  InitCars();
  LogPrintf(MainLog, "Init train\n");
  InitTrain();
  LogPrintf(MainLog, "Init units\n");
  InitUnits();
  InitSkaters();
  LogPrintf(MainLog, "Init shadow volumes\n");
  InitShadowVolumes();
  LogPrintf(MainLog, "Init doors\n");
  InitDoors();
  LogPrintf(MainLog, "Tracking camera\n");
  InitTrackingCamera();
  LogPrintf(MainLog, "Init impostors\n");
  InitImpostors();
  // InitColorRampMaterials reads the materials of this grouping, so the grouping must be built
  // first.
  m_ObjectGrouping.Build(m_pMainScene, kGroupingPattern);
  InitColorRampMaterials();
  LogPrintf(MainLog, "Init waterfall\n");
  InitWaterfall();
  LogPrintf(MainLog, "Init water\n");
  InitWaterSpecular();
  InitWater();
  if (m_bWaterParticles) {
    LogPrintf(MainLog, "Init water particles\n");
    InitWaterParticles();
  }
  LogPrintf(MainLog, "Glass\n");
  // InitGlass skips materials found in m_CarGlassMaterials, so it must run after that set has been
  // filled.
  InitGlass();
  InitEnvSpecMaterials();
  InitRails();
  LogPrintf(MainLog, "Init Halos\n");
  InitHalos();
  LogPrintf(MainLog, "Init clock objects\n");
  InitClockObjects();
  LogPrintf(MainLog, "Init rotation objects\n");
  InitRotationObjects();
  InitCarousel();
  LogPrintf(MainLog, "Init particle lights\n");
  InitParticleLights();
  LogPrintf(MainLog, "Init helicopter\n");
  InitHelicopter();
  LogPrintf(MainLog, "Init leaves\n");
  InitLeaves();
  LogPrintf(MainLog, "Init bump information\n");
  // Tangents depend on the technique a material ends up with, so this waits until the set-ups
  // above have chosen their effect templates.
  InitBumpInformation();
  LogPrintf(MainLog, "Init done\n");
  FinishLoading();
}

// The passes run from general to special and later ones win. Blending is first turned off
// everywhere. An object in both blend lists ends up additive, and one in both fog lists ends up
// with its fog off.
void Calvorda::ApplyRenderStateLists() {
  for (GeomObject* object : FindGeomObjects(m_pMainScene, ".*")) {
    object->m_bAlphaBlendSet = true;
    object->m_bAlphaBlend = false;
  }
  for (GeomObject* object : SelectListed(m_pMainScene, "alphablend_enable.txt")) {
    object->m_bAlphaBlendSet = true;
    object->m_bAlphaBlend = true;
  }
  for (GeomObject* object : SelectListed(m_pMainScene, "blendadd_enable.txt")) {
    object->m_bAlphaBlendSet = true;
    object->m_bAlphaBlend = true;
    object->m_bSrcBlendSet = true;
    object->m_SrcBlend = D3DBLEND_SRCALPHA;
    object->m_bDestBlendSet = true;
    object->m_DestBlend = D3DBLEND_ONE;
  }
  for (GeomObject* object : SelectListed(m_pMainScene, "custom_fog.txt")) {
    object->m_bFogSet = true;
    object->m_bFog = true;
    // The link keeps the raw object pointer, so the object must outlive the link. Each selected
    // object gets a link of its own.
    m_Tuning.AddParameterLink("Fog.Custom.Density", [object](float density) {
      object->m_bFogDensitySet = true;
      object->m_FogDensity = BitsFromFloat(density);
    });
  }
  for (GeomObject* object : SelectListed(m_pMainScene, "fog_disable.txt")) {
    object->m_bFogSet = true;
    object->m_bFog = false;
    object->m_bFogDensitySet = true;
    object->m_FogDensity = BitsFromFloat(0.0f);
  }
}

void Calvorda::LoadColorRamps() {
  std::vector<std::string> lines;
  ReadStringsFile("ColorRamp.txt", lines);
  TuningControl::CStructLoader& loader = m_ColorRampTuning.GetLoader();
  // Reading stops at the first line the loader rejects. The lines before it stay in effect.
  for (const std::string& line : lines)
    if (!loader.ParseLine(line)) break;
  m_ColorRampTuning.GetRoot().SetExpanded(true);
  m_ColorRampTuning.SelectPath(loader.m_Selection, -1);
}

void Calvorda::BindSkinMaterialTuning(GeomObject* skinned) {
  for (Mesh* mesh : skinned->m_Meshes) {
    Material* material = mesh->m_pMaterial;
    // A skin turned into a depth-shadow receiver keeps its tuning.
    if (material && (material->m_Effect.m_EffectNameTemplate == "DiffuseSkin" ||
                     m_UnitDepthShadows.ReceiverSource(material) == "DiffuseSkin"))
      material->BindTuningVariables(&m_Tuning, "Units.Material.");
  }
}

void Calvorda::FinishLoading() {
  // Called for its effect alone: it names the key with a default of 2 before BindPeopleSkinTuning
  // runs, and the result is dropped.
  m_Tuning.Get("Units.Material.MaxLightStrength", 2.0f);
  BindPeopleSkinTuning();
  for (GeomObject* object : FindGeomObjects(m_pMainScene, "Ferris_wheel_.*|Heliport_rotor_01"))
    object->EnableAmbient(false, false);
  // The walk surfaces are never drawn.
  for (GeomObject* object : FindGeomObjects(m_pMainScene, "Unit_walk.*")) object->SetVisible(false, true);
  LogPrintf(MainLog, "InitScene() finished.\n");
  // The set-ups' casters of the units' system are dropped; the landscape's depth reaches it instead.
  m_UnitDepthShadows.m_DynamicCasters.clear();
}

void Calvorda::InitClockObjects() {
  // Stores the pose from the loaded scene as the rest pose that TurnHands multiplies on every
  // frame. It must be taken before the hands are first turned, or the turn would become part of
  // the rest pose.
  for (Object* hand : FindObjects(m_pMainScene, "Clock_Arrow_hour.*")) m_HourHands.push_back({hand->m_Local, hand});
  for (Object* hand : FindObjects(m_pMainScene, "Clock_Arrow_min.*")) m_MinuteHands.push_back({hand->m_Local, hand});
}
