/*
 * Runs small meshes through the frustum clipper and inspects the buffers it writes. The fixture
 * fills a vertex and an index buffer, hands them to the clipper's Init, and then Clip writes its
 * own output with counts of how much is valid. Triangles inside pass whole, triangles beyond one
 * plane vanish, and the others are cut into a polygon whose new corners are added behind the
 * source vertices. The output capacity is set by Init and limits how many cuts fit.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FrustumClipper.h"
#include "MeshTestSupport.h"
#include "NumericHelpers.h"

namespace {

using namespace FrustumClipping;
typedef D3DXVECTOR3 V;

// With identity view and projection the frustum is [-1, 1] x [-1, 1] x [0, 1].
class FrustumClipperTest : public MeshDeviceTest {
 protected:
  void SetUp() override {
    MeshDeviceTest::SetUp();
    D3DXMatrixIdentity(&camera_.m_View);
    D3DXMatrixIdentity(&camera_.m_Projection);
    D3DXMatrixIdentity(&world_);
  }
  void Init(DWORD fvf, unsigned stride, const std::vector<float>& floats, const std::vector<uint16_t>& indices) {
    // Buffer sizes are in bytes: 4 for a float here and 2 for a 16-bit index below.
    vertices_ = CVertexBufferManager::Instance()->CreateBuffer(static_cast<DWORD>(floats.size() * 4), fvf, 0,
                                                               D3DPOOL_MANAGED, true, "Test");
    std::memcpy(vertices_->m_pData, floats.data(), floats.size() * 4);
    indices_ = CIndexBufferManager::Instance()->CreateBuffer(static_cast<DWORD>(indices.size() * 2), D3DFMT_INDEX16, 0,
                                                             true, "Test");
    std::memcpy(indices_->m_pData, indices.data(), indices.size() * 2);
    // Compares the stride the test has in mind with the one derived from the vertex format. On a
    // mismatch the function returns here and the clipper gets no buffers.
    ASSERT_EQ(stride, vertices_->m_ElementSize);
    clipper_.Init(vertices_, indices_);
  }
  // Position-only vertices.
  void InitPositions(const std::vector<V>& positions, const std::vector<uint16_t>& indices) {
    std::vector<float> floats;
    for (const V& p : positions) floats.insert(floats.end(), {p.x, p.y, p.z});
    Init(D3DFVF_XYZ, 12, floats, indices);
  }
  std::vector<uint16_t> OutputIndices() const {
    const uint16_t* data = reinterpret_cast<const uint16_t*>(clipper_.GetIndexBuffer()->m_pData);
    // Copies just the valid part. The buffer has room for more indices than the last Clip wrote.
    return std::vector<uint16_t>(data, data + clipper_.m_OutputIndexCount);
  }
  V OutputPosition(unsigned index) const {
    V p;
    // The position is the first 12 bytes of a vertex in the layouts used here, so the stride alone
    // is enough to find it.
    std::memcpy(&p, clipper_.GetVertexBuffer()->m_pData + index * clipper_.m_Stride, 12);
    return p;
  }

  Camera camera_{"Clip"};
  D3DXMATRIX world_;
  // Holds the camera's address. The camera is declared earlier, so it is built before the clipper
  // and destroyed after it.
  FrustumClipper clipper_{&camera_};
  std::shared_ptr<CManagedVertexBuffer> vertices_;
  std::shared_ptr<CManagedIndexBuffer> indices_;
};

TEST_F(FrustumClipperTest, InsideMeshPassesUnchanged) {
  InitPositions({V(0, 0, 0.5f), V(0.5f, 0, 0.5f), V(0, 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f)}, {0, 1, 2, 2, 1, 3});
  // The capacities are one and a half times the source: 6 indices give 9 and 4 vertices give 6.
  EXPECT_EQ(9u, clipper_.m_IndexCapacity);
  EXPECT_EQ(6u, clipper_.m_VertexCapacity);
  clipper_.Clip(world_);
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 1, 3}), OutputIndices());
  EXPECT_EQ(4u, clipper_.m_OutputVertexCount);
}

TEST_F(FrustumClipperTest, TriangleBeyondOnePlaneGivesNothing) {
  InitPositions({V(2, 0, 0.5f), V(3, 0, 0.5f), V(2, 0.5f, 0.5f)}, {0, 1, 2});
  clipper_.Clip(world_);
  EXPECT_TRUE(OutputIndices().empty());
  // The source vertices are carried over even when no triangle uses them. New vertices are
  // therefore numbered from the source count on.
  EXPECT_EQ(3u, clipper_.m_OutputVertexCount);
}

TEST_F(FrustumClipperTest, OneVertexOutsideGivesAQuadOfTwoTriangles) {
  // Interleaved normal and one texture set follow the position.
  const std::vector<float> floats = {0, 0, 0.5f,  0, 0, 1, 0, 0,  0.5f, 0, 0.5f, 0, 0, 1, 0, 0,
                                     2, 0.5f, 0.5f, 0, 1, 0, 1, 1,  0, 0, 0, 0, 0, 0, 0, 0};
  // A vertex has 8 floats: 3 for the position, 3 for the normal and 2 for the texture. No triangle
  // uses the fourth vertex, but it raises the vertex capacity to 6, which leaves room for exactly
  // the two new corners of one cut triangle.
  Init(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32, floats, {0, 1, 2, 0, 1, 2});
  clipper_.Clip(world_);
  // The second copy of the triangle no longer fits the vertex capacity of 6.
  ASSERT_EQ(6u, OutputIndices().size());
  EXPECT_EQ(6u, clipper_.m_OutputVertexCount);
  const std::vector<uint16_t> out = OutputIndices();
  // The quad is split as a fan, so both triangles start at the same corner.
  EXPECT_EQ(out[0], out[3]);
  // The two new vertices lie on x = 1 with the normal and texture interpolated.
  for (unsigned index : {4u, 5u}) {
    EXPECT_NEAR(1.0f, OutputPosition(index).x, 1e-5f);
    float normal[3], uv[2];
    // The normal starts 12 bytes into the vertex and the texture pair 24. On the edge from x = 0.5
    // to x = 2, the plane x = 1 lies a third of the way along, so u is about 0.33. On the edge
    // from x = 0 it lies halfway, so u is 0.5.
    std::memcpy(normal, clipper_.GetVertexBuffer()->m_pData + index * 32 + 12, 12);
    std::memcpy(uv, clipper_.GetVertexBuffer()->m_pData + index * 32 + 24, 8);
    EXPECT_GT(normal[1], 0.0f);
    EXPECT_GT(uv[0], 0.0f);
    EXPECT_LT(uv[0], 1.0f);
  }
  EXPECT_NE(std::string::npos, NewLog().find("FrustumClipper: the clipped mesh exceeds the output capacity\n"));
}

TEST_F(FrustumClipperTest, VertexOnAPlane) {
  // Quick test: on the plane counts as inside.
  InitPositions({V(1, 0, 0.5f), V(0, 0, 0.5f), V(0, 0.5f, 0.5f), V(2, 0.5f, 0.5f)}, {0, 1, 2, 0, 1, 3});
  clipper_.Clip(world_);
  const std::vector<uint16_t> out = OutputIndices();
  ASSERT_EQ(6u, out.size());
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), std::vector<uint16_t>(out.begin(), out.begin() + 3));
  // Polygon clip: outside, so the edge from it makes a new vertex at its place.
  EXPECT_EQ(6u, clipper_.m_OutputVertexCount);
  EXPECT_EQ(V(1, 0, 0.5f), OutputPosition(out[3]));
  EXPECT_NE(0u, out[3]);
}

TEST_F(FrustumClipperTest, CapacityStopsThePositionOnlyClip) {
  // Three triangles each with one vertex out: each needs two new vertices.
  InitPositions({V(0, 0, 0.5f), V(0.5f, 0, 0.5f), V(2, 0.5f, 0.5f), V(0, 0.2f, 0.5f), V(0.5f, 0.2f, 0.5f),
                 V(2, 0.7f, 0.5f)},
                {0, 1, 2, 3, 4, 5, 0, 1, 5});
  // Six source vertices leave room for three new ones. The first cut triangle takes two of them,
  // so a second one no longer fits.
  EXPECT_EQ(9u, clipper_.m_VertexCapacity);
  clipper_.Clip(world_);
  EXPECT_LE(clipper_.m_OutputVertexCount, 9u);
  EXPECT_LE(clipper_.m_OutputIndexCount, 13u);
  // The index capacity is 13, which is 13.5 rounded down. The count must still be a multiple of 3,
  // because a triangle is written whole or not at all.
  EXPECT_EQ(0u, clipper_.m_OutputIndexCount % 3);
}

TEST(FrustumClipping, LayoutsAndPlanes) {
  struct Case {
    DWORD fvf;
    VertexLayout layout;
  };
  // In the row with two colours, the normal is at 12, the colours are at 24 and the texture sets
  // at 32: position and normal take 12 bytes each and the two colours 4 each.
  const Case cases[] = {
      {D3DFVF_XYZ, {0, 12, 0, 12, 0, 12}},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE, {0, 12, 0, 12, 0, 12}},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, {1, 12, 0, 24, 0, 24}},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, {1, 12, 1, 24, 2, 32}},
      {D3DFVF_XYZ | D3DFVF_TEX1, {0, 12, 0, 12, 1, 12}},
  };
  for (const Case& c : cases) {
    const VertexLayout l = DecodeVertexFormat(c.fvf);
    EXPECT_EQ(0, std::memcmp(&l, &c.layout, sizeof(l))) << c.fvf;
  }
  D3DXMATRIX m;
  D3DXMatrixPerspectiveFovLH(&m, 1.0f, 1.3f, 0.5f, 100.0f);
  D3DXPLANE ours[6], engine[6];
  BuildFrustumPlanes(ours, m);
  ExtractFrustumPlanes(engine, m);
  // The two functions must agree bit for bit, not just closely, so a change to the order of
  // calculation in one of them has to be made in the other.
  EXPECT_EQ(0, std::memcmp(ours, engine, sizeof(ours)));
  // 1*1 + 2*2 + 3*3 - 7 = 7.
  EXPECT_FLOAT_EQ(7.0f, PlaneDotCoord(D3DXPLANE(1, 2, 3, -7), V(1, 2, 3)));
  V v(3, 0, 4);
  FastNormalize(v);
  // The vector has length 5, so the exact results are 0.6 and 0.8. The wide tolerance leaves room
  // for an approximate square root.
  EXPECT_NEAR(0.6f, v.x, 2e-3f);
  EXPECT_NEAR(0.8f, v.z, 2e-3f);
}

}  // namespace
