// Writes walk-surface files from a scene pack's surface object, and prints
// what a walk-surface file holds:
//   walkgrid PACK OBJECT COLUMNS ROWS OUT
//   walkgrid --dump FILE [PACK OBJECT]
#include <Engine/EffectManager.h>

#include <d3d9.h>
#include <platform/paths.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "RegularNet.h"
#include "Scene.h"
#include "Storage.h"
#include "ToolDevice.h"
#include "UnitController.h"
#include "WalkSurface.h"

namespace {

// Returns the exit code 2, so that main can end with the result of this call.
int Usage() {
  std::fprintf(stderr,
               "usage: walkgrid PACK OBJECT COLUMNS ROWS OUT\n"
               "       walkgrid --dump FILE [PACK OBJECT]\n");
  return 2;
}

// Appends the value's bytes as they lie in memory, so the width in the file is that of T and the
// byte order is the machine's. Callers cast integers to fixed-width types to pin the layout.
template <typename T>
void Put(std::string* bytes, T value) {
  bytes->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The file layout: the header, then one record per node by ascending column
// and, within a column, by ascending row.
std::string SurfaceFile(const RegularNet& net, const RegularNet::Key& key) {
  // The header takes 52 bytes: five words (20), six floats (24) and two 32-bit integers (8). Dump
  // copies the same groups back from offsets 0, 20 and 44, so a change of order or width here must
  // be made there too.
  std::string bytes;
  for (uint32_t word : {0u, 1u, key.x, key.y, key.z}) Put(&bytes, word);
  for (float value : {net.m_fExtentX, net.m_fExtentY, net.m_fCellWidth, net.m_fCellHeight, net.m_fOriginX,
                      net.m_fOriginY})
    Put(&bytes, value);
  Put(&bytes, static_cast<int32_t>(net.m_LastColumn));
  Put(&bytes, static_cast<int32_t>(net.m_LastRow));
  // The first row's length stands for all rows. A net without rows has no columns either and
  // yields a header alone.
  const size_t rows = net.m_Rows.size(), columns = rows ? net.m_Rows[0].size() : 0;
  for (size_t column = 0; column < columns; ++column) {
    for (size_t row = 0; row < rows; ++row) {
      const NetNode* node = net.GetNode(row, column);
      // Places without a node are left out, which is why each record carries its own row and
      // column.
      if (!node) continue;
      Put(&bytes, static_cast<int32_t>(row));
      Put(&bytes, static_cast<int32_t>(column));
      Put(&bytes, node->x);
      Put(&bytes, node->y);
      Put(&bytes, node->z);
    }
  }
  return bytes;
}

// Runs `work` with the named GeomObject of the pack loaded on the software
// device; 1 when the pack or the object is missing.
template <typename Work>
int WithSurfaceObject(const std::string& packPath, const std::string& objectName, Work work) {
  if (!std::getenv("PLATFORM_ROOT")) {
    // mkdtemp replaces the six X in place, so afterwards the string names the new directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "walkgrid-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    setenv("PLATFORM_ROOT", pattern.c_str(), 1);
  }
  // A bare file name has an empty parent path; made absolute first, it yields the folder that the
  // storage needs as its root.
  const std::filesystem::path pack = std::filesystem::absolute(packPath);
  Storage::CDiskStorage packFolder;
  packFolder.SetRoot(Platform::WindowsPath(pack.parent_path().string()).c_str());
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  storage->AddStorage(&packFolder, true);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = StartToolEngine(d3d, 64, 64, "walkgrid");
  if (!device) return 1;
  int result = 0;
  {
    // The scene must be gone before the managers and the device are released below, hence the
    // inner block. The object belongs to the scene's lifetime, so the work runs inside the block
    // as well.
    Scene scene(device);
    const std::string packName = pack.filename().string();
    GeomObject* object = nullptr;
    // A result of 0 from the parser is taken as a pack that could not be loaded.
    if (scene.ParseScenePack(packName) == 0) {
      std::fprintf(stderr, "walkgrid: cannot load %s\n", packName.c_str());
      result = 1;
    } else {
      scene.LoadScenePack(packName, nullptr);
      object = scene.GetGeomObject(objectName);
      if (!object) {
        std::fprintf(stderr, "walkgrid: no GeomObject \"%s\" in the pack\n", objectName.c_str());
        result = 1;
      }
    }
    // The work's return value becomes the exit code; it is not run when the pack or the object is
    // missing.
    if (object) result = work(object);
  }
  EffectManager::Destroy();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
  storage->RemoveStorage(&packFolder);
  return result;
}

// Builds the walk surface from the loaded object and stores it with the key computed from that
// same object. Dump recomputes the key later to tell whether a file belongs to an object.
int Write(const std::string& pack, const std::string& objectName, int columns, int rows, const std::string& out) {
  return WithSurfaceObject(pack, objectName, [&](GeomObject* object) {
    WalkSurface surface;
    surface.Generate(object, columns, rows);
    const std::string bytes = SurfaceFile(surface.m_Net, UnitController::SurfaceKey(object));
    std::ofstream file(out, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this test after the write covers
    // both.
    if (!file) {
      std::fprintf(stderr, "walkgrid: cannot write %s\n", out.c_str());
      return 1;
    }
    std::printf("%s: %zu nodes\n", out.c_str(), surface.m_Net.NodeCount());
    return 0;
  });
}

// Prints the header fields, then compares keys if a pack is named. Without a pack neither a scene
// nor a device is created.
int Dump(const std::string& path, const char* pack, const char* objectName) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) return 1;
  if (bytes.size() < RegularNet::kHeaderSize) {
    std::fprintf(stderr, "walkgrid: %s is shorter than a header\n", path.c_str());
    return 1;
  }
  uint32_t words[5];
  float floats[6];
  int32_t last[2];
  // Copied rather than cast, because the string's bytes carry no promise of alignment for these
  // types.
  std::memcpy(words, bytes.data(), sizeof words);
  std::memcpy(floats, bytes.data() + 20, sizeof floats);
  std::memcpy(last, bytes.data() + 44, sizeof last);
  std::printf("format %u\nversion %u\nkey %08X %08X %08X\n", words[0], words[1], words[2], words[3], words[4]);
  std::printf("extent %g %g\ncell %g %g\norigin %g %g\n", floats[0], floats[1], floats[2], floats[3], floats[4],
              floats[5]);
  // The file stores no record count; it follows from the size, and an incomplete record at the end
  // is not counted because the division rounds down.
  std::printf("last column %d\nlast row %d\nrecords %zu\n", last[0], last[1],
              (bytes.size() - RegularNet::kHeaderSize) / RegularNet::kRecordSize);
  if (!pack) return 0;
  return WithSurfaceObject(pack, objectName, [&](GeomObject* object) {
    const RegularNet::Key key = UnitController::SurfaceKey(object);
    // Differing keys are only reported: the exit code is 0 either way.
    const bool matches = key.x == words[2] && key.y == words[3] && key.z == words[4];
    std::printf("key %s \"%s\"\n", matches ? "matches" : "differs from", objectName);
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--dump") == 0) {
    // Three arguments dump the file alone, five also compare it with an object. With four the
    // object's name is missing, so the usage is shown.
    if (argc == 3) return Dump(argv[2], nullptr, nullptr);
    if (argc == 5) return Dump(argv[2], argv[3], argv[4]);
    return Usage();
  }
  if (argc != 6) return Usage();
  // Text that is no number becomes 0 here and is refused by the lower bound.
  const int columns = std::atoi(argv[3]), rows = std::atoi(argv[4]);
  if (columns < 1 || rows < 1 || columns > RegularNet::kMaxLastIndex || rows > RegularNet::kMaxLastIndex)
    return Usage();
  return Write(argv[1], argv[2], columns, rows, argv[5]);
}
