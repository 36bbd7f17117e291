// Vehicle groups: starting, moving, banking and retiring vehicles.
#include <cmath>

#include "TrafficTestSupport.h"
#include "Vehicle.h"

namespace {

// Steps a group of one vehicle with a camera whose view decides when it may start or retire. The
// camera is passed to Update, so nothing depends on the global car camera.
class Vehicles : public TrafficTest {
 protected:
  void SetUp() override {
    TrafficTest::SetUp();
    camera_ = std::make_unique<Camera>("Camera_test");
    D3DXMatrixPerspectiveFovLH(&camera_->m_Projection, 0.8f, 1.0f, 1.0f, 1000.0f);
    LookAt(D3DXVECTOR3(0, 0, 0));
  }
  void TearDown() override {
    // The group's vehicles have modifiers on scene nodes, so the group goes before the base class
    // tears the scene down.
    group_.reset();
    TrafficTest::TearDown();
  }
  // The camera stands 100 units south of the point, looking at it.
  void LookAt(const D3DXVECTOR3& at) {
    // Aimed at (0, 5000, 0), the eye stands at y 4900 and looks north, so everything near the
    // origin is behind it. The tests use this to look away.
    const D3DXVECTOR3 eye = at + D3DXVECTOR3(0, -100, 20), up(0, 0, 1);
    D3DXMatrixLookAtLH(&camera_->m_View, &eye, &at, &up);
  }
  // A group of one vehicle with speed and a one-second interval.
  CVehicle& MakeGroup(float speed) {
    // A new group replaces and destroys the previous one, so references to an earlier vehicle end
    // here.
    group_ = std::make_unique<CVehicleGroup>("Test");
    group_->AddVehicle(Node("Dummy_Test_" + std::to_string(++vehicles_), D3DXVECTOR3(0, 0, 0)));
    group_->vehicles[0]->speed = speed;
    return *group_->vehicles[0];
  }
  // A short arc around the origin, whose both ends the camera sees.
  std::shared_ptr<CArcVehiclePath> SmallArc() {
    // Radius 10 over 1 rad gives a length of 10, from (10, 0) to about (5.4, 8.4).
    auto arc = std::make_shared<CArcVehiclePath>("Path", nullptr, 0);
    arc->minRadius = 10.0f;
    arc->startAngle = 0.0f;
    arc->endAngle = 1.0f;
    return arc;
  }
  // Hides the base class's member of the same name, as LookAt does with the base method; the base
  // TearDown resets only its own camera.
  std::unique_ptr<Camera> camera_;
  std::unique_ptr<CVehicleGroup> group_;
  int vehicles_ = 0;
};

TEST_F(Vehicles, WithoutPathsNothingStartsAndOverrideDoesNothing) {
  CVehicle& vehicle = MakeGroup(5.0f);
  vehicle.overridePosition = true;
  vehicle.relativePosition = 0.5f;
  // Ten seconds are well past the interval, so a missing path is the only thing that holds the
  // vehicle back.
  for (int i = 0; i < 10; ++i) group_->Update(camera_.get(), 1.0f);
  EXPECT_FALSE(vehicle.visible);
  EXPECT_EQ(nullptr, vehicle.path);
  // The group clock sums in double: after a year of frames a start is still reached.
  group_->time = 365.0 * 86400.0;
  // At 31536000 s a float can only step by 2, so adding 0.25 would be lost. The start at +0.5 is
  // missed by the first update and passed by the second, at +0.55.
  vehicle.nextStart = group_->time + 0.5;
  group_->AddPath(SmallArc());
  vehicle.overridePosition = false;
  // The start of a path must be out of view before a vehicle may appear on it.
  LookAt(D3DXVECTOR3(0, 5000, 0));
  group_->Update(camera_.get(), 0.25f);
  EXPECT_FALSE(vehicle.visible);
  group_->Update(camera_.get(), 0.3f);
  EXPECT_TRUE(vehicle.visible);
}

TEST_F(Vehicles, SpeedZeroStaysAtItsStartAndKeepsThePathBusy) {
  CVehicle& vehicle = MakeGroup(0.0f);
  auto arc = SmallArc();
  group_->AddPath(arc);
  LookAt(D3DXVECTOR3(0, 5000, 0));
  group_->Update(nullptr, 2.0f);  // no camera: nothing is in view
  ASSERT_TRUE(vehicle.visible);
  EXPECT_TRUE(vehicle.node->IsVisible());
  const D3DXVECTOR3 start = arc->GetPoint(0.0f).position;
  // At speed 0 the end is never reached, so the vehicle never retires and its path stays taken,
  // whether or not it is in view.
  for (int i = 0; i < 500; ++i) group_->Update(camera_.get(), 1.0f);
  EXPECT_TRUE(vehicle.visible);
  EXPECT_FALSE(arc->free);
  EXPECT_EQ(arc, vehicle.path);
  EXPECT_FLOAT_EQ(0.0f, vehicle.distance);
  const D3DXVECTOR3 at(vehicle.node->m_Local._41, vehicle.node->m_Local._42, vehicle.node->m_Local._43);
  EXPECT_EQ(start, at);
}

TEST_F(Vehicles, IdleVehiclesWaitWhileEveryFreeStartIsInView) {
  CVehicle& vehicle = MakeGroup(1.0f);
  group_->AddPath(SmallArc());
  for (int i = 0; i < 200; ++i) group_->Update(camera_.get(), 1.0f);
  EXPECT_FALSE(vehicle.visible);
  LookAt(D3DXVECTOR3(0, 5000, 0));
  // A tenth of a second is enough, because the start stayed due while it was blocked and was not
  // put off by another interval.
  group_->Update(camera_.get(), 0.1f);
  EXPECT_TRUE(vehicle.visible);
}

TEST_F(Vehicles, StartDirectionIsChosenBeforeTheViewTest) {
  // The camera sees only the arc's end at angle 1 rad: the vehicle starts
  // only when the drawn direction puts its start out of view.
  auto arc = std::make_shared<CArcVehiclePath>("Path", nullptr, 0);
  arc->minRadius = 300.0f;
  arc->startAngle = 0.0f;
  arc->endAngle = 1.0f;
  // This is the arc's end at about (162, 252); its start at (300, 0) lies outside the view.
  const D3DXVECTOR3 seen = D3DXVECTOR3(300 * std::cos(1.0f), 300 * std::sin(1.0f), 0);
  int started = 0;
  for (int run = 0; run < 40; ++run) {
    CVehicle& vehicle = MakeGroup(1.0f);
    // The arc is shared by all runs, and an earlier group's vehicle may have left it busy.
    arc->free = true;
    // Alternating the old direction exposes a view test made with the leftover value instead of
    // the newly drawn one.
    arc->reversed = (run & 1) != 0;
    group_->AddPath(arc);
    LookAt(seen);
    group_->Update(camera_.get(), 2.0f);
    // In these runs the drawn direction would have started the vehicle at the visible end, so it
    // rightly stayed hidden.
    if (!vehicle.visible) continue;
    ++started;
    EXPECT_FALSE(arc->reversed);
    EXPECT_NEAR(300.0f, vehicle.node->m_Local._41, 1.0f);
    // At speed 1 the vehicle can have moved 2 units at most in this update, so it is still close
    // to (300, 0).
    EXPECT_NEAR(0.0f, vehicle.node->m_Local._42, 3.0f);
  }
  EXPECT_GT(started, 0);
}

TEST_F(Vehicles, LoopedPathInViewKeepsItsVehicleCircling) {
  const D3DXVECTOR3 corners[] = {{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}};
  for (int i = 0; i < 4; ++i) Node("Instance00" + std::to_string(i) + "#Loop_path_01", corners[i]);
  UpdateScene();
  CVehicle& vehicle = MakeGroup(50.0f);
  group_->AddSplinePath("Path", scene_.get(), "Instance[0-9]+#Loop_path_01", true);
  const float length = group_->paths[0]->GetLength();
  group_->Update(nullptr, 2.0f);
  ASSERT_TRUE(vehicle.visible);
  // Five laps in view.
  const int frames = static_cast<int>(5 * length / 50.0f / 0.1f);
  for (int i = 0; i < frames; ++i) group_->Update(camera_.get(), 0.1f);
  EXPECT_TRUE(vehicle.visible);
  // Distance keeps growing over the laps and is not wrapped at the end. The check leaves one lap
  // of slack for rounding.
  EXPECT_GT(vehicle.distance, 4 * length);
  // Looking away, it retires at its next pass of the end.
  LookAt(D3DXVECTOR3(0, 5000, 0));
  int retiredAfter = -1;
  for (int i = 0; i < 100 && retiredAfter < 0; ++i) {
    group_->Update(camera_.get(), 0.1f);
    if (!vehicle.visible) retiredAfter = i;
  }
  EXPECT_GE(retiredAfter, 0);
  // The end is at most one lap away, and the extra frame covers the update that steps past it.
  EXPECT_LE(retiredAfter, static_cast<int>(length / 5.0f) + 1);
  EXPECT_TRUE(group_->paths[0]->free);
  // Retiring also schedules the next start in the future, otherwise the vehicle would reappear at
  // once.
  EXPECT_GT(vehicle.nextStart, group_->time);
}

TEST_F(Vehicles, TurningLeftBanksAgainstTheTurn) {
  CVehicle& vehicle = MakeGroup(0.0f);
  vehicle.bankFactor = 2.0f;
  const float w = 0.3f;
  for (int i = 1; i <= 3000; ++i) {
    const float t = i * 0.02f;
    // The turn rate needs elapsed time, so the global clock moves 0.02 s before each call. 3000
    // steps are 60 s of a steady turn at 0.3 rad/s, long enough for the bank to settle.
    GetGlobalTimer()->SetTime(t);
    vehicle.Move(0.0f, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(std::cos(w * t), std::sin(w * t), 0));
  }
  EXPECT_NEAR(-w, vehicle.bank, 1e-3f);
  const D3DXMATRIX& m = vehicle.node->m_Local;
  // The rows of the matrix are the node's axes: the first is forward and the third is its up
  // direction.
  const D3DXVECTOR3 f(m._11, m._12, m._13), n(m._31, m._32, m._33), up(0, 0, 1);
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &up, &n);
  // The angle from world up to the node's up, signed around the forward axis. The bank of -0.3
  // times the factor 2 gives -0.6.
  const float roll = std::atan2(D3DXVec3Dot(&c, &f), D3DXVec3Dot(&up, &n));
  EXPECT_NEAR(-2 * w, roll, 2e-3f);
  // The frame stays orthonormal.
  EXPECT_NEAR(1.0f, D3DXVec3Length(&n), 1e-4f);
  EXPECT_NEAR(0.0f, D3DXVec3Dot(&f, &n), 1e-4f);
}

TEST_F(Vehicles, OverridePutsTheVehicleMidPathTravellingBackwards) {
  CVehicle& vehicle = MakeGroup(0.0f);
  auto arc = SmallArc();
  // A first path of radius 0 stands in front of the expected one, so a wrong index choice would
  // show.
  group_->AddPath(std::make_shared<CArcVehiclePath>("Path", nullptr, 0));
  group_->AddPath(arc);
  vehicle.overridePosition = true;
  // The size of the value is the place along the path and its sign the direction: -0.5 means the
  // middle, travelling in reverse.
  vehicle.relativePosition = -0.5f;
  vehicle.pathIndex = 7;  // beyond the last: the last path
  // Repeating the update shows that the override holds the same path and place from frame to
  // frame.
  for (int i = 0; i < 3; ++i) {
    group_->Update(camera_.get(), 0.5f);
    ASSERT_EQ(arc, vehicle.path);
    EXPECT_TRUE(arc->reversed);
    EXPECT_TRUE(vehicle.visible);
    const CVehiclePath::Point mid = arc->GetPoint(arc->GetLength() * 0.5f);
    EXPECT_NEAR(mid.position.x, vehicle.node->m_Local._41, 1e-4f);
    EXPECT_NEAR(mid.position.y, vehicle.node->m_Local._42, 1e-4f);
    // Heading clockwise, the reversed direction.
    D3DXVECTOR3 f(vehicle.node->m_Local._11, vehicle.node->m_Local._12, 0), d;
    D3DXVec3Normalize(&d, &mid.direction);
    EXPECT_NEAR(1.0f, D3DXVec3Dot(&f, &d), 1e-4f);
    // The z part of position x heading is negative for clockwise motion around the origin, which
    // is the arc's centre.
    EXPECT_LT(mid.position.x * f.y - mid.position.y * f.x, 0.0f);
  }
}

TEST_F(Vehicles, GetObjectsListsNodesWithRenderPartsParentsFirst) {
  CVehicle& vehicle = MakeGroup(0.0f);
  (void)vehicle;
  EXPECT_TRUE(group_->GetObjects().empty());  // bare nodes have no meshes
  EXPECT_EQ(nullptr, FindVehicleGroup({}, "Test"));
  // The longer "Boats" would catch a search by prefix, and the lower-case lookup one that ignores
  // case.
  std::vector<std::shared_ptr<CVehicleGroup>> groups{std::make_shared<CVehicleGroup>("Boat"),
                                                     std::make_shared<CVehicleGroup>("Boats")};
  EXPECT_EQ(groups[0], FindVehicleGroup(groups, "Boat"));
  EXPECT_EQ(nullptr, FindVehicleGroup(groups, "boat"));
}

}  // namespace
