/*
 * Checks the numeric helpers against values worked out by hand or fixed by a standard: random
 * numbers, least used indices, a fast square root, frustum planes, ray and box tests, and the size
 * rule of MemoryStream. Most comparisons of floats are exact, because the inputs were chosen so
 * that no rounding occurs or the rounded result is known. The random tests seed shared generators
 * and leave them advanced, so a test that needs a certain sequence must seed for itself.
 */
#include <gtest/gtest.h>

#include <MemoryStream.h>
#include <NumericHelpers.h>

#include <windows.h>

#include <cmath>

namespace {

TEST(NumericHelpers, RandMatchesTheMsvcGenerator) {
  // A fixed seed replays one known sequence, so a runtime library with another generator fails
  // here.
  srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169};
  for (int value : expected) EXPECT_EQ(value, rand());
}

TEST(NumericHelpers, RandomFloatReachesBothEnds) {
  srand(12345);
  bool sawLow = false, sawHigh = false;
  // Stops as soon as both ends have been seen; the limit only keeps a generator that misses one
  // from looping forever.
  for (int i = 0; i < 2000000 && !(sawLow && sawHigh); ++i) {
    const float value = RandomFloat(0.0f, 1.0f);
    ASSERT_GE(value, 0.0f);
    ASSERT_LE(value, 1.0f);
    sawLow = sawLow || value == 0.0f;
    sawHigh = sawHigh || value == 1.0f;
  }
  EXPECT_TRUE(sawLow);
  EXPECT_TRUE(sawHigh);
  EXPECT_EQ(2.0f, RandomFloat(2.0f, 2.0f));
  const float between = RandomFloat(-3.0f, -1.0f);
  EXPECT_GE(between, -3.0f);
  EXPECT_LE(between, -1.0f);
}

// The result holds every index that shares the lowest count among those not excluded, in rising
// order. Without 1 and 2 the counts 3 and 2 remain, which gives index 3. An excluded index beyond
// the list, such as 7, has no effect.
TEST(NumericHelpers, FindLeastUsedIndices) {
  const std::vector<int> counts = {3, 1, 1, 2};
  const struct {
    std::vector<int> excluded;
    std::vector<int> expected;
  } cases[] = {
      {{}, {1, 2}},
      {{1}, {2}},
      {{1, 2}, {3}},
      {{0, 1, 2, 3}, {}},
      {{7}, {1, 2}},
  };
  // Each result is compared before the next call, which refills the same list. A caller that needs
  // it longer must copy it.
  for (const auto& c : cases) EXPECT_EQ(c.expected, FindLeastUsedIndices(c.excluded, counts));
  EXPECT_TRUE(FindLeastUsedIndices({}, {}).empty());
  // One list shared by every call.
  EXPECT_EQ(&FindLeastUsedIndices({}, counts), &FindLeastUsedIndices({0}, counts));
}

TEST(NumericHelpers, RandomEnginesAreIndependentMersenneTwisters) {
  std::mt19937& vehicles = *g_VehicleGroupsRandomEngine;
  std::mt19937& cars = *g_CarSystemRandomEngine;
  std::mt19937& heads = *g_HeadRotationRandomEngine;
  EXPECT_NE(&vehicles, &cars);
  EXPECT_NE(&cars, &heads);
  cars.seed(5489u);
  // The check value is the 10,000th output for the default seed 5489, so 9,999 are skipped first.
  cars.discard(9999);
  EXPECT_EQ(4123659995u, cars());  // the standard's check value
}

TEST(NumericHelpers, FastSquareRoot) {
  // The inputs compared exactly are zero or powers of two. Their mantissa bits are all zero, so
  // the shortened mantissa loses nothing.
  EXPECT_EQ(2.0f, FastSqrt(4.0f));
  EXPECT_EQ(std::sqrt(2.0f), FastSqrt(2.0f));
  EXPECT_EQ(1.4142135f, FastSqrt(2.0f));
  EXPECT_EQ(0.0f, FastSqrt(0.0f));
  EXPECT_EQ(0.5f, FastSqrt(0.25f));
  EXPECT_EQ(1.0f, FastSqrt(1.0f));
  EXPECT_EQ(1024.0f, FastSqrt(1048576.0f));
  // Only the 15 highest mantissa bits count: within 2^-15 relative.
  for (float x : {3.0f, 10.0f, 0.001f, 12345.678f, 1e-20f, 3e30f})
    EXPECT_NEAR(std::sqrt(x), FastSqrt(x), std::sqrt(x) * 3.1e-5f) << x;
}

D3DXMATRIX MatrixOf(const float (&values)[16]) {
  D3DXMATRIX m;
  // Fills row by row: value 6 goes to row 1, column 2.
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = values[i];
  return m;
}

void ExpectPlane(const D3DXPLANE& expected, const D3DXPLANE& plane, const char* name) {
  EXPECT_EQ(expected.a, plane.a) << name;
  EXPECT_EQ(expected.b, plane.b) << name;
  EXPECT_EQ(expected.c, plane.c) << name;
  EXPECT_EQ(expected.d, plane.d) << name;
}

TEST(NumericHelpers, FrustumPlanesOfTheIdentity) {
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, MatrixOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  // The normals point inwards, so a point such as (0, 0, 0.5) is positive for all six. Depth runs
  // from 0 to 1 as in Direct3D, which is why the near plane has d = 0 and not 1.
  const D3DXPLANE expected[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};
  const char* names[6] = {"left", "right", "top", "bottom", "near", "far"};
  for (int i = 0; i < 6; ++i) ExpectPlane(expected[i], planes[i], names[i]);
}

TEST(NumericHelpers, FrustumPlanesTakeTheMatrixColumns) {
  D3DXPLANE planes[6];
  // All entries differ, so mixing up rows and columns shows, which the identity can't reveal. Left
  // is C3 + C0, right C3 - C0, top C3 - C1, bottom C3 + C1, near C2 alone and far C3 - C2. The
  // planes are not normalized.
  ExtractFrustumPlanes(planes, MatrixOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  // Columns C0 = (1, 5, 9, 13), C1 = (2, 6, 10, 14), C2 = (3, 7, 11, 15), C3 = (4, 8, 12, 16).
  ExpectPlane({5, 13, 21, 29}, planes[0], "left");
  ExpectPlane({3, 3, 3, 3}, planes[1], "right");
  ExpectPlane({2, 2, 2, 2}, planes[2], "top");
  ExpectPlane({6, 14, 22, 30}, planes[3], "bottom");
  ExpectPlane({3, 7, 11, 15}, planes[4], "near");
  ExpectPlane({1, 1, 1, 1}, planes[5], "far");
}

TEST(NumericHelpers, IntersectRayBox) {
  const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
  // A ray hits when the spans in which it lies between the planes of each axis overlap ahead of
  // the origin. In "slow diagonal misses" it leaves the y span at t = 50,000 but enters the x span
  // only at 400,000. A direction part below 0.00001 counts as parallel, and then the origin itself
  // must lie between the planes; at y = -1.00001 it does not.
  const struct {
    const char* name;
    D3DXVECTOR3 origin, direction;
    bool hit;
  } cases[] = {
      {"inside, any direction", {0, 0, 0}, {0.3f, -0.7f, 0.2f}, true},
      {"inside, zero direction", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, true},
      {"in front, towards", {-5, 0, 0}, {1, 0, 0}, true},
      {"behind, away", {-5, 0, 0}, {-1, 0, 0}, false},
      {"beside, towards the plane", {5, 0, 0}, {-1, 0.01f, 0}, true},
      {"misses above", {-5, 3, 0}, {1, 0, 0}, false},
      {"diagonal hit", {-3, -3, -3}, {1, 1, 1}, true},
      {"diagonal miss", {-3, 3, 0}, {1, 1, 0}, false},
      {"0.000009 is parallel", {-5, -1.00001f, 0}, {1, 0.000009f, 0}, false},
      {"0.00001 is not parallel", {-5, -1.00001f, 0}, {1, 0.00001f, 0}, true},
      {"slow diagonal misses", {-5, 0.5f, 0}, {1e-5f, 1e-5f, 0}, false},
      {"box behind the origin", {0, 0, 5}, {0, 0, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hit, IntersectRayBox(c.origin, c.direction, lo, hi)) << c.name;
}

TEST(NumericHelpers, MemoryStreamSizeIsTheLargerOfPositionAndHighWaterMark) {
  MemoryStream stream;
  EXPECT_EQ(0u, stream.GetSize());
  stream.Write("abcdef", 6);
  EXPECT_EQ(6u, stream.GetSize());
  stream.Seek(2);
  EXPECT_EQ(6u, stream.GetSize());
  // Overwrites bytes 2 and 3 and ends at position 4, below the mark of 6, so the size stays.
  stream.Write("XY", 2);
  EXPECT_EQ(6u, stream.GetSize());
  EXPECT_EQ(0, std::memcmp(stream.GetData(), "abXYef", 6));
  // Seeking past the end raises the size although nothing was written there.
  stream.Seek(10);
  EXPECT_EQ(10u, stream.GetSize());
}

}  // namespace
