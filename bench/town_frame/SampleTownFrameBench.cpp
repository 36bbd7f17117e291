// Cost of the update half of the frame on the sample town with every actor
// in: traffic, people, doors, props, vehicles, train, node tree, tracking
// camera and the shadow volumes.
#include <benchmark/benchmark.h>
#include <platform/paths.h>

#include "Calvorda.h"
#include "RegistryHelpers.h"
#include "Storage.h"
#include "Timer.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace {

// The town built by the framework on the software device, loading the
// sample town's packs from the build folder, on the virtual clock at 60
// frames a second.
class SampleTown : public Calvorda {
 public:
  SampleTown() : Calvorda("") {
    for (const char* value : {"DisableSound", "DisableMusic"})
      WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", value, "2: 1", true);
    data.SetRoot(Platform::WindowsPath(CALVORDA_TOWN_DIR).c_str());
    Storage::GetMainStorage()->AddStorage(&data, true);
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    m_Tuning.LoadControlFile();
    loaded = SUCCEEDED(CD3DApplication::Create(nullptr)) && m_pMainScene && m_pMainPeople;
  }
  void Frame() {
    GetGlobalTimer()->Update();
    UpdateFrame();
    m_CarShadowVolumes.Update();
    m_TrainShadowVolumes.Update();
    m_UnitShadowVolumes.Update();
  }
  Storage::CDiskStorage data;
  bool loaded = false;
};

SampleTown* Town() {
  static SampleTown* town = [] {
    SampleTown* made = new SampleTown;
    // Ten seconds of the town first: the people leave their start places.
    for (int frame = 0; frame < 600 && made->loaded; ++frame) made->Frame();
    return made;
  }();
  return town;
}

void BM_SampleTownUpdateHalf(benchmark::State& state) {
  SampleTown* town = Town();
  if (!town->loaded) state.SkipWithError("sample town not loaded");
  for (auto _ : state) town->Frame();
  size_t people = 0;
  for (const auto& controller : town->m_People)
    if (controller->m_pManager) people += controller->m_pManager->m_Units.size();
  state.counters["people"] = static_cast<double>(people);
  state.counters["cars"] = static_cast<double>(town->m_CarSystem.cars.size());
}
BENCHMARK(BM_SampleTownUpdateHalf)->Unit(benchmark::kMillisecond)->Iterations(600);

// The people's share: every population's script step alone.
void BM_SampleTownPeopleStep(benchmark::State& state) {
  SampleTown* town = Town();
  if (!town->loaded) state.SkipWithError("sample town not loaded");
  for (auto _ : state) {
    GetGlobalTimer()->Update();
    town->UpdatePeople();
  }
}
BENCHMARK(BM_SampleTownPeopleStep)->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace
