// Pack records built in code and a virtual global clock for node tests.
#pragma once

#include <DeviceStateManager.h>
#include <Object.h>
#include <Timer.h>

#include <d3d9.h>
#include <platform/d3d9_testing.h>
#include <platform/display.h>

#include <cstring>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

inline void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m) {
  out->clear_values();
  for (int i = 0; i < 16; ++i) out->add_values((&m._11)[i]);
}

inline D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// A record with one key per time, key k translated to (k, 0, 0).
inline ScenePack::ObjectProperties Record(const std::string& name, std::initializer_list<int> timesMs) {
  ScenePack::ObjectProperties record;
  record.set_name(name);
  int k = 0, last = 0;
  for (int time : timesMs) {
    ScenePack::MatrixFrame* frame = record.add_matrixframe();
    frame->set_time(time);
    SetMatrix(frame->mutable_matrix(), Translation(static_cast<float>(k++), 0, 0));
    last = time;
  }
  record.set_animtimestart(0);
  record.set_animtimeend(last);
  return record;
}

// Virtual time from 0; Advance moves the global clock that local timers follow.
class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
  }
  void TearDown() override { Object::CurrentCamera = nullptr; }
  static void Advance(double seconds) {
    CTimer* global = GetGlobalTimer();
    global->SetTime(static_cast<float>(global->GetTime() + seconds));
  }
};

// A software device wired into the device-state manager, on a display of
// the given format.
class SoftwareDeviceTest : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    Platform::D3D9Testing::ClearFaults();
    DeviceStateManager::Destroy();
  }
  void TearDown() override {
    DeviceStateManager::Destroy();
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    Platform::D3D9Testing::ClearFaults();
    Platform::D3D9Testing::RefuseTextureFormats({});
    Platform::SetDisplayDescription({});
    VirtualClockTest::TearDown();
  }

  void CreateDevice(D3DFORMAT displayFormat = D3DFMT_X8R8G8B8) {
    Platform::DisplayDescription description = Platform::DefaultDisplayDescription();
    description.adapters[0].desktopMode.format = displayFormat;
    Platform::SetDisplayDescription(description);
    D3DPRESENT_PARAMETERS params;
    std::memset(&params, 0, sizeof(params));
    params.BackBufferWidth = params.BackBufferHeight = 16;
    params.BackBufferFormat = displayFormat;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    params.Windowed = TRUE;
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_));
    DeviceStateManager::Instance()->ResetStateCache(device_);
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};
