#include "ParticleTestSupport.h"

#include <GeomObject.h>
#include <WaterParticles.h>
#include <platform/testing.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

class ParticleThreads : public SnowfallRendererTest {
 protected:
  void TearDown() override {
    SnowfallRendererTest::TearDown();  // joins any thread first
    Platform::ResetClocks();
  }
  // Real-time wait for the update thread, bounded far above any cycle.
  template <class Condition>
  static bool WaitFor(Condition done) {
    for (int i = 0; i < 200000 && !done(); ++i) std::this_thread::yield();
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(1000));
    return done();
  }
};

TEST_F(ParticleThreads, TheThreadStepsUntilStoppedAndAFrameWithoutItStepsInline) {
  Platform::SetManualClock(true);
  Platform::SetSleepAdvancesClock(true);
  CSnowfallParticleRenderer* renderer = MakeRenderer(true);
  renderer->m_Options.m_fLifeTimeFrom = renderer->m_Options.m_fLifeTimeTo = 1e6f;  // the count only grows
  ASSERT_TRUE(renderer->m_bThreadedUpdate);
  renderer->Update();
  ASSERT_TRUE(renderer->UpdateThreadRunning());
  EXPECT_NE(0u, renderer->m_nUpdateThreadId);
  // Each cycle advances 0.03 s of the clock: 9 flakes.
  EXPECT_TRUE(WaitFor([&] { return renderer->m_pList->Size() >= 18; }));

  tuning_.OnValueChanged("Snowfall.ThreadedUpdate", 0);
  ASSERT_FALSE(renderer->m_bThreadedUpdate);
  SetFrameStep(0.0f);
  renderer->Update();  // joins
  EXPECT_FALSE(renderer->UpdateThreadRunning());
  EXPECT_EQ(0u, renderer->m_nUpdateThreadId);
  EXPECT_TRUE(renderer->m_bStop);
  const size_t joined = renderer->m_pList->Size();
  std::this_thread::sleep_for(std::chrono::microseconds(20000));
  EXPECT_EQ(joined, renderer->m_pList->Size());  // nothing steps any more
  SetFrameStep(0.1f);
  renderer->Update();  // inline: 0.1 s of the frame clock
  size_t born = 0;
  for (const CSnowfallParticle& p : renderer->m_pList->m_Particles) born += !p.m_bDead && p.m_fAge == 0;
  EXPECT_GE(born, 30u);
  EXPECT_LE(born, 31u);

  tuning_.OnValueChanged("Snowfall.ThreadedUpdate", 1);
  renderer->Update();
  ASSERT_TRUE(renderer->UpdateThreadRunning());
  EXPECT_FALSE(renderer->m_bStop);
  const size_t restarted = renderer->m_pList->Size();
  EXPECT_TRUE(WaitFor([&] { return renderer->m_pList->Size() >= restarted + 18; }));
}

TEST_F(ParticleThreads, AZeroIntervalCyclesBackToBackOnTheTimeThatPassed) {
  Platform::SetManualClock(true);  // stands still; Sleep would wait forever
  *tuning_.Get("Snowfall.UpdateInterval", 0) = 0;
  CSnowfallParticleRenderer* renderer = MakeRenderer(true);
  ASSERT_EQ(0.0f, renderer->m_fUpdateInterval);
  renderer->Update();
  ASSERT_TRUE(renderer->UpdateThreadRunning());
  std::this_thread::sleep_for(std::chrono::microseconds(5000));
  EXPECT_EQ(0u, renderer->m_pList->Size());  // cycles of 0 s
  Platform::AdvanceClock(100000);
  EXPECT_TRUE(WaitFor([&] { return renderer->m_pList->Size() >= 30; }));
  std::this_thread::sleep_for(std::chrono::microseconds(5000));
  renderer->StopUpdateThread();
  EXPECT_EQ(30u, renderer->m_pList->Size());  // one cycle saw the 0.1 s
}

TEST_F(ParticleThreads, AStopEndsTheWaitForTheNextCycle) {
  Platform::SetManualClock(true);  // stands still: the next cycle never comes
  CSnowfallParticleRenderer* renderer = MakeRenderer(true);
  ASSERT_EQ(0.03f, renderer->m_fUpdateInterval);
  renderer->Update();
  ASSERT_TRUE(renderer->UpdateThreadRunning());
  std::this_thread::sleep_for(std::chrono::microseconds(5000));
  renderer->StopUpdateThread();  // would wait for ever for the clock otherwise
  EXPECT_FALSE(renderer->UpdateThreadRunning());
}

TEST_F(ParticleThreads, TheThreadReadsTheCameraTheMainThreadPublishes) {
  Platform::SetManualClock(true);
  Platform::SetSleepAdvancesClock(true);
  CSnowfallParticleRenderer* renderer = MakeRenderer(true);
  Object camera("Camera");
  D3DXMatrixTranslation(&camera.m_World, 5000, 7000, 0);
  SnowfallCamera = &camera;
  renderer->Update();
  ASSERT_TRUE(WaitFor([&] { return renderer->m_pList->Size() >= 18; }));
  // Moving the camera now reaches the thread only through the next frame.
  D3DXMatrixTranslation(&camera.m_World, -5000, 0, 0);
  renderer->Update();
  renderer->StopUpdateThread();
  renderer->m_pList->Step(0);
  for (const CSnowfallParticle& p : renderer->m_pList->m_Particles) {
    EXPECT_LE(std::fabs(p.m_RenderPosition.x + 5000), 50.0f);
    EXPECT_LE(std::fabs(p.m_RenderPosition.y), 50.0f);
  }
}

TEST_F(ParticleThreads, DestroyingARunningRendererJoinsItsThreadFirst) {
  Platform::SetManualClock(true);
  Platform::SetSleepAdvancesClock(true);
  for (int i = 0; i < 5; ++i) {
    CSnowfallParticleRenderer* renderer = MakeRenderer(true);
    renderer->Update();
    ASSERT_TRUE(renderer->UpdateThreadRunning());
    if (i % 2) WaitFor([&] { return renderer->m_pList->Size() > 0; });
    DeleteSnowfallRenderer(renderer);  // a freed list would be stepped after this
    renderer_ = nullptr;
  }
  // Never started: nothing to wait for.
  CSnowfallParticleRenderer* idle = MakeRenderer(true);
  EXPECT_FALSE(idle->UpdateThreadRunning());
  DeleteSnowfallRenderer(idle);
  renderer_ = nullptr;
}

// ---- The water particles' thread ----

class WaterThreads : public SoftwareDeviceTest {
 protected:
  void TearDown() override {
    system_.reset();  // joins any thread first
    Platform::ResetClocks();
    SoftwareDeviceTest::TearDown();
  }
  // A system with a two-point curve whose particles stand still and that
  // emits nothing: its step count is what the tests watch.
  CWaterParticleSystem& Make(bool threaded) {
    system_.reset(new CWaterParticleSystem("WaterParticles01"));
    for (int i = 0; i < 2; ++i) {
      system_->m_Emitter.m_SpawnPath.Add(D3DXVECTOR3(static_cast<float>(i), 0, 0));
      system_->m_Emitter.m_AimPath1.Add(D3DXVECTOR3(static_cast<float>(i), 0, 1));
      system_->m_Emitter.m_AimPath2.Add(D3DXVECTOR3(static_cast<float>(i), 1, 1));
    }
    *tuning_.Get("WaterParticles01.ThreadedUpdate", 0) = threaded ? 1.0f : 0.0f;
    system_->Init("WaterParticles01", &tuning_);
    system_->m_Options.m_fAppearTimeFrom = system_->m_Options.m_fAppearTimeTo = 1e6f;
    system_->m_Emitter.m_fNextInterval = 1e6f;
    return *system_;
  }
  uint64_t Steps() { return system_->m_pList->StepCount(); }
  template <class Condition>
  static bool WaitFor(Condition done) {
    for (int i = 0; i < 200000 && !done(); ++i) std::this_thread::yield();
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(1000));
    return done();
  }

  TuningControl tuning_;
  std::unique_ptr<CWaterParticleSystem> system_;
};

TEST_F(WaterThreads, AWaitOf34MillisecondsStepsThreeTimesAndKeepsTheRest) {
  Platform::SetManualClock(true);  // moves only when the test says
  CWaterParticleSystem& system = Make(true);
  ASSERT_TRUE(system.StartUpdateThread());
  EXPECT_NE(0u, system.m_nUpdateThreadId);
  // The first cycle steps nothing and waits for 0.03 s of the clock.
  ASSERT_TRUE(WaitFor([&] { return system.m_nThreadCycles >= 1; }));
  std::this_thread::sleep_for(std::chrono::microseconds(5000));
  EXPECT_EQ(0u, Steps());
  Platform::AdvanceClock(34000);
  ASSERT_TRUE(WaitFor([&] { return Steps() >= 3; }));
  std::this_thread::sleep_for(std::chrono::microseconds(5000));
  system.StopUpdateThread();  // ends the wait for the next 0.03 s
  EXPECT_FALSE(system.UpdateThreadRunning());
  EXPECT_EQ(0u, system.m_nUpdateThreadId);
  EXPECT_EQ(3u, Steps());
  EXPECT_NEAR(0.004f, system.m_fStepAccumulator, 1e-6f);
}

TEST_F(WaterThreads, SwitchingOffJoinsAndStepsInlineWithTheSameAccumulator) {
  Platform::SetManualClock(true);
  Platform::SetSleepAdvancesClock(true);
  CWaterParticleSystem& system = Make(true);
  GeomObject boat("Boat_emitter_01");
  system.UpdateFrame(nullptr);
  ASSERT_TRUE(system.UpdateThreadRunning());
  EXPECT_TRUE(WaitFor([&] { return Steps() >= 6; }));
  tuning_.OnValueChanged("WaterParticles01.ThreadedUpdate", 0);
  GetGlobalTimer()->SetSpeed(0.025f);  // the frame's elapsed time
  system.UpdateFrame(nullptr);
  EXPECT_FALSE(system.UpdateThreadRunning());
  EXPECT_TRUE(system.m_bStop);
  // Joined first: the frame stepped the thread's remainder plus 0.025 s.
  const uint64_t joined = Steps();
  std::this_thread::sleep_for(std::chrono::microseconds(20000));
  EXPECT_EQ(joined, Steps());
  const float left = system.m_fStepAccumulator;
  system.UpdateFrame(nullptr);
  EXPECT_EQ(joined + static_cast<uint64_t>((left + 0.025f) / 0.01f + 1e-4f), Steps());
  EXPECT_NEAR(std::fmod(left + 0.025f, 0.01f), system.m_fStepAccumulator, 1e-6f);
  // On again: a new thread with a cleared stop flag; the main thread moves
  // the emitter object between frames while the thread steps.
  system.m_Emitter.m_pObject = &boat;
  tuning_.OnValueChanged("WaterParticles01.ThreadedUpdate", 1);
  system.UpdateFrame(nullptr);
  ASSERT_TRUE(system.UpdateThreadRunning());
  EXPECT_FALSE(system.m_bStop);
  const uint64_t restarted = Steps();
  for (int frame = 0; frame < 20; ++frame) {
    D3DXMatrixTranslation(&boat.m_World, static_cast<float>(frame), 0, 0);
    boat.m_bVisible = frame % 2 == 0;
    system.UpdateFrame(nullptr);
  }
  EXPECT_TRUE(WaitFor([&] { return Steps() >= restarted + 6; }));
}

TEST_F(WaterThreads, AZeroIntervalCyclesBackToBackOnTheTimeThatPassed) {
  Platform::SetManualClock(true);  // stands still; Sleep would wait forever
  *tuning_.Get("WaterParticles01.UpdateInterval", 0) = 0;
  CWaterParticleSystem& system = Make(true);
  ASSERT_EQ(0.0f, system.m_fUpdateInterval);
  system.UpdateFrame(nullptr);
  ASSERT_TRUE(system.UpdateThreadRunning());
  EXPECT_TRUE(WaitFor([&] { return system.m_nThreadCycles >= 50; }));  // no waiting
  EXPECT_EQ(0u, Steps());
  Platform::AdvanceClock(100000);
  EXPECT_TRUE(WaitFor([&] { return Steps() >= 10; }));
  std::this_thread::sleep_for(std::chrono::microseconds(5000));
  system.StopUpdateThread();
  EXPECT_EQ(10u, Steps());  // one cycle saw the 0.1 s
}

TEST_F(WaterThreads, DestroyingARunningSystemJoinsItsThreadFirst) {
  Platform::SetManualClock(true);
  Platform::SetSleepAdvancesClock(true);
  for (int i = 0; i < 5; ++i) {
    CWaterParticleSystem& system = Make(true);
    system.m_Options.m_fAppearTimeFrom = system.m_Options.m_fAppearTimeTo = 0.001f;
    system.m_Emitter.m_fNextInterval = 0;
    system.UpdateFrame(nullptr);
    ASSERT_TRUE(system.UpdateThreadRunning());
    if (i % 2) WaitFor([&] { return system.m_pList->Size() > 0; });
    system_.reset();  // a freed list would be stepped after this
  }
  // Never started: nothing to wait for.
  CWaterParticleSystem& idle = Make(true);
  EXPECT_FALSE(idle.UpdateThreadRunning());
  idle.StopUpdateThread();
  system_.reset();
}

}  // namespace
