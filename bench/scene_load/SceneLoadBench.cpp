// Parsing and building a town-sized pack (about 800 nodes, 90 materials with
// small embedded images, 200k triangles) against the plain message parse of
// the same file.
#include <Engine/EffectManager.h>
#include <PackWriter.h>

#include <benchmark/benchmark.h>
#include <platform/d3d9_testing.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DeviceStateManager.h"
#include "Scene.h"
#include "Storage.h"

namespace {

// Generates a pack of grid meshes, materials, lights and a camera, writes it to disk once, and
// times how it is read back. One benchmark parses the bare message; the others parse into a Scene,
// build from a parsed pack, or do both. They share a lazily made Setup, which holds the device and
// registers the data folder with the main storage, so it must exist before the file is opened by
// its bare name. All report throughput against the same pack size, which makes their rates
// comparable.
const int kMaterials = 90;
// At 250 triangles each, these give 195,000 triangles.
const int kObjects = 780;
const int kLights = 20;
const int kColumns = 25, kRows = 5;  // 250 triangles an object

// Copied into the mesh as raw bytes, so the order and size must match the vertex format set below:
// position, normal and one texture coordinate pair, 32 bytes without padding.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

// Gives the object one mesh frame with a flat grid of 156 vertices and 750 indices, shifted by x0
// along x. The texture coordinates ignore the shift. Call it once per object: the time is set on
// frame 0, which is the added frame only if the object had none.
void AddGrid(ScenePack::GeomObject* object, const std::string& material, float x0) {
  std::string vertices, indices;
  for (int y = 0; y <= kRows; ++y)
    for (int x = 0; x <= kColumns; ++x) {
      const Vertex vertex = {x0 + x, float(y), 0, 0, 0, -1, float(x), float(y)};
      vertices.append(reinterpret_cast<const char*>(&vertex), sizeof(vertex));
    }
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) {
      // A row holds kColumns + 1 = 26 vertices. The cell at x = 2, y = 1 has corners 28, 29, 54
      // and 55 and gives the triangles 28, 54, 29 and 29, 54, 55. The largest index is 155, well
      // within a WORD.
      const WORD a = WORD(y * (kColumns + 1) + x), b = WORD(a + 1), c = WORD(a + kColumns + 1), d = WORD(c + 1);
      for (WORD i : {a, c, b, b, c, d}) indices.append(reinterpret_cast<const char*>(&i), sizeof(i));
    }
  ScenePack::Mesh* mesh = object->add_meshframe()->add_mesh();
  object->mutable_meshframe(0)->set_time(0);
  mesh->set_materialname(material);
  mesh->set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  mesh->set_numvertices((kColumns + 1) * (kRows + 1));
  mesh->set_vertices(vertices);
  mesh->set_numindices(kColumns * kRows * 6);
  mesh->set_indices(indices);
}

std::string MakePack() {
  ScenePack::Scene pack;
  for (int m = 0; m < kMaterials; ++m) {
    const std::string name = "Material" + std::to_string(m);
    // Each material gets its own colour. Even the last, 89 * 0x020305 = 0xB30CBD, stays below the
    // top byte, so alpha remains 0xFF.
    PackWriter::AddImage(pack, name + ".tga", PackWriter::Tga(8, 8, 0xFF000000u | (m * 0x020305u)));
    PackWriter::AddTextureMap(PackWriter::AddMaterial(pack, name, {1, 1, 1, 1}), "Diffuse", {name + ".tga"});
  }
  for (int o = 0; o < kObjects; ++o) {
    // Every tenth object heads a group: objects 21 to 29 name Object20 as parent, which is already
    // in the pack by then.
    const std::string parent = o % 10 ? "Object" + std::to_string(o - o % 10) : "";
    ScenePack::GeomObject* object = PackWriter::AddNode(pack, "Object" + std::to_string(o), parent);
    // Steps of 30 leave gaps between the 25-wide grids of a group. The materials repeat after 90
    // objects, so each serves eight or nine.
    AddGrid(object, "Material" + std::to_string(o % kMaterials), float(o % 10) * 30.0f);
  }
  for (int l = 0; l < kLights; ++l)
    PackWriter::AddLight(pack, "Light" + std::to_string(l), ScenePack::Light::POINT, {1, 1, 1, 1}, 50.0f);
  PackWriter::AddCamera(pack, "Camera", 1.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
  return PackWriter::Write(pack);
}

// One device, a data folder holding the pack and the pack's bytes, kept until exit.
struct Setup {
  Setup() {
    // A root chosen through the environment is kept. This comes first because the paths below
    // depend on the root.
    if (!std::getenv("PLATFORM_ROOT")) Platform::UseFreshMachineRoot("scene-load-bench");
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device);
    DeviceStateManager::Instance()->ResetStateCache(device);
    EffectManager::Instance(Storage::GetMainStorage());
    bytes = MakePack();
    CreateDirectoryA("C:\\Bench", nullptr);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the folder is put to use.
    std::ofstream(Platform::NativePath("C:\\Bench\\Town.SSS"), std::ios::binary) << bytes;
    folder.SetRoot("C:\\Bench");
    // The storage is given the folder's address, so the folder must outlive its use there; Setup
    // is never deleted.
    Storage::GetMainStorage()->AddStorage(&folder, true);
  }
  IDirect3DDevice9* device = nullptr;
  std::string bytes;
  Storage::CDiskStorage folder;
};

// Builds the setup at the first call and hands the same one to every benchmark, whichever of them
// runs first.
Setup& GetSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

// Opening, allocating the buffer, reading and closing are all inside the timing, along with the
// parse.
void BM_RawParse(benchmark::State& state) {
  Setup& setup = GetSetup();
  for (auto _ : state) {
    Storage::IStorageFile* file = Storage::GetMainStorage()->Open("Town.SSS");
    std::string bytes(file->GetSize(), '\0');
    file->Read(&bytes[0], file->GetSize());
    Storage::GetMainStorage()->Close(file);
    ScenePack::Scene pack;
    benchmark::DoNotOptimize(pack.ParseFromString(bytes));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.bytes.size()));
}
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond);

void BM_ParseScenePack(benchmark::State& state) {
  Setup& setup = GetSetup();
  // One scene takes every parse, so its construction is not timed.
  Scene scene(setup.device);
  for (auto _ : state) benchmark::DoNotOptimize(scene.ParseScenePack("Town.SSS"));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.bytes.size()));
}
BENCHMARK(BM_ParseScenePack)->Unit(benchmark::kMillisecond);

// Includes the construction of a new scene for each iteration; only its deletion is left out.
void BM_ParseAndLoadScenePack(benchmark::State& state) {
  Setup& setup = GetSetup();
  for (auto _ : state) {
    Scene* scene = new Scene(setup.device);
    scene->ParseScenePack("Town.SSS");
    scene->LoadScenePack("Town.SSS", nullptr);
    state.PauseTiming();
    delete scene;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.bytes.size()));
}
BENCHMARK(BM_ParseAndLoadScenePack)->Unit(benchmark::kMillisecond);

// The build alone, from a pack parsed beforehand.
void BM_LoadScenePack(benchmark::State& state) {
  // The load uses the same scene and file name as the untimed parse. Each iteration ends with the
  // clock running, as the pause at the top of the next one expects.
  Setup& setup = GetSetup();
  for (auto _ : state) {
    state.PauseTiming();
    Scene* scene = new Scene(setup.device);
    scene->ParseScenePack("Town.SSS");
    state.ResumeTiming();
    scene->LoadScenePack("Town.SSS", nullptr);
    state.PauseTiming();
    delete scene;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.bytes.size()));
}
BENCHMARK(BM_LoadScenePack)->Unit(benchmark::kMillisecond);

}  // namespace
