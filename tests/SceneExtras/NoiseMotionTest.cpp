// The noise modifiers' rules, and their smoothness after days of running.
#include <Noise.h>
#include <Object.h>
#include <Timer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Virtual time from 0, stepped as the frames step it.
class NoiseMotion : public ::testing::Test {
 protected:
  // The global timer is shared by the whole test program, so the clock is set back to 0 before
  // each test and no test inherits another's time.
  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
  }
  // Step leaves its last step length in the shared timer, so 0.01 is written there once a test
  // ends.
  void TearDown() override { GetGlobalTimer()->SetSpeed(0.01f); }
  // Sets the timer's speed to the wanted step and updates once, which moves the clock by that many
  // seconds: after Step(0.5), twenty calls of Step(0.025) bring it to 1.0.
  static void Step(double seconds) {
    CTimer* global = GetGlobalTimer();
    global->SetSpeed(static_cast<float>(seconds));
    global->Update();
  }
};

D3DXMATRIX Turned() {
  D3DXMATRIX m;
  D3DXMatrixRotationYawPitchRoll(&m, 0.4f, -0.3f, 0.2f);
  m._41 = 3;
  m._42 = -7;
  m._43 = 11;
  return m;
}

// The second pass reuses the same two modifiers, whose enable flags stay 1 after the strengths
// return to 0, so it takes the enabled path with zero noise.
TEST_F(NoiseMotion, ZeroStrengthsLeaveTheMatrixBitIdentical) {
  CNoiseRotation rotation;
  CNoiseTranslation translation;
  // Never enabled, and enabled then set back to 0.
  for (bool enabledBefore : {false, true}) {
    if (enabledBefore) {
      rotation.SetStrength(1, 1, 1);
      translation.SetStrength(1, 1, 1);
      rotation.SetStrength(0, 0, 0);
      translation.SetStrength(0, 0, 0);
      EXPECT_EQ(1, rotation.m_bEnableX);
      EXPECT_EQ(1, translation.m_bEnableZ);
    }
    rotation.SetFrequency(1.3f, 0.7f, 2.1f);
    translation.SetFrequency(1.3f, 0.7f, 2.1f);
    Object node("node");
    node.m_World = Turned();
    const D3DXMATRIX before = node.m_World;
    for (int frame = 0; frame < 50; ++frame) {
      Step(0.037);
      node.m_World = before;
      rotation.Apply(&node);
      translation.Apply(&node);
      // Comparing bytes is stricter than comparing floats: a 0 turned into -0 would fail here too.
      ASSERT_EQ(0, std::memcmp(&before, &node.m_World, sizeof(D3DXMATRIX))) << enabledBefore << " " << frame;
    }
  }
}

TEST_F(NoiseMotion, AxisClocksFrequenciesAndSeeds) {
  CNoiseTranslation unit, held, shifted;
  for (CNoiseTranslation* noise : {&unit, &held, &shifted}) noise->SetStrength(1, 1, 1);
  shifted.m_SeedOffset = D3DXVECTOR3(100, 100, 100);
  // The clock has to leave 0 before held is stopped, since the noise is 0 at whole seconds and a
  // held 0 would prove nothing.
  Step(0.5);
  held.SetFrequency(0, 0, 0);
  const D3DXVECTOR3 heldValue = *held.GetValue();
  EXPECT_NE(0.0f, heldValue.x);
  int differing = 0;
  for (int tick = 1; tick <= 400; ++tick) {
    Step(0.025);
    const D3DXVECTOR3 u = *unit.GetValue();
    // Tick 20 falls at 0.5 + 20 * 0.025 = 1.0 s, tick 60 at 2.0 s, and so on.
    if (tick % 40 == 20) {
      // Frequency 1, seed 0: every axis is 0 at each whole second.
      EXPECT_NEAR(0.0f, u.x, 1e-5f) << tick;
      EXPECT_NEAR(0.0f, u.y, 1e-5f) << tick;
      EXPECT_NEAR(0.0f, u.z, 1e-5f) << tick;
    }
    EXPECT_EQ(heldValue, *held.GetValue()) << tick;
    const D3DXVECTOR3 s = *shifted.GetValue();
    if (std::fabs(s.x - u.x) > 1e-3f) ++differing;
  }
  // Seeds 100 apart follow another stretch of the noise.
  EXPECT_GT(differing, 300);
}

TEST_F(NoiseMotion, FrozenParentStartsMovingAndTheChildTurnsWithIt) {
  Object parent("parent"), child("child");
  parent.AddChild(&child);
  D3DXMatrixTranslation(&child.m_Local, 2, 0, 0);
  parent.m_bFrozen = child.m_bFrozen = true;
  CNoiseRotation rotation;
  rotation.SetStrength(0, 0, 1.5f);
  rotation.SetFrequency(0, 0, 0.9f);
  parent.m_Modifiers.push_back(&rotation);
  Step(0.3);
  parent.Update();
  EXPECT_FALSE(parent.m_bFrozen);
  const float first = parent.m_World._12;
  Step(0.3);
  // Resets the matrix that the first Update turned, so the second turn starts from identity
  // instead of adding to it.
  D3DXMatrixIdentity(&parent.m_World);
  parent.Update();
  EXPECT_NE(first, parent.m_World._12);
  // The child sits 2 along the parent's turned x axis.
  EXPECT_NEAR(2.0f * parent.m_World._11, child.m_World._41, 1e-5f);
  EXPECT_NEAR(2.0f * parent.m_World._12, child.m_World._42, 1e-5f);
}

TEST_F(NoiseMotion, RangedNoiseStaysInsideItsRange) {
  CNoiseTranslation noise;
  // The upper bound comes first, the lower one second.
  noise.SetRange(D3DXVECTOR3(0.15f, 0.15f, 0.15f), D3DXVECTOR3(-0.2f, -0.2f, -0.2f));
  noise.SetFrequency(2.3f, 1.7f, 3.1f);
  float low = 1, high = -1;
  for (int frame = 0; frame < 3000; ++frame) {
    Step(0.021);
    const D3DXVECTOR3 v = *noise.GetValue();
    for (float c : {v.x, v.y, v.z}) {
      ASSERT_GE(c, -0.2f);
      ASSERT_LE(c, 0.15f);
      low = std::min(low, c);
      high = std::max(high, c);
    }
  }
  // A constant 0 would pass the bounds above, so the samples must also reach well towards both
  // ends.
  EXPECT_LT(low, -0.1f);
  EXPECT_GT(high, 0.05f);
}

// The largest change between frames 1/60 s apart over ten seconds.
float LargestFrameStep(CNoiseTranslation& noise) {
  float largest = 0.0f;
  // The first sample is taken before the clock moves, so a jump made before the call does not
  // count as a frame step.
  D3DXVECTOR3 previous = *noise.GetValue();
  for (int frame = 0; frame < 600; ++frame) {
    GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    GetGlobalTimer()->Update();
    const D3DXVECTOR3 v = *noise.GetValue();
    largest = std::max({largest, std::fabs(v.x - previous.x), std::fabs(v.y - previous.y), std::fabs(v.z - previous.z)});
    previous = v;
  }
  return largest;
}

TEST_F(NoiseMotion, StaysSmoothAfterTenDays) {
  CNoiseTranslation start, late;
  for (CNoiseTranslation* noise : {&start, &late}) {
    noise->SetStrength(1, 1, 1);
    noise->m_SeedOffset = D3DXVECTOR3(37.25f, 37.25f, 37.25f);
  }
  // Must run before the clock jumps, as it gives the step size that the late run is held to.
  const float atStart = LargestFrameStep(start);
  // Neighbouring floats near 864000 lie 1/16 s apart, more than a 1/60 s frame, so noise computed
  // from a single float time would stand still and then jump.
  GetGlobalTimer()->SetTime(864000.0f);  // ten days, a whole number of noise periods
  late.GetValue();
  const float afterDays = LargestFrameStep(late);
  EXPECT_GT(atStart, 0.0f);
  EXPECT_LE(afterDays, atStart * 1.01f + 1e-6f);
}

}  // namespace
