// Shader token streams as CreateVertexShader / CreatePixelShader get them:
// the first byte picks the kind (even: vertex, odd: pixel), the rest are
// the DWORDs. A stream the decoder accepts is also run once on a block of
// lanes, with zero constants and no textures.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "d3d9/ShaderProgram.h"
#include "d3d9/ShaderVM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool pixel = data[0] & 1;
  std::vector<DWORD> tokens((size - 1) / sizeof(DWORD));
  if (!tokens.empty()) std::memcpy(tokens.data(), data + 1, tokens.size() * sizeof(DWORD));
  raster::ShaderProgram program;
  size_t length = 0;
  if (!raster::DecodeShader(tokens.data(), tokens.size(), pixel, pixel ? D3DPS_VERSION(3, 0) : D3DVS_VERSION(3, 0),
                            &program, &length) ||
      program.textOnly)
    return 0;
  static raster::ShaderConstants constants;
  static const float floats[raster::ShaderConstants::kFloat * 4] = {};
  static const int ints[16 * 4] = {};
  static const BOOL bools[16] = {};
  constants.Load(program, floats, raster::ShaderConstants::kFloat, ints, bools);
  static raster::ShaderVM vm;
  vm.Configure(&program, &constants, nullptr, 0, 8.0f);
  uint8_t alive[raster::kShaderLanes];
  std::memset(alive, 1, sizeof alive);
  vm.Run(raster::kShaderLanes, alive);
  return 0;
}
