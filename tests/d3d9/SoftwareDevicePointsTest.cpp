// Point lists on the software device without shaders: sizes from the
// vertex or the render state, distance scaling, the clamps, point sprites
// and the screen edges.
#include "DeviceFixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

DWORD PointBits(float f) {
  DWORD v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Pretransformed, with a size of its own and two coordinate sets.
struct SizedPoint {
  float x, y, z, rhw;
  float size;
  DWORD diffuse;
  float u0, v0, u1, v1;
};
const DWORD kSizedPointFvf = D3DFVF_XYZRHW | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Untransformed, with a normal before the size.
struct NormalPoint {
  float x, y, z;
  float nx, ny, nz;
  float size;
  DWORD diffuse;
};
const DWORD kNormalPointFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE;

// The pixels a draw changed: how many and their bounding box.
struct Coverage {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;   // inclusive
  DWORD color = 0;                                              // of the last one
  std::string Describe() const {
    return std::to_string(count) + " pixels in [" + std::to_string(left) + "," + std::to_string(right) + "] x [" +
           std::to_string(top) + "," + std::to_string(bottom) + "]";
  }
};

class SoftwareDevicePoints : public SoftwareDeviceFixture {
 protected:
  static const int kSize = 80;
  static const DWORD kBackground = 0xFF000000;

  void SetUp() override {
    SoftwareDeviceFixture::SetUp();
    CreateDevice(kSize, kSize, false);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  }

  template <class Vertex>
  Coverage DrawPoints(const std::vector<Vertex>& points, DWORD fvf) {
    EXPECT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0));
    device_->SetFVF(fvf);
    device_->BeginScene();
    EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_POINTLIST, static_cast<UINT>(points.size()), points.data(),
                                               sizeof(Vertex)));
    device_->EndScene();
    return Covered();
  }

  Coverage Covered() {
    pixels_ = ReadBackBuffer();
    Coverage c;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        DWORD p = pixels_[y * kSize + x] | 0xFF000000u;
        if (p == kBackground) continue;
        ++c.count;
        c.left = std::min(c.left, x), c.right = std::max(c.right, x);
        c.top = std::min(c.top, y), c.bottom = std::max(c.bottom, y);
        c.color = p;
      }
    return c;
  }

  DWORD At(int x, int y) const { return pixels_[y * kSize + x] | 0xFF000000u; }

  void Rs(D3DRENDERSTATETYPE state, float value) { device_->SetRenderState(state, PointBits(value)); }

  std::vector<DWORD> pixels_;
};

TEST_F(SoftwareDevicePoints, CapsAdvertiseWhatIsDrawn) {
  D3DCAPS9 caps;
  ASSERT_EQ(D3D_OK, device_->GetDeviceCaps(&caps));
  EXPECT_EQ(64.0f, caps.MaxPointSize);
  EXPECT_NE(0u, caps.FVFCaps & D3DFVFCAPS_PSIZE);
  DWORD max = 0;
  device_->GetRenderState(D3DRS_POINTSIZE_MAX, &max);
  EXPECT_EQ(PointBits(caps.MaxPointSize), max);
  // A size past both maxima draws at MaxPointSize.
  Rs(D3DRS_POINTSIZE_MAX, 1000.0f);
  Coverage c = DrawPoints(std::vector<SizedPoint>{{40, 40, 0.5f, 1, 500.0f, 0xFFFFFFFF, 0, 0, 0, 0}},
                          kSizedPointFvf);
  EXPECT_EQ(64 * 64, c.count) << c.Describe();
  EXPECT_EQ(8, c.left);
  EXPECT_EQ(71, c.right);
}

// Squares of the size centred on the point; pixel centres on the square's
// left and top edges belong to it, on its right and bottom edges not.
TEST_F(SoftwareDevicePoints, SizesAndClampsOfPretransformedPoints) {
  struct Case {
    const char* name;
    float x, y, size;
    float min, max;
    int left, top, right, bottom;
  };
  const Case cases[] = {
      {"size 1 on a pixel centre", 20, 30, 1, 1, 64, 20, 30, 20, 30},
      {"size 1 between centres", 20.3f, 30.7f, 1, 1, 64, 20, 31, 20, 31},
      {"size 1 on a pixel edge", 20.5f, 30.5f, 1, 1, 64, 20, 30, 20, 30},
      {"even size on a pixel centre", 40, 40, 4, 1, 64, 38, 38, 41, 41},
      {"odd size on a pixel centre", 40, 40, 3, 1, 64, 39, 39, 41, 41},
      {"even size between centres", 40.5f, 40.5f, 4, 1, 64, 39, 39, 42, 42},
      {"fraction", 40.25f, 40, 2.5f, 1, 64, 39, 39, 41, 41},
      {"clamped to POINTSIZE_MAX", 40, 40, 10, 1, 2, 39, 39, 40, 40},
      {"raised to POINTSIZE_MIN", 40, 40, 1, 5, 64, 38, 38, 42, 42},
      {"zero raised to POINTSIZE_MIN", 40, 40, 0, 3, 64, 39, 39, 41, 41},
      {"negative raised to POINTSIZE_MIN", 40, 40, -7, 2, 64, 39, 39, 40, 40},
      {"cut by the left and top edges", 1, 2, 8, 1, 64, 0, 0, 4, 5},
      {"cut by the right and bottom edges", 78, 79, 6, 1, 64, 75, 76, 79, 79},
      {"centre beyond the edge, square reaching in", -1, 40, 6, 1, 64, 0, 37, 1, 42},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Rs(D3DRS_POINTSIZE_MIN, t.min);
    Rs(D3DRS_POINTSIZE_MAX, t.max);
    Coverage c = DrawPoints(std::vector<SizedPoint>{{t.x, t.y, 0.5f, 1, t.size, 0xFF20C040, 0, 0, 0, 0}},
                            kSizedPointFvf);
    EXPECT_EQ(t.left, c.left) << c.Describe();
    EXPECT_EQ(t.top, c.top) << c.Describe();
    EXPECT_EQ(t.right, c.right) << c.Describe();
    EXPECT_EQ(t.bottom, c.bottom) << c.Describe();
    EXPECT_EQ((t.right - t.left + 1) * (t.bottom - t.top + 1), c.count) << c.Describe();
    // The diffuse colour follows the size in the vertex.
    EXPECT_EQ(0xFF20C040u, c.color);
  }
}

TEST_F(SoftwareDevicePoints, RenderStateSizeAndDeclarationSize) {
  // Without a size in the vertex, D3DRS_POINTSIZE.
  struct Plain {
    float x, y, z, rhw;
    DWORD diffuse;
  };
  device_->SetRenderState(D3DRS_POINTSIZE, PointBits(5.0f));
  Coverage c = DrawPoints(std::vector<Plain>{{40, 40, 0.5f, 1, 0xFFFFFFFF}}, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  EXPECT_EQ(25, c.count) << c.Describe();
  EXPECT_EQ(38, c.left);

  // A declaration's PSIZE element (stream 0, after the colour here).
  struct Declared {
    float x, y, z, rhw;
    DWORD diffuse;
    float size;
  };
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
      {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      {0, 20, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_PSIZE, 0},
      D3DDECL_END()};
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexDeclaration(elements, &declaration));
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0));
  device_->SetVertexDeclaration(declaration);
  declaration->Release();
  const Declared point = {40, 40, 0.5f, 1, 0xFF8040C0, 3.0f};
  device_->BeginScene();
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof point));
  device_->EndScene();
  c = Covered();
  EXPECT_EQ(9, c.count) << c.Describe();
  EXPECT_EQ(0xFF8040C0u, c.color);
}

// Ss = Vh * Si * sqrt(1 / (A + B De + C De^2)), De the eye distance; the
// identity transforms put eye (x, y, z) at clip (x, y, z, 1).
TEST_F(SoftwareDevicePoints, DistanceScaleOfTransformedPoints) {
  struct Case {
    const char* name;
    bool scale;
    float a, b, c;
    float x, z;      // eye position (y = 0)
    float size;      // in the vertex
    int expectedSide;
  };
  const Case cases[] = {
      {"no scale: pixels", false, 0, 0, 1, 0, 0.5f, 6, 6},
      {"constant A", true, 4, 0, 0, 0, 0.5f, 0.125f, 5},        // 80 * 0.125 / 2
      {"linear B", true, 0, 2, 0, 0, 0.5f, 0.125f, 10},         // 80 * 0.125 / 1
      {"quadratic C", true, 0, 0, 1, 0, 0.5f, 0.125f, 20},      // 80 * 0.125 / 0.5
      {"distance includes x", true, 0, 0, 1, 0.3f, 0.4f, 0.1f, 16},   // De = 0.5
      {"clamped by POINTSIZE_MAX", true, 0, 0, 1, 0, 0.1f, 0.5f, 64},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    device_->SetRenderState(D3DRS_POINTSCALEENABLE, t.scale);
    Rs(D3DRS_POINTSCALE_A, t.a);
    Rs(D3DRS_POINTSCALE_B, t.b);
    Rs(D3DRS_POINTSCALE_C, t.c);
    Coverage c = DrawPoints(std::vector<NormalPoint>{{t.x, 0, t.z, 0, 0, -1, t.size, 0xFFFFFF00}}, kNormalPointFvf);
    EXPECT_EQ(t.expectedSide * t.expectedSide, c.count) << c.Describe();
    EXPECT_EQ(t.expectedSide, c.right - c.left + 1) << c.Describe();
    // Centred on the projected point: x = 40 + 40 x.
    EXPECT_NEAR(40.0f + 40.0f * t.x, (c.left + c.right + 1) / 2.0f, 0.5f) << c.Describe();
    EXPECT_EQ(0xFFFFFF00u, c.color) << "colour after the normal and the size";
  }
  // Pretransformed sizes are pixels even with the scale on.
  device_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
  Coverage c = DrawPoints(std::vector<SizedPoint>{{40, 40, 0.5f, 1, 4.0f, 0xFFFFFFFF, 0, 0, 0, 0}}, kSizedPointFvf);
  EXPECT_EQ(16, c.count) << c.Describe();
}

TEST_F(SoftwareDevicePoints, PointsBehindTheEyeOrPastAClipPlaneAreDroppedWhole) {
  device_->SetRenderState(D3DRS_POINTSIZE, PointBits(12.0f));
  struct Xyz {
    float x, y, z;
    DWORD diffuse;
  };
  // Beyond the far plane, before the near plane, and one in view.
  Coverage c = DrawPoints(std::vector<Xyz>{{0, 0, 1.5f, 0xFFFFFFFF}, {0.5f, 0, -0.1f, 0xFFFFFFFF},
                                           {-0.5f, 0, 0.5f, 0xFFFFFFFF}},
                          D3DFVF_XYZ | D3DFVF_DIFFUSE);
  EXPECT_EQ(144, c.count) << c.Describe();
  EXPECT_EQ(14, c.left);
  // A user plane through the centre keeps none or all of a point.
  const float plane[4] = {-1, 0, 0, 0};   // keeps x <= 0
  device_->SetClipPlane(0, plane);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  c = DrawPoints(std::vector<Xyz>{{0.05f, 0, 0.5f, 0xFFFFFFFF}, {-0.05f, 0, 0.5f, 0xFFFFFFFF}},
                 D3DFVF_XYZ | D3DFVF_DIFFUSE);
  EXPECT_EQ(144, c.count) << c.Describe();
  EXPECT_EQ(38 - 6, c.left);
}

// With sprites every stage's coordinates run from (0, 0) at the top left to
// (1, 1) at the bottom right of the square; without, the vertex's own
// coordinates hold across it.
TEST_F(SoftwareDevicePoints, SpritesSpreadTheTextureOverEveryStage) {
  // Stage 0: a 4 x 4 texture of distinct texels; stage 1 adds a 2 x 2 one
  // into the blue channel.
  IDirect3DTexture9* textures[2] = {};
  const int sides[2] = {4, 2};
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(D3D_OK, device_->CreateTexture(sides[s], sides[s], 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                             &textures[s], nullptr));
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, textures[s]->LockRect(0, &locked, nullptr, 0));
    for (int y = 0; y < sides[s]; ++y)
      for (int x = 0; x < sides[s]; ++x)
        static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] =
            s == 0 ? 0xFF000000u | (x * 60 + 20) << 16 | (y * 60 + 20) << 8 : 0xFF000000u | (40 + 60 * (x + 2 * y));
    textures[s]->UnlockRect(0);
    device_->SetTexture(s, textures[s]);
    textures[s]->Release();
    device_->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);

  // Size 8 at (40.5, 40.5): pixels 37..44, each pixel centre inside one
  // texel of either texture.
  const std::vector<SizedPoint> point = {{40.5f, 40.5f, 0.5f, 1, 8.0f, 0xFFFFFFFF, 0.9f, 0.1f, 0.9f, 0.9f}};
  device_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  Coverage c = DrawPoints(point, kSizedPointFvf);
  EXPECT_EQ(64, c.count) << c.Describe();
  EXPECT_EQ(37, c.left);
  EXPECT_EQ(37, c.top);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      DWORD expected = 0xFF000000u | (x / 2 * 60 + 20) << 16 | (y / 2 * 60 + 20) << 8 | (40 + 60 * (x / 4 + 2 * (y / 4)));
      EXPECT_EQ(expected, At(37 + x, 37 + y)) << x << "," << y;
    }

  device_->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
  c = DrawPoints(point, kSizedPointFvf);
  EXPECT_EQ(64, c.count) << c.Describe();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(0xFF000000u | 200 << 16 | 20 << 8 | 220, At(37 + x, 37 + y)) << x << "," << y;
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
}

TEST_F(SoftwareDevicePoints, PointsAreNeverCulled) {
  for (DWORD cull : {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW}) {
    device_->SetRenderState(D3DRS_CULLMODE, cull);
    Coverage c =
        DrawPoints(std::vector<SizedPoint>{{40, 40, 0.5f, 1, 4.0f, 0xFFFFFFFF, 0, 0, 0, 0}}, kSizedPointFvf);
    EXPECT_EQ(16, c.count) << cull;
  }
}

}  // namespace
