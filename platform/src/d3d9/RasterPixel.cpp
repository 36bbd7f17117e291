// Pixel pipeline: varyings per pixel, texture stages, specular, fog, alpha
// test, stencil and depth, blending and the colour write mask. Spans are
// processed in chunks, one pass per stage over arrays of pixels.
#include "RasterInternal.h"

#include "PackedColor.h"
#include "PackedVector.h"
#include "PixelCodec.h"
#include "ShaderProgram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster {

namespace {

// Render states hold floats as raw DWORD bits, so the bits are copied rather than the number
// converted: 0x3F800000 becomes 1.0f. memcpy does this without breaking the aliasing rules.
float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

void ColorToFloat(DWORD argb, float rgba[4]) { PixelCodec::UnpackArgb(argb, rgba); }

// The operand order matters: callers pass the incoming value or reference as a and the stored
// value as b, so LESS means "new is less than old". D3DCMP_ALWAYS and unknown functions reach the
// default and pass. T is DWORD for depth and stencil, because a 32-bit depth above 0x7FFFFFFF
// would turn negative as an int.
template <typename T>
inline bool Compare(DWORD func, T a, T b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

// Expects s in 0..maxValue and keeps the result there. The wrapping forms rely on maxValue being a
// run of low ones: with 0xF, INCR of 15 gives 16 & 15 = 0 and DECR of 0 gives 15. With maxValue 0,
// for formats without stencil bits, the result is 0 for any operation.
inline DWORD StencilOp(DWORD op, DWORD s, DWORD ref, DWORD maxValue) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref & maxValue;
    case D3DSTENCILOP_INCRSAT: return s < maxValue ? s + 1 : maxValue;
    case D3DSTENCILOP_DECRSAT: return s > 0 ? s - 1 : 0;
    case D3DSTENCILOP_INVERT: return ~s & maxValue;
    case D3DSTENCILOP_INCR: return (s + 1) & maxValue;
    case D3DSTENCILOP_DECR: return (s - 1) & maxValue;
    default: return s;  // KEEP
  }
}

// NaN reads as 0.
inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Rounds to nearest after clamping, so 0.5 gives 127.5 + 0.5 = 128 and 1.0 gives 255. The result
// fits a byte, which lets callers shift and OR channels without masking.
inline DWORD ToByte(float v) { return static_cast<DWORD>(Clamp01(v) * 255.0f + 0.5f); }

// Which of arg1, arg2, arg0 an operation reads.
void OperationArgs(DWORD op, bool used[3]) {
  // The indices follow the order of Stage::colorArg and alphaArg, where arg0 sits last at index 2.
  // Configure uses this to find the inputs a stage really needs, so a texture named in an argument
  // the operation ignores does not cause sampling.
  used[0] = used[1] = used[2] = false;
  switch (op) {
    case D3DTOP_DISABLE: return;
    case D3DTOP_SELECTARG1:
    case D3DTOP_PREMODULATE: used[0] = true; return;
    case D3DTOP_SELECTARG2: used[1] = true; return;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP: used[0] = used[1] = used[2] = true; return;
    default: used[0] = used[1] = true; return;
  }
}

// With source x 1 + target x 0 the source simply replaces the target. Configure treats that as no
// blending, which spares reading the target.
bool IsPlainBlend(DWORD src, DWORD dest, DWORD op) {
  return op == D3DBLENDOP_ADD && src == D3DBLEND_ONE && dest == D3DBLEND_ZERO;
}

// BOTHSRCALPHA and BOTHINVSRCALPHA set both factors from the source one.
void ResolveBoth(DWORD* src, DWORD* dest) {
  if (*src == D3DBLEND_BOTHSRCALPHA) {
    *src = D3DBLEND_SRCALPHA, *dest = D3DBLEND_INVSRCALPHA;
  } else if (*src == D3DBLEND_BOTHINVSRCALPHA) {
    *src = D3DBLEND_INVSRCALPHA, *dest = D3DBLEND_SRCALPHA;
  }
}

}  // namespace

// Turns the draw's render states into the members the other methods read. It keeps a pointer to
// state, which is read again while spans are shaded, so state must outlive the draw. Chunks still
// queued from an earlier draw are dropped here, so Flush has to run before the next Configure.
void PixelPipeline::Configure(const RasterState& state, bool eyeDepthFog) {
  state_ = &state;
  countPassed_ = state.occlusionCounter != nullptr;
  passedPixels_ = 0;
  const DWORD* rs = state.renderStates;
  ColorToFloat(rs[D3DRS_TEXTUREFACTOR], tfactor_);

  // Tail and ShadePacked add the specular varying when this state is on, so it must be
  // interpolated even if no stage argument names it. The stage loop below sets the flag for
  // arguments that do.
  bool readsSpecular = rs[D3DRS_SPECULARENABLE] != 0;
  bool texSets[RasterState::kStages] = {};
  stageCount_ = 0;
  for (UINT i = 0; i < RasterState::kStages; ++i) {
    const DWORD* tss = state.textureStageStates[i];
    // The first disabled stage ends the cascade and later ones are ignored. Since no stage is
    // skipped before that point, stages_[i] matches texture i, sampler i and coordinate set i,
    // which RunStage and ComputeLod depend on.
    if (tss[D3DTSS_COLOROP] == D3DTOP_DISABLE || tss[D3DTSS_COLOROP] == 0) break;
    Stage& st = stages_[stageCount_++];
    st.colorOp = tss[D3DTSS_COLOROP];
    st.alphaOp = tss[D3DTSS_ALPHAOP];
    st.colorArg[0] = tss[D3DTSS_COLORARG1];
    st.colorArg[1] = tss[D3DTSS_COLORARG2];
    st.colorArg[2] = tss[D3DTSS_COLORARG0];
    st.alphaArg[0] = tss[D3DTSS_ALPHAARG1];
    st.alphaArg[1] = tss[D3DTSS_ALPHAARG2];
    st.alphaArg[2] = tss[D3DTSS_ALPHAARG0];
    st.toTemp = tss[D3DTSS_RESULTARG] == D3DTA_TEMP;
    ColorToFloat(tss[D3DTSS_CONSTANT], st.constant);
    bool used[3];
    // These operations read the texture's alpha as their blend weight even when neither argument
    // names the texture, so the argument scan below would miss them.
    st.usesTexture = st.colorOp == D3DTOP_BLENDTEXTUREALPHA || st.colorOp == D3DTOP_BLENDTEXTUREALPHAPM ||
                     st.alphaOp == D3DTOP_BLENDTEXTUREALPHA || st.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM;
    OperationArgs(st.colorOp, used);
    for (int a = 0; a < 3; ++a) {
      if (!used[a]) continue;
      DWORD source = st.colorArg[a] & D3DTA_SELECTMASK;
      st.usesTexture |= source == D3DTA_TEXTURE;
      readsSpecular |= source == D3DTA_SPECULAR;
    }
    OperationArgs(st.alphaOp, used);
    for (int a = 0; a < 3; ++a) {
      if (!used[a]) continue;
      DWORD source = st.alphaArg[a] & D3DTA_SELECTMASK;
      st.usesTexture |= source == D3DTA_TEXTURE;
      readsSpecular |= source == D3DTA_SPECULAR;
    }
    st.sampler.Configure(state.textures[i], state.samplerStates[i]);
    // An unbound texture reads as opaque white and needs no coordinates, so its u and v are left
    // out of the varyings.
    if (st.usesTexture && st.sampler.Bound()) texSets[i] = true;
  }
  specularAdd_ = rs[D3DRS_SPECULARENABLE] != 0;

  fogKind_ = 0;
  // Table fog takes precedence over vertex fog when both could apply. Only the per-vertex kind
  // needs the kFog varying; the table kind works from depth.
  if (rs[D3DRS_FOGENABLE]) fogKind_ = rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? 2 : 1;
  fogTableMode_ = static_cast<int>(rs[D3DRS_FOGTABLEMODE]);
  eyeDepthFog_ = eyeDepthFog;
  float fog[4];
  ColorToFloat(rs[D3DRS_FOGCOLOR], fog);
  std::memcpy(fogColor_, fog, sizeof fogColor_);
  fogStart_ = AsFloat(rs[D3DRS_FOGSTART]);
  fogEnd_ = AsFloat(rs[D3DRS_FOGEND]);
  fogDensity_ = AsFloat(rs[D3DRS_FOGDENSITY]);

  shaderDraw_ = state.pixelShader != nullptr;
  if (shaderDraw_) {
    // The shader stage is created at the first shader draw and kept for later ones; Configure then
    // loads the new program into it.
    if (!shader_) shader_.reset(new ShaderPixelStage);
    shader_->Configure(state);
    // ps_3_0 replaces fog; earlier versions keep the fixed fog tail.
    specularAdd_ = false;
    if (state.pixelShader->major >= 3) fogKind_ = 0;
    shaderTargets_ = 1;
    // The count reaches up to the highest bound target, gaps included. With just extraTargets[1]
    // bound, t = 1 gives 3 targets, and Tail skips the empty one in between.
    for (UINT t = 0; t + 1 < RasterState::kRenderTargets; ++t)
      if (state.extraTargets[t].bits) shaderTargets_ = static_cast<int>(t) + 2;
  }
  // Batches() describes the configured program, so this has to follow shader_->Configure.
  batched_ = shaderDraw_ && shader_->Batches();
  batch_.clear();
  batchSpans_.clear();
  batchPixels_ = 0;
  spanQueued_ = false;
  // Allocated at the first draw that batches and kept from then on. A queued chunk has at least
  // one pixel and a batch holds at most kBatchPixels, so neither list can outgrow its reservation.
  if (batched_ && batchColors_.empty()) {
    batchColors_.resize(static_cast<size_t>(RasterState::kRenderTargets) * 4 * kBatchPixels);
    batch_.reserve(kBatchPixels);
    batchSpans_.reserve(kBatchPixels);
  }

  // This list decides which slots get values at each pixel. A slot that a stage reads but that is
  // missing here would show whatever an earlier chunk left in var_, so new readers of var_ must
  // add their slots.
  varyings_.clear();
  if (shaderDraw_) {
    varyings_ = shader_->Varyings();
    if (fogKind_ == 1) varyings_.push_back(kFog);
  } else {
    // Diffuse is needed by any fixed-function draw: it stands in for CURRENT at stage 0, for
    // unknown argument sources and for the colour when there are no stages.
    for (int c = 0; c < 4; ++c) varyings_.push_back(kDiffuse + c);
  }
  if (!shaderDraw_) {
  if (readsSpecular)
    for (int c = 0; c < 4; ++c) varyings_.push_back(kSpecular + c);
  if (fogKind_ == 1) varyings_.push_back(kFog);
  for (UINT i = 0; i < RasterState::kStages; ++i) {
    if (!texSets[i]) continue;
    varyings_.push_back(kTex + 4 * static_cast<int>(i));
    varyings_.push_back(kTex + 4 * static_cast<int>(i) + 1);
    if (stages_[i].sampler.Cube()) varyings_.push_back(kTex + 4 * static_cast<int>(i) + 2);
  }
  }

  alphaTest_ = rs[D3DRS_ALPHATESTENABLE] != 0;
  alphaFunc_ = rs[D3DRS_ALPHAFUNC];
  // The reference is compared with an alpha scaled to 0..255, so the low byte is enough.
  alphaRef_ = static_cast<int>(rs[D3DRS_ALPHAREF] & 0xFF);

  const RasterSurface& ds = state.depthStencil;
  depthBytes_ = 0;
  depthShift_ = 0;
  depthBitsMask_ = stencilBitsMask_ = 0;
  // Depth sits above depthShift_ and stencil in the lowest bits. In D24S8, raw 0x12345678 holds
  // depth 0x123456 and stencil 0x78. A missing surface or an unlisted format leaves depthBytes_ at
  // 0, which turns both depth and stencil off below.
  if (ds.bits) {
    switch (ds.format) {
      case D3DFMT_D16:
      case D3DFMT_D16_LOCKABLE: depthBytes_ = 2, depthBitsMask_ = 0xFFFF; break;
      case D3DFMT_D15S1: depthBytes_ = 2, depthShift_ = 1, depthBitsMask_ = 0x7FFF, stencilBitsMask_ = 1; break;
      case D3DFMT_D24S8: depthBytes_ = 4, depthShift_ = 8, depthBitsMask_ = 0xFFFFFF, stencilBitsMask_ = 0xFF; break;
      case D3DFMT_D24X8: depthBytes_ = 4, depthShift_ = 8, depthBitsMask_ = 0xFFFFFF; break;
      case D3DFMT_D24X4S4: depthBytes_ = 4, depthShift_ = 8, depthBitsMask_ = 0xFFFFFF, stencilBitsMask_ = 0xF; break;
      case D3DFMT_D32: depthBytes_ = 4, depthBitsMask_ = 0xFFFFFFFFu; break;
      default: break;
    }
  }
  // A double holds 0xFFFFFFFF exactly. A float would round it up to 4294967296, which no longer
  // fits a DWORD when depth 1.0 is converted.
  depthMax_ = static_cast<double>(depthBitsMask_);
  depthTest_ = depthBytes_ && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  // Depth is written only while the depth test is on; with ZENABLE off the write state has no
  // effect.
  depthWrite_ = depthTest_ && rs[D3DRS_ZWRITEENABLE] != 0;
  depthFunc_ = rs[D3DRS_ZFUNC];
  stencil_ = depthBytes_ && rs[D3DRS_STENCILENABLE] != 0;
  twoSided_ = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
  stencilFunc_[0] = rs[D3DRS_STENCILFUNC], stencilFunc_[1] = rs[D3DRS_CCW_STENCILFUNC];
  stencilFail_[0] = rs[D3DRS_STENCILFAIL], stencilFail_[1] = rs[D3DRS_CCW_STENCILFAIL];
  stencilZFail_[0] = rs[D3DRS_STENCILZFAIL], stencilZFail_[1] = rs[D3DRS_CCW_STENCILZFAIL];
  stencilPass_[0] = rs[D3DRS_STENCILPASS], stencilPass_[1] = rs[D3DRS_CCW_STENCILPASS];
  stencilRef_ = rs[D3DRS_STENCILREF];
  stencilMask_ = rs[D3DRS_STENCILMASK];
  stencilWriteMask_ = rs[D3DRS_STENCILWRITEMASK];

  srcBlend_ = rs[D3DRS_SRCBLEND], destBlend_ = rs[D3DRS_DESTBLEND], blendOp_ = rs[D3DRS_BLENDOP];
  ResolveBoth(&srcBlend_, &destBlend_);
  if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
    srcBlendAlpha_ = rs[D3DRS_SRCBLENDALPHA], destBlendAlpha_ = rs[D3DRS_DESTBLENDALPHA];
    blendOpAlpha_ = rs[D3DRS_BLENDOPALPHA];
    ResolveBoth(&srcBlendAlpha_, &destBlendAlpha_);
  } else {
    // Copied after ResolveBoth, so the alpha factors receive the resolved pair and not one of the
    // BOTH values, which Factor has no case for.
    srcBlendAlpha_ = srcBlend_, destBlendAlpha_ = destBlend_, blendOpAlpha_ = blendOp_;
  }
  blend_ = rs[D3DRS_ALPHABLENDENABLE] != 0 &&
           !(IsPlainBlend(srcBlend_, destBlend_, blendOp_) &&
             IsPlainBlend(srcBlendAlpha_, destBlendAlpha_, blendOpAlpha_));
  ColorToFloat(rs[D3DRS_BLENDFACTOR], blendFactor_);
  writeMask_ = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  // The old pixel is needed for blending and also for a partial write mask: with mask 0x7 the
  // alpha written back is the one read from the target.
  readsDest_ = blend_ || writeMask_ != 0xF;
  targetBytes_ = static_cast<int>(PixelCodec::BitsPerPixel(state.renderTarget.format) / 8);
  // Zero marks a target whose pixels cannot be written as plain colour. Colour output is then
  // skipped, while depth, stencil and the occlusion count still run.
  if (!PixelCodec::IsPlainColorFormat(state.renderTarget.format)) targetBytes_ = 0;
  // Must stay last: PackedEligible reads the stage, blend and write mask members set above.
  packed_ = !shaderDraw_ && PackedEligible();
}

PixelPipeline::PackedBlend PixelPipeline::PackedBlendMode() const {
  // The integer blends treat the four bytes of a pixel alike, so they can serve only when alpha
  // uses the same factors and operation as colour.
  if (blendOp_ != D3DBLENDOP_ADD || srcBlendAlpha_ != srcBlend_ || destBlendAlpha_ != destBlend_ ||
      blendOpAlpha_ != blendOp_)
    return kPackedBlendNone;
  if (srcBlend_ == D3DBLEND_SRCALPHA && destBlend_ == D3DBLEND_INVSRCALPHA) return kPackedBlendSourceAlpha;
  if (srcBlend_ == D3DBLEND_ONE && destBlend_ == D3DBLEND_ONE) return kPackedBlendAdd;
  if (srcBlend_ == D3DBLEND_SRCALPHA && destBlend_ == D3DBLEND_ONE) return kPackedBlendSourceAlphaAdd;
  if ((srcBlend_ == D3DBLEND_DESTCOLOR && destBlend_ == D3DBLEND_ZERO) ||
      (srcBlend_ == D3DBLEND_ZERO && destBlend_ == D3DBLEND_SRCCOLOR))
    return kPackedBlendModulate;
  return kPackedBlendNone;
}

// Decides whether ShadePacked can stand in for the float path. Anything it lacks code for must be
// refused here, since ShadePacked and PackedArgument do not check again.
bool PixelPipeline::PackedEligible() const {
  D3DFORMAT format = state_->renderTarget.format;
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return false;
  if (stageCount_ > 1 || writeMask_ != 0xF) return false;
  if (blend_ && PackedBlendMode() == kPackedBlendNone) return false;
  // Without stages the result is the diffuse colour, so there are no arguments or textures to
  // examine.
  if (stageCount_ == 0) return true;
  const Stage& st = stages_[0];
  if (st.toTemp) return false;
  auto simpleOp = [](DWORD op) {
    return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE;
  };
  auto simpleArgs = [](DWORD op, const DWORD* args) {
    bool used[3];
    OperationArgs(op, used);
    for (int a = 0; a < 3; ++a) {
      if (!used[a]) continue;
      DWORD source = args[a] & D3DTA_SELECTMASK;
      // Bits outside the select mask are modifiers such as COMPLEMENT and ALPHAREPLICATE, which
      // PackedArgument does not apply.
      if ((args[a] & ~D3DTA_SELECTMASK) != 0) return false;
      if (source != D3DTA_DIFFUSE && source != D3DTA_CURRENT && source != D3DTA_TEXTURE &&
          source != D3DTA_TFACTOR)
        return false;
    }
    return true;
  };
  if (!simpleOp(st.colorOp) || !simpleArgs(st.colorOp, st.colorArg)) return false;
  if (st.alphaOp != D3DTOP_DISABLE && !(simpleOp(st.alphaOp) && simpleArgs(st.alphaOp, st.alphaArg)))
    return false;
  // An unused or unbound texture is no obstacle, since ShadePacked fills in white for the latter.
  // A bound one must be able to deliver packed texels.
  return !st.usesTexture || !st.sampler.Bound() || st.sampler.Packed();
}

void PixelPipeline::ShadeSpan(const Span& span) {
  // Clears the mark left by the previous span, so the first chunk deferred from this one queues a
  // fresh copy. A span of 150 pixels becomes chunks of 64, 64 and 22; in a batching draw the first
  // two are shaded at once and the 22 wait.
  spanQueued_ = false;
  for (int offset = 0; offset < span.count; offset += kChunk)
    ShadeChunk(span, offset, std::min(kChunk, span.count - offset));
}

// Returns n values for one channel of a stage argument. Plain sources come back as pointers into
// the chunk buffers without copying; constants and complemented values are written to scratch.
// Arguments in use together therefore need separate scratch rows, and the result holds only until
// its buffer is rewritten.
const float* PixelPipeline::Argument(int stage, DWORD arg, int channel, int n, float* scratch) {
  int c = (arg & D3DTA_ALPHAREPLICATE) ? 3 : channel;
  const float* source;
  float constant = 0.0f;
  bool isConstant = false;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: source = var_[kDiffuse + c]; break;
    // No stage has written current_ yet at stage 0, so CURRENT means the diffuse colour there.
    case D3DTA_CURRENT: source = stage == 0 ? var_[kDiffuse + c] : current_[c]; break;
    case D3DTA_TEXTURE: source = texel_[c]; break;
    case D3DTA_SPECULAR: source = var_[kSpecular + c]; break;
    case D3DTA_TEMP: source = temp_[c]; break;
    case D3DTA_TFACTOR: constant = tfactor_[c], isConstant = true; source = nullptr; break;
    case D3DTA_CONSTANT: constant = stages_[stage].constant[c], isConstant = true; source = nullptr; break;
    default: source = var_[kDiffuse + c]; break;
  }
  bool complement = (arg & D3DTA_COMPLEMENT) != 0;
  if (isConstant) {
    float value = complement ? 1.0f - constant : constant;
    for (int i = 0; i < n; ++i) scratch[i] = value;
    return scratch;
  }
  if (!complement) return source;
  for (int i = 0; i < n; ++i) scratch[i] = 1.0f - source[i];
  return scratch;
}

// Finds log2 of texels per pixel for each pixel. u and v are the final coordinates, already
// multiplied by w, and for perspective spans w_ must hold this chunk's values from Interpolate.
void PixelPipeline::ComputeLod(const Span& span, int stage, const float* u, const float* v, int n) {
  const Sampler& sampler = stages_[stage].sampler;
  const int su = kTex + 4 * stage, sv = su + 1;
  const float tw = sampler.Width(), th = sampler.Height();
  for (int i = 0; i < n; ++i) {
    float dudx = span.dvdx[su], dudy = span.dvdy[su], dvdx = span.dvdx[sv], dvdy = span.dvdy[sv];
    if (span.perspective) {
      // d(u/w * w): the quotient rule with w = 1 / (1/w).
      float w = w_[i];
      dudx = w * (dudx - u[i] * span.doowdx);
      dudy = w * (dudy - u[i] * span.doowdy);
      dvdx = w * (dvdx - v[i] * span.doowdx);
      dvdy = w * (dvdy - v[i] * span.doowdy);
    }
    dudx *= tw, dudy *= tw, dvdx *= th, dvdy *= th;
    // rho is the larger squared step of the two screen directions, and halving its log2 replaces a
    // square root. On a 256-texel texture a step of 1/64 in u is 4 texels, so rho = 16 and the
    // level is 2. A zero step would give minus infinity, hence the fixed low value.
    float rho = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    lod_[i] = rho > 0.0f ? 0.5f * std::log2(rho) : -100.0f;
  }
}

// Runs one texture stage over the chunk: texels first, then the four channels into result_, then a
// copy to CURRENT or TEMP. Stages must run in order, because each reads what the earlier ones left
// in current_ and temp_.
void PixelPipeline::RunStage(int index, const Span& span, int n) {
  Stage& st = stages_[index];
  if (st.usesTexture) {
    if (st.sampler.Bound()) {
      const float* u = var_[kTex + 4 * index];
      const float* v = var_[kTex + 4 * index + 1];
      float* const out[4] = {texel_[0], texel_[1], texel_[2], texel_[3]};
      if (st.sampler.Cube()) {
        st.sampler.SampleCube(u, v, var_[kTex + 4 * index + 2], n, out);
      } else {
        if (st.sampler.NeedsLod()) ComputeLod(span, index, u, v, n);
        st.sampler.Sample(u, v, lod_, n, out);
      }
    } else {
      for (int c = 0; c < 4; ++c) std::fill(texel_[c], texel_[c] + n, 1.0f);
    }
  }

  // Colour (channels 0-2) and alpha (channel 3) from the same inputs.
  for (int c = 0; c < 4; ++c) {
    bool alpha = c == 3;
    DWORD op = alpha ? st.alphaOp : st.colorOp;
    const DWORD* args = alpha ? st.alphaArg : st.colorArg;
    // Results are collected apart from current_ because a later channel may still need the old
    // values, for example alpha through ALPHAREPLICATE or all three colours in a dot product.
    float* out = result_[c];
    if (op == D3DTOP_DISABLE || op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE || op == 0) {
      // Alpha of a stage whose alpha operation is off passes through.
      const float* previous = index == 0 ? var_[kDiffuse + c] : current_[c];
      std::memcpy(out, previous, sizeof(float) * n);
      continue;
    }
    // Reads the three colour channels whichever channel is being computed, so it needs six scratch
    // rows. Inputs are biased so 0.5 means zero: 1.0 with 1.0 adds 0.5 * 0.5 * 4 = 1 per channel,
    // and 0.0 with 1.0 adds -1.
    if (op == D3DTOP_DOTPRODUCT3) {
      const float* a1[3];
      const float* a2[3];
      for (int k = 0; k < 3; ++k) {
        a1[k] = Argument(index, args[0], k, n, scratch_[k]);
        a2[k] = Argument(index, args[1], k, n, scratch_[3 + k]);
      }
      for (int i = 0; i < n; ++i) {
        float d = 0.0f;
        for (int k = 0; k < 3; ++k) d += (a1[k][i] - 0.5f) * (a2[k][i] - 0.5f) * 4.0f;
        out[i] = Clamp01(d);
      }
      continue;
    }
    const float* a1 = Argument(index, args[0], c, n, scratch_[0]);
    const float* a2 = Argument(index, args[1], c, n, scratch_[1]);
    switch (op) {
      case D3DTOP_SELECTARG1:
      case D3DTOP_PREMODULATE:
        for (int i = 0; i < n; ++i) out[i] = a1[i];
        break;
      case D3DTOP_SELECTARG2:
        for (int i = 0; i < n; ++i) out[i] = a2[i];
        break;
      case D3DTOP_MODULATE:
        // No clamp is needed for inputs in 0..1, whose product stays in that range; the scaled
        // forms below can exceed 1.
        for (int i = 0; i < n; ++i) out[i] = a1[i] * a2[i];
        break;
      case D3DTOP_MODULATE2X:
        for (int i = 0; i < n; ++i) out[i] = Clamp01(2.0f * a1[i] * a2[i]);
        break;
      case D3DTOP_MODULATE4X:
        for (int i = 0; i < n; ++i) out[i] = Clamp01(4.0f * a1[i] * a2[i]);
        break;
      case D3DTOP_ADD:
        for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] + a2[i]);
        break;
      case D3DTOP_ADDSIGNED:
        // 0.5 is the neutral value: 0.75 + 0.5 - 0.5 leaves 0.75, and smaller second arguments
        // darken.
        for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] + a2[i] - 0.5f);
        break;
      case D3DTOP_ADDSIGNED2X:
        for (int i = 0; i < n; ++i) out[i] = Clamp01(2.0f * (a1[i] + a2[i] - 0.5f));
        break;
      case D3DTOP_SUBTRACT:
        for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] - a2[i]);
        break;
      case D3DTOP_ADDSMOOTH:
        // Equals 1 - (1 - a1)(1 - a2), so two inputs of 0.5 give 0.75 and the sum approaches 1
        // without a hard cut.
        for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] + a2[i] - a1[i] * a2[i]);
        break;
      case D3DTOP_BLENDDIFFUSEALPHA:
      case D3DTOP_BLENDTEXTUREALPHA:
      case D3DTOP_BLENDFACTORALPHA:
      case D3DTOP_BLENDCURRENTALPHA:
      case D3DTOP_BLENDTEXTUREALPHAPM: {
        const float* blendAlpha;
        switch (op) {
          case D3DTOP_BLENDDIFFUSEALPHA: blendAlpha = var_[kDiffuse + 3]; break;
          case D3DTOP_BLENDFACTORALPHA: blendAlpha = Argument(index, D3DTA_TFACTOR, 3, n, scratch_[2]); break;
          case D3DTOP_BLENDCURRENTALPHA: blendAlpha = index == 0 ? var_[kDiffuse + 3] : current_[3]; break;
          default: blendAlpha = texel_[3]; break;
        }
        // The PM form expects arg1 to be multiplied by the alpha already, so only arg2 is
        // weighted. The sum can exceed 1 and is clamped, unlike the true interpolation in the
        // other branch.
        if (op == D3DTOP_BLENDTEXTUREALPHAPM) {
          for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] + a2[i] * (1.0f - blendAlpha[i]));
        } else {
          for (int i = 0; i < n; ++i) out[i] = a2[i] + blendAlpha[i] * (a1[i] - a2[i]);
        }
        break;
      }
      case D3DTOP_MODULATEALPHA_ADDCOLOR:
      case D3DTOP_MODULATECOLOR_ADDALPHA:
      case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      case D3DTOP_MODULATEINVCOLOR_ADDALPHA: {
        // OR-ing the flag in keeps arg1's source and its COMPLEMENT modifier, and changes only the
        // channel that is read.
        const float* a1Alpha = Argument(index, args[0] | D3DTA_ALPHAREPLICATE, c, n, scratch_[2]);
        if (alpha) {  // only defined for colour: the alpha is arg1's
          for (int i = 0; i < n; ++i) out[i] = a1[i];
        } else if (op == D3DTOP_MODULATEALPHA_ADDCOLOR) {
          for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] + a1Alpha[i] * a2[i]);
        } else if (op == D3DTOP_MODULATECOLOR_ADDALPHA) {
          for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] * a2[i] + a1Alpha[i]);
        } else if (op == D3DTOP_MODULATEINVALPHA_ADDCOLOR) {
          for (int i = 0; i < n; ++i) out[i] = Clamp01(a1[i] + (1.0f - a1Alpha[i]) * a2[i]);
        } else {
          for (int i = 0; i < n; ++i) out[i] = Clamp01((1.0f - a1[i]) * a2[i] + a1Alpha[i]);
        }
        break;
      }
      case D3DTOP_MULTIPLYADD: {
        const float* a0 = Argument(index, args[2], c, n, scratch_[2]);
        for (int i = 0; i < n; ++i) out[i] = Clamp01(a0[i] + a1[i] * a2[i]);
        break;
      }
      case D3DTOP_LERP: {
        const float* a0 = Argument(index, args[2], c, n, scratch_[2]);
        for (int i = 0; i < n; ++i) out[i] = a2[i] + a0[i] * (a1[i] - a2[i]);
        break;
      }
      // An operation without a case here acts like SELECTARG1.
      default:
        for (int i = 0; i < n; ++i) out[i] = a1[i];
        break;
    }
  }
  float (*target)[kChunk] = st.toTemp ? temp_ : current_;
  if (st.toTemp && index == 0) {
    // CURRENT still holds the diffuse colour for the next stage.
    for (int c = 0; c < 4; ++c) std::memcpy(current_[c], var_[kDiffuse + c], sizeof(float) * n);
  }
  for (int c = 0; c < 4; ++c) std::memcpy(target[c], result_[c], sizeof(float) * n);
}

// Fills z_ and w_ for the chunk. Depth is linear in screen space and needs no division. Flush
// calls this again for queued chunks, since other chunks have overwritten the buffers by then.
void PixelPipeline::Interpolate(const Span& span, int offset, int n) {
  const float fo = static_cast<float>(offset);
  if (depthTest_ || fogKind_ == 2 || (shaderDraw_ && shader_->WritesDepth()))
    for (int i = 0; i < n; ++i) z_[i] = span.z + span.dzdx * (fo + static_cast<float>(i));
  if (span.perspective) {
    // 1/w is what steps linearly across the span, so w is its reciprocal at each pixel. With oow
    // 0.5, doowdx 0.25 and offset 2, q0 is 1.0, giving w = 1.0 and then 1 / 1.25 = 0.8.
    float q0 = span.oow + span.doowdx * fo;
    for (int i = 0; i < n; ++i) w_[i] = 1.0f / (q0 + span.doowdx * static_cast<float>(i));
  } else if (fogKind_ == 2 && eyeDepthFog_) {
    float w = 1.0f / span.oow;
    for (int i = 0; i < n; ++i) w_[i] = w;
  }
}

bool PixelPipeline::EarlyTests() const {
  // The tests write depth and stencil, so they may run first only if nothing later can discard the
  // pixel or change its depth. ShadeChunk and Tail both ask this question and must get the same
  // answer, or the tests would run twice or not at all.
  return !alphaTest_ && (depthTest_ || stencil_) && !(shaderDraw_ && (shader_->Kills() || shader_->WritesDepth()));
}

void PixelPipeline::ShadeChunk(const Span& span, int offset, int n) {
  const int x0 = span.x + offset;
  const float fo = static_cast<float>(offset);
  // Chunks that do not wait come after the waiting ones, which may cover
  // the same pixels (Flush reuses the chunk buffers: before they fill).
  if (batched_ && n >= kBatchChunk) Flush();
  // Comes before the early tests, which compare z_. mask_ and passed_ then start with the whole
  // chunk live, and each later test narrows both together.
  Interpolate(span, offset, n);
  std::memset(mask_, 1, static_cast<size_t>(n));
  passed_ = n;

  if (EarlyTests()) {
    // Hidden pixels are rejected before any texturing or shading, and a chunk with none left ends
    // here.
    DepthStencil(span, x0, n);
    if (!passed_) return;
  }

  if (packed_) {
    // The packed path does its own fog, tests and blending, so Tail must not follow it.
    ShadePacked(span, offset, n);
    return;
  }

  // Only short chunks wait, because long ones fill the shader's blocks well enough alone. Their
  // early tests have already run, so the queue stores the surviving mask.
  if (batched_ && n < kBatchChunk) {
    Defer(span, offset, n);
    return;
  }

  if (shaderDraw_) {
    // (The target's row is fetched while the program runs.)
    if (writeMask_ && targetBytes_) {
      const RasterSurface& rt = state_->renderTarget;
      const BYTE* row = rt.bits + static_cast<ptrdiff_t>(span.y) * rt.pitch + static_cast<ptrdiff_t>(x0) * targetBytes_;
      for (int b = 0; b < n * targetBytes_; b += 64) __builtin_prefetch(row + b, 1);
    }
    RunPixelShader(span, offset, n);
    if (!passed_) return;
  }

  if (!shaderDraw_) {
    for (int slot : varyings_) {
      // v0 is the value at the chunk's first pixel. In a perspective span the stored quantity is
      // value x 1/w, and the multiplication by w_ restores the real value.
      float v0 = span.v[slot] + span.dvdx[slot] * fo, d = span.dvdx[slot];
      float* out = var_[slot];
      if (span.perspective) {
        for (int i = 0; i < n; ++i) out[i] = (v0 + d * static_cast<float>(i)) * w_[i];
      } else {
        for (int i = 0; i < n; ++i) out[i] = v0 + d * static_cast<float>(i);
      }
    }
    // A stage that reads TEMP before any stage has written it gets zeros.
    for (int c = 0; c < 4; ++c) std::memset(temp_[c], 0, sizeof(float) * n);
    for (int s = 0; s < stageCount_; ++s) RunStage(s, span, n);
    if (stageCount_ == 0)
      for (int c = 0; c < 4; ++c) std::memcpy(current_[c], var_[kDiffuse + c], sizeof(float) * n);
  }
  Tail(span, offset, n);
}

// Queues a short chunk for the pixel shader. If 500 pixels are waiting and 20 more arrive, 520
// exceeds 512, so the queue is drawn first and this chunk starts at 0. That flush also empties
// batchSpans_ and clears spanQueued_, so the span is copied in again.
void PixelPipeline::Defer(const Span& span, int offset, int n) {
  ShadeRequest request;
  std::memcpy(request.mask, mask_, static_cast<size_t>(n));
  // (Flush reuses the chunk buffers, mask_ among them.)
  if (batchPixels_ + n > kBatchPixels) Flush();
  // Chunks of one span follow each other: they share its copy.
  if (!spanQueued_) {
    batchSpans_.push_back(span);
    spanQueued_ = true;
  }
  // An index, not a pointer, names the span, so it does not depend on where the vector keeps its
  // elements.
  request.span = static_cast<int>(batchSpans_.size()) - 1;
  request.offset = offset;
  request.n = n;
  request.first = batchPixels_;
  batch_.push_back(request);
  batchPixels_ += n;
}

// Shades the queued chunks together, then finishes them one by one in the order they were queued.
// That order matters where chunks overlap, since blending and late depth tests depend on what was
// drawn before.
void PixelPipeline::Flush() {
  if (batch_.empty()) return;
  const int stride = kBatchPixels;
  shader_->ShadeBatch(batchSpans_.data(), batch_.data(), static_cast<int>(batch_.size()), batchColors_.data(),
                      stride);
  for (const ShadeRequest& r : batch_) {
    const Span& span = batchSpans_[r.span];
    int passed = 0;
    for (int i = 0; i < r.n; ++i) passed += r.mask[i];
    if (!passed) continue;
    Interpolate(span, r.offset, r.n);
    std::memcpy(mask_, r.mask, static_cast<size_t>(r.n));
    passed_ = passed;
    // The colours lie in one plane per target and channel, each kBatchPixels long. Target 1,
    // channel 2, with first = 40 starts at (1 * 4 + 2) * 512 + 40 = 3112.
    for (int t = 0; t < shaderTargets_; ++t)
      for (int c = 0; c < 4; ++c)
        std::memcpy(targetColors_[t][c], &batchColors_[static_cast<size_t>((t * 4 + c) * stride + r.first)],
                    sizeof(float) * static_cast<size_t>(r.n));
    for (int c = 0; c < 4; ++c) std::memcpy(current_[c], targetColors_[0][c], sizeof(float) * r.n);
    Tail(span, r.offset, r.n);
  }
  // Clearing keeps the vectors' capacity, so later batches reuse the same memory.
  batch_.clear();
  batchSpans_.clear();
  batchPixels_ = 0;
  spanQueued_ = false;
}

// Finishes a chunk on the float path. It expects the colour in current_, live pixels in mask_ with
// their count in passed_, and z_ and w_ filled where fog or depth needs them. The order is fixed:
// specular, fog, alpha test, late depth and stencil, count, blend.
void PixelPipeline::Tail(const Span& span, int offset, int n) {
  const int x0 = span.x + offset;
  if (specularAdd_) {
    for (int c = 0; c < 3; ++c) {
      float* out = current_[c];
      const float* s = var_[kSpecular + c];
      for (int i = 0; i < n; ++i) out[i] = Clamp01(out[i] + s[i]);
    }
  }

  if (fogKind_) {
    float* f = scratch_[0];
    FogFactors(span, offset, n, f);
    for (int c = 0; c < 3; ++c) {
      float* out = current_[c];
      float fog = fogColor_[c];
      // f is the share of the pixel's own colour: with fog 1.0, colour 0.2 and f = 0.25 the result
      // is 1 + 0.25 * (0.2 - 1) = 0.8. Alpha is left alone, so fog does not affect the alpha test
      // or blending weights.
      for (int i = 0; i < n; ++i) out[i] = fog + f[i] * (out[i] - fog);
    }
  }

  if (alphaTest_) {
    const float* a = current_[3];
    int passed = 0;
    for (int i = 0; i < n; ++i) {
      int alpha = static_cast<int>(Clamp01(a[i]) * 255.0f + 0.5f);
      // Pixels already dead, for instance through texkill, stay dead whatever their alpha.
      mask_[i] = mask_[i] && Compare<int>(alphaFunc_, alpha, alphaRef_) ? 1 : 0;
      passed += mask_[i];
    }
    passed_ = passed;
    if (!passed_) return;
  }
  // Runs after the alpha test so that rejected pixels leave depth and stencil untouched.
  if (!EarlyTests() && (depthTest_ || stencil_)) {
    DepthStencil(span, x0, n);
    if (!passed_) return;
  }

  // Counted after the last test and before the write check, so a draw with colour writes disabled
  // still counts its visible pixels.
  if (countPassed_) passedPixels_ += static_cast<DWORD>(passed_);
  if (writeMask_ && targetBytes_) {
    Blend(state_->renderTarget, x0, span.y, n);
    for (int t = 1; t < shaderTargets_; ++t) {
      if (!state_->extraTargets[t - 1].bits) continue;
      // Blend takes its source from current_, so the colours of the further target are moved there
      // first. Row addresses use the first target's targetBytes_, so the targets must share one
      // pixel size.
      for (int c = 0; c < 4; ++c) std::memcpy(current_[c], targetColors_[t][c], sizeof(float) * n);
      Blend(state_->extraTargets[t - 1], x0, span.y, n);
    }
  }
}

void PixelPipeline::RunPixelShader(const Span& span, int offset, int n) {
  // (One target: its colours straight into current_.)
  if (shaderTargets_ == 1) {
    shader_->Shade(span, offset, n, mask_, &current_, z_);
  } else {
    shader_->Shade(span, offset, n, mask_, targetColors_, z_);
    for (int c = 0; c < 4; ++c) std::memcpy(current_[c], targetColors_[0][c], sizeof(float) * n);
  }
  int passed = 0;
  // The fixed length gives the compiler a loop it can unroll or vectorise for full chunks; the sum
  // is the same in both branches.
  if (n == kChunk) {
    for (int i = 0; i < kChunk; ++i) passed += mask_[i];
  } else {
    for (int i = 0; i < n; ++i) passed += mask_[i];
  }
  passed_ = passed;
}

const DWORD* PixelPipeline::PackedArgument(DWORD arg, const DWORD* diffuse, const DWORD* texel, DWORD* scratch,
                                           int n) const {
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE:
      return texel;
    case D3DTA_TFACTOR:
      // The render state is already packed A8R8G8B8, so it is used directly without going through
      // tfactor_.
      FillArgb(scratch, n, state_->renderStates[D3DRS_TEXTUREFACTOR]);
      return scratch;
    default:  // DIFFUSE, CURRENT
      // The packed path has at most one stage, so CURRENT is still the diffuse colour.
      return diffuse;
  }
}

void PixelPipeline::PackedVarying(const Span& span, int slot, int offset, int n, DWORD* out) const {
  const float fo = static_cast<float>(offset);
  float v[4], d[4];
  bool constant = !span.perspective;
  for (int c = 0; c < 4; ++c) {
    d[c] = span.dvdx[slot + c];
    v[c] = span.v[slot + c] + d[c] * fo;
    constant &= d[c] == 0.0f;
  }
  // A flat colour is converted once and repeated: (1, 0.5, 0, 1) becomes 0xFFFF8000. Perspective
  // spans are excluded, because their values carry the 1/w factor and differ from pixel to pixel
  // even for a flat colour.
  if (constant) {
    FillArgb(out, n, ToByte(v[3]) << 24 | ToByte(v[0]) << 16 | ToByte(v[1]) << 8 | ToByte(v[2]));
    return;
  }
  for (int i = 0; i < n; ++i) {
    float fi = static_cast<float>(i), w = span.perspective ? w_[i] : 1.0f;
    out[i] = ToByte((v[3] + d[3] * fi) * w) << 24 | ToByte((v[0] + d[0] * fi) * w) << 16 |
             ToByte((v[1] + d[1] * fi) * w) << 8 | ToByte((v[2] + d[2] * fi) * w);
  }
}

void PixelPipeline::FogFactors(const Span& span, int offset, int n, float* f) const {
  if (fogKind_ == 1) {
    const float fo = static_cast<float>(offset), d = span.dvdx[kFog], v = span.v[kFog] + d * fo;
    // The vertex factor is brought back from value x 1/w where needed, then clamped to 0..1, which
    // ShadePacked needs for its integer weight.
    for (int i = 0; i < n; ++i) f[i] = Clamp01((v + d * static_cast<float>(i)) * (span.perspective ? w_[i] : 1.0f));
    return;
  }
  for (int i = 0; i < n; ++i) {
    float depth = eyeDepthFog_ ? w_[i] : z_[i];
    f[i] = FogFactorFor(fogTableMode_, depth, fogStart_, fogEnd_, fogDensity_);
  }
}

// Integer counterpart of the float stages and Tail for draws that PackedEligible accepts. result
// points at whichever array holds the current colour, so selecting an argument costs no copy.
void PixelPipeline::ShadePacked(const Span& span, int offset, int n) {
  const int x0 = span.x + offset;
  const float fo = static_cast<float>(offset);
  DWORD diffuse[kChunk], texel[kChunk], color[kChunk], alpha[kChunk], scratch[2][kChunk];

  PackedVarying(span, kDiffuse, offset, n, diffuse);

  const DWORD* result = diffuse;
  if (stageCount_) {
    const Stage& st = stages_[0];
    if (st.usesTexture) {
      if (st.sampler.Bound()) {
        float u0 = span.v[kTex] + span.dvdx[kTex] * fo, du = span.dvdx[kTex];
        float v0 = span.v[kTex + 1] + span.dvdx[kTex + 1] * fo, dvv = span.dvdx[kTex + 1];
        // Without perspective or level selection the coordinates are straight lines, and the
        // sampler can step them itself.
        if (!span.perspective && !st.sampler.NeedsLod()) {
          st.sampler.SamplePackedAffine(u0, du, v0, dvv, n, texel);
        } else {
          // var_ is not filled on this path, so its texture rows are free to hold the computed
          // coordinates.
          float* u = var_[kTex];
          float* v = var_[kTex + 1];
          for (int i = 0; i < n; ++i) {
            float w = span.perspective ? w_[i] : 1.0f;
            u[i] = (u0 + du * static_cast<float>(i)) * w;
            v[i] = (v0 + dvv * static_cast<float>(i)) * w;
          }
          if (st.sampler.NeedsLod()) ComputeLod(span, 0, u, v, n);
          st.sampler.SamplePacked(u, v, lod_, n, texel);
        }
      } else {
        FillArgb(texel, n, 0xFFFFFFFFu);
      }
    }
    // A select returns the argument's own array, so the result may be diffuse, texel or a scratch
    // row; only modulate writes out. The alpha run below may refill scratch, but those rows hold
    // nothing except the texture factor, so a colour result pointing there keeps its values.
    auto run = [&](DWORD op, const DWORD* args, DWORD* out) -> const DWORD* {
      const DWORD* a1 = PackedArgument(args[0], diffuse, texel, scratch[0], n);
      const DWORD* a2 = PackedArgument(args[1], diffuse, texel, scratch[1], n);
      if (op == D3DTOP_SELECTARG1) return a1;
      if (op == D3DTOP_SELECTARG2) return a2;
      ModulateSpanBest(a1, a2, out, n);
      return out;
    };
    result = run(st.colorOp, st.colorArg, color);
    // When alpha uses the same operation and inputs, the colour pass has already computed it in
    // the top byte. Arg2 may differ for SELECTARG1, which does not read it.
    bool sameAlpha = st.alphaOp == st.colorOp && st.alphaArg[0] == st.colorArg[0] &&
                     (st.colorOp == D3DTOP_SELECTARG1 || st.alphaArg[1] == st.colorArg[1]);
    if (!sameAlpha) {
      const DWORD* alphaSource = st.alphaOp == D3DTOP_DISABLE ? diffuse : run(st.alphaOp, st.alphaArg, alpha);
      for (int i = 0; i < n; ++i) color[i] = (result[i] & 0x00FFFFFFu) | (alphaSource[i] & 0xFF000000u);
      result = color;
    }
  }

  if (specularAdd_ || fogKind_) {
    // Specular and fog modify the colour in place, so it has to be in color first. The check
    // avoids a memcpy of the array onto itself.
    if (result != color) std::memcpy(color, result, sizeof(DWORD) * n);
    result = color;
  }
  if (specularAdd_) {
    // The alpha array is free again, since its top bytes were merged into color above.
    DWORD* specular = alpha;
    PackedVarying(span, kSpecular, offset, n, specular);
    for (int i = 0; i < n; ++i) {
      DWORD c = color[i], s = specular[i];
      // Saturates each channel by itself: 200 + 100 gives 255 and does not carry into the
      // neighbouring byte.
      DWORD r = std::min<DWORD>(((c >> 16) & 0xFF) + ((s >> 16) & 0xFF), 255);
      DWORD g = std::min<DWORD>(((c >> 8) & 0xFF) + ((s >> 8) & 0xFF), 255);
      DWORD b = std::min<DWORD>((c & 0xFF) + (s & 0xFF), 255);
      color[i] = (c & 0xFF000000u) | r << 16 | g << 8 | b;
    }
  }
  if (fogKind_) {
    float* f = scratch_[0];
    FogFactors(span, offset, n, f);
    const DWORD fog = PixelCodec::PackArgb(fogColor_);
    for (int i = 0; i < n; ++i) {
      // The factor becomes an integer weight in 0..256, so 1 gives 256 and 0.5 gives 128. The next
      // line puts the pixel's own alpha back.
      DWORD fogged = LerpArgb(fog, color[i], static_cast<DWORD>(f[i] * 256.0f + 0.5f));
      color[i] = (fogged & 0x00FFFFFFu) | (color[i] & 0xFF000000u);
    }
  }

  if (alphaTest_) {
    int passed = 0;
    for (int i = 0; i < n; ++i) {
      // Overwriting mask_ loses nothing: with the alpha test on, the early tests did not run and
      // the whole chunk is still live.
      mask_[i] = Compare<int>(alphaFunc_, static_cast<int>(result[i] >> 24), alphaRef_) ? 1 : 0;
      passed += mask_[i];
    }
    passed_ = passed;
    if (!passed_) return;
    // Needed only inside the alpha test branch, because without an alpha test ShadeChunk has
    // already tested depth and stencil.
    if (depthTest_ || stencil_) {
      DepthStencil(span, x0, n);
      if (!passed_) return;
    }
  }
  if (countPassed_) passedPixels_ += static_cast<DWORD>(passed_);

  const RasterSurface& rt = state_->renderTarget;
  BYTE* row = rt.bits + static_cast<ptrdiff_t>(span.y) * rt.pitch + static_cast<ptrdiff_t>(x0) * 4;
  // The unused byte of X8R8G8B8 is written as ones and also counts as full alpha when the target
  // is read for blending.
  const DWORD alphaOr = rt.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
  const bool all = passed_ == n;   // every pixel is written
  // With nothing to merge, the result goes to the row in one copy. Dead pixels or an X8R8G8B8
  // target need the merging path at the end.
  if (!blend_ && all && !alphaOr) {
    std::memcpy(row, result, static_cast<size_t>(n) * 4);
    return;
  }
  if (blend_ && all && !alphaOr) {
    // Blended straight into the row.
    DWORD* target = reinterpret_cast<DWORD*>(row);
    BlendPacked(result, target, target, n);
    return;
  }
  // Works on a copy of the row, replaces the live pixels and writes the whole chunk back. Dead
  // pixels keep the colour that was read.
  DWORD target[kChunk];
  std::memcpy(target, row, static_cast<size_t>(n) * 4);
  if (blend_) {
    DWORD blended[kChunk];
    if (alphaOr)
      for (int i = 0; i < n; ++i) target[i] |= alphaOr;
    BlendPacked(result, target, blended, n);
    for (int i = 0; i < n; ++i) target[i] = mask_[i] ? (blended[i] | alphaOr) : target[i];
  } else {
    for (int i = 0; i < n; ++i) target[i] = mask_[i] ? (result[i] | alphaOr) : target[i];
  }
  std::memcpy(row, target, static_cast<size_t>(n) * 4);
}

void PixelPipeline::BlendPacked(const DWORD* source, const DWORD* target, DWORD* out, int n) const {
  switch (PackedBlendMode()) {
    case kPackedBlendSourceAlpha:
      BlendSourceAlphaSpanBest(source, target, out, n);
      break;
    case kPackedBlendAdd:
      AddSaturateSpan(source, target, out, n);
      break;
    case kPackedBlendSourceAlphaAdd: {
      DWORD alphas[kChunk], weighted[kChunk];
      // Spreads the alpha over all four bytes, so alpha 0x80 becomes 0x80808080. Modulating by it
      // weights the channels by source alpha, the alpha channel included.
      for (int i = 0; i < n; ++i) alphas[i] = (source[i] >> 24) * 0x01010101u;
      ModulateSpan(source, alphas, weighted, n);
      AddSaturateSpan(weighted, target, out, n);
      break;
    }
    // kPackedBlendNone cannot arrive here, since PackedEligible refuses blending draws with that
    // mode.
    default:  // modulate
      ModulateSpanBest(source, target, out, n);
      break;
  }
}

// Depth test and write for 4-byte surfaces without stencil. The comparison is a template parameter
// so that it can be inlined, instead of choosing the function again for each pixel. Updates mask_
// and passed_ like DepthStencil.
template <typename Test>
void PixelPipeline::DepthOnly(BYTE* row, int n, Test test) {
  int passed = 0;
  const DWORD field = depthBitsMask_ << depthShift_;
  for (int i = 0; i < n; ++i) {
    if (!mask_[i]) continue;
    DWORD raw;
    std::memcpy(&raw, row + 4 * i, 4);
    // Scales to the surface's integer range with rounding: for 24 bits, 0.5 gives 8388607.5 + 0.5
    // = 8388608. The clamp keeps z within depthBitsMask_, so the shift below cannot spill into
    // other bits.
    DWORD z = static_cast<DWORD>(static_cast<double>(Clamp01(z_[i])) * depthMax_ + 0.5);
    bool pass = test(z, (raw >> depthShift_) & depthBitsMask_);
    if (pass && depthWrite_) {
      // Bits outside the depth field, such as the stencil byte of D24S8, are kept.
      raw = (raw & ~field) | z << depthShift_;
      std::memcpy(row + 4 * i, &raw, 4);
    }
    mask_[i] = pass ? 1 : 0;
    passed += pass;
  }
  passed_ = passed;
}

// Tests the live pixels against the surface, updates depth and stencil, and leaves the survivors
// in mask_ and passed_. Callers make sure that depth or stencil testing is on, so without stencil
// the depth test must be active and the short path below need not check it.
void PixelPipeline::DepthStencil(const Span& span, int x0, int n) {
  const RasterSurface& ds = state_->depthStencil;
  BYTE* row = ds.bits + static_cast<ptrdiff_t>(span.y) * ds.pitch + static_cast<ptrdiff_t>(x0) * depthBytes_;
  if (!stencil_ && depthBytes_ == 4) {
    // Depth only on a 32-bit surface, the usual case.
    switch (depthFunc_) {
      case D3DCMP_LESS: DepthOnly(row, n, [](DWORD z, DWORD d) { return z < d; }); return;
      case D3DCMP_LESSEQUAL: DepthOnly(row, n, [](DWORD z, DWORD d) { return z <= d; }); return;
      default: {
        const DWORD func = depthFunc_;
        DepthOnly(row, n, [func](DWORD z, DWORD d) { return Compare<DWORD>(func, z, d); });
        return;
      }
    }
  }
  // The second set of stencil states applies only to back faces under two-sided mode; otherwise
  // both facings use set 0.
  const int face = (twoSided_ && !span.frontFacing) ? 1 : 0;
  const DWORD stencilMax = stencilBitsMask_;
  const DWORD ref = stencilRef_ & stencilMax;
  const DWORD writeMask = stencilWriteMask_ & stencilMax;
  int passed = 0;
  for (int i = 0; i < n; ++i) {
    if (!mask_[i]) continue;
    BYTE* p = row + i * depthBytes_;
    DWORD raw;
    if (depthBytes_ == 2) {
      WORD v;
      std::memcpy(&v, p, 2);
      raw = v;
    } else {
      std::memcpy(&raw, p, 4);
    }
    DWORD depth = (raw >> depthShift_) & depthBitsMask_;
    DWORD s = raw & stencilMax;
    DWORD newS = s;
    DWORD newDepth = depth;
    bool pass = true;
    // Stencil is tested before depth. A stencil failure applies its own operation and skips the
    // depth test, so depth stays unchanged. The read mask limits the comparison only; the
    // operations work on the full stored value.
    if (stencil_ && !Compare<DWORD>(stencilFunc_[face], ref & stencilMask_, s & stencilMask_)) {
      newS = StencilOp(stencilFail_[face], s, ref, stencilMax);
      pass = false;
    } else {
      if (depthTest_) {
        DWORD z = static_cast<DWORD>(static_cast<double>(Clamp01(z_[i])) * depthMax_ + 0.5);
        if (Compare<DWORD>(depthFunc_, z, depth)) {
          if (depthWrite_) newDepth = z;
        } else {
          pass = false;
        }
      }
      // pass now reflects the depth test, which selects between the pass and the depth-fail
      // operation. With depth testing off it is still true.
      if (stencil_) newS = StencilOp(pass ? stencilPass_[face] : stencilZFail_[face], s, ref, stencilMax);
    }
    // Bits outside the write mask keep their old value: s = 0x35, a new value of 0xFF and mask
    // 0x0F give 0x30 | 0x0F = 0x3F.
    newS = (s & ~writeMask) | (newS & writeMask);
    if (newS != s || newDepth != depth) {
      // Rebuilds the word from both fields and keeps bits that belong to neither, such as the
      // unused ones of D24X8. Unchanged pixels are not written at all.
      DWORD out = (raw & ~(depthBitsMask_ << depthShift_) & ~stencilMax) | (newDepth << depthShift_) | newS;
      if (depthBytes_ == 2) {
        WORD v = static_cast<WORD>(out);
        std::memcpy(p, &v, 2);
      } else {
        std::memcpy(p, &out, 4);
      }
    }
    mask_[i] = pass ? 1 : 0;
    passed += pass;
  }
  passed_ = passed;
}

// One blend factor for channel c of n pixels: a pointer to n values.
RASTER_ALWAYS_INLINE const float* PixelPipeline::Factor(DWORD factor, int c, int n, float* scratch) {
  // Factors that already exist as a channel are returned in place, and the others are computed
  // into scratch, so source and destination factors need different rows. dest_ must be loaded,
  // which readsDest_ ensures whenever blending is on.
  const float* s = current_[c];
  const float* d = dest_[c];
  switch (factor) {
    case D3DBLEND_ZERO: std::fill(scratch, scratch + n, 0.0f); return scratch;
    case D3DBLEND_SRCCOLOR: return s;
    case D3DBLEND_INVSRCCOLOR: for (int i = 0; i < n; ++i) scratch[i] = 1.0f - s[i]; return scratch;
    case D3DBLEND_SRCALPHA: return current_[3];
    case D3DBLEND_INVSRCALPHA: for (int i = 0; i < n; ++i) scratch[i] = 1.0f - current_[3][i]; return scratch;
    case D3DBLEND_DESTALPHA: return dest_[3];
    case D3DBLEND_INVDESTALPHA: for (int i = 0; i < n; ++i) scratch[i] = 1.0f - dest_[3][i]; return scratch;
    case D3DBLEND_DESTCOLOR: return d;
    case D3DBLEND_INVDESTCOLOR: for (int i = 0; i < n; ++i) scratch[i] = 1.0f - d[i]; return scratch;
    case D3DBLEND_SRCALPHASAT:
      // The saturated factor is min(source alpha, 1 - target alpha) for colour and a plain 1 for
      // the alpha channel.
      if (c == 3) {
        std::fill(scratch, scratch + n, 1.0f);
      } else {
        for (int i = 0; i < n; ++i) scratch[i] = std::min(current_[3][i], 1.0f - dest_[3][i]);
      }
      return scratch;
    case D3DBLEND_BLENDFACTOR: std::fill(scratch, scratch + n, blendFactor_[c]); return scratch;
    case D3DBLEND_INVBLENDFACTOR: std::fill(scratch, scratch + n, 1.0f - blendFactor_[c]); return scratch;
    default: std::fill(scratch, scratch + n, 1.0f); return scratch;   // ONE
  }
}

// The conversions and blending are compiled twice, for the SSE2 baseline
// and for AVX2.
void PixelPipeline::Blend(const RasterSurface& rt, int x0, int y, int n) {
#if defined(RASTER_AVX2_COPIES)
  // The processor is asked once, at the first call, and the answer is shared by all pipelines.
  // Initialising a local static is thread-safe, which matters as bands are drawn by several
  // threads.
  static const bool avx2 = ProcessorHasAvx2();
  if (avx2) {
    BlendAvx2(rt, x0, y, n);
    return;
  }
#endif
  BlendBody(rt, x0, y, n);
}

#if defined(RASTER_AVX2_COPIES)
RASTER_TARGET_AVX2 void PixelPipeline::BlendAvx2(const RasterSurface& rt, int x0, int y, int n) {
  // BlendBody is forced inline, so its loops are compiled here with this function's instruction
  // set. As an ordinary call it would run the baseline code.
  BlendBody(rt, x0, y, n);
}
#endif

RASTER_ALWAYS_INLINE void PixelPipeline::BlendBody(const RasterSurface& rt, int x0, int y, int n) {
  // Merges current_ into one target row: load the old pixels if needed, choose or compute each
  // output channel, then pack and store the live pixels. current_ itself is not modified.
  const D3DFORMAT format = rt.format;
  BYTE* row = rt.bits + static_cast<ptrdiff_t>(y) * rt.pitch + static_cast<ptrdiff_t>(x0) * targetBytes_;
  const bool argb32 = format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
  const float k = 1.0f / 255.0f;
  DWORD packed[kChunk];

  if (argb32 && blend_ && writeMask_ == 0xF && srcBlend_ == D3DBLEND_SRCALPHA &&
      destBlend_ == D3DBLEND_INVSRCALPHA && blendOp_ == D3DBLENDOP_ADD && srcBlendAlpha_ == D3DBLEND_SRCALPHA &&
      destBlendAlpha_ == D3DBLEND_INVSRCALPHA && blendOpAlpha_ == D3DBLENDOP_ADD) {
    // The usual alpha blend in one pass.
    const float* const source[4] = {current_[0], current_[1], current_[2], current_[3]};
    BlendFloatSourceAlphaBest(source, mask_, format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u, row, n);
    return;
  }
  // Loaded even when blending needs no target colour, because the final store writes the whole
  // chunk and dead pixels must get their old value back.
  if (argb32) std::memcpy(packed, row, static_cast<size_t>(n) * 4);
  if (readsDest_) {
    if (argb32) {
      const DWORD alphaOr = format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
      for (int i = 0; i < n; ++i) {
        // A target without alpha reads as alpha 1, so DESTALPHA factors behave as if it were
        // opaque.
        DWORD c = packed[i] | alphaOr;
        dest_[0][i] = static_cast<float>((c >> 16) & 0xFF) * k;
        dest_[1][i] = static_cast<float>((c >> 8) & 0xFF) * k;
        dest_[2][i] = static_cast<float>(c & 0xFF) * k;
        dest_[3][i] = static_cast<float>(c >> 24) * k;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        float d[4];
        PixelCodec::DecodePixel(format, row + i * targetBytes_, d);
        for (int c = 0; c < 4; ++c) dest_[c][i] = d[c];
      }
    }
  }

  float* out[4];
  for (int c = 0; c < 4; ++c) {
    // Bits 0 to 3 of the mask follow the channel order red, green, blue, alpha. A masked channel
    // passes the old target value through, which is loaded because a partial mask sets readsDest_.
    if (!(writeMask_ & (1u << c))) {
      out[c] = dest_[c];
      continue;
    }
    if (!blend_) {
      out[c] = current_[c];
      continue;
    }
    // The blend goes to result_ and not back into current_, since later channels may still use
    // current_[3] or their own source colour as a factor.
    out[c] = result_[c];
    bool alpha = c == 3;
    DWORD op = alpha ? blendOpAlpha_ : blendOp_;
    const float* s = current_[c];
    const float* d = dest_[c];
    float* o = result_[c];
    // MIN and MAX compare the unweighted colours and ignore both blend factors.
    if (op == D3DBLENDOP_MIN) {
      for (int i = 0; i < n; ++i) o[i] = std::min(s[i], d[i]);
      continue;
    }
    if (op == D3DBLENDOP_MAX) {
      for (int i = 0; i < n; ++i) o[i] = std::max(s[i], d[i]);
      continue;
    }
    const float* fs = Factor(alpha ? srcBlendAlpha_ : srcBlend_, c, n, scratch_[0]);
    const float* fd = Factor(alpha ? destBlendAlpha_ : destBlend_, c, n, scratch_[1]);
    switch (op) {
      case D3DBLENDOP_SUBTRACT:
        // Differences may be negative and sums may exceed 1; the 8-bit store below clamps them
        // when packing.
        for (int i = 0; i < n; ++i) o[i] = s[i] * fs[i] - d[i] * fd[i];
        break;
      case D3DBLENDOP_REVSUBTRACT:
        for (int i = 0; i < n; ++i) o[i] = d[i] * fd[i] - s[i] * fs[i];
        break;
      default:
        for (int i = 0; i < n; ++i) o[i] = s[i] * fs[i] + d[i] * fd[i];
        break;
    }
  }

  if (argb32) {
    const DWORD alphaOr = format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
    // (Branch-free clamps and signed conversions, so the loop vectorises;
    // max(0, NaN) is 0 as in Clamp01.)
    auto level = [](float v) {
      return static_cast<uint32_t>(static_cast<int32_t>(std::min(std::max(0.0f, v), 1.0f) * 255.0f + 0.5f));
    };
    for (int i = 0; i < n; ++i) {
      const uint32_t c = level(out[3][i]) << 24 | level(out[0][i]) << 16 | level(out[1][i]) << 8 | level(out[2][i]);
      // All ones for a dead pixel and zero for a live one, so the next line picks the old or new
      // word without a branch.
      const uint32_t keep = mask_[i] ? 0u : ~0u;
      packed[i] = (packed[i] & keep) | ((c | alphaOr) & ~keep);
    }
    std::memcpy(row, packed, static_cast<size_t>(n) * 4);
    return;
  }
  // Other formats are encoded pixel by pixel, and dead pixels are skipped, so their bytes in the
  // row are not touched.
  for (int i = 0; i < n; ++i) {
    if (!mask_[i]) continue;
    float o[4] = {out[0][i], out[1][i], out[2][i], out[3][i]};
    PixelCodec::EncodePixel(format, o, row + i * targetBytes_);
  }
}

}  // namespace raster
