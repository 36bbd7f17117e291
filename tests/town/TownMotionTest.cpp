// Rotating objects, the carousel's horses, the doors and the helicopter
// group's camera cuts in the town.
#include <cmath>

#include "NumericHelpers.h"
#include "SampleTownSupport.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace TownTest {
namespace {

// The base of the three suites below. Tests on the full sample town call LoadSampleTown; those
// that need particular nodes put them in town_, write the pack and call Load, in that order.
class TownMotion : public SampleTownFixture {
 protected:
  // Matches the whole name and gives null if there is none. The pointer leads into the app's own
  // list, so it must not be kept across a change of that list.
  static Calvorda::RotationObject* Record(Calvorda& app, const std::string& name) {
    for (Calvorda::RotationObject& record : app.m_RotationObjects)
      if (record.object->GetName() == name) return &record;
    return nullptr;
  }
  // The turn about local z between two local matrices (after = Rz x before).
  static float TurnAboutZ(const D3DXMATRIX& before, const D3DXMATRIX& after) {
    D3DXMATRIX inverse, turn;
    D3DXMatrixInverse(&inverse, nullptr, &before);
    turn = after * inverse;
    EXPECT_NEAR(1.0f, turn._33, 1e-4f);
    return std::atan2(turn._12, turn._11);
  }
  // The town's up axis is z, so the height is the z part of the local translation.
  static float Height(GeomObject* horse) { return horse->m_Local._43; }

  ScenePack::Scene town_;
};

class RotatingObjects : public TownMotion {};
class TownDoors : public TownMotion {};
class TownHelicopters : public TownMotion {};

TEST_F(RotatingObjects, TurnAtTheirTunedSpeeds) {
  TownApp& app = LoadSampleTown();
  for (const char* name : {"Heliport_rotor_01", "Barbershop_rotor_01", "Carousel_rotation_01_export",
                           "Ferris_wheel_rotation_01", "Ferris_wheel_cab_rotation_01", "Carousel_rotation_lamps_01",
                           "Carousel_rotation_lamps_01.001"})
    ASSERT_NE(nullptr, Record(app, name)) << name;
  Calvorda::RotationObject* rotor = Record(app, "Heliport_rotor_01");
  // The keys are in degrees per second and the record holds radians: 200 becomes about 3.49.
  EXPECT_FLOAT_EQ(200 * 0.017453294f, rotor->speed);
  Calvorda::RotationObject* lamps = Record(app, "Carousel_rotation_lamps_01.001");
  // This object's name contains a dot itself, so the key has one more part than usual and must
  // still find its record.
  app.SetTuning("RotationObjects.Carousel_rotation_lamps_01.001.speed", 45);
  EXPECT_FLOAT_EQ(45 * 0.017453294f, lamps->speed);

  // A copy of the matrix, since the object's own one changes with the frames below.
  const D3DXMATRIX rotorStart = rotor->object->m_Local;
  Calvorda::RotationObject* wheel = Record(app, "Ferris_wheel_rotation_01");
  const D3DXMATRIX wheelStart = wheel->object->m_Local;
  for (int f = 0; f < 60; ++f) Frame(app);
  // 200 degrees in one second of frames, about the rotor's own z.
  EXPECT_NEAR(200 * kDegrees - 2 * D3DX_PI, TurnAboutZ(rotorStart, rotor->object->m_Local), 1e-3f);
  // The wheel has turned by one degree in the same second, in the negative direction.
  EXPECT_NEAR(-1 * kDegrees, TurnAboutZ(wheelStart, wheel->object->m_Local), 1e-4f);
  EXPECT_FALSE(rotor->object->m_bFrozen);
}

TEST_F(RotatingObjects, RotationGroupsShareTheirKeysAndFrozenObjectsStartTurning) {
  // Three rotors whose names differ in the number alone, so they share the keys under
  // "Heliport_rotor"; the windmill is the fourth record and has keys of its own.
  for (int n = 1; n <= 3; ++n) AddNodeAt(town_, "Heliport_rotor_0" + std::to_string(n), 10.0f * n, 0, 5);
  AddNodeAt(town_, "Windmill_Rotation", 0, 0, 0);
  WritePack("Calvorda.SSS", town_);
  TownApp& app = Load();
  ASSERT_EQ(4u, app.m_RotationObjects.size());
  EXPECT_EQ(0.0f, Record(app, "Windmill_Rotation")->speed);  // created with 0
  // One rotor is frozen by hand: it must be released by the update and turn just as far as the
  // other two.
  Record(app, "Heliport_rotor_03")->object->m_bFrozen = true;
  app.SetTuning("RotationObjects.Heliport_rotor.speed", 90);
  std::vector<D3DXMATRIX> start;
  for (int n = 1; n <= 3; ++n) start.push_back(Record(app, "Heliport_rotor_0" + std::to_string(n))->object->m_Local);
  for (int f = 0; f < 60; ++f) {
    // The rotation is stepped directly here, without a whole frame, so nothing else in the app can
    // move or release the rotors.
    GetGlobalTimer()->Update();
    app.UpdateRotationObjects(GetGlobalTimer()->GetTime(), GetGlobalTimer()->GetElapsedTime());
  }
  for (int n = 1; n <= 3; ++n) {
    Object* rotor = Record(app, "Heliport_rotor_0" + std::to_string(n))->object;
    EXPECT_NEAR(90 * kDegrees, TurnAboutZ(start[n - 1], rotor->m_Local), 1e-4f) << n;
    EXPECT_FALSE(rotor->m_bFrozen);
  }
}

TEST_F(RotatingObjects, SpeedNoiseStaysSmoothAfterDays) {
  AddNodeAt(town_, "Heliport_rotor_01", 0, 0, 0);
  WritePack("Calvorda.SSS", town_);
  TownApp& app = Load();
  app.SetTuning("RotationObjects.Heliport_rotor.speedChangeFreq", 20);
  app.SetTuning("RotationObjects.Heliport_rotor.speedMaxDelta", 100);
  // With a base speed of 0 the noise is the only thing that turns the rotor.
  app.SetTuning("RotationObjects.Heliport_rotor.speed", 0);
  // The turn per frame over ten seconds, from the start and some two weeks
  // later (a whole number of noise periods).
  const auto largestStep = [&](double from) {
    Object* rotor = app.m_RotationObjects[0].object;
    float largest = 0.0f, previous = 0.0f;
    for (int f = 0; f <= 600; ++f) {
      const double t = from + f / 60.0;
      const D3DXMATRIX before = rotor->m_Local;
      app.UpdateRotationObjects(t, 1.0f / 60.0f);
      const float turn = TurnAboutZ(before, rotor->m_Local);
      if (f > 0) largest = std::max(largest, std::fabs(turn - previous));
      previous = turn;
    }
    return largest;
  };
  const float atStart = largestStep(0.0);
  // The noise repeats after 256 units; at 20 degrees, or about 0.349, per second that is some 733
  // seconds, and 2000 of those make about 17 days. A float that large moves in steps of 0.125 s,
  // more than seven frames, so time kept in one would stand still and then jump.
  const double later = 256.0 / static_cast<double>(20 * 0.017453294f) * 2000;
  // Without this the comparison below would also hold for a rotor that never moved.
  EXPECT_GT(atStart, 0.0f);
  // Both runs start at the same point of the noise, so the steps should agree; the margin of 5
  // percent leaves room for rounding.
  EXPECT_LE(largestStep(later), atStart * 1.05f + 1e-6f);
}

TEST_F(RotatingObjects, HorsesBobInTwoGroupsHalfAPeriodApart) {
  TownApp& app = LoadSampleTown();
  ASSERT_EQ(3u, app.m_CarouselGroups[0].horses.size());
  ASSERT_EQ(3u, app.m_CarouselGroups[1].horses.size());
  // The even horses are in group 0 and the odd ones in group 1, each in order of number.
  EXPECT_EQ("Carousel_horse_02", app.m_CarouselGroups[0].horses[0]->GetName());
  EXPECT_EQ("Carousel_horse_01", app.m_CarouselGroups[1].horses[0]->GetName());
  EXPECT_EQ(2.0f, app.m_CarouselGroups[0].speed);
  EXPECT_EQ(0.1f, app.m_CarouselGroups[1].amplitude);
  EXPECT_FALSE(app.m_pMainScene->GetGeomObject("Carousel_rotation_01_export")->m_bAmbientEnabled);
  Frame(app);
  for (int g = 0; g < 2; ++g)
    for (size_t i = 0; i < 3; ++i) {
      const float base = app.m_CarouselGroups[g].basePositions[i].z;
      // After one frame group 0 is at the top and group 1 at the bottom. The top is 0.2 above the
      // base, twice the amplitude of 0.1, because the horses swing upwards from their base
      // position and not around it.
      EXPECT_NEAR(g == 0 ? base + 0.2f : base, Height(app.m_CarouselGroups[g].horses[i]), 2e-4f) << g << i;
    }
  float low[2] = {1e9f, 1e9f}, high[2] = {-1e9f, -1e9f};
  // 240 frames are 4 seconds; at speed 2 the phase advances by 8, more than the 2 pi of a full
  // swing, so both ends are reached.
  for (int f = 0; f < 240; ++f) {
    Frame(app);
    for (int g = 0; g < 2; ++g)
      for (size_t i = 0; i < 3; ++i) {
        GeomObject* horse = app.m_CarouselGroups[g].horses[i];
        const float offset = Height(horse) - app.m_CarouselGroups[g].basePositions[i].z;
        ASSERT_GE(offset, -1e-5f);
        ASSERT_LE(offset, 0.2f + 1e-5f);
        EXPECT_FALSE(horse->m_bFrozen);
        low[g] = std::min(low[g], offset);
        high[g] = std::max(high[g], offset);
      }
  }
  for (int g = 0; g < 2; ++g) {
    EXPECT_LT(low[g], 0.005f);
    EXPECT_GT(high[g], 0.195f);
  }
}

TEST_F(RotatingObjects, HorsesStopAtTheFirstGapAndKeepBobbingAfterAWeek) {
  // Number 3 is left out, so horse 4 must not be found: horse 2 is alone in one group and horse 1
  // in the other.
  for (int n : {1, 2, 4}) AddNodeAt(town_, "Carousel_horse_0" + std::to_string(n), 0, 0, 1);
  WritePack("Calvorda.SSS", town_);
  TownApp& app = Load();
  EXPECT_EQ(1u, app.m_CarouselGroups[0].horses.size());
  EXPECT_EQ(1u, app.m_CarouselGroups[1].horses.size());
  // A week at speed 2.
  for (Calvorda::CarouselGroup& group : app.m_CarouselGroups) group.phase += 2.0 * 7 * 86400;
  GeomObject* horse = app.m_CarouselGroups[1].horses[0];
  float low = 1e9f, high = -1e9f;
  for (int f = 0; f < 600; ++f) {
    app.UpdateCarousel(1.0f / 60.0f);
    low = std::min(low, Height(horse));
    high = std::max(high, Height(horse));
  }
  // The horse was placed at z = 1, so it has to swing between 1.0 and 1.2, the full range that it
  // had at the start.
  EXPECT_NEAR(1.0f, low, 1e-3f);
  EXPECT_NEAR(1.2f, high, 1e-3f);
}

// The search begins at number 1, so horse 2 alone is not picked up. The keys must nevertheless
// exist, and the one displacement key sets both groups.
TEST_F(RotatingObjects, WithoutTheFirstHorseTheKeysAreStillLinked) {
  AddNodeAt(town_, "Carousel_horse_02", 0, 0, 1);
  WritePack("Calvorda.SSS", town_);
  TownApp& app = Load();
  EXPECT_TRUE(app.m_CarouselGroups[0].horses.empty());
  EXPECT_TRUE(app.m_CarouselGroups[1].horses.empty());
  app.SetTuning("CarouselHorses.Displacement", 0.4f);
  EXPECT_EQ(0.4f, app.m_CarouselGroups[0].amplitude);
  EXPECT_EQ(0.4f, app.m_CarouselGroups[1].amplitude);
}

TEST_F(TownDoors, TheBarrierAndTheSlidingDoorFamilies) {
  // Populations without people: the doors see only the person placed here.
  const std::string empty = "function lua_Proxy:Init() end\nfunction UnitManager:Init() end\n";
  WriteFile("Units.lua", empty);
  WriteFile("EnclosedUnits.lua", empty);
  TownApp& app = LoadSampleTown();
  // The barrier, then the store and the station families.
  ASSERT_EQ(6u, app.m_Doors.size());
  AutomaticDoors& barrier = *app.m_Doors[0];
  ASSERT_EQ(1u, barrier.m_Objects.size());
  EXPECT_EQ("Lift_Barrier_01", barrier.m_Objects[0]->GetName());
  EXPECT_EQ(5.0f, barrier.m_fCheckRadius);
  EXPECT_FLOAT_EQ(0.8f, barrier.m_fAnimationSpeed);
  // The cast is not checked at run time; it relies on the first entry being the barrier, whose
  // name is compared above.
  EXPECT_FALSE(static_cast<CarBarrier&>(barrier).m_Triggers.empty());

  const float radii[] = {2.0f, 2.0f, 2.0f, 1.8f, 2.0f};
  // Shifted by one to pass over the barrier, so radii[3] = 1.8 belongs to m_Doors[4].
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(2u, app.m_Doors[i + 1]->m_Objects.size()) << i;
    EXPECT_FLOAT_EQ(radii[i], app.m_Doors[i + 1]->m_fCheckRadius) << i;
  }
  EXPECT_FLOAT_EQ(1.8f, *app.m_Tuning.Get("AutomaticDoors.Railwaystation_slide_door_02.CheckRadius", 0));

  // A walker at a store door opens it through the frame (its population's
  // script is not stepped).
  ASSERT_NE(nullptr, app.m_pMainPeople);
  app.m_pMainPeople->m_bReady = false;
  std::vector<CUnit*>& walkers = app.m_pMainPeople->m_pManager->m_Units;
  // The walker lives on the stack while the manager's list holds its address, so it has to be
  // taken out again before the test ends.
  CUnit walker(nullptr);
  walkers.push_back(&walker);
  AutomaticDoors& store = *app.m_Doors[1];
  // Exactly at the centre, so the distance is 0 and within whatever radius the door has.
  walker.m_vPosition = store.m_Centre;
  Frame(app);
  // One frame starts the door and a further second completes it; the walker stays in place, so it
  // does not close in between.
  EXPECT_EQ(AutomaticDoors::Opening, store.m_nState);
  for (int f = 0; f < 60; ++f) Frame(app);
  EXPECT_EQ(AutomaticDoors::Open, store.m_nState);
  // The next door of the same kind has nobody near it and must stay shut.
  EXPECT_EQ(AutomaticDoors::Closed, app.m_Doors[2]->m_nState);
  // Removes the last entry, which is still the walker as long as nothing else has been added to
  // the list.
  walkers.pop_back();
}

// The whole file name has to match, wherever the controller is in the list. Null entries are
// passed over, and null is the answer if no controller has that name.
TEST_F(TownDoors, TheStationControllerIsFoundByItsSurfaceName) {
  UnitController main, helipad, station;
  main.m_SurfaceFileName = "Unit_walk_01.bin";
  helipad.m_SurfaceFileName = "Unit_walk_helipad_01.bin";
  station.m_SurfaceFileName = "Unit_walk_station_01.bin";
  EXPECT_EQ(&station, FindUnitController({&main, &helipad, &station}, "Unit_walk_station_01.bin"));
  EXPECT_EQ(&station, FindUnitController({&main, &station}, "Unit_walk_station_01.bin"));
  EXPECT_EQ(nullptr, FindUnitController({&main, nullptr, &helipad}, "Unit_walk_station_01.bin"));
}

// The first frame counts as a cut, so the counter goes from 0 to 1. The second frame stays in the
// same shot and must not count again.
TEST_F(TownHelicopters, EveryCameraCutCounts) {
  TownApp& app = LoadSampleTown();
  EXPECT_EQ(0u, app.m_Helicopters.shotCounter);
  Frame(app);
  EXPECT_EQ(1u, app.m_Helicopters.shotCounter);
  Frame(app);
  EXPECT_EQ(1u, app.m_Helicopters.shotCounter);
}

}  // namespace
}  // namespace TownTest
