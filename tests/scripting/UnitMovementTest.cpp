// Speed models, turning, placement, path following, the collision states and
// the manager's alternative collision pass, on small grids and the sample
// town's walk surfaces.
#include <NumericHelpers.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "UnitTestSupport.h"

namespace {

using UnitMovementTest = UnitTest;
using UnitCollisionsTest = UnitTest;
using AltCollisionPassTest = UnitTest;

// A straight polyline path of the unit from its position to `end`.
void WalkLine(CUnit* unit, const D3DXVECTOR3& end) {
  // Only the path, its distance and the direction are written. m_vDestination and m_State keep
  // whatever they held, so tests can drive single calls on a known straight line without building
  // a path on the surface.
  unit->m_Path.SetPolyline({unit->m_vPosition, end});
  unit->m_fPathDistance = 0.0f;
  unit->m_vDirection = Normalised(end - unit->m_vPosition);
}

// Covers the profile curve on its own, then the same curve through a unit, then the manual model,
// and last the setters. The later parts reuse one unit, so each depends on the speed the part
// before left behind.
TEST_F(UnitMovementTest, SpeedModels) {
  // The fields are max, min, acceleration distance and deceleration distance, so both ramps run
  // between 1 and 10 over 10 units.
  const AccelerationProfile profile{10.0f, 1.0f, 10.0f, 10.0f};
  const struct {
    float x, expected;
  } automatic[] = {{0.0f, 1.0f}, {5.0f, 5.5f}, {7.5f, 10.0f}, {12.5f, 3.25f}, {10.0f, 5.5f}, {15.0f, 1.0f}};
  // The run is 15 long while the ramps want 20, so they meet at 7.5 with their slopes unchanged.
  // At 5 the result is 1 + 9 × 5 / 10 = 5.5; at 12.5, 2.5 from the end, it is 1 + 9 × 2.5 / 10 =
  // 3.25. At exactly 7.5 max is expected, although either ramp would give 7.75 there.
  for (const auto& c : automatic) EXPECT_FLOAT_EQ(c.expected, AccelerationProfile::Evaluate(profile, c.x, 15.0f)) << c.x;
  // A long run holds max between the ramps.
  EXPECT_FLOAT_EQ(10.0f, AccelerationProfile::Evaluate(profile, 20.0f, 40.0f));

  CUnit* unit = Add("A1", D3DXVECTOR3(5, 5, 0));
  WalkLine(unit, D3DXVECTOR3(20, 5, 0));
  unit->m_bUseAcceleration = true;
  // The line is 15 long, so distance 5 repeats the second row of the table, this time with the
  // unit's own untouched profile.
  unit->m_fPathDistance = 5.0f;
  // Set beforehand so that the check below shows UpdateAcceleration itself clearing the flag.
  unit->m_bCollisionDetected = true;
  unit->UpdateAcceleration();
  EXPECT_FLOAT_EQ(5.5f, unit->m_fSpeed);
  EXPECT_FALSE(unit->m_bCollisionDetected);

  // Manual: from 10 toward 4 at 81 × 0.5 / 10 = 4.05 a second, stopping at 4.
  unit->m_AccelerationType = Manual;
  unit->m_fSpeed = 10.0f;
  unit->m_fDestSpeed = 4.0f;
  Tick();
  unit->UpdateAcceleration();
  EXPECT_NEAR(10.0f - 0.405f, unit->m_fSpeed, 1e-5f);
  // No Tick is needed between calls, as each one applies the current frame time again. Twenty
  // steps of 0.405 from 9.595 would end at 1.495, so the exact 4 shows the clamp at the
  // destination speed.
  for (int i = 0; i < 20; ++i) unit->UpdateAcceleration();
  EXPECT_EQ(4.0f, unit->m_fSpeed);
  // The same rate works upwards: 4 + 0.405 = 4.405.
  unit->m_fDestSpeed = 5.0f;
  unit->UpdateAcceleration();
  EXPECT_NEAR(4.405f, unit->m_fSpeed, 1e-5f);

  // Turning the model off restores the profile's max.
  unit->SetUseAcceleration(false);
  EXPECT_EQ(10.0f, unit->m_fSpeed);
  // 0.05 is raised to the floor of 0.1, which keeps the ramp length away from zero. The 3.0 given
  // below is stored unchanged.
  unit->SetAccelerationDist(0.05f);
  EXPECT_EQ(0.1f, unit->m_SpeedProfile.accelerationDistance);
  unit->SetDecelerationDist(3.0f);
  EXPECT_EQ(3.0f, unit->m_SpeedProfile.decelerationDistance);
}

TEST_F(UnitMovementTest, DegenerateProfilesGiveNoNaN) {
  CUnit* unit = Add("A2", D3DXVECTOR3(5, 5, 0));
  unit->m_bUseAcceleration = unit->m_bUseRotAcceleration = true;
  // Max equals min here, so the speed range is zero. The rotation profile on the next line has
  // ramps of length zero. Each is a possible 0 / 0 in the curve.
  unit->m_SpeedProfile = {3.0f, 3.0f, 10.0f, 10.0f};
  unit->m_RotProfile = {1.0f, 0.5f, 0.0f, 0.0f};
  WalkLine(unit, D3DXVECTOR3(20, 5, 0));
  unit->m_vTurnStart = D3DXVECTOR3(1, 0, 0);
  unit->m_fHeading = 0.0f;
  Tick();
  // The rotation min of 0.5 over a frame of 0.1 s gives the expected step of 0.05 from heading 0.
  const float turned = unit->TurnHeading(1.0f);
  EXPECT_FALSE(std::isnan(turned));
  EXPECT_NEAR(0.05f, turned, 1e-6f);  // k is 0: the rotation min
  const float accelerated = unit->TurnHeadingAccelerated(3.0f);
  EXPECT_FALSE(std::isnan(accelerated));
  EXPECT_FALSE(std::isnan(AccelerationProfile::Evaluate(unit->m_RotProfile, 0.5f, 1.0f)));
  unit->UpdateAcceleration();
  EXPECT_FALSE(std::isnan(unit->m_fSpeed));
}

TEST_F(UnitMovementTest, HeadingSteps) {
  CUnit* unit = Add("H1", D3DXVECTOR3(5, 5, 0));
  Tick();
  // One radian a second makes a step of 0.1 for the frame ticked above.
  unit->m_fRotationSpeed = 1.0f;
  unit->m_fHeading = 0.1f;
  // The short way is 0.1 + (2π - 6.2), about 0.183, which is more than one step, so the first call
  // only gets down to 0. TurnHeading stores its result in m_fHeading, which is why the identical
  // second call starts from 0 and arrives.
  EXPECT_EQ(0.0f, unit->TurnHeading(6.2f));  // 6.1 apart: the short way passes 0
  EXPECT_EQ(6.2f, unit->TurnHeading(6.2f));  // 2π - 6.2 is within a step
  unit->m_fHeading = 1.0f;
  EXPECT_FLOAT_EQ(1.1f, unit->TurnHeading(2.0f));
  // Without smoothing the step limit is ignored and the wanted heading is returned at once.
  unit->m_bSmoothRotation = false;
  EXPECT_EQ(2.0f, unit->TurnHeading(2.0f));

  unit->SetRotationSpeed(90.0f);
  // Degrees are converted with the factor 0.01745329424738884, slightly more than π / 180, so 90
  // degrees is stored one float step above the nearest value to π / 2. The exact comparisons here
  // and below fail if the factor is replaced by a more precise one.
  EXPECT_EQ(1.5707965f, unit->m_fRotationSpeed);
  EXPECT_EQ(90.00000762939453, static_cast<double>(unit->GetRotationSpeed()));
  unit->SetUserAngles(90.0f, 0.0f, 180.0f);
  EXPECT_EQ(D3DXVECTOR3(1.5707965f, 0.0f, 180.0f * 0.01745329424738884f), unit->m_vUserAngles);

  TuningTest::ClearLog();
  unit->SetZPosChangeSpeed(3.0f);
  // A negative speed is refused with a log line and the earlier 3 stays. The log was cleared
  // first, so comparing all of it also shows that the valid call wrote nothing.
  unit->SetZPosChangeSpeed(-1.0f);
  EXPECT_EQ("Units Error: Unable to set ZPosChangeSpeed as negative value. \n", Log());
  EXPECT_EQ(3.0f, unit->m_fZPosChangeSpeed);
}

TEST_F(UnitMovementTest, TurningTowardPoints) {
  CUnit* unit = Add("T1", D3DXVECTOR3(5, 5, 0));
  // The unit's own position gives no direction to turn to, so the turn counts as finished and the
  // heading keeps its unset value, FLT_MAX.
  EXPECT_TRUE(unit->TurnToPoint(unit->m_vPosition));
  EXPECT_EQ(FLT_MAX, unit->m_fHeading);
  Tick();
  unit->m_vDirection = D3DXVECTOR3(1, 0, 0);
  // The heading must agree with the direction before the loop, because it still holds the unset
  // value at this point.
  unit->m_fHeading = HeadingOf(unit->m_vDirection);
  int frames = 0;
  while (!unit->TurnToPoint(D3DXVECTOR3(5, 10, 0)) && frames < 100) ++frames;
  // A quarter turn at π/2 a second takes ten frames of 0.1 s.
  EXPECT_EQ(9, frames);
  EXPECT_EQ(D3DXVECTOR3(0, 1, 0), unit->m_vDirection);
  // A finished turn clears its start, so the next turn begins afresh.
  EXPECT_FALSE(CUnit::IsSet(unit->m_vTurnStart));
  // Headings are measured from -y: that direction is 0, +x is π / 2 and +y is π. The cosine of π
  // is why _22 is -1 below.
  EXPECT_NEAR(D3DX_PI, unit->m_fHeading, 1e-6f);
  // The model's -y axis faces the direction.
  const D3DXMATRIX& m = unit->m_pRootDummy->m_Local;
  EXPECT_NEAR(1.0f, -m._22, 1e-6f);
  EXPECT_EQ(5.0f, m._41);

  unit->FacePointAtOnce(D3DXVECTOR3(10, 5, 0));
  EXPECT_NEAR(D3DX_PI / 2, unit->m_fHeading, 1e-6f);
  // A positive angle adds to the heading, so from +x at π / 2 the unit comes to face +y at π.
  unit->TurnByAngle(D3DX_PI / 2);
  EXPECT_NEAR(0.0f, unit->m_vDirection.x, 1e-6f);
  EXPECT_NEAR(1.0f, unit->m_vDirection.y, 1e-6f);
}

TEST_F(UnitMovementTest, ClimbIsLimitedPerFrame) {
  // A slope rising 1 per unit of x.
  WalkSurface& surface = controller_->m_WalkSurface;
  // 21 nodes over 20 units stand 1 apart, so using the column number as height makes the surface's
  // z equal to x.
  surface.m_Net.Init(0.0f, 0.0f, 20.0f, 20.0f, 21, 21);
  for (int row = 0; row < 21; ++row)
    for (int column = 0; column < 21; ++column) surface.m_Net.AddNode(row, column, float(column));
  surface.m_Net.LinkNeighbours();
  CUnit* unit = Add("Z1", D3DXVECTOR3(5, 5, 0));
  unit->m_fZPosChangeSpeed = 2.0f;
  for (int frame = 1; frame <= 5; ++frame) {
    Tick();
    const float z0 = unit->m_vPosition.z;
    // The argument is the height before the frame's move, from which the climb is measured. The
    // surface is at 5 while the unit starts at 0, so it may rise only 2 × 0.1 = 0.2 a frame.
    unit->UpdatePlacement(z0);
    EXPECT_NEAR(z0 + 0.2f, unit->m_vPosition.z, 1e-5f) << frame;
  }
  // The unit is at 1 after five frames and needs 20 more to reach 5. The other ten show that it
  // then stays on the surface instead of climbing past it.
  for (int frame = 0; frame < 30; ++frame) {
    Tick();
    unit->UpdatePlacement(unit->m_vPosition.z);
  }
  EXPECT_NEAR(5.0f, unit->m_vPosition.z, 1e-5f);
}

TEST_F(UnitMovementTest, PositionCalls) {
  CUnit* a = Add("S1", D3DXVECTOR3(5, 5, 0));
  CUnit* b = Add("S2", D3DXVECTOR3(10, 10, 0));
  TuningTest::ClearLog();
  // The target is 0.5 from the other unit, closer than the sum of the radii, which is 1. A refused
  // call leaves the unit where it was, as checked after both refusals.
  EXPECT_FALSE(a->SetPosition(10.5f, 10, 0));
  EXPECT_EQ("Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n"
            "\tUnit name: \"S1\"\n",
            Log());
  TuningTest::ClearLog();
  EXPECT_FALSE(a->SetPosition(100, 100, 0));
  EXPECT_EQ("Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n"
            "\tUnit name: \"S1\"\n",
            Log());
  EXPECT_EQ(D3DXVECTOR3(5, 5, 0), a->m_vPosition);
  // A distance equal to the sum of the radii is free.
  EXPECT_TRUE(a->SetPosition(11, 10, 7));
  EXPECT_EQ(D3DXVECTOR3(11, 10, 0), a->m_vPosition);
  // The second argument is left out of the test; without it a unit would find its own place
  // occupied.
  EXPECT_FALSE(manager_->IsPositionOccupied(D3DXVECTOR3(11, 10, 0), a));

  // Radius 0 around an occupied point: every candidate is refused.
  EXPECT_FALSE(a->SetRandomPosition(10, 10, 0, 0));
  EXPECT_EQ(D3DXVECTOR3(11, 10, 0), a->m_vPosition);
  // The random position lies on the circle of the given radius, not somewhere inside it, hence the
  // check for a distance of 2.
  EXPECT_TRUE(a->SetRandomPosition(20, 20, 0, 2));
  EXPECT_NEAR(2.0f, HorizontalDistance(a->m_vPosition, D3DXVECTOR3(20, 20, 0)), 1e-5f);

  // The forced call skips the occupancy test, so the unit may stand 0.2 from another one, but z
  // still comes from the surface.
  a->ForceSetPosition(10.2f, 10, 3);
  EXPECT_EQ(D3DXVECTOR3(10.2f, 10, 0), a->m_vPosition);

  // An unknown collection name gives the zero vector, which a caller cannot tell from a real point
  // at the origin.
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), a->GetRandomSurfacePositionCollection("Nothing"));
  D3DXVECTOR3 p;
  EXPECT_TRUE(a->FindRandomSurfacePosition(&p));
  EXPECT_FALSE(manager_->IsPositionOccupied(p, a));
  EXPECT_TRUE(a->IsValidSurfacePosition(3, 3));
  EXPECT_FALSE(a->IsValidSurfacePosition(-3, 3));
  EXPECT_EQ(b, a->GetNearestUnit());

  // The field of view is the full angle.
  a->ForceSetPosition(5, 5, 0);
  a->m_vDirection = D3DXVECTOR3(1, 0, 0);
  // The other unit is 45 degrees off +x and 135 degrees off -x, so only the first direction sees
  // it.
  EXPECT_TRUE(a->IsInFOV(*b));
  a->m_vDirection = D3DXVECTOR3(-1, 0, 0);
  EXPECT_FALSE(a->IsInFOV(*b));
  EXPECT_FALSE(a->IsInFOV(*a));
}

TEST_F(UnitMovementTest, UnplacedUnitDoesNotMove) {
  // Constructed directly instead of through the manager, so nothing has placed it. The movement
  // calls below must accept such a unit, leave its position alone and return false where they have
  // a result.
  CUnit loose(L_);
  const D3DXVECTOR3 at = loose.m_vPosition;
  Tick();
  loose.FollowPathStep(D3DXVECTOR3(5, 5, 0));
  loose.MoveToStep(D3DXVECTOR3(5, 5, 0));
  loose.FollowRoundPathStep(D3DXVECTOR3(5, 5, 0), D3DXVECTOR3(6, 6, 0));
  loose.MoveStep();
  EXPECT_FALSE(loose.SetPosition(1, 1, 0));
  loose.ForceSetPosition(1, 1, 0);
  EXPECT_FALSE(loose.SetPathPosition(1));
  EXPECT_FALSE(loose.TurnToPoint(D3DXVECTOR3(5, 5, 0)));
  EXPECT_EQ(at, loose.m_vPosition);
}

TEST_F(UnitMovementTest, WalksAPathOnTheSampleTownSurface) {
  std::ifstream file(std::string(WALKGRID_DIR) + "/UNIT_WALK_HELIPAD_01.BIN", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The header must be present before the key is copied out of it at offset 8.
  ASSERT_GE(bytes.size(), size_t{RegularNet::kHeaderSize});
  RegularNet::Key key;
  std::memcpy(&key, bytes.data() + 8, sizeof key);
  WalkSurface& surface = controller_->m_WalkSurface;
  ASSERT_TRUE(surface.m_Net.LoadFromMemory(bytes.data(), bytes.size(), key));
  surface.m_Net.LinkNeighbours();
  // The net was loaded directly, so the surface's own ready flag has to be set by hand before the
  // unit walks on it.
  surface.m_bReady = true;

  // From one random node to another, as the town's people walk.
  srand(7);
  NetNode* start = surface.m_Net.GetRandomNode();
  NetNode* goal = nullptr;
  std::vector<NetNode*> route;
  for (int i = 0; i < 200 && !goal; ++i) {
    NetNode* node = surface.m_Net.GetRandomNode();
    // The cheap distance test comes first, so the path search runs only for nodes far enough away.
    // The route itself is not used later; it only shows that the goal can be reached.
    if (Distance(node->Position(), start->Position()) > 20.0f && surface.m_Net.FindPath(start, node, &route, false))
      goal = node;
  }
  ASSERT_TRUE(start && goal);
  AddBody("Walker_mesh", start->Position());
  CUnit* unit = manager_->AddUnitObject("Walker_mesh_dummy", "Walker_mesh", "Walker", "Idle", L_);
  ASSERT_NE(nullptr, unit);
  unit->m_fRadius = 0.5f;
  const D3DXVECTOR3 target = goal->Position();
  int frames = 0;
  float highestClimb = 0.0f;
  do {
    Tick();
    // Taken before each step so that the climb of that one frame can be measured. The largest of
    // them is compared with the per-frame limit after the walk.
    const float z0 = unit->m_vPosition.z;
    unit->FollowPathStep(target);
    highestClimb = std::max(highestClimb, std::fabs(unit->m_vPosition.z - z0));
    ASSERT_FALSE(std::isnan(unit->m_vPosition.x));
    ++frames;
  } while (!unit->m_bOnPosition && frames < 5000);
  EXPECT_TRUE(unit->m_bOnPosition);
  EXPECT_LT(HorizontalDistance(unit->m_vPosition, target), 1e-3f);
  // The factor 1.0001 leaves room for float rounding in the subtraction of two heights.
  EXPECT_LE(highestClimb, unit->m_fZPosChangeSpeed * kStep * 1.0001f);
  EXPECT_GT(frames, 1);
  // The dummy's matrix has to follow the position exactly, or the model would be drawn away from
  // where the unit stands.
  EXPECT_EQ(unit->m_vPosition.x, unit->m_pRootDummy->m_Local._41);
}

TEST_F(UnitCollisionsTest, ContactUsesTheCrowdFactors) {
  CUnit* a = Add("C1", D3DXVECTOR3(10, 10, 0), "Idle", 1.0f);
  CUnit* b = Add("C2", D3DXVECTOR3(11, 10, 0), "Idle", 1.0f);
  ASSERT_EQ(1.0f, a->m_fRadius);
  // The centres are 1 apart and the radii add up to 2, so the units touch.
  EXPECT_TRUE(a->DetectCollisions());
  EXPECT_TRUE(a->m_bCollisionDetected);
  a->m_fCrowdFactor = b->m_fCrowdFactor = 0.4f;
  a->m_bCrowded = false;
  // The factors shrink each radius to 0.4, and 0.8 is less than the distance of 1, so there is no
  // contact. The unit still counts as crowded and keeps its neighbour in m_NearUnits.
  EXPECT_FALSE(a->DetectCollisions());
  EXPECT_TRUE(a->m_bCrowded);
  EXPECT_EQ(1u, a->m_NearUnits.count(b));
  // The end of a hold asks for the last clip again.
  a->m_bBlocked = true;
  a->DetectCollisions();
  EXPECT_FALSE(a->m_bBlocked);
  EXPECT_TRUE(a->m_bResumeClipPending);
}

TEST_F(UnitCollisionsTest, CrowdSlowsDownAndGetsItsSpeedBack) {
  CUnit* a = Add("K1", D3DXVECTOR3(2, 20, 0));
  CUnit* b = Add("K2", D3DXVECTOR3(2, 21.5f, 0));
  a->m_fSpeed = 1.0f;
  const D3DXVECTOR3 target(38, 20, 0);
  double slowedAt = 0.0, freedAt = 0.0, restoredAt = 0.0;
  // 200 frames are 20 seconds, a limit that ends the test if the speed is never given back.
  for (int frame = 0; frame < 200 && restoredAt == 0.0; ++frame) {
    Tick();
    const double now = a->Now();
    // The small tolerance absorbs rounding in the summed time, which could otherwise delay this by
    // a whole frame.
    if (slowedAt > 0.0 && freedAt == 0.0 && now >= slowedAt + 1.0 - 1e-6) freedAt = now;
    // The neighbour walks beside until a second after the slow-down.
    b->m_vPosition = freedAt > 0.0 ? D3DXVECTOR3(38, 38, 0) : a->m_vPosition + D3DXVECTOR3(0, 1.5f, 0);
    // The neighbour is moved before this step, so each step sees it exactly 1.5 away: near enough
    // to crowd, too far to touch.
    a->FollowPathStep(target);
    if (slowedAt == 0.0 && a->m_bSlowedByCrowd) {
      slowedAt = now;
      EXPECT_GE(a->m_fSpeed, 0.5f);
      EXPECT_LE(a->m_fSpeed, 0.75f);
      // The speed from before the slow-down is kept here, and the end of the test expects it back
      // unchanged.
      EXPECT_EQ(1.0f, a->m_fSavedSpeed);
      EXPECT_LT(a->m_fCrowdFactor, 0.1f);
    }
    if (slowedAt > 0.0 && restoredAt == 0.0 && !a->m_bSlowedByCrowd) restoredAt = now;
  }
  // Stops here if the unit was never slowed, since the time bounds below are all measured from
  // that moment.
  ASSERT_GT(slowedAt, 0.0);
  // Below 0.1 after 36 to 37 frames of 0.025, then one second.
  EXPECT_GE(slowedAt, 4.75);
  EXPECT_LE(slowedAt, 5.05);
  // The first step after T + 3 (the crowd left at T + 1).
  EXPECT_GT(restoredAt, slowedAt + 3.0 - 1e-6);
  EXPECT_LE(restoredAt, slowedAt + 3.0 + kStep + 1e-6);
  EXPECT_EQ(1.0f, a->m_fSpeed);
  EXPECT_EQ(1.0f, a->m_fCrowdFactor);
}

TEST_F(UnitCollisionsTest, TargetsAndSteps) {
  CUnit* a = Add("M1", D3DXVECTOR3(5, 20, 0));
  Tick();
  a->FollowPathStep(D3DXVECTOR3(0, 20, 0));
  EXPECT_FALSE(a->m_bOnPosition);
  Tick();
  a->FollowPathStep(D3DXVECTOR3(0, 20, 0));
  const float walked = a->m_fPathDistance;
  // Two steps give 1 and the third gives 2, so a step covers 1 unit and the first one, which sets
  // up the path, covers none.
  EXPECT_NEAR(1.0f, walked, 1e-5f);
  Tick();
  // Targets are compared with a tolerance. Treating this one as new would rebuild the path and put
  // the distance back to 0.
  a->FollowPathStep(D3DXVECTOR3(1e-8f, 20, 0));  // the same target: the path goes on
  EXPECT_NEAR(2.0f, a->m_fPathDistance, 1e-5f);

  // MoveTo the own x and y ends at once, whatever z.
  const D3DXVECTOR3 at = a->m_vPosition;
  a->MoveToStep(D3DXVECTOR3(at.x, at.y, 50));
  EXPECT_TRUE(a->m_bOnPosition);
  EXPECT_EQ(at, a->m_vPosition);

  // MoveTo walks straight and snaps to the end.
  for (int i = 0; i < 20 && !(a->m_bOnPosition && a->m_vPosition.x == 8.0f); ++i) {
    // m_bOnPosition is still true from the MoveTo above, so the loop also asks for x to be 8;
    // otherwise it would end before the first step.
    Tick();
    a->MoveToStep(D3DXVECTOR3(8, 20, 0));
  }
  EXPECT_EQ(D3DXVECTOR3(8, 20, 0), a->m_vPosition);

  // A path that cannot be built ends the walk at once.
  Tick();
  // The target is outside the grid. The unit reports arrival and drops its destination, so a
  // caller waiting for m_bOnPosition is not left hanging.
  a->FollowPathStep(D3DXVECTOR3(500, 500, 0));
  EXPECT_TRUE(a->m_bOnPosition);
  EXPECT_FALSE(CUnit::IsSet(a->m_vDestination));
}

TEST_F(UnitCollisionsTest, RoundPathEndsAtItsEnd) {
  CUnit* a = Add("O1", D3DXVECTOR3(10, 10, 0));
  // 0.5 a step along a half circle of radius 5, about 15.7 long, takes a little over 30 steps,
  // well within the limit of 100.
  a->m_fSpeed = 5.0f;
  const D3DXVECTOR3 centre(15, 10, 0), end(20, 10, 0);
  float farthest = 0.0f;
  int frames = 0;
  do {
    Tick();
    a->FollowRoundPathStep(centre, end);
    farthest = std::max(farthest, std::fabs(a->m_vPosition.y - 10.0f));
  } while (!a->m_bOnPosition && ++frames < 100);
  EXPECT_TRUE(a->m_bOnPosition);
  // The comparison is exact because the last step snaps to the end point. The path distance is
  // reset as well.
  EXPECT_EQ(end, a->m_vPosition);
  EXPECT_EQ(0.0f, a->m_fPathDistance);
  EXPECT_GT(farthest, 4.0f);  // round the centre, not straight across
}

TEST_F(UnitCollisionsTest, AvoidingArcs) {
  CUnit* a = Add("R1", D3DXVECTOR3(10, 10, 0));
  CUnit* ahead = Add("R2", D3DXVECTOR3(11, 10, 0));
  CUnit* beside = Add("R3", D3DXVECTOR3(10, 12, 0));
  a->m_vDirection = D3DXVECTOR3(1, 0, 0);
  // The span is drawn at random, so the bounds are checked over 40 arcs. It lies within 20 percent
  // of π for a unit ahead and within 20 percent of 0.5 for one beside.
  for (int i = 0; i < 40; ++i) {
    const D3DXVECTOR3 at = a->m_vPosition, direction = a->m_vDirection;
    a->BuildAvoidArc(*ahead, 0.0f, 1);
    EXPECT_GE(a->m_Path.m_fArcSpan, 0.8f * D3DX_PI * 0.99999f);
    EXPECT_LE(a->m_Path.m_fArcSpan, 1.2f * D3DX_PI * 1.00001f);
    // The radius is 1.01 times the distance between the units, here 1. The resolve time checked
    // next is half the time needed to walk the whole arc.
    EXPECT_NEAR(1.01f, a->m_Path.m_fArcRadius, 1e-6f);
    EXPECT_NEAR(a->m_Path.m_fArcRadius * a->m_Path.m_fArcSpan / a->m_fSpeed * 0.5f, a->m_fResolveTime, 1e-6f);
    // Building an arc changes position and direction, so both are put back before the next one is
    // built from the same start.
    a->m_vPosition = at;
    a->m_vDirection = direction;
    a->BuildAvoidArc(*beside, 0.0f, 1);
    EXPECT_GE(a->m_Path.m_fArcSpan, 0.4f * 0.99999f);
    EXPECT_LE(a->m_Path.m_fArcSpan, 0.6f * 1.00001f);
    a->m_vPosition = at;
    a->m_vDirection = direction;
  }

  // The first point of the arc touches a third unit: all restored, blocked.
  CUnit* third = Add("R4", D3DXVECTOR3(9.4f, 10, 0));
  (void)third;
  // A value other than 0, so that the reset to the start of the arc can be seen.
  a->m_fPathDistance = 3.0f;
  a->m_CollidedUnits = {ahead};
  // The other unit is already resolving with side 2. The new arc takes over that side, as
  // m_ArcTurn shows at the end.
  ahead->m_State = Resolve;
  ahead->m_AvoidSide = 2;
  a->StartResolve(0.0f);
  EXPECT_EQ(D3DXVECTOR3(10, 10, 0), a->m_vPosition);
  EXPECT_EQ(D3DXVECTOR3(1, 0, 0), a->m_vDirection);
  EXPECT_EQ(0.0f, a->m_fPathDistance);  // the arc's start
  EXPECT_EQ(Resolve, a->m_State);
  EXPECT_TRUE(a->m_bBlocked);
  EXPECT_EQ(2, a->m_Path.m_ArcTurn);
}

TEST_F(UnitCollisionsTest, PriorityWhileResolvingStands) {
  CUnit* a = Add("W1", D3DXVECTOR3(10, 10, 0));
  CUnit* b = Add("W2", D3DXVECTOR3(10.8f, 10, 0));
  a->m_bPriorityWhileResolving = true;
  a->m_vDirection = D3DXVECTOR3(1, 0, 0);
  a->m_CollidedUnits = {b};
  Tick();
  a->StartResolve(0.1f);
  // A unit with this flag waits 0.3 seconds before it goes on.
  EXPECT_NEAR(a->Now() + 0.3, a->m_fWaitUntil, 1e-9);
  EXPECT_EQ(Resolve, a->m_State);
  // Its arc is tested at distance 0, 1.01 times its distance from the
  // other: still within the two radii, so it is blocked where it stands.
  EXPECT_TRUE(a->m_bBlocked);
  EXPECT_EQ(D3DXVECTOR3(10, 10, 0), a->m_vPosition);
  const D3DXVECTOR3 at = a->m_vPosition;
  // Only 0.2 of the 0.3 seconds have passed, so the step must not move the unit.
  Tick(2);
  a->FollowPathStep(D3DXVECTOR3(30, 10, 0));
  EXPECT_EQ(at, a->m_vPosition);
}

TEST_F(UnitCollisionsTest, PushMovesTheEarlierUnitAside) {
  // The order of creation sets the priority: the unit added later may push the earlier one, but
  // not the reverse.
  CUnit* early = Add("U1", D3DXVECTOR3(10.8f, 10.2f, 0));
  CUnit* pusher = Add("U2", D3DXVECTOR3(10, 10, 0));
  pusher->m_vDirection = D3DXVECTOR3(1, 0, 0);
  // Refused because the pusher's own flag is still off, although the order would allow it.
  EXPECT_FALSE(pusher->PushLowerPriority(*early));
  pusher->m_bPushLowerPriority = true;
  early->m_bPushLowerPriority = true;
  EXPECT_FALSE(early->PushLowerPriority(*pusher));  // not the higher priority
  early->m_bPushLowerPriority = false;

  // A unit on the spot keeps it there.
  CUnit* blocker = Add("U3", D3DXVECTOR3(10.8f, 11.0f, 0));
  // The push would put the unit at about (10.8, 10.617), only 0.38 from the blocker. The attempt
  // must leave no trace.
  EXPECT_FALSE(pusher->PushLowerPriority(*early));
  EXPECT_EQ(D3DXVECTOR3(10.8f, 10.2f, 0), early->m_vPosition);
  blocker->ForceSetPosition(30, 30, 0);

  Tick();
  // A destination is set so that its removal by the push can be seen.
  early->m_vDestination = D3DXVECTOR3(1, 1, 0);
  EXPECT_TRUE(pusher->PushLowerPriority(*early));
  // The unit moves square to the pusher's direction until it is 1.01 times the summed radii away.
  // With x fixed at 10.8, y becomes 10 + √(1.01² - 0.8²), about 10.617.
  EXPECT_NEAR(1.01f, HorizontalDistance(early->m_vPosition, pusher->m_vPosition), 1e-5f);
  EXPECT_NEAR(10.8f, early->m_vPosition.x, 1e-5f);
  EXPECT_GT(early->m_vPosition.y, 10.2f);  // further to its own side
  EXPECT_NEAR(early->Now() + 0.5, early->m_fWaitUntil, 1e-9);
  EXPECT_FALSE(CUnit::IsSet(early->m_vDestination));
  EXPECT_EQ(Moving, early->m_State);
}

TEST_F(UnitCollisionsTest, HeadOnUnitsAvoidOnOneSide) {
  CUnit* a = Add("N1", D3DXVECTOR3(10, 20, 0));
  CUnit* b = Add("N2", D3DXVECTOR3(14, 20, 0));
  a->m_bAvoidCollisions = b->m_bAvoidCollisions = true;
  // Starts on the other side, so the check below shows that the later unit's choice overwrites it.
  a->m_AvoidSide = 2;
  a->m_vDirection = D3DXVECTOR3(1, 0, 0);
  b->m_vDirection = D3DXVECTOR3(-1, 0, 0);
  a->m_fSpeed = b->m_fSpeed = 1.0f;
  Tick();
  a->FollowPathStep(D3DXVECTOR3(30, 20, 0));
  b->FollowPathStep(D3DXVECTOR3(2, 20, 0));
  Tick();
  a->FollowPathStep(D3DXVECTOR3(30, 20, 0));
  b->FollowPathStep(D3DXVECTOR3(2, 20, 0));
  EXPECT_EQ(Avoid, a->m_State);
  EXPECT_EQ(Avoid, b->m_State);
  EXPECT_EQ(1, b->m_AvoidSide);  // the later unit chooses: a lies ahead
  EXPECT_EQ(1, a->m_AvoidSide);
  EXPECT_NEAR(b->Now() + 3.0, b->m_fAvoidUntil, 1e-9);
  // Both turn the same way round and draw apart.
  for (int i = 0; i < 10; ++i) {
    Tick();
    a->FollowPathStep(D3DXVECTOR3(30, 20, 0));
    b->FollowPathStep(D3DXVECTOR3(2, 20, 0));
  }
  // Side 1 takes each unit to its own left, +y for the one walking along +x and -y for the other,
  // so they part instead of meeting again.
  EXPECT_GT(a->m_vPosition.y, 20.05f);
  EXPECT_LT(b->m_vPosition.y, 19.95f);
}

TEST_F(UnitCollisionsTest, PathPositionsAndPathCalls) {
  CUnit* a = Add("X1", D3DXVECTOR3(10, 10, 0));
  Add("X2", D3DXVECTOR3(15, 10, 0));
  WalkLine(a, D3DXVECTOR3(20, 10, 0));
  TuningTest::ClearLog();
  // Distance 5 on this line is exactly where the other unit stands.
  EXPECT_FALSE(a->SetPathPosition(5.0f));
  EXPECT_EQ("Warning unable to set new path position, collisions detected.\n\tUnit name: \"X1\"\n", Log());
  EXPECT_TRUE(a->SetPathPosition(2.0f));
  EXPECT_EQ(D3DXVECTOR3(12, 10, 0), a->m_vPosition);
  EXPECT_EQ(2.0f, a->m_fPathDistance);

  TuningTest::ClearLog();
  a->SetCustomPath("Nowhere");
  EXPECT_EQ("Failed to set custom path 'Nowhere' (doesn't exist)\n", Log());
  float join = -1.0f;
  TuningTest::ClearLog();
  EXPECT_FALSE(a->BuildIntermediatePath("Nowhere", 0.0f, &join));
  EXPECT_EQ("Error at function CUnit::BuildIntermediatePath, no path with name Nowhere.\n\tUnit name: \"X1\"\n", Log());

  // A looped custom path: Move wraps the distance and never ends.
  Lua("Manager:AddCustomPathPoint(20, 20, 0) Manager:AddCustomPathPoint(24, 20, 0) "
      "Manager:BuildCustomPath('Loop', 'Polyline') Manager:SetPathLoop('Loop', true)");
  a->SetCustomPath("Loop");
  // The loop flag belongs to the named path and must come along when the unit takes it over.
  ASSERT_TRUE(a->m_Path.m_bLoop);
  a->m_fPathDistance = 0.0f;
  a->m_fSpeed = 3.0f;
  // 20 steps of 0.3 make 6, more than the path's length of 4, so the distance has to wrap at least
  // once.
  for (int i = 0; i < 20; ++i) {
    Tick();
    a->MoveStep();
    EXPECT_FALSE(a->m_bOnPosition);
    EXPECT_LE(a->m_fPathDistance, 4.0f);
  }
  // A new path replaces the looped one and starts at distance 0. The failed build after it also
  // clears the destination.
  EXPECT_TRUE(a->BuildPath(D3DXVECTOR3(30, 30, 0)));
  EXPECT_EQ(0.0f, a->m_fPathDistance);
  EXPECT_FALSE(a->BuildPath(D3DXVECTOR3(300, 30, 0)));
  EXPECT_FALSE(CUnit::IsSet(a->m_vDestination));
}

TEST_F(AltCollisionPassTest, LookAheadPredictsContacts) {
  CUnit* a = Add("F1", D3DXVECTOR3(10, 20, 0));
  CUnit* b = Add("F2", D3DXVECTOR3(12, 20, 0));
  CUnit* far = Add("F3", D3DXVECTOR3(35, 20, 0));
  WalkLine(a, D3DXVECTOR3(30, 20, 0));
  WalkLine(b, D3DXVECTOR3(2, 20, 0));
  WalkLine(far, D3DXVECTOR3(2, 20, 0));
  far->m_fSpeed = 100.0f;  // would meet a within the look-ahead, but stands too far
  a->m_fSpeed = b->m_fSpeed = 1.0f;
  D3DXVECTOR3 point;
  EXPECT_TRUE(manager_->TestCollisionPair(a, b, &point, false));
  // Both walk at speed 1 from 2 apart, so the predicted contact lies halfway between them.
  EXPECT_NEAR(11.0f, point.x, 0.05f);
  EXPECT_FALSE(manager_->TestCollisionPair(a, far, nullptr, false));
  manager_->ResolveCollisions();
  ASSERT_EQ(1u, manager_->m_CollisionPairs.size());
  // The record keeps the units in the order they were added, so the same two units always give the
  // same pair.
  EXPECT_EQ(a, manager_->m_CollisionPairs[0]->m_pUnitA);
  EXPECT_EQ(b, manager_->m_CollisionPairs[0]->m_pUnitB);
  manager_->ResolveCollisions();  // one record per two units
  EXPECT_EQ(1u, manager_->m_CollisionPairs.size());

  // At its path's end nothing is predicted.
  a->m_Path.Reset();
  // Both argument orders are tried, since the pair has to be ignored whichever unit has no path
  // left.
  EXPECT_FALSE(manager_->TestCollisionPair(a, b, nullptr, false));
  EXPECT_FALSE(manager_->TestCollisionPair(b, a, nullptr, false));
  // z is dropped before normalising: (3, 4) has length 5, which gives (0.6, 0.8).
  EXPECT_EQ(D3DXVECTOR3(0.6f, 0.8f, 0), GetGroundDirection(D3DXVECTOR3(3, 4, 7)));
}

TEST_F(AltCollisionPassTest, HeadOnTheFasterSideSteps) {
  const struct {
    float speedB;
    std::vector<std::pair<int, int>> missing;  // nodes taken out (row, column)
    bool aSteps;
    float sideY;  // the stepping unit's new line
  } cases[] = {
      {1.0f, {}, true, 19.5f},                  // equal speeds: A, to its right
      {1.0f, {{19, 10}}, true, 21.5f},          // right cell not walkable: left
      {1.0f, {{19, 10}, {22, 10}}, false, 21.5f},  // neither: B, to its right
      {2.0f, {}, false, 21.5f},                 // B is faster
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speedB);
    MakeGrid(controller_->m_WalkSurface, 41);
    // Each case starts from a new grid, so nodes removed for one case do not carry over. Without
    // node (19, 10) the cell on A's right is lost; without (22, 10) the one on its left is lost
    // too, while A's own cell keeps its corners. B's cells at column 12 are untouched.
    for (const auto& node : c.missing) controller_->m_WalkSurface.m_Net.m_Rows[node.first][node.second].reset();
    while (!manager_->m_Units.empty()) manager_->DestroyUnit(manager_->m_Units.front());
    // The number keeps every unit name new, although the units of the previous case are destroyed.
    static int serial = 0;
    ++serial;
    CUnit* a = Add(FormatString("HA%d", serial), D3DXVECTOR3(10.5f, 20.5f, 0));
    CUnit* b = Add(FormatString("HB%d", serial), D3DXVECTOR3(12.5f, 20.5f, 0));
    WalkLine(a, D3DXVECTOR3(30.5f, 20.5f, 0));
    WalkLine(b, D3DXVECTOR3(2.5f, 20.5f, 0));
    a->m_fSpeed = 1.0f;
    b->m_fSpeed = c.speedB;
    manager_->ResolveCollisions();
    ASSERT_EQ(1u, manager_->m_CollisionPairs.size());
    CollisionPair& pair = *manager_->m_CollisionPairs[0];
    // False means the pair is still being resolved; true would let the manager drop it.
    EXPECT_FALSE(manager_->ResolveCollisionPair(pair));
    EXPECT_EQ(CollisionPair::Timed, pair.m_State);
    CUnit* stepping = c.aSteps ? a : b;
    CUnit* other = c.aSteps ? b : a;
    EXPECT_TRUE(stepping->m_bSideStepping);
    EXPECT_FALSE(other->m_bSideStepping);
    EXPECT_EQ(Resolve, stepping->m_State);
    EXPECT_EQ(10.0f, stepping->m_fResolveTime);
    ASSERT_EQ(PathKind::Polyline, stepping->m_Path.m_Kind);
    // The new line runs one cell, 1 unit, beside the old one at y 20.5.
    EXPECT_NEAR(c.sideY, stepping->m_Path.m_Polyline[0].m_vPoint.y, 1e-5f);
  }
}

TEST_F(AltCollisionPassTest, CrossingHalvesTheLaterArriver) {
  CUnit* a = Add("X1", D3DXVECTOR3(14.2f, 16, 0));
  CUnit* b = Add("X2", D3DXVECTOR3(15, 15, 0));
  WalkLine(a, D3DXVECTOR3(30, 16, 0));
  WalkLine(b, D3DXVECTOR3(15, 30, 0));
  a->m_fSpeed = b->m_fSpeed = 1.0f;
  manager_->ResolveCollisions();
  ASSERT_EQ(1u, manager_->m_CollisionPairs.size());
  CollisionPair& pair = *manager_->m_CollisionPairs[0];
  EXPECT_FALSE(manager_->ResolveCollisionPair(pair));
  // The lines cross at (15, 16), which is 0.8 ahead of the first unit and 1 ahead of the second.
  // The second would arrive later, so it alone is slowed.
  EXPECT_EQ(1.0f, a->m_fSpeed);
  EXPECT_EQ(0.5f, b->m_fSpeed);
  EXPECT_EQ(1.0f, b->m_fSavedSpeed);
  EXPECT_TRUE(b->m_bSlowedByCrowd);
  EXPECT_EQ(CollisionPair::Timed, pair.m_State);
  const float limit = pair.m_fTimeLimit;
  EXPECT_GT(limit, 0.5f);
  EXPECT_LT(limit, 0.9f);
  Tick(5);
  // After 0.5 seconds the limit has not passed; after 0.9 it has, and only then is the saved speed
  // given back.
  EXPECT_FALSE(manager_->ResolveCollisionPair(pair));
  Tick(4);
  EXPECT_TRUE(manager_->ResolveCollisionPair(pair));
  EXPECT_EQ(1.0f, b->m_fSpeed);
  EXPECT_FALSE(b->m_bSlowedByCrowd);
}

TEST_F(AltCollisionPassTest, GivingWayAtSpeedZeroWaitsForTheWayToClear) {
  CUnit* a = Add("G1", D3DXVECTOR3(14.2f, 16, 0));
  CUnit* b = Add("G2", D3DXVECTOR3(15, 15.3f, 0));
  WalkLine(a, D3DXVECTOR3(30, 16, 0));
  WalkLine(b, D3DXVECTOR3(15, 30, 0));
  a->m_fSpeed = 1.0f;
  b->m_fSpeed = 0.0f;
  manager_->ResolveCollisions();
  ASSERT_EQ(1u, manager_->m_CollisionPairs.size());
  CollisionPair& pair = *manager_->m_CollisionPairs[0];
  EXPECT_FALSE(manager_->ResolveCollisionPair(pair));
  // A standing unit never reaches the crossing, so no time can be worked out and the pair ends
  // only when contact is no longer predicted.
  EXPECT_TRUE(std::isinf(pair.m_fTimeLimit));  // unbounded
  Tick(11);
  EXPECT_FALSE(manager_->ResolveCollisionPair(pair));  // contact still predicted
  // The first unit now heads straight away from the other, starting about 1.06 from it, so no
  // contact is ahead.
  WalkLine(a, D3DXVECTOR3(14.2f, 39, 0));
  EXPECT_TRUE(manager_->ResolveCollisionPair(pair));
}

TEST_F(AltCollisionPassTest, ResolvingUnitStopsItsPartner) {
  CUnit* a = Add("Y1", D3DXVECTOR3(10, 20, 0));
  CUnit* b = Add("Y2", D3DXVECTOR3(12, 20, 0));
  WalkLine(a, D3DXVECTOR3(30, 20, 0));
  WalkLine(b, D3DXVECTOR3(2, 20, 0));
  a->m_fSpeed = 1.0f;
  b->m_fSpeed = 1.5f;
  // Already slowed: the first saved speed stays.
  b->m_bSlowedByCrowd = true;
  b->m_fSavedSpeed = 2.0f;
  manager_->ResolveCollisions();
  ASSERT_EQ(1u, manager_->m_CollisionPairs.size());
  CollisionPair& pair = *manager_->m_CollisionPairs[0];
  // Set by hand to stand for a unit already walking round something. Its partner has to stop until
  // it is done.
  a->m_State = Resolve;
  EXPECT_FALSE(manager_->ResolveCollisionPair(pair));
  EXPECT_EQ(CollisionPair::WaitingForResolve, pair.m_State);
  EXPECT_EQ(1.0f, a->m_fSpeed);
  EXPECT_EQ(0.0f, b->m_fSpeed);
  // Saving 1.5 here would lose the real speed, because a unit that is already slowed does not hold
  // its own speed any more.
  EXPECT_EQ(2.0f, b->m_fSavedSpeed);
  EXPECT_FALSE(manager_->ResolveCollisionPair(pair));
  a->m_State = Moving;
  // Contact still ahead: judged again.
  EXPECT_FALSE(manager_->ResolveCollisionPair(pair));
  EXPECT_EQ(CollisionPair::New, pair.m_State);
  // Put back by hand so that the other way out of the waiting state can be tested: the way is
  // clear and the partner gets its saved speed.
  pair.m_State = CollisionPair::WaitingForResolve;
  a->m_vPosition = D3DXVECTOR3(10, 38, 0);
  WalkLine(a, D3DXVECTOR3(10, 39, 0));
  EXPECT_TRUE(manager_->ResolveCollisionPair(pair));
  EXPECT_EQ(2.0f, b->m_fSpeed);
}

TEST_F(AltCollisionPassTest, ManagerUpdateDropsFinishedPairs) {
  // Has to be on before the first frame, as the pairs are then found and resolved by the manager's
  // own update.
  UseAltCollision = true;
  CUnit* a = Add("Z1", D3DXVECTOR3(14.2f, 16, 0));
  CUnit* b = Add("Z2", D3DXVECTOR3(15, 15, 0));
  WalkLine(a, D3DXVECTOR3(30, 16, 0));
  WalkLine(b, D3DXVECTOR3(15, 30, 0));
  a->m_fSpeed = b->m_fSpeed = 1.0f;
  Frame();
  ASSERT_EQ(1u, manager_->m_CollisionPairs.size());
  EXPECT_EQ(CollisionPair::Timed, manager_->m_CollisionPairs[0]->m_State);
  WalkLine(a, D3DXVECTOR3(14.2f, 39, 0));
  Frame(12);
  EXPECT_TRUE(manager_->m_CollisionPairs.empty());
  EXPECT_EQ(1.0f, b->m_fSpeed);
  // A pair's unit deleted: the pair goes with it.
  WalkLine(a, D3DXVECTOR3(30, 16, 0));
  a->m_vPosition = D3DXVECTOR3(14.2f, 16, 0);
  Frame();
  ASSERT_EQ(1u, manager_->m_CollisionPairs.size());
  // The pair holds plain pointers to both units, so it has to go at once. The frame run afterwards
  // shows that the update copes with the unit gone.
  Lua("Manager:DeleteUnit('Z2')");
  EXPECT_TRUE(manager_->m_CollisionPairs.empty());
  Frame();
}

}  // namespace
