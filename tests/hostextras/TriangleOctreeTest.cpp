/*
 * Checks a mesh octree from single geometric predicates up to a drawn tree. The first tests pass
 * literal points to the cube, line and box predicates; the next build nodes directly from
 * positions and index triples; the fixture tests go through a Mesh, which keeps its tree and
 * positions as members. The cube predicates answer 0 for touching and 1 for missing, while the box
 * forms answer true for touching.
 */
#include <gtest/gtest.h>

#include "DebugInfo.h"
#include "MeshTestSupport.h"
#include "TriangleOctree.h"

namespace {

typedef D3DXVECTOR3 V;

TEST(TriangleOctree, TriangleAgainstTheUnitCube) {
  struct Case {
    const char* name;
    V a, b, c;
    int outcome;
  };
  // The cube has edge 1 and is centred on the origin, so a triangle at x = 0.5 still touches it
  // and one at 0.5002 does not. The diagonal case lies in the plane x + y - z = -1: its vertices
  // are all outside, yet its centroid (-1/3, -1/3, 1/3) is inside.
  const Case cases[] = {
      {"a vertex inside", V(0.1f, 0.1f, 0.1f), V(5, 0, 0), V(0, 5, 0), 0},
      {"large triangle through the centre", V(-10, -10, 0.0f), V(10, -10, 0.0f), V(0, 10, 0.0f), 0},
      {"through the centre along a diagonal", V(-3, 1, -1), V(1, -3, -1), V(1, 1, 3), 0},
      {"in the plane x = 0.6", V(0.6f, -5, -5), V(0.6f, 5, -5), V(0.6f, 0, 5), 1},
      {"an edge crossing the cube, no vertex inside", V(-2, 0.1f, 0.1f), V(2, 0.1f, 0.1f), V(2, 5, 5), 0},
      {"beyond a corner bevel", V(0.7f, 0.7f, 0.7f), V(0.9f, 0.6f, 0.45f), V(0.45f, 0.9f, 0.6f), 1},
      {"beyond an edge bevel", V(0.6f, 0.6f, -2), V(0.6f, 0.6f, 2), V(1.5f, 0.55f, 0), 1},
      {"on a face", V(0.5f, -0.2f, -0.2f), V(0.5f, 0.2f, -0.2f), V(0.5f, 0, 0.3f), 0},
      {"just beyond a face", V(0.5002f, -5, -5), V(0.5002f, 5, -5), V(0.5002f, 0, 5), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, TriangleIntersectsUnitCube(c.a, c.b, c.c)) << c.name;
}

TEST(TriangleOctree, OutcodesAndHelpers) {
  // A point can be past several planes at once, so the bits add up: here +x, -y and -z.
  EXPECT_EQ(0x01u | 0x08u | 0x20u, FacePlaneOutcode(V(0.6f, -0.6f, -1)));
  EXPECT_EQ(0x001u, Bevel2dOutcode(V(0.6f, 0.6f, 0)));
  EXPECT_EQ(0x01u, Bevel3dOutcode(V(0.6f, 0.6f, 0.6f)));
  EXPECT_EQ(0, PointTriangleIntersection(V(0.2f, 0.2f, 0), V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
  EXPECT_EQ(1, PointTriangleIntersection(V(2, 0, 0), V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
  // A segment through the cube crosses +x inside; one passing above does not.
  EXPECT_EQ(0, CheckLine(V(2, 0, 0), V(-2, 0, 0), 0x03));
  // The mask joins the outcodes of both ends: +x, -x and, as both lie at y = 2, +y. The segment
  // meets the plane x = 0.5 at (0.5, 2, 0), which is off the face.
  EXPECT_EQ(1, CheckLine(V(2, 2, 0), V(-2, 2, 0), 0x03 | 0x04));
}

TEST(TriangleOctree, BoxForms) {
  const V lo(10, 10, 10), hi(12, 14, 16);
  EXPECT_TRUE(BoxIntersectsTriangle(lo, hi, V(11, 12, 13), V(50, 0, 0), V(0, 50, 0)));
  EXPECT_FALSE(BoxIntersectsTriangle(lo, hi, V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
  // The array form takes the maximum first, the reverse of the vector form above.
  const float maximum[3] = {12, 14, 16}, minimum[3] = {10, 10, 10};
  EXPECT_TRUE(BoxIntersectsTriangle(maximum, minimum, V(11, 12, 13), V(50, 0, 0), V(0, 50, 0)));
}

TEST(TriangleOctree, NodesSplitWhileTheyHoldTwoTriangles) {
  const std::vector<V> positions = {V(-1, -1, 0.5f), V(-0.5f, -1, 0.5f), V(-1, -0.5f, 0.5f),
                                    V(1, 1, 0.5f),   V(0.5f, 1, 0.5f),   V(1, 0.5f, 0.5f)};
  // Index 9 is past the six positions; the counts below expect that triangle to be left out.
  const std::vector<MeshTriangle> triangles = {{{0, 1, 2}}, {{3, 4, 5}}, {{0, 1, 9}}};
  const MeshOctreeNode root = MeshOctreeNode::Build(4.0f, V(0, 0, 0), triangles, positions, 0);
  EXPECT_TRUE(root.triangles.empty());
  ASSERT_EQ(8u, root.children.size());
  // (+, +, +) first, (-, -, +) last; each holds its own corner's triangle.
  EXPECT_EQ(V(1, 1, 1), root.children[0].centre);
  // A child's centre is a quarter of the parent's edge away on each axis, 4 / 4 = 1, and its edge
  // is half, 2.
  EXPECT_EQ(2.0f, root.children[0].edge);
  ASSERT_EQ(1u, root.children[0].triangles.size());
  EXPECT_EQ(3u, root.children[0].triangles[0].index[0]);
  EXPECT_EQ(V(-1, -1, 1), root.children[7].centre);
  ASSERT_EQ(1u, root.children[7].triangles.size());
  EXPECT_EQ(0u, root.children[7].triangles[0].index[0]);
  // Octants that catch no triangle are still present, as empty leaves, so a child's index keeps
  // its meaning.
  EXPECT_TRUE(root.children[1].children.empty());
  EXPECT_TRUE(root.children[1].triangles.empty());

  // Two triangles in one spot split down to depth 6.
  const std::vector<MeshTriangle> same = {{{0, 1, 2}}, {{0, 2, 1}}};
  MeshOctreeNode node = MeshOctreeNode::Build(4.0f, V(0, 0, 0), same, positions, 0);
  // Follow the first child that holds anything.
  int depth = 0;
  while (!node.children.empty()) {
    MeshOctreeNode next;
    for (const MeshOctreeNode& child : node.children)
      if (!child.children.empty() || !child.triangles.empty()) {
        // Copied first because child lives inside node.children; assigning it straight to node
        // would overwrite the vector it is read from.
        next = child;
        break;
      }
    node = next;
    ++depth;
  }
  EXPECT_EQ(6, depth);
  EXPECT_EQ(2u, node.triangles.size());
}

// A suite of its own is needed because gtest does not allow TEST and TEST_F under one suite name.
class MeshTriangleOctree : public MeshDeviceTest {};

TEST_F(MeshTriangleOctree, OneTriangleMeshHasALeafRoot) {
  std::vector<PlainVertex> vertices = {{V(0, 0, 0), V(0, 0, -1), 0, 0},
                                       {V(2, 0, 0), V(0, 0, -1), 0, 0},
                                       {V(0, 3, 0), V(0, 0, -1), 0, 0}};
  GeomObject* object = Make("Tri", {PackMesh(vertices, {0, 1, 2})});
  Mesh* mesh = object->m_Meshes.at(0);
  mesh->BuildTriangleOctree();
  ASSERT_TRUE(mesh->m_pTriangleOctree);
  // The farthest vertex is 3 from the origin, so a cube centred there needs an edge of 2 * 3 = 6.
  EXPECT_EQ(6.0f, mesh->m_pTriangleOctree->edge);
  EXPECT_TRUE(mesh->m_pTriangleOctree->children.empty());
  ASSERT_EQ(1u, mesh->m_pTriangleOctree->triangles.size());
  EXPECT_EQ(3u, mesh->m_OctreePositions.size());
  EXPECT_EQ(V(0, 3, 0), mesh->m_OctreePositions[2]);

  CDebugInfo* overlay = CDebugInfo::Instance();
  // The overlay is a shared instance, so lines left in it would upset the count below.
  overlay->Clear();
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 10, 0, 0);
  mesh->DrawTriangleOctree(world);
  // One box has 12 edges of two vertices each. Moved by 10, its x range of -3 to 3 becomes 7 to
  // 13.
  ASSERT_EQ(24u, overlay->m_LineVertices.size());
  for (const DebugVertex& v : overlay->m_LineVertices) {
    EXPECT_TRUE(v.position.x == 7 || v.position.x == 13);
    EXPECT_EQ(0xFFFFFFFFu, v.colour);
  }
  overlay->Clear();
  CDebugInfo::Destroy();
}

TEST_F(MeshTriangleOctree, BoxMeshSplits) {
  GeomObject* object = Make("Box", {BoxMesh(V(-1, -1, -1), V(1, 1, 1))});
  Mesh* mesh = object->m_Meshes.at(0);
  mesh->BuildTriangleOctree();
  ASSERT_TRUE(mesh->m_pTriangleOctree);
  EXPECT_EQ(8u, mesh->m_pTriangleOctree->children.size());
  // Rebuilt from scratch.
  mesh->BuildTriangleOctree();
  // Positions added to those of the first build would make this count too high.
  EXPECT_EQ(8u, mesh->m_OctreePositions.size());
}

}  // namespace
