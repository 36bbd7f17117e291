// The tracking camera: target choice, suitability, following and dropping.
#include <cmath>

#include "Car.h"
#include "TrackingTargets.h"
#include "TrafficTestSupport.h"
#include "Vehicle.h"

namespace {

// A target at a fixed place that answers suitability as told.
class FakeTarget : public CTrackingCamera::Target {
 public:
  explicit FakeTarget(bool suitableFlag) : suitable(suitableFlag) {}
  D3DXVECTOR3 GetPosition() override { return position; }
  bool IsSuitable() override {
    // The car test reads the duration straight after IsSuitable, so the length of a shot is drawn
    // in this call. Without it this target would not get the one second that the expiry test sets.
    DrawDuration();
    return suitable;
  }
  D3DXVECTOR3 GetDirection() override { return D3DXVECTOR3(1, 0, 0); }
  bool suitable;
  D3DXVECTOR3 position = D3DXVECTOR3(0, 0, 0);
};

class TrackingCamera : public TrafficTest {
 protected:
  void SetUp() override {
    TrafficTest::SetUp();
    node_ = std::make_unique<Camera>("Camera_tracking");
    // The camera works on the node through a raw pointer, so the node is made first and, in
    // TearDown, outlives the camera.
    camera_ = std::make_unique<CTrackingCamera>(node_.get());
  }
  void TearDown() override {
    camera_.reset();
    // The timer is global and Frame leaves its speed at the last dt, which would carry over into
    // later tests.
    GetGlobalTimer()->SetSpeed(0.01f);
    TrafficTest::TearDown();
  }
  // One frame of dt; the camera node's world follows its local matrix.
  void Frame(float dt) {
    // The speed serves as the step of one Update, so each call advances the clock by dt.
    GetGlobalTimer()->SetSpeed(dt);
    GetGlobalTimer()->Update();
    // The node is not part of the scene, so no scene update would refresh its world matrix.
    node_->m_World = node_->m_Local;
    camera_->Update();
  }
  D3DXVECTOR3 CameraAt() const { return D3DXVECTOR3(node_->m_Local._41, node_->m_Local._42, node_->m_Local._43); }
  std::shared_ptr<Car> CarOnRoute(float length, float distance, float maxSpeed) {
    // The car has no root node here; a test that needs its place in the world adds one.
    auto car = std::make_shared<Car>();
    car->path = StraightRoute(length);
    car->distance = distance;
    car->maxSpeed = maxSpeed;
    return car;
  }

  std::unique_ptr<Camera> node_;
  std::unique_ptr<CTrackingCamera> camera_;
};

TEST_F(TrackingCamera, ProbabilityOrdersTheListsAndEachFallsBack) {
  auto boat = std::make_shared<FakeTarget>(true);
  auto car = std::make_shared<FakeTarget>(true);
  camera_->highPriorityTargets = {boat};
  camera_->lowPriorityTargets = {car};
  struct Case {
    int probability;
    bool boatSuitable, carSuitable;
    std::shared_ptr<FakeTarget> expected;
  } cases[] = {{100, true, true, boat}, {0, true, true, car},     {100, false, true, car},
               {0, true, false, boat},  {50, false, false, nullptr}};
  for (const Case& c : cases) {
    // The list is chosen by chance, so each case is repeated. At 100 and 0 the outcome must be the
    // same every time.
    for (int i = 0; i < 10; ++i) {
      camera_->highPriorityProbability = c.probability;
      boat->suitable = c.boatSuitable;
      car->suitable = c.carSuitable;
      EXPECT_EQ(c.expected != nullptr, camera_->Start());
      EXPECT_EQ(c.expected, camera_->target) << c.probability;
      // A held target refuses the next start.
      if (c.expected) {
        EXPECT_TRUE(c.expected->isActive);
        EXPECT_FALSE(camera_->Start());
      }
      // The target has to be released before the next pass, because Start refuses while one is
      // held.
      camera_->SetTarget(nullptr);
      EXPECT_FALSE(boat->isActive || car->isActive);
    }
  }
}

TEST_F(TrackingCamera, CarSuitabilityLooksAheadAtMaximumSpeed) {
  CTrackingCameraCarTarget early(CarOnRoute(200, 20, 5), 30, 35);
  // Equal limits leave nothing to chance in the drawn duration. The car has gone only 20 of the 30
  // it needs, so it is refused whatever the duration.
  early.durationMin = early.durationMax = 25;
  EXPECT_FALSE(early.IsSuitable());
  // 50 + 25 x 5 x 0.75 = 143.75 <= 200 - 35.
  CTrackingCameraCarTarget taken(CarOnRoute(200, 50, 5), 30, 35);
  taken.durationMin = taken.durationMax = 25;
  EXPECT_TRUE(taken.IsSuitable());
  EXPECT_FLOAT_EQ(25.0f, taken.duration);
  // A longer shot would run past the end.
  taken.durationMin = taken.durationMax = 32;
  // 50 + 32 x 5 x 0.75 = 170, which is more than the 165 allowed.
  EXPECT_FALSE(taken.IsSuitable());
  CTrackingCameraCarTarget parked(std::make_shared<Car>(), 30, 35);
  EXPECT_FALSE(parked.IsSuitable());
  // Following marks the car for the collision watch.
  taken.durationMin = taken.durationMax = 25;
  // The duration is drawn again here, since the refused check above had drawn 32 and the timer
  // below is expected to start from 25.
  ASSERT_TRUE(taken.IsSuitable());
  taken.SetActive(true);
  EXPECT_TRUE(taken.car->trackedByCamera);
  // The timer starts at minus the duration and counts up, so the shot is over when it reaches 0.
  EXPECT_NEAR(-25.0, taken.timer.GetTime(), 1e-6);
  taken.SetActive(false);
  EXPECT_FALSE(taken.car->trackedByCamera);
}

TEST_F(TrackingCamera, VehicleSuitabilityNeedsItOutOnItsPath) {
  auto vehicle = std::make_shared<CVehicle>(Node("Dummy_Boat_01", D3DXVECTOR3(0, 0, 0)));
  auto arc = std::make_shared<CArcVehiclePath>("Path", nullptr, 0);
  arc->minRadius = 100.0f;  // a full turn: 628 units
  vehicle->speed = 5.0f;
  vehicle->distance = 100.0f;
  CTrackingCameraVehicleTarget target(vehicle, 70, 120);
  target.durationMin = target.durationMax = 30;
  EXPECT_FALSE(target.IsSuitable());  // not under way
  vehicle->path = arc;
  vehicle->SetVisible(true);
  vehicle->path = arc;
  EXPECT_TRUE(target.IsSuitable());   // 100 + 150 <= 508
  vehicle->distance = 360.0f;          // 510 > 508: no 0.75 for vehicles
  EXPECT_FALSE(target.IsSuitable());
  vehicle->distance = 60.0f;
  // At 60 the boat is short of the 70 needed to start a shot, but a shot already running would go
  // on: being unsuitable does not mean being lost.
  EXPECT_FALSE(target.IsSuitable());
  EXPECT_FALSE(target.IsLost());
  vehicle->SetVisible(false);
  EXPECT_TRUE(target.IsLost());
}

TEST_F(TrackingCamera, FollowsSmoothlyAndDropsAnExpiredTarget) {
  auto target = std::make_shared<FakeTarget>(true);
  target->durationMin = target->durationMax = 1.0f;
  target->position = D3DXVECTOR3(100, 0, 0);
  target->displacementBack = 5;
  target->displacementSide = 1;
  target->displacementUp = 0.5f;
  target->targetOffsetZ = 1;
  camera_->lowPriorityTargets = {target};
  camera_->highPriorityProbability = 0;
  ASSERT_TRUE(camera_->Start());
  // Facing +x from (100, 0, 0), 5 back gives x = 95 and 1 to the side gives y = 1. The height is
  // counted from the look point: 1 + 0.5 = 1.5.
  const D3DXVECTOR3 want(95, 1, 1.5f);
  EXPECT_EQ(want, CameraAt());  // the start jumps onto the desired pose
  EXPECT_EQ(D3DXVECTOR3(100, 0, 1), camera_->lookPoint);
  EXPECT_FLOAT_EQ(1.0f, camera_->GetDuration());

  // At 50 frames per second 0.03 closes 6 % of the gap a frame.
  node_->m_Local._41 = 75.0f;
  Frame(0.02f);
  // The gap to the desired 95 is 20, so one frame moves the camera by 1.2 to 76.2.
  EXPECT_NEAR(75.0f + 0.06f * 20.0f, CameraAt().x, 1e-4f);
  EXPECT_TRUE(camera_->IsActive());
  // The camera looks along its -z at the look point, z up.
  const D3DXVECTOR3 back(node_->m_Local._31, node_->m_Local._32, node_->m_Local._33);
  D3DXVECTOR3 toLook = camera_->lookPoint - CameraAt();
  D3DXVec3Normalize(&toLook, &toLook);
  // The third row of the matrix is the axis pointing backwards, so it is opposite to the line
  // towards the look point.
  EXPECT_NEAR(-1.0f, D3DXVec3Dot(&back, &toLook), 1e-5f);
  // _23 is the z part of the up axis; a negative value would mean the picture is upside down.
  EXPECT_GT(node_->m_Local._23, 0.0f);

  // Factors of 1 or more sit on the desired pose.
  camera_->positionFactor = 1.0f;
  // A factor of 3 must be held at 1, or the look point would shoot past the target.
  camera_->targetFactor = 3.0f;
  target->position = D3DXVECTOR3(200, 10, 0);
  Frame(0.02f);
  EXPECT_EQ(D3DXVECTOR3(195, 11, 1.5f), CameraAt());
  EXPECT_EQ(D3DXVECTOR3(200, 10, 1), camera_->lookPoint);

  // The time runs out: the next frame drops the target, the pose stays.
  for (int i = 0; i < 60 && camera_->target; ++i) Frame(0.02f);
  // Sixty frames of 0.02 s make 1.2 s, enough for the shot of 1 s. The loop ends early once the
  // target is gone, so its limit only keeps a failure from running on.
  EXPECT_EQ(nullptr, camera_->target);
  EXPECT_FALSE(camera_->IsActive());
  EXPECT_FALSE(target->isActive);
  EXPECT_EQ(0.0f, camera_->GetDuration());
}

TEST_F(TrackingCamera, CarSentOffTheRoadIsDropped) {
  auto car = CarOnRoute(400, 50, 5);
  car->root = Node("Car_01_clone", D3DXVECTOR3(50, 0, 0));
  UpdateScene();
  auto target = std::make_shared<CTrackingCameraCarTarget>(car, 30, 40);
  camera_->lowPriorityTargets = {target};
  camera_->highPriorityTargets.clear();
  ASSERT_TRUE(camera_->Start());
  Frame(0.02f);
  ASSERT_TRUE(camera_->IsActive());
  const D3DXVECTOR3 pose = CameraAt();
  car->path.reset();
  // The node goes far below the road at the same moment the route is taken away. If the camera
  // followed for even one more frame, the pose compared below would have changed.
  car->root->m_World._43 = -1000.0f;
  Frame(0.02f);
  EXPECT_EQ(nullptr, camera_->target);
  EXPECT_FALSE(car->trackedByCamera);
  EXPECT_EQ(pose, CameraAt());
}

}  // namespace
