// Present and Clear of a 1024 x 768 frame on the software device, beside a
// memcpy of the same frame.
#include <d3d9.h>
#include <platform/d3d9_testing.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times a memcpy, a Present and a Clear over frames of one size, 1024 x 768 x 4 = 3,145,728 bytes,
// so that their byte rates can be set side by side. The Present and Clear benchmarks each create a
// Device of their own before the timed loop, and skip with an error when it has none.
const UINT kWidth = 1024, kHeight = 768;

// Releases the device before the Direct3D object that created it. The device pointer can stay
// null, so users test it first.
struct Device {
  Device() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Platform::D3D9Testing::CreateWindowedDevice(d3d, kWidth, kHeight, &device);
  }
  ~Device() {
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

void BM_MemcpyFrame(benchmark::State& bench) {
  std::vector<DWORD> from(kWidth * kHeight, 0x11223344), to(kWidth * kHeight);
  for (auto _ : bench) {
    std::memcpy(to.data(), from.data(), to.size() * 4);
    // Together with ClobberMemory this keeps the compiler from dropping a copy whose result is
    // never read.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  bench.SetBytesProcessed(bench.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

void BM_Present(benchmark::State& bench) {
  Device d;
  if (!d.device) {
    bench.SkipWithError("no device");
    return;
  }
  d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
  for (auto _ : bench) d.device->Present(nullptr, nullptr, nullptr, nullptr);
  bench.SetBytesProcessed(bench.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_Present)->Unit(benchmark::kMicrosecond);

// Argument: 0 the colour target only, 1 with depth and stencil.
void BM_Clear(benchmark::State& bench) {
  Device d;
  if (!d.device) {
    bench.SkipWithError("no device");
    return;
  }
  IDirect3DSurface9* depth = nullptr;
  if (bench.range(0)) {
    d.device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr);
    d.device->SetDepthStencilSurface(depth);
  }
  // The depth and stencil flags need a bound depth surface, so they are added only in the case
  // that created one.
  const DWORD flags = D3DCLEAR_TARGET | (bench.range(0) ? D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL : 0);
  for (auto _ : bench) d.device->Clear(0, nullptr, flags, 0xFF102030, 1.0f, 0);
  if (depth) {
    // Unbinds the surface before the local reference is given up.
    d.device->SetDepthStencilSurface(nullptr);
    depth->Release();
  }
  // D24S8 takes 4 bytes a pixel like the colour target, so clearing both counts twice the bytes:
  // 6,291,456 a frame.
  bench.SetBytesProcessed(bench.iterations() * kWidth * kHeight * 4 * (bench.range(0) ? 2 : 1));
  bench.SetLabel(bench.range(0) ? "target, depth and stencil" : "target");
}
BENCHMARK(BM_Clear)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
