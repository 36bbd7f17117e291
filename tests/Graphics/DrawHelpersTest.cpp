/*
 * Draws with the rectangle helpers on a small real device and checks the pixels read back, then
 * does the same kind of end-to-end check for the gamma ramp, texture loading and screen
 * projection. A drawing test makes a texture, clears the back buffer, draws within a scene and
 * reads the buffer as one array with 128 pixels to a row. The helpers change states through
 * DeviceStateManager, whose cache must still match the device afterwards. They leave their texture
 * bound, so tests unbind it before they give up their own reference.
 */
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GraphicsDeviceFixture.h"
#include "Storage.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>

namespace {

class DrawHelpersTest : public GraphicsDeviceTest {
 protected:
  // The base fixture has to be ready before the device is made. The size 128 x 64 is built into
  // the tests: pixel (x, y) is read at y * 128 + x, and the centre is (64, 32).
  void SetUp() override {
    GraphicsDeviceTest::SetUp();
    CreateDevice(128, 64);
  }

  // A managed A8R8G8B8 texture with texel (x, y) = texel(x, y).
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, const std::function<DWORD(UINT, UINT)>& texel) {
    IDirect3DTexture9* texture = nullptr;
    // An EXPECT is used because the ASSERT macros can't be used in a function that returns a
    // value. The caller owns the returned texture and must release it.
    EXPECT_EQ(D3D_OK, device_->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                             nullptr));
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    // Rows are Pitch bytes apart, which can be more than width * 4, so the row offset is added in
    // bytes before the cast to DWORD.
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = texel(x, y);
    texture->UnlockRect(0);
    return texture;
  }

  void ClearBackBuffer(D3DCOLOR color) { device_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0); }

  // Drawing calls are valid only between BeginScene and EndScene, so the pair is kept here with
  // the call.
  void DrawRect(const RECT& rect, IDirect3DTexture9* texture, BYTE alpha, D3DBLEND source, D3DBLEND destination) {
    device_->BeginScene();
    DXUtil::DrawTexturedRect(device_, rect, texture, alpha, source, destination, true, 0xFFFFFFFF);
    device_->EndScene();
  }

  // For an ARGB colour a shift of 16 gives red, 8 green and 0 blue.
  static int Channel(DWORD color, int shift) { return (color >> shift) & 0xFF; }
};

// The right and bottom edges are exclusive: pixel (99, 49) is white and (100, 50) is still black.
// An error of half a pixel in the vertex positions would show up as a wrong row or column.
TEST_F(DrawHelpersTest, TexturedRectCoversExactlyItsPixels) {
  IDirect3DTexture9* white = MakeTexture(4, 4, [](UINT, UINT) { return 0xFFFFFFFF; });
  ClearBackBuffer(0xFF000000);
  DrawRect({0, 0, 100, 50}, white, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  std::vector<DWORD> pixels = ReadBackBuffer();
  int wrong = 0;
  for (UINT y = 0; y < 64; ++y)
    for (UINT x = 0; x < 128; ++x) {
      DWORD expected = x < 100 && y < 50 ? 0xFFFFFF : 0;
      // Mismatches are counted and checked once, so a bad draw gives one message instead of
      // thousands. The alpha byte is masked off.
      if ((pixels[y * 128 + x] & 0xFFFFFF) != expected) ++wrong;
    }
  EXPECT_EQ(0, wrong);
  // The draw leaves the texture bound, and the device holds a reference for as long as it is.
  device_->SetTexture(0, nullptr);
  white->Release();
}

// White over black with these blend factors gives 255 * alpha / 255, so each channel should equal
// the alpha itself. A difference of 1 is allowed for rounding.
TEST_F(DrawHelpersTest, AlphaFactorBlendsAsTheTextureFactorSays) {
  IDirect3DTexture9* white = MakeTexture(4, 4, [](UINT, UINT) { return 0xFFFFFFFF; });
  struct Case {
    BYTE alpha;
    int expected;
  } cases[] = {{255, 255}, {128, 128}, {64, 64}, {0, 0}};
  for (const Case& c : cases) {
    ClearBackBuffer(0xFF000000);
    DrawRect({0, 0, 16, 16}, white, c.alpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    DWORD pixel = ReadBackBuffer()[8 * 128 + 8];
    EXPECT_NEAR(c.expected, Channel(pixel, 0), 1) << int(c.alpha);
    EXPECT_NEAR(c.expected, Channel(pixel, 16), 1) << int(c.alpha);
  }
  device_->SetTexture(0, nullptr);
  white->Release();
}

// These factors add source * destination twice, giving 2 * s * d. For the destination to survive,
// the source has to arrive as one half: 2 * 0.5 * 0x60 = 0x60. So transparent texels must be
// turned into mid grey before blending, while opaque black gives 0.
TEST_F(DrawHelpersTest, MultiplyingModeLeavesTheDestinationWhereTheTextureIsTransparent) {
  // Left half transparent, right half opaque black.
  IDirect3DTexture9* texture = MakeTexture(2, 1, [](UINT x, UINT) { return x == 0 ? 0x00000000u : 0xFF000000u; });
  ClearBackBuffer(0xFF604020);
  DrawRect({0, 0, 32, 16}, texture, 255, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR);
  std::vector<DWORD> pixels = ReadBackBuffer();
  // Columns 4 and 28 lie well away from the middle at 16, where filtering could mix the two
  // texels. Column 40 is outside the rectangle and must keep the clear colour exactly.
  DWORD kept = pixels[8 * 128 + 4];
  EXPECT_NEAR(0x60, Channel(kept, 16), 1);
  EXPECT_NEAR(0x40, Channel(kept, 8), 1);
  EXPECT_NEAR(0x20, Channel(kept, 0), 1);
  EXPECT_EQ(0u, pixels[8 * 128 + 28] & 0xFFFFFF);
  EXPECT_EQ(0x604020u, pixels[8 * 128 + 40] & 0xFFFFFF);
  device_->SetTexture(0, nullptr);
  texture->Release();
}

TEST_F(DrawHelpersTest, TexturedRectRestoresItsStatesButLeavesTheTextureSet) {
  DeviceStateManager* states = DeviceStateManager::Instance();
  IDirect3DTexture9* white = MakeTexture(4, 4, [](UINT, UINT) { return 0xFFFFFFFF; });
  DrawRect({0, 0, 8, 8}, white, 100, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR);
  EXPECT_EQ(0, states->GetPushLevel());
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } cases[] = {{D3DRS_ZENABLE, 1},         {D3DRS_ZWRITEENABLE, 1}, {D3DRS_ALPHABLENDENABLE, 0},
               {D3DRS_SRCBLEND, 2},        {D3DRS_DESTBLEND, 1},    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
               {D3DRS_ALPHATESTENABLE, 0}};
  // Both the device and the cache are asked. If a helper went round the manager the two would
  // differ, and a later set could be dropped as redundant.
  for (const Case& c : cases) {
    DWORD value = 0;
    device_->GetRenderState(c.state, &value);
    EXPECT_EQ(c.value, value) << c.state;
    EXPECT_EQ(c.value, states->GetRenderState(c.state)) << c.state;
  }
  DWORD address = 0;
  device_->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);
  EXPECT_EQ(static_cast<DWORD>(D3DTADDRESS_WRAP), address);
  EXPECT_EQ(static_cast<DWORD>(D3DTOP_DISABLE), states->GetTextureStageState(1, D3DTSS_COLOROP));

  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(white, bound);
  // GetTexture adds a reference, which has to be given back here.
  if (bound) bound->Release();
  DWORD fvf = 0;
  device_->GetFVF(&fvf);
  EXPECT_EQ(static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), fvf);
  device_->SetTexture(0, nullptr);
  white->Release();
}

TEST_F(DrawHelpersTest, DrwaRectCopiesAWholeTexture) {
  IDirect3DTexture9* pattern =
      MakeTexture(128, 64, [](UINT x, UINT y) { return 0xFF000000u | (x * 2) << 16 | (y * 4) << 8 | ((x ^ y) & 0xFF); });
  ClearBackBuffer(0xFF00FF00);
  for (int frame = 0; frame < 2; ++frame) {  // the second call reuses its ranges
    device_->BeginScene();
    // Texture and back buffer have the same size, so each texel must land on one pixel unchanged.
    // The pattern differs between neighbours, so a shift or any filtering is seen.
    DXUtil::DrwaRect(device_, 128, 64, pattern);
    device_->EndScene();
    std::vector<DWORD> pixels = ReadBackBuffer();
    int wrong = 0;
    for (UINT y = 0; y < 64; ++y)
      for (UINT x = 0; x < 128; ++x)
        if ((pixels[y * 128 + x] & 0xFFFFFF) != ((x * 2) << 16 | (y * 4) << 8 | ((x ^ y) & 0xFF))) ++wrong;
    EXPECT_EQ(0, wrong) << frame;
  }
  // The pools may be rebuilt (as after DeleteDeviceObjects): new ranges then.
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  // Clearing again makes sure that the pixel checked below comes from the new draw and not from
  // the loop above.
  ClearBackBuffer(0xFF00FF00);
  device_->BeginScene();
  DXUtil::DrwaRect(device_, 128, 64, pattern);
  device_->EndScene();
  // Pixel (1, 2): red is 1 * 2 = 2, green 2 * 4 = 8 and blue 1 ^ 2 = 3.
  EXPECT_EQ(0x020803u, ReadBackBuffer()[2 * 128 + 1] & 0xFFFFFF);
  device_->SetTexture(0, nullptr);
  // Unbinding the buffers drops the references the device still holds on them.
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  pattern->Release();
  DXUtil::DrwaRect(nullptr, 1, 1, nullptr);  // no device: nothing happens
}

// Results are cut off, not rounded: 25599 * 0.7 = 17919.3 gives 17919. The power form takes the
// value as a fraction of 65535 and raises it to 1 / exponent, so 16384 with 2.0 is 32767.75 and
// gives 32767.
TEST(GammaCurveTest, ScaleAndPowerTruncate) {
  EXPECT_EQ(25600, GammaScale(25600, 1.0));
  EXPECT_EQ(12800, GammaScale(25600, 0.5));
  EXPECT_EQ(17919, GammaScale(25599, 0.7));
  EXPECT_EQ(32767, GammaPower(16384, 2.0));
  EXPECT_EQ(65407, GammaPower(65280, 2.0));
  EXPECT_EQ(0, GammaPower(0, 2.0));
}

TEST_F(DrawHelpersTest, GammaRampStartsFromTheSavedRampEveryTime) {
  // The device starts with the identity ramp, i x 257.
  ApplyGammaRamp(device_, 1.0, GammaScale);
  D3DGAMMARAMP ramp;
  device_->GetGammaRamp(0, &ramp);
  // Scaling by 1.0 turns i * 257 into i * 256, so the low byte of the saved entries is dropped
  // before the curve is applied.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(i * 256, ramp.red[i]) << i;
    ASSERT_EQ(i * 256, ramp.blue[i]) << i;
  }

  // Entry 64 starts as 16384 and becomes 32767. If the second round began from the ramp already
  // set, the entry would be raised again, so equal results show that the saved ramp is the source.
  for (int call = 0; call < 2; ++call) {
    ApplyGammaRamp(device_, 2.0, GammaPower);
    device_->GetGammaRamp(0, &ramp);
    EXPECT_EQ(0, ramp.green[0]);
    EXPECT_EQ(256, ramp.green[1]);  // entries 0 and 1 keep the saved values
    EXPECT_EQ(32767, ramp.green[64]);
    EXPECT_EQ(65407, ramp.green[255]);
  }
  ApplyGammaRamp(device_, 0.5, GammaScale);
  device_->GetGammaRamp(0, &ramp);
  EXPECT_EQ(256, ramp.red[1]);
  // The saved 65280 is halved to 32640, untouched by the power curve applied before. Entry 1 stays
  // at 256 and isn't halved.
  EXPECT_EQ(255 * 128, ramp.red[255]);
}

TEST_F(DrawHelpersTest, TexturesLoadFromTheMainStorage) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  // The counters are compared as differences, so the test doesn't depend on what creating the
  // device has already added.
  DWORD total = manager->m_Counters[DeviceStateManager::kTotal];
  DWORD loaded = manager->m_Counters[DeviceStateManager::kLoadedTextures];
  EXPECT_EQ(nullptr, LoadTextureFromStorage("missing.png"));
  EXPECT_EQ(nullptr, LoadCubeTextureFromStorage("missing.dds"));
  EXPECT_EQ(total, manager->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(loaded, manager->m_Counters[DeviceStateManager::kLoadedTextures]);

  ASSERT_TRUE(CreateDirectoryA("C:\\data", nullptr));
  IDirect3DTexture9* source = MakeTexture(16, 8, [](UINT x, UINT) { return 0xFF000000u | x * 16; });
  IDirect3DSurface9* surface = nullptr;
  source->GetSurfaceLevel(0, &surface);
  ASSERT_EQ(D3D_OK, D3DXSaveSurfaceToFileA("C:\\data\\picture.png", D3DXIFF_PNG, surface, nullptr, nullptr));
  surface->Release();
  source->Release();

  Storage::CDiskStorage disk;
  disk.SetRoot("C:\\data");
  Storage::GetMainStorage()->AddStorage(&disk, true);
  IDirect3DTexture9* texture = LoadTextureFromStorage("picture.png");
  ASSERT_NE(nullptr, texture);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(16u, desc.Width);
  EXPECT_EQ(8u, desc.Height);
  // The loader picks the format and the number of mip levels here, so the expected amount is
  // measured on the texture itself.
  UINT bytes = GetTextureByteSize(texture);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(total + bytes, manager->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(loaded + bytes, manager->m_Counters[DeviceStateManager::kLoadedTextures]);
  texture->Release();

  D3DXIMAGE_INFO info;
  texture = LoadTextureFromStorageEx("picture.png", 8, 4, 1, D3DFMT_A8R8G8B8, &info);
  ASSERT_NE(nullptr, texture);
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(8u, desc.Width);
  // The info describes the picture in the file, 16 wide, and not the texture, which was scaled to
  // 8.
  EXPECT_EQ(16u, info.Width);
  EXPECT_EQ(1u, texture->GetLevelCount());
  // The first texture has been released by now and its bytes are still in the sum: Release on the
  // texture doesn't lower the counters. The second adds 8 * 4 * 4 = 128.
  EXPECT_EQ(total + bytes + 8 * 4 * 4, manager->m_Counters[DeviceStateManager::kTotal]);
  texture->Release();
  // The storage object is local, so it must be taken out of the main storage before it goes out of
  // scope.
  Storage::GetMainStorage()->RemoveStorage(&disk);
}

// The point looked at lies on the view axis, so it projects to the middle of the 128 x 64 viewport
// for any field of view. The matrices come from the manager's cache, so they must be set through
// it first.
TEST_F(DrawHelpersTest, LookAtPointProjectsToTheViewportCentre) {
  D3DXMATRIX view, projection;
  D3DXVECTOR3 eye(3, 4, -10), at(1, 2, 5), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 4, 2.0f, 1.0f, 100.0f);
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->SetTransform(D3DTS_VIEW, &view);
  manager->SetTransform(D3DTS_PROJECTION, &projection);
  D3DXVECTOR3 screen;
  EXPECT_EQ(&screen, ProjectToScreen(&screen, at));
  EXPECT_NEAR(64.0f, screen.x, 1e-3f);
  EXPECT_NEAR(32.0f, screen.y, 1e-3f);
  // The point is about 15.3 units from the eye, which makes z about 14.4 before the division by w;
  // after it z would be below 1.
  EXPECT_GT(screen.z, 1.0f);  // not divided by w

  D3DXVECTOR3 above = at + D3DXVECTOR3(0, 1, 0);
  ProjectToScreen(&screen, above);
  // Screen y grows downwards, so a point higher in the world has a smaller y.
  EXPECT_LT(screen.y, 32.0f);
}

}  // namespace
