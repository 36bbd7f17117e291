// Loads one scene pack as the renderer does and prints the progress count,
// what was built and the draws of one scene update on the software device.
#include <Engine/EffectManager.h>

#include <d3d9.h>
#include <platform/d3d9_testing.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Mesh.h"
#include "Scene.h"
#include "Storage.h"
#include "ToolDevice.h"

namespace {

// Keeps the number of progress calls and the arguments of the last one, so that main can print
// both and show whether the count and the index agree. The counters stay at zero if the scene
// makes no progress call.
class CountingHandler : public Scene::CLoadingProgressHandler {
 public:
  bool OnLoadingProgress(unsigned index, unsigned total) override {
    ++m_nCalls;
    m_nLastIndex = index;
    m_nTotal = total;
    return true;
  }

  unsigned m_nCalls = 0;
  unsigned m_nLastIndex = 0;
  unsigned m_nTotal = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scene-load PACK\n");
    return 2;
  }
  if (!std::getenv("PLATFORM_ROOT") && Platform::UseFreshMachineRoot("scene-load").empty()) return 2;
  // The parent folder becomes a storage root and the scene gets the bare file name. The path is
  // made absolute first because a plain "town.pack" has an empty parent path.
  const std::filesystem::path path = std::filesystem::absolute(argv[1]);
  Storage::CDiskStorage folder;
  folder.SetRoot(Platform::WindowsPath(path.parent_path().string()).c_str());
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  storage->AddStorage(&folder, true);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = StartToolEngine(d3d, 320, 240, "scene-load");
  if (!device) return 1;

  int result = 0;
  {
    // The scene lives in this inner block so that it is destroyed before the effect manager, the
    // state cache and the device are let go below.
    Scene scene(device);
    const std::string name = path.filename().string();
    // A count of zero makes the exit code 1, yet the load and the whole report still run.
    const int items = scene.ParseScenePack(name);
    CountingHandler handler;
    scene.LoadScenePack(name, &handler);
    std::printf("items %d, progress calls %u (last %u of %u)\n", items, handler.m_nCalls, handler.m_nLastIndex,
                handler.m_nTotal);
    if (items == 0) result = 1;

    unsigned objects = 0, geometry = 0, lights = 0, cameras = 0;
    for (const auto& entry : scene.GetObjects()) {
      ++objects;
      const int kind = entry.second->GetType();
      // Each comparison adds 0 or 1. An object of another kind shows up in the total alone.
      geometry += kind == 0;
      lights += kind == 1;
      cameras += kind == 2;
    }
    std::printf("objects %u (geometry %u, lights %u, cameras %u), materials %u, queued parts %zu\n", objects,
                geometry, lights, cameras, scene.GetMaterialCount(), scene.GetRenderQueue().size());
    Camera* camera = scene.GetCurrentCamera();
    std::printf("camera %s\n", camera ? camera->GetName().c_str() : "(none)");

    // Cleared after loading and just before the update, so the numbers printed below belong to
    // this one update.
    Platform::D3D9Testing::ClearDrawLog();
    g_nDrawCalls = g_nTrianglesDrawn = 0;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    scene.Update();
    device->EndScene();
    std::printf("update: %u draw calls, %u triangles\n", g_nDrawCalls, g_nTrianglesDrawn);
    int index = 0;
    for (const Platform::D3D9Testing::DrawRecord& draw : Platform::D3D9Testing::DrawLog())
      std::printf("  shader draw %d: %u triangles from index %u, %u vertices, fvf 0x%X, %s%s\n", index++,
                  draw.primitiveCount, draw.startIndex, draw.numVertices, static_cast<unsigned>(draw.fvf),
                  draw.vertexShader ? "vertex shader " : "", draw.pixelShader ? "pixel shader" : "");
  }

  EffectManager::Destroy();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
  // The folder is a local that was registered by its address, so it has to leave the main storage
  // before main returns.
  storage->RemoveStorage(&folder);
  return result;
}
