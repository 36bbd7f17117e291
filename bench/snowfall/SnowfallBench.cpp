// The town's snow in its steady state (300 flakes a second living 25-28 s,
// after the 400 x 0.1 s warm-up: about 8,000 flakes): one step of 0.03 s
// (target: under 100 us) and one fill of the vertex buffer (under 200 us).
#include <benchmark/benchmark.h>

#include <Snowfall.h>

#include <d3d9.h>
#include <platform/d3d9_testing.h>

#include <memory>

namespace {

// Times one simulation step and one vertex-buffer fill on snowfalls that have already settled.
// Each benchmark builds its own TownSnow, whose constructor sets the options, hands them to the
// emitter and runs the warm-up before the timed loop starts. The fill also needs a Direct3D 9
// device and a vertex buffer; if either can't be made, it reports an error and times nothing.
struct TownSnow {
  TownSnow() : list(&emitter, &options) {
    options.m_fLifeTimeFrom = 25;
    options.m_fLifeTimeTo = 28;
    options.m_fFadeInTime = options.m_fFadeOutTime = 1;
    options.m_nParticlesPerSecond = 300;
    options.m_fStartSizeFrom = 0.07f;
    options.m_fStartSizeTo = 0.16f;
    options.m_fAngleSpeedFrom = 1;
    options.m_fAngleSpeedTo = 2;
    options.m_fMoveSpeedFrom = 1.5f;
    options.m_fMoveSpeedTo = 1.8f;
    options.m_fWindowWidth = 100;
    options.m_fTopLevel = 40;
    options.m_fBottomLevel = -10;
    options.m_nAtlasColumns = options.m_nAtlasRows = 2;
    options.m_nAtlasFrames = 4;
    emitter.m_pOptions = &options;
    emitter.m_fDispersionRadius = 0.7f;
    SnowfallGravitation = D3DXVECTOR3(0, 0, 0);
    // The 40 simulated seconds outlast the longest life of 28 s, so by then flakes die about as
    // fast as they are born: 300 a second times a middle life of 26.5 s is 7,950.
    for (int i = 0; i < 400; ++i) list.Update(0.1f);
  }
  // The list receives the addresses of options and emitter, so both stay declared before it: they
  // are then constructed first and destroyed last.
  CSnowfallParticleOptions options;
  CSnowfallParticleEmitter emitter;
  CSnowfallParticleSimpleList list;
};

void BM_SnowfallStep(benchmark::State& state) {
  TownSnow snow;
  for (auto _ : state) snow.list.Step(0.03f);
  state.counters["flakes"] = static_cast<double>(snow.list.CountAlive());
}
BENCHMARK(BM_SnowfallStep)->Unit(benchmark::kMicrosecond);

void BM_SnowfallFill(benchmark::State& state) {
  TownSnow snow;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device)) ||
      FAILED(device->CreateVertexBuffer(kMaxSnowfallParticles * 4 * sizeof(SnowfallParticleVertex),
                                        D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0x242, D3DPOOL_DEFAULT, &buffer,
                                        nullptr))) {
    state.SkipWithError("no software device");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(snow.list.FillVertices(buffer));
  state.counters["flakes"] = static_cast<double>(snow.list.CountAlive());
  buffer->Release();
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_SnowfallFill)->Unit(benchmark::kMicrosecond);

}  // namespace
