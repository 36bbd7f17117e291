/*
 * These tests cover the less common work of a mesh: saving and reloading tangent data, exporting
 * vertices for the tangent generator, filling foreign vertex buffers, sorting triangles and
 * testing against frustum planes. The fixture points the program folder at a scratch folder before
 * a test saves anything, so cache files can be read back from there. Several tests write straight
 * into a mesh's public arrays and buffers and then check which of these copies a method used.
 */
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <cstring>
#include <filesystem>

#include "MeshTestSupport.h"
#include "TangentFrameGenerator.h"
#include "TestSupport.h"

namespace {

typedef D3DXVECTOR3 V;

class MeshExtras : public MeshDeviceTest {
 protected:
  void SetUp() override {
    MeshDeviceTest::SetUp();
    program_ = TestSupport::MakeScratchFolder("meshprogram");
    Platform::SetProgramFolder(Platform::WindowsPath(program_));
  }
  void TearDown() override {
    Platform::SetProgramFolder("");
    MeshDeviceTest::TearDown();
  }
  // Gives the mesh a tangent space of its own vertices, frames of bytes 0, 1, 2, ...
  static void FakeTangentSpace(Mesh* mesh, int variant) {
    // Four remap entries go with four frames of 32 bytes, and six indices make two triangles. The
    // buffer bytes run from 0 to 127, so a shifted or shortened copy can be seen.
    mesh->m_TangentVertexRemap = {0, 1, 2, 3};
    mesh->m_TangentIndices = {0, 2, 1, 1, 2, 3};
    mesh->m_pTangentBuffers[variant] = CVertexBufferManager::Instance()->CreateBuffer(
        4 * 32, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, true, "Frames");
    for (int i = 0; i < 4 * 32; ++i) mesh->m_pTangentBuffers[variant]->m_pData[i] = static_cast<BYTE>(i);
  }
  // The caller owns the returned buffer and has to release it.
  IDirect3DVertexBuffer9* Buffer(UINT size, DWORD fvf) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateVertexBuffer(size, 0, fvf, D3DPOOL_SYSTEMMEM, &buffer, nullptr));
    return buffer;
  }
  // Locks the whole buffer but copies size bytes from its start, so size must not exceed the
  // length it was created with.
  static std::vector<BYTE> Contents(IDirect3DVertexBuffer9* buffer, UINT size) {
    void* data = nullptr;
    buffer->Lock(0, 0, &data, D3DLOCK_READONLY);
    std::vector<BYTE> bytes(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
    buffer->Unlock();
    return bytes;
  }

  std::string program_;
};

TEST_F(MeshExtras, TangentCacheFilesInTheTangentsFolder) {
  GeomObject* house = Make("House", {GridMesh(1, 1), GridMesh(1, 1), GridMesh(1, 1)});
  // The mesh's index becomes part of the file name, so the third mesh of House is saved as House2.
  // Variant 1 adds an s to both extensions, and the check on House2.mend makes sure the plain name
  // isn't written too.
  Mesh* mesh = house->m_Meshes.at(2);
  FakeTangentSpace(mesh, 1);
  mesh->SaveTangentCache(1);
  std::string mend;
  // The index file is a run of 32-bit values: the count 4, the four remap entries, the count 6 and
  // the six indices, 48 bytes together. The frames go raw into the second file.
  for (uint32_t value : {4u, 0u, 1u, 2u, 3u, 6u, 0u, 2u, 1u, 1u, 2u, 3u}) mend.append(reinterpret_cast<char*>(&value), 4);
  EXPECT_EQ(mend, TestSupport::ReadFile(program_ + "/Tangents/House2.mends"));
  std::string frames;
  for (int i = 0; i < 4 * 32; ++i) frames.push_back(static_cast<char>(i));
  EXPECT_EQ(frames, TestSupport::ReadFile(program_ + "/Tangents/House2.tbns"));
  EXPECT_FALSE(std::filesystem::exists(program_ + "/Tangents/House2.mend"));

  // The renderer's reader takes the pair back into the same stream.
  mesh->m_TangentVertexRemap.clear();
  mesh->m_TangentIndices.clear();
  mesh->m_pTangentBuffers[1].reset();
  // The arrays and the buffer were emptied first, so what is found afterwards can only have come
  // from the two files.
  ASSERT_TRUE(mesh->LoadTangentCache(true));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), mesh->m_TangentVertexRemap);
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 1, 1, 2, 3}), mesh->m_TangentIndices);
  ASSERT_TRUE(mesh->m_pTangentBuffers[1]);
  EXPECT_EQ(frames, std::string(reinterpret_cast<const char*>(mesh->m_pTangentBuffers[1]->m_pData), frames.size()));
}

TEST_F(MeshExtras, TangentExportReadsItsOwnSource) {
  GeomObject* object = Make("Sheet", {GridMesh(1, 1)});
  Mesh* mesh = object->m_Meshes[0];
  PlainVertex* loaded = reinterpret_cast<PlainVertex*>(mesh->m_pVertices->data());
  // The two vertex copies are made to differ: the loaded one gets a zero normal at vertex 0, the
  // current buffer a moved vertex 3. Passing true exports from the loaded copy and false from the
  // current one.
  loaded[0].normal = V(0, 0, 0);
  PlainVertex* current = reinterpret_cast<PlainVertex*>(mesh->m_pVertexBuffer->m_pData);
  current[3].position = V(7, 8, 9);
  // One record is written per remap entry, in this order. Record 0 comes from vertex 3, record 1
  // from vertex 0, and entry 9 lies beyond the four vertices. A zero normal and a missing vertex
  // both end up with the normal (0, 0, 1).
  mesh->m_TangentVertexRemap = {3, 0, 9};

  std::vector<TangentGeneratorVertex> out;
  mesh->ExportTangentVertices(true, &out);
  ASSERT_EQ(3u, out.size());
  EXPECT_EQ(V(1, 1, 0), V(out[0].position));
  EXPECT_EQ(V(0, 0, -1), V(out[0].normal));
  EXPECT_EQ(1.0f, out[0].s);
  EXPECT_EQ(1.0f, out[0].t);
  EXPECT_EQ(V(0, 0, 1), V(out[1].normal));  // a zero normal
  EXPECT_EQ(V(0, 0, 0), V(out[2].position));  // beyond the vertices: an empty record
  EXPECT_EQ(V(0, 0, 1), V(out[2].normal));
  mesh->ExportTangentVertices(false, &out);
  EXPECT_EQ(V(7, 8, 9), V(out[0].position));

  // The generator's input reads the smoothed copy in smoothing mode.
  mesh->m_SmoothedVertices = *mesh->m_pVertices;
  reinterpret_cast<PlainVertex*>(mesh->m_SmoothedVertices.data())[0].position = V(5, 5, 5);
  mesh->m_bSmoothedBuilt = true;
  mesh->m_bSmoothingMode = true;
  const std::vector<TangentGeneratorVertex> generator = mesh->MakeGeneratorVertices();
  // The generator gets one record per mesh vertex, four here, although the remap holds three
  // entries.
  ASSERT_EQ(4u, generator.size());
  EXPECT_EQ(V(5, 5, 5), V(generator[0].position));
  // Smoothing mode doesn't affect the export, which still finds vertex 3 at (1, 1, 0).
  mesh->ExportTangentVertices(true, &out);
  EXPECT_EQ(V(1, 1, 0), V(out[0].position));
}

TEST_F(MeshExtras, NoTangentSpaceWritesNothingAndUnsafeNamesAreRefused) {
  GeomObject* plain = Make("Plain", {GridMesh(1, 1)});
  // Without tangent data the save writes no file and doesn't even create the folder.
  plain->m_Meshes[0]->SaveTangentCache(0);
  EXPECT_FALSE(std::filesystem::exists(program_ + "/Tangents"));

  // These names hold a path separator or a colon. The first would climb out of Tangents and put
  // Evil0.mend next to it, which is why that place is checked as well.
  for (const char* name : {"..\\Evil", "a/b", "c:d"}) {
    GeomObject* evil = Make(name, {GridMesh(1, 1)});
    FakeTangentSpace(evil->m_Meshes[0], 0);
    evil->m_Meshes[0]->SaveTangentCache(0);
    EXPECT_NE(std::string::npos, NewLog().find(std::string("Error: tangent cache of \"") + name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(program_ + "/Tangents"));
  EXPECT_FALSE(std::filesystem::exists(program_ + "/Evil0.mend"));
}

TEST_F(MeshExtras, FillVertexBufferCopiesOrConverts) {
  GeomObject* object = Make("Grid", {GridMesh(1, 1)});
  Mesh* mesh = object->m_Meshes[0];
  const std::vector<BYTE>& source = mesh->GetVertexBytes();
  ASSERT_EQ(4u * 32u, source.size());
  // The same FVF, and FVF 0: the smaller size, byte for byte.
  for (DWORD fvf : {kPlainFVF, DWORD(0)}) {
    // 40 bytes hold one 32-byte vertex and 8 bytes of the next, so the copy is cut by bytes and
    // not at a vertex boundary.
    IDirect3DVertexBuffer9* small = Buffer(40, fvf);
    EXPECT_EQ(D3D_OK, mesh->FillVertexBuffer(small));
    EXPECT_EQ(std::vector<BYTE>(source.begin(), source.begin() + 40), Contents(small, 40));
    small->Release();
    IDirect3DVertexBuffer9* large = Buffer(200, fvf);
    EXPECT_EQ(D3D_OK, mesh->FillVertexBuffer(large));
    // The source fills 128 of the 200 bytes. What follows them is left unchecked.
    const std::vector<BYTE> copied = Contents(large, 200);
    EXPECT_EQ(source, std::vector<BYTE>(copied.begin(), copied.begin() + 128));
    large->Release();
  }
  // Position and texture set into a two-vertex buffer of another layout.
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  // The target vertex has the position at 0, the colour at 12 and the texture set at 16, 24 bytes
  // in all. In the 32-byte source the texture set is at 24, after the normal. Two of the four
  // vertices fit, and the colour, which the source lacks, has a zero first byte.
  IDirect3DVertexBuffer9* other = Buffer(2 * 24, fvf);
  EXPECT_EQ(D3D_OK, mesh->FillVertexBuffer(other));
  const std::vector<BYTE> converted = Contents(other, 48);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(0, std::memcmp(&converted[v * 24], &source[v * 32], 12)) << v;
    EXPECT_EQ(0, std::memcmp(&converted[v * 24 + 16], &source[v * 32 + 24], 8)) << v;
    EXPECT_EQ(0, converted[v * 24 + 12]);
  }
  other->Release();
}

TEST_F(MeshExtras, SortTrianglesByMeanDistance) {
  GeomObject* object = Make("Strip", {GridMesh(3, 1)});
  Mesh* mesh = object->m_Meshes[0];
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  // Seen from far out on the negative x axis, mean x can stand in for distance. True sorts the far
  // triangles first, false the near ones.
  mesh->SortTriangles(V(-10, 0, 0), world, true);
  const uint16_t* indices = reinterpret_cast<const uint16_t*>(mesh->m_pIndexBuffer->m_pData);
  const std::vector<BYTE>& bytes = mesh->GetVertexBytes();
  auto meanX = [&](int t) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
      float x;
      std::memcpy(&x, &bytes[indices[3 * t + k] * 32], 4);
      sum += x;
    }
    return sum / 3;
  };
  // The grid has six triangles, and ties are allowed because triangles may share a mean.
  for (int t = 0; t + 1 < 6; ++t) EXPECT_GE(meanX(t), meanX(t + 1)) << t;
  mesh->SortTriangles(V(-10, 0, 0), world, false);
  for (int t = 0; t + 1 < 6; ++t) EXPECT_LE(meanX(t), meanX(t + 1)) << t;
}

TEST_F(MeshExtras, FrustumTestWithGivenPlanes) {
  GeomObject* object = Make("Box", {BoxMesh(V(-1, -1, -1), V(1, 1, 1))});
  Mesh* mesh = object->m_Meshes[0];
  D3DXPLANE planes[6] = {D3DXPLANE(1, 0, 0, 10), D3DXPLANE(-1, 0, 0, 10), D3DXPLANE(0, 1, 0, 10),
                         D3DXPLANE(0, -1, 0, 10), D3DXPLANE(0, 0, 1, 10), D3DXPLANE(0, 0, -1, 10)};
  EXPECT_TRUE(mesh->IsInFrustum(planes));
  // A point is inside when x - 5 is not negative. The box ends at x = 1, which gives -4. Moved by
  // 6 it reaches x = 7, which gives 2, so the test takes the object's current world matrix into
  // account.
  planes[0] = D3DXPLANE(1, 0, 0, -5);  // x > 5 only
  EXPECT_FALSE(mesh->IsInFrustum(planes));
  object->m_World = Translation(6, 0, 0);
  EXPECT_TRUE(mesh->IsInFrustum(planes));
}

}  // namespace
