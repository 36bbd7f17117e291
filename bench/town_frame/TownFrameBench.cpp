// Cost of the update half of the town's frame (actors, clock hands and the
// node tree) on a fixture town: a few thousand animated and static nodes.
#include <PackWriter.h>

#include <benchmark/benchmark.h>
#include <platform/d3d9_testing.h>
#include <platform/paths.h>

#include <filesystem>
#include <fstream>

#include <Engine/EffectManager.h>

#include "Calvorda.h"
#include "DeviceStateManager.h"
#include "Object.h"
#include "Scene.h"
#include "Storage.h"

namespace {

// Streets of houses, each with a few children; every tenth house sways on a
// two-key flight; a clock with its hands and a camera.
ScenePack::Scene FixtureTown() {
  ScenePack::Scene pack;
  D3DXMATRIX at, away;
  for (int house = 0; house < 1000; ++house) {
    const std::string name = "House_" + std::to_string(house);
    D3DXMatrixTranslation(&at, static_cast<float>(house % 40) * 10.0f, static_cast<float>(house / 40) * 10.0f, 0);
    D3DXMatrixTranslation(&away, static_cast<float>(house % 40) * 10.0f, static_cast<float>(house / 40) * 10.0f, 1);
    if (house % 10 == 0)
      PackWriter::AddNode(pack, name, "", {{0, at}, {1000, away}});
    else
      PackWriter::AddNode(pack, name, "", {{0, at}});
    for (int part = 0; part < 3; ++part) PackWriter::AddNode(pack, name + "_part_" + std::to_string(part), name, {{0, at}});
  }
  D3DXMatrixIdentity(&at);
  for (const char* hand : {"Clock_Arrow_hour_01", "Clock_Arrow_hour_02", "Clock_Arrow_min_01", "Clock_Arrow_min_02"})
    PackWriter::AddNode(pack, hand, "", {{0, at}});
  PackWriter::AddCamera(pack, "Camera_01_01", 1.0f, 1.0f, 0.5f, 1000.0f);
  return pack;
}

// A town object on the software device with the fixture loaded and its clock
// hands collected, kept until exit.
struct Setup {
  Setup() : app("") {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Platform::D3D9Testing::CreateWindowedDevice(d3d, 64, 64, &app.m_pd3dDevice);
    DeviceStateManager::Instance()->ResetStateCache(app.m_pd3dDevice);
    EffectManager::Instance(Storage::GetMainStorage());
    app.m_pMainScene = new Scene(app.m_pd3dDevice);
    // The pack in a folder of the temporary folder, first in the storage.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "TownFrameBench";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Town.SSS", std::ios::binary) << PackWriter::Write(FixtureTown());
    data.SetRoot(Platform::WindowsPath(folder.string()).c_str());
    Storage::GetMainStorage()->AddStorage(&data, true);
    app.m_pMainScene->LoadScenePack("Town.SSS", nullptr);
    for (const auto& entry : app.m_pMainScene->GetObjects())
      if (entry.second->m_KeyTimes && entry.second->m_KeyTimes->size() > 1)
        entry.second->StartMatrixAnimation(0, 1000, 0.0f, 1.0f, -1, false, false);
    app.InitClockObjects();
  }
  Calvorda app;
  Storage::CDiskStorage data;
};

void BM_TownUpdateHalf(benchmark::State& state) {
  static Setup* setup = new Setup;
  Calvorda& app = setup->app;
  if (app.m_HourHands.size() != 2 || !app.m_pMainScene->GetCurrentCamera()) state.SkipWithError("fixture not loaded");
  app.UpdateFrame();
  for (auto _ : state) {
    GetGlobalTimer()->Update();
    app.UpdateFrame();
  }
  state.counters["nodes"] = static_cast<double>(app.m_pMainScene->GetObjects().size());
}
BENCHMARK(BM_TownUpdateHalf)->Unit(benchmark::kMicrosecond);

}  // namespace
