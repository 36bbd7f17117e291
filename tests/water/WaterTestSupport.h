// The water's tests: a 64 x 64 software device with a depth-stencil buffer,
// the water's effects in the main storage and files of the test's own in
// front of them.
#pragma once

#include <Engine/EffectManager.h>
#include <platform/d3d9_testing.h>

#include "../Effects/EffectTestSupport.h"
#include "MeshTestSupport.h"

class WaterDeviceTest : public MeshDeviceTest {
 protected:
  void SetUp() override {
    MeshDeviceTest::SetUp();
    D3DPRESENT_PARAMETERS params = WindowedParameters(64);
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(D3D_OK, device_->Reset(&params));
    D3DVIEWPORT9 viewport = {0, 0, 64, 64, 0.0f, 1.0f};
    device_->SetViewport(&viewport);
    DeviceStateManager::Instance()->ResetStateCache(device_);
    EffectManager::Destroy();
    Storage::GetMainStorage()->AddStorage(&files_, true);
    Platform::D3D9Testing::ClearDrawLog();
    Platform::D3D9Testing::ClearPerfEvents();
  }
  void TearDown() override {
    Storage::GetMainStorage()->RemoveStorage(&files_);
    EffectManager::Destroy();
    MeshDeviceTest::TearDown();
  }

  MemoryStorage files_;
};
