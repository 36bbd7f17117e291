// Arc and spline paths of the vehicles and the group's arc count.
#include <cmath>

#include "NumericHelpers.h"
#include "TrafficTestSupport.h"
#include "Vehicle.h"

namespace {

// Tests paths mostly on their own, asking for points at given distances; only the arc count test
// goes through a whole group with its tuning.
class VehiclePaths : public TrafficTest {
 protected:
  void SetTuning(const std::string& name, float value) {
    *tuning_.Get(name, value) = value;
    // The stored value is written before it is announced, so a listener that reads the control
    // instead of the argument sees the new number too.
    tuning_.OnValueChanged(name, value);
  }
  TuningControl tuning_;
};

TEST_F(VehiclePaths, ArcCountBuildsConcentricArcsAndRemovesTheOuterOnes) {
  GeomObject* centre = Node("Centre", D3DXVECTOR3(10, 20, 3));
  GeomObject* boat = Node("Dummy_Liner_01", D3DXVECTOR3(0, 0, 0));
  UpdateScene();
  for (auto& value : std::vector<std::pair<std::string, float>>{
           {"Vehicles.Liner.Path.PathCount", 5}, {"Vehicles.Liner.Path.MinRadius", 470},
           {"Vehicles.Liner.Path.RadiusStep", 40}})
    *tuning_.Get(value.first, value.second) = value.second;
  {
    // The group lives in a block of its own, so that its destruction can be checked on the boat's
    // node afterwards.
    CVehicleGroup group("Liner");
    // BindTuning below is given no tuning control, so the control and the "Vehicles" prefix have
    // to be bound first. The full names then join prefix, group and path, as in
    // "Vehicles.Liner.Path.PathCount".
    group.BindIntervalTuning(&tuning_, "Vehicles");
    group.AddVehicle(boat);
    group.BindTuning("Path", centre);
    ASSERT_EQ(5u, group.paths.size());
    for (size_t i = 0; i < 5; ++i) {
      auto* arc = dynamic_cast<CArcVehiclePath*>(group.paths[i].get());
      ASSERT_NE(nullptr, arc);
      EXPECT_EQ("Path", arc->name);
      // The five radii are 470, 510, 550, 590 and 630.
      EXPECT_FLOAT_EQ(470.0f + 40.0f * i, arc->GetRadius());
      // The point at 0 lies on the circle around the centre.
      const D3DXVECTOR3 p = arc->GetPoint(0.0f).position - D3DXVECTOR3(10, 20, 3);
      EXPECT_NEAR(arc->GetRadius(), D3DXVec3Length(&p), 1e-2f);
    }
    // The vehicle travels on the outermost arc.
    CVehicle& vehicle = *group.vehicles[0];
    // The vehicle is put on its path by hand, with the busy flag and visibility a real start would
    // set, so the test needs neither a clock nor a camera.
    vehicle.path = group.paths[4];
    group.paths[4]->free = false;
    vehicle.SetVisible(true);
    // A weak pointer watches the arc without keeping it alive itself.
    std::weak_ptr<CVehiclePath> outer = group.paths[4];

    // Going from five arcs to two drops the outer three, including the one in use. Its vehicle is
    // hidden and let go rather than left on a path outside the group.
    SetTuning("Vehicles.Liner.Path.PathCount", 2);
    ASSERT_EQ(2u, group.paths.size());
    EXPECT_FLOAT_EQ(470.0f, static_cast<CArcVehiclePath*>(group.paths[0].get())->GetRadius());
    EXPECT_FLOAT_EQ(510.0f, static_cast<CArcVehiclePath*>(group.paths[1].get())->GetRadius());
    EXPECT_FALSE(vehicle.visible);
    EXPECT_FALSE(vehicle.node->IsVisible());
    EXPECT_EQ(nullptr, vehicle.path);
    // Neither the group's list nor the vehicle holds the arc now, yet it still exists: tuning
    // values remain linked to its fields, and later changes must find valid memory.
    ASSERT_FALSE(outer.expired());
    EXPECT_TRUE(outer.lock()->free);
    // A removed arc's links stay harmless; raising the count adds fresh arcs.
    SetTuning("Vehicles.Liner.Path.MinRadius", 400);
    SetTuning("Vehicles.Liner.Path.PathCount", 3);
    ASSERT_EQ(3u, group.paths.size());
    // The new third arc uses the minimum radius as changed meanwhile: 400 + 2 * 40 = 480.
    EXPECT_FLOAT_EQ(480.0f, static_cast<CArcVehiclePath*>(group.paths[2].get())->GetRadius());
    // A negative count must act as 0 and not turn into a huge unsigned size.
    SetTuning("Vehicles.Liner.Path.PathCount", -1);
    EXPECT_TRUE(group.paths.empty());
  }
  // The group's vehicle took its modifiers off the node.
  EXPECT_TRUE(boat->m_Modifiers.empty());
}

TEST_F(VehiclePaths, ArcLengthPointsAndDirections) {
  // Index 1 gives a radius of 60 + 1 * 40 = 100. Without a centre node the displacement alone is
  // the centre.
  CArcVehiclePath arc("Path", nullptr, 1);
  arc.minRadius = 60.0f;
  arc.radiusStep = 40.0f;
  arc.startAngle = -120.0f * kDegrees;
  arc.endAngle = 50.0f * kDegrees;
  arc.displacement = D3DXVECTOR3(5, -5, 2);
  const float r = 100.0f;
  // From -120 to 50 degrees is 170 degrees, about 2.967 rad, so the length is near 296.7.
  EXPECT_NEAR(170.0f * 3.14159265f / 180.0f * r, arc.GetLength(), 1e-2f);
  const float length = arc.GetLength();

  // Distance runs from the end angle when reversed: at 0.999 of the length, 50 - 169.83 = -119.83
  // degrees. Distances outside the arc are held at its ends, and only reaching the far end sets
  // the flag, so -10 gives the start with end false.
  struct Case {
    bool reversed;
    float distance;
    float angleDegrees;
    bool end;
  } cases[] = {{false, 0.0f, -120.0f, false},       {false, length * 0.5f, -35.0f, false},
               {false, length, 50.0f, true},         {false, length * 2.0f, 50.0f, true},
               {false, -10.0f, -120.0f, false},      {true, 0.0f, 50.0f, false},
               {true, length * 0.999f, -119.83f, false}, {true, length, -120.0f, true}};
  for (const Case& c : cases) {
    arc.reversed = c.reversed;
    const CVehiclePath::Point p = arc.GetPoint(c.distance);
    const float a = c.angleDegrees * kDegrees;
    EXPECT_NEAR(5 + r * std::cos(a), p.position.x, 0.05f) << c.distance << " " << c.reversed;
    EXPECT_NEAR(-5 + r * std::sin(a), p.position.y, 0.05f);
    EXPECT_FLOAT_EQ(2.0f, p.position.z);
    EXPECT_EQ(c.end, p.end) << c.distance;
    // Counter-clockwise forward, clockwise reversed; the length is R.
    const D3DXVECTOR3 radial = p.position - D3DXVECTOR3(5, -5, 2);
    // This is the z part of radial x direction, positive for a counter-clockwise motion seen from
    // above.
    const float turn = radial.x * p.direction.y - radial.y * p.direction.x;
    EXPECT_EQ(c.reversed, turn < 0.0f);
    EXPECT_NEAR(r, D3DXVec3Length(&p.direction), 0.05f);
  }
}

TEST_F(VehiclePaths, ArcOfRadiusZeroStaysAtItsCentre) {
  GeomObject* centre = Node("Centre", D3DXVECTOR3(7, 8, 9));
  UpdateScene();
  CArcVehiclePath arc("Path", centre, 0);
  arc.displacement = D3DXVECTOR3(1, 1, 1);
  // With radius 0 the length is 0 too, so turning a distance into an angle must not divide by it.
  // The exact comparison would also fail on a NaN.
  for (float d : {0.0f, 1.0f, 100.0f}) {
    const D3DXVECTOR3 p = arc.GetPoint(d).position;
    EXPECT_EQ(D3DXVECTOR3(8, 9, 10), p) << d;
  }
}

TEST_F(VehiclePaths, SplineMarkersSortByPlainNameAndEndBeyondTheLength) {
  Node("Instance2#Mark_path_01", D3DXVECTOR3(0, 20, 0));
  Node("Instance1#Mark_path_01", D3DXVECTOR3(0, 0, 0));
  Node("Instance10#Mark_path_01", D3DXVECTOR3(0, 10, 0));
  Node("Instance3#Mark_path_01_x", D3DXVECTOR3(0, 30, 0));  // no whole-name match
  UpdateScene();
  // The pattern has to match the whole name, otherwise the marker ending in "_x" would become a
  // fourth point.
  CSplineVehiclePath path("Path", scene_.get(), "Instance[0-9]+#Mark_path_01", false);
  // "Instance1" (y 0), "Instance10" (y 10), "Instance2" (y 20): string order.
  ASSERT_EQ(3u, path.spline.m_Points.size());
  // Sorting by number would put "Instance2" with y 20 here; the 10 proves the plain string order.
  EXPECT_FLOAT_EQ(10.0f, path.spline.m_Points[1].position.y);
  EXPECT_NEAR(20.0f, path.GetLength(), 1e-3f);
  // A spline's end lies strictly beyond its length, whereas an arc already reports it at exactly
  // its length.
  EXPECT_FALSE(path.GetPoint(path.GetLength()).end);
  EXPECT_TRUE(path.GetPoint(path.GetLength() + 0.01f).end);
  EXPECT_NEAR(5.0f, path.GetPoint(5.0f).position.y, 0.02f);
  path.reversed = true;
  const CVehiclePath::Point back = path.GetPoint(5.0f);
  // Reversed, the distance counts from the far end: 20 - 5 = 15, with the direction turned around
  // as well.
  EXPECT_NEAR(15.0f, back.position.y, 0.02f);
  EXPECT_LT(back.direction.y, 0.0f);
}

TEST_F(VehiclePaths, LoopedSplineEndsAtItsClosingPoint) {
  const D3DXVECTOR3 corners[] = {{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}};
  for (int i = 0; i < 4; ++i) Node("Instance00" + std::to_string(i) + "#Loop_path_01", corners[i]);
  UpdateScene();
  CSplineVehiclePath path("Path", scene_.get(), "Instance[0-9]+#Loop_path_01", true);
  EXPECT_TRUE(path.looped);
  // Four corners make six points because the first two are repeated. The first repeat closes the
  // loop, and the length stops there, so the second adds no distance.
  ASSERT_EQ(6u, path.spline.m_Points.size());
  EXPECT_EQ(corners[0], path.spline.m_Points[4].position);
  EXPECT_EQ(corners[1], path.spline.m_Points[5].position);
  EXPECT_FLOAT_EQ(path.spline.m_Points[4].distance, path.GetLength());
  // The square's straight outline is 160, so a length above 150 shows that the closing side is
  // included.
  EXPECT_GT(path.GetLength(), 150.0f);
  // Past the end it wraps around, flagged as the end.
  const CVehiclePath::Point wrapped = path.GetPoint(path.GetLength() + 1.0f);
  EXPECT_TRUE(wrapped.end);
  const D3DXVECTOR3 near = path.GetPoint(1.0f).position - wrapped.position;
  EXPECT_LT(D3DXVec3Length(&near), 1e-2f);
  // Two markers do not close the loop.
  CSplineVehiclePath open("Path", scene_.get(), "Instance00[01]#Loop_path_01", true);
  // A closed path would have gained two more points here; the count of 2 and the length of 40 show
  // an open one.
  EXPECT_EQ(2u, open.spline.m_Points.size());
  EXPECT_NEAR(40.0f, open.GetLength(), 1e-3f);
}

}  // namespace
