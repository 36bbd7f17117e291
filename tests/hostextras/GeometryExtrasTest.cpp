/*
 * Covers the scene's look-ups and hooks, matrix and mesh animation, the switch to the controlled
 * camera, and the small geometry and record helpers. Tests on the scene use the device fixture,
 * while the helpers are called directly with numbers that can be worked out by hand. Animation
 * calls take times in milliseconds and the objects keep them in seconds. The controlled camera and
 * the record registry are shared between tests, so the tests that use them also clear them away.
 */
#include <gtest/gtest.h>

#include <ControlledCamera.h>
#include <Light.h>
#include <Material.h>

#include <cmath>

#include "GeometryExtras.h"
#include "MeshTestSupport.h"

namespace {

typedef D3DXVECTOR3 V;

class GeometryExtras : public SceneDeviceTest {};

TEST_F(GeometryExtras, LookUpByNameAndKind) {
  // Name order: Alpha (geometry), Beta (light), Camera1 (camera), Delta (geometry), Zeta (light).
  scene_->AddObject(new GeomObject(GeomRecord("Alpha", {GridMesh(1, 1)}), nullptr));
  scene_->AddObject(new Light(LightRecord("Beta")));
  scene_->AddObject(new Camera("Camera1"));
  scene_->AddObject(new GeomObject(GeomRecord("Delta", {GridMesh(1, 1)}), nullptr));
  scene_->AddObject(new Light(LightRecord("Zeta")));
  EXPECT_EQ("Alpha", scene_->FindGeomObject("Alpha")->GetName());
  // The search starts at the named object and moves on in name order to the first one of the
  // wanted kind. Alpha is geometry, so the light found is Beta.
  EXPECT_EQ("Beta", scene_->FindLight("Alpha")->GetName());
  EXPECT_EQ("Zeta", scene_->FindLight("Delta")->GetName());
  EXPECT_EQ("Delta", scene_->FindGeomObject("Beta")->GetName());
  EXPECT_EQ("Camera1", scene_->FindCamera("Alpha")->GetName());
  // After Delta there is just Zeta, a light, so no camera is found. The search does not start
  // again from the front.
  EXPECT_EQ(nullptr, scene_->FindCamera("Delta"));
  EXPECT_EQ(nullptr, scene_->FindGeomObject("Zeta"));
  // The starting name has to exist. Zeta would follow "Missing" in name order, but the answer is
  // still null.
  EXPECT_EQ(nullptr, scene_->FindLight("Missing"));
}

TEST_F(GeometryExtras, MaterialsByPatternAndLoadHooks) {
  for (const char* name : {"Roof01", "Roof02", "Wall", "roof03"}) {
    Material* material = new Material();
    material->m_Name = name;
    scene_->AddMaterial(material);
  }
  std::vector<std::string> seen;
  // Only the address matters: it is handed through to the callback unchanged.
  int user = 0;
  scene_->ForEachMaterial("Roof.*", [&](Material* m, void* value) {
    seen.push_back(m->GetName());
    EXPECT_EQ(&user, value);
  }, &user);
  // The pattern is case-sensitive, so "roof03" is left out along with "Wall".
  EXPECT_EQ((std::vector<std::string>{"Roof01", "Roof02"}), seen);

  std::vector<int> calls;
  scene_->SetLoadHook("House.*", [&](bool before) { calls.push_back(before ? 1 : 2); });
  // The same pattern again replaces the earlier hook, so the calls give 3 and 4 and not 1 and 2.
  // "Tree" matches no pattern and adds nothing.
  scene_->SetLoadHook("House.*", [&](bool before) { calls.push_back(before ? 3 : 4); });
  scene_->NotifyObjectLoading("House01", true);
  scene_->NotifyObjectLoading("Tree", true);
  scene_->NotifyObjectLoading("House01", false);
  EXPECT_EQ((std::vector<int>{3, 4}), calls);
}

TEST_F(GeometryExtras, MatrixFramesStopAndUnshare) {
  Object node(Record("Node", {0}));
  // With both lists gone, the first AddMatrixFrame has to create them.
  node.m_KeyMatrices.reset();
  node.m_KeyTimes.reset();
  node.AddMatrixFrame(0, Translation(1, 2, 3));
  node.AddMatrixFrame(500, Translation(4, 5, 6));
  ASSERT_EQ(2u, node.m_KeyTimes->size());
  // 500 milliseconds are kept as 0.5 seconds.
  EXPECT_FLOAT_EQ(0.5f, node.m_KeyTimes->at(1));

  Object copy(Record("Copy", {0}));
  // Both objects now point to the same lists. Without the UnshareAnimationFrames call below, the
  // copy's third frame would show up in the node as well.
  copy.m_KeyMatrices = node.m_KeyMatrices;
  copy.m_KeyTimes = node.m_KeyTimes;
  copy.UnshareAnimationFrames();
  copy.AddMatrixFrame(900, Translation(0, 0, 0));
  EXPECT_EQ(2u, node.m_KeyMatrices->size());
  EXPECT_EQ(3u, copy.m_KeyMatrices->size());

  node.m_Local = Translation(9, 9, 9);
  node.m_bRunning = true;
  node.m_bFrozen = true;
  node.StopMatrixAnimation(false, true);
  // Stopping puts the object on its first frame, (1, 2, 3), and not on the last one or where it
  // stood.
  EXPECT_EQ(Translation(1, 2, 3), node.m_Local);
  EXPECT_FALSE(node.m_bRunning);
  EXPECT_FALSE(node.m_bFrozen);
}

TEST_F(GeometryExtras, MeshAnimationNeedsTwoFramesAndARange) {
  GeomObject* one = Make("One", {GridMesh(1, 1)});
  GeomObject* two = Make("Two", {GridMesh(1, 1)}, 2);
  // Set beforehand because a successful start clears it. If it is still set afterwards, the call
  // was refused before it changed anything.
  for (GeomObject* object : {one, two}) object->m_bFrozen = true;
  // The range is fine here, but the object has a single mesh frame. The next call has two frames
  // but a range that starts and ends at 1000.
  one->StartMeshAnimation(0, 1000, 0, 1, 0, false);
  two->StartMeshAnimation(1000, 1000, 0, 1, 0, false);
  for (GeomObject* object : {one, two}) {
    EXPECT_TRUE(object->m_bFrozen);
    EXPECT_FALSE(object->m_MeshAnimation.m_bRunning);
    EXPECT_EQ(0u, object->m_Meshes[0]->m_pVertexBuffer->m_Usage & D3DUSAGE_DYNAMIC);
  }
  two->StartMeshAnimation(500, 1500, 250, 2, 3, true);
  EXPECT_FALSE(two->m_bFrozen);
  EXPECT_TRUE(two->m_MeshAnimation.m_bRunning);
  EXPECT_FLOAT_EQ(0.5f, two->m_MeshAnimation.m_fRangeStart);
  // The length of the range is kept, not its end: 1500 - 500 milliseconds is 1 second.
  EXPECT_FLOAT_EQ(1.0f, two->m_MeshAnimation.m_fRangeLength);
  EXPECT_EQ(3, two->m_MeshAnimation.m_nLoopCount);
  // An animated mesh has its vertices rewritten, so its buffer is changed to a dynamic one. The
  // refused calls above left theirs as it was.
  EXPECT_NE(0u, two->m_Meshes[0]->m_pVertexBuffer->m_Usage & D3DUSAGE_DYNAMIC);
}

TEST_F(GeometryExtras, MeshFramesCallbacksAndOverrideSwitch) {
  GeomObject* object = Make("Flag", {GridMesh(1, 1)}, 2);
  SoftwareMesh* frame = object->m_MeshFrames[1].meshes[0];
  const unsigned before = frame->m_nRefCount;
  object->AddMeshFrame(2500, {frame});
  ASSERT_EQ(3u, object->m_MeshFrames.size());
  EXPECT_FLOAT_EQ(2.5f, object->m_MeshFrames[2].time);
  EXPECT_EQ(frame, object->m_MeshFrames[2].meshes[0]);
  EXPECT_EQ(before + 1, frame->m_nRefCount);  // the new frame holds its own reference

  int user = 0;
  float seen = -1;
  object->AddMeshAnimationCallback(0.25f, [&](void* value, Object*, float t) {
    EXPECT_EQ(&user, value);
    seen = t;
  }, &user);
  ASSERT_EQ(1u, object->m_MeshAnimationCallbacks.size());
  // The callback time is given in seconds and kept as it is, unlike the 2500 milliseconds passed
  // to AddMeshFrame.
  EXPECT_EQ(0.25f, object->m_MeshAnimationCallbacks[0].time);
  object->m_MeshAnimationCallbacks[0].callback(&user, object, 0.25f);
  EXPECT_EQ(0.25f, seen);

  // The override map applies only while enabled, and only inside the pushed level.
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const DWORD original = manager->GetRenderState(D3DRS_COLORWRITEENABLE);
  object->m_ExtraRenderStates[D3DRS_COLORWRITEENABLE] = 0x3;
  object->m_bExtraRenderStatesEnabled = false;
  // States set after this push are undone by the matching pop, which the last check relies on.
  manager->PushStates();
  object->ApplyRenderStates(manager);
  EXPECT_EQ(original, manager->GetRenderState(D3DRS_COLORWRITEENABLE));
  object->m_bExtraRenderStatesEnabled = true;
  object->ApplyRenderStates(manager);
  EXPECT_EQ(0x3u, manager->GetRenderState(D3DRS_COLORWRITEENABLE));
  manager->PopStates();
  EXPECT_EQ(original, manager->GetRenderState(D3DRS_COLORWRITEENABLE));
}

TEST_F(GeometryExtras, SwitchToControlledCameraStartsFromTheCurrentOne) {
  Camera* current = new Camera("Camera01");
  current->m_fNearPlane = 0.5f;
  // Brings the projection in line with the new near plane before the other camera takes over from
  // this one.
  current->UpdateProjection();
  scene_->AddObject(current);
  scene_->SetCurrentCamera(current);
  scene_->SwitchToControlledCamera();
  CControlledCamera* free = CControlledCamera::Existing();
  ASSERT_NE(nullptr, free);
  free->m_bSaveStates = false;
  EXPECT_EQ(free, scene_->GetCurrentCamera());
  EXPECT_NEAR(0.5f, free->m_fNearPlane, 1e-4f);
  // The scene has to let go of the camera before it is destroyed, or it would keep a pointer to a
  // deleted object.
  scene_->SetCurrentCamera(nullptr);
  CControlledCamera::DestroyInstance();
}

TEST(GeometryHelpers, SegmentsSlabsAndAngles) {
  V out;
  // The segment runs parallel to the plane z = 0 at height 1, so there is no crossing.
  EXPECT_FALSE(IntersectSegmentPlane(V(0, 0, 1), V(1, 0, 1), D3DXPLANE(0, 0, 1, 0), &out));
  // An end point lying on the plane counts as a hit.
  ASSERT_TRUE(IntersectSegmentPlane(V(0, 0, 1), V(0, 0, 0), D3DXPLANE(0, 0, 1, 0), &out));
  EXPECT_EQ(V(0, 0, 0), out);
  // From z = -1 to z = 3 the plane z = 1 is met halfway.
  ASSERT_TRUE(IntersectSegmentPlane(V(0, 0, -1), V(0, 0, 3), D3DXPLANE(0, 0, 1, -1), &out));
  EXPECT_EQ(V(0, 0, 1), out);
  EXPECT_FALSE(IntersectSegmentPlane(V(0, 0, 2), V(0, 0, 3), D3DXPLANE(0, 0, 1, -1), &out));

  float tmin = -5, tmax = 5;
  // The ray starts at 0.5 and hardly moves along this axis. It is inside the slab from 0 to 1, so
  // the range stays as it was.
  EXPECT_TRUE(ClipRayToSlab(tmin, tmax, 0.5f, 1e-6f, 0, 1));
  EXPECT_EQ(-5.0f, tmin);
  EXPECT_EQ(5.0f, tmax);
  EXPECT_FALSE(ClipRayToSlab(tmin, tmax, 2.0f, 1e-6f, 0, 1));
  // Starting at -1 and moving away, the ray would meet the slab at distances -1 and -2. That
  // counts as a miss, although tmin is negative too.
  EXPECT_FALSE(ClipRayToSlab(tmin, tmax, -1.0f, -1.0f, 0, 1));
  tmin = 0, tmax = 100;
  // From -1 with speed 1, the ray enters at 0 after distance 1 and leaves at 1 after distance 2.
  EXPECT_TRUE(ClipRayToSlab(tmin, tmax, -1.0f, 1.0f, 0, 1));
  EXPECT_FLOAT_EQ(1.0f, tmin);
  EXPECT_FLOAT_EQ(2.0f, tmax);

  float yaw = 1, pitch = 1;
  // This direction has no x or y part, so the yaw is set to 0 and the result is true. The pitch
  // pointer may be null.
  EXPECT_TRUE(DirectionToAngles(V(0, 0, 1), &yaw, nullptr));
  EXPECT_EQ(0.0f, yaw);
  // False does not mean failure here: both angles are filled in.
  EXPECT_FALSE(DirectionToAngles(V(-1, 0, 0), &yaw, &pitch));
  EXPECT_FLOAT_EQ(3.1415927f, yaw);
  EXPECT_FLOAT_EQ(0.0f, pitch);

  const float a = 170.0f * 3.1415927f / 180.0f;
  // The directions stand at 170 and -170 degrees, so the short way between them passes 180.
  // Averaging the angles would give 0 degrees, and averaging the vectors without normalizing would
  // give x = -0.985.
  InterpolateDirection(&out, V(std::cos(a), std::sin(a), 0), V(std::cos(a), -std::sin(a), 0), 0.5f);
  EXPECT_NEAR(-1.0f, out.x, 1e-5f);
  EXPECT_NEAR(0.0f, out.y, 1e-5f);
}

TEST(GeometryHelpers, RecordRegistry) {
  ObjectRecordRegistry::Reset(nullptr);
  EXPECT_EQ(nullptr, ObjectRecordRegistry::Get());
  // Get does not create a list, but Add does when there is none.
  ObjectRecordRegistry::Record* record = ObjectRecordRegistry::Add();
  EXPECT_EQ(1, record->flag);
  EXPECT_GE(record->lists[0].capacity(), 6u);
  ASSERT_NE(nullptr, ObjectRecordRegistry::Get());
  EXPECT_EQ(1u, ObjectRecordRegistry::Get()->size());
  // The list is made with new and not deleted here, because the registry takes it over.
  ObjectRecordRegistry::Reset(new ObjectRecordRegistry::RecordList);
  EXPECT_TRUE(ObjectRecordRegistry::GetOrCreate().empty());
  ObjectRecordRegistry::Reset(nullptr);
}

TEST(GeometryHelpers, AnObjectKeepsItsRecordUntilTheRegistryLetsItGo) {
  ObjectRecordRegistry::Reset(nullptr);
  GeomObject object("Box_01");
  ObjectRecord* first = object.GetRecord();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, object.GetRecord());
  EXPECT_EQ(1u, ObjectRecordRegistry::Get()->size());
  // A new list frees the old records: the object asks for a new one, never the freed one.
  ObjectRecordRegistry::Reset(new ObjectRecordRegistry::RecordList);
  // The object holds a weak reference, so it can notice that its record was freed along with the
  // old list.
  EXPECT_TRUE(object.m_pRecord.expired());
  ObjectRecord* second = object.GetRecord();
  EXPECT_EQ(1u, ObjectRecordRegistry::Get()->size());
  // The new record is looked up in the list instead of being compared with the first pointer,
  // because it may be placed at the address that was just freed.
  EXPECT_EQ(second, ObjectRecordRegistry::Get()->back().get());
  ObjectRecordRegistry::Reset(nullptr);
}

}  // namespace
