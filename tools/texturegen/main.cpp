// texture-gen FOLDER: writes one sample of every procedural texture kind as
// TGA into FOLDER.
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "TextureGen.h"

// Builds the whole table of sample images in memory first and only then encodes and writes them
// one by one, so an unusable folder shows up after all the generating is done. The exit code is 2
// for a wrong argument count, 1 at the first file that fails and 0 otherwise; files written before
// a failure stay in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: texture-gen FOLDER\n";
    return 2;
  }
  using namespace TextureGen;
  const std::vector<std::pair<std::string, Image>> samples = {
      {"snow", Snow(128)},
      {"planks", Planks(128, {0.55f, 0.38f, 0.24f})},
      {"bricks", Bricks(128, {0.62f, 0.28f, 0.2f})},
      {"plaster", Plaster(128, {0.86f, 0.78f, 0.6f})},
      {"stone", Stone(128, {0.55f, 0.55f, 0.58f})},
      {"roof", SnowyRoof(128, {0.45f, 0.18f, 0.14f})},
      {"window", Window(64, {1.0f, 0.78f, 0.42f})},
      {"door", Door(64, {0.4f, 0.25f, 0.15f})},
      {"asphalt", Asphalt(128)},
      {"bark", Bark(64, {0.35f, 0.25f, 0.18f})},
      {"needles", Needles(64)},
      {"ice", Ice(128)},
      {"water", Water(128)},
      {"metal", Metal(64, {0.5f, 0.5f, 0.55f})},
      {"rock", Rock(128)},
      {"mountain", MountainFlank(128)},
      {"sky", SkyGradient(64, 256)},
      {"moon", Moon(128)},
      {"glow", Glow(64, {1.0f, 0.9f, 0.7f, 1.0f})},
      {"clock", ClockFace(128)},
      {"snowflakes", SnowFlakes(64)},
      {"lightpools", LightPools(64, {1.0f, 0.75f, 0.4f}, 6, 23)},
      {"normal", NormalMap(128)},
      {"light", LightMap(64)},
      {"forest", ForestEdge(128, 64)},
      {"stripes", Stripes(64, {0.8f, 0.1f, 0.1f}, {0.95f, 0.95f, 0.9f}, 8)},
  };
  for (const auto& sample : samples) {
    // The folder must already exist, since ofstream creates no directories. Binary mode keeps
    // newline translation away from the TGA bytes.
    std::ofstream out(std::string(argv[1]) + "/" + sample.first + ".tga", std::ios::binary);
    out << Tga(sample.second);
    // Covers a failed open too, because output to an unopened stream leaves it in a failed state.
    if (!out) {
      std::cerr << "texture-gen: cannot write " << sample.first << "\n";
      return 1;
    }
  }
  return 0;
}
