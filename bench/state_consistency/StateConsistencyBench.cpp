// The full device-state consistency check (1000 x 5000 state sets and
// read-backs) on the software device.
#include <benchmark/benchmark.h>

#include <d3d9.h>

#include "DeviceStateManager.h"
#include "StateConsistency.h"
#include "ToolDevice.h"

namespace {

void BM_FullCheck(benchmark::State& state) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = CreateToolDevice(d3d, 16, 16);
  DeviceStateManager::Instance()->ResetStateCache(device);
  for (auto _ : state) CheckDeviceStateConsistency();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_FullCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
