// The train's run: states, braking, the station stop, horns and sound rates.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "DirectSound.h"
#include "SoundObject.h"
#include "TrainTestSupport.h"
#include "TuningControl.h"

namespace {

// Runs the sample train on simulated time. The two horns are SoundObjects that a test can count
// through horns.usage, and the numbers expected below come from the control file loaded in SetUp.
class TrainRun : public SampleTrainTest {
 protected:
  void SetUp() override {
    SampleTrainTest::SetUp();
    // The file's values are in place before the train binds to them, so it starts with tuned
    // numbers such as the maximum speed of 3.1.
    tuning_.LoadControlFile();
    CTrain& train = MakeTrain();
    train.BindTuning(&tuning_, "Vehicles.Train");
    train.horns.Add(&horn1_);
    train.horns.Add(&horn2_);
  }
  void TearDown() override {
    // The timer is global and outlives the test, so the step last set by Frame must not leak into
    // the next one.
    GetGlobalTimer()->SetSpeed(0.01f);
    SampleTrainTest::TearDown();
  }
  // One frame of dt seconds.
  void Frame(float dt) {
    // The order matters: the timer first learns the length of the step, then advances by it, and
    // only then does the train read it.
    GetGlobalTimer()->SetSpeed(dt);
    GetGlobalTimer()->Update();
    train_->Update();
  }
  // The sum rises when either horn sounds, so comparing it before and after a frame detects a horn
  // without knowing which one it was.
  int Horns() { return train_->horns.usage[0] + train_->horns.usage[1]; }

  TuningControl tuning_;
  SoundObject horn1_, horn2_;
};

TEST_F(TrainRun, TuningFileGivesTheRun) {
  CTrain& train = *train_;
  EXPECT_FLOAT_EQ(3.1f, train.maxSpeed);
  // 48.05 is 3.1 squared over 2 * 0.1, an even stop from full speed at 0.1 per second squared.
  EXPECT_NEAR(48.05f, train.BrakingDistance(train.maxSpeed), 1e-3f);
  EXPECT_NEAR(586.05f, train.ArcLength(), 0.05f);
  EXPECT_FLOAT_EQ(120.0f, train.stopDuration);
  EXPECT_FLOAT_EQ(400.0f, train.interval);
  // Forward this is 321.8. Reversing mirrors only the 297.3 along the arc (586.05 - 297.3 =
  // 288.75), while the 24.5 is added in both directions, which gives 313.25.
  EXPECT_NEAR(297.3f + 16.0f + 8.5f, train.StopDistance(), 1e-3f);
  train.reversed = true;
  EXPECT_NEAR(586.05f - 297.3f + 16.0f + 8.5f, train.StopDistance(), 0.05f);
  // A maximum of 0 gives a speed ratio of 0, not a division by zero.
  train.maxSpeed = 0.0f;
  EXPECT_EQ(0.0f, train.SpeedRatio());
}

TEST_F(TrainRun, TracedCycleRunsStopsWaitsAndRunsBack) {
  CTrain& train = *train_;
  // Clearing firstRun avoids the random first start, which would make the traced sequence
  // unpredictable.
  train.firstRun = false;
  train.reversed = true;  // the next run goes forward
  // 401 is past the interval of 400, so the very first frame starts a run and states[0] is
  // Running, not Waiting.
  train.runClock.SetTime(401.0f);
  const float dt = 0.05f;
  double t = 0.0;
  std::vector<std::pair<int, double>> states;  // state and the time it began
  int hornsAtApproach = -1;
  float hornDistance = -1.0f, hornStopTime = -1.0f;
  bool movedWhileWaiting = false;
  float fullSpeedAt = -1.0f;
  D3DXVECTOR3 waitingAt(0, 0, 0);
  // 40000 frames are 2000 simulated seconds, so a train that gets stuck ends in the size check
  // below instead of an endless loop.
  for (int i = 0; i < 40000 && states.size() < 7; ++i) {
    // Horn count, clock and state are sampled before the frame because the frame may change all
    // three; stopClock + dt is then the clock reading at which a horn sounded.
    const int horns = Horns();
    const float stopClock = static_cast<float>(train.runClock.GetTime());
    const int before = train.state;
    Frame(dt);
    t += dt;
    // Only changes of state are recorded, stamped with the end of their frame, so the difference
    // of two entries is the time spent in the first of them.
    if (states.empty() || states.back().first != train.state) states.emplace_back(train.state, t);
    if (fullSpeedAt < 0 && train.currentSpeed >= train.maxSpeed) fullSpeedAt = static_cast<float>(t);
    if (Horns() > horns) {
      if (hornsAtApproach < 0) {
        hornsAtApproach = train.horns.last;
        hornDistance = std::fabs(train.StopDistance() - train.distance);
      } else if (hornStopTime < 0) {
        hornStopTime = stopClock + dt;
        EXPECT_NE(hornsAtApproach, train.horns.last);  // the two horns alternate
      }
    }
    // Both ends of the frame must be Waiting, which leaves out the frame that arrives there. An x
    // of 0 in waitingAt means that no position has been kept yet.
    if (before == CTrain::Waiting && train.state == CTrain::Waiting) {
      const D3DXVECTOR3 at(train.locomotiveDummy->m_Local._41, train.locomotiveDummy->m_Local._42, 0);
      if (waitingAt.x != 0 && at != waitingAt) movedWhileWaiting = true;
      waitingAt = at;
    }
    if (train.state == CTrain::Stopped) {
      EXPECT_EQ(0.0f, train.currentSpeed);
    }
  }
  ASSERT_GE(states.size(), 6u);
  EXPECT_EQ(CTrain::Running, states[0].first);
  EXPECT_EQ(CTrain::Braking, states[1].first);
  EXPECT_EQ(CTrain::Stopped, states[2].first);
  EXPECT_EQ(CTrain::Running, states[3].first);
  EXPECT_EQ(CTrain::Waiting, states[4].first);
  EXPECT_EQ(CTrain::Running, states[5].first);
  // Reaching 3.1 after 31 s means a gain of 0.1 per second.
  EXPECT_NEAR(31.0f, fullSpeedAt, 0.1f);
  // The tolerance of 0.11 allows for two frames of 0.05 s, one at each end of the measured span,
  // plus rounding.
  EXPECT_NEAR(120.0, states[3].second - states[2].second, 0.11);
  EXPECT_NEAR(400.0, states[5].second - states[4].second, 0.11);
  // Braking ends at the stop point.
  EXPECT_LT(hornDistance, 50.0f);
  // The departure horn is due one second before the 120 s stop ends, so it sounds in the first
  // frame at or after 119 and at most one frame late.
  EXPECT_GE(hornStopTime, 119.0f - 1e-3f);
  EXPECT_LT(hornStopTime, 119.0f + dt + 1e-3f);
  EXPECT_FALSE(movedWhileWaiting);
  // The run back goes the other way.
  EXPECT_TRUE(train.reversed);
}

TEST_F(TrainRun, StopsCloseToTheStopPoint) {
  CTrain& train = *train_;
  train.firstRun = false;
  train.runClock.SetTime(401.0f);
  for (int i = 0; i < 20000 && train.state != CTrain::Stopped; ++i) Frame(0.02f);
  ASSERT_EQ(CTrain::Stopped, train.state);
  EXPECT_NEAR(train.StopDistance(), train.distance, 0.2f);
  // The two flags differ on purpose: this run's stop is used up, but the departure horn is still
  // to come.
  EXPECT_FALSE(train.stopPending);
  EXPECT_TRUE(train.hornPending);
}

TEST_F(TrainRun, FirstRunStartsAtTheStationOrBeforeTheBrakingPoint) {
  CTrain& train = *train_;
  int atStation = 0, underWay = 0;
  bool directions[2] = {false, false};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // A fixed seed for each round makes the random start repeatable, and 40 rounds leave room for
    // both outcomes and both directions to turn up.
    srand(seed);
    // StartRun clears firstRun, so each round has to set it again to get another random first
    // start.
    train.firstRun = true;
    train.state = CTrain::Waiting;
    train.StartRun();
    EXPECT_FALSE(train.firstRun);
    directions[train.reversed] = true;
    const float d = train.StopDistance();
    if (train.state == CTrain::Stopped) {
      ++atStation;
      EXPECT_FLOAT_EQ(d, train.distance);
      EXPECT_FALSE(train.stopPending);
      EXPECT_TRUE(train.hornPending);
      const double elapsed = train.runClock.GetTime();
      EXPECT_TRUE(elapsed >= 0.0 && elapsed <= train.stopDuration) << elapsed;
    } else {
      ++underWay;
      EXPECT_EQ(CTrain::Running, train.state);
      EXPECT_FLOAT_EQ(train.maxSpeed, train.currentSpeed);
      EXPECT_GE(train.distance, 0.0f);
      // A train placed under way has full speed at once and needs 48.05 to stop. Forward it may
      // therefore start no further than 321.8 - 48.05 = 273.75, or it would overrun the stop
      // point.
      EXPECT_LE(train.distance, d - train.BrakingDistance(train.maxSpeed) + 1e-3f);
    }
  }
  EXPECT_GT(atStation, 0);
  EXPECT_GT(underWay, 0);
  EXPECT_TRUE(directions[0] && directions[1]);
}

TEST_F(TrainRun, OverridePositionDrawsTheLocomotiveAtItsPlace) {
  CTrain& train = *train_;
  train.overridePosition = true;
  train.relativePosition = 0.5f;
  Frame(0.1f);
  const CTrain::TArcPoint p = train.ArcPoint(train.ArcLength() * 0.5f, train.reversed);
  EXPECT_NEAR(p.position.x, train.locomotiveDummy->m_Local._41, 1e-3f);
  EXPECT_NEAR(p.position.y, train.locomotiveDummy->m_Local._42, 1e-3f);
}

TEST_F(TrainRun, SoundRateFollowsSpeedWithinTheDeviceRange) {
  // The device limits are global, so they are saved here and put back once the rates have been
  // checked.
  const DSCAPS saved = g_DSCaps;
  g_DSCaps.dwMinSecondarySampleRate = 100;
  g_DSCaps.dwMaxSecondarySampleRate = 200000;
  // At full speed (3.1) the steam (0.2) and the wheels (0.3).
  EXPECT_NEAR(27342.0, TrainSoundFrequency(44100, 3.1f, 0.2f), 1.0);  // 0.62 of the rate
  EXPECT_NEAR(41013.0, TrainSoundFrequency(44100, 3.1f, 0.3f), 1.0);  // 0.93
  // 44100 * 0.001 * 0.2 is about 9, below the minimum of 100. The next line's product of 1323000
  // is above the maximum, and a negative speed also has to end at the minimum.
  EXPECT_EQ(100u, TrainSoundFrequency(44100, 0.001f, 0.2f));
  EXPECT_EQ(200000u, TrainSoundFrequency(44100, 100.0f, 0.3f));
  EXPECT_EQ(100u, TrainSoundFrequency(44100, -1.0f, 0.3f));
  g_DSCaps = saved;
  // Without buffers the sounds are skipped; the idle sound's reach shrinks with speed.
  SoundObject steam, idle;
  steam.SetObjectProperties(10.0f, 1000.0f);
  train_->steamSound = &steam;
  train_->idleSound = &idle;
  // The idle reach is the steam's maximum distance times one minus the speed ratio: 0 at full
  // speed and the whole 1000 when standing.
  train_->currentSpeed = train_->maxSpeed;
  train_->UpdateSounds();
  EXPECT_NEAR(0.0f, idle.m_Params3D.flMaxDistance, 1e-3f);
  train_->currentSpeed = 0.0f;
  train_->UpdateSounds();
  EXPECT_FLOAT_EQ(10.0f, idle.m_Params3D.flMinDistance);
  EXPECT_FLOAT_EQ(1000.0f, idle.m_Params3D.flMaxDistance);
  train_->maxSpeed = 0.0f;
  // With a maximum speed of 0 the ratio is 0, so the train counts as standing and keeps the full
  // reach.
  train_->UpdateSounds();
  EXPECT_FLOAT_EQ(1000.0f, idle.m_Params3D.flMaxDistance);
}

}  // namespace
