/*
 * Tests the watch that two cars share while one must wait for the other: who waits, when the roles
 * swap, when the horn sounds and when the watch ends. The fixture puts two cars of one model on
 * two straight routes, and the tests set distances, states and the global timer by hand. Creating
 * a watch enters it in both cars' lists and leaves the waiting car Braking, so states that a test
 * depends on are set after that point.
 */
#include "TrafficTestSupport.h"

namespace {

class CarCollisions : public TrafficTest {
 protected:
  void SetUp() override {
    TrafficTest::SetUp();
    Model("Sedan_01");
    a_ = MakeCar("Sedan_01");
    b_ = MakeCar("Sedan_01");
    routeA_ = StraightRoute(100.0f, 0.0f, &segA_);
    routeB_ = StraightRoute(100.0f, 0.0f, &segB_);
    a_->SetPath(routeA_);
    b_->SetPath(routeB_);
  }
  static void Now(float seconds) { GetGlobalTimer()->SetTime(seconds); }

  // The routes are built with pointers to these segments. Members are destroyed in reverse order,
  // so the segments outlive both routes and cars.
  CarPathSegment segA_, segB_;
  std::shared_ptr<CarPath> routeA_, routeB_;
  std::shared_ptr<Car> a_, b_;
};

TEST_F(CarCollisions, GiveWayLinksChooseWhoWaits) {
  {
    auto watch = CarCollision::Create(a_, b_);
    EXPECT_EQ(a_, watch->first);
    EXPECT_EQ(nullptr, dynamic_cast<CarCollisionOnIntersection*>(watch.get()));
    EXPECT_EQ(Braking, a_->state);
    EXPECT_EQ(1u, a_->collisions.size());
    EXPECT_EQ(1u, b_->collisions.size());
  }
  // The watch ended with the scope above, which must take it off both cars' lists.
  EXPECT_TRUE(a_->collisions.empty());
  EXPECT_TRUE(b_->collisions.empty());

  segA_.GivesWayTo.push_back(&segB_);
  EXPECT_EQ(a_, CarCollision::Create(a_, b_)->first);
  segA_.GivesWayTo.clear();
  // With the link reversed, b waits although it is still passed second.
  segB_.GivesWayTo.push_back(&segA_);
  auto watch = CarCollision::Create(a_, b_);
  EXPECT_EQ(b_, watch->first);
  EXPECT_NE(nullptr, dynamic_cast<CarCollisionOnIntersection*>(watch.get()));
  EXPECT_EQ(nullptr, CarCollision::Create(a_, nullptr));
}

TEST_F(CarCollisions, AHitPredictedByTheOtherCarSwapsTheRoles) {
  // b drives up behind a standing a on the same road.
  b_->SetPath(routeA_);
  a_->distance = 20.0f;
  a_->state = Stopped;
  b_->distance = 14.0f;
  b_->state = Driving;
  b_->speed = 5.0f;
  CarCollision watch(a_, b_);
  // Set again after the watch is built, so that Resolve sees b driving towards a, 6 units ahead.
  b_->state = Driving;
  EXPECT_FALSE(watch.Resolve());
  EXPECT_EQ(b_, watch.first);
  EXPECT_EQ(Braking, b_->state);
}

TEST_F(CarCollisions, HornsAfterThreeSecondsForStandingCarsOnly) {
  int hornsA = 0, hornsB = 0;
  a_->horn = [&] { ++hornsA; };
  b_->horn = [&] { ++hornsB; };
  a_->distance = 10.0f;
  b_->distance = 60.0f;
  CarCollision watch(a_, b_);
  b_->state = Driving;
  // b is almost still, but its state is Driving, so its horn must stay silent.
  b_->speed = 0.01f;
  Now(2.9f);
  watch.Resolve();
  EXPECT_EQ(0, hornsA + hornsB);
  Now(3.1f);
  a_->state = Stopped;
  watch.Resolve();
  EXPECT_EQ(1, hornsA);
  EXPECT_EQ(0, hornsB);
}

TEST_F(CarCollisions, AWatchClosesAfterMoreThanOneSecondStandingWithoutConflict) {
  a_->distance = 10.0f;
  b_->distance = 60.0f;
  CarCollision watch(a_, b_);
  a_->state = Driving;
  // A check while a still drives restarts the standing time: 5.9 is 0.9 seconds later and too
  // early, 6.1 is 1.1 seconds later and closes the watch.
  Now(5.0f);
  EXPECT_FALSE(watch.Resolve());  // still driving: kept open
  a_->state = Stopped;
  Now(5.9f);
  EXPECT_FALSE(watch.Resolve());
  Now(6.1f);
  EXPECT_TRUE(watch.Update());
  EXPECT_TRUE(a_->collisions.empty());
  EXPECT_TRUE(b_->collisions.empty());
}

TEST_F(CarCollisions, AWaitingCarOutOfViewLeavesTheRoadUnlessTracked) {
  a_->distance = 10.0f;
  b_->distance = 60.0f;
  LookAway();
  a_->trackedByCamera = true;
  CarCollision tracked(a_, b_);
  EXPECT_FALSE(tracked.Resolve());
  EXPECT_TRUE(a_->path != nullptr);
  // This watch stays alive to the end of the test, so it is taken off the cars by hand before a
  // second one is built for the same pair.
  tracked.Unregister();

  a_->trackedByCamera = false;
  LookAt(routeA_->PointAt(10.0f).first);
  CarCollision seen(a_, b_);
  EXPECT_FALSE(seen.Resolve());
  LookAway();
  EXPECT_TRUE(seen.Resolve());
  EXPECT_EQ(nullptr, a_->path);
}

}  // namespace
