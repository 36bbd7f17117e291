// Software rasteriser of the Direct3D 9 device.
//
// The device copies its current state into a RasterState, describes the
// vertices and indices of one draw in a RasterDraw and calls
// Rasterizer::Draw. The rasteriser runs the fixed-function pipeline: vertex
// fetch (FVF or declaration), world x view x projection,
// lighting, clipping (near, far, user planes and a guard band), the
// viewport, triangle/line traversal and points (sized squares, point
// sprites) with the top-left fill rule and
// 8 bits of sub-pixel precision, perspective-correct attributes, texture
// stages 0-7, fog, alpha test, stencil and depth, blending and the colour
// write mask. Large draws have their pixels drawn in bands of rows on
// several threads (see SetThreadCount).
//
// Nothing here owns memory: every pointer stays the caller's and must stay
// valid for the duration of Draw. Surfaces are written in place.
#pragma once

#include <d3d9types.h>

#include <cstdint>

namespace raster {
struct ShaderProgram;
}

// One surface or texture level: the top-left byte, the row pitch in bytes
// (for DXT formats the pitch of a row of 4x4 blocks), the format and the
// size in pixels. bits == nullptr means "none".
struct RasterSurface {
  BYTE* bits = nullptr;
  INT pitch = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0;
  UINT height = 0;
};

// A texture bound to a stage: its levels, largest first. A stage with
// levelCount == 0 has no texture; D3DTA_TEXTURE then reads opaque white.
// A cube texture sets cube and fills faces[face][level] (faces in
// D3DCUBEMAP_FACES order) instead of levels; levelCount counts the levels
// of each face. Cube textures are sampled with the stage's first three
// texture coordinates as a direction.
struct RasterTexture {
  static constexpr UINT kMaxLevels = 16;
  UINT levelCount = 0;
  RasterSurface levels[kMaxLevels];
  bool cube = false;
  RasterSurface faces[6][kMaxLevels];
};

// The device state a draw depends on. Index arrays by the API's own enum
// values (D3DRS_*, D3DTSS_*, D3DSAMP_*); the sizes cover every value.
struct RasterState {
  static constexpr UINT kRenderStates = 256;        // > D3DRS_BLENDOPALPHA (209)
  static constexpr UINT kStageStates = 33;          // > D3DTSS_CONSTANT (32)
  static constexpr UINT kSamplerStates = 14;        // > D3DSAMP_DMAPOFFSET (13)
  static constexpr UINT kStages = 8;
  static constexpr UINT kSamplers = 16;        // pixel shader samplers
  static constexpr UINT kVertexSamplers = 4;
  static constexpr UINT kRenderTargets = 4;
  static constexpr UINT kMaxLights = 8;
  static constexpr UINT kClipPlanes = 6;

  DWORD renderStates[kRenderStates] = {};
  DWORD textureStageStates[kStages][kStageStates] = {};
  // Sampler i belongs to texture stage i (fixed function); pixel shaders
  // read all sixteen.
  DWORD samplerStates[kSamplers][kSamplerStates] = {};
  RasterTexture textures[kSamplers];
  // Vertex texture samplers (D3DVERTEXTEXTURESAMPLER0-3).
  DWORD vertexSamplerStates[kVertexSamplers][kSamplerStates] = {};
  RasterTexture vertexTextures[kVertexSamplers];

  // Shader draws: the decoded programs (nullptr: that half runs the fixed
  // function pipeline) and their constant files. User clip planes of a
  // vertex shader draw are in clip space.
  const raster::ShaderProgram* vertexShader = nullptr;
  const raster::ShaderProgram* pixelShader = nullptr;
  const float* vertexConstantsF = nullptr;
  UINT vertexConstantCount = 0;
  const int* vertexConstantsI = nullptr;     // 16 x 4
  const BOOL* vertexConstantsB = nullptr;    // 16
  const float* pixelConstantsF = nullptr;
  UINT pixelConstantCount = 0;
  const int* pixelConstantsI = nullptr;
  const BOOL* pixelConstantsB = nullptr;
  // Range of ps_1_x registers (the caps' PixelShader1xMaxValue).
  float pixelShader1xMax = 1.0f;
  // Largest point size (the caps' MaxPointSize); D3DRS_POINTSIZE_MAX
  // clamps below it.
  float maxPointSize = 64.0f;

  D3DMATRIX world = {};
  D3DMATRIX view = {};
  D3DMATRIX projection = {};
  // Per stage, used when D3DTSS_TEXTURETRANSFORMFLAGS is COUNT2 (optionally
  // with PROJECTED and COUNT3/COUNT4).
  D3DMATRIX textureTransforms[kStages] = {};
  D3DVIEWPORT9 viewport = {};
  D3DMATERIAL9 material = {};
  // The enabled lights only, in any order.
  D3DLIGHT9 lights[kMaxLights] = {};
  UINT lightCount = 0;
  // User clip planes (world space), enabled by D3DRS_CLIPPLANEENABLE.
  float clipPlanes[kClipPlanes][4] = {};
  // Used when D3DRS_SCISSORTESTENABLE is TRUE.
  RECT scissorRect = {};

  RasterSurface renderTarget;   // required
  // Render targets 1-3 a pixel shader writes through oC1-oC3 (bits ==
  // nullptr: none). They share the first one's size and pixel size.
  RasterSurface extraTargets[kRenderTargets - 1];
  RasterSurface depthStencil;   // optional (bits == nullptr: none)

  // While an occlusion query is open: incremented once for every pixel that
  // passes the stencil and depth tests. nullptr otherwise.
  DWORD* occlusionCounter = nullptr;
};

// Where vertex data comes from. With a declaration (non-null, ended by
// D3DDECL_END) its elements name the streams; otherwise fvf describes
// stream 0. Understood: POSITION(T) / XYZ, XYZRHW, XYZB1-5 (blend weights
// and LASTBETA_UBYTE4/D3DCOLOR accepted and skipped), NORMAL, PSIZE (the
// size of points), DIFFUSE (COLOR0), SPECULAR (COLOR1), TEX0-7 of 1 to 4
// floats.
struct RasterVertexInput {
  static constexpr UINT kStreams = 16;
  DWORD fvf = 0;
  const D3DVERTEXELEMENT9* declaration = nullptr;
  // Per stream: the byte that stands for vertex 0 (stream offset applied),
  // the stride, and the bytes readable from data (vertices reading past it
  // are dropped with their primitives).
  const BYTE* data[kStreams] = {};
  UINT stride[kStreams] = {};
  UINT size[kStreams] = {};
};

// One DrawPrimitive / DrawIndexedPrimitive(UP) call.
// Non-indexed: vertex i of the draw is stream vertex startVertex + i.
// Indexed: indices points at the first index used (start index applied)
// and holds at least the count the primitive count needs; vertex i is
// stream vertex baseVertexIndex + indices[i]. minVertexIndex and
// numVertices are hints only; every index is range-checked against the
// stream sizes.
struct RasterDraw {
  D3DPRIMITIVETYPE primitiveType = D3DPT_TRIANGLELIST;
  UINT primitiveCount = 0;
  RasterVertexInput vertices;
  UINT startVertex = 0;
  const void* indices = nullptr;   // nullptr: non-indexed
  bool indices32 = false;          // D3DFMT_INDEX32 when true, else INDEX16
  INT baseVertexIndex = 0;
  UINT minVertexIndex = 0;
  UINT numVertices = 0;
};

struct RasterScratch;

class Rasterizer {
 public:
  Rasterizer();
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // Draws one primitive batch into state.renderTarget / state.depthStencil.
  // Nothing is drawn without a render target or when a fixed-function
  // vertex layout has no position.
  void Draw(const RasterState& state, const RasterDraw& draw);

  // The most threads a large draw is split over; 0 (the default) takes
  // PLATFORM_RASTER_THREADS or the number of cores. Results do not depend
  // on it.
  void SetThreadCount(int threads);

 private:
  RasterScratch* scratch_;   // buffers reused from draw to draw
};
