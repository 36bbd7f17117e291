#include "ParticleTestSupport.h"

#include <platform/testing.h>

#include <windows.h>

#include <chrono>
#include <cmath>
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

}  // namespace
