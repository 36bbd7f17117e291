// The fog colour by view direction against the built-in tuning values.
#include <Camera.h>
#include <FogController.h>
#include <TuningControl.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const float kDeg = 0.017453292f;

class FogControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning_.LoadControlFile();
    fog_.Init(&tuning_, "Fog.Controller", "");
  }
  D3DXCOLOR Point(int index) const { return fog_.m_KeyPoints[index].color; }
  void ExpectColor(const D3DXCOLOR& expected, const D3DXCOLOR& color, float tolerance = 1e-6f) {
    EXPECT_NEAR(expected.r, color.r, tolerance);
    EXPECT_NEAR(expected.g, color.g, tolerance);
    EXPECT_NEAR(expected.b, color.b, tolerance);
    EXPECT_NEAR(expected.a, color.a, tolerance);
  }

  TuningControl tuning_;
  FogController fog_;
};

TEST_F(FogControllerTest, BuiltInPointsLieAroundTheHorizonFromTheStartAngle) {
  ASSERT_EQ(8u, fog_.m_KeyPoints.size());
  const float degrees[] = {65, 110, 155, 200, 245, 290, 335, 20};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(degrees[i] * kDeg, fog_.m_KeyPoints[i].angle, 1e-5f) << i;
  fog_.Interpolate(65 * kDeg, 0);
  ExpectColor(D3DXCOLOR(1.0f, 0.6109572053f, 0.3520810008f, 1.0f), fog_.m_OutColor);
  EXPECT_FLOAT_EQ(130 * kDeg, fog_.m_fHighMinAngle);
  EXPECT_FLOAT_EQ(200 * kDeg, fog_.m_fLowMaxAngle);
}

TEST_F(FogControllerTest, HeadingBlendsTheNeighbouringPoints) {
  struct Case {
    float yaw;  // degrees
    int from, to;
    float t;
  } const cases[] = {
      {10, 6, 7, 35.0f / 45},  // the pair P6 -> P7 through yaw + 2 pi
      {30, 7, 0, 10.0f / 45},  // the closing pair
      {110, 1, 1, 0},          // exactly a point
      {200, 3, 3, 0},
      {130, 1, 2, 20.0f / 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaw);
    fog_.Interpolate(c.yaw * kDeg, 0);
    const D3DXCOLOR a = Point(c.from), b = Point(c.to);
    ExpectColor(D3DXCOLOR(a.r + (b.r - a.r) * c.t, a.g + (b.g - a.g) * c.t, a.b + (b.b - a.b) * c.t, 1), fog_.m_OutColor,
                1e-4f);
  }
}

TEST_F(FogControllerTest, PitchBandsAndCameraAngles) {
  // Within +-90 degrees the built-in bands are never reached.
  for (float pitch : {-90.0f, -45.0f, 45.0f, 90.0f}) {
    fog_.Interpolate(110 * kDeg, pitch * kDeg);
    ExpectColor(Point(1), fog_.m_OutColor);
  }
  // A band whose maximum equals its minimum switches fully past it.
  fog_.SetHorizLowAngle(10, 10, D3DXCOLOR(0, 0, 1, 1));
  fog_.Interpolate(110 * kDeg, 11 * kDeg);
  ExpectColor(D3DXCOLOR(0, 0, 1, 1), fog_.m_OutColor);
  fog_.SetHorizHiAngle(10, 30, D3DXCOLOR(0, 1, 0, 1));
  fog_.Interpolate(110 * kDeg, -20 * kDeg);
  const D3DXCOLOR p = Point(1);
  ExpectColor(D3DXCOLOR(p.r / 2, (p.g + 1) / 2, p.b / 2, 1), fog_.m_OutColor, 1e-5f);

  // Looking straight down: m13 = m23 = 0 gives yaw 0, and the pitch comes out.
  Camera camera("Camera01");  // identity world: looking along -z, straight down
  fog_.m_pCamera = &camera;
  float yaw = -1, pitch = -1;
  fog_.GetCameraAngles(&yaw, &pitch);
  ASSERT_NEAR(0.0f, camera.m_View._13, 1e-6f);
  EXPECT_FLOAT_EQ(0.0f, yaw);
  EXPECT_NEAR(std::fabs(pitch), D3DX_PI / 2, 1e-3f);
}

TEST_F(FogControllerTest, TuningMovesThePoints) {
  *tuning_.Get("Fog.Controller.StartAngle", 0) = 10;
  tuning_.CallLinks("Fog.Controller.StartAngle");
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(FogController::Wrap((10 + 45 * i) * kDeg), fog_.m_KeyPoints[i].angle, 1e-5f);
  // One colour value: the point gets all four of its values at once.
  *tuning_.Get("Fog.Controller.Points.90.Density", 0) = 0.25f;
  *tuning_.Get("Fog.Controller.Points.90.G", 0) = 0.5f;
  tuning_.CallLinks("Fog.Controller.Points.90.G");
  EXPECT_FLOAT_EQ(0.5f, fog_.m_KeyPoints[2].color.g);
  EXPECT_FLOAT_EQ(0.3005503416f, fog_.m_KeyPoints[2].color.r);
  EXPECT_FLOAT_EQ(0.25f, fog_.m_KeyPoints[2].density);
  EXPECT_NEAR(100 * kDeg, fog_.m_KeyPoints[2].angle, 1e-5f);
}

TEST(FogColorWord, ChannelsRoundAndClamp) {
  EXPECT_EQ(0xFFFF8000u, FogColorWord(D3DXCOLOR(1.5f, 0.5f, -0.2f, 1.0f)));
  EXPECT_EQ(0x00010000u, FogColorWord(D3DXCOLOR(0.002f, 0.0f, 0.0f, 0.0f)));
}

}  // namespace
