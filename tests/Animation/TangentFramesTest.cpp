/*
 * Checks how a mesh gets its tangent frames, from a cached pair of files or else from the
 * generator, and what splitting shared vertices does to its buffers. A test packs a small mesh,
 * may write a pair into the program's cache folder, starts the build and compares vertex, index
 * and frame buffers with bytes put together by the helpers. The .mend file carries the split and
 * the .tbn file the frames. The cache switch and the folders are state of the whole process, so
 * what one test changes has to be undone before the next.
 */
#include <Material.h>
#include <MaterialEffect.h>
#include <Storage.h>
#include <TangentCache.h>
#include <TangentFrameGenerator.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <TestSupport.h>

#include <cstdio>

#include "../Scene/MeshTestSupport.h"

namespace {

// Copies the raw memory of the values, so the bytes follow the byte order of the machine that runs
// the test.
std::string Uint32s(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values) out.append(reinterpret_cast<const char*>(&v), 4);
  return out;
}

// n, remap[n], m, indices[m].
std::string Mend(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& indices) {
  // With five remap entries and six indices this gives 4 + 20 + 4 + 24 = 52 bytes, the size the
  // cases with a short and a long file are built around.
  std::string out = Uint32s({static_cast<uint32_t>(remap.size())});
  out += Bytes(remap.data(), remap.size() * 4);
  out += Uint32s({static_cast<uint32_t>(indices.size())});
  return out + Bytes(indices.data(), indices.size() * 4);
}

// n frames whose tangent x and binormal y are `base` + i.
std::string Frames(unsigned n, float base) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // Eight floats, 32 bytes: tangent and its fourth value, then binormal and w. As the numbers
    // differ from vertex to vertex, a frame stored in the wrong place shows up in a byte
    // comparison.
    const float frame[8] = {base + i, 0, 0, 1, 0, base + i, 0, 1};
    out += Bytes(frame, sizeof(frame));
  }
  return out;
}

// The unit quad, texture coordinates along x and y, facing -z.
ScenePack::Mesh Quad() {
  // Both triangles use the diagonal 0-2. A packed vertex takes 32 bytes (position 12, normal 12,
  // texture pair 8), which is the stride the tests below count with.
  return PackMesh({{D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, -1), 0, 0},
                   {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 0, -1), 1, 0},
                   {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(0, 0, -1), 1, 1},
                   {D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, -1), 0, 1}},
                  {0, 1, 2, 0, 2, 3});
}

// Two quads whose texture u is mirrored at the shared edge.
ScenePack::Mesh MirroredStrip() {
  // Row by row, vertex y * 3 + x: 0 to 2 at the bottom, 3 to 5 above them. Texture u runs 0, 1, 0
  // from left to right, so the shared edge is vertices 1 and 4.
  std::vector<PlainVertex> vertices;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      vertices.push_back({D3DXVECTOR3(float(x), float(y), 0), D3DXVECTOR3(0, 0, -1), x == 1 ? 1.0f : 0.0f, float(y)});
  return PackMesh(vertices, {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4});
}

std::vector<float> FrameFloats(const Mesh* mesh) {
  const auto& buffer = mesh->m_pTangentBuffers[0];
  // An unfilled slot gives an empty list, so a caller's size check fails instead of a null buffer
  // being read.
  if (!buffer) return {};
  const float* f = reinterpret_cast<const float*>(buffer->m_pData);
  return std::vector<float>(f, f + buffer->m_Size / 4);
}

// Gives the tests a program folder with a "Tangents" subfolder and takes the files they wrote away
// again. The folder is shared by the suite, the list of written files belongs to one test.
class TangentFrames : public MeshDeviceTest {
 protected:
  static void SetUpTestSuite() {
    // One program folder for the whole process: the cache folder is found once.
    static const std::string folder = TestSupport::MakeScratchFolder("program");
    // The path is made once and then reused, even if the suite is set up again in a repeated run.
    program_ = folder;
    Platform::SetProgramFolder(Platform::WindowsPath(program_));
  }

  void SetUp() override {
    MeshDeviceTest::SetUp();
    // Turned on per test and off again in TearDown, because the switch outlives the fixture and
    // would reach later suites.
    UseTangentCaches = true;
  }
  void TearDown() override {
    UseTangentCaches = false;
    // A leftover pair would change other tests: a Bus_01_010 file beside the program would win
    // over the resource that another test expects to load.
    for (const std::string& path : written_) std::remove(path.c_str());
    MeshDeviceTest::TearDown();
  }

  void WriteCache(const std::string& name, const std::string& bytes) {
    const std::string path = program_ + "/Tangents/" + name;
    TestSupport::WriteFile(path, bytes);
    // Remembered for TearDown; a file written past this helper into the program folder would stay
    // there.
    written_.push_back(path);
  }

  // Meshes keep the pack order (two mesh frames: no optimisation).
  Mesh* MakeMesh(const std::string& name, const ScenePack::Mesh& record) {
    return Make(name, {record}, 2)->GetMesh(0);
  }

  static std::string program_;
  std::vector<std::string> written_;
};
std::string TangentFrames::program_;

TEST_F(TangentFrames, CacheNamesJoinOwnerIndexAndExtension) {
  // The third argument adds the "s" of smoothing mode, the fourth picks the frame file instead of
  // the split file.
  EXPECT_EQ("Bus_01_010.mend", GetTangentCacheName("Bus_01_01", 0, false, false));
  EXPECT_EQ("Bus_01_010.tbn", GetTangentCacheName("Bus_01_01", 0, false, true));
  EXPECT_EQ("Bus_01_0112.mends", GetTangentCacheName("Bus_01_01", 12, true, false));
  EXPECT_EQ("Bus_01_010.tbns", GetTangentCacheName("Bus_01_01", 0, true, true));
  // Names meet.
  EXPECT_EQ(GetTangentCacheName("A_1", 10, false, false), GetTangentCacheName("A_11", 0, false, false));
}

TEST_F(TangentFrames, ResourcePairSplitsTheMeshAndFillsStreamOne) {
  Mesh* mesh = MakeMesh("Bus_01_01", Quad());
  // Taken before the build, which replaces the vertex bytes by the split ones.
  const std::vector<BYTE> before = mesh->GetVertexBytes();
  mesh->InitTangentSpace();

  EXPECT_EQ(5u, mesh->GetNumVertices());
  EXPECT_EQ(2u, mesh->GetNumFaces());
  // Entry i names the old vertex that new vertex i is copied from, so the last entry makes vertex
  // 4 a copy of vertex 1.
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 1}), mesh->m_TangentVertexRemap);
  ASSERT_TRUE(mesh->m_pTangentBuffers[0]);
  EXPECT_FALSE(mesh->m_pTangentBuffers[1]);
  EXPECT_EQ(Frames(5, 1.0f), Bytes(mesh->m_pTangentBuffers[0]->m_pData, mesh->m_pTangentBuffers[0]->m_Size));
  EXPECT_EQ(DWORD(0xA0200), mesh->m_pTangentBuffers[0]->m_Desc);
  EXPECT_EQ("Bus_01_01_mesh00", mesh->m_pTangentBuffers[0]->m_Name);
  EXPECT_EQ(DWORD(D3DUSAGE_WRITEONLY), mesh->m_pTangentBuffers[0]->m_Usage);

  // Vertex 4 copies vertex 1, in the CPU copy and the new vertex buffer.
  ASSERT_EQ(5u * 32, mesh->GetVertexBytes().size());
  EXPECT_EQ(Bytes(before.data() + 32, 32), Bytes(mesh->GetVertexBytes().data() + 4 * 32, 32));
  EXPECT_EQ(Bytes(mesh->GetVertexBytes().data(), 5 * 32), Bytes(mesh->m_pVertexBuffer->m_pData, 5 * 32));
  // The first triangle now uses 4 where it had 1. No triangle refers to vertex 1 any more, yet it
  // keeps its place, so the other indices need no change.
  const std::vector<uint16_t> indices = {0, 4, 2, 0, 2, 3};
  EXPECT_EQ(D3DFMT_INDEX16, mesh->m_pIndexBuffer->m_Desc);
  EXPECT_EQ(Bytes(indices.data(), 12), Bytes(mesh->m_pIndexBuffer->m_pData, mesh->m_pIndexBuffer->m_Size));
  EXPECT_EQ("", NewLog());
}

TEST_F(TangentFrames, SmoothingModeUsesItsOwnNamesSlotAndCopy) {
  // The two pairs differ in vertex count and in base (5 from 7.0, 4 from 9.0), so a mix-up of the
  // modes would show in the buffer size as well as in the values.
  WriteCache("Smooth0.mends", Mend({0, 1, 2, 3, 1}, {0, 4, 2, 0, 2, 3}));
  WriteCache("Smooth0.tbns", Frames(5, 7.0f));
  WriteCache("Smooth0.mend", Mend({0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}));
  WriteCache("Smooth0.tbn", Frames(4, 9.0f));
  Mesh* mesh = MakeMesh("Smooth", Quad());
  // Set before the build, since the mode decides which pair is read and which buffer slot is
  // filled.
  mesh->m_bSmoothingMode = true;
  mesh->InitTangentSpace();
  EXPECT_FALSE(mesh->m_pTangentBuffers[0]);
  ASSERT_TRUE(mesh->m_pTangentBuffers[1]);
  EXPECT_EQ(Frames(5, 7.0f), Bytes(mesh->m_pTangentBuffers[1]->m_pData, mesh->m_pTangentBuffers[1]->m_Size));
  // Both copies are split; the vertex buffer holds the smoothed one.
  ASSERT_EQ(5u * 32, mesh->m_SmoothedVertices.size());
  EXPECT_EQ(5u * 32, mesh->GetVertexBytes().size());
  EXPECT_EQ(Bytes(mesh->m_SmoothedVertices.data() + 32, 32), Bytes(mesh->m_SmoothedVertices.data() + 4 * 32, 32));
  EXPECT_EQ(Bytes(mesh->m_SmoothedVertices.data(), 5 * 32), Bytes(mesh->m_pVertexBuffer->m_pData, 5 * 32));
}

TEST_F(TangentFrames, ProgramCacheFolderWinsOverResourcesButTheWorkingFolderDoesNot) {
  // A pair in the working folder's "Tangents" is never consulted.
  const std::string working = TestSupport::MakeScratchFolder("working");
  // The frames tell the sources apart: base 50 is the working folder, 1 the resource and 20 the
  // program folder.
  TestSupport::WriteFile(working + "/Tangents/Bus_01_010.mend", Mend({0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}));
  TestSupport::WriteFile(working + "/Tangents/Bus_01_010.tbn", Frames(4, 50.0f));
  // The current folder belongs to the process, so it is kept here and put back at the end.
  const std::string previous = Platform::CurrentFolderPath();
  Platform::SetCurrentFolder(Platform::WindowsPath(working));
  Mesh* fromResource = MakeMesh("Bus_01_01", Quad());
  fromResource->InitTangentSpace();
  EXPECT_EQ(Frames(5, 1.0f), Bytes(fromResource->m_pTangentBuffers[0]->m_pData, 5 * 32));

  // One beside the program wins over the resource.
  WriteCache("Bus_01_010.mend", Mend({0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}));
  WriteCache("Bus_01_010.tbn", Frames(4, 20.0f));
  // A second mesh is made from the same record because the first one already holds the resource's
  // split and frames.
  Mesh* fromFolder = MakeMesh("Bus_01_01", Quad());
  fromFolder->InitTangentSpace();
  EXPECT_EQ(4u, fromFolder->GetNumVertices());
  EXPECT_EQ(Frames(4, 20.0f), Bytes(fromFolder->m_pTangentBuffers[0]->m_pData, 4 * 32));
  Platform::SetCurrentFolder(previous);
}

TEST_F(TangentFrames, CacheFolderServesNoOtherAsset) {
  WriteCache("Probe.xml", "<Effect/>");
  // Called for its effect, so that the cache storage exists by the time the main storage is asked;
  // otherwise a miss would prove nothing.
  GetTangentCacheStorage();
  Storage::IStorageFile* file = Storage::GetMainStorage()->Open("Probe.xml");
  EXPECT_EQ(nullptr, file);
  // Reached with a file just when the check above has failed; the file is then still closed.
  if (file) Storage::GetMainStorage()->Close(file);
  // Find takes a pattern, hence the escaped dot, and is checked apart from Open because it is a
  // second way to reach the file.
  std::vector<std::string> found;
  EXPECT_FALSE(Storage::GetMainStorage()->Find("Probe\\.xml", &found));
}

TEST_F(TangentFrames, MeshWithoutCacheIsGeneratedSilently) {
  Mesh* mesh = MakeMesh("Plain_01", Quad());
  // No pair exists under this name, so the generator runs. The quad's texture runs one way
  // throughout, so nothing is split and the remap is the identity.
  mesh->InitTangentSpace();
  EXPECT_EQ(4u, mesh->GetNumVertices());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), mesh->m_TangentVertexRemap);
  const std::vector<float> frames = FrameFloats(mesh);
  ASSERT_EQ(32u, frames.size());
  for (int v = 0; v < 4; ++v)
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1}),
              std::vector<float>(frames.begin() + 8 * v, frames.begin() + 8 * v + 8));
  // An absent pair is a normal case and logs nothing, unlike a pair that is there but does not
  // fit.
  EXPECT_EQ("", NewLog());
}

TEST_F(TangentFrames, CachesThatDoNotFitAreRefusedAndTheGeneratorRuns) {
  // Fits the quad: five vertices from sources 0 to 3 and two whole triangles. The cases below
  // spoil it in one way at a time.
  const std::string goodMend = Mend({0, 1, 2, 3, 1}, {0, 4, 2, 0, 2, 3});
  struct Case {
    const char* what;
    std::string mend;
    std::string frames;  // empty: no .tbn
  };
  // The limits are hit exactly: index 5 with five vertices, source 4 in a mesh of vertices 0 to 3.
  // A count of 0x40000000 entries of 4 bytes makes 2^32 bytes, which is 0 in 32-bit arithmetic, so
  // the size check must not wrap. Four frames are 128 bytes where five vertices need 160.
  const Case cases[] = {
      {"short .mend", goodMend.substr(0, goodMend.size() - 4), Frames(5, 1)},
      {"long .mend", goodMend + "xxxx", Frames(5, 1)},
      {"index at n", Mend({0, 1, 2, 3, 1}, {0, 5, 2, 0, 2, 3}), Frames(5, 1)},
      {"remap beyond the vertices", Mend({0, 1, 2, 3, 4}, {0, 4, 2, 0, 2, 3}), Frames(5, 1)},
      {"partial triangle", Mend({0, 1, 2, 3, 1}, {0, 4, 2, 0}), Frames(5, 1)},
      {"count past the file", Uint32s({0x40000000u}), Frames(5, 1)},
      {".mend without .tbn", goodMend, ""},
      {"short .tbn", goodMend, Frames(4, 1)},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The files stay until TearDown, so a name per case keeps an earlier .tbn from completing the
    // pair that is meant to lack one.
    const std::string owner = "Refused_" + std::to_string(n++);
    WriteCache(owner + "0.mend", c.mend);
    if (!c.frames.empty()) WriteCache(owner + "0.tbn", c.frames);
    Mesh* mesh = MakeMesh(owner, Quad());
    // Kept to show that a refused pair leaves the vertices as they were, right up to the end of
    // the generated build.
    const std::vector<BYTE> vertices = mesh->GetVertexBytes();
    // Measured after the mesh is made, so the line count covers the load alone.
    const size_t before = NewLog().size();

    EXPECT_FALSE(mesh->LoadTangentCache(false)) << c.what;
    EXPECT_EQ(4u, mesh->GetNumVertices()) << c.what;
    EXPECT_TRUE(mesh->m_TangentVertexRemap.empty()) << c.what;
    EXPECT_FALSE(mesh->m_pTangentBuffers[0]) << c.what;
    const std::string log = NewLog().substr(before);
    EXPECT_EQ(1u, Count(log, "\n")) << c.what << ": " << log;
    // The text stops before the extension, as either file of the pair can be the one refused.
    EXPECT_NE(std::string::npos, log.find("Error: tangent cache \"" + owner + "0.")) << c.what << ": " << log;

    // The build then generates from the mesh's own vertices.
    mesh->BuildTangentSpace(false, false);
    EXPECT_EQ(4u, mesh->GetNumVertices()) << c.what;
    EXPECT_EQ(vertices, mesh->GetVertexBytes()) << c.what;
    EXPECT_EQ(32u, FrameFloats(mesh).size()) << c.what;
  }
}

TEST_F(TangentFrames, ZeroNormalReachesTheGeneratorAsUnitZ) {
  // The first two normals are too short to give a direction and are replaced by (0, 0, 1). The
  // third has length 1 (0.36 + 0.64) and has to arrive unchanged.
  ScenePack::Mesh record = PackMesh({{D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), 0, 0},
                                     {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 0, 1e-4f), 1, 0},
                                     {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(0, 0.6f, 0.8f), 1, 1}},
                                    {0, 1, 2});
  Mesh* mesh = MakeMesh("Flat", record);
  const std::vector<TangentGeneratorVertex> vertices = mesh->MakeGeneratorVertices();
  ASSERT_EQ(3u, vertices.size());
  for (int v = 0; v < 2; ++v)  // zero, and a squared length of 1e-8
    EXPECT_EQ((std::vector<float>{0, 0, 1}), std::vector<float>(vertices[v].normal, vertices[v].normal + 3));
  EXPECT_EQ((std::vector<float>{0, 0.6f, 0.8f}), std::vector<float>(vertices[2].normal, vertices[2].normal + 3));
  EXPECT_EQ(1.0f, vertices[2].s);
}

TEST_F(TangentFrames, BumpMapOnTheSecondSetBuildsFromIt) {
  // Position, normal and two uv pairs; set 0 is degenerate, set 1 runs along x and y.
  struct TwoSetVertex {
    D3DXVECTOR3 position, normal;
    float u0, v0, u1, v1;
  };
  std::vector<TwoSetVertex> vertices;
  for (int i = 0; i < 4; ++i) {
    // Gives the corners (0,0), (1,0), (1,1), (0,1) for i = 0 to 3, the same order as Quad.
    const float x = float(i == 1 || i == 2), y = float(i >= 2);
    vertices.push_back({D3DXVECTOR3(x, y, 0), D3DXVECTOR3(0, 0, -1), 0.5f, 0.5f, x, y});
  }
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  // Two texture pairs make the vertex 12 + 12 + 16 = 40 bytes, so reading the second pair depends
  // on the vertex format and not on a fixed 32-byte layout.
  const ScenePack::Mesh record = PackMesh(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 4,
                                          Bytes(vertices.data(), vertices.size() * sizeof(TwoSetVertex)), indices);

  for (int set : {0, 1}) {
    Mesh* mesh = MakeMesh("TwoSets", record);
    Material material;
    material.m_Effect.m_Bump.m_TexCoordIndex = static_cast<unsigned short>(set);
    mesh->m_pMaterial = &material;
    mesh->BuildTangentSpace(false, false);
    // The material is a local of this loop pass, so the mesh must let go of it before the pass
    // ends.
    mesh->m_pMaterial = nullptr;
    const std::vector<float> frames = FrameFloats(mesh);
    ASSERT_EQ(32u, frames.size());
    // w: set 1 gives every vertex a binormal, set 0 none.
    for (int v = 0; v < 4; ++v) EXPECT_EQ(set == 1 ? 1.0f : 0.0f, frames[8 * v + 7]) << set;
    // The tangent's direction is checked for set 1 alone; equal texture coordinates give set 0 no
    // direction to expect.
    if (set == 1) {
      EXPECT_EQ(1.0f, frames[0]);
    }
  }
}

TEST_F(TangentFrames, RenderPassesBindsTheFramesAndDrawsTheSplitCounts) {
  Mesh* mesh = MakeMesh("Strip", MirroredStrip());
  Technique technique;
  technique.m_Passes.resize(1);
  technique.m_Passes[0].m_VertexComponents[Pass::Tangent] = true;
  Material material;
  material.m_Effect.m_pTechnique = &technique;
  material.m_Effect.m_bTechniqueValid = true;
  material.m_bDirty = false;
  mesh->m_pMaterial = &material;

  const DWORD vsCode[] = {D3DVS_VERSION(3, 0), 0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexShader(vsCode, &vs));
  device_->SetVertexShader(vs);
  mesh->m_bSetFVF = false;
  // Drops earlier draws, so the log holds just the one made below.
  Platform::D3D9Testing::ClearDrawLog();
  device_->BeginScene();
  // InitTangentSpace is not called in this test: frames and split have to come out of RenderPasses
  // itself, before it draws.
  mesh->RenderPasses(device_);
  device_->EndScene();
  // Material and technique are locals, and a failing ASSERT below would leave the test at once, so
  // both pointers are cleared ahead of the checks.
  mesh->m_pMaterial = nullptr;
  material.m_Effect.m_pTechnique = nullptr;

  // The strip has 6 vertices; 1 and 4 on the mirrored edge are doubled, which makes 8. The four
  // triangles stay.
  EXPECT_EQ(8u, mesh->GetNumVertices());
  EXPECT_EQ(4u, mesh->GetNumFaces());
  const std::vector<Platform::D3D9Testing::DrawRecord> draws = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, draws.size());
  EXPECT_EQ(32u, draws[0].streams[1].stride);
  EXPECT_EQ(8u * 32, draws[0].streams[1].bytes.size());
  EXPECT_EQ(8u, draws[0].numVertices);
  EXPECT_EQ(4u, draws[0].primitiveCount);
  const std::vector<float> frames = FrameFloats(mesh);
  EXPECT_EQ(0, std::memcmp(frames.data(), draws[0].streams[1].bytes.data(), 8 * 32));
  device_->SetVertexShader(nullptr);
  vs->Release();
}

TEST_F(TangentFrames, SplitPastSixteenBitsGetsThirtyTwoBitIndices) {
  // A cache whose split copies take the quad to 65538 vertices.
  std::vector<uint32_t> remap(65538);
  // New vertices repeat the four corners: 65536 % 4 is 0 and 65537 % 4 is 1, so the indices
  // written below still describe the quad's two triangles.
  for (uint32_t i = 0; i < remap.size(); ++i) remap[i] = i % 4;
  WriteCache("Big0.mend", Mend(remap, {0, 65537, 2, 65536, 2, 3}));
  WriteCache("Big0.tbn", Frames(65538, 0.0f));
  Mesh* mesh = MakeMesh("Big", Quad());
  mesh->InitTangentSpace();
  EXPECT_EQ(65538u, mesh->GetNumVertices());
  EXPECT_EQ(D3DFMT_INDEX32, mesh->m_pIndexBuffer->m_Desc);
  const std::vector<uint32_t> indices = {0, 65537, 2, 65536, 2, 3};
  EXPECT_EQ(Bytes(indices.data(), 24), Bytes(mesh->m_pIndexBuffer->m_pData, mesh->m_pIndexBuffer->m_Size));
  // The count is reported as an error, once, although the mesh is still built with the wider
  // indices.
  EXPECT_EQ(1u, Count(NewLog(), "ERROR: Object Big mesh 0 has 65538 vertices"));
}

}  // namespace
