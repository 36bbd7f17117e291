/*
 * Runs the tangent generator on tiny meshes whose frames can be worked out by hand. Generate takes
 * the vertex, index and remap lists by reference and changes them in place, so a test builds a
 * mesh, runs it once and reads the result from the same lists. The cases cover when a vertex is
 * split, what w says about a frame, and which input is refused.
 */
#include <TangentFrameGenerator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TangentGeneratorVertex Vertex(float x, float y, float s, float t) {
  // Zeroed first, so the fields not set below, such as z and the frame, hold no stray values.
  TangentGeneratorVertex v{};
  v.position[0] = x;
  v.position[1] = y;
  v.normal[2] = 1.0f;
  v.s = s;
  v.t = t;
  return v;
}

void ExpectVector(const float* v, float x, float y, float z) {
  EXPECT_NEAR(v[0], x, 1e-6f);
  EXPECT_NEAR(v[1], y, 1e-6f);
  EXPECT_NEAR(v[2], z, 1e-6f);
}

// Bundles the three lists of one run. The input is overwritten by the result, so a test that needs
// both has to copy the mesh beforehand.
struct Mesh {
  std::vector<TangentGeneratorVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> remap;
  bool Generate() { return TangentFrameGenerator::Generate(vertices, indices, remap); }
};

// A unit quad in the xy plane, texture coordinates along x and y.
Mesh FlatQuad() {
  return {{Vertex(0, 0, 0, 0), Vertex(1, 0, 1, 0), Vertex(1, 1, 1, 1), Vertex(0, 1, 0, 1)}, {0, 1, 2, 0, 2, 3}, {}};
}

// Two quads side by side; the right one's u runs back from 1 to 0, mirrored
// at the shared edge (vertices 1 and 4).
Mesh MirroredStrip() {
  // Along x = 0, 1, 2 the u values are 0, 1, 0: u grows to the right in the left quad and to the
  // left in the right one.
  return {{Vertex(0, 0, 0, 0), Vertex(1, 0, 1, 0), Vertex(2, 0, 0, 0), Vertex(0, 1, 0, 1), Vertex(1, 1, 1, 1),
           Vertex(2, 1, 0, 1)},
          {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4},
          {}};
}

TEST(TangentGeneratorTest, ConsistentQuadKeepsItsVerticesWithFramesAlongTheTextureAxes) {
  Mesh quad = FlatQuad();
  ASSERT_TRUE(quad.Generate());
  ASSERT_EQ(quad.vertices.size(), 4u);
  EXPECT_EQ(quad.remap, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(quad.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  for (const TangentGeneratorVertex& v : quad.vertices) {
    // From vertex 0 to 1 both x and u grow by 1, so the tangent is +x; from 1 to 2 both y and v
    // grow by 1, so the binormal is +y.
    ExpectVector(v.tangent, 1, 0, 0);
    ExpectVector(v.binormal, 0, 1, 0);
    ExpectVector(v.normal, 0, 0, 1);
    EXPECT_EQ(v.w, 1.0f);
  }
}

TEST(TangentGeneratorTest, MirroredTextureSplitsTheSharedVerticesOriginalsFirst) {
  Mesh strip = MirroredStrip();
  ASSERT_TRUE(strip.Generate());
  // The tangents of the two quads point opposite ways at vertices 1 and 4, so these cannot share a
  // frame: 6 + 2 = 8. The copies go to the end (6 from 1, 7 from 4), which keeps the old vertex
  // numbers valid.
  ASSERT_EQ(strip.vertices.size(), 8u);
  EXPECT_EQ(strip.remap, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 1, 4}));
  // The left quad keeps the originals, the right one uses the copies.
  EXPECT_EQ(strip.indices, (std::vector<uint32_t>{0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7}));
  for (uint32_t i : {0u, 1u, 3u, 4u}) ExpectVector(strip.vertices[i].tangent, 1, 0, 0);
  for (uint32_t i : {2u, 5u, 6u, 7u}) ExpectVector(strip.vertices[i].tangent, -1, 0, 0);
  // Just u is mirrored, so the binormal is the same on both sides.
  for (const TangentGeneratorVertex& v : strip.vertices) ExpectVector(v.binormal, 0, 1, 0);
  // Copies carry their source's position and texture coordinates.
  EXPECT_EQ(strip.vertices[6].position[0], 1.0f);
  EXPECT_EQ(strip.vertices[7].t, 1.0f);
}

TEST(TangentGeneratorTest, DegenerateTextureCoordinatesGiveWZeroAndAUnitFrame) {
  Mesh quad = FlatQuad();
  // With one texture point for all corners no direction can be derived. The result is marked by w
  // = 0 but still has unit length, so it can be used without a division by zero.
  for (TangentGeneratorVertex& v : quad.vertices) v.s = v.t = 0.5f;
  ASSERT_TRUE(quad.Generate());
  ASSERT_EQ(quad.vertices.size(), 4u);
  for (const TangentGeneratorVertex& v : quad.vertices) {
    EXPECT_EQ(v.w, 0.0f);
    const float* t = v.tangent;
    const float* b = v.binormal;
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-6f);
    EXPECT_NEAR(b[0] * b[0] + b[1] * b[1] + b[2] * b[2], 1.0f, 1e-6f);
    EXPECT_NEAR(t[2], 0.0f, 1e-6f);  // perpendicular to the normal
  }
}

TEST(TangentGeneratorTest, FramesAreOrthogonalisedAgainstTheGivenNormal) {
  Mesh quad = FlatQuad();
  for (TangentGeneratorVertex& v : quad.vertices) {
    v.normal[0] = 1.0f;  // tilted 45 degrees about y
    v.normal[2] = 1.0f;
  }
  ASSERT_TRUE(quad.Generate());
  const float h = 0.70710678f;
  for (const TangentGeneratorVertex& v : quad.vertices) {
    // The unit normal is (h, 0, h). Taking its share out of (1, 0, 0) leaves (0.5, 0, -0.5), which
    // has length h and becomes (h, 0, -h). The binormal is already perpendicular and stays.
    ExpectVector(v.tangent, h, 0, -h);
    ExpectVector(v.binormal, 0, 1, 0);
    ExpectVector(v.normal, 1, 0, 1);  // kept as given
  }
}

TEST(TangentGeneratorTest, VerticesAtOnePositionShareTheirFrame) {
  // The quad's diagonal vertices are doubled (an existing split): each
  // triangle has its own copies, yet the frames agree and nothing is split.
  Mesh quad = FlatQuad();
  quad.vertices.push_back(quad.vertices[0]);
  quad.vertices.push_back(quad.vertices[2]);
  quad.vertices[4].normal[0] = 0.0f;
  // The second triangle, once 0, 2, 3, now uses the copies 4 and 5.
  quad.indices = {0, 1, 2, 4, 5, 3};
  ASSERT_TRUE(quad.Generate());
  EXPECT_EQ(quad.vertices.size(), 6u);
  EXPECT_EQ(quad.indices, (std::vector<uint32_t>{0, 1, 2, 4, 5, 3}));
}

TEST(TangentGeneratorTest, UnusedVerticesAndEmptyListsAreKept) {
  Mesh quad = FlatQuad();
  // Vertex 3 belongs to no triangle now. It keeps its place in the remap and gets w = 0.
  quad.indices = {0, 1, 2};
  ASSERT_TRUE(quad.Generate());
  EXPECT_EQ(quad.remap, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(quad.vertices[3].w, 0.0f);

  Mesh empty;
  // An empty mesh counts as success, not as refused input.
  ASSERT_TRUE(empty.Generate());
  EXPECT_TRUE(empty.vertices.empty());
  EXPECT_TRUE(empty.remap.empty());
}

TEST(TangentGeneratorTest, RefusesIndicesOutsideTheVerticesAndPartialTriangles) {
  // Index 4 is one past the last of four vertices, and two indices make no whole triangle. A
  // refusal leaves vertices and indices as they came in.
  for (const std::vector<uint32_t>& indices : {std::vector<uint32_t>{0, 1, 4}, std::vector<uint32_t>{0, 1}}) {
    Mesh quad = FlatQuad();
    quad.indices = indices;
    EXPECT_FALSE(quad.Generate());
    EXPECT_EQ(quad.vertices.size(), 4u);
    EXPECT_EQ(quad.indices, indices);
  }
}

TEST(TangentGeneratorTest, SecondRunGivesIdenticalBytes) {
  Mesh a = MirroredStrip();
  a.vertices[2].position[2] = 0.3f;  // not flat, so sums are not trivial
  a.vertices[5].s = 0.25f;
  // Copied before either run, as Generate overwrites its input.
  Mesh b = a;
  ASSERT_TRUE(a.Generate());
  ASSERT_TRUE(b.Generate());
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  // Compares bits, so even a difference in the last digit of a sum would fail.
  EXPECT_EQ(std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(TangentGeneratorVertex)),
            0);
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(a.remap, b.remap);
}

}  // namespace
