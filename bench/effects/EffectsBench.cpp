// Cost of applying a two-stage fixed-function pass whose states are cached.
#include <Engine/Technique.h>

#include <benchmark/benchmark.h>
#include <platform/d3d9_testing.h>

#include "DeviceStateManager.h"

namespace {


// Builds a pass of texture-stage, sampler, texture, transform and render states, applies it once,
// then times further calls of Apply with nothing changed in between. The technique supplies the
// variables that the pass refers to. The states go through the DeviceStateManager singleton, so
// its cache is reset for the new device first and the manager is destroyed before the device is
// released.
void BM_ApplyCachedBasicPass(benchmark::State& state) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = nullptr;
  Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device);
  DeviceStateManager::Instance()->ResetStateCache(device);

  // Two stages of texture-stage and sampler states, a texture each, two transforms.
  Technique technique;
  Pass pass;
  for (int stage = 0; stage < 2; ++stage) {
    pass.AddLocalTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pass.AddLocalTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pass.AddLocalTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
    pass.AddLocalTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0, technique.GetVariable("Index"));
    pass.AddLocalSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    pass.AddLocalSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    pass.AddLocalTexture(stage, technique.GetVariable("Map"));
    // The D3DTS_TEXTURE values are consecutive, so stage 1 gives D3DTS_TEXTURE1.
    pass.AddLocalTransformationVariable(D3DTS_TEXTURE0 + stage, technique.GetVariable("Matrix"));
  }
  pass.AddLocalRenderState(D3DRS_LIGHTING, TRUE);
  pass.AddLocalRenderState(D3DRS_ZENABLE, TRUE);
  pass.Apply();  // fills the cache
  for (auto _ : state) pass.Apply();

  // The library may call this function several times with growing iteration counts, so each call
  // leaves no manager behind for the next device.
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_ApplyCachedBasicPass);

}  // namespace
