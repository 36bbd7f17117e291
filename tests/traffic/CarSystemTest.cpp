/*
 * Tests the traffic system as a whole: frame stepping, the timing of car starts, parking at closed
 * ends, braking for crosswalks, waiting cars and the display of parked cars. Build makes one
 * straight route and a number of cars without a route, which count as idle until the system or a
 * test gives them one. Tests then call Update with small time steps and read the state afterwards.
 * Where a test places its own cars, it sets nextSpawnTime to 1e9 so that no start interferes.
 */
#include <cmath>

#include "TrafficTestSupport.h"

namespace {

class CarSystemTest : public TrafficTest {
 protected:
  // A system of one straight route ending in a segment of the given kind,
  // with `count` idle cars of the kind `key`.
  void Build(bool openEnd, const std::string& reserved, int count, const std::string& key = "General") {
    // The model must exist before MakeCar can clone it. The same sedan serves for any kind, since
    // only modelKey is changed.
    Model("Sedan_01");
    end_.IsOpen = openEnd;
    end_.IsStart = true;
    end_.IsEnd = true;
    if (!reserved.empty()) end_.ReservedKinds.insert(reserved);
    route_ = StraightRoute(60.0f, 0.0f, &end_);
    system_.routes.push_back(route_);
    system_.scene = scene_.get();
    for (int i = 0; i < count; ++i) {
      auto car = MakeCar("Sedan_01");
      car->modelKey = key;
      system_.cars.push_back(car);
    }
  }
  int OnRoad() {
    int n = 0;
    for (const auto& car : system_.cars) n += car->path != nullptr;
    return n;
  }

  // Declared before the route and the system that reach it by pointer, so it is destroyed last.
  CarPathSegment end_;
  std::shared_ptr<CarPath> route_;
  CarSystem system_;
};

TEST_F(CarSystemTest, ShortFramesStepTheCarsEveryOtherFrame) {
  Build(true, "", 1);
  system_.nextSpawnTime = 1e9;
  auto car = system_.cars[0];
  car->SetPath(route_);
  car->SetState(Driving);
  car->speed = 4.0f;
  const float start = car->distance;
  system_.Update(0.005f, 0.01f);
  // Exact equality is meant: the first short frame must not move the car at all, and the second
  // must.
  EXPECT_EQ(start, car->distance);
  system_.Update(0.005f, 0.01f);
  EXPECT_GT(car->distance, start);
}

TEST_F(CarSystemTest, StartsAreOneToThreeSecondsApart) {
  // 3000 frames of 0.01 are 30 seconds. With at least one second between starts, 40 cars cannot
  // run out.
  Build(true, "", 40);
  std::vector<double> starts;
  double scheduled = system_.nextSpawnTime;
  for (int frame = 0; frame < 3000; ++frame) {
    system_.Update(0.01f, 0.01f);
    // A changed nextSpawnTime is the sign that a car has just started.
    if (system_.nextSpawnTime != scheduled) {
      starts.push_back(system_.elapsed);
      EXPECT_GE(system_.nextSpawnTime - system_.elapsed, 1.0 - 1e-6);
      EXPECT_LT(system_.nextSpawnTime - system_.elapsed, 3.0);
      scheduled = system_.nextSpawnTime;
    }
  }
  ASSERT_GE(starts.size(), 10u);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - starts[i - 1], 1.0 - 1e-6);
    // A start waits for the first frame after its time, so it can come one frame of 0.01 late; the
    // rest allows for rounding.
    EXPECT_LT(starts[i] - starts[i - 1], 3.0 + 0.011);
  }
}

TEST_F(CarSystemTest, ReservedRouteStartsNothingForOtherKinds) {
  Build(true, "Bus", 3, "General");
  system_.nextSpawnTime = 0.5;
  for (int i = 0; i < 100; ++i) system_.Update(0.01f, 0.01f);
  EXPECT_EQ(0, OnRoad());
  // A try that finds no fitting car keeps its time, so the start stays due and is tried again in
  // later frames.
  EXPECT_EQ(0.5, system_.nextSpawnTime);
  system_.cars[1]->modelKey = "Bus";
  system_.Update(0.01f, 0.01f);
  // Although the start is half a second overdue, one update puts at most one car on the road.
  EXPECT_LE(OnRoad(), 1);
}

TEST_F(CarSystemTest, ElapsedKeepsGrowingAfterDaysOfFrames) {
  Build(true, "", 1);
  // Six days are 518400 seconds. A float that large moves in steps of 0.03125, about twice the
  // frame time, so the sum needs double precision.
  system_.elapsed = 6.0 * 24 * 3600;
  const double before = system_.elapsed;
  system_.Update(0.016f, 0.01f);
  EXPECT_GT(system_.elapsed, before);
  // The first frame reached 0.016 past the mark and the second reaches 0.032, so a time of 0.02
  // falls due in the second.
  system_.nextSpawnTime = before + 0.02;
  system_.Update(0.016f, 0.01f);
  EXPECT_EQ(1, OnRoad());
}

TEST_F(CarSystemTest, ParkedCarAtAClosedEndWaitsUntilTheCameraLooksAway) {
  Build(false, "", 1);
  end_.IsStart = false;
  auto car = system_.cars[0];
  car->SetPath(route_);
  // Entering the car on the route is a step of its own beside SetPath, and it is what marks the
  // closed end as taken.
  route_->AddCar(car);
  car->SetState(Driving);
  system_.nextSpawnTime = 1e9;
  // Up to 40 seconds to drive 60 units and come to a stand; the loop leaves early once the car is
  // parked with speed 0.
  for (int i = 0; i < 4000 && !(car->state == Parking && car->speed == 0.0f); ++i) system_.Update(0.01f, 0.01f);
  ASSERT_EQ(Parking, car->state);
  EXPECT_FALSE(end_.IsFree);
  for (int i = 0; i < 50; ++i) system_.Update(0.01f, 0.01f);  // no view
  EXPECT_TRUE(car->path != nullptr);
  LookAt(route_->endPoint);
  for (int i = 0; i < 50; ++i) system_.Update(0.01f, 0.01f);
  EXPECT_TRUE(car->path != nullptr);
  car->trackedByCamera = true;
  // Looking away is not enough while the camera tracks the car. Once tracking ends, a single frame
  // retires it and frees the end.
  LookAway();
  system_.Update(0.01f, 0.01f);
  EXPECT_TRUE(car->path != nullptr);
  car->trackedByCamera = false;
  system_.Update(0.01f, 0.01f);
  EXPECT_EQ(nullptr, car->path);
  EXPECT_TRUE(end_.IsFree);
}

TEST_F(CarSystemTest, BrakingForABlockedCrossingJustAhead) {
  Build(true, "", 2);
  system_.nextSpawnTime = 1e9;
  Node("Cross_01_in", D3DXVECTOR3(0, 0, 0));
  Node("Cross_01_out", D3DXVECTOR3(0, 0, 0));
  auto crossing = std::make_shared<Crosswalk>(scene_.get(), nullptr, "Cross");
  crossing->mode = 3;  // people crossing
  system_.crossings.push_back(crossing);
  auto car = system_.cars[0];
  car->SetPath(route_);
  car->SetState(Driving);
  car->distance = 20.0f;
  car->speed = 5.0f;
  // Entered by hand, as both markers lie at the origin and say nothing about the place. 3.005 is
  // just beyond the 3 units within which a car no longer brakes.
  route_->crosswalks.push_back({crossing, 20.0f + 3.005f});
  system_.Update(0.01f, 0.01f);
  EXPECT_EQ(Braking, car->state);
  EXPECT_EQ(crossing, car->crosswalk);
  // Braking over the full 3.005 units would need only 25 / 6.01, about 4.2. The limit of 30 shows
  // that the car aims to stop short of the crossing, with almost no distance left.
  EXPECT_FLOAT_EQ(30.0f, car->brakeDeceleration);

  // Less than 3 units before the crossing: no braking for it.
  auto other = system_.cars[1];
  other->SetPath(route_);
  other->SetState(Driving);
  other->distance = 50.0f;
  other->speed = 5.0f;
  route_->crosswalks.back().second = 52.0f;
  // Brake does not set less than 3, so a 0 that survives the update proves it was not called.
  other->brakeDeceleration = 0.0f;
  system_.Update(0.01f, 0.01f);
  EXPECT_EQ(0.0f, other->brakeDeceleration);
}

TEST_F(CarSystemTest, AWaitingCarDoesNotRestart) {
  Build(true, "", 2);
  system_.nextSpawnTime = 1e9;
  auto waiting = system_.cars[0], other = system_.cars[1];
  waiting->SetPath(route_);
  waiting->distance = 10.0f;
  other->SetPath(route_);
  other->distance = 40.0f;
  other->SetState(Driving);
  auto watch = std::make_shared<CarCollision>(waiting, other);
  system_.collisions.push_back(watch);
  // Stopped is set after the watch has braked the car. Without a watch, a stopped car starts again
  // at the next update.
  waiting->SetState(Stopped);
  system_.Update(0.01f, 0.01f);
  EXPECT_NE(Driving, waiting->state);
  // Without the watch it drives on.
  watch->Unregister();
  system_.Update(0.01f, 0.01f);
  EXPECT_EQ(Driving, waiting->state);
}

TEST_F(CarSystemTest, StaticsShowBetweenMinAndMaxAtOnePlaceEach) {
  Model("Sedan_01");
  system_.scene = scene_.get();
  CarModelEntry entry;
  entry.name = "General";
  entry.variants.Add("Sedan_01");
  ParkingGroup group;
  group.positions = {Node("Car_static_position_01_01", D3DXVECTOR3(10, 0, 0)),
                     Node("Car_static_position_01_02", D3DXVECTOR3(20, 0, 0))};
  group.MinVisible = 1;
  group.MaxVisible = 3;
  entry.parkingGroups["01"] = group;
  system_.models.push_back(entry);
  // The reference stays valid only while no further entry is added to the vector.
  CarModelEntry& added = system_.models.back();
  for (int i = 0; i < 3; ++i) added.parkedClones.push_back(system_.AddCarModel(added, true));
  UpdateScene();
  std::set<int> shown;
  // The number shown is drawn at random, so many rounds are needed to see both possible counts.
  for (int round = 0; round < 60; ++round) {
    system_.UpdateStatics();
    int visible = 0;
    std::set<float> places;
    for (const auto& clone : added.parkedClones) {
      if (!clone->root->IsVisible()) continue;
      ++visible;
      EXPECT_EQ(Parking, clone->state);
      places.insert(clone->root->m_World._41);
    }
    // The set drops equal places, so two visible cars at x = 10 would give one place for two cars
    // and fail.
    EXPECT_EQ(static_cast<size_t>(visible), places.size());
    shown.insert(visible);
  }
  EXPECT_EQ((std::set<int>{1, 2}), shown);
}

TEST_F(CarSystemTest, LimitsApplyToMatchingEntriesAndGroups) {
  CarModelEntry general, bus;
  general.name = "General";
  // operator[] creates the group with its default limits, which are 0 for MaxVisible.
  general.parkingGroups["01"];
  general.parkingGroups["02"];
  bus.name = "BusStatic";
  bus.parkingGroups["01"];
  // The entries are copied, so the checks must read system_.models and not the local ones.
  system_.models = {general, bus};
  system_.SetSpecialVehicleLimits("General", "02", 1, 3);
  EXPECT_EQ(0u, system_.models[0].parkingGroups["01"].MaxVisible);
  EXPECT_EQ(3u, system_.models[0].parkingGroups["02"].MaxVisible);
  // The star reaches the groups of the named entry only; General keeps the 3 set before.
  system_.SetSpecialVehicleLimits("BusStatic", "*", 2, 5);
  EXPECT_EQ(2u, system_.models[1].parkingGroups["01"].MinVisible);
  EXPECT_EQ(3u, system_.models[0].parkingGroups["02"].MaxVisible);
}

}  // namespace
