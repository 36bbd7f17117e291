/*
 * Checks that objects hidden behind registered occluders are not drawn, and that the static culler
 * marks objects outside the view. The fixture supplies a wall, a camera and an OccluderManager; a
 * test aims the camera, registers the wall and asks DrawsOfBox whether a box is drawn. The manager
 * has to be updated after the camera or the wall moves, because it derives its shadow frusta from
 * their state at that moment. The last test runs the same idea through a whole Scene.
 */
#include <OccluderManager.h>
#include <Scene.h>

#include "MeshTestSupport.h"

namespace {

// A camera looking along z at a flat wall of 4 x 4 units around the z axis
// at z = 0, and a small box whose draws are counted.
class Occluders : public MeshDeviceTest {
 protected:
  // The base set-up runs first because Make depends on it. The wall is created but not registered;
  // each test that needs it as an occluder calls AddOccluder.
  void SetUp() override {
    MeshDeviceTest::SetUp();
    wall_ = Make("Wall_Occluder", {GridMesh(4, 4, -2, -2, 0)});
  }

  // Draws of a box from lo to hi after the occluders were updated.
  unsigned DrawsOfBox(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
    // The result is 1 for a drawn box and 0 for a hidden one. A box outside the camera's view
    // would also give 0, so the tests keep their boxes in view.
    GeomObject* box = Make("Box", {BoxMesh(lo, hi)});
    box->GetMesh(0)->m_pOccluderManager = &manager_;
    // Rebuilds the frusta from the present camera and world matrices, so a test may move the wall
    // between two calls.
    manager_.Update(&camera_);
    const unsigned before = g_nDrawCalls;
    box->RenderMesh(device_, 0);
    return g_nDrawCalls - before;
  }

  OccluderManager manager_;
  Camera camera_{"Camera"};
  GeomObject* wall_ = nullptr;
};

TEST_F(Occluders, BoxBehindTheWallIsHiddenUnlessACornerPokesOut) {
  LookAlongZ(camera_, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  ASSERT_TRUE(manager_.AddOccluder(wall_));
  EXPECT_EQ(0u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, 4), D3DXVECTOR3(0.5f, 0.5f, 5)));
  ASSERT_EQ(1u, manager_.GetFrusta().size());
  EXPECT_EQ(wall_, manager_.GetFrusta()[0].owner);
  // The shadow of the edge x = 2 reaches x = 2.9 at z = 4.5 and x = 3 at z = 5.
  EXPECT_EQ(0u, DrawsOfBox(D3DXVECTOR3(1.5f, -0.5f, 4.5f), D3DXVECTOR3(2.85f, 0.5f, 5)));
  // With the eye at z = -10 the shadow's edge is at 2 * (10 + z) / 10. The box's near corners at x
  // = 2.95 exceed 2.9, and one corner outside is enough to draw the whole box.
  EXPECT_EQ(1u, DrawsOfBox(D3DXVECTOR3(1.5f, -0.5f, 4.5f), D3DXVECTOR3(2.95f, 0.5f, 5)));
  // Between the eye and the wall.
  EXPECT_EQ(1u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, -3), D3DXVECTOR3(0.5f, 0.5f, -2)));
}

// The wall's quad has no preferred side: with the eye at z = 10 the shadow falls towards negative
// z.
TEST_F(Occluders, TheWallHidesFromItsOtherSideToo) {
  LookAlongZ(camera_, D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  ASSERT_TRUE(manager_.AddOccluder(wall_));
  EXPECT_EQ(0u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, -5), D3DXVECTOR3(0.5f, 0.5f, -4)));
  EXPECT_EQ(1u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, 4), D3DXVECTOR3(0.5f, 0.5f, 5)));
  // The shadow's upper edge is at y = 2.8 for z = -4 and 3 for z = -5, so a box reaching up to 3.5
  // stands out above it.
  EXPECT_EQ(1u, DrawsOfBox(D3DXVECTOR3(-0.5f, 2.5f, -5), D3DXVECTOR3(0.5f, 3.5f, -4)));
}

TEST_F(Occluders, MovedWallUsesItsWorldMatrixAndOutOfViewHidesNothing) {
  LookAlongZ(camera_, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  ASSERT_TRUE(manager_.AddOccluder(wall_));
  wall_->m_World = Translation(0, 0, 2);
  // The box at z = 0 to 1 would be hidden by the wall's original place, but is in front of it now
  // that the wall stands at z = 2.
  EXPECT_EQ(1u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, 0), D3DXVECTOR3(0.5f, 0.5f, 1)));
  EXPECT_EQ(0u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, 4), D3DXVECTOR3(0.5f, 0.5f, 5)));

  wall_->m_World = Translation(0, 0, -20);  // behind the eye
  EXPECT_EQ(1u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, 4), D3DXVECTOR3(0.5f, 0.5f, 5)));
  // An occluder outside the view contributes no frustum at all.
  EXPECT_TRUE(manager_.GetFrusta().empty());
}

TEST_F(Occluders, ObjectsThatMayNotBeOccludedAreNeverTested) {
  LookAlongZ(camera_, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  ASSERT_TRUE(manager_.AddOccluder(wall_));
  GeomObject* box = Make("Box", {BoxMesh(D3DXVECTOR3(-0.5f, -0.5f, 4), D3DXVECTOR3(0.5f, 0.5f, 5))});
  Mesh* mesh = box->GetMesh(0);
  mesh->m_pOccluderManager = &manager_;
  manager_.Update(&camera_);
  // IsOccluded is called directly here, so the world transform that drawing would have set is
  // supplied by hand.
  device_->SetTransform(D3DTS_WORLD, &box->m_World);
  EXPECT_TRUE(mesh->IsOccluded(device_));
  box->m_bMayBeOccluded = false;
  EXPECT_FALSE(mesh->IsOccluded(device_));
  // The refusal also clears the flag left by the successful test before it.
  EXPECT_FALSE(mesh->IsOccludedFlag());

  // Without occluders the update leaves the frusta alone and nothing is hidden.
  OccluderManager empty;
  mesh->m_pOccluderManager = &empty;
  // Permission is restored, so the negative answer below comes from the empty manager and not from
  // the object.
  box->m_bMayBeOccluded = true;
  empty.Update(&camera_);
  EXPECT_FALSE(mesh->IsOccluded(device_));
}

TEST_F(Occluders, DegenerateQuadsAreRefusedWithALogLine) {
  struct Case {
    const char* name;
    ScenePack::Mesh mesh;
  };
  ScenePack::Mesh flatInX = GridMesh(4, 4, -2, -2, 0), flatInY = flatInX;
  std::vector<PlainVertex> vertices(25);
  std::memcpy(vertices.data(), flatInX.vertices().data(), vertices.size() * sizeof(PlainVertex));
  // The grid lies in the plane z = 0; exchanging x and z makes x zero throughout.
  for (PlainVertex& v : vertices) std::swap(v.position.x, v.position.z);
  flatInX.set_vertices(Bytes(vertices.data(), vertices.size() * sizeof(PlainVertex)));
  // Works on the already exchanged vertices, so the zero moves on from x to y.
  for (PlainVertex& v : vertices) std::swap(v.position.x, v.position.y);
  flatInY.set_vertices(Bytes(vertices.data(), vertices.size() * sizeof(PlainVertex)));
  const Case cases[] = {{"flat in x", flatInX}, {"flat in y", flatInY}, {"no vertices", PackMesh({}, {})}};

  LookAlongZ(camera_, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  for (const Case& c : cases) {
    GeomObject* occluder = Make("Bad_Occluder", {c.mesh});
    const size_t before = NewLog().size();
    EXPECT_FALSE(manager_.AddOccluder(occluder)) << c.name;
    EXPECT_NE(std::string::npos, NewLog().find("ERROR: occluder \"Bad_Occluder\"", before)) << c.name;
    // A refused occluder must leave the manager as if nothing had been added, so the box that
    // would lie behind it is drawn.
    EXPECT_FALSE(manager_.m_bHasOccluders) << c.name;
    EXPECT_EQ(1u, DrawsOfBox(D3DXVECTOR3(-0.5f, -0.5f, 4), D3DXVECTOR3(0.5f, 0.5f, 5))) << c.name;
  }
  // An object without any mesh is refused as well.
  EXPECT_FALSE(manager_.AddOccluder(Make("Empty_Occluder", {})));
}

// A box with depth in z is reduced to four corners: the first takes the minimum z and the other
// three the maximum. For a wall flat in z all four share one plane.
TEST_F(Occluders, DepthInZPutsTheFirstCornerOnTheMinimum) {
  GeomObject* block = Make("Block_Occluder", {BoxMesh(D3DXVECTOR3(-1, -2, -3), D3DXVECTOR3(1, 2, 3))});
  ASSERT_TRUE(manager_.AddOccluder(block));
  const OcclusionRecord& record = manager_.m_Occluders.back();
  EXPECT_EQ(D3DXVECTOR3(-1, -2, -3), record.corners[0]);
  EXPECT_EQ(D3DXVECTOR3(-1, 2, 3), record.corners[1]);
  EXPECT_EQ(D3DXVECTOR3(1, 2, 3), record.corners[2]);
  EXPECT_EQ(D3DXVECTOR3(1, -2, 3), record.corners[3]);
  // Registering stores corners alone; the planes stay zero because Update has not run.
  EXPECT_EQ(D3DXPLANE(0, 0, 0, 0), record.planes[0]);
}

TEST_F(Occluders, StaticCullerMarksMembersByTheirNodeAndReleasesOnUnfreeze) {
  LookAlongZ(camera_, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  StaticObjectCuller culler(nullptr);
  GeomObject* inside = Make("Inside", {GridMesh(1, 1)});
  GeomObject* outside = Make("Outside", {GridMesh(1, 1)});
  auto addNode = [&](GeomObject* object, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
    // The same entry is listed in the culler, the root and the object's node, so removing an
    // object has to reach all three lists.
    auto* entry = new StaticObjectCuller::Entry{object};
    culler.m_Entries.push_back(entry);
    culler.m_pRoot->members.push_back(entry);
    auto* node = new StaticObjectCuller::Node();
    // Bit 0 of i selects x, bit 1 y and bit 2 z, which yields the eight corners of the box.
    for (int i = 0; i < 8; ++i)
      node->corners.push_back(D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    node->members.push_back(entry);
    culler.m_pRoot->children.push_back(node);
    object->m_pStaticCuller = &culler;
  };
  addNode(inside, D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, 1, 2));
  addNode(outside, D3DXVECTOR3(-1, -1, -30), D3DXVECTOR3(1, 1, -20));
  // The root straddles the view: its children decide.
  for (int i = 0; i < 8; ++i)
    culler.m_pRoot->corners.push_back(D3DXVECTOR3(i & 1 ? 50.f : -50.f, i & 2 ? 50.f : -50.f, i & 4 ? 50.f : -50.f));
  // Starts with the wrong value so that the update has to clear it.
  inside->m_bCulled = true;
  culler.Update(culler.m_pRoot);
  EXPECT_FALSE(inside->m_bCulled);
  EXPECT_TRUE(outside->m_bCulled);
  // With the frustum test off, m_bCulled is what keeps the object from being drawn.
  outside->GetMesh(0)->m_bFrustumTest = false;
  const unsigned before = g_nDrawCalls;
  outside->RenderMesh(device_, 0);
  EXPECT_EQ(before, g_nDrawCalls);

  // Unfreeze clears the mark and takes the object's entry out of all lists. The other object's
  // entry stays, and so does the emptied node.
  outside->Unfreeze();
  EXPECT_FALSE(outside->m_bCulled);
  EXPECT_EQ(1u, culler.m_Entries.size());
  EXPECT_EQ(1u, culler.m_pRoot->members.size());
  EXPECT_TRUE(culler.m_pRoot->children[1]->members.empty());
}

// Through the scene: a named occluder is registered, never drawn, and hides
// what lies behind it from the scene's camera.
TEST_F(Occluders, SceneOccluderIsNeverDrawnAndHidesTheBoxBehindIt) {
  // The second round without the wall proves that the first round's lower count is due to the
  // occluder.
  for (bool withOccluder : {true, false}) {
    Scene scene(device_);
    Camera camera("Camera");
    camera.m_World = Translation(0, 0, 10);  // looking down -z
    D3DXMatrixPerspectiveFovLH(&camera.m_Projection, D3DX_PI / 2, 1.0f, 0.5f, 1000.0f);
    scene.SetCurrentCamera(&camera);
    auto add = [&](const std::string& name, const ScenePack::Mesh& mesh) {
      GeomObject* object = new GeomObject(GeomRecord(name, {mesh}), &scene);
      object->GetMesh(0)->m_pMaterial = nullptr;
      scene.AddObject(object);
    };
    if (withOccluder) add("House_Occluder_01", GridMesh(4, 4, -2, -2, 0));
    add("Behind", BoxMesh(D3DXVECTOR3(-0.5f, -0.5f, -5), D3DXVECTOR3(0.5f, 0.5f, -4)));
    add("Front", BoxMesh(D3DXVECTOR3(-0.5f, -0.5f, 2), D3DXVECTOR3(0.5f, 0.5f, 3)));
    g_nDrawCalls = 0;
    scene.Update();
    // With the wall only Front is drawn, since the wall itself is never drawn and Behind is
    // hidden; without it both boxes are.
    EXPECT_EQ(withOccluder ? 1u : 2u, g_nDrawCalls) << withOccluder;
    EXPECT_EQ(withOccluder ? 1u : 0u, scene.GetOccluderManager()->GetFrusta().size());
    // The static pointers refer to a camera that ends with this round, so they are cleared before
    // it goes.
    Camera::ActiveCamera = nullptr;
    Object::CurrentCamera = nullptr;
  }
}

}  // namespace
