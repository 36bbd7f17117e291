/*
 * Checks the distance-based spline, the Perlin noise function and the two noise modifiers built on
 * it. The spline tests fill in the points and mark the spline dirty; building, either directly or
 * through the first GetPoint, then makes the segments and writes the running distances back into
 * the points. The modifier tests set the shared global timer to 0, move it by hand and compare the
 * results with PerlinNoise3 at the same time. Log checks remember the log's length first, because
 * the log is shared and keeps earlier text.
 */
#include <DebugInfo.h>
#include <Log.h>
#include <Noise.h>
#include <Object.h>
#include <Spline.h>
#include <Timer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The search resumes one character past each hit, so overlapping matches count separately: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The distances start as 0 and are filled in by the build. The dirty flag is set by hand because
// the points are pushed straight into the vector.
CSpline MakeSpline(std::initializer_list<D3DXVECTOR3> points) {
  CSpline spline;
  for (const D3DXVECTOR3& p : points) spline.m_Points.push_back({0.0f, p});
  spline.m_bDirty = 1;
  return spline;
}

TEST(NoiseSplineTest, TwoPointsMakeOneStraightSegment) {
  CSpline spline = MakeSpline({{0, 0, 0}, {10, 0, 0}});
  spline.Build();
  ASSERT_EQ(1u, spline.m_Segments.size());
  const CSpline::TSplineSegment& segment = *spline.m_Segments[0];
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), segment.m_P0);
  EXPECT_EQ(D3DXVECTOR3(10, 0, 0), segment.m_P3);
  EXPECT_NEAR(10.0f, segment.m_fLength, 0.01f);
  // The first segment starts at distance 0, so its length is also the distance of the second
  // point.
  EXPECT_EQ(segment.m_fLength, spline.m_Points[1].distance);
  // Eleven entries bound ten steps. They run from 0 to 1 although the segment is 10 long, so they
  // are fractions and not distances.
  ASSERT_EQ(11u, segment.m_LengthTable.size());
  EXPECT_EQ(0.0f, segment.m_LengthTable[0]);
  EXPECT_EQ(1.0f, segment.m_LengthTable[10]);

  D3DXVECTOR3 p(-1, -1, -1);
  ASSERT_TRUE(spline.GetPoint(5.0f, &p));
  EXPECT_NEAR(5.0f, p.x, 0.05f);
  EXPECT_NEAR(0.0f, p.y, 1e-5f);
  EXPECT_NEAR(1.0f, spline.m_Direction.x, 1e-4f);
  EXPECT_NEAR(0.0f, spline.m_Direction.y, 1e-4f);

  // A distance outside 0 to 10 is refused, and the output keeps its former value.
  const D3DXVECTOR3 before = p;
  EXPECT_FALSE(spline.GetPoint(11.0f, &p));
  EXPECT_FALSE(spline.GetPoint(-0.5f, &p));
  EXPECT_EQ(before, p);
}

// Each segment starts where the one before it ends, so the sum of the lengths so far must equal
// both the next start distance and the distance stored in the next point.
TEST(NoiseSplineTest, SegmentDistancesChainAlongThePoints) {
  CSpline spline = MakeSpline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 5}});
  D3DXVECTOR3 p;
  ASSERT_TRUE(spline.GetPoint(0.0f, &p));  // builds because dirty
  EXPECT_EQ(0, spline.m_bDirty);
  ASSERT_EQ(3u, spline.m_Segments.size());
  float sum = 0.0f;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(sum, spline.m_Segments[k]->m_fStartDistance);
    sum += spline.m_Segments[k]->m_fLength;
    EXPECT_FLOAT_EQ(sum, spline.m_Points[k + 1].distance);
  }
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), spline.m_Segments[0]->m_P0);       // first point repeated
  EXPECT_EQ(D3DXVECTOR3(0, 10, 5), spline.m_Segments[2]->m_P3);      // last point repeated
  // A segment runs from m_P1, with m_P0 as the point before it. Segment 1 therefore has point 1
  // here, while segment 0 has no earlier point and repeats its own start.
  EXPECT_EQ(D3DXVECTOR3(10, 0, 0), spline.m_Segments[1]->m_P1);

  // The curve passes through every point at its distance.
  for (size_t k = 1; k < 4; ++k) {
    ASSERT_TRUE(spline.GetPoint(spline.m_Points[k].distance, &p));
    D3DXVECTOR3 d = p - spline.m_Points[k].position;
    EXPECT_LT(D3DXVec3Length(&d), 1e-3f) << k;
  }
  // Rebuilding starts from scratch.
  spline.Build();
  // Three again and not six: the old segments are dropped before new ones are added.
  EXPECT_EQ(3u, spline.m_Segments.size());
}

// A failed build leaves the dirty flag set, so the next GetPoint tries again and logs again: two
// calls, two lines.
TEST(NoiseSplineTest, OnePointLogsAtEveryBuildAttempt) {
  const size_t logStart = MainLog->GetText().size();
  CSpline spline = MakeSpline({{1, 2, 3}});
  D3DXVECTOR3 p;
  EXPECT_FALSE(spline.GetPoint(0.0f, &p));
  EXPECT_FALSE(spline.GetPoint(0.0f, &p));
  EXPECT_EQ(1, spline.m_bDirty);
  EXPECT_TRUE(spline.m_Segments.empty());
  EXPECT_EQ(2u, Count(MainLog->GetText().substr(logStart), "Error: spline must have more than one point!"));
}

TEST(NoiseSplineTest, FractionPastTheTableLogsAndGivesTheEndPoint) {
  const size_t logStart = MainLog->GetText().size();
  CSpline spline = MakeSpline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  spline.Build();
  CSpline::TSplineSegment& segment = *spline.m_Segments[0];
  // A valid call first, so that m_Direction holds a real value which the failing call below must
  // leave alone.
  segment.GetPoint(0.5f);
  const D3DXVECTOR3 direction = segment.m_Direction;
  // The table ends at 1.0, so 1.5 finds no entry and the segment's end point is returned.
  EXPECT_EQ(D3DXVECTOR3(10, 0, 0), segment.GetPoint(1.5f));
  EXPECT_EQ(direction, segment.m_Direction);
  EXPECT_NE(std::string::npos, MainLog->GetText().find("Error! 1.500000\n", logStart));
}

// Dividing by the zero length would give NaN, which compares unequal to everything, so the
// equality below also rules NaN out.
TEST(NoiseSplineTest, EqualPointsGiveAZeroLengthSegmentWithoutNaN) {
  CSpline spline = MakeSpline({{1, 1, 1}, {1, 1, 1}});
  D3DXVECTOR3 p;
  ASSERT_TRUE(spline.GetPoint(0.0f, &p));
  EXPECT_EQ(D3DXVECTOR3(1, 1, 1), p);
}

TEST(NoiseSplineTest, DrawDebugAddsTheCurveAndABoxPerPoint) {
  // The overlay is a shared instance; destroying and clearing it first keeps other tests' lines
  // out of the vertex count.
  CDebugInfo::Destroy();
  CDebugInfo* overlay = CDebugInfo::Instance();
  overlay->Clear();
  CSpline spline = MakeSpline({{0, 0, 0}, {10, 0, 0}, {20, 5, 0}});
  spline.DrawDebug(D3DXCOLOR(1.5f, 0.5f, 0.0f, 1.0f));
  // 1000 curve lines and 12 edges for each of the 3 boxes, two vertices each.
  ASSERT_EQ(2u * (1000 + 3 * 12), overlay->m_LineVertices.size());
  // Channels are clamped to 1 and then cut down to a byte: red 1.5 gives FF, green 0.5 * 255 =
  // 127.5 gives 7F, blue 0 gives 00, behind an alpha of FF.
  EXPECT_EQ(0xFFFF7F00u, overlay->m_LineVertices[0].colour);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), overlay->m_LineVertices[0].position);
  CDebugInfo::Destroy();
}

struct PerlinCase {
  float x, y, z;
  double expected;
};

TEST(NoiseSplineTest, PerlinNoiseMatchesTheReference) {
  const PerlinCase cases[] = {
      {3.14f, 42.0f, 7.0f, 0.13691995878400012},
      {0.5f, 0.5f, 0.5f, -0.25},
      {-1.25f, 2.75f, 0.125f, -0.061031328077660874},
      {0.0f, 0.0f, 0.3f, 0.365232},
      {0.0f, 0.7f, 0.0f, -0.251076},
      {300.5f, -300.25f, 1.75f, 0.024915695190429688},
  };
  for (const PerlinCase& c : cases)
    EXPECT_NEAR(c.expected, PerlinNoise3(c.x, c.y, c.z), 1e-6) << c.x << " " << c.y << " " << c.z;
  for (int i = -3; i <= 3; ++i) {
    // Gradient noise is exactly 0 where all three coordinates are whole numbers, negative ones
    // included.
    EXPECT_EQ(0.0f, PerlinNoise3(static_cast<float>(i), 7.0f, static_cast<float>(-i)));
    // The x values run from 252 to 258, across the point at 256 where the lattice repeats.
    EXPECT_EQ(0.0f, PerlinNoise3(255.0f + i, 256.0f, 1000.0f));
  }
  // The same input must give the same bits, so the function may keep no state between calls.
  EXPECT_EQ(PerlinNoise3(1.3f, 2.7f, -0.4f), PerlinNoise3(1.3f, 2.7f, -0.4f));
}

// Virtual time from 0 that the noise clocks follow.
class NoiseSplineClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
  }
  // Sets an absolute time instead of stepping the speed, so the timer's step length stays as it
  // was.
  static void Advance(double seconds) {
    CTimer* global = GetGlobalTimer();
    global->SetTime(static_cast<float>(global->GetTime() + seconds));
  }
};

// Only X has a range of any width, so only X is enabled; Y and Z must return exactly 0 even though
// they have a frequency as well.
TEST_F(NoiseSplineClockTest, RangeEnablesOnlyItsAxesAndStaysInRange) {
  CNoiseTranslation noise;
  noise.SetRange(D3DXVECTOR3(0.1f, 0, 0), D3DXVECTOR3(-0.1f, 0, 0));
  EXPECT_EQ(0, noise.m_bSigned);
  EXPECT_EQ(1, noise.m_bRangeMode);
  EXPECT_EQ(1, noise.m_bEnableX);
  EXPECT_EQ(0, noise.m_bEnableY);
  EXPECT_EQ(0, noise.m_bEnableZ);
  noise.SetFrequency(3.7f, 3.7f, 3.7f);
  float lowest = 1.0f, highest = -1.0f;
  for (int i = 0; i < 200; ++i) {
    const D3DXVECTOR3 v = *noise.GetValue();
    EXPECT_GE(v.x, -0.1f);
    EXPECT_LE(v.x, 0.1f);
    EXPECT_EQ(0.0f, v.y);
    EXPECT_EQ(0.0f, v.z);
    lowest = std::min(lowest, v.x);
    highest = std::max(highest, v.x);
    Advance(0.037);
  }
  // Shows that the noise really moves within the range, as a constant 0 would pass the checks in
  // the loop.
  EXPECT_LT(lowest, -0.02f);
  EXPECT_GT(highest, 0.02f);
}

// Each axis feeds its clock to a different noise coordinate: X reads (0, 0, t) and Y reads (0, t,
// 0), so the axes do not move alike even at equal frequencies.
TEST_F(NoiseSplineClockTest, AxesFollowTheirClocksAndSeeds) {
  CNoiseRotation a, b;
  a.SetStrength(1, 2, 0);
  b.SetStrength(1, 2, 0);
  b.m_SeedOffset = D3DXVECTOR3(100.4f, 100.4f, 100.4f);
  EXPECT_EQ(1, a.m_bEnableX);
  EXPECT_EQ(1, a.m_bEnableY);
  EXPECT_EQ(0, a.m_bEnableZ);
  Advance(0.3);
  const D3DXVECTOR3 va = *a.GetValue();
  const D3DXVECTOR3 vb = *b.GetValue();
  EXPECT_NEAR(PerlinNoise3(0, 0, 0.3f), va.x, 1e-6f);
  EXPECT_NEAR(2 * PerlinNoise3(0, 0.3f, 0), va.y, 1e-6f);
  EXPECT_EQ(0.0f, va.z);
  EXPECT_NE(va.x, vb.x);
  EXPECT_EQ(b.m_SeedOffset, b.m_Offset);

  // Frequency 0 holds the axis; setting a strength to 0 keeps it enabled.
  a.SetFrequency(0, 1, 1);
  // Read after the frequency became 0 and before the clock moves on, so both readings must match
  // exactly.
  const float held = a.GetValue()->x;
  Advance(0.25);
  EXPECT_EQ(held, a.GetValue()->x);
  a.SetStrength(0, 0, 0);
  EXPECT_EQ(1, a.m_bEnableX);
  // The axes are still enabled here; the zeros come from multiplying by the strength.
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), *a.GetValue());
}

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

TEST_F(NoiseSplineClockTest, RotationUnfreezesAndTurnsTheChildren) {
  Object parent("parent");
  Object child("child");
  parent.AddChild(&child);
  parent.m_World = Translation(5, 0, 0);
  child.m_Local = Translation(0, 3, 0);
  parent.m_bFrozen = true;
  child.m_bFrozen = true;

  CNoiseRotation rotation;
  EXPECT_EQ("NoiseRotation", rotation.GetName());
  rotation.SetStrength(0, 0, 1);
  Advance(0.3);
  // With strength 1 the noise value itself is the angle in radians, and the Z axis reads its clock
  // as the first coordinate.
  const float angle = PerlinNoise3(0.3f, 0, 0);
  parent.m_Modifiers.push_back(&rotation);
  // One Update unfreezes the parent, applies the modifier to its world matrix and then carries the
  // result down to the child.
  parent.Update();

  EXPECT_FALSE(parent.m_bFrozen);
  EXPECT_FALSE(child.m_bFrozen);
  // The modifier keeps the object's world position, about which it turns.
  EXPECT_EQ(D3DXVECTOR3(5, 0, 0), rotation.m_Position);
  // The parent turns about its own Z axis; its position stays.
  EXPECT_NEAR(std::cos(angle), parent.m_World._11, 1e-6f);
  EXPECT_NEAR(std::sin(angle), parent.m_World._12, 1e-6f);
  EXPECT_FLOAT_EQ(5.0f, parent.m_World._41);
  // The child turns with it.
  EXPECT_NEAR(5.0f - 3.0f * std::sin(angle), child.m_World._41, 1e-5f);
  // The local offset (0, 3, 0) turned by the angle is (-3 sin, 3 cos, 0), to which the parent's x
  // of 5 is added.
  EXPECT_NEAR(3.0f * std::cos(angle), child.m_World._42, 1e-5f);
}

// The node is turned by one radian beforehand, so an offset applied in its local space would land
// elsewhere than the plain sums checked below.
TEST_F(NoiseSplineClockTest, TranslationOffsetsInWorldSpace) {
  Object node("node");
  D3DXMatrixRotationZ(&node.m_World, 1.0f);
  node.m_World._41 = 2;
  const D3DXMATRIX before = node.m_World;
  CNoiseTranslation translation;
  EXPECT_EQ("NoiseTranslation", translation.GetName());
  translation.SetStrength(1, 1, 1);
  Advance(0.4);
  translation.Apply(&node);
  EXPECT_FLOAT_EQ(2.0f + PerlinNoise3(0, 0, 0.4f), node.m_World._41);
  EXPECT_FLOAT_EQ(PerlinNoise3(0, 0.4f, 0), node.m_World._42);
  EXPECT_FLOAT_EQ(PerlinNoise3(0.4f, 0, 0), node.m_World._43);
  EXPECT_EQ(before._11, node.m_World._11);
}

// The rotation is given zero strengths and the translation none; either way the matrix must keep
// its exact bytes.
TEST_F(NoiseSplineClockTest, AllZeroStrengthsLeaveTheMatrixUnchanged) {
  Object node("node");
  D3DXMatrixRotationYawPitchRoll(&node.m_World, 0.3f, 0.2f, 0.1f);
  node.m_World._42 = 7;
  const D3DXMATRIX before = node.m_World;
  CNoiseRotation rotation;
  CNoiseTranslation translation;
  rotation.SetStrength(0, 0, 0);
  Advance(0.3);
  rotation.Apply(&node);
  translation.Apply(&node);
  EXPECT_EQ(0, memcmp(&before, &node.m_World, sizeof(D3DXMATRIX)));
}

}  // namespace
