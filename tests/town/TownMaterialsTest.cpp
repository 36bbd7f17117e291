// The material set-ups on small packs: snow, vertex colours, multi-layer
// materials and colour ramps, glass, the reflective groups and the rails.
#include <DeviceStateManager.h>
#include <Material.h>
#include <Mesh.h>

#include <algorithm>
#include <map>

#include "MeshTestSupport.h"
#include "Snowfall.h"
#include "SnowfallRenderer.h"
#include "TownTestSupport.h"

using namespace TownTest;

namespace {

// One triangle of the vertex format on the material.
ScenePack::Mesh Triangle(const std::string& material, DWORD format = kPlainFVF) {
  // The vertex data is all zero bytes, sized from the format, so the three corners coincide at the
  // origin. That is enough where a test looks at materials and not at the drawn shape. A format
  // with D3DFVF_DIFFUSE is 4 bytes longer per vertex, so the buffer grows by 12 bytes without the
  // caller having to care.
  const unsigned size = D3DXGetFVFVertexSize(format);
  return PackMesh(format, 3, std::string(size * 3, '\0'), {0, 1, 2}, {}, material);
}

// Shared by both suites in this file through the aliases below. A test fills town_ first and then
// calls LoadTown, which writes the pack and starts the app on it. Anything added to town_ after
// that call does not reach the loaded scene; later steps work on the live materials through
// MaterialOf, Template and Variable.
class MaterialSetups : public TownFixture {
 protected:
  // The base set-up runs first, and the clock is then put to zero so that the load starts from the
  // same time in each test. The images go into the pack here because AddMaterial refers to them by
  // file name.
  void SetUp() override {
    TownFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    for (const char* image : {"d.tga", "d2.tga", "bump.tga", "light.tga", "envalpha.tga", "alpha.tga"})
      PackWriter::AddImage(town_, image, PackWriter::Tga(4, 4, 0xFF808080));
  }
  void TearDown() override {
    // The state cache is reset while the app and its device still exist, so this has to come
    // before the base tear-down. app_ can be null here, as after the snowfall test, which releases
    // the app itself.
    if (app_) DeviceStateManager::Instance()->ResetStateCache(app_->m_pd3dDevice);
    TownFixture::TearDown();
  }

  // A material with a diffuse map and the maps named (pack ids), used by an
  // object of the same name.
  ScenePack::Material* AddMaterial(const std::string& name, const std::vector<std::string>& maps,
                                   DWORD format = kPlainFVF) {
    // The grey of 0.5 is what the snow test relies on: a set-up that raises the diffuse colour
    // shows up as 1.0, and an untouched material still reads 0.5.
    ScenePack::Material* material = PackWriter::AddMaterial(town_, name, {0.5f, 0.5f, 0.5f, 1});
    PackWriter::AddTextureMap(material, "Diffuse", {"d.tga"});
    for (const std::string& map : maps) {
      // A map name that is not in this chain gets envalpha.tga but is still added under its own
      // name. A misspelt name therefore raises no error here; it appears later as a slot that is
      // not present.
      const char* image = map == "Diffuse2" ? "d2.tga"
                          : map == "Bump"   ? "bump.tga"
                          : map == "Light"  ? "light.tga"
                          : map == "Alpha"  ? "alpha.tga"
                                            : "envalpha.tga";
      PackWriter::AddTextureMap(material, map, {image});
    }
    *town_.add_geomobject() = GeomRecord(name, {Triangle(name, format)});
    // The pointer lets the caller add metadata or further layers, which must be done before
    // LoadTown writes the pack.
    return material;
  }

  // Can be called more than once in a test: the pack is written again from the same town_. A
  // second call needs the previous app released first, as the snowfall test does.
  TownApp& LoadTown() {
    WritePack("Calvorda.SSS", town_);
    return Load();
  }

  // Valid only after LoadTown, since app_ is used without a check.
  Material* MaterialOf(const std::string& name) { return app_->m_pMainScene->GetMaterial(name); }
  static bool Present(Material* material, MapSlotIndex slot) { return material->m_Effect.m_Slots[slot].present; }
  static const std::string& Template(Material* material) { return material->m_Effect.m_EffectNameTemplate; }
  // Gives null both when the material has no technique and when its effect lacks the variable, so
  // HasVariable is asked before GetVariable. Several callers use the result directly and would
  // crash on null, which is why they assert the technique first.
  static EffectVariablePtr Variable(Material* material, const std::string& name) {
    Technique* technique = material->GetTechnique();
    return technique && technique->HasVariable(name) ? technique->GetVariable(name) : nullptr;
  }

  ScenePack::Scene town_;
};

using TownMaterials = MaterialSetups;

// The two materials differ in the light map: with it the material counts as snow for this set-up,
// without it the "Snow" name alone changes nothing. The first half checks the result of the load,
// the second runs the set-up again by hand with the shader flag turned.
TEST_F(TownMaterials, SnowTakesTheShaderEffectOrDropsBumpAndGlintBelowPixelShaders14) {
  AddMaterial("Snow_drift", {"Bump", "Light", "EnvAlpha"});
  AddMaterial("Snow_plain", {"Bump", "EnvAlpha"});
  TownApp& app = LoadTown();
  // The expectations that follow hold for the higher shader path only, so the test stops here if
  // the device did not give it.
  ASSERT_FALSE(app.m_bLowShaders);
  Material* snow = MaterialOf("Snow_drift");
  // The template is a regular expression that the effect's name has to match. The escaped dot asks
  // for a literal "2.0" at the end, as in BasicDiffuseBumpLightEnvironmentAlpha2.0.
  EXPECT_EQ("Basic.*2\\.0", Template(snow));
  ASSERT_NE(nullptr, snow->GetTechnique());
  EXPECT_EQ("BasicDiffuseBumpLightEnvironmentAlpha2.0", snow->m_Effect.m_Name);
  EXPECT_FLOAT_EQ(1.0f, snow->m_Material.Diffuse.r);
  Material* plain = MaterialOf("Snow_plain");
  EXPECT_EQ("Basic.*", Template(plain));
  EXPECT_FLOAT_EQ(0.5f, plain->m_Material.Diffuse.r);

  // The same set-up below pixel shaders 1.4: the snow falls back to its
  // diffuse and light maps; the material without a light map stays as it is.
  app.m_bLowShaders = true;
  // The load has already narrowed the template to the 2.0 effects. Putting the general pattern
  // back gives the second run the state it would find in a fresh load.
  snow->m_Effect.m_EffectNameTemplate = "Basic.*";
  app.InitSnowMaterials();
  EXPECT_FALSE(Present(snow, kSlotBump));
  EXPECT_FALSE(Present(snow, kSlotEnvironmentAlpha));
  EXPECT_TRUE(Present(snow, kSlotLight));
  EXPECT_EQ("Basic.*", Template(snow));
  ASSERT_NE(nullptr, snow->GetTechnique());
  // With the bump and environment alpha slots dropped, the same "Basic.*" pattern now leads to the
  // effect for the two maps that remain.
  EXPECT_EQ("BasicDiffuseLight", snow->m_Effect.m_Name);
  EXPECT_TRUE(Present(plain, kSlotBump));
  EXPECT_TRUE(Present(plain, kSlotEnvironmentAlpha));
}

// The table covers how a template is chosen: by layers, by metadata, by vertex colours and by the
// leaves' name. Ramp keys are expected just for materials that have a second layer and also found
// an effect.
TEST_F(TownMaterials, MultiMaterialsTakeTheirTemplatesAndColourRamps) {
  AddMaterial("Birch_leaves_01", {"Diffuse2", "Alpha"});
  AddMaterial("Riverbank_mix", {"Diffuse2"})->set_metadata("{\"mixShaderMode\": \"VERTEXCOLOR_FACTOR\"}");
  // Valid JSON, but an array and not an object, so no mode can be read from it. The material has
  // to end up with the normal mask, as Mixed_flat does with no metadata.
  AddMaterial("Rock_mix", {"Diffuse2"})->set_metadata("[\"mixShaderMode\"]");
  // The vertex colours in the format outweigh the second layer: the template becomes
  // VertexColor.*, and the layer shows in the effect found, VertexColorMultiMaterial. Houses has
  // the colours without the layer and so gets VertexColorDiffuse and no ramp.
  AddMaterial("Painted_mix", {"Diffuse2"}, kPlainFVF | D3DFVF_DIFFUSE);
  AddMaterial("Houses", {}, kPlainFVF | D3DFVF_DIFFUSE);
  // Three layers: no multi-layer effect has them, so no ramp keys.
  ScenePack::Material* flat = AddMaterial("Mixed_flat", {"Diffuse2"});
  PackWriter::AddTextureMap(flat, "Diffuse3", {"d2.tga"});
  WriteFile("ColorRamp.txt",
            "MultiMaterials.Birch_leaves_01.ColorRamp.Min 0.0\r\n"
            "MultiMaterials.Birch_leaves_01.ColorRamp.Max 0.6000000238418579\r\n");
  TownApp& app = LoadTown();

  const struct {
    const char* material;
    const char* nameTemplate;
    const char* effect;
    bool ramped;
  } cases[] = {
      {"Birch_leaves_01", "MultiMaterial.*", "MultiMaterialDiffuse", true},
      {"Riverbank_mix", "MultiMaterial_VertexColor.*", "MultiMaterial_VertexColorDiffuse", true},
      {"Rock_mix", "MultiMaterial_NormalZMask.*", "MultiMaterial_NormalZMaskDiffuse", true},
      {"Painted_mix", "VertexColor.*", "VertexColorMultiMaterial", true},
      {"Houses", "VertexColor.*", "VertexColorDiffuse", false},
      {"Mixed_flat", "MultiMaterial_NormalZMask.*", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.material);
    Material* material = MaterialOf(c.material);
    EXPECT_EQ(c.nameTemplate, Template(material));
    EXPECT_FALSE(material->m_bDirty);
    // A null effect in the table means that the template matches nothing, so the material must be
    // left without a technique.
    if (c.effect) {
      ASSERT_NE(nullptr, material->GetTechnique());
      EXPECT_EQ(c.effect, material->m_Effect.m_Name);
    } else {
      EXPECT_EQ(nullptr, material->GetTechnique());
    }
    // The Max key stands for the whole ramp here; Exists looks it up without creating it,
    // whichever way the case goes.
    const std::string key = std::string("MultiMaterials.") + c.material + ".ColorRamp.Max";
    EXPECT_EQ(c.ramped, app.m_ColorRampTuning.Exists(key));
  }
  EXPECT_FALSE(Logged("Birch_leaves_01: FAILED"));

  // The file's ramp, then a change of its high end, at once.
  Material* birch = MaterialOf("Birch_leaves_01");
  EffectVariablePtr ramp = Variable(birch, "ColorRamp");
  ASSERT_NE(nullptr, ramp);
  // The ramp's low end is in x and its high end in y; z and w stay 1. The comparison is exact, and
  // it holds because the long decimal in the file is the value of 0.6f written out.
  EXPECT_EQ(D3DXVECTOR4(0.0f, 0.6f, 1.0f, 1.0f), ramp->m_Vector);
  *app.m_ColorRampTuning.Get("MultiMaterials.Birch_leaves_01.ColorRamp.Max", 0.0f) = 0.8f;
  // The line above writes the stored value and this call announces it. The ramp pointer fetched
  // earlier must then show 0.8 without being fetched again, so the variable itself was changed and
  // not replaced.
  app.m_ColorRampTuning.OnValueChanged("MultiMaterials.Birch_leaves_01.ColorRamp.Max", 0.8f);
  EXPECT_EQ(D3DXVECTOR4(0.0f, 0.8f, 1.0f, 1.0f), ramp->m_Vector);
  // Without a line the ramp is 0 to 1.
  EXPECT_EQ(D3DXVECTOR4(0.0f, 1.0f, 1.0f, 1.0f), Variable(MaterialOf("Rock_mix"), "ColorRamp")->m_Vector);

  // A template that already holds "MultiMaterial" is neither changed nor
  // rebuilt, yet its ramp is bound.
  Material* rock = MaterialOf("Rock_mix");
  // Written without the trailing ".*", so that a set-up which rewrote the template would be
  // noticed by the comparison below.
  rock->m_Effect.m_EffectNameTemplate = "MultiMaterial_NormalZMask";
  // The links from the load are removed first; otherwise they would still carry the new value to
  // the ramp and hide a missing binding. The dot at the end of the prefix keeps the removal to
  // this material's keys.
  app.m_ColorRampTuning.RemoveParameterLinks("MultiMaterials.Rock_mix.");
  app.InitMultiMaterials();
  EXPECT_EQ("MultiMaterial_NormalZMask", Template(rock));
  *app.m_ColorRampTuning.Get("MultiMaterials.Rock_mix.ColorRamp.Min", 0.0f) = 0.25f;
  app.m_ColorRampTuning.OnValueChanged("MultiMaterials.Rock_mix.ColorRamp.Min", 0.25f);
  EXPECT_EQ(D3DXVECTOR4(0.25f, 1.0f, 1.0f, 1.0f), Variable(rock, "ColorRamp")->m_Vector);
}

TEST_F(TownMaterials, TangentsOnlyForMeshesWhoseEffectUsesThem) {
  AddMaterial("Bump_Roof_01", {"Bump"});
  AddMaterial("Plain_wall", {});
  TownApp& app = LoadTown();
  (void)app;
  Mesh* bumped = Geom("Bump_Roof_01")->GetMesh(0);
  Mesh* plain = Geom("Plain_wall")->GetMesh(0);
  // Establishes the premise: without an effect that asks for tangents, the buffer check below
  // would say nothing.
  ASSERT_TRUE(bumped->m_pMaterial->NeedsTangentSpace());
  // Either of the two buffers will do for the bumped mesh, while the plain one must have neither.
  EXPECT_TRUE(bumped->m_pTangentBuffers[0] || bumped->m_pTangentBuffers[1]);
  EXPECT_FALSE(plain->m_pTangentBuffers[0] || plain->m_pTangentBuffers[1]);
}

TEST_F(TownMaterials, SnowfallIsThreadedAndUsesTheSameTexturesAtEveryQuality) {
  std::vector<int> loaded;
  for (int quality : {4, 0}) {
    SCOPED_TRACE(quality);
    // The quality has to be in the registry before LoadTown, because the app is created there.
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "GraphicsQuality",
                       FormatString("2: %d", quality), true);
    // Asks for the unthreaded update on purpose: the load must overrule it, and the value read
    // back below is 1.
    tuningValues_ = {{"Snowfall.ThreadedUpdate", 0.0f}};
    TownApp& app = LoadTown();
    ASSERT_NE(nullptr, app.m_pSnowfall);
    EXPECT_EQ(1.0f, *app.m_Tuning.Get("Snowfall.ThreadedUpdate", 0.0f));
    EXPECT_TRUE(app.m_pSnowfall->m_bThreadedUpdate);
    int textures = 0;
    // Each texture that is not null adds 1, so the sum is the number of loaded textures.
    for (const ComHolder<IDirect3DTexture9>& texture : app.m_SnowTextures) textures += texture != nullptr;
    loaded.push_back(textures);
    // Both passes run inside one test, and TearDown comes only after the second. The app is
    // therefore released and the camera pointer cleared here, so that the next load starts afresh.
    app_.reset();
    SnowfallCamera = nullptr;
  }
  EXPECT_EQ(loaded[0], loaded[1]);
  // Equality alone would also hold if neither quality had loaded a texture; the fixed count rules
  // that out.
  EXPECT_EQ(4, loaded[0]);
}

using HalosGlassIce = MaterialSetups;

// Three objects share one material, yet the object's name decides which of them is moved: the two
// "Shop_glass" panes go to the glass queue, and "Shopglass_03" stays in the main one.
TEST_F(HalosGlassIce, SharedGlassIsSetUpOnceAndEveryPaneLeavesTheMainQueue) {
  PackWriter::AddImage(town_, "glass.tga", PackWriter::Tga(4, 4, 0x50FFFFFF));
  ScenePack::Material* glass = PackWriter::AddMaterial(town_, "Shop_glass", {0.6f, 0.7f, 0.8f, 1});
  PackWriter::AddTextureMap(glass, "DiffuseAlpha", {"glass.tga"});
  *town_.add_geomobject() = GeomRecord("Shop_glass_01", {Triangle("Shop_glass")});
  *town_.add_geomobject() = GeomRecord("Shop_glass_02", {Triangle("Shop_glass")});
  *town_.add_geomobject() = GeomRecord("Shopglass_03", {Triangle("Shop_glass")});
  TownApp& app = LoadTown();

  RenderQueue& main = app.m_pMainScene->GetRenderQueue();
  ASSERT_EQ(2u, app.m_GlassQueue.size());
  for (const char* name : {"Shop_glass_01", "Shop_glass_02"}) {
    RenderQueueObjectPart* part = Geom(name)->GetPart(0);
    EXPECT_NE(app.m_GlassQueue.end(), std::find(app.m_GlassQueue.begin(), app.m_GlassQueue.end(), part)) << name;
    // Checked along with the glass queue, because a pane left in both would be drawn twice.
    EXPECT_EQ(main.end(), std::find(main.begin(), main.end(), part)) << name;
  }
  EXPECT_NE(main.end(), std::find(main.begin(), main.end(), Geom("Shopglass_03")->GetPart(0)));

  Material* material = MaterialOf("Shop_glass");
  EXPECT_EQ(".*Glass", Template(material));
  EXPECT_TRUE(Present(material, kSlotEnvironment));
  // Compares pointers: the material must use the app's own glass cube and not a second copy of it.
  EXPECT_EQ(app.m_pGlassEnvironment.Get(), material->m_Effect.m_Environment.m_pCube.Get());
  ASSERT_NE(nullptr, material->GetTechnique());
  EXPECT_EQ("ReflectiveGlass", material->m_Effect.m_Name);
  // Its keys are its own; the colour has one per component.
  app.SetTuning("Glass.Shop_glass.SpecularPower", 12.0f);
  app.SetTuning("Glass.Shop_glass.Color.a", 0.25f);
  // A single number arrives in x, while the colour's "a" key reaches w and leaves the other
  // components to their own keys.
  EXPECT_FLOAT_EQ(12.0f, Variable(material, "SpecularPower")->m_Vector.x);
  EXPECT_FLOAT_EQ(0.25f, Variable(material, "Color")->m_Vector.w);
}

// A group takes the materials whose names begin with its key. "Windows" therefore joins "Window"
// without an underscore, and "Lighthouse_01" joins nothing because it does not begin with
// "Lighthouse_lamp".
TEST_F(HalosGlassIce, ReflectiveGroupsJoinByPrefixAndSetTheirVariables) {
  AddMaterial("Window_shop_01", {});
  AddMaterial("Windows", {});
  AddMaterial("Railway_01_metal", {});
  AddMaterial("Bump_Roof_01", {"Bump"});
  AddMaterial("Lighthouse_lamp_01", {"Diffuse2", "Light"});
  AddMaterial("Lighthouse_01", {});
  TownApp& app = LoadTown();

  const std::map<std::string, std::vector<std::string>> expected = {
      {"Window", {"Window_shop_01", "Windows"}},
      {"Railway_01", {"Railway_01_metal"}},
      {"Lighthouse_lamp", {"Lighthouse_lamp_01"}},
      {"Bump_Roof", {"Bump_Roof_01"}},
  };
  // Rebuilt by name and sorted, so the order within a group does not matter. A group without
  // materials leaves no entry here and is not compared.
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& group : app.m_MaterialGroups)
    for (Material* material : group.second) groups[group.first].push_back(material->GetName());
  for (auto& group : groups) std::sort(group.second.begin(), group.second.end());
  EXPECT_EQ(expected, groups);
  // The glass environment for the windows, none for the bump group.
  EXPECT_TRUE(Present(MaterialOf("Window_shop_01"), kSlotEnvironment));
  EXPECT_EQ(app.m_pGlassEnvironment.Get(), MaterialOf("Window_shop_01")->m_Effect.m_Environment.m_pCube.Get());
  EXPECT_FALSE(Present(MaterialOf("Bump_Roof_01"), kSlotEnvironment));
  EXPECT_FALSE(Present(MaterialOf("Lighthouse_01"), kSlotEnvironment));

  // A window drawn with an effect that has the variable: the group key sets
  // all four components.
  Material* window = MaterialOf("Window_shop_01");
  // The window is moved to the Rails effect because that one has the group's variables. Its pack
  // entry has no environment alpha map, so the slot is marked present by hand for the effect to be
  // found.
  window->SetEffectNameTemplate("Rails");
  window->m_Effect.m_Slots[kSlotEnvironmentAlpha].present = true;
  ASSERT_NE(nullptr, window->GetTechnique());
  app.SetTuning("EnvSpecMaterials.Window.SpecularPower", 60.0f);
  EXPECT_EQ(D3DXVECTOR4(60, 60, 60, 60), Variable(window, "SpecularPower")->m_Vector);

  // Below pixel shaders 1.4 the value goes as a byte in all four bytes of a
  // word; a variable that already holds a vector keeps it.
  app.m_bLowShaders = true;
  EffectVariablePtr power = Variable(window, "SpecularPower");
  EffectVariablePtr factor = Variable(window, "SpecularFactor");
  // With the type cleared, the next change decides how the value is stored. The key already holds
  // 60, so sending 60 again must still reach the variable.
  power->m_Type = EffectVariable::TVUndefined;
  app.SetTuning("EnvSpecMaterials.Window.SpecularPower", 60.0f);
  EXPECT_EQ(EffectVariable::TVDWORD, power->m_Type);
  // 60 is far above 1 and is limited to the full byte 0xFF; the 0.5 below becomes 0x80, repeated
  // in the four bytes.
  EXPECT_EQ(0xFFFFFFFFu, power->m_dwValue);
  factor->m_Type = EffectVariable::TVDWORD;
  app.SetTuning("EnvSpecMaterials.Window.SpecularFactor", 0.5f);
  EXPECT_EQ(0x80808080u, factor->m_dwValue);
  const D3DXVECTOR4 before = Variable(window, "EnvironmentFactor")->m_Vector;
  app.SetTuning("EnvSpecMaterials.Window.EnvironmentFactor", 0.9f);
  EXPECT_EQ(before, Variable(window, "EnvironmentFactor")->m_Vector);

  // A group material without a technique is reported once per call.
  MainLog->m_strText.clear();
  app.SetTuning("EnvSpecMaterials.Lighthouse_lamp.SpecularFactor", 1.0f);
  const std::string log = Log();
  const std::string line = "Material has no technique.\n";
  ASSERT_NE(std::string::npos, log.find(line));
  // The first and the last place found are the same, so the line occurs exactly once.
  EXPECT_EQ(log.find(line), log.rfind(line));
}

TEST_F(HalosGlassIce, TheRinkTakesTheIceEffectWithTheGlassEnvironment) {
  // This also adds an object called "Ice_01"; the rink follows under its own name and shares the
  // material.
  AddMaterial("Ice_01", {});
  *town_.add_geomobject() = GeomRecord("IceRink_01", {Triangle("Ice_01")});
  TownApp& app = LoadTown();
  Material* ice = MaterialOf("Ice_01");
  EXPECT_EQ("Ice", Template(ice));
  ASSERT_NE(nullptr, ice->GetTechnique());
  EXPECT_EQ("Ice", ice->m_Effect.m_Name);
  EXPECT_EQ(app.m_pGlassEnvironment.Get(), ice->m_Effect.m_Environment.m_pCube.Get());
  app.SetTuning("Ice.FresnelPow", 3.0f);
  EXPECT_FLOAT_EQ(3.0f, Variable(ice, "FresnelPow")->m_Vector.x);
}

// The same rink as in the test before, with a shadow camera added to the pack. The shadow effect
// replaces the plain ice effect but must keep the environment and the ice keys.
TEST_F(HalosGlassIce, WithTheShadowCameraTheRinkReceivesTheLandscapeShadowsInItsIceLook) {
  AddMaterial("Ice_01", {});
  *town_.add_geomobject() = GeomRecord("IceRink_01", {Triangle("Ice_01")});
  PackWriter::AddCamera(town_, "Camera_shadow", 0.0f, 1.0f, 1.0f, 1200.0f);
  tuningValues_ = {{"DepthShadows.DepthTexture.Width", 64}, {"DepthShadows.DepthTexture.Height", 32}};
  TownApp& app = LoadTown();
  Material* ice = MaterialOf("Ice_01");
  EXPECT_EQ("ProjectionDepthShadows_Ice", Template(ice));
  ASSERT_NE(nullptr, ice->GetTechnique()) << Log();
  EXPECT_EQ("ProjectionDepthShadows_Ice", ice->m_Effect.m_Name);
  EXPECT_TRUE(Present(ice, kSlotProjection));
  EXPECT_EQ(app.m_pGlassEnvironment.Get(), ice->m_Effect.m_Environment.m_pCube.Get());
  // The rink is bound as a receiver of the landscape's shadows and must not be bound to the units'
  // shadows as well.
  EXPECT_EQ(1u, app.m_LandscapeDepthShadows.m_ReceiverBindings.count(ice));
  EXPECT_EQ(0u, app.m_UnitDepthShadows.m_ReceiverBindings.count(ice));
  // The ice keys still reach it.
  app.SetTuning("Ice.FresnelPow", 3.0f);
  EXPECT_FLOAT_EQ(3.0f, Variable(ice, "FresnelPow")->m_Vector.x);
  EXPECT_FALSE(Logged("FAILED to find suitable effect")) << Log();
}

TEST_F(HalosGlassIce, RailsReflectWhereTheirEnvironmentAlphaMapSays) {
  // Built with PackWriter directly, because AddMaterial would put the two materials on objects of
  // their own, and here they have to be two meshes of one object.
  ScenePack::Material* shiny = PackWriter::AddMaterial(town_, "Rails_steel", {1, 1, 1, 1});
  PackWriter::AddTextureMap(shiny, "Diffuse", {"d.tga"});
  PackWriter::AddTextureMap(shiny, "EnvAlpha", {"envalpha.tga"});
  ScenePack::Material* sleepers = PackWriter::AddMaterial(town_, "Rails_sleepers", {1, 1, 1, 1});
  PackWriter::AddTextureMap(sleepers, "Diffuse", {"d.tga"});
  *town_.add_geomobject() = GeomRecord("Railway_01", {Triangle("Rails_steel"), Triangle("Rails_sleepers")});
  TownApp& app = LoadTown();
  ASSERT_EQ(Geom("Railway_01"), app.m_pRails);
  Material* steel = MaterialOf("Rails_steel");
  EXPECT_EQ("Rails", Template(steel));
  ASSERT_NE(nullptr, steel->GetTechnique());
  EXPECT_EQ("Rails", steel->m_Effect.m_Name);
  EXPECT_EQ(app.m_pGlassEnvironment.Get(), steel->m_Effect.m_Environment.m_pCube.Get());
  app.SetTuning("Rails.SpecularPower", 7.0f);
  EXPECT_FLOAT_EQ(7.0f, Variable(steel, "SpecularPower")->m_Vector.x);
  Material* wood = MaterialOf("Rails_sleepers");
  // The sleepers belong to the same object but have no environment alpha map, so they keep the
  // general template and get no environment. The choice is made per material, not per object.
  EXPECT_EQ("Basic.*", Template(wood));
  EXPECT_FALSE(Present(wood, kSlotEnvironment));
}

}  // namespace
