/*
 * These tests run vertex modifiers on tiny meshes under a clock that moves when Advance is called,
 * and read the positions back from the vertex buffer. A modifier keeps rest data and weights for
 * each mesh and derives the moved vertices from them and the time. Expected values are mostly
 * relations, such as unmoved, half as far or within an amplitude, since the noise itself isn't
 * spelled out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MeshTestSupport.h"
#include "NoiseModifiers.h"

namespace {

typedef D3DXVECTOR3 V;

class NoiseModifiers : public MeshDeviceTest {
 protected:
  void SetUp() override {
    MeshDeviceTest::SetUp();
    GetGlobalTimer()->SetSpeed(0.25f);
  }
  void TearDown() override {
    // Tests point this static at a camera on their own stack, so it is cleared here even when a
    // failed assertion ends the test early.
    Object::CurrentCamera = nullptr;
    // The timer is global, so the speed set above would otherwise carry over into later tests.
    GetGlobalTimer()->SetSpeed(0.01f);
    MeshDeviceTest::TearDown();
  }
  GeomObject* Line(const std::string& name, const std::vector<V>& points) {
    std::vector<PlainVertex> vertices;
    for (const V& p : points) vertices.push_back({p, V(0, 0, -1), 0, 0});
    std::vector<uint16_t> indices;
    // The condition amounts to i < points.size(), so one triangle starts at every third point.
    // Indices past the end are held at the last point: two points give the degenerate triangle 0,
    // 1, 1.
    for (size_t i = 0; i + 2 < points.size() + 2; i += 3)
      for (uint16_t k = 0; k < 3; ++k) indices.push_back(static_cast<uint16_t>(std::min(i + k, points.size() - 1)));
    return Make(name, {PackMesh(vertices, indices)});
  }
  static V Vertex(GeomObject* object, unsigned index) {
    Mesh* mesh = object->m_Meshes[0];
    V p;
    std::memcpy(&p, mesh->m_pVertexBuffer->m_pData + index * mesh->GetVertexSize(), sizeof(p));
    return p;
  }
  static MaxNoiseModifier Noise() {
    MaxNoiseModifier noise;
    noise.m_StrengthX = noise.m_StrengthY = noise.m_StrengthZ = 1.0f;
    noise.m_Frequency = 0.37f;
    noise.m_TimeOffset = 0.41f;
    return noise;
  }
};

TEST_F(NoiseModifiers, PausedClockLeavesTheVertices) {
  GeomObject* object = Line("N", {V(1.3f, 2.1f, 0.7f), V(2, 1, 3)});
  MaxNoiseModifier noise = Noise();
  noise.Apply(object);  // time 0: nothing has passed
  EXPECT_EQ(V(1.3f, 2.1f, 0.7f), Vertex(object, 0));
  // Applying turns the buffer into a dynamic one even when no time has passed.
  EXPECT_NE(0u, object->m_Meshes[0]->m_pVertexBuffer->m_Usage & D3DUSAGE_DYNAMIC);
  Advance(0.5);
  noise.Apply(object);
  const V moved = Vertex(object, 0);
  EXPECT_NE(V(1.3f, 2.1f, 0.7f), moved);
  // With five times the strength a recalculation would move the vertex, so the unchanged position
  // shows that Apply did nothing.
  noise.m_StrengthX = 5.0f;
  noise.Apply(object);  // the clock stands still
  EXPECT_EQ(moved, Vertex(object, 0));
}

TEST_F(NoiseModifiers, CameraFadeHalvesAtTheMiddleAndStopsAtFar) {
  GeomObject* plain = Line("Plain", {V(1.3f, 2.1f, 0.7f), V(2, 1, 3)});
  GeomObject* faded = Line("Faded", {V(1.3f, 2.1f, 0.7f), V(2, 1, 3)});
  GeomObject* far = Line("Far", {V(1.3f, 2.1f, 0.7f), V(2, 1, 3)});
  Camera camera("Eye");
  camera.m_World = Translation(0, 50, 0);
  Object::CurrentCamera = &camera;
  // Separate modifiers are used because rest data is stored in the modifier by mesh index, not in
  // the object.
  MaxNoiseModifier a = Noise(), b = Noise(), c = Noise();
  b.m_bCameraFade = true;
  Advance(0.5);
  a.Apply(plain);
  b.Apply(faded);
  const V rest(1.3f, 2.1f, 0.7f);
  const V full = Vertex(plain, 0) - rest, half = Vertex(faded, 0) - rest;
  // Without this check, noise of zero would satisfy the comparison of halves below.
  ASSERT_GT(std::fabs(full.x) + std::fabs(full.y) + std::fabs(full.z), 1e-3f);
  EXPECT_NEAR(full.x * 0.5f, half.x, 1e-5f);
  EXPECT_NEAR(full.y * 0.5f, half.y, 1e-5f);
  EXPECT_NEAR(full.z * 0.5f, half.z, 1e-5f);

  // The camera is 50 units from the node for the half effect and 100 for none. Time has passed for
  // this modifier, so it is the distance that keeps the vertex at rest.
  camera.m_World = Translation(0, 100, 0);
  c.m_bCameraFade = true;
  c.Apply(far);
  EXPECT_EQ(rest, Vertex(far, 0));
  Object::CurrentCamera = nullptr;
  Advance(0.5);
  c.Apply(far);  // no camera: skipped
  EXPECT_EQ(rest, Vertex(far, 0));
}

TEST_F(NoiseModifiers, DistanceWeights) {
  GeomObject* object = Line("W", {V(0, 0, 0), V(1, 0, 0), V(0, 2, 0)});
  MaxNoiseModifier noise = Noise();
  noise.m_bDistanceWeighting = true;
  noise.Init(object);
  ASSERT_EQ(3u, noise.m_RestData.at(0).size());
  EXPECT_FLOAT_EQ(0.0f, noise.m_RestData[0][0].weight);
  // The distances are 0, 1 and 2, and the weight is the squared share of the greatest: (1 / 2)² =
  // 0.25.
  EXPECT_FLOAT_EQ(0.25f, noise.m_RestData[0][1].weight);
  EXPECT_FLOAT_EQ(1.0f, noise.m_RestData[0][2].weight);
  Advance(0.5);
  noise.Apply(object);
  EXPECT_EQ(V(0, 0, 0), Vertex(object, 0));

  // With every vertex at the origin the greatest distance is 0. A division by it would give NaN,
  // which fails the comparison, so the weights need a guard. Repeated calls with the clock still
  // and moving must hold too.
  GeomObject* origin = Line("O", {V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)});
  MaxNoiseModifier still = Noise();
  still.m_bDistanceWeighting = true;
  Advance(0.5);
  still.Apply(origin);
  still.Apply(origin);
  Advance(0.5);
  still.Apply(origin);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(V(0, 0, 0), Vertex(origin, i));
}

TEST_F(NoiseModifiers, UnsetStrengthsMoveNothing) {
  GeomObject* object = Line("U", {V(1.3f, 2.1f, 0.7f), V(2, 1, 3)});
  MaxNoiseModifier noise;
  Advance(0.5);
  noise.Apply(object);
  EXPECT_EQ(V(1.3f, 2.1f, 0.7f), Vertex(object, 0));
}

TEST_F(NoiseModifiers, JitterSnapsToRestWithNegativeOffsets) {
  GeomObject* object = Line("J", {V(0, 0, 0), V(2, 0, 0), V(0, 4, 0)});
  VertexJitterModifier jitter;
  jitter.m_Enable[0] = jitter.m_Enable[1] = 1;  // z stays off
  for (int a = 0; a < 3; ++a) {
    jitter.m_MinAmplitude[a] = 0.1f;
    jitter.m_MaxAmplitude[a] = 0.2f;
    jitter.m_MinSpeed[a] = 0.001f;
    jitter.m_MaxSpeed[a] = 0.002f;
  }
  // The shared timer has to exist before Advance, or the two seconds would not count for the first
  // Apply.
  VertexJitterModifier::SharedTimer();  // the clock starts at its creation
  Advance(2.0);
  jitter.Apply(object);
  ASSERT_EQ(3u, jitter.m_States.at(0).size());
  // Jitter weights grow linearly, unlike the squared ones of the noise: 2 / 4 = 0.5 and 4 / 4 = 1.
  EXPECT_FLOAT_EQ(0.5f, jitter.m_Rest[0][1].weight);
  EXPECT_FLOAT_EQ(1.0f, jitter.m_Rest[0][2].weight);
  for (unsigned v = 1; v < 3; ++v) {
    // After the long first step the enabled axes hold negative offsets while the vertices still
    // sit at rest. The disabled z axis keeps an offset of exactly 0.
    EXPECT_LT(jitter.m_States[0][v].offset[0], 0.0f) << v;
    EXPECT_LT(jitter.m_States[0][v].offset[1], 0.0f) << v;
    EXPECT_EQ(0.0f, jitter.m_States[0][v].offset[2]) << v;
  }
  EXPECT_EQ(V(2, 0, 0), Vertex(object, 1));
  EXPECT_EQ(V(0, 4, 0), Vertex(object, 2));
  for (int frame = 0; frame < 20; ++frame) {
    Advance(0.05);
    jitter.Apply(object);
    // The vertex at the node's position has weight 0 and never moves; no axis
    // leaves its amplitude.
    EXPECT_EQ(V(0, 0, 0), Vertex(object, 0));
    EXPECT_NEAR(2.0f, Vertex(object, 1).x, 0.2f);
    EXPECT_EQ(0.0f, Vertex(object, 2).z);
  }
}

}  // namespace
