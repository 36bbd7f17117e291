// Costs of the shared buffer pools on the software device: the upload of one
// changed range among many, and a dynamic range rewritten every frame.
#include "BufferManager.h"
#include "DeviceStateManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "SoftwareDevice.h"

namespace {

const DWORD kFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 32 bytes

// The device, with the vertex pool released before it.
struct PoolDevice : SoftwareDevice {
  ~PoolDevice() { CVertexBufferManager::DestroyInstance(); }
};

// 64 static ranges of 100 vertices; the range at the given position changes
// every iteration, so everything behind it is written again.
void BM_UpdateChangedRange(benchmark::State& state) {
  PoolDevice device;
  std::vector<std::shared_ptr<CManagedVertexBuffer>> ranges;
  for (int i = 0; i < 64; ++i)
    ranges.push_back(CVertexBufferManager::Instance()->CreateBuffer(3200, kFVF, D3DUSAGE_WRITEONLY,
                                                                    D3DPOOL_DEFAULT, false, "bench"));
  ranges[0]->Update();
  CManagedVertexBuffer& changed = *ranges[state.range(0)];
  for (auto _ : state) {
    changed.Lock(true)[0] ^= 1;
    changed.Update();
  }
  state.SetBytesProcessed(state.iterations() * (64 - state.range(0)) * 3200);
}
BENCHMARK(BM_UpdateChangedRange)->Arg(0)->Arg(32)->Arg(63);

// A dynamic range of 4 vertices rewritten with DISCARD every frame.
void BM_UpdateDynamicQuad(benchmark::State& state) {
  PoolDevice device;
  std::shared_ptr<CManagedVertexBuffer> quad = CVertexBufferManager::Instance()->CreateBuffer(
      128, kFVF, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true, "bench");
  for (auto _ : state) {
    quad->Lock(true)[0] ^= 1;
    quad->Update();
  }
}
BENCHMARK(BM_UpdateDynamicQuad);

}  // namespace
