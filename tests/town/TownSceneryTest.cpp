// The town's impostor lists, leaves groups with their keys and fog, the
// halo billboards, the water surface and its far sky in the reflection, on small packs.
#include <FarObject.h>
#include <ImpostorRenderer.h>
#include <Leaves.h>
#include <Material.h>
#include <Mesh.h>
#include <ObjectList.h>
#include <WaterParticles.h>

#include <Engine/Technique.h>

#include <algorithm>
#include <cstring>

#include "NumericHelpers.h"
#include "TownTestSupport.h"

using namespace TownTest;

namespace {

// A two-triangle card of four corners with two texture sets.
void AddQuad(ScenePack::GeomObject* object, const std::string& material) {
  // The field order must follow the FVF given to AddMesh below: position, normal, then two texture
  // pairs. That is ten floats, 40 bytes, with no padding, so four corners make 160 bytes.
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v, u1, v1;
  };
  // The card stands upright in the plane y = 0, from x = -1 to 1 and z = 0 to 2, and faces -y. v
  // is 1 at the bottom edge and 0 at the top, and both texture sets carry the same coordinates.
  const Vertex corners[4] = {{-1, 0, 0, 0, -1, 0, 0, 1, 0, 1}, {1, 0, 0, 0, -1, 0, 1, 1, 1, 1},
                             {1, 0, 2, 0, -1, 0, 1, 0, 1, 0}, {-1, 0, 2, 0, -1, 0, 0, 0, 0, 0}};
  ScenePack::Mesh* mesh =
      PackWriter::AddMesh(object, 0, material, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 4, {0, 1, 2, 0, 2, 3});
  // The length is passed explicitly because the raw floats hold zero bytes, at which a plain C
  // string would end.
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(corners), sizeof corners));
}

// Tests add nodes, cards and materials to town_ and cameras_ first and then load. Both packs reach
// the program as files, so whatever is added after LoadTown is not seen by that load.
class TownScenery : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    PackWriter::AddImage(town_, "glow.tga", PackWriter::Tga(4, 4, 0x80FFFFFF));
    PackWriter::AddImage(town_, "cloth.tga", PackWriter::Tga(4, 4, 0xFF2040C0));
    PackWriter::AddImage(town_, "light.tga", PackWriter::Tga(4, 4, 0xFF808080));
    // The trailing 100 comes back as m_AlphaRef of the impostor list built from cards with this
    // material.
    PackWriter::AddTextureMap(PackWriter::AddMaterial(town_, "Glow", {1, 1, 1, 1}, true, 100), "DiffuseAlpha",
                              {"glow.tga"});
    // The two materials differ in their metadata alone. That difference makes a leaves entry take
    // "Leaves_MatDiffMix" instead of "Leaves".
    for (const char* name : {"Cloth", "ClothMix"}) {
      ScenePack::Material* cloth = PackWriter::AddMaterial(town_, name, {1, 1, 1, 1}, true);
      PackWriter::AddTextureMap(cloth, "Diffuse", {"cloth.tga"});
      PackWriter::AddTextureMap(cloth, "Light", {"light.tga"}, 1);
      if (std::string(name) == "ClothMix") cloth->set_metadata("{\"diffuseMixMode\": \"MULTIPLY\"}");
    }
    PackWriter::AddCamera(cameras_, "Camera_01_01", 1.0f, 1.0f, 0.5f, 100.0f);
  }
  // Puts a card at (x, 10, 0). It reaches one unit to each side, so cards whose x differs by 3 do
  // not overlap. The height of 10 is what the water tests find again in the node's position and in
  // the drawn vertices. The result is the pack's record, not the object the loaded scene makes
  // from it.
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
    // The texture image itself was added by SetUp. The material has to stand in the pack under the
    // name "Plain" because the card refers to it by that name.
    PackWriter::AddTextureMap(PackWriter::AddMaterial(town_, "Plain", {1, 1, 1, 1}, true), "Diffuse", {"cloth.tga"});
    Card(name, "Plain");
    if (shadowCamera) PackWriter::AddCamera(cameras_, "Camera_shadow", 0.0f, 1.0f, 1.0f, 1200.0f);
    return LoadTown();
  }
  // Writes both packs anew on each call. Tests that load more than once call app_.reset() between
  // the rounds, so the returned reference must not be used after that.
  TownApp& LoadTown() {
    WritePack("Calvorda.SSS", town_);
    WritePack("Cameras.SSS", cameras_);
    return Load();
  }
  // Looks for the object's first part by pointer. That is enough for the cards here, which have a
  // single mesh each. The object must not be null, as it is asked for its part as soon as the
  // queue holds an entry.
  static bool InQueue(const RenderQueue& queue, GeomObject* object) {
    for (RenderQueueObjectPart* part : queue)
      if (part == object->GetPart(0)) return true;
    return false;
  }

  ScenePack::Scene town_;
  ScenePack::Scene cameras_;
};

// All four cards share one material, so the name alone decides where each goes. Those ending in
// "Imposter" are merged into lists, and the prefix "Above" picks the reflected one.
TEST_F(TownScenery, AboveCardsGoToTheReflectionOnlyListAndTheOthersToTheMainList) {
  Card("Above_hill_Imposter", "Glow");
  Card("Hill_Imposter", "Glow", 5);
  Card("Forest_01_Imposter", "Glow", 9);
  Card("Hillside", "Glow");
  TownApp& app = LoadTown();
  ASSERT_EQ(1u, app.m_ReflectedImpostors.size());
  EXPECT_EQ(4u, app.m_ReflectedImpostors[0]->m_nVertexCount);
  // Both remaining impostors end up in one list: two cards of four corners give 8 vertices.
  ASSERT_EQ(1u, app.m_Impostors.size());
  EXPECT_EQ(8u, app.m_Impostors[0]->m_nVertexCount);
  EXPECT_EQ(100u, app.m_Impostors[0]->m_AlphaRef);
  // Once merged, the single objects can no longer be found by name. "Hillside" shares the material
  // and the start of a name with them, but is no impostor and stays.
  for (const char* gone : {"Above_hill_Imposter", "Hill_Imposter", "Forest_01_Imposter"})
    EXPECT_EQ(nullptr, Geom(gone)) << gone;
  EXPECT_NE(nullptr, Geom("Hillside"));
}

// Follows one list file through parsing, grouping, the choice of effect and the tuning keys. Each
// group has its own set of keys under "Leaves.", followed by the group's name.
TEST_F(TownScenery, LeavesGroupsFollowTheListsHeaders) {
  // "Flag_y" is in no line of the list, so it shows what happens to an object that is left alone.
  for (const char* name : {"Flags_circus_01", "Flag_x", "Flags_01", "Flag_y"})
    Card(name, std::string(name) == "Flags_circus_01" ? "ClothMix" : "Cloth");
  // "Flags" ends empty; "[ab" is "a"; "[x" and "[]" are no headers.
  WriteFile("Leaves.txt", "[Flags]\n[Flags_circus]\nFlags_circus_0.*\n[ab\r\nFlag_x\n[x\n[]\nFlags_01\n(bad\n");
  TownApp& app = LoadTown();
  // Three lines open a group, but the first one gets no entry and is dropped. The carriage return
  // goes before the header is cut, otherwise "[ab" would have given "ab". The lines "[x" and "[]"
  // do not end the current group either, which is why "Flags_01" still counts for "a" and makes
  // its size 2.
  ASSERT_EQ(2u, app.m_LeavesGroups.size());
  EXPECT_EQ("Flags_circus", app.m_LeavesGroups[0].first);
  EXPECT_EQ(1u, app.m_LeavesGroups[0].second.size());
  EXPECT_EQ("a", app.m_LeavesGroups[1].first);
  EXPECT_EQ(2u, app.m_LeavesGroups[1].second.size());
  ASSERT_NE(nullptr, app.m_pLeaves);
  // m_Leaves is flat and follows the order of the groups: index 0 is the circus flag, 1 and 2
  // belong to "a". The checks below rely on these indexes.
  ASSERT_EQ(3u, app.m_pLeaves->m_Leaves.size());
  EXPECT_TRUE(Logged("Error: invalid object name pattern \"(bad\""));
  // The entries leave the scene's name map and queue; the others stay.
  EXPECT_EQ(nullptr, Geom("Flag_x"));
  ASSERT_NE(nullptr, Geom("Flag_y"));
  // The object is reached through its leaves entry because its name no longer leads to it.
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
  // The key of "a" must reach both of its entries, 1 and 2, and leave entry 0 of the other group
  // as it was.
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
  // Mode and density are left out here, so the 1 and 0.0015 expected below are values the program
  // had without this test's help.
  tuningValues_ = {{"Fog.ColorR", 1.0f}, {"Fog.ColorG", 0.5f}, {"Fog.ColorB", 0.0f}};
  TownApp& app = LoadTown();
  ASSERT_EQ(1u, app.m_pLeaves->m_Leaves.size());
  const LeavesFogParameters& fog = app.m_pLeaves->m_Fog;
  EXPECT_EQ(1, fog.mode);
  EXPECT_FLOAT_EQ(0.0015f, fog.density);
  // Each channel is scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so 0x7F. The alpha
  // byte is full.
  EXPECT_EQ(0xFFFF7F00u, fog.colour);
  GeomObject* flag = app.m_pLeaves->m_Leaves[0]->m_pObject;
  EXPECT_TRUE(flag->m_bFogSet);
  EXPECT_TRUE(flag->m_bFog);
  // The object keeps the density as the bit pattern of a float, the form Direct3D render states
  // take, so it has to be turned back before it is compared.
  EXPECT_FLOAT_EQ(0.0015f, FloatFromBits(flag->m_FogDensity));
  // The keys act on the loaded leaves without a new load. Mode 0 switches the object's fog off,
  // and a mode other than 0 switches it on again, while the mode itself is kept in m_Fog.
  app.SetTuning("Fog.Mode", 0);
  EXPECT_FALSE(flag->m_bFog);
  app.SetTuning("Fog.Mode", 3);
  EXPECT_EQ(3, app.m_pLeaves->m_Fog.mode);
  EXPECT_TRUE(flag->m_bFog);
  app.SetTuning("Fog.Density", 0.25f);
  EXPECT_FLOAT_EQ(0.25f, FloatFromBits(flag->m_FogDensity));
}

// The three cards have the same material and all have "bb" and "halo" in their names in some
// spelling. The first two become halos and the third does not, so the match is narrower than those
// words.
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
    // The ambient colour is white with an alpha byte of zero, so a check against opaque white
    // would fail.
    EXPECT_EQ(0x00FFFFFFu, halo->m_AmbientColor);
  }
  EXPECT_FALSE(InQueue(app.m_HaloQueue, other));
  Material* glow = lamps->m_Meshes[0]->GetMaterial();
  EXPECT_EQ("Halo_MatDiffMix", glow->m_Effect.m_EffectNameTemplate);
  // The template is what was requested for the material, and m_Name is compared after the
  // technique was asked for. Checking both shows that the requested effect was really obtained and
  // not another in its place.
  Technique* technique = glow->GetTechnique();
  ASSERT_NE(nullptr, technique) << Log();
  EXPECT_EQ("Halo_MatDiffMix", glow->m_Effect.m_Name) << Log().substr(Log().find("Init Halos"), 3000);
  EXPECT_TRUE(technique->HasVariable("MaxAlpha"));
  EXPECT_TRUE(technique->HasVariable("FadeoutDistance"));
  EXPECT_TRUE(app.m_Tuning.Exists("Halo.Alpha"));
  // A shader that does not compile shows in the log, so the log is searched for both kinds of
  // error.
  EXPECT_EQ(std::string::npos, Log().find("Error in pixel shader")) << Log();
  EXPECT_EQ(std::string::npos, Log().find("Error in vertex shader")) << Log();
}

// The sky of the reflection is wrapped in a far object, which itself takes a place in the water's
// reflection queue. The wrapped object leaves the main scene's queue, so the main view does not
// draw it from there.
TEST_F(TownScenery, TheReflectedSkyIsAFarObjectWithoutFog) {
  Card("Water_01", "Cloth");
  Card("Reflection_Skybox01", "Cloth");
  TownApp& app = LoadTown();
  ASSERT_NE(nullptr, app.m_pReflectionSky) << Log();
  GeomObject* sky = app.m_pReflectionSky->m_pObject;
  EXPECT_EQ("Reflection_Skybox01", sky->GetName());
  EXPECT_TRUE(app.m_pReflectionSky->m_bClipPlanesOff);
  // The set flags matter as much as the values: they mark fog off and density 0 as the object's
  // own choice.
  EXPECT_TRUE(sky->m_bFogSet);
  EXPECT_FALSE(sky->m_bFog);
  EXPECT_TRUE(sky->m_bFogDensitySet);
  EXPECT_EQ(0.0f, FloatFromBits(sky->m_FogDensity));
  bool found = false;
  // The queue holds the wrapper and not the object's first part, so InQueue would not find it and
  // the pointers are compared directly.
  for (RenderQueueObjectPart* part : app.m_Water.m_ReflectionQueue) found = found || part == app.m_pReflectionSky.get();
  EXPECT_TRUE(found);
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), sky));
  // A second load starts clean.
  app.ReleaseSceneObjects();
  EXPECT_EQ(nullptr, app.m_pReflectionSky);
  // The queue may be empty or not after the release, but no entry in it may be null.
  for (RenderQueueObjectPart* part : app.m_Water.m_ReflectionQueue) EXPECT_NE(nullptr, part);
}

TEST_F(TownScenery, WaterSprayHasASystemPerNumberedEmitterUntilTheFirstGap) {
  // System 1: two points on each curve; system 2: its first point lacks a
  // vector, so it has none; 3 is missing, so 4 is never looked at.
  for (int m = 1; m <= 2; ++m) {
    // x carries the number of the point and z tells the curves apart: 3 for the main nodes, 4 and
    // 5 for the two vectors. The checks below find them again as m + 1 and 3 + k, so a mix-up of
    // curves or points would show.
    AddNodeAt(town_, FormatString("Emitter01_main%02i", m), 1.0f * m, 2, 3);
    AddNodeAt(town_, FormatString("Emitter01_vector01_%02i", m), 1.0f * m, 2, 4);
    AddNodeAt(town_, FormatString("Emitter01_vector02_%02i", m), 1.0f * m, 2, 5);
  }
  // A third main point without its two vectors. The paths still end with two points each, because
  // a point counts when all three of its nodes are there.
  AddNodeAt(town_, "Emitter01_main03", 9, 9, 9);
  AddNodeAt(town_, "Emitter02_main01", 0, 0, 0);
  AddNodeAt(town_, "Emitter02_vector01_01", 0, 0, 1);
  AddNodeAt(town_, "Emitter04_main01", 0, 0, 0);
  // The keys start at 0 so that the 1 read after the load shows that the load itself changed them.
  tuningValues_ = {{"WaterParticles01.ThreadedUpdate", 0.0f}, {"WaterParticles02.ThreadedUpdate", 0.0f}};
  TownApp& app = LoadTown();
  // A system is made for the second emitter as well, although it gets no points.
  ASSERT_EQ(2u, app.m_WaterParticleSystems.size()) << Log();
  CWaterParticleSystem& first = *app.m_WaterParticleSystems[0];
  CWaterParticleSystem& second = *app.m_WaterParticleSystems[1];
  EXPECT_EQ("WaterParticles01", first.m_Name);
  EXPECT_EQ("WaterParticles02", second.m_Name);
  const WaterParticlePath* paths[3] = {&first.m_Emitter.m_SpawnPath, &first.m_Emitter.m_AimPath1,
                                       &first.m_Emitter.m_AimPath2};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(2u, paths[k]->m_Points.size());
    // There is one segment fewer than there are points: two points give 1. The empty path of the
    // second system gives -1 by the same count.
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
  // The expected values are derived from the quality the program found, with 0 when the setting is
  // missing or no integer, so the test does not depend on what is stored on the machine.
  const int quality = app.m_Settings.Exists("GraphicsQuality", NodeValue::kInt)
                          ? app.m_Settings.GetOrCreate("GraphicsQuality").GetInt()
                          : 0;
  for (CWaterParticleSystem* system : {&first, &second}) {
    EXPECT_EQ(app.m_pWaterParticleTexture.Get(), system->m_Renderer.m_pTexture);
    EXPECT_EQ(1.0f, *app.m_Tuning.Get(system->m_Name + ".ThreadedUpdate", 0.0f));
    EXPECT_TRUE(system->m_bThreadedUpdate);
    // The multiplier is 5 at quality 0 and 1 at quality 4. It stretches the time between
    // particles, so a larger value means less spray.
    EXPECT_FLOAT_EQ(5.0f - quality, system->m_Options.m_fAppearTimeMultiplier);
    // The option is the key's value times the multiplier. A key of 0.2 would give 1.0 at quality
    // 0.
    EXPECT_FLOAT_EQ(*app.m_Tuning.Get(system->m_Name + ".ParticleAppearTimeFrom", 0.0f) * (5.0f - quality),
                    system->m_Options.m_fAppearTimeFrom);
    // The flag asks for a thread, but none runs until the first update.
    EXPECT_FALSE(system->UpdateThreadRunning());
  }
  // Fifty seconds of fixed steps before the first frame.
  const float step = first.m_fFixedUpdateTime;
  ASSERT_GT(step, 0.0f);
  // The count is the simulated time divided by the step, with a tolerance of 50 steps. A step of
  // 0.02 would mean 2500 steps, give or take 50.
  EXPECT_NEAR(50.0 / step, static_cast<double>(first.m_pList->StepCount()), 50.0);
  EXPECT_GT(first.m_pList->CountAlive(), 0u);
  // Without an emitter the second system gives off nothing during those steps.
  EXPECT_EQ(0u, second.m_pList->CountAlive());

  // The first frame starts the threads; switching the key off joins them.
  app.UpdateWaterParticles();
  EXPECT_TRUE(first.UpdateThreadRunning());
  EXPECT_TRUE(second.UpdateThreadRunning());
  app.SetTuning("WaterParticles01.ThreadedUpdate", 0.0f);
  // The thread may still be stepping when the count is read, so afterwards it can be equal or
  // higher but must not have fallen.
  const uint64_t before = first.m_pList->StepCount();
  app.UpdateWaterParticles();
  EXPECT_FALSE(first.UpdateThreadRunning());
  EXPECT_TRUE(second.UpdateThreadRunning());
  EXPECT_GE(first.m_pList->StepCount(), before);

  // Released with the scene: the systems, the texture and their keys' links.
  app.ReleaseSceneObjects();
  EXPECT_TRUE(app.m_WaterParticleSystems.empty());
  EXPECT_EQ(nullptr, app.m_pWaterParticleTexture);
  // A link that outlived its system would now write into freed memory. Nothing is compared here:
  // the test passes when both calls return.
  app.SetTuning("WaterParticles01.ThreadedUpdate", 1.0f);
  app.SetTuning("WaterParticles01.ParticleAppearTimeFrom", 0.5f);
}

TEST_F(TownScenery, WithoutEmittersThereIsNoSpray) {
  TownApp& app = LoadTown();
  EXPECT_TRUE(app.m_WaterParticleSystems.empty());
  // The update has to cope with an empty list of systems, as it is called for any town.
  app.UpdateWaterParticles();
}

// Unlike the water surface, the cube can still be found by name after the load. It is missing from
// the scene's queue alone.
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
  // The vector is copied, so it has to be read after both keys are set. Red lands in x and blue in
  // z.
  const D3DXVECTOR4 tint = technique->GetVariable("CubemapColor")->m_Vector;
  EXPECT_FLOAT_EQ(0.25f, tint.x);
  EXPECT_FLOAT_EQ(0.5f, tint.z);
  EXPECT_FALSE(Logged("Error in pixel shader")) << Log();
}

TEST_F(TownScenery, WithoutTheWaterCubeNothingIsKept) {
  Card("Water_01", "Cloth");
  TownApp& app = LoadTown();
  EXPECT_EQ(nullptr, app.m_pWaterCubemap);
  // The keys are made together with the cube, so without it they do not exist.
  EXPECT_FALSE(app.m_Tuning.Exists("Water.CubemapColor.r"));
}

// The highlight layer: a clone of the water the town draws itself, with its
// own copy of the material, a receiver of the units' shadows bound under "Water.".
TEST_F(TownScenery, TheWaterHighlightIsAShadowedCloneOutOfTheScene) {
  // The shadow camera is what turns the depth shadows on, and the highlight layer needs them.
  TownApp& app = LoadPlainCard("Water_01", true);
  ASSERT_TRUE(app.m_bDepthShadows);
  GeomObject* water = app.m_Water.m_pWaterObject;
  GeomObject* clone = app.m_pWaterSpecular;
  ASSERT_NE(nullptr, water);
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ("Water_01_spec", clone->GetName());
  // The clone is registered under no name in the scene, so m_pWaterSpecular is the way to reach
  // it.
  EXPECT_EQ(nullptr, Geom("Water_01_spec"));
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), clone));
  // With the same parent, the clone sits at the same place in the node tree as the water.
  EXPECT_EQ(water->m_pParent, clone->m_pParent);
  ASSERT_EQ(1u, clone->m_Meshes.size());
  Material* material = clone->m_Meshes[0]->GetMaterial();
  ASSERT_NE(nullptr, material);
  // The clone needs a material of its own because its effect differs. Changing a shared one would
  // change the look of the water surface too.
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
  // The variables must change in the technique that is already loaded. The starting values are 400
  // and 1.
  app.SetTuning("Water.Specular.Power", 200.0f);
  app.SetTuning("Water.Specular.Level", 0.5f);
  EXPECT_FLOAT_EQ(200.0f, technique->GetVariable("SpecularPower")->m_Vector.x);
  EXPECT_FLOAT_EQ(0.5f, technique->GetVariable("SpecularLevel")->m_Vector.x);
  EXPECT_FALSE(Logged("Plain_spec: FAILED")) << Log();
  EXPECT_FALSE(Logged("Error in pixel shader")) << Log();
}

// The surface leaves the scene's name map and queue: only the water actor
// draws it, once a frame; it stays in the node tree and the scene frees it.
TEST_F(TownScenery, TheWaterActorAloneDrawsTheSurface) {
  TownApp& app = LoadPlainCard("Water_01", true);
  GeomObject* water = app.m_Water.m_pWaterObject;
  ASSERT_NE(nullptr, water) << Log();
  EXPECT_EQ("Water_01", water->GetName());
  EXPECT_EQ(water, app.m_Water.m_pSimpleWaterObject);
  EXPECT_EQ(WaterHigh, app.m_Water.m_Quality);
  EXPECT_EQ(nullptr, app.m_pMainScene->GetObject("Water_01", Object::kNode));
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), water));
  EXPECT_EQ(app.m_pMainScene->GetRoot(), water->m_pParent);
  ASSERT_EQ(1u, water->m_Meshes.size());
  ASSERT_NE(nullptr, water->m_Meshes[0]->GetMaterial());
  EXPECT_EQ("Plain", water->m_Meshes[0]->GetMaterial()->GetName());
  EXPECT_FLOAT_EQ(10.0f, water->GetPosition()->y);

  // The first frame also creates the surface's effect, and the second shows that later frames draw
  // it once too.
  for (int frame = 0; frame < 2; ++frame) {
    // The log is emptied for each frame, otherwise the second one would count the first frame's
    // draw again.
    Platform::D3D9Testing::ClearDrawLog();
    app.m_pd3dDevice->BeginScene();
    app.RenderFrame();
    app.m_pd3dDevice->EndScene();
    // The surface's effect is made on its first draw.
    const void* surface = app.m_Water.m_Pond.GetEffect();
    ASSERT_NE(nullptr, surface) << Log();
    int drawn = 0;
    for (const Platform::D3D9Testing::DrawRecord& draw : Platform::D3D9Testing::DrawLog()) {
      // Other objects are drawn in the same frame, so the surface's draws are picked out by their
      // effect.
      if (draw.effect != surface) continue;
      ++drawn;
      // The card's corners, in world space.
      EXPECT_EQ(4u, draw.numVertices);
      // This guards the copy below, which reads three floats from the start of the stream.
      ASSERT_GE(draw.streams[0].bytes.size(), 3 * sizeof(float));
      float corner[3];
      std::memcpy(corner, draw.streams[0].bytes.data(), sizeof corner);
      EXPECT_FLOAT_EQ(-1.0f, corner[0]);
      // The card's first corner is (-1, 0, 0) in its own space and Card moved it up by 10. Finding
      // (-1, 10) here shows that the vertices were already transformed before the draw.
      EXPECT_FLOAT_EQ(10.0f, corner[1]);
    }
    EXPECT_EQ(1, drawn) << "frame " << frame;
  }
}

TEST_F(TownScenery, NoWaterHighlightWithoutTheWater) {
  // Shadows are available here, so the missing surface is the one reason for the missing
  // highlight.
  TownApp& app = LoadPlainCard("Water_02", true);
  EXPECT_TRUE(app.m_bDepthShadows);
  EXPECT_EQ(nullptr, app.m_pWaterSpecular);
  EXPECT_EQ(nullptr, app.m_pMainScene->GetMaterial("Plain_spec"));
}

TEST_F(TownScenery, NoWaterHighlightWithoutTheDepthShadows) {
  // The opposite case: the surface is there, but without the shadow camera no clone and no copy of
  // its material are made.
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
  // The value is a marker that a computed key will not match, so any change to it shows that the
  // callback sorted the queue anew.
  halo->m_fSortKey = 12345.0f;
  app.m_Water.m_PostReflectionCallbacks[0]();
  EXPECT_NE(12345.0f, halo->m_fSortKey);
}

// The water's set-up on small packs: the surface, its lists and patterns,
// and the spray's emission at both ends of the quality setting.
class WaterSetup : public TownScenery {
 protected:
  static bool Holds(const std::vector<GeomObject*>& objects, GeomObject* object) {
    return std::find(objects.begin(), objects.end(), object) != objects.end();
  }
  static bool HasEntry(const std::vector<WaterObjectEntry>& entries, GeomObject* object) {
    for (const WaterObjectEntry& entry : entries)
      if (entry.object == object) return true;
    return false;
  }
};

// The other two names would match the water's patterns, yet they are left alone because the whole
// set-up hangs on "Water_01".
TEST_F(WaterSetup, WithoutTheSurfaceTheWaterIsOff) {
  Card("Water_02", "Cloth");
  Card("Underwater_rocks_01", "Cloth", 3);
  Card("Abovewater_Skybox", "Cloth", 6);
  TownApp& app = LoadTown();
  EXPECT_TRUE(Logged("FAILED to find water object: Water_01\n"));
  EXPECT_EQ(WaterSimple, app.m_Water.m_Quality);
  EXPECT_EQ(nullptr, app.m_Water.m_pWaterObject);
  EXPECT_EQ(nullptr, app.m_pUnderwaterList);
  EXPECT_EQ(nullptr, app.m_pAbovewaterList);
  EXPECT_TRUE(app.m_Water.m_UnderwaterEntries.empty());
  EXPECT_TRUE(app.m_Water.m_ReflectionQueue.empty());
  // Nothing leaves the scene.
  for (const char* name : {"Water_02", "Underwater_rocks_01", "Abovewater_Skybox"}) {
    ASSERT_NE(nullptr, Geom(name)) << name;
    EXPECT_TRUE(InQueue(app.m_pMainScene->GetRenderQueue(), Geom(name))) << name;
  }
  // A frame draws no water.
  app.m_pd3dDevice->BeginScene();
  app.RenderFrame();
  app.m_pd3dDevice->EndScene();
  // The pond makes its effect on its first draw, so a null effect after a full frame means that it
  // drew nothing.
  EXPECT_EQ(nullptr, app.m_Water.m_Pond.GetEffect());
}

TEST_F(WaterSetup, ListsAndPatternsHandTheirObjectsToTheWater) {
  Card("Water_01", "Cloth");
  Card("Abovewater_Skybox", "Cloth", 3);
  Card("Stone_Wall_01", "Cloth", 6);
  Card("Underwater_rocks_01", "Cloth", 9);
  Card("Grate_01", "Cloth", 12);
  // A node without a mesh whose name the list below does match, so that its absence from the water
  // comes from the missing mesh and not from the list.
  AddNodeAt(town_, "Grate_02", 15, 0, 0);
  // One line ends in a carriage return and one does not, and both forms have to be read. The line
  // with "!" does not make the sky box a listed object: it stays reflected only.
  WriteFile("AbovewaterObjects.txt", "Stone_Wall_01\r\n!Abovewater_Skybox\n");
  // The line is read as a pattern that matches both grates, and its bracket does not turn it into
  // a header.
  WriteFile("UnderwaterObjects.txt", "Grate_0[12]\n");
  TownApp& app = LoadTown();
  ASSERT_EQ(WaterHigh, app.m_Water.m_Quality) << Log();
  const RenderQueue& queue = app.m_pMainScene->GetRenderQueue();
  const std::vector<GeomObject*>& depth = app.m_Water.m_Pond.GetDepthObjects();

  // Matched by pattern: reflected only.
  GeomObject* sky = Geom("Abovewater_Skybox");
  ASSERT_NE(nullptr, sky);
  EXPECT_TRUE(InQueue(app.m_Water.m_ReflectionQueue, sky));
  EXPECT_FALSE(InQueue(queue, sky));
  // Listed: reflected and drawn.
  GeomObject* wall = Geom("Stone_Wall_01");
  ASSERT_NE(nullptr, wall);
  EXPECT_TRUE(InQueue(app.m_Water.m_ReflectionQueue, wall));
  EXPECT_TRUE(InQueue(queue, wall));
  // Under water by pattern: refraction entry and pond depth, out of the queue.
  GeomObject* rocks = Geom("Underwater_rocks_01");
  ASSERT_NE(nullptr, rocks);
  EXPECT_TRUE(HasEntry(app.m_Water.m_UnderwaterEntries, rocks));
  EXPECT_TRUE(Holds(depth, rocks));
  EXPECT_FALSE(InQueue(queue, rocks));
  // Under water by list: the same, still drawn; a node without meshes is left out.
  GeomObject* grate = Geom("Grate_01");
  ASSERT_NE(nullptr, grate);
  EXPECT_TRUE(HasEntry(app.m_Water.m_UnderwaterEntries, grate));
  EXPECT_TRUE(Holds(depth, grate));
  EXPECT_TRUE(InQueue(queue, grate));
  GeomObject* bare = Geom("Grate_02");
  ASSERT_NE(nullptr, bare);
  EXPECT_FALSE(HasEntry(app.m_Water.m_UnderwaterEntries, bare));
  EXPECT_FALSE(Holds(depth, bare));

  // The lists' filter refuses an object whose meshes are all skinned on the
  // device, and hands it nothing.
  ASSERT_NE(nullptr, app.m_pUnderwaterList);
  ASSERT_NE(nullptr, app.m_pAbovewaterList);
  // The filter also hands an accepted object to the water. The grate is already there, so a wrong
  // acceptance would show as one entry more in these counts.
  const size_t entries = app.m_Water.m_UnderwaterEntries.size();
  const size_t reflected = app.m_Water.m_ReflectionQueue.size();
  grate->SetEnableHardwareSkinning(true);
  EXPECT_FALSE(app.m_pUnderwaterList->m_Filter(grate));
  EXPECT_FALSE(app.m_pAbovewaterList->m_Filter(grate));
  EXPECT_EQ(entries, app.m_Water.m_UnderwaterEntries.size());
  EXPECT_EQ(reflected, app.m_Water.m_ReflectionQueue.size());
}

// The surface's highlight comes from the scene's lights only without the
// depth shadows' camera; with it, the highlight layer draws it.
TEST_F(WaterSetup, WithoutTheShadowCameraTheHighlightComesFromTheLights) {
  // LoadPlainCard adds to the packs, so each round starts from these copies. Otherwise the second
  // round would hold the card and its material twice.
  const ScenePack::Scene town = town_, cameras = cameras_;
  for (bool shadowCamera : {false, true}) {
    SCOPED_TRACE(shadowCamera);
    town_ = town;
    cameras_ = cameras;
    TownApp& app = LoadPlainCard("Water_01", shadowCamera);
    EXPECT_EQ(!shadowCamera, app.m_Water.m_Pond.m_bLightSource);
    EXPECT_EQ(shadowCamera, app.m_pWaterSpecular != nullptr);
    app_.reset();
  }
}

TEST_F(WaterSetup, LowerQualityEmitsLessSpray) {
  AddNodeAt(town_, "Emitter01_main01", 0, 0, 0);
  AddNodeAt(town_, "Emitter01_vector01_01", 0, 0, 1);
  AddNodeAt(town_, "Emitter01_vector02_01", 0, 0, 2);
  // The packs are written once and serve both rounds, so the loop calls Load and not LoadTown.
  WritePack("Calvorda.SSS", town_);
  WritePack("Cameras.SSS", cameras_);
  for (int quality : {0, 4}) {
    SCOPED_TRACE(quality);
    // The quality has to be in the registry before the load, since the spray's multiplier is
    // worked out while loading.
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "GraphicsQuality",
                       FormatString("2: %d", quality), true);
    TownApp& app = Load();
    ASSERT_EQ(1u, app.m_WaterParticleSystems.size()) << Log();
    EXPECT_FLOAT_EQ(quality == 0 ? 5.0f : 1.0f, app.m_WaterParticleSystems[0]->m_Options.m_fAppearTimeMultiplier);
    app_.reset();
  }
}

}  // namespace
