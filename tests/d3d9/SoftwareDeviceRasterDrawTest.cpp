// Rasteriser pixels through the public device API: the device's states,
// transforms, lights, depth-stencil surface and queries reach the draws.
#include <cmath>
#include <cstring>

#include "DeviceFixture.h"

namespace {

// Checks pixels drawn through the public Direct3D 9 device interface, from state calls to the
// surface read back afterwards. A test creates the device first, since the helpers use device_,
// then sets states, clears, draws from user memory between BeginScene and EndScene, and reads the
// result with Pixels. The target is the back buffer unless UseArgbTarget has replaced it; target_
// records which one is in use, and both Pixels and TearDown go by it. Expected colours follow from
// the states by simple arithmetic, with a tolerance where blending rounds.
struct RhwVertex {
  float x, y, z, rhw;
  DWORD diffuse;
};
// Matches the 20 bytes of RhwVertex; XYZRHW marks positions that are already in pixels, so no
// transform or lighting applies.
const DWORD kRhwFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

class SoftwareDeviceRasterDraw : public SoftwareDeviceFixture {
 protected:
  // An A8R8G8B8 render target of 8 x 8 pixels in place of the back buffer.
  void UseArgbTarget() {
    // Gives the alpha test a format that stores alpha. A failed ASSERT returns from this helper
    // only, and the calling test goes on.
    ASSERT_EQ(D3D_OK, device_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target_,
                                                  nullptr));
    ASSERT_EQ(D3D_OK, device_->SetRenderTarget(0, target_));
  }

  // The back buffer is bound again before target_ is released, so the device no longer uses the
  // surface. The base class comes last because this code still needs device_.
  void TearDown() override {
    if (target_) {
      IDirect3DSurface9* back = nullptr;
      device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
      device_->SetRenderTarget(0, back);
      // GetBackBuffer added a reference, which is given back here.
      back->Release();
      target_->Release();
    }
    SoftwareDeviceFixture::TearDown();
  }

  // Pretransformed, unlit quads coloured by their diffuse colour.
  void DiffuseQuads() {
    device_->SetFVF(kRhwFvf);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Sets the alpha argument only; the operation stays at the default of stage 0, which selects
    // argument 1.
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }

  // Covers pixels [x0, x1) x [y0, y1).
  void Quad(float x0, float y0, float x1, float y1, float z, DWORD color) {
    // Pixel centres lie on whole numbers in Direct3D 9. Shifting by half a pixel keeps the edges
    // between centres: x from 0 to 4 becomes -0.5 to 3.5 and covers columns 0 to 3.
    const RhwVertex quad[] = {{x0 - 0.5f, y0 - 0.5f, z, 1, color},
                              {x1 - 0.5f, y0 - 0.5f, z, 1, color},
                              {x0 - 0.5f, y1 - 0.5f, z, 1, color},
                              {x1 - 0.5f, y1 - 0.5f, z, 1, color}};
    ASSERT_EQ(D3D_OK, device_->BeginScene());
    // In this order the first triangle runs clockwise on screen, and a strip flips every second
    // triangle, so both halves survive the default culling.
    ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwVertex)));
    ASSERT_EQ(D3D_OK, device_->EndScene());
  }

  // Rows follow each other without padding, so the tests index the result as y * width + x.
  std::vector<DWORD> Pixels() { return target_ ? ReadTarget(target_) : ReadBackBuffer(); }

  IDirect3DSurface9* target_ = nullptr;
};

TEST_F(SoftwareDeviceRasterDraw, SourceAlphaBlendAndColorWriteMask) {
  CreateDevice(8, 8);
  UseArgbTarget();
  DiffuseQuads();
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x400000FF, 1.0f, 0));
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Quad(0, 0, 4, 8, 0.5f, 0x80FF0000);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // Red, green and blue without alpha: the 0x40 from the clear must survive under the second quad.
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  Quad(4, 0, 8, 8, 0.5f, 0xFF00FF00);
  std::vector<DWORD> pixels = Pixels();
  // Source alpha is 128 / 255. Red becomes 255 * 128 / 255 = 128, blue 255 * 127 / 255 = 127, and
  // alpha blends with the same factors: 64 + 31 = 95, give or take one.
  DWORD blended = pixels[2 * 8 + 1];
  EXPECT_NEAR(static_cast<int>((blended >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 127, 1);
  EXPECT_NEAR(static_cast<int>(blended >> 24), 0x80 * 0x80 / 255 + 0x40 * 0x7F / 255, 1);
  EXPECT_EQ(pixels[2 * 8 + 6], 0x4000FF00u);   // alpha kept
}

TEST_F(SoftwareDeviceRasterDraw, LessEqualDepthAgainstTheClearedDepthBuffer) {
  CreateDevice(8, 8);
  DiffuseQuads();
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
  Quad(0, 0, 6, 8, 0.5f, 0xFFFF0000);
  Quad(2, 0, 8, 8, 0.25f, 0xFF0000FF);
  // Columns 0 and 1 still hold 0.5 and pass by equality; columns 2 to 7 hold 0.25 and reject it.
  Quad(0, 0, 8, 8, 0.5f, 0xFF00FF00);   // equal depth on the left only
  std::vector<DWORD> pixels = Pixels();
  for (int x = 0; x < 8; ++x) EXPECT_EQ(pixels[3 * 8 + x] & 0xFFFFFF, x < 2 ? 0x00FF00u : 0x0000FFu) << x;
  // A depth clear to 0 hides everything drawn afterwards.
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0));
  Quad(0, 0, 8, 8, 0.1f, 0xFFFFFFFF);
  // 0.1 is greater than the cleared 0, so the white quad fails and the earlier blue stays.
  EXPECT_EQ(Pixels()[3 * 8 + 4] & 0xFFFFFF, 0x0000FFu);
}

TEST_F(SoftwareDeviceRasterDraw, StencilMaskFromAFirstPass) {
  CreateDevice(8, 8);
  DiffuseQuads();
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000,
                                   1.0f, 0));
  device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  // The reference stays at 1 for both passes: REPLACE writes it in the first and EQUAL compares
  // with it in the second.
  device_->SetRenderState(D3DRS_STENCILREF, 1);
  // With depth and colour writes off, the first pass leaves a trace in the stencil alone, and the
  // second meets the cleared depth across the whole target.
  device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  Quad(2, 2, 6, 6, 0.5f, 0xFFFFFFFF);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  Quad(0, 0, 8, 8, 0.5f, 0xFF00FF00);
  std::vector<DWORD> pixels = Pixels();
  int drawn = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
      EXPECT_EQ(pixels[y * 8 + x] & 0xFFFFFF, inside ? 0x00FF00u : 0u) << x << "," << y;
      drawn += inside;
    }
  EXPECT_EQ(drawn, 16);
}

TEST_F(SoftwareDeviceRasterDraw, OcclusionQueryCountsTheVisibleHalf) {
  CreateDevice(8, 8);
  DiffuseQuads();
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
  // Drawn before the query begins, so its own 32 pixels are not part of the count.
  Quad(0, 0, 4, 8, 0.2f, 0xFFFF0000);
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query));
  ASSERT_EQ(D3D_OK, query->Issue(D3DISSUE_BEGIN));
  Quad(0, 0, 8, 8, 0.6f, 0xFF00FF00);
  ASSERT_EQ(D3D_OK, query->Issue(D3DISSUE_END));
  DWORD visible = 0;
  // One call is expected to succeed; there is no polling loop for a result that arrives later.
  EXPECT_EQ(S_OK, query->GetData(&visible, sizeof(visible), D3DGETDATA_FLUSH));
  // 64 pixels are submitted at depth 0.6 and the 4 x 8 on the left lie behind 0.2.
  EXPECT_EQ(visible, 32u);
  query->Release();
}

TEST_F(SoftwareDeviceRasterDraw, AlphaTestGreaterThanZero) {
  CreateDevice(8, 8);
  DiffuseQuads();
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device_->SetRenderState(D3DRS_ALPHAREF, 0);
  // Alpha 0 is not greater than 0 and is dropped; the smallest non-zero alpha, 1, passes.
  Quad(0, 0, 4, 8, 0.5f, 0x00FFFFFF);
  Quad(4, 0, 8, 8, 0.5f, 0x01FFFFFF);
  std::vector<DWORD> pixels = Pixels();
  EXPECT_EQ(pixels[8 + 1] & 0xFFFFFF, 0u);
  EXPECT_EQ(pixels[8 + 5] & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(SoftwareDeviceRasterDraw, TransformedLitTriangleThroughTransformsAndLights) {
  CreateDevice(64, 64);
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
  // 90 degree field of view, square, near 1, far 100; the camera moved
  // back by 2 along z.
  D3DMATRIX projection = {};
  // cot(45 degrees) = 1. The z terms take view z = 1 to depth 0 and z = 100 to depth 1 after the
  // division by w, which _34 sets to the view z.
  projection._11 = projection._22 = 1.0f;
  projection._33 = 100.0f / 99.0f;
  projection._34 = 1.0f;
  projection._43 = -100.0f / 99.0f;
  D3DMATRIX view = {};
  view._11 = view._22 = view._33 = view._44 = 1.0f;
  view._43 = 2.0f;
  device_->SetTransform(D3DTS_PROJECTION, &projection);
  device_->SetTransform(D3DTS_VIEW, &view);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  D3DMATERIAL9 material = {};
  material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  device_->SetMaterial(&material);
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {0.0f, 1.0f, 0.0f, 1.0f};
  // The light travels along +z and the normals point along -z, so N.L is 1 and the white material
  // shows the light's full green.
  light.Direction = {0.0f, 0.0f, 1.0f};
  device_->SetLight(0, &light);
  device_->LightEnable(0, TRUE);
  struct LitVertex {
    float x, y, z, nx, ny, nz;
  };
  // World z = 2 is view z = 4: x = +-2 projects to pixels 16 and 48.
  const LitVertex triangle[] = {{-2, -2, 2, 0, 0, -1}, {2, -2, 2, 0, 0, -1}, {0, 2, 2, 0, 0, -1}};
  // In y, -2 lands on row 48 and 2 on row 16, so the base lies at the bottom and the apex at (32,
  // 16).
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(LitVertex)));
  ASSERT_EQ(D3D_OK, device_->EndScene());
  std::vector<DWORD> pixels = Pixels();
  EXPECT_EQ(pixels[46 * 64 + 32] & 0xFFFFFF, 0x00FF00u);   // near the base, centre
  // The left edge passes x = 16 + 16 * 2 / 32 = 17 at row 46, exactly through this pixel centre;
  // the top-left rule gives it to the triangle.
  EXPECT_EQ(pixels[46 * 64 + 17] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(pixels[46 * 64 + 14] & 0xFFFFFF, 0u);         // left of the base corner
  EXPECT_EQ(pixels[20 * 64 + 32] & 0xFFFFFF, 0x00FF00u);   // near the apex (row 16)
  EXPECT_EQ(pixels[14 * 64 + 32] & 0xFFFFFF, 0u);

  // With the light off only the (black) ambient remains.
  device_->LightEnable(0, FALSE);
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(LitVertex)));
  ASSERT_EQ(D3D_OK, device_->EndScene());
  // The black triangle replaces the green one at the same depth because the default comparison
  // accepts equal values.
  EXPECT_EQ(Pixels()[40 * 64 + 32] & 0xFFFFFF, 0u);
}

TEST_F(SoftwareDeviceRasterDraw, CubeTextureSampledByNormal) {
  CreateDevice(8, 8);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr));
  // Blue tells the faces apart: face number times 16, so +Y holds 0x20 and -Z holds 0x50.
  for (UINT face = 0; face < 6; ++face) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0));
    // Rows are stepped by the returned pitch, which may be larger than the 8 bytes that two texels
    // need.
    for (UINT y = 0; y < 2; ++y)
      for (UINT x = 0; x < 2; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = 0xFF000000u | face * 0x10;
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
  device_->SetTexture(0, cube);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // The vertices carry no texture coordinates; the normal itself becomes the lookup direction.
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  struct Vertex {
    float x, y, z, nx, ny, nz;
  };
  // Identity transforms: normals up (+Y) on the left, towards the eye (-Z)
  // on the right.
  const Vertex left[] = {{-1, 1, 0.5f, 0, 1, 0}, {0, 1, 0.5f, 0, 1, 0}, {-1, -1, 0.5f, 0, 1, 0}, {0, -1, 0.5f, 0, 1, 0}};
  const Vertex right[] = {{0, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {0, -1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  // The left quad spans clip x from -1 to 0, columns 0 to 3, and the right one columns 4 to 7.
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, left, sizeof(Vertex)));
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, right, sizeof(Vertex)));
  ASSERT_EQ(D3D_OK, device_->EndScene());
  std::vector<DWORD> pixels = Pixels();
  EXPECT_EQ(pixels[3 * 8 + 1] & 0xFF, 0x20u);   // D3DCUBEMAP_FACE_POSITIVE_Y
  EXPECT_EQ(pixels[3 * 8 + 6] & 0xFF, 0x50u);   // D3DCUBEMAP_FACE_NEGATIVE_Z
  // The device holds a reference to a bound texture; unbinding drops it before the test gives up
  // its own.
  device_->SetTexture(0, nullptr);
  cube->Release();
}

TEST_F(SoftwareDeviceRasterDraw, ViewportLimitsTransformedDraws) {
  CreateDevice(16, 16);
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
  D3DVIEWPORT9 viewport = {4, 2, 8, 6, 0.0f, 1.0f};
  ASSERT_EQ(D3D_OK, device_->SetViewport(&viewport));
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  struct Vertex {
    float x, y, z;
    DWORD diffuse;
  };
  // Clip-space corners beyond the viewport under identity transforms.
  const Vertex quad[] = {{-2, 2, 0.5f, 0xFFFFFFFF}, {2, 2, 0.5f, 0xFFFFFFFF}, {-2, -2, 0.5f, 0xFFFFFFFF},
                         {2, -2, 0.5f, 0xFFFFFFFF}};
  // Mapped through the viewport the corners land at x = 0 and 16 and y = -1 and 11, so without the
  // limit the quad would spill over columns 0 to 15 and rows 0 to 10.
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  ASSERT_EQ(D3D_OK, device_->EndScene());
  std::vector<DWORD> pixels = Pixels();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 4 && x < 12 && y >= 2 && y < 8;
      EXPECT_EQ(pixels[y * 16 + x] & 0xFFFFFF, inside ? 0xFFFFFFu : 0u) << x << "," << y;
    }
}

}  // namespace
