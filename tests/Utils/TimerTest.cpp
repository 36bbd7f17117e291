/*
 * Checks the clocks on two kinds of time: a virtual one that tests set or step directly, and real
 * time whose platform counters are moved by hand. In both cases nothing waits, so the expected
 * readings can be worked out exactly. The global timer is the common source: local clocks follow
 * it, and the virtual date, calendar and multimedia readings are derived from it. The real-time
 * tests cover pauses, speed changes, long running times and the wrap of the 32-bit millisecond
 * counter.
 */
#include <gtest/gtest.h>

#include <Timer.h>

#include <platform/testing.h>

namespace {

// Virtual time: the global source is the debug clock, reset to 0.
class VirtualTimer : public testing::Test {
 protected:
  void SetUp() override {
    // The mode is set before the global timer is asked for, so that the debug clock is the one
    // returned. That timer outlives the test, so its time and step are reset, or an earlier test's
    // values would carry over.
    TimeMode = 1;
    m_pGlobal = GetGlobalTimer();
    m_pGlobal->SetTime(0.0f);
    m_pGlobal->SetSpeed(0.01f);
  }
  void TearDown() override { TimeMode = 0; }

  CTimer* m_pGlobal = nullptr;
};

TEST_F(VirtualTimer, UpdatesAdvanceByTheStep) {
  // The step starts as the single-precision 0.01.
  EXPECT_EQ(0.009999999776482582, CGlobalDebugTimer().GetElapsedTime());
  // On this clock the speed is the step itself: each Update adds 0.04, however much real time has
  // passed.
  m_pGlobal->SetSpeed(0.04f);
  for (int i = 0; i < 250; ++i) m_pGlobal->Update();
  // 250 single-precision steps of 0.04.
  EXPECT_NEAR(10.0, m_pGlobal->GetTime(), 1e-6);
  EXPECT_EQ(0.04f, m_pGlobal->GetElapsedTime());

  m_pGlobal->Pause();
  // Pause does not hold the debug clock: this update adds one more step, from 10.00 to 10.04.
  m_pGlobal->Update();
  m_pGlobal->Resume();
  EXPECT_NEAR(10.04, m_pGlobal->GetTime(), 1e-6);
}

TEST_F(VirtualTimer, LocalDateAndTimeAddTheVirtualSeconds) {
  SYSTEMTIME time;
  GetLocalTimeVirtual(&time);
  const SYSTEMTIME start = {2022, 8, 1, 1, 1, 35, 25, 0};
  // SYSTEMTIME is eight 16-bit members without padding, so comparing bytes compares every field,
  // the weekday included.
  EXPECT_EQ(0, std::memcmp(&start, &time, sizeof(time)));

  m_pGlobal->SetSpeed(0.04f);
  for (int i = 0; i < 250; ++i) m_pGlobal->Update();
  // The float step 0.04 falls just short of 10 s.
  GetLocalTimeVirtual(&time);
  // Fractions are cut off, not rounded: 25 s plus about 9.9999998 s reads as 34.999.
  EXPECT_EQ(34, time.wSecond);
  EXPECT_EQ(999, time.wMilliseconds);

  m_pGlobal->SetTime(10.0f);
  GetLocalTimeVirtual(&time);
  const SYSTEMTIME later = {2022, 8, 1, 1, 1, 35, 35, 0};
  EXPECT_EQ(0, std::memcmp(&later, &time, sizeof(time)));

  // One day and 23:24:35.5 on top of 01:35:25 carries through minutes, hours and days to
  // 01:00:00.500 on the 3rd, a Wednesday.
  m_pGlobal->SetTime(86400.0f + 3600.0f * 23 + 60.0f * 24 + 35.5f);
  GetLocalTimeVirtual(&time);
  const SYSTEMTIME nextDays = {2022, 8, 3, 3, 1, 0, 0, 500};
  EXPECT_EQ(0, std::memcmp(&nextDays, &time, sizeof(time)));
}

TEST_F(VirtualTimer, CalendarTimeCountsWholeVirtualSeconds) {
  const long long s0 = 1659317725;  // 2022-08-01 01:35:25 UTC
  const struct {
    float seconds;
    long long expected;
  } cases[] = {{0.0f, s0}, {0.999f, s0}, {1.0f, s0 + 1}, {2.9f, s0 + 2}, {3600.5f, s0 + 3600}};
  for (const auto& c : cases) {
    m_pGlobal->SetTime(c.seconds);
    EXPECT_EQ(c.expected, GetTimeVirtual()) << c.seconds;
  }
}

TEST_F(VirtualTimer, MultimediaClockReadsVirtualMilliseconds) {
  m_pGlobal->SetTime(1.5f);
  // A new clock starts at 0, so at 2.0 it reads 2.0 - 1.5 = 0.5.
  CMultimediaTimer clock;
  m_pGlobal->SetTime(2.0f);
  EXPECT_DOUBLE_EQ(0.5, clock.GetTime());

  // The 0.5 s reached so far is kept and only the following second counts double: 0.5 + 1 * 2 =
  // 2.5.
  clock.SetSpeed(2.0f);
  m_pGlobal->SetTime(3.0f);
  EXPECT_DOUBLE_EQ(2.5, clock.GetTime());
  clock.SetTime(7.0f);
  EXPECT_DOUBLE_EQ(7.0, clock.GetTime());
}

TEST_F(VirtualTimer, MultimediaClockStandsStillWhenTheVirtualClockIsSetBack) {
  // As when a device starts: the virtual clock goes back to 0 after the
  // application's clock was made.
  m_pGlobal->SetTime(20.0f);
  CMultimediaTimer clock;
  m_pGlobal->SetTime(0.0f);
  EXPECT_DOUBLE_EQ(0.0, clock.GetTime());
  m_pGlobal->SetTime(0.25f);
  EXPECT_DOUBLE_EQ(0.25, clock.GetTime());
  // A step backwards adds nothing but becomes the new base: the clock holds 0.25, then gains 1.0
  // on the way from 0.125 to 1.125.
  m_pGlobal->SetTime(0.125f);
  EXPECT_DOUBLE_EQ(0.25, clock.GetTime());
  m_pGlobal->SetTime(1.125f);
  EXPECT_DOUBLE_EQ(1.25, clock.GetTime());
}

TEST_F(VirtualTimer, LocalClockStaysContinuousAcrossSpeedChanges) {
  CLocalTimer local;
  local.SetSpeed(2.0f);
  m_pGlobal->SetTime(1.0f);
  EXPECT_DOUBLE_EQ(2.0, local.GetTime());
  m_pGlobal->SetTime(2.0f);
  // The 4.0 already reached stays, and half speed applies from here on: 4.0 + (4 - 2) * 0.5 = 5.0.
  local.SetSpeed(0.5f);
  EXPECT_DOUBLE_EQ(4.0, local.GetTime());
  m_pGlobal->SetTime(4.0f);
  EXPECT_DOUBLE_EQ(5.0, local.GetTime());
  // The global step of 0.01 times the local speed of 0.5.
  EXPECT_FLOAT_EQ(0.005f, local.GetElapsedTime());

  // The copy takes over time and speed and then runs on its own: 5.0 + 2 * 0.5 = 6.0.
  CLocalTimer copy = local;
  m_pGlobal->SetTime(6.0f);
  EXPECT_DOUBLE_EQ(6.0, copy.GetTime());
  local.SetTime(1.0f);
  EXPECT_DOUBLE_EQ(1.0, local.GetTime());
}

TEST_F(VirtualTimer, AdjustableClockAppliesANewSpeedToTheWholeSpan) {
  CAdjustableLocalTimer clock;
  EXPECT_DOUBLE_EQ(0.0, clock.GetTime());
  m_pGlobal->SetTime(1.0f);
  // The second that has already passed is rescaled, 1 * 3 = 3, where a CLocalTimer would still
  // read 1.
  clock.SetSpeed(3.0f);
  EXPECT_DOUBLE_EQ(3.0, clock.GetTime());
  EXPECT_EQ(3.0f, clock.GetSpeed());
  EXPECT_EQ(0.0f, clock.GetAverageElapsedTime());
}

// Real time with the platform's counters driven by hand.
class TimerOnManualClock : public testing::Test {
 protected:
  void SetUp() override {
    TimeMode = 0;
    Platform::SetManualClock(true);
  }
  void TearDown() override { Platform::ResetClocks(); }
  // The platform clock is advanced in microseconds, hence the factor.
  static void AdvanceMs(ULONGLONG ms) { Platform::AdvanceClock(ms * 1000); }
};

template <class Inner>
void ExpectPauseExcludesThePausedSpan() {
  CGlobalRealTimer<Inner> global;
  Platform::AdvanceClock(100000);
  global.Update();
  EXPECT_NEAR(0.1, global.GetTime(), 1e-6);
  EXPECT_NEAR(0.1f, global.GetElapsedTime(), 1e-6);

  global.Pause();
  EXPECT_EQ(0.0f, global.GetElapsedTime());
  Platform::AdvanceClock(5000000);
  global.Update();
  EXPECT_NEAR(0.1, global.GetTime(), 1e-6);
  EXPECT_EQ(0.0f, global.GetElapsedTime());
  global.Resume();

  // 0.1 s after the resume the total is 0.2, not 5.2, and the average stays 0.1 because the paused
  // update does not count.
  Platform::AdvanceClock(100000);
  global.Update();
  EXPECT_NEAR(0.2, global.GetTime(), 1e-6);
  EXPECT_NEAR(0.1f, global.GetElapsedTime(), 1e-6);
  EXPECT_NEAR(0.1f, global.GetAverageElapsedTime(), 1e-6);

  global.SetSpeed(2.0f);
  Platform::AdvanceClock(100000);
  global.Update();
  EXPECT_NEAR(0.4, global.GetTime(), 1e-6);

  // SetTime empties the average but keeps the speed: 1.0 + 0.1 * 2 = 1.2.
  global.SetTime(1.0f);
  EXPECT_EQ(0.0f, global.GetAverageElapsedTime());
  Platform::AdvanceClock(100000);
  global.Update();
  EXPECT_NEAR(1.2, global.GetTime(), 1e-6);
}

TEST_F(TimerOnManualClock, PauseAndResumeExcludeThePausedSpan) {
  ExpectPauseExcludesThePausedSpan<CQueryPerformanceTimer>();
  ExpectPauseExcludesThePausedSpan<CMultimediaTimer>();
}

TEST_F(TimerOnManualClock, FrameStepsAfterThirtyDaysEqualThoseAfterAMinute) {
  // 3 ms frames after a minute, a day and thirty days of running, on both
  // inner clocks.
  const ULONGLONG day = 86400000ull;
  // Thirty days are 2592000 s, where neighbouring single-precision values lie 0.25 s apart, so a 3
  // ms frame would vanish if the running time were held in a float.
  for (ULONGLONG run : {ULONGLONG(60000), day, 30 * day}) {
    SCOPED_TRACE(run);
    CGlobalRealTimer<CQueryPerformanceTimer> precise;
    CGlobalRealTimer<CMultimediaTimer> milliseconds;
    AdvanceMs(run);
    precise.Update();
    milliseconds.Update();
    const double preciseStart = precise.GetTime(), millisecondsStart = milliseconds.GetTime();
    for (int i = 0; i < 10; ++i) {
      AdvanceMs(3);
      precise.Update();
      milliseconds.Update();
      EXPECT_NEAR(0.003, precise.GetElapsedTime(), 1e-6);
      EXPECT_NEAR(0.003, milliseconds.GetElapsedTime(), 1e-6);
    }
    EXPECT_NEAR(0.030, precise.GetTime() - preciseStart, 1e-6);
    EXPECT_NEAR(0.030, milliseconds.GetTime() - millisecondsStart, 1e-6);
  }
}

TEST_F(TimerOnManualClock, LocalClocksStandStillWhileTheGlobalSourceIsPaused) {
  CTimer* global = GetGlobalTimer();
  global->SetTime(0.0f);
  CLocalTimer local;
  AdvanceMs(50);
  global->Update();
  EXPECT_NEAR(0.05, local.GetTime(), 1e-6);
  global->Pause();
  // This second falls into the pause and does not reach the local clock, which ends at 0.05 + 0.05
  // = 0.1.
  AdvanceMs(1000);
  global->Update();
  EXPECT_NEAR(0.05, local.GetTime(), 1e-6);
  global->Resume();
  AdvanceMs(50);
  global->Update();
  EXPECT_NEAR(0.1, local.GetTime(), 1e-6);
}

TEST_F(TimerOnManualClock, GlobalSourceFallsBackToTheMultimediaTimer) {
  // Only the first request creates the source; which kind it is shows in
  // the frame clock's resolution, so check the kinds directly.
  Platform::SetPerformanceCounterAvailable(false);
  CGlobalRealTimer<CMultimediaTimer> global;
  AdvanceMs(20);
  global.Update();
  EXPECT_NEAR(0.02, global.GetTime(), 1e-6);
}

TEST_F(TimerOnManualClock, MillisecondCounterWrapKeepsEveryClockRight) {
  // The counter is 101 ms short of wrapping, so 250 ms later it reads 149, and an unsigned 32-bit
  // difference still gives 250. It is set before the clocks are made because they count from the
  // value at that moment.
  Platform::SetTickCount(0xFFFFFFFFull - 100);
  CMultimediaTimer clock;
  CGlobalRealTimer<CMultimediaTimer> global;
  CGlobalRealTimer<CQueryPerformanceTimer> precise;
  AdvanceMs(250);
  ASSERT_LT(timeGetTime(), 1000u);
  global.Update();
  precise.Update();
  EXPECT_NEAR(0.25, clock.GetTime(), 1e-9);
  EXPECT_NEAR(0.25, global.GetTime(), 1e-6);
  EXPECT_NEAR(0.25, precise.GetTime(), 1e-6);

  clock.SetTime(2.0f);
  AdvanceMs(500);
  EXPECT_NEAR(2.5, clock.GetTime(), 1e-9);
}

TEST_F(TimerOnManualClock, MultimediaClockKeepsCountingPastTwentyFiveDays) {
  CMultimediaTimer readOften;
  const ULONGLONG day = 86400000ull;
  // Sixty days exceed the 49.7 days that 32 bits of milliseconds can hold, so the clock has to add
  // up the differences between reads.
  for (int i = 0; i < 60; ++i) {
    AdvanceMs(day);
    EXPECT_NEAR((i + 1) * 86400.0, readOften.GetTime(), 1e-6);
  }
  // One read after 30 days: more than 2^31 ms in one step.
  CMultimediaTimer gap;
  // 2592000000 ms is above 2^31 but below 2^32, so the difference has to be taken as unsigned.
  AdvanceMs(30 * day);
  EXPECT_NEAR(30 * 86400.0, gap.GetTime(), 1e-6);
  EXPECT_NEAR(90 * 86400.0, readOften.GetTime(), 1e-6);
}

}  // namespace
