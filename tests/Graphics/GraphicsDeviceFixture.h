// A software device wired into the device-state manager, for the tests of
// buffer pools, render targets, drawing helpers and state dumps.
#pragma once

#include "../d3d9/DeviceFixture.h"
#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "RenderToTexture.h"

#include <string>

// Extends the software device fixture so that a test starts and ends without a live
// DeviceStateManager. ConfigureAdapter, when needed, comes first; CreateDevice then keeps its
// presentation parameters in params_ and points the state cache at the new device. The remaining
// helpers read counters, log text and reference counts for the checks.
class GraphicsDeviceTest : public SoftwareDeviceFixture {
 protected:
  void SetUp() override {
    SoftwareDeviceFixture::SetUp();
    DeviceStateManager::Destroy();
  }

  void TearDown() override {
    // Pools and cached depth buffers go while the device is still there; the pointers are cleared
    // only after the base TearDown has run.
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    DestroyDepthBufferCache();
    SoftwareDeviceFixture::TearDown();
    device_ = nullptr;
    d3d_ = nullptr;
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
    params_ = Windowed(width, height);
    params_.AutoDepthStencilFormat = depthFormat;
    ASSERT_NE(nullptr, D3D());
    ASSERT_EQ(D3D_OK, D3D()->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                          &params_, &device_));
    DeviceStateManager::Instance()->ResetStateCache(device_);
  }

  // Passes params_ itself, so a test can change the size or format there before calling this.
  bool ResetDevice() { return DeviceStateManager::Instance()->ResetDevice(&params_); }

  DWORD Counter(DeviceStateManager::Counter counter) {
    return DeviceStateManager::Instance()->m_Counters[counter];
  }

  std::string LogText() { return MainLog->GetText(); }

  // The references a COM object has now.
  static ULONG References(IUnknown* object) {
    // Release returns the count left after it, which cancels the AddRef and gives the count before
    // the call.
    object->AddRef();
    return object->Release();
  }

  D3DPRESENT_PARAMETERS params_;
};
