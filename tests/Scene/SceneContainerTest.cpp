/*
 * Checks how a scene takes objects in, answers lookups and gives objects up again, and what one
 * Update does with its contents. Each test builds nodes from small records and hands them to
 * AddObject, which links them to the root and files them by name; meshes also enter the render
 * queue, and lights and occluders their own lists. The tests then read those collections directly,
 * or set a current camera, call Update and look at the draw count and the published state. Nodes
 * that were added belong to the scene, while those refused or removed are held in a unique_ptr by
 * the test. The last tests cover the tuning parameters tied to lights and effects.
 */
#include <Light.h>
#include <OccluderManager.h>
#include <PackWriter.h>
#include <Scene.h>
#include <TuningControl.h>

#include <memory>

#include "MeshTestSupport.h"

namespace {

class SceneContainerTest : public SceneDeviceTest {
 protected:
  // A geometry object with a unit quad in the plane z = z, owned by the scene once added.
  static GeomObject* Quad(const std::string& name, float z = 0) {
    return new GeomObject(GeomRecord(name, {GridMesh(1, 1, -0.5f, -0.5f, z)}), nullptr);
  }
};

TEST_F(SceneContainerTest, DuplicateNameIsRefusedAndTheFirstNodeStays) {
  Object* first = new Object(Record("Tree", {0}));
  // Held by the test because the scene refuses it: ownership passes with a successful add, so
  // nothing else would free this node.
  std::unique_ptr<Object> second(new Object(Record("Tree", {0})));
  scene_->AddObject(first);
  scene_->AddObject(second.get());
  EXPECT_EQ(1u, Count(NewLog(), "ERROR: object \"Tree\" already exists in the scene!\n"));
  EXPECT_EQ(first, scene_->GetObject("Tree", 3));
  EXPECT_EQ(nullptr, second->m_pParent);  // not linked to the root either
  // One child shows that the name is checked before linking; a refused node must leave no trace
  // under the root.
  EXPECT_EQ(1u, scene_->GetRoot()->m_Children.size());
  scene_->AddObject(nullptr);  // ignored
}

TEST_F(SceneContainerTest, BillboardPrefixesNeedTheWholePrefix) {
  struct Case {
    // Names without a matching prefix keep the defaults, not a billboard but upright, so the two
    // flags have to be read as a pair. "bb2" lacks the underscore and therefore matches nothing.
    const char* name;
    bool billboard, upright;
  } cases[] = {
      {"bb_Lamp01", true, true}, {"bb2_Halo01", true, false}, {"bb", false, true},
      {"bb2", false, true},      {"bb_", true, true},         {"Lamp_bb_01", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object* node = new Object(Record(c.name, {0}));
    // AddObject is what reads these prefixes. A node that has just been constructed as "bb_tree"
    // still has m_bBillboard false, as SceneNodeTest checks.
    scene_->AddObject(node);
    EXPECT_EQ(c.billboard, node->m_bBillboard);
    EXPECT_EQ(c.upright, node->m_bUprightBillboard);
  }
}

TEST_F(SceneContainerTest, OccluderWithAMeshIsRegisteredAndNeverDrawn) {
  GeomObject* occluder = Quad("House_Occluder_01");
  // Has the occluder name but no mesh, so there is nothing to hide things with and it must stay an
  // ordinary visible node.
  GeomObject* bare = new GeomObject("House_Occluder_02");
  GeomObject* wall = Quad("Wall", -1.0f);
  scene_->AddObject(occluder);
  scene_->AddObject(bare);
  scene_->AddObject(wall);

  ASSERT_EQ(1u, scene_->GetOccluderManager()->m_Occluders.size());
  EXPECT_EQ(occluder, scene_->GetOccluderManager()->m_Occluders[0].owner);
  EXPECT_FALSE(occluder->m_bMayBeOccluded);
  EXPECT_FALSE(occluder->IsVisible());
  // Every mesh gets the manager, the occluder's own as well as the wall's, whether or not its
  // owner was registered as an occluder.
  EXPECT_EQ(scene_->GetOccluderManager(), occluder->GetMesh(0)->m_pOccluderManager);
  EXPECT_EQ(scene_->GetOccluderManager(), wall->GetMesh(0)->m_pOccluderManager);
  EXPECT_TRUE(bare->IsVisible());
  EXPECT_TRUE(bare->m_bMayBeOccluded);
  // Queued: the occluder's part and the wall's; the bare node has none.
  ASSERT_EQ(2u, scene_->GetRenderQueue().size());
  EXPECT_EQ(occluder->GetPart(0), scene_->GetRenderQueue()[0]);

  // Seen from the front, only the wall is drawn.
  ScenePack::Scene pack;
  Camera* camera = new Camera(*PackWriter::AddCamera(pack, "Camera", D3DX_PI / 2, 1.0f, 0.5f, 100.0f));
  // At z = -5 looking along +z: the node's own z points back, turned about y.
  camera->m_Local._11 = camera->m_Local._33 = -1.0f;
  // The wall at z = -1 is 4 units away and the occluder at z = 0 is 5, so the occluder cannot hide
  // the wall. The single draw counted below is the wall's, although two parts are queued.
  camera->m_Local._43 = -5.0f;
  scene_->AddObject(camera);
  scene_->SetCurrentCamera(camera);
  scene_->Update();
  EXPECT_EQ(1, g_nDrawCalls);
}

TEST_F(SceneContainerTest, AddedLightIsEnabledOnTheScenesDevice) {
  Light* light = new Light(LightRecord("Lamp"));
  // Switched off first, so that the check below proves AddObject turns the light on.
  light->m_bEnabled = false;
  scene_->AddObject(light);
  EXPECT_TRUE(light->m_bEnabled);
  EXPECT_EQ(device_, light->m_pDevice);
  EXPECT_EQ(0, light->m_nDeviceIndex);
  ASSERT_EQ(1u, scene_->GetSceneLights()->m_Lights.size());
  EXPECT_EQ(light, scene_->GetSceneLights()->m_Lights[0]);
}

TEST_F(SceneContainerTest, LookupsAnswerByKind) {
  ScenePack::Scene pack;
  Camera* camera = new Camera(*PackWriter::AddCamera(pack, "Camera_01_01", 1.0f, 1.0f, 1.0f, 100.0f));
  // Its name begins with the camera's whole name, which would expose a lookup that compares
  // prefixes.
  GeomObject* target = new GeomObject("Camera_01_01_target");
  scene_->AddObject(camera);
  scene_->AddObject(target);
  // The second argument selects the kind: 0 misses the camera, 2 finds the camera but not the
  // geometry, and 3 finds both.
  EXPECT_EQ(nullptr, scene_->GetObject("Camera_01_01", 0));
  EXPECT_EQ(camera, scene_->GetObject("Camera_01_01", 2));
  EXPECT_EQ(camera, scene_->GetObject("Camera_01_01", 3));
  EXPECT_EQ(target, scene_->GetGeomObject("Camera_01_01_target"));
  EXPECT_EQ(target, scene_->GetObject("Camera_01_01_target", 3));
  EXPECT_EQ(nullptr, scene_->GetObject("Camera_01_01_target", 2));
  EXPECT_EQ(nullptr, scene_->GetObject("Nothing", 3));
}

TEST_F(SceneContainerTest, RemovedObjectLeavesMapAndQueueButStaysLinked) {
  GeomObject* wall = Quad("Wall");
  scene_->AddObject(wall);
  ASSERT_EQ(1u, scene_->GetRenderQueue().size());
  scene_->RemoveObject(wall);
  // RemoveObject hands the node back without deleting it, so the test has to free it from here on.
  std::unique_ptr<GeomObject> owned(wall);
  EXPECT_EQ(nullptr, scene_->GetObject("Wall", 3));
  EXPECT_TRUE(scene_->GetRenderQueue().empty());
  EXPECT_EQ(scene_->GetRoot(), wall->m_pParent);
  // The root still lists the wall. It must be unlinked before the unique_ptr deletes it at the end
  // of the test, or the root would keep a dangling pointer.
  scene_->GetRoot()->RemoveChild(wall);
  scene_->RemoveObject(nullptr);
}

TEST_F(SceneContainerTest, GeomObjectRangeWalksMatchingGeometryInNameOrder) {
  for (const char* name : {"Tree_03", "Tree_01", "House_01"}) scene_->AddObject(new GeomObject(name));
  // This light and the camera below match the pattern by name, but the range must pass over them
  // because they are not geometry.
  scene_->AddObject(new Light(LightRecord("Tree_02")));
  ScenePack::Scene pack;
  scene_->AddObject(new Camera(*PackWriter::AddCamera(pack, "Tree_04", 1.0f, 1.0f, 1.0f, 100.0f)));

  std::vector<std::string> names;
  // The walk has to survive insertions. It starts at Tree_01; Tree_00 then sorts before that
  // position and is missed, while Tree_05 sorts after it and is still reached.
  for (GeomObject* object : scene_->GetGeomObjects("Tree_.*")) {
    names.push_back(object->GetName());
    // Entries added meanwhile, before and after the walk's position.
    if (names.size() == 1) {
      scene_->AddObject(new GeomObject("Tree_00"));
      scene_->AddObject(new GeomObject("Tree_05"));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"Tree_01", "Tree_03", "Tree_05"}), names);

  std::vector<std::string> whole;
  for (GeomObject* object : scene_->GetGeomObjects("Tree")) whole.push_back(object->GetName());
  EXPECT_TRUE(whole.empty());  // the pattern must match the whole name
}

TEST_F(SceneContainerTest, LightTuningNamesAndLinks) {
  Light* light = new Light(LightRecord("Street light.01"));
  scene_->AddObject(light);
  TuningControl tuning;
  scene_->RegisterLightTuning("Scene.", &tuning);

  const std::string base = "Scene.Street_light_01.";
  const struct {
    const char* name;
    float value;
  } created[] = {{"AttenuationConst", 1.0f}, {"AttenuationLinear", 0.1f}, {"AttenuationQuadratic", 0.01f},
                 {"Range", 50.0f},          {"Enable", 1.0f},            {"Color.r", 0.5f},
                 {"Color.g", 0.25f},        {"Color.b", 1.0f}};
  for (const auto& c : created) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tuning.Exists(base + c.name));
    // The fallback of -1 differs from every expected value, so a parameter that was not set up
    // with its own value would fail here.
    EXPECT_NEAR(c.value, *tuning.Get(base + c.name, -1.0f), 1e-6);
  }

  // Stores the value before running the links of that name, because the links carry it on to the
  // light and must see the new number.
  auto set = [&](const std::string& name, float value) {
    *tuning.Get(base + name, 0.0f) = value;
    tuning.CallLinks(base + name);
  };
  set("AttenuationLinear", 0.5f);
  EXPECT_EQ(0.5f, light->m_Light.Attenuation1);
  EXPECT_EQ(1.0f, light->m_Light.Attenuation0);
  set("Range", 30.0f);
  EXPECT_EQ(30.0f, light->m_fShaderAttenuationRange);
  set("ShaderAttenuationSmooth", 0.25f);
  EXPECT_EQ(0.25f, light->m_fShaderAttenuationSmoothness);
  set("Color.g", 0.75f);
  EXPECT_EQ(0.75f, light->m_Light.Diffuse.g);
  // One colour channel drives both diffuse and specular; the other channels, alpha included, keep
  // their values.
  EXPECT_EQ(0.75f, light->m_Light.Specular.g);
  EXPECT_EQ(0.5f, light->m_Light.Specular.r);
  EXPECT_EQ(1.0f, light->m_Light.Specular.a);
  set("Enable", 0.5f);
  // The switch is a float with a threshold: 0.5 still counts as off, 0.6 as on.
  EXPECT_FALSE(light->m_bEnabled);
  set("Enable", 0.6f);
  EXPECT_TRUE(light->m_bEnabled);

  // A light taken out of the scene is no longer reached by its links.
  scene_->RemoveLight(light);
  set("Range", 10.0f);
  set("Color.g", 0.125f);
  // Running all links at once must not reach the light either, so it keeps 30 and 0.75 from before
  // its removal. Reading it here relies on RemoveLight not deleting it.
  tuning.NotifyAll();
  EXPECT_EQ(30.0f, light->m_fShaderAttenuationRange);
  EXPECT_EQ(0.75f, light->m_Light.Diffuse.g);
}

TEST_F(SceneContainerTest, EffectUpdateNeedsATuningTree) {
  TuningControl tuning;
  int calls = 0;
  tuning.AddParameterLink("Probe", [&calls](float) { ++calls; });
  // Adding a link calls it once straight away, so the counts below start from 1.
  ASSERT_EQ(1, calls);
  scene_->OnEffectUpdated(EffectPtr());
  EXPECT_EQ(1, calls);
  EXPECT_EQ("", tuning.ApplyNameRedirects("Scene.Materials.Bump_Brick_01.Scale"));

  scene_->SetTuningControl(&tuning);
  scene_->OnEffectUpdated(EffectPtr());
  // With the tree set, the effect update runs the links again, which takes the probe from 1 to 2.
  EXPECT_EQ(2, calls);
  // The "Bump_" prefix selects the BumpMaterials branch and the number at the end is dropped, so
  // numbered variants of a material share one parameter.
  EXPECT_EQ("BumpMaterials.Brick.Scale", tuning.ApplyNameRedirects("Scene.Materials.Bump_Brick_01.Scale"));
}

TEST_F(SceneContainerTest, EmptyQueueDrawsNothingButEverythingElseUpdates) {
  Object* node = new Object(Record("Node", {0}));
  node->m_Local._41 = 3.0f;
  scene_->AddObject(node);
  scene_->AddObject(new Light(LightRecord("Lamp")));
  GeomObject* occluder = Quad("Occluder");
  scene_->AddObject(occluder);
  scene_->RemoveObject(occluder);  // registered, but out of the queue
  std::unique_ptr<GeomObject> owned(occluder);
  ASSERT_TRUE(scene_->GetRenderQueue().empty());
  ScenePack::Scene pack;
  Camera* camera = new Camera(*PackWriter::AddCamera(pack, "Camera", 1.0f, 1.0f, 1.0f, 100.0f));
  camera->m_Local._43 = -10.0f;
  scene_->AddObject(camera);
  scene_->SetCurrentCamera(camera);

  scene_->Update();
  EXPECT_EQ(0, g_nDrawCalls);
  EXPECT_EQ(3.0f, node->m_World._41);
  EXPECT_EQ(-10.0f, camera->m_World._43);
  // Update publishes the current camera in four places: two static members, one global and the
  // occluder manager. All must agree even when nothing is drawn.
  EXPECT_EQ(camera, Camera::ActiveCamera);
  EXPECT_EQ(camera, Object::CurrentCamera);
  EXPECT_EQ(camera, g_pEnvironmentCamera);
  EXPECT_EQ(camera, scene_->GetOccluderManager()->m_pCamera);
  BOOL enabled = FALSE;
  device_->GetLightEnable(0, &enabled);
  EXPECT_TRUE(enabled);
  // Unlinked before the unique_ptr deletes it, since RemoveObject left it under the root.
  scene_->GetRoot()->RemoveChild(occluder);
}

TEST_F(SceneContainerTest, EmptyStaticCullerLeavesCulledFlagsAlone) {
  GeomObject* wall = Quad("Wall");
  // Set by hand before the update. A culler without entries has no opinion on visibility, so it
  // must not reset the flag.
  wall->m_bCulled = true;
  scene_->AddObject(wall);
  ASSERT_TRUE(scene_->GetStaticObjectCuller()->m_Entries.empty());
  scene_->Update();
  EXPECT_TRUE(wall->m_bCulled);
}

TEST(SceneTuningName, BlanksAndStopsBecomeUnderscores) {
  EXPECT_EQ("Street_light_01", MakeTuningName("Street light.01"));
  // Each character is replaced one for one, with no merging or trimming: the stop and blank on
  // either side of "a" give two underscores each. A stop left in a light's name would look like
  // another level of the parameter path.
  EXPECT_EQ("__a__", MakeTuningName(". a. "));
  EXPECT_EQ("", MakeTuningName(""));
}

}  // namespace
