// Head rotation on a fixture head and targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "HeadRotation.h"
#include "NumericHelpers.h"
#include "Timer.h"
#include "TuningControl.h"

namespace {

// Fixture for the modifiers that turn a person's head. The timer, TimeMode and ActiveCamera are
// global, so they are set before and put back after each test. In the person's frame +x is
// forward, and targets are placed accordingly.
class HeadRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    // Each Update then advances the clock by one frame of 1/60 second.
    GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    Camera::ActiveCamera = nullptr;
    // Written before a modifier registers, so that RegisterTuning takes these values and not the
    // modifier's own, which differ: its look time, for one, runs from 3 to 5 seconds.
    for (const auto& key : std::vector<std::pair<const char*, float>>{{"MinLookTime", 1},
                                                                     {"MaxLookTime", 3},
                                                                     {"NextTargetIntervalMin", 1},
                                                                     {"NextTargetIntervalMax", 3},
                                                                     {"RotationSpeedFactor", 0.02f},
                                                                     {"HorizAngleLimit", 50},
                                                                     {"VertAngleLimit", 30},
                                                                     {"TargetAngleLimit", 60},
                                                                     {"TargetMinDistance", 2},
                                                                     {"TargetMaxDistance", 20},
                                                                     {"LowPriorityGroupProbability", 0.3f},
                                                                     {"CameraMinDistance", 1},
                                                                     {"CameraMaxDistance", 20},
                                                                     {"CameraTrackingProbability", 0.2f}})
      *tuning_.Get(std::string("Units.HeadRotation.") + key.first, 0) = key.second;
  }
  void TearDown() override {
    Camera::ActiveCamera = nullptr;
    GetGlobalTimer()->SetSpeed(0.01f);
    TimeMode = 0;
  }
  // One frame: the scene recomputes the person's world matrix, then the
  // modifier turns it.
  void Frame(HeadRotationModifier& modifier) {
    // The clock moves first, so the modifier works with the time of the frame being drawn.
    GetGlobalTimer()->Update();
    // Without this reset each frame's turn would be added to the one before.
    D3DXMatrixIdentity(&person_.m_World);
    modifier.Apply(&person_);
  }
  // The caller owns the result; the tests put it in a unique_ptr and give the modifier the bare
  // pointer.
  static GeomObject* Target(const char* name, float x, float y, float z) {
    GeomObject* target = new GeomObject(name);
    D3DXMatrixTranslation(&target->m_World, x, y, z);
    return target;
  }

  TuningControl tuning_;
  GeomObject person_{"Person"};
};

TEST_F(HeadRotationTest, LooksAndPausesLastOneToThreeSeconds) {
  // A fixed seed makes the drawn times, and so the number of looks, the same on each run with the
  // same library.
  srand(11);
  CameraAwareTargetedHeadRotationModifier modifier(nullptr);
  modifier.RegisterTuning(&tuning_, "Units.HeadRotation");
  const float firstPause = modifier.m_fPause;
  EXPECT_GE(firstPause, 1.0f);
  EXPECT_LE(firstPause, 3.0f);
  const double frame = 1.0 / 60.0;
  bool looking = false;
  double since = 0.0;
  std::vector<double> looks, pauses;
  int firstLookFrame = -1;
  // 7200 frames, or 120 seconds.
  for (int f = 1; f <= 60 * 120; ++f) {
    Frame(modifier);
    // Only a change between looking and pausing is recorded. The time since the last change then
    // goes to the list of the state that has just ended.
    if (modifier.m_bLooking == looking) continue;
    const double now = f * frame;
    if (modifier.m_bLooking && firstLookFrame < 0) firstLookFrame = f;
    (looking ? looks : pauses).push_back(now - since);
    looking = modifier.m_bLooking;
    since = now;
  }
  // The first look starts once the clock has run down past the first pause.
  EXPECT_NEAR(firstPause, firstLookFrame * frame, 3 * frame);
  // A look and a pause take at most 3 + 3 = 6 seconds, so 120 seconds hold about 20 pairs even at
  // the slowest; 15 leaves some room.
  ASSERT_GT(looks.size(), 15u);
  for (double look : looks) {
    // Changes are seen only at frame steps, so two frames, about 0.033 seconds, are allowed on
    // each side.
    EXPECT_GE(look, 1.0 - 2 * frame);
    EXPECT_LE(look, 3.0 + 2 * frame);
  }
  // Starts at 1 because the first pause has already been compared with m_fPause.
  for (size_t i = 1; i < pauses.size(); ++i) {
    EXPECT_GE(pauses[i], 1.0 - 2 * frame);
    EXPECT_LE(pauses[i], 3.0 + 2 * frame);
  }
}

TEST_F(HeadRotationTest, AcceptanceIsInclusiveAtTheDistanceLimits) {
  TargetedHeadRotationModifier modifier(nullptr);
  modifier.RegisterTuning(&tuning_, "Units.HeadRotation");
  D3DXMatrixIdentity(&person_.m_World);
  struct Case {
    D3DXVECTOR3 point;
    bool accepted;
  } cases[] = {
      {{20, 0, 0}, true},         {{20.001f, 0, 0}, false},  {{2, 0, 0}, true},
      {{1.999f, 0, 0}, false},    {{-10, 0, 0}, false},      {{10 * std::cos(59 * kDegrees), 10 * std::sin(59 * kDegrees), 0}, true},
      {{10 * std::cos(61 * kDegrees), 10 * std::sin(61 * kDegrees), 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.accepted, modifier.IsAcceptable(&person_, c.point, 60, 2, 20)) << c.point.x << " " << c.point.y;
}

TEST_F(HeadRotationTest, AGroupOneTargetIsTakenWhenTheOtherGroupsAreEmpty) {
  TargetedHeadRotationModifier modifier(nullptr);
  modifier.RegisterTuning(&tuning_, "Units.HeadRotation");
  D3DXMatrixIdentity(&person_.m_World);
  std::unique_ptr<GeomObject> far(Target("Far", 30, 0, 0));
  std::unique_ptr<GeomObject> hidden(Target("Hidden", 5, 0, 0));
  std::unique_ptr<GeomObject> near(Target("Near", 8, 1, 0));
  hidden->m_bVisible = false;
  // Far is 30 away, beyond the limit of 20, and Hidden is invisible. Near is about 8.06 away and 7
  // degrees to the side, so it alone qualifies.
  for (GeomObject* target : {far.get(), hidden.get(), near.get()}) modifier.m_Targets[1].Add(target);
  // The groups are drawn at random. Fifty seeds show that an unlucky draw does not leave the only
  // usable target untaken.
  for (unsigned seed = 1; seed <= 50; ++seed) {
    srand(seed);
    modifier.ChooseNextTarget(&person_);
    EXPECT_EQ(near.get(), modifier.m_pTarget) << seed;
    EXPECT_EQ(*near->GetPosition(), modifier.GetTargetPoint());
  }
  // Without an acceptable target the look goes 100 units ahead within the limits.
  near->m_bVisible = false;
  modifier.ChooseNextTarget(&person_);
  EXPECT_EQ(nullptr, modifier.m_pTarget);
  const D3DXVECTOR3 point = modifier.GetTargetPoint();
  EXPECT_NEAR(100.0f, D3DXVec3Length(&point), 1e-3f);
  // The small addition allows for rounding at the 50 degree side limit.
  EXPECT_LE(std::fabs(std::atan2(point.y, point.x)), 50 * kDegrees + 1e-4f);
}

TEST_F(HeadRotationTest, ATargetPassingTheSideLimitEndsTheLook) {
  Object head("Head");
  person_.AddChild(&head);
  TargetedHeadRotationModifier modifier(&head);
  modifier.RegisterTuning(&tuning_, "Units.HeadRotation");
  std::unique_ptr<GeomObject> target(Target("Passer", 10, 0, 0));
  modifier.m_Targets[1].Add(target.get());
  // A pause lasts at most 3 seconds, so at -10 the next frame has to begin a look.
  modifier.m_LookTimer.SetTime(-10.0f);  // past any pause
  Frame(modifier);
  ASSERT_EQ(target.get(), modifier.m_pTarget);
  // Goes up to 49 degrees in steps of 7, staying just inside the side limit of 50.
  for (int degrees = 0; degrees <= 49; degrees += 7) {
    D3DXMatrixTranslation(&target->m_World, 10 * std::cos(degrees * kDegrees), 10 * std::sin(degrees * kDegrees), 0);
    Frame(modifier);
    ASSERT_TRUE(modifier.m_bLooking) << degrees;
    ASSERT_GT(modifier.m_LookTimer.GetTime(), 0.0) << degrees;
  }
  // 51 degrees is still within the 60 allowed when a target is chosen, so it is the side limit of
  // 50 that ends the look.
  D3DXMatrixTranslation(&target->m_World, 10 * std::cos(51 * kDegrees), 10 * std::sin(51 * kDegrees), 0);
  Frame(modifier);
  // Passing the limit only runs the look's clock out; m_bLooking changes in the frame after.
  EXPECT_LE(modifier.m_LookTimer.GetTime(), 0.0);
  Frame(modifier);
  EXPECT_FALSE(modifier.m_bLooking);
}

TEST_F(HeadRotationTest, OneUpdateClosesTwoPercentOfTheTurn) {
  Object head("Head");
  person_.AddChild(&head);
  TargetedHeadRotationModifier modifier(&head);
  modifier.RegisterTuning(&tuning_, "Units.HeadRotation");
  std::unique_ptr<GeomObject> target(Target("Side", 10 * std::cos(40 * kDegrees), 10 * std::sin(40 * kDegrees), 0));
  // Set directly, so no random choice is involved, and the two seconds on the clock keep the look
  // going through the single frame.
  modifier.m_pTarget = target.get();
  modifier.m_LookTimer.SetTime(2.0f);
  Frame(modifier);
  // The smoothed rotation turned 2 % of 40 degrees about the head's z...
  const float angle = 2.0f * std::acos(std::min(1.0f, modifier.m_Rotation.w));
  // A unit quaternion holds the cosine of half the angle in w, hence 2 * acos(w). The min keeps
  // rounding above 1 out of acos. The expected turn is 0.02 * 40 = 0.8 degrees.
  EXPECT_NEAR(0.02f * 40 * kDegrees, angle, 1e-4f);
  // ...and the person's forward follows it.
  const D3DXVECTOR3 forward(person_.m_World._11, person_.m_World._12, person_.m_World._13);
  EXPECT_NEAR(1.0f, D3DXVec3Length(&forward), 1e-5f);
  // The first row of the world matrix is the person's x axis, so its heading can be read off in
  // the xy plane.
  EXPECT_NEAR(0.8f * kDegrees, std::atan2(forward.y, forward.x), 1e-4f);
  EXPECT_NEAR(0.0f, forward.z, 1e-6f);
}

TEST_F(HeadRotationTest, TheCameraIsChosenAboutOneTimeInFive) {
  CameraAwareTargetedHeadRotationModifier modifier(nullptr);
  modifier.RegisterTuning(&tuning_, "Units.HeadRotation");
  D3DXMatrixIdentity(&person_.m_World);
  // Without a camera it never looks at one.
  for (unsigned seed = 1; seed <= 200; ++seed) {
    srand(seed);
    modifier.ChooseNextTarget(&person_);
    ASSERT_FALSE(modifier.m_bLookingAtCamera);
  }
  Camera camera("Camera");
  // About 6.08 away and 9.5 degrees to the side, well within the camera limits, so only the random
  // draw decides.
  D3DXMatrixTranslation(&camera.m_World, 6, 1, 0);
  // Points to a local object; TearDown clears it before another test can use it.
  Camera::ActiveCamera = &camera;
  int atCamera = 0;
  const int draws = 4000;
  srand(1234);
  for (int draw = 0; draw < draws; ++draw) {
    modifier.ChooseNextTarget(&person_);
    if (modifier.m_bLookingAtCamera) {
      ++atCamera;
      EXPECT_EQ(*camera.GetPosition(), modifier.GetTargetPoint());
    }
  }
  // With 4000 draws at 0.2 the standard deviation is about 0.006, so 0.03 is nearly five of them.
  EXPECT_NEAR(0.2, static_cast<double>(atCamera) / draws, 0.03);
  // A camera behind the person is never looked at.
  D3DXMatrixTranslation(&camera.m_World, -6, 0, 0);
  // At distance 6 the camera is still in range, so only its direction rules it out.
  for (unsigned seed = 1; seed <= 200; ++seed) {
    srand(seed);
    modifier.ChooseNextTarget(&person_);
    ASSERT_FALSE(modifier.m_bLookingAtCamera);
  }
}

TEST_F(HeadRotationTest, BindingCreatesEveryKeyWithTheFieldValues) {
  TuningControl fresh;
  CameraAwareTargetedHeadRotationModifier modifier(nullptr);
  modifier.RegisterTuning(&fresh, "P");
  // Registering on an empty control creates the keys, and each gets the modifier's own value. The
  // 0 passed to Get would show if a key had not been created.
  EXPECT_EQ(3.0f, *fresh.Get("P.MinLookTime", 0));
  EXPECT_EQ(5.0f, *fresh.Get("P.MaxLookTime", 0));
  EXPECT_EQ(80.0f, *fresh.Get("P.HorizAngleLimit", 0));
  EXPECT_FLOAT_EQ(0.3f, *fresh.Get("P.LowPriorityGroupProbability", 0));
  EXPECT_EQ(0.2f, *fresh.Get("P.CameraTrackingProbability", 0));
  *fresh.Get("P.LowPriorityGroupProbability", 0) = 0.9f;
  fresh.OnValueChanged("P.LowPriorityGroupProbability", 0.9f);
  // The key holds the chance of using the low priority group and the field the chance of skipping
  // it, so 0.9 becomes 1 - 0.9 = 0.1.
  EXPECT_FLOAT_EQ(0.1f, modifier.m_fSkipLowPriority);
  // A fraction counts as on; a conversion through int would turn 0.7 into 0.
  fresh.OnValueChanged("P.DrawDebugInfo", 0.7f);
  EXPECT_TRUE(modifier.m_bDrawDebugInfo);
}

TEST_F(HeadRotationTest, AHeadObjectTurnsAboutItsZAxis) {
  HeadRotationModifier withHead(&person_), without(nullptr);
  D3DXMatrixIdentity(&person_.m_World);
  D3DXVECTOR3 f, h, v;
  // With a head object the horizontal turn is about z and the vertical one about y. Without one
  // the two axes change places.
  withHead.GetAxes(&person_, &f, &h, &v);
  EXPECT_EQ(D3DXVECTOR3(1, 0, 0), f);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 1), h);
  EXPECT_EQ(D3DXVECTOR3(0, 1, 0), v);
  without.GetAxes(&person_, &f, &h, &v);
  EXPECT_EQ(D3DXVECTOR3(0, 1, 0), h);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 1), v);
}

}  // namespace
