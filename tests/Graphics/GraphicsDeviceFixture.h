// A software device wired into the device-state manager, for the tests of
// buffer pools, render targets, drawing helpers and state dumps.
#pragma once

#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "RenderToTexture.h"

#include <d3d9.h>
#include <platform/d3d9_testing.h>
#include <platform/display.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class GraphicsDeviceTest : public ::testing::Test {
 protected:
  static HWND FakeWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)); }

  void SetUp() override {
    Platform::D3D9Testing::ClearFaults();
    Platform::D3D9Testing::ClearDrawLog();
    Platform::SetDisplayDescription({});
    DeviceStateManager::Destroy();
  }

  void TearDown() override {
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    DestroyDepthBufferCache();
    if (device_) {
      EXPECT_EQ(0u, device_->Release());
    }
    device_ = nullptr;
    if (d3d_) d3d_->Release();
    d3d_ = nullptr;
    Platform::D3D9Testing::ClearFaults();
    Platform::SetDisplayDescription({});
    DeviceStateManager::Destroy();
  }

  // The adapter's texture and stream-offset capabilities; before CreateDevice.
  void ConfigureAdapter(bool pow2Textures, bool streamOffset) {
    Platform::DisplayDescription description = Platform::DefaultDisplayDescription();
    description.adapters[0].pow2Textures = pow2Textures;
    description.adapters[0].streamOffset = streamOffset;
    Platform::SetDisplayDescription(description);
  }

  void CreateDevice(UINT width = 64, UINT height = 64, D3DFORMAT depthFormat = D3DFMT_D24S8) {
    std::memset(&params_, 0, sizeof(params_));
    params_.BackBufferWidth = width;
    params_.BackBufferHeight = height;
    params_.BackBufferFormat = D3DFMT_X8R8G8B8;
    params_.BackBufferCount = 1;
    params_.SwapEffect = D3DSWAPEFFECT_COPY;
    params_.hDeviceWindow = FakeWindow();
    params_.Windowed = TRUE;
    params_.EnableAutoDepthStencil = TRUE;
    params_.AutoDepthStencilFormat = depthFormat;
    params_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d_);
    ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                         &params_, &device_));
    DeviceStateManager::Instance()->ResetStateCache(device_);
  }

  bool ResetDevice() { return DeviceStateManager::Instance()->ResetDevice(&params_); }

  DWORD Counter(DeviceStateManager::Counter counter) {
    return DeviceStateManager::Instance()->m_Counters[counter];
  }

  // The pixels of a render target through a system-memory copy.
  std::vector<DWORD> ReadTarget(IDirect3DSurface9* target) {
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                           D3DPOOL_SYSTEMMEM, &copy, nullptr));
    EXPECT_EQ(D3D_OK, device_->GetRenderTargetData(target, copy));
    std::vector<DWORD> pixels(desc.Width * desc.Height);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(&pixels[y * desc.Width], static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
    copy->UnlockRect();
    copy->Release();
    return pixels;
  }

  std::vector<DWORD> ReadBackBuffer() {
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(D3D_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    std::vector<DWORD> pixels = ReadTarget(back);
    back->Release();
    return pixels;
  }

  std::string LogText() { return MainLog->GetText(); }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  D3DPRESENT_PARAMETERS params_;
};
