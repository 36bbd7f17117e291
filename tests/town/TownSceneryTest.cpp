// The town's impostor lists, leaves groups with their keys and fog, the
// halo billboards and the reflection's far sky, on small packs.
#include <FarObject.h>
#include <ImpostorRenderer.h>
#include <Leaves.h>
#include <Material.h>
#include <Mesh.h>
#include <WaterParticles.h>

#include <Engine/Technique.h>

#include "NumericHelpers.h"
#include "TownTestSupport.h"

using namespace TownTest;

namespace {

// A two-triangle card of four corners with two texture sets.
void AddQuad(ScenePack::GeomObject* object, const std::string& material) {
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v, u1, v1;
  };
  const Vertex corners[4] = {{-1, 0, 0, 0, -1, 0, 0, 1, 0, 1}, {1, 0, 0, 0, -1, 0, 1, 1, 1, 1},
                             {1, 0, 2, 0, -1, 0, 1, 0, 1, 0}, {-1, 0, 2, 0, -1, 0, 0, 0, 0, 0}};
  ScenePack::Mesh* mesh =
      PackWriter::AddMesh(object, 0, material, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 4, {0, 1, 2, 0, 2, 3});
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(corners), sizeof corners));
}

class TownScenery : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    PackWriter::AddImage(town_, "glow.tga", PackWriter::Tga(4, 4, 0x80FFFFFF));
    PackWriter::AddImage(town_, "cloth.tga", PackWriter::Tga(4, 4, 0xFF2040C0));
    PackWriter::AddImage(town_, "light.tga", PackWriter::Tga(4, 4, 0xFF808080));
    PackWriter::AddTextureMap(PackWriter::AddMaterial(town_, "Glow", {1, 1, 1, 1}, true, 100), "DiffuseAlpha",
                              {"glow.tga"});
    for (const char* name : {"Cloth", "ClothMix"}) {
      ScenePack::Material* cloth = PackWriter::AddMaterial(town_, name, {1, 1, 1, 1}, true);
      PackWriter::AddTextureMap(cloth, "Diffuse", {"cloth.tga"});
      PackWriter::AddTextureMap(cloth, "Light", {"light.tga"}, 1);
      if (std::string(name) == "ClothMix") cloth->set_metadata("{\"diffuseMixMode\": \"MULTIPLY\"}");
    }
    PackWriter::AddCamera(cameras_, "Camera_01_01", 1.0f, 1.0f, 0.5f, 100.0f);
  }
  ScenePack::GeomObject* Card(const std::string& name, const std::string& material, float x = 0) {
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, x, 10, 0);
    ScenePack::GeomObject* object = PackWriter::AddNode(town_, name, "", {{0, at}});
    AddQuad(object, material);
    return object;
  }
  // A card of that name with a material of the Diffuse map alone, and the
  // shadow camera when asked.
  TownApp& LoadPlainCard(const std::string& name, bool shadowCamera) {
    PackWriter::AddTextureMap(PackWriter::AddMaterial(town_, "Plain", {1, 1, 1, 1}, true), "Diffuse", {"cloth.tga"});
    Card(name, "Plain");
    if (shadowCamera) PackWriter::AddCamera(cameras_, "Camera_shadow", 0.0f, 1.0f, 1.0f, 1200.0f);
    return LoadTown();
  }
  TownApp& LoadTown() {
    WritePack("Calvorda.SSS", town_);
    WritePack("Cameras.SSS", cameras_);
    return Load();
  }
  static bool InQueue(const RenderQueue& queue, GeomObject* object) {
    for (RenderQueueObjectPart* part : queue)
      if (part == object->GetPart(0)) return true;
    return false;
  }

  ScenePack::Scene town_;
  ScenePack::Scene cameras_;
};

TEST_F(TownScenery, AboveCardsGoToTheReflectionOnlyListAndTheOthersToTheMainList) {
  Card("Above_hill_Imposter", "Glow");
  Card("Hill_Imposter", "Glow", 5);
  Card("Forest_01_Imposter", "Glow", 9);
  Card("Hillside", "Glow");
  TownApp& app = LoadTown();
  ASSERT_EQ(1u, app.m_ReflectedImpostors.size());
  EXPECT_EQ(4u, app.m_ReflectedImpostors[0]->m_nVertexCount);
  ASSERT_EQ(1u, app.m_Impostors.size());
  EXPECT_EQ(8u, app.m_Impostors[0]->m_nVertexCount);
  EXPECT_EQ(100u, app.m_Impostors[0]->m_AlphaRef);
  for (const char* gone : {"Above_hill_Imposter", "Hill_Imposter", "Forest_01_Imposter"})
    EXPECT_EQ(nullptr, Geom(gone)) << gone;
  EXPECT_NE(nullptr, Geom("Hillside"));
}

TEST_F(TownScenery, LeavesGroupsFollowTheListsHeaders) {
  for (const char* name : {"Flags_circus_01", "Flag_x", "Flags_01", "Flag_y"})
    Card(name, std::string(name) == "Flags_circus_01" ? "ClothMix" : "Cloth");
  // "Flags" ends empty; "[ab" is "a"; "[x" and "[]" are no headers.
  WriteFile("Leaves.txt", "[Flags]\n[Flags_circus]\nFlags_circus_0.*\n[ab\r\nFlag_x\n[x\n[]\nFlags_01\n(bad\n");
  TownApp& app = LoadTown();
  ASSERT_EQ(2u, app.m_LeavesGroups.size());
  EXPECT_EQ("Flags_circus", app.m_LeavesGroups[0].first);
  EXPECT_EQ(1u, app.m_LeavesGroups[0].second.size());
  EXPECT_EQ("a", app.m_LeavesGroups[1].first);
  EXPECT_EQ(2u, app.m_LeavesGroups[1].second.size());
  ASSERT_NE(nullptr, app.m_pLeaves);
  ASSERT_EQ(3u, app.m_pLeaves->m_Leaves.size());
  EXPECT_TRUE(Logged("Error: invalid object name pattern \"(bad\""));
  // The entries leave the scene's name map and queue; the others stay.
  EXPECT_EQ(nullptr, Geom("Flag_x"));
  ASSERT_NE(nullptr, Geom("Flag_y"));
  GeomObject* circus = app.m_pLeaves->m_Leaves[0]->m_pObject;
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), circus));
  EXPECT_TRUE(circus->m_bAlphaBlendSet);
  EXPECT_EQ("Leaves_MatDiffMix", circus->m_Meshes[0]->GetMaterial()->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("Leaves", app.m_pLeaves->m_Leaves[1]->m_pObject->m_Meshes[0]->GetMaterial()->m_Effect.m_EffectNameTemplate);
  EXPECT_TRUE(app.m_pLeaves->m_Leaves[0]->m_bEffectMode);
  // The shipped values of a group the tuning file does not hold start at 0;
  // a key moves only its group's entries.
  EXPECT_TRUE(app.m_Tuning.Exists("Leaves.a.WaveSpeed.W"));
  EXPECT_TRUE(app.m_Tuning.Exists("Leaves.Flags_circus.Wind.MinScale"));
  app.SetTuning("Leaves.a.WaveSpeed.W", 4);
  EXPECT_EQ(4.0f, app.m_pLeaves->m_Leaves[1]->m_WaveSpeed.w);
  EXPECT_EQ(4.0f, app.m_pLeaves->m_Leaves[2]->m_WaveSpeed.w);
  EXPECT_NE(4.0f, app.m_pLeaves->m_Leaves[0]->m_WaveSpeed.w);
  app.SetTuning("Leaves.a.EnableLighting", 1);
  EXPECT_TRUE(app.m_pLeaves->m_Leaves[1]->m_bLighting);
  EXPECT_TRUE(app.m_pLeaves->m_Leaves[1]->m_bUpdate);
}

TEST_F(TownScenery, TheFogKeysReachTheLeaves) {
  Card("Flags_01", "Cloth");
  WriteFile("Leaves.txt", "[Flags]\nFlags_01\n");
  tuningValues_ = {{"Fog.ColorR", 1.0f}, {"Fog.ColorG", 0.5f}, {"Fog.ColorB", 0.0f}};
  TownApp& app = LoadTown();
  ASSERT_EQ(1u, app.m_pLeaves->m_Leaves.size());
  const LeavesFogParameters& fog = app.m_pLeaves->m_Fog;
  EXPECT_EQ(1, fog.mode);
  EXPECT_FLOAT_EQ(0.0015f, fog.density);
  EXPECT_EQ(0xFFFF7F00u, fog.colour);
  GeomObject* flag = app.m_pLeaves->m_Leaves[0]->m_pObject;
  EXPECT_TRUE(flag->m_bFogSet);
  EXPECT_TRUE(flag->m_bFog);
  EXPECT_FLOAT_EQ(0.0015f, FloatFromBits(flag->m_FogDensity));
  app.SetTuning("Fog.Mode", 0);
  EXPECT_FALSE(flag->m_bFog);
  app.SetTuning("Fog.Mode", 3);
  EXPECT_EQ(3, app.m_pLeaves->m_Fog.mode);
  EXPECT_TRUE(flag->m_bFog);
  app.SetTuning("Fog.Density", 0.25f);
  EXPECT_FLOAT_EQ(0.25f, FloatFromBits(flag->m_FogDensity));
}

TEST_F(TownScenery, HaloBillboardsJoinTheHaloQueueWithTheHaloEffect) {
  Card("bb_Road_lamps_halo_01", "Glow");
  Card("bb2_car_Halo_front_01", "Glow", 3);
  Card("bb3_lamp_Halo_01", "Glow", 6);
  TownApp& app = LoadTown();
  GeomObject* lamps = Geom("bb_Road_lamps_halo_01");
  GeomObject* car = Geom("bb2_car_Halo_front_01");
  GeomObject* other = Geom("bb3_lamp_Halo_01");
  ASSERT_TRUE(lamps && car && other);
  for (GeomObject* halo : {lamps, car}) {
    EXPECT_TRUE(InQueue(app.m_HaloQueue, halo)) << halo->GetName();
    EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), halo)) << halo->GetName();
    EXPECT_TRUE(halo->m_bAmbientEnabled);
    EXPECT_EQ(0x00FFFFFFu, halo->m_AmbientColor);
  }
  EXPECT_FALSE(InQueue(app.m_HaloQueue, other));
  Material* glow = lamps->m_Meshes[0]->GetMaterial();
  EXPECT_EQ("Halo_MatDiffMix", glow->m_Effect.m_EffectNameTemplate);
  Technique* technique = glow->GetTechnique();
  ASSERT_NE(nullptr, technique) << Log();
  EXPECT_EQ("Halo_MatDiffMix", glow->m_Effect.m_Name) << Log().substr(Log().find("Init Halos"), 3000);
  EXPECT_TRUE(technique->HasVariable("MaxAlpha"));
  EXPECT_TRUE(technique->HasVariable("FadeoutDistance"));
  EXPECT_TRUE(app.m_Tuning.Exists("Halo.Alpha"));
  EXPECT_EQ(std::string::npos, Log().find("Error in pixel shader")) << Log();
  EXPECT_EQ(std::string::npos, Log().find("Error in vertex shader")) << Log();
}

TEST_F(TownScenery, TheReflectedSkyIsAFarObjectWithoutFog) {
  Card("Water_01", "Cloth");
  Card("Reflection_Skybox01", "Cloth");
  TownApp& app = LoadTown();
  ASSERT_NE(nullptr, app.m_pReflectionSky) << Log();
  GeomObject* sky = app.m_pReflectionSky->m_pObject;
  EXPECT_EQ("Reflection_Skybox01", sky->GetName());
  EXPECT_TRUE(app.m_pReflectionSky->m_bClipPlanesOff);
  EXPECT_TRUE(sky->m_bFogSet);
  EXPECT_FALSE(sky->m_bFog);
  EXPECT_TRUE(sky->m_bFogDensitySet);
  EXPECT_EQ(0.0f, FloatFromBits(sky->m_FogDensity));
  bool found = false;
  for (RenderQueueObjectPart* part : app.m_Water.m_ReflectionQueue) found = found || part == app.m_pReflectionSky.get();
  EXPECT_TRUE(found);
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), sky));
  // A second load starts clean.
  app.ReleaseSceneObjects();
  EXPECT_EQ(nullptr, app.m_pReflectionSky);
  for (RenderQueueObjectPart* part : app.m_Water.m_ReflectionQueue) EXPECT_NE(nullptr, part);
}

TEST_F(TownScenery, WaterSprayHasASystemPerNumberedEmitterUntilTheFirstGap) {
  // System 1: two points on each curve; system 2: its first point lacks a
  // vector, so it has none; 3 is missing, so 4 is never looked at.
  for (int m = 1; m <= 2; ++m) {
    AddNodeAt(town_, FormatString("Emitter01_main%02i", m), 1.0f * m, 2, 3);
    AddNodeAt(town_, FormatString("Emitter01_vector01_%02i", m), 1.0f * m, 2, 4);
    AddNodeAt(town_, FormatString("Emitter01_vector02_%02i", m), 1.0f * m, 2, 5);
  }
  AddNodeAt(town_, "Emitter01_main03", 9, 9, 9);
  AddNodeAt(town_, "Emitter02_main01", 0, 0, 0);
  AddNodeAt(town_, "Emitter02_vector01_01", 0, 0, 1);
  AddNodeAt(town_, "Emitter04_main01", 0, 0, 0);
  tuningValues_ = {{"WaterParticles01.ThreadedUpdate", 0.0f}, {"WaterParticles02.ThreadedUpdate", 0.0f}};
  TownApp& app = LoadTown();
  ASSERT_EQ(2u, app.m_WaterParticleSystems.size()) << Log();
  CWaterParticleSystem& first = *app.m_WaterParticleSystems[0];
  CWaterParticleSystem& second = *app.m_WaterParticleSystems[1];
  EXPECT_EQ("WaterParticles01", first.m_Name);
  EXPECT_EQ("WaterParticles02", second.m_Name);
  const WaterParticlePath* paths[3] = {&first.m_Emitter.m_SpawnPath, &first.m_Emitter.m_AimPath1,
                                       &first.m_Emitter.m_AimPath2};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(2u, paths[k]->m_Points.size());
    EXPECT_EQ(1, paths[k]->m_nSegments);
    for (int m = 0; m < 2; ++m) {
      EXPECT_FLOAT_EQ(m + 1.0f, paths[k]->m_Points[m].x);
      EXPECT_FLOAT_EQ(3.0f + k, paths[k]->m_Points[m].z);
    }
  }
  EXPECT_TRUE(second.m_Emitter.m_SpawnPath.m_Points.empty());
  EXPECT_EQ(-1, second.m_Emitter.m_SpawnPath.m_nSegments);
  EXPECT_TRUE(Logged("Water particle system \"WaterParticles02\" has no emitter object"));

  // One texture for all, the threaded key forced on, fewer particles at lower quality.
  ASSERT_NE(nullptr, app.m_pWaterParticleTexture);
  const int quality = app.m_Settings.Exists("GraphicsQuality", NodeValue::kInt)
                          ? app.m_Settings.GetOrCreate("GraphicsQuality").GetInt()
                          : 0;
  for (CWaterParticleSystem* system : {&first, &second}) {
    EXPECT_EQ(app.m_pWaterParticleTexture.Get(), system->m_Renderer.m_pTexture);
    EXPECT_EQ(1.0f, *app.m_Tuning.Get(system->m_Name + ".ThreadedUpdate", 0.0f));
    EXPECT_TRUE(system->m_bThreadedUpdate);
    EXPECT_FLOAT_EQ(5.0f - quality, system->m_Options.m_fAppearTimeMultiplier);
    EXPECT_FLOAT_EQ(*app.m_Tuning.Get(system->m_Name + ".ParticleAppearTimeFrom", 0.0f) * (5.0f - quality),
                    system->m_Options.m_fAppearTimeFrom);
    EXPECT_FALSE(system->UpdateThreadRunning());
  }
  // Fifty seconds of fixed steps before the first frame.
  const float step = first.m_fFixedUpdateTime;
  ASSERT_GT(step, 0.0f);
  EXPECT_NEAR(50.0 / step, static_cast<double>(first.m_pList->StepCount()), 50.0);
  EXPECT_GT(first.m_pList->CountAlive(), 0u);
  EXPECT_EQ(0u, second.m_pList->CountAlive());

  // The first frame starts the threads; switching the key off joins them.
  app.UpdateWaterParticles();
  EXPECT_TRUE(first.UpdateThreadRunning());
  EXPECT_TRUE(second.UpdateThreadRunning());
  app.SetTuning("WaterParticles01.ThreadedUpdate", 0.0f);
  const uint64_t before = first.m_pList->StepCount();
  app.UpdateWaterParticles();
  EXPECT_FALSE(first.UpdateThreadRunning());
  EXPECT_TRUE(second.UpdateThreadRunning());
  EXPECT_GE(first.m_pList->StepCount(), before);

  // Released with the scene: the systems, the texture and their keys' links.
  app.ReleaseSceneObjects();
  EXPECT_TRUE(app.m_WaterParticleSystems.empty());
  EXPECT_EQ(nullptr, app.m_pWaterParticleTexture);
  app.SetTuning("WaterParticles01.ThreadedUpdate", 1.0f);
  app.SetTuning("WaterParticles01.ParticleAppearTimeFrom", 0.5f);
}

TEST_F(TownScenery, WithoutEmittersThereIsNoSpray) {
  TownApp& app = LoadTown();
  EXPECT_TRUE(app.m_WaterParticleSystems.empty());
  app.UpdateWaterParticles();
}

TEST_F(TownScenery, TheWaterCubeTakesItsOwnEffectAndLeavesTheRenderQueue) {
  Card("Water_01", "Cloth");
  PackWriter::AddTextureMap(PackWriter::AddMaterial(town_, "Plain", {1, 1, 1, 1}, true), "Diffuse", {"cloth.tga"});
  Card("Water_cubemap", "Plain", 3);
  TownApp& app = LoadTown();
  GeomObject* cube = Geom("Water_cubemap");
  ASSERT_NE(nullptr, cube);
  EXPECT_EQ(cube, app.m_pWaterCubemap);
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), cube));
  Material* material = cube->m_Meshes[0]->GetMaterial();
  EXPECT_EQ("WaterCubemap", material->m_Effect.m_EffectNameTemplate);
  Technique* technique = material->GetTechnique();
  ASSERT_NE(nullptr, technique) << Log();
  EXPECT_EQ("WaterCubemap", material->m_Effect.m_Name);
  ASSERT_TRUE(technique->HasVariable("CubemapColor"));
  // Its tint follows the three keys.
  app.SetTuning("Water.CubemapColor.r", 0.25f);
  app.SetTuning("Water.CubemapColor.b", 0.5f);
  const D3DXVECTOR4 tint = technique->GetVariable("CubemapColor")->m_Vector;
  EXPECT_FLOAT_EQ(0.25f, tint.x);
  EXPECT_FLOAT_EQ(0.5f, tint.z);
  EXPECT_FALSE(Logged("Error in pixel shader")) << Log();
}

TEST_F(TownScenery, WithoutTheWaterCubeNothingIsKept) {
  Card("Water_01", "Cloth");
  TownApp& app = LoadTown();
  EXPECT_EQ(nullptr, app.m_pWaterCubemap);
  EXPECT_FALSE(app.m_Tuning.Exists("Water.CubemapColor.r"));
}

// The highlight layer: a clone of the water the town draws itself, with its
// own copy of the material, a receiver of the units' shadows bound under "Water.".
TEST_F(TownScenery, TheWaterHighlightIsAShadowedCloneOutOfTheScene) {
  TownApp& app = LoadPlainCard("Water_01", true);
  ASSERT_TRUE(app.m_bDepthShadows);
  GeomObject* water = Geom("Water_01");
  GeomObject* clone = app.m_pWaterSpecular;
  ASSERT_NE(nullptr, water);
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ("Water_01_spec", clone->GetName());
  EXPECT_EQ(nullptr, Geom("Water_01_spec"));
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), clone));
  EXPECT_EQ(water->m_pParent, clone->m_pParent);
  ASSERT_EQ(1u, clone->m_Meshes.size());
  Material* material = clone->m_Meshes[0]->GetMaterial();
  ASSERT_NE(nullptr, material);
  EXPECT_NE(water->m_Meshes[0]->GetMaterial(), material);
  EXPECT_EQ("ProjectionDepthShadows_WaterSpec", material->m_Effect.m_EffectNameTemplate);
  EXPECT_TRUE(material->m_Effect.m_Slots[kSlotProjection].present);
  Technique* technique = material->GetTechnique();
  ASSERT_NE(nullptr, technique) << Log();
  EXPECT_EQ("ProjectionDepthShadows_WaterSpec", material->m_Effect.m_Name);
  ASSERT_TRUE(technique->HasVariable("SpecularPower"));
  ASSERT_TRUE(technique->HasVariable("SpecularLevel"));
  EXPECT_FLOAT_EQ(400.0f, technique->GetVariable("SpecularPower")->m_Vector.x);
  EXPECT_FLOAT_EQ(1.0f, technique->GetVariable("SpecularLevel")->m_Vector.x);
  app.SetTuning("Water.Specular.Power", 200.0f);
  app.SetTuning("Water.Specular.Level", 0.5f);
  EXPECT_FLOAT_EQ(200.0f, technique->GetVariable("SpecularPower")->m_Vector.x);
  EXPECT_FLOAT_EQ(0.5f, technique->GetVariable("SpecularLevel")->m_Vector.x);
  EXPECT_FALSE(Logged("Plain_spec: FAILED")) << Log();
  EXPECT_FALSE(Logged("Error in pixel shader")) << Log();
}

TEST_F(TownScenery, NoWaterHighlightWithoutTheWater) {
  TownApp& app = LoadPlainCard("Water_02", true);
  EXPECT_TRUE(app.m_bDepthShadows);
  EXPECT_EQ(nullptr, app.m_pWaterSpecular);
  EXPECT_EQ(nullptr, app.m_pMainScene->GetMaterial("Plain_spec"));
}

TEST_F(TownScenery, NoWaterHighlightWithoutTheDepthShadows) {
  TownApp& app = LoadPlainCard("Water_01", false);
  EXPECT_FALSE(app.m_bDepthShadows);
  EXPECT_EQ(nullptr, app.m_pWaterSpecular);
  EXPECT_EQ(nullptr, app.m_pMainScene->GetMaterial("Plain_spec"));
  EXPECT_NE("WaterSpec", app.m_pMainScene->GetMaterial("Plain")->m_Effect.m_EffectNameTemplate);
}

TEST_F(TownScenery, TheReflectionDrawsTheHalosAfterTheMirroredScene) {
  Card("Water_01", "Cloth");
  Card("bb_Road_lamps_halo_01", "Glow");
  TownApp& app = LoadTown();
  ASSERT_EQ(1u, app.m_Water.m_PostReflectionCallbacks.size()) << Log();
  ASSERT_EQ(1u, app.m_HaloQueue.size());
  // The halo queue is sorted for the reflection's camera before it draws.
  auto* halo = static_cast<GeomObjectPart*>(app.m_HaloQueue[0]);
  halo->m_fSortKey = 12345.0f;
  app.m_Water.m_PostReflectionCallbacks[0]();
  EXPECT_NE(12345.0f, halo->m_fSortKey);
}

}  // namespace
