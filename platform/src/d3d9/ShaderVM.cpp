// Shader interpreter: arithmetic, flow control and texture reads over a
// block of lanes.
#include "ShaderVM.h"

#include "PackedVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace raster {

namespace {

// The width of a register row, a lane mask and a block. It has to be a multiple of 8: the Lanes8
// loops step eight lanes at a time without a remainder loop, and Derivative pairs lanes l & ~1 and
// l | 1 inside each half of the block.
const int L = kShaderLanes;
// A block runs at most this many instructions, four times the 65535 the
// caps promise: loops cannot hold the device, and every shader within the
// caps completes.
const int kInstructionBudget = 1 << 18;
// Ifs, loops and calls share this one stack. When it is full, Run gives up on an if (its else and
// endif would otherwise use a frame that is not theirs), while a loop or a call is stepped over
// whole.
const int kMaxFrames = 48;
// Iteration counts from the integer constants are held to 0..255 before a loop opens.
const int kMaxLoopIterations = 255;
// A loop's integer constant: start 0..255, step -128..127 (outside values
// are held there, so aL stays small).
const int kMaxLoopStart = 255;
// With start, step and count held to their ranges, aL stays between 0 - 255 * 128 = -32640 and 255
// + 255 * 127 = 32640, so adding it to a register index cannot overflow.
const int kMinLoopStep = -128;
const int kMaxLoopStep = 127;
// Bound on an address register's offset. The largest 16-bit operand index plus this is 65535 +
// 65536 = 131071, well inside an int, and the callers of LaneIndex then clamp the sum to their
// file.
const int kMaxRelativeOffset = 1 << 16;

// Written so that a NaN fails v > lo and comes out as lo: Clamp(NaN, 0, 1) is 0. Reordering the
// comparisons would change that result.
inline float Clamp(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// Comparison codes 1 to 6 of ifc, breakc and setp; another code is false for every lane. With a
// NaN on either side, code 5 (not equal) alone holds.
bool Test(uint8_t control, float a, float b) {
  switch (control) {
    case 1: return a > b;
    case 2: return a == b;
    case 3: return a >= b;
    case 4: return a < b;
    case 5: return a != b;
    case 6: return a <= b;
    default: return false;
  }
}

// Opcodes that move pc or change the lane mask. Prepare uses the list to decide whether a program
// can run as a flat list of operations, and Run uses it to know when its cached mask state is
// stale. An opcode that gains such an effect must be added here, or both would carry on with a
// wrong mask.
bool FlowControl(int opcode) {
  switch (opcode) {
    case kOpIf: case kOpIfc: case kOpElse: case kOpEndif: case kOpLoop: case kOpRep: case kOpEndloop:
    case kOpEndrep: case kOpBreak: case kOpBreakc: case kOpBreakp: case kOpCall: case kOpCallnz: case kOpRet:
    case kOpLabel:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Builds the constant file in layers: the caller's registers, zeros for the rest, then the
// shader's own def, defi and defb values. The literals come last because they must win over what
// the caller set for the same register. ints and bools are read to the full size of the members i
// and b, and floatCount must not be negative.
void ShaderConstants::Load(const ShaderProgram& program, const float* floats, int floatCount, const int* ints,
                           const BOOL* bools) {
  int count = std::min(floatCount, kFloat);
  std::memcpy(f, floats, sizeof(float) * 4 * static_cast<size_t>(count));
  // Registers the caller did not supply read as 0 instead of values left by an earlier Load. With
  // floatCount 32, register 32 onwards is cleared.
  for (int r = count; r < kFloat; ++r) std::fill(f[r], f[r] + 4, 0.0f);
  std::memcpy(i, ints, sizeof i);
  std::memcpy(b, bools, sizeof b);
  // A literal whose index lies past the register file is dropped; the same goes for the integer
  // and boolean loops below, whose files have 16 registers.
  for (const ShaderConstantF& c : program.constantsF)
    if (c.index < kFloat) std::memcpy(f[c.index], c.value, sizeof c.value);
  for (const ShaderConstantI& c : program.constantsI)
    if (c.index < 16) std::memcpy(i[c.index], c.value, sizeof c.value);
  for (const ShaderConstantB& c : program.constantsB)
    if (c.index < 16) b[c.index] = c.value;
}

// One open if, loop or call of Run; every field is set when it opens.
struct ShaderVM::Frame {
  // The kind tells which other fields hold something: an if sets saved and cond; a loop sets
  // saved, broken and the counters; a call sets saved and returnPc. The rest may be left over from
  // an earlier use of the slot, so check kind before reading them.
  enum Kind : uint8_t { kIf, kLoop, kCall };
  Kind kind;
  // The lane mask from before the frame opened. Closing the frame brings it back, minus lanes that
  // have since left an enclosing loop.
  uint8_t saved[L];
  // Per lane, 1 where the if's condition held. It is kept because else runs the lanes of saved for
  // which it is 0.
  uint8_t cond[L];
  // Per lane, 1 once a break has taken the lane out of this loop. It stays set over later
  // iterations, until the loop ends.
  uint8_t broken[L];
  // start is the pc of the loop or rep itself, iteration counts finished passes, and savedCounter
  // is the enclosing loop's aL, put back when this loop ends.
  int start, count, iteration, step, savedCounter, returnPc;
};

// The stack is allocated once per VM and reused by each Run, so running a block allocates no
// frames.
ShaderVM::ShaderVM() : frames_(new Frame[kMaxFrames]) {}
// Defaulted in this file because destroying frames_ needs the complete type of Frame, which is
// defined just above.
ShaderVM::~ShaderVM() = default;

// Binds a program, its constants and its samplers, and does the work that is the same for every
// block. Call it before Run, and again after changing any of them: the program and constants are
// kept by pointer and must outlive the runs, while constant operands are evaluated here and the
// choice of texture path is made here from the samplers' present state.
void ShaderVM::Configure(const ShaderProgram* program, const ShaderConstants* constants,
                         const Sampler* const* samplers, int samplerCount, float max1x) {
  program_ = program;
  constants_ = constants;
  samplerCount_ = std::min(samplerCount, 16);
  // Slots past samplerCount become null, which Sample answers with opaque black.
  for (int i = 0; i < 16; ++i) samplers_[i] = i < samplerCount_ ? samplers[i] : nullptr;
  max1x_ = max1x;
  ps1x_ = program->pixel && program->major == 1;
  // Constant operands do not change during a draw: each is swizzled,
  // modified and spread over the lanes once.
  const std::vector<ShaderInstruction>& code = program->code;
  // Four entries per instruction, found at pc * 4 + source: the index into constantOperands_, or
  // -1 for an operand that must be read at run time. Source 1 of instruction 3 is entry 13.
  constantSlot_.assign(code.size() * 4, -1);
  size_t count = 0;
  // A relative operand is left out because its register can differ per lane and per iteration; aL
  // is left out because it changes as a loop runs.
  auto constant = [](const ShaderOperand& op) {
    return !op.relative && (op.type == kRegConst || op.type == kRegConstInt || op.type == kRegConstBool);
  };
  for (const ShaderInstruction& ins : code)
    for (int i = 0; i < ins.sourceCount && i < 4; ++i) count += constant(ins.src[i]) ? 1 : 0;
  // The operands are counted first so that the buffers reach their final size before anything is
  // written to them: the operations built by Prepare keep raw pointers into constantRows_. Buffers
  // grow and are not shrunk, so a smaller program reuses what is there.
  if (constantCapacity_ < count) constantOperands_.reset(new ShaderVec[count]), constantCapacity_ = count;
  // (Four rows a ShaderVec: room for every component of every operand.)
  if (constantRowCapacity_ < count) constantRows_.reset(new ShaderVec[count]), constantRowCapacity_ = count;
  int next = 0;
  for (size_t pc = 0; pc < code.size(); ++pc)
    for (int i = 0; i < code[pc].sourceCount && i < 4; ++i) {
      if (!constant(code[pc].src[i])) continue;
      // Source reads constants_ and program_, so both have to be set by this point.
      Source(code[pc].src[i], &constantOperands_[next]);
      constantSlot_[pc * 4 + i] = next++;
    }
  // Last, because it reads the constant slots, the samplers and ps1x_ set above.
  Prepare();
}

// One entry per stage, kept by pointer: elements 0 to 3 are the 2x2 matrix (m00, m01, m10, m11), 4
// the luminance scale and 5 the luminance offset. With a null pointer the matrix, scale and offset
// count as 0.
void ShaderVM::SetBumpMatrices(const float (*bump)[6]) { bump_ = bump; }

// Callers clamp the index to their register file; an address register
// far outside every file (or NaN) is held to a range that cannot overflow.
int ShaderVM::LaneIndex(const ShaderOperand& op, int lane) const {
  // aL is one value for the whole block; the address register, taken below for any other relType,
  // has its own value per lane.
  int offset = loopCounter_;
  if (op.relType != kRegLoop) {
    // The range tests come before the cast, since converting a float outside int's range is
    // undefined. A NaN fails both tests and then a == a, giving offset 0. Operand index 10 with
    // 3.0 in the address register gives 13.
    const float a = addr_.c[op.relComponent][lane];
    offset = a >= kMaxRelativeOffset ? kMaxRelativeOffset
             : a <= -kMaxRelativeOffset ? -kMaxRelativeOffset
             : a == a ? static_cast<int>(a) : 0;
  }
  return static_cast<int>(op.index) + offset;
}

// One component (before swizzle) of a register for every lane.
const float* ShaderVM::Read(const ShaderOperand& op, int component, float* scratch) {
  // Constants and counters have one value for the block, so they are spread over scratch, which
  // needs room for L floats. Stored registers come back as a pointer to the register itself; the
  // caller must treat the result as read-only and use it before the register is written.
  auto broadcast = [&](float v) {
    for (int l = 0; l < L; ++l) scratch[l] = v;
    return scratch;
  };
  switch (op.type) {
    case kRegTemp: return temp[op.index].c[component];
    case kRegInput:
      if (op.relative) {
        // Lanes may address different registers, so they are gathered one at a time, with the
        // index held to the input file.
        for (int l = 0; l < L; ++l)
          scratch[l] = input[std::min(std::max(LaneIndex(op, l), 0), kInputs - 1)].c[component][l];
        return scratch;
      }
      return input[op.index].c[component];
    case kRegConst:
      if (op.relative) {
        // Indices past the file read its last register.
        for (int l = 0; l < L; ++l)
          scratch[l] = constants_->f[std::min(std::max(LaneIndex(op, l), 0), ShaderConstants::kFloat - 1)][component];
        return scratch;
      }
      return broadcast(constants_->f[op.index][component]);
    case kRegAddr:   // kRegTexture
      // Register type 3 is the texture register in a pixel shader and the single address register
      // in a vertex shader, where the operand's index is not used.
      return program_->pixel ? texture[op.index].c[component] : addr_.c[component];
    case kRegConstInt: return broadcast(static_cast<float>(constants_->i[op.index][component]));
    case kRegConstBool: return broadcast(constants_->b[op.index] ? 1.0f : 0.0f);
    case kRegLoop: return broadcast(static_cast<float>(loopCounter_));
    case kRegMisc: return misc[op.index].c[component];
    case kRegPredicate: return predicate_.c[component];
    // Register types that cannot be read as values yield 0.
    default: return broadcast(0.0f);
  }
}

// The register array a non-relative operand reads, or nullptr for files
// read through Read (constants and the like).
const ShaderVec* ShaderVM::Stored(const ShaderOperand& op) const {
  // The caller must have ruled out relative addressing: the index is used as it stands and one
  // pointer serves for all lanes.
  switch (op.type) {
    case kRegTemp: return &temp[op.index];
    case kRegInput: return &input[op.index];
    case kRegAddr: return program_->pixel ? &texture[op.index] : &addr_;
    case kRegMisc: return &misc[op.index];
    case kRegPredicate: return &predicate_;
    default: return nullptr;
  }
}

// Evaluates an operand in full for all lanes: read, swizzle, then modifier. Plain and negated
// operands take the short paths at the top; the rest go through Read. out must not be the register
// being read, as component 0 is stored before component 1 is fetched.
void ShaderVM::Source(const ShaderOperand& op, ShaderVec* out) {
  if (!op.relative && (op.modifier == kSrcNone || op.modifier == kSrcNeg)) {
    const float sign = op.modifier == kSrcNeg ? -1.0f : 1.0f;
    if (const ShaderVec* reg = Stored(op)) {
      for (int c = 0; c < 4; ++c) {
        const float* in = reg->c[op.swizzle[c]];
        alignas(32) float row[L];
        // Multiplying by 1 or -1 lets one loop serve both modifiers, and the local row shows the
        // compiler that input and output do not overlap.
        for (int l = 0; l < L; ++l) row[l] = in[l] * sign;
        std::memcpy(out->c[c], row, sizeof row);
      }
      return;
    }
    if (op.type == kRegConst) {
      const float* k = constants_->f[op.index];
      for (int c = 0; c < 4; ++c) {
        const float v = k[op.swizzle[c]] * sign;
        float* o = out->c[c];
        for (int l = 0; l < L; ++l) o[l] = v;
      }
      return;
    }
  }
  alignas(32) float scratch[4][L];
  const float* comp[4];
  // A register component named twice is read once. For the swizzle xxyy, component 1 borrows the
  // row of component 0 and component 3 that of component 2, which spares repeated gathers and
  // broadcasts.
  for (int c = 0; c < 4; ++c) {
    int s = op.swizzle[c];
    bool seen = false;
    for (int k = 0; k < c; ++k)
      if (op.swizzle[k] == s) comp[c] = comp[k], seen = true;
    if (!seen) comp[c] = Read(op, s, scratch[c]);
  }
  for (int c = 0; c < 4; ++c) {
    const float* in = comp[c];
    float* o = out->c[c];
    // The modifier works on the swizzled value. For an input of 0.75, bias gives 0.25, sign 0.5,
    // complement 0.25 and x2 1.5. Dz and Dw reach the default case, which copies, and are finished
    // after this loop.
    switch (op.modifier) {
      case kSrcNeg: for (int l = 0; l < L; ++l) o[l] = -in[l]; break;
      case kSrcBias: for (int l = 0; l < L; ++l) o[l] = in[l] - 0.5f; break;
      case kSrcBiasNeg: for (int l = 0; l < L; ++l) o[l] = 0.5f - in[l]; break;
      case kSrcSign: for (int l = 0; l < L; ++l) o[l] = 2.0f * in[l] - 1.0f; break;
      case kSrcSignNeg: for (int l = 0; l < L; ++l) o[l] = 1.0f - 2.0f * in[l]; break;
      case kSrcComp: for (int l = 0; l < L; ++l) o[l] = 1.0f - in[l]; break;
      case kSrcX2: for (int l = 0; l < L; ++l) o[l] = 2.0f * in[l]; break;
      case kSrcX2Neg: for (int l = 0; l < L; ++l) o[l] = -2.0f * in[l]; break;
      case kSrcAbs: for (int l = 0; l < L; ++l) o[l] = std::fabs(in[l]); break;
      case kSrcAbsNeg: for (int l = 0; l < L; ++l) o[l] = -std::fabs(in[l]); break;
      case kSrcNot: for (int l = 0; l < L; ++l) o[l] = in[l] != 0.0f ? 0.0f : 1.0f; break;
      default: if (o != in) std::memcpy(o, in, sizeof(float) * L); break;
    }
  }
  // Divides x and y by z or w, taken after the swizzle. (4, 2, 2, w) with Dz becomes (2, 1, 2, w).
  // A zero divisor gives a factor of 0, so x and y become 0 rather than infinite.
  if (op.modifier == kSrcDz || op.modifier == kSrcDw) {
    int d = op.modifier == kSrcDz ? 2 : 3;
    for (int l = 0; l < L; ++l) {
      float q = out->c[d][l];
      float r = q != 0.0f ? 1.0f / q : 0.0f;
      out->c[0][l] *= r, out->c[1][l] *= r;
    }
  }
}

// Gives an operand without copying where it can: the view then points into the register file.
// Otherwise the value is built in scratch, which must live as long as the view. avoid is the
// register the instruction writes in place, or null.
ShaderView ShaderVM::Fetch(const ShaderOperand& op, ShaderVec* scratch, const ShaderVec* avoid) {
  if (!op.relative && op.modifier == kSrcNone)
    if (const ShaderVec* reg = Stored(op)) {
      const uint8_t* s = op.swizzle;
      const bool identity = s[0] == 0 && s[1] == 1 && s[2] == 2 && s[3] == 3;
      // Under the identity swizzle, component k reads just row k, which is not overwritten before
      // it has been read. With another swizzle, as in mov r0, r0.yxzw, writing x first would spoil
      // the value y needs, so that case falls through to the copy.
      if (identity || reg != avoid) return {{reg->c[s[0]], reg->c[s[1]], reg->c[s[2]], reg->c[s[3]]}};
    }
  Source(op, scratch);
  return View(*scratch);
}

// lane matters for relatively addressed outputs alone, where each lane may hit a different
// register; elsewhere any lane gives the same answer. nullptr marks a type that cannot be written,
// and Write and PrepareOperation both test for it.
ShaderVec* ShaderVM::DestRegister(const ShaderOperand& op, int lane) {
  switch (op.type) {
    case kRegTemp: return &temp[op.index];
    case kRegAddr: return program_->pixel ? &texture[op.index] : &addr_;
    case kRegRastOut: return &rastOut[op.index];
    case kRegAttrOut: return &attrOut[op.index];
    case kRegOutput:
      if (op.relative) return &output[std::min(std::max(LaneIndex(op, lane), 0), kOutputs - 1)];
      return &output[op.index];
    case kRegColorOut: return &colorOut[op.index];
    case kRegDepthOut: return &depthOut;
    case kRegPredicate: return &predicate_;
    default: return nullptr;
  }
}

// Stores a result with all that the instruction asks for, in a fixed order: scale by the shift,
// saturate, hold to the ps_1_x range, round for the address register, then store under the write
// mask, lane mask and predicate. Direct and PrepareOperation bypass this, so a new step here needs
// a matching refusal in both.
void ShaderVM::Write(const ShaderInstruction& ins, const ShaderVec& value) {
  const ShaderOperand& d = ins.dest;
  ShaderVec* base = d.relative ? nullptr : DestRegister(d, 0);
  if (!d.relative && !base) return;
  // A shift of 1 doubles the result and a shift of -1 halves it (1 / 2). The sign is tested first
  // because shifting by a negative count is undefined.
  const float scale =
      ins.shift >= 0 ? static_cast<float>(1 << ins.shift) : 1.0f / static_cast<float>(1 << -ins.shift);
  // In ps_1_x, temporaries and texture registers hold values from -max1x_ to max1x_.
  const bool clamp1x = ps1x_ && (d.type == kRegTemp || d.type == kRegTexture);
  const bool address = !program_->pixel && d.type == kRegAddr;
  // mov in a 1.x shader rounds an address down, while mova and later versions round to nearest:
  // 2.7 becomes 2 in the first case and floor(3.2) = 3 in the second.
  const bool floorAddress = program_->major == 1 && ins.opcode == kOpMov;
  if (base && full_ && !ins.predicated && ins.shift == 0 && !ins.saturate && !clamp1x && !address) {
    // Plain stores of every lane.
    for (int c = 0; c < 4; ++c)
      if (d.mask & (1u << c)) std::memcpy(base->c[c], value.c[c], sizeof(float) * L);
    return;
  }
  for (int c = 0; c < 4; ++c) {
    if (!(d.mask & (1u << c))) continue;
    // A fresh copy per component, since the predicate can differ from one component to the next
    // through its swizzle.
    uint8_t active[L];
    std::memcpy(active, mask_, sizeof active);
    if (ins.predicated) {
      const float* p = predicate_.c[ins.predicate.swizzle[c]];
      const bool invert = ins.predicate.modifier == kSrcNot;
      // Comparing the truth value with invert acts as an exclusive or: a lane stays active if its
      // predicate is non-zero, or zero when the predicate is negated.
      for (int l = 0; l < L; ++l) active[l] &= static_cast<uint8_t>((p[l] != 0.0f) != invert);
    }
    alignas(32) float v[L];
    const float* in = value.c[c];
    for (int l = 0; l < L; ++l) v[l] = in[l] * scale;
    if (ins.saturate)
      for (int l = 0; l < L; ++l) v[l] = Clamp(v[l], 0.0f, 1.0f);
    if (clamp1x)
      for (int l = 0; l < L; ++l) v[l] = Clamp(v[l], -max1x_, max1x_);
    if (address)
      for (int l = 0; l < L; ++l) v[l] = floorAddress ? std::floor(v[l]) : std::floor(v[l] + 0.5f);
    if (base) {
      float* out = base->c[c];
      // Inactive lanes get their old value back. Storing to every lane keeps the loop free of
      // branches.
      for (int l = 0; l < L; ++l) out[l] = active[l] ? v[l] : out[l];
      continue;
    }
    // A relative destination is looked up lane by lane, and just for lanes of the block that are
    // active.
    for (int l = 0; l < n_; ++l)
      if (active[l]) DestRegister(d, l)->c[c][l] = v[l];
  }
}

// Difference between neighbouring lanes, which needs the block to hold 2x2 quads; without them it
// is 0. Both lanes of a pair get the same x difference: lanes 2 and 3 each get v[3] - v[2]. For y,
// lanes that are L / 2 apart are neighbours.
float ShaderVM::Derivative(const float* v, int lane, bool y) const {
  if (!quads_) return 0.0f;
  if (!y) return v[lane | 1] - v[lane & ~1];
  // If L were 8, lanes 2 and 6 would both have top 2 and get v[6] - v[2]. rowDown_ tells which
  // half is the later row, and so the sign.
  int top = lane % (L / 2);
  float d = v[top + L / 2] - v[top];
  return rowDown_ ? d : -d;
}

// Reads a texture for the block. lodMode 0 derives the level from the coordinates' differences, 1
// adds the bias in coord.w, 2 takes the level from coord.w, and 3 derives it from the gradients in
// extra (x) and extra2 (y), which may be null or unset in the other modes.
void ShaderVM::Sample(int unit, const ShaderVec& coord, int lodMode, const ShaderVec* extra,
                      const ShaderVec* extra2, ShaderVec* out) {
  const Sampler* s = unit >= 0 && unit < samplerCount_ ? samplers_[unit] : nullptr;
  // An unbound or out-of-range unit reads (0, 0, 0, 1).
  if (!s || !s->Bound()) {
    for (int c = 0; c < 4; ++c) std::fill(out->c[c], out->c[c] + L, c == 3 ? 1.0f : 0.0f);
    return;
  }
  float* o[4] = {out->c[0], out->c[1], out->c[2], out->c[3]};
  // Without quads only the block's own lanes are read.
  const int lanes = quads_ ? L : n_;
  // Lanes that will not be sampled are cleared, so later whole-row arithmetic does not pick up
  // stale stack contents. With quads the helper lanes are sampled too, because their neighbours
  // take differences from them.
  for (int c = 0; c < 4 && lanes < L; ++c) std::fill(out->c[c] + lanes, out->c[c] + L, 0.0f);
  if (s->Cube()) {
    s->SampleCube(coord.c[0], coord.c[1], coord.c[2], lanes, o);
    return;
  }
  // When the level cannot change the result, the derivatives are not worked out.
  if (!s->NeedsLod()) {
    s->Sample(coord.c[0], coord.c[1], nullptr, lanes, o);
    return;
  }
  alignas(32) float lod[L];
  const float tw = s->Width(), th = s->Height();
  for (int l = 0; l < L; ++l) {
    float dudx, dudy, dvdx, dvdy;
    if (lodMode == 3) {
      dudx = extra->c[0][l], dvdx = extra->c[1][l], dudy = extra2->c[0][l], dvdy = extra2->c[1][l];
    } else {
      dudx = Derivative(coord.c[0], l, false), dudy = Derivative(coord.c[0], l, true);
      dvdx = Derivative(coord.c[1], l, false), dvdy = Derivative(coord.c[1], l, true);
    }
    // Gradients are turned from texture coordinates into texels, then the longer of the two is
    // used. A step of 1/64 across a 256 texel width is 4 texels: rho is 16 and the level 0.5 *
    // log2(16) = 2. Working with squared lengths saves the square root, hence the factor 0.5.
    dudx *= tw, dudy *= tw, dvdx *= th, dvdy *= th;
    float rho = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    // A coordinate that does not change gives rho 0, whose logarithm is minus infinity; -100 is a
    // finite level far below the first one, so a bias can still be added.
    lod[l] = rho > 0.0f ? 0.5f * std::log2(rho) : -100.0f;
    if (lodMode == 1) lod[l] += coord.c[3][l];
    if (lodMode == 2) lod[l] = coord.c[3][l];
  }
  s->Sample(coord.c[0], coord.c[1], lod, L, o);
}

// tex/texld family of every version.
void ShaderVM::Texture(const ShaderInstruction& ins, int /*pc*/) {
  ShaderVec coord, result;
  int unit;
  int lodMode = 0;
  ShaderVec gx, gy;
  if (ps1x_) {
    // In ps_1_x the destination register's number also names the sampler. ps_1_4 passes the
    // coordinate as a source; earlier versions take it from the destination itself, which Write
    // then replaces with the colour, hence the copy into coord.
    unit = ins.dest.index;
    if (program_->minor == 4) {
      Source(ins.src[0], &coord);
    } else {
      coord = texture[unit];
    }
  } else {
    Source(ins.src[0], &coord);
    // From 2.0 on, the second source is the sampler register, and just its index matters.
    unit = ins.src[1].index;
    if (ins.opcode == kOpTexldl) lodMode = 2;
    if (ins.opcode == kOpTex && (ins.control & 2)) lodMode = 1;   // texldb
    if (ins.opcode == kOpTex && (ins.control & 1)) {              // texldp
      // Projected read: x, y and z are divided by w, so (4, 2, z, 2) samples at (2, 1). A zero w
      // sends the coordinate to 0 instead of infinity.
      for (int l = 0; l < L; ++l) {
        float w = coord.c[3][l];
        float r = w != 0.0f ? 1.0f / w : 0.0f;
        for (int c = 0; c < 3; ++c) coord.c[c][l] *= r;
      }
    }
    if (ins.opcode == kOpTexldd) {
      lodMode = 3;
      Source(ins.src[2], &gx);
      Source(ins.src[3], &gy);
    }
  }
  // gx and gy are filled for texldd alone; that is sound because Sample looks at them in lodMode 3
  // and in no other mode.
  Sample(unit, coord, lodMode, &gx, &gy, &result);
  Write(ins, result);
}

// ps_1_x texture address operations other than tex/texcoord.
void ShaderVM::TextureAddress(const ShaderInstruction& ins, int /*pc*/) {
  // The destination's number picks the stage, its sampler, its bump matrix and the texture
  // register that holds the coordinate or matrix row. Matrix instructions come in sequences: the
  // pad forms leave their rows in scratch_, and the closing form adds the last row and uses the
  // result, so their order in the shader matters.
  const int unit = ins.dest.index;
  const ShaderVec& coord = texture[unit];
  ShaderVec src, result, uv;
  if (ins.sourceCount > 0) Source(ins.src[0], &src);
  // One matrix row times the source vector, using x, y and z.
  auto dot3 = [&](int l) {
    return coord.c[0][l] * src.c[0][l] + coord.c[1][l] * src.c[1][l] + coord.c[2][l] * src.c[2][l];
  };
  for (int c = 0; c < 4; ++c) std::fill(uv.c[c], uv.c[c] + L, c == 3 ? 1.0f : 0.0f);
  switch (ins.opcode) {
    case kOpTexbem:
    case kOpTexbeml: {
      // Shifts the coordinate by the perturbation (du, dv) times the stage's matrix. With m00 =
      // 0.5 and m10 = 0, a du of 0.2 moves u by 0.1.
      const float* m = bump_ ? bump_[unit] : nullptr;
      for (int l = 0; l < L; ++l) {
        float du = src.c[0][l], dv = src.c[1][l];
        float m00 = m ? m[0] : 0, m01 = m ? m[1] : 0, m10 = m ? m[2] : 0, m11 = m ? m[3] : 0;
        uv.c[0][l] = coord.c[0][l] + m00 * du + m10 * dv;
        uv.c[1][l] = coord.c[1][l] + m01 * du + m11 * dv;
      }
      Sample(unit, uv, 0, nullptr, nullptr, &result);
      if (ins.opcode == kOpTexbeml) {
        // texbeml also scales the colour by a luminance factor from the source's z, held to 0..1;
        // alpha is left as sampled.
        float scale = bump_ ? bump_[unit][4] : 0, offset = bump_ ? bump_[unit][5] : 0;
        for (int l = 0; l < L; ++l) {
          float k = Clamp(src.c[2][l] * scale + offset, 0.0f, 1.0f);
          for (int c = 0; c < 3; ++c) result.c[c][l] *= k;
        }
      }
      break;
    }
    case kOpTexreg2ar:
    case kOpTexreg2gb:
    case kOpTexreg2rgb:
      for (int l = 0; l < L; ++l) {
        // The names give the channels used as u and v: ar takes alpha and red, gb takes green and
        // blue, and rgb passes three coordinates on.
        if (ins.opcode == kOpTexreg2ar) {
          uv.c[0][l] = src.c[3][l], uv.c[1][l] = src.c[0][l];
        } else if (ins.opcode == kOpTexreg2gb) {
          uv.c[0][l] = src.c[1][l], uv.c[1][l] = src.c[2][l];
        } else {
          for (int c = 0; c < 3; ++c) uv.c[c][l] = src.c[c][l];
        }
      }
      Sample(unit, uv, 0, nullptr, nullptr, &result);
      break;
    case kOpTexm3x2pad:
    case kOpTexm3x3pad: {
      // The first rows of the matrix: remembered for the instruction that
      // finishes it.
      int row = ins.opcode == kOpTexm3x2pad ? 0 : (padRows_ & 1 ? 1 : 0);
      for (int l = 0; l < L; ++l) scratch_[row].c[0][l] = dot3(l);
      // Bit 0 is set once row 0 is stored and bit 1 once row 1 is. A 3x3 sequence thus goes 0, 1,
      // 3: the first pad finds bit 0 clear and stores row 0, the second finds it set and stores
      // row 1.
      padRows_ = ins.opcode == kOpTexm3x2pad ? 1 : (row == 0 ? 1 : 3);
      // The whole coordinate register is kept as well, since texm3x3vspec takes the eye vector
      // from the w components of its three rows.
      for (int c = 0; c < 4; ++c)
        for (int l = 0; l < L; ++l) scratch_[2 + row].c[c][l] = coord.c[c][l];
      return;   // the destination is not written
    }
    case kOpTexm3x2tex:
    case kOpTexm3x2depth:
      // u was computed by the pad instruction before this one; v is this instruction's own row.
      for (int l = 0; l < L; ++l) uv.c[0][l] = scratch_[0].c[0][l], uv.c[1][l] = dot3(l);
      if (ins.opcode == kOpTexm3x2depth) {
        // The two products serve as z and w, and the depth is their quotient: 1 and 4 give 0.25. A
        // zero w gives 1, the far end of the range. The depth output is held to 0..1 while the
        // register result is not.
        for (int l = 0; l < L; ++l) {
          float z = uv.c[0][l], w = uv.c[1][l];
          float d = w != 0.0f ? z / w : 1.0f;
          for (int c = 0; c < 4; ++c) result.c[c][l] = d;
          depthOut.c[0][l] = Clamp(d, 0.0f, 1.0f);
        }
      } else {
        Sample(unit, uv, 0, nullptr, nullptr, &result);
      }
      // The matrix is used up, so the next pad starts again at row 0.
      padRows_ = 0;
      break;
    case kOpTexm3x3tex:
    case kOpTexm3x3:
    case kOpTexm3x3spec:
    case kOpTexm3x3vspec: {
      for (int l = 0; l < L; ++l) {
        uv.c[0][l] = scratch_[0].c[0][l];
        uv.c[1][l] = scratch_[1].c[0][l];
        uv.c[2][l] = dot3(l);
      }
      if (ins.opcode == kOpTexm3x3spec || ins.opcode == kOpTexm3x3vspec) {
        // Reflect the eye vector about the normal uv.
        ShaderVec eye;
        if (ins.opcode == kOpTexm3x3spec) {
          Source(ins.src[1], &eye);
        } else {
          for (int l = 0; l < L; ++l)
            eye.c[0][l] = scratch_[2].c[3][l], eye.c[1][l] = scratch_[3].c[3][l], eye.c[2][l] = coord.c[3][l];
        }
        // Computes 2 (N.E) / (N.N) N - E. Dividing by N.N means the normal need not have unit
        // length: N = (0, 0, 2) and E = (0, 1, 1) give k = 2 * 2 / 4 = 1 and the reflection (0,
        // -1, 1). A zero normal yields -E.
        for (int l = 0; l < L; ++l) {
          float nx = uv.c[0][l], ny = uv.c[1][l], nz = uv.c[2][l];
          float ex = eye.c[0][l], ey = eye.c[1][l], ez = eye.c[2][l];
          float nn = nx * nx + ny * ny + nz * nz;
          float k = nn != 0.0f ? 2.0f * (nx * ex + ny * ey + nz * ez) / nn : 0.0f;
          uv.c[0][l] = k * nx - ex, uv.c[1][l] = k * ny - ey, uv.c[2][l] = k * nz - ez;
        }
      }
      // texm3x3 hands back the transformed vector itself, with w set to 1; the others use it,
      // reflected or not, as a texture coordinate.
      if (ins.opcode == kOpTexm3x3) {
        for (int c = 0; c < 3; ++c) std::memcpy(result.c[c], uv.c[c], sizeof(float) * L);
        std::fill(result.c[3], result.c[3] + L, 1.0f);
      } else {
        Sample(unit, uv, 0, nullptr, nullptr, &result);
      }
      padRows_ = 0;
      break;
    }
    case kOpTexdp3tex:
      // The product becomes u, while v keeps the 0 it was given at the top.
      for (int l = 0; l < L; ++l) uv.c[0][l] = dot3(l);
      Sample(unit, uv, 0, nullptr, nullptr, &result);
      break;
    case kOpTexdp3:
      for (int l = 0; l < L; ++l)
        for (int c = 0; c < 4; ++c) result.c[c][l] = dot3(l);
      break;
    case kOpTexdepth:
      // Depth is r5.x / r5.y, or 1 when r5.y is 0. The result goes to the depth output and to no
      // register, so this returns before Write.
      for (int l = 0; l < L; ++l) {
        float z = temp[5].c[0][l], w = temp[5].c[1][l];
        depthOut.c[0][l] = Clamp(w != 0.0f ? z / w : 1.0f, 0.0f, 1.0f);
      }
      return;
    default:
      return;
  }
  Write(ins, result);
}

// Returns the register to compute into, or nullptr when the result has to pass through Write. The
// opcodes listed are those whose case in ExecuteBody produces its result through each or splat,
// which know about direct. One that fills r by hand, such as lit or crs, must stay out: with
// direct set, Write is skipped and r would be lost.
ShaderVec* ShaderVM::Direct(const ShaderInstruction& ins) {
  switch (ins.opcode) {
    case kOpMov: case kOpAdd: case kOpSub: case kOpMul: case kOpMad: case kOpMin: case kOpMax: case kOpSlt:
    case kOpSge: case kOpRcp: case kOpRsq: case kOpExp: case kOpLog: case kOpFrc: case kOpAbs: case kOpSgn:
    case kOpDp3: case kOpDp4: case kOpDp2add: case kOpPow: case kOpLrp: case kOpCnd: case kOpCmp:
      break;
    default:
      return nullptr;
  }
  const ShaderOperand& d = ins.dest;
  // The refusals from here on mirror the extra steps of Write: scaling, saturation, predication,
  // the ps_1_x range, address rounding and inactive lanes.
  if (ins.shift != 0 || ins.saturate || ins.predicated || d.relative) return nullptr;
  if (ps1x_ && (d.type == kRegTemp || d.type == kRegTexture)) return nullptr;
  if (d.type == kRegPredicate || (!program_->pixel && d.type == kRegAddr)) return nullptr;
  // A whole-row store would overwrite the lanes that an if or a break has switched off.
  if (!full_) return nullptr;
  return DestRegister(d, 0);
}

// The arithmetic is compiled twice, for the SSE2 baseline and for AVX2.
void ShaderVM::Execute(const ShaderInstruction& ins, int pc) {
#if defined(RASTER_AVX2_COPIES)
  // The processor is asked once, on the first call.
  static const bool avx2 = ProcessorHasAvx2();
  if (avx2) {
    ExecuteAvx2(ins, pc);
    return;
  }
#endif
  ExecuteBody(ins, pc);
}

#if defined(RASTER_AVX2_COPIES)
// ExecuteBody is always inlined, so its loops are compiled here with this function's AVX2 target.
RASTER_TARGET_AVX2 void ShaderVM::ExecuteAvx2(const ShaderInstruction& ins, int pc) {
  ExecuteBody(ins, pc);
}
#endif

// Runs one instruction for the block. pc must be the index of ins in the program, as it finds the
// cached constants. A case gathers its sources with src and leaves its result either in direct or
// in r; r goes through Write at the end. Cases that store for themselves, or have nothing to
// store, return early.
RASTER_ALWAYS_INLINE void ShaderVM::ExecuteBody(const ShaderInstruction& ins, int pc) {
  ShaderVec a, b, c, r;
  ShaderView va, vb, vc;
  const ShaderView* A = &va;
  const ShaderView* B = &vb;
  const ShaderView* C = &vc;
  const int op = ins.opcode;
  // Instructions that compute each lane's result from that lane alone
  // write it straight into the destination when Write would do nothing
  // more than store it: no modifier, predicate or special register, and
  // every lane of the block active.
  ShaderVec* const direct = Direct(ins);
  // Operands read in place where they can be (a swizzle of the register
  // written in place is copied first).
  auto src = [&](int i, ShaderVec* v) {
    // Constant operands were evaluated by Configure; the others are viewed in place or built in v.
    const int slot = constantSlot_[static_cast<size_t>(pc) * 4 + i];
    const ShaderView view = slot >= 0 ? View(constantOperands_[slot]) : Fetch(ins.src[i], v, direct);
    if (v == &a) va = view;
    if (v == &b) vb = view;
    if (v == &c) vc = view;
    // A result that is just the operand has to be in r for Write, so rows that were viewed
    // elsewhere are copied. The test skips the rows that Source has already built there.
    if (v == &r)
      for (int k = 0; k < 4; ++k)
        if (view.c[k] != r.c[k]) std::memcpy(r.c[k], view.c[k], sizeof(float) * L);
  };
  // (Results go through a local row, which the compiler knows aliases no
  // operand, so the lane loops vectorise.)
  auto each = [&](auto f) {
    // In the direct case the write mask is applied here, since Write will not run; otherwise four
    // components are computed and Write picks among them.
    for (int k = 0; k < 4; ++k) {
      if (direct && !(ins.dest.mask & (1u << k))) continue;
      alignas(32) float row[L];
      for (int l = 0; l < L; ++l) row[l] = f(k, l);
      std::memcpy(direct ? direct->c[k] : r.c[k], row, sizeof row);
    }
  };
  auto splat = [&](auto f) {
    // The value is finished for all lanes before a row is stored, so dp3 r0, r0, r1 may overwrite
    // its own source.
    alignas(32) float row[L];
    for (int l = 0; l < L; ++l) row[l] = f(l);
    for (int k = 0; k < 4; ++k)
      if (!direct || (ins.dest.mask & (1u << k))) std::memcpy(direct ? direct->c[k] : r.c[k], row, sizeof row);
  };
  switch (op) {
    case kOpNop:
    case kOpPhase:
      return;
    case kOpMov:
      // A direct mov goes through each to respect the write mask. The other path leaves the copy
      // in r for Write.
      if (direct) {
        src(0, &a);
        each([&](int k, int l) { return A->c[k][l]; });
        return;
      }
      src(0, &r);
      break;
    case kOpMova:
      src(0, &r);
      break;
    case kOpAdd: src(0, &a), src(1, &b); each([&](int k, int l) { return A->c[k][l] + B->c[k][l]; }); break;
    case kOpSub: src(0, &a), src(1, &b); each([&](int k, int l) { return A->c[k][l] - B->c[k][l]; }); break;
    case kOpMul: src(0, &a), src(1, &b); each([&](int k, int l) { return A->c[k][l] * B->c[k][l]; }); break;
    case kOpMad:
      src(0, &a), src(1, &b), src(2, &c);
      each([&](int k, int l) { return A->c[k][l] * B->c[k][l] + C->c[k][l]; });
      break;
    case kOpMin: src(0, &a), src(1, &b); each([&](int k, int l) { return std::min(A->c[k][l], B->c[k][l]); }); break;
    case kOpMax: src(0, &a), src(1, &b); each([&](int k, int l) { return std::max(A->c[k][l], B->c[k][l]); }); break;
    case kOpSlt: src(0, &a), src(1, &b); each([&](int k, int l) { return A->c[k][l] < B->c[k][l] ? 1.0f : 0.0f; }); break;
    case kOpSge: src(0, &a), src(1, &b); each([&](int k, int l) { return A->c[k][l] >= B->c[k][l] ? 1.0f : 0.0f; }); break;
    // Scalar instructions read the fourth component after the swizzle: with a replicated swizzle
    // such as .x, it holds the chosen value. An input of 1 gives exactly 1, and 0 gives infinity.
    case kOpRcp:
      src(0, &a);
      splat([&](int l) { float x = A->c[3][l]; return x == 1.0f ? 1.0f : 1.0f / x; });
      break;
    // The sign is dropped first, so -4 gives 0.5 rather than NaN.
    case kOpRsq:
      src(0, &a);
      splat([&](int l) { float x = std::fabs(A->c[3][l]); return x == 1.0f ? 1.0f : 1.0f / std::sqrt(x); });
      break;
    case kOpExp: src(0, &a); splat([&](int l) { return std::exp2(A->c[3][l]); }); break;
    // The logarithm of 0 is given as the lowest finite float instead of minus infinity, so that
    // multiplying it by 0 later does not make a NaN.
    case kOpLog:
      src(0, &a);
      splat([&](int l) {
        float x = std::fabs(A->c[3][l]);
        return x != 0.0f ? std::log2(x) : -std::numeric_limits<float>::max();
      });
      break;
    // A 1.x shader gets the parts separately: w = 2.5 gives (4, 0.5, about 5.66, 1), that is
    // 2^floor(w), the fraction, 2^w and 1. From 2.0 on the full value is copied to each component.
    case kOpExpp:
      src(0, &a);
      for (int l = 0; l < L; ++l) {
        float w = A->c[3][l], fl = std::floor(w);
        r.c[0][l] = std::exp2(fl), r.c[1][l] = w - fl, r.c[2][l] = std::exp2(w), r.c[3][l] = 1.0f;
      }
      if (program_->major >= 2) splat([&](int l) { return r.c[2][l]; });
      break;
    // The 1.x form splits |w| into exponent and mantissa. frexp returns a mantissa from 0.5 up to
    // 1, so it is doubled and the exponent lowered by one: 10 is 0.625 * 2^4, giving 3 and 1.25.
    // Zero gives mantissa 0 and the lowest finite float as logarithm.
    case kOpLogp:
      src(0, &a);
      for (int l = 0; l < L; ++l) {
        float x = std::fabs(A->c[3][l]);
        int e = 0;
        float m = x != 0.0f ? std::frexp(x, &e) * 2.0f : 0.0f;
        float lg = x != 0.0f ? std::log2(x) : -std::numeric_limits<float>::max();
        r.c[0][l] = static_cast<float>(e - 1), r.c[1][l] = m, r.c[2][l] = lg, r.c[3][l] = 1.0f;
      }
      if (program_->major >= 2) splat([&](int l) { return r.c[2][l]; });
      break;
    // Rounds down rather than towards zero, so negative inputs also give a non-negative fraction:
    // -0.25 becomes 0.75.
    case kOpFrc: src(0, &a); each([&](int k, int l) { return A->c[k][l] - std::floor(A->c[k][l]); }); break;
    case kOpAbs: src(0, &a); each([&](int k, int l) { return std::fabs(A->c[k][l]); }); break;
    case kOpSgn:
      src(0, &a);
      each([&](int k, int l) { float x = A->c[k][l]; return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); });
      break;
    case kOpDp3:
      src(0, &a), src(1, &b);
      splat([&](int l) { return A->c[0][l] * B->c[0][l] + A->c[1][l] * B->c[1][l] + A->c[2][l] * B->c[2][l]; });
      break;
    case kOpDp4:
      src(0, &a), src(1, &b);
      splat([&](int l) {
        return A->c[0][l] * B->c[0][l] + A->c[1][l] * B->c[1][l] + A->c[2][l] * B->c[2][l] + A->c[3][l] * B->c[3][l];
      });
      break;
    case kOpDp2add:
      src(0, &a), src(1, &b), src(2, &c);
      splat([&](int l) { return A->c[0][l] * B->c[0][l] + A->c[1][l] * B->c[1][l] + C->c[0][l]; });
      break;
    case kOpPow:
      src(0, &a), src(1, &b);
      splat([&](int l) { return std::pow(std::fabs(A->c[3][l]), B->c[3][l]); });
      break;
    // x is the diffuse term, y the specular base and w the power, held to about +-128. A surface
    // facing away (x not above 0) gets neither term, and the specular term needs y above 0 as
    // well, which also keeps pow away from negative bases.
    case kOpLit:
      src(0, &a);
      for (int l = 0; l < L; ++l) {
        float x = A->c[0][l], y = A->c[1][l], power = Clamp(A->c[3][l], -127.9961f, 127.9961f);
        r.c[0][l] = 1.0f, r.c[3][l] = 1.0f, r.c[1][l] = 0.0f, r.c[2][l] = 0.0f;
        if (x > 0.0f) {
          r.c[1][l] = x;
          if (y > 0.0f) r.c[2][l] = std::pow(y, power);
        }
      }
      break;
    case kOpDst:
      src(0, &a), src(1, &b);
      for (int l = 0; l < L; ++l)
        r.c[0][l] = 1.0f, r.c[1][l] = A->c[1][l] * B->c[1][l], r.c[2][l] = A->c[2][l], r.c[3][l] = B->c[3][l];
      break;
    case kOpLrp:
      src(0, &a), src(1, &b), src(2, &c);
      each([&](int k, int l) { return C->c[k][l] + A->c[k][l] * (B->c[k][l] - C->c[k][l]); });
      break;
    case kOpCrs:
      src(0, &a), src(1, &b);
      for (int l = 0; l < L; ++l) {
        r.c[0][l] = A->c[1][l] * B->c[2][l] - A->c[2][l] * B->c[1][l];
        r.c[1][l] = A->c[2][l] * B->c[0][l] - A->c[0][l] * B->c[2][l];
        r.c[2][l] = A->c[0][l] * B->c[1][l] - A->c[1][l] * B->c[0][l];
        r.c[3][l] = 0.0f;
      }
      break;
    // The scale comes from x, y and z but is applied to w too: (3, 0, 4, 5) has d = 25 and becomes
    // (0.6, 0, 0.8, 1). A zero vector gets a huge finite factor, so its x, y and z stay 0 instead
    // of turning into NaN.
    case kOpNrm:
      src(0, &a);
      for (int l = 0; l < L; ++l) {
        float d = A->c[0][l] * A->c[0][l] + A->c[1][l] * A->c[1][l] + A->c[2][l] * A->c[2][l];
        float f = d > 0.0f ? 1.0f / std::sqrt(d) : std::numeric_limits<float>::max();
        for (int k = 0; k < 4; ++k) r.c[k][l] = A->c[k][l] * f;
      }
      break;
    // 3.0 shaders take the angle from the first swizzled component, older ones from the fourth.
    // The cosine goes to x and the sine to y.
    case kOpSincos:
      src(0, &a);
      for (int l = 0; l < L; ++l) {
        float x = A->c[program_->major >= 3 ? 0 : 3][l];
        r.c[0][l] = std::cos(x), r.c[1][l] = std::sin(x), r.c[2][l] = 0.0f, r.c[3][l] = 0.0f;
      }
      break;
    case kOpM4x4:
    case kOpM4x3:
    case kOpM3x4:
    case kOpM3x3:
    case kOpM3x2: {
      // The name gives columns, then rows: m4x3 takes 4-component products with 3 consecutive
      // registers. Components past the last row are 0.
      int rows = (op == kOpM4x4 || op == kOpM3x4) ? 4 : (op == kOpM3x2 ? 2 : 3);
      int cols = (op == kOpM4x4 || op == kOpM4x3) ? 4 : 3;
      src(0, &a);
      for (int row = 0; row < 4; ++row) std::fill(r.c[row], r.c[row] + L, 0.0f);
      for (int row = 0; row < rows; ++row) {
        // The operand names the first matrix row, and further rows are the registers after it.
        // They go through Source because the constant cached by Configure covers the first row
        // alone. r is separate from the registers, so the destination may also be the vector.
        ShaderOperand m = ins.src[1];
        m.index = static_cast<uint16_t>(m.index + row);
        Source(m, &b);
        vb = View(b);
        for (int l = 0; l < L; ++l) {
          float s = 0.0f;
          for (int k = 0; k < cols; ++k) s += A->c[k][l] * B->c[k][l];
          r.c[row][l] = s;
        }
      }
      break;
    }
    // cnd picks on a > 0.5 and cmp below on a >= 0. A NaN fails either test and selects the third
    // source.
    case kOpCnd:
      src(0, &a), src(1, &b), src(2, &c);
      each([&](int k, int l) { return A->c[k][l] > 0.5f ? B->c[k][l] : C->c[k][l]; });
      break;
    case kOpCmp:
      src(0, &a), src(1, &b), src(2, &c);
      each([&](int k, int l) { return A->c[k][l] >= 0.0f ? B->c[k][l] : C->c[k][l]; });
      break;
    case kOpBem: {
      src(0, &a), src(1, &b);
      const float* m = bump_ ? bump_[ins.dest.index] : nullptr;
      for (int l = 0; l < L; ++l) {
        float du = B->c[0][l], dv = B->c[1][l];
        r.c[0][l] = A->c[0][l] + (m ? m[0] * du + m[2] * dv : 0.0f);
        r.c[1][l] = A->c[1][l] + (m ? m[1] * du + m[3] * dv : 0.0f);
        r.c[2][l] = A->c[2][l], r.c[3][l] = A->c[3][l];
      }
      break;
    }
    // A lane's result depends on its neighbours, unlike the instructions that Direct accepts, so
    // the result is built in r and stored by Write.
    case kOpDsx:
    case kOpDsy:
      src(0, &a);
      each([&](int k, int l) { return Derivative(A->c[k], l, op == kOpDsy); });
      break;
    case kOpSetp:
      src(0, &a), src(1, &b);
      each([&](int k, int l) { return Test(ins.control, A->c[k][l], B->c[k][l]) ? 1.0f : 0.0f; });
      break;
    case kOpTexcoord:
      // ps_1_4 copies its source and sets w to 1, unless the source was divided by z or w. Earlier
      // versions turn the coordinate register into a colour: x, y and z held to 0..1, and w set to
      // 1.
      if (program_->minor == 4) {
        src(0, &r);
        if (ins.src[0].modifier != kSrcDz && ins.src[0].modifier != kSrcDw) std::fill(r.c[3], r.c[3] + L, 1.0f);
      } else {
        r = texture[ins.dest.index];
        each([&](int k, int l) { return k == 3 ? 1.0f : Clamp(r.c[k][l], 0.0f, 1.0f); });
      }
      break;
    case kOpTexkill: {
      // The operand to test is encoded as the destination. ps_1_x looks at x, y and z, later
      // versions at w too. A negative component clears the lane in the caller's alive array; the
      // lane mask is left alone, so the lane goes on executing and its neighbours can still take
      // differences from it.
      const ShaderVec* v = DestRegister(ins.dest, 0);
      int comps = ps1x_ ? 3 : 4;
      for (int l = 0; l < n_; ++l) {
        if (!mask_[l]) continue;
        for (int k = 0; k < comps; ++k)
          if (v && v->c[k][l] < 0.0f) alive_[l] = 0;
      }
      return;
    }
    case kOpTex:
    case kOpTexldl:
    case kOpTexldd:
      Texture(ins, pc);
      return;
    default:
      if (program_->pixel && op >= kOpTexbem && op <= kOpTexdepth) {
        TextureAddress(ins, pc);
        return;
      }
      return;
  }
  // Cases that used direct have stored their result already.
  if (!direct) Write(ins, r);
}

// Fills one 0 or 1 per lane from a single component, in the form that Run combines with its lane
// masks by bitwise and.
void ShaderVM::Compare(uint8_t control, const ShaderVec& a, const ShaderVec& b, int component, uint8_t* out) {
  for (int l = 0; l < L; ++l) out[l] = Test(control, a.c[component][l], b.c[component][l]) ? 1 : 0;
}

// Runs the program for lanes 0 to n - 1; Configure must have been called and the input registers
// filled. alive is the caller's: texkill clears entries in it and nothing here sets them, so it
// has to be initialised. Returns false when the instruction budget runs out or ifs nest too
// deeply, in which case the outputs may be incomplete.
bool ShaderVM::Run(int n, uint8_t* alive) {
  n_ = std::min(n, L);
  alive_ = alive;
  padRows_ = 0;
  loopCounter_ = 0;
  if (n_ == L) {
    std::memset(mask_, 1, L);
  } else {
    // Lanes past n start switched off, and no later step switches them on, as masks are derived
    // from this one by narrowing or restoring.
    for (int l = 0; l < L; ++l) mask_[l] = l < n_ ? 1 : 0;
  }
  const std::vector<ShaderInstruction>& code = program_->code;
  const int size = static_cast<int>(code.size());
  Frame* frames = frames_.get();
  int depth = 0;
  int calls = 0;
  auto any = [&](const uint8_t* m) {
    for (int l = 0; l < L; ++l)
      if (m[l]) return true;
    return false;
  };
  // Lanes a break took out of the innermost loop.
  auto loopBroken = [&]() -> const uint8_t* {
    // An else or endif rebuilds the mask from the one saved when its if opened. A break inside the
    // if happened after that, so its lanes must be taken out again. The search passes over
    // enclosing ifs and stops at a call.
    for (int f = depth - 1; f >= 0; --f) {
      if (frames[f].kind == Frame::kLoop) return frames[f].broken;
      if (frames[f].kind == Frame::kCall) return nullptr;
    }
    return nullptr;
  };
  auto scalarBool = [&](const ShaderOperand& op, uint8_t* out) {
    ShaderVec v;
    // The condition is the first component after swizzle and modifier, so a negated predicate is
    // already inverted here.
    Source(op, &v);
    for (int l = 0; l < L; ++l) out[l] = v.c[0][l] != 0.0f ? 1 : 0;
  };

  // Without flow control the mask cannot change, so the operations made by Prepare run instead of
  // this loop, with no mask checks or budget. full_ is set so that generic operations may store
  // whole rows.
  if (straight_) {
    full_ = true;
    if (n_ > 0) RunOperations();
    return true;
  }
  int pc = 0;
  int budget = kInstructionBudget;
  bool maskKnown = false, live = false;
  while (pc < size) {
    // Counts each instruction passed through, including flow control, so a loop with an empty body
    // is bounded too.
    if (--budget < 0) return false;
    const ShaderInstruction& ins = code[pc];
    // Subroutines lie behind mainEnd. They may be entered by a call but not by running on from the
    // main program.
    if (calls == 0 && pc >= program_->mainEnd) break;
    if (FlowControl(ins.opcode)) maskKnown = false;
    switch (ins.opcode) {
      case kOpIf:
      case kOpIfc: {
        if (depth >= kMaxFrames) return false;
        Frame& f = frames[depth++];
        f.kind = Frame::kIf;
        std::memcpy(f.saved, mask_, L);
        if (ins.opcode == kOpIf) {
          scalarBool(ins.src[0], f.cond);
        } else {
          ShaderVec a, b;
          Source(ins.src[0], &a);
          Source(ins.src[1], &b);
          Compare(ins.control, a, b, 0, f.cond);
        }
        for (int l = 0; l < L; ++l) mask_[l] = f.saved[l] & f.cond[l];
        // jump names the instruction after the matching else or endif. Stepping back by one lands
        // on that else or endif itself, which has to run to set the mask or close the frame: with
        // the else at 9, jump is 10 and pc becomes 9.
        pc = any(mask_) ? pc + 1 : ins.jump - 1;
        continue;
      }
      case kOpElse: {
        Frame& f = frames[depth - 1];
        const uint8_t* broken = loopBroken();
        // Lanes that entered the if but failed its condition. The frame stays open for endif, and
        // if no lane is left the jump lands on that endif.
        for (int l = 0; l < L; ++l) mask_[l] = f.saved[l] & !f.cond[l] & (broken ? !broken[l] : 1);
        pc = any(mask_) ? pc + 1 : ins.jump - 1;
        continue;
      }
      case kOpEndif: {
        // The one place where an if's frame is taken off in normal flow, which is why both
        // branches must pass through here even with no lane active.
        Frame& f = frames[--depth];
        const uint8_t* broken = loopBroken();
        for (int l = 0; l < L; ++l) mask_[l] = f.saved[l] & (broken ? !broken[l] : 1);
        ++pc;
        continue;
      }
      case kOpLoop:
      case kOpRep: {
        // loop names aL first and the integer constant second; rep has just the constant. Its
        // components are the iteration count, the first aL and the step.
        const int* i = constants_->i[ins.src[ins.opcode == kOpLoop ? 1 : 0].index];
        int count = std::min(std::max(i[0], 0), kMaxLoopIterations);
        if (count == 0 || !any(mask_) || depth >= kMaxFrames) {
          // No frame was opened, so the jump goes past the end instruction, which would otherwise
          // close a frame belonging to something else.
          pc = ins.jump;
          continue;
        }
        Frame& f = frames[depth++];
        f.kind = Frame::kLoop;
        std::memcpy(f.saved, mask_, L);
        std::memset(f.broken, 0, L);
        f.start = pc;
        f.count = count;
        f.iteration = 0;
        // Nested loops each have their own aL. A rep leaves the enclosing loop's value visible and
        // unchanged by using step 0.
        f.savedCounter = loopCounter_;
        if (ins.opcode == kOpLoop) {
          loopCounter_ = std::min(std::max(i[1], 0), kMaxLoopStart);
          f.step = std::min(std::max(i[2], kMinLoopStep), kMaxLoopStep);
        } else {
          f.step = 0;
        }
        ++pc;
        continue;
      }
      case kOpEndloop:
      case kOpEndrep: {
        Frame& f = frames[depth - 1];
        ++f.iteration;
        loopCounter_ += f.step;
        // Starting from saved brings back lanes that an unfinished if in the body had switched
        // off; lanes that broke out stay off.
        for (int l = 0; l < L; ++l) mask_[l] = f.saved[l] & !f.broken[l];
        if (f.iteration < f.count && any(mask_)) {
          // Goes to the first instruction of the body. Running the loop instruction again would
          // open a second frame. For the constant (3, 0, 2) the body sees aL 0, 2 and 4, and the
          // third pass makes iteration equal to count.
          pc = f.start + 1;
        } else {
          // Lanes that broke out join in again once the loop is over.
          std::memcpy(mask_, f.saved, L);
          loopCounter_ = f.savedCounter;
          --depth;
          ++pc;
        }
        continue;
      }
      case kOpBreak:
      case kOpBreakc:
      case kOpBreakp: {
        uint8_t cond[L];
        if (ins.opcode == kOpBreak) {
          std::memset(cond, 1, L);
        } else if (ins.opcode == kOpBreakp) {
          scalarBool(ins.src[0], cond);
        } else {
          ShaderVec a, b;
          Source(ins.src[0], &a);
          Source(ins.src[1], &b);
          Compare(ins.control, a, b, 0, cond);
        }
        // Ifs inside the loop are passed over to reach its frame. The leaving lanes are recorded
        // there as well as masked out, because the ifs in between will rebuild the mask as they
        // close.
        for (int fi = depth - 1; fi >= 0; --fi) {
          if (frames[fi].kind != Frame::kLoop) continue;
          for (int l = 0; l < L; ++l) {
            uint8_t leaving = mask_[l] & cond[l];
            frames[fi].broken[l] |= leaving;
            mask_[l] &= static_cast<uint8_t>(!leaving);
          }
          break;
        }
        // There is no jump, even when no lane remains: the ifs still open must close in order.
        // Instructions up to the end of the loop are stepped over because live is false.
        ++pc;
        continue;
      }
      case kOpCall:
      case kOpCallnz: {
        uint8_t cond[L];
        if (ins.opcode == kOpCallnz) {
          // callnz puts the label first and the condition second.
          scalarBool(ins.src[1], cond);
        } else {
          std::memset(cond, 1, L);
        }
        int target = program_->labels[ins.src[0].index];
        // At most eight calls may be open at once. A call beyond that, or with the frame stack
        // full, is stepped over.
        if (depth >= kMaxFrames || calls >= 8) {
          ++pc;
          continue;
        }
        Frame& f = frames[depth++];
        f.kind = Frame::kCall;
        std::memcpy(f.saved, mask_, L);
        f.returnPc = pc + 1;
        for (int l = 0; l < L; ++l) mask_[l] &= cond[l];
        // No lane wants the call, so its frame is undone at once; calls has not been raised yet.
        if (!any(mask_)) {
          std::memcpy(mask_, f.saved, L);
          --depth;
          ++pc;
          continue;
        }
        ++calls;
        pc = target;
        continue;
      }
      case kOpRet:
      case kOpLabel: {
        // Outside a call, a ret ends the program: pc = size makes the loop condition fail. Inside
        // one, reaching the next label ends the subroutine just as ret does.
        if (calls == 0) {
          pc = size;
          continue;
        }
        while (depth > 0 && frames[depth - 1].kind != Frame::kCall) --depth;
        // Frames that the subroutine left open were dropped above, so this one is the call's. Its
        // mask brings back the lanes that callnz left out.
        Frame& f = frames[--depth];
        std::memcpy(mask_, f.saved, L);
        --calls;
        pc = f.returnPc;
        continue;
      }
      default:
        // The active lanes change only at flow control.
        if (!maskKnown) {
          // live is whether at least one lane is on; full_ is whether all lanes of the block are,
          // which lets Direct and Write store whole rows. Both hold until the next flow control
          // instruction, so a run of arithmetic tests the mask once.
          live = any(mask_);
          full_ = !std::memchr(mask_, 0, static_cast<size_t>(n_));
          maskKnown = true;
        }
        if (live) Execute(ins, pc);
        ++pc;
        continue;
    }
  }
  return true;
}

namespace {

// The operations that RunOperationsBody carries out itself. kRunGeneric stands for the rest, which
// are handed to Execute.
enum OperationKind : uint8_t {
  kRunGeneric = 0, kRunMov, kRunAdd, kRunSub, kRunMul, kRunMad, kRunMin, kRunMax, kRunSlt, kRunSge, kRunFrc,
  kRunAbs, kRunLrp, kRunCmp, kRunCnd, kRunDp3, kRunDp4, kRunDp2add, kRunRcp, kRunRsq, kRunTexld,
};

// The operation of an opcode and whether it computes each component from
// the same component of its sources (else one value for every component).
bool OperationOf(int opcode, uint8_t* kind, bool* componentwise) {
  struct Entry {
    int opcode;
    OperationKind kind;
    bool componentwise;
  };
  // The componentwise flag has to agree with the use of each or splat for the same kind in
  // RunOperationsBody: ShareRows decides from it which source rows are still needed, and
  // PrepareOperation which results to hold back. Texture reads are not listed, as PrepareOperation
  // recognises them itself.
  static const Entry kTable[] = {
      {kOpMov, kRunMov, true},     {kOpAdd, kRunAdd, true}, {kOpSub, kRunSub, true}, {kOpMul, kRunMul, true},
      {kOpMad, kRunMad, true},     {kOpMin, kRunMin, true}, {kOpMax, kRunMax, true}, {kOpSlt, kRunSlt, true},
      {kOpSge, kRunSge, true},     {kOpFrc, kRunFrc, true}, {kOpAbs, kRunAbs, true}, {kOpLrp, kRunLrp, true},
      {kOpCmp, kRunCmp, true},     {kOpCnd, kRunCnd, true}, {kOpDp3, kRunDp3, false}, {kOpDp4, kRunDp4, false},
      {kOpDp2add, kRunDp2add, false}, {kOpRcp, kRunRcp, false}, {kOpRsq, kRunRsq, false},
  };
  for (const Entry& e : kTable)
    if (e.opcode == opcode) {
      *kind = e.kind;
      *componentwise = e.componentwise;
      return true;
    }
  return false;
}

}  // namespace

// Turns a program without flow control into a flat list of operations whose sources and
// destinations are already resolved to row pointers. One with flow control gets an empty list and
// stays with the loop in Run.
void ShaderVM::Prepare() {
  const std::vector<ShaderInstruction>& code = program_->code;
  const int end = std::min(program_->mainEnd, static_cast<int>(code.size()));
  straight_ = true;
  for (int pc = 0; pc < end; ++pc) straight_ = straight_ && !FlowControl(code[pc].opcode);
  operations_.clear();
  constantRowBits_.clear();
  // colorWritten_ then gathers, per colour output, the components written without a predicate. For
  // programs with flow control it stays 0, since a write there may be skipped.
  std::fill(colorWritten_, colorWritten_ + 4, 0);
  if (!straight_) return;
  for (int pc = 0; pc < end; ++pc) {
    const ShaderInstruction& ins = code[pc];
    const ShaderOperand& d = ins.dest;
    if (ins.hasDest && !ins.predicated && !d.relative && d.type == kRegColorOut && d.index < 4)
      colorWritten_[d.index] |= d.mask;
    if (ins.opcode == kOpNop || ins.opcode == kOpPhase) continue;
    Operation op;
    // A refused instruction may have left op half filled, so it is reset before being marked for
    // Execute.
    if (!PrepareOperation(ins, pc, &op)) op = Operation(), op.kind = kRunGeneric, op.pc = pc;
    operations_.push_back(op);
  }
  // Skipped when temporaries must remain readable after the run, and in ps_1_x, where the colour
  // result is itself left in r0 and a last write would look unread.
  if (!keepTemps_ && !ps1x_) ShareRows();
}

// A row of the prepared constants holding `row`'s value (every lane of a
// constant operand's row is the same).
const float* ShaderVM::SharedConstant(const float* row) {
  uint32_t bits;
  // Bit patterns are compared rather than floats: 0 and -0 get separate rows, and a NaN finds its
  // own row again.
  std::memcpy(&bits, row, sizeof bits);
  size_t i = 0;
  while (i < constantRowBits_.size() && constantRowBits_[i] != bits) ++i;
  // Row i is component i % 4 of vector i / 4, so value 5 is component 1 of vector 1. There is room
  // because Configure allows one vector, four rows, per constant operand.
  float* shared = constantRows_[i / 4].c[i % 4];
  if (i == constantRowBits_.size()) {
    constantRowBits_.push_back(bits);
    std::memcpy(shared, row, sizeof(float) * L);
  }
  return shared;
}

// Temporaries the operations write before they read them move to rows
// shared by temporaries whose lives do not overlap; writes nobody reads are
// dropped, and a temporary copied into an output at its last use is
// computed in the output. Registers that Execute or Source reach by name
// stay where they are.
void ShaderVM::ShareRows() {
  // Rows are numbered register * 4 + component: r2.y is row 9.
  const int kRows = 32 * 4;
  const uintptr_t base = reinterpret_cast<uintptr_t>(temp[0].c[0]);
  auto rowOf = [&](const float* p) {
    // Maps a row pointer back to its number, or -1 for a row outside temp. The addresses are
    // compared as integers because ordering pointers into unrelated arrays is not defined.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return p && a >= base && a < base + sizeof temp ? static_cast<int>((a - base) / (sizeof(float) * L)) : -1;
  };
  // Whether an operation reads component k of its sources.
  auto reads = [](const Operation& op, int, int k) {
    // A componentwise operation reads a source just where it writes. For the others, all four
    // source rows count as read once something is written; that may keep a row longer than needed
    // but does not lose one.
    if (op.componentwise) return op.dest[k] != nullptr;
    return op.kind == kRunTexld || op.dest[0] || op.dest[1] || op.dest[2] || op.dest[3];
  };
  // A pinned row keeps its place in temp because something reaches it by register number at run
  // time.
  bool pinned[kRows] = {}, sampled[kRows] = {};
  const std::vector<ShaderInstruction>& code = program_->code;
  auto pin = [&](const ShaderOperand& o) {
    if (o.type != kRegTemp) return;
    for (int k = 0; k < 4; ++k)
      if (o.relative) std::fill(pinned, pinned + kRows, true);
      else if (o.index < 32) pinned[o.index * 4 + k] = true;
  };
  for (const Operation& op : operations_) {
    const ShaderInstruction& ins = code[op.pc];
    // Generic operations run through Execute, which looks registers up by number; the sources
    // marked in prepare are likewise read by Source.
    if (op.kind == kRunGeneric) {
      pin(ins.dest);
      for (int s = 0; s < ins.sourceCount && s < 4; ++s) pin(ins.src[s]);
    }
    for (int s = 0; s < 3; ++s)
      if (op.prepare & (1u << s)) pin(ins.src[s]);
  }
  // Positions in operations_, or -1 for none. As the program is straight, a lower position means
  // earlier in time.
  int firstWrite[kRows], firstRead[kRows], lastRead[kRows], lastUse[kRows];
  // Run again after each change to the list, because removing an operation moves the positions
  // behind it.
  auto scan = [&]() {
    std::fill(firstWrite, firstWrite + kRows, -1);
    std::fill(firstRead, firstRead + kRows, -1);
    std::fill(lastRead, lastRead + kRows, -1);
    std::fill(lastUse, lastUse + kRows, -1);
    for (int i = 0; i < static_cast<int>(operations_.size()); ++i) {
      const Operation& op = operations_[i];
      if (op.kind == kRunGeneric) continue;
      for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 4; ++k) {
          const int r = reads(op, s, k) ? rowOf(op.src[s][k]) : -1;
          if (r < 0) continue;
          if (firstRead[r] < 0) firstRead[r] = i;
          lastRead[r] = lastUse[r] = i;
        }
      for (int k = 0; k < 4; ++k) {
        const int r = rowOf(op.dest[k]);
        if (r < 0) continue;
        if (firstWrite[r] < 0) firstWrite[r] = i;
        lastUse[r] = i;
        // (Texture reads write whole registers straight.)
        sampled[r] = sampled[r] || op.kind == kRunTexld;
      }
    }
  };
  scan();
  bool own[kRows];
  // A row may move if its first access is a write. The comparison is strict: add r0, r0, r1 as the
  // first use reads the old r0 in the same operation, so that row has to stay in temp.
  for (int r = 0; r < kRows; ++r)
    own[r] = !pinned[r] && firstWrite[r] >= 0 && (firstRead[r] < 0 || firstRead[r] > firstWrite[r]);

  // Writes of own rows read by no later operation, from the last back.
  bool live[kRows] = {};
  for (int i = static_cast<int>(operations_.size()) - 1; i >= 0; --i) {
    Operation& op = operations_[i];
    if (op.kind == kRunGeneric) continue;
    for (int k = 0; k < 4; ++k) {
      const int r = rowOf(op.dest[k]);
      if (r < 0 || !own[r]) continue;
      // A dropped component gets a null destination, which also ends the need for its sources, so
      // whole chains of unread work disappear on this backward pass. Texture reads keep their rows
      // because sampling straight into the destination needs all four.
      if (!live[r] && op.kind != kRunTexld) op.dest[k] = nullptr;
      // The write is handled before the operation's own reads: above this point the old value is
      // wanted only if this operation or an overwriting-free path reads it, and the loop below
      // marks the rows it does read.
      live[r] = false;
    }
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < 4; ++k) {
        const int r = reads(op, s, k) ? rowOf(op.src[s][k]) : -1;
        if (r >= 0) live[r] = true;
      }
  }

  // mov of own rows, each read there last, into rows no other operation
  // touches: the rows' operations write the output instead.
  scan();
  // In mul r0, v0, c0 followed by mov oC0, r0, the mul can write oC0 itself and the mov goes away.
  for (size_t m = 0; m < operations_.size(); ++m) {
    const Operation& mov = operations_[m];
    if (mov.kind != kRunMov || mov.saturate || mov.staged) continue;
    bool rename = true;
    for (int k = 0; k < 4 && rename; ++k) {
      if (!mov.dest[k]) continue;
      const int r = rowOf(mov.src[0][k]);
      // The target must lie outside the temporaries, and the mov must be the last use of the
      // source row; a later reader would find the row no longer written.
      rename = rowOf(mov.dest[k]) < 0 && r >= 0 && own[r] && firstWrite[r] >= 0 &&
               lastUse[r] == static_cast<int>(m);
      // One source row cannot be renamed to two outputs, so mov oC0, r0.xxxx stays as it is.
      for (int j = 0; j < k && rename; ++j) rename = !mov.dest[j] || mov.src[0][j] != mov.src[0][k];
      for (size_t i = 0; i < operations_.size() && rename; ++i) {
        if (i == m) continue;
        const Operation& op = operations_[i];
        for (int c = 0; c < 4; ++c)
          rename = rename && op.dest[c] != mov.dest[k] && op.src[0][c] != mov.dest[k] &&
                   op.src[1][c] != mov.dest[k] && op.src[2][c] != mov.dest[k];
      }
    }
    if (!rename) continue;
    // Copied because erasing shifts the elements that mov refers to.
    const Operation copy = mov;
    operations_.erase(operations_.begin() + static_cast<ptrdiff_t>(m));
    for (Operation& op : operations_) {
      if (op.kind == kRunGeneric) continue;
      for (int k = 0; k < 4; ++k) {
        if (!copy.dest[k]) continue;
        for (int c = 0; c < 4; ++c) {
          // Reads between the first write and the mov follow the renaming as well, so they find
          // the value in the output row.
          if (op.dest[c] == copy.src[0][k]) op.dest[c] = copy.dest[k];
          for (int s = 0; s < 3; ++s)
            if (op.src[s][c] == copy.src[0][k]) op.src[s][c] = copy.dest[k];
        }
      }
    }
    scan();
    // The next operation now stands at position m. For m = 0 the unsigned value wraps and the
    // loop's ++m brings it back to 0.
    --m;
  }

  // Rows given out at a row's first write, taken back after its last use
  // (after the operation's own rows are given out, so that no operation
  // writes a row another of its operands reads).
  const int count = static_cast<int>(operations_.size());
  auto shared = [&](int r) { return r >= 0 && own[r] && firstWrite[r] >= 0; };
  int assigned[kRows];
  std::fill(assigned, assigned + kRows, -1);
  std::vector<int> spare;
  int rows = 0;
  // Walks the operations in order, keeping the free rows in spare. If a mul fills rows 0 to 3 and
  // the next add reads them for the last time, the add gets rows 4 to 7, and rows 0 to 3 are free
  // for the operation after it.
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations_[i];
    if (op.kind == kRunGeneric) continue;
    for (int k = 0; k < 4; ++k) {
      const int r = rowOf(op.dest[k]);
      if (!shared(r) || firstWrite[r] != i || assigned[r] >= 0) continue;
      if (spare.empty()) {
        assigned[r] = rows++;
      } else {
        assigned[r] = spare.back();
        spare.pop_back();
      }
    }
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < 4; ++k) {
        const int r = rowOf(s < 3 ? op.src[s][k] : op.dest[k]);
        if (shared(r) && lastUse[r] == i && assigned[r] >= 0) {
          spare.push_back(assigned[r]);
          // One operation may name a row several times; clearing lastUse keeps the row from
          // entering spare twice, which would hand it to two temporaries at once.
          lastUse[r] = -1;   // (taken back once)
        }
      }
  }
  // Rounds up to whole vectors: 5 rows need 2. The buffer has to reach its size before row() gives
  // out pointers into it.
  const size_t vecs = static_cast<size_t>(rows + 3) / 4;
  if (tempRowCapacity_ < vecs) tempRows_.reset(new ShaderVec[vecs]), tempRowCapacity_ = vecs;
  auto row = [&](int a) { return tempRows_[a / 4].c[a % 4]; };
  for (Operation& op : operations_) {
    if (op.kind == kRunGeneric) continue;
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < 4; ++k) {
        const int r = rowOf(op.src[s][k]);
        if (shared(r) && assigned[r] >= 0) op.src[s][k] = row(assigned[r]);
      }
    for (int k = 0; k < 4; ++k) {
      const int r = rowOf(op.dest[k]);
      if (shared(r)) op.dest[k] = row(assigned[r]);
    }
  }
  // Comes last, because it judges whether a result is private by its lying in tempRows_.
  Fuse();
}

// A mul or mad whose result only the next operation (add, sub, mul, min
// or max, same components) reads, as its first or second source, runs
// with it: the result stays in registers.
void ShaderVM::Fuse() {
  // Rows in tempRows_ are reached through operation pointers and by nothing else, so the list
  // shows every reader. A row in a named register may have other readers.
  auto sharedRow = [&](const float* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(tempRows_.get());
    return p && b && a >= b && a < b + sizeof(ShaderVec) * tempRowCapacity_;
  };
  for (size_t i = 0; i + 1 < operations_.size(); ++i) {
    Operation& p = operations_[i];
    const Operation& c = operations_[i + 1];
    auto plain = [](const Operation& op) { return !op.saturate && !op.staged && !op.prepare && !op.feeds; };
    if ((p.kind != kRunMul && p.kind != kRunMad) || !plain(p) || !plain(c)) continue;
    if (c.kind != kRunAdd && c.kind != kRunSub && c.kind != kRunMul && c.kind != kRunMin && c.kind != kRunMax)
      continue;
    // This operation is already the second half of a pair and will be run along with the one
    // before it.
    if (i > 0 && operations_[i - 1].feeds) continue;
    // j is the source of c that takes p's result. For mul r0, v0, c0 and add r0, r0, c1 it is 0,
    // and the pair runs as v0 * c0 + c1.
    int j = -1;
    for (int s = 0; s < 2 && j < 0; ++s) {
      bool reads = false;
      for (int k = 0; k < 4; ++k) reads = reads || (c.dest[k] && c.src[s][k] == p.dest[k]);
      if (reads) j = s;
    }
    bool ok = j >= 0;
    for (int k = 0; k < 4 && ok; ++k) {
      // Both must write the same components, since Fused loops over the destinations of the second
      // and stores nothing for the first.
      if (!p.dest[k] != !c.dest[k]) ok = false;
      if (!p.dest[k]) continue;
      // The result read as source j of the same component only, and
      // stored nowhere another operation could read it.
      ok = ok && c.src[j][k] == p.dest[k] && (sharedRow(p.dest[k]) || c.dest[k] == p.dest[k]);
      for (int n = 0; n < 4 && ok; ++n) {
        // The result may appear once per component, at source j. Elsewhere it would have to be
        // read from its row, which a fused pair does not fill.
        ok = c.src[1 - j][n] != p.dest[k] && (n == k || c.src[j][n] != p.dest[k]);
        // (c writes component k before p's sources for n are read.)
        for (int s = 0; s < 3 && ok && n != k; ++s) ok = p.src[s][n] != c.dest[k];
      }
      // A later reader of p's row would also miss the value. The search is not needed when c
      // overwrites that same row, because later operations then see c's result.
      for (size_t later = i + 2; later < operations_.size() && ok && c.dest[k] != p.dest[k]; ++later) {
        const Operation& op = operations_[later];
        for (int n = 0; n < 4; ++n)
          for (int s = 0; s < 3; ++s) ok = ok && op.src[s][n] != p.dest[k];
      }
    }
    // 1 means the result goes to the first source of the next operation and 2 to the second; 0
    // means no fusing.
    if (ok) p.feeds = static_cast<uint8_t>(1 + j);
  }
}

// Resolves an instruction to row pointers, or returns false to leave it to Execute, possibly with
// op partly filled. The refusals keep out whatever Write would do beyond a store and saturation,
// so RunOperationsBody can store rows directly.
bool ShaderVM::PrepareOperation(const ShaderInstruction& ins, int pc, Operation* op) {
  bool componentwise = false;
  if (ins.opcode == kOpTex && !ps1x_ && ins.control == 0 && ins.sourceCount == 2) {
    // A plain 2D read without a level of detail: sampled straight from the
    // coordinate rows.
    const int unit = ins.src[1].index;
    const Sampler* s = unit < samplerCount_ ? samplers_[unit] : nullptr;
    // Unbound, cube and level-dependent reads need the handling in Sample. The samplers are
    // examined here, not at run time.
    if (!s || !s->Bound() || s->Cube() || s->NeedsLod()) return false;
    op->kind = kRunTexld;
    op->unit = static_cast<uint8_t>(unit);
  } else if (!OperationOf(ins.opcode, &op->kind, &componentwise)) {
    return false;
  }
  const ShaderOperand& d = ins.dest;
  // What Write does beyond a store (other than saturation) stays with it.
  if (!ins.hasDest || ins.shift != 0 || ins.predicated || d.relative || ins.sourceCount > 3) return false;
  if (ps1x_ && (d.type == kRegTemp || d.type == kRegTexture)) return false;
  if (d.type == kRegPredicate || (!program_->pixel && d.type == kRegAddr)) return false;
  ShaderVec* dest = DestRegister(d, 0);
  if (!dest) return false;
  op->pc = pc;
  op->saturate = ins.saturate;
  op->componentwise = componentwise;
  // A null destination means the component is masked off; later passes and the lane loops test for
  // it.
  for (int k = 0; k < 4; ++k) op->dest[k] = d.mask & (1u << k) ? dest->c[k] : nullptr;
  // (texld's second source names its sampler.)
  const int sources = op->kind == kRunTexld ? 1 : ins.sourceCount;
  for (int i = 0; i < sources; ++i) {
    const ShaderOperand& s = ins.src[i];
    const int slot = constantSlot_[static_cast<size_t>(pc) * 4 + i];
    // An unmodified register is read where it lies, and its swizzle turns into a choice of row
    // pointers that costs nothing at run time. The rest are built in prepared_ before each
    // execution.
    const ShaderVec* reg = !s.relative && s.modifier == kSrcNone ? Stored(s) : nullptr;
    for (int k = 0; k < 4; ++k) {
      if (slot >= 0) {
        // Equal constants share a row, so fewer distinct rows are touched as the operations run.
        op->src[i][k] = SharedConstant(constantOperands_[slot].c[k]);
      } else if (reg) {
        op->src[i][k] = reg->c[s.swizzle[k]];
      } else {
        op->src[i][k] = prepared_[i].c[k];
      }
    }
    // One bit per source that Source must evaluate first: a negated second source sets the value
    // 2.
    if (slot < 0 && !reg) op->prepare |= static_cast<uint8_t>(1u << i);
  }
  // Sources the operation lacks stand on its first, so that the lane loops'
  // row offsets always point into a register.
  for (int i = std::max(sources, 1); i < 3; ++i)
    for (int k = 0; k < 4; ++k) op->src[i][k] = op->src[0][k];
  // Component k is written before component j > k is computed: results
  // are held back when a later component reads a row written earlier.
  if (componentwise)
    for (int k = 0; k < 4; ++k)
      for (int j = k + 1; j < 4; ++j)
        for (int i = 0; i < ins.sourceCount; ++i)
          if (op->dest[k] && op->dest[j] && op->src[i][j] == op->dest[k]) op->staged = true;
  return true;
}

namespace {

// Lanes4: one SSE2 vector; Lanes8: one AVX2 vector. Comparisons give a
// mask of all ones per true lane.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
// Integer vectors with as many elements as the float ones, which is the type a vector comparison
// yields.
typedef int32_t Mask4 __attribute__((vector_size(16)));
typedef int32_t Mask8 __attribute__((vector_size(32)));
// Gives templates over the lane type the mask type of the same width.
template <class V>
struct MaskFor;
template <>
struct MaskFor<Lanes4> {
  typedef Mask4 Type;
};
template <>
struct MaskFor<Lanes8> {
  typedef Mask8 Type;
};
template <class V>
using MaskOf = typename MaskFor<V>::Type;

template <class V>
RASTER_ALWAYS_INLINE void LoadLanes(V* v, const float* p) {
  // memcpy makes no demand on alignment or on the pointer's type, and compiles to a plain vector
  // load.
  std::memcpy(v, p, sizeof *v);
}
template <class V>
RASTER_ALWAYS_INLINE void StoreLanes(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
// m ? x : y per lane.
template <class V>
RASTER_ALWAYS_INLINE void Select(V* r, const MaskOf<V>& m, const V& x, const V& y) {
  *r = reinterpret_cast<V>((m & reinterpret_cast<MaskOf<V>>(x)) | (~m & reinterpret_cast<MaskOf<V>>(y)));
}

}  // namespace

template <class V, class Saturate>
RASTER_ALWAYS_INLINE bool ShaderVM::PlainBody(const Operation& op, Saturate) {
  // 4 lanes for SSE2 or 8 for AVX2.
  const int kStep = static_cast<int>(sizeof(V) / sizeof(float));
  const V zero = {}, one = zero + 1.0f, half = zero + 0.5f;
  auto finish = [&](V* r) RASTER_INLINE_LAMBDA {
    // Saturate is a type, so this test is settled at compile time. The first select sends a NaN to
    // 0 because zero < NaN is false, as Clamp does, and so it has to come before the upper bound.
    if (!Saturate::value) return;
    Select(r, zero < *r, *r, zero);
    Select(r, *r < one, *r, one);
  };
  // Component by component: f(&r, a, b, c) with the sources' lanes of the
  // group at a, b, c.
  auto each = [&](auto f) RASTER_INLINE_LAMBDA {
    // Stores as it goes, group by group. That is right when a component reads its own destination
    // row; operations whose later components read rows written earlier are marked staged and do
    // not come here.
    for (int k = 0; k < 4; ++k) {
      float* out = op.dest[k];
      if (!out) continue;
      const float* a = op.src[0][k];
      const float* b = op.src[1][k];
      const float* c = op.src[2][k];
#pragma GCC unroll 16
      for (int l = 0; l < L; l += kStep) {
        V r;
        f(&r, a + l, b + l, c + l);
        finish(&r);
        StoreLanes(out + l, r);
      }
    }
  };
  // One value for every component written: computed into the first row
  // written, then copied to the others (each group reads only its own
  // lanes, so the rows read are unchanged until the copies).
  auto splat = [&](auto f) RASTER_INLINE_LAMBDA {
    float* first = nullptr;
    // The first written row doubles as the buffer for the value.
    for (int k = 0; k < 4 && !first; ++k) first = op.dest[k];
    if (!first) return;
#pragma GCC unroll 16
    for (int l = 0; l < L; l += kStep) {
      V r;
      f(&r, l);
      finish(&r);
      StoreLanes(first + l, r);
    }
    for (int k = 0; k < 4; ++k)
      if (op.dest[k] && op.dest[k] != first)
#pragma GCC unroll 16
        for (int l = 0; l < L; l += kStep) {
          V r;
          LoadLanes(&r, first + l);
          StoreLanes(op.dest[k] + l, r);
        }
  };
  const float* const* A = op.src[0];
  const float* const* B = op.src[1];
  const float* const* C = op.src[2];
  // Returns whether the kind was handled. frc, rsq and texture reads are not, and fall through to
  // the scalar loops in RunOperationsBody.
  switch (op.kind) {
    case kRunMov: each([](V* r, const float* a, const float*, const float*) RASTER_INLINE_LAMBDA { LoadLanes(r, a); }); return true;
    case kRunAdd:
      each([](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a), LoadLanes(&y, b);
        *r = x + y;
      });
      return true;
    case kRunSub:
      each([](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a), LoadLanes(&y, b);
        *r = x - y;
      });
      return true;
    case kRunMul:
      each([](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a), LoadLanes(&y, b);
        *r = x * y;
      });
      return true;
    case kRunMad:
      each([](V* r, const float* a, const float* b, const float* c) RASTER_INLINE_LAMBDA {
        V x, y, z;
        LoadLanes(&x, a), LoadLanes(&y, b), LoadLanes(&z, c);
        *r = x * y + z;
      });
      return true;
    case kRunLrp:
      each([](V* r, const float* a, const float* b, const float* c) RASTER_INLINE_LAMBDA {
        V x, y, z;
        LoadLanes(&x, a), LoadLanes(&y, b), LoadLanes(&z, c);
        *r = z + x * (y - z);
      });
      return true;
    // (The selects below are the processors' min and max, NaN and signed
    // zero results included.)
    case kRunMin:   // b < a ? b : a
      // The operand order matters for NaN: a false comparison picks a, so min(1, NaN) is 1 and
      // min(NaN, 1) is NaN, as std::min gives in the scalar loops.
      each([](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a), LoadLanes(&y, b);
        *r = y < x ? y : x;
      });
      return true;
    case kRunMax:   // a < b ? b : a
      each([](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a), LoadLanes(&y, b);
        *r = x < y ? y : x;
      });
      return true;
    case kRunSlt:
      each([&](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a), LoadLanes(&y, b);
        Select(r, x < y, one, zero);
      });
      return true;
    case kRunSge:
      each([&](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a), LoadLanes(&y, b);
        Select(r, x >= y, one, zero);
      });
      return true;
    case kRunAbs:
      each([](V* r, const float* a, const float*, const float*) RASTER_INLINE_LAMBDA {
        V x;
        LoadLanes(&x, a);
        // Clears the sign bit and keeps the other 31, which is the absolute value for each float,
        // NaN included.
        const MaskOf<V> magnitude = MaskOf<V>{} + 0x7FFFFFFF;
        *r = reinterpret_cast<V>(reinterpret_cast<MaskOf<V>>(x) & magnitude);
      });
      return true;
    case kRunCmp:
      each([&](V* r, const float* a, const float* b, const float* c) RASTER_INLINE_LAMBDA {
        V x, y, z;
        LoadLanes(&x, a), LoadLanes(&y, b), LoadLanes(&z, c);
        Select(r, x >= zero, y, z);
      });
      return true;
    case kRunCnd:
      each([&](V* r, const float* a, const float* b, const float* c) RASTER_INLINE_LAMBDA {
        V x, y, z;
        LoadLanes(&x, a), LoadLanes(&y, b), LoadLanes(&z, c);
        Select(r, x > half, y, z);
      });
      return true;
    // (The rows in locals, which no store can change.)
    case kRunDp3: {
      // The products are added from left to right, the same order as in the scalar form.
      const float *a0 = A[0], *a1 = A[1], *a2 = A[2], *b0 = B[0], *b1 = B[1], *b2 = B[2];
      splat([&](V* r, int l) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a0 + l), LoadLanes(&y, b0 + l);
        *r = x * y;
        LoadLanes(&x, a1 + l), LoadLanes(&y, b1 + l);
        *r = *r + x * y;
        LoadLanes(&x, a2 + l), LoadLanes(&y, b2 + l);
        *r = *r + x * y;
      });
      return true;
    }
    case kRunDp4: {
      const float *a0 = A[0], *a1 = A[1], *a2 = A[2], *a3 = A[3], *b0 = B[0], *b1 = B[1], *b2 = B[2], *b3 = B[3];
      splat([&](V* r, int l) RASTER_INLINE_LAMBDA {
        V x, y;
        LoadLanes(&x, a0 + l), LoadLanes(&y, b0 + l);
        *r = x * y;
        LoadLanes(&x, a1 + l), LoadLanes(&y, b1 + l);
        *r = *r + x * y;
        LoadLanes(&x, a2 + l), LoadLanes(&y, b2 + l);
        *r = *r + x * y;
        LoadLanes(&x, a3 + l), LoadLanes(&y, b3 + l);
        *r = *r + x * y;
      });
      return true;
    }
    case kRunDp2add: {
      const float *a0 = A[0], *a1 = A[1], *b0 = B[0], *b1 = B[1], *c0 = C[0];
      splat([&](V* r, int l) RASTER_INLINE_LAMBDA {
        V x, y, z;
        LoadLanes(&x, a0 + l), LoadLanes(&y, b0 + l);
        *r = x * y;
        LoadLanes(&x, a1 + l), LoadLanes(&y, b1 + l), LoadLanes(&z, c0 + l);
        *r = *r + x * y + z;
      });
      return true;
    }
    case kRunRcp: {   // x == 1 ? 1 : 1 / x
      const float* a3 = A[3];
      splat([&](V* r, int l) RASTER_INLINE_LAMBDA {
        V x;
        LoadLanes(&x, a3 + l);
        // The division is carried out for each lane and the select then replaces the lanes where x
        // is 1, so there is no branch.
        Select(r, x == one, one, one / x);
      });
      return true;
    }
    default:
      return false;
  }
}

// The arithmetic of the prepared operations, written straight into the
// destination: every source lane of a group is read before the group is
// stored, so a register may be read and written by the same instruction.
// Selects and clamps keep the scalar forms' results (NaN included).
template <class V>
RASTER_ALWAYS_INLINE bool ShaderVM::Plain(const Operation& op) {
  // (Saturation is a compile-time choice, so the lane loops test nothing.)
  return op.saturate ? PlainBody<V>(op, std::true_type()) : PlainBody<V>(op, std::false_type());
}

template <class V>
RASTER_ALWAYS_INLINE void ShaderVM::Fused(const Operation& first, const Operation& next) {
  // Runs a pair marked by Fuse in one pass: the first result stays in a register and its own
  // destination is not written. The loop covers the components of the second operation, which Fuse
  // has checked to be the same as the first's.
  const int kStep = static_cast<int>(sizeof(V) / sizeof(float));
  // f(&r, a, b, c): first's arithmetic; g(&o, x, y): next's, the result
  // at source j.
  auto run = [&](auto f, auto g, auto j) RASTER_INLINE_LAMBDA {
    for (int k = 0; k < 4; ++k) {
      float* out = next.dest[k];
      if (!out) continue;
      const float *a = first.src[0][k], *b = first.src[1][k], *c = first.src[2][k];
      const float* other = next.src[1 - decltype(j)::value][k];
#pragma GCC unroll 16
      for (int l = 0; l < L; l += kStep) {
        V r, t, o;
        f(&r, a + l, b + l, c + l);
        LoadLanes(&t, other + l);
        // j is a compile-time constant, so the side on which the result enters is fixed in each
        // instance. It matters for sub, and for min and max when a NaN is involved.
        if (decltype(j)::value == 0) {
          g(&o, r, t);
        } else {
          g(&o, t, r);
        }
        StoreLanes(out + l, o);
      }
    }
  };
  auto second = [&](auto f) RASTER_INLINE_LAMBDA {
    auto with = [&](auto g) RASTER_INLINE_LAMBDA {
      // Turns the run-time value of feeds into the compile-time position: 1 is the first source, 2
      // the second.
      if (first.feeds == 1) {
        run(f, g, std::integral_constant<int, 0>());
      } else {
        run(f, g, std::integral_constant<int, 1>());
      }
    };
    // Fuse lets through add, sub, mul, min and max as second operations, so the default case is
    // max.
    switch (next.kind) {
      case kRunAdd: with([](V* o, const V& x, const V& y) RASTER_INLINE_LAMBDA { *o = x + y; }); break;
      case kRunSub: with([](V* o, const V& x, const V& y) RASTER_INLINE_LAMBDA { *o = x - y; }); break;
      case kRunMul: with([](V* o, const V& x, const V& y) RASTER_INLINE_LAMBDA { *o = x * y; }); break;
      case kRunMin: with([](V* o, const V& x, const V& y) RASTER_INLINE_LAMBDA { *o = y < x ? y : x; }); break;
      default: with([](V* o, const V& x, const V& y) RASTER_INLINE_LAMBDA { *o = x < y ? y : x; }); break;  // max
    }
  };
  if (first.kind == kRunMul) {
    second([](V* r, const float* a, const float* b, const float*) RASTER_INLINE_LAMBDA {
      V x, y;
      LoadLanes(&x, a), LoadLanes(&y, b);
      *r = x * y;
    });
  } else {
    second([](V* r, const float* a, const float* b, const float* c) RASTER_INLINE_LAMBDA {
      V x, y, z;
      LoadLanes(&x, a), LoadLanes(&y, b), LoadLanes(&z, c);
      *r = x * y + z;
    });
  }
}

// Runs the list from Prepare in order for the current block. An operation takes the fastest way
// open to it: fused with its successor, through Plain as vectors, or through the scalar loops at
// the end. Generic ones go back to Execute.
template <class V>
RASTER_ALWAYS_INLINE void ShaderVM::RunOperationsBody() {
  const std::vector<ShaderInstruction>& code = program_->code;
  for (size_t i = 0; i < operations_.size(); ++i) {
    const Operation& op = operations_[i];
    if (op.feeds) {
      // The pair counts as two entries, so the index moves past the second one.
      Fused<V>(op, operations_[++i]);
      continue;
    }
    if (op.kind == kRunGeneric) {
      Execute(code[op.pc], op.pc);
      continue;
    }
    // Done just before the operation because the registers involved may have been written by
    // earlier ones in this same run.
    if (op.prepare)
      for (int i = 0; i < 3; ++i)
        if (op.prepare & (1u << i)) Source(code[op.pc].src[i], &prepared_[i]);
    // A staged operation such as mov r0, r0.yxzw must not store x before y has been read, so it
    // skips the vector path and keeps its results in rows until each component is computed.
    if (!op.staged && Plain<V>(op)) continue;
    // (Local copies of the rows, which no store can change, so the lane
    // loops vectorise.)
    const float* A[4] = {op.src[0][0], op.src[0][1], op.src[0][2], op.src[0][3]};
    const float* B[4] = {op.src[1][0], op.src[1][1], op.src[1][2], op.src[1][3]};
    const float* C[4] = {op.src[2][0], op.src[2][1], op.src[2][2], op.src[2][3]};
    alignas(32) float rows[4][L];
    // (Results go through local rows, which alias no operand, so the lane
    // loops vectorise; every row is 32-byte aligned, so copies move whole
    // vectors.)
    auto copy = [](float* to, const float* from) RASTER_INLINE_LAMBDA {
      // A promise to the compiler and not a check: both rows have to be 32-byte aligned, which
      // holds for register rows and for the local ones.
      float* out = static_cast<float*>(__builtin_assume_aligned(to, 32));
      const float* in = static_cast<const float*>(__builtin_assume_aligned(from, 32));
      for (int l = 0; l < L; ++l) out[l] = in[l];
    };
    auto finish = [&](float* row) RASTER_INLINE_LAMBDA {
      // With 0 as the first argument of std::max, a NaN fails the comparison and becomes 0,
      // matching the vector form. Swapping the arguments would let it through.
      if (op.saturate)
        for (int l = 0; l < L; ++l) row[l] = std::min(std::max(0.0f, row[l]), 1.0f);
    };
    auto each = [&](auto f) RASTER_INLINE_LAMBDA {
      for (int k = 0; k < 4; ++k) {
        if (!op.dest[k]) continue;
        float* row = rows[k];
        for (int l = 0; l < L; ++l) row[l] = f(k, l);
        finish(row);
        // Unless staged, a component is stored as soon as it is finished; otherwise they are
        // stored together below.
        if (!op.staged) copy(op.dest[k], row);
      }
      if (op.staged)
        for (int k = 0; k < 4; ++k)
          if (op.dest[k]) copy(op.dest[k], rows[k]);
    };
    auto splat = [&](auto f) RASTER_INLINE_LAMBDA {
      // One row is enough, as the single value goes to each written component.
      float* row = rows[0];
      for (int l = 0; l < L; ++l) row[l] = f(l);
      finish(row);
      for (int k = 0; k < 4; ++k)
        if (op.dest[k]) copy(op.dest[k], row);
    };
    switch (op.kind) {
      case kRunMov: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l]; }); break;
      case kRunAdd: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l] + B[k][l]; }); break;
      case kRunSub: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l] - B[k][l]; }); break;
      case kRunMul: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l] * B[k][l]; }); break;
      case kRunMad: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l] * B[k][l] + C[k][l]; }); break;
      case kRunMin: each([&](int k, int l) RASTER_INLINE_LAMBDA { return std::min(A[k][l], B[k][l]); }); break;
      case kRunMax: each([&](int k, int l) RASTER_INLINE_LAMBDA { return std::max(A[k][l], B[k][l]); }); break;
      case kRunSlt: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l] < B[k][l] ? 1.0f : 0.0f; }); break;
      case kRunSge: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l] >= B[k][l] ? 1.0f : 0.0f; }); break;
      case kRunFrc: each([&](int k, int l) RASTER_INLINE_LAMBDA { return A[k][l] - std::floor(A[k][l]); }); break;
      case kRunAbs: each([&](int k, int l) RASTER_INLINE_LAMBDA { return std::fabs(A[k][l]); }); break;
      case kRunLrp: each([&](int k, int l) RASTER_INLINE_LAMBDA { return C[k][l] + A[k][l] * (B[k][l] - C[k][l]); }); break;
      // (Both rows read, so the selects need no branches.)
      case kRunCmp:
        each([&](int k, int l) RASTER_INLINE_LAMBDA {
          const float x = B[k][l], y = C[k][l];
          return A[k][l] >= 0.0f ? x : y;
        });
        break;
      case kRunCnd:
        each([&](int k, int l) RASTER_INLINE_LAMBDA {
          const float x = B[k][l], y = C[k][l];
          return A[k][l] > 0.5f ? x : y;
        });
        break;
      case kRunDp3:
        splat([&](int l) RASTER_INLINE_LAMBDA { return A[0][l] * B[0][l] + A[1][l] * B[1][l] + A[2][l] * B[2][l]; });
        break;
      case kRunDp4:
        splat([&](int l) RASTER_INLINE_LAMBDA { return A[0][l] * B[0][l] + A[1][l] * B[1][l] + A[2][l] * B[2][l] + A[3][l] * B[3][l]; });
        break;
      case kRunDp2add: splat([&](int l) RASTER_INLINE_LAMBDA { return A[0][l] * B[0][l] + A[1][l] * B[1][l] + C[0][l]; }); break;
      case kRunRcp:
        splat([&](int l) RASTER_INLINE_LAMBDA {
          float x = A[3][l];
          return x == 1.0f ? 1.0f : 1.0f / x;
        });
        break;
      case kRunRsq:
        splat([&](int l) RASTER_INLINE_LAMBDA {
          float x = std::fabs(A[3][l]);
          return x == 1.0f ? 1.0f : 1.0f / std::sqrt(x);
        });
        break;
      case kRunTexld: {
        // Lanes past the block's own are zero, as Sample leaves them.
        const int lanes = quads_ ? L : n_;
        // Straight into a whole destination that is not the coordinate.
        bool direct = !op.saturate;
        // Sampling straight into the destination needs four rows to write and must not overwrite
        // the coordinates while they are being read: texld r0, r0, s0 takes the other path,
        // through the local rows.
        for (int k = 0; k < 4; ++k) direct = direct && op.dest[k] && op.dest[k] != A[0] && op.dest[k] != A[1];
        if (direct) {
          samplers_[op.unit]->Sample(A[0], A[1], nullptr, lanes, op.dest);
          for (int k = 0; k < 4; ++k) std::fill(op.dest[k] + lanes, op.dest[k] + L, 0.0f);
          break;
        }
        float* const out[4] = {rows[0], rows[1], rows[2], rows[3]};
        samplers_[op.unit]->Sample(A[0], A[1], nullptr, lanes, out);
        for (int k = 0; k < 4; ++k) {
          // The sampler fills four components; those that are masked off are left out here.
          if (!op.dest[k]) continue;
          std::fill(rows[k] + lanes, rows[k] + L, 0.0f);
          finish(rows[k]);
          copy(op.dest[k], rows[k]);
        }
        break;
      }
      default: break;
    }
  }
}

// The operations are compiled twice, for the SSE2 baseline and for AVX2.
void ShaderVM::RunOperations() {
#if defined(RASTER_AVX2_COPIES)
  // Asked once and then remembered, as in Execute. The choice is made per block rather than per
  // operation.
  static const bool avx2 = ProcessorHasAvx2();
  if (avx2) {
    RunOperationsAvx2();
    return;
  }
#endif
  RunOperationsBody<Lanes4>();
}

#if defined(RASTER_AVX2_COPIES)
// The body is inlined here, so that the 8-lane vectors are compiled with AVX2 enabled.
RASTER_TARGET_AVX2 void ShaderVM::RunOperationsAvx2() { RunOperationsBody<Lanes8>(); }
#endif

}  // namespace raster
