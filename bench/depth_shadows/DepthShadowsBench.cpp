// One frame of the town's two depth-shadow systems at the tuning file's
// 8192 x 4096: the landscape's clear, then the units' clear with the merges
// of its static target and of the landscape's depth (MIN blend, full-target
// quads). No casters: the clears and merges alone. Set
// PLATFORM_RASTER_THREADS=1 to measure on one core.
#include <Camera.h>
#include <ProjectionDepthShadows.h>
#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <cstring>
#include <vector>

#include "SoftwareDevice.h"

namespace {

const UINT kWidth = 8192, kHeight = 4096;

void BM_DepthShadowsFrame(benchmark::State& state) {
  SoftwareDevice software;
  IDirect3DDevice9* device = software.device;
  // The targets take their depth format from the device's own depth-stencil surface.
  D3DPRESENT_PARAMETERS params = {};
  params.Windowed = TRUE;
  params.SwapEffect = D3DSWAPEFFECT_COPY;
  params.EnableAutoDepthStencil = TRUE;
  params.AutoDepthStencilFormat = D3DFMT_D24S8;
  if (!device || FAILED(device->Reset(&params))) {
    state.SkipWithError("no device");
    return;
  }
  DeviceStateManager::Instance()->ResetStateCache(device);
  {
    Camera camera("Camera_shadow");
    camera.m_bOrthographic = true;
    camera.m_fOrthoWidth = 160;
    camera.m_fOrthoHeight = 80;
    camera.UpdateProjection();
    CProjectionDepthShadows units, landscape;
    bool ready = SUCCEEDED(units.CreateDepthTarget(device, kWidth, kHeight)) &&
                 SUCCEEDED(landscape.CreateDepthTarget(device, kWidth, kHeight)) &&
                 SUCCEEDED(units.m_StaticDepthTarget.Create(device, true, kWidth, kHeight, D3DFMT_R16F, nullptr));
    for (CProjectionDepthShadows* system : {&units, &landscape}) {
      system->m_pShadowCamera = &camera;
      system->m_bEnabled = true;
      system->m_bStaticPassDone = true;
    }
    units.m_pExtraDepthSource = &landscape;
    ready = ready && units.m_StaticDepthTarget.GetTexture() && landscape.m_DepthTarget.GetTexture();
    if (!ready) state.SkipWithError("no 8192 x 4096 R16F targets");
    for (auto _ : state) {
      device->BeginScene();
      landscape.Render(device, &camera);
      units.Render(device, &camera);
      device->EndScene();
    }
    // Bytes moved a frame: two clears of a target and its depth surface, two
    // merges reading a source and reading and writing the target.
    const int64_t texels = int64_t(kWidth) * kHeight;
    state.SetBytesProcessed(state.iterations() * texels * (2 * (2 + 4) + 2 * (2 + 2 + 2)));
  }
}
BENCHMARK(BM_DepthShadowsFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// memcpy of the same bytes on this machine: the yardstick of the frame above.
void BM_MemcpyFrameBytes(benchmark::State& state) {
  const size_t bytes = size_t(kWidth) * kHeight * 2;
  std::vector<char> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) std::memcpy(i % 2 ? a.data() : b.data(), i % 2 ? b.data() : a.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes) * 12);
}
BENCHMARK(BM_MemcpyFrameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
