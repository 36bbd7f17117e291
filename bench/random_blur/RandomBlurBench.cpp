// CRandomBlur::Apply on a 1024 x 1024 X8R8G8B8 render target: 2 passes of
// 4 copies each through the fixed-function stages of the software device.
#include <BlurRender.h>
#include <DeviceStateManager.h>
#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <cstdint>

namespace {

// Creates a device with a small back buffer and a separate large render target, then times a blur
// of that target, each run inside its own BeginScene and EndScene pair. Two untimed runs first
// check that the blur works. The blur object, the source texture, the state manager, the device
// and the Direct3D object are then torn down in that order.
void BM_RandomBlurApply(benchmark::State& state) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = p.BackBufferHeight = 64;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  p.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = TRUE;  // the blur keeps the depth-stencil surface it finds
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device))) {
    state.SkipWithError("no device");
    return;
  }
  DeviceStateManager::Instance()->ResetStateCache(device);
  IDirect3DTexture9* source = nullptr;
  // Direct3D 9 allows render-target textures only in the default pool.
  device->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &source, nullptr);
  {
    // The inner block destroys the blur before its source texture and device are released.
    CRandomBlur blur(device, source, 1024, 1024, true);
    blur.SetParameters(2, 4, 0.003f);
    device->BeginScene();
    // An invalid blur is never applied, as && stops there. The second run must return a texture
    // other than the source.
    const bool works = blur.IsValid() && blur.Apply() && blur.Apply() != source;
    device->EndScene();
    if (!works) state.SkipWithError("the blur did not run");
    for (auto _ : state) {
      device->BeginScene();
      benchmark::DoNotOptimize(blur.Apply());
      device->EndScene();
    }
    // Counts the target's pixels once a frame, 1,048,576, however many passes and copies touch
    // them.
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
  }
  source->Release();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_RandomBlurApply)->Unit(benchmark::kMillisecond);

}  // namespace
