// The full device-state consistency check (1000 x 5000 state sets and
// read-backs) on the software device.
#include <benchmark/benchmark.h>

#include <d3d9.h>
#include <windows.h>

#include <cstdint>

#include "DeviceStateManager.h"
#include "StateConsistency.h"

namespace {

IDirect3DDevice9* MakeDevice() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS params = {};
  params.BackBufferWidth = params.BackBufferHeight = 16;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_COPY;
  params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  params.Windowed = TRUE;
  params.EnableAutoDepthStencil = TRUE;
  params.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device);
  d3d->Release();
  return device;
}

void BM_FullCheck(benchmark::State& state) {
  IDirect3DDevice9* device = MakeDevice();
  DeviceStateManager::Instance()->ResetStateCache(device);
  for (auto _ : state) CheckDeviceStateConsistency();
  DeviceStateManager::Destroy();
  device->Release();
}
BENCHMARK(BM_FullCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
