// Costs of the device-state manager's cached sets on the software device.
#include "DeviceStateManager.h"

#include <benchmark/benchmark.h>

#include "SoftwareDevice.h"

namespace {

// A set to the value the state already has: one comparison.
void BM_RedundantSetRenderState(benchmark::State& state) {
  SoftwareDevice device;
  for (auto _ : state) DeviceStateManager::Instance()->SetRenderState(D3DRS_ZENABLE, 1);
}
BENCHMARK(BM_RedundantSetRenderState);

// A push, ten states changed, and the pop that restores them.
void BM_PushTenSetsPop(benchmark::State& state) {
  SoftwareDevice device;
  static const D3DRENDERSTATETYPE states[10] = {
      D3DRS_ZENABLE,        D3DRS_ZWRITEENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_FOGENABLE,
      D3DRS_LIGHTING,       D3DRS_SRCBLEND,     D3DRS_DESTBLEND,        D3DRS_CULLMODE,        D3DRS_COLORVERTEX};
  for (auto _ : state) {
    DeviceStateManager* manager = DeviceStateManager::Instance();
    manager->PushStates();
    for (D3DRENDERSTATETYPE s : states) manager->SetRenderState(s, manager->GetRenderState(s) ^ 1);
    manager->PopStates();
  }
}
BENCHMARK(BM_PushTenSetsPop);

}  // namespace
