// Shader token streams: version, instructions with their parameter tokens,
// comments and the end token. Every token is read once, in order, and only
// after the tokens before it said it belongs to the stream.
#include "ShaderProgram.h"

#include <cstring>

namespace raster {

namespace {

// Parameters of an opcode: destination and source counts; -1 for opcodes
// that do not exist.
struct OpcodeShape {
  // Signed, so that -1 can mark an unknown opcode; Instruction tests this field before it uses the
  // others.
  int8_t dest;
  int8_t sources;
  uint8_t vertexFrom;   // lowest version (major * 16 + minor) with it; 0 never
  uint8_t pixelFrom;
};

// Versions are packed as major * 16 + minor, so plain integer comparison orders them: 2.1 is 0x21,
// below 3.0 at 0x30.
const uint8_t k11 = 0x11, k14 = 0x14, k20 = 0x20, k21 = 0x21, k30 = 0x30, kNever = 0, k10 = 0x10;

// Gives the usual shape of an opcode. A few change with the version, namely the texture loads and
// sincos, and Instruction corrects their source counts afterwards.
OpcodeShape Shape(unsigned op) {
  switch (op) {
    case kOpNop: return {0, 0, k11, k10};
    case kOpMov: return {1, 1, k11, k10};
    case kOpAdd: case kOpSub: case kOpMul: return {1, 2, k11, k10};
    case kOpMad: return {1, 3, k11, k10};
    case kOpRcp: case kOpRsq: return {1, 1, k11, k20};
    case kOpDp3: return {1, 2, k11, k10};
    case kOpDp4: return {1, 2, k11, 0x12};
    case kOpMin: case kOpMax: return {1, 2, k11, k20};
    case kOpSlt: case kOpSge: return {1, 2, k11, kNever};
    case kOpExp: case kOpLog: return {1, 1, k11, k20};
    case kOpLit: return {1, 1, k11, kNever};
    case kOpDst: return {1, 2, k11, kNever};
    case kOpLrp: return {1, 3, k20, k10};
    case kOpFrc: return {1, 1, k11, k20};
    case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: return {1, 2, k11, k20};
    case kOpCall: return {0, 1, k20, k21};
    case kOpCallnz: return {0, 2, k20, k21};
    case kOpLoop: return {0, 2, k20, k30};
    case kOpRet: return {0, 0, k20, k21};
    case kOpEndloop: return {0, 0, k20, k30};
    case kOpLabel: return {0, 1, k20, k21};
    case kOpPow: return {1, 2, k20, k20};
    case kOpCrs: return {1, 2, k20, k20};
    case kOpSgn: return {1, 3, k20, kNever};
    case kOpAbs: case kOpNrm: return {1, 1, k20, k20};
    case kOpSincos: return {1, 3, k20, k20};   // one source in 3.0
    case kOpRep: return {0, 1, k20, k21};
    case kOpEndrep: return {0, 0, k20, k21};
    case kOpIf: return {0, 1, k20, k21};
    case kOpIfc: return {0, 2, k21, k21};
    case kOpElse: case kOpEndif: return {0, 0, k20, k21};
    case kOpBreak: return {0, 0, k21, k21};
    case kOpBreakc: return {0, 2, k21, k21};
    case kOpMova: return {1, 1, k20, kNever};
    case kOpTexcoord: return {1, 0, kNever, k10};   // texcrd r, t in 1.4
    case kOpTexkill: return {1, 0, kNever, k10};
    case kOpTex: return {1, 0, kNever, k10};        // texld r, t in 1.4; dst, src, sampler from 2.0
    case kOpTexbem: case kOpTexbeml: case kOpTexreg2ar: case kOpTexreg2gb: return {1, 1, kNever, k10};
    case kOpTexm3x2pad: case kOpTexm3x2tex: case kOpTexm3x3pad: case kOpTexm3x3tex: return {1, 1, kNever, k10};
    case kOpTexm3x3spec: return {1, 2, kNever, k10};
    case kOpTexm3x3vspec: return {1, 1, kNever, k10};
    case kOpExpp: case kOpLogp: return {1, 1, k11, kNever};
    case kOpCnd: return {1, 3, kNever, k10};
    case kOpTexreg2rgb: case kOpTexdp3tex: case kOpTexm3x2depth: case kOpTexdp3: case kOpTexm3x3:
      return {1, 1, kNever, 0x12};
    case kOpTexdepth: return {1, 0, kNever, k14};
    case kOpCmp: return {1, 3, kNever, 0x12};
    case kOpBem: return {1, 2, kNever, k14};
    case kOpDp2add: return {1, 3, kNever, k20};
    case kOpDsx: case kOpDsy: return {1, 1, kNever, k21};
    case kOpTexldd: return {1, 4, kNever, k21};
    case kOpSetp: return {1, 2, k21, k21};
    case kOpTexldl: return {1, 2, k30, k30};
    case kOpBreakp: return {0, 1, k21, k21};
    default: return {-1, -1, kNever, kNever};
  }
}

// Number of registers of a file in a version; 0 for files it lacks.
int RegisterCount(bool pixel, int version, unsigned type) {
  // Register compares every index with this count, so 0 rejects a file altogether. The shader kind
  // is split first because some type numbers mean different files in vertex and pixel shaders.
  if (!pixel) {
    switch (type) {
      case kRegTemp: return version >= k21 ? 32 : 12;
      case kRegInput: return 16;
      case kRegConst: return 256;
      case kRegAddr: return 1;
      // From 3.0 the position, colour and texture coordinate outputs are merged into one file of
      // 12. Before that, the number of kRegOutput names the eight texture coordinate outputs.
      case kRegRastOut: return version >= k30 ? 0 : 3;
      case kRegAttrOut: return version >= k30 ? 0 : 2;
      case kRegOutput: return version >= k30 ? 12 : 8;
      case kRegConstInt: case kRegConstBool: return version >= k20 ? 16 : 0;
      case kRegLoop: return version >= k20 ? 1 : 0;
      // 2048 is everything an 11-bit register index can name, and Link sizes its label table to
      // match.
      case kRegLabel: return version >= k20 ? 2048 : 0;
      case kRegPredicate: return version >= k21 ? 1 : 0;
      case kRegSampler: return version >= k30 ? 4 : 0;
      default: return 0;
    }
  }
  switch (type) {
    case kRegTemp:
      // ps_1_1 to ps_1_3 have 2 temporaries, ps_1_4 has 6, ps_2_0 has 12 and later ones 32.
      if (version < k14) return 2;
      if (version < k20) return 6;
      return version >= k21 ? 32 : 12;
    case kRegInput: return version >= k30 ? 10 : 2;
    case kRegConst: return version < k20 ? 8 : (version >= k30 ? 224 : 32);
    case kRegTexture:
      // In 3.0 texture coordinates arrive through the ordinary inputs, so this file is gone and
      // the inputs grow to 10.
      if (version >= k30) return 0;
      return version < k14 ? 4 : (version < k20 ? 6 : 8);
    case kRegSampler: return version >= k20 ? 16 : 0;
    case kRegColorOut: return version >= k20 ? 4 : 0;
    case kRegDepthOut: return version >= k20 ? 1 : 0;
    case kRegConstInt: case kRegConstBool: return version >= k20 ? 16 : 0;
    case kRegLoop: return version >= k30 ? 1 : 0;
    case kRegLabel: return version >= k21 ? 2048 : 0;
    case kRegPredicate: return version >= k21 ? 1 : 0;
    case kRegMisc: return version >= k30 ? 2 : 0;
    default: return 0;
  }
}

class Reader {
 public:
  Reader(const DWORD* tokens, size_t limit) : tokens_(tokens), limit_(limit) {}
  // At the limit the token is left untouched and the position stays, so callers must test the
  // result before using it.
  bool Next(DWORD* token) {
    if (at_ >= limit_) return false;
    *token = tokens_[at_++];
    return true;
  }
  bool Skip(size_t count) {
    // at_ never exceeds limit_, so the subtraction can't wrap, whereas at_ + count could.
    if (count > limit_ - at_) return false;
    at_ += count;
    return true;
  }
  size_t At() const { return at_; }
  // The pointer may stand at the end of the stream, so it must not be read until Skip has
  // confirmed that the tokens exist.
  const DWORD* Here() const { return tokens_ + at_; }

 private:
  const DWORD* tokens_;
  size_t limit_;
  size_t at_ = 0;
};

class Decoder {
 public:
  Decoder(const DWORD* tokens, size_t limit, bool pixel, ShaderProgram* program)
      : in_(tokens, limit), pixel_(pixel), program_(program) {}
  bool Run(DWORD maxVersion, size_t* length);

 private:
  // The type is split: its low three bits sit at 28-30 and its high two at 11-12. For 0xA00F0800
  // the parts are 2 and 8, which makes type 10.
  static unsigned TypeOf(DWORD t) { return ((t >> 28) & 7) | ((t >> 8) & 0x18); }
  bool Register(DWORD t, ShaderOperand* op);
  bool Relative(ShaderOperand* op, int* used);
  bool Dest(ShaderOperand* op, ShaderInstruction* ins, int* used);
  bool Source(ShaderOperand* op, int* used);
  bool Instruction(DWORD token);
  bool Declaration(int* used);
  bool Definition(unsigned op, int* used);
  bool Link();

  // The parsing methods share this reader, so their order of calls is the order of the tokens. The
  // used counters they pass along add up an instruction's parameter tokens.
  Reader in_;
  bool pixel_;
  int version_ = 0;
  ShaderProgram* program_;
  bool sawComment_ = false;
  bool textComment_ = false;
};

bool Decoder::Register(DWORD t, ShaderOperand* op) {
  // Parameter tokens have the top bit set and instruction tokens have it clear, so this catches an
  // instruction that ends too early.
  if (!(t & 0x80000000u)) return false;
  op->type = static_cast<uint8_t>(TypeOf(t));
  op->index = static_cast<uint16_t>(t & 0x7FF);
  if (op->type >= kRegTypes) return false;
  int count = RegisterCount(pixel_, version_, op->type);
  // For a relative operand this checks the base index alone, since the address register's value
  // isn't known yet.
  if (static_cast<int>(op->index) >= count) return false;
  // temps ends up as the highest temporary used plus one: a program touching just r0 and r5 gets
  // 6.
  if (op->type == kRegTemp && op->index + 1 > program_->temps) program_->temps = op->index + 1;
  return true;
}

// The relative-address token of 2.0 and later (a0 or aL), or a0.x in vs_1_1.
bool Decoder::Relative(ShaderOperand* op, int* used) {
  op->relative = true;
  // vs_1_1 has no extra token here; the address is a0.x by definition and only constants can be
  // indexed.
  if (version_ < k20) {
    if (pixel_ || op->type != kRegConst) return false;
    op->relType = kRegAddr, op->relIndex = 0, op->relComponent = 0;
    return true;
  }
  DWORD t;
  if (!in_.Next(&t)) return false;
  ++*used;
  if (!(t & 0x80000000u)) return false;
  unsigned type = TypeOf(t);
  // There is a single a0 and a single aL, so the index must be 0. Pixel shaders have no address
  // register, and that type number means a texture register to them.
  if (!((type == kRegAddr && !pixel_) || type == kRegLoop) || (t & 0x7FF) != 0) return false;
  // Rejects aL in pixel shaders before 3.0, which have no loop register.
  if (RegisterCount(pixel_, version_, type) == 0) return false;
  op->relType = static_cast<uint8_t>(type);
  op->relIndex = 0;
  // The component comes from the first swizzle field, two bits wide: 0 is x and 3 is w.
  op->relComponent = static_cast<uint8_t>((t >> 16) & 3);
  // Only constant files, inputs (3.0) and outputs (vs_3_0) are indexed.
  if (op->type == kRegConst) return true;
  if (version_ >= k30 && (op->type == kRegInput || (!pixel_ && op->type == kRegOutput))) return true;
  return false;
}

// Besides the register and write mask, the destination token carries modifiers that apply to the
// whole instruction, which is why they go into ins.
bool Decoder::Dest(ShaderOperand* op, ShaderInstruction* ins, int* used) {
  DWORD t;
  if (!in_.Next(&t)) return false;
  ++*used;
  if (!Register(t, op)) return false;
  op->mask = static_cast<uint8_t>((t >> 16) & 0xF);
  DWORD modifier = (t >> 20) & 0xF;
  // Just three modifier bits are defined; a fourth makes the token invalid.
  if (modifier & ~7u) return false;
  ins->saturate = modifier & 1;
  ins->partial = (modifier & 2) != 0;
  // Centroid (multisample) interpolation exists for pixel shaders from 2.0
  // and vs_3_0 declarations (checked by Declaration).
  ins->centroid = (modifier & 4) != 0;
  if (ins->centroid && !(pixel_ ? version_ >= k20 : version_ >= k30)) return false;
  int shift = static_cast<int>((t >> 24) & 0xF);
  // The shift is a signed 4-bit number: 1 stays 1, while 15 becomes -1 and 14 becomes -2.
  ins->shift = static_cast<int8_t>(shift >= 8 ? shift - 16 : shift);
  // Bit 13 marks relative addressing. The conditions stand before Relative so that no further
  // token is read when the version or file doesn't allow it.
  if (t & 0x2000) return version_ >= k30 && !pixel_ && op->type == kRegOutput && Relative(op, used);
  return true;
}

bool Decoder::Source(ShaderOperand* op, int* used) {
  DWORD t;
  if (!in_.Next(&t)) return false;
  ++*used;
  if (!Register(t, op)) return false;
  // Each component takes two bits, x first. A swizzle byte of 0xE4 yields 0, 1, 2, 3, the plain
  // xyzw order.
  for (int c = 0; c < 4; ++c) op->swizzle[c] = static_cast<uint8_t>((t >> (16 + 2 * c)) & 3);
  op->modifier = static_cast<uint8_t>((t >> 24) & 0xF);
  if (op->modifier > kSrcNot) return false;
  if (t & 0x2000) return Relative(op, used);
  return true;
}

bool Decoder::Declaration(int* used) {
  DWORD usage;
  if (!in_.Next(&usage)) return false;
  ++*used;
  // Usage and index, or a sampler's texture type; every other bit is zero.
  if (!(usage & 0x80000000u)) return false;
  // The first mask covers what a usage token must leave zero, the second what a sampler token
  // must. Failing one is fine, failing both is not: 0x80010005 passes as a usage, 0x90000000 as a
  // sampler.
  if ((usage & 0x7FF0FFE0u) != 0 && (usage & 0x07FFFFFFu) != 0) return false;
  ShaderInstruction ins;
  ShaderOperand op;
  // The register token follows the usage token and says which of the two readings applies.
  if (!Dest(&op, &ins, used) || op.relative) return false;
  ShaderDeclaration d;
  d.type = op.type;
  d.index = op.index;
  d.mask = op.mask;
  d.centroid = ins.centroid;
  // Dest lets every vs_3_0 destination be centroid; a declaration narrows that to outputs.
  if (d.centroid && !pixel_ && op.type != kRegOutput) return false;
  if (op.type == kRegSampler) {
    d.samplerType = static_cast<uint8_t>((usage >> 27) & 0xF);
    // The accepted values are the 2D, cube and volume texture types.
    if (d.samplerType < 2 || d.samplerType > 4) return false;
  } else {
    d.usage = static_cast<uint8_t>(usage & 0x1F);
    d.usageIndex = static_cast<uint8_t>((usage >> 16) & 0xF);
    if (d.usage > D3DDECLUSAGE_SAMPLE) return false;
    // The pixel test matters for kRegTexture, whose number is the address register in a vertex
    // shader.
    bool input = op.type == kRegInput || op.type == kRegMisc || (pixel_ && op.type == kRegTexture);
    bool output = !pixel_ && op.type == kRegOutput;
    if (!input && !output) return false;
  }
  program_->declarations.push_back(d);
  return true;
}

bool Decoder::Definition(unsigned op, int* used) {
  ShaderInstruction ins;
  ShaderOperand dest;
  if (!Dest(&dest, &ins, used) || dest.relative) return false;
  DWORD values[4] = {};
  // A boolean takes one value token; float and integer constants take four.
  int count = op == kOpDefb ? 1 : 4;
  for (int i = 0; i < count; ++i) {
    if (!in_.Next(&values[i])) return false;
    ++*used;
  }
  if (op == kOpDef) {
    if (dest.type != kRegConst) return false;
    ShaderConstantF c;
    c.index = dest.index;
    // Copies the bits unchanged, as the tokens already hold the floats in binary form. A register
    // defined twice gives two entries in stream order.
    std::memcpy(c.value, values, sizeof c.value);
    program_->constantsF.push_back(c);
  } else if (op == kOpDefi) {
    if (dest.type != kRegConstInt) return false;
    ShaderConstantI c;
    c.index = dest.index;
    std::memcpy(c.value, values, sizeof c.value);
    program_->constantsI.push_back(c);
  } else {
    if (dest.type != kRegConstBool) return false;
    // Any nonzero token counts as true.
    program_->constantsB.push_back({dest.index, values[0] != 0});
  }
  return true;
}

bool Decoder::Instruction(DWORD token) {
  const unsigned op = token & 0xFFFF;
  if (token & 0x80000000u) return false;
  const int length = static_cast<int>((token >> 24) & 0xF);
  int used = 0;
  if (op == kOpDcl || op == kOpDef || op == kOpDefi || op == kOpDefb) {
    // Before 2.0, def is open to both kinds, dcl to vertex shaders alone and defi and defb to
    // neither.
    if (op != kOpDef && version_ < k20 && !(op == kOpDcl && (!pixel_ || version_ >= k20))) return false;
    bool ok = op == kOpDcl ? Declaration(&used) : Definition(op, &used);
    // From 2.0 the token states how many parameters follow, which must agree with the number read.
    return ok && (version_ < k20 || length == used);
  }
  if (op == kOpPhase) {
    // The phase marker belongs to ps_1_4 alone. It is kept in the code as an instruction of its
    // own, so its position isn't lost.
    if (!pixel_ || version_ != k14 || length != 0) return false;
    ShaderInstruction ins;
    ins.opcode = kOpPhase;
    program_->code.push_back(ins);
    return true;
  }
  OpcodeShape shape = Shape(op);
  unsigned from = pixel_ ? shape.pixelFrom : shape.vertexFrom;
  // kNever needs its own test: it is 0, so every version would pass the comparison.
  if (shape.dest < 0 || from == kNever || static_cast<unsigned>(version_) < from) return false;

  ShaderInstruction ins;
  ins.opcode = static_cast<uint16_t>(op);
  ins.control = static_cast<uint8_t>((token >> 16) & 0xFF);
  ins.coissue = (token & 0x40000000u) != 0;
  ins.predicated = (token & 0x10000000u) != 0;
  // Co-issue, the pairing of two instructions, exists in ps_1_x only; predication starts at 2.1.
  if ((ins.coissue && !(pixel_ && version_ < k20)) || (ins.predicated && version_ < k21)) return false;

  int sources = shape.sources;
  bool hasDest = shape.dest > 0;
  if (pixel_ && version_ < k20) {
    // ps_1_x: texture address operations read t registers by their destination.
    if (op == kOpTex || op == kOpTexcoord) sources = version_ == k14 ? 1 : 0;
  } else if (op == kOpTex) {
    // From 2.0 a texture load takes the coordinates and a sampler register as its two sources.
    sources = 2;
  } else if (op == kOpSincos && version_ >= k30) {
    sources = 1;
  }

  // The order of these reads is fixed by the stream: destination, predicate, then sources, each
  // followed directly by its relative-address token if it has one.
  if (hasDest && !Dest(&ins.dest, &ins, &used)) return false;
  // Dest allows centroid in vs_3_0 for the sake of declarations; ordinary vertex instructions must
  // not have it.
  if (ins.centroid && !pixel_) return false;
  if (ins.predicated) {
    if (!Source(&ins.predicate, &used) || ins.predicate.type != kRegPredicate) return false;
  }
  for (int i = 0; i < sources; ++i)
    if (!Source(&ins.src[i], &used)) return false;
  ins.hasDest = hasDest;
  ins.sourceCount = static_cast<uint8_t>(sources);
  // A mad with plain operands uses 1 + 3 = 4 tokens, and from 2.0 a relative constant makes it 5.
  // A wrong length is rejected, since the next instruction would otherwise be read from the wrong
  // place.
  if (version_ >= k20 && length != used) return false;
  // In 1.x the length field isn't used and has to be zero.
  if (version_ < k20 && length != 0) return false;

  // Operand roles the interpreter relies on.
  if (hasDest) {
    uint8_t t = ins.dest.type;
    bool writable;
    if (pixel_) {
      writable = t == kRegTemp || t == kRegColorOut || t == kRegDepthOut || t == kRegPredicate ||
                 (t == kRegTexture && version_ < k20) || (op == kOpTexkill && (t == kRegTexture || t == kRegTemp));
    } else {
      writable = t == kRegTemp || t == kRegAddr || t == kRegRastOut || t == kRegAttrOut || t == kRegOutput ||
                 t == kRegPredicate;
    }
    if (!writable) return false;
    // The address register and its writers are tied together: mova writes nothing else, and only
    // vs_1_1 may use mov instead. The pixel test is needed because the same number is a texture
    // register there.
    if (op == kOpMova && t != kRegAddr) return false;
    if (t == kRegAddr && !pixel_ && op != kOpMova && !(version_ < k20 && op == kOpMov)) return false;
  }
  for (int i = 0; i < sources; ++i) {
    uint8_t t = ins.src[i].type;
    // Output registers can be written but not read back.
    if (t == kRegRastOut || t == kRegAttrOut || t == kRegColorOut || t == kRegDepthOut) return false;
    if (!pixel_ && t == kRegOutput) return false;
  }
  // A matrix instruction reads its rows from consecutive registers, all of
  // which lie in the file.
  if (op == kOpM4x4 || op == kOpM4x3 || op == kOpM3x4 || op == kOpM3x3 || op == kOpM3x2) {
    // The last digit of the name is the row count, so m3x4 reads 4 rows and m4x3 reads 3. In a
    // file of 256 constants, m4x4 may start at c252 but not at c253.
    const int rows = (op == kOpM4x4 || op == kOpM3x4) ? 4 : (op == kOpM3x2 ? 2 : 3);
    const ShaderOperand& m = ins.src[1];
    if (!m.relative && static_cast<int>(m.index) + rows > RegisterCount(pixel_, version_, m.type)) return false;
  }
  // The ps_1_x texture-address instructions run on the texture register
  // their destination names, whatever its type.
  if (pixel_ && hasDest && op >= kOpTexbem && op <= kOpTexdepth && op != kOpExpp && op != kOpLogp &&
      op != kOpCnd && static_cast<int>(ins.dest.index) >= RegisterCount(true, k20, kRegTexture))
    return false;
  if (op == kOpDsx || op == kOpDsy) program_->usesDerivatives = true;
  // These sample without being given a level of detail, so it has to be derived. texldl and texldd
  // are left out because they bring a level or gradients of their own.
  if (pixel_ && (op == kOpTex || op == kOpTexbem || op == kOpTexbeml || op == kOpTexreg2ar ||
                 op == kOpTexreg2gb || op == kOpTexreg2rgb || op == kOpTexm3x2tex || op == kOpTexm3x3tex ||
                 op == kOpTexm3x3spec || op == kOpTexm3x3vspec || op == kOpTexdp3tex))
    program_->implicitLod = true;
  if (hasDest && ins.dest.type == kRegDepthOut) program_->writesDepth = true;
  if (pixel_ && op == kOpTexdepth) program_->writesDepth = true;
  program_->code.push_back(ins);
  return true;
}

// Matches flow control, links labels and checks nesting.
bool Decoder::Link() {
  // Holds indices into the code, innermost block last, so that a closing instruction can fill in
  // the jump of its opener.
  std::vector<int> stack;   // open if/else/loop/rep
  const int kMaxDepth = 64;
  auto& code = program_->code;
  // One slot per possible label index, so an index that passed Register needs no further range
  // check. -1 means not defined.
  program_->labels.assign(2048, -1);
  // Stays at the end of the code unless a label or ret ends the main part earlier.
  program_->mainEnd = static_cast<int32_t>(code.size());
  bool inMain = true;
  for (int i = 0; i < static_cast<int>(code.size()); ++i) {
    ShaderInstruction& ins = code[i];
    switch (ins.opcode) {
      case kOpIf:
      case kOpIfc:
      case kOpLoop:
      case kOpRep:
        if (static_cast<int>(stack.size()) >= kMaxDepth) return false;
        stack.push_back(i);
        break;
      case kOpElse:
        if (stack.empty()) return false;
        if (code[stack.back()].opcode != kOpIf && code[stack.back()].opcode != kOpIfc) return false;
        // A false condition continues just past the else. The else then takes the place of the if
        // on the stack, so endif patches it: with if at 2, else at 5 and endif at 8, the jumps are
        // 6 and 9.
        code[stack.back()].jump = i + 1;
        stack.back() = i;
        break;
      case kOpEndif: {
        if (stack.empty()) return false;
        // The opener may be an else, or an if that never had one.
        uint16_t open = code[stack.back()].opcode;
        if (open != kOpIf && open != kOpIfc && open != kOpElse) return false;
        code[stack.back()].jump = i + 1;
        stack.pop_back();
        break;
      }
      case kOpEndloop:
      case kOpEndrep: {
        if (stack.empty()) return false;
        uint16_t want = ins.opcode == kOpEndloop ? kOpLoop : kOpRep;
        if (code[stack.back()].opcode != want) return false;
        // Loops are linked both ways: the opener's jump leads past the end, the end's jump back to
        // the opener. Openers and ends must be of the same kind.
        code[stack.back()].jump = i + 1;
        ins.jump = stack.back();
        stack.pop_back();
        break;
      }
      case kOpBreak:
      case kOpBreakc:
      case kOpBreakp: {
        bool inLoop = false;
        // The whole stack is searched, because a break usually sits in an if inside its loop.
        for (int open : stack)
          inLoop |= code[open].opcode == kOpLoop || code[open].opcode == kOpRep;
        if (!inLoop) return false;
        break;
      }
      case kOpLabel:
        // A subroutine can't begin inside an open block, and the check below refuses a label
        // defined twice.
        if (!stack.empty() || ins.src[0].type != kRegLabel) return false;
        if (inMain) program_->mainEnd = i;
        inMain = false;
        if (program_->labels[ins.src[0].index] >= 0) return false;
        // Points to the first instruction of the subroutine, not to the label itself.
        program_->labels[ins.src[0].index] = i + 1;
        break;
      case kOpRet:
        if (!stack.empty()) return false;
        // Only the first ret or label sets the end of the main part; later ones belong to
        // subroutines.
        if (inMain) program_->mainEnd = i;
        inMain = false;
        break;
      case kOpCall:
      case kOpCallnz:
        // The target can't be checked yet, because subroutines usually follow the code that calls
        // them.
        if (ins.src[0].type != kRegLabel) return false;
        break;
      default:
        break;
    }
  }
  if (!stack.empty()) return false;
  // With all labels known, every call must lead to one that exists.
  for (const ShaderInstruction& ins : code)
    if ((ins.opcode == kOpCall || ins.opcode == kOpCallnz) && program_->labels[ins.src[0].index] < 0) return false;
  return true;
}

bool Decoder::Run(DWORD maxVersion, size_t* length) {
  DWORD version;
  if (!in_.Next(&version)) return false;
  // The high word tells the kind of shader, and it must match what the caller expects.
  if ((version & 0xFFFF0000u) != (pixel_ ? 0xFFFF0000u : 0xFFFE0000u)) return false;
  const int major = static_cast<int>((version >> 8) & 0xFF), minor = static_cast<int>(version & 0xFF);
  bool known = pixel_ ? ((major == 1 && minor >= 1 && minor <= 4) || (major == 2 && minor <= 1) ||
                         (major == 3 && minor == 0))
                      : ((major == 1 && minor == 1) || (major == 2 && minor <= 1) || (major == 3 && minor == 0));
  if (!known) return false;
  // The major version is in the higher byte, so the low words compare in version order.
  if ((version & 0xFFFF) > (maxVersion & 0xFFFF)) return false;
  // Set before the first instruction, since every register and opcode check depends on it.
  version_ = major * 16 + minor;
  program_->pixel = pixel_;
  program_->major = major;
  program_->minor = minor;

  for (;;) {
    DWORD token;
    if (!in_.Next(&token)) return false;
    // This is the only successful way out of the loop; running out of tokens first is an error.
    if (token == 0x0000FFFFu) break;
    if ((token & 0xFFFF) == kOpComment) {
      if (token & 0x80000000u) return false;
      // Comments carry their length in 15 bits above the opcode: 0x0002FFFE is followed by two
      // words, which are skipped and not decoded.
      size_t words = (token >> 16) & 0x7FFF;
      if (words >= 1) {
        DWORD first;
        // The position is noted before Skip moves on, and read only after Skip has shown that the
        // words are there.
        const DWORD* here = in_.Here();
        if (!in_.Skip(words)) return false;
        std::memcpy(&first, here, 4);
        if (std::memcmp(&first, "TEXT", 4) == 0) textComment_ = true;
      }
      sawComment_ = true;
      continue;
    }
    if (!Instruction(token)) return false;
  }
  *length = in_.At();
  // True for a stream whose comment begins with TEXT and that has neither instructions nor
  // declarations; constant definitions alone don't change this.
  program_->textOnly = textComment_ && program_->code.empty() && program_->declarations.empty();
  // Linking waits for the whole stream because jumps and calls point forward.
  if (!Link()) return false;
  return true;
}

}  // namespace

// The program is emptied before decoding and again after a failure, so callers never see a partly
// decoded one. On success *length counts every token, version and end included; after a failure it
// must not be relied on.
bool DecodeShader(const DWORD* tokens, size_t limit, bool pixel, DWORD maxVersion, ShaderProgram* program,
                  size_t* length) {
  *program = ShaderProgram();
  if (!tokens) return false;
  // Caps the work on a stream without an end token, even if the caller passes a very large limit.
  if (limit > kMaxShaderTokens) limit = kMaxShaderTokens;
  Decoder decoder(tokens, limit, pixel, program);
  if (decoder.Run(maxVersion, length)) return true;
  *program = ShaderProgram();
  return false;
}

}  // namespace raster
