/*
 * Drives the camera directors on a clock that the tests set by hand. A test adds shots, moves the
 * clock to or near the end of the current one and calls Update, which cuts when the shot's time is
 * up; the director's open fields then show what was chosen. Choices are partly random, so several
 * tests run hundreds of cuts and check a rule at each, with a counter to prove that the rule came
 * into play. Group numbers start at 1 in the shots, while the director's selectors and block lists
 * count from 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Camera.h"
#include "CameraControl.h"
#include "Log.h"
#include "PackWriter.h"
#include "Timer.h"
#include "TuningControl.h"

namespace {

// The director on the virtual clock with animated cameras of its own.
class CameraDirector : public ::testing::Test {
 protected:
  void SetUp() override {
    // Selects the clock that Now sets, so it comes before the first Now; TearDown switches back
    // for other suites.
    TimeMode = 1;
    Now(0.0);
    // One test counts a message in the whole log text, so text from earlier tests has to go.
    MainLog->m_strText.clear();
    // A fixed seed makes the random choices the same from run to run.
    srand(7);
  }
  void TearDown() override { TimeMode = 0; }

  static void Now(double seconds) { GetGlobalTimer()->SetTime(static_cast<float>(seconds)); }
  static double Time() { return GetGlobalTimer()->GetTime(); }

  // A camera flying 10 units along x in one second.
  Camera* MakeCamera(const std::string& name) {
    ScenePack::Scene pack;
    ScenePack::Camera* record = PackWriter::AddCamera(pack, name, 1.0f, 1.0f, 0.5f, 100.0f);
    D3DXMATRIX start, end;
    D3DXMatrixTranslation(&start, 0, 0, 0);
    D3DXMatrixTranslation(&end, 10, 0, 0);
    // Keys are in milliseconds: 1000 is the end of the one-second flight.
    PackWriter::SetObject(record->mutable_object(), name, "", {{0, start}, {1000, end}});
    // The fixture owns the cameras and shots hold plain pointers, so the cameras outlive a
    // director that is local to a test.
    nodes_.emplace_back(new Camera(*record));
    return nodes_.back().get();
  }
  CameraInfo Shot(int group, int kind = CameraInfo::Normal, float duration = 10.0f) {
    CameraInfo info;
    info.camera = MakeCamera("Camera_" + std::to_string(group) + "_" + std::to_string(nodes_.size()));
    info.group = group;
    info.kind = kind;
    info.duration = duration;
    // Stretches the one-second animation over the whole shot: 10 seconds give speed 0.1, 4 seconds
    // give 0.25.
    info.speed = 1.0f / duration;
    info.forward = false;
    return info;
  }

  // Moves the clock to the end of the shot and lets the director cut.
  static Camera* Cut(CameraControl& director) {
    // Adds what is left of the shot: at 4 of 10 seconds the clock moves on by 6.
    Now(Time() + director.shotDuration - director.shotTimer.GetTime());
    return director.Update();
  }

  std::vector<std::unique_ptr<Camera>> nodes_;
};

TEST_F(CameraDirector, FadeFollowsTheSineAtBothEndsOfTheShot) {
  CameraControl director;
  director.AddCamera(Shot(1));
  ASSERT_NE(nullptr, director.Update());
  // The shot lasts 10 seconds and the fade 1, so 9.5 lies as far into the fade-out as 0.5 into the
  // fade-in, both at half brightness. The clock moves without Update, so even at 10 the same shot
  // is measured.
  const struct {
    double t;
    float factor;
  } cases[] = {{0, 0}, {0.5, 0.5f}, {1, 1}, {5, 1}, {9, 1}, {9.5, 0.5f}, {10, 0}};
  for (const auto& c : cases) {
    Now(c.t);
    director.fadeTime = 1.0f;
    EXPECT_NEAR(c.factor, director.GetFadeFactor(), 1e-5f) << c.t;
    // A fade time of zero means no fade, also at the very ends, where it must not lead to a
    // division by zero.
    director.fadeTime = 0.0f;
    EXPECT_EQ(1.0f, director.GetFadeFactor()) << c.t;
  }
}

TEST_F(CameraDirector, SetSpeedKeepsTheElapsedFraction) {
  CameraControl director;
  director.AddCamera(Shot(1));
  Camera* camera = director.Update();
  Now(4.0);
  // 4 of 10 seconds are 40 %. Double speed halves the shot to 5 seconds and puts its timer at 2,
  // so 3 seconds remain and the cut is due at 4 + 3 = 7.
  director.SetSpeed(2.0f);
  EXPECT_FLOAT_EQ(5.0f, director.shotDuration);
  EXPECT_NEAR(2.0, director.shotTimer.GetTime(), 1e-5);  // still 40 % through
  EXPECT_FLOAT_EQ(0.2f, camera->m_AnimationTimer.GetSpeed());
  Now(6.9);
  EXPECT_EQ(1, director.shotCount);
  director.Update();
  EXPECT_EQ(1, director.shotCount);
  Now(7.0);
  director.Update();
  EXPECT_EQ(2, director.shotCount);
  // The factor stays in force for the next shot: 10 / 2 = 5 again.
  EXPECT_FLOAT_EQ(5.0f, director.shotDuration);
}

TEST_F(CameraDirector, SpeedZeroMakesShotsPracticallyEndless) {
  CameraControl director;
  director.AddCamera(Shot(1));
  director.Update();
  director.SetSpeed(0.0f);
  // Zero is raised to 2^-23, since a duration divided by zero would have no end. Ten seconds
  // become about 84 million, so a million seconds later the first shot still runs.
  EXPECT_FLOAT_EQ(1.0f / 8388608.0f, director.speedFactor);
  Now(1e6);
  director.Update();
  EXPECT_EQ(1, director.shotCount);
}

// The direction a Reversive shot plays after a run, by the limits.
TEST_F(CameraDirector, ReversiveDirectionFollowsTheRunLimits) {
  // A positive run counts forward plays in a row, a negative one backward plays; a change of
  // direction starts again at 1 or -1. In the case with run 1 and a minimum of 2 the shot prefers
  // backward but must go forward, so the run becomes 2 and the preference stays for next time.
  const struct {
    int run;
    bool preferForward;
    int minForwards, maxForwards, minBackwards, maxBackwards;
    bool forward;
    int runAfter;
  } cases[] = {
      {3, true, 0, 3, 0, 2, false, -1},  // three forward plays: backward
      {2, true, 0, 3, 0, 2, true, 3},    {-2, false, 0, 3, 0, 2, true, 1},  // two backward plays: forward
      {-1, false, 0, 3, 0, 2, false, -2}, {1, false, 2, 3, 0, 2, true, 2},  // below the shortest forward run
      {-1, true, 0, 3, 2, 2, false, -2},
  };
  for (const auto& c : cases) {
    CameraControl director;
    director.AddCamera(Shot(1, CameraInfo::Reversive));
    // The history is planted by hand before the first Update, so one call is enough to see the
    // decision.
    director.shotCount = 5;
    director.run = c.run;
    director.cameras[0]->forward = c.preferForward;
    director.minForwards = c.minForwards;
    director.maxForwards = c.maxForwards;
    director.minBackwards = c.minBackwards;
    director.maxBackwards = c.maxBackwards;
    Camera* camera = director.Update();
    // The sign of the animation speed shows the direction that was really played, apart from what
    // the shot prefers.
    EXPECT_EQ(c.forward, camera->m_AnimationTimer.GetSpeed() > 0.0f) << c.run;
    EXPECT_EQ(c.runAfter, director.run) << c.run;
    // Only a shot played as preferred turns its preference for next time.
    EXPECT_EQ(c.forward == c.preferForward ? !c.preferForward : c.preferForward, director.cameras[0]->forward);
  }
}

// With the default limits a Reversive shot after three forward plays goes
// backward and one after two backward plays forward; Normal shots count as
// forward plays.
TEST_F(CameraDirector, RunsStayWithinTheLimits) {
  CameraControl director;
  for (int group = 1; group <= 3; ++group) director.AddCamera(Shot(group, CameraInfo::Reversive));
  director.AddCamera(Shot(4));
  // Counted here from the played directions, independently of the director's own run, which is
  // compared at the end of the loop.
  int forwards = 0, backwards = 0, forcedBackward = 0;
  for (int i = 0; i < 300; ++i) {
    Camera* camera = Cut(director);
    const bool forward = camera->m_AnimationTimer.GetSpeed() > 0.0f;
    // Limited to Reversive shots because a Normal one plays forward however long the run is.
    if (director.current->kind == CameraInfo::Reversive && forwards >= 3) {
      EXPECT_FALSE(forward) << i;
      ++forcedBackward;
    }
    if (backwards >= 2) {
      EXPECT_TRUE(forward) << i;
    }
    // Updated after the checks, which concern the run before this shot.
    forwards = forward ? forwards + 1 : 0;
    backwards = forward ? 0 : backwards + 1;
    EXPECT_EQ(forward ? forwards : -backwards, director.run);
  }
  EXPECT_GT(forcedBackward, 0);
}

// After a shot of group 10 with "5, 10, 13, 16" none of 5, 13 or 16
// follows; no group follows itself.
TEST_F(CameraDirector, BlockedGroupsDoNotFollow) {
  CameraControl director;
  for (int group = 1; group <= 16; ++group) director.AddCamera(Shot(group));
  ApplyCameraGroupExclusions(director, {5, 10, 13, 16});
  // Stored from 0: group 10 is key 9, and groups 5, 13 and 16 are 4, 12 and 15.
  EXPECT_EQ((std::set<int>{4, 12, 15}), director.blockedSuccessors[9]);
  // Here 3 has no valid partner, so it gets no entry. The last value is the smallest int, from
  // which 1 cannot be subtracted without overflow; group numbers have to be checked before they
  // are shifted.
  ApplyCameraGroupExclusions(director, {0, 3, -2147483647 - 1});  // no group below 1
  EXPECT_EQ(0u, director.blockedSuccessors.count(2));
  EXPECT_EQ(0u, director.blockedSuccessors.count(-1));
  int previous = 0, afterTen = 0;
  for (int i = 0; i < 800; ++i) {
    Cut(director);
    const int group = director.current->group;
    EXPECT_NE(previous, group);
    if (previous == 10) {
      ++afterTen;
      EXPECT_TRUE(group != 5 && group != 13 && group != 16) << group;
    }
    previous = group;
  }
  // Without a single shot of group 10 the check in the loop would have passed unused.
  EXPECT_GT(afterTen, 0);
}

TEST_F(CameraDirector, StaticAndMovingGroupsAlternate) {
  CameraControl director;
  director.AddCamera(Shot(1, CameraInfo::Static));
  director.AddCamera(Shot(2, CameraInfo::Static));
  director.AddCamera(Shot(3));
  director.AddCamera(Shot(4));
  // Selector 0 holds the static groups, selector 1 the moving ones. Each is as long as its highest
  // group number requires.
  EXPECT_EQ(2u, director.groupSelectors[0]->items.size());
  EXPECT_EQ(4u, director.groupSelectors[1]->items.size());  // groups 1 and 2 stay empty here
  // Starts as true because the first shot is expected to be a moving one.
  bool wasStatic = true;
  for (int i = 0; i < 40; ++i) {
    Cut(director);
    const bool isStatic = director.current->kind == CameraInfo::Static;
    EXPECT_NE(wasStatic, isStatic) << i;
    wasStatic = isStatic;
  }
}

TEST_F(CameraDirector, StartGroupsGiveTheFirstShotOnly) {
  // The pick is random, so twenty seeds give both start groups a chance to appear.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    srand(seed);
    CameraControl director;
    for (int group = 1; group <= 5; ++group) director.AddCamera(Shot(group));
    // Entries count from 0, so 3 and 4 stand for groups 4 and 5.
    director.startGroups.Add(3);
    director.startGroups.Add(4);
    Cut(director);
    EXPECT_TRUE(director.current->group == 4 || director.current->group == 5);
    // The list is used up by the first cut; the second one chooses freely, apart from not
    // repeating the group.
    EXPECT_TRUE(director.startGroups.items.empty());
    const int first = director.current->group;
    Cut(director);
    EXPECT_NE(first, director.current->group);
  }
}

// "CameraSelector.InitialCameraGroup" sends the next cut to an existing
// group; 0 or a group above the count changes nothing. Registering again
// adds no links.
TEST_F(CameraDirector, InitialCameraGroupSendsTheNextCutThere) {
  TuningControl tuning;
  CameraControl director;
  for (int group = 1; group <= 4; ++group) director.AddCamera(Shot(group));
  director.RegisterTuning(tuning);
  EXPECT_EQ(3.0f, *tuning.Get("CameraSelector.MaxConsecutiveForwards", 0.0f));
  EXPECT_EQ(2.0f, *tuning.Get("CameraSelector.MaxConsecutiveBackwards", 0.0f));
  EXPECT_TRUE(director.startGroups.items.empty());
  // With four groups, 0 and 5 are the nearest values outside the range on either side.
  for (float group : {0.0f, 5.0f}) {
    *tuning.Get("CameraSelector.InitialCameraGroup", 0.0f) = group;
    director.RegisterTuning(tuning);
    EXPECT_TRUE(director.startGroups.items.empty()) << group;
  }
  *tuning.Get("CameraSelector.InitialCameraGroup", 0.0f) = 3.9f;
  // The 3.9 is cut down to 3 and stored as 2; rounding would give group 4. Group 3 comes up five
  // times in a row, so a start group overrides the rule that no group follows itself. Each cut
  // empties the list and the next registration fills it again with one entry.
  for (int i = 0; i < 5; ++i) {
    director.RegisterTuning(tuning);
    EXPECT_EQ(std::vector<int>{2}, director.startGroups.items);
    Cut(director);
    EXPECT_EQ(3, director.current->group);
  }
  *tuning.Get("CameraSelector.MaxConsecutiveForwards", 0.0f) = 1.0f;
  *tuning.Get("CameraSelector.MinConsecutiveForwards", 0.0f) = 2.0f;
  // Values written through the pointer go unnoticed until this call makes the director take them
  // over. Minimum 2 and maximum 1 contradict each other, and the maximum is raised.
  tuning.OnValueChanged("CameraSelector.MinConsecutiveForwards", 2.0f);
  EXPECT_EQ(2, director.minForwards);
  EXPECT_EQ(2, director.maxForwards);  // never below the minimum
}

TEST_F(CameraDirector, DirectorWithoutShotsGivesNoCamera) {
  PellaborCameraControl director;
  EXPECT_EQ(nullptr, director.Update());
  EXPECT_EQ(nullptr, director.Update());
  Now(5.0);
  EXPECT_EQ(1.0f, director.GetFadeFactor());  // no next shot: no fade
  director.AddCamera(Shot(0));  // group 0 is no group
  EXPECT_TRUE(director.cameras.empty());
}

// The town's director fades only at cuts into fade groups: every frame below
// factor 1 lies in the fade-in of a fade-group shot or in the fade-out
// before one.
TEST_F(CameraDirector, OnlyCutsIntoFadeGroupsFade) {
  for (bool fades : {false, true}) {
    // The first pass ends near 100 seconds, so the clock goes back before the second director
    // starts.
    Now(0.0);
    PellaborCameraControl director;
    for (int group = 1; group <= 3; ++group) director.AddCamera(Shot(group, CameraInfo::Normal, 4.0f));
    if (fades) director.fadeGroups = {2};
    int darkFrames = 0;
    for (int frame = 0; frame < 2000; ++frame) {
      // 2000 steps of 0.05 seconds cover 100 seconds, about 25 shots of 4 seconds.
      Now(frame * 0.05);
      director.Update();
      const float factor = director.GetFadeFactor();
      if (factor >= 1.0f) continue;
      ++darkFrames;
      const double t = director.shotTimer.GetTime();
      // The first shot is left out as no cut leads into it. With 4-second shots the fades fill the
      // first and the last second, hence 1.0 and 3.0.
      const bool fadeIn = t <= 1.0 && director.current->group == 2 && director.shotCount > 1;
      // The next shot is chosen ahead of the cut, which lets the current one fade out in time.
      const bool fadeOut = t >= 3.0 && director.next->group == 2;
      EXPECT_TRUE(fadeIn || fadeOut) << frame;
    }
    EXPECT_EQ(fades, darkFrames > 0) << darkFrames;
  }
}

// A custom camera that shows `node` when it can.
class FakeCustomCamera : public PellaborCameraControl::CustomCamera {
 public:
  // Borrows the node; the fixture keeps owning it.
  explicit FakeCustomCamera(Camera* node) : node_(node) {}
  Camera* GetCamera() override { return node_; }
  // Counts refused starts too, so a test can tell how often the director has asked.
  bool Start() override {
    ++starts;
    return canStart;
  }
  bool IsActive() override { return false; }
  // Differs from the 4 seconds of the own shots, so the duration shows which kind is running.
  float GetDuration() override { return 3.0f; }

  Camera* node_;
  bool canStart = true;
  int starts = 0;
};

TEST_F(CameraDirector, CustomShotComesAfterSevenToTwelveOwnShots) {
  PellaborCameraControl director;
  for (int group = 1; group <= 3; ++group) director.AddCamera(Shot(group, CameraInfo::Normal, 4.0f));
  auto custom = std::make_shared<FakeCustomCamera>(MakeCamera("Camera_tracking"));
  director.customCamera = custom;
  director.intervalMin = 7;
  director.intervalMax = 12;
  // Brings the first custom shot forward; from then on the distance is drawn from the interval.
  director.nextCustomShot = 1;
  int ownShots = 0, customShots = 0;
  std::set<int> intervals;
  for (int i = 0; i < 400; ++i) {
    Camera* camera = Cut(director);
    if (camera == custom->node_) {
      // The own shots before the first custom one are not measured, because their number comes
      // from the preset above and not from the interval.
      if (customShots++ > 0) {
        EXPECT_GE(ownShots, 7);
        EXPECT_LE(ownShots, 12);
        intervals.insert(ownShots);
      }
      ownShots = 0;
    } else {
      ++ownShots;
    }
  }
  // A round takes at most 12 own shots and one custom shot, so 400 cuts leave room for about 30
  // rounds.
  EXPECT_GT(customShots, 20);
  EXPECT_GT(intervals.size(), 3u);
}

TEST_F(CameraDirector, ForcedCustomShotIsTriedAtEveryCut) {
  PellaborCameraControl director;
  for (int group = 1; group <= 3; ++group) director.AddCamera(Shot(group, CameraInfo::Normal, 4.0f));
  auto custom = std::make_shared<FakeCustomCamera>(MakeCamera("Camera_tracking"));
  director.customCamera = custom;
  director.forceCustom = true;
  Cut(director);  // the first shot is the director's own
  for (int i = 0; i < 10; ++i) {
    // Even when forced, custom and own shots take turns: an own shot follows before the custom
    // camera gets its next go.
    EXPECT_EQ(custom->node_, Cut(director)) << i;
    EXPECT_FLOAT_EQ(3.0f, director.shotDuration);
    EXPECT_NE(custom->node_, Cut(director)) << i;
  }
  // Twenty cuts, ten starts: the cut that ends a custom shot does not ask the custom camera again.
  EXPECT_EQ(10, custom->starts);
}

// A custom camera that finds nothing logs the line at that cut, the own shot
// follows and it is tried again at the next cut.
TEST_F(CameraDirector, FailingCustomShotIsRetriedAtTheNextCut) {
  PellaborCameraControl director;
  for (int group = 1; group <= 3; ++group) director.AddCamera(Shot(group, CameraInfo::Normal, 4.0f));
  auto custom = std::make_shared<FakeCustomCamera>(MakeCamera("Camera_tracking"));
  custom->canStart = false;
  director.customCamera = custom;
  director.nextCustomShot = 2;
  Cut(director);
  Cut(director);
  // Being due is noted first and Start is called at the cut after that, so the count of starts
  // below begins at 1.
  EXPECT_TRUE(director.customPending);
  const std::string line = "Tracking camera: can't find suitable target.\n";
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_NE(custom->node_, Cut(director));
    EXPECT_EQ(attempt, custom->starts);
    size_t count = 0;
    // Searches the whole log, so the count grows by one line per failed attempt.
    for (size_t at = MainLog->m_strText.find(line); at != std::string::npos; at = MainLog->m_strText.find(line, at + 1))
      ++count;
    EXPECT_EQ(static_cast<size_t>(attempt), count);
  }
  custom->canStart = true;
  EXPECT_EQ(custom->node_, Cut(director));
  // A successful start clears the pending mark that the failures had kept.
  EXPECT_FALSE(director.customPending);
}

TEST_F(CameraDirector, UpdateCycledPlaysEveryShotInTurn) {
  CameraControl director;
  // Added in the order 3, 2, 1, so playing by group number instead of by order of adding would be
  // noticed.
  for (int group = 3; group >= 1; --group) director.AddCamera(Shot(group, CameraInfo::Normal, 2.0f));
  for (int i = 0; i < 6; ++i) {
    // Each shot has just begun, so its full duration leads to the next cut. Six steps go round the
    // three shots twice.
    Now(Time() + director.shotDuration);
    EXPECT_EQ(director.cameras[i % 3]->camera, director.UpdateCycled()) << i;
  }
}

}  // namespace
