/*
 * Exercises the tree that culls static objects against the camera's frustum. Scenes are filled
 * with box objects, the tree is built with a split mode and a depth, the camera is aimed, and an
 * update then marks objects as culled. That order matters, because the update uses the tree as
 * last built and the planes the camera last published. The tests compare the marks with a direct
 * plane test, inspect the nodes' boxes and members, and check which objects qualify as static. The
 * debug overlay's queued text and lines are read back as well.
 */
#include <gtest/gtest.h>

#include <DebugInfo.h>
#include <OccluderManager.h>

#include <sstream>

#include "MeshTestSupport.h"

namespace {

typedef D3DXVECTOR3 V;
typedef StaticObjectCuller::Node Node;

// A scene of writer-made objects with the culler's tree and the overlay.
class StaticOctree : public SceneDeviceTest {
 protected:
  // The overlay is a shared instance, so it is destroyed here to keep queued text and lines from
  // reaching the next test.
  void TearDown() override {
    CDebugInfo::Destroy();
    SceneDeviceTest::TearDown();
  }

  StaticObjectCuller& Culler() { return *scene_->GetStaticObjectCuller(); }

  // A parent is linked before the object enters the scene, and the child is still added to the
  // scene itself. The returned pointer stays in use after the scene has taken the object.
  GeomObject* AddBox(const std::string& name, const V& lo, const V& hi, Object* parent = nullptr) {
    GeomObject* object = new GeomObject(GeomRecord(name, {BoxMesh(lo, hi)}), nullptr);
    if (parent) parent->AddChild(object);
    scene_->AddObject(object);
    return object;
  }

  std::vector<std::string> Names(const std::vector<StaticObjectCuller::Entry*>& entries) {
    std::vector<std::string> names;
    for (auto* entry : entries) names.push_back(entry->object->GetName());
    return names;
  }

  // Every node of the tree, depth first.
  std::vector<Node*> Nodes() {
    // Pending is used as a stack: a node is taken off before its children go on, so a parent comes
    // before its descendants and the last child is visited first.
    std::vector<Node*> all, pending{Culler().m_pRoot};
    while (!pending.empty()) {
      Node* node = pending.back();
      pending.pop_back();
      all.push_back(node);
      pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
    return all;
  }

  Camera camera_{"Eye"};
};

// The box lies on the non-positive side of one of the published planes.
bool OutsideOnePlane(const V& lo, const V& hi) {
  // The planes are static camera data, so the answer depends on the view set up last.
  for (const D3DXPLANE& plane : Camera::FrustumPlanes) {
    bool anyPositive = false;
    for (int i = 0; i < 8; ++i) {
      // The bits of i select the corner: 5 is binary 101 and gives (hi.x, lo.y, hi.z).
      const V corner(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
      if (D3DXPlaneDotCoord(&plane, &corner) > 0.0f) anyPositive = true;
    }
    // One plane must have all eight corners on or behind it. A box that is out of view but crosses
    // each plane's boundary is still reported as visible.
    if (!anyPositive) return true;
  }
  return false;
}

TEST_F(StaticOctree, EmptySceneBuildsNothingAndReportsZero) {
  Culler().Build(1, 3);
  EXPECT_TRUE(Culler().m_Entries.empty());
  EXPECT_TRUE(Culler().m_pRoot->members.empty());
  // The root stays inverted; its children exist but hold nothing.
  EXPECT_EQ(-FLT_MAX, Culler().m_pRoot->max.x);
  EXPECT_EQ(FLT_MAX, Culler().m_pRoot->min.z);
  LookAlongZ(camera_, V(0, 0, -10), V(0, 0, 0));
  scene_->UpdateStaticObjects();
  EXPECT_EQ(0, scene_->GetStaticCulledCount());

  CDebugInfo* info = CDebugInfo::Instance();
  info->Clear();
  Culler().DrawStatistics();
  const auto& items = info->m_QueuedText.m_Items;
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("Total object count: 0", items[0].text);
  EXPECT_EQ("Cctree occluded count: 0", items[1].text);
  // Queued text sits on pixel centres.
  EXPECT_FLOAT_EQ(200.5f, items[0].x);
  EXPECT_FLOAT_EQ(100.5f, items[0].y);
  EXPECT_FLOAT_EQ(200.5f, items[1].x);
  EXPECT_FLOAT_EQ(120.5f, items[1].y);
}

// Objects that fill the leaf cells of a grid: the tree's marking must equal
// the per-object frustum test for every view.
TEST_F(StaticOctree, CullingEqualsBruteForceFrustumTest) {
  struct Case {
    const char* name;
    // Split mode 1 divides on all three axes, mode 2 on x and y only. The layers value sets the z
    // count just for mode 2; octree cases use the cell count.
    int splitMode, depth, layers;
    V eye, at;
  };
  const Case cases[] = {
      {"octree, looking at the middle from afar", 1, 2, 4, V(20, 20, -200), V(20, 20, 0)},
      {"octree, looking at a corner", 1, 2, 4, V(-5, -5, -8), V(0, 0, 0)},
      {"octree, from inside along +z", 1, 2, 4, V(15, 25, 15), V(15, 25, 40)},
      {"octree, looking away", 1, 2, 4, V(20, 20, -10), V(20, 20, -30)},
      {"octree, from the side", 1, 2, 4, V(-30, 5, 35), V(40, 5, 35)},
      {"octree, depth 1 over 2x2x2 cells", 1, 1, 2, V(5, 5, -3), V(5, 5, 10)},
      {"quadtree, grazing the edge", 2, 2, 1, V(39, 39, -20), V(60, 60, 5)},
      {"quadtree, from above a quadrant", 2, 2, 1, V(5, 5, -12), V(5, 5, 10)},
  };
  for (const Case& c : cases) {
    // A fresh scene for each case, so neither objects nor tree nodes carry over.
    scene_.reset(new Scene(device_));
    const int cells = 1 << c.depth;
    // The grid always spans 40 units: depth 2 gives 4 cells of 10 a side, hence 64 boxes for an
    // octree or 16 for a one-layer quadtree. Depth 1 gives 2 cells of 20 and 8 boxes.
    const float size = 40.0f / cells;
    std::vector<GeomObject*> objects;
    for (int x = 0; x < cells; ++x)
      for (int y = 0; y < cells; ++y)
        for (int z = 0; z < (c.splitMode == 1 ? cells : c.layers); ++z) {
          const V lo(x * size, y * size, z * size);
          // The box fills its cell exactly. That is what makes the comparison fair, because a
          // smaller object could be out of view while its cell is still partly visible.
          objects.push_back(AddBox("Cell" + std::to_string(objects.size()), lo, lo + V(size, size, size)));
        }
    scene_->BuildStaticObjectTree(c.splitMode, c.depth);
    ASSERT_EQ(objects.size(), Culler().m_Entries.size()) << c.name;
    LookAlongZ(camera_, c.eye, c.at);
    scene_->UpdateStaticObjects();
    int culled = 0;
    for (GeomObject* object : objects) {
      // Evaluated after the camera is aimed, against the same planes the update used.
      const bool expected = OutsideOnePlane(object->GetBoundingBoxMin(false), object->GetBoundingBoxMax(false));
      EXPECT_EQ(expected, object->m_bCulled) << c.name << ": " << object->GetName();
      culled += expected;
    }
    EXPECT_EQ(culled, scene_->GetStaticCulledCount()) << c.name;
  }
}

TEST_F(StaticOctree, DepthZeroCullsOnlyWithTheWholeStaticBox) {
  GeomObject* left = AddBox("Left", V(-30, 0, 0), V(-29, 1, 1));
  GeomObject* right = AddBox("Right", V(29, 0, 0), V(30, 1, 1));
  // Depth 0 leaves the root as the only node, so both objects share one box from x = -30 to 30.
  scene_->BuildStaticObjectTree(1, 0);
  EXPECT_TRUE(Culler().m_pRoot->children.empty());
  // Only the right one is in view, but the shared box is partly visible.
  LookAlongZ(camera_, V(29.5f, 0.5f, -3), V(29.5f, 0.5f, 0));
  scene_->UpdateStaticObjects();
  // Confirms that Left alone is out of view. Without this, its unculled mark below would prove
  // nothing about the shared box.
  ASSERT_TRUE(OutsideOnePlane(left->GetBoundingBoxMin(false), left->GetBoundingBoxMax(false)));
  EXPECT_FALSE(left->m_bCulled);
  EXPECT_FALSE(right->m_bCulled);
  // Looking towards negative z from z = -3 puts the whole shared box behind the camera, so both
  // objects go together.
  LookAlongZ(camera_, V(0, 0, -3), V(0, 0, -10));
  scene_->UpdateStaticObjects();
  EXPECT_TRUE(left->m_bCulled);
  EXPECT_TRUE(right->m_bCulled);
}

TEST_F(StaticOctree, BorderObjectsBelongToTheChildAndStraddlersStayInTheRoot) {
  // Static box (0,0,0)-(8,8,8): the centre is 4.
  AddBox("Corner", V(0, 0, 0), V(1, 1, 1));
  AddBox("Far", V(7, 7, 7), V(8, 8, 8));
  AddBox("Touching", V(3, 3, 3), V(4, 4, 4));  // max on the child's max
  // Crosses the centre on every axis, so it fits into no child.
  AddBox("Straddling", V(3, 3, 3), V(5, 5, 5));
  Culler().Build(1, 1);
  // The pointer stays usable through the rebuilds below, which replace the root's children but
  // keep the root.
  const Node* root = Culler().m_pRoot;
  EXPECT_EQ(V(8, 8, 8), root->max);
  EXPECT_EQ(V(0, 0, 0), root->min);
  // The corner numbering is not a bit pattern: 0 is the minimum, 1 the maximum, 5 differs from the
  // minimum in x and 7 in y. The debug drawing relies on the same numbers for its edges.
  EXPECT_EQ(V(0, 0, 0), root->corners[0]);
  EXPECT_EQ(V(8, 8, 8), root->corners[1]);
  EXPECT_EQ(V(8, 0, 0), root->corners[5]);
  EXPECT_EQ(V(0, 8, 0), root->corners[7]);
  ASSERT_EQ(8u, root->children.size());
  // The root lists all four objects, not just the straddler. Children list again those that fit
  // inside them.
  EXPECT_EQ(4u, root->members.size());
  // Child 6 is the lower octant on every axis, child 1 the upper one.
  EXPECT_EQ(V(4, 4, 4), root->children[6]->max);
  EXPECT_EQ(V(0, 0, 0), root->children[6]->min);
  EXPECT_EQ((std::vector<std::string>{"Corner", "Touching"}), Names(root->children[6]->members));
  EXPECT_EQ((std::vector<std::string>{"Far"}), Names(root->children[1]->members));
  // Child 0 is low in x and high in y and z, while child 7 is high in x and low in y and z.
  EXPECT_EQ(V(4, 8, 8), root->children[0]->max);
  EXPECT_EQ(V(0, 4, 4), root->children[0]->min);
  EXPECT_EQ(V(8, 4, 4), root->children[7]->max);
  EXPECT_EQ(V(4, 0, 0), root->children[7]->min);
  for (const Node* child : root->children)
    for (auto* entry : child->members) EXPECT_NE("Straddling", entry->object->GetName());

  // Quadrants keep the parent's z; mode 3 makes no children.
  Culler().Rebuild(2, 1);
  ASSERT_EQ(4u, root->children.size());
  EXPECT_EQ(V(8, 4, 8), root->children[3]->max);
  EXPECT_EQ(V(4, 0, 0), root->children[3]->min);
  Culler().Rebuild(3, 4);
  EXPECT_TRUE(root->children.empty());
  EXPECT_EQ(4u, root->members.size());
}

TEST_F(StaticOctree, OnlyPlainUnskinnedFrozenObjectsBecomeStatic) {
  AddBox("House01", V(0, 0, 0), V(1, 1, 1));
  AddBox("bb_Tree", V(2, 0, 0), V(3, 1, 1));
  AddBox("Fence", V(4, 0, 0), V(5, 1, 1));
  AddBox("Arm", V(6, 0, 0), V(7, 1, 1));
  // A dummy named by a bone; the geometry object after it in name order is no bone.
  scene_->AddObject(new Object(Record("Bone_Dummy", {0})));
  AddBox("Bone_Geom", V(8, 0, 0), V(9, 1, 1));
  std::string skin;
  for (int i = 0; i < 4; ++i) {
    // The bits of i give the corners of a unit square, (0,0), (1,0), (0,1) and (1,1). Each vertex
    // has its full weight on one bone, 0 or 1 in turn, and the other three index slots carry no
    // weight.
    const SkinnedVertex v = {V(float(i & 1), float(i >> 1), 0), {1, 0, 0}, {BYTE(i & 1), 255, 255, 255},
                             V(0, 0, -1), 0, 0};
    skin += Bytes(&v, sizeof(v));
  }
  scene_->AddObject(new GeomObject(
      GeomRecord("Skin", {PackMesh(kSkinnedFVF, 4, skin, {0, 1, 2, 2, 1, 3}, {{"Arm", 0}, {"Bone_Dummy", 1}})}),
      nullptr));
  // A static object under a moving top-level node.
  Object* mover = new Object(Record("Mover", {0}));
  scene_->AddObject(mover);
  GeomObject* carried = AddBox("Carried", V(10, 0, 0), V(11, 1, 1), mover);
  GeomObject* arm = static_cast<GeomObject*>(scene_->GetGeomObject("Arm"));

  // Remembers the log's length so that the search below cannot find an older message.
  const size_t before = NewLog().size();
  scene_->AddExcludedStaticObject("Missing");
  EXPECT_NE(std::string::npos,
            NewLog().find("Error at function COctreeManager::AddExcludedStaticObject no object with name Missing\n",
                          before));
  // An unknown name is only logged and leaves no entry behind.
  EXPECT_TRUE(Culler().m_Excluded.empty());
  scene_->AddExcludedStaticObject("Fence");

  scene_->BuildStaticObjectTree(1, 2);
  // Two of the candidates remain, in name order. Fence was excluded by name, Arm is a bone, Skin
  // is skinned, Carried hangs under another node, and bb_Tree is left out too.
  EXPECT_EQ((std::vector<std::string>{"Bone_Geom", "House01"}), Names(Culler().m_Entries));
  EXPECT_FALSE(arm->m_bFrozen);
  EXPECT_FALSE(carried->m_bFrozen);
  // The object knows its culler even though it was not accepted as static.
  EXPECT_EQ(&Culler(), carried->m_pStaticCuller);
  EXPECT_TRUE(scene_->GetGeomObject("Bone_Geom")->m_bFrozen);
  for (const Node* node : Nodes())
    for (auto* entry : node->members) EXPECT_NE("Carried", entry->object->GetName());

  // A second build lists each object once; the dump names them between the rules.
  scene_->BuildStaticObjectTree(1, 2);
  ASSERT_EQ(2u, Culler().m_Entries.size());
  const size_t dumpAt = NewLog().size();
  scene_->DumpStaticObjects();
  // The log's lines without their time stamps.
  std::vector<std::string> lines;
  std::istringstream dump(NewLog().substr(dumpAt));
  // Cuts each line after its first " - ", which leaves the message without the time stamp that
  // changes from run to run.
  for (std::string line; std::getline(dump, line);) lines.push_back(line.substr(line.find(" - ") + 3));
  const std::string rule = "==================================================";
  EXPECT_EQ((std::vector<std::string>{rule, "= Scene static objects (2)", "(   1) Static object: \"Bone_Geom\"",
                                      "(   2) Static object: \"House01\"", rule}),
            lines);
}

TEST_F(StaticOctree, DisablingRemovalAndRebuild) {
  // In different octants of the root, so each is tested in its own cell.
  GeomObject* near = AddBox("Near", V(0, 0, 0), V(1, 1, 1));
  GeomObject* behind = AddBox("Behind", V(-3, -3, -40), V(-2, -2, -39));
  // Has no meshes, so the build is expected to list two entries and not three.
  GeomObject* empty = new GeomObject(GeomRecord("Empty", {}), nullptr);
  scene_->AddObject(empty);
  scene_->BuildStaticObjectTree(1, 2);
  ASSERT_EQ(2u, Culler().m_Entries.size());
  LookAlongZ(camera_, V(0.5f, 0.5f, -10), V(0.5f, 0.5f, 0));
  scene_->UpdateStaticObjects();
  EXPECT_FALSE(near->m_bCulled);
  EXPECT_TRUE(behind->m_bCulled);

  scene_->SetStaticObjectCulling(false);
  // Switching culling off clears existing marks at once, before any update runs.
  EXPECT_FALSE(behind->m_bCulled);
  scene_->UpdateStaticObjects();
  EXPECT_EQ(0, scene_->GetStaticCulledCount());
  scene_->SetStaticObjectCulling(true);
  scene_->UpdateStaticObjects();
  EXPECT_TRUE(behind->m_bCulled);

  // Moving a static object and rebuilding changes the boxes only.
  behind->m_World = Translation(0, 0, 45);
  Culler().Rebuild(1, 2);
  EXPECT_EQ((std::vector<std::string>{"Behind", "Near"}), Names(Culler().m_Entries));
  EXPECT_EQ(V(1, 1, 6), Culler().m_pRoot->max);
  scene_->UpdateStaticObjects();
  EXPECT_FALSE(behind->m_bCulled);

  Object* node = new Object(Record("Node", {0}));
  scene_->AddObject(node);
  // Reporting an object the tree does not hold must leave the entries alone.
  scene_->OnStaticObjectRemoved(node);
  EXPECT_EQ(2u, Culler().m_Entries.size());
  // Removal has to reach the nodes' member lists as well as the entry list, since an object can be
  // listed in several nodes.
  scene_->OnStaticObjectRemoved(behind);
  EXPECT_EQ((std::vector<std::string>{"Near"}), Names(Culler().m_Entries));
  for (const Node* node : Nodes())
    for (auto* entry : node->members) EXPECT_EQ(near, entry->object);

  // A static object without meshes gets a point box and a log line.
  StaticObjectCuller::Entry entry{empty, V(5, 5, 5), V(4, 4, 4)};
  const size_t before = NewLog().size();
  entry.UpdateBoundingPoints();
  EXPECT_EQ(V(0, 0, 0), entry.max);
  EXPECT_EQ(V(0, 0, 0), entry.min);
  EXPECT_NE(std::string::npos,
            NewLog().find("Error while updating bounding points for static object Empty, object doesn't contain "
                          "meshes.\n",
                          before));
}

TEST_F(StaticOctree, DebugDrawingAndMeshSwitches) {
  GeomObject* house = AddBox("House", V(0, 0, 0), V(2, 2, 2));
  // A quadtree of depth 1 over the house's own box splits at x = 1 and y = 1, right through the
  // house.
  scene_->BuildStaticObjectTree(2, 1);
  CDebugInfo* info = CDebugInfo::Instance();
  info->Clear();
  scene_->DrawStaticObjectTree();
  // The house straddles the centre, so all four quadrant leaves are empty:
  // four red boxes, then the house's white one.
  EXPECT_EQ(2u, info->m_QueuedText.m_Items.size());
  // A box has 12 edges with two vertices each, so 24 vertices a box and 120 in all.
  ASSERT_EQ(5u * 24u, info->m_LineVertices.size());
  const D3DCOLOR red = D3DCOLOR_ARGB(255, 255, 0, 0), white = 0xFFFFFFFFu;
  for (size_t i = 0; i < info->m_LineVertices.size(); ++i)
    EXPECT_EQ(i < 4 * 24 ? red : white, info->m_LineVertices[i].colour) << i;
  // The edge order: 7-3 first, 6-5 last.
  const auto& v = info->m_LineVertices;
  // The house's box starts at 4 * 24 = 96. Its first edge runs from corner 7 to corner 3, and its
  // last, at 118, from corner 6 to corner 5.
  EXPECT_EQ(V(0, 2, 0), v[96].position);
  EXPECT_EQ(V(0, 2, 2), v[97].position);
  EXPECT_EQ(V(2, 2, 0), v[118].position);
  EXPECT_EQ(V(2, 0, 0), v[119].position);
  info->Clear();

  // The switch is passed on to the meshes of the static objects, here the house's only mesh, and
  // works in both directions.
  Culler().SetMeshFrustumTests(false);
  EXPECT_FALSE(house->GetMesh(0)->m_bFrustumTest);
  Culler().SetMeshFrustumTests(true);
  EXPECT_TRUE(house->GetMesh(0)->m_bFrustumTest);
}

}  // namespace
