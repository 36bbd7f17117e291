// Software rasteriser throughput: a full-screen, textured, alpha-blended
// pretransformed quad at 1024 x 768 with bilinear filtering, on one thread
// and on all, each beside the same quad drawn by Mesa's llvmpipe; the same
// quad through a ps_2_0 pixel shader, and a 10,000-triangle mesh through a
// vs_2_0 vertex shader.
#include <d3d9/Rasterizer.h>
#include <d3d9/ShaderProgram.h>
#include <d3dx9.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LlvmpipeQuad.h"

namespace {

// Measures how fast the software rasteriser draws a blended quad, a shaded mesh and snowflake
// quads, with the quad also timed in llvmpipe. Each rasteriser benchmark fills a RasterState and a
// RasterDraw that point into its own local arrays, then passes them to TimeDraws, which owns the
// Rasterizer and the timed loop. The first benchmark argument is the thread count, 1 for one
// thread and 0 for the default. The llvmpipe children are started by main before anything else,
// and their handles are kept in two globals.
const UINT kWidth = 1024, kHeight = 768;

// llvmpipe children: one thread, all threads.
int g_llvmpipeOne = -1, g_llvmpipeAll = -1;

// The field order must match the vertex format given in DrawQuads: position with rhw, colour, one
// texture coordinate pair, 28 bytes in all.
struct Vertex {
  float x, y, z, rhw;
  DWORD diffuse;
  float u, v;
};

// Sets what the benchmarks share: source-alpha blending, no depth test, texture times diffuse in
// stage 0, and bilinear wrapped sampling. Only sampler 0 is set up, so callers that use more
// samplers copy its states.
void SetStates(RasterState* s) {
  DWORD* rs = s->renderStates;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZENABLE] = D3DZB_FALSE;
  rs[D3DRS_ALPHABLENDENABLE] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
  rs[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_LIGHTING] = FALSE;
  DWORD* tss = s->textureStageStates[0];
  tss[D3DTSS_COLOROP] = D3DTOP_MODULATE;
  tss[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  tss[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
  tss[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
  tss[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  tss[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
  // Disabling stage 1 ends the chain of texture stages after the first.
  s->textureStageStates[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
  s->textureStageStates[1][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
  DWORD* ss = s->samplerStates[0];
  ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
  ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
  ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
}

// Draws `draw` for every iteration with the bench's thread count
// (argument 0: PLATFORM_RASTER_THREADS or every core, 1: one thread).
void TimeDraws(benchmark::State& bench, const RasterState& state, const RasterDraw& draw, const void* target,
               int64_t itemsPerDraw) {
  // Built and given its thread count before the loop, so neither is part of the measured time.
  Rasterizer rasterizer;
  rasterizer.SetThreadCount(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    rasterizer.Draw(state, draw);
    // The target is never read afterwards; this and ClobberMemory make its pixels count as used.
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations() * itemsPerDraw);
  bench.SetLabel(bench.range(0) == 1 ? "one thread" : "all threads");
}

// An indexed triangle list of 16-bit indices over one stream of vertices.
template <class V>
RasterDraw IndexedList(const std::vector<V>& vertices, const std::vector<WORD>& indices) {
  // The draw borrows both vectors' storage, so they must outlive it and must not grow while it is
  // in use. The vertex layout is left for the caller to set, as an fvf or a declaration.
  RasterDraw draw;
  draw.primitiveType = D3DPT_TRIANGLELIST;
  draw.primitiveCount = static_cast<UINT>(indices.size() / 3);
  draw.vertices.data[0] = reinterpret_cast<const BYTE*>(vertices.data());
  draw.vertices.stride[0] = sizeof(V);
  draw.vertices.size[0] = static_cast<UINT>(vertices.size() * sizeof(V));
  draw.indices = indices.data();
  draw.numVertices = static_cast<UINT>(vertices.size());
  return draw;
}

// The anchor quad, through `pixelShader` (reading samplers 0 and 1, both
// the same texture) when one is given.
void DrawQuads(benchmark::State& bench, const raster::ShaderProgram* pixelShader) {
  const UINT texSize = 256;
  std::vector<DWORD> target(kWidth * kHeight, 0xFF203040);
  std::vector<DWORD> texels(texSize * texSize);
  for (UINT i = 0; i < texels.size(); ++i) texels[i] = (i * 2654435761u) | 0x40000000u;

  RasterState state;
  SetStates(&state);
  state.viewport = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
  state.renderTarget = {reinterpret_cast<BYTE*>(target.data()), static_cast<INT>(kWidth * 4), D3DFMT_A8R8G8B8,
                        kWidth, kHeight};
  // Both stages view the same texels; the second is there for shaders that read sampler 1.
  for (int s = 0; s < 2; ++s) {
    state.textures[s].levelCount = 1;
    state.textures[s].levels[0] = {reinterpret_cast<BYTE*>(texels.data()), static_cast<INT>(texSize * 4),
                                   D3DFMT_A8R8G8B8, texSize, texSize};
  }
  std::memcpy(state.samplerStates[1], state.samplerStates[0], sizeof state.samplerStates[0]);
  // Room for 256 registers of four floats. kQuadShader defines the constants it reads in its own
  // text, so these stay zero.
  std::vector<float> constantsF(4 * 256, 0.0f);
  int constantsI[16][4] = {};
  BOOL constantsB[16] = {};
  if (pixelShader) {
    state.pixelShader = pixelShader;
    state.pixelConstantsF = constantsF.data();
    state.pixelConstantCount = 256;
    state.pixelConstantsI = &constantsI[0][0];
    state.pixelConstantsB = constantsB;
  }

  // Direct3D 9 has pixel centres at whole coordinates, so edges at -0.5 and 1023.5 cover columns 0
  // to 1023 exactly, and 767.5 does the same for the rows.
  const float w = static_cast<float>(kWidth) - 0.5f, h = static_cast<float>(kHeight) - 0.5f;
  // The corners run in strip order, with the first triangle clockwise on screen so that
  // D3DCULL_CCW keeps it. A u of 1.7 spans 1.7 x 256 = 435.2 texels over 1024 pixels, so the
  // texture is magnified and also wraps. The diffuse alpha 0xC0 is about 0.75, so the target shows
  // through.
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xC0FFFFFF, 0, 0},
                          {w, -0.5f, 0, 1, 0xC0FFFFFF, 1.7f, 0},
                          {-0.5f, h, 0, 1, 0xC0FFFFFF, 0, 1.3f},
                          {w, h, 0, 1, 0xC0FFFFFF, 1.7f, 1.3f}};
  RasterDraw draw;
  draw.primitiveType = D3DPT_TRIANGLESTRIP;
  draw.primitiveCount = 2;
  draw.vertices.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  draw.vertices.data[0] = reinterpret_cast<const BYTE*>(quad);
  draw.vertices.stride[0] = sizeof(Vertex);
  draw.vertices.size[0] = sizeof quad;
  // One item is one pixel: 786,432 for each draw.
  TimeDraws(bench, state, draw, target.data(), kWidth * kHeight);
}

void BM_AnchorQuad(benchmark::State& bench) { DrawQuads(bench, nullptr); }
// Real time is used because the processor time of the calling thread would leave out work done on
// other threads.
BENCHMARK(BM_AnchorQuad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Assembles and decodes a shader text; false when either fails.
bool Program(const char* text, bool pixel, raster::ShaderProgram* program) {
  ID3DXBuffer* code = nullptr;
  // Nothing has to be released on this path, as a failed assembly gives no code buffer.
  if (FAILED(D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr)))
    return false;
  size_t length = 0;
  bool ok = raster::DecodeShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                 code->GetBufferSize() / sizeof(DWORD), pixel, pixel ? D3DPS_VERSION(3, 0)
                                                                                     : D3DVS_VERSION(3, 0),
                                 program, &length);
  // Reached whether or not decoding succeeded, so the code buffer is released in both cases.
  code->Release();
  return ok;
}

// Twenty arithmetic instructions and two bilinear texture reads.
const char kQuadShader[] =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl v0\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "def c0, 0.5, 0.25, 2.0, 1.0\n"
    "def c1, 0.3, 0.59, 0.11, 0.0\n"
    "def c2, -0.5, -0.25, 0.0, 0.0\n"
    "def c3, 0.75, 0.5, 0.25, 1.0\n"
    "def c4, 0.01, 0.02, 0.03, 0.0\n"
    "def c5, 0.9, 0.8, 0.7, 0.6\n"
    "def c6, 0.1, 0.2, 0.3, 0.4\n"
    "def c7, 0.25, 0.25, 0.25, 0.25\n"
    "texld r0, t0, s0\n"
    "mad r11.xy, t0, c0.z, c0.y\n"
    "texld r1, r11, s1\n"
    "mul r2, r0, v0\n"
    "mad r3, r1, c0.x, c0.y\n"
    "add r2, r2, r3\n"
    "dp3 r4.x, r2, c1\n"
    "mul r4.y, r4.x, r4.x\n"
    "mad r5, r2, c0.z, -c0.w\n"
    "max r5, r5, c2\n"
    "min r5, r5, c0.w\n"
    "lrp r6, c3, r5, r2\n"
    "mul r6.xyz, r6, r4.y\n"
    "add r6, r6, c4\n"
    "mad r7, r6, c5, r0\n"
    "sub r7, r7, r1\n"
    "abs r7, r7\n"
    "mul r8, r7, c6\n"
    "add r8, r8, r6\n"
    "dp4 r9.x, r8, c7\n"
    "cmp r10, r9.x, r8, r6\n"
    "mul r10.w, r0.w, v0.w\n"
    "mov oC0, r10\n";

// The anchor quad through kQuadShader.
void BM_ShaderQuad(benchmark::State& bench) {
  // The state built in DrawQuads keeps only a pointer to this program, so it has to live until
  // that call returns.
  raster::ShaderProgram program;
  if (!Program(kQuadShader, true, &program)) {
    bench.SkipWithError("the shader does not assemble");
    return;
  }
  DrawQuads(bench, &program);
}
BENCHMARK(BM_ShaderQuad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A transformed, lit and textured vertex.
const char kMeshShader[] =
    "vs_2_0\n"
    "dcl_position v0\n"
    "dcl_normal v1\n"
    "dcl_texcoord v2\n"
    "def c8, 0.0, 1.0, 0.5, 0.2\n"
    "m4x4 oPos, v0, c0\n"
    "m3x3 r0.xyz, v1, c4\n"
    "nrm r1.xyz, r0\n"
    "dp3 r2.x, r1, c7\n"
    "max r2.x, r2.x, c8.x\n"
    "mad oD0, r2.x, c8.z, c8.w\n"
    "mov oD0.w, c8.y\n"
    "mov oT0.xy, v2\n";

// Position, normal and texture coordinates, 32 bytes, in the order of the fvf set in
// BM_ShaderMesh; kMeshShader reads them as v0, v1 and v2.
struct MeshVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

// 10,000 triangles over the whole target: a 101 x 51 grid of vertices,
// indexed, through kMeshShader and one modulated texture stage.
void BM_ShaderMesh(benchmark::State& bench) {
  // 101 x 51 gives 5,151 vertices, well within 16-bit indices, and 100 x 50 cells of two triangles
  // give the 10,000.
  const int columns = 101, rows = 51;
  const UINT texSize = 256;
  std::vector<DWORD> target(kWidth * kHeight, 0xFF203040);
  std::vector<DWORD> texels(texSize * texSize);
  for (UINT i = 0; i < texels.size(); ++i) texels[i] = (i * 2654435761u) | 0x40000000u;
  raster::ShaderProgram program;
  if (!Program(kMeshShader, false, &program)) {
    bench.SkipWithError("the shader does not assemble");
    return;
  }
  std::vector<MeshVertex> vertices;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      float u = static_cast<float>(c) / (columns - 1), v = static_cast<float>(r) / (rows - 1);
      // Positions are already in clip space: x runs from -1 to 1 and y from 1 down to -1. The
      // normals tilt with the position, so the lighting varies over the mesh and the shader's
      // normalisation has work to do.
      vertices.push_back({u * 2.0f - 1.0f, 1.0f - v * 2.0f, 0.5f, 0.3f * (u - 0.5f), 0.2f * (v - 0.5f), 1.0f, u, v});
    }
  std::vector<WORD> indices;
  for (int r = 0; r + 1 < rows; ++r)
    for (int c = 0; c + 1 < columns; ++c) {
      // The corners of one cell, a and b above d and e. The first cell has a=0, b=1, d=101, e=102
      // and gives the triangles 0,1,101 and 1,102,101, both wound the same way.
      WORD a = static_cast<WORD>(r * columns + c), b = static_cast<WORD>(a + 1);
      WORD d = static_cast<WORD>(a + columns), e = static_cast<WORD>(d + 1);
      for (WORD i : {a, b, d, b, e, d}) indices.push_back(i);
    }

  RasterState state;
  SetStates(&state);
  // Replaces the culling from SetStates, so the winding of the grid does not decide what is drawn.
  state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  state.viewport = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
  state.renderTarget = {reinterpret_cast<BYTE*>(target.data()), static_cast<INT>(kWidth * 4), D3DFMT_A8R8G8B8,
                        kWidth, kHeight};
  state.textures[0].levelCount = 1;
  state.textures[0].levels[0] = {reinterpret_cast<BYTE*>(texels.data()), static_cast<INT>(texSize * 4),
                                 D3DFMT_A8R8G8B8, texSize, texSize};
  // c0-c3: the transposed transform (a slight rotation), c4-c6 the normal
  // matrix, c7 the light direction.
  std::vector<float> constantsF(4 * 256, 0.0f);
  // Each group of four floats is one register, and m4x4 takes the dot product of the position with
  // each. The corner (1, 1) becomes x = 0.98 - 0.17 = 0.81 and y = 0.17 + 0.98 = 1.15, so parts of
  // the mesh reach past the target's edge.
  const float transform[16] = {0.98f, -0.17f, 0, 0, 0.17f, 0.98f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(&constantsF[0], transform, sizeof transform);
  const float normal[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // Register n starts at float 4n, so 16 is c4 and the 28 used for the light is c7.
  std::memcpy(&constantsF[16], normal, sizeof normal);
  const float light[4] = {0.3f, 0.4f, 0.866f, 0};
  std::memcpy(&constantsF[28], light, sizeof light);
  int constantsI[16][4] = {};
  BOOL constantsB[16] = {};
  state.vertexShader = &program;
  state.vertexConstantsF = constantsF.data();
  state.vertexConstantCount = 256;
  state.vertexConstantsI = &constantsI[0][0];
  state.vertexConstantsB = constantsB;

  RasterDraw draw = IndexedList(vertices, indices);
  draw.vertices.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

  // Items here are triangles, not pixels, so the rate does not compare directly with that of the
  // quads.
  TimeDraws(bench, state, draw, target.data(), draw.primitiveCount);
}
BENCHMARK(BM_ShaderMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shader text of `<VertexShader>` or `<PixelShader>` in an effect file,
// empty when missing.
std::string EffectShader(const char* path, const char* element) {
  // A file that cannot be opened yields empty text, which then takes the same way out as a missing
  // element.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  size_t at = all.find(std::string("<") + element + ">");
  // A failed search passes npos on to the next one, so the single test of end below covers all
  // three.
  size_t begin = at == std::string::npos ? at : all.find("<![CDATA[", at);
  size_t end = begin == std::string::npos ? begin : all.find("]]>", begin);
  if (end == std::string::npos) return std::string();
  // Skips the nine characters of the CDATA opening itself.
  begin += 9;
  return all.substr(begin, end - begin);
}

// Offsets 0, 12, 16, 20 and 24 of these fields are repeated in the vertex declaration of
// BM_SnowQuads, so the two must change together.
struct FlakeVertex {
  float x, y, z;
  DWORD color;
  float angle, size, u, v;
};

// Snowfall: `bench.range(1)` flakes of a few pixels each, four vertices
// sharing a centre, indexed, through the town's snowfall vertex and pixel
// shaders (four bilinear textures).
void BM_SnowQuads(benchmark::State& bench) {
  raster::ShaderProgram vertexShader, pixelShader;
  const std::string vs = EffectShader(SNOWFALL_EFFECT_FILE, "VertexShader");
  const std::string ps = EffectShader(SNOWFALL_EFFECT_FILE, "PixelShader");
  if (!Program(vs.c_str(), false, &vertexShader) || !Program(ps.c_str(), true, &pixelShader)) {
    bench.SkipWithError("the snowfall shaders do not assemble");
    return;
  }
  const int flakes = static_cast<int>(bench.range(1));
  const UINT texSize = 64;
  std::vector<DWORD> target(kWidth * kHeight, 0xFF203040);
  std::vector<DWORD> texels(texSize * texSize);
  for (UINT i = 0; i < texels.size(); ++i) texels[i] = (i * 2654435761u) | 0x40000000u;
  std::vector<FlakeVertex> vertices;
  std::vector<WORD> indices;
  // The fixed seed gives the same flakes in every run, which keeps results comparable.
  uint32_t seed = 12345;
  auto random = [&seed]() {
    // The product wraps modulo 2^32. The upper 24 bits divided by 2^24 give a value from 0 up to
    // but not including 1, which a float holds exactly.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int f = 0; f < flakes; ++f) {
    // View space: x right, y up, z into the screen.
    const float z = 2.0f + 28.0f * random();
    // The spread grows with the distance so that the flake centres stay in view. At z = 10, x lies
    // within 8 and y within 6 of the axis; after the projection's factors 1.0 and 1.33 and the
    // division by z, both stay within about 0.8.
    const float x = (random() * 2.0f - 1.0f) * 0.8f * z, y = (random() * 2.0f - 1.0f) * 0.6f * z;
    const float angle = random() * 6.28f, size = 0.05f + 0.1f * random();
    // The four corners share the centre and differ by a quarter turn in angle. Their texture
    // coordinates are (0, 0), (0.5, 0), (0, 0.5) and (0.5, 0.5), one quarter of the texture.
    for (int k = 0; k < 4; ++k)
      vertices.push_back({x, y, z, 0xC0FFFFFF, angle + k * 1.5708f, size, (k & 1) * 0.5f, (k >> 1) * 0.5f});
    // Sixteen bits reach 16,384 flakes of four vertices. The largest count registered below,
    // 16,000, ends at vertex 63,999.
    const WORD base = static_cast<WORD>((4 * f) & 0xFFFF);
    for (WORD i : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<WORD>(base + i));
  }

  RasterState state;
  SetStates(&state);
  DWORD* rs = state.renderStates;
  // Replaces the culling from SetStates, so flakes are drawn whichever way their corners wind.
  rs[D3DRS_CULLMODE] = D3DCULL_NONE;
  rs[D3DRS_ALPHATESTENABLE] = TRUE;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
  state.viewport = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
  state.renderTarget = {reinterpret_cast<BYTE*>(target.data()), static_cast<INT>(kWidth * 4), D3DFMT_A8R8G8B8,
                        kWidth, kHeight};
  for (int s = 0; s < 4; ++s) {
    state.textures[s].levelCount = 1;
    state.textures[s].levels[0] = {reinterpret_cast<BYTE*>(texels.data()), static_cast<INT>(texSize * 4),
                                   D3DFMT_A8R8G8B8, texSize, texSize};
    std::memcpy(state.samplerStates[s], state.samplerStates[0], sizeof state.samplerStates[0]);
  }
  // c0-c3 the view (identity), c4-c7 a perspective projection (rows of
  // the transposed matrix), c8 the eye, c9 the scene size, c10-c14 the
  // tints and light planes.
  std::vector<float> constantsF(4 * 256, 0.0f);
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The last two rows give a clip z of z - 1 and a w of z, so the near plane is at z = 1. The
  // nearest flakes, at z = 2, get depth 0.5 and those near z = 30 about 0.967.
  const float projection[16] = {1.0f, 0, 0, 0, 0, 1.33f, 0, 0, 0, 0, 1.0f, -1.0f, 0, 0, 1, 0};
  const float rest[7][4] = {{0, 0, 0, 0}, {100, 20, 0, 0}, {1, 1, 1, 10}, {0.6f, 0.7f, 0.9f, 0},
                            {1, 2, 2, 0}, {3, 2, 2, 0}, {6, 2, 2, 0}};
  std::memcpy(&constantsF[0], view, sizeof view);
  std::memcpy(&constantsF[16], projection, sizeof projection);
  // Float 32 is the start of c8, and the seven rows fill c8 to c14.
  std::memcpy(&constantsF[32], rest, sizeof rest);
  std::vector<float> pixelConstantsF(4 * 256, 0.0f);
  // The vertex and pixel stages share these zeroed integer and boolean constants, while their
  // float constants are separate.
  int constantsI[16][4] = {};
  BOOL constantsB[16] = {};
  state.vertexShader = &vertexShader;
  state.vertexConstantsF = constantsF.data();
  state.vertexConstantCount = 256;
  state.vertexConstantsI = &constantsI[0][0];
  state.vertexConstantsB = constantsB;
  state.pixelShader = &pixelShader;
  state.pixelConstantsF = pixelConstantsF.data();
  state.pixelConstantCount = 256;
  state.pixelConstantsI = &constantsI[0][0];
  state.pixelConstantsB = constantsB;

  const D3DVERTEXELEMENT9 declaration[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      {0, 16, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 20, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
      {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
      D3DDECL_END()};
  RasterDraw draw = IndexedList(vertices, indices);
  draw.vertices.declaration = declaration;
  // Items are flakes, each of them two triangles.
  TimeDraws(bench, state, draw, target.data(), flakes);
}
// Each pair is the thread count followed by the number of flakes.
BENCHMARK(BM_SnowQuads)->Args({1, 4000})->Args({1, 16000})->Args({0, 16000})->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: 1 for one thread, 0 for llvmpipe's default (every core).
void BM_LlvmpipeQuad(benchmark::State& bench) {
  // The thread count was fixed when the child was started, so the argument picks a child instead
  // of setting a count.
  const int child = bench.range(0) == 1 ? g_llvmpipeOne : g_llvmpipeAll;
  double cpuSeconds = 0.0;
  for (auto _ : bench) {
    llvmpipe::FrameTime time = llvmpipe::DrawFrame(child);
    // Also taken when the child never started, because DrawFrame answers a handle of -1 with
    // negative times.
    if (time.seconds < 0.0) {
      bench.SkipWithError("OSMesa cannot draw");
      break;
    }
    // The time was measured inside the child, so the pipe round trip is left out; UseManualTime on
    // the registration makes this the reported time.
    bench.SetIterationTime(time.seconds);
    cpuSeconds += time.cpuSeconds;
  }
  // The processor time of all of llvmpipe's threads per frame (the CPU
  // column shows only this process's waiting).
  bench.counters["child_cpu_ms"] =
      benchmark::Counter(cpuSeconds * 1e3 / static_cast<double>(std::max<int64_t>(bench.iterations(), 1)));
  bench.SetItemsProcessed(bench.iterations() * kWidth * kHeight);
  bench.SetLabel(bench.range(0) == 1 ? "one thread" : "all threads");
}
BENCHMARK(BM_LlvmpipeQuad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the children are forked from this one.
  g_llvmpipeOne = llvmpipe::Start(1, kWidth, kHeight);
  // A failed start leaves -1 in the handle, which ends only the llvmpipe benchmarks with an error
  // while the others still run.
  g_llvmpipeAll = llvmpipe::Start(0, kWidth, kHeight);
  // Removes the flags the library knows from argv, so whatever is left over is reported as
  // unrecognised and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
