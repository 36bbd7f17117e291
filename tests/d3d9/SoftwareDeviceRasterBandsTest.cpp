// Large draws split into bands over several threads give exactly the
// pixels, depth, stencil and occlusion counts of a one-thread draw.
#include <d3d9/DefaultStates.h>
#include <d3d9/PixelCodec.h>
#include <d3d9/Rasterizer.h>
#include <d3d9/ShaderProgram.h>
#include <d3dx9.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Draws one fixed scene of pseudo-random triangles with several thread counts and compares the
// resulting buffers byte for byte. The fixture's constructor builds the textures and vertices,
// SetUpState points a fresh RasterState at them and at patterned buffers inside a Frame, and
// Render lets a case edit that state before it draws. The one-thread Frame of a case is the
// reference for its other thread counts. States hold raw pointers to textures, shaders and
// constants, so those objects have to outlive the draws. The last test repeats a draw in a forked
// child and passes the verdict back as its exit status.
struct Vertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u0, v0, u1, v1;
};
// The flags describe Vertex member by member: 16 bytes of position with rhw, two 4-byte colours
// and two pairs of texture coordinates, 40 bytes in all. Changing one side without the other
// misreads the vertices.
const DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

// 157 rows divide evenly by none of the thread counts used below (2, 3, 8, 13), so the rows cannot
// be shared out equally.
const int kWidth = 203, kHeight = 157;

DWORD AsDword(float f) {
  DWORD v;
  std::memcpy(&v, &f, 4);
  return v;
}

// A fixed pseudo-random sequence.
struct Random {
  uint32_t state = 12345;
  // The multiplication and addition wrap modulo 2^32. The low 8 bits, the least random ones in
  // such a generator, are shifted out, so the result is below 2^24.
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // Maps 16 bits linearly onto the range with both ends reachable: 0 gives lo and 0xFFFF gives hi.
  float Between(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() & 0xFFFF) / 65535.0f; }
};

// Owns the memory that a RasterState points into during a draw, so it must stay in place, with its
// vectors unresized, until the draw is over.
struct Frame {
  std::vector<BYTE> color, depth;
  DWORD occlusion = 0;
};

class SoftwareDeviceRasterBands : public testing::Test {
 protected:
  // The scene depends on the order of the calls to random: an extra call anywhere changes the
  // values drawn after it.
  SoftwareDeviceRasterBands() {
    Random random;
    // Both mip levels lie back to back: 4096 texels of the 64 x 64 level, then 1024 of the 32 x 32
    // level.
    texels_.resize(64 * 64 + 32 * 32);
    // Next() leaves the top byte 0; the wrapping multiplication carries bits up into it, so the
    // texels get varied alpha too.
    for (DWORD& t : texels_) t = random.Next() * 2654435761u;
    dxt_.resize(16 * 8);   // 4 x 4 blocks of a 16 x 16 DXT1 texture
    for (BYTE& b : dxt_) b = static_cast<BYTE>(random.Next());
    // Overlapping triangles reaching past the target's edges, with
    // perspective (varying rhw) in every second one.
    for (int i = 0; i < 24; ++i) {
      bool perspective = i % 2 == 1;
      for (int k = 0; k < 3; ++k) {
        Vertex v;
        v.x = random.Between(-40.0f, kWidth + 40.0f);
        v.y = random.Between(-40.0f, kHeight + 40.0f);
        v.z = random.Between(0.0f, 1.0f);
        v.rhw = perspective ? random.Between(0.2f, 2.0f) : 1.0f;
        // One value fills the 24 colour bits; the other is shifted so that its low byte becomes
        // the alpha.
        v.diffuse = random.Next() | (random.Next() << 24);
        v.specular = random.Next() & 0x00FFFFFF;
        v.u0 = random.Between(-2.0f, 3.0f), v.v0 = random.Between(-2.0f, 3.0f);
        v.u1 = random.Between(-1.0f, 2.0f), v.v1 = random.Between(-1.0f, 2.0f);
        vertices_.push_back(v);
      }
    }
  }

  // Gives a complete default state plus newly patterned buffers, so two calls produce identical
  // starting points. The test uses that to get a picture of the target before the draw.
  void SetUpState(RasterState* s, Frame* frame) {
    *s = RasterState();
    d3d9sw::FillDefaultRenderStates(s->renderStates, true, 64.0f);
    for (UINT i = 0; i < RasterState::kStages; ++i) {
      d3d9sw::FillDefaultStageStates(s->textureStageStates[i], i);
      d3d9sw::FillDefaultSamplerStates(s->samplerStates[i]);
    }
    s->renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    s->renderStates[D3DRS_LIGHTING] = FALSE;
    s->viewport = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
    frame->color.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    // A target that differs from byte to byte makes blending and write masks depend on the
    // position, so a pixel handled in the wrong place shows up.
    for (size_t i = 0; i < frame->color.size(); ++i) frame->color[i] = static_cast<BYTE>(i * 7 + i / 811);
    frame->depth.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    for (size_t i = 0; i < frame->depth.size(); i += 4) {
      // The two top bits put the starting depth at 0.75 or more. Triangles with a smaller z win
      // their first depth test, while those between 0.75 and 1 can lose it.
      DWORD d = 0xC0000000u | static_cast<DWORD>(i * 977) << 8 | static_cast<DWORD>(i & 3);
      std::memcpy(&frame->depth[i], &d, 4);
    }
    s->renderTarget = {frame->color.data(), kWidth * 4, D3DFMT_A8R8G8B8, kWidth, kHeight};
    s->depthStencil = {frame->depth.data(), kWidth * 4, D3DFMT_D24S8, kWidth, kHeight};
    RasterTexture& mipped = s->textures[0];
    mipped.levelCount = 2;
    mipped.levels[0] = {reinterpret_cast<BYTE*>(texels_.data()), 64 * 4, D3DFMT_A8R8G8B8, 64, 64};
    mipped.levels[1] = {reinterpret_cast<BYTE*>(texels_.data() + 64 * 64), 32 * 4, D3DFMT_A8R8G8B8, 32, 32};
    RasterTexture& dxt = s->textures[1];
    dxt.levelCount = 1;
    // The pitch of a block-compressed level counts a row of blocks: 4 blocks of 8 bytes, 32 bytes
    // for 4 rows of texels.
    dxt.levels[0] = {dxt_.data(), 4 * 8, D3DFMT_DXT1, 16, 16};
    s->occlusionCounter = &frame->occlusion;
  }

  // The callback runs after the defaults, so its settings win. Everything but the thread count is
  // the same from call to call, which is why the frames can be compared exactly.
  Frame Render(const std::function<void(RasterState*)>& setUp, int threads) {
    Frame frame;
    RasterState state;
    SetUpState(&state, &frame);
    setUp(&state);
    RasterDraw draw;
    draw.primitiveType = D3DPT_TRIANGLELIST;
    draw.primitiveCount = static_cast<UINT>(vertices_.size() / 3);
    draw.vertices.fvf = kFvf;
    draw.vertices.data[0] = reinterpret_cast<const BYTE*>(vertices_.data());
    draw.vertices.stride[0] = sizeof(Vertex);
    draw.vertices.size[0] = static_cast<UINT>(vertices_.size() * sizeof(Vertex));
    // A new rasteriser per frame keeps the thread count set for one frame from reaching the next.
    Rasterizer rasterizer;
    rasterizer.SetThreadCount(threads);
    rasterizer.Draw(state, draw);
    return frame;
  }

  // The states hold pointers into these vectors, so they must not grow once the constructor has
  // finished.
  std::vector<DWORD> texels_;
  std::vector<BYTE> dxt_;
  std::vector<Vertex> vertices_;
};

// A shader text assembled and decoded.
raster::ShaderProgram Program(const char* text, bool pixel) {
  raster::ShaderProgram program;
  ID3DXBuffer* code = nullptr;
  // A text that does not assemble is reported but does not stop the test; code then stays null and
  // an empty program is returned.
  EXPECT_EQ(D3D_OK, D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code,
                                       nullptr));
  if (!code) return program;
  size_t length = 0;
  // The length handed to the decoder is in DWORD tokens, so the byte size of the buffer is divided
  // by 4.
  EXPECT_TRUE(raster::DecodeShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                   code->GetBufferSize() / sizeof(DWORD), pixel,
                                   pixel ? D3DPS_VERSION(3, 0) : D3DVS_VERSION(3, 0), &program, &length));
  code->Release();
  return program;
}

struct Case {
  const char* name;
  std::function<void(RasterState*)> setUp;
};

TEST_F(SoftwareDeviceRasterBands, EveryThreadCountDrawsWhatOneThreadDraws) {
  auto rs = [](RasterState* s, D3DRENDERSTATETYPE type, DWORD value) { s->renderStates[type] = value; };
  auto tss = [](RasterState* s, int stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    s->textureStageStates[stage][type] = value;
  };
  // Sets the first argument of both operations only; the second stays at its default. Cases that
  // want another filter have to set it after this call.
  auto textured = [&](RasterState* s) {
    tss(s, 0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    tss(s, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    tss(s, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    tss(s, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    s->samplerStates[0][D3DSAMP_MAGFILTER] = s->samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
  };
  auto blended = [&](RasterState* s) {
    rs(s, D3DRS_ALPHABLENDENABLE, TRUE);
    rs(s, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs(s, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  };
  // Shader draws: a pixel shader sampling a mipmapped texture (2x2 quads
  // for its level of detail) and killing pixels, and a vertex shader that
  // maps the pretransformed positions to clip space and writes fog.
  const raster::ShaderProgram pixelShader = Program(
      "ps_2_0\n"
      "dcl t0.xy\n"
      "dcl t1.xy\n"
      "dcl v0\n"
      "dcl_2d s0\n"
      "dcl_2d s1\n"
      "def c0, 0.5, 0.25, 2.0, -0.3\n"
      "texld r0, t0, s0\n"
      "texld r1, t1, s1\n"
      "mad r2, r0, v0, r1\n"
      "dp3 r3.x, r2, c0\n"
      "add r4, r3.x, c0.w\n"
      "texkill r4\n"
      "mul r2.w, r2.w, c0.x\n"
      "mov oC0, r2\n",
      true);
  const raster::ShaderProgram vertexShader = Program(
      "vs_2_0\n"
      "dcl_position v0\n"
      "dcl_color v1\n"
      "dcl_texcoord0 v2\n"
      "dcl_texcoord1 v3\n"
      "mad oPos.xy, v0, c0, c1\n"
      "mov oPos.z, v0.z\n"
      "mov oPos.w, c1.w\n"
      "mov oD0, v1\n"
      "mov oT0, v2\n"
      "mov oT1, v3\n"
      "mad oFog, v2.x, c1.z, c1.z\n",
      false);
  // c0 and c1 turn pixels into clip space: x * 2 / 203 - 1 and y * -2 / 157 + 1, so x = 0 gives
  // -1, x = 203 gives 1 and y = 157 gives -1. c1.w supplies w = 1, and c1.z maps the fog from u to
  // u / 2 + 0.5.
  const float vertexConstants[2][4] = {{2.0f / kWidth, -2.0f / kHeight, 0, 0}, {-1, 1, 0.5f, 1}};
  const int intConstants[16][4] = {};
  const BOOL boolConstants[16] = {};
  auto pixelShaded = [&](RasterState* s) {
    // The shader kills a pixel when the dot product of its colour with (0.5, 0.25, 2) is below
    // 0.3, because texkill drops pixels with a negative component.
    s->pixelShader = &pixelShader;
    // The vertex constants serve as a placeholder here: the one constant the pixel shader reads,
    // c0, is defined in its own text.
    s->pixelConstantsF = &vertexConstants[0][0];
    s->pixelConstantsI = &intConstants[0][0];
    s->pixelConstantsB = boolConstants;
    s->samplerStates[0][D3DSAMP_MAGFILTER] = s->samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    s->samplerStates[0][D3DSAMP_MIPFILTER] = D3DTEXF_LINEAR;
  };
  auto vertexShaded = [&](RasterState* s) {
    s->vertexShader = &vertexShader;
    s->vertexConstantsF = &vertexConstants[0][0];
    s->vertexConstantCount = 2;
    s->vertexConstantsI = &intConstants[0][0];
    s->vertexConstantsB = boolConstants;
  };
  // The callbacks capture the helpers and shaders by reference and are therefore usable only
  // inside this test body.
  const std::vector<Case> cases = {
      {"diffuse, no depth", [&](RasterState* s) { rs(s, D3DRS_ZENABLE, FALSE); }},
      {"bilinear texture, source-alpha blend",
       [&](RasterState* s) {
         rs(s, D3DRS_ZENABLE, FALSE);
         textured(s);
         blended(s);
       }},
      {"point texture, additive blend, depth test and write",
       [&](RasterState* s) {
         textured(s);
         // Has to follow textured(), which selects linear filtering.
         s->samplerStates[0][D3DSAMP_MAGFILTER] = s->samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
         rs(s, D3DRS_ALPHABLENDENABLE, TRUE);
         rs(s, D3DRS_SRCBLEND, D3DBLEND_ONE);
         rs(s, D3DRS_DESTBLEND, D3DBLEND_ONE);
         rs(s, D3DRS_ZFUNC, D3DCMP_LESS);
       }},
      {"alpha test and depth",
       [&](RasterState* s) {
         textured(s);
         rs(s, D3DRS_ALPHATESTENABLE, TRUE);
         rs(s, D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         rs(s, D3DRS_ALPHAREF, 0x60);
       }},
      {"two-sided stencil",
       [&](RasterState* s) {
         rs(s, D3DRS_STENCILENABLE, TRUE);
         rs(s, D3DRS_TWOSIDEDSTENCILMODE, TRUE);
         rs(s, D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);
         rs(s, D3DRS_STENCILREF, 1);
         rs(s, D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
         rs(s, D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT);
         rs(s, D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
         rs(s, D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECRSAT);
         rs(s, D3DRS_ZWRITEENABLE, FALSE);
       }},
      {"mipmaps, DXT second stage, specular, table fog",
       [&](RasterState* s) {
         textured(s);
         s->samplerStates[0][D3DSAMP_MIPFILTER] = D3DTEXF_LINEAR;
         s->samplerStates[0][D3DSAMP_ADDRESSU] = D3DTADDRESS_MIRROR;
         tss(s, 1, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
         tss(s, 1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
         tss(s, 1, D3DTSS_COLORARG2, D3DTA_CURRENT);
         tss(s, 1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
         tss(s, 1, D3DTSS_TEXCOORDINDEX, 1);
         rs(s, D3DRS_SPECULARENABLE, TRUE);
         rs(s, D3DRS_FOGENABLE, TRUE);
         rs(s, D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
         rs(s, D3DRS_FOGCOLOR, 0x00406080);
         // With linear fog an input of 0.55 gives a factor of (0.9 - 0.55) / (0.9 - 0.2) = 0.5.
         rs(s, D3DRS_FOGSTART, AsDword(0.2f));
         rs(s, D3DRS_FOGEND, AsDword(0.9f));
       }},
      {"float blend with reverse subtract, write mask, scissor from an odd row",
       [&](RasterState* s) {
         textured(s);
         rs(s, D3DRS_ALPHABLENDENABLE, TRUE);
         rs(s, D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
         rs(s, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         rs(s, D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
         rs(s, D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
         rs(s, D3DRS_SCISSORTESTENABLE, TRUE);
         // Right and bottom are exclusive, which leaves rows 3 to 149. The work to be split is
         // then 147 rows that do not start at row 0.
         s->scissorRect = {5, 3, 190, 150};
       }},
      {"pixel shader with mipmaps and texkill, depth", pixelShaded},
      // Without mipmaps the short rows of the triangles share blocks.
      {"pixel shader without mipmaps, texkill, depth, blend",
       [&](RasterState* s) {
         pixelShaded(s);
         s->samplerStates[0][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
         blended(s);
       }},
      {"vertex and pixel shaders, vertex fog, blend",
       [&](RasterState* s) {
         pixelShaded(s);
         vertexShaded(s);
         blended(s);
         rs(s, D3DRS_FOGENABLE, TRUE);
         rs(s, D3DRS_FOGCOLOR, 0x00406080);
       }},
      {"vertex shader with the texture stages",
       [&](RasterState* s) {
         vertexShaded(s);
         textured(s);
         rs(s, D3DRS_ZFUNC, D3DCMP_LESS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame one = Render(c.setUp, 1);
    Frame untouched;
    RasterState state;
    SetUpState(&state, &untouched);
    // Without this a case that draws nothing would agree for every thread count and prove nothing.
    ASSERT_NE(untouched.color, one.color) << "the draw changes pixels";
    for (int threads : {2, 3, 8, 13}) {
      SCOPED_TRACE(threads);
      Frame many = Render(c.setUp, threads);
      EXPECT_TRUE(one.color == many.color);
      EXPECT_TRUE(one.depth == many.depth);
      EXPECT_EQ(one.occlusion, many.occlusion);
    }
  }
}

// A process forked after the threads started (the platform's process
// doubles do so) draws in bands with threads of its own.
TEST_F(SoftwareDeviceRasterBands, ForkedChildDrawsInBandsToo) {
  auto plain = [](RasterState* s) { s->renderStates[D3DRS_ZENABLE] = FALSE; };
  // Drawing with 8 threads before the fork matters: fork copies only the calling thread, so
  // workers started by the parent do not exist in the child, and waiting for one would hang.
  Frame before = Render(plain, 8);
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    alarm(60);   // a hang ends the child instead of the test run
    Frame after = Render(plain, 8);
    // _exit leaves at once, so the child neither runs the remaining tests nor reports results of
    // its own. The comparison reaches the parent as status 0 or 1.
    _exit(after.color == before.color ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // SIGALRM or a crash ends the child by signal, which makes WIFEXITED false; the exit status has
  // a meaning only when it is true.
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
