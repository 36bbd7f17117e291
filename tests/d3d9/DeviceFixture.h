// A small windowed software device for the device tests.
#pragma once

#include <d3d9.h>
#include <platform/d3d9_testing.h>
#include <platform/display.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Keeps one Direct3D object and one device for a test. SetUp makes neither: a test calls
// CreateDevice with the size it wants before it draws or reads pixels, and TearDown releases both.
class SoftwareDeviceFixture : public ::testing::Test {
 protected:
  static HWND FakeWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)); }

  // Resets the process-wide test state, so that what an earlier test left behind cannot reach this
  // one.
  void SetUp() override {
    Platform::D3D9Testing::ClearFaults();
    Platform::D3D9Testing::ClearDrawLog();
    Platform::D3D9Testing::ClearPerfEvents();
    Platform::SetDisplayDescription({});
  }

  void TearDown() override {
    if (device_) {
      // The last reference must go here, so a test that still holds one to the device fails. The
      // device is released before the Direct3D object that made it.
      EXPECT_EQ(0u, device_->Release());
    }
    if (d3d_) d3d_->Release();
    Platform::D3D9Testing::ClearFaults();
    Platform::SetDisplayDescription({});
  }

  // Fields not set below stay zero from the memset. Without depth, the depth format is still
  // filled in but not used.
  D3DPRESENT_PARAMETERS Windowed(UINT width, UINT height, bool depth = true) {
    D3DPRESENT_PARAMETERS p;
    std::memset(&p, 0, sizeof(p));
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = FakeWindow();
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return p;
  }

  // Created on first use and kept until TearDown, so repeated calls give the same object.
  IDirect3D9* D3D() {
    if (!d3d_) d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    return d3d_;
  }

  // Creates device_ (windowed, width x height, D24S8 depth).
  void CreateDevice(UINT width = 8, UINT height = 8, bool depth = true) {
    // A failed assertion returns from this helper only; the calling test carries on with device_
    // as it was.
    D3DPRESENT_PARAMETERS p = Windowed(width, height, depth);
    ASSERT_EQ(D3D_OK, D3D()->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                          &device_));
  }

  // The pixels of a render target, read back through a system-memory copy.
  std::vector<DWORD> ReadTarget(IDirect3DSurface9* target) {
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                           &copy, nullptr));
    EXPECT_EQ(D3D_OK, device_->GetRenderTargetData(target, copy));
    std::vector<DWORD> pixels(desc.Width * desc.Height);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    // Copies row by row because the locked pitch can be larger than Width * 4. The copy assumes
    // four bytes per pixel.
    for (UINT y = 0; y < desc.Height; ++y) {
      std::memcpy(&pixels[y * desc.Width], static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
    }
    copy->UnlockRect();
    copy->Release();
    return pixels;
  }

  std::vector<DWORD> ReadBackBuffer() {
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(D3D_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    std::vector<DWORD> pixels = ReadTarget(back);
    // GetBackBuffer added a reference, which has to be given back before TearDown checks the
    // device's count.
    back->Release();
    return pixels;
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};
