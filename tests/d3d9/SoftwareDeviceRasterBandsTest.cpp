// Large draws split into bands over several threads give exactly the
// pixels, depth, stencil and occlusion counts of a one-thread draw.
#include <d3d9/DefaultStates.h>
#include <d3d9/PixelCodec.h>
#include <d3d9/Rasterizer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Vertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u0, v0, u1, v1;
};
const DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

const int kWidth = 203, kHeight = 157;

DWORD AsDword(float f) {
  DWORD v;
  std::memcpy(&v, &f, 4);
  return v;
}

// A fixed pseudo-random sequence.
struct Random {
  uint32_t state = 12345;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  float Between(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() & 0xFFFF) / 65535.0f; }
};

struct Frame {
  std::vector<BYTE> color, depth;
  DWORD occlusion = 0;
};

class SoftwareDeviceRasterBands : public testing::Test {
 protected:
  SoftwareDeviceRasterBands() {
    Random random;
    texels_.resize(64 * 64 + 32 * 32);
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
        v.diffuse = random.Next() | (random.Next() << 24);
        v.specular = random.Next() & 0x00FFFFFF;
        v.u0 = random.Between(-2.0f, 3.0f), v.v0 = random.Between(-2.0f, 3.0f);
        v.u1 = random.Between(-1.0f, 2.0f), v.v1 = random.Between(-1.0f, 2.0f);
        vertices_.push_back(v);
      }
    }
  }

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
    for (size_t i = 0; i < frame->color.size(); ++i) frame->color[i] = static_cast<BYTE>(i * 7 + i / 811);
    frame->depth.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    for (size_t i = 0; i < frame->depth.size(); i += 4) {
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
    dxt.levels[0] = {dxt_.data(), 4 * 8, D3DFMT_DXT1, 16, 16};
    s->occlusionCounter = &frame->occlusion;
  }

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
    Rasterizer rasterizer;
    rasterizer.SetThreadCount(threads);
    rasterizer.Draw(state, draw);
    return frame;
  }

  std::vector<DWORD> texels_;
  std::vector<BYTE> dxt_;
  std::vector<Vertex> vertices_;
};

struct Case {
  const char* name;
  std::function<void(RasterState*)> setUp;
};

TEST_F(SoftwareDeviceRasterBands, EveryThreadCountDrawsWhatOneThreadDraws) {
  auto rs = [](RasterState* s, D3DRENDERSTATETYPE type, DWORD value) { s->renderStates[type] = value; };
  auto tss = [](RasterState* s, int stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    s->textureStageStates[stage][type] = value;
  };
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
         s->scissorRect = {5, 3, 190, 150};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame one = Render(c.setUp, 1);
    Frame untouched;
    RasterState state;
    SetUpState(&state, &untouched);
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
  Frame before = Render(plain, 8);
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    alarm(60);   // a hang ends the child instead of the test run
    Frame after = Render(plain, 8);
    _exit(after.color == before.color ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
