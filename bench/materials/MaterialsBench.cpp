// Cost of one pass of a clean diffuse material: no rebuild, a static map, cached states.
// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <Engine/EffectManager.h>
#include <PackWriter.h>

#include <benchmark/benchmark.h>
#include <platform/d3d9_testing.h>

#include <cstdlib>
#include <new>

#include "DeviceStateManager.h"
#include "Material.h"
#include "Scene.h"
#include "Storage.h"

namespace {
unsigned long long g_Allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++g_Allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// One device, scene and material for every run of the benchmark, kept until exit.
struct Setup {
  Setup() {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device);
    DeviceStateManager::Instance()->ResetStateCache(device);
    EffectManager::Instance(Storage::GetMainStorage());
    scene = new Scene(device);
    PackWriter::AddImage(pack, "bark.tga", PackWriter::Tga(4, 4, 0xFF808080));
    ScenePack::Material* record = PackWriter::AddMaterial(pack, "Wall", {1, 1, 1, 1});
    PackWriter::AddTextureMap(record, "Diffuse", {"bark.tga"});
    PackImages images = {{"bark.tga", &pack.textureimage(0)}};
    material = new Material(*record, images, scene);
  }
  IDirect3DDevice9* device = nullptr;
  Scene* scene = nullptr;
  ScenePack::Scene pack;
  Material* material = nullptr;
};

void BM_ApplyCleanDiffusePass(benchmark::State& state) {
  static Setup* setup = new Setup;
  Material& material = *setup->material;
  if (!material.GetTechnique()) state.SkipWithError("no technique");
  material.ApplyPass(setup->device, 0);

  const unsigned long long allocations = g_Allocations;
  for (auto _ : state) benchmark::DoNotOptimize(material.ApplyPass(setup->device, 0));
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(g_Allocations - allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ApplyCleanDiffusePass);

}  // namespace
