/*
 * Compares the state manager's cached values with what the device reports, and checks the name and
 * value texts used to describe them. The device tests create a software-backed device, reset the
 * manager's cache to it and read the captured log: silence means agreement, and a rule that alters
 * one state must produce lines for that state alone. The remaining tests need no device and cover
 * the name tables and the random generators.
 */
#include <gtest/gtest.h>
#include <platform/d3d9_state_testing.h>

#include <cstring>
#include <sstream>
#include <string>

#include "DeviceStateManager.h"
#include "SceneTestSupport.h"
#include "StateConsistency.h"
#include "TuningTestSupport.h"

namespace {

class StateConsistencyCheck : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    D3DPRESENT_PARAMETERS params = WindowedParameters(16);
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_));
    DeviceStateManager::Instance()->ResetStateCache(device_);
    // Cleared last, so that LoggedText holds only what the test itself causes.
    TuningTest::ClearLog();
  }
  void TearDown() override {
    // The rule is set through a static call and not on the device, so it must be removed here or
    // later tests would run with it.
    Platform::D3D9Testing::SetRenderStateRule(nullptr);
    SoftwareDeviceTest::TearDown();
  }
};

TEST_F(StateConsistencyCheck, AgreeingDeviceLogsNothing) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  // Starts from a level other than zero to show that the check leaves the push level as it found
  // it.
  manager->PushStates();
  CheckDeviceStateConsistency();
  EXPECT_EQ("", TuningTest::LoggedText());
  EXPECT_EQ(1, manager->GetPushLevel());
}

TEST_F(StateConsistencyCheck, ClampingDeviceIsReportedForThatStateOnly) {
  Platform::D3D9Testing::SetRenderStateRule([](D3DRENDERSTATETYPE state, DWORD value, DWORD) {
    // Stencil functions above 4 are stored as 4, so a written 7 reads back as 4 while the manager
    // still holds 7.
    return state == D3DRS_STENCILFUNC && value > 4 ? 4 : value;
  });
  DeviceStateManager* manager = DeviceStateManager::Instance();
  CheckDeviceStateConsistency(300, 2000);
  EXPECT_EQ(0, manager->GetPushLevel());
  std::istringstream log(TuningTest::LoggedText());
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    int managerValue = 0, deviceValue = 0;
    // Two conversions succeed only if the text before them matches, so a line about another state
    // fails here.
    ASSERT_EQ(2, std::sscanf(line.c_str(),
                             "Error: RenderState values not equal(State: StencilFunc; ManagerValue: %d; DeviceValue: %d)",
                             &managerValue, &deviceValue))
        << line;
    EXPECT_GT(managerValue, 4);
    EXPECT_EQ(4, deviceValue);
  }
  // The loop would pass on an empty log, so at least one report is required.
  EXPECT_GT(lines, 0);
}

TEST(StateConsistency, NameTables) {
  using namespace StateConsistency;
  EXPECT_EQ("ZEnable", RenderStateName(D3DRS_ZENABLE));
  EXPECT_EQ("DepthBias", RenderStateName(D3DRS_DEPTHBIAS));
  EXPECT_EQ("MultiSampleAntialias", RenderStateName(D3DRS_MULTISAMPLEANTIALIAS));
  EXPECT_EQ("BlendOp", RenderStateName(D3DRS_BLENDOP));
  EXPECT_EQ("", RenderStateName(D3DRS_SRGBWRITEENABLE));
  EXPECT_EQ("BumpEnvMat00", TextureStageStateName(D3DTSS_BUMPENVMAT00));
  EXPECT_EQ("", TextureStageStateName(D3DTSS_CONSTANT));
  // Two kinds of gap are kept apart: some states give an empty name, while this sampler state
  // gives "Undefined" with its number.
  EXPECT_EQ("Undefined: 11", SamplerStateName(static_cast<D3DSAMPLERSTATETYPE>(11)));
  EXPECT_EQ("MaxAnisotropy", SamplerStateName(D3DSAMP_MAXANISOTROPY));
  const float half = 0.5f;
  DWORD halfBits;
  // Direct3D 9 passes float states as the raw bits of a DWORD, so the bits are copied instead of
  // converting 0.5 to an integer.
  std::memcpy(&halfBits, &half, sizeof halfBits);
  struct Case {
    DWORD type, value;
    const char* text;
  };
  // The same number reads differently by type: an address mode or filter becomes a word or an
  // empty text, the border colour hex, and the LOD bias a float.
  for (const Case& c : {Case{1, 9, ""}, Case{1, 5, "MirrorOnce"}, Case{6, 3, "Anisotropic"}, Case{7, 4, ""},
                        Case{8, halfBits, "0.500000"}, Case{4, 255, "0x000000ff"}, Case{12, 0, "Undefined: 12"}})
    EXPECT_EQ(c.text, SamplerStateValueText(static_cast<D3DSAMPLERSTATETYPE>(c.type), c.value)) << c.type;
  EXPECT_EQ("Undefined", TransformName(static_cast<D3DTRANSFORMSTATETYPE>(1)));
  EXPECT_EQ("Texture7", TransformName(D3DTS_TEXTURE7));
  // World matrices are numbered from 256, so 259 is World3.
  EXPECT_EQ("World3", TransformName(static_cast<D3DTRANSFORMSTATETYPE>(259)));
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(
      "1.000000, 0.000000, 0.000000, 0.000000\n0.000000, 1.000000, 0.000000, 0.000000\n"
      "0.000000, 0.000000, 1.000000, 0.000000\n0.000000, 0.000000, 0.000000, 1.000000\n",
      MatrixToText(identity));
}

TEST(StateConsistency, RandomValuesStayInTheirRanges) {
  for (int i = 0; i < 2000; ++i) {
    const D3DRENDERSTATETYPE type = StateConsistency::RandomRenderStateType();
    // Only states with a name may be drawn, since an unnamed one could not be identified in a
    // report.
    EXPECT_NE("", StateConsistency::RenderStateName(type));
    const DWORD value = StateConsistency::RandomRenderStateValue(type);
    if (type == D3DRS_BLENDOP) {
      EXPECT_TRUE(value >= 1 && value <= 5);
    }
    if (type == D3DRS_VERTEXBLEND) {
      // The blend flags are not contiguous: 0 to 3, then 255 for tweening and 256 for zero
      // weights.
      EXPECT_TRUE(value <= 3 || value == 255 || value == 256);
    }
    if (type == D3DRS_FOGSTART) {
      float f;
      std::memcpy(&f, &value, sizeof f);
      EXPECT_TRUE(f >= 0.0f && f <= 1.0f);
    }
  }
}

}  // namespace
