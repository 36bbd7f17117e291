// Cost of one 0.01 s step of the car system with 40 driving cars on the
// sample town's road network.
#include <benchmark/benchmark.h>
#include <platform/d3d9_testing.h>
#include <platform/paths.h>

#include <Engine/EffectManager.h>

#include "CarModels.h"
#include "CarSystem.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Scene.h"
#include "Storage.h"

namespace {

// The sample town's roads and cars on the software device, with the traffic
// built and run until the pool is out on the roads; kept until exit.
struct Setup {
  Setup() {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Platform::D3D9Testing::CreateWindowedDevice(d3d, 64, 64, &device);
    DeviceStateManager::Instance()->ResetStateCache(device);
    EffectManager::Instance(Storage::GetMainStorage());
    data.SetRoot(Platform::WindowsPath(CALVORDA_TOWN_DIR).c_str());
    Storage::GetMainStorage()->AddStorage(&data, true);
    scene = new Scene(device);
    for (const char* pack : {"Calvorda.SSS", "Vehicles.SSS"}) {
      scene->ParseScenePack(pack);
      scene->LoadScenePack(pack, nullptr);
    }
    scene->GetRoot()->Update();
    system.models = CollectCarModels(scene, 37, nullptr);
    system.Init(scene);
    system.spawnTimeMin = system.spawnTimeMax = 0.0f;
    for (int i = 0; i < 2000; ++i) system.Update(0.01f, 0.01f);
  }
  size_t OnRoad() const {
    size_t n = 0;
    for (const auto& car : system.cars) n += car->path != nullptr;
    return n;
  }

  IDirect3DDevice9* device = nullptr;
  Storage::CDiskStorage data;
  Scene* scene = nullptr;
  CarSystem system;
};

Setup& Town() {
  static Setup* setup = new Setup();
  return *setup;
}

void BM_CarSystemStep(benchmark::State& state) {
  Setup& town = Town();
  size_t onRoad = 0;
  for (auto _ : state) {
    town.system.Update(0.01f, 0.01f);
    onRoad += town.OnRoad();
  }
  state.counters["pool"] = static_cast<double>(town.system.cars.size());
  state.counters["on_road"] = static_cast<double>(onRoad) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CarSystemStep)->Unit(benchmark::kMicrosecond);

}  // namespace
