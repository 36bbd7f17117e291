// Pack records built in code and a virtual global clock for node tests.
#pragma once

#include <DeviceStateManager.h>
#include <Object.h>
#include <Timer.h>

#include <d3d9.h>
#include <platform/d3d9_testing.h>
#include <platform/display.h>

#include <cstdint>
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

// A light with both colours (0.5, 0.25, 1), range 50, attenuation (1, 0.1, 0.01),
// spot cone (falloff 2, theta 0.3, phi 0.6), and the object "House" excluded.
inline ScenePack::Light LightRecord(const std::string& name, ScenePack::Light::Type type = ScenePack::Light::POINT) {
  ScenePack::Light record;
  *record.mutable_object() = Record(name, {0});
  record.set_type(type);
  for (ScenePack::Color* c : {record.mutable_diffuse(), record.mutable_specular(), record.mutable_ambient()}) {
    c->set_r(0.5f);
    c->set_g(0.25f);
    c->set_b(1.0f);
    c->set_a(1.0f);
  }
  record.set_range(50.0f);
  record.set_attenconst(1.0f);
  record.set_attenlinear(0.1f);
  record.set_attenquad(0.01f);
  record.set_falloff(2.0f);
  record.set_theta(0.3f);
  record.set_phi(0.6f);
  record.add_excludedobject("House");
  return record;
}

// The top-left pixel of a 32-bit texture's first level.
inline DWORD FirstPixel(IDirect3DBaseTexture9* base) {
  IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(base);
  D3DLOCKED_RECT locked;
  EXPECT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
  const DWORD pixel = *static_cast<DWORD*>(locked.pBits);
  texture->UnlockRect(0);
  return pixel;
}

// Windowed, copied presentation of a size x size back buffer on the test window.
inline D3DPRESENT_PARAMETERS WindowedParameters(UINT size, D3DFORMAT format = D3DFMT_X8R8G8B8) {
  D3DPRESENT_PARAMETERS params;
  std::memset(&params, 0, sizeof(params));
  params.BackBufferWidth = params.BackBufferHeight = size;
  params.BackBufferFormat = format;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_COPY;
  params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  params.Windowed = TRUE;
  return params;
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
    D3DPRESENT_PARAMETERS params = WindowedParameters(16, displayFormat);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_));
    DeviceStateManager::Instance()->ResetStateCache(device_);
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};
