// Unit paths: lookups by kind, the builders, and the walk-surface queries.
#include <Path.h>
#include <WalkSurface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../Utils/TuningTestSupport.h"

namespace {

// Compares axis by axis with non-fatal checks, so one failing axis does not hide the others.
// Failures are reported at the lines in here, not at the caller's.
void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, float tolerance = 1e-4f) {
  EXPECT_NEAR(expected.x, actual.x, tolerance);
  EXPECT_NEAR(expected.y, actual.y, tolerance);
  EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// GoogleTest builds a new fixture for each test, so surface_ starts unready until a test calls
// MakeSurface or sets up the net itself. The log and UseAltPathFinding live outside the fixture
// and carry over between tests, hence the reset in SetUp.
class UnitPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    TuningTest::ClearLog();
    UseAltPathFinding = false;
  }
  // A 6 x 6 grid of unit cells at the origin, every place holding a node at
  // height z = x (a slope along x).
  void MakeSurface() {
    // An extent of 0 to 5 over six places gives a spacing of 1, so row and column equal y and x.
    surface_.m_Net.Init(0.0f, 0.0f, 5.0f, 5.0f, 6, 6);
    for (int row = 0; row < 6; ++row)
      for (int column = 0; column < 6; ++column) surface_.m_Net.AddNode(row, column, static_cast<float>(column));
    // Links join nodes that are already present, so this has to follow the loop.
    surface_.m_Net.LinkNeighbours();
    // Called for its side effect: the first call fills the net's list of all nodes. The node it
    // returns is dropped.
    surface_.m_Net.GetRandomNode();
    surface_.m_bReady = true;
  }
  // Takes the row first, that is y before x: NodeAt(5, 4) lies at (4, 5, 4). The place must hold a
  // node, as the pointer is not checked.
  D3DXVECTOR3 NodeAt(int row, int column) { return surface_.m_Net.GetNode(row, column)->Position(); }

  WalkSurface surface_;
};

// The number of points picks the kind: one is refused, three give a polyline, four a Bezier curve.
TEST_F(UnitPaths, CustomPathKinds) {
  CPath path;
  EXPECT_FALSE(path.BuildCustomPath({D3DXVECTOR3(1, 2, 3)}));
  EXPECT_EQ(PathKind::None, path.m_Kind);
  EXPECT_EQ("Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n",
            TuningTest::LoggedText());

  ASSERT_TRUE(path.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(3, 4, 0), D3DXVECTOR3(3, 4, 2)}));
  EXPECT_EQ(PathKind::Polyline, path.m_Kind);
  // The legs measure 5 (a 3-4-5 triangle) and 2.
  EXPECT_EQ(7.0f, path.GetLength());

  const std::vector<D3DXVECTOR3> points = {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(10, 10, 0),
                                           D3DXVECTOR3(10, 0, 0)};
  ASSERT_TRUE(path.BuildCustomPath(points));
  EXPECT_EQ(PathKind::Bezier, path.m_Kind);
  EXPECT_EQ(1u, path.m_Bezier.m_Segments.size());
  // The curve runs from the first to the last point; the inner two pull it.
  D3DXVECTOR3 p;
  float d = 0.0f;
  ASSERT_TRUE(path.GetPointAtDistance(d, &p));
  ExpectNear(points[0], p);
  float nearestInner = 1e9f;
  for (float t = 0.0f; t <= path.GetLength(); t += 0.05f) {
    // The lookup takes the distance by reference and may rewrite it, so it gets a copy and the
    // loop counter stays intact.
    float at = t;
    path.GetPointAtDistance(at, &p);
    for (int i : {1, 2}) {
      const D3DXVECTOR3 gap = p - points[i];
      nearestInner = std::min(nearestInner, D3DXVec3Length(&gap));
    }
  }
  // A curve through an inner point would bring this close to zero, as the samples are only 0.05
  // apart.
  EXPECT_GT(nearestInner, 2.0f);
  d = path.GetLength();
  path.GetPointAtDistance(d, &p);
  ExpectNear(points[3], p, 1e-3f);
}

// Pins what lookups return and write at and beyond the ends. A false result does not mean that the
// point was left alone: polylines and segments still write their end point.
TEST_F(UnitPaths, LookupsAtTheEnds) {
  CPath polyline;
  ASSERT_TRUE(polyline.BuildCustomPathPolyline({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(4, 0, 0), D3DXVECTOR3(4, 3, 0)}));
  D3DXVECTOR3 p(9, 9, 9);
  float d = 7.0f;
  // 7 is the whole length, 4 + 3, and already counts as past the end. The direction is that of the
  // last leg.
  EXPECT_FALSE(polyline.GetPointAtDistance(d, &p));
  ExpectNear(D3DXVECTOR3(4, 3, 0), p);
  ExpectNear(D3DXVECTOR3(0, 1, 0), polyline.m_vDirection);
  d = 5.5f;
  EXPECT_TRUE(polyline.GetPointAtDistance(d, &p));
  ExpectNear(D3DXVECTOR3(4, 1.5f, 0), p);
  d = -1.0f;  // extrapolates along the first leg
  EXPECT_TRUE(polyline.GetPointAtDistance(d, &p));
  ExpectNear(D3DXVECTOR3(-1, 0, 0), p);

  polyline.m_bLoop = true;
  // Two and a half laps: 17.5 - 2 * 7 = 3.5. The wrapped distance is written back to d, and the
  // point falls on the first leg, half a unit before the corner.
  d = 2.5f * 7.0f;
  EXPECT_TRUE(polyline.GetPointAtDistance(d, &p));
  EXPECT_FLOAT_EQ(3.5f, d);
  ExpectNear(D3DXVECTOR3(4, 0, 0) - D3DXVECTOR3(0.5f, 0, 0), p);

  CPath segment;
  // Start and end coincide, so the segment has no length. Distances before, at and past the start
  // all fail, yet still yield that one point.
  segment.SetSegment(D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 1, 1));
  for (float at : {-1.0f, 0.0f, 5.0f}) {
    d = at;
    // Cleared in each round, so that the previous result cannot satisfy the check.
    p = D3DXVECTOR3(0, 0, 0);
    EXPECT_FALSE(segment.GetPointAtDistance(d, &p));
    ExpectNear(D3DXVECTOR3(1, 1, 1), p);
  }
  segment.SetSegment(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 2, 0));
  d = 1.0f;
  EXPECT_TRUE(segment.GetPointAtDistance(d, &p));
  ExpectNear(D3DXVECTOR3(0, 1, 0), p);
  d = 3.0f;
  EXPECT_FALSE(segment.GetPointAtDistance(d, &p));
  ExpectNear(D3DXVECTOR3(0, 2, 0), p);

  CPath arc;
  // The arc is set up field by field. Its length is radius times span, 2 * 1.5 = 3, so distance 3
  // is its end. Unlike a polyline, an arc then leaves the point as it was.
  arc.m_Kind = PathKind::Arc;
  arc.m_vArcCentre = D3DXVECTOR3(0, 0, 0);
  arc.m_fArcRadius = 2.0f;
  arc.m_fArcStartAngle = 0.0f;
  arc.m_fArcSpan = 1.5f;
  arc.m_ArcTurn = 2;
  p = D3DXVECTOR3(7, 7, 7);
  d = 3.0f;
  EXPECT_FALSE(arc.GetPointAtDistance(d, &p));
  ExpectNear(D3DXVECTOR3(7, 7, 7), p);
  d = 0.0f;
  EXPECT_TRUE(arc.GetPointAtDistance(d, &p));
  // Angle 0 on radius 2 gives x = 2 and y = 0. The 7 is left from before, as the arc sets no z.
  ExpectNear(D3DXVECTOR3(2, 0, 7), p);
  ExpectNear(D3DXVECTOR3(0, 1, 0), arc.m_vDirection);

  CPath curve;
  ASSERT_TRUE(curve.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(10, 10, 0),
                                     D3DXVECTOR3(10, 0, 0)}));
  d = 1.0f;
  ASSERT_TRUE(curve.GetPointAtDistance(d, &p));
  const D3DXVECTOR3 previous = p;
  // On a curve a negative distance succeeds but repeats the point of the previous lookup, which
  // has to replace the 5, 5, 5.
  d = -1.0f;
  p = D3DXVECTOR3(5, 5, 5);
  EXPECT_TRUE(curve.GetPointAtDistance(d, &p));
  ExpectNear(previous, p);
  d = curve.GetLength() + 1.0f;
  EXPECT_FALSE(curve.GetPointAtDistance(d, &p));

  CPath none;
  d = 0.0f;
  EXPECT_FALSE(none.GetPointAtDistance(d, &p));
  EXPECT_EQ(0.0f, none.GetLength());
}

TEST_F(UnitPaths, PathsToAPointOverTheGrid) {
  MakeSurface();
  CPath path;
  path.m_pSurface = &surface_;
  // Smoothing can thin the node list, and the counts below rely on one node per column.
  path.m_bSmooth = false;
  // Five nodes: a polyline from the start through each node.
  ASSERT_TRUE(path.BuildPathToPoint(NodeAt(5, 0), NodeAt(5, 4)));
  EXPECT_EQ(PathKind::Polyline, path.m_Kind);
  EXPECT_EQ(5u, path.m_Nodes.size());
  EXPECT_EQ(6u, path.m_Polyline.size());  // the target is on its node: no tail
  // Past the node: a horizontal tail at the node's height.
  ASSERT_TRUE(path.BuildPathToPoint(NodeAt(5, 0), D3DXVECTOR3(4.25f, 5.0f, 0.0f)));
  // The start, five nodes and the tail. Asserted because element 5 and the last element are read
  // next.
  ASSERT_EQ(7u, path.m_Polyline.size());
  ExpectNear(D3DXVECTOR3(4.25f, 5.0f, 4.0f), path.m_Polyline.back().m_vPoint);
  EXPECT_FLOAT_EQ(path.m_Polyline[5].m_fLength + 0.25f, path.m_Polyline.back().m_fLength);
  // Six nodes: a curve without the first and the last node.
  ASSERT_TRUE(path.BuildPathToPoint(NodeAt(5, 0), NodeAt(5, 5)));
  EXPECT_EQ(PathKind::Bezier, path.m_Kind);
  EXPECT_EQ(6u, path.m_Nodes.size());
  // The start, the four inner nodes and the target make six, so control point 1 is node 1.
  ASSERT_EQ(6u, path.m_Bezier.m_ControlPoints.size());
  ExpectNear(path.m_Nodes[1]->Position(), path.m_Bezier.m_ControlPoints[1]);
  // No node near the target: unchanged.
  EXPECT_FALSE(path.BuildPathToPoint(NodeAt(5, 0), D3DXVECTOR3(40, 40, 0)));
  EXPECT_EQ(PathKind::Bezier, path.m_Kind);
}

TEST_F(UnitPaths, TransitionOntoAnotherPath) {
  CPath target;
  ASSERT_TRUE(target.BuildCustomPath({D3DXVECTOR3(0, 5, 0), D3DXVECTOR3(3, 6, 0), D3DXVECTOR3(6, 6, 0),
                                      D3DXVECTOR3(9, 5, 0)}));
  target.m_bLoop = true;
  CPath path;
  ASSERT_TRUE(path.BuildCustomPath({D3DXVECTOR3(4, 0, 0), D3DXVECTOR3(4, 2, 0)}));
  float join = -1.0f;
  // Distance 1 on the line from (4, 0) to (4, 2) is the point (4, 1), where the transition starts.
  ASSERT_TRUE(path.BuildIntermediatePath(1.0f, target, 0.0f, &join));
  EXPECT_EQ(PathKind::Segment, path.m_Kind);
  ExpectNear(D3DXVECTOR3(4, 1, 0), path.m_vSegmentStart);
  // The nearest of the 31 samples.
  const float step = target.GetLength() * 0.033333335f;
  float best = 1e9f;
  D3DXVECTOR3 nearest;
  float nearestAt = 0.0f;
  for (int i = 0; i <= 30; ++i) {
    float at = i * step;
    D3DXVECTOR3 sample;
    target.GetPointAtDistance(at, &sample);
    const D3DXVECTOR3 gap = sample - D3DXVECTOR3(4, 1, 0);
    if (D3DXVec3Length(&gap) < best) {
      best = D3DXVec3Length(&gap);
      nearest = sample;
      // Stored after the lookup, which may have wrapped it on the looped target. The strict
      // comparison keeps the earliest of equally near samples.
      nearestAt = at;
    }
  }
  ExpectNear(nearest, path.m_vSegmentEnd);
  EXPECT_EQ(nearestAt, join);

  // With an extra distance: one cubic onto the target, the join past it.
  ASSERT_TRUE(path.BuildCustomPath({D3DXVECTOR3(4, 0, 0), D3DXVECTOR3(4, 2, 0)}));
  ASSERT_TRUE(path.BuildIntermediatePath(1.0f, target, 2.0f, &join));
  EXPECT_EQ(PathKind::Bezier, path.m_Kind);
  EXPECT_EQ(4u, path.m_Bezier.m_ControlPoints.size());
  EXPECT_EQ(nearestAt + 2.0f, join);

  // A start off this path.
  TuningTest::ClearLog();
  ASSERT_TRUE(path.BuildCustomPath({D3DXVECTOR3(4, 0, 0), D3DXVECTOR3(4, 2, 0)}));
  // The path is 2 long, so distance 5 has no point on it to start from.
  EXPECT_FALSE(path.BuildIntermediatePath(5.0f, target, 0.0f, &join));
  EXPECT_EQ("Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n",
            TuningTest::LoggedText());
}

// Start and end both lie 3 from the centre, a quarter turn apart.
TEST_F(UnitPaths, RoundPathWithEqualRadiiStaysOnTheCircle) {
  CPath path;
  const D3DXVECTOR3 centre(1, 1, 0);
  ASSERT_TRUE(path.BuildRoundPath(D3DXVECTOR3(4, 1, 0), centre, D3DXVECTOR3(1, 4, 0)));
  EXPECT_EQ(PathKind::Bezier, path.m_Kind);
  ASSERT_EQ(11u, path.m_Bezier.m_ControlPoints.size());
  EXPECT_EQ(8u, path.m_Bezier.m_Segments.size());
  for (size_t i = 1; i <= 9; ++i) {
    const D3DXVECTOR3 v = path.m_Bezier.m_ControlPoints[i] - centre;
    EXPECT_NEAR(3.0f, D3DXVec3Length(&v), 1e-4f) << i;
    EXPECT_GT(v.x, -1e-4f);  // the short way round, toward +y
    EXPECT_GT(v.y, 0.0f);
  }
}

TEST_F(UnitPaths, CopiesOwnTheirCurve) {
  CPath path;
  ASSERT_TRUE(path.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(10, 10, 0),
                                    D3DXVECTOR3(10, 0, 0)}));
  const float length = path.GetLength();
  CPath copy;
  // This exercises assignment, not copy construction. The segments are held by pointer, so a
  // shallow copy would share them with the source.
  copy = path;
  ASSERT_EQ(path.m_Bezier.m_Spline.m_Segments.size(), copy.m_Bezier.m_Spline.m_Segments.size());
  EXPECT_NE(path.m_Bezier.m_Spline.m_Segments[0].get(), copy.m_Bezier.m_Spline.m_Segments[0].get());
  path.Reset();
  EXPECT_EQ(length, copy.GetLength());
}

TEST_F(UnitPaths, SurfaceQueries) {
  D3DXVECTOR3 p(7, 8, 9);
  // An unready surface answers true without touching the point, so true alone does not mean that a
  // height was found.
  EXPECT_TRUE(surface_.GetHeightAt(1.5f, 1.5f, &p));  // not ready
  ExpectNear(D3DXVECTOR3(7, 8, 9), p);
  EXPECT_TRUE(surface_.PlaceOnSurface(&p, 1.5f, 1.5f));
  EXPECT_EQ(nullptr, surface_.FindNodeNear(1.5f, 1.5f));

  // A ready grid without any node: nothing to stand on.
  surface_.m_Net.Init(0.0f, 0.0f, 5.0f, 5.0f, 6, 6);
  surface_.m_bReady = true;
  EXPECT_FALSE(surface_.PlaceOnSurface(&p, 1.5f, 1.5f));
  ExpectNear(D3DXVECTOR3(7, 8, 9), p);

  MakeSurface();
  EXPECT_TRUE(surface_.GetHeightAt(2.25f, 1.75f, &p));
  // On the slope z = x the height at x = 2.25 is 2.25, between the nodes of columns 2 and 3.
  ExpectNear(D3DXVECTOR3(2.25f, 1.75f, 2.25f), p);
  EXPECT_FALSE(surface_.GetHeightAt(5.5f, 1.0f, &p));  // the last column has no cell beyond
  // Off the grid but within a cell of a node: on the surface.
  p = D3DXVECTOR3(5.5f, 1.0f, 5.0f);
  EXPECT_TRUE(surface_.PlaceOnSurface(&p, 5.5f, 1.0f));
  p = D3DXVECTOR3(9.0f, 1.0f, 5.0f);
  EXPECT_FALSE(surface_.PlaceOnSurface(&p, 9.0f, 1.0f));
}

}  // namespace
