// Software rasteriser throughput: a full-screen, textured, alpha-blended
// pretransformed quad at 1024 x 768 with bilinear filtering, on one thread
// and on all, each beside the same quad drawn by Mesa's llvmpipe.
#include <d3d9/Rasterizer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "LlvmpipeQuad.h"

namespace {

const UINT kWidth = 1024, kHeight = 768;

// llvmpipe children: one thread, all threads.
int g_llvmpipeOne = -1, g_llvmpipeAll = -1;

struct Vertex {
  float x, y, z, rhw;
  DWORD diffuse;
  float u, v;
};

void SetStates(RasterState* s) {
  DWORD* rs = s->renderStates;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZENABLE] = D3DZB_FALSE;
  rs[D3DRS_ALPHABLENDENABLE] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
  rs[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_LIGHTING] = FALSE;
  DWORD* tss = s->textureStageStates[0];
  tss[D3DTSS_COLOROP] = D3DTOP_MODULATE;
  tss[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  tss[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
  tss[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
  tss[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  tss[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
  s->textureStageStates[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
  s->textureStageStates[1][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
  DWORD* ss = s->samplerStates[0];
  ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
  ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
  ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
}

// Argument: the rasteriser's thread count (0: PLATFORM_RASTER_THREADS or
// every core).
void BM_AnchorQuad(benchmark::State& bench) {
  const UINT texSize = 256;
  std::vector<DWORD> target(kWidth * kHeight, 0xFF203040);
  std::vector<DWORD> texels(texSize * texSize);
  for (UINT i = 0; i < texels.size(); ++i) texels[i] = (i * 2654435761u) | 0x40000000u;

  RasterState state;
  SetStates(&state);
  state.viewport = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
  state.renderTarget = {reinterpret_cast<BYTE*>(target.data()), static_cast<INT>(kWidth * 4), D3DFMT_A8R8G8B8,
                        kWidth, kHeight};
  state.textures[0].levelCount = 1;
  state.textures[0].levels[0] = {reinterpret_cast<BYTE*>(texels.data()), static_cast<INT>(texSize * 4),
                                 D3DFMT_A8R8G8B8, texSize, texSize};

  const float w = static_cast<float>(kWidth) - 0.5f, h = static_cast<float>(kHeight) - 0.5f;
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xC0FFFFFF, 0, 0},
                          {w, -0.5f, 0, 1, 0xC0FFFFFF, 1.7f, 0},
                          {-0.5f, h, 0, 1, 0xC0FFFFFF, 0, 1.3f},
                          {w, h, 0, 1, 0xC0FFFFFF, 1.7f, 1.3f}};
  RasterDraw draw;
  draw.primitiveType = D3DPT_TRIANGLESTRIP;
  draw.primitiveCount = 2;
  draw.vertices.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  draw.vertices.data[0] = reinterpret_cast<const BYTE*>(quad);
  draw.vertices.stride[0] = sizeof(Vertex);
  draw.vertices.size[0] = sizeof quad;

  Rasterizer rasterizer;
  rasterizer.SetThreadCount(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    rasterizer.Draw(state, draw);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations() * kWidth * kHeight);
  bench.SetLabel(bench.range(0) == 1 ? "one thread" : "all threads");
}
BENCHMARK(BM_AnchorQuad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: 1 for one thread, 0 for llvmpipe's default (every core).
void BM_LlvmpipeQuad(benchmark::State& bench) {
  const int child = bench.range(0) == 1 ? g_llvmpipeOne : g_llvmpipeAll;
  double cpuSeconds = 0.0;
  for (auto _ : bench) {
    llvmpipe::FrameTime time = llvmpipe::DrawFrame(child);
    if (time.seconds < 0.0) {
      bench.SkipWithError("OSMesa cannot draw");
      break;
    }
    bench.SetIterationTime(time.seconds);
    cpuSeconds += time.cpuSeconds;
  }
  // The processor time of all of llvmpipe's threads per frame (the CPU
  // column shows only this process's waiting).
  bench.counters["child_cpu_ms"] =
      benchmark::Counter(cpuSeconds * 1e3 / static_cast<double>(std::max<int64_t>(bench.iterations(), 1)));
  bench.SetItemsProcessed(bench.iterations() * kWidth * kHeight);
  bench.SetLabel(bench.range(0) == 1 ? "one thread" : "all threads");
}
BENCHMARK(BM_LlvmpipeQuad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the children are forked from this one.
  g_llvmpipeOne = llvmpipe::Start(1, kWidth, kHeight);
  g_llvmpipeAll = llvmpipe::Start(0, kWidth, kHeight);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
