/*
 * Exercises how geometry objects reach the device: their meshes become queue parts, parts get a
 * layer and a sort key, and the sorted queue is drawn with each object's states and lights applied
 * around its meshes. Mesh animation, cloning, picking and debug lines are checked on the same
 * objects. The tests share the DeviceStateManager singleton, the active camera and global draw
 * counters, so expected numbers depend on the fixture's starting state. Sort keys have to be
 * updated before the queue is sorted.
 */
#include <DebugInfo.h>
#include <Light.h>
#include <Material.h>
#include <Scene.h>

#include <algorithm>

#include "MeshTestSupport.h"

namespace {

// Adds a fixed camera and hand-placed lights to the mesh fixture. The lights are owned here and
// handed out as raw pointers.
class RenderQueueParts : public MeshDeviceTest {
 protected:
  void SetUp() override {
    MeshDeviceTest::SetUp();
    // The eye is at z = -10 looking towards +z, so an object placed at depth z is z + 10 away. The
    // sort keys, screen bounds and pick distance below all build on this.
    LookAlongZ(camera_, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  }
  void TearDown() override {
    // The state manager outlives the test, and the light culling test points it at a local
    // variable. The pointer is dropped before the lights go and before the base class tears down.
    DeviceStateManager::Instance()->m_pCurrentSceneLights = nullptr;
    lights_.clear();
    MeshDeviceTest::TearDown();
  }

  // A point light at x, on device slot `index` when that is below 8.
  Light* MakeLight(const std::string& name, int index, float x, float range) {
    // Builds the light from a record, then sets by hand its enabled flag, slot, world position and
    // range, and switches the slot on. No scene is involved.
    ScenePack::Light record;
    *record.mutable_object() = Record(name, {0});
    record.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* c : {record.mutable_diffuse(), record.mutable_specular(), record.mutable_ambient()}) {
      c->set_r(1);
      c->set_g(1);
      c->set_b(1);
      c->set_a(1);
    }
    lights_.emplace_back(new Light(record));
    // Stays valid when lights_ grows, because the vector moves its unique_ptrs and not the lights.
    Light* light = lights_.back().get();
    light->m_bEnabled = true;
    light->m_nDeviceIndex = index;
    light->m_World = Translation(x, 0, 0);
    light->m_fShaderAttenuationRange = range;
    DeviceStateManager* manager = DeviceStateManager::Instance();
    device_->LightEnable(index, TRUE);
    // The manager mirrors eight slots. A light on slot 8 or above is enabled on the device alone
    // and is not counted, which the exclusion test uses.
    if (index < 8) {
      manager->m_Lights[index].enabled = TRUE;
      ++manager->m_nEnabledLights;
    }
    return light;
  }
  // Asks the device rather than the manager's mirror, so that tests can check both and notice when
  // they differ.
  bool DeviceLightOn(int index) {
    BOOL on = FALSE;
    device_->GetLightEnable(index, &on);
    return on != FALSE;
  }

  Camera camera_{"Camera"};
  std::vector<std::unique_ptr<Light>> lights_;
};

// A key is the distance from the eye plus 0.0001 for each mesh index, negated for transparent
// parts. Ascending order thus gives near to far for opaque parts and far to near for transparent
// ones. The layer outranks the key: opaque parts start from 100000 and transparent ones from
// 200000.
TEST_F(RenderQueueParts, KeysAndLayersOfTransparentAndOpaqueParts) {
  GeomObject* object = Make("Pair", {GridMesh(1, 1), GridMesh(2, 2)});
  object->m_World = Translation(0, 0, 0);  // 10 from the eye
  // Both parts refer to mesh 1 of the same object, so the keys differ in sign only: 10 + 0.0001
  // against its negative.
  GeomObjectPart transparent(object, 1, true), opaque(object, 1, false);
  EXPECT_EQ(200000u, transparent.m_nLayer);
  EXPECT_EQ(100000u, opaque.m_nLayer);
  EXPECT_EQ(0.0f, opaque.m_fSortKey);

  transparent.UpdateSortKey();
  opaque.UpdateSortKey();
  EXPECT_FLOAT_EQ(-10.0001f, transparent.m_fSortKey);
  EXPECT_EQ(200000u, transparent.m_nLayer);
  EXPECT_FLOAT_EQ(10.0001f, opaque.m_fSortKey);
  // The first key update of an opaque part uploads the vertex buffer, as the layer is 100000 plus
  // a number belonging to the device buffer.
  EXPECT_TRUE(object->GetMesh(1)->m_pVertexBuffer->m_bUploaded);
  EXPECT_EQ(100000u + GetVertexBufferLayer(object->GetMesh(1)->m_pVertexBuffer->m_pBuffer), opaque.m_nLayer);

  // The layer is fixed by the first key update; the key follows the camera.
  camera_.m_World = Translation(0, 0, -20);
  // An arbitrary mark: if the second update recomputed the layer, the 7 would be overwritten.
  opaque.m_nLayer = 7;
  opaque.UpdateSortKey();
  EXPECT_EQ(7u, opaque.m_nLayer);
  EXPECT_FLOAT_EQ(20.0001f, opaque.m_fSortKey);

  // Without an active camera the key is the mesh index alone.
  Camera::ActiveCamera = nullptr;
  transparent.UpdateSortKey();
  EXPECT_FLOAT_EQ(-0.0001f, transparent.m_fSortKey);
}

// Distances are Far 50, Near 10, Other 5 and Glass 15. Buffer grouping comes before distance, so
// Other is drawn after Far although it is the nearest; this saves buffer switches.
TEST_F(RenderQueueParts, OpaquePartsGroupByBufferThenNearToFarAndTransparentLast) {
  GeomObject* far = Make("Far", {GridMesh(1, 1)});
  GeomObject* near = Make("Near", {GridMesh(1, 1), GridMesh(1, 1)});
  GeomObject* other = Make("Other", {GridMesh(1, 1)});
  GeomObject* glass = Make("Glass", {GridMesh(1, 1), GridMesh(1, 1)});
  far->m_World = Translation(0, 0, 40);
  near->m_World = Translation(0, 0, 0);
  other->m_World = Translation(0, 0, -5);  // nearest of all, on a buffer of its own
  // A dynamic buffer cannot share the static one used by the other quads, so this mesh gets a
  // separate buffer and with it the next layer number.
  other->GetMesh(0)->SetVertexBufferUsage(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  glass->m_World = Translation(0, 0, 5);
  for (Mesh* mesh : glass->m_Meshes) mesh->m_bTransparent = true;

  RenderQueue queue;
  // The shared buffer is seen first, through Far.
  for (GeomObject* object : {far, near, other, glass}) AddRenderQueueObject(queue, object);
  ASSERT_EQ(6u, queue.size());
  // Runs in queue order, Far first, which gives the shared buffer its number before Other's buffer
  // is seen. Sorting before this loop would compare keys not yet computed.
  for (RenderQueueObjectPart* part : queue) part->UpdateSortKey();
  std::sort(queue.begin(), queue.end(), CompareRenderQueueParts);

  // In the shared layer the keys are 10, 10.0001 and 50. Other follows with 5 one layer up. Glass
  // has -15.0001 for mesh 1 and -15 for mesh 0, so its second mesh comes first.
  const std::vector<RenderQueueObjectPart*> expected = {near->GetPart(0), near->GetPart(1), far->GetPart(0),
                                                        other->GetPart(0), glass->GetPart(1), glass->GetPart(0)};
  EXPECT_EQ(expected, queue);
  EXPECT_EQ(far->GetPart(0)->m_nLayer, near->GetPart(1)->m_nLayer);
  EXPECT_EQ(far->GetPart(0)->m_nLayer + 1, other->GetPart(0)->m_nLayer);

  // Removing takes each part out once; parts not queued are skipped.
  queue.push_back(near->GetPart(0));
  RemoveRenderQueueObject(queue, near);
  RemoveRenderQueueObject(queue, Make("Absent", {GridMesh(1, 1)}));
  EXPECT_EQ(5u, queue.size());
  EXPECT_EQ(1, std::count(queue.begin(), queue.end(), near->GetPart(0)));
  EXPECT_EQ(0, std::count(queue.begin(), queue.end(), near->GetPart(1)));
}

// The wall makes two draws, 8 triangles for the 2 x 2 grid and 2 for the single quad. The hidden
// object is queued too but adds nothing to the counters.
TEST_F(RenderQueueParts, DrawingSetsBlendStatesAndDrawsEachVisibleMeshOnce) {
  GeomObject* wall = Make("Wall", {GridMesh(2, 2), GridMesh(1, 1)});
  GeomObject* hidden = Make("Hidden", {GridMesh(1, 1)});
  hidden->m_bVisible = false;
  RenderQueue queue;
  AddRenderQueueObject(queue, wall);
  AddRenderQueueObject(queue, hidden);
  DrawRenderQueue(queue);
  EXPECT_EQ(2u, g_nDrawCalls);
  EXPECT_EQ(10u, g_nTrianglesDrawn);
  DeviceStateManager* manager = DeviceStateManager::Instance();
  EXPECT_EQ(DWORD(FALSE), manager->GetRenderState(D3DRS_ALPHABLENDENABLE));

  // Blending follows the part's own flag: the mesh is the same opaque one drawn above, yet this
  // part switches on alpha blending and alpha testing.
  GeomObjectPart glassPart(wall, 1, true);
  glassPart.Render();
  EXPECT_EQ(DWORD(TRUE), manager->GetRenderState(D3DRS_ALPHABLENDENABLE));
  EXPECT_EQ(DWORD(D3DBLEND_SRCALPHA), manager->GetRenderState(D3DRS_SRCBLEND));
  EXPECT_EQ(DWORD(D3DBLEND_INVSRCALPHA), manager->GetRenderState(D3DRS_DESTBLEND));
  EXPECT_EQ(DWORD(TRUE), manager->GetRenderState(D3DRS_ALPHATESTENABLE));
  EXPECT_EQ(wall, GeomObject::CurrentObject);
}

// Overrides live in a pushed state level, so popping it brings back the previous values. Skipping
// the push would let one object's settings leak into the next draw.
TEST_F(RenderQueueParts, RenderStateOverridesApplyInsideTheObjectsLevelOnly) {
  GeomObject* object = Make("Lamp", {GridMesh(1, 1)});
  object->m_ZWrite = FALSE;
  object->m_bAmbientEnabled = true;
  object->m_AmbientColor = 0xFF102030;
  // Two fields for fog: one says that the object overrides it, the other holds the value. Without
  // the first, the false below would have no effect.
  object->m_bFogSet = true;
  object->m_bFog = false;
  object->m_ExtraRenderStates[D3DRS_COLORWRITEENABLE] = 0x7;
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->PushStates();
  object->ApplyRenderStates(manager);
  EXPECT_EQ(DWORD(FALSE), manager->GetRenderState(D3DRS_ZWRITEENABLE));
  EXPECT_EQ(0xFF102030u, manager->GetRenderState(D3DRS_AMBIENT));
  EXPECT_EQ(DWORD(FALSE), manager->GetRenderState(D3DRS_FOGENABLE));
  EXPECT_EQ(0x7u, manager->GetRenderState(D3DRS_COLORWRITEENABLE));
  manager->PopStates();
  EXPECT_EQ(DWORD(TRUE), manager->GetRenderState(D3DRS_ZWRITEENABLE));

  // RenderMesh does its own push and pop. Depth writes are back on and the level is 0, although
  // the object turned them off for its draw.
  object->RenderMesh(device_, 0);
  EXPECT_EQ(1u, g_nDrawCalls);
  EXPECT_EQ(DWORD(TRUE), manager->GetRenderState(D3DRS_ZWRITEENABLE));
  EXPECT_EQ(0, manager->GetPushLevel());
}

// The tree is Root with Child and Plain below it, and Grandchild below Plain. Plain is not a
// geometry object, which is where the recursive calls differ: visibility stops at it and ambient
// passes through.
TEST_F(RenderQueueParts, VisibilityStopsAtOtherKindsWhileAmbientReachesThrough) {
  GeomObject* root = Make("Root", {GridMesh(1, 1)});
  GeomObject* child = Make("Child", {GridMesh(1, 1)});
  Object plain("Plain");
  GeomObject* grandchild = Make("Grandchild", {GridMesh(1, 1)});
  root->AddChild(child);
  root->AddChild(&plain);
  plain.AddChild(grandchild);

  root->SetVisible(false, true);
  EXPECT_FALSE(root->IsVisible());
  EXPECT_FALSE(child->IsVisible());
  EXPECT_TRUE(grandchild->IsVisible());

  root->EnableAmbient(true, true);
  EXPECT_TRUE(root->m_bAmbientEnabled);
  EXPECT_TRUE(child->m_bAmbientEnabled);
  EXPECT_TRUE(grandchild->m_bAmbientEnabled);
  // With the second argument false the change stays on the object it is called for.
  child->EnableAmbient(false, false);
  EXPECT_FALSE(child->m_bAmbientEnabled);

  // Bounds: recursive boxes take geometry children only.
  child->m_World = Translation(5, 0, 0);
  // At y = 9 the grandchild would raise the top to 10 if it were included; the recursive box keeps
  // y at 1 because the walk stops at Plain.
  grandchild->m_World = Translation(0, 9, 0);
  EXPECT_EQ(D3DXVECTOR3(1, 1, 0), root->GetBoundingBoxMax(false));
  // Child's quad reaches from x = 5 to 6, which extends the box from 1 to 6.
  EXPECT_EQ(D3DXVECTOR3(6, 1, 0), root->GetBoundingBoxMax(true));
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), root->GetLocalBoundingBoxMin());
  EXPECT_EQ(D3DXVECTOR3(1, 1, 0), root->m_LocalBoxMax);
}

// Debug lines do not depend on visibility. Three axes and twelve box edges are 15 lines, and with
// two vertices each that makes 30. The push level must return to 0 on this path as well.
TEST_F(RenderQueueParts, InvisibleObjectStillDrawsItsDebugLines) {
  GeomObject* object = Make("Ghost", {GridMesh(1, 1)});
  object->m_bVisible = false;
  object->m_DebugFlags = GeomObject::kDebugAxes | GeomObject::kDebugBox;
  CDebugInfo* debug = CDebugInfo::Instance();
  debug->Clear();
  object->RenderMesh(device_, 0);
  EXPECT_EQ(0u, g_nDrawCalls);
  EXPECT_EQ(2u * (3 + 12), debug->m_LineVertices.size());
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
}

TEST_F(RenderQueueParts, ScreenBoundsOfABoxInsideAndAcrossTheLeftPlane) {
  // 90 degrees, 64 pixels: a point at depth z lands 32 x / z from the centre.
  GeomObject* box = Make("Box", {BoxMesh(D3DXVECTOR3(-1, -1, -1), D3DXVECTOR3(1, 1, 1))});
  float minX, minY, maxX, maxY;
  box->GetScreenBounds(&camera_, &minX, &minY, &maxX, &maxY);
  // The near face is at z = -1, 9 from the eye, and gives the widest outline: 32 x 1 / 9 = 3.56
  // pixels either side of 32.
  EXPECT_NEAR(32 - 32.0f / 9, minX, 1e-3f);
  EXPECT_NEAR(32 + 32.0f / 9, maxX, 1e-3f);
  EXPECT_NEAR(32 - 32.0f / 9, minY, 1e-3f);
  EXPECT_NEAR(32 + 32.0f / 9, maxY, 1e-3f);

  // Its left end lies outside the view and is cut at the screen edge, 0. On the right, x = -5
  // projects to 14.2 at depth 9 but to 17.5 at depth 11, so the far corner sets the maximum.
  GeomObject* across = Make("Across", {BoxMesh(D3DXVECTOR3(-30, -1, -1), D3DXVECTOR3(-5, 1, 1))});
  across->GetScreenBounds(&camera_, &minX, &minY, &maxX, &maxY);
  EXPECT_EQ(0.0f, minX);
  EXPECT_NEAR(32 - 32.0f * 5 / 11, maxX, 1e-3f);  // the far corner at x = -5

  // The whole box is behind the eye, so no point is projected and the minimum comes out greater
  // than the maximum. Callers have to allow for that before using the bounds.
  GeomObject* behind = Make("Behind", {BoxMesh(D3DXVECTOR3(-1, -1, -30), D3DXVECTOR3(1, 1, -20))});
  behind->GetScreenBounds(&camera_, &minX, &minY, &maxX, &maxY);
  EXPECT_EQ(3.4028235e38f, minX);
  EXPECT_EQ(1.1754944e-38f, maxX);
}

TEST_F(RenderQueueParts, ExcludedLightsAreSwitchedOffAroundTheDrawWithinTheEightSlots) {
  GeomObject* house = Make("House", {GridMesh(1, 1)});
  Light* lamp = MakeLight("Lamp", 2, 0, 100);
  Light* far = MakeLight("Far", 8, 0, 100);
  house->m_ExcludedLights = {lamp, far};
  house->m_bHasExcludedLights = true;
  DeviceStateManager* manager = DeviceStateManager::Instance();

  std::set<Light*> switched;
  // Both excluded lights are put in the set, but switching off is limited to the eight mirrored
  // slots. Slot 2 goes off on the device and in the manager, and the count falls from 1 to 0; slot
  // 8 stays on.
  house->SelectLights(switched);
  EXPECT_EQ((std::set<Light*>{lamp, far}), switched);
  EXPECT_FALSE(DeviceLightOn(2));
  EXPECT_FALSE(manager->m_Lights[2].enabled);
  EXPECT_EQ(0, manager->m_nEnabledLights);
  EXPECT_TRUE(DeviceLightOn(8));

  // A whole draw switches the lamp back on afterwards and never touches slot 8.
  house->RenderMesh(device_, 0);
  EXPECT_EQ(1u, g_nDrawCalls);
  EXPECT_TRUE(DeviceLightOn(2));
  EXPECT_EQ(1, manager->m_nEnabledLights);
  EXPECT_TRUE(DeviceLightOn(8));
}

// The quad covers x from 0 to 1. The light at x = 3 with range 5 reaches it, while the one at 30
// is 29 away and is switched off for this object.
TEST_F(RenderQueueParts, LightRangeCullingOnlyWhenEveryMaterialIsPerLight) {
  GeomObject* house = Make("House", {GridMesh(1, 1)});
  Light* near = MakeLight("Near", 0, 3, 5);
  Light* far = MakeLight("Far", 1, 30, 5);
  SceneLights sceneLights;
  sceneLights.m_Lights = {near, far};
  // Range culling works on the lights of the current scene, taken from the manager; here they are
  // supplied without a scene. TearDown clears this pointer to a local.
  DeviceStateManager::Instance()->m_pCurrentSceneLights = &sceneLights;

  std::set<Light*> switched;
  house->SelectLights(switched);
  EXPECT_EQ((std::set<Light*>{far}), switched);
  EXPECT_TRUE(DeviceLightOn(0));
  EXPECT_FALSE(DeviceLightOn(1));
  // SelectLights does not undo itself, so the far light is switched on again by hand, on the
  // device and in the mirror, before the next case.
  device_->LightEnable(1, TRUE);
  DeviceStateManager::Instance()->m_Lights[1].enabled = TRUE;

  // A mesh whose material has no per-light technique turns the test off.
  Material plain;
  house->GetMesh(0)->m_pMaterial = &plain;
  // Emptied so that an empty set afterwards proves that this call selected nothing.
  switched.clear();
  house->SelectLights(switched);
  EXPECT_TRUE(switched.empty());
  EXPECT_TRUE(DeviceLightOn(1));
  // Back to no material, which allowed culling in the first case, so the last check depends on the
  // object's own switch alone.
  house->GetMesh(0)->m_pMaterial = nullptr;

  house->m_bLightRangeCulling = false;
  house->SelectLights(switched);
  EXPECT_TRUE(switched.empty());
}

// GetFrame turns the timer into a key, a fraction towards the next key and the time used.
TEST_F(RenderQueueParts, MeshAnimationFrameTable) {
  struct Case {
    const char* name;
    std::vector<float> keys;
    float time;
    int key;
    float fraction;
  };
  // An interval includes its end: time 1 in 0, 1, 2, 4 is key 0 with fraction 1, not key 1 with 0.
  // With keys 0, 3, 3.5, 4 and time 2 the result is key 0 and 2 / 3. Times outside the keys, on
  // either side, give key 0 and fraction 0.
  const Case cases[] = {
      {"between keys", {0, 1, 2, 4}, 1.5f, 1, 0.5f},
      {"at a key time", {0, 1, 2, 4}, 1.0f, 0, 1.0f},
      {"at the last key", {0, 1, 2, 4}, 4.0f, 2, 1.0f},
      {"guess too high, search down", {0, 3, 3.5f, 4}, 2.0f, 0, 2.0f / 3},
      {"guess beyond the keys", {0, 1, 2, 4}, 6.0f, 0, 0.0f},
      {"before the first key", {1, 2, 3}, 0.5f, 0, 0.0f},
  };
  for (const Case& c : cases) {
    MeshAnimationState state;
    state.m_KeyTimes = c.keys;
    // Longer than any time in the table, so the loop length does not alter the time under test.
    state.m_fRangeLength = 100;
    state.m_nLoopCount = -1;
    state.m_bRunning = true;
    state.m_Timer.SetTime(c.time);
    // Starting values that no case expects, so an output left unwritten is noticed.
    int key = -1;
    float fraction = -1, time = -1;
    state.GetFrame(&key, &fraction, &time);
    EXPECT_EQ(c.key, key) << c.name;
    EXPECT_FLOAT_EQ(c.fraction, fraction) << c.name;
    EXPECT_FLOAT_EQ(c.time, time) << c.name;
  }

  // A finite loop ends at the range end, or at its start when rewinding.
  for (bool rewind : {false, true}) {
    // A new state for each pass, since GetFrame clears m_bRunning when the animation is done. The
    // timer is at 2.5, past the single loop of length 2, so the time is held at 2, or goes to 0
    // with rewinding.
    MeshAnimationState state;
    state.m_KeyTimes = {0, 1, 2};
    state.m_fRangeLength = 2;
    state.m_nLoopCount = 1;
    state.m_bRunning = true;
    state.m_bRewindWhenDone = rewind;
    state.m_Timer.SetTime(2.5f);
    int key;
    float fraction, time;
    state.GetFrame(&key, &fraction, &time);
    EXPECT_FALSE(state.m_bRunning);
    EXPECT_EQ(rewind ? 0.0f : 2.0f, time);
  }
}

// Two frames hold the same quad at z = 0 and z = 4. At time 0.25 of a range of 1 the blend gives
// 0.25 x 4 = 1 for each vertex.
TEST_F(RenderQueueParts, MeshAnimationBlendsPositionsAndNormalsOfTheFrames) {
  ScenePack::GeomObject record = GeomRecord("Flag", {GridMesh(1, 1, 0, 0, 0)}, 2);
  *record.mutable_meshframe(1)->mutable_mesh(0) = GridMesh(1, 1, 0, 0, 4);
  objects_.emplace_back(new GeomObject(record, nullptr));
  GeomObject* flag = objects_.back().get();
  flag->m_MeshAnimation.m_fRangeLength = 1;
  flag->m_MeshAnimation.m_nLoopCount = -1;
  flag->m_MeshAnimation.m_bRunning = true;
  flag->m_MeshAnimation.m_Timer.SetTime(0.25f);
  flag->UpdateMeshAnimation();
  const PlainVertex* vertices = reinterpret_cast<const PlainVertex*>(flag->GetMesh(0)->m_pVertexBuffer->m_pData);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(1.0f, vertices[i].position.z) << i;
    // Texture coordinates are not blended; they must still be the grid's own 0 and 1.
    EXPECT_EQ(float(i & 1), vertices[i].u) << i;
  }
  // Frozen: nothing moves.
  flag->m_bFrozen = true;
  // Without the freeze this time would move the vertices to z = 3.
  flag->m_MeshAnimation.m_Timer.SetTime(0.75f);
  flag->UpdateMeshAnimation();
  EXPECT_FLOAT_EQ(1.0f, vertices[0].position.z);
}

}  // namespace

namespace {

TEST_F(RenderQueueParts, ClonesTakeTheSuffixAndShareSuffixedMaterialsThroughTheScene) {
  Scene scene(device_);
  Material* paint = new Material();
  paint->m_Name = "Paint";
  // Added before the car is built, so that meshes naming Paint can be given this material.
  scene.AddMaterial(paint);
  ScenePack::Mesh body = GridMesh(2, 1), wheel = GridMesh(1, 1);
  body.set_materialname("Paint");
  GeomObject* car = new GeomObject(GeomRecord("Car", {body, body}), &scene);
  GeomObject* tyre = new GeomObject(GeomRecord("Tyre", {wheel}), &scene);
  Object* lamp = new Object("Lamp");
  car->AddChild(tyre);
  car->AddChild(lamp);
  for (Object* node : {static_cast<Object*>(car), static_cast<Object*>(tyre), lamp}) scene.AddObject(node);
  const size_t queued = scene.GetRenderQueue().size();

  // A shallow clone: vertex buffers are shared, geometry children are cloned along, and the new
  // nodes are registered in the scene. With a null parent the clone is linked to the root.
  GeomObject* clone = GeomObject::Clone(car, "_2", &scene, nullptr, false, true, true);
  EXPECT_EQ("Car_2", clone->GetName());
  EXPECT_EQ(clone, scene.GetObject("Car_2", 0));
  EXPECT_EQ(scene.GetRoot(), clone->m_pParent);
  ASSERT_EQ(2u, clone->GetNumMeshes());
  Material* copied = scene.GetMaterial("Paint_2");
  ASSERT_NE(nullptr, copied);
  EXPECT_NE(paint, copied);
  // Both meshes used Paint, and both must get the one copy Paint_2 instead of a copy each. Owner
  // and index point to the clone, while the source meshes keep Paint.
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(copied, clone->GetMesh(i)->GetMaterial());
    EXPECT_EQ(clone, clone->GetMesh(i)->m_pOwner);
    EXPECT_EQ(i, clone->GetMesh(i)->m_nMeshIndex);
    EXPECT_EQ(car->GetMesh(i)->m_pVertexBuffer, clone->GetMesh(i)->m_pVertexBuffer);
    EXPECT_EQ(paint, car->GetMesh(i)->GetMaterial());
  }
  // Geometry children are cloned under the clone; the plain node is skipped.
  ASSERT_EQ(1u, clone->m_Children.size());
  EXPECT_EQ("Tyre_2", clone->m_Children[0]->GetName());
  EXPECT_EQ(clone->m_Children[0], scene.GetObject("Tyre_2", 0));
  EXPECT_EQ(nullptr, scene.GetObject("Lamp_2", 3));
  EXPECT_NE(std::string::npos, NewLog().find("\"Lamp\" is not a geometry object"));
  // Three more parts: two meshes of the car and one of the tyre.
  EXPECT_EQ(queued + 3, scene.GetRenderQueue().size());
  EXPECT_EQ(2u, car->m_Children.size());

  // A second clone under the same suffix reuses the scene's material; a deep
  // copy has its own vertices.
  const unsigned materials = scene.GetMaterialCount();
  // The opposite flags: own vertices and no registration. The name Car_2 still finds the first
  // clone, yet this one hangs under the root as well.
  GeomObject* again = GeomObject::Clone(car, "_2", &scene, nullptr, true, false, false);
  EXPECT_EQ(materials, scene.GetMaterialCount());
  EXPECT_EQ(copied, again->GetMesh(0)->GetMaterial());
  EXPECT_NE(car->GetMesh(0)->m_pVertexBuffer, again->GetMesh(0)->m_pVertexBuffer);
  EXPECT_EQ(scene.GetRoot(), again->m_pParent);
  EXPECT_EQ(clone, scene.GetObject("Car_2", 0));
  // This clone is not registered, so the test deletes it. It is unlinked first, or the root would
  // keep a pointer to freed memory.
  again->m_pParent->RemoveChild(again);
  delete again;
}

}  // namespace

namespace {

TEST_F(RenderQueueParts, InspectionListPickAndDebugVectors) {
  // The list is global and may already hold entries, so the checks count from this baseline.
  const size_t listed = GetInspectionList().size();
  // Two by two cells starting at (-1, -1), centred on the view axis: 3 x 3 = 9 vertices and 4 x 2
  // = 8 triangles.
  GeomObject* quad = Make("Quad", {GridMesh(2, 2, -1, -1, 0)});
  EXPECT_EQ(listed + 1, GetInspectionList().size());
  EXPECT_EQ(static_cast<CObjectInformation*>(quad), GetInspectionList().back());
  CObjectInformation* information = quad;
  EXPECT_EQ("Quad", information->GetName());
  EXPECT_EQ(9u, information->GetNumVertices());
  EXPECT_EQ(8u, information->GetNumFaces());

  // The centre pixel looks straight at the quad 10 units ahead.
  float distance = 0;
  EXPECT_TRUE(quad->Pick(32, 32, &distance));
  // The distance is returned negative: -10 for a quad 10 units ahead.
  EXPECT_NEAR(-10.0f, distance, 1e-3f);
  // Near the corner the ray is almost 10 units off the axis at that depth, far outside the quad's
  // half width of 1.
  EXPECT_FALSE(quad->Pick(1, 1, &distance));

  // Mesh vectors: one normal line a vertex, of the tuned length.
  SetDebugVectorsLength(2.0f);
  CDebugInfo* debug = CDebugInfo::Instance();
  debug->Clear();
  quad->m_DebugFlags = GeomObject::kDebugVectors;
  quad->RenderMesh(device_, 0);
  ASSERT_EQ(2u * 9, debug->m_LineVertices.size());
  // Entries 0 and 1 are the ends of the first line. Its z of -2 is the set length along a normal
  // that points back to the camera.
  const D3DXVECTOR3 line = debug->m_LineVertices[1].position - debug->m_LineVertices[0].position;
  EXPECT_NEAR(-2.0f, line.z, 1e-5f);
  // The length is a global setting that would carry over into later tests.
  SetDebugVectorsLength(0.0f);

  // Destroying the object takes it off the list, so the list holds no pointer to a dead object.
  objects_.clear();
  EXPECT_EQ(listed, GetInspectionList().size());
}

}  // namespace
