// Shader stages of the rasteriser: the vertex shader between vertex fetch
// and clipping, the pixel shader in place of the texture stages.
#include "RasterInternal.h"
#include "PackedVector.h"
#include "ShaderVM.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster {

namespace {

// The vertex elements an FVF stands for, in the order Direct3D 9 lays
// them out.
std::vector<D3DVERTEXELEMENT9> FvfElements(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> out;
  WORD offset = 0;
  // Appends one element of stream 0 at the running offset, so the order of the calls is the vertex
  // layout. Position, normal and diffuse, for instance, land at offsets 0, 12 and 24.
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    out.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = static_cast<WORD>(offset + VertexElementSize(type));
  };
  // The position type is a field of several bits, not a set of flags, so it is masked out and
  // compared as a whole.
  DWORD position = fvf & D3DFVF_POSITION_MASK;
  switch (position) {
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
      // The XYZB codes go up in steps of 2 from XYZB1, so the difference halved plus one gives the
      // number of betas: XYZB3 is 4 above XYZB1, and 4 / 2 + 1 = 3.
      int betas = static_cast<int>((position - D3DFVF_XYZB1) / 2 + 1);
      bool indices = (fvf & D3DFVF_LASTBETA_UBYTE4) || (fvf & D3DFVF_LASTBETA_D3DCOLOR);
      // With a LASTBETA flag the last beta holds the matrix indices rather than a weight. XYZB4
      // with UBYTE4 indices becomes a FLOAT3 of weights followed by a UBYTE4; XYZB1 with indices
      // has no weight element at all.
      int weights = indices ? betas - 1 : betas;
      if (weights > 0) add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
      if (indices)
        add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
      break;
    }
    default: break;
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  // The count field can hold more than 8, so it is limited to the eight coordinate sets whose size
  // codes the loop reads.
  UINT texCount = std::min<UINT>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  for (UINT i = 0; i < texCount; ++i) {
    // Indexed by the two-bit size code of a set, which is not the number of floats: 0 means two, 1
    // three, 2 four and 3 one. The code of set i starts at bit 16 + 2 * i, so set 1 has bits 18
    // and 19.
    static const BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    add(kTypes[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
  }
  return out;
}

// Varying slots of the (usage, index) semantics vs_3_0 outputs and ps_3_0
// inputs share. Colours 0-1, texture coordinates and fog have their own
// slots; other semantics (normal, tangent, binormal, blend weights, a
// second position ...) travel like texture coordinates, in the coordinate
// slots neither shader declares, from the last one down, in (usage,
// index) order. Both stages compute it from the same two programs, so they
// agree. Point size is no interpolant.
class SemanticSlots {
 public:
  // Works in two passes: the first marks the coordinate sets that either program declares and
  // collects the semantics without a slot of their own, the second hands those the free sets.
  // Assigning while collecting would let a later declaration claim a set already given away.
  explicit SemanticSlots(const RasterState& state) {
    bool taken[kTexSets] = {};
    std::vector<int> others;
    for (const ShaderProgram* program : {state.vertexShader, state.pixelShader}) {
      if (!program || program->major < 3) continue;
      for (const ShaderDeclaration& d : program->declarations) {
        // The two programs meet at the interpolators, so a pixel shader contributes its inputs and
        // a vertex shader its outputs. Vertex shader inputs have semantics too, but those name
        // vertex elements.
        if (d.type != (program->pixel ? kRegInput : kRegOutput)) continue;
        if (d.usage == D3DDECLUSAGE_TEXCOORD && d.usageIndex < kTexSets) taken[d.usageIndex] = true;
        // Point size and the vertex shader's position 0 are left out because the vertex stage
        // routes them to the point size and the clip position, not to a varying.
        if (Fixed(d.usage, d.usageIndex) == kNone && d.usage != D3DDECLUSAGE_PSIZE &&
            !(d.usage == D3DDECLUSAGE_POSITION && d.usageIndex == 0 && !program->pixel))
          others.push_back(d.usage << 8 | d.usageIndex);
      }
    }
    // A key is usage * 256 + index, so plain integer order is (usage, index) order. A semantic
    // that both shaders declare shows up twice and must be reduced to one entry, or it would use
    // up two coordinate sets.
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    int next = kTexSets - 1;
    for (int key : others) {
      while (next >= 0 && taken[next]) --next;
      // Once the free sets run out, the remaining semantics get no entry, and Slot answers -1 for
      // them.
      if (next < 0) break;
      // A slot is the index of a single float, four to a set: set 5 starts at kTex + 20. The
      // decrement comes after the use, so the next key begins its search one set lower.
      extra_.push_back({key, kTex + 4 * next--});
    }
  }

  // The slot of a semantic, -1 for none.
  int Slot(int usage, int index) const {
    // Fixed can itself answer -1, for instance for colour 2. That result is final; kNone alone
    // sends the search on to the assigned sets.
    int slot = Fixed(usage, index);
    if (slot != kNone) return slot;
    for (const auto& e : extra_)
      if (e.first == (usage << 8 | index)) return e.second;
    return -1;
  }

 private:
  // Differs from -1 so that "has no fixed place, look in extra_" and "has no slot at all" stay
  // apart.
  static constexpr int kNone = -3;
  static int Fixed(int usage, int index) {
    switch (usage) {
      case D3DDECLUSAGE_COLOR: return index < 2 ? kDiffuse + 4 * index : -1;
      case D3DDECLUSAGE_TEXCOORD: return index < kTexSets ? kTex + 4 * index : -1;
      case D3DDECLUSAGE_FOG: return kFog;
      default: return kNone;
    }
  }
  // Pairs of (usage << 8 | index, first varying).
  std::vector<std::pair<int, int>> extra_;
};

// Direct3D states carry floats as the bits of a DWORD: 0x3F800000 is 1.0, where a numeric
// conversion would give about a thousand million. Copying the bytes keeps clear of the aliasing
// rules.
float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// NaN fails the first comparison and becomes 0.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Sets the whole width of the register, not just the lanes in use, one constant per component.
void Fill(ShaderVec* v, float x, float y, float z, float w) {
  const float value[4] = {x, y, z, w};
  for (int c = 0; c < 4; ++c) std::fill(v->c[c], v->c[c] + kShaderLanes, value[c]);
}

}  // namespace

// ---- Vertex shaders ----------------------------------------------------------

ShaderVertexStage::ShaderVertexStage() : vm_(new ShaderVM), constants_(new ShaderConstants) { vm_->KeepTemps(false); }
ShaderVertexStage::~ShaderVertexStage() = default;

// Prepares a draw: loads constants and samplers, resolves the vertex layout into a short fetch
// list and works out which registers Process has to reset and copy. It must run before Process,
// needs a vertex shader in the state, and keeps a pointer to that program, which has to stay alive
// while vertices are processed.
void ShaderVertexStage::Configure(const RasterState& state, const RasterVertexInput& input) {
  program_ = state.vertexShader;
  constants_->Load(*program_, state.vertexConstantsF, static_cast<int>(state.vertexConstantCount),
                   state.vertexConstantsI, state.vertexConstantsB);
  const Sampler* samplers[RasterState::kVertexSamplers];
  for (UINT i = 0; i < RasterState::kVertexSamplers; ++i) {
    samplers_[i].Configure(state.vertexTextures[i], state.vertexSamplerStates[i]);
    samplers[i] = &samplers_[i];
  }
  vm_->Configure(program_, constants_.get(), samplers, RasterState::kVertexSamplers, 1.0f);
  vm_->SetQuads(false, true);

  // Declared outside the branch below because `elements` may point into it for the rest of the
  // matching loop.
  std::vector<D3DVERTEXELEMENT9> fvfElements;
  const D3DVERTEXELEMENT9* elements = input.declaration;
  if (!elements) {
    fvfElements = FvfElements(input.fvf);
    // The loop over the elements stops at stream 0xFF, which this end marker supplies just as an
    // application's declaration does.
    fvfElements.push_back(D3DDECL_END());
    elements = fvfElements.data();
  }
  inputs_.clear();
  std::fill(std::begin(streamBytes_), std::end(streamBytes_), 0u);
  std::fill(std::begin(outputSlot_), std::end(outputSlot_), -1);
  const SemanticSlots slots(state);
  for (const ShaderDeclaration& d : program_->declarations) {
    if (d.type == kRegInput) {
      // The first element with the same usage and index wins. An input without a match gets no
      // fetch entry and keeps the zeros Process puts into its register.
      for (const D3DVERTEXELEMENT9* e = elements; e->Stream != 0xFF; ++e) {
        if (e->Stream >= RasterVertexInput::kStreams || VertexElementSize(e->Type) == 0) continue;
        // Lets a shader that declares a plain position read an element of already transformed
        // positions.
        bool position = d.usage == D3DDECLUSAGE_POSITION && e->Usage == D3DDECLUSAGE_POSITIONT;
        if ((e->Usage != d.usage && !position) || e->UsageIndex != d.usageIndex) continue;
        inputs_.push_back({d.index, e->Stream, e->Offset, e->Type});
        // Keeps how far past a vertex's start the fetches from this stream reach. A FLOAT3 at
        // offset 0 and a colour at offset 24 make it 28. Process checks this number against the
        // buffer size, and 0 marks a stream that is not read.
        streamBytes_[e->Stream] = std::max(streamBytes_[e->Stream], e->Offset + VertexElementSize(e->Type));
        break;
      }
    } else if (d.type == kRegOutput && d.index < 16) {
      // Position 0 and point size 0 get special codes because they feed fields of the clip vertex;
      // other outputs get the varying the pixel stage will read for the same semantic, or -1 when
      // there is none.
      outputSlot_[d.index] = d.usage == D3DDECLUSAGE_POSITION && d.usageIndex == 0 ? kOutPosition
                             : d.usage == D3DDECLUSAGE_PSIZE && d.usageIndex == 0 ? kOutPointSize
                                                                                   : slots.Slot(d.usage, d.usageIndex);
    }
  }
  // Registers the program reads from the vertex and writes: only these
  // are reset before each block.
  readInputs_ = 0;
  writtenRast_ = writtenAttr_ = writtenOutput_ = 0;
  // Declared inputs count as read even if no instruction names them, because Process writes
  // fetched elements into their registers.
  for (const ShaderDeclaration& d : program_->declarations)
    if (d.type == kRegInput && d.index < ShaderVM::kInputs) readInputs_ |= 1u << d.index;
  // A register addressed relatively is known only at run time, so such an operand marks the whole
  // register file. Marking too many costs a few fills; marking too few would show values left from
  // the block before.
  for (const ShaderInstruction& ins : program_->code) {
    for (int i = 0; i < ins.sourceCount && i < 4; ++i)
      if (ins.src[i].type == kRegInput)
        readInputs_ |= ins.src[i].relative ? ~0u : 1u << (ins.src[i].index & 31);
    if (!ins.hasDest) continue;
    const ShaderOperand& d = ins.dest;
    // Bit 0 is the position, bit 1 the fog factor and bit 2 the point size, as Process reads them.
    if (d.type == kRegRastOut && d.index < 3) writtenRast_ |= 1u << d.index;
    if (d.type == kRegAttrOut && d.index < 2) writtenAttr_ |= 1u << d.index;
    // This register type serves both models: texture coordinates before 3.0, and the outputs with
    // declared semantics in 3.0.
    if (d.type == kRegOutput) writtenOutput_ |= d.relative ? ~0u : 1u << d.index;
  }
  pointSize_ = AsFloat(state.renderStates[D3DRS_POINTSIZE]);
  // Enabled planes are packed to the front so that the loop per vertex skips the others, while
  // planeIndex_ remembers the original number. An enable mask of binary 101 stores planes 0 and 2
  // as entries 0 and 1.
  planeCount_ = 0;
  DWORD enabled = state.renderStates[D3DRS_CLIPPLANEENABLE];
  for (int i = 0; i < kMaxClipPlanes; ++i) {
    if (!(enabled & (1u << i))) continue;
    std::memcpy(planes_[planeCount_], state.clipPlanes[i], sizeof planes_[0]);
    planeIndex_[planeCount_++] = i;
  }
}

// Shades up to kShaderLanes vertices at once; a larger n is cut, so the caller has to split its
// work into blocks. ok[l] tells whether vertex l could be fetched. Where it is 0, out[l] is left
// untouched and must not be used.
void ShaderVertexStage::Process(const RasterVertexInput& input, const int64_t* index, int n, ClipVertex* out,
                                uint8_t* ok) {
  ShaderVM& vm = *vm_;
  n = std::min(n, kShaderLanes);
  for (int r = 0; r < ShaderVM::kInputs; ++r)
    if (readInputs_ & (1u << r)) Fill(&vm.input[r], 0, 0, 0, 0);
  uint8_t alive[kShaderLanes];
  for (int l = 0; l < n; ++l) {
    ok[l] = 1;
    // Kept signed and 64 bits wide so that a negative index is still recognisable and the
    // multiplication by the stride cannot wrap in 32 bits.
    int64_t i = index[l];
    for (UINT s = 0; s < RasterVertexInput::kStreams; ++s) {
      if (!streamBytes_[s]) continue;
      // The last byte needed must lie inside the buffer. With stride 32, 28 bytes needed and a
      // size of 100, vertex 2 ends at 92 and passes, while vertex 3 would end at 124 and is
      // refused.
      if (i < 0 || !input.data[s] ||
          static_cast<uint64_t>(i) * input.stride[s] + streamBytes_[s] > static_cast<uint64_t>(input.size[s]))
        ok[l] = 0;
    }
    alive[l] = ok[l];
    if (!ok[l]) continue;
    for (const Input& in : inputs_) {
      float v[4];
      ReadVertexElement(input.data[in.stream] + static_cast<size_t>(i) * input.stride[in.stream] + in.offset, in.type, v);
      // Registers are stored by component and then by lane, so a fetched element is spread over
      // four rows.
      for (int c = 0; c < 4; ++c) vm.input[in.reg].c[c][l] = v[c];
    }
  }
  // Outputs keep these values where the program does not write them.
  for (int r = 0; r < 3; ++r)
    if (writtenRast_ & (1u << r)) Fill(&vm.rastOut[r], 0, 0, 0, 0);
  // Colours start at 1 rather than 0: a shader that writes only the rgb part of a colour leaves
  // its alpha opaque.
  for (int r = 0; r < 2; ++r)
    if (writtenAttr_ & (1u << r)) Fill(&vm.attrOut[r], 1, 1, 1, 1);
  for (int r = 0; r < ShaderVM::kOutputs; ++r)
    if (writtenOutput_ & (1u << r)) Fill(&vm.output[r], 0, 0, 0, 0);
  vm.Run(n, alive);

  const bool v3 = program_->major >= 3;
  for (int l = 0; l < n; ++l) {
    if (!ok[l]) continue;
    ClipVertex& o = out[l];
    // Varyings the shader does not write have to be defined too, since the pixel shader may read
    // them: 0 in general, white for both colours.
    std::fill(o.v, o.v + kVaryings, 0.0f);
    for (int c = 0; c < 4; ++c) o.v[kDiffuse + c] = o.v[kSpecular + c] = 1.0f;
    const ShaderVec* position = &vm.rastOut[0];
    // Point size in pixels: oPts (PSIZE in 3.0) when written, else the
    // render state; the vertex shader's size is not scaled by distance.
    o.pointSize = !v3 && (writtenRast_ & 4u) ? vm.rastOut[2].c[0][l] : pointSize_;
    if (v3) {
      // In 3.0 the position can be in whichever register declares it, so it is looked for among
      // the written outputs. It stays null if none carries it.
      position = nullptr;
      for (int r = 0; r < ShaderVM::kOutputs; ++r) {
        int slot = outputSlot_[r];
        if (!(writtenOutput_ & (1u << r))) continue;
        if (slot == kOutPosition) position = &vm.output[r];
        if (slot == kOutPointSize) o.pointSize = vm.output[r].c[0][l];
        if (slot < 0) continue;
        // Fog takes up one float, so the four-component copy below would spill into the varyings
        // next to it.
        if (slot == kFog) {
          o.v[kFog] = Clamp01(vm.output[r].c[0][l]);
          continue;
        }
        for (int c = 0; c < 4; ++c) o.v[slot + c] = vm.output[r].c[c][l];
      }
    } else {
      for (int k = 0; k < 2; ++k)
        if (writtenAttr_ & (1u << k))
          for (int c = 0; c < 4; ++c)
            o.v[kDiffuse + 4 * k + c] = std::min(std::max(vm.attrOut[k].c[c][l], 0.0f), 1.0f);
      // The fog factor is clamped per vertex; a shader that leaves oFog
      // unwritten gives 0 (fully fogged under vertex fog), as the register's
      // value then is.
      if (writtenRast_ & 2u) o.v[kFog] = Clamp01(vm.rastOut[1].c[0][l]);
      for (int t = 0; t < 8; ++t)
        if (writtenOutput_ & (1u << t))
          for (int c = 0; c < 4; ++c) o.v[kTex + 4 * t + c] = vm.output[t].c[c][l];
    }
    if (!v3 && !(writtenRast_ & 1u)) position = nullptr;
    // A shader that writes no position gives the point (0, 0, 0, 0) instead of reading a stale
    // register.
    for (int c = 0; c < 4; ++c) o.pos[c] = position ? position->c[c][l] : 0.0f;
    std::fill(o.dist, o.dist + kMaxClipPlanes, 0.0f);
    // With a vertex shader the user clip planes are applied to the clip-space position. For the
    // plane (1, 0, 0, 0.5) and the position (-1, 0, 0, 1) the distance is -1 + 0.5 = -0.5, on the
    // negative side. Planes that are not enabled keep 0.
    for (int p = 0; p < planeCount_; ++p) {
      const float* q = planes_[p];
      o.dist[planeIndex_[p]] = q[0] * o.pos[0] + q[1] * o.pos[1] + q[2] * o.pos[2] + q[3] * o.pos[3];
    }
  }
}

// ---- Pixel shaders -------------------------------------------------------------

static_assert(kChunk == kShaderLanes, "a chunk of pixels is one block of lanes");

ShaderPixelStage::ShaderPixelStage() : vm_(new ShaderVM), constants_(new ShaderConstants) { vm_->KeepTemps(false); }
ShaderPixelStage::~ShaderPixelStage() = default;

// Valid after Configure, which sets the program.
bool ShaderPixelStage::WritesDepth() const { return program_->writesDepth; }

// Prepares a draw for Shade and ShadeBatch: loads constants, samplers and bump settings, decides
// between shading in rows and in quads, and lists the varyings to interpolate. The state must hold
// a pixel shader, which has to outlive the shading calls because the stage keeps a pointer to it.
void ShaderPixelStage::Configure(const RasterState& state) {
  program_ = state.pixelShader;
  constants_->Load(*program_, state.pixelConstantsF, static_cast<int>(state.pixelConstantCount),
                   state.pixelConstantsI, state.pixelConstantsB);
  const Sampler* samplers[RasterState::kSamplers];
  bool needsLod = false;
  for (UINT i = 0; i < RasterState::kSamplers; ++i) {
    samplers_[i].Configure(state.textures[i], state.samplerStates[i]);
    samplers[i] = &samplers_[i];
    needsLod |= samplers_[i].Bound() && samplers_[i].NeedsLod();
  }
  for (UINT i = 0; i < RasterState::kStages; ++i) {
    const DWORD* tss = state.textureStageStates[i];
    // The order is fixed: the four matrix entries 00, 01, 10, 11, then luminance scale and offset.
    bump_[i][0] = AsFloat(tss[D3DTSS_BUMPENVMAT00]);
    bump_[i][1] = AsFloat(tss[D3DTSS_BUMPENVMAT01]);
    bump_[i][2] = AsFloat(tss[D3DTSS_BUMPENVMAT10]);
    bump_[i][3] = AsFloat(tss[D3DTSS_BUMPENVMAT11]);
    bump_[i][4] = AsFloat(tss[D3DTSS_BUMPENVLSCALE]);
    bump_[i][5] = AsFloat(tss[D3DTSS_BUMPENVLOFFSET]);
  }
  vm_->Configure(program_, constants_.get(), samplers, RasterState::kSamplers, state.pixelShader1xMax);
  vm_->SetBumpMatrices(bump_);
  // Quads are needed when the program asks for derivatives, or when a lookup picks its own mip
  // level and a bound sampler depends on that level. Otherwise the neighbouring row need not be
  // shaded and each lane can hold a pixel of the span.
  quads_ = program_->usesDerivatives || (program_->implicitLod && needsLod);

  // Inputs: colours and texture coordinates by register before 3.0, by
  // declared semantic in 3.0. Centroid inputs (_centroid) are interpolated
  // like the others: without multisampling a pixel's centroid is its
  // centre, and their derivatives are those of the same plane.
  inputs_.clear();
  // First row: input registers; second row: texture registers.
  bool used[2][16] = {};
  readsMisc_ = false;
  auto note = [&](const ShaderOperand& op) {
    readsMisc_ |= op.type == kRegMisc;
    if (op.type == kRegInput && op.index < 16) used[0][op.index] = true;
    if (op.type == kRegTexture && op.index < 16) used[1][op.index] = true;
    if (op.relative && op.type == kRegInput)
      for (bool& u : used[0]) u = true;
  };
  for (const ShaderInstruction& ins : program_->code) {
    // Destinations count as well: in ps_1_x a texture instruction names one register for both the
    // coordinates it reads and the result it writes, so `tex t0` needs t0 loaded beforehand.
    if (ins.hasDest) note(ins.dest);
    for (int i = 0; i < ins.sourceCount; ++i) note(ins.src[i]);
  }
  if (program_->major >= 3) {
    const SemanticSlots slots(state);
    for (const ShaderDeclaration& d : program_->declarations) {
      if (d.type != kRegInput) continue;
      int slot = slots.Slot(d.usage, d.usageIndex);
      // Fog is a single float, and LoadLanesBody fills the rest of such a register with constants.
      if (slot >= 0) inputs_.push_back({0, d.index, slot, slot == kFog ? 1 : 4});
    }
  } else {
    for (int i = 0; i < 2; ++i)
      if (used[0][i]) inputs_.push_back({0, i, i == 0 ? kDiffuse : kSpecular, 4});
    for (int i = 0; i < 8; ++i)
      if (used[1][i]) inputs_.push_back({1, i, kTex + 4 * i, 4});
  }
  // Expands the inputs to single floats: a slot with a count of 4 gives four consecutive numbers.
  // Sorting brings repeats together, which arise when two registers declare the same semantic.
  varyings_.clear();
  for (const Input& in : inputs_)
    for (int c = 0; c < in.count; ++c) varyings_.push_back(in.slot + c);
  std::sort(varyings_.begin(), varyings_.end());
  varyings_.erase(std::unique(varyings_.begin(), varyings_.end()), varyings_.end());
  kills_ = false;
  for (const ShaderInstruction& ins : program_->code) kills_ |= ins.opcode == kOpTexkill;
  // One more than the highest bound target, not the number of bound ones: with only
  // extraTargets[1] set, the result is 3, and the gap at target 1 is still shaded.
  targets_ = 1;
  for (UINT t = 0; t + 1 < RasterState::kRenderTargets; ++t)
    if (state.extraTargets[t].bits) targets_ = static_cast<int>(t) + 2;
}

namespace {

// A varying of one span over the lanes (w: the lanes' w when the span is
// perspective, else nullptr: a factor of one changes nothing).
RASTER_ALWAYS_INLINE void Interpolate(float* __restrict out, float base, float gx, float gy, const float* fx,
                                      const float* fy, const float* w) {
  // The caller passes gradients of varying / w for a perspective span, so the product with w
  // brings back the true value: 0.25 at w = 2 is 0.5.
  if (w) {
#pragma GCC unroll 64
    for (int l = 0; l < kShaderLanes; ++l) out[l] = (base + gx * fx[l] + gy * fy[l]) * w[l];
    return;
  }
#pragma GCC unroll 64
  for (int l = 0; l < kShaderLanes; ++l) out[l] = base + gx * fx[l] + gy * fy[l];
}

}  // namespace

// ShadeBatch mixes pixels of unrelated spans in one block and has no depth argument, so it suits
// neither programs that need neighbouring pixels nor those that write depth.
bool ShaderPixelStage::Batches() const { return !quads_ && !program_->writesDepth; }

// The interpolation is compiled twice, for the SSE2 baseline and for AVX2.
void ShaderPixelStage::LoadLanes(const Span* const* spans, const float* fx, const float* fy, const float* px,
                                 const float* py, int lanes, int first) {
#if defined(RASTER_AVX2_COPIES)
  // Being static, the answer is asked of the processor once and then reused.
  static const bool avx2 = ProcessorHasAvx2();
  if (avx2) {
    LoadLanesAvx2(spans, fx, fy, px, py, lanes, first);
    return;
  }
#endif
  LoadLanesBody(spans, fx, fy, px, py, lanes, first);
}

#if defined(RASTER_AVX2_COPIES)
// The always-inline body is compiled again inside this function and so may use AVX2 instructions.
RASTER_TARGET_AVX2 void ShaderPixelStage::LoadLanesAvx2(const Span* const* spans, const float* fx, const float* fy,
                                                        const float* px, const float* py, int lanes, int first) {
  LoadLanesBody(spans, fx, fy, px, py, lanes, first);
}
#endif

RASTER_ALWAYS_INLINE void ShaderPixelStage::LoadLanesBody(const Span* const* spans, const float* fx, const float* fy,
                                                          const float* px, const float* py, int lanes, int first) {
  ShaderVM& vm = *vm_;
  alignas(32) static const float kRow[kShaderLanes] = {};
  alignas(32) float ramp[kShaderLanes];
  // A first of 0 or more means a run of pixels along the span's own row: lane l is then first + l
  // pixels from the span's start. The caller's fx and fy are not read in that case and may be
  // uninitialised. A negative first uses them as given.
  if (first >= 0) {
    for (int l = 0; l < kShaderLanes; ++l) ramp[l] = static_cast<float>(first + l);
    fx = ramp, fy = kRow;
  }
  const bool ps1x = program_->major == 1;
  // Lanes of one span come one after another: the first and the last
  // share a span only when all do.
  const bool oneSpan = spans[0] == spans[kShaderLanes - 1];
  alignas(32) float w[kShaderLanes];
  if (oneSpan) {
    const Span& span = *spans[0];
    if (span.perspective) {
      // 1/w is linear across the screen while w is not, so 1/w is interpolated and inverted for
      // each lane. If it comes to 0.5, w is 2.
      for (int l = 0; l < kShaderLanes; ++l) w[l] = 1.0f / (span.oow + span.doowdx * fx[l] + span.doowdy * fy[l]);
    } else {
      std::fill(w, w + kShaderLanes, 1.0f);
    }
  } else {
    for (int l = 0; l < kShaderLanes; ++l) {
      const Span& span = *spans[l];
      w[l] = span.perspective ? 1.0f / (span.oow + span.doowdx * fx[l] + span.doowdy * fy[l]) : 1.0f;
    }
  }
  for (const Input& in : inputs_) {
    ShaderVec& reg = in.kind == 0 ? vm.input[in.index] : vm.texture[in.index];
    for (int c = 0; c < 4; ++c) {
      float* out = reg.c[c];
      if (c >= in.count) {
        // A fog input therefore reads as (fog, 0, 0, 1).
        std::fill(out, out + kShaderLanes, c == 3 ? 1.0f : 0.0f);
        continue;
      }
      const int s = in.slot + c;
      // ps_1_x colours are kept off this direct path because they still have to be clamped, which
      // happens in the row further down.
      if (oneSpan && !(ps1x && in.kind == 0)) {
        // (Straight into the register, which aliases no operand.)
        const float base = spans[0]->v[s], gx = spans[0]->dvdx[s], gy = spans[0]->dvdy[s];
        // A flat affine varying: adding zeros changes only NaN and -0.
        if (!spans[0]->perspective && gx == 0.0f && gy == 0.0f && base == base &&
            !(base == 0.0f && std::signbit(base))) {
#pragma GCC unroll 64
          for (int l = 0; l < kShaderLanes; ++l) out[l] = base;
          continue;
        }
        Interpolate(out, base, gx, gy, fx, fy, spans[0]->perspective ? w : nullptr);
        continue;
      }
      // (Through a local row, which aliases nothing, so the loops vectorise.)
      alignas(32) float row[kShaderLanes];
      if (oneSpan) {
        const float base = spans[0]->v[s], gx = spans[0]->dvdx[s], gy = spans[0]->dvdy[s];
        for (int l = 0; l < kShaderLanes; ++l) row[l] = (base + gx * fx[l] + gy * fy[l]) * w[l];
      } else {
        for (int l = 0; l < kShaderLanes; ++l) {
          const Span& span = *spans[l];
          row[l] = (span.v[s] + span.dvdx[s] * fx[l] + span.dvdy[s] * fy[l]) * w[l];
        }
      }
      // ps_1_x colours are clamped to 0..1.
      if (ps1x && in.kind == 0)
        for (int l = 0; l < kShaderLanes; ++l) row[l] = std::min(std::max(row[l], 0.0f), 1.0f);
      std::memcpy(out, row, sizeof row);
    }
  }
  // Registers only filled when the program can read them.
  if (readsMisc_) {
    // Register 0 is the pixel position, register 1 the facing, +1 for front and -1 for back in all
    // four components, so the sign of any of them answers the question.
    for (int l = 0; l < lanes; ++l) {
      const float face = spans[l]->frontFacing ? 1.0f : -1.0f;
      vm.misc[0].c[0][l] = px[l], vm.misc[0].c[1][l] = py[l], vm.misc[0].c[2][l] = vm.misc[0].c[3][l] = 0.0f;
      for (int c = 0; c < 4; ++c) vm.misc[1].c[c][l] = face;
    }
  }
  // An output the program does not write in full would otherwise keep components of the block
  // before. A full mask of 0xF makes the clearing needless.
  for (int t = 0; t < targets_; ++t)
    if (vm.ColorWritten(t) != 0xF) Fill(&vm.colorOut[t], 0, 0, 0, 0);
  // ps_1_x has no colour output register: its result is whatever r0 holds at the end, which is
  // also where the shading functions read it.
  if (ps1x) Fill(&vm.temp[0], 0, 0, 0, 0);
}

// Shading is compiled twice, for the SSE2 baseline and for AVX2 (whose
// whole-vector stores the blend's loads take straight from the store).
void ShaderPixelStage::Shade(const Span& span, int offset, int n, uint8_t* mask, float (*colors)[4][kChunk],
                             float* z) {
#if defined(RASTER_AVX2_COPIES)
  static const bool avx2 = ProcessorHasAvx2();
  if (avx2) {
    ShadeAvx2(span, offset, n, mask, colors, z);
    return;
  }
#endif
  ShadeBody(span, offset, n, mask, colors, z);
}

#if defined(RASTER_AVX2_COPIES)
RASTER_TARGET_AVX2 void ShaderPixelStage::ShadeAvx2(const Span& span, int offset, int n, uint8_t* mask,
                                                    float (*colors)[4][kChunk], float* z) {
  ShadeBody(span, offset, n, mask, colors, z);
}
#endif

// Shades n pixels of a span in blocks of lanes. A block is either one row of consecutive pixels
// or, for quads, two rows of half the width, of which just the span's own row is stored. On return
// the mask is 0 where the program discarded a pixel.
RASTER_ALWAYS_INLINE void ShaderPixelStage::ShadeBody(const Span& span, int offset, int n, uint8_t* mask,
                                                      float (*colors)[4][kChunk], float* z) {
  ShaderVM& vm = *vm_;
  const int x0 = span.x + offset;
  const int width = quads_ ? kShaderLanes / 2 : kShaderLanes;
  // Quads sit on even rows, so row 6 pairs with 7 below it and row 7 with 6 above it. Adjacent
  // spans thus form the same quads.
  const bool rowDown = (span.y & 1) == 0;
  vm.SetQuads(quads_, rowDown);
  const bool ps1x = program_->major == 1;
  // (Lanes hold pointers only: the copy stays valid while the span lives
  // at the same place.)
  if (laneSpans_[0] != &span) std::fill(laneSpans_, laneSpans_ + kShaderLanes, &span);
  const Span* const* spans = laneSpans_;
  // Pixel positions only for the programs that read them.
  const bool positions = quads_ || readsMisc_ || program_->writesDepth;
  alignas(32) float px[kShaderLanes], py[kShaderLanes], fx[kShaderLanes], fy[kShaderLanes];
  // Quads start on even columns as well. With x0 = 5 the first block begins at 4, and that extra
  // pixel serves the derivatives but is not stored.
  for (int xs = quads_ ? (x0 & ~1) : x0; xs < x0 + n; xs += width) {
    int lanes = quads_ ? kShaderLanes : std::min(kShaderLanes, x0 + n - xs);
    alignas(32) uint8_t alive[kShaderLanes];
    if (!quads_) {
      // One row: lane l is pixel xs + l, inside the chunk for l < lanes.
      const float y = static_cast<float>(span.y);
      for (int l = 0; l < kShaderLanes && positions; ++l) px[l] = static_cast<float>(xs + l), py[l] = y;
      // (Whole blocks, the usual case, as loops of a known length.)
      if (lanes == kShaderLanes) {
        for (int l = 0; l < kShaderLanes; ++l) alive[l] = mask[xs - x0 + l] ? 1 : 0;
      } else {
        // The lane test comes first so that the mask is not read past the end of the chunk.
        for (int l = 0; l < kShaderLanes; ++l) alive[l] = l < lanes && mask[xs - x0 + l] ? 1 : 0;
      }
    } else {
      std::memset(alive, 0, sizeof alive);
    }
    for (int l = 0; l < kShaderLanes && quads_; ++l) {
      int col = l % width;
      int x = xs + col;
      // The second half of the lanes is the partner row, one below or one above.
      int y = span.y + (l >= width ? (rowDown ? 1 : -1) : 0);
      px[l] = static_cast<float>(x), py[l] = static_cast<float>(y);
      fx[l] = static_cast<float>(x - span.x), fy[l] = static_cast<float>(y - span.y);
      // The partner row and columns outside the chunk are marked dead; they are there to give
      // their live neighbours differences.
      if (l < lanes) alive[l] = l < width && x >= x0 && x < x0 + n && mask[x - x0];
    }
    LoadLanesBody(spans, fx, fy, px, py, lanes, quads_ ? -1 : xs - span.x);
    if (program_->writesDepth) {
      for (int l = 0; l < lanes; ++l) {
        // The depth register starts with the interpolated depth, which remains if the program
        // skips its write. Columns outside the chunk borrow the nearest pixel's value: with x0 =
        // 5, column 4 gives -1, held to 0.
        float zi = z ? z[std::min(std::max(static_cast<int>(px[l]) - x0, 0), n - 1)] : 0.0f;
        for (int c = 0; c < 4; ++c) vm.depthOut.c[c][l] = zi;
      }
    }
    vm.Run(lanes, alive);
    // In row mode lanes and pixels line up, so whole rows can be copied, dead pixels included. A
    // short last block copies no more than its own lanes, or it would write past the chunk.
    if (!quads_ && !program_->writesDepth) {
      // Lane l is pixel xs + l; colours of dead pixels are never read.
      const int i0 = xs - x0;
      for (int t = 0; t < targets_; ++t) {
        const ShaderVec& out = ps1x ? vm.temp[0] : vm.colorOut[t];
        for (int c = 0; c < 4; ++c) {
          if (lanes == kShaderLanes) {
            std::memcpy(&colors[t][c][i0], out.c[c], sizeof(float) * kShaderLanes);
          } else {
            std::memcpy(&colors[t][c][i0], out.c[c], sizeof(float) * lanes);
          }
        }
      }
      if (lanes == kShaderLanes) {
        std::memcpy(mask + i0, alive, kShaderLanes);
      } else {
        std::memcpy(mask + i0, alive, static_cast<size_t>(lanes));
      }
      continue;
    }
    // Quad blocks and depth writers go pixel by pixel, over the first row alone, because a block
    // may begin before the chunk or reach beyond it.
    for (int l = 0; l < width && l < lanes; ++l) {
      int x = xs + l;
      if (x < x0 || x >= x0 + n) continue;
      int i = x - x0;
      if (!mask[i]) continue;
      if (!alive[l]) {
        mask[i] = 0;
        continue;
      }
      for (int t = 0; t < targets_; ++t) {
        const ShaderVec& out = ps1x ? vm.temp[0] : vm.colorOut[t];
        for (int c = 0; c < 4; ++c) colors[t][c][i] = out.c[c][l];
      }
      // A discarded pixel has already been skipped here, so its depth keeps the old value.
      if (program_->writesDepth && z) z[i] = std::min(std::max(vm.depthOut.c[0][l], 0.0f), 1.0f);
    }
  }
}

// Gathers live pixels from many short spans into full blocks, so that small triangles do not leave
// most lanes idle. Call it only when Batches() holds. Colours go out in planes, one per target and
// component, and discarded pixels clear their bytes in the request's mask.
void ShaderPixelStage::ShadeBatch(const Span* spans, ShadeRequest* requests, int count, float* colors,
                                  int stride) {
  ShaderVM& vm = *vm_;
  vm.SetQuads(false, true);
  const bool ps1x = program_->major == 1;
  const Span* laneSpan[kShaderLanes];
  ShadeRequest* laneRequest[kShaderLanes];
  int lanePixel[kShaderLanes];
  alignas(32) float px[kShaderLanes], py[kShaderLanes], fx[kShaderLanes], fy[kShaderLanes];
  int lanes = 0;
  // Shades the gathered lanes and empties the block. It needs at least one lane, since the padding
  // copies lane lanes - 1.
  auto run = [&]() {
    // Unused lanes repeat the last pixel.
    for (int l = lanes; l < kShaderLanes; ++l) {
      // Padding also keeps the test in LoadLanesBody true to its rule: it compares the first
      // lane's span with the last one's, so the last must be set even in a partial block.
      laneSpan[l] = laneSpan[lanes - 1];
      px[l] = px[lanes - 1], py[l] = py[lanes - 1], fx[l] = fx[lanes - 1], fy[l] = fy[lanes - 1];
    }
    uint8_t alive[kShaderLanes];
    std::memset(alive, 1, sizeof alive);
    LoadLanes(laneSpan, fx, fy, px, py, lanes, -1);
    vm.Run(lanes, alive);
    for (int l = 0; l < lanes; ++l) {
      ShadeRequest& r = *laneRequest[l];
      const int i = lanePixel[l];
      if (!alive[l]) {
        r.mask[i] = 0;
        continue;
      }
      for (int t = 0; t < targets_; ++t) {
        const ShaderVec& out = ps1x ? vm.temp[0] : vm.colorOut[t];
        // With a stride of 64, target 1, component 2, first = 10 and i = 3, the index is (4 + 2) *
        // 64 + 13 = 397.
        for (int c = 0; c < 4; ++c) colors[static_cast<size_t>((t * 4 + c) * stride + r.first + i)] = out.c[c][l];
      }
    }
    lanes = 0;
  };
  for (int k = 0; k < count; ++k) {
    ShadeRequest& r = requests[k];
    const Span& span = spans[r.span];
    for (int i = 0; i < r.n; ++i) {
      if (!r.mask[i]) continue;
      const int x = span.x + r.offset + i;
      laneSpan[lanes] = &span;
      laneRequest[lanes] = &r;
      lanePixel[lanes] = i;
      px[lanes] = static_cast<float>(x), py[lanes] = static_cast<float>(span.y);
      // A span covers one row, so the vertical distance from its start is 0.
      fx[lanes] = static_cast<float>(x - span.x), fy[lanes] = 0.0f;
      // Running as soon as the block is full guarantees a free lane for the next pixel, across the
      // borders of spans and requests.
      if (++lanes == kShaderLanes) run();
    }
  }
  // The last block is usually only partly filled.
  if (lanes) run();
}

}  // namespace raster
