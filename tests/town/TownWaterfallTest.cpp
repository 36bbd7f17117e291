// The waterfall set-up and its per-frame passes on small packs.
#include <DeviceStateManager.h>
#include <Material.h>
#include <Mesh.h>
#include <RenderToTexture.h>

#include <algorithm>

#include "MeshTestSupport.h"
#include "TownTestSupport.h"

using namespace TownTest;

namespace {

// The tests describe a town in memory, as objects in town_ and cameras in cameras_, and LoadTown
// turns both into packs. Anything a test adds must therefore come before LoadTown, because the
// application reads the files while its device is set up.
class WaterfallSetup : public TownFixture {
 protected:
  // The base set-up comes first because it creates the scratch folder that WriteFile writes into.
  // The base TearDown puts TimeMode back to 0, so the setting does not reach the next test.
  void SetUp() override {
    TownFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    Camera::ActiveCamera = nullptr;
    // Every material made by AddObject names this image as its diffuse map, so the pack has to
    // carry it.
    PackWriter::AddImage(town_, "water.tga", PackWriter::Tga(4, 4, 0xFF406080));
    // Names the one object that the refraction test expects in both the scene and the targets.
    WriteFile("Underwater_high.txt", "Riverbed_01\r\n");
  }
  // The state cache is reset while the device still exists, since the base TearDown destroys the
  // application. A test that stops before loading has no app_, hence the check.
  void TearDown() override {
    if (app_) DeviceStateManager::Instance()->ResetStateCache(app_->m_pd3dDevice);
    TownFixture::TearDown();
  }

  // An object of one square mesh on its own material of a diffuse map.
  void AddObject(const std::string& name, const std::string& material) {
    // Objects may share a material, as Riverbed_01 and Underwater_high_rocks_01 share "Bed". The
    // set keeps a second object from adding the same record again.
    if (!materials_.count(material)) {
      materials_.insert(material);
      ScenePack::Material* record = PackWriter::AddMaterial(town_, material, {1, 1, 1, 1}, true);
      PackWriter::AddTextureMap(record, "Diffuse", {"water.tga"});
    }
    *town_.add_geomobject() = GeomRecord(name, {GridMesh(1, 1)});
    // The record was copied into town_ above, so the material name is set on the copy, the last
    // object in the pack.
    town_.mutable_geomobject(town_.geomobject_size() - 1)->mutable_meshframe(0)->mutable_mesh(0)->set_materialname(
        material);
  }

  // Replaces the fixture's empty files of these two names, then loads. A test that adds no camera
  // still writes a camera pack, one without cameras.
  TownApp& LoadTown() {
    WritePack("Calvorda.SSS", town_);
    WritePack("Cameras.SSS", cameras_);
    return Load();
  }

  Material* MaterialOf(const std::string& name) { return app_->m_pMainScene->GetMaterial(name); }
  static bool Holds(const std::vector<GeomObject*>& list, GeomObject* object) {
    return std::find(list.begin(), list.end(), object) != list.end();
  }
  // Looks for part 0 alone, which is enough for AddObject's objects of one mesh.
  bool InMainQueue(GeomObject* object) {
    RenderQueue& queue = app_->m_pMainScene->GetRenderQueue();
    return std::find(queue.begin(), queue.end(), object->GetPart(0)) != queue.end();
  }

  ScenePack::Scene town_;
  ScenePack::Scene cameras_;
  std::set<std::string> materials_;
};

// The high foam depends on Waterfall_01: without it the set-up logs the failure and Foam_high
// stays on "Basic.*". The low foam does not, so it is the one entry in m_FoamMaterials.
TEST_F(WaterfallSetup, WithoutTheWaterfallOnlyTheLowFoamIsSetUpSimple) {
  AddObject("Waterfall_foam_01", "Foam_high");
  AddObject("Water_low_foam_01", "Foam_low");
  TownApp& app = LoadTown();
  EXPECT_TRUE(Logged("FAILED to find Waterfall_01 object.\n"));
  EXPECT_EQ("Basic.*", MaterialOf("Foam_high")->m_Effect.m_EffectNameTemplate);
  Material* low = MaterialOf("Foam_low");
  EXPECT_EQ("WaterfallFoamSimple", low->m_Effect.m_EffectNameTemplate);
  ASSERT_NE(nullptr, low->GetTechnique());
  EXPECT_EQ("WaterfallFoamSimple", low->m_Effect.m_Name);
  EXPECT_EQ(std::vector<Material*>{low}, app.m_FoamMaterials);
  EXPECT_TRUE(app.m_WaterfallMaterials.empty());
  // The low foam binds under its own prefix.
  app.SetTuning("Waterfall.Low.FoamOpacity", 0.75f);
  EXPECT_FLOAT_EQ(0.75f, low->GetTechnique()->GetVariable("FoamOpacity")->m_Vector.x);
}

TEST_F(WaterfallSetup, WaterfallReadsItsTargetsAndIsDrawnAfterTheWater) {
  AddObject("Waterfall_01", "Falls");
  AddObject("Waterfall_foam_01", "Foam_high");
  AddObject("Water_low_foam_01", "Foam_low");
  AddObject("Riverbed_01", "Bed");
  AddObject("Underwater_high_rocks_01", "Bed");
  TownApp& app = LoadTown();
  EXPECT_TRUE(Logged("FAILED to find waterfall foam object") == false);
  ASSERT_NE(nullptr, app.m_pWaterfallColor);
  ASSERT_NE(nullptr, app.m_pWaterfallDepth);
  EXPECT_EQ(1024u, app.m_pWaterfallColor->m_Width);
  EXPECT_EQ(D3DFMT_R16F, app.m_pWaterfallDepth->m_Format);

  Material* falls = MaterialOf("Falls");
  const MaterialEffect& effect = falls->m_Effect;
  EXPECT_EQ("Waterfall.*", effect.m_EffectNameTemplate);
  ASSERT_NE(nullptr, falls->GetTechnique());
  EXPECT_EQ("WaterfallRefraction", effect.m_Name);
  // AddObject gave the material a diffuse map, but the waterfall's effect ends up without that
  // slot and takes the targets below instead.
  EXPECT_FALSE(effect.m_Slots[kSlotDiffuse].present);
  EXPECT_EQ(app.m_pWaterfallColor->GetTexture(), effect.m_Projection.m_Textures.at(0));
  EXPECT_EQ(app.m_pWaterfallDepth->GetTexture(), effect.m_EnvironmentAlpha.m_Textures.at(0));
  EXPECT_EQ(app.m_pWaterfallEnvironment.Get(), effect.m_Environment.m_pCube.Get());
  Material* foam = MaterialOf("Foam_high");
  ASSERT_NE(nullptr, foam->GetTechnique());
  EXPECT_EQ("WaterfallFoam", foam->m_Effect.m_Name);
  // The foam reads the depth target through its projection slot, where the waterfall has the
  // colour target.
  EXPECT_EQ(app.m_pWaterfallDepth->GetTexture(), foam->m_Effect.m_Projection.m_Textures.at(0));
  EXPECT_EQ("WaterfallFoamSimple", MaterialOf("Foam_low")->m_Effect.m_EffectNameTemplate);

  // The foam stands in both lists; it is drawn twice.
  GeomObject* fallsObject = Geom("Waterfall_01");
  GeomObject* foamObject = Geom("Waterfall_foam_01");
  EXPECT_TRUE(Holds(app.m_WaterfallObjects, fallsObject));
  EXPECT_TRUE(Holds(app.m_WaterfallObjects, foamObject));
  EXPECT_TRUE(Holds(app.m_FoamObjects, foamObject));
  EXPECT_FALSE(Holds(app.m_FoamObjects, fallsObject));

  // A listed object is drawn in the scene and into the targets; an
  // "Underwater_high" one only into the targets.
  GeomObject* bed = Geom("Riverbed_01");
  GeomObject* rocks = Geom("Underwater_high_rocks_01");
  EXPECT_TRUE(Holds(app.m_WaterfallRefraction, bed));
  EXPECT_TRUE(InMainQueue(bed));
  EXPECT_TRUE(Holds(app.m_WaterfallRefraction, rocks));
  EXPECT_FALSE(InMainQueue(rocks));

  // Drawn wherever the camera looks.
  for (GeomObject* object : {fallsObject, foamObject}) object->GetMesh(0)->m_bFrustumTest = false;
  // Cleared right before the pass, so draws made while loading do not count.
  g_nDrawCalls = 0;
  app.m_pd3dDevice->BeginScene();
  app.RenderWaterfallObjects();
  app.m_pd3dDevice->EndScene();
  // One draw for the waterfall and two for the foam, which stands in both lists: 1 + 2 = 3.
  EXPECT_EQ(3u, g_nDrawCalls);
  EXPECT_FALSE(fallsObject->IsVisible());
  EXPECT_FALSE(foamObject->IsVisible());
}

// Renders the targets once, drops their textures as a device reset would, and renders again. The
// second pass has to create new textures and hand them to both materials.
TEST_F(WaterfallSetup, NewTargetTexturesAreAttachedAgainAfterAReset) {
  PackWriter::AddCamera(cameras_, "View_01", 1.0f, 1.0f, 0.5f, 100.0f);
  AddObject("Waterfall_01", "Falls");
  AddObject("Waterfall_foam_01", "Foam_high");
  TownApp& app = LoadTown();
  Camera* view = static_cast<Camera*>(app.m_pMainScene->GetObject("View_01", 2));
  ASSERT_NE(nullptr, view);
  app.m_pMainScene->SetCurrentCamera(view);
  // A copy, not a reference, so the check after the pass can tell whether the camera got its own
  // projection back.
  const D3DXMATRIX projection = view->m_Projection;

  app.m_pd3dDevice->BeginScene();
  app.RenderWaterTextures();
  app.m_pd3dDevice->EndScene();
  EXPECT_EQ(projection, view->m_Projection);

  // The old textures stay alive so that the new ones are other objects.
  IDirect3DTexture9* oldColour = app.m_pWaterfallColor->GetTexture();
  IDirect3DTexture9* oldDepth = app.m_pWaterfallDepth->GetTexture();
  oldColour->AddRef();
  oldDepth->AddRef();
  app.m_pWaterfallColor->ReleaseTexture();
  app.m_pWaterfallDepth->ReleaseTexture();
  app.m_pd3dDevice->BeginScene();
  app.RenderWaterTextures();
  app.m_pd3dDevice->EndScene();
  IDirect3DTexture9* colour = app.m_pWaterfallColor->GetTexture();
  IDirect3DTexture9* depth = app.m_pWaterfallDepth->GetTexture();
  ASSERT_NE(oldColour, colour);
  const MaterialEffect& falls = MaterialOf("Falls")->m_Effect;
  // Comparing the whole list also catches a new texture added beside the old one instead of
  // replacing it.
  EXPECT_EQ(std::vector<IDirect3DBaseTexture9*>{colour}, falls.m_Projection.m_Textures);
  EXPECT_EQ(std::vector<IDirect3DBaseTexture9*>{depth}, falls.m_EnvironmentAlpha.m_Textures);
  EXPECT_EQ(std::vector<IDirect3DBaseTexture9*>{depth}, MaterialOf("Foam_high")->m_Effect.m_Projection.m_Textures);
  oldColour->Release();
  oldDepth->Release();

  // A pending re-apply sends every tuning value again, once.
  int calls = 0;
  app.m_Tuning.AddParameterLink("Test.Counter", [&calls](float) { ++calls; });
  // Cleared again after linking, so that a call made by the linking itself would not be counted.
  calls = 0;
  app.m_bWaterfallReapplyPending = true;
  app.RenderWaterTextures();
  EXPECT_EQ(1, calls);
  EXPECT_FALSE(app.m_bWaterfallReapplyPending);
}

// Runs on a town without any object: the scale and the depth material do not need Waterfall_01.
TEST_F(WaterfallSetup, ProjectionScaleKeysZoomTheTargetsView) {
  TownApp& app = LoadTown();
  // The tuning file's values.
  EXPECT_EQ(D3DXVECTOR3(0.9f, 0.9f, 1.0f), app.m_WaterfallProjectionScale);
  // Both start at 0.9, so reaching 1.0 shows that each key changes its own component, while z
  // stays at 1.
  app.SetTuning("Waterfall.ProjectionScale.x", 1.0f);
  app.SetTuning("Waterfall.ProjectionScale.y", 1.0f);
  EXPECT_EQ(D3DXVECTOR3(1.0f, 1.0f, 1.0f), app.m_WaterfallProjectionScale);
  ASSERT_NE(nullptr, app.m_pWaterfallDepthMaterial);
  EXPECT_EQ("WaterfallDepth", app.m_pWaterfallDepthMaterial->m_Effect.m_EffectNameTemplate);
  ASSERT_NE(nullptr, app.m_pWaterfallDepthMaterial->GetTechnique());
  app.SetTuning("Waterfall.ReflectDepthFadeFactor", 3.0f);
  // A single float arrives in the x component of the effect variable.
  EXPECT_FLOAT_EQ(3.0f, app.m_pWaterfallDepthMaterial->GetTechnique()->GetVariable("ReflectDepthFadeFactor")->m_Vector.x);
}

}  // namespace
