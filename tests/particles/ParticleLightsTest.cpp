// Garland light groups: jitter, effect choice, buffers and the draw on the
// software device, and the system's load and generate modes.
#include <DeviceStateManager.h>
#include <Log.h>
#include <Material.h>
#include <Object.h>
#include <ParticleLights.h>
#include <Storage.h>
#include <TuningControl.h>

#include <Engine/EffectManager.h>
#include <platform/d3d9_testing.h>

#include "PackWriter.h"
#include "SceneTestSupport.h"
#include "ScratchStorage.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Exercises groups of bulb lights from source positions to recorded draw calls, and the system
// that makes groups from a scene or from a file. A test puts values into the tuning control, binds
// a group to them, and renders; the group then builds jittered vertices, fills its buffer ranges
// and issues a draw, which the software device records for checking. Values meant for binding must
// be in the control before MakeGroup, while later changes go through Set so that the bound group
// hears of them. The system tests compare the groups themselves, by name, texture and light data.
ParticleLight Light(float x, float y, float z, float nx, float ny, float nz) { return {{x, y, z}, {nx, ny, nz}}; }

class ParticleLightsTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    EffectManager::Destroy();
    device_->BeginScene();
  }
  // Groups hold ranges from the vertex and index buffer managers, so the system and the single
  // group are freed before those managers are destroyed, and the device goes last.
  void TearDown() override {
    device_->EndScene();
    system_.reset();
    lights_.reset();
    CIndexBufferManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SoftwareDeviceTest::TearDown();
  }
  // A bound group of `count` lights in a row along x, normals up.
  CParticleLights* MakeGroup(unsigned count, bool noiseAllowed = false) {
    // Frees the group of an earlier call, so a pointer returned before is no longer valid.
    lights_.reset(new CParticleLights);
    for (unsigned i = 0; i < count; ++i) lights_->m_Lights.push_back(Light(float(i), 0, 0, 0, 0, 1));
    // Binding takes over values already in the control; this is how a test chooses the effect,
    // size or colour beforehand.
    lights_->BindTuning(&tuning_, "Garlands.Test", noiseAllowed);
    return lights_.get();
  }
  // Writing the stored value alone would not reach a group that is already bound; the notification
  // does that.
  void Set(const std::string& name, float value) {
    *tuning_.Get(name, value) = value;
    tuning_.OnValueChanged(name, value);
  }
  // Clearing first makes the returned records those of this one Render call.
  std::vector<Platform::D3D9Testing::DrawRecord> Draw(CParticleLights* lights) {
    Platform::D3D9Testing::ClearDrawLog();
    lights->Render();
    return Platform::D3D9Testing::DrawLog();
  }

  TuningControl tuning_;
  std::unique_ptr<CParticleLights> lights_;
  std::unique_ptr<CParticleLightsSystem> system_;
};

TEST_F(ParticleLightsTest, JitterFollowsTheNormalAndItsCrossAxes) {
  CParticleLights* lights = MakeGroup(0);
  // Replaces the empty list after binding, which works because vertices are not built until
  // BuildVertices or Render.
  lights->m_Lights = {Light(1, 2, 3, 1, 0, 0), Light(0, 0, 0, 0, 0, 1)};
  lights->m_fNormalRange = 0.5f;
  lights->m_fSidewaysRange = 0.25f;
  lights->m_fHeightShift = 2;
  std::srand(7);
  // Repeats the order in which BuildVertices draws its numbers: two for the sideways axes, then
  // one along the normal. The same seed is set again below, so both sequences match.
  const float a1 = ParticleLightRandom(std::rand()), a2 = ParticleLightRandom(std::rand()),
              d = ParticleLightRandom(std::rand());
  // The first light uses up its three numbers even though its sideways axes are zero. Were they
  // skipped there, the second light would get a1, a2 and d instead of these.
  const float b1 = ParticleLightRandom(std::rand()), b2 = ParticleLightRandom(std::rand()),
              e = ParticleLightRandom(std::rand());
  std::srand(7);
  lights->BuildVertices();
  ASSERT_EQ(2u, lights->m_Jittered.size());
  // Along x: t and b are zero, only the normal shift remains.
  const ParticleLightPoint p = lights->m_Jittered[0].position;
  // Source x is 1, the height shift adds 2 along the normal, and the random part adds at most 0.5
  // either way.
  EXPECT_FLOAT_EQ(1 + 2 + 0.5f * d, p.x);
  EXPECT_EQ(2.0f, p.y);
  EXPECT_EQ(3.0f, p.z);
  (void)a1, (void)a2;
  // Up: t = (0, 1, 0), b = n x t = (-1, 0, 0).
  const ParticleLightPoint q = lights->m_Jittered[1].position;
  // The first number scales t and the second scales b. As b points along -x, the second one shows
  // up here with its sign turned.
  EXPECT_FLOAT_EQ(-b2 * 0.25f, q.x);
  EXPECT_FLOAT_EQ(b1 * 0.25f, q.y);
  EXPECT_FLOAT_EQ(2 + 0.5f * e, q.z);
  EXPECT_EQ(1.0f, lights->m_Jittered[1].normal.z);
  // The random mapping covers [-1, 1].
  EXPECT_EQ(-1.0f, ParticleLightRandom(0));
  EXPECT_NEAR(1.0f, ParticleLightRandom(32767), 1e-4f);
  // Zero ranges keep the source positions.
  lights->m_fNormalRange = lights->m_fSidewaysRange = lights->m_fHeightShift = 0;
  lights->BuildVertices();
  EXPECT_EQ(1.0f, lights->m_Jittered[0].position.x);
  EXPECT_EQ(0.0f, lights->m_Jittered[1].position.x);
  EXPECT_EQ(0.0f, lights->m_Jittered[1].position.z);
}

TEST_F(ParticleLightsTest, BlinkNoiseChoosesTheEffectOnlyWhenAllowed) {
  // The switch lies strictly above 0.5: exactly 0.5 still gives the plain effect, and a float just
  // above it gives the noise effect. Without permission even 1 changes nothing.
  struct Case {
    float value;
    bool allowed;
    const char* effect;
  } cases[] = {{0.5f, true, "ParticleLights"},
               {0.5000001f, true, "ParticleLightsNoise"},
               {0.5000001f, false, "ParticleLights"},
               {1, false, "ParticleLights"}};
  for (const Case& c : cases) {
    *tuning_.Get("Garlands.Test.UseBlinkNoise", 0) = c.value;
    CParticleLights* lights = MakeGroup(1, c.allowed);
    EXPECT_EQ(c.effect, lights->m_pMaterial->m_Effect.m_EffectNameTemplate) << c.value << c.allowed;
    EXPECT_TRUE(lights->m_bRebind);
    // Clears the links under this prefix before the next round frees the group and binds a new one
    // with the same names.
    tuning_.RemoveParameterLinks("Garlands.Test");
  }
}

TEST_F(ParticleLightsTest, OnlyAChangeAboveTwoToTheMinus23RebuildsWithoutReallocating) {
  *tuning_.Get("Garlands.Test.PositionDistortionRange", 0) = 0.002f;
  CParticleLights* lights = MakeGroup(3);
  ASSERT_EQ(1u, Draw(lights).size()) << MainLog->GetText();
  ASSERT_TRUE(lights->m_bBuilt);
  const auto vertices = lights->m_pVertices;
  // A copy, because the rebuild below overwrites m_Jittered.
  const std::vector<ParticleLight> first = lights->m_Jittered;
  // 2 to the minus 23 is about 1.19e-7, so a change of 1e-7 stays below the limit and the built
  // vertices are kept.
  Set("Garlands.Test.PositionDistortionRange", 0.002f + 1e-7f);
  EXPECT_TRUE(lights->m_bBuilt);
  // A change of 0.001 is far above the limit. It only marks the group; the next Render does the
  // rebuild.
  Set("Garlands.Test.PositionDistortionRange", 0.003f);
  EXPECT_FALSE(lights->m_bBuilt);
  ASSERT_EQ(1u, Draw(lights).size());
  EXPECT_TRUE(lights->m_bBuilt);
  // The number of lights is the same, so the rebuild writes into the range the group already has.
  EXPECT_EQ(vertices, lights->m_pVertices);
  EXPECT_EQ(3, lights->m_nAllocated);
  bool moved = false;
  // With normals pointing up, the sideways range shifts x and y, so y is where a rebuild shows.
  // One moved light is enough, as a single new value could fall near the old one.
  for (size_t i = 0; i < 3; ++i) moved |= first[i].position.y != lights->m_Jittered[i].position.y;
  EXPECT_TRUE(moved);
}

TEST_F(ParticleLightsTest, OneDrawOfTwoRangesWithTheCarriersWorldMatrixAndEveryStatePopped) {
  CParticleLights* lights = MakeGroup(5);
  DeviceStateManager* states = DeviceStateManager::Instance();
  const DWORD zwrite = states->GetRenderState(D3DRS_ZWRITEENABLE);
  auto log = Draw(lights);
  ASSERT_EQ(1u, log.size()) << MainLog->GetText();
  const auto& draw = log[0];
  // Each light is a quad of 4 vertices and 2 triangles: 5 lights give 20 and 10.
  EXPECT_EQ(20u, draw.numVertices);
  EXPECT_EQ(10u, draw.primitiveCount);
  EXPECT_EQ(32u, draw.streams[0].stride);
  EXPECT_EQ(D3DFMT_INDEX32, draw.indexFormat);
  // The range keeps its offset in bytes, while the draw counts 4-byte indices.
  EXPECT_EQ(lights->m_pIndices->m_Offset / 4, draw.startIndex);
  EXPECT_EQ("LightParticles", lights->m_pVertices->m_Name);
  EXPECT_EQ("LightParticles", lights->m_pIndices->m_Name);
  // A light takes 4 vertices of 32 bytes, 128 in all, and 6 indices of 4 bytes, 24 in all.
  EXPECT_EQ(5u * 128u, lights->m_pVertices->m_Size);
  EXPECT_EQ(5u * 24u, lights->m_pIndices->m_Size);
  const uint32_t* indices = reinterpret_cast<const uint32_t*>(draw.indices.data());
  // The second light repeats the pattern of the first with 4 added, for instance 0, 3, 1 becomes
  // 4, 7, 5.
  const uint32_t expected[12] = {0, 3, 1, 1, 3, 2, 4, 7, 5, 5, 7, 6};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(expected[i], indices[i]) << i;
  const auto* vertex = reinterpret_cast<const ParticleLightVertex*>(draw.streams[0].bytes.data());
  EXPECT_EQ(1.0f, vertex[2].u);
  EXPECT_EQ(1.0f, vertex[2].v);
  EXPECT_EQ(0.0f, vertex[3].u);
  EXPECT_EQ(1.0f, vertex[3].nz);
  // A destination factor of one keeps the picture and adds the bulbs to it, and with depth writes
  // off they do not hide each other.
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), draw.renderStates[D3DRS_DESTBLEND]);
  EXPECT_EQ(static_cast<DWORD>(FALSE), draw.renderStates[D3DRS_ZWRITEENABLE]);
  // Registers 0-3 hold the world matrix's columns: the identity.
  ASSERT_GE(draw.vertexShaderConstants.size(), 16u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r == c ? 1.0f : 0.0f, draw.vertexShaderConstants[r * 4 + c]);
  // Render must leave the state stack as it found it, or its blend and depth states would leak
  // into later draws.
  EXPECT_EQ(0, states->GetPushLevel());
  EXPECT_EQ(zwrite, states->GetRenderState(D3DRS_ZWRITEENABLE));

  Object carrier("Carrier");
  D3DXMatrixTranslation(&carrier.m_World, 3, 4, 5);
  lights->m_pCarrier = &carrier;
  log = Draw(lights);
  ASSERT_EQ(1u, log.size());
  // Each register holds one column of the matrix, so the translation from the fourth row lands in
  // the last component of registers 0, 1 and 2, at floats 3, 7 and 11.
  EXPECT_EQ(3.0f, log[0].vertexShaderConstants[3]);
  EXPECT_EQ(4.0f, log[0].vertexShaderConstants[7]);
  EXPECT_EQ(5.0f, log[0].vertexShaderConstants[11]);
  // A carrier moved between frames moves the lights.
  D3DXMatrixTranslation(&carrier.m_World, -1, 0, 0);
  // Nothing was marked as changed since the last draw; the matrix is read from the carrier in each
  // Render, and the vertices stay in the carrier's frame.
  log = Draw(lights);
  EXPECT_EQ(-1.0f, log[0].vertexShaderConstants[3]);
}

TEST_F(ParticleLightsTest, TheBulbsLightTheTargetAroundTheirPlaces) {
  *tuning_.Get("Garlands.Test.ParticleSize", 0) = 4;
  *tuning_.Get("Garlands.Test.Color.r", 0) = 1;
  *tuning_.Get("Garlands.Test.Color.g", 0) = 1;
  *tuning_.Get("Garlands.Test.Color.b", 0) = 1;
  CParticleLights* lights = MakeGroup(1);
  IDirect3DTexture9* white = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white, nullptr));
  D3DLOCKED_RECT locked;
  white->LockRect(0, &locked, nullptr, 0);
  // Writing 16 texels in one run relies on rows of 4 texels at 4 bytes following each other
  // without padding.
  for (int i = 0; i < 16; ++i) static_cast<DWORD*>(locked.pBits)[i] = 0xFFFFFFFF;
  white->UnlockRect(0);
  // With a white texture the result depends on the tuned colour, here full in red, green and blue.
  lights->SetTexture(white);
  D3DXMATRIX view, projection;
  // The camera looks straight at the light in the origin, which therefore falls on the middle of
  // the 16 by 16 target.
  const D3DXVECTOR3 eye(0, -10, 0), at(0, 0, 0), up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.1f, 500.0f);
  DeviceStateManager::Instance()->SetTransform(D3DTS_VIEW, &view);
  DeviceStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  ASSERT_EQ(1u, Draw(lights).size());
  IDirect3DSurface9* target = nullptr;
  device_->GetRenderTarget(0, &target);
  IDirect3DSurface9* copy = nullptr;
  // The target is copied into a system memory surface of the same size and format, because that
  // one can be locked for reading.
  device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  device_->GetRenderTargetData(target, copy);
  copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  const DWORD* pixels = static_cast<const DWORD*>(locked.pBits);
  // Pitch is in bytes and the pointer steps in 4-byte pixels, hence the division. Both values are
  // read out before the unlock ends access to the memory.
  const DWORD centre = pixels[8 * locked.Pitch / 4 + 8], corner = pixels[0];
  copy->UnlockRect();
  copy->Release();
  // GetRenderTarget added a reference, which has to be given back before the device is torn down.
  target->Release();
  EXPECT_EQ(0xFFFFFFu, centre & 0xFFFFFF);
  EXPECT_EQ(0u, corner & 0xFFFFFF);
}

TEST_F(ParticleLightsTest, BlinkingBulbsDrawWithTheNoiseEffect) {
  *tuning_.Get("Garlands.Test.UseBlinkNoise", 0) = 1;
  *tuning_.Get("Garlands.Test.ParticleSize", 0) = 0.2f;
  *tuning_.Get("Garlands.Test.BlinkNoise.LightAmplitude", 0) = 0.5f;
  *tuning_.Get("Garlands.Test.BlinkNoise.LightShift", 0) = 0.5f;
  CParticleLights* lights = MakeGroup(4, true);
  const size_t start = MainLog->GetText().size();
  const auto log = Draw(lights);
  ASSERT_EQ(1u, log.size()) << MainLog->GetText().substr(start);
  EXPECT_NE(nullptr, log[0].vertexShader);
  EXPECT_EQ(16u, log[0].numVertices);
  ASSERT_NE(nullptr, lights->m_pMaterial->GetTechnique());
  EXPECT_EQ(std::string::npos, MainLog->GetText().find("FAILED", start)) << MainLog->GetText().substr(start);
  // The amplitude reached its register under the group's prefix.
  ASSERT_GE(log[0].vertexShaderConstants.size(), 18u * 4);
  // Register 17 starts at float 17 * 4 = 68, so the log needs at least 18 registers, as checked
  // above.
  EXPECT_EQ(0.5f, log[0].vertexShaderConstants[17 * 4]);
}

TEST_F(ParticleLightsTest, AMissingEffectSkipsTheDrawAndLogsOnce) {
  CParticleLights* lights = MakeGroup(2);
  // Swaps the name after binding, since binding chooses the effect itself and would overwrite it.
  lights->m_pMaterial->SetEffectNameTemplate("NoSuchEffect");
  const size_t start = MainLog->GetText().size();
  EXPECT_TRUE(Draw(lights).empty());
  // The second frame shows that the message is not written again.
  EXPECT_TRUE(Draw(lights).empty());
  const std::string log = MainLog->GetText().substr(start);
  const std::string line = "Particle lights \"Garlands.Test\": no effect \"NoSuchEffect\" to draw with\n";
  const size_t first = log.find(line);
  ASSERT_NE(std::string::npos, first) << log;
  EXPECT_EQ(std::string::npos, log.find(line, first + 1)) << log;
  // A skipped draw has to leave the state stack balanced as well.
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
}

TEST_F(ParticleLightsTest, ARangeWithoutMemoryDrawsNothingAndStaysDirty) {
  CParticleLights* lights = MakeGroup(2);
  ASSERT_EQ(1u, Draw(lights).size());
  // Makes a rebuild necessary; otherwise the next Render could use the indices and vertices it
  // already has.
  Set("Garlands.Test.NormalDistortionRange", 1);
  // Taking away the data pointer imitates a range that got no memory. It is kept here and put back
  // below, so the range is whole again when it is freed.
  BYTE* data = lights->m_pIndices->m_pData;
  lights->m_pIndices->m_pData = nullptr;
  EXPECT_TRUE(Draw(lights).empty());
  // The flag must survive the failed frame, because it is what makes the next Render try to fill
  // the buffers again.
  EXPECT_TRUE(lights->m_bBuffersDirty);
  lights->m_pIndices->m_pData = data;
  EXPECT_EQ(1u, Draw(lights).size());
  EXPECT_FALSE(lights->m_bBuffersDirty);
}

TEST_F(ParticleLightsTest, TheLaterGroupOfANameStaysAndAMissingTextureGivesTheBulb) {
  std::vector<ParticleLightGroup> groups(3);
  // Two groups of one name compete for a single entry in the map; they differ in their number of
  // lights, so the test can tell which one stayed.
  groups[0].name = groups[1].name = "Garland_a";
  groups[2].name = "Garland_b";
  for (ParticleLightGroup& group : groups) group.texture = group.name + ".png";
  groups[0].positions = {{1, 1, 1}};
  groups[0].normals = {{0, 0, 1}};
  groups[1].positions = {{2, 2, 2}, {3, 3, 3}};
  groups[1].normals = {{0, 0, 1}, {0, 0, 1}};
  system_.reset(new CParticleLightsSystem);
  system_->AddGroups(groups, "Garlands", &tuning_, false);
  ASSERT_EQ(2u, system_->m_Groups.size());
  CParticleLights* a = system_->m_Groups["Garland_a"].get();
  ASSERT_EQ(2u, a->m_Lights.size());
  EXPECT_EQ(2.0f, a->m_Lights[0].position.x);
  ASSERT_NE(nullptr, a->m_pTexture);
  D3DSURFACE_DESC desc;
  a->m_pTexture->GetLevelDesc(0, &desc);
  EXPECT_EQ(32u, desc.Width);
  // Group and material must share one texture object, so that the draw uses the fallback too.
  EXPECT_EQ(a->m_pTexture.Get(), a->m_pMaterial->m_Effect.m_Diffuse.m_Textures.at(0));
  EXPECT_EQ("Garlands.Garland_b", system_->m_Groups["Garland_b"]->m_Prefix);
  EXPECT_TRUE(tuning_.Exists("Garlands.Garland_a.UseBlinkNoise"));
}

TEST_F(ParticleLightsTest, GenerateModeWritesAFileThatLoadModeReadsIntoTheSameGroups) {
  TestSupport::ScratchStorage data("garlands");
  ScenePack::Scene pack;
  D3DXMATRIX m;
  D3DXMatrixRotationX(&m, 0.5f);
  // Set after the rotation call, which fills the whole matrix and would wipe the translation.
  m._41 = 1, m._42 = 2, m._43 = 3;
  PackWriter::AddNode(pack, "Instance1#Light#Garland arch", "", {{0, m}});
  D3DXMatrixTranslation(&m, 4, 5, 6);
  PackWriter::AddNode(pack, "Instance2#Light#Garland arch", "", {{0, m}});
  PackWriter::AddNode(pack, "Instance3#Light#Garland_base", "", {{0, m}});
  // This name has two fields and the next none, so neither becomes a light: five nodes give three
  // lights.
  PackWriter::AddNode(pack, "Instance4#Light", "", {{0, m}});
  PackWriter::AddNode(pack, "Lamp_01", "", {{0, m}});
  // The unnamed stream closes at the end of the statement, so the file is complete before Init
  // reads it.
  std::ofstream(data.Folder() + "/GarlandFixture.SSS", std::ios::binary) << PackWriter::Write(pack);
  const std::filesystem::path before = std::filesystem::current_path();
  // Init gets a bare name and writes its file relative to the current directory. The old directory
  // is restored right after, so other tests are not affected.
  std::filesystem::current_path(data.Folder());
  const size_t start = MainLog->GetText().size();
  system_.reset(new CParticleLightsSystem);
  system_->Init("GarlandFixture", &tuning_, true, false);
  std::filesystem::current_path(before);
  EXPECT_NE(std::string::npos, MainLog->GetText().find(" total number of particle lights: 3\n", start));
  std::ifstream in(data.Folder() + "/GarlandFixture.bin", std::ios::binary);
  // The extra brackets around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto groups = ReadParticleLightGroups(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(2u, groups.size());
  EXPECT_EQ("Garland_arch", groups[0].name);
  EXPECT_EQ("Garland_arch.png", groups[0].texture);
  EXPECT_EQ("Garland_base", groups[1].name);
  ASSERT_EQ(2u, groups[0].positions.size());
  EXPECT_EQ(1.0f, groups[0].positions[0].x);
  EXPECT_EQ(3.0f, groups[0].positions[0].z);
  // The normal is the third row of the marker's matrix. For a turn of 0.5 about x that row is (0,
  // -sin 0.5, cos 0.5), hence the changed sign.
  EXPECT_NEAR(std::sin(0.5f), groups[0].normals[0].y * -1.0f, 1e-6f);
  EXPECT_EQ(1.0f, groups[0].normals[1].z);

  CParticleLightsSystem loaded;
  // The third argument is now false, which reads the file written above instead of the scene.
  loaded.Init("GarlandFixture", &tuning_, false, false);
  EXPECT_NE(std::string::npos, MainLog->GetText().find(" loading pregenerated particle lights\n", start));
  ASSERT_EQ(2u, loaded.m_Groups.size());
  for (const auto& entry : system_->m_Groups) {
    const CParticleLights& other = *loaded.m_Groups.at(entry.first);
    // Equal sizes are required first, since the loop below indexes both lists by the same number.
    ASSERT_EQ(entry.second->m_Lights.size(), other.m_Lights.size());
    for (size_t i = 0; i < other.m_Lights.size(); ++i)
      EXPECT_EQ(0, std::memcmp(&entry.second->m_Lights[i], &other.m_Lights[i], sizeof(ParticleLight)));
  }
  // A missing file gives no groups and one line.
  CParticleLightsSystem none;
  none.Init("NoGarlands", &tuning_, false, false);
  EXPECT_TRUE(none.m_Groups.empty());
  EXPECT_NE(std::string::npos, MainLog->GetText().find("NoGarlands.bin", start));
}

}  // namespace
