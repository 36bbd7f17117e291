// Automatic doors and the lift barrier on small scenes of animated leaves.
#include <cmath>
#include <memory>

#include "AutomaticDoors.h"
#include "SceneTestSupport.h"
#include "TrafficTestSupport.h"

namespace {

// A person as the doors see one.
struct FakeUnit {
  // The lists hold pointers to units, so a test moves a person by writing this field and the next
  // Update sees the new place.
  D3DXVECTOR3 m_Position;
};

const float kFrame = 1.0f / 30.0f;

class Doors : public TrafficTest {
 protected:
  // A leaf at x with 40 keys at 30 frames per second: it slides 1 along y
  // over frames 0 to 19 and back over 19 to 39.
  GeomObject* Leaf(const std::string& name, float x) {
    ScenePack::GeomObject record;
    ScenePack::ObjectProperties* object = record.mutable_object();
    object->set_name(name);
    for (int k = 0; k < 40; ++k) {
      ScenePack::MatrixFrame* frame = object->add_matrixframe();
      // Key times are rounded to whole milliseconds: frame 19 falls at 633, frame 38 at 1267 and
      // frame 39 at 1300. The range checks below rest on these rounded values.
      frame->set_time(static_cast<int>(std::lround(k * 1000.0 / 30.0)));
      SetMatrix(frame->mutable_matrix(), Translation(x, Slide(k), 0));
    }
    object->set_animtimestart(0);
    object->set_animtimeend(1300);
    GeomObject* leaf = new GeomObject(record, scene_.get());
    scene_->AddObject(leaf);
    scene_->GetRoot()->AddChild(leaf);
    return leaf;
  }
  // Both branches meet at the turning point: frame 19 gives 19/19 = 1, and the falling branch
  // would give 20/20 there too. Frame 39 ends at 0, so the leaf finishes where it began.
  static float Slide(int k) { return k <= 19 ? k / 19.0f : (39 - k) / 20.0f; }
  // Two leaves about (10, 0, 0).
  void TwoLeaves() {
    // The leaves stand 1 to either side of x = 10, so the group's centre is (10, 0, 0) although no
    // leaf is there.
    Leaf("Door_01_01", 9.0f);
    Leaf("Door_01_02", 11.0f);
    UpdateScene();
  }
  // Frames of 10 ms: node tree, then the doors.
  void Run(AutomaticDoors& doors, double seconds) {
    // The step count is rounded rather than cut off, since a quotient such as 0.59 / 0.01 may come
    // out just below 59 and would lose a frame.
    for (int i = 0; i < static_cast<int>(std::lround(seconds / 0.01)); ++i) {
      Advance(0.01);
      UpdateScene();
      doors.Update();
    }
  }
  static void Advance(double seconds) {
    CTimer* global = GetGlobalTimer();
    // The clock is set by hand, so the timing in these tests does not depend on how fast they run.
    global->SetTime(static_cast<float>(global->GetTime() + seconds));
  }
  // In a D3DX matrix _42 is the y translation, which is the value Slide gave for the current
  // animation time.
  static float SlideOf(AutomaticDoors& doors) { return doors.m_Objects[0]->m_Local._42; }
};

TEST_F(Doors, UnitsOpenOnlyStrictlyInsideTheRadius) {
  TwoLeaves();
  std::vector<FakeUnit*> units;
  AutomaticDoorsForUnits<FakeUnit> doors(scene_.get(), "Door_01_[0-9]+", &units);
  ASSERT_EQ(2u, doors.m_Objects.size());
  EXPECT_EQ(D3DXVECTOR3(10, 0, 0), doors.m_Centre);
  EXPECT_FALSE(doors.IsTriggered());
  FakeUnit atRadius{{12, 0, 0}}, inside{{10, 1.999f, 0}}, far{{0, 0, 0}};
  // The doors keep a pointer to this vector, so units added after construction count. The null
  // entry comes first and must be skipped, and a distance of exactly 2 at the default radius of 2
  // must not trigger.
  units = {nullptr, &far, &atRadius};
  EXPECT_FALSE(doors.IsTriggered());
  units.push_back(&inside);
  EXPECT_TRUE(doors.IsTriggered());
  // The unit at distance 1.999 now lies outside, which shows the radius is read at each check.
  doors.m_fCheckRadius = 1.5f;
  EXPECT_FALSE(doors.IsTriggered());
}

TEST_F(Doors, AGroupWithoutObjectsNeverTriggersNorChangesState) {
  // The unit stands at the origin, so a centre left at zero would have it in range. The false
  // result must therefore come from the group being empty.
  FakeUnit atCentre{{0, 0, 0}};
  std::vector<FakeUnit*> units = {&atCentre};
  AutomaticDoorsForUnits<FakeUnit> doors(scene_.get(), "Nothing_[0-9]+", &units);
  doors.InitAnimationCallbacks();
  EXPECT_FALSE(doors.IsTriggered());
  doors.Update();
  EXPECT_EQ(AutomaticDoors::Closed, doors.m_nState);
  CarBarrier barrier(scene_.get(), "No_barrier");
  Node("Car_FA_CarClone_01", D3DXVECTOR3(0, 0, 0));
  EXPECT_FALSE(barrier.IsTriggered());
}

TEST_F(Doors, MarksComeFromTheFirstObjectAtFramesEighteenAndThirtyEight) {
  TwoLeaves();
  FakeUnit unit{{10, 0, 0}};
  std::vector<FakeUnit*> units = {&unit};
  AutomaticDoorsForUnits<FakeUnit> doors(scene_.get(), "Door_01_[0-9]+", &units);
  doors.m_fAnimationSpeed = 3.0f;
  doors.InitAnimationCallbacks();
  // The second call must not add the callbacks again: two stay on the first leaf and none on the
  // other. Initialising also puts the speed of 3 back to 1.
  doors.InitAnimationCallbacks();
  EXPECT_EQ(1.0f, doors.m_fAnimationSpeed);
  EXPECT_EQ(2u, doors.m_Objects[0]->m_AnimationCallbacks.size());
  EXPECT_TRUE(doors.m_Objects[1]->m_AnimationCallbacks.empty());
  EXPECT_EQ(19, doors.m_nOpenLastFrame);
  EXPECT_EQ(19, doors.m_nCloseFirstFrame);
  EXPECT_EQ(39, doors.m_nCloseLastFrame);

  // The unit is at the centre, so the first Update starts the opening. Both leaves get the range
  // from 0 to 0.633 s, the key time of frame 19.
  doors.Update();
  EXPECT_EQ(AutomaticDoors::Opening, doors.m_nState);
  EXPECT_FLOAT_EQ(0.0f, doors.m_Objects[1]->m_fRangeStart);
  EXPECT_NEAR(0.633f, doors.m_Objects[1]->m_fRangeLength, 1e-6f);
  // Open at 600 ms.
  Run(doors, 0.59);
  EXPECT_EQ(AutomaticDoors::Opening, doors.m_nState);
  Run(doors, 0.02);
  EXPECT_EQ(AutomaticDoors::Open, doors.m_nState);
  Run(doors, 0.4);
  // The clock has run well past the opening range by now, yet the leaf rests at 1 and does not
  // play on into the closing keys.
  EXPECT_NEAR(1.0f, SlideOf(doors), 1e-5f);

  // Closed at about 1267 ms of the animation: 634 ms after the closing starts.
  unit.m_Position = D3DXVECTOR3(20, 0, 0);
  doors.Update();
  EXPECT_EQ(AutomaticDoors::Closing, doors.m_nState);
  // Closing starts at frame 19's key, where opening stopped, so the leaf goes on without a gap.
  EXPECT_NEAR(0.633f, doors.m_Objects[0]->m_fRangeStart, 1e-6f);
  Run(doors, 0.62);
  EXPECT_EQ(AutomaticDoors::Closing, doors.m_nState);
  Run(doors, 0.02);
  EXPECT_EQ(AutomaticDoors::Closed, doors.m_nState);
  Run(doors, 0.1);
  EXPECT_NEAR(0.0f, SlideOf(doors), 1e-5f);
}

TEST_F(Doors, AClosingDoorReopensFromWhereItStands) {
  TwoLeaves();
  FakeUnit unit{{10, 0, 0}};
  std::vector<FakeUnit*> units = {&unit};
  AutomaticDoorsForUnits<FakeUnit> doors(scene_.get(), "Door_01_[0-9]+", &units);
  doors.InitAnimationCallbacks();
  Run(doors, 1.0);
  ASSERT_EQ(AutomaticDoors::Open, doors.m_nState);
  unit.m_Position = D3DXVECTOR3(20, 0, 0);
  doors.Update();
  // 30 % through the closing.
  Run(doors, 0.2);
  // Closing covers 1300 - 633 = 667 ms, and 200 ms of that is 0.3.
  ASSERT_NEAR(0.3f, doors.m_Objects[0]->GetAnimationProgress(), 0.01f);
  const float before = SlideOf(doors);
  unit.m_Position = D3DXVECTOR3(10, 0, 0);
  doors.Update();
  EXPECT_EQ(AutomaticDoors::Opening, doors.m_nState);
  // From 70 % of the open range: 443 ms to 633 ms.
  for (Object* leaf : doors.m_Objects) {
    // Progress is mirrored: 0.3 of the closing leaves the door 0.7 open, so opening resumes at 0.7
    // x 633 = 443 ms and has 190 ms left.
    EXPECT_NEAR(0.443f, leaf->m_fRangeStart, 1e-6f);
    EXPECT_NEAR(0.190f, leaf->m_fRangeLength, 1e-6f);
  }
  // No jump: the leaves go on from where they stood.
  Run(doors, 0.01);
  // One frame of 10 ms moves the slide by about 0.016, so a restart from 0 or a snap to 1 would
  // break this tolerance.
  EXPECT_NEAR(before, SlideOf(doors), 0.06f);
  EXPECT_LT(SlideOf(doors), 0.9f);
  Run(doors, 0.3);
  EXPECT_EQ(AutomaticDoors::Open, doors.m_nState);
  EXPECT_NEAR(1.0f, SlideOf(doors), 1e-5f);
}

TEST_F(Doors, OpeningOrOpenDoorsAreNotRestarted) {
  TwoLeaves();
  FakeUnit unit{{10, 0, 0}};
  std::vector<FakeUnit*> units = {&unit};
  AutomaticDoorsForUnits<FakeUnit> doors(scene_.get(), "Door_01_[0-9]+", &units);
  doors.InitAnimationCallbacks();
  doors.Update();
  Run(doors, 0.3);
  const double clock = doors.m_Objects[0]->m_AnimationTimer.GetTime();
  EXPECT_NEAR(0.3, clock, 0.011);
  doors.Update();
  // No time passes between the two readings, so the clocks must match exactly; a restarted
  // animation would show a different time.
  EXPECT_EQ(clock, doors.m_Objects[0]->m_AnimationTimer.GetTime());
  Run(doors, 0.5);
  ASSERT_EQ(AutomaticDoors::Open, doors.m_nState);
  const double openClock = doors.m_Objects[0]->m_AnimationTimer.GetTime();
  doors.Update();
  EXPECT_EQ(openClock, doors.m_Objects[0]->m_AnimationTimer.GetTime());
}

TEST_F(Doors, TheBarrierClosesWhenItsCarIsRetired) {
  Leaf("Lift_Barrier_01", 0.0f);
  GeomObject* clone = Node("Car_01_FA_CarClone_01", D3DXVECTOR3(50, 0, 0));
  // This node stands 1 away from the barrier, inside the radius, but its name must not make it a
  // trigger. Otherwise the barrier would not stay closed below.
  Node("Car_01_FA_CarCloneStatic_01", D3DXVECTOR3(0, 1, 0));
  UpdateScene();
  CarBarrier barrier(scene_.get(), "Lift_Barrier_01");
  ASSERT_EQ(1u, barrier.m_Triggers.size());
  barrier.InitAnimationCallbacks();
  TuningControl tuning;
  *tuning.Get("AutomaticDoors.Lift_Barrier_01.CheckRadius", 5.0f) = 5.0f;
  // The key is written before binding, so the barrier has to take the stored 5.
  barrier.BindTuning(&tuning, "AutomaticDoors.Lift_Barrier_01");
  EXPECT_EQ(5.0f, barrier.m_fCheckRadius);
  Run(barrier, 0.1);
  EXPECT_EQ(AutomaticDoors::Closed, barrier.m_nState);
  D3DXMatrixTranslation(&clone->m_Local, 3, 0, 0);
  Run(barrier, 1.0);
  EXPECT_EQ(AutomaticDoors::Open, barrier.m_nState);
  D3DXMatrixTranslation(&clone->m_Local, 0, 0, -1000);
  // One frame is enough: Run updates the scene before the doors, so the car's new place is known
  // when the trigger is checked.
  Run(barrier, 0.01);
  EXPECT_EQ(AutomaticDoors::Closing, barrier.m_nState);
}

TEST_F(Doors, TuningKeysAndTheirCodeDefaults) {
  TwoLeaves();
  std::vector<FakeUnit*> units;
  AutomaticDoorsForUnits<FakeUnit> doors(scene_.get(), "Door_01_[0-9]+", &units);
  TuningControl tuning;
  doors.BindTuning(&tuning, "AutomaticDoors.Door_01");
  // The fallback passed here is 0, so reading 2 shows that binding has already registered the
  // code's default under this key.
  EXPECT_EQ(2.0f, *tuning.Get("AutomaticDoors.Door_01.CheckRadius", 0));
  EXPECT_EQ(1.0f, *tuning.Get("AutomaticDoors.Door_01.AnimationSpeed", 0));
  tuning.OnValueChanged("AutomaticDoors.Door_01.DrawCheckSphere", 0.2f);
  EXPECT_TRUE(doors.m_bDrawCheckSphere);
  // The flag is a number with a threshold: 0.2 switches it on and 0.1 off, so a plain test for
  // non-zero would fail here.
  tuning.OnValueChanged("AutomaticDoors.Door_01.DrawCheckSphere", 0.1f);
  EXPECT_FALSE(doors.m_bDrawCheckSphere);
  tuning.OnValueChanged("AutomaticDoors.Door_01.CheckRadius", 3.5f);
  EXPECT_EQ(3.5f, doors.m_fCheckRadius);
}

}  // namespace
