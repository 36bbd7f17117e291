// town-gen OUT_DIR LIST_DIR: writes the sample town into OUT_DIR: its
// seven scene packs, the shared textures and the text lists made from its
// name tables. Every line of the lists written here and of the authored
// lists in LIST_DIR must match an object, or nothing is written.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "Lists.h"
#include "Town.h"

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: town-gen OUT_DIR LIST_DIR\n";
    return 2;
  }
  try {
    using namespace TownGen;
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    struct Pack {
      const char* file;
      void (*build)(PackBuilder&);
    };
    const Pack packs[] = {{"Calvorda.SSS", BuildTown},          {"Imposters.SSS", BuildImposters},
                          {"Cameras.SSS", BuildCameras},        {"Vehicles.SSS", BuildVehicles},
                          {"Vehicles_add.SSS", BuildVehiclesAdd}, {"Skybox.sss", BuildSkybox},
                          {"Units.SSS", BuildUnits}};
    std::set<std::string> names;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Pack& pack : packs) {
      PackBuilder builder;
      pack.build(builder);
      const std::set<std::string> packNames = builder.ObjectNames();
      names.insert(packNames.begin(), packNames.end());
      files.emplace_back(pack.file, PackWriter::Write(builder.Pack()));
    }
    for (auto& list : WriteLists()) files.push_back(std::move(list));
    for (auto& texture : SharedTextures()) files.push_back(std::move(texture));
    CheckLists(files, argv[2], names);
    for (const auto& file : files) WriteFile(out / file.first, file.second);
  } catch (const std::exception& e) {
    std::cerr << "town-gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
