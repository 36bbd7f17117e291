// Interpreter of decoded shader programs. It runs one program on a block
// of up to kShaderLanes vertices or pixels at once: every register holds
// four components of all lanes (structure of arrays), every instruction is
// one pass over the lanes, and flow control works on a mask of active
// lanes.
#pragma once

#include "RasterInternal.h"
#include "ShaderProgram.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace raster {

const int kShaderLanes = 64;

struct ShaderVec {
  alignas(32) float c[4][kShaderLanes];
};

// The rows of an operand's four components, wherever they lie.
struct ShaderView {
  const float* c[4];
};
inline ShaderView View(const ShaderVec& v) { return {{v.c[0], v.c[1], v.c[2], v.c[3]}}; }

// The constant files a program reads, with its own def/defi/defb applied.
struct ShaderConstants {
  static constexpr int kFloat = 256;
  float f[kFloat][4];
  int i[16][4];
  BOOL b[16];
  void Load(const ShaderProgram& program, const float* f, int floatCount, const int* i, const BOOL* b);
};

class ShaderVM {
 public:
  static constexpr int kInputs = 16;
  static constexpr int kOutputs = 12;

  ShaderVM();
  ~ShaderVM();
  ShaderVM(const ShaderVM&) = delete;
  ShaderVM& operator=(const ShaderVM&) = delete;

  // samplers[i] (may be null: reads opaque black) for s#, or t# in ps_1_x.
  void Configure(const ShaderProgram* program, const ShaderConstants* constants, const Sampler* const* samplers,
                 int samplerCount, float max1x);
  // Pixel blocks laid out as 2x2 quads (the first half of the lanes one
  // row, the second half the row of the same quads; rowDown: the second row lies below the first)
  // give dsx/dsy and the level of detail of implicit texture reads.
  // Per texture stage: the bump-mapping matrix 00, 01, 10, 11, then the
  // luminance scale and offset (texbem, texbeml, bem).
  void SetBumpMatrices(const float (*bump)[6]);
  void SetQuads(bool quads, bool rowDown) {
    quads_ = quads;
    rowDown_ = rowDown;
  }
  // Runs the program on lanes [0, n). alive[i] == 0 marks lanes that only
  // help derivatives; texkill clears it. Returns false when the program
  // stopped early (instruction budget).
  bool Run(int n, uint8_t* alive);

  // Components of oC `target` every run writes in every lane of the block
  // (straight programs, unpredicated writes): the caller need not clear
  // them first.
  uint8_t ColorWritten(int target) const { return straight_ && target < 4 ? colorWritten_[target] : 0; }

  // Whether `temp` holds every temporary after Run (the default; set before
  // Configure). Callers that read only outputs clear it: straight programs
  // then keep temporaries in shared rows and skip components nobody reads.
  void KeepTemps(bool keep) { keepTemps_ = keep; }

  // Registers the caller fills and reads around Run.
  ShaderVec input[kInputs];       // v#
  ShaderVec texture[8];           // t# (ps_1_x, ps_2_x)
  ShaderVec misc[2];              // vPos, vFace (ps_3_0)
  ShaderVec rastOut[3];           // oPos, oFog, oPts
  ShaderVec attrOut[2];           // oD0, oD1
  ShaderVec output[kOutputs];     // oT# (vs_1_1 - vs_2_x), o# (vs_3_0)
  ShaderVec colorOut[4];          // oC#
  ShaderVec depthOut;
  ShaderVec temp[32];             // r#; r0 is the colour of ps_1_x

 private:
  struct Frame;
  const float* Read(const ShaderOperand& op, int component, float* scratch);
  const ShaderVec* Stored(const ShaderOperand& op) const;
  void Source(const ShaderOperand& op, ShaderVec* out);
  // The operand's rows: the register's own (swizzled) when no modifier or
  // index changes it and it is not `avoid` under a swizzle, else
  // `scratch` filled by Source.
  ShaderView Fetch(const ShaderOperand& op, ShaderVec* scratch, const ShaderVec* avoid);
  ShaderVec* DestRegister(const ShaderOperand& op, int lane);
  void Write(const ShaderInstruction& ins, const ShaderVec& value);
  void WriteLane(const ShaderInstruction& ins, int lane, const float value[4]);
  // The destination register an instruction may write directly (every
  // lane active, nothing for Write to apply), else nullptr.
  ShaderVec* Direct(const ShaderInstruction& ins);
  void Execute(const ShaderInstruction& ins, int pc);
  void ExecuteAvx2(const ShaderInstruction& ins, int pc);
  void ExecuteBody(const ShaderInstruction& ins, int pc);
  void Texture(const ShaderInstruction& ins, int pc);
  void Sample(int unit, const ShaderVec& coord, int lodMode, const ShaderVec* extra, const ShaderVec* extra2,
              ShaderVec* out);
  void TextureAddress(const ShaderInstruction& ins, int pc);
  void Compare(uint8_t control, const ShaderVec& a, const ShaderVec& b, int component, uint8_t* out);
  float Derivative(const float* v, int lane, bool y) const;
  int LaneIndex(const ShaderOperand& op, int lane) const;

  // Straight-line programs (no flow control) run as a list of operations
  // prepared once per draw: operand rows resolved, swizzles applied, no
  // decoding per block. Instructions without an operation of their own
  // run through Execute.
  struct Operation {
    uint8_t kind = 0;
    bool saturate = false;
    bool staged = false;       // a component written is read by a later one
    bool componentwise = false;  // component k reads only the sources' component k
    uint8_t feeds = 0;         // 1 + j: the result is only the next operation's source j
    uint8_t prepare = 0;       // bit per source read through Source first
    uint8_t unit = 0;          // texld's sampler
    int pc = 0;
    float* dest[4] = {};       // rows written (nullptr: masked out)
    const float* src[3][4] = {};
  };
  void Prepare();
  const float* SharedConstant(const float* row);
  void ShareRows();
  bool PrepareOperation(const ShaderInstruction& ins, int pc, Operation* op);
  void RunOperations();
  void RunOperationsAvx2();
  template <class V>
  void RunOperationsBody();
  template <class V>
  bool Plain(const Operation& op);
  template <class V, class Saturate>
  bool PlainBody(const Operation& op, Saturate);
  void Fuse();
  template <class V>
  void Fused(const Operation& first, const Operation& next);

  const ShaderProgram* program_ = nullptr;
  const ShaderConstants* constants_ = nullptr;
  const Sampler* samplers_[16] = {};
  int samplerCount_ = 0;
  float max1x_ = 1.0f;
  bool quads_ = false, rowDown_ = true;
  bool ps1x_ = false;
  int n_ = 0;
  uint8_t* alive_ = nullptr;
  uint8_t mask_[kShaderLanes];       // active lanes of the current instruction
  bool full_ = false;                // every lane of [0, n_) active
  ShaderVec addr_;                   // a0 (rounded)
  ShaderVec predicate_;              // p0, 1.0 for true
  int loopCounter_ = 0;              // aL
  const float (*bump_)[6] = nullptr;
  std::unique_ptr<Frame[]> frames_;   // flow-control stack of Run
  // ps_1_x texture-address state: the rows texm3x2pad/texm3x3pad computed
  // and their texture coordinates.
  ShaderVec scratch_[4];
  int padRows_ = 0;
  // Per instruction and source: the index in constantOperands_ of the
  // operand's value when it reads constants only, else -1.
  std::vector<int32_t> constantSlot_;
  std::unique_ptr<ShaderVec[]> constantOperands_;
  size_t constantCapacity_ = 0;
  bool straight_ = false;
  uint8_t colorWritten_[4] = {};
  std::vector<Operation> operations_;
  ShaderVec prepared_[3];            // sources with modifiers or indices
  bool keepTemps_ = true;
  // Rows of the prepared operations' constants, one per value, and the
  // temporaries' shared rows.
  std::unique_ptr<ShaderVec[]> constantRows_;
  size_t constantRowCapacity_ = 0;
  std::vector<uint32_t> constantRowBits_;
  std::unique_ptr<ShaderVec[]> tempRows_;
  size_t tempRowCapacity_ = 0;
};

}  // namespace raster
