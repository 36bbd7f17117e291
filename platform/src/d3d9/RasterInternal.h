// Stages of the software rasteriser, shared by its source files:
// vertex processing (RasterVertex.cpp), clipping and primitive assembly
// (Rasterizer.cpp), triangle/line/point traversal (RasterTriangle.cpp),
// texture sampling (RasterTexture.cpp) and the pixel pipeline
// (RasterPixel.cpp).
#pragma once

#include "Rasterizer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace raster {

class ShaderVM;
struct ShaderConstants;

// Per-vertex values interpolated across primitives.
enum : int {
  kDiffuse = 0,    // r, g, b, a
  kSpecular = 4,   // r, g, b, a
  kFog = 8,        // vertex fog factor, 1 = unfogged
  kTex = 9,        // per coordinate set u, v, w, q (w for cube textures)
  kTexSets = 10,
  kVaryings = kTex + 4 * kTexSets,
};

const int kMaxClipPlanes = 6;

// Pixels the pixel stages process in one pass.
const int kChunk = 64;

// A vertex after processing: homogeneous position (clip space, or screen
// position times w for pretransformed vertices), user clip distances, the
// varyings and the point size in pixels before the draw's clamps (read by
// point lists only).
struct ClipVertex {
  float pos[4];
  float dist[kMaxClipPlanes];
  float v[kVaryings];
  float pointSize;
};

// A vertex in screen space: pixel position (centres at integers), depth
// 0..1, 1/w and the varyings.
struct ScreenVertex {
  float x, y, z, oow;
  float v[kVaryings];
};

// ---- Vertex processing -------------------------------------------------

struct VertexElement {
  int stream = -1;   // -1: absent
  UINT offset = 0;
  BYTE type = 0;     // D3DDECLTYPE
};

struct VertexLayout {
  VertexElement position;  // FLOAT3 or FLOAT4
  bool pretransformed = false;
  VertexElement normal, pointSize, diffuse, specular;
  VertexElement tex[8];
  UINT streamBytes[RasterVertexInput::kStreams] = {};  // bytes a vertex reads
};

bool ParseVertexLayout(const RasterVertexInput& input, VertexLayout* layout);

// Bytes of a D3DDECLTYPE (0 for unknown types), and one element read as
// four floats (missing components (0, 0, 0, 1)).
UINT VertexElementSize(BYTE type);
void ReadVertexElement(const BYTE* p, BYTE type, float out[4]);

// Fog factor (1 = no fog) of a D3DFOGMODE at distance d.
float FogFactorFor(int mode, float d, float start, float end, float density);

class VertexProcessor {
 public:
  void Configure(const RasterState& state, const VertexLayout& layout);
  // Fetches, transforms and lights stream vertex `index`; false when the
  // vertex lies outside the stream data.
  bool Process(const RasterVertexInput& input, int64_t index, ClipVertex* out) const;

 private:
  struct Light {
    int type;
    float diffuse[3], specular[3], ambient[3];
    float position[3], direction[3];  // view space; direction towards the light
    float range, falloff, att0, att1, att2, cosTheta, cosPhi;
  };
  void ApplyLighting(const float pos[3], const float normal[3], const float vertexDiffuse[4],
             const float vertexSpecular[4], bool hasDiffuse, bool hasSpecular,
             ClipVertex* out) const;

  const RasterState* state_ = nullptr;
  const VertexLayout* layout_ = nullptr;
  float worldView_[4][4];
  float worldViewProj_[4][4];
  float normalMatrix_[3][3];
  float world_[4][4];
  bool lighting_ = false;
  bool specularEnabled_ = false;
  bool normalize_ = false;
  bool localViewer_ = false;
  bool vertexFog_ = false;
  int fogMode_ = 0;
  bool rangeFog_ = false;
  float fogStart_ = 0, fogEnd_ = 1, fogDensity_ = 1;
  DWORD clipPlaneMask_ = 0;
  // Point size: D3DRS_POINTSIZE for vertices without one, and the distance
  // scale (D3DRS_POINTSCALEENABLE) with A, B, C and the viewport height.
  float pointSize_ = 1;
  bool pointScale_ = false;
  float pointScaleA_ = 1, pointScaleB_ = 0, pointScaleC_ = 0, viewportHeight_ = 0;
  int texSource_[8];        // coordinate set or -1, per varying set
  bool texTransform_[8];
  int lightCount_ = 0;
  struct Light lights_[RasterState::kMaxLights];
};

// ---- Texture sampling ----------------------------------------------------

class Sampler {
 public:
  void Configure(const RasterTexture& texture, const DWORD* samplerStates);
  bool Bound() const { return levelCount_ > 0; }
  bool NeedsLod() const { return needsLod_; }
  float Width() const { return width0_; }
  float Height() const { return height0_; }
  // Samples n texels at (u[i], v[i]) with level of detail lod[i] (log2 of
  // texels per pixel, ignored when NeedsLod() is false) into out[4][].
  void Sample(const float* u, const float* v, const float* lod, int n, float* const out[4]) const;
  // Cube textures: the direction (u, v, w) picks a face; one level, edges
  // clamped to the face.
  bool Cube() const { return cube_; }
  void SampleCube(const float* u, const float* v, const float* w, int n, float* const out[4]) const;
  // Formats that fit A8R8G8B8 without loss (8 bits or fewer per unsigned
  // channel, DXT) also sample as packed A8R8G8B8 in integer arithmetic.
  bool Packed() const { return packed_; }
  void SamplePacked(const float* u, const float* v, const float* lod, int n, DWORD* out) const;
  // The same along an affine span without level selection: u = u0 + du * i,
  // v = v0 + dv * i.
  void SamplePackedAffine(float u0, float du, float v0, float dv, int n, DWORD* out) const;

 private:
  struct Level {
    const BYTE* bits;
    INT pitch;
    int width, height;
  };
  // The level(s) for a level of detail: first, second (for a blend by t)
  // and whether the filter is linear.
  void SelectLevels(float lod, int* first, int* second, float* t, bool* linear) const;
  void SampleLevel(const Level& level, bool linear, float u, float v, float rgba[4]) const;
  void Fetch(const Level& level, int x, int y, float rgba[4]) const;
  DWORD TexelPacked(const Level& level, int x, int y) const;
  // One packed sample at (fx, fy) in 1/256 texel units.
  DWORD SampleLevelPacked(const Level& level, bool linear, int fx, int fy) const;
  // Level 0 of a 32-bit texture without border colour, n samples.
  void FetchPackedArgb(const int* fx, const int* fy, int n, DWORD* out) const;
  // Whether FilterArgb serves: a 32-bit texture without border colour or
  // level selection. FilterArgb: n (at most kChunk) samples at (u[i], v[i]).
  bool FiltersArgb() const {
    return argb32_ && !needsLod_ && addressU_ != D3DTADDRESS_BORDER && addressV_ != D3DTADDRESS_BORDER;
  }
  void FilterArgb(const float* u, const float* v, int n, DWORD* out) const;

  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  bool argb32_ = false;     // A8R8G8B8 or X8R8G8B8
  DWORD alphaOr_ = 0;       // ones for X8R8G8B8's unused byte
  bool compressed_ = false;
  bool packed_ = false;
  // Recently decoded DXT blocks; neighbouring texels mostly share one.
  struct BlockCache {
    const BYTE* block = nullptr;
    DWORD argb[16];
  };
  static constexpr int kBlockCacheBits = 6;
  mutable BlockCache blocks_[1 << kBlockCacheBits];
  int levelCount_ = 0;
  Level levels_[RasterTexture::kMaxLevels];
  bool cube_ = false;
  Level faces_[6];   // the sampled level of each cube face
  int addressU_ = 1, addressV_ = 1;
  bool magLinear_ = false, minLinear_ = false;
  int mipFilter_ = 0;
  float lodBias_ = 0;
  int maxLevel_ = 0;
  bool needsLod_ = false;
  float border_[4] = {};
  DWORD borderPacked_ = 0;
  float width0_ = 1, height0_ = 1;
};

// ---- Shader stages ---------------------------------------------------------

// Runs a vertex shader on blocks of stream vertices: inputs from the
// declaration or the FVF by usage, outputs into clip vertices.
class ShaderVertexStage {
 public:
  ShaderVertexStage();
  ~ShaderVertexStage();
  void Configure(const RasterState& state, const RasterVertexInput& input);
  // Processes n (at most kShaderLanes) stream vertices; ok[i] = 0 for
  // vertices outside the stream data.
  void Process(const RasterVertexInput& input, const int64_t* index, int n, ClipVertex* out, uint8_t* ok);

 private:
  struct Input {
    int reg, stream;
    UINT offset;
    BYTE type;
  };
  const ShaderProgram* program_ = nullptr;
  std::unique_ptr<ShaderVM> vm_;
  std::unique_ptr<ShaderConstants> constants_;
  Sampler samplers_[RasterState::kVertexSamplers];
  std::vector<Input> inputs_;
  UINT streamBytes_[RasterVertexInput::kStreams] = {};
  // vs_3_0: varying slot of each o register, kOutPosition, kOutPointSize
  // or -1.
  static constexpr int kOutPosition = -2;
  static constexpr int kOutPointSize = -3;
  int outputSlot_[16];
  // D3DRS_POINTSIZE, for programs that write no point size.
  float pointSize_ = 1;
  // Bit per register: v# the program declares, oPos/oFog/oPts, oD#, oT#/o#
  // it writes.
  uint32_t readInputs_ = 0, writtenRast_ = 0, writtenAttr_ = 0, writtenOutput_ = 0;
  int planeCount_ = 0;
  float planes_[6][4];
  int planeIndex_[6];
};

struct Span;

// A chunk of a span whose pixel shader runs later, packed with other
// chunks into full blocks of lanes.
struct ShadeRequest {
  int span;         // index in the batch's spans
  int offset, n;    // pixels [offset, offset + n) of the span
  int first;        // index of its first pixel in the batch's colours
  uint8_t mask[kChunk];
};

// Runs a pixel shader on the pixels of a span, in blocks of lanes (2x2
// quads when the program needs derivatives).
class ShaderPixelStage {
 public:
  ShaderPixelStage();
  ~ShaderPixelStage();
  void Configure(const RasterState& state);
  // Varying slots the program reads.
  const std::vector<int>& Varyings() const { return varyings_; }
  bool Kills() const { return kills_; }
  bool WritesDepth() const;
  // Shades pixels [offset, offset + n) of a span: mask[i] (in/out) marks
  // live pixels, colors[t][c][i] receives oC t (r0 in ps_1_x), z the depth
  // when the program writes it.
  void Shade(const Span& span, int offset, int n, uint8_t* mask, float (*colors)[4][kChunk], float* z);
  // Whether pixels of different spans may share a block: the program
  // takes no derivatives and writes no depth.
  bool Batches() const;
  // Shades the live pixels of `count` requests, packed into full blocks;
  // colors[(t * 4 + c) * stride + first + i] receives oC t of pixel i of a
  // request, texkill clears its mask.
  void ShadeBatch(const Span* spans, ShadeRequest* requests, int count, float* colors, int stride);

 private:
  struct Input {
    int kind;   // 0 v#, 1 t#
    int index;
    int slot;
    int count;
  };
  // Fills the program's inputs (and vPos, vFace) of every lane: lane l
  // lies (fx[l], fy[l]) from the start of span *spans[l], at pixel
  // (px[l], py[l]); clears the colour outputs. first >= 0: fx and fy
  // are not read, lane l lies first + l along the span's row.
  void LoadLanes(const Span* const* spans, const float* fx, const float* fy, const float* px, const float* py,
                 int lanes, int first);
  void LoadLanesAvx2(const Span* const* spans, const float* fx, const float* fy, const float* px, const float* py,
                 int lanes, int first);
  void LoadLanesBody(const Span* const* spans, const float* fx, const float* fy, const float* px, const float* py,
                 int lanes, int first);
  void ShadeAvx2(const Span& span, int offset, int n, uint8_t* mask, float (*colors)[4][kChunk], float* z);
  void ShadeBody(const Span& span, int offset, int n, uint8_t* mask, float (*colors)[4][kChunk], float* z);

  const ShaderProgram* program_ = nullptr;
  std::unique_ptr<ShaderVM> vm_;
  std::unique_ptr<ShaderConstants> constants_;
  Sampler samplers_[RasterState::kSamplers];
  float bump_[RasterState::kStages][6];
  std::vector<Input> inputs_;
  std::vector<int> varyings_;
  bool quads_ = false;
  bool kills_ = false;
  bool readsMisc_ = false;   // vPos or vFace
  int targets_ = 1;
  const Span* laneSpans_[kChunk] = {};   // Shade's span in every lane (kChunk == kShaderLanes)
};

// ---- Pixel pipeline ------------------------------------------------------

// A horizontal run of pixels of one primitive. Varyings (and 1/w) are
// given at pixel (x, y) with their steps per pixel in x and y; for a
// perspective span they are value x 1/w.
struct Span {
  int x = 0, y = 0, count = 0;
  float z = 0, dzdx = 0;
  float oow = 1, doowdx = 0, doowdy = 0;
  float v[kVaryings];
  float dvdx[kVaryings];
  float dvdy[kVaryings];
  bool perspective = false;
  bool frontFacing = true;
};

class PixelPipeline {
 public:
  void Configure(const RasterState& state, bool eyeDepthFog);
  // Varyings the pixel stages read, in slot order.
  const std::vector<int>& Varyings() const { return varyings_; }
  void ShadeSpan(const Span& span);
  // Completes the spans whose pixel shading waits for a batch (their tails
  // run in the order the spans came); called at the end of a draw's
  // triangles, lines and points.
  void Flush();
  // Pixels that passed stencil and depth since Configure, counted while the
  // state has an occlusion counter.
  DWORD PassedPixels() const { return passedPixels_; }

 private:
  struct Stage {
    DWORD colorOp, alphaOp;
    DWORD colorArg[3], alphaArg[3];   // arg1, arg2, arg0
    bool toTemp;
    bool usesTexture;
    Sampler sampler;
    float constant[4];
  };
  void ShadeChunk(const Span& span, int offset, int n);
  // Depth and 1/w of the chunk's pixels into z_ and w_.
  void Interpolate(const Span& span, int offset, int n);
  // Whether depth and stencil are tested before the colour is computed.
  bool EarlyTests() const;
  // Specular, fog, alpha test, late depth and stencil, and blending of
  // current_ (and the shader's other targets) into the targets.
  void Tail(const Span& span, int offset, int n);
  // Queues a chunk for ShadeBatch.
  void Defer(const Span& span, int offset, int n);
  // Blend modes of the integer path.
  enum PackedBlend {
    kPackedBlendNone,
    kPackedBlendSourceAlpha,     // SRCALPHA, INVSRCALPHA
    kPackedBlendAdd,             // ONE, ONE
    kPackedBlendSourceAlphaAdd,  // SRCALPHA, ONE
    kPackedBlendModulate,        // DESTCOLOR, ZERO or ZERO, SRCCOLOR
  };
  PackedBlend PackedBlendMode() const;
  bool PackedEligible() const;
  void ShadePacked(const Span& span, int offset, int n);
  // out = source blended onto target (PackedBlendMode); out may be target.
  void BlendPacked(const DWORD* source, const DWORD* target, DWORD* out, int n) const;
  // A colour varying (diffuse or specular) of n pixels as A8R8G8B8.
  void PackedVarying(const Span& span, int slot, int offset, int n, DWORD* out) const;
  // Fog factors (1 = no fog) of n pixels.
  void FogFactors(const Span& span, int offset, int n, float* f) const;
  const DWORD* PackedArgument(DWORD arg, const DWORD* diffuse, const DWORD* texel, DWORD* scratch, int n) const;
  // Level of detail of stage `stage`'s coordinates u, v into lod_.
  void ComputeLod(const Span& span, int stage, const float* u, const float* v, int n);
  void RunStage(int index, const Span& span, int n);
  const float* Argument(int stage, DWORD arg, int channel, int n, float* scratch);
  void DepthStencil(const Span& span, int x0, int n);
  template <typename Test>
  void DepthOnly(BYTE* row, int n, Test test);
  // Blends current_ into a target's row.
  void Blend(const RasterSurface& rt, int x0, int y, int n);
  void BlendAvx2(const RasterSurface& rt, int x0, int y, int n);
  void BlendBody(const RasterSurface& rt, int x0, int y, int n);
  // The pixel shader's colours in place of the texture stages.
  void RunPixelShader(const Span& span, int offset, int n);
  const float* Factor(DWORD factor, int c, int n, float* scratch);

  const RasterState* state_ = nullptr;
  std::vector<int> varyings_;
  Stage stages_[RasterState::kStages];
  int stageCount_ = 0;
  bool specularAdd_ = false;
  // Fog: 0 none, 1 per vertex, 2 per pixel (table).
  int fogKind_ = 0;
  int fogTableMode_ = 0;
  bool eyeDepthFog_ = false;
  float fogColor_[4] = {};
  float fogStart_ = 0, fogEnd_ = 1, fogDensity_ = 1;
  bool alphaTest_ = false;
  DWORD alphaFunc_ = D3DCMP_ALWAYS;
  int alphaRef_ = 0;
  bool depthTest_ = false, depthWrite_ = false, stencil_ = false, twoSided_ = false;
  DWORD depthFunc_ = D3DCMP_LESSEQUAL;
  // Per face (0 clockwise, 1 counter-clockwise under two-sided stencil).
  DWORD stencilFunc_[2] = {}, stencilFail_[2] = {}, stencilZFail_[2] = {}, stencilPass_[2] = {};
  DWORD stencilRef_ = 0, stencilMask_ = 0, stencilWriteMask_ = 0;
  int depthBytes_ = 0, depthShift_ = 0;
  DWORD depthBitsMask_ = 0, stencilBitsMask_ = 0;
  double depthMax_ = 0;
  bool blend_ = false;
  DWORD srcBlend_ = D3DBLEND_ONE, destBlend_ = D3DBLEND_ZERO, blendOp_ = D3DBLENDOP_ADD;
  DWORD srcBlendAlpha_ = D3DBLEND_ONE, destBlendAlpha_ = D3DBLEND_ZERO, blendOpAlpha_ = D3DBLENDOP_ADD;
  float blendFactor_[4] = {};
  DWORD writeMask_ = 0xF;
  bool readsDest_ = false;
  float tfactor_[4] = {};
  int targetBytes_ = 4;
  // Integer A8R8G8B8 path for one simple stage, plain or source-alpha
  // blending and a 32-bit target.
  bool packed_ = false;
  // Pixel shader draws.
  std::unique_ptr<ShaderPixelStage> shader_;
  bool shaderDraw_ = false;
  int shaderTargets_ = 0;
  // Chunks waiting for the pixel shader, their spans and colours.
  static constexpr int kBatchPixels = 512;
  // Chunks at least this long fill the shader's blocks by themselves.
  static constexpr int kBatchChunk = 32;
  bool batched_ = false;
  std::vector<Span> batchSpans_;
  std::vector<ShadeRequest> batch_;
  int batchPixels_ = 0;
  std::vector<float> batchColors_;
  bool spanQueued_ = false;   // batchSpans_ ends with the span being shaded

  // Chunk buffers, one value per pixel.
  alignas(32) float var_[kVaryings][kChunk];
  alignas(32) float z_[kChunk];
  alignas(32) float w_[kChunk];
  alignas(32) float lod_[kChunk];
  alignas(32) float current_[4][kChunk];
  alignas(32) float temp_[4][kChunk];
  alignas(32) float texel_[4][kChunk];
  alignas(32) float result_[4][kChunk];
  alignas(32) float dest_[4][kChunk];
  alignas(32) float scratch_[8][kChunk];
  alignas(32) float targetColors_[RasterState::kRenderTargets][4][kChunk];
  uint8_t mask_[kChunk];
  int passed_ = 0;
  bool countPassed_ = false;
  DWORD passedPixels_ = 0;
};

// ---- Traversal -------------------------------------------------------------

// Pixel rectangle primitives may touch: left/top inclusive, right/bottom
// exclusive.
struct PixelRect {
  int left, top, right, bottom;
};

class Traversal {
 public:
  void Configure(const RasterState& state, PixelPipeline* pixels, const PixelRect& bounds);
  // Limits drawing to a part of the configured bounds.
  void SetBounds(const PixelRect& bounds) { bounds_ = bounds; }
  // Triangles with CULLMODE applied (solid fill).
  void Triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
  // Completes the pixels of the primitives drawn so far.
  void Flush();
  // Returns +1 for clockwise, -1 for counter-clockwise, 0 for degenerate.
  static int Winding(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
  void Line(const ScreenVertex& a, const ScreenVertex& b, bool frontFacing = true);
  void Point(const ScreenVertex& a, bool frontFacing = true);

 private:
  void EmitPixel(int x, int y, const ScreenVertex& a, const ScreenVertex& b, float t, bool front);

  PixelPipeline* pixels_ = nullptr;
  PixelRect bounds_ = {};
  DWORD cullMode_ = 3;
  float depthBias_ = 0;
  float slopeBias_ = 0;
  bool lastPixel_ = true;
  const std::vector<int>* varyings_ = nullptr;
};

// ---- Bands -----------------------------------------------------------------

// A solid triangle in screen space, as handed to the traversal.
struct ScreenTriangle {
  ScreenVertex v[3];
};

// What one thread needs to draw the pixels of a draw: its own pixel
// pipeline (chunk buffers, texture caches) and traversal.
struct RasterWorker {
  PixelPipeline pixels;
  Traversal traversal;
};

// Draws the solid triangles of a draw in order. Large draws are split into
// horizontal bands of whole rows, each drawn by one thread with every
// triangle that reaches it: each pixel still sees the triangles in draw
// order, so the result equals a one-thread draw. Bands start on even rows
// (2x2 pixel quads stay within one band).
class BandSplitter {
 public:
  BandSplitter();
  ~BandSplitter();
  BandSplitter(const BandSplitter&) = delete;
  BandSplitter& operator=(const BandSplitter&) = delete;

  // Sets up worker 0 for a draw; other workers are set up when a draw is split.
  void Configure(const RasterState& state, bool eyeDepthFog, const PixelRect& bounds);
  // Worker 0's traversal, for lines and points (drawn on the calling thread).
  Traversal& Traversal0() { return workers_[0]->traversal; }
  // Draws the triangles over up to `threads` threads.
  void DrawTriangles(const std::vector<ScreenTriangle>& triangles, int threads);
  // Adds the pixels the workers counted to the state's occlusion counter.
  void Finish();

 private:
  void ConfigureWorker(RasterWorker* worker);

  std::vector<std::unique_ptr<RasterWorker>> workers_;
  int configured_ = 0;   // workers set up for the current draw
  const RasterState* state_ = nullptr;
  bool eyeDepthFog_ = false;
  PixelRect bounds_ = {};
};

// The texel-aligned full-target quad of one R16F texture drawn with BLENDOP
// MIN into an R16F target of its size, done texel for texel; false (nothing
// drawn) for any other draw.
bool DrawMergeQuad(const RasterState& state, const RasterDraw& draw);

}  // namespace raster
