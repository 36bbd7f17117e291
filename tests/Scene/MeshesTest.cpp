/*
 * Checks how a mesh is built from a scene pack and what it does afterwards: reordering for
 * drawing, splitting off skin weights, bounds, materials, ray tests, vertex conversion, culling,
 * cloning and drawing. A test usually describes a ScenePack::Mesh, has Make turn it into a
 * GeomObject, and compares the resulting Mesh's CPU copies and buffers with the input. Optimiser
 * failures are injected through the platform's testing hooks, and log searches inside loops start
 * from a remembered position. Drawing is judged by the global counters g_nDrawCalls and
 * g_nTrianglesDrawn, or by the device's draw log.
 */
#include <Material.h>
#include <Scene.h>
#include <d3dx9mesh.h>
#include <platform/d3d9_testing.h>
#include <platform/d3dx9_mesh_testing.h>

#include <algorithm>
#include <array>
#include <set>

#include "MeshTestSupport.h"

namespace {

using Triangle = std::array<float, 9>;

// The triangles of a mesh as position triples, whatever the vertex order.
std::multiset<Triangle> Triangles(const std::vector<BYTE>& vertices, const std::vector<uint16_t>& indices,
                                  unsigned stride) {
  // A multiset keeps duplicate triangles, so losing one of two equal triangles still shows. The
  // order of triangles is ignored, but the corners stay in index order, so a triangle with rotated
  // corners counts as a different one.
  std::multiset<Triangle> out;
  // Writing the bound as t + 2 < size avoids unsigned underflow on an empty list and ignores a
  // trailing incomplete triple.
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    Triangle tri;
    // The position must be the first 12 bytes of a vertex. The index is widened before the
    // multiplication, and it is not checked against the vertex data, so callers pass valid
    // indices.
    for (int k = 0; k < 3; ++k) std::memcpy(&tri[k * 3], vertices.data() + size_t(indices[t + k]) * stride, 12);
    out.insert(tri);
  }
  return out;
}

class Meshes : public MeshDeviceTest {};

// Calls the two optimiser functions directly, without a Mesh, to pin down what mesh building
// relies on: a true permutation on success and an error code on failure.
TEST_F(Meshes, OptimisersGiveValidPermutationsAndFailOnRequest) {
  const ScenePack::Mesh grid = GridMesh(6, 5);
  const uint16_t* indices = reinterpret_cast<const uint16_t*>(grid.indices().data());
  const UINT faces = grid.numindices() / 3, vertices = grid.numvertices();
  // One entry per face and per vertex: a 6 by 5 grid has 60 triangles and 7 * 6 = 42 vertices.
  std::vector<DWORD> faceRemap(faces), vertexRemap(vertices);
  ASSERT_EQ(D3D_OK, D3DXOptimizeFaces(indices, faces, vertices, FALSE, faceRemap.data()));
  ASSERT_EQ(D3D_OK, D3DXOptimizeVertices(indices, faces, vertices, FALSE, vertexRemap.data()));
  std::vector<DWORD> sortedFaces = faceRemap, sortedVertices = vertexRemap;
  std::sort(sortedFaces.begin(), sortedFaces.end());
  std::sort(sortedVertices.begin(), sortedVertices.end());
  // A sorted permutation of n entries reads 0, 1, 2 up to n - 1, so a repeated, missing or
  // out-of-range entry breaks the match at some position.
  for (UINT i = 0; i < faces; ++i) EXPECT_EQ(i, sortedFaces[i]);
  for (UINT i = 0; i < vertices; ++i) EXPECT_EQ(i, sortedVertices[i]);

  // An index beyond the vertices is refused; the hook fails the next call only.
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXOptimizeFaces(indices, faces, 3, FALSE, faceRemap.data()));
  // The hook is armed for the vertex step, so the next call reports the injected error and the
  // identical call after it succeeds again.
  Platform::D3DXTesting::FailNextOptimize(Platform::D3DXTesting::OptimizeStep::Vertices, E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, D3DXOptimizeVertices(indices, faces, vertices, FALSE, vertexRemap.data()));
  EXPECT_EQ(D3D_OK, D3DXOptimizeVertices(indices, faces, vertices, FALSE, vertexRemap.data()));
}

// Both faces and vertices may be renumbered, so the bytes cannot be compared with the pack
// directly. Comparing position triples proves that the geometry survived the renumbering.
TEST_F(Meshes, OptimisedMeshKeepsItsTrianglesAndBuffersMatchTheCpuCopies) {
  const ScenePack::Mesh grid = GridMesh(6, 5);
  GeomObject* object = Make("Grid", {grid});
  Mesh* mesh = object->GetMesh(0);
  const std::vector<BYTE> packVertices(grid.vertices().begin(), grid.vertices().end());
  const std::vector<uint16_t> packIndices(reinterpret_cast<const uint16_t*>(grid.indices().data()),
                                          reinterpret_cast<const uint16_t*>(grid.indices().data()) + grid.numindices());
  EXPECT_EQ(Triangles(packVertices, packIndices, 32), Triangles(mesh->GetVertexBytes(), mesh->GetIndices(), 32));
  // The buffers must hold the reordered data of the CPU copies, not the pack's order. Ray tests
  // and later refills depend on the two staying equal.
  EXPECT_EQ(0, std::memcmp(mesh->m_pVertexBuffer->m_pData, mesh->GetVertexBytes().data(), packVertices.size()));
  EXPECT_EQ(0, std::memcmp(mesh->m_pIndexBuffer->m_pData, mesh->GetIndices().data(), packIndices.size() * 2));
  // The buffer name is the object name followed by the mesh's two-digit position within the
  // object.
  EXPECT_EQ("Grid_mesh00", mesh->m_pVertexBuffer->m_Name);
  EXPECT_EQ(D3DUSAGE_WRITEONLY, mesh->m_pVertexBuffer->m_Usage);
}

// A failed optimiser step must not lose the mesh: it is logged and the data stays usable. The two
// cases differ in how far the reordering got before the failure.
TEST_F(Meshes, OptimiserFailuresAreLoggedAndLeaveThePackOrder) {
  struct Case {
    Platform::D3DXTesting::OptimizeStep step;
    const char* line;
    // Tells whether the indices should equal the pack's. A failed face step leaves them alone,
    // while a failed vertex step comes after the faces were already reordered, so they differ
    // although the vertices do not.
    bool indicesInPackOrder;
  };
  const Case cases[] = {
      {Platform::D3DXTesting::OptimizeStep::Faces, "FAILED to optimize mesh (parent object Grid) index buffer: ", true},
      {Platform::D3DXTesting::OptimizeStep::Vertices, "FAILED to optimize mesh (parent object Grid) vertex buffer: ",
       false},
  };
  const ScenePack::Mesh grid = GridMesh(4, 4);
  for (const Case& c : cases) {
    Platform::D3DXTesting::FailNextOptimize(c.step, E_OUTOFMEMORY);
    // The same object name is used in both rounds, so the search starts at the present end of the
    // log.
    const size_t before = NewLog().size();
    Mesh* mesh = Make("Grid", {grid})->GetMesh(0);
    EXPECT_NE(std::string::npos, NewLog().find(c.line, before)) << c.line;
    EXPECT_EQ(grid.vertices(), Bytes(mesh->GetVertexBytes().data(), mesh->GetVertexBytes().size()));
    // The comparison goes both ways: when false is expected, indices identical to the pack fail
    // the test, which proves that the face step really took effect.
    EXPECT_EQ(c.indicesInPackOrder, grid.indices() == Bytes(mesh->GetIndices().data(), mesh->GetIndices().size() * 2));
  }
}

// A skinned vertex of 48 bytes is split in two: 32 bytes of position, normal and uv stay in the
// vertex, and 16 bytes of weights and bone indices move to m_BoneWeights. Both parts must keep the
// same numbering.
TEST_F(Meshes, SkinnedPackMeshLosesItsWeightsIntoBoneWeightsAndKeepsPackOrder) {
  std::vector<SkinnedVertex> vertices;
  // Position, first bone index and u vary with i, so a vertex paired with another vertex's weights
  // would be noticed. The last bone slot holds 255, which marks it as empty.
  for (int i = 0; i < 4; ++i)
    vertices.push_back({D3DXVECTOR3(float(i), float(i % 2), 0), {0.5f, 0.25f, 0.125f}, {BYTE(i), 1, 2, 255},
                        D3DXVECTOR3(0, 0, -1), float(i), 0});
  // The descending start would be easy to disturb by reordering, so finding these indices
  // unchanged shows that no optimiser ran on the skinned mesh.
  const std::vector<uint16_t> indices = {3, 2, 1, 1, 2, 0};
  const ScenePack::Mesh pack = PackMesh(kSkinnedFVF, 4, Bytes(vertices.data(), vertices.size() * sizeof(SkinnedVertex)),
                                        indices, {{"Hip", 2}}, "Skin");

  Mesh* mesh = Make("Body", {pack})->GetMesh(0);
  // 0x112 is position, normal and one uv pair, the format left once the weights are taken out.
  EXPECT_EQ(0x112u, mesh->GetFVF());
  EXPECT_EQ(32u, mesh->GetVertexSize());
  ASSERT_EQ(4u, mesh->m_BoneWeights.size());
  for (unsigned i = 0; i < 4; ++i) {
    const BYTE* v = mesh->GetVertexBytes().data() + i * 32;
    EXPECT_EQ(0, std::memcmp(v, &vertices[i].position, 12));
    // Twenty bytes cover the normal and the uv pair, which directly follow the position after the
    // split.
    EXPECT_EQ(0, std::memcmp(v + 12, &vertices[i].normal, 20));
    // Sixteen bytes starting at the weights cover three floats and the four index bytes behind
    // them. The empty slot is still 255 here; it is only replaced when the bone buffer is filled.
    EXPECT_EQ(0, std::memcmp(&mesh->m_BoneWeights[i], vertices[i].weights, 16));
  }
  EXPECT_EQ(indices, mesh->GetIndices());
  EXPECT_EQ(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, mesh->m_pVertexBuffer->m_Usage);
  ASSERT_EQ(1u, mesh->m_Bones.size());
  EXPECT_EQ("Hip", mesh->m_Bones[0].name);

  // Hardware skinning: weight and index of an empty slot (255) become 0.
  mesh->SetEnableHardwareSkinning(true);
  // Switching hardware skinning on also turns off the mesh's frustum test.
  EXPECT_FALSE(mesh->m_bFrustumTest);
  ASSERT_TRUE(mesh->m_pBoneInfoBuffer);
  EXPECT_EQ("BoneInfo", mesh->m_pBoneInfoBuffer->m_Name);
  EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE), mesh->m_pBoneInfoBuffer->m_Desc);
  const VertexBoneWeights* info = reinterpret_cast<const VertexBoneWeights*>(mesh->m_pBoneInfoBuffer->m_pData);
  EXPECT_EQ(0.5f, info[3].weights[0]);
  EXPECT_EQ(0.125f, info[3].weights[2]);
  // Vertex 3 was given bones {3, 1, 2, 255}, so its first index stays 3 and its last one becomes
  // 0.
  EXPECT_EQ(3, info[3].indices[0]);
  EXPECT_EQ(0, info[3].indices[3]);

  // Slots 0 and 2 are empty but carry weights. Their weights must be dropped, while the 0.25 of
  // slot 1 stays as it is and is not scaled up to make the sum 1.
  VertexBoneWeights empty = {{0.5f, 0.25f, 0.125f}, {255, 7, 255, 255}};
  mesh->m_BoneWeights.assign(1, empty);
  mesh->CreateBoneInfoBuffer();
  // The data pointer is fetched again because the buffer was rebuilt. With one entry left in
  // m_BoneWeights, only info[0] may be read.
  info = reinterpret_cast<const VertexBoneWeights*>(mesh->m_pBoneInfoBuffer->m_pData);
  EXPECT_EQ(0.0f, info[0].weights[0]);
  EXPECT_EQ(0.25f, info[0].weights[1]);
  EXPECT_EQ(0.0f, info[0].weights[2]);
  EXPECT_EQ(0, info[0].indices[0]);
  EXPECT_EQ(7, info[0].indices[1]);
}

TEST_F(Meshes, OnlyThePackSkinFormatIsSplitOthersAreKeptAsTheyAre) {
  // Formats sharing bits with the skin format: blend weights of another
  // count, a colour last beta, transformed positions. Each keeps its
  // vertices; the box spans positions 0..3 along x.
  const DWORD formats[] = {
      D3DFVF_XYZB1 | D3DFVF_TEX1,
      D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4,
      D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL,
      D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4,
      D3DFVF_XYZB4,
      D3DFVF_XYZB4 | D3DFVF_LASTBETA_D3DCOLOR,
      D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR,
      D3DFVF_XYZRHW | D3DFVF_LASTBETA_UBYTE4,
      D3DFVF_XYZW | D3DFVF_LASTBETA_UBYTE4,
  };
  for (DWORD format : formats) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    const unsigned stride = D3DXGetFVFVertexSize(format);
    // Bytes other than the positions stay zero. The positions can be written at the start of each
    // vertex because all these formats begin with x, y and z.
    std::string bytes(4 * stride, '\0');
    for (unsigned i = 0; i < 4; ++i) {
      const D3DXVECTOR3 position(float(i), 0.5f, 1.0f);
      std::memcpy(&bytes[i * stride], &position, sizeof(position));
    }
    Mesh* mesh = Make("Odd", {PackMesh(format, 4, bytes, {0, 1, 2, 2, 1, 3})})->GetMesh(0);
    // Format, stride and bytes all have to survive. Treating one of these formats as the skin
    // format would cut 16 bytes from the wrong place and shift the fields behind them.
    EXPECT_EQ(format, mesh->GetFVF());
    EXPECT_EQ(stride, mesh->GetVertexSize());
    EXPECT_EQ(4u, mesh->GetNumVertices());
    EXPECT_TRUE(mesh->m_BoneWeights.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mesh->GetVertexBytes().data()), mesh->GetVertexBytes().size()),
              bytes);
    EXPECT_EQ(D3DXVECTOR3(0, 0.5f, 1), mesh->GetBoundingBoxMin());
    EXPECT_EQ(D3DXVECTOR3(3, 0.5f, 1), mesh->GetBoundingBoxMax());
  }
  // A format without room for a position holds no vertices.
  Mesh* mesh = Make("Flat", {PackMesh(D3DFVF_TEX1, 4, std::string(32, '\0'), {0, 1, 2})})->GetMesh(0);
  EXPECT_EQ(0u, mesh->GetNumVertices());
  EXPECT_EQ(0u, mesh->GetNumFaces());
}

// Reordering would break the match between vertices of different frames, so an object with two
// frames keeps the pack's order. Other tests here pass 2 to Make when they need to address
// vertices by their original number.
TEST_F(Meshes, AnimatedObjectKeepsPackOrderAndMeshFrames) {
  const ScenePack::Mesh grid = GridMesh(4, 3);
  GeomObject* object = Make("Flag", {grid, grid}, 2);
  for (unsigned m = 0; m < 2; ++m) {
    EXPECT_EQ(grid.vertices(), Bytes(object->GetMesh(m)->GetVertexBytes().data(), grid.vertices().size()));
    EXPECT_EQ(grid.indices(), Bytes(object->GetMesh(m)->GetIndices().data(), grid.indices().size()));
  }
  ASSERT_EQ(2u, object->m_MeshFrames.size());
  EXPECT_EQ(1.0f, object->m_MeshFrames[1].time);
  ASSERT_EQ(2u, object->m_MeshFrames[1].meshes.size());
  // A 4 by 3 grid has 5 * 4 = 20 vertices, and the stored frame keeps the same number.
  EXPECT_EQ(20u, object->m_MeshFrames[1].meshes[0]->m_Vertices.size());
  EXPECT_EQ((std::vector<float>{0.0f, 1.0f}), object->m_MeshAnimation.m_KeyTimes);
}

// The counts in a pack are claims. The mesh takes no more vertices or indices than the data holds,
// and an index outside the accepted vertices removes all its faces and is logged.
TEST_F(Meshes, VertexAndIndexCountsAreBoundedByTheData) {
  struct Case {
    const char* name;
    int numVertices, numIndices;
    std::vector<uint16_t> indices;
    unsigned vertices, faces;
    bool logged;
  };
  const Case cases[] = {
      {"more vertices claimed than held", 50, 6, {0, 1, 2, 2, 1, 3}, 4, 2, false},
      {"more indices claimed than held", 4, 60, {0, 1, 2, 2, 1, 3}, 4, 2, false},
      {"no indices", 4, 0, {}, 4, 0, false},
      {"an index past the vertices", 4, 6, {0, 1, 2, 2, 1, 4}, 4, 0, true},
      {"an index past the bounded vertices", 3, 6, {0, 1, 2, 2, 1, 3}, 3, 0, true},
  };
  std::vector<PlainVertex> quad;
  // Bit 0 of i gives x and bit 1 gives y, so vertices 0 to 3 are (0, 0), (1, 0), (0, 1) and (1,
  // 1).
  for (int i = 0; i < 4; ++i) quad.push_back({D3DXVECTOR3(float(i & 1), float(i >> 1), 0), D3DXVECTOR3(0, 0, -1), 0, 0});
  for (const Case& c : cases) {
    // The data is cut to the expected vertex count. In the last case three vertices remain, so
    // index 3, valid for the full quad, is now out of range.
    ScenePack::Mesh pack = PackMesh(std::vector<PlainVertex>(quad.begin(), quad.begin() + std::min<size_t>(4, c.vertices)),
                                    c.indices);
    // The counts are overwritten after packing, which is how they come to disagree with the data.
    pack.set_numvertices(c.numVertices);
    pack.set_numindices(c.numIndices);
    const size_t before = NewLog().size();
    GeomObject* object = Make("Quad", {pack});
    Mesh* mesh = object->GetMesh(0);
    // With the frustum test off, the draw count depends on the faces alone and not on a camera.
    mesh->m_bFrustumTest = false;
    EXPECT_EQ(c.vertices, mesh->GetNumVertices()) << c.name;
    EXPECT_EQ(c.faces, mesh->GetNumFaces()) << c.name;
    EXPECT_EQ(c.logged, NewLog().find("has an index beyond", before) != std::string::npos) << c.name;

    // Nothing drawn for no triangles; ray tests find nothing.
    const unsigned draws = g_nDrawCalls;
    object->RenderMesh(device_, 0);
    EXPECT_EQ(draws + (c.faces ? 1 : 0), g_nDrawCalls) << c.name;
    // The ray passes through (0.25, 0.25), inside the first triangle (0, 0), (1, 0), (0, 1), so it
    // hits whenever the faces were kept.
    const D3DXVECTOR3 origin(0.25f, 0.25f, -5), direction(0, 0, 1);
    D3DXVECTOR3 hit;
    EXPECT_EQ(c.faces > 0, object->IntersectRay(&hit, &origin, &direction)) << c.name;
  }
}

// 65536 vertices is one more than the limit named in the log line, yet the highest index, 65535,
// still fits in 16 bits. The mesh therefore stays drawable.
TEST_F(Meshes, AboveTheIndexRangeLogsOnceKeepsVertexOrderAndDraws) {
  std::vector<PlainVertex> vertices(65536, PlainVertex{D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, -1), 0, 0});
  // The vertices form 256 rows of 256, so each position is unique and a moved vertex would be
  // seen. Vertex 65535 lies at (255, 255, 1).
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i].position = D3DXVECTOR3(float(i % 256), float(i / 256), 1);
  const std::vector<uint16_t> indices = {65535, 1, 0, 2, 1, 65535};
  GeomObject* object = Make("Huge", {PackMesh(vertices, indices)});
  Mesh* mesh = object->GetMesh(0);
  EXPECT_EQ(1u, Count(NewLog(), "ERROR: Object Huge contain more than 65535 vertices\n"));
  EXPECT_EQ(65536u, mesh->GetNumVertices());
  EXPECT_EQ(0, std::memcmp(vertices.data(), mesh->GetVertexBytes().data(), vertices.size() * sizeof(PlainVertex)));
  EXPECT_EQ(2u, mesh->GetNumFaces());
  // The two uses of index 65535 are counted rather than compared in place, so the test does not
  // depend on the order of the faces.
  EXPECT_EQ(2, std::count(mesh->GetIndices().begin(), mesh->GetIndices().end(), 65535));
  mesh->m_bFrustumTest = false;
  object->RenderMesh(device_, 0);
  EXPECT_EQ(1u, g_nDrawCalls);
  EXPECT_EQ(2u, g_nTrianglesDrawn);
}

TEST_F(Meshes, MissingMaterialsGetADefaultMaterialEach) {
  // The null scene offers no materials to look names up in, so both meshes fall back to a default.
  GeomObject object(GeomRecord("Lamp", {GridMesh(1, 1), GridMesh(1, 1)}), nullptr);
  Material* first = object.GetMesh(0)->GetMaterial();
  Material* second = object.GetMesh(1)->GetMaterial();
  ASSERT_TRUE(first && second);
  // The defaults are separate objects, so changing one mesh's material does not affect its
  // neighbour.
  EXPECT_NE(first, second);
  EXPECT_EQ("Missing", first->GetName());
  EXPECT_EQ("Missing", second->GetName());
  EXPECT_FALSE(object.GetMesh(0)->IsTransparent());
}

// Material properties decide two things while a mesh is built. An alpha map makes mesh and object
// transparent, and a light map that wants the second uv set is switched to the first if the
// vertices have just one.
TEST_F(Meshes, SceneMaterialsGiveTransparencyAndTheLightMapIndexRule) {
  Scene scene(device_);
  Material* glass = new Material();
  glass->m_Name = "Glass";
  glass->m_Effect.m_Slots[kSlotAlpha].present = true;
  scene.AddMaterial(glass);
  Material* lit = new Material();
  lit->m_Name = "Lit";
  lit->m_Effect.m_Slots[kSlotLight].present = true;
  scene.AddMaterial(lit);

  struct Case {
    const char* name;
    const char* material;
    DWORD texSets;
    bool transparent;
    int lightIndex;
  };
  const Case cases[] = {
      {"alpha map", "Glass", D3DFVF_TEX1, true, 1},
      {"light map, one uv set", "Lit", D3DFVF_TEX1, false, 0},
      {"light map, two uv sets", "Lit", D3DFVF_TEX2, false, 1},
  };
  for (const Case& c : cases) {
    // The material is shared by the cases and the second case changes its index to 0. Without this
    // reset the third case would start at 0 and could not show that 1 is kept.
    lit->m_Effect.m_Light.m_TexCoordIndex = 1;
    lit->m_bDirty = false;
    ScenePack::Mesh pack = GridMesh(1, 1);
    pack.set_materialname(c.material);
    // Two uv sets: the vertices are read as 40 bytes, fewer of them.
    pack.set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | c.texSets);
    GeomObject object(GeomRecord("Window", {pack}), &scene);
    Mesh* mesh = object.GetMesh(0);
    EXPECT_EQ(scene.GetMaterial(c.material), mesh->GetMaterial()) << c.name;
    EXPECT_EQ(c.transparent, mesh->IsTransparent()) << c.name;
    EXPECT_EQ(c.transparent, object.IsTransparent()) << c.name;
    // The draw layer follows transparency: 200000 for transparent parts and 100000 for opaque
    // ones.
    EXPECT_EQ(c.transparent ? 200000u : 100000u, object.GetPart(0)->m_nLayer) << c.name;
    EXPECT_EQ(c.lightIndex, lit->m_Effect.m_Light.m_TexCoordIndex) << c.name;
    // The material is marked dirty exactly when its index was changed, so an unchanged material
    // need not be applied anew.
    EXPECT_EQ(c.lightIndex == 0, lit->m_bDirty) << c.name;
  }
}

// Code that picks corners by number relies on this order: the minimum is corner 0 and the maximum
// is corner 1, with the six mixed corners after them. It is not a binary count over the axes.
TEST_F(Meshes, BoundsAndCornersFollowTheDataModelOrder) {
  Mesh* mesh = Make("Box", {BoxMesh(D3DXVECTOR3(-1, -2, -3), D3DXVECTOR3(4, 5, 6))})->GetMesh(0);
  const D3DXVECTOR3 expected[8] = {{-1, -2, -3}, {4, 5, 6}, {-1, -2, 6}, {-1, 5, 6},
                                   {4, -2, 6},   {4, -2, -3}, {4, 5, -3}, {-1, 5, -3}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], mesh->GetCorners()[i]) << i;

  ScenePack::Mesh empty = PackMesh({}, {});
  Mesh* none = Make("Empty", {empty})->GetMesh(0);
  // With no vertices the box stays inverted, minimum above maximum. These are the start values
  // that a first vertex would replace on each axis.
  EXPECT_EQ(D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), none->GetBoundingBoxMin());
  EXPECT_EQ(D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX), none->GetBoundingBoxMax());
}

// The table fixes the border cases of the ray test for a right triangle in the plane z = 0, where
// u and v are simply x and y.
TEST_F(Meshes, RayTriangleTable) {
  const D3DXVECTOR3 p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
  struct Case {
    const char* name;
    D3DXVECTOR3 origin, direction;
    bool hit;
    D3DXVECTOR3 point;
  };
  const Case cases[] = {
      {"straight through", {0.25f, 0.25f, -2}, {0, 0, 1}, true, {0.25f, 0.25f, 0}},
      {"behind the origin", {0.25f, 0.25f, 2}, {0, 0, 1}, true, {0.25f, 0.25f, 0}},
      {"parallel", {0.25f, 0.25f, -2}, {1, 0, 0}, false, {}},
      {"outside u", {1.5f, 0.25f, -2}, {0, 0, 1}, false, {}},
      {"outside u + v", {0.75f, 0.75f, -2}, {0, 0, 1}, false, {}},
      {"on the edge", {0.5f, 0.5f, -2}, {0, 0, 1}, true, {0.5f, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    D3DXVECTOR3 point(9, 9, 9);
    EXPECT_EQ(c.hit, IntersectRayTriangle(p0, p1, p2, c.origin, c.direction, &point)) << c.name;
    // The output point is checked for hits alone; after a miss nothing is assumed about it.
    if (!c.hit) continue;
    const D3DXVECTOR3 error = point - c.point;
    EXPECT_NEAR(0.0f, D3DXVec3Length(&error), 1e-6f) << c.name;
  }
}

TEST_F(Meshes, IntersectRayTakesTheNearestHitUnderTheWorldMatrix) {
  // Two parallel quads, at z = 0 and z = 3, moved by the world matrix.
  ScenePack::Mesh near = GridMesh(1, 1, 0, 0, 0), far = GridMesh(1, 1, 0, 0, 3);
  // The far quad is stored first, at vertices 0 to 3. A search that stopped at its first hit could
  // return z = 3 instead of the nearer z = 0.
  std::vector<PlainVertex> vertices(8);
  std::memcpy(vertices.data(), far.vertices().data(), 4 * 32);
  std::memcpy(vertices.data() + 4, near.vertices().data(), 4 * 32);
  std::vector<uint16_t> indices = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
  GeomObject* object = Make("Quads", {PackMesh(vertices, indices)});
  Mesh* mesh = object->GetMesh(0);
  const D3DXMATRIX world = Translation(10, 0, 0);
  // Origin and result are in world space. Moved back by 10, the ray passes through (0.5, 0.5), the
  // centre of both quads, at distances 4 and 7.
  const D3DXVECTOR3 origin(10.5f, 0.5f, -4), direction(0, 0, 1);
  D3DXVECTOR3 hit;
  unsigned triangle = 99;
  ASSERT_TRUE(mesh->IntersectRay(&hit, &triangle, &origin, &direction, &world));
  EXPECT_EQ(D3DXVECTOR3(10.5f, 0.5f, 0), hit);
  const uint16_t* drawn = reinterpret_cast<const uint16_t*>(mesh->m_pIndexBuffer->m_pData);
  // The reported triangle number refers to the drawn index order, which may differ from the
  // pack's. The centre lies on the diagonal shared by two triangles, so the check asks for the
  // near quad's depth rather than for one particular number.
  EXPECT_EQ(0.0f, reinterpret_cast<const PlainVertex*>(mesh->m_pVertexBuffer->m_pData)[drawn[triangle * 3]].position.z);
  // x = 12 is 2 in the mesh's own space, outside the quads, which reach from 0 to 1.
  const D3DXVECTOR3 beside(12, 0.5f, -4);
  EXPECT_FALSE(mesh->IntersectRay(&hit, &triangle, &beside, &direction, &world));

  // The same triangles in a 32-bit range, as a tangent-frame split may leave them.
  const std::vector<uint32_t> wide(mesh->GetIndices().begin(), mesh->GetIndices().end());
  // The 12 indices now take 48 bytes. Reading them as 16-bit values would mix in the zero upper
  // halves, so IntersectRay has to follow the buffer's format.
  mesh->m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
      static_cast<DWORD>(wide.size() * 4), D3DFMT_INDEX32, D3DUSAGE_WRITEONLY, false, "Quads_mesh00");
  std::memcpy(mesh->m_pIndexBuffer->Lock(true), wide.data(), wide.size() * 4);
  // Cleared so that the result of the earlier hit cannot pass for a new one.
  hit = D3DXVECTOR3(0, 0, 0);
  ASSERT_TRUE(mesh->IntersectRay(&hit, &triangle, &origin, &direction, &world));
  EXPECT_EQ(D3DXVECTOR3(10.5f, 0.5f, 0), hit);
}

TEST_F(Meshes, GetVerticesCopiesOrConvertsWithZeroFill) {
  std::vector<PlainVertex> vertices = {{D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 1, 0), 0.5f, 0.75f},
                                       {D3DXVECTOR3(4, 5, 6), D3DXVECTOR3(1, 0, 0), 0.25f, 1}};
  // Passing 2 keeps the pack order, so the results can be compared with vertices[i] directly.
  Mesh* mesh = Make("Two", {PackMesh(vertices, {0, 1, 1})}, 2)->GetMesh(0);

  std::vector<BYTE> same(64, 0xCD);
  // Format 0 means a plain copy with the size counted in bytes, not vertices: 48 bytes are one and
  // a half vertices of 32. The 0xCD filling shows that nothing is written past that.
  mesh->GetVertices(same.data(), 48, 0);
  EXPECT_EQ(0, std::memcmp(same.data(), vertices.data(), 48));
  EXPECT_EQ(0xCD, same[48]);

  // Into position, normal, diffuse, two uv pairs (48 bytes): no diffuse in the
  // source, no second pair: zero.
  const DWORD wide = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2;
  // 12 + 12 + 4 + 16 bytes: the diffuse colour starts at 24, the first uv pair at 28 and the
  // second at 36.
  ASSERT_EQ(44u, D3DXGetFVFVertexSize(wide));
  std::vector<BYTE> out(88, 0xCD);
  mesh->GetVertices(out.data(), static_cast<unsigned>(out.size()), wide);
  for (int i = 0; i < 2; ++i) {
    const BYTE* w = out.data() + i * 44;
    EXPECT_EQ(0, std::memcmp(w, &vertices[i].position, 24));
    // Fields the source lacks must be written as zero; if they were skipped, the 0xCD filling
    // would still be there.
    EXPECT_EQ(0u, *reinterpret_cast<const DWORD*>(w + 24));
    EXPECT_EQ(0, std::memcmp(w + 28, &vertices[i].u, 8));
    EXPECT_EQ(0.0f, *reinterpret_cast<const float*>(w + 36));
    EXPECT_EQ(0.0f, *reinterpret_cast<const float*>(w + 40));
  }

  // Into position only.
  std::vector<BYTE> small(24, 0xCD);
  // 24 bytes have room for two bare positions, so the output advances by 12 while the source
  // advances by 32.
  mesh->GetVertices(small.data(), 24, D3DFVF_XYZ);
  EXPECT_EQ(0, std::memcmp(small.data(), &vertices[0].position, 12));
  EXPECT_EQ(0, std::memcmp(small.data() + 12, &vertices[1].position, 12));
}

// A point size sits after the normal and before the colour, as the device
// reads it: converting skips it.
TEST_F(Meshes, GetVerticesSkipsThePointSizeBeforeTheColour) {
  // The members are in the order the format prescribes, and the size check below guards against
  // padding: 12 + 12 + 4 + 4 + 8 = 40.
  struct SizedVertex {
    D3DXVECTOR3 position, normal;
    float size;
    DWORD colour;
    float u, v;
  };
  const DWORD sized = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  ASSERT_EQ(sizeof(SizedVertex), D3DXGetFVFVertexSize(sized));
  const std::vector<SizedVertex> vertices = {{D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 1, 0), 7, 0xFF112233, 0.5f, 0.75f},
                                             {D3DXVECTOR3(4, 5, 6), D3DXVECTOR3(1, 0, 0), 9, 0xFF445566, 0.25f, 1}};
  Mesh* mesh = Make("Sized", {PackMesh(sized, 2, Bytes(vertices.data(), vertices.size() * sizeof(SizedVertex)),
                                       {0, 1, 1})})
                   ->GetMesh(0);
  ASSERT_NE(nullptr, mesh);

  const DWORD plain = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  std::vector<BYTE> out(2 * 36, 0xCD);
  mesh->GetVertices(out.data(), static_cast<unsigned>(out.size()), plain);
  for (int i = 0; i < 2; ++i) {
    const BYTE* w = out.data() + i * 36;
    EXPECT_EQ(0, std::memcmp(w, &vertices[i].position, 24)) << i;
    // The colour moves from offset 28 in the source to 24 here. Overlooking the point size would
    // deliver the bits of 7 or 9 instead.
    EXPECT_EQ(vertices[i].colour, *reinterpret_cast<const DWORD*>(w + 24)) << i;
    EXPECT_EQ(0, std::memcmp(w + 28, &vertices[i].u, 8)) << i;
  }

  // And back: the size field is left zero, the colour and pair land after it.
  std::vector<BYTE> back(2 * sizeof(SizedVertex), 0xCD);
  // The converted vertices serve as the source for the way back, so this part relies on the first
  // conversion having succeeded.
  Mesh* copy = Make("Plain", {PackMesh(plain, 2, Bytes(out.data(), out.size()), {0, 1, 1})})->GetMesh(0);
  copy->GetVertices(back.data(), static_cast<unsigned>(back.size()), sized);
  for (int i = 0; i < 2; ++i) {
    const BYTE* w = back.data() + i * sizeof(SizedVertex);
    EXPECT_EQ(0.0f, *reinterpret_cast<const float*>(w + 24)) << i;
    EXPECT_EQ(vertices[i].colour, *reinterpret_cast<const DWORD*>(w + 28)) << i;
    EXPECT_EQ(0, std::memcmp(w + 32, &vertices[i].u, 8)) << i;
  }
}

// When the clip plane changes from world space to clip space, triangle 0 is drawn once by itself
// before the real draw. The second RenderPasses finds the switch already made and adds nothing.
TEST_F(Meshes, ClipPlaneSwitchIntoClipSpaceDrawsTriangleZeroTwice) {
  Mesh* mesh = Make("Quad", {GridMesh(2, 1)})->GetMesh(0);
  // The shader consists of just a version token and an end token. It is there to be set, since
  // with a vertex shader Direct3D 9 takes clip planes in clip space.
  const DWORD vsCode[] = {D3DVS_VERSION(3, 0), 0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexShader(vsCode, &vs));
  device_->SetVertexShader(vs);
  device_->SetFVF(kPlainFVF);
  // The test has set the vertex format itself, so the mesh is told to leave it alone.
  mesh->m_bSetFVF = false;
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  // Pretends that the plane was last set in world space, which is the state that makes the next
  // draw perform the switch.
  manager->m_bWorldPlaneSet = true;
  Platform::D3D9Testing::ClearDrawLog();
  device_->BeginScene();
  mesh->RenderPasses(device_);
  mesh->RenderPasses(device_);
  device_->EndScene();
  const std::vector<Platform::D3D9Testing::DrawRecord> draws = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(3u, draws.size());
  EXPECT_EQ(1u, draws[0].primitiveCount);
  EXPECT_EQ(4u, draws[1].primitiveCount);
  EXPECT_EQ(4u, draws[2].primitiveCount);
  for (const auto& draw : draws) {
    // The buffer's offset is in bytes and an index takes two, while the device counts whole
    // indices. The extra draw starts at the same index as the full one.
    EXPECT_EQ(mesh->m_pIndexBuffer->m_Offset / 2, draw.startIndex);
    EXPECT_EQ(6u, draw.numVertices);
    EXPECT_EQ(32u, draw.streams[0].stride);
  }
  // The counters leave out the extra draw: two calls with 4 triangles each, although the device
  // logged three.
  EXPECT_EQ(2u, g_nDrawCalls);
  EXPECT_EQ(8u, g_nTrianglesDrawn);
  // The shader is unset before the test gives up its own reference.
  device_->SetVertexShader(nullptr);
  vs->Release();
}

// The flag is recomputed only when the frustum planes or the object's world matrix differ from
// those of the last test.
TEST_F(Meshes, FrustumFlagFollowsPlanesAndWorldAndIsCached) {
  Camera camera("Camera");
  LookAlongZ(camera, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  GeomObject* object = Make("Box", {BoxMesh(D3DXVECTOR3(-1, -1, -1), D3DXVECTOR3(1, 1, 1))});
  Mesh* mesh = object->GetMesh(0);
  EXPECT_TRUE(object->IsInViewFrustum());

  object->m_World = Translation(0, 0, -20);  // behind the eye
  EXPECT_FALSE(object->IsInViewFrustum());

  // Same planes and world: nothing is recomputed.
  mesh->m_bInFrustum = true;
  mesh->UpdateFrustumFlag();
  EXPECT_TRUE(mesh->m_bInFrustum);
  // A change of 0.001 in one plane is enough to invalidate the cache, and the planted value is
  // then corrected.
  Camera::FrustumPlanes[0].d += 1e-3f;
  mesh->UpdateFrustumFlag();
  EXPECT_FALSE(mesh->m_bInFrustum);
}

// A copied mesh shares vertex data and vertex buffer with its source, so a change made through one
// shows in the other. Clone duplicates both, but still shares the index buffer.
TEST_F(Meshes, CloneHasItsOwnVertexBufferAndCopySharesIt) {
  GeomObject* object = Make("Car", {GridMesh(2, 2), GridMesh(1, 1)});
  Mesh* source = object->GetMesh(1);
  std::unique_ptr<Mesh> copy(new Mesh(*source));
  // The reference count is not copied: the new mesh starts with no references of its own.
  EXPECT_EQ(0u, copy->m_nRefCount);
  EXPECT_EQ(source->m_pVertexBuffer, copy->m_pVertexBuffer);
  EXPECT_EQ(source->m_pVertices, copy->m_pVertices);

  std::unique_ptr<Mesh> clone(source->Clone());
  EXPECT_NE(source->m_pVertexBuffer, clone->m_pVertexBuffer);
  EXPECT_NE(source->m_pVertices, clone->m_pVertices);
  EXPECT_EQ(*source->m_pVertices, *clone->m_pVertices);
  EXPECT_EQ(source->m_pIndexBuffer, clone->m_pIndexBuffer);
  EXPECT_EQ("Car_mesh01_clone", clone->m_pVertexBuffer->m_Name);
  EXPECT_EQ(0, std::memcmp(clone->m_pVertexBuffer->m_pData, source->m_pVertexBuffer->m_pData,
                           source->m_pVertexBuffer->m_Size));

  // Changing the usage must keep the buffer's name and contents; the contents are checked against
  // the CPU copy.
  source->SetVertexBufferUsage(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  EXPECT_EQ(DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY), source->m_pVertexBuffer->m_Usage);
  EXPECT_EQ("Car_mesh01", source->m_pVertexBuffer->m_Name);
  EXPECT_EQ(0, std::memcmp(source->m_pVertexBuffer->m_pData, source->GetVertexBytes().data(),
                           source->GetVertexBytes().size()));
  EXPECT_EQ(DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY), source->GetVertexBufferUsage());
}

// Bones are looked up by name, and unresolved ones must still give valid matrices because vertices
// may refer to their indices.
TEST_F(Meshes, BoneMatricesSizedByLargestIndexWithIdentityForMissingBones) {
  GeomObject* object = Make("Body", {GridMesh(1, 1)});
  Mesh* mesh = object->GetMesh(0);
  GeomObject hip("Hip");
  hip.m_World = Translation(1, 2, 3);
  mesh->m_Bones = {{"Missing", 5}};
  mesh->ResolveBones();
  // The array is addressed by bone index, so a single bone with index 5 needs six entries, 0 to 5.
  // No object is called Missing, hence the null.
  ASSERT_EQ(6u, mesh->m_BoneObjects.size());
  EXPECT_EQ(nullptr, mesh->m_BoneObjects[5]);

  // A variable already looked up for this material is used as it is.
  EffectVariablePtr variable = MakeEffectVariable();
  variable->m_nCapacity = 64;
  // The lookup is remembered together with its material. Matching the two pointers makes the mesh
  // use this variable instead of searching the effect.
  mesh->m_pBoneMatrixMaterial = mesh->m_pMaterial;
  mesh->m_BoneMatrixVariable = variable;
  mesh->m_BoneObjects[1] = &hip;
  // One bone with full weight and three empty slots for each vertex.
  VertexBoneWeights weights = {{1, 0, 0}, {1, 255, 255, 255}};
  mesh->m_BoneWeights.assign(mesh->GetNumVertices(), weights);
  mesh->CreateBoneInfoBuffer();
  // Keeps the mesh from resolving the names again, which would discard the entry for bone 1 set by
  // hand.
  mesh->m_bBonesResolved = true;
  // The argument is the stream that receives the bone data, and the result is the number after it.
  EXPECT_EQ(3, mesh->SetBoneMatrices(device_, 2));
  // Three rows for each of the six bones.
  ASSERT_EQ(18u, variable->m_nVectorCount);
  const D3DXVECTOR4* rows = variable->m_pVectorArray;
  // Bone 1 begins at row 1 * 3. The matrix is stored transposed, so the translation (1, 2, 3) ends
  // up in the w components of its three rows.
  EXPECT_EQ(D3DXVECTOR4(1, 0, 0, 1), rows[3]);
  EXPECT_EQ(D3DXVECTOR4(0, 1, 0, 2), rows[4]);
  EXPECT_EQ(D3DXVECTOR4(0, 0, 1, 3), rows[5]);
  // Bone 0 was never named and bone 5 was not found; both get the identity.
  for (int bone : {0, 5}) {
    EXPECT_EQ(D3DXVECTOR4(1, 0, 0, 0), rows[bone * 3]);
    EXPECT_EQ(D3DXVECTOR4(0, 0, 1, 0), rows[bone * 3 + 2]);
  }
  IDirect3DVertexBuffer9* stream = nullptr;
  UINT offset = 0, stride = 0;
  device_->GetStreamSource(2, &stream, &offset, &stride);
  EXPECT_EQ(mesh->m_pBoneInfoBuffer->m_pBuffer, stream);
  // Three float weights and four index bytes make 16 bytes.
  EXPECT_EQ(16u, stride);
  // GetStreamSource adds a reference, which is given back here.
  if (stream) stream->Release();
}

TEST_F(Meshes, SmoothNormalsAverageFaceNormalsOfCoincidentPositions) {
  // Two triangles folded along the shared edge x = 0, each with its own copy of the edge.
  std::vector<PlainVertex> vertices = {
      {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), 0, 0}, {D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 0), 0, 0},
      {D3DXVECTOR3(-1, 0, 1), D3DXVECTOR3(0, 0, 0), 0, 0}, {D3DXVECTOR3(0.00001f, 0, 0), D3DXVECTOR3(0, 0, 0), 0, 0},
      {D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 0), 0, 0}, {D3DXVECTOR3(1, 0, 1), D3DXVECTOR3(0, 0, 0), 0, 0}};
  // The second triangle is wound 3, 5, 4 so that its normal also points to positive z. Wound the
  // other way, the z parts would cancel at the edge. Passing 2 keeps the vertex numbers valid for
  // the lookups below.
  Mesh* mesh = Make("Fold", {PackMesh(vertices, {0, 1, 2, 3, 5, 4})}, 2)->GetMesh(0);
  mesh->ComputeSmoothNormals();
  auto normal = [&](int i) {
    // The normal starts 12 bytes into each 32-byte vertex.
    return *reinterpret_cast<const D3DXVECTOR3*>(mesh->m_SmoothedVertices.data() + i * 32 + 12);
  };
  // Face normals (0.71, 0, 0.71) and (-0.71, 0, 0.71) meet at the shared edge.
  EXPECT_NEAR(0.0f, normal(1).x, 1e-5f);
  // The x parts, 0.71 and -0.71, cancel and the z parts add up, so normalising gives (0, 0, 1).
  EXPECT_NEAR(1.0f, normal(1).z, 1e-5f);
  EXPECT_EQ(normal(1), normal(4));
  // Vertex 2 belongs to the first triangle alone and keeps that triangle's normal.
  EXPECT_NEAR(0.7071068f, normal(2).x, 1e-5f);
  EXPECT_NEAR(0.7071068f, normal(2).z, 1e-5f);
  // 0.00001 quantises to position 0 like the first vertex.
  EXPECT_EQ(normal(0), normal(3));
}

}  // namespace

// With a material effect the mesh is drawn once per pass and the hook is told the pass number.
// With the effect switched off the mesh is drawn once and no pass begins.
TEST_F(Meshes, MaterialEffectSwitchSkipsTheMaterialsPassesAndTheBeginPassHookSeesEach) {
  Mesh* mesh = Make("Quad", {GridMesh(2, 1)})->GetMesh(0);
  Technique technique;
  technique.m_Passes.resize(2);
  std::vector<int> seen;
  technique.SetBeginPassHook([&seen](const Technique&, int pass) { seen.push_back(pass); });
  Material material;
  material.m_Effect.m_pTechnique = &technique;
  // Marked valid and not dirty so that the hand-made technique is used as it stands.
  material.m_Effect.m_bTechniqueValid = true;
  material.m_bDirty = false;
  mesh->SetMaterial(&material);
  EXPECT_EQ(&material, mesh->GetMaterial());
  device_->BeginScene();
  mesh->RenderPasses(device_);
  EXPECT_EQ((std::vector<int>{0, 1}), seen);
  EXPECT_EQ(2u, g_nDrawCalls);
  seen.clear();
  mesh->m_bUseMaterialEffect = false;
  mesh->RenderPasses(device_);
  device_->EndScene();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(3u, g_nDrawCalls);
  // A copy of the technique keeps the hook.
  Technique copy(technique);
  // The hook receives the number it is given, even though the technique has just two passes.
  copy.ApplyPass(5);
  EXPECT_EQ((std::vector<int>{5}), seen);
  // The technique is a local variable, so the material drops its pointer before either is
  // destroyed.
  material.m_Effect.m_pTechnique = nullptr;
}

TEST_F(Meshes, SetMaterialFollowsTheTransparencyOfTheNewMaterial) {
  Mesh* mesh = Make("Quad", {GridMesh(2, 1)})->GetMesh(0);
  Material opaque, blended;
  blended.m_Effect.m_Slots[kSlotAlpha].present = true;
  // The transparent material comes first, so the next call has to clear the flag and not merely
  // leave it unset.
  mesh->SetMaterial(&blended);
  EXPECT_TRUE(mesh->IsTransparent());
  mesh->SetMaterial(&opaque);
  EXPECT_FALSE(mesh->IsTransparent());
  // A null material is accepted and counts as opaque.
  mesh->SetMaterial(nullptr);
  EXPECT_FALSE(mesh->IsTransparent());
  EXPECT_EQ(nullptr, mesh->GetMaterial());
}
