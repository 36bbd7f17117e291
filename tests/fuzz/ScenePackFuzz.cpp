// Scene packs: parsed from a data folder of the main storage and built into
// a scene on the software device.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Scene.h"
#include "Storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Storage::CDiskStorage* folder = [] {
    auto* disk = new Storage::CDiskStorage;
    disk->SetRoot(Fuzz::Folder().c_str());
    Storage::GetMainStorage()->AddStorage(disk, true);
    return disk;
  }();
  (void)folder;
  Fuzz::WriteFile("Fuzz.SSS", data, size);
  Scene scene(Fuzz::Device());
  scene.LoadScenePack("Fuzz.SSS", nullptr);
  return 0;
}
