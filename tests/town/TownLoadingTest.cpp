/*
 * Checks what loading the town leaves behind: log lines, render-state overrides, fog, materials,
 * halos, lens flares and depth shadows. The fixtures build scene packs in memory and write list
 * files to disk; a test may change either, then calls WriteTown() and Load(), and inspects the
 * returned TownApp, the scene objects found through Geom() and the log. Input has to be in place
 * before Load(), because later checks read what loading made of it. Some tests go on after
 * loading, changing tuning values or calling single methods to see what follows without a reload.
 * One test without a fixture reads the built-in tuning file directly.
 */
#include <HaloRenderer.h>
#include <LensFlares.h>
#include <Material.h>
#include <ParticleLights.h>


#include "NumericHelpers.h"
#include "TownTestSupport.h"

using namespace TownTest;

namespace {

// A town of a few named objects, a material and a camera pack.
class TownLoading : public TownFixture {
 protected:
  // The base fixture is set up first. The packs stay in memory here, so that a test can still add
  // nodes or drop cameras, while the lists go to disk at once and a test replaces one by writing
  // the same name again.
  void SetUp() override {
    TownFixture::SetUp();
    PackWriter::AddMaterial(town_, "Stone", {1, 1, 1, 1});
    for (const char* name : {"Bridge_05", "Fence_01", "Plain_01", "Back_mountains_01", "Skygradient_01", "Moon_01",
                             "Ferris_wheel_rotation_01", "Unit_walk_01", "Clock_Arrow_hour_01", "Clock_Arrow_min_01"})
      AddNodeAt(town_, name, 0, 0, 0);
    AddNodeAt(town_, "Unit_walk_shadow_01", 0, 0, 0);
    // These two hang below the shadow node. Only the first shares its name prefix, so
    // Shadowed_child shows whether hiding reaches children by parentage and not just by name.
    AddNodeAt(town_, "Unit_walk_shadow_01_part", 1, 0, 0, "Unit_walk_shadow_01");
    AddNodeAt(town_, "Shadowed_child", 1, 0, 0, "Unit_walk_shadow_01");
    PackWriter::AddCamera(cameras_, "Camera_01_01", 1.0f, 1.0f, 0.5f, 100.0f);
    // This list ends its lines with CR LF and the others with LF alone. The override tests expect
    // names from both kinds to match, so a stray CR must not become part of a name.
    WriteFile("alphablend_enable.txt", "Bridge_05\r\nFence_01\r\n");
    WriteFile("fog_disable.txt", "Moon_01\nBridge_05\n");
    WriteFile("custom_fog.txt", "Back_mountains_01\nSkygradient_01\n");
  }

  // Call this after the last change to town_ or cameras_ and before Load(); nodes added later
  // would not reach the pack files.
  void WriteTown() {
    WritePack("Calvorda.SSS", town_);
    WritePack("Cameras.SSS", cameras_);
  }

  ScenePack::Scene town_;
  ScenePack::Scene cameras_;
};

TEST_F(TownLoading, ProgressTotalCountsTheTownPackAndTheSounds) {
  WriteTown();
  // The expected total is a constant plus one step for each material and geometry object, plus
  // 1805 when sound is on. With 1 material and 13 objects that is 2730 + 14 = 2744 without sound
  // and 4549 with it. Counting from town_ keeps the test right when SetUp gains nodes.
  const unsigned items = static_cast<unsigned>(town_.material_size() + town_.geomobject_size());
  for (int disableSound : {0, 1}) {
    // The switch has to be set before Load(), which works out the step total. Each pass loads the
    // application anew.
    disableSound_ = disableSound;
    TownApp& app = Load();
    EXPECT_EQ(2730u + items + (disableSound ? 0u : 1805u), app.m_nLoadingSteps) << disableSound;
  }
}

TEST_F(TownLoading, NoTownPackLeavesTheConstantsAndLoadingGoesOn) {
  // Empty packs of every name: nothing is counted, every step still runs.
  TownApp& app = Load();
  // This equals the sound-off total of the previous test with no items in the pack.
  EXPECT_EQ(2730u, app.m_nLoadingSteps);
  EXPECT_TRUE(Logged("Init done\n"));
  EXPECT_TRUE(Logged("InitScene() finished.\n"));
}

TEST_F(TownLoading, UnreadablePacksAreReportedAndSkipped) {
  // Only the town pack is valid here. The bridge must therefore still load, while the unreadable
  // camera pack leaves the scene without a current camera.
  WritePack("Calvorda.SSS", town_);
  for (const char* pack : {"Cameras.SSS", "Vehicles.SSS", "Imposters.SSS", "Vehicles_add.SSS"})
    WriteFile(pack, "not a pack");
  TownApp& app = Load();
  for (const char* pack : {"Cameras.SSS", "Vehicles.SSS", "Imposters.SSS", "Vehicles_add.SSS"})
    EXPECT_TRUE(Logged(std::string("FAILED to parse scene file: ") + pack)) << pack;
  EXPECT_NE(nullptr, Geom("Bridge_05"));
  EXPECT_EQ(nullptr, app.m_pMainScene->GetCurrentCamera());
  EXPECT_TRUE(Logged("InitScene() finished.\n"));
}

TEST_F(TownLoading, StepsLogInTableOrder) {
  WriteTown();
  Load();
  // The strings have to match the log letter for letter, including the spelling "vartex". Adding,
  // renaming or moving a loading step means changing this list with it.
  const std::vector<std::string> lines = {
      "Loading scene...\n", "Init cameras\n",     "Init skybox\n",          "Init snow\n",
      "Init vartex color materials\n",           "Init multimaterials\n", "Init Ice\n",
      "Init sun\n",         "Init sounds\n",      "Init depth shadows\n",   "Init vehicles\n",
      "Init cars\n",        "Init train\n",       "Init units\n",           "Init shadow volumes\n",
      "Init doors\n",       "Tracking camera\n",  "Init impostors\n",       "Init waterfall\n",
      "Init water\n",       "Init water particles\n",                       "Glass\n",
      "Init Halos\n",       "Init clock objects\n",                         "Init rotation objects\n",
      "Init particle lights\n",                  "Init helicopter\n",     "Init leaves\n",
      "Init bump information\n",                 "Init done\n",           "InitScene() finished.\n"};
  const std::string log = Log();
  size_t at = 0;
  for (const std::string& line : lines) {
    // Each search starts where the last match ended, so a line that is logged too early is not
    // found and the test stops there. Other log lines may stand between the expected ones.
    const size_t found = log.find(line, at);
    ASSERT_NE(std::string::npos, found) << line;
    at = found + line.size();
  }
  // "Init depth shadows\n" does not contain this text, so the check is not upset by the depth
  // shadow step above.
  EXPECT_EQ(std::string::npos, log.find("Init shadows\n"));
}

TEST_F(TownLoading, RenderStateListsSetTheOverrides) {
  WriteTown();
  Load();
  // In both lists: blending on, fog off with density 0.
  GeomObject* bridge = Geom("Bridge_05");
  ASSERT_NE(nullptr, bridge);
  // Overrides come in pairs: the flag ending in Set says that the object has its own value, the
  // other member holds that value. Both need checking, since a false value without its Set flag is
  // no override.
  EXPECT_TRUE(bridge->m_bAlphaBlendSet);
  EXPECT_TRUE(bridge->m_bAlphaBlend);
  EXPECT_TRUE(bridge->m_bFogSet);
  EXPECT_FALSE(bridge->m_bFog);
  EXPECT_TRUE(bridge->m_bFogDensitySet);
  // The density is kept as the bit pattern of a float in an integer member, so it has to be
  // converted back before comparing.
  EXPECT_EQ(0.0f, FloatFromBits(bridge->m_FogDensity));
  // In no list: blending off, its blend factors and fog untouched.
  GeomObject* plain = Geom("Plain_01");
  ASSERT_NE(nullptr, plain);
  EXPECT_TRUE(plain->m_bAlphaBlendSet);
  EXPECT_FALSE(plain->m_bAlphaBlend);
  // Switching blending off is itself an override, but it must not bring source and destination
  // factors with it.
  EXPECT_FALSE(plain->m_bSrcBlendSet);
  EXPECT_FALSE(plain->m_bDestBlendSet);
  EXPECT_FALSE(plain->m_bFogSet);
  EXPECT_FALSE(plain->m_bFogDensitySet);
  // The list that is not shipped is reported and selects nothing.
  EXPECT_TRUE(Logged("Error: Failed to open strings file name \"blendadd_enable.txt\".\n"));
}

TEST_F(TownLoading, ListLineThatIsNoPatternSelectsNothing) {
  // The open bracket is never closed, which makes the line an invalid regular expression. It must
  // cost only its own entry: Fence_01 on the next line still gets blending, and loading runs to
  // its end.
  WriteFile("alphablend_enable.txt", "Bridge_(05\nFence_01\n");
  WriteTown();
  Load();
  EXPECT_TRUE(Logged("Error: invalid object name pattern \"Bridge_(05\""));
  EXPECT_FALSE(Geom("Bridge_05")->m_bAlphaBlend);
  EXPECT_TRUE(Geom("Fence_01")->m_bAlphaBlend);
  EXPECT_TRUE(Logged("InitScene() finished.\n"));
}

TEST_F(TownLoading, CustomFogDensityFollowsItsKeyAtOnce) {
  WriteTown();
  TownApp& app = Load();
  for (const char* name : {"Back_mountains_01", "Skygradient_01"}) {
    GeomObject* object = Geom(name);
    ASSERT_NE(nullptr, object) << name;
    EXPECT_TRUE(object->m_bFogSet && object->m_bFog) << name;
    EXPECT_TRUE(object->m_bFogDensitySet) << name;
    // The expected density is read from the tuning tree and not written out, so a new default in
    // the tuning file does not break this test.
    EXPECT_FLOAT_EQ(*app.m_Tuning.Get("Fog.Custom.Density", 0.0f), FloatFromBits(object->m_FogDensity)) << name;
  }
  // The new value must reach the listed objects without a reload. 0.25 has an exact float form,
  // which is why the next check can compare exactly.
  app.SetTuning("Fog.Custom.Density", 0.25f);
  for (const char* name : {"Back_mountains_01", "Skygradient_01"})
    EXPECT_EQ(0.25f, FloatFromBits(Geom(name)->m_FogDensity)) << name;
  EXPECT_FALSE(Geom("Plain_01")->m_bFogDensitySet);
}

TEST_F(TownLoading, BackgroundColourSetsTheClearColour) {
  TownApp& app = Load();
  // The tuning file's colour.
  EXPECT_EQ(0xFF263540u, app.m_ClearColor);
  // Components are truncated and kept to their low 8 bits.
  app.SetTuning("BackgroundColor.R", 1.0f);
  app.SetTuning("BackgroundColor.G", 0.5f);
  app.SetTuning("BackgroundColor.B", 2.0f);
  // Each component is multiplied by 255: 1.0 gives 255 (FF), 0.5 gives 127.5, cut to 127 (7F), and
  // 2.0 gives 510 (1FE), of which FE remains. Too large a value wraps and is not clamped to FF.
  // Alpha stays FF.
  EXPECT_EQ(0xFFFF7FFEu, app.m_ClearColor);
}

TEST_F(TownLoading, ColorRampStopsAtTheFirstBadLine) {
  // The third line cannot be read. The two entries before it are kept, and the well-formed fourth
  // line is lost because reading stops at the error.
  WriteFile("ColorRamp.txt",
            "MultiMaterials.Birch_leaves_01.ColorRamp.Min 0.0\n"
            "MultiMaterials.Birch_leaves_01.ColorRamp.Max 0.6000000238418579\n"
            "MultiMaterials.Fir_01 = ?\n"
            "MultiMaterials.Fir_01.ColorRamp.Max 0.5\n");
  TownApp& app = Load();
  EXPECT_TRUE(app.m_ColorRampTuning.Exists("MultiMaterials.Birch_leaves_01.ColorRamp.Min"));
  EXPECT_FLOAT_EQ(0.6f, *app.m_ColorRampTuning.Get("MultiMaterials.Birch_leaves_01.ColorRamp.Max", 0.0f));
  EXPECT_FALSE(app.m_ColorRampTuning.Exists("MultiMaterials.Fir_01.ColorRamp.Max"));
  // The ramps live in their own tree, not the application's.
  EXPECT_FALSE(app.m_Tuning.Exists("MultiMaterials.Birch_leaves_01.ColorRamp.Min"));
}

TEST_F(TownLoading, ClosingWorkHidesWalkSurfacesAndSwitchesAmbientOff) {
  WriteTown();
  TownApp& app = Load();
  for (const char* name : {"Unit_walk_01", "Unit_walk_shadow_01", "Unit_walk_shadow_01_part", "Shadowed_child"})
    EXPECT_FALSE(Geom(name)->m_bVisible) << name;
  EXPECT_TRUE(Geom("Plain_01")->m_bVisible);
  // This checks the ambient switch on an object that stays outside the walk surfaces hidden above.
  EXPECT_FALSE(Geom("Ferris_wheel_rotation_01")->m_bAmbientEnabled);
  EXPECT_TRUE(app.m_Tuning.Exists("Units.Material.MaxLightStrength"));
}

TEST_F(TownLoading, ClockHandsKeepTheirLoadedMatrices) {
  AddNodeAt(town_, "Clock_Arrow_hour_02", 3, 4, 5);
  WriteTown();
  TownApp& app = Load();
  ASSERT_EQ(2u, app.m_HourHands.size());
  ASSERT_EQ(1u, app.m_MinuteHands.size());
  // The second hour hand was added to the town last and is expected at index 1, after the one from
  // SetUp.
  EXPECT_EQ(app.m_pMainScene->GetObject("Clock_Arrow_hour_02", 3), app.m_HourHands[1].node);
  // Direct3D matrices hold the translation in their fourth row, so a node placed at (3, 4, 5) has
  // _41 = 3 and _43 = 5.
  EXPECT_EQ(3.0f, app.m_HourHands[1].rest._41);
  EXPECT_EQ(5.0f, app.m_HourHands[1].rest._43);
}

TEST_F(TownLoading, OnlyTheWholeSkinTemplateIsBound) {
  TownApp& app = Load();
  // A separate pack is loaded into the running scene, with one object for each material. The two
  // templates differ only by a final X, so a comparison by prefix would wrongly accept both.
  ScenePack::Scene pack;
  PackWriter::AddMaterial(pack, "Skin", {1, 1, 1, 1});
  PackWriter::AddMaterial(pack, "SkinX", {1, 1, 1, 1});
  for (const char* name : {"Skin", "SkinX"}) {
    ScenePack::GeomObject* object = PackWriter::AddNode(pack, std::string("Unit_") + name, "");
    PackWriter::AddMesh(object, 0, name, D3DFVF_XYZ, 3, {0, 1, 2});
  }
  WritePack("Units_fixture.SSS", pack);
  app.m_pMainScene->LoadScenePack("Units_fixture.SSS", nullptr);
  Material* skin = app.m_pMainScene->GetMaterial("Skin");
  Material* longer = app.m_pMainScene->GetMaterial("SkinX");
  ASSERT_TRUE(skin && longer);
  // The templates are set after the pack has loaded and before binding, because binding decides by
  // the template that the material has at that moment.
  skin->SetEffectNameTemplate("DiffuseSkin");
  longer->SetEffectNameTemplate("DiffuseSkinX");
  app.BindSkinMaterialTuning(Geom("Unit_Skin"));
  app.BindSkinMaterialTuning(Geom("Unit_SkinX"));
  // The bound material chose its technique; the longer template was never looked at.
  EXPECT_FALSE(skin->m_bDirty);
  EXPECT_TRUE(longer->m_bDirty);
}

TEST_F(TownLoading, DebugLabelsFollowEveryDebugKey) {
  WriteTown();
  TownApp& app = Load();
  const DWORD bits = GeomObject::kDebugAxes | GeomObject::kDebugName;
  *app.m_Tuning.Get("Debug.DrawLabels", 0.0f) = 1.0f;
  // Writing through the pointer from Get() changes the value but notifies nobody, so the test
  // calls OnTuningChanged itself. A key outside the debug group must leave the flags alone, even
  // though the label value is already 1.
  app.OnTuningChanged("Fog.Density", nullptr);
  EXPECT_EQ(0u, Geom("Plain_01")->m_DebugFlags & bits);
  // "DebugX" is no real key and has no dot, yet it must trigger the update: the match is on the
  // leading "Debug". The label value is then read from the tree, not from the arguments.
  app.OnTuningChanged("DebugX", nullptr);
  for (const char* name : {"Plain_01", "Bridge_05", "Unit_walk_01"}) EXPECT_EQ(bits, Geom(name)->m_DebugFlags & bits);
  // A foreign debug flag is set by hand to show that switching the labels off clears just the axes
  // and name bits and keeps the others.
  Geom("Plain_01")->m_DebugFlags |= GeomObject::kDebugBox;
  *app.m_Tuning.Get("Debug.DrawLabels", 0.0f) = 0.0f;
  app.OnTuningChanged("Debug.DrawLabels", nullptr);
  EXPECT_EQ(static_cast<DWORD>(GeomObject::kDebugBox), Geom("Plain_01")->m_DebugFlags);
}

TEST_F(TownLoading, ReleaseClearsTheSharedTextures) {
  // The texture file has to exist before Load(), so that there is a bump texture for the release
  // to clear.
  WriteFile("Bump.dds", PackWriter::DdsDxt("DXT1", 4, 4, 1));
  TownApp& app = Load();
  EXPECT_NE(nullptr, app.m_pBumpTexture);
  app.ReleaseSceneObjects();
  EXPECT_EQ(nullptr, app.m_pBumpTexture);
  EXPECT_EQ(nullptr, app.m_pWaterfallEnvironment);
  EXPECT_EQ(nullptr, app.m_pGlassEnvironment);
}

}  // namespace

namespace {

// The built-in tuning file loads to its end, each name once, with the values
// the town starts from.
TEST(TownTuningFile, LoadsWholeWithTheTownsValues) {
  // The log is shared by the whole process. Without clearing it, messages left by earlier tests
  // could fail the searches below.
  MainLog->m_strText.clear();
  TuningControl tuning;
  tuning.LoadControlFile();
  EXPECT_EQ(std::string::npos, MainLog->GetText().find("Tuning file: line")) << MainLog->GetText();
  EXPECT_EQ(std::string::npos, MainLog->GetText().find("...")) << MainLog->GetText();
  struct Key {
    const char* name;
    float value;
  };
  const Key keys[] = {
      {"Ambient.g", 0.3411764801f},
      {"Fog.Custom.Density", 0.0112000499f},
      {"CarSystem.StaticsUpdateInterval", 5.0f},
      {"CameraSelector.Enable", 1.0f},
      {"ControlledCamera.Enable", 0.0f},
      {"Moon.Glow.alpha", 0.2f},                                  // a marked line
      {"TrackingCamera.HighPrioProbability", 80.0f},              // a marked line
      {"RotationObjects.Carousel_rotation_lamps_01.001.speed", 30.0f},
      {"Vehicles.Yachts.Dummy_Yacht_02.Speed", 1.5f},
      {"ControlledCamera.NearPlane", 0.5f},
  };
  for (const Key& key : keys) {
    ASSERT_TRUE(tuning.Exists(key.name)) << key.name;
    // The fallback of -1 equals none of the listed values, so it cannot pass for a loaded one.
    EXPECT_FLOAT_EQ(key.value, *tuning.Get(key.name, -1.0f)) << key.name;
  }
  // Every camera of the director has a speed within its range.
  for (int group = 1; group <= 16; ++group) {
    // Groups 1 to 15 have four shots and group 16 has five, which makes 65 names, from
    // Camera_01_01 to Camera_16_05.
    for (int shot = 1; shot <= (group == 16 ? 5 : 4); ++shot) {
      const std::string name = FormatString("CameraSelector.Speeds.Camera_%02d_%02d", group, shot);
      ASSERT_TRUE(tuning.Exists(name)) << name;
      const float speed = *tuning.Get(name, 0.0f);
      // Both ends of the range are allowed; the small margin absorbs float rounding at 0.4 and
      // 1.8.
      EXPECT_TRUE(speed >= 0.4f - 1e-6f && speed <= 1.8f + 1e-6f) << name;
    }
  }
}

}  // namespace

namespace {

TEST_F(TownLoading, HalosFaderGroupsAndGarlandLightsAreBuilt) {
  AddNodeAt(town_, "Halo_road_01", 1, 2, 3);
  AddNodeAt(town_, "Halo_road_02", 4, 5, 6);
  AddNodeAt(town_, "Traffic_light_01", 0, 0, 0);
  // This halo hangs below a traffic light. It is expected as an entry of the TrafficLights fader
  // group and does not add to the renderer's two road halos.
  AddNodeAt(town_, "bb2_traffic_light_01_Halo_01", 0, 0, 1, "Traffic_light_01");
  WriteTown();
  TownApp& app = Load();
  EXPECT_TRUE(Logged("Init particle lights\n"));
  EXPECT_TRUE(Logged(" loading pregenerated particle lights\n"));
  ASSERT_NE(nullptr, app.m_pHaloRenderer);
  EXPECT_EQ(2u, app.m_pHaloRenderer->InstanceCount());
  // A road halo node is taken out of the scene once the renderer has its instance, so looking it
  // up by name must fail.
  EXPECT_EQ(nullptr, app.m_pMainScene->GetObject("Halo_road_01", 3));
  for (const char* group : {"CarLights", "TrafficLights", "Train"})
    EXPECT_EQ(1u, app.m_HaloFader.m_Groups.count(group)) << group;
  // Indexing a map adds a missing key, so the presence checks in the loop above have to come
  // first.
  EXPECT_EQ(1u, app.m_HaloFader.m_Groups["TrafficLights"].entries.size());
  EXPECT_TRUE(app.m_Tuning.Exists("Halo.Train.EndDisappearAngle"));
  // The garland file among the resources: its twenty groups.
  ASSERT_NE(nullptr, app.m_pGarlandLights);
  EXPECT_EQ(20u, app.m_pGarlandLights->m_Groups.size());
  EXPECT_EQ(1u, app.m_pGarlandLights->m_Groups.count("Garland_christmastree_01"));
  EXPECT_EQ(nullptr, app.m_pLensFlares);  // no "Dummy_sun01"
}

TEST_F(TownLoading, TheSunDummyGetsTheLensFlares) {
  AddNodeAt(town_, "Dummy_sun01", 10, 500, 80);
  WriteTown();
  TownApp& app = Load();
  ASSERT_NE(nullptr, app.m_pLensFlares);
  ASSERT_EQ(1u, app.m_pLensFlares->m_Flares.size());
  // _42 is the vertical part of the translation, here the 500 given to the dummy node.
  EXPECT_EQ(500.0f, app.m_pLensFlares->m_SunMatrix._42);
  // The size follows the back buffer height and is cut to a whole number. At a height of 768 it is
  // 200 * 0.53333336 = 106.67, so 106; at 600 it is 83.
  EXPECT_EQ(static_cast<int>(200 * (app.m_d3dsdBackBuffer.Height / 768.0f * 0.53333336f)),
            app.m_pLensFlares->m_Flares[0]->m_nSize);
  EXPECT_TRUE(app.m_Tuning.Exists("LensFlares.Flare00.Position"));
}

}  // namespace

// Depth shadows: a shadow camera, four lists, casters and receivers with one material each.
class TownDepthShadows : public TownLoading {
 protected:
  // Each object gets a material of its own, named after it, so a test can tell from the material
  // which object was changed.
  void SetUp() override {
    TownLoading::SetUp();
    for (const char* name : {"House_01", "Yacht01", "Ground_01", "Horse_01", "Wall_01"}) {
      PackWriter::AddMaterial(town_, std::string(name) + "_mat", {1, 1, 1, 1});
      ScenePack::GeomObject* object = PackWriter::AddNode(town_, name, "");
      PackWriter::AddMesh(object, 0, std::string(name) + "_mat", D3DFVF_XYZ, 3, {0, 1, 2});
    }
    PackWriter::AddCamera(cameras_, "Camera_shadow", 0.0f, 1.0f, 1.0f, 1200.0f);
    WriteFile("Shadows_ToUnits_Casters.txt", "House_.* static\nYacht.*\n");
    // The second line differs by a trailing blank and matches no object in this list, so it must
    // not disturb the entry above it.
    WriteFile("Shadows_ToUnits_Receivers.txt", "Ground_01\nGround_01 \n");
    // The first word is the name pattern and the next holds options joined by a plus sign. The
    // surplus words after the horse's options must be ignored. Ground_01 has no options and stands
    // in both receiver lists.
    WriteFile("Shadows_FromUnits_Receivers.txt",
              "Wall_01 clone_material\nHorse_.* custom_threshold+custom_depthbias extra words\nGround_01\n");
    WriteFile("Shadows_FromUnits_Casters.txt", "Yacht.*\n");
    // The sizes differ from each other, so swapped width and height would show.
    tuningValues_ = {{"DepthShadows.DepthTexture.Width", 64}, {"DepthShadows.DepthTexture.Height", 32}};
  }
  // Searches the queue for a part owned by the object; an empty queue gives false. The cast is
  // unchecked, so pass only queues whose entries are GeomObjectPart.
  static bool Holds(const RenderQueue& queue, GeomObject* object) {
    for (RenderQueueObjectPart* part : queue)
      if (static_cast<GeomObjectPart*>(part)->m_pOwner == object) return true;
    return false;
  }
};

TEST_F(TownDepthShadows, ListsFillBothSystemsAndTheCameraEnablesThem) {
  WriteTown();
  TownApp& app = Load();
  ASSERT_TRUE(app.m_bDepthShadows);
  CProjectionDepthShadows& units = app.m_UnitDepthShadows;
  CProjectionDepthShadows& landscape = app.m_LandscapeDepthShadows;
  // The tuned 64 by 32 applies at high texture quality and is halved to 32 by 16 otherwise. The
  // test accepts either, as it does not set the quality itself.
  const UINT width = app.m_bHighQualityTextures ? 64 : 32, height = app.m_bHighQualityTextures ? 32 : 16;
  for (CProjectionDepthShadows* system : {&units, &landscape}) {
    EXPECT_TRUE(system->m_bEnabled);
    EXPECT_EQ(width, system->m_DepthTarget.m_Width);
    EXPECT_EQ(height, system->m_DepthTarget.m_Height);
    EXPECT_EQ(D3DFMT_R16F, system->m_DepthTarget.m_Format);
  }
  Camera* camera = static_cast<Camera*>(app.m_pMainScene->GetObject("Camera_shadow", 2));
  ASSERT_NE(nullptr, camera);
  EXPECT_EQ(camera, units.m_pShadowCamera);
  EXPECT_FLOAT_EQ(160.0f, camera->m_fOrthoWidth);
  EXPECT_FLOAT_EQ(80.0f, camera->m_fOrthoHeight);
  // A change of the tuning value must reach the camera directly, without loading again.
  app.SetTuning("DepthShadows.ProjCamera.OrthoHeight", 120.0f);
  EXPECT_FLOAT_EQ(120.0f, camera->m_fOrthoHeight);

  // Casters: the static house; the yacht's units entry is dropped at the end of loading.
  EXPECT_TRUE(Holds(units.m_StaticCasters, Geom("House_01")));
  EXPECT_TRUE(units.m_DynamicCasters.empty());
  EXPECT_TRUE(Holds(landscape.m_DynamicCasters, Geom("Yacht01")));
  EXPECT_EQ(&landscape, units.m_pExtraDepthSource);

  // Receivers: copies for the options, custom entries and their keys.
  Material* wall = Geom("Wall_01")->GetMesh(0)->GetMaterial();
  Material* horse = Geom("Horse_01")->GetMesh(0)->GetMaterial();
  Material* ground = Geom("Ground_01")->GetMesh(0)->GetMaterial();
  // Receivers with options get a copy of their material with the suffix _DepthShadows. The custom
  // bias and threshold are keyed by material pointer, so the horse's entries belong to its copy.
  // The ground has no options and keeps its original material.
  EXPECT_EQ("Wall_01_mat_DepthShadows", wall->GetName());
  EXPECT_EQ("Horse_01_mat_DepthShadows", horse->GetName());
  EXPECT_EQ("Ground_01_mat", ground->GetName());
  EXPECT_EQ(1u, landscape.m_CustomBiases.count(horse));
  EXPECT_EQ(1u, landscape.m_CustomThresholds.count(horse));
  EXPECT_TRUE(app.m_Tuning.Exists("DepthShadows.Landscape.CustomDepthBias.Horse_01_mat_DepthShadows"));
  EXPECT_TRUE(app.m_Tuning.Exists("DepthShadows.Landscape.CustomShadowThreshold.Horse_01_mat_DepthShadows"));
  for (Material* material : {wall, horse, ground}) {
    // A result of 0 means that the template begins with this text; anything may follow it.
    EXPECT_EQ(0u, material->m_Effect.m_EffectNameTemplate.find("ProjectionDepthShadows")) << material->GetName();
    EXPECT_TRUE(material->m_Effect.m_Slots[kSlotProjection].present);
  }
  EXPECT_EQ(1u, landscape.m_ReceiverBindings.count(wall));
  EXPECT_EQ(1u, units.m_ReceiverBindings.count(ground));
  // The wall is listed for the landscape system alone, so the units' system must not bind it.
  EXPECT_EQ(0u, units.m_ReceiverBindings.count(wall));
  EXPECT_FALSE(Logged("FAILED to find suitable effect")) << Log();

  // One pass of both systems: the static target is filled, the units' texture goes to its receivers.
  app.m_pd3dDevice->BeginScene();
  app.RenderDepthShadows();
  app.m_pd3dDevice->EndScene();
  EXPECT_TRUE(units.m_bStaticPassDone);
  EXPECT_NE(nullptr, units.m_StaticDepthTarget.m_pTexture);
  // The static target is made where there are static casters. The house is one for the units'
  // system, while the landscape system has just the moving yacht and stays without.
  EXPECT_EQ(nullptr, landscape.m_StaticDepthTarget.m_pTexture);
  // The ground is named in both receiver lists but must end up with a single texture, the one from
  // the units' system.
  ASSERT_EQ(1u, ground->m_Effect.m_Slots[kSlotProjection].map->m_Textures.size());
  EXPECT_EQ(units.m_DepthTarget.m_pTexture, ground->m_Effect.m_Slots[kSlotProjection].map->m_Textures[0]);
  EXPECT_TRUE(app.m_Tuning.Exists("DepthShadows.EnableProjCameraOptimizations"));
}

// A trailing blank: the receivers-to-units list takes the line whole as its
// pattern, which then matches no name; the word lists drop it.
TEST_F(TownDepthShadows, ATrailingBlankMatchesOnlyInTheWordLists) {
  // These files replace the ones from SetUp. Ground_01 also disappears from the landscape
  // receivers this way; otherwise that list would still give its material a projection slot.
  WriteFile("Shadows_ToUnits_Receivers.txt", "Ground_01 \n");
  WriteFile("Shadows_FromUnits_Receivers.txt", "Wall_01 \n");
  WriteFile("Shadows_ToUnits_Casters.txt", "House_01 static \n");
  WriteTown();
  TownApp& app = Load();
  ASSERT_TRUE(app.m_bDepthShadows);
  Material* ground = Geom("Ground_01")->GetMesh(0)->GetMaterial();
  Material* wall = Geom("Wall_01")->GetMesh(0)->GetMaterial();
  EXPECT_EQ(0u, app.m_UnitDepthShadows.m_ReceiverBindings.count(ground));
  EXPECT_FALSE(ground->m_Effect.m_Slots[kSlotProjection].present);
  EXPECT_EQ(1u, app.m_LandscapeDepthShadows.m_ReceiverBindings.count(wall));
  // The blank follows the option here, and the word "static" must still be recognised for the
  // house to land in the static queue.
  EXPECT_TRUE(Holds(app.m_UnitDepthShadows.m_StaticCasters, Geom("House_01")));
}

TEST_F(TownDepthShadows, WithoutTheShadowCameraTheSwitchGoesOff) {
  // This removes every camera, not just the shadow camera, and must happen before WriteTown()
  // saves the pack.
  cameras_.clear_camera();
  WriteTown();
  TownApp& app = Load();
  EXPECT_FALSE(app.m_bDepthShadows);
  EXPECT_FALSE(app.m_UnitDepthShadows.m_bEnabled);
  EXPECT_FALSE(app.m_UnitDepthShadows.m_bDepthTargetCreated);
  // With the switch off the receiver lists must have no effect: no bindings, no copied materials
  // and no projection slot, although the list files are still there.
  EXPECT_TRUE(app.m_UnitDepthShadows.m_ReceiverBindings.empty());
  EXPECT_EQ("Ground_01_mat", Geom("Ground_01")->GetMesh(0)->GetMaterial()->GetName());
  EXPECT_FALSE(Geom("Ground_01")->GetMesh(0)->GetMaterial()->m_Effect.m_Slots[kSlotProjection].present);
}

TEST_F(TownDepthShadows, LowGraphicsQualityHalvesTheTargets) {
  // The quality is set in the registry before Load(), and the loaded application must report it as
  // low.
  WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "GraphicsQuality", "2: 1",
                     true);
  WriteTown();
  TownApp& app = Load();
  EXPECT_FALSE(app.m_bHighQualityTextures);
  // Half of the tuned 64 by 32 is 32 by 16. The width is checked on one system and the height on
  // the other, so both have to follow the setting.
  EXPECT_EQ(32u, app.m_UnitDepthShadows.m_DepthTarget.m_Width);
  EXPECT_EQ(16u, app.m_LandscapeDepthShadows.m_DepthTarget.m_Height);
}
