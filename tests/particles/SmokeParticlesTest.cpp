/*
 * Steps smoke by hand on a virtual clock and checks the numbers that come out. A system cuts frame
 * time into fixed steps; in a step its emitter says how many particles are due, the particles are
 * born and moved, and the dead leave both the particle store and the renderer's draw list. The
 * draw list holds plain pointers into the store, so the two must change together. The later tests
 * draw through a software device and read back its draw log, its log text and its injected faults.
 * Gravitation and camera are globals, which the fixture saves or clears around a test.
 */
#include <DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <Log.h>
#include <Object.h>
#include <ParticleSystem.h>
#include <SmokeParticleRenderer.h>
#include <SmokeParticles.h>
#include <Storage.h>
#include <TuningControl.h>

#include "SceneTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Options that emit nothing and whose particles stand still and live long.
TParticleOptions StillOptions() {
  TParticleOptions o;
  // Appear times of 0 are what keep the emitter silent: with both below 2^-23 it emits nothing
  // instead of filling a step with endless tiny intervals.
  o.ParticleAppearTimeFrom = o.ParticleAppearTimeTo = 0;
  // One million seconds, so that no test on these options loses a particle to old age unless it
  // sets a life of its own.
  o.ParticleLifeTimeFrom = o.ParticleLifeTimeTo = 1e6f;
  o.ParticleStartTransparenceTime = o.ParticleEndTransparenceTime = 0;
  o.ParticleMoveSpeedFrom = o.ParticleMoveSpeedTo = 0;
  o.ParticleAngleSpeedFrom = o.ParticleAngleSpeedTo = 0;
  o.ParticleSizeSpeedFrom = o.ParticleSizeSpeedTo = 0;
  o.AirDragCoefficient = 0;
  return o;
}

// A particle at (x, y, z) born from a still spawn.
CSmokeParticle StillParticle(const TParticleOptions* options, D3DXVECTOR3 at = D3DXVECTOR3(0, 0, 0)) {
  TParticleSpawn spawn{};
  spawn.position = at;
  spawn.r = spawn.g = spawn.b = spawn.a = 1;
  CSmokeParticle p;
  // The particle goes on reading these options at later steps, so they must outlive it.
  p.Init(spawn, options);
  return p;
}

// Smoke globals restored after each test; the virtual clock at 0.
class Smoke : public SoftwareDeviceTest {
 protected:
  // The base fixture goes first. Gravitation is saved before it is cleared, because TearDown
  // writes the saved value back for the tests that follow.
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    gravitation_ = SmokeGravitation;
    SmokeGravitation = D3DXVECTOR3(0, 0, 0);
    SmokeCamera = nullptr;
    // A fixed seed makes whatever is drawn from rand() repeat from run to run.
    srand(7);
  }
  // Undoes SetUp in reverse. SmokeCamera may still point at an Object on the finished test's
  // stack, so it is cleared here too.
  void TearDown() override {
    SmokeGravitation = gravitation_;
    SmokeCamera = nullptr;
    SoftwareDeviceTest::TearDown();
  }
  // A system whose only particle is one placed by hand: its age counts the
  // steps.
  static CSmokeParticle& AddStill(CSmokeParticleSystem& system) {
    // The options are replaced before the particle is made, and the particle gets the address of
    // the system's own copy, so a later change to system.m_Options reaches it.
    system.m_Options = StillOptions();
    system.m_Particles.push_back(StillParticle(&system.m_Options));
    system.m_Renderer.m_DrawList.push_back(&system.m_Particles.back());
    return system.m_Particles.back();
  }
  // Rounds instead of truncating: the age is a sum of float steps, so three steps may give 2.9999
  // when divided by the step, which a plain cast would turn into 2.
  static int Steps(const CSmokeParticle& p) { return static_cast<int>(std::lround(p.m_fAge / kSmokeStep)); }

  D3DXVECTOR3 gravitation_;
};

TEST_F(Smoke, UpdateTakesWholeStepsAndEachSystemKeepsItsRemainder) {
  {
    // 0.025 s holds two steps of 0.01 s and leaves 0.005 s, which must wait in m_fStepRemainder
    // for the next call.
    CSmokeParticleSystem system;
    CSmokeParticle& p = AddStill(system);
    system.Update(0.025f);
    EXPECT_EQ(2, Steps(p));
    EXPECT_NEAR(0.005f, system.m_fStepRemainder, 1e-6f);
    // The 0.005 s kept and the 0.005 s given make exactly one more step, so the remainder returns
    // to about zero.
    system.Update(0.005f);
    EXPECT_EQ(3, Steps(p));
    EXPECT_NEAR(0.0f, system.m_fStepRemainder, 1e-6f);
    // A leftover of 0.007 and 0.025 more: three steps, 0.002 left.
    system.m_fStepRemainder = 0.007f;
    system.Update(0.025f);
    EXPECT_EQ(6, Steps(p));
    EXPECT_NEAR(0.002f, system.m_fStepRemainder, 1e-6f);
    // Time that is not a number steps nothing and keeps the remainder.
    system.Update(std::numeric_limits<float>::quiet_NaN());
    // Infinity holds no finite number of steps, so it has to be refused like NaN; otherwise the
    // step loop would have no end.
    system.Update(std::numeric_limits<float>::infinity());
    EXPECT_EQ(6, Steps(p));
    EXPECT_NEAR(0.002f, system.m_fStepRemainder, 1e-6f);
  }
  // Two systems in the same frames, 0.015 s each: 1 then 2 steps each.
  CSmokeParticleSystem a, b;
  // Guards against a remainder shared between systems. If a's leftover 0.005 s went to b, b's
  // first 0.015 s would become 0.02 s and give two steps where one is expected.
  CSmokeParticle& pa = AddStill(a);
  CSmokeParticle& pb = AddStill(b);
  a.Update(0.015f);
  b.Update(0.015f);
  EXPECT_EQ(1, Steps(pa));
  EXPECT_EQ(1, Steps(pb));
  // Now 0.005 s kept plus 0.015 s makes two steps, for a total of three and a remainder of about
  // zero.
  a.Update(0.015f);
  b.Update(0.015f);
  EXPECT_EQ(3, Steps(pa));
  EXPECT_EQ(3, Steps(pb));
  // At 200 frames a second each takes a step every second frame.
  for (int frame = 1; frame <= 6; ++frame) {
    a.Update(0.005f);
    b.Update(0.005f);
    // Integer division: frames 1 to 6 expect 3, 4, 4, 5, 5 and 6 steps.
    EXPECT_EQ(3 + frame / 2, Steps(pa)) << frame;
    EXPECT_EQ(3 + frame / 2, Steps(pb)) << frame;
  }
}

// Covers the emitter's counting alone. UpdateActivity stands for one fixed step and returns how
// many particles are due in it, without creating them.
TEST_F(Smoke, TheEmitterCountsIntervalsAndDropsTheOvershoot) {
  TParticleOptions options = StillOptions();
  CObjectParticleEmitter emitter;
  emitter.m_pOptions = &options;
  // A new emitter's interval is 0: one particle for it, one for the 0.045 s
  // drawn after it; then one every 5 steps.
  options.ParticleAppearTimeFrom = options.ParticleAppearTimeTo = 0.045f;
  std::vector<int> counts;
  for (int step = 0; step < 16; ++step) counts.push_back(emitter.UpdateActivity());
  // Steps 1 to 5 add up to 0.05 s, the first total to reach 0.045 s, so step 5 emits. The 0.005 s
  // beyond the interval is dropped; if it were kept, the later emissions would come earlier than
  // steps 10 and 15.
  EXPECT_EQ((std::vector<int>{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), counts);
  // Intervals shorter than a step: as many as fill it.
  options.ParticleAppearTimeFrom = options.ParticleAppearTimeTo = 0.004f;
  // The emitter still holds the 0.045 s interval it drew earlier, since new options only affect
  // the next draw. Both counters are therefore set by hand.
  emitter.m_fAccumulatedTime = 0;
  emitter.m_fInterval = 0.004f;
  EXPECT_EQ(3, emitter.UpdateActivity());  // 0.004, 0.008, 0.012 >= 0.01
  // The three intervals overshoot the step by 0.002 s, and that is dropped too, hence an exact
  // zero.
  EXPECT_EQ(0.0f, emitter.m_fAccumulatedTime);
  // Both appear times below 2^-23: nothing.
  options.ParticleAppearTimeFrom = options.ParticleAppearTimeTo = 1e-8f;
  // Without this cut-off an interval of 1e-8 s would ask for about a million particles in a single
  // 0.01 s step.
  EXPECT_EQ(0, emitter.UpdateActivity());
  // Intervals of 0 or less never fill the step: the count stops at the
  // capacity.
  options.ParticleAppearTimeFrom = -1;
  // The upper bound lies above the cut-off, so the emitter does run, but nearly every interval
  // drawn between -1 and 0.001 is negative and pulls the sum away from the step length. Only the
  // cap ends the loop.
  options.ParticleAppearTimeTo = 0.001f;
  emitter.m_fInterval = 0;
  EXPECT_EQ(static_cast<int>(kMaxSmokeParticles), emitter.UpdateActivity());
}

TEST_F(Smoke, ANewSystemEmitsOnItsFirstStep) {
  CSmokeParticleSystem system;
  system.m_Options = StillOptions();
  system.m_Options.ParticleAppearTimeFrom = system.m_Options.ParticleAppearTimeTo = 0.045f;
  system.Update(0.01f);
  // The interval of a new emitter is 0, so the first step yields one particle for that and one for
  // the 0.045 s drawn next. Both must be in the store and in the draw list.
  EXPECT_EQ(2u, system.m_Particles.size());
  EXPECT_EQ(2u, system.m_Renderer.m_DrawList.size());
  for (const CSmokeParticle& p : system.m_Particles) EXPECT_EQ(1, Steps(p));  // stepped where born
  // Five more steps: the fifth brings the accumulated time to 0.05 s, past 0.045 s, and adds the
  // third particle.
  system.Update(0.05f);
  EXPECT_EQ(3u, system.m_Particles.size());
}

TEST_F(Smoke, PhasesNeedBothLengthsAndTheFirstStepTurnsInactive) {
  TParticleOptions options = StillOptions();
  // An interval of half a step makes each active step emit, so a count of 0 can only come from the
  // inactive phase.
  options.ParticleAppearTimeFrom = options.ParticleAppearTimeTo = 0.005f;  // each step emits
  struct Case {
    float active, inactive;
  } alwaysOn[] = {{0, 0}, {0, 0.3f}, {0.5f, 0}, {-1, 0.3f}};
  // If either length is 0 or less there are no phases at all, and the emitter stays active through
  // a full second of steps.
  for (const Case& c : alwaysOn) {
    CObjectParticleEmitter emitter;
    emitter.m_pOptions = &options;
    emitter.m_fActiveTime = c.active;
    emitter.m_fInactiveTime = c.inactive;
    for (int step = 0; step < 100; ++step) {
      // Phases are timed by the clock and not by the number of calls, so it must be moved on
      // before each step.
      Advance(0.01);
      EXPECT_GE(emitter.UpdateActivity(), 1) << c.active << " " << c.inactive << " " << step;
    }
  }
  CObjectParticleEmitter emitter;
  emitter.m_pOptions = &options;
  emitter.m_fActiveTime = 0.5f;
  emitter.m_fInactiveTime = 0.3f;
  Advance(0.01);
  // With both lengths set, the very first step opens the inactive phase, so a new emitter starts
  // with a pause of 0.3 s and not with smoke.
  EXPECT_EQ(0, emitter.UpdateActivity());
  EXPECT_TRUE(emitter.m_bInactive);
  // Steps 1 to 29 reach 0.29 s into the pause, still short of 0.3 s.
  for (int step = 1; step < 30; ++step) {
    Advance(0.01);
    EXPECT_EQ(0, emitter.UpdateActivity()) << step;
  }
  // The extra half step puts the checks between multiples of 0.01 s, so float rounding at exactly
  // 0.3 s cannot decide the result.
  Advance(0.015);  // 0.305 s into the inactive phase
  EXPECT_GE(emitter.UpdateActivity(), 1);
  EXPECT_FALSE(emitter.m_bInactive);
  for (int step = 0; step < 48; ++step) {
    Advance(0.01);
    EXPECT_GE(emitter.UpdateActivity(), 1) << step;
  }
  Advance(0.01);  // 0.495 s
  EXPECT_GE(emitter.UpdateActivity(), 1);
  Advance(0.01);  // past 0.5 s: inactive again
  EXPECT_EQ(0, emitter.UpdateActivity());
}

// Alpha is the maximum transparence times a factor. Up to the fade-in time the factor is age /
// fade-in time; after that it is remaining life / fade-out time, cut at 1.
TEST_F(Smoke, FadesFollowTheFadeInRuleThenTheFadeOutRule) {
  TParticleOptions options = StillOptions();
  options.ParticleLifeTimeFrom = options.ParticleLifeTimeTo = 5;
  options.ParticleStartTransparenceTime = 1;
  // Longer than the whole life of 5 s, so the fade-out rule never reaches its full factor here.
  // When it takes over at about 1 s, the factor falls at once from nearly 1 to about (5 - 1) / 8 =
  // 0.5.
  options.ParticleEndTransparenceTime = 8;
  options.ParticleMaxTransparence = 0.3f;
  CSmokeParticle p = StillParticle(&options);
  float peak = 0;
  // Stops at age 0.99 s, one step before the two rules meet, so the peak is 0.3 x 0.99 = 0.297.
  for (int step = 0; step < 99; ++step) {
    p.Update();
    peak = std::max(peak, p.m_fAlpha);
  }
  EXPECT_NEAR(0.3f * 0.99f, peak, 1e-4f);  // climbed over the first second
  p.Update();
  p.Update();  // age 1.01: the fade-out rule, (5 - 1.01) / 8
  EXPECT_NEAR(0.3f * 3.99f / 8, p.m_fAlpha, 1e-4f);
  // Ends because the particle's own Update sets m_bDead once the 5 s of life are used up. Until
  // then alpha may only fall or stay.
  while (!p.m_bDead) {
    const float before = p.m_fAlpha;
    p.Update();
    EXPECT_LE(p.m_fAlpha, before);
  }
  EXPECT_NEAR(0.0f, p.m_fAlpha, 0.01f);
  // No fade-in: the full factor from the first step.
  options.ParticleStartTransparenceTime = 0;
  options.ParticleEndTransparenceTime = 1;
  CSmokeParticle q = StillParticle(&options);
  // At age 0.01 s the remaining life over the fade-out time is 4.99 / 1, which is cut to 1, so
  // alpha equals the maximum exactly.
  q.Update();
  EXPECT_EQ(0.3f, q.m_fAlpha);
  // The factor is read live at every step.
  options.ParticleMaxTransparence = 0.5f;
  q.Update();
  EXPECT_EQ(0.5f, q.m_fAlpha);
}

TEST_F(Smoke, SpinAccelerationSpeedsUpOrBrakesToAStop) {
  TParticleOptions options = StillOptions();
  // The acceleration works along the direction of spin: a positive one makes the speed larger in
  // magnitude, a negative one brakes it towards 0. One step changes it by 1 x 0.01, so -3 becomes
  // -2.99 when braked and -2 becomes -2.01 when sped up. A speed of 0.005 is less than that change
  // and stops at 0 instead of reversing.
  struct Case {
    float speed, acceleration, expectedSpeed;
  } cases[] = {
      {0.005f, -1, 0}, {0.01f, -1, 0}, {3, -1, 2.99f}, {-3, -1, -2.99f}, {-2, 1, -2.01f}, {2, 1, 2.01f}, {0, 1, 0.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    options.ParticleAngleAcceleration = c.acceleration;
    CSmokeParticle p = StillParticle(&options);
    // Set by hand after Init, which fills the angle and spin from the options.
    p.m_fAngle = 1;
    p.m_fAngleSpeed = c.speed;
    p.Update();
    EXPECT_NEAR(c.expectedSpeed, p.m_fAngleSpeed, 1e-6f);
    // The angle moves by the speed after its change: for 3 and -1 it is 1 + 2.99 x 0.01 = 1.0299.
    // Moving first would give 1.03, outside the tolerance.
    EXPECT_NEAR(1 + c.expectedSpeed * 0.01f, p.m_fAngle, 1e-6f);
  }
}

TEST_F(Smoke, WindMovesThePositionAlongItsNormalisedDirectionOnly) {
  TParticleOptions options = StillOptions();
  options.ParticleWindSpeed = 5;
  options.ParticleAcceleration = 500;  // reaches the wind speed in one step
  // Without a wind direction there is nothing to normalise. The position must stay exactly where
  // it was and not turn into NaN, while the wind speed still builds up.
  CSmokeParticle calm = StillParticle(&options, D3DXVECTOR3(1, 2, 3));
  calm.Update();
  EXPECT_EQ(D3DXVECTOR3(1, 2, 3), calm.m_Position);
  EXPECT_EQ(5.0f, calm.m_fWindSpeed);
  // A direction of length 2 must count as length 1: 5 x 0.01 moves the particle by 0.05. Without
  // normalising it would move by 0.1. The speed is picked up before the move, so the first step
  // already shows the full wind.
  options.ParticleWindDirectionZ = 2;
  CSmokeParticle blown = StillParticle(&options, D3DXVECTOR3(1, 2, 3));
  blown.Update();
  EXPECT_NEAR(3.05f, blown.m_Position.z, 1e-6f);
  // Wind shifts the position directly. If it went into the velocity, drag and later steps would
  // act on it a second time.
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), blown.m_Velocity);
  // A slow pick-up: 1 a second.
  options.ParticleAcceleration = 1;
  CSmokeParticle slow = StillParticle(&options);
  slow.Update();
  slow.Update();
  EXPECT_NEAR(0.02f, slow.m_fWindSpeed, 1e-6f);
}

TEST_F(Smoke, DragGravityAndDriftWithoutAMeanSpeedStayFinite) {
  TParticleOptions options = StillOptions();
  options.AirDragCoefficient = 5;
  options.ParticleNoiseMoveStrength_z = 100;
  CSmokeParticle p = StillParticle(&options);
  p.m_Velocity = D3DXVECTOR3(0, 0, 2);
  // A large drift that must have no effect yet. Its scale is speed over mean start speed, and the
  // mean is 0 here, so dividing would give infinity.
  p.m_NoiseDrift = D3DXVECTOR3(0, 0, 100);
  SmokeGravitation = D3DXVECTOR3(0, 0, -2);
  p.Update();
  // Moved by the velocity before drag; drag -0.7 x 5 x 4 x 0.01, gravity
  // -0.02; no drift without a mean start speed.
  EXPECT_NEAR(0.02f, p.m_Position.z, 1e-6f);
  // 2 - 0.14 - 0.02 = 1.84. Drag grows with the square of the speed, which is where the 4 comes
  // from.
  EXPECT_NEAR(2 - 0.14f - 0.02f, p.m_Velocity.z, 1e-5f);
  // With a mean start speed of 2 the drift is scaled by |v| / 2.
  options.ParticleMoveSpeedFrom = options.ParticleMoveSpeedTo = 2;
  CSmokeParticle q = StillParticle(&options);
  q.m_Velocity = D3DXVECTOR3(0, 0, 2);
  q.m_NoiseDrift = D3DXVECTOR3(0, 0, 100);
  q.Update();
  // The scale is 2 / 2 = 1, so the drift adds 100 x 0.01 = 1. Drag and gravity are added back on
  // the left to leave only the start speed and the drift: 2.84 + 0.16 = 3.
  EXPECT_NEAR(2 + 1.0f, q.m_Velocity.z + 0.7f * 5 * 4 * 0.01f + 0.02f, 1e-4f);
  EXPECT_TRUE(std::isfinite(p.m_Velocity.z) && std::isfinite(q.m_Velocity.z));
}

TEST_F(Smoke, DeadParticlesLeaveBothListsInTheStepTheyDie) {
  CSmokeParticleSystem system;
  system.m_Options = StillOptions();
  system.m_Options.ParticleAppearTimeFrom = system.m_Options.ParticleAppearTimeTo = 0.005f;  // 2 a step
  system.m_Options.ParticleLifeTimeFrom = system.m_Options.ParticleLifeTimeTo = 0.035f;  // 3 steps
  for (int frame = 0; frame < 20; ++frame) {
    system.Update(0.01f);
    // An assertion that stops the test, because the loop below follows the pointers: a longer draw
    // list would hold one to a particle that has been removed.
    ASSERT_EQ(system.m_Particles.size(), system.m_Renderer.m_DrawList.size());
    for (const CSmokeParticle* p : system.m_Renderer.m_DrawList) {
      EXPECT_FALSE(p->m_bDead);
      EXPECT_LE(p->m_fAge, 0.035f + 1e-6f);
    }
  }
  // New particles are stepped in the step that creates them, so a frame ends with ages 0.01, 0.02
  // and 0.03 s, two of each. The fourth step would bring 0.04 s, past the life of 0.035 s.
  EXPECT_EQ(6u, system.m_Particles.size());
}

TEST_F(Smoke, EmitStartsAtTheObjectAndSpreadsByTheRadii) {
  TParticleOptions options = StillOptions();
  options.ParticleMoveSpeedFrom = options.ParticleMoveSpeedTo = 20;
  Object dummy("Dummy_train_smoke_01_01");
  // The emitter takes its position from the object's world matrix, so a translation is enough to
  // place it.
  D3DXMatrixTranslation(&dummy.m_World, 1, 2, 3);
  CObjectParticleEmitter emitter;
  emitter.m_pOptions = &options;
  emitter.m_pObject = &dummy;
  emitter.m_fColorR = 0.5f;
  emitter.m_fColorG = 2.0f;
  emitter.m_fColorB = 0.25f;
  for (int i = 0; i < 50; ++i) {
    const TParticleSpawn s = emitter.Emit();
    // Both radii are still 0, so each spawn sits exactly on the object and flies straight up the z
    // axis at the full speed of 20.
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), s.position);
    EXPECT_NEAR(0.0f, s.velocity.x, 1e-6f);
    EXPECT_NEAR(0.0f, s.velocity.y, 1e-6f);
    EXPECT_NEAR(20.0f, s.velocity.z, 1e-5f);
    // No colour noise: the channels clamped and cut to a 255th.
    EXPECT_EQ(std::floor(0.5f * 255) / 255, s.r);
    // 2.0 is clamped to 1 before the cut. The red value 0.5 x 255 = 127.5 is cut to 127, not
    // rounded.
    EXPECT_EQ(1.0f, s.g);
    // 0.25 x 255 = 63.75, cut to 63.
    EXPECT_EQ(std::floor(0.25f * 255) / 255, s.b);
    EXPECT_EQ(1.0f, s.a);
  }
  emitter.m_fAreaRadius = 2;
  emitter.m_fDispersionRadius = 3;
  for (int i = 0; i < 200; ++i) {
    const TParticleSpawn s = emitter.Emit();
    const float dx = s.position.x - 1, dy = s.position.y - 2;
    EXPECT_LE(std::sqrt(dx * dx + dy * dy), 2.0f + 1e-5f);
    // The area is a flat disc: only x and y are scattered, and z stays at the object's height.
    EXPECT_EQ(3.0f, s.position.z);
    // The horizontal spread points the way of the offset, tilted at most atan 3.
    EXPECT_GE(s.velocity.x * dx + s.velocity.y * dy, -1e-4f);
    // The tilted direction is normalised before the speed is applied, so spreading changes where a
    // particle flies but not how fast.
    EXPECT_NEAR(20.0f, D3DXVec3Length(&s.velocity), 1e-3f);
    // With a tilt of tangent 3 the vertical share is 1 / sqrt(1 + 3 x 3), so the lowest vertical
    // speed is 20 / sqrt(10), about 6.32.
    EXPECT_GE(s.velocity.z, 20.0f / std::sqrt(10.0f) - 1e-3f);
  }
}

TEST_F(Smoke, InitPacksTheColourAndPicksOneOfFourFrames) {
  TParticleOptions options = StillOptions();
  TParticleSpawn spawn{};
  spawn.r = 0.5f;
  spawn.g = 1.5f;
  spawn.b = -0.5f;
  spawn.a = 1;
  bool seen[4] = {};
  for (int i = 0; i < 200; ++i) {
    CSmokeParticle p;
    p.Init(spawn, &options);
    // Packed as alpha, red, green, blue. Green 1.5 and blue -0.5 are clamped to FF and 00, as the
    // bytes would otherwise spill into their neighbours. Init rounds to the nearest byte, while
    // Emit cuts downwards.
    EXPECT_EQ(0xFF80FF00u, p.m_Color);  // 0.5 x 255 + 0.5 = 128
    ASSERT_GE(p.m_nFrame, 0);
    ASSERT_LT(p.m_nFrame, 4);
    seen[p.m_nFrame] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

TEST_F(Smoke, OptionKeysBindTheirFieldsAndMissingOnesBecomeZero) {
  // The keys stand in the order of the fields in memory. The test copies the struct into a float
  // array and compares by index, so a reordered field needs the same change here.
  static const char* const suffixes[30] = {
      ".ParticleLifeTimeFrom", ".ParticleLifeTimeTo", ".ParticleStartTransparenceTime",
      ".ParticleEndTransparenceTime", ".ParticleMaxTransparence", ".AirDragCoefficient",
      ".ParticleAppearTimeFrom", ".ParticleAppearTimeTo", ".ParticleStartSizeFrom", ".ParticleStartSizeTo",
      ".ParticleSizeSpeedFrom", ".ParticleSizeSpeedTo", ".ParticleSizeAcceleration", ".ParticleStartAngleFrom",
      ".ParticleStartAngleTo", ".ParticleAngleSpeedFrom", ".ParticleAngleSpeedTo", ".ParticleAngleAcceleration",
      ".ParticleMoveSpeedFrom", ".ParticleMoveSpeedTo", ".ParticleNoiseMoveStrength_x",
      ".ParticleNoiseMoveStrength_y", ".ParticleNoiseMoveStrength_z", ".ParticleNoiseMoveFrequency",
      ".ParticleNoiseMoveScale", ".ParticleWindDirectionX", ".ParticleWindDirectionY", ".ParticleWindDirectionZ",
      ".ParticleWindSpeed", ".ParticleAcceleration"};
  TuningControl tuning;
  // Presets only the even entries, with 1, 3, 5 and so on. The odd ones stay absent and must come
  // out as 0.
  for (int i = 0; i < 30; i += 2) *tuning.Get(std::string("Vehicles.Train.Smoke01") + suffixes[i], 0) = i + 1.0f;
  TParticleOptions options;
  TParticleOptions::BindTuning(&options, "Vehicles.Train.Smoke01", &tuning);
  float fields[30];
  std::memcpy(fields, &options, sizeof(fields));
  for (int i = 0; i < 30; ++i) EXPECT_EQ(i % 2 ? 0.0f : i + 1.0f, fields[i]) << suffixes[i];
  for (int i = 0; i < 30; ++i) {
    // Binding is lasting: a change of a key after BindTuning must reach the field it was bound to,
    // and no other, without a new call.
    tuning.OnValueChanged(std::string("Vehicles.Train.Smoke01") + suffixes[i], 100.0f + i);
    std::memcpy(fields, &options, sizeof(fields));
    EXPECT_EQ(100.0f + i, fields[i]) << suffixes[i];
  }
}

TEST_F(Smoke, EmitterKeysCreateWhiteColourAndSetAlphaToOne) {
  TuningControl tuning;
  *tuning.Get("S.Emitter.Color.g", 0) = 0.25f;
  *tuning.Get("S.Emitter.DispersionRadius", 0) = 3;
  *tuning.Get("S.Emitter.InactiveTime", 0) = 2;
  CObjectParticleEmitter emitter;
  emitter.BindTuning("S.Emitter", &tuning);
  // The red key was absent, so binding created it with 1. Untouched colour keys thus mean white,
  // not black.
  EXPECT_EQ(1.0f, emitter.m_fColorR);
  EXPECT_EQ(0.25f, emitter.m_fColorG);
  EXPECT_EQ(1.0f, emitter.m_fColorB);
  EXPECT_EQ(1.0f, emitter.m_fColorA);
  EXPECT_EQ(0.0f, emitter.m_fColorNoiseStrength);
  EXPECT_EQ(3.0f, emitter.m_fDispersionRadius);
  EXPECT_EQ(2.0f, emitter.m_fInactiveTime);
  // Get is given 0 as its default, so reading 1 shows that BindTuning had already put the key
  // there.
  EXPECT_EQ(1.0f, *tuning.Get("S.Emitter.Color.r", 0));
  EXPECT_TRUE(tuning.Exists("S.Emitter.ColorNoiseStrength"));
}

// ---- The renderer ----

class SmokeRenderer : public Smoke {
 protected:
  // The old effect manager is dropped so that effects are loaded for the new device, and the log
  // position is taken before Init so that NewLog includes what loading writes. Init binds the
  // options to the tuning keys, so the still options must be written after it.
  void SetUp() override {
    Smoke::SetUp();
    CreateDevice();
    EffectManager::Destroy();
    device_->BeginScene();
    logStart_ = MainLog->GetText().size();
    system_.reset(new CSmokeParticleSystem);
    system_->Init("Vehicles.Train.Smoke01", &tuning_);
    system_->m_Options = StillOptions();
  }
  // The system goes before the index buffer and effect managers, because its renderer holds an
  // index range and a technique that come from them.
  void TearDown() override {
    device_->EndScene();
    system_.reset();
    CIndexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    Smoke::TearDown();
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart_); }
  // n still particles on the x axis at 1, 2, ..., n.
  void AddParticles(int n) {
    // Takes the address of each particle right after it is added, which relies on the store
    // keeping earlier particles in place as it grows. A second call starts again at x = 1.
    for (int i = 0; i < n; ++i) {
      system_->m_Particles.push_back(StillParticle(&system_->m_Options, D3DXVECTOR3(i + 1.0f, 0, 0)));
      system_->m_Renderer.m_DrawList.push_back(&system_->m_Particles.back());
    }
  }
  std::vector<SmokeParticleVertex> DrawnVertices(const Platform::D3D9Testing::DrawRecord& draw) {
    // Covers the whole recorded stream, which may be longer than the part drawn, so callers check
    // for at least the size they need.
    std::vector<SmokeParticleVertex> v(draw.streams[0].bytes.size() / sizeof(SmokeParticleVertex));
    if (!v.empty()) std::memcpy(v.data(), draw.streams[0].bytes.data(), v.size() * sizeof(SmokeParticleVertex));
    return v;
  }

  TuningControl tuning_;
  std::unique_ptr<CSmokeParticleSystem> system_;
  size_t logStart_ = 0;
};

TEST_F(SmokeRenderer, AnEmptyListTouchesNoDeviceEvenAfterALoss) {
  ASSERT_TRUE(system_->m_Renderer.m_bEffectLoaded) << NewLog();
  Platform::D3D9Testing::ClearDrawLog();
  system_->m_Renderer.Render();
  system_->m_Renderer.OnLostDevice();
  system_->m_Renderer.Render();
  // Buffers are made on the first frame that has something to draw; an empty system must not cost
  // any, and losing the device before then must be harmless.
  EXPECT_EQ(nullptr, system_->m_Renderer.m_pVertexBuffer);
  EXPECT_EQ(nullptr, system_->m_Renderer.m_pIndices);
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
}

TEST_F(SmokeRenderer, OneDrawOfTheQuadsFarToNearWithAlphaAnglesAndAtlasCorners) {
  Object camera("Camera");
  // The distances to the particles are 9, 8 and 7.
  D3DXMatrixTranslation(&camera.m_World, 10, 0, 0);
  SmokeCamera = &camera;
  system_->m_Renderer.m_pCamera = &camera;
  AddParticles(3);  // at x = 1, 2, 3: the first is the farthest
  // Remembers who is who before the swap. The swap puts the list in near-to-far order, so the
  // expected order can only come from sorting.
  std::vector<CSmokeParticle*> order = system_->m_Renderer.m_DrawList;
  std::swap(system_->m_Renderer.m_DrawList[0], system_->m_Renderer.m_DrawList[2]);
  system_->Update(0.01f);
  // The values are written after Update, since a step recomputes alpha and would overwrite them.
  CSmokeParticle& far = *order[0];
  far.m_fAlpha = 0.3f;
  far.m_fAngle = 0;
  far.m_nFrame = 3;
  far.m_fSize = 1.5f;
  far.m_Color = 0xFF123456u;
  *tuning_.Get("unused", 0) = 0;
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const DWORD zwrite = manager->GetRenderState(D3DRS_ZWRITEENABLE);
  manager->SetRenderState(D3DRS_FOGCOLOR, 0x80FF0033u);
  const float density = 0.25f;
  DWORD densityBits;
  // Direct3D passes the fog density as the bits of a float inside a DWORD, so it is copied and not
  // converted.
  std::memcpy(&densityBits, &density, 4);
  manager->SetRenderState(D3DRS_FOGDENSITY, densityBits);
  Platform::D3D9Testing::ClearDrawLog();
  system_->m_Renderer.Render();
  std::vector<Platform::D3D9Testing::DrawRecord> log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size()) << NewLog();
  const auto& draw = log[0];
  EXPECT_TRUE(draw.indexed);
  // Four vertices and two triangles for each of the three quads.
  EXPECT_EQ(12u, draw.numVertices);
  EXPECT_EQ(6u, draw.primitiveCount);
  // m_Offset counts bytes and the indices are 4 bytes wide, so dividing by 4 gives the first
  // index.
  EXPECT_EQ(system_->m_Renderer.m_pIndices->m_Offset / 4, draw.startIndex);
  EXPECT_EQ(32u, draw.streams[0].stride);
  EXPECT_EQ(static_cast<DWORD>(FALSE), draw.renderStates[D3DRS_ZWRITEENABLE]);
  std::vector<SmokeParticleVertex> v = DrawnVertices(draw);
  ASSERT_GE(v.size(), 12u);
  EXPECT_EQ(1.0f, v[0].position.x);
  EXPECT_EQ(2.0f, v[4].position.x);
  EXPECT_EQ(3.0f, v[8].position.x);
  // Frame 3 of the 2 x 2 atlas is the lower right cell, from 0.5 to 1 in both directions.
  const float corners[4][2] = {{0.5f, 0.5f}, {1, 0.5f}, {1, 1}, {0.5f, 1}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(0x4C123456u, v[k].color);  // 0.3 x 255 = 76.5 -> 76
    // The four vertices share one centre and size; each is a quarter turn further on, which is
    // what tells the corners apart.
    EXPECT_FLOAT_EQ(k * 1.5707964f, v[k].angle);
    EXPECT_EQ(1.5f, v[k].size);
    EXPECT_EQ(corners[k][0], v[k].u);
    EXPECT_EQ(corners[k][1], v[k].v);
  }
  // Eye, fog density in the vertex constants; the fog colour for the pixels.
  ASSERT_GE(draw.vertexShaderConstants.size(), 40u);
  // Constants are counted in floats, four to a register, so 32 is the x of register 8 and 36 the x
  // of register 9.
  EXPECT_EQ(10.0f, draw.vertexShaderConstants[32]);
  EXPECT_EQ(0.25f, draw.vertexShaderConstants[36]);
  ASSERT_GE(draw.pixelShaderConstants.size(), 4u);
  EXPECT_FLOAT_EQ(1.0f, draw.pixelShaderConstants[0]);
  EXPECT_FLOAT_EQ(0.0f, draw.pixelShaderConstants[1]);
  // The blue byte 0x33 is 51, and 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(0.2f, draw.pixelShaderConstants[2]);
  EXPECT_FLOAT_EQ(128 / 255.0f, draw.pixelShaderConstants[3]);
  // Every pushed state must be popped again, or later drawing would inherit the smoke's states.
  EXPECT_EQ(0, manager->GetPushLevel());
  EXPECT_EQ(zwrite, manager->GetRenderState(D3DRS_ZWRITEENABLE));
  EXPECT_EQ(std::string::npos, NewLog().find("Can't find variable")) << NewLog();
}

TEST_F(SmokeRenderer, AMissingEffectLogsItsVariablesEveryFrameAndDrawsNothing) {
  CSmokeParticleRenderer& renderer = system_->m_Renderer;
  renderer.m_bEffectLoaded = false;
  renderer.m_Technique = Technique();
  renderer.m_Technique.SetEffectName("SmokeParticle");
  EffectManager::Instance(Storage::GetMainStorage())->GetEffect("none");
  // Empties the manager, so looking up the technique's effect by name finds nothing.
  EffectManager::Instance(Storage::GetMainStorage())->m_Effects.clear();
  AddParticles(2);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  renderer.Render();
  const std::string log = NewLog();
  for (const char* name : {"Diffuse", "ViewMatrix", "ProjectionMatrix", "EyePosition"}) {
    const std::string line = std::string("Error: Can't find variable \"") + name + "\" in effect \"SmokeParticle\"\n";
    const size_t first = log.find(line);
    ASSERT_NE(std::string::npos, first) << name << "\n" << log;
    // Searching on from just behind the first hit proves a second line: two frames were rendered,
    // and each must report.
    EXPECT_NE(std::string::npos, log.find(line, first + 1)) << name;
  }
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
}

TEST_F(SmokeRenderer, BufferLossRefusalAndFailedLocks) {
  CSmokeParticleRenderer& renderer = system_->m_Renderer;
  AddParticles(2);
  // A new buffer whose first lock fails holds nothing: no draw.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::Lock, D3DERR_INVALIDCALL);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  // The buffer itself was created; only filling it failed. It is kept, and the next frame can fill
  // it without creating another.
  EXPECT_NE(nullptr, renderer.m_pVertexBuffer);
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  renderer.Render();
  ASSERT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  // Later a failed lock draws the previous vertices.
  AddParticles(1);
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::Lock, D3DERR_INVALIDCALL);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  ASSERT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  // Two quads and not three: the count drawn belongs to the last successful fill, so it still fits
  // the vertices in the buffer.
  EXPECT_EQ(8u, Platform::D3D9Testing::DrawLog()[0].numVertices);
  // A lost device drops the buffer; the next frame makes it again.
  Platform::D3D9Testing::LoseDevice();
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  // The scene is closed around the reset. ResetDevice makes the renderer let go of its buffer, as
  // the null check below shows.
  device_->EndScene();
  D3DPRESENT_PARAMETERS params = WindowedParameters(16);
  ASSERT_TRUE(DeviceStateManager::Instance()->ResetDevice(&params));
  device_->BeginScene();
  EXPECT_EQ(nullptr, renderer.m_pVertexBuffer);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  EXPECT_NE(nullptr, renderer.m_pVertexBuffer);
  ASSERT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  EXPECT_EQ(12u, Platform::D3D9Testing::DrawLog()[0].numVertices);
  // A refused buffer is never asked for again.
  renderer.OnLostDevice();
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY);
  Platform::D3D9Testing::ClearDrawLog();
  renderer.Render();
  // Only one creation was set to fail, so a second request would succeed. The pointer staying null
  // shows that m_bFailed stops the renderer from asking.
  renderer.Render();
  EXPECT_TRUE(renderer.m_bFailed);
  EXPECT_EQ(nullptr, renderer.m_pVertexBuffer);
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
}

TEST_F(SmokeRenderer, AtMost20000ParticlesAreDrawn) {
  AddParticles(20001);
  Platform::D3D9Testing::ClearDrawLog();
  system_->m_Renderer.Render();
  ASSERT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  // 20000 x 4 vertices and 20000 x 2 triangles; the 20001st particle stays in the system but is
  // left out of the draw.
  EXPECT_EQ(80000u, Platform::D3D9Testing::DrawLog()[0].numVertices);
  EXPECT_EQ(40000u, Platform::D3D9Testing::DrawLog()[0].primitiveCount);
}

}  // namespace
