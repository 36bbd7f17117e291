// town-shot TOWN_DIR CAMERA OUT.png [WIDTH HEIGHT] [--snow]: loads the town's
// five main packs from TOWN_DIR as the town scene does, draws one scene
// update through CAMERA on the software device under the night's ambient
// light and writes the picture as PNG, or as a baseline JPEG when OUT ends in
// ".jpg" (the host's preview still: town-shot town <camera> Preview.jpg 152
// 112). With --snow the town's snowfall, set up and warmed up as the town
// does it, is drawn over the scene.
#include <Engine/EffectManager.h>

#include <d3d9.h>
#include <d3dx9.h>
#include <platform/paths.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Camera.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Scene.h"
#include "SnowfallRenderer.h"
#include "Storage.h"
#include "ToolDevice.h"
#include "TuningControl.h"

namespace {

struct NoProgress : Scene::CLoadingProgressHandler {
  bool OnLoadingProgress(unsigned, unsigned) override { return true; }
};

// The town's snowfall through `camera`, after its 40 s warm-up, stepped on
// this thread.
void DrawSnow(Camera* camera) {
  TuningControl tuning;
  tuning.LoadControlFile();
  *tuning.Get("Snowfall.ThreadedUpdate", 0.0f) = 0.0f;
  IDirect3DTexture9* textures[4] = {LoadTextureFromStorage("SnowParticle.tga"), LoadTextureFromStorage("Snowcolors01.dds"),
                                    LoadTextureFromStorage("Snowcolors02.dds"), LoadTextureFromStorage("Snowcolors03.dds")};
  CSnowfallParticleRenderer* snow = new CSnowfallParticleRenderer;
  snow->m_pDiffuse = textures[0];
  snow->m_pLight1 = textures[1];
  snow->m_pLight2 = textures[2];
  snow->m_pLight3 = textures[3];
  snow->Init("Snowfall", &tuning);
  SnowfallCamera = camera;
  SnowfallGravitation = D3DXVECTOR3(0, 0, 0);
  for (int i = 0; i < 400; ++i) snow->m_pList->Update(0.1f);
  camera->Activate();
  snow->m_pCamera = camera;
  snow->Render();
  std::printf("town-shot: %u snow flakes drawn\n", snow->m_nDrawn);
  DeleteSnowfallRenderer(snow);
  for (IDirect3DTexture9* texture : textures)
    if (texture) texture->Release();
}

}  // namespace

int main(int argc, char** argv) {
  const bool snow = argc > 1 && std::string(argv[argc - 1]) == "--snow";
  if (snow) --argc;
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: town-shot TOWN_DIR CAMERA OUT.png|OUT.jpg [WIDTH HEIGHT] [--snow]\n");
    return 2;
  }
  const UINT width = argc == 6 ? static_cast<UINT>(std::atoi(argv[4])) : 640;
  const UINT height = argc == 6 ? static_cast<UINT>(std::atoi(argv[5])) : 360;
  if (!std::getenv("PLATFORM_ROOT")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "town-shot-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    setenv("PLATFORM_ROOT", pattern.c_str(), 1);
  }
  Storage::CDiskStorage folder;
  folder.SetRoot(Platform::WindowsPath(std::filesystem::absolute(argv[1]).string()).c_str());
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  storage->AddStorage(&folder, true);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = StartToolEngine(d3d, width, height, "town-shot");
  if (!device) return 1;

  int result = 0;
  {
    Scene scene(device);
    NoProgress progress;
    for (const char* pack : {"Calvorda.SSS", "Cameras.SSS", "Vehicles.SSS", "Imposters.SSS", "Vehicles_add.SSS"})
      scene.LoadScenePack(pack, &progress);
    Camera* camera = static_cast<Camera*>(scene.GetObject(argv[2], 2));
    if (!camera) {
      std::fprintf(stderr, "town-shot: no camera %s\n", argv[2]);
      result = 1;
    } else {
      scene.SetCurrentCamera(camera);
      scene.GetRoot()->Update();
      device->SetRenderState(D3DRS_AMBIENT, 0xFF4D576C);
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF263540, 1.0f, 0);
      device->BeginScene();
      scene.Update();
      if (snow) DrawSnow(camera);
      device->EndScene();
      IDirect3DSurface9* back = nullptr;
      device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
      const std::string out = argv[3];
      const bool jpeg = out.size() > 4 && out.compare(out.size() - 4, 4, ".jpg") == 0;
      if (!back || FAILED(D3DXSaveSurfaceToFileA(argv[3], jpeg ? D3DXIFF_JPG : D3DXIFF_PNG, back, nullptr, nullptr))) {
        std::fprintf(stderr, "town-shot: cannot write %s\n", argv[3]);
        result = 1;
      }
      if (back) back->Release();
    }
  }
  EffectManager::Destroy();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
  storage->RemoveStorage(&folder);
  return result;
}
