// Assembly of vs/ps 1.x to 3.0 text into Direct3D 9 shader tokens: the
// version token, each instruction token with its destination and source
// parameter tokens (relative-addressing tokens from 2.0 on), def/defi/defb
// literals and the end token.
#include "Shader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace D3DXShader {
namespace {

// Register types of the parameter tokens.
enum : DWORD {
  // Two values serve twice: 3 is the address register in vertex shaders and the texture register
  // in pixel shaders, and 6 is oT below 3.0 and o in 3.0. The windows in kRegisters keep the two
  // meanings apart, so a test such as dest.type == kOutput needs the version beside it wherever
  // the difference matters.
  kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kTexture = 3, kRastOut = 4, kAttrOut = 5, kTexCrdOut = 6,
  kOutput = 6, kConstInt = 7, kColorOut = 8, kDepthOut = 9, kSampler = 10, kConstBool = 14, kLoop = 15,
  kMisc = 17, kLabel = 18, kPredicate = 19
};

// Source modifiers, as stored from bit 24 of a source token. Modifiers that can be combined with a
// minus sign have a second code for the negated form.
enum : DWORD {
  kModNone = 0, kModNeg = 1, kModBias = 2, kModBiasNeg = 3, kModSign = 4, kModSignNeg = 5, kModComp = 6,
  kModX2 = 7, kModX2Neg = 8, kModDz = 9, kModDw = 10, kModAbs = 11, kModAbsNeg = 12, kModNot = 13
};

// Program::Line picks out these opcodes because their operands do not follow the dests/sources
// counts of the table.
const DWORD kOpDcl = 31, kOpDefB = 47, kOpDefI = 48, kOpDef = 81;
// Two bits per component with x lowest: 0xE4 is 11 10 01 00 in binary, so w, z, y and x each read
// themselves.
const DWORD kSwizzleIdentity = 0xE4;

// The register type is split: its low three bits go to bits 28-30 and its upper two to bits 11-12.
// For s0, type 10 gives 0x20000000 and 0x800, so the result is 0xA0000800. The number must stay
// below 2048 or it would run into the type bits; ParseOperand checks it against RegisterCount
// first.
DWORD RegisterBits(DWORD type, DWORD number) {
  return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | number;
}

// Version windows are Version::Number() values; 0 means not available.
struct Window {
  // Both ends are inclusive.
  int vsMin, vsMax, psMin, psMax;
  bool Has(const Version& v) const {
    int n = v.Number();
    // A zero minimum shuts out that shader kind, whatever the version number.
    return v.pixel ? psMin && n >= psMin && n <= psMax : vsMin && n >= vsMin && n <= vsMax;
  }
};

// A row of the instruction table. Apart from the declarations and definitions, dests + sources is
// the exact operand count Program::Line demands, destinations first.
struct InstructionInfo {
  const char* name;
  // The control bits start at bit 16, as in texldp, and are ORed into the token together with the
  // comparison code.
  DWORD opcode;  // with its control bits
  int dests, sources;
  Window window;
};

const Window kAll = {11, 30, 11, 30};
const Window kVs = {11, 30, 0, 0};
// Flow control starts at vs_2_0 but not before the 2.1 profiles in pixel shaders.
const Window kFlow = {20, 30, 21, 30};
const Window kMath2 = {11, 30, 20, 30};

// A name may have several rows when its operand count changes with the version: sincos takes three
// sources in 2.x and one in 3.0. FindInstruction returns the first row that fits, so windows of
// rows with the same name must not overlap. The ifc and breakc rows are where Program::Line sends
// if_gt, break_lt and the like.
const InstructionInfo kInstructions[] = {
    {"nop", 0, 0, 0, kAll},
    {"mov", 1, 1, 1, kAll},
    {"add", 2, 1, 2, kAll},
    {"sub", 3, 1, 2, kAll},
    {"mad", 4, 1, 3, kAll},
    {"mul", 5, 1, 2, kAll},
    {"rcp", 6, 1, 1, kMath2},
    {"rsq", 7, 1, 1, kMath2},
    {"dp3", 8, 1, 2, kAll},
    {"dp4", 9, 1, 2, {11, 30, 12, 30}},
    {"min", 10, 1, 2, kMath2},
    {"max", 11, 1, 2, kMath2},
    {"slt", 12, 1, 2, kVs},
    {"sge", 13, 1, 2, kVs},
    {"exp", 14, 1, 1, kMath2},
    {"log", 15, 1, 1, kMath2},
    {"lit", 16, 1, 1, kVs},
    {"dst", 17, 1, 2, kVs},
    {"lrp", 18, 1, 3, {20, 30, 11, 30}},
    {"frc", 19, 1, 1, kMath2},
    {"m4x4", 20, 1, 2, kMath2},
    {"m4x3", 21, 1, 2, kMath2},
    {"m3x4", 22, 1, 2, kMath2},
    {"m3x3", 23, 1, 2, kMath2},
    {"m3x2", 24, 1, 2, kMath2},
    {"call", 25, 0, 1, kFlow},
    {"callnz", 26, 0, 2, kFlow},
    {"loop", 27, 0, 2, {20, 30, 30, 30}},
    {"ret", 28, 0, 0, kFlow},
    {"endloop", 29, 0, 0, {20, 30, 30, 30}},
    {"label", 30, 0, 1, kFlow},
    {"pow", 32, 1, 2, {20, 30, 20, 30}},
    {"crs", 33, 1, 2, {20, 30, 20, 30}},
    {"sgn", 34, 1, 3, {20, 30, 0, 0}},
    {"abs", 35, 1, 1, {20, 30, 20, 30}},
    {"nrm", 36, 1, 1, {20, 30, 20, 30}},
    {"sincos", 37, 1, 3, {20, 21, 20, 21}},
    {"sincos", 37, 1, 1, {30, 30, 30, 30}},
    {"rep", 38, 0, 1, kFlow},
    {"endrep", 39, 0, 0, kFlow},
    {"if", 40, 0, 1, kFlow},
    {"ifc", 41, 0, 2, {21, 30, 21, 30}},
    {"else", 42, 0, 0, kFlow},
    {"endif", 43, 0, 0, kFlow},
    {"break", 44, 0, 0, {21, 30, 21, 30}},
    {"breakc", 45, 0, 2, {21, 30, 21, 30}},
    {"mova", 46, 1, 1, {20, 30, 0, 0}},
    {"texcoord", 64, 1, 0, {0, 0, 11, 13}},
    {"texcrd", 64, 1, 1, {0, 0, 14, 14}},
    {"texkill", 65, 1, 0, {0, 0, 11, 30}},
    {"tex", 66, 1, 0, {0, 0, 11, 13}},
    {"texld", 66, 1, 1, {0, 0, 14, 14}},
    {"texld", 66, 1, 2, {0, 0, 20, 30}},
    {"texldp", 66 | 0x10000, 1, 2, {0, 0, 20, 30}},
    {"texldb", 66 | 0x20000, 1, 2, {0, 0, 20, 30}},
    {"texbem", 67, 1, 1, {0, 0, 11, 13}},
    {"texbeml", 68, 1, 1, {0, 0, 11, 13}},
    {"texreg2ar", 69, 1, 1, {0, 0, 11, 13}},
    {"texreg2gb", 70, 1, 1, {0, 0, 11, 13}},
    {"texm3x2pad", 71, 1, 1, {0, 0, 11, 13}},
    {"texm3x2tex", 72, 1, 1, {0, 0, 11, 13}},
    {"texm3x3pad", 73, 1, 1, {0, 0, 11, 13}},
    {"texm3x3tex", 74, 1, 1, {0, 0, 11, 13}},
    {"texm3x3spec", 76, 1, 2, {0, 0, 11, 13}},
    {"texm3x3vspec", 77, 1, 1, {0, 0, 11, 13}},
    {"expp", 78, 1, 1, kVs},
    {"logp", 79, 1, 1, kVs},
    {"cnd", 80, 1, 3, {0, 0, 11, 14}},
    {"texreg2rgb", 82, 1, 1, {0, 0, 12, 13}},
    {"texdp3tex", 83, 1, 1, {0, 0, 12, 13}},
    {"texm3x2depth", 84, 1, 1, {0, 0, 13, 13}},
    {"texdp3", 85, 1, 1, {0, 0, 12, 13}},
    {"texm3x3", 86, 1, 1, {0, 0, 12, 13}},
    {"texdepth", 87, 1, 0, {0, 0, 14, 14}},
    {"cmp", 88, 1, 3, {0, 0, 12, 30}},
    {"bem", 89, 1, 2, {0, 0, 14, 14}},
    {"dp2add", 90, 1, 3, {0, 0, 20, 30}},
    {"dsx", 91, 1, 1, {0, 0, 21, 30}},
    {"dsy", 92, 1, 1, {0, 0, 21, 30}},
    {"texldd", 93, 1, 4, {0, 0, 21, 30}},
    {"setp", 94, 1, 2, {21, 30, 21, 30}},
    {"texldl", 95, 1, 2, {30, 30, 30, 30}},
    {"breakp", 96, 0, 1, {21, 30, 21, 30}},
    {"phase", 0xFFFD, 0, 0, {0, 0, 14, 14}},
    // Declarations and constants: operands handled on their own.
    {"dcl", kOpDcl, 0, 0, {11, 30, 20, 30}},
    {"def", kOpDef, 0, 0, kAll},
    {"defi", kOpDefI, 0, 0, kFlow},
    {"defb", kOpDefB, 0, 0, kFlow},
};

// Constants, inputs, samplers, labels and the loop and misc registers are
// read only (declarations and definitions name them on their own).
bool Writable(DWORD type) {
  switch (type) {
    // Types listed here are refused as destinations by Program::Line. Address and texture
    // registers share the value 3, so they can only be accepted or refused together.
    case kConst: case kConstInt: case kConstBool: case kInput: case kSampler: case kLabel: case kLoop: case kMisc:
      return false;
    default:
      return true;
  }
}

// The matrix products that make fewer than four components write only those
// when the destination names no mask.
DWORD ImpliedMask(const InstructionInfo& info) {
  // Matched on the whole opcode, control bits included. m4x4 and m3x4 produce four components and
  // so fall to the default.
  switch (info.opcode) {
    case 21: case 23: return 0x7;  // m4x3, m3x3
    case 24: return 0x3;           // m3x2
    default: return 0xF;
  }
}

// Searches by the bare mnemonic, without suffixes and in lower case. The result is null both for a
// name that is not in the table and for one whose rows all exclude this version; `known` tells the
// two apart.
const InstructionInfo* FindInstruction(const std::string& name, const Version& v, bool& known) {
  known = false;
  for (const InstructionInfo& info : kInstructions) {
    if (name != info.name) continue;
    known = true;
    if (info.window.Has(v)) return &info;
  }
  return nullptr;
}

// A row of the register table, matched by ParseOperand against the complete run of letters in
// lower case, so "o", "od" and "oc" do not collide.
struct RegisterInfo {
  const char* name;
  // True if the name needs a number or an index, as in r0 or c[a0.x]; false if it must stand
  // alone, as oPos does.
  bool numbered;
  DWORD type;
  DWORD fixed;  // the register number of an unnumbered name
  DWORD count;  // numbered registers: how many there are
  Window window;
};

// Names are in lower case because ParseOperand lowers the text before comparing. A count may not
// exceed 2048, the room RegisterBits has for the number.
const RegisterInfo kRegisters[] = {
    {"r", true, kTemp, 0, 32, kAll},
    {"v", true, kInput, 0, 16, kAll},
    {"c", true, kConst, 0, 256, kAll},
    {"a", true, kAddr, 0, 1, kVs},
    {"t", true, kTexture, 0, 8, {0, 0, 11, 21}},
    {"opos", false, kRastOut, 0, 0, {11, 21, 0, 0}},
    {"ofog", false, kRastOut, 1, 0, {11, 21, 0, 0}},
    {"opts", false, kRastOut, 2, 0, {11, 21, 0, 0}},
    {"od", true, kAttrOut, 0, 2, {11, 21, 0, 0}},
    {"ot", true, kTexCrdOut, 0, 8, {11, 21, 0, 0}},
    {"o", true, kOutput, 0, 12, {30, 30, 0, 0}},
    {"i", true, kConstInt, 0, 16, kFlow},
    {"b", true, kConstBool, 0, 16, kFlow},
    {"s", true, kSampler, 0, 16, {30, 30, 20, 30}},
    {"al", false, kLoop, 0, 0, {20, 30, 30, 30}},
    {"p", true, kPredicate, 0, 1, {21, 30, 21, 30}},
    {"l", true, kLabel, 0, 2048, kFlow},
    {"oc", true, kColorOut, 0, 4, {0, 0, 20, 30}},
    {"odepth", false, kDepthOut, 0, 0, {0, 0, 20, 30}},
    {"vpos", false, kMisc, 0, 0, {0, 0, 30, 30}},
    {"vface", false, kMisc, 1, 0, {0, 0, 30, 30}},
};

// Versions with fewer registers of a kind than the table's count.
struct SmallerFile {
  const char* name;
  bool pixel;
  int minVersion, maxVersion;
  DWORD count;
};
// Version bounds are inclusive and the first matching row wins.
const SmallerFile kSmallerFiles[] = {
    {"r", false, 11, 20, 12}, {"r", true, 11, 13, 2}, {"r", true, 14, 14, 6}, {"r", true, 20, 20, 12},
    {"t", true, 11, 13, 4},   {"t", true, 14, 14, 6}, {"c", true, 11, 14, 8}, {"c", true, 20, 21, 32},
    {"c", true, 30, 30, 224}, {"v", true, 11, 21, 2}, {"v", true, 30, 30, 10}, {"s", false, 30, 30, 4},
};

// Returns how many registers exist, so the highest valid number is one less. For r in ps_2_0 a row
// gives 12, making r11 the last; in ps_2_x no row matches and the table's 32 applies.
DWORD RegisterCount(const RegisterInfo& reg, const Version& v) {
  for (const SmallerFile& f : kSmallerFiles)
    if (f.pixel == v.pixel && v.Number() >= f.minVersion && v.Number() <= f.maxVersion &&
        std::strcmp(f.name, reg.name) == 0)
      return f.count;
  return reg.count;
}

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Maps a letter from either naming set, xyzw or rgba, to 0-3. The -1 for other characters is also
// what ends the component scan in ParseOperand.
int Component(char c) {
  switch (std::tolower((unsigned char)c)) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

// A parsed register operand.
struct Operand {
  // The defaults stand for whatever the text leaves out. ParseOperand does not reset them, so pass
  // it a fresh Operand for each operand.
  DWORD type = 0, number = 0;
  DWORD modifier = kModNone;
  DWORD swizzle = kSwizzleIdentity;
  DWORD mask = 0xF;
  // Set by ParseIndex when the brackets name an address register; a purely numeric index such as
  // c[4] leaves it false.
  bool relative = false;
  DWORD relativeToken = 0;  // the address register, as a source token
};

// Turns operand text into parameter tokens for one shader version. It keeps no state between
// operands and reports no errors itself; Program adds the positions and messages.
class Assembler {
 public:
  explicit Assembler(const Version& v) : version_(v) {}

  // One operand without whitespace; false if it is not a register of this
  // version.
  bool ParseOperand(const std::string& text, bool destination, Operand& out) const {
    // Reads left to right: prefix, letters, digits, optional [index], then at most one modifier
    // and one swizzle or mask in either order. "-r0_bx2.x" becomes r, number 0, kModSignNeg and
    // swizzle 0. Text left over makes the operand invalid, and on failure `out` may be partly
    // filled.
    size_t i = 0;
    bool negate = false;
    // Destinations take no prefix. A leading sign there leaves the name empty, and the register
    // lookup then fails.
    if (!destination) {
      if (text.compare(0, 2, "1-") == 0) {
        out.modifier = kModComp;
        i = 2;
      } else if (text.compare(0, 1, "-") == 0) {
        // The minus is only remembered here, since its code depends on a suffix still to come: -r0
        // is kModNeg, but -r0_bx2 is kModSignNeg.
        negate = true;
        i = 1;
      } else if (text.compare(0, 1, "!") == 0) {
        out.modifier = kModNot;
        i = 1;
      }
    }
    size_t nameStart = i;
    while (i < text.size() && std::isalpha((unsigned char)text[i])) ++i;
    std::string name = Lower(text.substr(nameStart, i - nameStart));
    size_t digitsStart = i;
    while (i < text.size() && std::isdigit((unsigned char)text[i])) ++i;
    bool numbered = i > digitsStart;
    // Five digits keep std::atoi well inside int; the real limit is checked against RegisterCount
    // below.
    if (numbered && i - digitsStart > 5) return false;
    DWORD number = numbered ? (DWORD)std::atoi(text.c_str() + digitsStart) : 0;
    const RegisterInfo* reg = nullptr;
    for (const RegisterInfo& r : kRegisters)
      if (name == r.name && r.window.Has(version_)) reg = &r;
    if (!reg) return false;
    bool indexed = i < text.size() && text[i] == '[';
    // Rejects forms such as oPos1 or aL[0], while the next test rejects a bare "r". "c[4]" passes
    // with a number of 0 that ParseIndex raises to 4.
    if (!reg->numbered && (numbered || indexed)) return false;
    if (reg->numbered && !numbered && !indexed) return false;
    if (indexed) {
      size_t close = text.find(']', i);
      // Index offsets add to the number already read, so c2[a0.x+4] is register 6 relative to
      // a0.x.
      if (close == std::string::npos || !ParseIndex(text.substr(i + 1, close - i - 1), number, out)) return false;
      i = close + 1;
    }
    out.type = reg->type;
    out.number = reg->numbered ? number : reg->fixed;
    // Must follow the index, so that its constant offset is counted: c250[a0.x+10] gives 260 and
    // is refused when there are 256 constants. The value of the address register is not known here
    // and takes no part.
    if (reg->numbered && number >= RegisterCount(*reg, version_)) return false;
    bool haveModifier = false, haveSwizzle = false;
    // A second modifier or second swizzle matches neither branch and fails in the last one.
    while (i < text.size()) {
      // Destination modifiers such as _sat belong to the instruction word, so an underscore in a
      // destination operand is an error.
      if (text[i] == '_' && !destination && !haveModifier) {
        size_t j = i + 1;
        while (j < text.size() && std::isalnum((unsigned char)text[j])) ++j;
        if (!ApplySourceModifier(Lower(text.substr(i + 1, j - i - 1)), negate, out)) return false;
        haveModifier = true;
        i = j;
      } else if (text[i] == '.' && !haveSwizzle) {
        // Collecting only component letters guarantees that ParseSwizzle gets no -1 from
        // Component. A stray letter stays in the text and fails on the next pass.
        size_t j = i + 1;
        while (j < text.size() && Component(text[j]) >= 0) ++j;
        if (!(destination ? ParseMask(text.substr(i + 1, j - i - 1), out.mask)
                          : ParseSwizzle(text.substr(i + 1, j - i - 1), out.swizzle)))
          return false;
        haveSwizzle = true;
        i = j;
      } else {
        return false;
      }
    }
    // Still set only if no suffix took the minus, as ApplySourceModifier clears it once it has
    // chosen a negated code.
    if (negate && !haveModifier) {
      if (out.modifier != kModNone) return false;
      out.modifier = kModNeg;
    }
    return true;
  }

  // Swizzle in bits 16-23, modifier from bit 24, relative flag in bit 13. For -c3.x the register
  // gives 0xA0000003, the swizzle 0 and the modifier 0x01000000, together 0xA1000003.
  DWORD SourceToken(const Operand& op) const {
    return RegisterBits(op.type, op.number) | (op.swizzle << 16) | (op.modifier << 24) | (op.relative ? 0x2000u : 0);
  }

  // Write mask in bits 16-19, result modifier from bit 20, shift from bit 24. With _sat, r0.xy
  // becomes 0x80000000 | 0x30000 | 0x100000 = 0x80130000.
  DWORD DestinationToken(const Operand& op, DWORD resultModifier, DWORD shift) const {
    return RegisterBits(op.type, op.number) | (op.mask << 16) | (resultModifier << 20) | (shift << 24) |
           (op.relative ? 0x2000u : 0);
  }

  // Whether relative addressing writes its own token (2.0 and later).
  bool RelativeTokens() const { return version_.major >= 2; }

 private:
  // "a0.x + 4", "4 + aL", "a0.y", "12": the address register and the offset
  // added to `number`.
  bool ParseIndex(const std::string& inside, DWORD& number, Operand& out) const {
    // Sums the terms between plus signs; numbers may appear in any position and more than once,
    // the address register once. Whitespace must already be gone. The <= in the loop lets "a0.x+"
    // reach an empty last term and fail, as "[]" does.
    size_t start = 0;
    while (start <= inside.size()) {
      size_t plus = inside.find('+', start);
      std::string term = inside.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      if (term.empty()) return false;
      if (std::isdigit((unsigned char)term[0])) {
        if (term.size() > 5 || term.find_first_not_of("0123456789") != std::string::npos) return false;
        number += (DWORD)std::atoi(term.c_str());
        // Checked after each number, so a long chain of terms cannot wrap round to a valid
        // register.
        if (number > 0xFFFF) return false;
      } else {
        std::string lower = Lower(term);
        if (out.relative) return false;
        if (lower == "al" && version_.Number() >= 20) {
          out.relativeToken = RegisterBits(kLoop, 0) | (kSwizzleIdentity << 16);
        } else if (lower.compare(0, 2, "a0") == 0 && !version_.pixel) {
          int component = 0;
          if (lower.size() == 4 && lower[2] == '.') component = Component(lower[3]);
          else if (lower.size() != 2) return false;
          // Version 1.x can index through a0.x alone, while 2.0 and later accept the other
          // components. A letter that is no component arrives here as -1.
          if (component < 0 || (version_.major < 2 && component != 0)) return false;
          // Multiplying by 0x55 copies the two-bit component into the four swizzle fields: y is 1
          // and gives 0x55, w is 3 and gives 0xFF.
          out.relativeToken = RegisterBits(kAddr, 0) | ((DWORD)component * 0x55u << 16);
        } else {
          return false;
        }
        out.relative = true;
      }
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    return true;
  }

  // `negate` goes both ways: on success it comes back false because the chosen code already
  // contains the minus, which stops ParseOperand from applying it again.
  bool ApplySourceModifier(const std::string& name, bool& negate, Operand& out) const {
    // A "1-" or "!" prefix has already taken the modifier field, and a token holds just one
    // modifier.
    if (out.modifier != kModNone) return false;
    struct Pair {
      const char* name;
      // A zero in `negated` marks a modifier without a negated form, so "-r0_dz" is refused.
      DWORD plain, negated;
    };
    static const Pair kModifiers[] = {{"bias", kModBias, kModBiasNeg}, {"bx2", kModSign, kModSignNeg},
                                      {"x2", kModX2, kModX2Neg},       {"abs", kModAbs, kModAbsNeg},
                                      {"dz", kModDz, 0},                {"db", kModDz, 0},
                                      {"dw", kModDw, 0},                {"da", kModDw, 0}};
    for (const Pair& m : kModifiers) {
      if (name != m.name) continue;
      if (negate && !m.negated) return false;
      out.modifier = negate ? m.negated : m.plain;
      negate = false;
      return true;
    }
    return false;
  }

  // Letters must already be known components. A short swizzle repeats its last letter: "xy" reads
  // as x, y, y, y and gives 0 | 1<<2 | 1<<4 | 1<<6 = 0x54.
  static bool ParseSwizzle(const std::string& letters, DWORD& swizzle) {
    if (letters.empty() || letters.size() > 4) return false;
    swizzle = 0;
    for (size_t k = 0; k < 4; ++k) swizzle |= (DWORD)Component(letters[std::min(k, letters.size() - 1)]) << (2 * k);
    return true;
  }

  // Components in order, each at most once.
  static bool ParseMask(const std::string& letters, DWORD& mask) {
    if (letters.empty() || letters.size() > 4) return false;
    mask = 0;
    int last = -1;
    for (char c : letters) {
      int component = Component(c);
      // Refuses wrong order and repeats in one test: "xz" gives 0x5, "zx" fails. With `last`
      // starting at -1, an unknown letter fails as well.
      if (component <= last) return false;
      mask |= 1u << component;
      last = component;
    }
    return true;
  }

  Version version_;
};

// Carriage returns count as blanks, so text with CRLF line ends parses the same. Newlines need no
// care because AssembleText has already cut the lines.
std::string Trim(const std::string& s) {
  size_t lead = s.find_first_not_of(" \t\r");
  if (lead == std::string::npos) return std::string();
  size_t trail = s.find_last_not_of(" \t\r");
  return s.substr(lead, trail - lead + 1);
}

// Lets ParseOperand and ParseIndex ignore blanks, as in "c[ a0.x + 4 ]". The result is for parsing
// only; messages quote the operand as it was written.
std::string WithoutSpaces(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r') out += c;
  return out;
}

// An operand's text and its 1-based column.
struct OperandText {
  std::string text;
  size_t column;
};

// Splits "a, b[x + 1], c" at the top-level commas.
std::vector<OperandText> SplitOperands(const std::string& line, size_t start) {
  std::vector<OperandText> out;
  // A blank rest means no operands, not one empty operand, which lets nop and ret match their
  // count of zero.
  if (Trim(line.substr(start)).empty()) return out;
  int depth = 0;
  size_t partStart = start;
  for (size_t i = start; i <= line.size(); ++i) {
    // Treats the end of the line as one more comma, so the last operand is stored by the same code
    // as the others.
    char c = i < line.size() ? line[i] : ',';
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c != ',' || depth != 0) continue;
    std::string part = line.substr(partStart, i - partStart);
    size_t lead = part.find_first_not_of(" \t\r");
    // An empty part between two commas is kept and so still counts as an operand. The column skips
    // leading blanks and points at the first character of the text.
    out.push_back({Trim(part), partStart + (lead == std::string::npos ? 0 : lead) + 1});
    partStart = i + 1;
  }
  return out;
}

bool ParseFloat(std::string s, DWORD& bits) {
  s = Lower(s);
  // A C-style "0.5f" is accepted; a lone "f" is left for strtof to reject.
  if (s.size() > 1 && s.back() == 'f') s.pop_back();
  if (s.empty()) return false;
  char* end = nullptr;
  float value = std::strtof(s.c_str(), &end);
  // The whole text must be consumed, otherwise "1.0abc" would pass as 1.0.
  if (!end || *end != '\0') return false;
  // Stores the bit pattern, not a converted integer: 1.0 becomes 0x3F800000.
  std::memcpy(&bits, &value, 4);
  return true;
}

bool ParseInteger(const std::string& s, DWORD& bits) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like a failure here.
  errno = 0;
  long value = std::strtol(s.c_str(), &end, 10);
  // Where long has 64 bits the range tests catch values too big for a token; where it has 32 bits
  // errno does.
  if (!end || *end != '\0' || errno || value < INT32_MIN || value > INT32_MAX) return false;
  bits = (DWORD)(int32_t)value;
  return true;
}

bool ParseBool(const std::string& s, DWORD& bits) {
  std::string lower = Lower(s);
  if (lower == "true" || lower == "1") bits = 1;
  else if (lower == "false" || lower == "0") bits = 0;
  else return false;
  return true;
}

// The position in the array is the comparison code put into the instruction token, so the order
// must not change. Slot 0 stands for no comparison.
const char* const kComparisons[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};

DWORD Comparison(const std::string& suffix) {
  for (DWORD k = 1; k < 7; ++k)
    if (suffix == kComparisons[k]) return k;
  return 0;
}

// A name with its token value, used for declaration usages and also for texture types, result
// modifiers and shifts.
struct Usage {
  const char* name;
  DWORD value;
};
const Usage kUsages[] = {{"position", 0}, {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},
                         {"psize", 4},    {"texcoord", 5},    {"tangent", 6},      {"binormal", 7},
                         {"tessfactor", 8}, {"positiont", 9}, {"color", 10},       {"fog", 11},
                         {"depth", 12},   {"sample", 13}};
const Usage kTextureTypes[] = {{"2d", 2}, {"cube", 3}, {"volume", 4}};

// The suffixes of one instruction word: "mad_sat_pp", "if_gt", "dcl_texcoord3".
struct Suffixes {
  // Result modifiers are bits and may be combined; shift and comparison are accepted once, with 0
  // meaning none.
  DWORD resultModifier = 0, shift = 0, comparison = 0;
  // The flags are needed because usage 0 is a real one, position, and cannot stand for "not
  // given".
  bool haveUsage = false, haveTextureType = false;
  DWORD usage = 0, usageIndex = 0, textureType = 0;
};

// Takes one suffix without its underscore and records it in `s`; false means it does not fit this
// mnemonic or repeats something allowed once. Program::Line calls it from left to right on the
// same Suffixes.
bool ParseSuffix(const std::string& base, const std::string& suffix, Suffixes& s) {
  // Bit values: "_sat_pp" gives 1 | 2 = 3.
  static const Usage kResult[] = {{"sat", 1}, {"pp", 2}, {"centroid", 4}};
  // A signed power of two in four bits: x4 is 2, and the divisions are negative, with d2 stored as
  // 15 for -1 and d8 as 13 for -3.
  static const Usage kShift[] = {{"x2", 1}, {"x4", 2}, {"x8", 3}, {"d2", 15}, {"d4", 14}, {"d8", 13}};
  for (const Usage& u : kResult)
    if (suffix == u.name) return (s.resultModifier |= u.value), true;
  for (const Usage& u : kShift)
    if (suffix == u.name && !s.shift) return (s.shift = u.value), true;
  if ((base == "if" || base == "break" || base == "setp") && !s.comparison && Comparison(suffix))
    return (s.comparison = Comparison(suffix)), true;
  // A dcl names either one usage or one texture type, never both.
  if (base != "dcl" || s.haveUsage || s.haveTextureType) return false;
  // Has to come before the split at the first digit, which would leave "2d" with no name in front
  // of its number.
  for (const Usage& t : kTextureTypes)
    if (suffix == t.name) return (s.haveTextureType = true, s.textureType = t.value), true;
  // "texcoord3" splits into "texcoord" and index 3. Without digits the whole suffix is the name
  // and the index stays 0.
  size_t digits = suffix.find_first_of("0123456789");
  std::string usage = suffix.substr(0, digits);
  for (const Usage& u : kUsages) {
    if (usage != u.name) continue;
    if (digits != std::string::npos) {
      std::string index = suffix.substr(digits);
      if (index.size() > 2 || index.find_first_not_of("0123456789") != std::string::npos) return false;
      s.usageIndex = (DWORD)std::atoi(index.c_str());
      if (s.usageIndex > 15) return false;
    }
    s.haveUsage = true;
    s.usage = u.value;
    return true;
  }
  return false;
}

// Builds the token stream of one shader, starting with the version token. Call Line for each
// source line that is not blank, in order, then Finish once. Faulty lines add text to the caller's
// error string, which must outlive this object, and add no tokens.
class Program {
 public:
  Program(const Version& v, std::string& errors) : version_(v), assembler_(v), errors_(errors) {
    tokens_.push_back(v.Token());
  }

  // The line must contain something other than blanks, because its first such character is read
  // without a check; AssembleText skips blank lines beforehand. Comments must already be blanked
  // out.
  void Line(const std::string& line, size_t lineNumber);
  // Adds the end token on each call, so call it once. The returned reference is to the member
  // itself, which the caller may move from.
  std::vector<DWORD>& Finish() {
    tokens_.push_back(0x0000FFFFu);
    return tokens_;
  }

 private:
  // Uses the line number that Line stores before it does anything else.
  void Error(size_t column, const std::string& message) { errors_ += ErrorLine(lineNumber_, column, message); }
  bool Declaration(const Suffixes& s, const std::vector<OperandText>& operands, std::vector<DWORD>& body);
  bool Definition(DWORD opcode, const std::vector<OperandText>& operands, std::vector<DWORD>& body);
  bool Register(const OperandText& op, bool destination, Operand& out);
  // An address register token directly follows the parameter it indexes. In 1.x no such token is
  // written and the relative flag in the parameter has to do.
  void Append(std::vector<DWORD>& body, DWORD token, const Operand& op) {
    body.push_back(token);
    if (op.relative && assembler_.RelativeTokens()) body.push_back(op.relativeToken);
  }

  Version version_;
  Assembler assembler_;
  std::string& errors_;
  std::vector<DWORD> tokens_;
  size_t lineNumber_ = 0;
};

bool Program::Register(const OperandText& op, bool destination, Operand& out) {
  if (assembler_.ParseOperand(WithoutSpaces(op.text), destination, out)) {
    // In 1.x constants alone may be indexed. From 2.0 on this test lets any register type through.
    if (!out.relative || assembler_.RelativeTokens() || out.type == kConst) return true;
  }
  Error(op.column, "X5201: invalid register '" + op.text + "'");
  return false;
}

// Appends two tokens, one describing the usage or texture type and one for the register. On false
// the error is already reported, and Line discards the body.
bool Program::Declaration(const Suffixes& s, const std::vector<OperandText>& operands, std::vector<DWORD>& body) {
  if (operands.size() != 1) {
    Error(operands.empty() ? 1 : operands[0].column, "X5203: 'dcl' takes 1 operand");
    return false;
  }
  Operand dest;
  if (!Register(operands[0], true, dest)) return false;
  DWORD usageToken = 0x80000000u;
  bool sampler = dest.type == kSampler;
  // Usages belong to vertex inputs in any version, to vertex outputs in 3.0 and to pixel inputs in
  // 3.0.
  bool usageRegister = !version_.pixel ? dest.type == kInput || (dest.type == kOutput && version_.major == 3)
                                       : dest.type == kInput && version_.major == 3;
  // In 2.x pixel shaders v and t are declared without a usage, so their first token stays at
  // 0x80000000.
  bool plainRegister = version_.pixel && version_.major == 2 && (dest.type == kInput || dest.type == kTexture);
  bool misc = version_.pixel && dest.type == kMisc;
  // Bit 4 is centroid. In vertex shaders it makes sense for outputs alone.
  if ((s.resultModifier & 4) && !version_.pixel && dest.type != kOutput) {
    Error(operands[0].column, "X5204: invalid declaration of '" + operands[0].text + "'");
    return false;
  }
  if (sampler && !s.haveUsage) {
    // A sampler without a texture type counts as 2d: 2 << 27 added to the top bit gives
    // 0x90000000.
    usageToken |= (s.haveTextureType ? s.textureType : 2) << 27;
  } else if (usageRegister && !s.haveTextureType && (s.haveUsage || version_.pixel)) {
    // dcl_texcoord3 gives 5 | 3 << 16, so the token is 0x80030005.
    usageToken |= s.usage | (s.usageIndex << 16);
  } else if (!((plainRegister || misc) && !s.haveUsage && !s.haveTextureType)) {
    Error(operands[0].column, "X5204: invalid declaration of '" + operands[0].text + "'");
    return false;
  }
  body.push_back(usageToken);
  Append(body, assembler_.DestinationToken(dest, s.resultModifier, s.shift), dest);
  return true;
}

// Appends the register token followed by the raw values: four for def and defi, one for defb.
bool Program::Definition(DWORD opcode, const std::vector<OperandText>& operands, std::vector<DWORD>& body) {
  size_t values = opcode == kOpDefB ? 1 : 4;
  if (operands.size() != values + 1) {
    Error(operands.empty() ? 1 : operands[0].column,
          std::string("X5203: '") + (opcode == kOpDef ? "def" : opcode == kOpDefI ? "defi" : "defb") + "' takes " +
              std::to_string(values + 1) + " operands");
    return false;
  }
  Operand dest;
  if (!Register(operands[0], true, dest)) return false;
  DWORD wanted = opcode == kOpDef ? kConst : opcode == kOpDefI ? kConstInt : kConstBool;
  // A definition sets the whole register, so a partial mask is refused, while an explicit .xyzw
  // passes because it equals the default.
  if (dest.type != wanted || dest.relative || dest.mask != 0xF) {
    Error(operands[0].column, "X5201: invalid register '" + operands[0].text + "'");
    return false;
  }
  body.push_back(assembler_.DestinationToken(dest, 0, 0));
  bool ok = true;
  // Goes on after a bad value so that one pass reports them all. The placeholder pushed for it
  // does no harm, since a false result makes Line drop the body.
  for (size_t k = 1; k < operands.size(); ++k) {
    DWORD bits = 0;
    bool parsed = opcode == kOpDef    ? ParseFloat(operands[k].text, bits)
                  : opcode == kOpDefI ? ParseInteger(operands[k].text, bits)
                                      : ParseBool(operands[k].text, bits);
    if (!parsed) {
      Error(operands[k].column, "X5400: invalid number '" + operands[k].text + "'");
      ok = false;
    }
    body.push_back(bits);
  }
  return ok;
}

void Program::Line(const std::string& line, size_t lineNumber) {
  // Comes first because Error takes its line number from this member.
  lineNumber_ = lineNumber;
  size_t start = line.find_first_not_of(" \t\r");
  DWORD control = 0;
  // A leading plus pairs this instruction with the previous one and is recorded as bit 30 of the
  // instruction token.
  if (line[start] == '+') {
    if (!version_.pixel || version_.major >= 2) {
      Error(start + 1, "X5205: co-issue is only for ps_1_x");
      return;
    }
    control |= 0x40000000u;
    start = line.find_first_not_of(" \t\r", start + 1);
    if (start == std::string::npos) return;
  }
  bool predicated = false;
  Operand predicate;
  // Accepts "(p0)" and "(!p0.x)" before the mnemonic. Negation must be written with "!"; other
  // source modifiers are refused.
  if (line[start] == '(') {
    size_t close = line.find(')', start);
    std::string text = close == std::string::npos ? "" : WithoutSpaces(line.substr(start + 1, close - start - 1));
    if (close == std::string::npos || !assembler_.ParseOperand(text, false, predicate) ||
        predicate.type != kPredicate || (predicate.modifier != kModNone && predicate.modifier != kModNot) ||
        predicate.relative) {
      Error(start + 1, "X5202: invalid predicate");
      return;
    }
    predicated = true;
    // Bit 28 announces the additional predicate token placed in the body below.
    control |= 0x10000000u;
    start = line.find_first_not_of(" \t\r", close + 1);
    if (start == std::string::npos) return;
  }
  size_t wordEnd = line.find_first_of(" \t\r", start);
  if (wordEnd == std::string::npos) wordEnd = line.size();
  std::string word = Lower(line.substr(start, wordEnd - start));
  size_t underscore = word.find('_');
  std::string base = word.substr(0, underscore);
  Suffixes suffixes;
  bool suffixesKnown = true;
  // Walks the underscores: "mad_sat_pp" has base "mad" and passes "sat", then "pp". After one
  // failure the remaining suffixes are not parsed, as the instruction is rejected anyway.
  while (underscore != std::string::npos) {
    size_t next = word.find('_', underscore + 1);
    std::string suffix = word.substr(underscore + 1, next == std::string::npos ? std::string::npos : next - underscore - 1);
    suffixesKnown = suffixesKnown && ParseSuffix(base, suffix, suffixes);
    underscore = next;
  }
  // Centroid interpolation: pixel shaders from 2.0, vs_3_0 declarations.
  if ((suffixes.resultModifier & 4) && !(version_.pixel ? version_.major >= 2 : version_.major == 3 && base == "dcl"))
    suffixesKnown = false;
  std::string name = base;
  // The compared forms have opcodes of their own: if_gt looks up "ifc" and break_lt "breakc". setp
  // keeps its name and must have a comparison.
  if ((base == "if" || base == "break") && suffixes.comparison) name += "c";
  bool known = false;
  const InstructionInfo* info = suffixesKnown ? FindInstruction(name, version_, known) : nullptr;
  if (!info || (base == "setp" && !suffixes.comparison)) {
    Error(start + 1, "X5200: unknown instruction '" + word + "'");
    return;
  }
  std::vector<OperandText> operands = SplitOperands(line, wordEnd);
  std::vector<DWORD> body;
  // The comparison sits above the 16 opcode bits: if_gt is 41 | 1 << 16 = 0x00010029. The length
  // is added at the end, once the body is complete.
  DWORD opcode = info->opcode | (suffixes.comparison << 16) | control;
  bool ok = true;
  if (info->opcode == kOpDcl) {
    ok = Declaration(suffixes, operands, body);
  } else if (info->opcode == kOpDef || info->opcode == kOpDefI || info->opcode == kOpDefB) {
    ok = Definition(info->opcode, operands, body);
  } else if ((int)operands.size() != info->dests + info->sources) {
    int count = info->dests + info->sources;
    Error(operands.empty() ? wordEnd + 1 : operands[0].column,
          "X5203: '" + base + "' takes " + std::to_string(count) + (count == 1 ? " operand" : " operands"));
    ok = false;
  } else {
    // Without a destination the predicate token leads the body; otherwise it comes right after the
    // destination, so "(p0) add r0, r1, r2" is written as r0, p0, r1, r2.
    if (info->dests == 0 && predicated) Append(body, assembler_.SourceToken(predicate), predicate);
    for (size_t k = 0; k < operands.size(); ++k) {
      // Made anew in each round, since ParseOperand leaves fields the text does not mention as
      // they are.
      Operand op;
      bool destination = (int)k < info->dests;
      if (!Register(operands[k], destination, op)) {
        ok = false;
        // Goes on to the next operand, so that a line with two bad registers reports both.
        continue;
      }
      // texkill has its register in the destination slot but does not write it, so read-only types
      // are let through.
      if (destination && !Writable(op.type) && base != "texkill") {
        Error(operands[k].column, "X5201: invalid register '" + operands[k].text + "'");
        ok = false;
        continue;
      }
      if (destination) {
        // No dot means no mask was written, so m3x2 to a plain r0 gets 0x3. For most instructions
        // the implied mask is the default 0xF.
        if (!operands[k].text.empty() && operands[k].text.find('.') == std::string::npos) op.mask = ImpliedMask(*info);
        Append(body, assembler_.DestinationToken(op, suffixes.resultModifier, suffixes.shift), op);
        if (predicated) Append(body, assembler_.SourceToken(predicate), predicate);
      } else {
        Append(body, assembler_.SourceToken(op), op);
      }
    }
    // Result modifiers and shifts are stored in the destination token, so an instruction without
    // one has nowhere to put them.
    if (info->dests == 0 && (suffixes.resultModifier || suffixes.shift)) {
      Error(start + 1, "X5200: unknown instruction '" + word + "'");
      ok = false;
    }
  }
  // A faulty line adds no tokens, but the caller carries on with the next line to collect further
  // errors.
  if (!ok) return;
  // From 2.0 on bits 24-27 hold the number of tokens that follow, hence the limit of 15. "mov r0,
  // r1" has two and becomes 0x02000001. In 1.x the field stays 0.
  if (version_.major >= 2) {
    if (body.size() > 15) {
      Error(start + 1, "X5206: instruction too long");
      return;
    }
    opcode |= (DWORD)body.size() << 24;
  }
  tokens_.push_back(opcode);
  tokens_.insert(tokens_.end(), body.begin(), body.end());
}

}  // namespace

// Wants exactly six characters with the same separator twice, so "vs_2.0" fails. On failure `v`
// may already be partly changed.
bool ParseVersion(std::string text, Version& v) {
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  if (text.size() != 6 || (text[2] != '_' && text[2] != '.') || text[4] != text[2]) return false;
  if (text.compare(0, 2, "vs") == 0) v.pixel = false;
  else if (text.compare(0, 2, "ps") == 0) v.pixel = true;
  else return false;
  char major = text[3], minor = text[5];
  if (major < '1' || major > '3') return false;
  v.major = major - '0';
  if (std::isdigit((unsigned char)minor)) v.minor = minor - '0';
  else if (v.major == 2 && (minor == 'a' || minor == 'x' || (v.pixel && minor == 'b') || (!v.pixel && minor == 's')))
    v.minor = 1;
  else return false;
  // Vertex shaders stop at 1.1 here, pixel shaders at 1.4.
  if (v.major == 1) return v.pixel ? v.minor <= 4 : v.minor <= 1;
  return v.minor <= 1;
}

std::string StripComments(const std::string& text, bool semicolon) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "/*") == 0) {
      size_t end = out.find("*/", i + 2);
      // A block comment that is never closed runs to the end of the text.
      end = end == std::string::npos ? out.size() : end + 2;
      for (size_t j = i; j < end; ++j)
        if (out[j] != '\n') out[j] = ' ';
      // One short of the end, because the loop's own ++i then moves to the first character after
      // the comment.
      i = end - 1;
    } else if (out.compare(i, 2, "//") == 0 || (semicolon && out[i] == ';')) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    }
  }
  return out;
}

std::string ErrorLine(size_t line, size_t column, const std::string& message) {
  // Room for two 20-digit numbers and the fixed text, 51 characters in all. The message is
  // appended as a string, so its length does not matter.
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "(%zu,%zu): error ", line, column);
  return prefix + message + "\n";
}

bool AssembleText(const std::string& source, std::vector<DWORD>& tokens, std::string& errors) {
  // Both outputs are cleared first, so a caller may reuse its variables, and an empty `errors` at
  // the end means success.
  tokens.clear();
  errors.clear();
  std::string text = StripComments(source, true);
  std::unique_ptr<Program> program;  // made once the version line is read
  size_t lineNumber = 0, begin = 0;
  // With <= a last line without a newline is still handled; `begin` then moves past the size and
  // ends the loop.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    ++lineNumber;
    begin = end + 1;
    size_t start = line.find_first_not_of(" \t\r");
    // Lines starting with '#' are skipped but have already been counted, so reported positions
    // match the source.
    if (start == std::string::npos || line[start] == '#') continue;
    if (program) {
      program->Line(line, lineNumber);
      continue;
    }
    size_t wordEnd = line.find_first_of(" \t\r", start);
    std::string word = Lower(line.substr(start, wordEnd == std::string::npos ? std::string::npos : wordEnd - start));
    Version version;
    if (!ParseVersion(word, version)) {
      errors += ErrorLine(lineNumber, start + 1,
                          "X5300: expected a shader version (vs_x_y or ps_x_y), found '" + word + "'");
      // Without a version no instruction can be checked, so a bad first word ends the work with
      // this one error.
      break;
    }
    if (version.major == 1 && version.minor == 0) version.minor = 1;  // vs.1.0 and ps.1.0 assemble as 1.1
    program.reset(new Program(version, errors));
    // Text after the version is an error, yet the program exists already and the following lines
    // are still checked.
    if (wordEnd != std::string::npos && !Trim(line.substr(wordEnd)).empty())
      errors += ErrorLine(lineNumber, line.find_first_not_of(" \t\r", wordEnd) + 1,
                          "X5200: unexpected text after the shader version");
  }
  // Reached when the source holds nothing but blanks, comments and '#' lines.
  if (!program && errors.empty()) errors = ErrorLine(1, 1, "X5300: missing shader version");
  // One faulty line is enough to withhold the tokens, and `tokens` is still empty from the start.
  if (!errors.empty()) return false;
  tokens = std::move(program->Finish());
  return true;
}

}  // namespace D3DXShader
