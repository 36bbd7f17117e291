/*
 * Tests routes and single cars without the traffic system around them: where crosswalk lines cut a
 * route, when a closed end counts as free, how a model is cloned, and how a car moves, brakes and
 * predicts hits. Routes run straight along x, so a distance along the route can be compared with a
 * world x. Driving tests build the model, then the car, then call SetPath, and only afterwards set
 * state and speed, because SetPath puts the car at the start as Stopped.
 */
#include <cfloat>

#include "TrafficTestSupport.h"

namespace {

using CarPathTest = TrafficTest;
using CarDriving = TrafficTest;

// A crosswalk "Cross" with one line from (x, -5) to (x, 5) per x.
std::shared_ptr<Crosswalk> Crossing(TrafficTest& test, Scene* scene, const std::string& name, std::vector<float> xs) {
  int i = 0;
  for (float x : xs) {
    char in[64], out[64];
    // The increment happens here and the next line reuses the number, so {25, 26} gives the pairs
    // 01 and 02. Numbering has to start at 01 for the crosswalk to find its markers.
    snprintf(in, sizeof(in), "%s_%02i_in", name.c_str(), ++i);
    snprintf(out, sizeof(out), "%s_%02i_out", name.c_str(), i);
    scene->AddObject(new GeomObject(in));
    scene->AddObject(new GeomObject(out));
    D3DXMatrixTranslation(&scene->GetGeomObject(in)->m_Local, x, -5, 0);
    D3DXMatrixTranslation(&scene->GetGeomObject(out)->m_Local, x, 5, 0);
  }
  // The markers were moved through their local matrices only; this brings their world positions up
  // to date before the crosswalk is built.
  scene->GetRoot()->Update();
  (void)test;
  return std::make_shared<Crosswalk>(scene, nullptr, name);
}

TEST_F(CarPathTest, CrossingsAreFoundOncePerRouteAtTheirFirstEdge) {
  auto route = StraightRoute(50.0f);  // control points every 10 units
  auto a = Crossing(*this, scene_.get(), "CrossA", {25.0f, 26.0f});
  auto b = Crossing(*this, scene_.get(), "CrossB", {35.0f});
  // CrossA cuts the edge from 20 to 30 twice, at 25 and 26, and is entered once, at 25. The
  // repeated call must add nothing, so two entries remain.
  route->AttachCrosswalks({a, b});
  route->AttachCrosswalks({a, b});
  ASSERT_EQ(2u, route->crosswalks.size());
  EXPECT_EQ(a, route->crosswalks[0].first);
  EXPECT_NEAR(25.0f, route->crosswalks[0].second, 1e-4f);
  EXPECT_EQ(b, route->crosswalks[1].first);
  EXPECT_NEAR(35.0f, route->crosswalks[1].second, 1e-4f);
}

TEST_F(CarPathTest, ParallelLinesMissAndTheBoundIsOneFloatStepPastOne) {
  auto route = StraightRoute(50.0f);
  // A line lying along the route edge is never hit.
  scene_->AddObject(new GeomObject("Along_01_in"));
  scene_->AddObject(new GeomObject("Along_01_out"));
  D3DXMatrixTranslation(&scene_->GetGeomObject("Along_01_in")->m_Local, 12, 0, 0);
  D3DXMatrixTranslation(&scene_->GetGeomObject("Along_01_out")->m_Local, 18, 0, 0);
  // Lines of length 1 across the route whose far ends stop one and two
  // float steps short of it: the first is hit at u = 1 + 2^-23, the second
  // misses.
  const float oneStep = 1.0f + 1.0f / 8388608.0f, twoSteps = 1.0f + 2.0f / 8388608.0f;
  // Each line runs from y = -s to y = 1 - s and the route lies at y = 0, so the hit falls at u =
  // s. For s = 1 + 2^-23 the far end stops at y = -2^-23.
  for (const auto& line : {std::make_pair("Short", oneStep), std::make_pair("Shorter", twoSteps)}) {
    const std::string name = line.first;
    scene_->AddObject(new GeomObject(name + "_01_in"));
    scene_->AddObject(new GeomObject(name + "_01_out"));
    D3DXMatrixTranslation(&scene_->GetGeomObject(name + "_01_in")->m_Local, 15, -line.second, 0);
    D3DXMatrixTranslation(&scene_->GetGeomObject(name + "_01_out")->m_Local, 15, 1.0f - line.second, 0);
  }
  UpdateScene();
  // The two lines that must miss are attached first, so the single entry at the end can only come
  // from "Short".
  route->AttachCrosswalks({std::make_shared<Crosswalk>(scene_.get(), nullptr, "Along")});
  EXPECT_TRUE(route->crosswalks.empty());
  route->AttachCrosswalks({std::make_shared<Crosswalk>(scene_.get(), nullptr, "Shorter")});
  EXPECT_TRUE(route->crosswalks.empty());
  route->AttachCrosswalks({std::make_shared<Crosswalk>(scene_.get(), nullptr, "Short")});
  EXPECT_EQ(1u, route->crosswalks.size());
}

TEST_F(CarPathTest, RemovingTheLastCarFreesAClosedEnd) {
  CarPathSegment end;
  end.IsOpen = false;
  // The segment is declared before the route that points to it, so it is destroyed after it.
  auto route = StraightRoute(20.0f, 0.0f, &end);
  auto first = std::make_shared<Car>(), second = std::make_shared<Car>();
  route->AddCar(first);
  route->AddCar(second);
  EXPECT_FALSE(end.IsFree);
  // One of two cars has left; the closed end stays taken until the route has no car.
  route->RemoveCar(first.get());
  EXPECT_FALSE(end.IsFree);
  route->RemoveCar(second.get());
  EXPECT_TRUE(end.IsFree);
  // An open end stays free.
  end.IsOpen = true;
  route->AddCar(first);
  EXPECT_TRUE(end.IsFree);
}

TEST_F(CarPathTest, ClonesAreNamedBySerialAndStaticClonesLoseTheirHalos) {
  Model("Sedan_01");
  Model("Broken_01", false);
  // The counter is raised before it is used in names, so 6 gives the suffix 07.
  Car::s_Counter = 6;
  Car driving;
  ASSERT_TRUE(driving.CreateClone(scene_.get(), "Sedan_01", "General", false));
  EXPECT_EQ(scene_->GetGeomObject("Sedan_01_FA_CarClone_07"), driving.root);
  EXPECT_EQ(scene_->GetGeomObject("Sedan_01_CarClone_07"), driving.body);
  ASSERT_EQ(1u, driving.rearLightHalos.size());
  EXPECT_EQ("bb2_Sedan_01_Halo_back_01_CarClone_07", driving.rearLightHalos[0]->Object::GetName());
  EXPECT_FLOAT_EQ(2.5f, driving.wheelbase);
  // The rear right wheel sits at index 3 of the wheel array.
  EXPECT_EQ(scene_->GetGeomObject("Sedan_01_wheel_RR_CarClone_07"), driving.wheels[3].object);

  // Static clones count on the same counter but carry their own suffix, so 30 gives
  // CarCloneStatic_31.
  Car::s_Counter = 30;
  Car parked;
  ASSERT_TRUE(parked.CreateClone(scene_.get(), "Sedan_01", "General", true));
  EXPECT_EQ(scene_->GetGeomObject("Sedan_01_FA_CarCloneStatic_31"), parked.root);
  EXPECT_TRUE(parked.rearLightHalos.empty());
  for (Object* child : parked.body->m_Children) EXPECT_EQ(std::string::npos, child->GetName().find("Halo"));

  Car broken;
  // An unusable model, an empty name and an unknown name are all refused through the return value.
  EXPECT_FALSE(broken.CreateClone(scene_.get(), "Broken_01", "General", false));
  EXPECT_FALSE(broken.CreateClone(scene_.get(), "", "General", false));
  EXPECT_FALSE(broken.CreateClone(scene_.get(), "Missing_01", "General", false));
}

TEST_F(CarDriving, SetPathPutsTheRearAxleAtTheStartAndNullRetires) {
  Model("Sedan_01");
  auto car = MakeCar("Sedan_01");
  auto route = StraightRoute(50.0f);
  car->trackedByCamera = true;
  car->SetPath(route);
  EXPECT_EQ(Stopped, car->state);
  // The start distance equals the wheelbase of 2.5, which leaves the rear axle at 0.
  EXPECT_FLOAT_EQ(2.5f, car->distance);
  EXPECT_TRUE(car->root->IsVisible());
  EXPECT_NEAR(2.5f, car->root->m_World._41, 0.05f);
  car->SetPath(nullptr);
  // Retiring a car that is already retired must leave the same result as doing it once.
  car->SetPath(nullptr);
  EXPECT_FALSE(car->root->IsVisible());
  // A retired car is also moved to z = -1000, not just hidden, and it loses the camera tracking
  // set above.
  EXPECT_FLOAT_EQ(-1000.0f, car->root->m_World._43);
  EXPECT_FALSE(car->trackedByCamera);
  EXPECT_FALSE(car->Update(0.1f));
}

TEST_F(CarDriving, SpeedRules) {
  Model("Sedan_01");
  auto route = StraightRoute(200.0f);
  auto car = MakeCar("Sedan_01");
  auto leader = MakeCar("Sedan_01");
  car->SetPath(route);
  leader->SetPath(route);
  car->state = Driving;
  car->maxSpeed = 5.0f;

  // A leader more than twice as slow stops the car; one a little slower is followed.
  struct Case {
    float leaderSpeed;
    float target;
  } cases[] = {{2.0f, 0.0f}, {3.0f, 2.85f}, {10.0f, 5.0f}};
  // With a maximum of 5, the limit for stopping is 2.5. A leader at 2 gives 0, one at 3 gives 3 *
  // 0.95 = 2.85, and one at 10 leaves the car's own maximum of 5.
  for (const Case& c : cases) {
    leader->speed = c.leaderSpeed;
    car->leader = leader;
    // A step of zero seconds works out the target without changing the speed, so one case does not
    // affect the next.
    car->UpdateSpeed(0.0f);
    EXPECT_FLOAT_EQ(c.target, car->targetSpeed) << c.leaderSpeed;
  }
  car->leader.reset();

  // At the curve floor the car runs at a quarter of its maximum.
  car->curveFactor = 0.25f;
  car->speed = 0.0f;
  // Ten seconds in small steps are enough to reach 5 * 0.25 = 1.25, and the speed must settle
  // there exactly rather than swing around it.
  for (int i = 0; i < 100; ++i) car->UpdateSpeed(0.1f);
  EXPECT_FLOAT_EQ(1.25f, car->speed);
  car->curveFactor = 1.0f;

  // Braking and Parking slow at 5.0 whatever the brake deceleration.
  for (CarState state : {Braking, Parking}) {
    car->state = state;
    car->speed = 4.0f;
    car->brakeDeceleration = 30.0f;
    car->UpdateSpeed(0.1f);
    // 4.0 - 5.0 * 0.1 = 3.5; the stored deceleration of 30 would have given 1.0.
    EXPECT_FLOAT_EQ(3.5f, car->speed);
    EXPECT_FLOAT_EQ(-5.0f, car->currentAcceleration);
  }

  // Brake clamps to [3, 30].
  struct BrakeCase {
    float speed, distance, deceleration;
  } brakes[] = {{1.0f, 10.0f, 3.0f}, {4.0f, 1.0f, 8.0f}, {5.0f, 0.0f, 30.0f}};
  // The deceleration is speed squared over twice the distance. 1 / 20 = 0.05 is raised to 3, 16 /
  // 2 = 8 stays as it is, and a distance of 0 ends at the upper limit of 30.
  for (const BrakeCase& b : brakes) {
    car->speed = b.speed;
    car->Brake(b.distance);
    EXPECT_FLOAT_EQ(b.deceleration, car->brakeDeceleration);
    EXPECT_EQ(Braking, car->state);
  }
}

TEST_F(CarDriving, RearLightsGrowWhileBrakingOrStopped) {
  Model("Sedan_01");
  auto route = StraightRoute(200.0f);
  auto car = MakeCar("Sedan_01");
  car->SetPath(route);
  struct Case {
    CarState state;
    float scale;
  } cases[] = {{Braking, 1.5f}, {Driving, 1.0f}, {Stopped, 1.5f}};
  // Driving follows Braking on purpose: the halo must return to 1.0, so the scale is set afresh
  // and does not build up. Only the first axis grows.
  for (const Case& c : cases) {
    car->state = c.state;
    car->speed = 1.0f;
    car->Update(0.01f);
    EXPECT_FLOAT_EQ(c.scale, car->rearLightHalos[0]->m_Local._11) << c.state;
    EXPECT_FLOAT_EQ(1.0f, car->rearLightHalos[0]->m_Local._22);
  }
}

TEST_F(CarDriving, DistanceAndCollisionPrediction) {
  Model("Sedan_01");
  auto route = StraightRoute(200.0f);
  auto car = MakeCar("Sedan_01");
  auto other = MakeCar("Sedan_01");
  // FLT_MAX stands for no distance: neither car has a route here, then only one has, then the
  // other car is null.
  EXPECT_EQ(FLT_MAX, car->DistanceTo(other.get()));
  car->SetPath(route);
  EXPECT_EQ(FLT_MAX, car->DistanceTo(other.get()));
  EXPECT_EQ(FLT_MAX, car->DistanceTo(nullptr));
  other->SetPath(route);
  car->distance = 10.0f;
  other->distance = 20.0f;
  // 10 apart along the spline (its length table is sampled), padded by 0.5 + 2.5 + 1.7 + 0.5.
  EXPECT_NEAR(15.2f, car->DistanceTo(other.get()), 0.05f);

  // A standing car 4 units ahead of the front is hit within the second.
  car->state = Driving;
  car->speed = 5.0f;
  other->state = Stopped;
  other->distance = car->distance + 2.5f + 4.0f;
  // Starts negative, so a result that was not written would fail the check for more than 0.
  float travel = -1.0f;
  EXPECT_TRUE(car->CheckCollision(other.get(), &travel));
  EXPECT_GT(travel, 0.0f);
  // At a speed of 5 the car covers 5 units in the second looked ahead, so contact must come before
  // that.
  EXPECT_LT(travel, 5.0f);
  // One behind is ignored, and so is the car itself.
  other->distance = car->distance - 5.0f;
  EXPECT_FALSE(car->CheckCollision(other.get(), &travel));
  EXPECT_FALSE(car->CheckCollision(car.get(), &travel));
  // One far ahead is not reached.
  other->distance = car->distance + 30.0f;
  EXPECT_FALSE(car->CheckCollision(other.get(), &travel));
}

TEST_F(CarDriving, CarDrivesToTheEndAndWheelsWithoutWidthDoNotSpin) {
  Model("Sedan_01");
  auto route = StraightRoute(40.0f);
  auto car = MakeCar("Sedan_01");
  car->SetPath(route);
  car->state = Driving;
  int steps = 0;
  // Update returns false at the end of the route. The step limit keeps a car that does not arrive
  // from hanging the test.
  while (car->Update(0.1f) && steps < 1000) {
    UpdateScene();
    ++steps;
  }
  EXPECT_LT(steps, 1000);
  // The distance must stop exactly at the route's length and not run past it in the last step.
  EXPECT_FLOAT_EQ(route->Length(), car->distance);
  // A spin derived from a wheel of no width could turn into a value that is not a number, which
  // would fail this comparison too.
  for (const Car::Wheel& wheel : car->wheels) EXPECT_EQ(0.0f, wheel.spinAngle);
  EXPECT_FALSE(std::isnan(car->root->m_World._41));
  EXPECT_NEAR(40.0f, car->root->m_World._41, 0.5f);

  // A route of one control point has no length: the car never moves.
  CarPathSegment single;
  single.Objects.push_back(Node("Lonely_01", D3DXVECTOR3(1, 1, 0)));
  auto point = std::make_shared<CarPath>();
  point->BuildSpline({&single});
  EXPECT_EQ(0.0f, point->Length());
  car->SetPath(point);
  car->state = Driving;
  EXPECT_FALSE(car->Update(0.1f));
}

}  // namespace
