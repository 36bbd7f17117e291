// traffic-trace [MINUTES]: the sample town's traffic on the virtual clock,
// printing starts, camera cuts, light phases and broken rules.
#include <platform/paths.h>
#include <platform/testing.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "GeomObject.h"
#include "Scene.h"
#include "Storage.h"
#include "Timer.h"
#include "ToolDevice.h"
#include "TrafficHarness.h"

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 30.0;
  // Text that is no number makes atof return 0, so this one test refuses it along with zero,
  // negative values and NaN.
  if (argc > 2 || !(minutes > 0.0)) {
    std::fprintf(stderr, "usage: traffic-trace [MINUTES]\n");
    return 2;
  }
  // A root already given in PLATFORM_ROOT is kept; otherwise a fresh one is made, and an empty
  // result ends the run with 2.
  if (!std::getenv("PLATFORM_ROOT") && Platform::UseFreshMachineRoot("traffic-trace").empty()) return 2;
  Storage::CDiskStorage folder;
  folder.SetRoot(Platform::WindowsPath(CALVORDA_TOWN_DIR).c_str());
  Storage::GetMainStorage()->AddStorage(&folder, true);
  TimeMode = 1;

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = StartToolEngine(d3d, 320, 240, "traffic-trace");
  if (!device) return 1;
  int result = 0;
  {
    // The scene and the harness live in this inner block so that both are destroyed before the
    // managers and the device below are released.
    Scene scene(device);
    for (const char* pack : {"Calvorda.SSS", "Vehicles.SSS"}) {
      scene.ParseScenePack(pack);
      scene.LoadScenePack(pack, nullptr);
    }
    scene.GetRoot()->Update();
    TrafficHarness harness(&scene);
    std::printf("routes %zu, driving cars %zu, crossings %zu\n", harness.system.routes.size(),
                harness.system.cars.size(), harness.system.crossings.size());
    // The default 30 minutes become 1800 s, about 54000 frames of 1/30 s.
    harness.Run(minutes * 60.0, 1.0f / 30.0f, stdout);
    std::printf("starts %zu, state changes %zu, collisions %zu, cuts %zu, broken rules %zu\n", harness.spawns,
                harness.stateChanges, harness.collisionsOpened, harness.cuts, harness.violations.size());
    // A town without routes has no traffic that could break a rule, so it counts as a failure
    // instead of passing unnoticed.
    if (harness.system.routes.empty() || !harness.violations.empty()) result = 1;
  }
  EffectManager::Destroy();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
  Storage::GetMainStorage()->RemoveStorage(&folder);
  return result;
}
