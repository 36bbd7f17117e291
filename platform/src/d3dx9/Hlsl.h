// The HLSL compiler: glslang's front end and the SPIR-V optimiser
// (HlslFrontEnd.cpp), then our back end from SPIR-V to Direct3D 9 shader
// tokens (HlslBackEnd.cpp).
#pragma once

#include "EffectText.h"
#include "Shader.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace D3DXShader {

// Parses `source` for the entry `entry` and optimises the module. On
// failure `errors` holds positioned "(line,col): error X3000: ..." lines.
bool HlslToSpirv(const std::string& source, const std::string& entry, bool pixel, std::vector<uint32_t>& spirv,
                 std::string& errors);
// The same with the text's tokens (comments stripped) at hand.
bool HlslToSpirv(const std::string& source, const std::vector<D3DXEffectText::Token>& tokens, const std::string& entry,
                 bool pixel, std::vector<uint32_t>& spirv, std::string& errors);

// A global bool or int constant (a scalar or an array of them) in the
// constant bool registers b# or the constant integer registers i#. An int
// is the x (the count) of its i register: callers set (count, start 0,
// step 1, 0), which `rep` and `loop` both take.
struct IntegerConstant {
  bool isBool = false;
  int index = 0;  // first register
  int count = 1;  // registers (array elements)
};
using IntegerConstants = std::map<std::string, IntegerConstant>;  // by name

// Whether a profile has the b# and i# registers (static flow control):
// vs_2_0 and later, ps_2_x and ps_3_0.
inline bool HasIntegerRegisters(const Version& v) { return v.Number() >= 20 && !(v.pixel && v.Number() == 20); }

// Places the global bool and int constants of a text (its tokens, comments
// stripped): at the b# or i#
// register their register(bN) or register(iN) gives, the others after
// them in declaration order. Profiles without those registers keep them
// among the float constants. On failure `errors` holds a positioned line.
bool PlaceIntegerConstants(const std::vector<D3DXEffectText::Token>& tokens, const Version& version,
                           IntegerConstants& placed, std::string& errors);

// Turns the optimised module into tokens of `version`, bool and int
// constants at `integers`. On failure `message` says why (an
// "Xnnnn: ..." text without position).
bool SpirvToTokens(const std::vector<uint32_t>& spirv, const Version& version, const IntegerConstants& integers,
                   std::vector<DWORD>& tokens, std::string& message);

}  // namespace D3DXShader
