// The HLSL compiler: glslang's front end and the SPIR-V optimiser
// (HlslFrontEnd.cpp), then our back end from SPIR-V to Direct3D 9 shader
// tokens (HlslBackEnd.cpp).
#pragma once

#include "Shader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace D3DXShader {

// Parses `source` for the entry `entry` and optimises the module. On
// failure `errors` holds positioned "(line,col): error X3000: ..." lines.
bool HlslToSpirv(const std::string& source, const std::string& entry, bool pixel, std::vector<uint32_t>& spirv,
                 std::string& errors);

// Turns the optimised module into tokens of `version`. On failure
// `message` says why (an "Xnnnn: ..." text without position).
bool SpirvToTokens(const std::vector<uint32_t>& spirv, const Version& version, std::vector<DWORD>& tokens,
                   std::string& message);

}  // namespace D3DXShader
