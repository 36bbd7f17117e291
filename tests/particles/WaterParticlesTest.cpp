/*
 * Exercises a water particle system from its clock to its draw call, on a software device. Update
 * gathers frame time into fixed steps. In a step the emitter decides how many records are born,
 * and the list moves, ages and reuses them. The renderer then turns the list into four vertices
 * per record and draws them through an effect. The tests share one current system, one set of
 * tuning keys and the mark where the test's own log text begins. Curves must be in place before
 * the system is used, and option values set by hand must come after Init.
 */
#include <DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <GeomObject.h>
#include <Log.h>
#include <Object.h>
#include <Storage.h>
#include <TuningControl.h>
#include <WaterParticles.h>

#include "SceneTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Options whose particles stand still and live long; no emission.
void StillOptions(CWaterParticleOptions& o) {
  // Equal ends leave a From/To range with a single value, so the tests can work out exact results
  // in spite of random picks.
  o.m_fLifeTimeFrom = o.m_fLifeTimeTo = 1e6f;
  o.m_fStartTransparenceTime = o.m_fEndTransparenceTime = 0;
  o.m_fMaxTransparence = 1;
  o.m_fAppearTimeFrom = o.m_fAppearTimeTo = 1e6f;
  o.m_fStartSizeFrom = o.m_fStartSizeTo = 0.1f;
  o.m_fSizeSpeedFrom = o.m_fSizeSpeedTo = 0;
  o.m_fAngleSpeedFrom = o.m_fAngleSpeedTo = 0;
  o.m_fMoveSpeedFrom = o.m_fMoveSpeedTo = 0;
  o.m_fGravity = 0;
}

// A system made as the town makes one: a name, curves of two points.
class Water : public SoftwareDeviceTest {
 protected:
  // The device comes up first. The seed and the log mark then give each test the same starting
  // point, whatever ran before it.
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    srand(11);
    // MainLog keeps the text of earlier tests, so the present length is remembered and NewLog
    // returns what was added after it.
    logStart_ = MainLog->GetText().size();
  }
  void TearDown() override {
    // The system goes first, while the index buffer manager, the effect manager and the device
    // that its renderer works with still exist.
    system_.reset();
    CIndexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SoftwareDeviceTest::TearDown();
  }
  // Replaces the current system, so a reference from an earlier call dangles afterwards. With
  // points = 0 the curves stay empty, for tests that attach an object instead; 1 gives a curve
  // without a segment.
  CWaterParticleSystem& Make(const std::string& name = "WaterParticles01", int points = 2) {
    system_.reset(new CWaterParticleSystem(name));
    for (int i = 0; i < points; ++i) {
      system_->m_Emitter.m_SpawnPath.Add(D3DXVECTOR3(static_cast<float>(i), 0, 0));
      system_->m_Emitter.m_AimPath1.Add(D3DXVECTOR3(static_cast<float>(i), 0, 1));
      system_->m_Emitter.m_AimPath2.Add(D3DXVECTOR3(static_cast<float>(i), 1, 1));
    }
    // Init fills the options from the tuning keys, so StillOptions has to follow it; the other way
    // round the still values would be overwritten.
    system_->Init(name, &tuning_);
    StillOptions(system_->m_Options);
    // Makes the changed options the inputs of the next step, for tests that call the emitter
    // directly and never go through Update.
    system_->PublishStepInputs();
    return *system_;
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart_); }

  TuningControl tuning_;
  std::unique_ptr<CWaterParticleSystem> system_;
  size_t logStart_ = 0;
};

TEST_F(Water, TheFixedStepKeepsWhatIsLeftAndAStepOfZeroStepsNothing) {
  CWaterParticleSystem& system = Make();
  system.m_fFixedUpdateTime = 0.25f;
  // StepCount runs on over the cases. 0.625 is two steps of 0.25 and 0.125 left; another 0.125
  // completes the third step; 0.1 is too short and is kept; 0.1 + 0.4 = 0.5 gives steps four and
  // five with nothing left.
  struct Case {
    float dt;
    uint64_t steps;
    float left;
  } cases[] = {{0.625f, 2, 0.125f}, {0.125f, 3, 0}, {0.1f, 3, 0.1f}, {0.4f, 5, 0}};
  for (const Case& c : cases) {
    system.Update(c.dt);
    EXPECT_EQ(c.steps, system.m_pList->StepCount()) << c.dt;
    EXPECT_NEAR(c.left, system.m_fStepAccumulator, 1e-6f) << c.dt;
  }
  // A fixed step of 0 or less steps nothing and keeps the time.
  for (float fixed : {0.0f, -0.01f}) {
    system.m_fFixedUpdateTime = fixed;
    system.Update(0.5f);
    EXPECT_EQ(5u, system.m_pList->StepCount());
  }
  // Nothing was left after the last case, and the two updates of 0.5 were both kept: 0 + 0.5 + 0.5
  // = 1.
  EXPECT_NEAR(1.0f, system.m_fStepAccumulator, 1e-6f);
  system.m_fFixedUpdateTime = 0.01f;
  // Drops the kept second; otherwise the next update would work it off as about a hundred steps of
  // 0.01.
  system.m_fStepAccumulator = 0;
  system.Update(0.034f);
  // 0.034 holds three steps of 0.01, so the count goes from 5 to 8 and 0.004 remains.
  EXPECT_EQ(8u, system.m_pList->StepCount());
  EXPECT_NEAR(0.004f, system.m_fStepAccumulator, 1e-6f);
}

TEST_F(Water, EmissionCountsIntervalsAndAHiddenObjectKeepsItsTime) {
  CWaterParticleSystem& system = Make();
  CWaterParticleEmitter& emitter = system.m_Emitter;
  system.m_Options.m_fAppearTimeFrom = system.m_Options.m_fAppearTimeTo = 0.012f;
  system.PublishStepInputs();
  // Set by hand because a new emitter starts with interval 0 and would emit at once.
  emitter.m_fNextInterval = 0.012f;
  EXPECT_EQ(0u, emitter.EmitCount(0.01f));
  EXPECT_NEAR(0.01f, emitter.m_fAccumulatedTime, 1e-7f);
  // The gathered time is now 0.02, past the interval of 0.012. One particle is due, and the
  // remaining 0.008 is dropped, not carried over: the accumulator is exactly 0 afterwards.
  EXPECT_EQ(1u, emitter.EmitCount(0.01f));
  EXPECT_EQ(0.0f, emitter.m_fAccumulatedTime);
  // A new emitter (interval 0) emits several at once.
  emitter.m_fNextInterval = 0;
  EXPECT_EQ(2u, emitter.EmitCount(0.01f));
  // A hidden emitter object: nothing, and no time gathered.
  GeomObject boat("Boat_emitter_01");
  emitter.m_pObject = &boat;
  boat.m_bVisible = false;
  // Visibility reaches the emitter through the published inputs, so it is published again after
  // each change of the flag.
  system.PublishStepInputs();
  emitter.m_fAccumulatedTime = 0.005f;
  EXPECT_EQ(0u, emitter.EmitCount(1.0f));
  // Compared exactly: a hidden object neither adds the second that passed nor clears what was
  // gathered before.
  EXPECT_EQ(0.005f, emitter.m_fAccumulatedTime);
  boat.m_bVisible = true;
  system.PublishStepInputs();
  EXPECT_GE(emitter.EmitCount(1.0f), 1u);
}

TEST_F(Water, AHiddenBoatStopsEmittingWhileItsSprayFliesOn) {
  CWaterParticleSystem& system = Make("Vehicles.Boat.WaterParticles", 0);
  GeomObject boat("Boat_emitter_01");
  // A pure translation, so the object's x axis is the world's x axis and the expected velocity is
  // (1, 0, 0) at speed 1.
  D3DXMatrixTranslation(&boat.m_World, 5, 6, 7);
  system.m_Emitter.m_pObject = &boat;
  system.m_Options.m_fAppearTimeFrom = system.m_Options.m_fAppearTimeTo = 0.01f;
  system.m_Options.m_fMoveSpeedFrom = system.m_Options.m_fMoveSpeedTo = 1;
  system.Update(0.1f);
  const size_t born = system.m_pList->Size();
  ASSERT_GT(born, 0u);
  for (const CWaterParticle& p : system.m_pList->m_Particles) {
    // Along the object's x axis, from its position.
    EXPECT_NEAR(1.0f, p.m_Velocity.x, 1e-5f);
    // Particles born in the earlier steps of this update have already moved along x, so x is 5 or
    // more. With no gravity and no motion in y, y stays exactly 6.
    EXPECT_GE(p.m_Position.x, 5.0f);
    EXPECT_EQ(6.0f, p.m_Position.y);
  }
  boat.m_bVisible = false;
  // Read before the second update, which moves the particle by speed 1 x 0.1 s = 0.1. The
  // unchanged list size shows that nothing was born meanwhile.
  const float x = system.m_pList->m_Particles[0].m_Position.x;
  system.Update(0.1f);
  EXPECT_EQ(born, system.m_pList->Size());
  EXPECT_NEAR(x + 0.1f, system.m_pList->m_Particles[0].m_Position.x, 1e-5f);
}

TEST_F(Water, DeadRecordsAreReusedBeforeTheArrayGrows) {
  CWaterParticleSystem& system = Make();
  system.m_Options.m_fLifeTimeFrom = system.m_Options.m_fLifeTimeTo = 0.05f;
  system.m_Options.m_fAppearTimeFrom = system.m_Options.m_fAppearTimeTo = 0.01f;
  // One second at one birth per 0.01 s would make about a hundred records if dead ones were not
  // reused. With a life of 0.05 s about five are alive at a time, and the bound of 8 leaves some
  // room.
  for (int i = 0; i < 100; ++i) system.Update(0.01f);
  const size_t records = system.m_pList->Size();
  EXPECT_LE(records, 8u);  // about life / interval, never growing
  for (int i = 0; i < 100; ++i) system.Update(0.01f);
  EXPECT_EQ(records, system.m_pList->Size());
  EXPECT_LT(system.m_pList->CountAlive(), records + 1);
}

TEST_F(Water, TheShippedFadesEndAtEightTenthsOfTheMaximum) {
  CWaterParticleOptions options;
  StillOptions(options);
  // The fade-in of 1.5 s is longer than the life of 1.2 s, so it is cut off at 1.2 / 1.5 = 0.8 of
  // the maximum. The fade-out time is far shorter than a step and does not show.
  options.m_fStartTransparenceTime = 1.5f;
  options.m_fEndTransparenceTime = 0.0000000051f;
  options.m_fLifeTimeFrom = options.m_fLifeTimeTo = 1.2f;
  options.m_fMaxTransparence = 0.4f;
  CWaterParticle p;
  p.Init(WaterParticleSpawn{}, &options);
  float last = 0;
  int steps = 0;
  while (!p.m_bDead) {
    p.Update(0.01f);
    ++steps;
    if (!p.m_bDead) {
      EXPECT_GT(p.m_fAlpha, last);
      last = p.m_fAlpha;
    }
  }
  // 120 steps of 0.01 reach the age of 1.2 with the particle still alive; the 121st kills it. The
  // last living alpha is therefore 0.8 x 0.4 = 0.32.
  EXPECT_EQ(121, steps);
  EXPECT_NEAR(0.8f * 0.4f, last, 0.01f);
}

TEST_F(Water, TheStepFallsBrakesAndMovesByTheDampedVelocity) {
  CWaterParticleOptions options;
  StillOptions(options);
  options.m_fGravity = -8;
  options.m_fAirDragCoefficient = 0.5f;
  WaterParticleSpawn spawn{};
  spawn.velocity = D3DXVECTOR3(0, 0, 2.08f);
  spawn.angleSpeed = 2;
  spawn.sizeSpeed = 0.5f;
  spawn.startSize = 1;
  CWaterParticle p;
  // The particle keeps the pointer to the options: the drag coefficient changed further down acts
  // on the next Update without a new Init. The options must outlive the particle.
  p.Init(spawn, &options);
  p.Update(0.01f);
  // v.z = 2.08 - 0.08 = 2; k = 1 - 0.5 x 4 x 0.01 = 0.98.
  EXPECT_NEAR(1.96f, p.m_Velocity.z, 1e-5f);
  // The position uses the velocity after fall and drag: 1.96 x 0.01 = 0.0196. The undamped
  // velocity of 2 would give 0.02.
  EXPECT_NEAR(0.0196f, p.m_Position.z, 1e-6f);
  EXPECT_EQ(p.m_Position, p.m_RenderPosition);
  EXPECT_NEAR(0.02f, p.m_fAngle, 1e-6f);
  EXPECT_NEAR(1.005f, p.m_fSize, 1e-6f);
  // Drag never reverses the motion.
  options.m_fAirDragCoefficient = 1e6f;
  p.Update(0.01f);
  // With this coefficient the factor k would come out far below zero and throw the particle
  // backwards; it is held at 0, so the motion just stops.
  EXPECT_EQ(0.0f, p.m_Velocity.z);
}

TEST_F(Water, CurvesOfOnePointEmitNothingAndSayItOnce) {
  CWaterParticleSystem& system = Make("WaterParticles05", 1);
  system.m_Options.m_fAppearTimeFrom = system.m_Options.m_fAppearTimeTo = 0.01f;
  for (int i = 0; i < 10; ++i) system.Update(0.1f);
  EXPECT_EQ(0u, system.m_pList->Size());
  const std::string log = NewLog();
  const std::string line = "Water particle system \"WaterParticles05\" has no emitter object";
  ASSERT_NE(std::string::npos, log.find(line)) << log;
  // The search starts one character past the first hit, so a second copy of the message from any
  // of the ten updates would be found.
  EXPECT_EQ(std::string::npos, log.find(line, log.find(line) + 1));
  // Curves of two points: the spawn lies on the segment, aimed between the
  // aim points.
  CWaterParticleSystem& two = Make("WaterParticles06", 2);
  two.m_Options.m_fAppearTimeFrom = two.m_Options.m_fAppearTimeTo = 0.01f;
  two.m_Options.m_fMoveSpeedFrom = two.m_Options.m_fMoveSpeedTo = 1;
  two.Update(0.1f);
  ASSERT_GT(two.m_pList->Size(), 0u);
  for (const CWaterParticle& p : two.m_pList->m_Particles) {
    EXPECT_GE(p.m_Position.x, -1e-5f);
    EXPECT_LE(p.m_Position.x, 1 + 1e-5f);
    // The aim points have the same x as the spawn points, so a particle born at x = t is aimed at
    // x = t as well and gets no sideways speed.
    EXPECT_NEAR(0.0f, p.m_Velocity.x, 1e-5f);
    // The aim lies between (t, 0, 1) and (t, 1, 1). At the far end the normalised z is 1 /
    // sqrt(2), about 0.707, the smallest value possible at speed 1.
    EXPECT_GE(p.m_Velocity.z, 0.7f);
  }
}

// The integer picks the segment by its first point, the float is the place within it. Segment 1 at
// 0.5 lies between x = 1 and x = 2 and gives 1.5; segment 2 at 1 is the last point itself.
TEST_F(Water, SamplePathInterpolatesInsideAndLeavesThePointBeyond) {
  WaterParticlePath path;
  for (float x : {0.0f, 1.0f, 2.0f, 3.0f}) path.Add(D3DXVECTOR3(x, 2 * x, 0));
  D3DXVECTOR3 point(9, 9, 9);
  CWaterParticleEmitter::SamplePath(path, 0, 0, &point);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), point);
  CWaterParticleEmitter::SamplePath(path, 1, 0.5f, &point);
  EXPECT_NEAR(1.5f, point.x, 1e-5f);
  EXPECT_NEAR(3.0f, point.y, 1e-5f);
  CWaterParticleEmitter::SamplePath(path, 2, 1, &point);
  EXPECT_NEAR(3.0f, point.x, 1e-5f);
  // A value that is not on the path, to show that the output is left untouched. Four points make
  // segments 0 to 2, so 3, -1 and an empty path have nothing to sample.
  point = D3DXVECTOR3(9, 9, 9);
  CWaterParticleEmitter::SamplePath(path, 3, 0.5f, &point);
  CWaterParticleEmitter::SamplePath(path, -1, 0.5f, &point);
  CWaterParticleEmitter::SamplePath(WaterParticlePath(), 0, 0.5f, &point);
  EXPECT_EQ(D3DXVECTOR3(9, 9, 9), point);
}

TEST_F(Water, SystemKeysUseTheNameUpToItsLastDot) {
  *tuning_.Get("Vehicles.Boat.WaterParticles.ThreadedUpdate", 0) = 1;
  *tuning_.Get("Vehicles.Boat.UpdateInterval", 0) = 0.05f;
  CWaterParticleSystem& boat = Make("Vehicles.Boat.WaterParticles", 0);
  // The last part of the name is cut off, so the keys begin with "Vehicles.Boat."; the
  // ThreadedUpdate key under the full name, set to 1 above, is not read.
  EXPECT_FALSE(boat.m_bThreadedUpdate);
  EXPECT_EQ(0.05f, boat.m_fUpdateInterval);
  // The answer is 0.01 and not the 0 passed here, which shows that the key already existed with
  // its own default.
  EXPECT_EQ(0.01f, *tuning_.Get("Vehicles.Boat.FixedUpdateTime", 0));
  // A change reported after Init reaches the living system; no new Init is needed.
  tuning_.OnValueChanged("Vehicles.Boat.ThreadedUpdate", 1);
  EXPECT_TRUE(boat.m_bThreadedUpdate);
  *tuning_.Get("WaterParticles01.ThreadedUpdate", 0) = 1;
  // A name without a dot is used whole as the prefix. This call also destroys the boat system.
  CWaterParticleSystem& fall = Make("WaterParticles01");
  EXPECT_TRUE(fall.m_bThreadedUpdate);
  EXPECT_EQ(0.03f, *tuning_.Get("WaterParticles01.UpdateInterval", 0));
}

TEST_F(Water, OptionAndRendererKeysWithTheirDefaultsAndTheAppearMultiplier) {
  *tuning_.Get("WaterParticles02.ParticleAppearTimeFrom", 0) = 0.0103f;
  *tuning_.Get("WaterParticles02.Renderer.NumWidthParticles", 0) = -2;
  *tuning_.Get("WaterParticles02.Renderer.NumHeightParticles", 0) = 2.9f;
  system_.reset(new CWaterParticleSystem("WaterParticles02"));
  // The multiplier must be set before Init, which scales the appear times as it reads them. Make
  // is not used here, since StillOptions would write over the values under test.
  system_->m_Options.m_fAppearTimeMultiplier = 5;
  system_->Init("WaterParticles02", &tuning_);
  const CWaterParticleOptions& o = system_->m_Options;
  // 0.0103 x 5 = 0.0515. The upper time has no key set and shows its default of 0.05 times 5.
  EXPECT_FLOAT_EQ(0.0515f, o.m_fAppearTimeFrom);
  EXPECT_FLOAT_EQ(0.25f, o.m_fAppearTimeTo);
  EXPECT_EQ(10.0f, o.m_fLifeTimeFrom);
  EXPECT_EQ(-9.8f, o.m_fGravity);
  EXPECT_EQ(200.0f, o.m_fMoveSpeedTo);
  const CWaterParticleRenderer& r = system_->m_Renderer;
  // Grid sizes are whole numbers of at least 1: -2 is raised to 1, and 2.9 is cut down to 2.
  EXPECT_EQ(1u, r.m_nNumWidthParticles);
  EXPECT_EQ(2u, r.m_nNumHeightParticles);
  EXPECT_EQ(1u, r.m_nNumParticlesOnTexture);
  EXPECT_EQ(D3DXVECTOR4(1, 1, 1, 20000), r.m_ColorHeight1);
  EXPECT_EQ(D3DXVECTOR4(0.5f, 0.5f, 0.2f, 12000), r.m_ColorHeight2);
  EXPECT_EQ(D3DXVECTOR4(0.0004f, 1000, 0, 0), r.m_NoiseParams);
  EXPECT_EQ(1.0f, *tuning_.Get("WaterParticles02.Effect.ParticleLengths.Top", 0));
  ASSERT_TRUE(r.m_bEffectLoaded) << NewLog();
  EXPECT_FALSE(system_->m_Emitter.m_bDrawDebug);
  // A multiplier changed later reaches the times with the next key change.
  system_->m_Options.m_fAppearTimeMultiplier = 1;
  EXPECT_FLOAT_EQ(0.0515f, o.m_fAppearTimeFrom);
  *tuning_.Get("WaterParticles02.ParticleAppearTimeTo", 0) = 0.0084f;
  tuning_.OnValueChanged("WaterParticles02.ParticleAppearTimeTo", 0.0084f);
  // The changed key was the upper time, yet the lower one is worked out again too, now with
  // multiplier 1.
  EXPECT_FLOAT_EQ(0.0103f, o.m_fAppearTimeFrom);
  EXPECT_FLOAT_EQ(0.0084f, o.m_fAppearTimeTo);
}

TEST_F(Water, InitPicksOnlyTheFramesInUse) {
  CWaterParticleOptions options;
  options.m_nAtlasColumns = options.m_nAtlasRows = 2;
  options.m_nAtlasFrames = 3;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  // Frames run along a row first: 0, 1 and 2 are the cells (0, 0), (1, 0) and (0, 1). Cell (1, 1)
  // of the 2 x 2 grid must not turn up, and 300 picks are plenty to meet the other three.
  for (int i = 0; i < 300; ++i) {
    CWaterParticle p;
    p.Init(WaterParticleSpawn{}, &options);
    seen.insert({p.m_nAtlasColumn, p.m_nAtlasRow});
  }
  EXPECT_EQ((std::set<std::pair<uint64_t, uint64_t>>{{0, 0}, {1, 0}, {0, 1}}), seen);
}

// ---- Vertices and drawing ----

class WaterRenderer : public Water {
 protected:
  void SetUp() override {
    Water::SetUp();
    CreateDevice();
    // Drops any manager made before the device existed, so the effects of the test are loaded with
    // the device in place.
    EffectManager::Destroy();
    device_->BeginScene();
  }
  void TearDown() override {
    // Closes the scene opened in SetUp before the base class takes the device down. A test that
    // ends the scene itself has to begin one again.
    device_->EndScene();
    Water::TearDown();
  }
  // n standing records at x = 1, 2, ..., n.
  static void AddRecords(CWaterParticleSystem& system, int n) {
    for (int i = 0; i < n; ++i) {
      WaterParticleSpawn spawn{};
      spawn.position = D3DXVECTOR3(i + 1.0f, 0, 0);
      spawn.startSize = 0.5f;
      // Records are put straight into the list, past the emitter and its limit, so a test can have
      // more of them than emission would make.
      system.m_pList->m_Particles.emplace_back();
      system.m_pList->m_Particles.back().Init(spawn, &system.m_Options);
    }
  }
  // Runs FillVertices on a buffer of its own and returns a copy of the vertices, four for each
  // record counted in written. The buffer is released before the return.
  std::vector<WaterParticleVertex> Fill(CWaterParticleSystem& system, unsigned* written) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateVertexBuffer(kMaxWaterParticles * 128, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                  0x242, D3DPOOL_DEFAULT, &buffer, nullptr));
    void* data = nullptr;
    buffer->Lock(0, 0, &data, 0);
    // Fills the buffer with a known pattern first, so a test can tell the fields FillVertices
    // wrote from those it left alone.
    std::memset(data, 0xAB, kMaxWaterParticles * 128);
    buffer->Unlock();
    EXPECT_EQ(D3D_OK, system.m_pList->FillVertices(buffer, written));
    std::vector<WaterParticleVertex> vertices(*written * 4);
    EXPECT_EQ(D3D_OK, buffer->Lock(0, 0, &data, D3DLOCK_READONLY));
    if (!vertices.empty()) std::memcpy(vertices.data(), data, vertices.size() * sizeof(WaterParticleVertex));
    buffer->Unlock();
    buffer->Release();
    return vertices;
  }
};

TEST_F(WaterRenderer, VerticesCarryAlphaAnglesCellCornersAndDeadRecordsCollapse) {
  CWaterParticleSystem& system = Make();
  system.m_Renderer.m_nNumWidthParticles = system.m_Renderer.m_nNumHeightParticles = 2;
  AddRecords(system, 4);
  std::vector<CWaterParticle>& records = system.m_pList->m_Particles;
  const std::pair<uint64_t, uint64_t> cells[3] = {{0, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    records[i].m_nAtlasColumn = cells[i].first;
    records[i].m_nAtlasRow = cells[i].second;
    records[i].m_fAngle = 0.5f;
  }
  records[0].m_fAlpha = 0.5f;
  records[1].m_fAlpha = 3;  // above 1: clamped
  records[3].m_bDead = true;
  unsigned written = 0;
  std::vector<WaterParticleVertex> v = Fill(system, &written);
  // The dead record is counted as well. It keeps its four vertices, so record i is always found at
  // vertex 4 x i.
  ASSERT_EQ(4u, written);
  EXPECT_EQ(0x7FFFFFFFu, v[0].color);  // 0.5 x 255 = 127.5 -> 127
  EXPECT_EQ(0xFFFFFFFFu, v[4].color);
  // Corners run top left, top right, bottom right, bottom left. Column and row are divided by the
  // grid size: column 1 of 2 spans u from 0.5 to 1.
  const float corners[3][4][2] = {
      {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}},
      {{0.5f, 0}, {1, 0}, {1, 0.5f}, {0.5f, 0.5f}},
      {{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 1}, {0, 1}},
  };
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(i * 4 + k);
      const WaterParticleVertex& x = v[i * 4 + k];
      // All four vertices sit at the particle's centre. What sets the corners apart is the angle,
      // a quarter turn more for each: corner 2 has 0.5 + 3.1416 = 3.6416.
      EXPECT_EQ(D3DXVECTOR3(i + 1.0f, 0, 0), x.position);
      EXPECT_FLOAT_EQ(0.5f + k * 1.5707964f, x.angle);
      EXPECT_EQ(0.5f, x.size);
      EXPECT_EQ(corners[i][k][0], x.u);
      EXPECT_EQ(corners[i][k][1], x.v);
    }
  for (int k = 12; k < 16; ++k) {
    // Size 0 is enough to collapse the quad of a dead record, so its colour is left as the buffer
    // had it.
    EXPECT_EQ(0.0f, v[k].size);
    EXPECT_EQ(0xABABABABu, v[k].color);  // not written
  }
}

TEST_F(WaterRenderer, TheUvTableIsRebuiltOnlyWhenTheGridChanges) {
  CWaterParticleSystem& system = Make();
  AddRecords(system, 1);
  unsigned written = 0;
  system.m_Renderer.m_nNumWidthParticles = system.m_Renderer.m_nNumHeightParticles = 2;
  Fill(system, &written);
  ASSERT_EQ(4u, system.m_pList->m_UvTable.size());
  // The true value here is 0. As long as 0.375 is still there after a fill, the table was not
  // built again.
  system.m_pList->m_UvTable[0].u[0] = 0.375f;  // marks the table
  Fill(system, &written);
  EXPECT_EQ(0.375f, system.m_pList->m_UvTable[0].u[0]);
  system.m_Renderer.m_nNumParticlesOnTexture = 3;  // not the grid
  Fill(system, &written);
  EXPECT_EQ(0.375f, system.m_pList->m_UvTable[0].u[0]);
  // A smaller grid: rebuilt; a record's cell beyond it wraps inside.
  system.m_pList->m_Particles[0].m_nAtlasColumn = 1;
  system.m_pList->m_Particles[0].m_nAtlasRow = 1;
  system.m_Renderer.m_nNumHeightParticles = 1;
  std::vector<WaterParticleVertex> v = Fill(system, &written);
  // The grid is now 2 x 1, two cells. Row 1 wraps to row 0 and column 1 stays, so the quad starts
  // at u = 0.5 and spans v from 0 to 1.
  ASSERT_EQ(2u, system.m_pList->m_UvTable.size());
  EXPECT_EQ(0.0f, system.m_pList->m_UvTable[0].u[0]);
  EXPECT_EQ(0.5f, v[0].u);
  EXPECT_EQ(0.0f, v[0].v);
  EXPECT_EQ(1.0f, v[2].v);
}

TEST_F(WaterRenderer, OneDrawOfEveryRecordThroughTheEffect) {
  CWaterParticleSystem& system = Make();
  ASSERT_TRUE(system.m_Renderer.m_bEffectLoaded) << NewLog();
  Object camera("Camera");
  // Placed away from the eye point of the view matrix below, so the test can tell which of the two
  // EyePosition is taken from.
  D3DXMatrixTranslation(&camera.m_World, 4, 5, 6);
  system.m_Renderer.m_pCamera = &camera;
  D3DXMATRIX view;
  const D3DXVECTOR3 eye(0, -10, 5), at(0, 0, 0), up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->SetTransform(D3DTS_VIEW, &view);
  AddRecords(system, 3);
  system.m_pList->m_Particles[1].m_bDead = true;
  Platform::D3D9Testing::ClearDrawLog();
  system.m_Renderer.Render();
  std::vector<Platform::D3D9Testing::DrawRecord> log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size()) << NewLog();
  const auto& draw = log[0];
  EXPECT_NE(nullptr, draw.vertexShader);
  // The dead record is drawn too: 3 records x 4 vertices = 12, and 3 x 2 triangles = 6.
  EXPECT_EQ(12u, draw.numVertices);
  EXPECT_EQ(6u, draw.primitiveCount);
  // The offset counts bytes and an index takes 4, so dividing gives the first index. Two-byte
  // indices could not reach the 120000 vertices of a full buffer.
  EXPECT_EQ(system.m_Renderer.m_pIndices->m_Offset / 4, draw.startIndex);
  EXPECT_EQ(32u, draw.streams[0].stride);
  // The inverse view matrix, transposed, in registers 4-7.
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &view);
  // The constants are a flat array of floats, four to a register: register 4 starts at 16 and
  // register 15 at 60. Index 51 is the w of register 12.
  ASSERT_GE(draw.vertexShaderConstants.size(), 72u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(inverse.m[c][r], draw.vertexShaderConstants[16 + r * 4 + c], 1e-5f);
  // 4 is the x of the camera object; the eye of the view matrix has x = 0.
  EXPECT_EQ(4.0f, draw.vertexShaderConstants[60]);  // EyePosition, register 15
  EXPECT_EQ(20000.0f, draw.vertexShaderConstants[51]);  // Height1
  EXPECT_EQ(0, manager->GetPushLevel());
  EXPECT_EQ(std::string::npos, NewLog().find("Can't find variable")) << NewLog();
}

TEST_F(WaterRenderer, TheEffectLengthsFollowTheirKeys) {
  CWaterParticleSystem& system = Make("WaterParticles03");
  EXPECT_EQ(1.0f, *tuning_.Get("WaterParticles03.Effect.ParticleLengths.Bottom", 0));
  tuning_.OnValueChanged("WaterParticles03.Effect.ParticleLengths.Bottom", 3);
  EffectVariablePtr lengths = system.m_Renderer.m_Technique.GetVariable("ParticleLengths");
  ASSERT_NE(nullptr, lengths);
  EXPECT_EQ(1.0f, lengths->m_Vector.x);
  // Bottom is the y of the shared vector. Its change must leave Top, the x, at 1.
  EXPECT_EQ(3.0f, lengths->m_Vector.y);
}

TEST_F(WaterRenderer, TheClipPlaneCaseDrawsOneTriangleFirst) {
  CWaterParticleSystem& system = Make();
  AddRecords(system, 2);
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  manager->ApplyClipPlane();  // no shader yet: the world plane is set
  Platform::D3D9Testing::ClearDrawLog();
  system.m_Renderer.Render();
  std::vector<Platform::D3D9Testing::DrawRecord> log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(2u, log.size());
  // The first draw is a single triangle; the second covers both records with 4 triangles from the
  // same start index, so that triangle is drawn twice.
  EXPECT_EQ(1u, log[0].primitiveCount);
  EXPECT_EQ(8u, log[0].numVertices);
  EXPECT_EQ(4u, log[1].primitiveCount);
  EXPECT_EQ(log[0].startIndex, log[1].startIndex);
  // Switched off again so the state does not stay behind in the shared manager.
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

TEST_F(WaterRenderer, AtMost30000RecordsAreDrawnAndAnEmptyListDrawsNothing) {
  CWaterParticleSystem& system = Make();
  Platform::D3D9Testing::ClearDrawLog();
  system.m_Renderer.Render();
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  EXPECT_NE(nullptr, system.m_Renderer.m_pVertexBuffer);  // made and filled all the same
  AddRecords(system, 30001);
  system.m_Renderer.Render();
  ASSERT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  // One record over the limit is left out: 30000 x 4 = 120000 vertices and 30000 x 2 = 60000
  // triangles.
  EXPECT_EQ(120000u, Platform::D3D9Testing::DrawLog()[0].numVertices);
  EXPECT_EQ(60000u, Platform::D3D9Testing::DrawLog()[0].primitiveCount);
  // Emission never grows the array past what the buffers hold.
  system.m_Options.m_fAppearTimeFrom = system.m_Options.m_fAppearTimeTo = 0.001f;
  system.Update(0.01f);
  // About ten births are due in 0.01 s. No record is dead to be reused and the list is already
  // past the limit, so none is added.
  EXPECT_EQ(30001u, system.m_pList->Size());
}

TEST_F(WaterRenderer, AMissingEffectIsRetriedAndLogsItsVariablesEveryFrameWithoutADraw) {
  CWaterParticleSystem& system = Make();
  CWaterParticleRenderer& renderer = system.m_Renderer;
  renderer.m_bEffectLoaded = false;
  renderer.m_Technique = Technique();
  renderer.m_Technique.SetEffectName("WaterParticle");
  // The lookup comes before the clear, so whatever it brings into the manager is gone again when
  // Render asks for the effect.
  EffectManager::Instance(Storage::GetMainStorage())->GetEffect("none");
  EffectManager::Instance(Storage::GetMainStorage())->m_Effects.clear();
  AddRecords(system, 2);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  renderer.Render();
  const std::string log = NewLog();
  for (const char* name : {"Diffuse", "ViewMatrix", "InverseViewMatrix", "ProjectionMatrix", "ColorHeight1",
                           "ColorHeight2", "NoiseParams", "EyePosition", "FogColor", "FogDensity"}) {
    const std::string line = std::string("Error: Can't find variable \"") + name + "\" in effect \"WaterParticle\"\n";
    const size_t first = log.find(line);
    ASSERT_NE(std::string::npos, first) << name << "\n" << log;
    // Two frames were rendered, so a second copy of the line must follow the first.
    EXPECT_NE(std::string::npos, log.find(line, first + 1)) << name;
  }
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  EXPECT_FALSE(renderer.m_bEffectLoaded);
  // A frame that ends without a draw must still undo the states it pushed.
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
}

TEST_F(WaterRenderer, LossRefusalAndFailedLocks) {
  CWaterParticleSystem& system = Make();
  CWaterParticleRenderer& renderer = system.m_Renderer;
  AddRecords(system, 2);
  // FailNext makes one coming call fail, so the Render after it locks normally.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::Lock, D3DERR_INVALIDCALL);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();  // a new buffer never filled: nothing
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  renderer.Render();
  AddRecords(system, 1);
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::Lock, D3DERR_INVALIDCALL);
  renderer.Render();  // the previous two quads
  ASSERT_EQ(2u, Platform::D3D9Testing::DrawLog().size());
  // The third record never reached the buffer. The earlier contents are drawn with the earlier
  // count, 2 x 4 = 8 vertices, not 12.
  EXPECT_EQ(8u, Platform::D3D9Testing::DrawLog()[1].numVertices);
  Platform::D3D9Testing::LoseDevice();
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  // The scene is closed for the reset and opened again afterwards, which also keeps the EndScene
  // in TearDown paired.
  device_->EndScene();
  D3DPRESENT_PARAMETERS params = WindowedParameters(16);
  ASSERT_TRUE(DeviceStateManager::Instance()->ResetDevice(&params));
  device_->BeginScene();
  // Direct3D 9 refuses a reset while resources of the default pool are alive, so the buffer has to
  // be gone by now. The next Render makes a new one and fills it with all three records.
  EXPECT_EQ(nullptr, renderer.m_pVertexBuffer);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  ASSERT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  EXPECT_EQ(12u, Platform::D3D9Testing::DrawLog()[0].numVertices);
  // Gives up the buffer again, so the next Render has to create one and meets the failure set up
  // below.
  renderer.OnLostDevice();
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  renderer.Render();
  // Just one creation was made to fail, yet there is still no buffer after the second Render: the
  // flag stops further attempts. A failed lock, by contrast, is tried again in the next frame.
  EXPECT_TRUE(renderer.m_bCreationFailed);
  EXPECT_EQ(nullptr, renderer.m_pVertexBuffer);
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
}

}  // namespace
