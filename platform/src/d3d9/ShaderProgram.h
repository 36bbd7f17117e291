// Direct3D 9 shader programs: the token stream is checked and decoded
// once, when the device creates the shader, into the compact form the
// interpreter (ShaderVM) runs.
#pragma once

#include <d3d9types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster {

// Instruction opcodes of the token format.
enum ShaderOpcode : uint16_t {
  kOpNop = 0, kOpMov, kOpAdd, kOpSub, kOpMad, kOpMul, kOpRcp, kOpRsq, kOpDp3, kOpDp4, kOpMin, kOpMax,
  kOpSlt, kOpSge, kOpExp, kOpLog, kOpLit, kOpDst, kOpLrp, kOpFrc, kOpM4x4, kOpM4x3, kOpM3x4, kOpM3x3,
  kOpM3x2, kOpCall, kOpCallnz, kOpLoop, kOpRet, kOpEndloop, kOpLabel, kOpDcl, kOpPow, kOpCrs, kOpSgn,
  kOpAbs, kOpNrm, kOpSincos, kOpRep, kOpEndrep, kOpIf, kOpIfc, kOpElse, kOpEndif, kOpBreak, kOpBreakc,
  kOpMova, kOpDefb, kOpDefi,
  kOpTexcoord = 64, kOpTexkill, kOpTex, kOpTexbem, kOpTexbeml, kOpTexreg2ar, kOpTexreg2gb, kOpTexm3x2pad,
  kOpTexm3x2tex, kOpTexm3x3pad, kOpTexm3x3tex, kOpReserved0, kOpTexm3x3spec, kOpTexm3x3vspec, kOpExpp,
  kOpLogp, kOpCnd, kOpDef, kOpTexreg2rgb, kOpTexdp3tex, kOpTexm3x2depth, kOpTexdp3, kOpTexm3x3,
  kOpTexdepth, kOpCmp, kOpBem, kOpDp2add, kOpDsx, kOpDsy, kOpTexldd, kOpSetp, kOpTexldl, kOpBreakp,
  kOpPhase = 0xFFFD, kOpComment = 0xFFFE, kOpEnd = 0xFFFF,
};

// Register files of the token format (vertex and pixel meanings share
// numbers: 3 is a0 in a vertex shader and t# in a pixel shader, 6 is oT#
// before 3.0 and o# in 3.0).
enum ShaderRegister : uint8_t {
  kRegTemp = 0, kRegInput = 1, kRegConst = 2, kRegAddr = 3, kRegTexture = 3, kRegRastOut = 4,
  kRegAttrOut = 5, kRegTexCrdOut = 6, kRegOutput = 6, kRegConstInt = 7, kRegColorOut = 8,
  kRegDepthOut = 9, kRegSampler = 10, kRegConst2 = 11, kRegConst3 = 12, kRegConst4 = 13,
  kRegConstBool = 14, kRegLoop = 15, kRegTempFloat16 = 16, kRegMisc = 17, kRegLabel = 18,
  kRegPredicate = 19, kRegTypes,
};

// Source modifiers.
enum ShaderSourceModifier : uint8_t {
  kSrcNone = 0, kSrcNeg, kSrcBias, kSrcBiasNeg, kSrcSign, kSrcSignNeg, kSrcComp, kSrcX2, kSrcX2Neg,
  kSrcDz, kSrcDw, kSrcAbs, kSrcAbsNeg, kSrcNot,
};

struct ShaderOperand {
  uint8_t type = 0;
  uint16_t index = 0;
  uint8_t swizzle[4] = {0, 1, 2, 3};   // sources
  uint8_t mask = 0xF;                  // destinations
  uint8_t modifier = 0;                // sources: ShaderSourceModifier
  bool relative = false;               // index += relType[relIndex].relComponent
  uint8_t relType = 0;
  uint16_t relIndex = 0;
  uint8_t relComponent = 0;
};

struct ShaderInstruction {
  uint16_t opcode = 0;
  uint8_t control = 0;        // comparison of ifc/breakc/setp, texld's project/bias flags
  bool coissue = false;
  bool saturate = false;
  bool partial = false;
  bool centroid = false;      // evaluated as at the pixel centre (no multisampling)
  int8_t shift = 0;           // result scale 2^shift (ps_1_x)
  bool hasDest = false;
  uint8_t sourceCount = 0;
  bool predicated = false;
  ShaderOperand predicate;
  ShaderOperand dest;
  ShaderOperand src[4];
  // Flow control: the instruction after the matching else/endif/end of
  // loop (if, else, loop, rep), or the loop start (endloop, endrep).
  int32_t jump = -1;
};

// A dcl: the usage of an input or output register, or a sampler's kind.
struct ShaderDeclaration {
  uint8_t type = 0;
  uint16_t index = 0;
  uint8_t usage = 0;          // D3DDECLUSAGE
  uint8_t usageIndex = 0;
  uint8_t mask = 0xF;
  uint8_t samplerType = 0;    // 2 2D, 3 cube, 4 volume
  bool centroid = false;      // _centroid
};

struct ShaderConstantF {
  uint16_t index;
  float value[4];
};
struct ShaderConstantI {
  uint16_t index;
  int value[4];
};
struct ShaderConstantB {
  uint16_t index;
  BOOL value;
};

struct ShaderProgram {
  bool pixel = false;
  int major = 0, minor = 0;
  // A stream that only carries a text comment (HLSL source waiting for a
  // compiler): accepted, recorded, never run.
  bool textOnly = false;
  std::vector<ShaderInstruction> code;
  std::vector<ShaderDeclaration> declarations;
  std::vector<ShaderConstantF> constantsF;   // def
  std::vector<ShaderConstantI> constantsI;   // defi
  std::vector<ShaderConstantB> constantsB;   // defb
  // Instruction index of each label (-1: none).
  std::vector<int32_t> labels;
  // Ends of the main program (ret or the end of the code).
  int32_t mainEnd = 0;
  bool usesDerivatives = false;   // dsx/dsy
  bool implicitLod = false;       // texture reads with a level of detail from derivatives
  bool writesDepth = false;
  int temps = 0;                  // temporary registers used (highest index + 1)
  uint16_t samplersUsed = 0;      // bit per sampler read
};

// Limits of the token streams the device accepts: no Direct3D 9 shader is
// longer.
const size_t kMaxShaderTokens = 1u << 18;

// Checks a token stream of at most `limit` DWORDs and decodes it. The
// stream must end with the end token; no DWORD past it (nor past `limit`)
// is read. `maxVersion` is the caps' VertexShaderVersion or
// PixelShaderVersion. Returns false for anything malformed.
bool DecodeShader(const DWORD* tokens, size_t limit, bool pixel, DWORD maxVersion, ShaderProgram* program,
                  size_t* length);

}  // namespace raster
