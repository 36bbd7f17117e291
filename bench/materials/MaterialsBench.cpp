// Cost of one pass of a clean diffuse material: no rebuild, a static map, cached states.
#include <Engine/EffectManager.h>
#include <PackWriter.h>

#include <benchmark/benchmark.h>
#include <platform/d3d9_testing.h>

#include "CountingNew.h"
#include "DeviceStateManager.h"
#include "Material.h"
#include "Scene.h"
#include "Storage.h"

namespace {

// One device, scene and material for every run of the benchmark, kept until exit.
struct Setup {
  // The order matters: the state cache and the scene take the finished device, and the material
  // takes the scene and the record and image in the pack.
  Setup() {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device);
    DeviceStateManager::Instance()->ResetStateCache(device);
    EffectManager::Instance(Storage::GetMainStorage());
    scene = new Scene(device);
    PackWriter::AddImage(pack, "bark.tga", PackWriter::Tga(4, 4, 0xFF808080));
    ScenePack::Material* record = PackWriter::AddMaterial(pack, "Wall", {1, 1, 1, 1});
    PackWriter::AddTextureMap(record, "Diffuse", {"bark.tga"});
    // The key is the file name that the texture map lists. The pointer leads into the pack, a
    // member, so it stays valid after the constructor, while this map does not.
    PackImages images = {{"bark.tga", &pack.textureimage(0)}};
    material = new Material(*record, images, scene);
  }
  IDirect3DDevice9* device = nullptr;
  Scene* scene = nullptr;
  ScenePack::Scene pack;
  Material* material = nullptr;
};

void BM_ApplyCleanDiffusePass(benchmark::State& state) {
  // The library may call this function repeatedly; the static pointer makes the setup run once,
  // and as it is not deleted, no teardown runs at exit.
  static Setup* setup = new Setup;
  Material& material = *setup->material;
  if (!material.GetTechnique()) state.SkipWithError("no technique");
  // One untimed pass keeps first-use work out of both the timing and the allocation count.
  material.ApplyPass(setup->device, 0);

  const unsigned long long allocations = TestSupport::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(material.ApplyPass(setup->device, 0));
  // kAvgIterations divides the difference by the iterations: 3,000 allocations over 1,000 passes
  // show as 3.
  state.counters["allocations"] = benchmark::Counter(
      static_cast<double>(TestSupport::AllocationCount() - allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ApplyCleanDiffusePass);

}  // namespace
