// SPIR-V to Direct3D 9 shader tokens. The optimised module has one
// function; its structured selections are flattened into selects (every
// block runs, under the condition of reaching it). Where the profile has
// dynamic flow control (vs_2_x, ps_2_x, 3.0), loops the optimiser could not
// unroll become rep/breakc and selections marked [branch] become
// if/else/endif around their flattened blocks. Where the profile has static
// flow control (vs_2_0 and later, ps_2_x, ps_3_0), branches on a bool
// constant become if bN and loops counting from 0 up to an int constant
// rep iN. Values live in virtual registers that a linear scan maps onto the
// profile's temporaries at the end.
#include "Hlsl.h"

#include <spirv/unified1/GLSL.std.450.h>
#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace D3DXShader {
namespace {

// Register files of the token format.
enum : int {
  // The file number picks a register together with the profile, so 3 is both the address register
  // of vertex shaders and the texture coordinates of ps_2_x, and 6 is both oT# before 3.0 and o#
  // from 3.0 on. kVirtual lies outside the five bits the token format has for a file, so Allocate
  // must have replaced it before Tokens runs.
  kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kTexture = 3, kRastOut = 4, kAttrOut = 5, kTexCrdOut = 6,
  kOutput = 6, kConstInt = 7, kColorOut = 8, kDepthOut = 9, kSampler = 10, kConstBool = 14, kLoopCounter = 15,
  kMisc = 17,
  kVirtual = 100,
};

enum : DWORD {
  // These numbers go unchanged into the low bits of the instruction tokens. Limits and the sampler
  // search in Run also switch on them.
  kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kRsq = 7, kDp3 = 8, kDp4 = 9, kMin = 10,
  kMax = 11, kSlt = 12, kSge = 13, kExp = 14, kLog = 15, kLrp = 18, kFrc = 19, kDcl = 31, kPow = 32, kCrs = 33,
  kNrm = 36, kSinCos = 37, kMova = 46, kTexkill = 65, kTex = 66, kDef = 81, kCmp = 88, kDp2add = 90, kDsx = 91,
  kDsy = 92, kTexldl = 95, kLoop = 27, kEndloop = 29, kRep = 38, kEndrep = 39, kIf = 40, kIfc = 41, kElse = 42, kEndif = 43, kBreak = 44,
  kBreakc = 45, kDefi = 48,
};

// Comparisons of ifc and breakc.
enum : DWORD { kNotEqual = 5 };

// Carries an error text out of any depth of the translation. SpirvToTokens catches this type and
// turns it into its `message`, so a helper can give up without passing a status back through its
// callers.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Being noreturn, it lets functions with a result end in a call of Fail without a return after it.
[[noreturn]] void Fail(const std::string& message) { throw Failure(message); }

// A source: a register, a swizzle per component, negation.
struct Src {
  int file = kTemp;
  int index = 0;
  // swz[i] is the component read for position i, 0 to 3, packed by Tokens into two bits each. The
  // default reads xyzw in place.
  uint8_t swz[4] = {0, 1, 2, 3};
  bool neg = false;
  bool relative = false;  // index + a0.x (byLoop: + aL)
  bool byLoop = false;
  bool invert = false;    // a bool register's "not" modifier
  // Picks through the swizzle already there, so steps into a vector compose: on a source reading
  // .zyx, Component(0) reads z in all four positions. Negation and the relative flags are kept.
  Src Component(int c) const {
    Src s = *this;
    for (int i = 0; i < 4; ++i) s.swz[i] = swz[c];
    return s;
  }
  // Flips the flag instead of setting it, so negating twice gives the first source back, as
  // happens for a - (-b).
  Src Negated() const {
    Src s = *this;
    s.neg = !neg;
    return s;
  }
};

// Bit c of `mask` lets the instruction write component c, so 0x7 writes xyz and leaves w as it
// was. `sat` clamps the result to 0..1 as part of the instruction.
struct Dst {
  int file = kTemp;
  int index = 0;
  int mask = 0xF;
  bool sat = false;
};

// One instruction before encoding. With `hasDst` false, Tokens writes no destination for code and
// Allocate does not look at `dst`. Declarations also set it false, yet their `dst` is written, by
// the loop over decls_.
struct Ins {
  DWORD op = 0;
  DWORD control = 0;
  bool hasDst = true;
  Dst dst;
  std::vector<Src> src;
  std::vector<DWORD> raw;  // dcl/def payload written as is
};

// A value of the module: a vector of `n` components (scalars n = 1), a
// matrix as columns or rows, a reference into the constant registers, or a
// sampler.
struct Value {
  // The kind says which of the fields below count. A kVector can be read by instructions at once.
  // A kUniform is just an address that Descend narrows without emitting code, and LoadUniform
  // turns it into a vector or a matrix.
  enum Kind { kNone, kVector, kMatrix, kUniform, kSamplerRef, kBool } kind = kNone;
  Src src;
  int n = 1;
  // For a matrix of 4 columns with 3 components, `lines` holds 4 values of width 3, or with byRows
  // 3 values of width 4. Transposing therefore only flips byRows, and Column and Row hide the
  // difference from their callers.
  std::vector<Value> lines;   // matrix columns (byRows false) or rows
  bool byRows = false;
  uint32_t type = 0;          // uniform: type id; matrix: type id
  int offset = 0;             // uniform: byte offset
  bool rowMajor = false;      // uniform: layout of the matrices below
  int matrixStride = 16;
  int sampler = 0;
  bool cube = false;
  // The dynamic part of an address: the register read is offset / 16 plus relIndex times
  // relStride. There is room for one such index, so Descend refuses a second.
  Src relIndex;               // uniform: dynamic register index (relative)
  bool relative = false;
  int relStride = 0;          // registers per step of relIndex
  // 0 means an ordinary float constant. This does not clash with a register file, since the two
  // files stored here are 7 and 14.
  int intFile = 0;            // uniform: kConstBool or kConstInt for a bool or int constant
  int intRegister = 0;
};

// Which fields hold something depends on `op`. `element` also serves for the pointee of a pointer
// and the image type of a sampled image.
struct Type {
  spv::Op op = spv::OpNop;
  uint32_t element = 0;       // vector/matrix/array/pointer element
  int count = 0;              // vector components, matrix columns, array length
  uint32_t storage = 0;
  std::vector<uint32_t> members;
  int arrayStride = 0;
  int dim = 0;                // image dimension
};

// Layout of one structure member, from its decorations. The defaults stand in where a member has
// no entry in members_.
struct Member {
  int offset = 0;
  bool rowMajor = false;
  int matrixStride = 16;
};

// The position in the table is the usage number written into dcl tokens, so the order must not
// change. The name must come in upper case and without its trailing digits: for "TEXCOORD3" the
// callers pass "TEXCOORD" and get 5. Unknown names give -1, which the callers turn into an error.
int UsageOf(const std::string& name) {
  static const char* names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",   "PSIZE",
                                "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
  for (int i = 0; i < 14; ++i)
    if (name == names[i]) return i;
  if (name == "SV_POSITION") return 0;
  if (name == "SV_TARGET") return 10;
  if (name == "SV_DEPTH") return 12;
  return -1;
}

// One object translates one module, once. Run has ReadModule collect types and constants and hand
// the entry function to Function, which fills code_ with instructions on virtual registers. Then
// the outputs are written, the samplers declared, the registers allocated, the limits checked and
// the tokens encoded. The module words and `integers` are held by reference and must outlive the
// object.
class BackEnd {
 public:
  BackEnd(const std::vector<uint32_t>& words, const Version& v, const IntegerConstants& integers)
      : words_(words), v_(v), integers_(integers) {}

  std::vector<DWORD> Run();

 private:
  // Module.
  const std::vector<uint32_t>& words_;
  Version v_;
  const IntegerConstants& integers_;
  std::map<uint32_t, Type> types_;
  // Bools are kept as 1 or 0 and ints as floats too, because the shader's own arithmetic runs on
  // float registers.
  std::map<uint32_t, std::vector<float>> constants_;  // scalars and composites, flattened
  std::map<uint32_t, uint32_t> constantType_;
  std::map<uint32_t, uint32_t> varType_;              // variable -> pointer type
  std::map<uint32_t, std::string> semantic_;
  std::map<uint32_t, int> builtin_, binding_;
  std::map<std::pair<uint32_t, uint32_t>, Member> members_;
  std::map<std::pair<uint32_t, uint32_t>, std::string> memberNames_;
  // Keyed by structure type and member number. Descend and Function look here to tell a b# or i#
  // constant from one in the c# registers.
  std::map<std::pair<uint32_t, uint32_t>, IntegerConstant> integerMembers_;  // bool and int constants
  uint32_t glslStd_ = 0;
  uint32_t entry_ = 0;
  // Result id to value. Get adds constants here when they are first read, and LoadInput adds input
  // variables under the variable's own id.
  std::map<uint32_t, Value> values_;

  // Code.
  std::vector<Ins> code_;
  std::vector<Ins> decls_;
  int nextVirtual_ = 0;
  // The c# registers the shader's constants occupy. Literal steps around them, so the set must be
  // complete before the first literal is made.
  std::set<int> uniformRegisters_;
  std::vector<std::vector<float>> defs_;  // literal registers (up to 4 floats each)
  std::vector<int> defIndex_;
  int nextInput_ = 0, nextOutput_ = 0;
  std::map<uint32_t, Value> outputs_;     // output variable -> current value
  std::map<uint32_t, Src> storeRegister_;    // output variable -> register, when flow control is kept
  // Positions are indices into code_. Instructions are only appended, and nothing may be inserted
  // before a recorded range without moving it, or Allocate would stretch the wrong live ranges.
  std::vector<std::pair<int, int>> loopRanges_;  // first and last instruction of each kept loop
  std::set<uint32_t> loopCounters_;              // loop indices that are aL (loop aL, iN)
  bool usesRep_ = false;  // a loop that breaks itself: rep over repCount_ (255 turns)
  int repCount_ = 0;
  std::vector<uint32_t> outputOrder_;

  bool Pixel() const { return v_.pixel; }
  int Model() const { return v_.Number(); }

  // Instructions.
  Src NewVirtual() {
    // Numbers are handed out once and not reused; sharing of real registers is left to Allocate. A
    // virtual register that no instruction touches costs nothing.
    Src s;
    s.file = kVirtual;
    s.index = nextVirtual_++;
    return s;
  }
  // Takes over just the register. Swizzle and negation belong to reading and have no place in a
  // destination.
  static Dst DstOf(const Src& s, int mask) {
    Dst d;
    d.file = s.file;
    d.index = s.index;
    d.mask = mask;
    return d;
  }
  void Emit(DWORD op, Dst d, std::vector<Src> src, DWORD control = 0) {
    Ins i;
    i.op = op;
    i.dst = d;
    i.src = std::move(src);
    i.control = control;
    code_.push_back(std::move(i));
  }
  // Flow control: no destination.
  void Flow(DWORD op, std::vector<Src> src = {}, DWORD control = 0) {
    Emit(op, Dst(), std::move(src), control);
    code_.back().hasDst = false;
  }
  // The first n components: Mask(3) is 7, and Mask(0) is 0.
  static int Mask(int n) { return (1 << n) - 1; }
  Value Vec(const Src& s, int n) {
    Value v;
    v.kind = Value::kVector;
    v.src = s;
    v.n = n;
    return v;
  }
  // A new virtual register written by one instruction over n components.
  Value Op(DWORD op, int n, std::vector<Src> src, bool sat = false) {
    Src r = NewVirtual();
    Dst d = DstOf(r, Mask(n));
    d.sat = sat;
    Emit(op, d, std::move(src));
    return Vec(r, n);
  }
  // Per component, for the scalar instructions (rcp, rsq, exp, log, pow).
  Value Scalar(DWORD op, const Value& a, const Value* b = nullptr) {
    // These instructions read one component and repeat the result, so a vector takes one
    // instruction per component, all writing parts of one register. A scalar second operand serves
    // every turn: pow(v.xyz, 2) gives three pow with the same exponent.
    Src r = NewVirtual();
    for (int c = 0; c < a.n; ++c) {
      std::vector<Src> src = {a.src.Component(c)};
      if (b) src.push_back(b->src.Component(b->n == 1 ? 0 : c));
      Emit(op, DstOf(r, 1 << c), src);
    }
    return Vec(r, a.n);
  }

  // Literals live in def registers.
  Src Literal(const std::vector<float>& values);
  Src Literal(float f) { return Literal(std::vector<float>{f}); }
  Value LiteralValue(const std::vector<float>& values) { return Vec(Literal(values), (int)values.size()); }
  // A scalar may sit in a register of which just one component was written. Repeating that
  // component keeps a wider instruction from reading the unwritten ones.
  Src Broadcast(const Value& v, int n) const {
    if (v.n == 1 && n > 1) return v.src.Component(0);
    return v.src;
  }

  // Module reading.
  void ReadModule();
  const Type& TypeOf(uint32_t id) const {
    auto it = types_.find(id);
    if (it == types_.end()) Fail("X3000: unknown type in the compiled module");
    return it->second;
  }
  // Types other than vectors count as 1, matrices included, so matrix code asks for the components
  // of t.element.
  int Components(uint32_t type) const {
    const Type& t = TypeOf(type);
    if (t.op == spv::OpTypeVector) return t.count;
    return 1;
  }
  int RegistersOf(uint32_t type, bool rowMajor) const;
  void MarkUniforms();
  Value Descend(Value base, uint32_t indexId, bool literal);
  Value Get(uint32_t id);
  Value LoadUniform(const Value& ref);
  Value LoadInteger(const Value& ref);
  Value Column(const Value& m, int i);
  Value Row(const Value& m, int j);

  // Declarations and I/O.
  void Declare(int file, int index, int usage, int usageIndex, int mask);
  Value LoadInput(uint32_t var);
  void DeclareOutputs();

  // Instructions of the module.
  void Function(size_t begin, size_t end);
  Value Instruction(spv::Op op, const uint32_t* w, int count, uint32_t type);
  Value Ext(uint32_t op, const uint32_t* args, int count, uint32_t type);
  Value Compare(spv::Op op, const Value& a, const Value& b);
  Value Select(const Value& c, const Value& a, const Value& b);
  Value Dot(const Value& a, const Value& b);
  void DotInto(const Src& r, int component, const Value& a, const Value& b);
  Value GreaterEqualZero(const Value& x, bool less);
  // The logic helpers rely on bools being exactly 0 or 1: 1 - c inverts, the product is "and", the
  // maximum is "or". A condition with another value would break these and Select.
  Value Not(const Value& c) { return Op(kAdd, c.n, {c.src.Negated(), Literal(1.f)}); }
  Value And(const Value& a, const Value& b) { return Op(kMul, a.n, {a.src, b.src}); }
  Value Or(const Value& a, const Value& b) { return Op(kMax, a.n, {a.src, b.src}); }
  Value Sample(spv::Op op, const uint32_t* w, int count);

  // Output.
  void Allocate();
  void Limits() const;
  std::vector<DWORD> Tokens() const;
};

// Walks the module once. After five header words, an instruction's first word holds its length in
// the upper 16 bits and its opcode in the lower 16. SPIR-V defines types, constants and variables
// before the functions, so one pass is enough.
void BackEnd::ReadModule() {
  if (words_.size() < 5 || words_[0] != spv::MagicNumber) Fail("X3000: internal error: not a SPIR-V module");
  for (size_t at = 5; at < words_.size();) {
    uint32_t count = words_[at] >> 16;
    auto op = (spv::Op)(words_[at] & 0xFFFF);
    // A length of zero would keep the loop in place for good, and one past the end would read
    // beyond the module.
    if (count == 0 || at + count > words_.size()) Fail("X3000: internal error: malformed module");
    const uint32_t* w = &words_[at];
    switch (op) {
      case spv::OpExtInstImport:
        if (std::strcmp((const char*)(w + 2), "GLSL.std.450") == 0) glslStd_ = w[1];
        break;
      case spv::OpEntryPoint:
        entry_ = w[2];
        break;
      case spv::OpDecorate:
        if (w[2] == spv::DecorationBuiltIn) builtin_[w[1]] = (int)w[3];
        if (w[2] == spv::DecorationBinding) binding_[w[1]] = (int)w[3];
        // Decorations come before the type they describe, so this creates the entry early. The
        // type cases below therefore set single fields; assigning a whole new Type would lose the
        // stride.
        if (w[2] == spv::DecorationArrayStride) types_[w[1]].arrayStride = (int)w[3];
        break;
      case spv::OpMemberName:
        memberNames_[{w[1], w[2]}] = (const char*)(w + 3);
        break;
      case spv::OpDecorateString:
        if (w[2] == spv::DecorationUserSemantic) semantic_[w[1]] = (const char*)(w + 3);
        break;
      case spv::OpMemberDecorate: {
        Member& m = members_[{w[1], w[2]}];
        if (w[3] == spv::DecorationOffset) m.offset = (int)w[4];
        if (w[3] == spv::DecorationRowMajor) m.rowMajor = true;
        if (w[3] == spv::DecorationMatrixStride) m.matrixStride = (int)w[4];
        if (w[3] == spv::DecorationBuiltIn) Fail("X3000: built-in block members are not supported");
        break;
      }
      case spv::OpTypeVoid: case spv::OpTypeBool: case spv::OpTypeInt: case spv::OpTypeFloat:
      case spv::OpTypeFunction: case spv::OpTypeSampler:
        types_[w[1]].op = op;
        break;
      case spv::OpTypeVector: case spv::OpTypeMatrix:
        types_[w[1]].op = op;
        types_[w[1]].element = w[2];
        types_[w[1]].count = (int)w[3];
        break;
      case spv::OpTypeImage:
        types_[w[1]].op = op;
        types_[w[1]].dim = (int)w[3];
        break;
      case spv::OpTypeSampledImage:
        types_[w[1]].op = op;
        types_[w[1]].element = w[2];
        break;
      case spv::OpTypeArray: {
        types_[w[1]].op = op;
        types_[w[1]].element = w[2];
        // The length operand is the id of a constant, not a number. A length that is not a known
        // constant is kept as 0.
        auto c = constants_.find(w[3]);
        types_[w[1]].count = c == constants_.end() ? 0 : (int)c->second[0];
        break;
      }
      case spv::OpTypeStruct:
        types_[w[1]].op = op;
        types_[w[1]].members.assign(w + 2, w + count);
        break;
      case spv::OpTypePointer:
        types_[w[1]].op = op;
        types_[w[1]].storage = w[2];
        types_[w[1]].element = w[3];
        break;
      case spv::OpConstant: {
        const Type& t = TypeOf(w[1]);
        float f;
        // Float literals are stored as bits and copied as such. Other types are taken as signed
        // 32-bit integers, so the word 0xFFFFFFFF becomes -1.
        if (t.op == spv::OpTypeFloat) std::memcpy(&f, &w[3], 4);
        else f = (float)(int32_t)w[3];
        constants_[w[2]] = {f};
        constantType_[w[2]] = w[1];
        break;
      }
      case spv::OpConstantTrue: case spv::OpConstantFalse:
        constants_[w[2]] = {op == spv::OpConstantTrue ? 1.f : 0.f};
        constantType_[w[2]] = w[1];
        break;
      case spv::OpConstantComposite: {
        std::vector<float> all;
        // Parts are appended in order, so a constant matrix becomes a flat list, column after
        // column. Get cuts it up again on that assumption.
        for (uint32_t i = 3; i < count; ++i) {
          auto c = constants_.find(w[i]);
          if (c == constants_.end()) Fail("X3000: unsupported constant");
          all.insert(all.end(), c->second.begin(), c->second.end());
        }
        constants_[w[2]] = all;
        constantType_[w[2]] = w[1];
        break;
      }
      case spv::OpUndef:
      case spv::OpConstantNull: {
        // Sixteen zeros are enough for a 4x4 matrix. Get takes as many of them as the type needs.
        constants_[w[2]] = std::vector<float>(16, 0.f);
        constantType_[w[2]] = w[1];
        break;
      }
      case spv::OpVariable:
        varType_[w[2]] = w[1];
        break;
      case spv::OpFunction:
        if (w[2] == entry_) {
          // Must come before Function: translating makes literals, and those pick their registers
          // among the ones not marked here.
          MarkUniforms();
          size_t end = at;
          while (end < words_.size() && (words_[end] & 0xFFFF) != spv::OpFunctionEnd) end += words_[end] >> 16;
          // Starts after the OpFunction instruction itself and ends before OpFunctionEnd. Only the
          // entry function is translated, and the walk stops with it.
          Function(at + count, end);
          return;
        }
        break;
      default:
        break;
    }
    at += count;
  }
  Fail("X3501: entrypoint not found");
}

// How many c# registers a type covers. A matrix of 4 columns with 3 components takes 4 when stored
// by columns and 3 when stored by rows. An array of 3 elements with stride 64 takes 3 * 4 = 12.
int BackEnd::RegistersOf(uint32_t type, bool rowMajor) const {
  const Type& t = TypeOf(type);
  switch (t.op) {
    case spv::OpTypeMatrix: return rowMajor ? Components(t.element) : t.count;
    case spv::OpTypeArray: return t.count * std::max(1, t.arrayStride / 16);
    case spv::OpTypeStruct: {
      int most = 0;
      for (size_t i = 0; i < t.members.size(); ++i) {
        auto m = members_.find({type, (uint32_t)i});
        Member info = m == members_.end() ? Member() : m->second;
        // A structure reaches as far as its furthest member: a float4 at offset 0 and a 4x4 matrix
        // at offset 16 give the larger of 1 and 1 + 4, so 5.
        most = std::max(most, info.offset / 16 + RegistersOf(t.members[i], info.rowMajor));
      }
      return most;
    }
    default: return 1;
  }
}

// Splits the members of the uniform blocks in two by name. Those found in integers_ are noted as
// b# or i# constants and claim no float register. The rest mark their c# registers: a 4x4 matrix
// at offset 32 marks c2 to c5.
void BackEnd::MarkUniforms() {
  for (auto& v : varType_) {
    const Type& p = TypeOf(v.second);
    if (p.storage != spv::StorageClassUniform) continue;
    const Type& block = TypeOf(p.element);
    for (size_t i = 0; i < block.members.size(); ++i) {
      auto m = members_.find({p.element, (uint32_t)i});
      Member info = m == members_.end() ? Member() : m->second;
      auto name = memberNames_.find({p.element, (uint32_t)i});
      auto integer = name == memberNames_.end() ? integers_.end() : integers_.find(name->second);
      if (integer != integers_.end()) {
        integerMembers_[{p.element, (uint32_t)i}] = integer->second;
        continue;
      }
      int count = RegistersOf(block.members[i], info.rowMajor);
      for (int r = 0; r < count; ++r) uniformRegisters_.insert(info.offset / 16 + r);
    }
  }
}

// One step into an aggregate in the constant registers: a member, an
// element (literal or dynamic index) or a matrix column.
Value BackEnd::Descend(Value base, uint32_t index, bool literal) {
  const Type& t = TypeOf(base.type);
  auto c = constants_.find(index);
  bool known = literal || c != constants_.end();
  int value = literal ? (int)index : known ? (int)c->second[0] : 0;
  if (t.op == spv::OpTypeStruct) {
    if (!known) Fail("X3000: internal error: dynamic structure index");
    auto m = members_.find({base.type, (uint32_t)value});
    Member info = m == members_.end() ? Member() : m->second;
    auto integer = integerMembers_.find({base.type, (uint32_t)value});
    if (integer != integerMembers_.end()) {
      base.intFile = integer->second.isBool ? kConstBool : kConstInt;
      base.intRegister = integer->second.index;
    }
    base.offset += info.offset;
    // The matrix layout is decorated on the member, not on the matrix type, so it is carried along
    // until the steps reach the matrix, through arrays in between too.
    base.rowMajor = info.rowMajor;
    base.matrixStride = info.matrixStride;
    base.type = t.members[(size_t)value];
    return base;
  }
  if (base.intFile) {
    // An element of a bool or int array: one register each.
    if (!known) Fail("X3500: a bool or int constant array cannot be indexed by a variable");
    // Element 2 of a bool array that starts at b4 is b6. The byte offset plays no part for these
    // constants.
    base.intRegister += value;
    base.type = t.element;
    return base;
  }
  // Bytes per step: the array's own stride, the matrix stride for a column, and 4 for a component
  // of a vector. Index 2 into an array of 4x4 matrices with stride 64 adds 128 bytes, which is 8
  // registers.
  int stride = t.op == spv::OpTypeArray ? t.arrayStride : t.op == spv::OpTypeMatrix ? base.matrixStride : 4;
  if (t.op == spv::OpTypeMatrix && base.rowMajor) {
    // A column of a matrix held by rows: load it and pick.
    if (!known) Fail("X3000: dynamic index into a matrix");
    Value m = LoadUniform(base);
    Value col = Column(m, value);
    col.kind = Value::kVector;
    return col;
  }
  if (known) {
    // An index known now just moves the address, so constant indexing costs no instruction.
    base.offset += value * stride;
  } else if (loopCounters_.count(index) && !base.relative && stride == 16) {
    // aL goes up by 1 per turn and cannot be scaled, so this way is open to arrays of one register
    // per element. loopCounters_ holds only indices of loops that Function emits as loop aL, iN.
    base.relative = true;
    base.relIndex.file = kLoopCounter;
    base.relStride = 1;
  } else {
    if (Pixel() || base.relative || stride % 16)
      Fail("X3500: array reference cannot be used as an l-value; not natively addressable");
    // In vertex shaders the index is kept here and goes through a0 when the constant is loaded.
    // The address counts whole registers, hence the test for multiples of 16: a stride of 48 gives
    // relStride 3.
    base.relative = true;
    base.relIndex = Get(index).src;
    base.relStride = stride / 16;
  }
  base.type = t.element;
  return base;
}

// Packs literals into as few def registers as it can and returns a source whose swizzle finds
// them. With a register holding {0, 1}, a request for {0, 0, 0, 1} adds nothing and reads .xxxy.
Src BackEnd::Literal(const std::vector<float>& values) {
  // A register holding every value, or one with room for the new ones.
  std::vector<float> distinct;
  for (float f : values)
    if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
  size_t reg = 0;
  for (; reg < defs_.size(); ++reg) {
    size_t missing = 0;
    for (float f : distinct)
      if (std::find(defs_[reg].begin(), defs_[reg].end(), f) == defs_[reg].end()) ++missing;
    // Takes the first register where the values it lacks still fit into four components. Values
    // are only ever appended, so swizzles handed out earlier stay right when a register fills up
    // later.
    if (defs_[reg].size() + missing <= 4) break;
  }
  if (reg == defs_.size()) {
    defs_.emplace_back();
    // The lowest c# that neither the shader's constants nor an earlier literal register uses.
    int index = 0;
    while (uniformRegisters_.count(index) ||
           std::find(defIndex_.begin(), defIndex_.end(), index) != defIndex_.end())
      ++index;
    defIndex_.push_back(index);
  }
  for (float f : distinct)
    if (std::find(defs_[reg].begin(), defs_[reg].end(), f) == defs_[reg].end()) defs_[reg].push_back(f);
  Src s;
  s.file = kConst;
  s.index = defIndex_[reg];
  for (size_t c = 0; c < 4; ++c) {
    // A list shorter than four repeats its last value, so Literal(1.f) reads 1 in every component
    // and can be used at any width.
    float f = values[std::min(c, values.size() - 1)];
    s.swz[c] = (uint8_t)(std::find(defs_[reg].begin(), defs_[reg].end(), f) - defs_[reg].begin());
  }
  return s;
}

// Queues a dcl, kept apart from code_ because Tokens writes declarations ahead of the
// instructions.
void BackEnd::Declare(int file, int index, int usage, int usageIndex, int mask) {
  Ins d;
  d.op = kDcl;
  d.hasDst = false;
  // For samplers, `usage` is the texture type and goes to bit 27 and up. For other registers it is
  // the usage number, with its index from bit 16. ps_2_x inputs leave both out, since the register
  // itself says which input it is.
  DWORD token = 0x80000000u;
  if (file == kSampler) token |= (DWORD)usage << 27;
  else if (!(Pixel() && Model() < 30)) token |= (DWORD)usage | ((DWORD)usageIndex << 16);
  d.raw.push_back(token);
  Dst dst;
  dst.file = file;
  dst.index = index;
  dst.mask = mask;
  d.dst = dst;
  decls_.push_back(d);
}

// Declares an input when it is first read, so one that is never read takes no register. Later
// reads find the value in values_.
Value BackEnd::LoadInput(uint32_t var) {
  auto cached = values_.find(var);
  if (cached != values_.end()) return cached->second;
  uint32_t type = TypeOf(TypeOf(varType_[var]).element).op == spv::OpTypePointer ? 0 : TypeOf(varType_[var]).element;
  int n = Components(type);
  Src s;
  auto b = builtin_.find(var);
  if (b != builtin_.end()) {
    if (b->second == spv::BuiltInFragCoord && Pixel() && Model() >= 30) {
      // The pixel position register, of which just x and y are declared.
      s.file = kMisc;
      s.index = 0;
      Declare(kMisc, 0, 0, 0, 0x3);
    } else if (b->second == spv::BuiltInFrontFacing && Pixel() && Model() >= 30) {
      // vFace is negative for back faces; the module wants a bool.
      s.file = kMisc;
      s.index = 1;
      Declare(kMisc, 1, 0, 0, 0x1);
      Value face = GreaterEqualZero(Vec(s, 1), false);
      values_[var] = face;
      return face;
    } else {
      Fail("X3000: this input is not available in " + std::string(Pixel() ? "ps_" : "vs_") +
           std::to_string(v_.major) + "_" + std::to_string(v_.minor));
    }
  } else {
    std::string sem = semantic_[var];
    for (char& c : sem) c = (char)std::toupper((unsigned char)c);
    // Splits the semantic's number off: in "TEXCOORD12" the last character that is no digit is at
    // 7, so `digits` is 8 and the index is 12. Without a number `digits` equals the length and the
    // index is 0.
    size_t digits = sem.find_last_not_of("0123456789") + 1;
    int usageIndex = digits < sem.size() ? std::atoi(sem.c_str() + digits) : 0;
    int usage = UsageOf(sem.substr(0, digits));
    if (usage < 0) Fail("X4502: invalid input semantic '" + semantic_[var] + "'");
    if (Pixel() && Model() < 30) {
      // Before 3.0 a pixel shader's inputs are tied to fixed registers: COLOR0 and COLOR1 are v0
      // and v1, TEXCOORD0 to 7 are t0 to t7. The semantic's index is therefore the register
      // number.
      if (usage == 10 && usageIndex < 2) {
        s.file = kInput;
        s.index = usageIndex;
      } else if (usage == 5 && usageIndex < 8) {
        s.file = kTexture;
        s.index = usageIndex;
      } else {
        Fail("X4502: invalid ps_2_0 input semantic '" + semantic_[var] + "'");
      }
    } else {
      s.file = kInput;
      // Here registers are numbered in the order of first reading; the declared usage says what
      // each one carries.
      s.index = nextInput_++;
    }
    Declare(s.file, s.index, usage, usageIndex, 0xF);
  }
  Value v = Vec(s, n);
  values_[var] = v;
  return v;
}

// Copies the final value of each stored output into its output register. It appends to code_, so
// it must run after the whole function is translated and before Allocate. An output the shader did
// not store is not in outputs_ and gets no mov.
void BackEnd::DeclareOutputs() {
  for (auto& out : outputs_) {
    uint32_t var = out.first;
    Dst d;
    auto b = builtin_.find(var);
    int usage = -1, usageIndex = 0;
    if (b != builtin_.end()) {
      if (b->second == spv::BuiltInPosition) usage = 0;
      else if (b->second == spv::BuiltInFragDepth) usage = 12;
      else if (b->second == spv::BuiltInPointSize) usage = 4;
      else Fail("X3000: unsupported output");
    } else {
      std::string sem = semantic_[var];
      for (char& c : sem) c = (char)std::toupper((unsigned char)c);
      size_t digits = sem.find_last_not_of("0123456789") + 1;
      usageIndex = digits < sem.size() ? std::atoi(sem.c_str() + digits) : 0;
      usage = UsageOf(sem.substr(0, digits));
    }
    int n = out.second.n;
    // As many components as the value has, unless a case below asks for the whole register or a
    // single component.
    d.mask = Mask(n);
    if (Pixel()) {
      if (usage == 10 && usageIndex < 4) {
        d.file = kColorOut;
        d.index = usageIndex;
        d.mask = 0xF;
      } else if (usage == 12) {
        d.file = kDepthOut;
        d.mask = 0x1;
      } else {
        Fail("X4503: invalid output semantic '" + semantic_[var] + "'");
      }
    } else if (Model() >= 30) {
      if (usage < 0) Fail("X4503: invalid output semantic '" + semantic_[var] + "'");
      // From 3.0 on, outputs are numbered in the order of outputs_ and tied to their meaning by a
      // dcl. In the older vertex profiles below, the register itself fixes the meaning and nothing
      // is declared.
      d.file = kOutput;
      d.index = nextOutput_++;
      if (usage == 0) d.mask = 0xF;
      Declare(kOutput, d.index, usage, usageIndex, d.mask);
    } else if (usage == 0) {
      // Three outputs share this file and differ by index: 0 is the position, 1 the fog, 2 the
      // point size.
      d.file = kRastOut;
      d.index = 0;
      d.mask = 0xF;
    } else if (usage == 11) {
      d.file = kRastOut;
      d.index = 1;
      d.mask = 0x1;
    } else if (usage == 4) {
      d.file = kRastOut;
      d.index = 2;
      d.mask = 0x1;
    } else if (usage == 10 && usageIndex < 2) {
      d.file = kAttrOut;
      d.index = usageIndex;
    } else if (usage == 5 && usageIndex < 8) {
      d.file = kTexCrdOut;
      d.index = usageIndex;
    } else {
      Fail("X4503: invalid output semantic '" + semantic_[var] + "'");
    }
    Value v = out.second;
    if (v.n < 4 && d.mask == 0xF) {
      // Whole-register outputs: the missing components read 0 (w 1).
      Src r = NewVirtual();
      // The first mov fills all four components and the second overwrites those the shader gave: a
      // float3 colour ends up as (r, g, b, 1). The order of the two matters.
      Emit(kMov, DstOf(r, 0xF), {LiteralValue({0.f, 0.f, 0.f, 1.f}).src});
      Emit(kMov, DstOf(r, Mask(v.n)), {v.src});
      v = Vec(r, 4);
    }
    Emit(kMov, d, {v.src});
  }
}

// The way to read an operand: a value already made, else a constant, which gets its def register
// now. Constants that nothing reads therefore take up no register. An id that is neither is an
// error.
Value BackEnd::Get(uint32_t id) {
  auto it = values_.find(id);
  if (it != values_.end()) return it->second;
  auto c = constants_.find(id);
  if (c != constants_.end()) {
    const Type& t = TypeOf(constantType_[id]);
    if (t.op == spv::OpTypeMatrix) {
      Value m;
      m.kind = Value::kMatrix;
      m.type = constantType_[id];
      // Cuts the flat list into columns: with 4 rows, column 1 is values 4 to 7. The matrix stays
      // held by columns, the default of byRows.
      int rows = Components(t.element);
      for (int i = 0; i < t.count; ++i)
        m.lines.push_back(
            LiteralValue(std::vector<float>(c->second.begin() + i * rows, c->second.begin() + (i + 1) * rows)));
      return values_[id] = m;
    }
    if (t.op != spv::OpTypeVector && t.op != spv::OpTypeFloat && t.op != spv::OpTypeInt && t.op != spv::OpTypeBool)
      Fail("X3000: unsupported constant array");
    int n = t.op == spv::OpTypeVector ? t.count : 1;
    // Null constants carry sixteen zeros, so the list is cut to the width of the type.
    std::vector<float> vals(c->second.begin(), c->second.begin() + std::min<size_t>(n, c->second.size()));
    while ((int)vals.size() < n) vals.push_back(0.f);
    return values_[id] = LiteralValue(vals);
  }
  Fail("X3000: internal error: value %" + std::to_string(id) + " used before its definition");
}

// Brings a reference into the constant registers into registers of values.
Value BackEnd::LoadUniform(const Value& ref) {
  if (ref.intFile) return LoadInteger(ref);
  const Type& t = TypeOf(ref.type);
  auto reg = [&](int offset) {
    Src s;
    s.file = kConst;
    // A value may start inside a register: offset 20 is register 1 from component y, giving the
    // swizzle .yzww. Positions past w repeat w and lie outside the value's width.
    s.index = offset / 16;
    int first = (offset % 16) / 4;
    for (int c = 0; c < 4; ++c) s.swz[c] = (uint8_t)std::min(3, first + c);
    if (ref.relative && ref.relIndex.file == kLoopCounter) {
      // c[aL + base] into a register.
      s.relative = s.byLoop = true;
      Src r = NewVirtual();
      Emit(kMov, DstOf(r, 0xF), {s});
      return r;
    }
    if (ref.relative) {
      // mova a0.x, index * stride; then c[a0.x + base] into a register.
      Value index = Vec(ref.relIndex, 1);
      // a0 counts registers: for elements of 4 registers, index 3 has to become 12.
      if (ref.relStride != 1) index = Op(kMul, 1, {index.src, Literal((float)ref.relStride)});
      Dst a;
      a.file = kAddr;
      a.index = 0;
      a.mask = 0x1;
      // vs_1_1 writes the address register with an ordinary mov; later profiles have mova for it.
      Emit(Model() < 20 ? kMov : kMova, a, {index.src.Component(0)});
      s.relative = true;
      Src r = NewVirtual();
      Emit(kMov, DstOf(r, 0xF), {s});
      return r;
    }
    return s;
  };
  if (t.op == spv::OpTypeFloat || t.op == spv::OpTypeVector || t.op == spv::OpTypeInt || t.op == spv::OpTypeBool)
    return Vec(reg(ref.offset), Components(ref.type));
  if (t.op == spv::OpTypeMatrix) {
    Value m;
    m.kind = Value::kMatrix;
    m.type = ref.type;
    m.byRows = ref.rowMajor;
    // A matrix stored by rows has as many lines as its columns have components, and each line is
    // as wide as there are columns. It keeps that form here, and the byRows flag tells the users
    // of the value.
    int lines = ref.rowMajor ? Components(t.element) : t.count;
    int width = ref.rowMajor ? t.count : Components(t.element);
    for (int i = 0; i < lines; ++i) m.lines.push_back(Vec(reg(ref.offset + i * ref.matrixStride), width));
    return m;
  }
  return ref;  // arrays and structures stay references until indexed
}

// The value of a bool constant (1 or 0) or of an int constant (its
// register's count, 0 to 255), which no arithmetic instruction reads: set
// under if bN, counted up by rep iN.
Value BackEnd::LoadInteger(const Value& ref) {
  const Type& t = TypeOf(ref.type);
  if (t.op != spv::OpTypeInt && t.op != spv::OpTypeBool) Fail("X3000: unsupported use of a bool or int constant");
  Src reg;
  reg.file = ref.intFile;
  reg.index = ref.intRegister;
  Src r = NewVirtual();
  // Starts at 0 outside the block, so a false bool or a count of 0 leaves a defined value behind.
  Emit(kMov, DstOf(r, 0x1), {Literal(0.f)});
  if (ref.intFile == kConstBool) {
    Flow(kIf, {reg});
    Emit(kMov, DstOf(r, 0x1), {Literal(1.f)});
    Flow(kEndif);
  } else {
    // Adds 1 on each turn, so a count of 5 leaves 5 in the register.
    Flow(kRep, {reg});
    // The range runs from the rep to the endrep. Without it Allocate would not know that these
    // instructions repeat, and could reuse a register that the next turn still needs.
    int first = (int)code_.size() - 1;
    Emit(kAdd, DstOf(r, 0x1), {r.Component(0), Literal(1.f)});
    Flow(kEndrep);
    loopRanges_.push_back({first, (int)code_.size() - 1});
  }
  return Vec(r, 1);
}

// A matrix held by columns hands out the line itself at no cost. Held by rows, column i is
// gathered with one mov per row, taking component i of each.
Value BackEnd::Column(const Value& m, int i) {
  if (!m.byRows) return m.lines[i];
  Src r = NewVirtual();
  for (size_t j = 0; j < m.lines.size(); ++j) Emit(kMov, DstOf(r, 1 << j), {m.lines[j].src.Component(i)});
  return Vec(r, (int)m.lines.size());
}

Value BackEnd::Row(const Value& m, int j) {
  // Row j of a matrix is column j of its transpose, and transposing is a flip of the flag.
  Value t = m;
  t.byRows = !m.byRows;
  return Column(t, j);
}

Value BackEnd::GreaterEqualZero(const Value& x, bool less) {
  // 1 where x >= 0 (less: where x < 0), else 0.
  if (Pixel())
    return Op(kCmp, x.n, {x.src, Literal(less ? 0.f : 1.f), Literal(less ? 1.f : 0.f)});
  // Pixel shaders go through cmp, which takes its second source where the first is >= 0 and the
  // third otherwise. Vertex shaders have sge and slt, which yield 1 or 0 directly.
  return Op(less ? kSlt : kSge, x.n, {x.src, Literal(0.f)});
}

// Comparisons become a subtraction and a test against zero, giving 1 or 0 per component. For a = 1
// and b = 3, a < b tests 1 - 3 = -2 < 0 and gives 1. Greater-than swaps the operands. Ints are
// held as floats, so they take the same path.
Value BackEnd::Compare(spv::Op op, const Value& a, const Value& b) {
  int n = std::max(a.n, b.n);
  auto diff = [&](const Value& x, const Value& y) { return Op(kAdd, n, {Broadcast(x, n), Broadcast(y, n).Negated()}); };
  switch (op) {
    case spv::OpFOrdLessThan: case spv::OpFUnordLessThan: case spv::OpSLessThan: case spv::OpULessThan:
      return GreaterEqualZero(diff(a, b), true);
    case spv::OpFOrdGreaterThan: case spv::OpFUnordGreaterThan: case spv::OpSGreaterThan: case spv::OpUGreaterThan:
      return GreaterEqualZero(diff(b, a), true);
    case spv::OpFOrdLessThanEqual: case spv::OpFUnordLessThanEqual: case spv::OpSLessThanEqual:
    case spv::OpULessThanEqual:
      return GreaterEqualZero(diff(b, a), false);
    case spv::OpFOrdGreaterThanEqual: case spv::OpFUnordGreaterThanEqual: case spv::OpSGreaterThanEqual:
    case spv::OpUGreaterThanEqual:
      return GreaterEqualZero(diff(a, b), false);
    default: {
      Value d = diff(a, b);
      // The negated square is >= 0 just when the difference is 0: for 2 and 5 the difference is
      // -3, its square 9, and -9 fails the test, so "equal" is 0. Not-equal inverts that.
      Value sq = Op(kMul, n, {d.src, d.src});
      Value eq = GreaterEqualZero(Vec(sq.src.Negated(), n), false);
      bool equal = op == spv::OpFOrdEqual || op == spv::OpFUnordEqual || op == spv::OpIEqual ||
                   op == spv::OpLogicalEqual;
      return equal ? eq : Not(eq);
    }
  }
}

// Gives a where c is 1 and b where c is 0. This is how flattened branches merge, so both sides
// have been computed by then.
Value BackEnd::Select(const Value& c, const Value& a, const Value& b) {
  if (a.kind == Value::kMatrix) {
    // Works line by line in the layout of `a`. If `b` is held the other way round, its rows or
    // columns are gathered to match.
    Value m = a;
    for (size_t i = 0; i < m.lines.size(); ++i)
      m.lines[i] = Select(c, a.lines[i], a.byRows == b.byRows ? b.lines[i] : (a.byRows ? Row(b, (int)i) : Column(b, (int)i)));
    return m;
  }
  int n = std::max(a.n, b.n);
  Src cs = Broadcast(c, n);
  // cmp tests for >= 0, so the condition is negated and the sources are swapped: c = 1 gives -1
  // and takes the last source, a; c = 0 takes b.
  if (Pixel()) return Op(kCmp, n, {cs.Negated(), Broadcast(b, n), Broadcast(a, n)});
  // Vertex shaders compute b + c * (a - b): with a = 5, b = 2 and c = 1 that is 2 + 3 = 5, and
  // with c = 0 it is 2. This is right for conditions of exactly 0 or 1.
  Value d = Op(kAdd, n, {Broadcast(a, n), Broadcast(b, n).Negated()});
  return Op(kMad, n, {cs, d.src, Broadcast(b, n)});
}

// The width of `a` chooses the instruction. For two components pixel shaders have dp2add, here
// with 0 added, while vertex shaders multiply and then add the two products.
Value BackEnd::Dot(const Value& a, const Value& b) {
  int n = a.n;
  if (n == 3) return Op(kDp3, 1, {a.src, b.src});
  if (n == 4) return Op(kDp4, 1, {a.src, b.src});
  if (n == 1) return Op(kMul, 1, {a.src, b.src});
  if (Pixel()) return Op(kDp2add, 1, {a.src, b.src, Literal(0.f)});
  Value p = Op(kMul, 2, {a.src, b.src});
  return Op(kAdd, 1, {p.src.Component(0), p.src.Component(1)});
}

// Writes a dot product straight into one component of a shared register, which saves a mov for
// each row of a matrix product. Widths without a single instruction go through Dot and a mov.
void BackEnd::DotInto(const Src& r, int component, const Value& a, const Value& b) {
  Dst d = DstOf(r, 1 << component);
  if (a.n == 3) return Emit(kDp3, d, {a.src, b.src});
  if (a.n == 4) return Emit(kDp4, d, {a.src, b.src});
  if (a.n == 2 && Pixel()) return Emit(kDp2add, d, {a.src, b.src, Literal(0.f)});
  Value dot = Dot(a, b);
  Emit(kMov, d, {dot.src.Component(0)});
}

// w[3] is the sampler and w[4] the coordinate. The optional w[5] is a mask of extra operands,
// whose values start at w[6]. The flags in `control` choose the projected (1) or the biased (2)
// form of texld.
Value BackEnd::Sample(spv::Op op, const uint32_t* w, int count) {
  if (!Pixel() && Model() < 30) Fail("X4532: texture sampling is not available in this vertex shader profile");
  Value s = Get(w[3]);
  if (s.kind != Value::kSamplerRef) Fail("X3000: unsupported sampler use");
  Value coord = Get(w[4]);
  uint32_t operands = count > 5 ? w[5] : 0;
  DWORD control = 0;
  Src r = NewVirtual();
  if (op == spv::OpImageSampleProjImplicitLod) {
    control = 1;
    Emit(kMov, DstOf(r, Mask(coord.n)), {coord.src});
  } else if (operands & spv::ImageOperandsBiasMask) {
    control = 2;
    Emit(kMov, DstOf(r, Mask(coord.n)), {coord.src});
    // The bias travels in w of the coordinate register, as the level of detail does for texldl
    // below.
    Emit(kMov, DstOf(r, 0x8), {Get(w[6]).src.Component(0)});
  } else if (op == spv::OpImageSampleExplicitLod) {
    if (!(operands & spv::ImageOperandsLodMask)) Fail("X3000: explicit gradients are not supported");
    if (Model() < 30) Fail("X4532: tex2Dlod needs a 3.0 profile");
    // At most xyz are copied, because w is about to receive the level of detail.
    Emit(kMov, DstOf(r, Mask(std::min(coord.n, 3))), {coord.src});
    Emit(kMov, DstOf(r, 0x8), {Get(w[6]).src.Component(0)});
  } else if ((coord.src.file == kTexture || coord.src.file == kTemp || coord.src.file == kVirtual) && Pixel() &&
             !coord.src.neg && std::memcmp(coord.src.swz, Src().swz, 4) == 0) {
    // A coordinate already in a plain register, unswizzled and not negated, is sampled from
    // directly. Constants and swizzled or negated sources are copied into a register first. The
    // register made above then stays untouched and costs nothing.
    r = coord.src;
  } else {
    Emit(kMov, DstOf(r, Mask(coord.n)), {coord.src});
  }
  Src sampler;
  sampler.file = kSampler;
  sampler.index = s.sampler;
  Src out = NewVirtual();
  Emit(op == spv::OpImageSampleExplicitLod ? kTexldl : kTex, DstOf(out, 0xF), {r, sampler}, control);
  return Vec(out, 4);
}

// The GLSL.std.450 functions. `a` points at the first argument id and `count` is the number of
// arguments. Where a profile has no instruction for a function, it is built from simpler ones.
Value BackEnd::Ext(uint32_t op, const uint32_t* a, int count, uint32_t type) {
  auto arg = [&](int i) {
    if (i >= count) Fail("X3000: internal error: missing operand");
    return Get(a[i]);
  };
  int n = Components(type);
  switch (op) {
    case GLSLstd450FAbs: {
      Value x = arg(0);
      // The larger of x and -x is the absolute value.
      return Op(kMax, n, {x.src, x.src.Negated()});
    }
    case GLSLstd450FMin: case GLSLstd450NMin: case GLSLstd450SMin: case GLSLstd450UMin:
      return Op(kMin, n, {Broadcast(arg(0), n), Broadcast(arg(1), n)});
    case GLSLstd450FMax: case GLSLstd450NMax: case GLSLstd450SMax: case GLSLstd450UMax:
      return Op(kMax, n, {Broadcast(arg(0), n), Broadcast(arg(1), n)});
    case GLSLstd450FClamp: case GLSLstd450NClamp: case GLSLstd450SClamp: {
      // A clamp whose bounds are the constants 0 and 1 becomes a mov with the saturate modifier,
      // in the profiles that have it. Other clamps take a max and then a min.
      auto lo = constants_.find(a[1]), hi = constants_.find(a[2]);
      bool unit = lo != constants_.end() && hi != constants_.end() &&
                  std::all_of(lo->second.begin(), lo->second.end(), [](float f) { return f == 0.f; }) &&
                  std::all_of(hi->second.begin(), hi->second.end(), [](float f) { return f == 1.f; });
      if (unit && (Pixel() || Model() >= 30)) return Op(kMov, n, {arg(0).src}, true);
      Value m = Op(kMax, n, {Broadcast(arg(0), n), Broadcast(arg(1), n)});
      return Op(kMin, n, {m.src, Broadcast(arg(2), n)});
    }
    case GLSLstd450FMix: {
      Value x = arg(0), y = arg(1), t = arg(2);
      // lrp takes the weight first, then the value at weight 1, then the value at weight 0. With x
      // = 2, y = 6 and t = 0.25 both forms give 2 + 0.25 * 4 = 3.
      if (Model() >= 20) return Op(kLrp, n, {Broadcast(t, n), Broadcast(y, n), Broadcast(x, n)});
      Value d = Op(kAdd, n, {Broadcast(y, n), Broadcast(x, n).Negated()});
      return Op(kMad, n, {Broadcast(t, n), d.src, Broadcast(x, n)});
    }
    case GLSLstd450Fma: return Op(kMad, n, {Broadcast(arg(0), n), Broadcast(arg(1), n), Broadcast(arg(2), n)});
    case GLSLstd450Pow: {
      Value x = arg(0), y = arg(1);
      if (Model() >= 20) return Scalar(kPow, x, &y);
      // vs_1_1 has no pow, so x^y is computed as 2^(y * log2 x).
      Value l = Scalar(kLog, x);
      Value m = Op(kMul, n, {l.src, Broadcast(y, n)});
      return Scalar(kExp, m);
    }
    case GLSLstd450Exp2: return Scalar(kExp, arg(0));
    case GLSLstd450Log2: return Scalar(kLog, arg(0));
    case GLSLstd450Exp: {
      // The factor is log2(e), since the instruction raises 2, not e. The natural logarithm below
      // scales by ln(2) for the same reason.
      Value m = Op(kMul, n, {arg(0).src, Literal(1.44269504f)});
      return Scalar(kExp, m);
    }
    case GLSLstd450Log: {
      Value l = Scalar(kLog, arg(0));
      return Op(kMul, n, {l.src, Literal(0.693147181f)});
    }
    case GLSLstd450InverseSqrt: return Scalar(kRsq, arg(0));
    case GLSLstd450Sqrt: {
      // There is no square root instruction: x = 4 gives 1 / sqrt(4) = 0.5, and the reciprocal of
      // that is 2.
      Value r = Scalar(kRsq, arg(0));
      return Scalar(kRcp, r);
    }
    case GLSLstd450Normalize: {
      Value x = arg(0);
      if (n == 3 && Model() >= 20) return Op(kNrm, 3, {x.src});
      Value d = Dot(x, x);
      Value r = Scalar(kRsq, d);
      return Op(kMul, n, {x.src, r.src.Component(0)});
    }
    case GLSLstd450Length: {
      Value x = arg(0);
      Value d = n == 1 && x.n == 1 ? Op(kMul, 1, {x.src, x.src}) : Dot(x, x);
      return Scalar(kRcp, Scalar(kRsq, d));
    }
    case GLSLstd450Distance: {
      Value x = arg(0), y = arg(1);
      Value d = Op(kAdd, x.n, {x.src, y.src.Negated()});
      return Scalar(kRcp, Scalar(kRsq, Dot(d, d)));
    }
    case GLSLstd450Fract: return Op(kFrc, n, {arg(0).src});
    case GLSLstd450Floor: case GLSLstd450Trunc: {
      // Trunc only reaches here for indices, which are never negative.
      Value x = arg(0);
      // frc gives the distance above the next lower whole number: for -1.25 it is 0.75, and -1.25
      // - 0.75 = -2.
      Value f = Op(kFrc, n, {x.src});
      return Op(kAdd, n, {x.src, f.src.Negated()});
    }
    case GLSLstd450Ceil: {
      Value x = arg(0);
      // The fraction of -x is the distance up to the next whole number: for 1.25 it is 0.75, which
      // added gives 2.
      Value f = Op(kFrc, n, {x.src.Negated()});
      return Op(kAdd, n, {x.src, f.src});
    }
    // The first argument is the edge and the second the value, hence the swapped order: 1 where
    // value - edge >= 0.
    case GLSLstd450Step: return GreaterEqualZero(Op(kAdd, n, {Broadcast(arg(1), n), Broadcast(arg(0), n).Negated()}), false);
    case GLSLstd450SmoothStep: {
      Value e0 = arg(0), e1 = arg(1), x = arg(2);
      // t = (x - e0) / (e1 - e0), clamped to 0..1, then t * t * (3 - 2t). For e0 = 2, e1 = 6 and x
      // = 3, t is 0.25 and the result 0.0625 * 2.5 = 0.15625.
      Value range = Op(kAdd, n, {Broadcast(e1, n), Broadcast(e0, n).Negated()});
      Value inv = Scalar(kRcp, range);
      Value d = Op(kAdd, n, {Broadcast(x, n), Broadcast(e0, n).Negated()});
      Value t;
      if (Pixel() || Model() >= 30) {
        t = Op(kMul, n, {d.src, inv.src}, true);
      } else {
        Value m = Op(kMul, n, {d.src, inv.src});
        Value lo = Op(kMax, n, {m.src, Literal(0.f)});
        t = Op(kMin, n, {lo.src, Literal(1.f)});
      }
      Value k = Op(kMad, n, {t.src, Literal(-2.f), Literal(3.f)});
      Value t2 = Op(kMul, n, {t.src, t.src});
      return Op(kMul, n, {t2.src, k.src});
    }
    case GLSLstd450Sin: case GLSLstd450Cos: {
      if (Model() < 20) Fail("X4532: sin and cos need a 2.0 profile");
      Value x = arg(0);
      // Into -pi..pi, then sincos per component.
      Value t = Op(kMad, n, {x.src, Literal(0.159154943f), Literal(0.5f)});
      // Taking the fraction of x / 2pi + 0.5 drops whole turns: x = 7.854 gives 1.75, then 0.75,
      // and 0.75 * 2pi - pi is about 1.571, the same angle one turn earlier.
      Value f = Op(kFrc, n, {t.src});
      Value r = Op(kMad, n, {f.src, Literal(6.28318531f), Literal(-3.14159265f)});
      Src out = NewVirtual();
      for (int c = 0; c < n; ++c) {
        // sincos writes the cosine to x and the sine to y, whichever component is being computed.
        // So it gets a register of its own, and the wanted part is moved into place.
        Src tmp = NewVirtual();
        int mask = op == GLSLstd450Cos ? 0x1 : 0x2;
        std::vector<Src> src = {r.src.Component(c)};
        // Before 3.0 sincos takes two more constant registers as operands; 3.0 takes the angle
        // alone.
        if (Model() < 30) {
          src.push_back(LiteralValue({-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f}).src);
          src.push_back(LiteralValue({-0.020833334f, -0.12500000f, 1.0f, 0.50000000f}).src);
        }
        Emit(kSinCos, DstOf(tmp, mask), src);
        Emit(kMov, DstOf(out, 1 << c), {tmp.Component(op == GLSLstd450Cos ? 0 : 1)});
      }
      return Vec(out, n);
    }
    case GLSLstd450Reflect: {
      Value i = arg(0), nn = arg(1);
      // i - 2 * dot(n, i) * n, with the doubling done as an addition.
      Value d = Dot(nn, i);
      Value d2 = Op(kAdd, 1, {d.src, d.src});
      return Op(kMad, n, {d2.src.Component(0).Negated(), nn.src, i.src});
    }
    case GLSLstd450Cross: {
      Value x = arg(0), y = arg(1);
      if (Model() >= 20) return Op(kCrs, 3, {x.src, y.src});
      // Without crs the product is x.yzx * y.zxy - x.zxy * y.yzx, as a mul and a mad. The swizzles
      // are composed with those the operands already have; w is not written, so its swizzle does
      // not matter.
      Src yzx = x.src, zxy = y.src;
      yzx.swz[0] = x.src.swz[1]; yzx.swz[1] = x.src.swz[2]; yzx.swz[2] = x.src.swz[0];
      zxy.swz[0] = y.src.swz[2]; zxy.swz[1] = y.src.swz[0]; zxy.swz[2] = y.src.swz[1];
      Value m = Op(kMul, 3, {yzx, zxy});
      Src xzy = x.src, yzx2 = y.src;
      xzy.swz[0] = x.src.swz[2]; xzy.swz[1] = x.src.swz[0]; xzy.swz[2] = x.src.swz[1];
      yzx2.swz[0] = y.src.swz[1]; yzx2.swz[1] = y.src.swz[2]; yzx2.swz[2] = y.src.swz[0];
      return Op(kMad, 3, {xzy.Negated(), yzx2, m.src});
    }
    case GLSLstd450FSign: {
      Value x = arg(0);
      // 1 where x > 0 minus 1 where x < 0, so zero gives 0.
      Value pos = GreaterEqualZero(Vec(x.src.Negated(), n), true);
      Value neg = GreaterEqualZero(x, true);
      return Op(kAdd, n, {pos.src, neg.src.Negated()});
    }
    default:
      Fail("X3000: intrinsic function not supported by this compiler (GLSL.std.450 " + std::to_string(op) + ")");
  }
}

// Translates one instruction and returns its value, which Function files under the result id. w[0]
// is the length and opcode, w[1] the type, w[2] the result, and operands start at w[3]. OpStore
// has neither type nor result: there w[1] is the variable and w[2] the value.
Value BackEnd::Instruction(spv::Op op, const uint32_t* w, int count, uint32_t type) {
  switch (op) {
    case spv::OpLoad: {
      uint32_t var = w[3];
      auto known = values_.find(var);
      // Finds access chains, which are loaded from the constant registers now, and inputs read
      // before.
      if (known != values_.end()) {
        if (known->second.kind == Value::kUniform) return LoadUniform(known->second);
        return known->second;
      }
      auto vt = varType_.find(var);
      if (vt == varType_.end()) Fail("X3000: unsupported memory access");
      uint32_t storage = TypeOf(vt->second).storage;
      if (storage == spv::StorageClassInput) return LoadInput(var);
      if (storage == spv::StorageClassUniformConstant) {
        Value s;
        s.kind = Value::kSamplerRef;
        s.sampler = binding_.count(var) ? binding_[var] : 0;
        const Type& st = TypeOf(TypeOf(vt->second).element);
        s.cube = st.op == spv::OpTypeSampledImage && TypeOf(st.element).dim == spv::DimCube;
        return s;
      }
      // An output can be read back once it has been stored; the result is its current value.
      if (storage == spv::StorageClassOutput && outputs_.count(var)) return outputs_[var];
      Fail("X3000: unsupported memory access (storage class " + std::to_string(storage) + ")");
    }
    case spv::OpAccessChain: case spv::OpInBoundsAccessChain: {
      Value base;
      auto known = values_.find(w[3]);
      if (known != values_.end()) {
        base = known->second;
      } else {
        auto vt = varType_.find(w[3]);
        if (vt == varType_.end() || TypeOf(vt->second).storage != spv::StorageClassUniform)
          Fail("X3000: unsupported memory access");
        // A chain starts at the whole uniform block, and each index narrows it through Descend. No
        // constant is read until an OpLoad uses the resulting reference.
        base.kind = Value::kUniform;
        base.type = TypeOf(vt->second).element;
      }
      if (base.kind != Value::kUniform) Fail("X3000: unsupported memory access");
      for (int i = 4; i < count && base.kind == Value::kUniform; ++i) base = Descend(base, w[i], false);
      if (base.kind != Value::kUniform) Fail("X3000: unsupported memory access");
      return base;
    }
    case spv::OpStore: {
      auto vt = varType_.find(w[1]);
      if (vt == varType_.end() || TypeOf(vt->second).storage != spv::StorageClassOutput)
        Fail("X3000: unsupported memory access");
      // Just fetches the value. Function does the storing, since it knows the condition the block
      // runs under.
      return Get(w[2]);
    }
    case spv::OpCompositeExtract: {
      // Indices here are numbers, not ids. A constant array or structure stays a reference until a
      // step reaches something that fits registers, so the parts not asked for are not loaded. For
      // a matrix the first index picks a column and the next a component.
      Value v = Get(w[3]);
      for (int i = 4; i < count; ++i) {
        int index = (int)w[i];
        if (v.kind == Value::kUniform) {
          v = Descend(v, (uint32_t)index, true);
          if (v.kind == Value::kUniform && TypeOf(v.type).op != spv::OpTypeArray &&
              TypeOf(v.type).op != spv::OpTypeStruct)
            v = LoadUniform(v);
        } else if (v.kind == Value::kMatrix) {
          v = Column(v, index);
        } else {
          v = Vec(v.src.Component(index), 1);
        }
      }
      return v;
    }
    case spv::OpCompositeConstruct: {
      const Type& t = TypeOf(type);
      if (t.op == spv::OpTypeMatrix) {
        Value m;
        m.kind = Value::kMatrix;
        m.type = type;
        for (int i = 3; i < count; ++i) m.lines.push_back(Get(w[i]));
        return m;
      }
      if (t.op != spv::OpTypeVector) Fail("X3000: unsupported composite");
      // One mov per run of parts that read the same register.
      Src r = NewVirtual();
      // `at` is the next component to fill and `runMask` the components the pending mov will
      // write. For float4(v.xyz, 1) the first part sets the mask to 0x7; the literal sits in
      // another register, so that mov goes out and a second one with mask 0x8 writes w.
      int at = 0, runMask = 0;
      Src run;
      for (int i = 3; i < count; ++i) {
        Value part = Get(w[i]);
        bool same = runMask && run.file == part.src.file && run.index == part.src.index &&
                    run.neg == part.src.neg && !run.relative && !part.src.relative;
        if (runMask && !same) {
          Emit(kMov, DstOf(r, runMask), {run});
          runMask = 0;
        }
        // Starts a new run from the part's register, sign and flags. The swizzle positions that
        // the mask covers are set in the next step.
        if (!runMask) run = part.src;
        for (int c = 0; c < part.n && at + c < 4; ++c) run.swz[at + c] = part.src.swz[c];
        // The bits from `at` up to the end of this part: with at = 3 and one component, 0xF
        // without 0x7 leaves 0x8.
        runMask |= Mask(at + part.n) & ~Mask(at);
        at += part.n;
      }
      if (runMask) Emit(kMov, DstOf(r, runMask), {run});
      return Vec(r, at);
    }
    case spv::OpVectorShuffle: {
      Value a = Get(w[3]), b = Get(w[4]);
      int n = count - 5;
      // Picks number the components of both operands in a row, those of b after a's: with a four
      // wide, 5 is b.y. 0xFFFFFFFF means the component may hold anything, so it rules out neither
      // operand.
      bool onlyA = true, onlyB = true;
      for (int i = 0; i < n; ++i) {
        if (w[5 + i] == 0xFFFFFFFFu) continue;
        if ((int)w[5 + i] < a.n) onlyB = false;
        else onlyA = false;
      }
      if (onlyA || onlyB) {
        const Value& from = onlyA ? a : b;
        // Picks from one operand need no instruction, just a new swizzle over the same register.
        // Positions past the result's width repeat the last pick.
        Src s = from.src;
        for (int i = 0; i < 4; ++i) {
          int pick = (int)w[5 + std::min(i, n - 1)];
          if (pick == -1) pick = onlyA ? 0 : a.n;
          s.swz[i] = from.src.swz[pick - (onlyA ? 0 : a.n)];
        }
        return Vec(s, n);
      }
      Src r = NewVirtual();
      // Picks from both operands take one mov per component. Undefined ones are skipped and stay
      // unwritten.
      for (int i = 0; i < n; ++i) {
        int pick = (int)w[5 + i];
        if (pick < 0) continue;
        Src s = pick < a.n ? a.src.Component(pick) : b.src.Component(pick - a.n);
        Emit(kMov, DstOf(r, 1 << i), {s});
      }
      return Vec(r, n);
    }
    case spv::OpCopyObject: return Get(w[3]);
    case spv::OpUndef: return LiteralValue(std::vector<float>(Components(type), 0.f));
    case spv::OpCompositeInsert: {
      Value object = Get(w[3]), composite = Get(w[4]);
      if (composite.kind == Value::kMatrix) {
        if (count != 6) Fail("X3000: unsupported composite");
        composite.lines[w[5]] = object;
        return composite;
      }
      if (count != 6) Fail("X3000: unsupported composite");
      // The old vector may still be read elsewhere, so the result gets a new register: first the
      // components that stay, then the inserted one.
      Src r = NewVirtual();
      int all = Mask(composite.n), one = 1 << w[5];
      if (all & ~one) Emit(kMov, DstOf(r, all & ~one), {composite.src});
      Emit(kMov, DstOf(r, one), {object.src.Component(0)});
      return Vec(r, composite.n);
    }
    case spv::OpFNegate: case spv::OpSNegate: {
      Value v = Get(w[3]);
      // Negation is a modifier of the source, so it emits nothing.
      v.src = v.src.Negated();
      return v;
    }
    case spv::OpFAdd: case spv::OpIAdd: case spv::OpFSub: case spv::OpISub: case spv::OpFMul: case spv::OpIMul: {
      Value a = Get(w[3]), b = Get(w[4]);
      int n = Components(type);
      if (a.kind == Value::kMatrix) Fail("X3000: matrix arithmetic is not supported");
      // Subtraction is an add with the second operand negated.
      Src bs = Broadcast(b, n);
      if (op == spv::OpFSub || op == spv::OpISub) bs = bs.Negated();
      return Op(op == spv::OpFMul || op == spv::OpIMul ? kMul : kAdd, n, {Broadcast(a, n), bs});
    }
    case spv::OpFDiv: {
      Value a = Get(w[3]), b = Get(w[4]);
      int n = Components(type);
      // There is no divide: a / b is a * (1 / b), and a scalar divisor needs just one rcp.
      Value r = Scalar(kRcp, b);
      return Op(kMul, n, {Broadcast(a, n), Broadcast(r, n)});
    }
    case spv::OpVectorTimesScalar: {
      Value a = Get(w[3]), b = Get(w[4]);
      return Op(kMul, a.n, {a.src, b.src.Component(0)});
    }
    case spv::OpMatrixTimesScalar: {
      Value m = Get(w[3]), s = Get(w[4]);
      for (Value& line : m.lines) line = Op(kMul, line.n, {line.src, s.src.Component(0)});
      return m;
    }
    case spv::OpMatrixTimesVector: case spv::OpVectorTimesMatrix: {
      bool mv = op == spv::OpMatrixTimesVector;
      Value m = Get(mv ? w[3] : w[4]), v = Get(mv ? w[4] : w[3]);
      int n = Components(type);
      // Dots against rows when the matrix is held by rows (M*v) or columns
      // (v*M); otherwise a chain of multiply-adds.
      if (m.byRows == mv) {
        // Each result component is a dot product of one line with the vector, so a 4x4 matrix
        // takes four dp4.
        Src r = NewVirtual();
        for (int j = 0; j < n; ++j) DotInto(r, j, m.lines[j], v);
        return Vec(r, n);
      }
      // With the lines lying the other way, the result is a sum of lines weighted by the vector:
      // line0 * v.x + line1 * v.y and so on, one mul and then mads.
      Value acc = Op(kMul, n, {m.lines[0].src, v.src.Component(0)});
      for (size_t i = 1; i < m.lines.size(); ++i)
        acc = Op(kMad, n, {m.lines[i].src, v.src.Component((int)i), acc.src});
      return acc;
    }
    case spv::OpMatrixTimesMatrix: {
      Value a = Get(w[3]), b = Get(w[4]);
      const Type& t = TypeOf(type);
      Value m;
      m.kind = Value::kMatrix;
      m.type = type;
      // Column k of the product is `a` times column k of `b`, formed by dots or multiply-adds
      // depending on how `a` is held. The result is held by columns.
      for (int k = 0; k < t.count; ++k) {
        Value col = Column(b, k);
        int n = Components(t.element);
        if (a.byRows) {
          Src r = NewVirtual();
          for (int j = 0; j < n; ++j) DotInto(r, j, a.lines[j], col);
          m.lines.push_back(Vec(r, n));
        } else {
          Value acc = Op(kMul, n, {a.lines[0].src, col.src.Component(0)});
          for (size_t i = 1; i < a.lines.size(); ++i)
            acc = Op(kMad, n, {a.lines[i].src, col.src.Component((int)i), acc.src});
          m.lines.push_back(acc);
        }
      }
      return m;
    }
    case spv::OpTranspose: {
      // No code: the same lines are now read the other way round.
      Value m = Get(w[3]);
      m.byRows = !m.byRows;
      m.type = type;
      return m;
    }
    case spv::OpDot: return Dot(Get(w[3]), Get(w[4]));
    case spv::OpFOrdLessThan: case spv::OpFUnordLessThan: case spv::OpSLessThan: case spv::OpULessThan:
    case spv::OpFOrdGreaterThan: case spv::OpFUnordGreaterThan: case spv::OpSGreaterThan:
    case spv::OpUGreaterThan: case spv::OpFOrdLessThanEqual: case spv::OpFUnordLessThanEqual:
    case spv::OpSLessThanEqual: case spv::OpULessThanEqual: case spv::OpFOrdGreaterThanEqual:
    case spv::OpFUnordGreaterThanEqual: case spv::OpSGreaterThanEqual: case spv::OpUGreaterThanEqual:
    case spv::OpFOrdEqual: case spv::OpFUnordEqual: case spv::OpIEqual: case spv::OpFOrdNotEqual:
    case spv::OpFUnordNotEqual: case spv::OpINotEqual: case spv::OpLogicalEqual: case spv::OpLogicalNotEqual:
      return Compare(op, Get(w[3]), Get(w[4]));
    case spv::OpLogicalNot: return Not(Get(w[3]));
    case spv::OpLogicalAnd: return And(Get(w[3]), Get(w[4]));
    case spv::OpLogicalOr: return Or(Get(w[3]), Get(w[4]));
    case spv::OpSelect: return Select(Get(w[3]), Get(w[4]), Get(w[5]));
    case spv::OpAny: case spv::OpAll: {
      Value v = Get(w[3]);
      // Over components of 0 or 1, the maximum tells whether any is set and the minimum whether
      // all are.
      Value acc = Vec(v.src.Component(0), 1);
      for (int c = 1; c < v.n; ++c) acc = Op(op == spv::OpAny ? kMax : kMin, 1, {acc.src, v.src.Component(c)});
      return acc;
    }
    case spv::OpConvertSToF: case spv::OpConvertUToF: case spv::OpBitcast: case spv::OpConvertFToS:
    case spv::OpConvertFToU: {
      Value v = Get(w[3]);
      if (op == spv::OpConvertFToS || op == spv::OpConvertFToU) {
        Value f = Op(kFrc, v.n, {v.src});
        return Op(kAdd, v.n, {v.src, f.src.Negated()});
      }
      return v;
    }
    case spv::OpImageSampleImplicitLod: case spv::OpImageSampleExplicitLod: case spv::OpImageSampleProjImplicitLod:
      return Sample(op, w, count);
    case spv::OpDPdx: case spv::OpDPdy: case spv::OpDPdxFine: case spv::OpDPdyFine: case spv::OpDPdxCoarse:
    case spv::OpDPdyCoarse: {
      if (Model() < 21) Fail("X4532: ddx and ddy need ps_2_x or ps_3_0");
      bool x = op == spv::OpDPdx || op == spv::OpDPdxFine || op == spv::OpDPdxCoarse;
      Value v = Get(w[3]);
      return Op(x ? kDsx : kDsy, v.n, {v.src});
    }
    case spv::OpExtInst:
      if (w[3] != glslStd_) Fail("X3000: unsupported extended instruction set");
      return Ext(w[4], w + 5, count - 5, type);
    default:
      Fail("X3000: construct not supported by this compiler (SPIR-V op " + std::to_string((int)op) + ")");
  }
}

// Flattens the function's blocks: each runs under the condition of
// reaching it; phis at merges become selects on the edges' conditions.
// Kept loops and [branch] selections also gate their blocks with
// rep/breakc and if/else/endif; the phis at their headers and merges
// become registers written on each incoming edge.
void BackEnd::Function(size_t begin, size_t end) {
  // One basic block, in the order of the module. Positions in `blocks` stand for blocks from here
  // on, and comparing two of them tells which comes first.
  struct Block {
    uint32_t label = 0;
    size_t first = 0, last = 0;  // instruction words (first after the label, the terminator)
    uint32_t merge = 0;          // merge of a selection or loop header
    bool loop = false;           // a loop header (kept: the optimiser did not unroll it)
    bool branch = false;         // a selection header kept as if/else/endif
    bool flatten = false;        // a selection marked [flatten]
  };
  // Dynamic flow control: vs_2_x, ps_2_x and 3.0.
  const bool flow = Model() >= 21;
  const char* const kCannotKeep = "X3511: unable to unroll loop, loop does not appear to terminate in a timely manner";
  std::vector<Block> blocks;
  for (size_t at = begin; at < end; at += words_[at] >> 16) {
    auto op = (spv::Op)(words_[at] & 0xFFFF);
    if (op == spv::OpLabel) {
      blocks.push_back(Block());
      blocks.back().label = words_[at + 1];
      blocks.back().first = at + 2;
    } else if (op == spv::OpSelectionMerge && !blocks.empty()) {
      blocks.back().merge = words_[at + 1];
      // The hint counts only where the profile has dynamic flow control; elsewhere the selection
      // is flattened like the rest.
      blocks.back().branch = flow && (words_[at + 2] & spv::SelectionControlDontFlattenMask);
      blocks.back().flatten = (words_[at + 2] & spv::SelectionControlFlattenMask) != 0;
    } else if (op == spv::OpLoopMerge && !blocks.empty()) {
      // Without rep iN (ps_2_0, vs_1_1) no loop is kept.
      if (!flow && !HasIntegerRegisters(v_)) Fail(kCannotKeep);
      blocks.back().merge = words_[at + 1];
      blocks.back().loop = true;
    } else if (op == spv::OpFunctionCall) {
      Fail("X3000: internal error: function not inlined");
    } else if (op == spv::OpBranch || op == spv::OpBranchConditional || op == spv::OpReturn ||
               op == spv::OpKill || op == spv::OpUnreachable || op == spv::OpSwitch ||
               op == spv::OpReturnValue) {
      // The terminator closes the block. `last` points at it, so loops that must see it run up to
      // and including `last`.
      if (!blocks.empty()) blocks.back().last = at;
    }
  }
  std::map<uint32_t, size_t> blockOf;
  for (size_t i = 0; i < blocks.size(); ++i) blockOf[blocks[i].label] = i;
  auto indexOf = [&](uint32_t label) {
    auto it = blockOf.find(label);
    if (it == blockOf.end()) Fail("X3000: internal error: branch to an unknown block");
    return it->second;
  };
  auto terminator = [&](size_t b) { return (spv::Op)(words_[blocks[b].last] & 0xFFFF); };
  // The blocks a terminator can jump to, the true side first. The edges built further down use the
  // same order and are paired with these by position. Returns and kills have none.
  auto targets = [&](size_t b) {
    std::vector<size_t> t;
    const uint32_t* w = &words_[blocks[b].last];
    if (terminator(b) == spv::OpBranch) t.push_back(indexOf(w[1]));
    if (terminator(b) == spv::OpBranchConditional) t = {indexOf(w[2]), indexOf(w[3])};
    return t;
  };

  // Bool and int constants: ids that are a bool register (or its negation)
  // and ids loaded from an int register; `uses` counts every word that
  // names an id (literals may add to it: a value is then made needlessly).
  struct StaticBool {
    int index = 0;
    bool invert = false;
  };
  std::map<uint32_t, StaticBool> staticBool;
  std::map<uint32_t, int> staticInt;
  std::map<uint32_t, int> uses;
  std::map<uint32_t, size_t> definition;  // id -> instruction word
  std::vector<uint32_t> candidates;       // staticBool and staticInt ids, in order
  if (!integerMembers_.empty()) {
    auto isZero = [&](uint32_t id) {
      auto c = constants_.find(id);
      return c != constants_.end() && c->second.size() == 1 && c->second[0] == 0.f;
    };
    std::map<uint32_t, std::pair<bool, int>> pointers;  // access chain -> (bool, register)
    // One pass in definition order finds the bool and int constants: an access chain to such a
    // member is noted in `pointers`, a load through it makes a static id, and comparisons with
    // zero or a "not" carry a bool on under a new id.
    for (size_t at = begin; at < end; at += words_[at] >> 16) {
      const uint32_t* w = &words_[at];
      int count = (int)(w[0] >> 16);
      auto op = (spv::Op)(w[0] & 0xFFFF);
      bool result = false, type = false;
      // Tells which word is the result id, so that a definition is not counted as a use of itself.
      spv::HasResultAndType(op, &result, &type);
      for (int i = 1; i < count; ++i)
        if (!result || i != (type ? 2 : 1)) ++uses[w[i]];
      if (!result || !type || count < 3) continue;
      definition[w[2]] = at;
      if ((op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain) && count >= 5) {
        auto vt = varType_.find(w[3]);
        auto member = constants_.find(w[4]);
        if (vt == varType_.end() || member == constants_.end()) continue;
        auto integer = integerMembers_.find({TypeOf(vt->second).element, (uint32_t)member->second[0]});
        if (integer == integerMembers_.end()) continue;
        int index = integer->second.index;
        // A sixth word is the element of an array: element 3 of an array starting at b2 is b5. A
        // variable element is left out here.
        if (count == 6) {
          auto element = constants_.find(w[5]);
          if (element == constants_.end()) continue;
          index += (int)element->second[0];
        }
        if (count <= 6) pointers[w[2]] = {integer->second.isBool, index};
      } else if (op == spv::OpLoad && pointers.count(w[3])) {
        if (pointers[w[3]].first) staticBool[w[2]] = {pointers[w[3]].second, false};
        else staticInt[w[2]] = pointers[w[3]].second;
        candidates.push_back(w[2]);
      } else if ((op == spv::OpINotEqual || op == spv::OpIEqual) && count == 5 &&
                 ((staticBool.count(w[3]) && isZero(w[4])) || (staticBool.count(w[4]) && isZero(w[3])))) {
        StaticBool b = staticBool[staticBool.count(w[3]) ? w[3] : w[4]];
        // b != 0 is b itself, while b == 0 is its negation, so the flag flips for the latter. Two
        // negations in a row cancel out.
        b.invert = b.invert != (op == spv::OpIEqual);
        staticBool[w[2]] = b;
        candidates.push_back(w[2]);
      } else if (op == spv::OpLogicalNot && staticBool.count(w[3])) {
        StaticBool b = staticBool[w[3]];
        b.invert = !b.invert;
        staticBool[w[2]] = b;
        candidates.push_back(w[2]);
      }
    }
  }
  // Selections on a bool constant (kept as if bN) and loops counting from 0
  // up to an int constant (kept as rep iN): the header, the register. Such
  // a loop's header holds only its phis, its count and its comparison, and
  // its merge no phi: every value leaving it went round the back edge.
  std::map<size_t, StaticBool> staticIfs;
  std::map<size_t, int> repLoops;
  std::set<size_t> counterLoops;  // those that are loop aL, iN
  std::map<uint32_t, int> staticUses;
  for (size_t h = 0; h < blocks.size(); ++h) {
    if (!blocks[h].merge || terminator(h) != spv::OpBranchConditional) continue;
    uint32_t cond = words_[blocks[h].last + 1];
    if (!blocks[h].loop) {
      auto b = staticBool.find(cond);
      // A selection marked [flatten] stays with the selects even when its condition is a bool
      // register.
      if (b == staticBool.end() || blocks[h].flatten) continue;
      staticIfs[h] = b->second;
      ++staticUses[cond];
      continue;
    }
    auto d = definition.find(cond);
    if (d == definition.end()) continue;
    const uint32_t* cmp = &words_[d->second];
    auto cmpOp = (spv::Op)(cmp[0] & 0xFFFF);
    // The loop test must read i < n, with n loaded straight from an int constant on the right-hand
    // side.
    if ((cmpOp != spv::OpSLessThan && cmpOp != spv::OpULessThan) || !staticInt.count(cmp[4])) continue;
    size_t merge = indexOf(blocks[h].merge);
    // The true side must enter the body and the false side leave to the merge. Otherwise the count
    // would not say how often the body runs.
    if (indexOf(words_[blocks[h].last + 3]) != merge || indexOf(words_[blocks[h].last + 2]) == merge) continue;
    bool counts = false, plain = true;
    for (size_t at = blocks[h].first; at < blocks[h].last; at += words_[at] >> 16) {
      const uint32_t* w = &words_[at];
      auto op = (spv::Op)(w[0] & 0xFFFF);
      // Seven words are a phi with exactly two incoming edges.
      if (op == spv::OpPhi && w[2] == cmp[3] && (w[0] >> 16) == 7) {
        // i = phi(0 from before the loop, i + 1 from within)
        for (int e = 0; e < 2; ++e) {
          // The two edges may come in either order: for e = 0 the start is w[3] and the step w[5],
          // for e = 1 the other way round. The start must be the constant 0 from a block before
          // the header, and the step an addition of the constant 1 to the phi itself.
          uint32_t start = w[3 + 2 * e], step = w[5 - 2 * e];
          size_t from = indexOf(w[4 + 2 * e]);
          auto s = definition.find(step);
          if (from >= h || !constants_.count(start) || constants_[start][0] != 0.f || s == definition.end()) continue;
          const uint32_t* add = &words_[s->second];
          uint32_t other = add[3] == w[2] ? add[4] : add[4] == w[2] ? add[3] : 0;
          counts = (add[0] & 0xFFFF) == spv::OpIAdd && constants_.count(other) && constants_[other][0] == 1.f;
        }
      } else if (op != spv::OpPhi && op != spv::OpLoopMerge && op != spv::OpLoad && op != spv::OpAccessChain &&
                 op != spv::OpInBoundsAccessChain && !((w[0] >> 16) >= 3 && w[2] == cond)) {
        plain = false;
      }
    }
    // A rep that runs out leaves at its endrep with no edge on which a phi's register could be
    // written, so loops with a phi at the merge do not qualify.
    for (size_t at = blocks[merge].first; at < blocks[merge].last; at += words_[at] >> 16)
      if ((words_[at] & 0xFFFF) == spv::OpPhi) plain = false;
    if (!counts || !plain) continue;
    repLoops[h] = staticInt[cmp[4]];
    // ps_3_0 addresses constants by aL only: a loop whose index picks
    // array elements is loop aL, iN (counting from the register's y by its
    // z: callers set 0 and 1), when no loop inside it moves aL.
    bool inner = false;
    for (size_t b = h + 1; b < merge; ++b) inner = inner || blocks[b].loop;
    bool indexes = false;
    for (size_t at = begin; at < end && Pixel() && Model() >= 30 && !inner; at += words_[at] >> 16) {
      auto op = (spv::Op)(words_[at] & 0xFFFF);
      if (op != spv::OpAccessChain && op != spv::OpInBoundsAccessChain) continue;
      // Looks for access chains that use the loop index directly as an index.
      for (uint32_t i = 4; i < (words_[at] >> 16); ++i) indexes = indexes || words_[at + i] == cmp[3];
    }
    if (indexes) {
      counterLoops.insert(h);
      loopCounters_.insert(cmp[3]);
    }
    // If the comparison serves just this loop's branch, rep iN replaces it, and its read of the
    // int constant needs no value in a register either.
    if (uses[cond] == 1) ++staticUses[cmp[4]];
  }
  // Bool and int values nothing reads but those branches and loops are
  // not made.
  std::set<uint32_t> unmade;
  // Goes backwards so that a comparison or "not" is settled before the load it reads. Once it is
  // dropped, its read counts as one that needs no value, which may let the load go as well.
  for (size_t i = candidates.size(); i-- > 0;) {
    uint32_t id = candidates[i];
    if (uses[id] > staticUses[id]) continue;
    unmade.insert(id);
    const uint32_t* w = &words_[definition[id]];
    auto op = (spv::Op)(w[0] & 0xFFFF);
    if (op == spv::OpINotEqual || op == spv::OpIEqual) ++staticUses[staticBool.count(w[3]) ? w[3] : w[4]];
    if (op == spv::OpLogicalNot) ++staticUses[w[3]];
  }
  for (const auto& loop : repLoops) {
    uint32_t cond = words_[blocks[loop.first].last + 1];
    if (uses[cond] == 1) unmade.insert(cond);
  }
  // The values that are read are made once, before everything (a bool or
  // int constant does not change while the shader runs).
  std::map<std::pair<bool, int>, Value> made;
  // Values that are still read are made here, ahead of the first block and so outside every loop
  // and branch. Loads of the same register share one value, and the loads themselves then emit
  // nothing.
  for (uint32_t id : candidates) {
    const uint32_t* w = &words_[definition[id]];
    if (unmade.count(id) || (w[0] & 0xFFFF) != spv::OpLoad) continue;
    bool isBool = staticBool.count(id) != 0;
    int index = isBool ? staticBool[id].index : staticInt[id];
    auto m = made.find({isBool, index});
    if (m == made.end()) {
      Value ref;
      ref.kind = Value::kUniform;
      ref.type = w[1];
      ref.intFile = isBool ? kConstBool : kConstInt;
      ref.intRegister = index;
      m = made.emplace(std::make_pair(isBool, index), LoadInteger(ref)).first;
    }
    values_[id] = m->second;
    unmade.insert(id);  // nothing more to do at the load
  }

  // Kept constructs: loops (header -> merge) and if/else/endif (header, the
  // first block of the second arm, merge).
  struct Kept {
    // `second` equals `merge` when there is no second arm. `firstIsTrue` tells whether the arm
    // that comes first in the code is the one for a true condition.
    size_t header = 0, merge = 0, second = 0;
    bool firstIsTrue = true;
  };
  std::map<size_t, Kept> loops, ifs;  // by header
  std::map<size_t, size_t> loopOfMerge, ifOfMerge, ifOfSecond;
  for (size_t h = 0; h < blocks.size(); ++h) {
    if (!blocks[h].merge) continue;
    Kept k;
    k.header = h;
    k.merge = indexOf(blocks[h].merge);
    // The rest of this function meets a header before its merge and closes constructs in block
    // order, so any other order is refused.
    if (k.merge <= h) Fail("X3000: internal error: merge block before its header");
    if (blocks[h].loop) {
      for (size_t b = h; b < k.merge; ++b)
        if (terminator(b) == spv::OpReturn || terminator(b) == spv::OpReturnValue || terminator(b) == spv::OpSwitch)
          Fail("X3000: return or switch inside a loop that is not unrolled");
      loops[h] = k;
      loopOfMerge[k.merge] = h;
    } else if ((blocks[h].branch || staticIfs.count(h)) && terminator(h) == spv::OpBranchConditional) {
      size_t t = indexOf(words_[blocks[h].last + 2]), f = indexOf(words_[blocks[h].last + 3]);
      if (t == f) continue;
      // The arm earlier in the module goes between if and else, as blocks are emitted in order.
      // With the true side at block 1 and the false side at block 2, the merge, the first arm is 1
      // and `second` is the merge.
      size_t firstArm = std::min(t, f) == k.merge ? std::max(t, f) : std::min(t, f);
      k.firstIsTrue = firstArm == t;
      k.second = firstArm == t ? f : t;
      ifs[h] = k;
      ifOfMerge[k.merge] = h;
      if (k.second != k.merge) ifOfSecond[k.second] = h;
    }
  }

  // Phis of loop headers, loop merges and kept merges live in registers.
  std::map<size_t, std::vector<size_t>> registerPhis;  // block -> phi instruction words
  std::map<uint32_t, Value> phiRegister;               // phi id -> its register
  for (size_t b = 0; b < blocks.size(); ++b) {
    // Merges of flattened selections are left out; their phis turn into selects when the block is
    // reached.
    if (!loops.count(b) && !loopOfMerge.count(b) && !ifOfMerge.count(b)) continue;
    for (size_t at = blocks[b].first; at < blocks[b].last; at += words_[at] >> 16) {
      if ((words_[at] & 0xFFFF) != spv::OpPhi) continue;
      const Type& t = TypeOf(words_[at + 1]);
      if (t.op != spv::OpTypeVector && t.op != spv::OpTypeFloat && t.op != spv::OpTypeInt &&
          t.op != spv::OpTypeBool)
        Fail("X3000: a value of this type cannot cross a loop or branch that is kept");
      registerPhis[b].push_back(at);
      // Registers are assigned before any code is emitted, because edges write them both ahead of
      // the phi's own block and, for back edges, after it.
      phiRegister[words_[at + 2]] = Vec(NewVirtual(), Components(words_[at + 1]));
    }
  }
  // Writes the registers of `to`'s phis with the values along the edge from `from`.
  auto phiMoves = [&](size_t from, size_t to) {
    // Collects the moves before emitting them, since all phis of a block take their values at the
    // same moment. If two phis swap values, writing the first would destroy what the second is to
    // read; such sources are saved in fresh registers first.
    std::vector<std::pair<Value, Value>> moves;  // register, value
    std::set<int> written;
    for (size_t at : registerPhis[to]) {
      const uint32_t* w = &words_[at];
      int count = (int)(w[0] >> 16);
      for (int i = 3; i + 1 < count; i += 2)
        if (w[i + 1] == blocks[from].label) {
          moves.push_back({phiRegister[w[2]], Get(w[i])});
          written.insert(phiRegister[w[2]].src.index);
        }
    }
    // A parallel copy: values read from a register written here are copied first.
    for (auto& m : moves)
      if (m.second.src.file == kVirtual && written.count(m.second.src.index))
        m.second = Op(kMov, m.second.n, {m.second.src});
    for (auto& m : moves) Emit(kMov, DstOf(m.first.src, Mask(m.first.n)), {Broadcast(m.second, m.first.n)});
  };
  int loopDepth = 0, ifDepth = 0;
  auto ifNonZero = [&](const Value& c) {
    if (++ifDepth > 24) Fail("X3000: branches nested too deeply for the target (24 levels)");
    Flow(kIfc, {c.src.Component(0), Literal(0.f)}, kNotEqual);
  };

  // Edges: (from, to) -> condition value and polarity.
  struct Edge {
    // An id of 0 is not valid in SPIR-V, so it can stand for an unconditional edge.
    size_t from;
    uint32_t cond;  // 0: always
    bool whenTrue;
  };
  std::map<size_t, std::vector<Edge>> incoming;
  // Holds a usable value just for blocks whose condState is 2.
  std::vector<Value> blockCond(blocks.size());
  std::map<size_t, size_t> headerOfMerge;
  // Covers selections alone: the condition after a loop is restored from `outside` instead.
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].merge && !blocks[i].loop) headerOfMerge[indexOf(blocks[i].merge)] = i;

  // edgeCond, settle and this one call each other, so it is declared here and filled in below.
  std::function<bool(size_t)> conditionalOf;
  auto edgeCond = [&](const Edge& e) -> std::pair<bool, Value> {
    // Returns (always, value).
    bool fromAlways = !conditionalOf(e.from);
    // An unconditional edge passes on the condition of its block. Otherwise the branch condition,
    // inverted for the false side, is combined with the block's own, unless that block always
    // runs.
    if (!e.cond) return {fromAlways, blockCond[e.from]};
    Value c = Get(e.cond);
    if (!e.whenTrue) c = Not(c);
    if (fromAlways) return {false, c};
    return {false, And(blockCond[e.from], c)};
  };
  // Whether a path from the header `from` leaves before the merge `to`
  // (a return, a kill, a break or a continue).
  auto escapes = [&](size_t from, size_t to) {
    // Looks at the blocks from the header up to the merge for a terminator without targets or a
    // jump outside that span. A jump back to a loop header in front of `from` counts as one.
    for (size_t k = from; k < to; ++k) {
      auto op = terminator(k);
      if (op != spv::OpBranch && op != spv::OpBranchConditional) return true;
      for (size_t t : targets(k))
        if (t < from || t > to) return true;
    }
    return false;
  };

  // A block's condition, worked out when something needs it: (always, value).
  std::vector<int> condState(blocks.size(), 0);  // 0 unknown, 1 always, 2 value
  // Works the condition out once and may emit instructions where it is first asked for. It uses
  // the edges known at that moment, so it must not be called for a block before those leading to
  // it have been processed.
  std::function<void(size_t)> settle = [&](size_t b) {
    if (condState[b]) return;
    // Assumed to run always until shown otherwise. The early returns below, for the first block
    // and for an unconditional edge, leave it at that.
    condState[b] = 1;
    if (b == 0) return;
    auto h = headerOfMerge.find(b);
    if (h != headerOfMerge.end() && !escapes(h->second, b)) {
      // If no path leaves in between, whatever reached the header reaches the merge. The header's
      // condition is taken over, with no need to combine the arms.
      settle(h->second);
      condState[b] = condState[h->second];
      blockCond[b] = blockCond[h->second];
      return;
    }
    Value acc;
    bool have = false;
    // The block runs if one of its incoming edges is taken, so their conditions are joined with
    // Or.
    for (const Edge& e : incoming[b]) {
      auto c = edgeCond(e);
      if (c.first) return;
      acc = have ? Or(acc, c.second) : c.second;
      have = true;
    }
    if (have) {
      condState[b] = 2;
      blockCond[b] = acc;
    }
  };
  conditionalOf = [&](size_t b) {
    settle(b);
    return condState[b] == 2;
  };

  std::map<size_t, std::pair<int, Value>> outside;  // loop header -> its condition outside the loop
  std::vector<size_t> openLoops, openRanges;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const Block& block = blocks[b];
    // Closing and opening what is kept.
    auto lm = loopOfMerge.find(b);
    if (lm != loopOfMerge.end()) {
      // At a loop's merge the loop is closed before the block's own code, the endrep first and
      // then the endif of the condition that was opened around it.
      Flow(counterLoops.count(lm->second) ? kEndloop : kEndrep);
      --loopDepth;
      // Fills in the end of the range that was opened at the rep.
      loopRanges_[openRanges.back()].second = (int)code_.size() - 1;
      openRanges.pop_back();
      openLoops.pop_back();
      const auto& out = outside[lm->second];
      if (out.first == 2) {
        Flow(kEndif);
        --ifDepth;
      }
      // Inside the loop the header counted as always run; after it the condition from before the
      // loop holds again.
      condState[b] = out.first;
      blockCond[b] = out.second;
    }
    auto im = ifOfMerge.find(b);
    if (im != ifOfMerge.end()) {
      const Kept& k = ifs[im->second];
      // With no second arm there is no block to write the phis when the branch is not taken. An
      // else is made for just that.
      if (k.second == k.merge && !registerPhis[b].empty()) {
        Flow(kElse);
        phiMoves(k.header, b);
      }
      Flow(kEndif);
      --ifDepth;
    }
    auto is = ifOfSecond.find(b);
    if (is != ifOfSecond.end()) Flow(kElse);
    // Tested after the closing code above, so a merge nobody jumps to still ends its construct.
    if (b > 0 && incoming[b].empty() && !loopOfMerge.count(b)) continue;  // unreachable
    if (loops.count(b)) {
      settle(b);
      // Remembers the condition in front of the loop. If there is one, the whole loop goes inside
      // an ifc on it.
      outside[b] = {condState[b], blockCond[b]};
      if (condState[b] == 2 && !flow) Fail(kCannotKeep);
      if (condState[b] == 2) ifNonZero(blockCond[b]);
      // The edges known so far come from before the loop, so this sets the phis to their start
      // values ahead of the rep. The back edge writes them again inside.
      for (const Edge& e : incoming[b]) phiMoves(e.from, b);
      if (++loopDepth > 4) Fail("X3000: loops nested too deeply for the target (4 levels)");
      auto counted = repLoops.find(b);
      if (counted == repLoops.end() && !flow) Fail(kCannotKeep);
      // A loop without a counted register runs on the spare i# with 255 turns and is ended by its
      // breaks.
      usesRep_ = usesRep_ || counted == repLoops.end();
      Src count;
      count.file = kConstInt;
      count.index = counted == repLoops.end() ? repCount_ : counted->second;
      if (counterLoops.count(b)) {
        Src counter;
        counter.file = kLoopCounter;
        Flow(kLoop, {counter, count});
      } else {
        Flow(kRep, {count});
      }
      openRanges.push_back(loopRanges_.size());
      // Begins at the rep or loop just emitted; the end is set when the merge is reached.
      loopRanges_.push_back({(int)code_.size() - 1, 0});
      openLoops.push_back(b);
      condState[b] = 1;  // within the loop, lanes that left it are masked
    }
    for (size_t at = block.first; at <= block.last; at += words_[at] >> 16) {
      auto op = (spv::Op)(words_[at] & 0xFFFF);
      int count = (int)(words_[at] >> 16);
      const uint32_t* w = &words_[at];
      switch (op) {
        case spv::OpSelectionMerge: case spv::OpLoopMerge: case spv::OpLine: case spv::OpNoLine:
        case spv::OpReturn: case spv::OpUnreachable:
          break;
        case spv::OpPhi: {
          // The edges into this block wrote the register already, so the phi is just a name for
          // it.
          auto reg = phiRegister.find(w[2]);
          if (reg != phiRegister.end()) {
            values_[w[2]] = reg->second;
            break;
          }
          Value result;
          bool have = false;
          // Folds the incoming pairs from the last to the first. The last value is the starting
          // point, and each earlier one replaces it under the condition of its edge: phi(v1 from
          // A, v2 from B) becomes select(edge from A, v1, v2).
          for (int i = count - 2; i >= 3; i -= 2) {
            size_t pred = indexOf(w[i + 1]);
            Value v = Get(w[i]);
            if (!have) {
              result = v;
              have = true;
              continue;
            }
            const Edge* edge = nullptr;
            for (const Edge& e : incoming[b])
              if (e.from == pred) edge = &e;
            if (!edge) continue;
            auto c = edgeCond(*edge);
            result = c.first ? v : Select(c.second, v, result);
          }
          values_[w[2]] = result;
          break;
        }
        case spv::OpBranch: case spv::OpBranchConditional: {
          std::vector<Edge> edges;
          // On a kept bool branch or a counted loop the edges carry no condition, because the
          // hardware branch decides which code runs. On other branches the two edges hold the same
          // condition with opposite signs.
          if (op == spv::OpBranch) edges.push_back({b, 0, true});
          else if (staticIfs.count(b) || repLoops.count(b)) edges = {{b, 0, true}, {b, 0, true}};  // if bN, rep iN
          else edges = {{b, w[1], true}, {b, w[1], false}};
          std::vector<size_t> to = targets(b);
          for (size_t i = 0; i < edges.size(); ++i) incoming[to[i]].push_back(edges[i]);
          size_t loop = openLoops.empty() ? blocks.size() : openLoops.back();
          // Leaving the loop first, then the back edge.
          for (size_t i = 0; i < edges.size(); ++i) {
            // A counted loop's own header needs no break, as rep stops by itself.
            if (loop == blocks.size() || to[i] != loops[loop].merge || (b == loop && repLoops.count(b))) continue;
            if (!flow) Fail(kCannotKeep);
            // The merge's phis are written before the break, since nothing after it runs once it
            // is taken. If it is not taken, the exit used later writes them again.
            phiMoves(b, to[i]);
            auto c = edgeCond(edges[i]);
            if (c.first) Flow(kBreak);
            else Flow(kBreakc, {c.second.src.Component(0), Literal(0.f)}, kNotEqual);
          }
          for (size_t i = 0; i < edges.size(); ++i) {
            // For a back edge this stores the values for the next turn.
            if (to[i] == loop) phiMoves(b, to[i]);
            // An arm ending at a kept merge writes the phis while still inside its if or else. The
            // direct edge from the header is left to the else made at the merge.
            auto kept = ifOfMerge.find(to[i]);
            if (kept != ifOfMerge.end() && kept->second != b) phiMoves(b, to[i]);
          }
          auto kept = ifs.find(b);
          auto onBool = staticIfs.find(b);
          if (onBool != staticIfs.end() && kept != ifs.end()) {
            if (++ifDepth > 24) Fail("X3000: branches nested too deeply for the target (24 levels)");
            Src reg;
            reg.file = kConstBool;
            reg.index = onBool->second.index;
            // The if must run the arm that comes first in the code. The register is inverted if
            // the condition is a negation or if that arm is the false one; when both hold they
            // cancel out.
            reg.invert = onBool->second.invert != !kept->second.firstIsTrue;
            Flow(kIf, {reg});
          } else if (kept != ifs.end()) {
            Value c = Get(w[1]);
            ifNonZero(kept->second.firstIsTrue ? c : Not(c));
          }
          break;
        }
        case spv::OpKill: case spv::OpTerminateInvocation: case spv::OpDemoteToHelperInvocation: {
          if (!Pixel()) Fail("X3000: clip is only available in pixel shaders");
          // texkill drops the pixel if a component is below 0. The negated condition is -1 where
          // the block is reached and 0 elsewhere, so pixels that do not get here stay. A block
          // that always runs uses -1 outright.
          Src r = NewVirtual();
          if (conditionalOf(b)) Emit(kMov, DstOf(r, 0xF), {blockCond[b].src.Component(0).Negated()});
          else Emit(kMov, DstOf(r, 0xF), {Literal(-1.f)});
          Ins kill;
          // texkill names the register it reads in the destination slot, so it is put together by
          // hand and counts as a write for Allocate.
          kill.op = kTexkill;
          kill.dst = DstOf(r, 0xF);
          code_.push_back(kill);
          break;
        }
        case spv::OpStore: {
          Value v = Instruction(op, w, count, 0);
          uint32_t var = w[1];
          if (!outputs_.count(var)) outputOrder_.push_back(var);
          // A store under a condition keeps the old value where the block is not reached. The
          // first store to an output has no old value to keep.
          if (outputs_.count(var) && conditionalOf(b)) v = Select(blockCond[b], v, outputs_[var]);
          if (!loops.empty() || !ifs.empty()) {
            // Stores within kept flow control go to one register per output.
            auto reg = storeRegister_.find(var);
            // The code after a kept if or loop must find the value whichever way was taken. With a
            // new register per store it would name one that the skipped arm had not written.
            if (reg == storeRegister_.end()) reg = storeRegister_.emplace(var, NewVirtual()).first;
            Emit(kMov, DstOf(reg->second, Mask(v.n)), {v.src});
            v = Vec(reg->second, v.n);
          }
          outputs_[var] = v;
          break;
        }
        case spv::OpSwitch: case spv::OpReturnValue:
          Fail("X3000: construct not supported by this compiler (switch)");
        default: {
          if (count < 3) Fail("X3000: construct not supported by this compiler (SPIR-V op " + std::to_string((int)op) + ")");
          if (unmade.count(w[2])) break;
          values_[w[2]] = Instruction(op, w, count, w[1]);
          break;
        }
      }
    }
  }
}

// Maps virtual registers to the profile's temporaries. All code must have been emitted by now,
// since ranges are positions in code_.
void BackEnd::Allocate() {
  // Live ranges of the virtual registers, then a linear scan. A range that
  // reaches into a kept loop from outside covers the whole loop, since the
  // loop runs its instructions again.
  std::map<int, std::pair<int, int>> range;
  auto touch = [&](int index, int i) {
    auto r = range.emplace(index, std::make_pair(i, i)).first;
    r->second.first = std::min(r->second.first, i);
    r->second.second = std::max(r->second.second, i);
  };
  for (size_t i = 0; i < code_.size(); ++i) {
    // Reads and writes both count. A register written one component at a time has one range, from
    // the first to the last instruction that names it.
    for (const Src& s : code_[i].src)
      if (s.file == kVirtual) touch(s.index, (int)i);
    if (code_[i].hasDst && code_[i].dst.file == kVirtual) touch(code_[i].dst.index, (int)i);
  }
  // For a loop at 10 to 20, a value set at 5 and last read at 12 has to live until 20, since the
  // next turn reads it again. Widening a range can make it reach partly into another loop, so this
  // repeats until nothing changes.
  for (bool changed = !loopRanges_.empty(); changed;) {
    changed = false;
    for (auto& r : range)
      for (const auto& loop : loopRanges_) {
        std::pair<int, int>& span = r.second;
        bool overlaps = span.first <= loop.second && span.second >= loop.first;
        bool inside = span.first >= loop.first && span.second <= loop.second;
        if (overlaps && !inside && (span.first > loop.first || span.second < loop.second)) {
          span.first = std::min(span.first, loop.first);
          span.second = std::max(span.second, loop.second);
          changed = true;
        }
      }
  }
  std::vector<std::pair<std::pair<int, int>, int>> order;  // (start, end), virtual
  for (const auto& r : range) order.push_back({r.second, r.first});
  std::sort(order.begin(), order.end());
  // The number of temporaries: 32 in 3.0, 22 in ps_2_x and 13 in vs_2_x, 12 in the others.
  int limit = Model() >= 30 ? 32 : Model() >= 21 ? (Pixel() ? 22 : 13) : 12;
  std::map<int, int> physical;
  std::vector<int> freeAt;  // per physical register: the last instruction of its range
  // In order of their start, ranges take the first register whose previous range has ended before
  // they begin. A register last used at 7 can be taken from 8 on, so an instruction does not write
  // over a register it reads for the last time.
  for (const auto& o : order) {
    int reg = -1;
    for (size_t r = 0; r < freeAt.size(); ++r)
      if (freeAt[r] < o.first.first) {
        reg = (int)r;
        break;
      }
    if (reg < 0) {
      reg = (int)freeAt.size();
      freeAt.push_back(0);
    }
    freeAt[reg] = o.first.second;
    physical[o.second] = reg;
  }
  if ((int)freeAt.size() > limit)
    Fail("X5608: compiled shader code uses too many temporary registers (" + std::to_string(freeAt.size()) +
         "); max. allowed by the target is " + std::to_string(limit));
  // Replaces the virtual registers in place. After this no kVirtual is left in code_ for Tokens to
  // encode.
  for (Ins& ins : code_) {
    if (ins.hasDst && ins.dst.file == kVirtual) {
      ins.dst.file = kTemp;
      ins.dst.index = physical[ins.dst.index];
    }
    for (Src& s : ins.src)
      if (s.file == kVirtual) {
        s.file = kTemp;
        s.index = physical[s.index];
      }
  }
}

// Counts instruction slots, where some instructions weigh more than one: sincos 8, nrm and pow 3,
// lrp and crs 2. Needs the finished code_ and the final literal registers.
void BackEnd::Limits() const {
  int arithmetic = 0, texture = 0;
  for (const Ins& ins : code_) {
    switch (ins.op) {
      case kTex: case kTexldl: case kTexkill: ++texture; break;
      case kSinCos: arithmetic += 8; break;
      case kNrm: case kPow: case kLrp: arithmetic += ins.op == kLrp ? 2 : 3; break;
      case kCrs: arithmetic += 2; break;
      default: ++arithmetic;
    }
  }
  // The number of float constant registers: 224 in ps_3_0, 32 in the older pixel profiles, 256 in
  // vertex shaders. The registers checked are the ones Literal chose.
  int constants = Pixel() ? (Model() >= 30 ? 224 : 32) : 256;
  for (int index : defIndex_)
    if (index >= constants) Fail("X5589: too many constants for the target");
  // ps_2_0 limits arithmetic and texture instructions separately, in addition to the total below.
  if (Pixel() && Model() == 20) {
    if (arithmetic > 64)
      Fail("X5608: compiled shader code uses too many arithmetic instruction slots (" + std::to_string(arithmetic) +
           "). Max. allowed by the target (ps_2_0) is 64.");
    if (texture > 32)
      Fail("X5609: compiled shader code uses too many texture instruction slots (" + std::to_string(texture) +
           "). Max. allowed by the target (ps_2_0) is 32.");
  }
  int most = Model() >= 30 ? 32768 : Model() >= 21 ? 512 : Model() >= 20 ? (Pixel() ? 96 : 256) : 128;
  if (arithmetic + texture > most)
    Fail("X5608: compiled shader code uses too many instruction slots (" + std::to_string(arithmetic + texture) +
         "). Max. allowed by the target is " + std::to_string(most) + ".");
}

DWORD RegisterBits(int file, int index) {
  // The file number is split: its low three bits go to bit 28 and the upper two to bit 11. File 10
  // (samplers) puts 2 at the top and 1 at bit 11. The index fills the bits below 11.
  return (DWORD)index | (((DWORD)file & 7) << 28) | ((((DWORD)file >> 3) & 3) << 11);
}

// Writes the version, the float literals, the loop count if used, the declarations, the code and
// the end token, in that order.
std::vector<DWORD> BackEnd::Tokens() const {
  std::vector<DWORD> out;
  out.push_back(v_.Token());
  // From 2.0 on an instruction token also holds the number of words that follow it; for vs_1_1
  // that field stays 0.
  bool lengths = Model() >= 20;
  auto dst = [](const Dst& d) {
    return 0x80000000u | RegisterBits(d.file, d.index) | ((DWORD)d.mask << 16) | (d.sat ? 0x00100000u : 0);
  };
  auto src = [](const Src& s) {
    // Two bits per position, x lowest: the plain .xyzw packs to 0xE4.
    DWORD swz = s.swz[0] | (s.swz[1] << 2) | (s.swz[2] << 4) | (s.swz[3] << 6);
    DWORD t = 0x80000000u | RegisterBits(s.file, s.index) | (swz << 16) | (s.neg ? (1u << 24) : 0);
    // Marks the index as relative to the address register.
    if (s.relative) t |= 0x2000u;
    if (s.invert) t |= 13u << 24;  // not
    return t;
  };
  auto instruction = [&](DWORD op, DWORD control, size_t params) {
    out.push_back(op | (control << 16) | (lengths ? (DWORD)params << 24 : 0));
  };
  for (size_t r = 0; r < defs_.size(); ++r) {
    instruction(kDef, 0, 5);
    Dst d;
    d.file = kConst;
    d.index = defIndex_[r];
    out.push_back(dst(d));
    for (size_t c = 0; c < 4; ++c) {
      // Unfilled components are written as 0; swizzles made by Literal do not point at them.
      float f = c < defs_[r].size() ? defs_[r][c] : 0.f;
      DWORD bits;
      std::memcpy(&bits, &f, 4);
      out.push_back(bits);
    }
  }
  if (usesRep_) {
    // rep i0: at most 255 turns, the device's limit; breakc ends them sooner.
    instruction(kDefi, 0, 5);
    Dst d;
    d.file = kConstInt;
    d.index = repCount_;
    out.push_back(dst(d));
    for (DWORD value : {255u, 0u, 0u, 0u}) out.push_back(value);
  }
  for (const Ins& d : decls_) {
    instruction(kDcl, 0, 2);
    // A dcl is followed by the usage or texture type word that Declare built and then by the
    // register.
    out.push_back(d.raw[0]);
    out.push_back(dst(d.dst));
  }
  for (const Ins& ins : code_) {
    // A relative source takes a second word for its address register from 2.0 on. It must be
    // counted here just as it is written below, or a reader would lose its place in the token
    // stream.
    size_t params = (ins.hasDst ? 1 : 0) + ins.src.size();
    for (const Src& s : ins.src)
      if (s.relative && Model() >= 20) ++params;
    instruction(ins.op, ins.control, params);
    if (ins.hasDst) out.push_back(dst(ins.dst));
    for (const Src& s : ins.src) {
      out.push_back(src(s));
      if (s.relative && Model() >= 20) {
        Src a;  // a0.x or aL
        a.file = s.byLoop ? kLoopCounter : kAddr;
        a.index = 0;
        out.push_back(src(a.Component(0)));
      }
    }
  }
  // The end token of every shader.
  out.push_back(0x0000FFFFu);
  return out;
}

// Runs the steps in the order they depend on each other. Every Emit must come before Allocate, and
// the literals made along the way must all exist before Limits and Tokens.
std::vector<DWORD> BackEnd::Run() {
  // The int constants' registers are taken, and the spare one for uncounted loops is the lowest
  // left: with constants in i0 and i1 it is i2. It is chosen before ReadModule because the loops
  // emitted there already name it.
  std::set<int> counts;  // i registers of int constants
  for (const auto& c : integers_)
    for (int r = c.second.index; r < c.second.index + c.second.count && !c.second.isBool; ++r) counts.insert(r);
  while (counts.count(repCount_)) ++repCount_;
  ReadModule();
  // Checked afterwards, as it is known only now whether a loop needs the register at all.
  if (usesRep_ && repCount_ >= 16) Fail("X3000: no integer register left for a loop's count");
  DeclareOutputs();
  // Samplers.
  std::set<int> samplers;
  // Samplers are declared from the instructions that were emitted, so one that is never sampled
  // gets no dcl. Each register is declared once, as a cube (3) or a 2D texture (2), according to
  // the loaded sampler with that number.
  for (const Ins& ins : code_)
    if ((ins.op == kTex || ins.op == kTexldl) && ins.src.size() > 1 && samplers.insert(ins.src[1].index).second) {
      bool cube = false;
      for (auto& v : values_)
        if (v.second.kind == Value::kSamplerRef && v.second.sampler == ins.src[1].index) cube = v.second.cube;
      Declare(kSampler, ins.src[1].index, cube ? 3 : 2, 0, 0xF);
    }
  Allocate();
  Limits();
  return Tokens();
}

}  // namespace

bool SpirvToTokens(const std::vector<uint32_t>& spirv, const Version& version, const IntegerConstants& integers,
                   std::vector<DWORD>& tokens, std::string& message) {
  // On failure `tokens` is empty and `message` holds the text given to Fail. On success `message`
  // is left as it was.
  try {
    BackEnd backEnd(spirv, version, integers);
    tokens = backEnd.Run();
    return true;
  } catch (const Failure& f) {
    message = f.what();
    tokens.clear();
    return false;
  }
}

}  // namespace D3DXShader
