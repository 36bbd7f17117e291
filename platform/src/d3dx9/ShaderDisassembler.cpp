// D3DXDisassembleShader: the device's decoder reads the tokens; this file
// only spells the decoded program out as assembly text.
#include "d3d9/ShaderProgram.h"

#include <d3dx9disassemble.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace raster;

// Opcode numbers fall into two dense ranges, so there are two tables: one indexed from 0, the
// other from 64. The position in a table is the opcode number, so inserting or removing an entry
// renames the ones after it. Opcode 66, for example, gives index 2 of the second table, "texld".
const char* OpcodeName(unsigned op) {
  static const char* names[] = {
      "nop", "mov", "add", "sub", "mad", "mul", "rcp", "rsq", "dp3", "dp4", "min", "max", "slt", "sge", "exp",
      "log", "lit", "dst", "lrp", "frc", "m4x4", "m4x3", "m3x4", "m3x3", "m3x2", "call", "callnz", "loop", "ret",
      "endloop", "label", "dcl", "pow", "crs", "sgn", "abs", "nrm", "sincos", "rep", "endrep", "if", "if", "else",
      "endif", "break", "break", "mova", "defb", "defi"};
  static const char* texture[] = {
      "texcoord", "texkill", "texld", "texbem", "texbeml", "texreg2ar", "texreg2gb", "texm3x2pad", "texm3x2tex",
      "texm3x3pad", "texm3x3tex", "reserved0", "texm3x3spec", "texm3x3vspec", "expp", "logp", "cnd", "def",
      "texreg2rgb", "texdp3tex", "texm3x2depth", "texdp3", "texm3x3", "texdepth", "cmp", "bem", "dp2add", "dsx",
      "dsy", "texldd", "setp", "texldl", "break"};
  if (op < sizeof(names) / sizeof(names[0])) return names[op];
  // The op >= 64 test must come first: op is unsigned, so subtracting 64 from a smaller value
  // would wrap to a huge number.
  if (op >= 64 && op - 64 < sizeof(texture) / sizeof(texture[0])) return texture[op - 64];
  if (op == kOpPhase) return "phase";
  // Numbers in the gap between the tables or past their ends still yield printable text, so a
  // listing goes on past an unknown opcode.
  return "?";
}

// Spells a register by its type and index. The shader kind and major version matter as well,
// because the same register type is written differently in pixel and vertex shaders and before and
// after version 3.
std::string RegisterName(const ShaderProgram& p, const ShaderOperand& o) {
  bool three = p.major >= 3;
  std::string index = std::to_string(o.index);
  if (o.relative) {
    // Relative addressing puts the address register first and the constant offset after it,
    // leaving out a zero offset: index 5 through a0.x on a constant gives "c[a0.x + 5]", index 0
    // gives "c[a0.x]".
    std::string rel = o.relType == kRegLoop ? "aL" : "a0." + std::string(1, "xyzw"[o.relComponent]);
    index = rel + (o.index ? " + " + index : "");
    if (o.type == kRegConst) return "c[" + index + "]";
    return std::string(o.type == kRegInput ? "v" : "o") + "[" + index + "]";
  }
  switch (o.type) {
    case kRegTemp: return "r" + index;
    case kRegInput: return "v" + index;
    case kRegConst: return "c" + index;
    // One register type serves two purposes: texture coordinates t# in a pixel shader, the address
    // register a# in a vertex shader.
    case kRegAddr: return p.pixel ? "t" + index : "a" + index;
    case kRegRastOut: return o.index == 0 ? "oPos" : o.index == 1 ? "oFog" : "oPts";
    case kRegAttrOut: return "oD" + index;
    // Version 3 has general outputs o#, while earlier versions use this type for texture
    // coordinate outputs oT#.
    case kRegOutput: return (three ? "o" : "oT") + index;
    case kRegConstInt: return "i" + index;
    case kRegColorOut: return "oC" + index;
    case kRegDepthOut: return "oDepth";
    case kRegSampler: return "s" + index;
    case kRegConstBool: return "b" + index;
    case kRegLoop: return "aL";
    case kRegMisc: return o.index == 0 ? "vPos" : "vFace";
    case kRegLabel: return "l" + index;
    case kRegPredicate: return "p" + index;
    default: return "?" + index;
  }
}

// Bit 0 stands for x and bit 3 for w, so 0x3 gives ".xy". A full mask is left out, as assembly
// text implies it.
std::string Mask(uint8_t mask) {
  if (mask == 0xF) return "";
  std::string s = ".";
  for (int c = 0; c < 4; ++c)
    if (mask & (1 << c)) s += "xyzw"[c];
  return s;
}

// Holds four component numbers from 0 to 3. The identity order is left out, and repeats at the end
// are dropped because the last written component carries on: 0,0,0,0 becomes ".x" and 0,1,1,1
// becomes ".xy". The size test in the loop keeps the dot and one letter.
std::string Swizzle(const uint8_t* swz) {
  if (swz[0] == 0 && swz[1] == 1 && swz[2] == 2 && swz[3] == 3) return "";
  std::string s = ".";
  for (int c = 0; c < 4; ++c) s += "xyzw"[swz[c]];
  while (s.size() > 2 && s[s.size() - 1] == s[s.size() - 2]) s.pop_back();
  return s;
}

// The modifier wraps the register together with its swizzle, so a negated sign modifier on c1 with
// swizzle .x reads "-c1.x_bx2". A modifier without a case prints the plain register.
std::string Source(const ShaderProgram& p, const ShaderOperand& o) {
  std::string r = RegisterName(p, o) + Swizzle(o.swizzle);
  switch (o.modifier) {
    case kSrcNeg: return "-" + r;
    case kSrcBias: return r + "_bias";
    case kSrcBiasNeg: return "-" + r + "_bias";
    case kSrcSign: return r + "_bx2";
    case kSrcSignNeg: return "-" + r + "_bx2";
    case kSrcComp: return "1 - " + r;
    case kSrcX2: return r + "_x2";
    case kSrcX2Neg: return "-" + r + "_x2";
    case kSrcDz: return r + "_dz";
    case kSrcDw: return r + "_dw";
    case kSrcAbs: return r + "_abs";
    case kSrcAbsNeg: return "-" + r + "_abs";
    case kSrcNot: return "!" + r;
    default: return r;
  }
}

const char* UsageName(int usage) {
  static const char* names[] = {"position", "blendweight", "blendindices", "normal", "psize", "texcoord",
                                "tangent", "binormal", "tessfactor", "positiont", "color", "fog", "depth",
                                "sample"};
  return usage >= 0 && usage < 14 ? names[usage] : "?";
}

// Writes the version line, then constants, then declarations, then one line per instruction.
// Constants and declarations sit in their own lists in the decoded program, so they come out ahead
// of the code wherever they stood in the token stream.
std::string Disassemble(const ShaderProgram& p) {
  std::string out = std::string(p.pixel ? "ps_" : "vs_") + std::to_string(p.major) + "_" +
                    (p.major == 2 && p.minor == 1 ? "x" : std::to_string(p.minor)) + "\n";
  char number[64];
  for (const ShaderConstantF& c : p.constantsF) {
    out += "def c" + std::to_string(c.index);
    for (float f : c.value) {
      std::snprintf(number, sizeof number, ", %g", f);
      out += number;
    }
    out += "\n";
  }
  for (const ShaderConstantI& c : p.constantsI)
    out += "defi i" + std::to_string(c.index) + ", " + std::to_string(c.value[0]) + ", " +
           std::to_string(c.value[1]) + ", " + std::to_string(c.value[2]) + ", " + std::to_string(c.value[3]) + "\n";
  for (const ShaderConstantB& c : p.constantsB)
    out += "defb b" + std::to_string(c.index) + ", " + (c.value ? "true" : "false") + "\n";
  for (const ShaderDeclaration& d : p.declarations) {
    // A declaration has no operand of its own, so one is built here to let RegisterName do the
    // spelling.
    ShaderOperand o;
    o.type = d.type;
    o.index = d.index;
    if (d.type == kRegSampler) {
      out += std::string(d.samplerType == 3 ? "dcl_cube " : d.samplerType == 4 ? "dcl_volume " : "dcl_2d ") +
             RegisterName(p, o) + "\n";
    } else if (p.pixel && p.major < 3 && d.type != kRegMisc) {
      out += "dcl " + RegisterName(p, o) + Mask(d.mask) + "\n";
    } else if (d.type == kRegMisc) {
      out += "dcl " + RegisterName(p, o) + Mask(d.mask) + "\n";
    } else {
      // Usage index 0 is implied, so texcoord 0 prints "dcl_texcoord" and texcoord 1 prints
      // "dcl_texcoord1".
      out += std::string("dcl_") + UsageName(d.usage) + (d.usageIndex ? std::to_string(d.usageIndex) : "") + " " +
             RegisterName(p, o) + Mask(d.mask) + "\n";
    }
  }
  // Indexed by the low three bits of the instruction's control value; the empty strings at both
  // ends keep the masked index inside the table.
  static const char* comparisons[] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le", ""};
  for (const ShaderInstruction& ins : p.code) {
    // The line is built strictly left to right: co-issue sign, predicate, opcode, comparison or
    // texture variant, then the result modifiers. Moving a step changes the spelling of the
    // mnemonic.
    std::string line = ins.coissue ? "+" : "";
    if (ins.predicated) line += "(" + Source(p, ins.predicate) + ") ";
    line += OpcodeName(ins.opcode);
    if (ins.opcode == kOpIfc || ins.opcode == kOpBreakc || ins.opcode == kOpSetp) line += comparisons[ins.control & 7];
    if (ins.opcode == kOpTex && p.major >= 2) line += ins.control == 1 ? "p" : ins.control == 2 ? "b" : "";
    if (ins.saturate) line += "_sat";
    if (ins.partial) line += "_pp";
    // A positive shift multiplies the result and a negative one divides it, by a power of two: 1
    // gives "_x2", 2 gives "_x4" and -1 gives "_d2".
    if (ins.shift) line += ins.shift > 0 ? "_x" + std::to_string(1 << ins.shift) : "_d" + std::to_string(1 << -ins.shift);
    std::string operands;
    if (ins.hasDest) operands = RegisterName(p, ins.dest) + Mask(ins.dest.mask);
    // The comma depends on whether anything was written before, so instructions without a
    // destination start cleanly with their first source.
    for (int s = 0; s < ins.sourceCount; ++s) operands += (operands.empty() ? "" : ", ") + Source(p, ins.src[s]);
    out += line + (operands.empty() ? "" : " " + operands) + "\n";
  }
  return out;
}

}  // namespace

HRESULT WINAPI D3DXDisassembleShader(const DWORD* pShader, BOOL, LPCSTR pComments, LPD3DXBUFFER* ppDisassembly) {
  // Cleared before the checks, so a caller that passes a valid output pointer sees null after a
  // failure.
  if (ppDisassembly) *ppDisassembly = nullptr;
  if (!pShader || !ppDisassembly) return D3DERR_INVALIDCALL;
  // The high word of the version token tells the shader kind: 0xFFFF marks a pixel shader, 0xFFFE
  // a vertex shader.
  bool pixel = (pShader[0] & 0xFFFF0000u) == 0xFFFF0000u;
  ShaderProgram program;
  size_t length = 0;
  if (!DecodeShader(pShader, kMaxShaderTokens, pixel, pixel ? 0xFFFF0300u : 0xFFFE0300u, &program, &length))
    return D3DXERR_INVALIDDATA;
  std::string text = (pComments ? std::string("// ") + pComments + "\n" : std::string()) + Disassemble(program);
  // One extra byte holds the terminator, which the copy below includes, so the buffer can be read
  // as a C string.
  HRESULT hr = D3DXCreateBuffer((DWORD)text.size() + 1, ppDisassembly);
  if (SUCCEEDED(hr)) std::memcpy((*ppDisassembly)->GetBufferPointer(), text.c_str(), text.size() + 1);
  return hr;
}
