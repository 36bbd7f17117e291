/*
 * Steps snowfall lists by hand and checks flakes, vertices and draws against worked numbers. The
 * list takes the step length it is given: the emitter turns it into new flakes, dead records are
 * reused before the array grows, and each flake is moved, wrapped into a window around the camera
 * and faded near its borders. The renderer steps its list, writes live flakes as quads into a
 * vertex buffer and issues one indexed draw. The list works through plain pointers to an emitter
 * and options that must outlive it, and its flakes read the camera and gravitation afresh at each
 * step.
 */
#include "ParticleTestSupport.h"

#include <DeviceStateManager.h>
#include <Storage.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A list stepped by hand on still options.
class SnowfallList : public SnowfallGlobalsTest {
 protected:
  // The options are filled and linked to the emitter before the list is built, because the list
  // keeps working on these two objects. It is declared last and so destroyed first.
  void SetUp() override {
    SnowfallGlobalsTest::SetUp();
    options = StillOptions();
    emitter.m_pOptions = &options;
    list.reset(new CSnowfallParticleSimpleList(&emitter, &options));
  }
  CSnowfallParticleOptions options;
  CSnowfallParticleEmitter emitter;
  std::unique_ptr<CSnowfallParticleSimpleList> list;
};

TEST_F(SnowfallList, EmitsTheRateTimesTheStepAndKeepsTheRemainder) {
  // The still options give 300 flakes a second, so 0.1 s yields 30 and uses up the time.
  list->Update(0.1f);
  EXPECT_EQ(30u, list->Size());
  EXPECT_NEAR(0.0f, emitter.m_fAccumulator, 1e-6f);
  // 0.05 s of 30 a second is 1.5 flakes: one now, the half kept.
  options.m_nParticlesPerSecond = 30;
  list->Update(0.05f);
  EXPECT_EQ(31u, list->Size());
  // The remainder is kept as time and not as a part of a flake: 0.05 s less one interval of 1/30 s
  // leaves about 0.0167 s.
  EXPECT_NEAR(0.05f - 1.0f / 30, emitter.m_fAccumulator, 1e-6f);
}

TEST_F(SnowfallList, ARateBelowOneEmitsNothingAndKeepsNoTime) {
  list->Update(1.0f);
  ASSERT_EQ(300u, list->CountAlive());
  // Zero would make the interval infinite and a negative rate would make it negative, so both are
  // treated as no emission. The accumulator is emptied, so no burst follows when the rate rises
  // again.
  for (int rate : {0, -5}) {
    options.m_nParticlesPerSecond = rate;
    list->Update(2.0f);
    EXPECT_EQ(300u, list->Size()) << rate;
    EXPECT_EQ(0.0f, emitter.m_fAccumulator) << rate;
  }
  // Existing flakes age and die (life 10 s).
  list->Update(7.0f);
  // The loop aged the flakes by 4 s and this step adds 7, past their life of 10 s. Size stays at
  // 300, because dying only marks a record and leaves it in the array.
  EXPECT_EQ(0u, list->CountAlive());
  EXPECT_EQ(300u, list->Size());
}

TEST_F(SnowfallList, DeadRecordsAreReusedBeforeTheArrayGrows) {
  options.m_fLifeTimeFrom = options.m_fLifeTimeTo = 1;
  list->Update(0.1f);  // 30 flakes, life 1 s
  // Stops emission so that the next step only ages the 30 flakes.
  options.m_nParticlesPerSecond = 0;
  list->Update(1.5f);  // all dead
  EXPECT_EQ(30u, list->Size());
  EXPECT_EQ(0u, list->CountAlive());
  options.m_nParticlesPerSecond = 100;
  list->Update(0.2f);  // 20 new flakes into dead records
  // 20 of the 30 dead records are taken and 10 remain for the next step.
  EXPECT_EQ(30u, list->Size());
  EXPECT_EQ(20u, list->CountAlive());
  list->Update(0.2f);  // 10 reused, 10 appended
  EXPECT_EQ(40u, list->Size());
  EXPECT_EQ(40u, list->CountAlive());
}

TEST_F(SnowfallList, AZeroStepEmitsNothingButPlacesAndFadesFromTheCurrentCamera) {
  list->Update(0.1f);
  ASSERT_EQ(30u, list->Size());
  options.m_nParticlesPerSecond = 0;
  // Raising the top takes the flakes away from the upper border, so only the window's sides can
  // fade them and the formula below needs no height.
  options.m_fTopLevel = 2000;  // the flakes were born on the old top level
  list->Update(0.5f);
  Object camera("Camera");
  D3DXMatrixTranslation(&camera.m_World, 1000, -2000, 0);
  SnowfallCamera = &camera;
  // A step of 0 moves and emits nothing, yet it must still wrap to the camera's new place, as a
  // paused game can move its camera.
  list->Update(0.0f);
  EXPECT_EQ(30u, list->Size());
  for (const CSnowfallParticle& p : list->m_Particles) {
    // The window is 100 wide and centred on the camera, which allows 50 to either side.
    EXPECT_LE(std::fabs(p.m_RenderPosition.x - 1000), 50.0f);
    EXPECT_LE(std::fabs(p.m_RenderPosition.y + 2000), 50.0f);
    // Faded over the last 30 units before the window's nearest side.
    const float e = 50 - std::max(std::fabs(p.m_RenderPosition.x - 1000), std::fabs(p.m_RenderPosition.y + 2000));
    // A flake 35 units from the camera along x and nearer along y has e = 15 and so alpha 0.5.
    EXPECT_NEAR(std::min(e / 30, 1.0f), p.m_fAlpha, 1e-4f);
  }
}

TEST(SnowfallWrap, WrapsIntoTheWindowAroundZero) {
  // Wrapping takes off the nearest whole number of windows: 51 - 100 = -49 and 1030 - 1000 = 30.
  // Values exactly on a border keep their side, so 150 gives 50 and -150 gives -50.
  struct Case {
    float value, size, expected;
  } cases[] = {
      {0, 100, 0},      {30, 100, 30},     {-30, 100, -30},  {50, 100, 50},   {-50, 100, -50},
      {51, 100, -49},   {-51, 100, 49},    {149, 100, 49},   {150, 100, 50},  {-150, 100, -50},
      {151, 100, -49},  {1030, 100, 30},   {-1030, 100, -30}, {0.75f, 1, -0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const float wrapped = WrapCoordinate(c.value, c.size);
    EXPECT_NEAR(c.expected, wrapped, 1e-4f);
    EXPECT_LE(std::fabs(wrapped), c.size / 2);
  }
}

// A flake standing at (x, y, z) with the camera at the origin.
CSnowfallParticle StandingFlake(const CSnowfallParticleOptions* options, float x, float y, float z) {
  // The empty spawn has no velocity, so the flake stays where it is put unless a test gives it
  // one.
  SnowfallParticleSpawn spawn{};
  spawn.position = D3DXVECTOR3(x, y, z);
  CSnowfallParticle flake;
  flake.Init(spawn, options);
  // Halfway through its life, so neither birth nor death interferes and alpha depends on the place
  // alone.
  flake.m_fLifeTime = 10;
  flake.m_fAge = 5;
  return flake;
}

TEST_F(SnowfallList, FlakesFadeOverTheLastThirtyUnitsBeforeASideOrALevel) {
  // Puts the sides at 500 from the camera and the levels at 100, so each row is close to no more
  // than one border.
  options.m_fWindowWidth = 1000;
  options.m_fTopLevel = 100;
  options.m_fBottomLevel = -100;
  // Comparisons with NaN are false, so a plain clamp could let such a position through as visible.
  // It has to end at alpha 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y, z, alpha;
  } cases[] = {
      {0, 0, 0, 1},          // 100 from both levels
      {470, 0, 0, 1},        // e = 30
      {0, -485, 0, 0.5f},    // e = 15 on the y side
      {0, 0, 85, 0.5f},      // 15 below the top
      {0, 0, -100, 0},       // on the bottom level
      {500, 0, 0, 0},        // on a side
      {nan, 0, 0, 0},        // not a number
  };
  const D3DXVECTOR3 origin(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    CSnowfallParticle flake = StandingFlake(&options, c.x, c.y, c.z);
    // The arguments are the step, the gravitation and the camera position. A step of 0 computes
    // the fade without moving the flake.
    flake.Update(0, origin, origin);
    EXPECT_NEAR(c.alpha, flake.m_fAlpha, 1e-5f);
  }
}

TEST_F(SnowfallList, AFlakeBelowTheBottomComesBackAtTheTopWithItsMotion) {
  options.m_fTopLevel = 40;
  options.m_fBottomLevel = -10;
  // Half a unit above the bottom; at -1 a second for one second it falls to -10.5 and crosses it.
  CSnowfallParticle flake = StandingFlake(&options, 12, -7, -9.5f);
  flake.m_Velocity = D3DXVECTOR3(0.5f, 0.25f, -1);
  const float life = flake.m_fLifeTime;
  flake.Update(1, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0));
  EXPECT_FLOAT_EQ(-10.5f, flake.m_RenderPosition.z);  // drawn at the old height this step
  // It is set exactly on the top level; the 0.5 by which it passed the bottom is not carried over.
  EXPECT_FLOAT_EQ(40, flake.m_Position.z);
  EXPECT_FLOAT_EQ(12.5f, flake.m_Position.x);
  EXPECT_FLOAT_EQ(-6.75f, flake.m_Position.y);
  // Coming back is no rebirth: the life is not drawn again, the sideways move of this step counts,
  // and the velocity is kept.
  EXPECT_EQ(life, flake.m_fLifeTime);
  EXPECT_EQ(D3DXVECTOR3(0.5f, 0.25f, -1), flake.m_Velocity);
  EXPECT_FALSE(flake.m_bDead);
}

TEST_F(SnowfallList, GravitationAddsToTheVelocityAfterTheMove) {
  CSnowfallParticle flake = StandingFlake(&options, 0, 0, 0);
  flake.m_Velocity = D3DXVECTOR3(0, 0, -1);
  flake.Update(0.5f, D3DXVECTOR3(0, 0, -2), D3DXVECTOR3(0, 0, 0));
  // The move uses the old velocity, -1 x 0.5 = -0.5. Adding gravitation first would have given -1.
  // The velocity then becomes -1 - 2 x 0.5 = -2.
  EXPECT_FLOAT_EQ(-0.5f, flake.m_Position.z);
  EXPECT_FLOAT_EQ(-2.0f, flake.m_Velocity.z);
}

TEST_F(SnowfallList, AfterACameraJumpEveryFlakeLiesInTheNewWindow) {
  options.m_fMoveSpeedFrom = 1.5f;
  options.m_fMoveSpeedTo = 1.8f;
  emitter.m_fDispersionRadius = 0.7f;
  // Builds up 600 moving flakes around the first camera position before the jumps begin.
  for (int i = 0; i < 20; ++i) list->Update(0.1f);
  Object camera("Camera");
  // A far jump, one so far that floats get coarse, and one back near the origin.
  for (D3DXVECTOR3 at : {D3DXVECTOR3(12345, -678, 3), D3DXVECTOR3(-1e6f, 49.9f, 0), D3DXVECTOR3(0.5f, 0.5f, 0)}) {
    D3DXMatrixTranslation(&camera.m_World, at.x, at.y, at.z);
    SnowfallCamera = &camera;
    list->Update(0.03f);
    for (const CSnowfallParticle& p : list->m_Particles) {
      // Flakes born in this step are placed by their first step (alpha 0 till then).
      if (p.m_bDead || p.m_fAge == 0) continue;
      // Near a million, neighbouring floats are 0.0625 apart, so the x bound needs more room than
      // the y bound.
      EXPECT_LE(std::fabs(p.m_RenderPosition.x - at.x), 50.1f);
      EXPECT_LE(std::fabs(p.m_RenderPosition.y - at.y), 50.0f);
    }
  }
}

TEST_F(SnowfallList, TheDivisorDividesTheRateAsItsKeyIsBound) {
  // The quotient is cut towards zero: 4 / 5 gives 0 and -7 / 5 gives -1. A divisor of 0 gives a
  // rate of 0 in place of a division by zero.
  struct Case {
    float divisor, rate;
    int expected;
  } cases[] = {{1, 300, 300}, {5, 300, 60}, {5, 4, 0}, {5, -7, -1}, {0, 300, 0}};
  for (const Case& c : cases) {
    TuningControl tuning;
    *tuning.Get("Snowfall.NumParticlePerSecond", 0) = c.rate;
    CSnowfallParticleOptions bound;
    // The divisor must be set before BindTuning, since the rate is divided as its key is bound.
    bound.m_fRateDivisor = c.divisor;
    bound.BindTuning("Snowfall", &tuning);
    EXPECT_EQ(c.expected, bound.m_nParticlesPerSecond) << c.divisor << " " << c.rate;
  }
  TuningControl tuning;
  CSnowfallParticleOptions defaults;
  defaults.BindTuning("Snowfall", &tuning);
  // With no keys present the defaults from the code apply.
  EXPECT_EQ(100, defaults.m_nParticlesPerSecond);
  EXPECT_EQ(5000, defaults.m_fWindowWidth);
  EXPECT_EQ(1000, defaults.m_fTopLevel);
  EXPECT_EQ(-100, defaults.m_fBottomLevel);
}

// The vertices of the list's live flakes.
std::vector<SnowfallParticleVertex> Fill(CSnowfallParticleSimpleList& list, IDirect3DDevice9* device,
                                         unsigned* written) {
  // Makes a buffer for the largest possible fill, at 32 bytes a vertex and four vertices a flake,
  // lets the list write into it and copies out only the part reported as written. The buffer is
  // released here, so callers own nothing but the copy.
  IDirect3DVertexBuffer9* buffer = nullptr;
  EXPECT_EQ(D3D_OK, device->CreateVertexBuffer(kMaxSnowfallParticles * 4 * 32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                               0x242, D3DPOOL_DEFAULT, &buffer, nullptr));
  *written = list.FillVertices(buffer);
  std::vector<SnowfallParticleVertex> vertices(*written * 4);
  void* data = nullptr;
  EXPECT_EQ(D3D_OK, buffer->Lock(0, 0, &data, D3DLOCK_READONLY));
  if (!vertices.empty()) std::memcpy(vertices.data(), data, vertices.size() * sizeof(SnowfallParticleVertex));
  buffer->Unlock();
  buffer->Release();
  return vertices;
}

TEST_F(SnowfallList, VerticesCarryCentreAlphaByteTurnedAnglesAndAtlasCorners) {
  CreateDevice();
  list->Update(0.1f);
  // New flakes have alpha 0 and no place until their first step; the zero step places them without
  // adding more.
  list->Update(0.0f);
  // Only live records are written: kill the first.
  list->m_Particles[0].m_bDead = true;
  // With record 0 dead, record 1 becomes the first quad, so record n is found at vertex 4 x (n -
  // 1).
  CSnowfallParticle& p = list->m_Particles[1];
  p.m_fAlpha = 0.3f;
  p.m_fAngle = 0.25f;
  p.m_nAtlasColumn = 1;
  p.m_nAtlasRow = 0;
  p.m_RenderPosition = D3DXVECTOR3(1, 2, 3);
  p.m_fSize = 0.125f;
  list->m_Particles[2].m_fAlpha = 7.0f;  // above 1: clamped to a byte
  list->m_Particles[3].m_fAlpha = -1.0f;
  list->m_Particles[4].m_nAtlasColumn = 3;  // beyond the table: still one of its frames
  list->m_Particles[4].m_nAtlasRow = 2;
  unsigned written = 0;
  std::vector<SnowfallParticleVertex> v = Fill(*list, device_, &written);
  // 30 flakes less the dead one: the quads are packed without a gap.
  ASSERT_EQ(29u, written);
  const float corners[4][2] = {{0.5f, 0}, {1, 0}, {1, 0.5f}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), v[k].position);
    EXPECT_EQ(0x4CFFFFFFu, v[k].color);  // 0.3 x 255 = 76.5 -> 76
    // The corners share one position and differ by a quarter turn each, as well as by their atlas
    // coordinates.
    EXPECT_FLOAT_EQ(0.25f + k * D3DX_PI / 2, v[k].angle);
    EXPECT_EQ(0.125f, v[k].size);
    EXPECT_EQ(corners[k][0], v[k].u);
    EXPECT_EQ(corners[k][1], v[k].v);
  }
  EXPECT_EQ(0xFFFFFFFFu, v[4].color);
  // Alpha is clamped before it is turned into a byte; -1 converted directly could show up as an
  // opaque flake.
  EXPECT_EQ(0x00FFFFFFu, v[8].color);
  // Column and row wrap around the two cells each way: 3 becomes 1 and 2 becomes 0.
  EXPECT_EQ(0.5f, v[12].u);  // column 3 row 2 reads frame (1, 0)
  EXPECT_EQ(0.0f, v[12].v);
}

TEST_F(SnowfallList, AtMost65535FlakesAreWritten) {
  CreateDevice();
  // One flake more than the limit, born within a single step of 1 s.
  options.m_nParticlesPerSecond = 65536;
  list->Update(1.0f);
  ASSERT_EQ(65536u, list->CountAlive());
  unsigned written = 0;
  Fill(*list, device_, &written);
  // Writing stops at the limit, which keeps the fill within the buffer; the remaining flake stays
  // alive in the list.
  EXPECT_EQ(65535u, written);
}

TEST_F(SnowfallList, InitPicksAnAtlasFrameWithinTheCounts) {
  // The frame count may leave the last cells of the grid unused, as in 2 x 2 with 3 frames, or
  // exceed it, as with 9, where the grid's 4 cells are the limit.
  struct Case {
    uint64_t columns, rows, frames;
  } cases[] = {{1, 1, 1}, {2, 2, 4}, {2, 2, 3}, {2, 2, 9}, {4, 3, 12}};
  for (const Case& c : cases) {
    options.m_nAtlasColumns = c.columns;
    options.m_nAtlasRows = c.rows;
    options.m_nAtlasFrames = c.frames;
    const uint64_t frames = std::min(c.frames, c.columns * c.rows);
    for (int i = 0; i < 200; ++i) {
      CSnowfallParticle flake;
      flake.Init(SnowfallParticleSpawn{}, &options);
      EXPECT_LT(flake.m_nAtlasColumn, c.columns);
      // Row x columns + column is the running number of the cell; it must stay below the number of
      // usable frames.
      EXPECT_LT(flake.m_nAtlasRow * c.columns + flake.m_nAtlasColumn, frames);
    }
  }
}

// ---- The renderer ----

TEST_F(SnowfallRendererTest, OneIndexedDrawWithTransposedMatricesAndEveryStatePopped) {
  CSnowfallParticleRenderer* renderer = MakeRenderer();
  ASSERT_TRUE(renderer->m_bEffectLoaded) << NewLog();
  Object camera("Camera");
  // Deliberately a different place from the eye of the view matrix, so the eye constant can be
  // seen to come from the camera object.
  D3DXMatrixTranslation(&camera.m_World, 4, 5, 6);
  renderer->m_pCamera = &camera;
  D3DXMATRIX view, projection;
  const D3DXVECTOR3 eye(0, -10, 5), at(0, 0, 0), up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.1f, 500.0f);
  DeviceStateManager* manager = DeviceStateManager::Instance();
  // Set through the state manager because the renderer picks up both matrices from the current
  // transforms.
  manager->SetTransform(D3DTS_VIEW, &view);
  manager->SetTransform(D3DTS_PROJECTION, &projection);
  renderer->m_pList->Update(0.1f);  // 30 flakes
  // The list has already been stepped by hand. A frame step of 0 lets Update place the flakes
  // without emitting more, which keeps the count at 30.
  SetFrameStep(0.0f);
  const DWORD zwrite = manager->GetRenderState(D3DRS_ZWRITEENABLE);
  Platform::D3D9Testing::ClearDrawLog();
  renderer->Update();
  std::vector<Platform::D3D9Testing::DrawRecord> log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size()) << NewLog();
  const auto& draw = log[0];
  const unsigned n = renderer->m_nDrawn;
  EXPECT_EQ(30u, n);
  EXPECT_TRUE(draw.indexed);
  EXPECT_EQ(4 * n, draw.numVertices);
  EXPECT_EQ(2 * n, draw.primitiveCount);
  EXPECT_EQ(0u, draw.minVertexIndex);
  EXPECT_EQ(0, draw.baseVertexIndex);
  EXPECT_EQ(renderer->m_pIndices->m_Offset / 4, draw.startIndex);
  EXPECT_EQ(D3DFMT_INDEX32, draw.indexFormat);
  EXPECT_EQ(32u, draw.streams[0].stride);
  EXPECT_EQ(renderer->m_pVertexBuffer, draw.streams[0].buffer);
  ASSERT_GE(draw.indices.size(), 24u);
  const uint32_t* indices = reinterpret_cast<const uint32_t*>(draw.indices.data());
  // Each quad is split along the diagonal between its vertices 1 and 3, and the next quad repeats
  // the pattern 4 higher.
  const uint32_t expected[12] = {0, 3, 1, 1, 3, 2, 4, 7, 5, 5, 7, 6};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(expected[i], indices[i]) << i;
  // Registers 0-3: the view matrix's columns, 4-7 the projection's, 8 the eye.
  ASSERT_GE(draw.vertexShaderConstants.size(), 36u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The row and column indices are swapped: a shader register holds one column of the matrix.
      EXPECT_FLOAT_EQ(view.m[c][r], draw.vertexShaderConstants[r * 4 + c]);
      EXPECT_FLOAT_EQ(projection.m[c][r], draw.vertexShaderConstants[16 + r * 4 + c]);
    }
  EXPECT_EQ(4.0f, draw.vertexShaderConstants[32]);
  EXPECT_EQ(5.0f, draw.vertexShaderConstants[33]);
  EXPECT_EQ(6.0f, draw.vertexShaderConstants[34]);
  EXPECT_EQ(static_cast<DWORD>(FALSE), draw.renderStates[D3DRS_ZWRITEENABLE]);
  EXPECT_EQ(static_cast<DWORD>(TRUE), draw.renderStates[D3DRS_ALPHABLENDENABLE]);
  EXPECT_EQ(0, manager->GetPushLevel());
  EXPECT_EQ(zwrite, manager->GetRenderState(D3DRS_ZWRITEENABLE));
  // Asks the device as well as the manager, since the manager's own record could be right while
  // the device still held the drawing state.
  DWORD deviceValue = 0;
  device_->GetRenderState(D3DRS_ZWRITEENABLE, &deviceValue);
  EXPECT_EQ(zwrite, deviceValue);
  EXPECT_EQ(std::string::npos, NewLog().find("Can't find variable")) << NewLog();
}

TEST_F(SnowfallRendererTest, AMissingEffectLogsItsVariablesEveryFrameAndDrawsNothing) {
  CSnowfallParticleRenderer* renderer = MakeRenderer();
  // No effect of that name: the manager's list holds another.
  renderer->m_bEffectLoaded = false;
  renderer->m_Technique = Technique();
  renderer->m_Technique.SetEffectName("SnowfallParticle");
  EffectManager::Instance(Storage::GetMainStorage())->GetEffect("none");
  EffectManager::Instance(Storage::GetMainStorage())->m_Effects.clear();
  // Flakes are needed here, so that the missing draw is due to the missing effect and not to an
  // empty list.
  renderer->m_pList->Update(0.1f);
  Platform::D3D9Testing::ClearDrawLog();
  const size_t start = MainLog->GetText().size();
  // Two frames, so that each variable must be reported twice: the message is not limited to the
  // first failure.
  renderer->Update();
  renderer->Update();
  const std::string log = MainLog->GetText().substr(start);
  for (const char* name : {"Diffuse", "Light1", "Light2", "Light3", "ViewMatrix", "ProjectionMatrix", "EyePosition"}) {
    const std::string line = std::string("Error: Can't find variable \"") + name + "\" in effect \"SnowfallParticle\"\n";
    const size_t first = log.find(line);
    ASSERT_NE(std::string::npos, first) << name << "\n" << log;
    EXPECT_NE(std::string::npos, log.find(line, first + 1)) << name;
  }
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  EXPECT_FALSE(renderer->m_bEffectLoaded);
  // The path that gives up without drawing must also leave the state stack balanced.
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
}

TEST_F(SnowfallRendererTest, ALostDeviceReleasesTheBufferAndTheNextFrameMakesItAgain) {
  CSnowfallParticleRenderer* renderer = MakeRenderer();
  renderer->m_pList->Update(0.1f);
  // The first frame creates the buffer, so there is something to lose.
  renderer->Update();
  ASSERT_NE(nullptr, renderer->m_pVertexBuffer);
  Platform::D3D9Testing::LoseDevice();
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  device_->EndScene();
  D3DPRESENT_PARAMETERS params = WindowedParameters(16);
  ASSERT_TRUE(DeviceStateManager::Instance()->ResetDevice(&params));
  device_->BeginScene();
  // The reset made the renderer release its buffer. Direct3D 9 refuses a reset while buffers from
  // the default pool are still held.
  EXPECT_EQ(nullptr, renderer->m_pVertexBuffer);
  Platform::D3D9Testing::ClearDrawLog();
  renderer->Update();
  EXPECT_NE(nullptr, renderer->m_pVertexBuffer);
  EXPECT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
}

TEST_F(SnowfallRendererTest, ARefusedBufferIsNeverAskedForAgain) {
  CSnowfallParticleRenderer* renderer = MakeRenderer();
  renderer->m_pList->Update(0.1f);
  // Arms a single failure; a second creation would succeed, so a pointer that stays null after the
  // next frame proves that none was tried.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY);
  Platform::D3D9Testing::ClearDrawLog();
  renderer->Update();
  EXPECT_TRUE(renderer->m_bFailed);
  EXPECT_EQ(nullptr, renderer->m_pVertexBuffer);
  // The flakes are still stepped: 0.1 s of 300 a second.
  const size_t before = renderer->m_pList->Size();
  SetFrameStep(0.1f);
  renderer->Update();
  EXPECT_EQ(nullptr, renderer->m_pVertexBuffer);
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  // Failing to draw must not stop the simulation: 0.1 s still adds 30 flakes.
  EXPECT_EQ(before + 30, renderer->m_pList->Size());
}

TEST_F(SnowfallRendererTest, InitBindsTheKeysWithTheirCodeDefaults) {
  // Built by hand and not by MakeRenderer, because the divisor and the keys must be in place
  // before Init binds them.
  renderer_ = new CSnowfallParticleRenderer;
  renderer_->m_Options.m_fRateDivisor = 5;
  *tuning_.Get("Snowfall.NumParticlePerSecond", 0) = 300;
  *tuning_.Get("Snowfall.Renderer.NumWidthParticles", 0) = -3;
  *tuning_.Get("Snowfall.Renderer.NumHeightParticles", 0) = 2.7f;
  renderer_->Init("Snowfall", &tuning_);
  EXPECT_EQ(60, renderer_->m_Options.m_nParticlesPerSecond);
  // Counts below 1 are raised to 1, since an atlas needs at least one cell. The height of 2.7 is
  // cut to 2, and the absent frame count becomes 1.
  EXPECT_EQ(1u, renderer_->m_nAtlasColumns);
  EXPECT_EQ(2u, renderer_->m_nAtlasRows);
  EXPECT_EQ(1u, renderer_->m_nAtlasFrames);
  EXPECT_FALSE(renderer_->m_bThreadedUpdate);
  // These keys were never set here. Reading them with a default of 0 and getting other values
  // shows that Init created them.
  EXPECT_EQ(0.03f, *tuning_.Get("Snowfall.UpdateInterval", 0));
  EXPECT_EQ(0.01f, *tuning_.Get("Snowfall.FixedUpdateTime", 0));
  EXPECT_EQ(7000.0f, *tuning_.Get("Snowfall.Effect.SceneSize", 0));
  EXPECT_EQ(400.0f, *tuning_.Get("Snowfall.Effect.SceneHeight", 0));
  EXPECT_EQ(200.0f, *tuning_.Get("Snowfall.Obstacle.MaxCorner.z", 0));
  ASSERT_TRUE(renderer_->m_bEffectLoaded);
  // The effect's constants follow their keys.
  tuning_.OnValueChanged("Snowfall.Effect.SceneSize", 200);
  EffectVariablePtr sceneSize = renderer_->m_Technique.GetVariable("SceneSize");
  ASSERT_NE(nullptr, sceneSize);
  // Scene size and height share one shader vector, so changing the size must leave the height of
  // 400 in y as it was.
  EXPECT_EQ(200.0f, sceneSize->m_Vector.x);
  EXPECT_EQ(400.0f, sceneSize->m_Vector.y);
}

// Passing null is allowed, so a caller may clean up without checking whether a renderer was made.
TEST_F(SnowfallRendererTest, DeletingNoRendererDoesNothing) { DeleteSnowfallRenderer(nullptr); }

}  // namespace
