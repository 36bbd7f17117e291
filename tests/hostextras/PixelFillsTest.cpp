#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Log.h"
#include "PixelFills.h"
#include "SceneTestSupport.h"

namespace {

class PixelFills : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    logStart_ = MainLog->GetText().size();
  }
  void TearDown() override {
    for (IUnknown* object : objects_) object->Release();
    SoftwareDeviceTest::TearDown();
  }
  IDirect3DTexture9* Texture(UINT width, UINT height, D3DFORMAT format, UINT levels = 1) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr));
    if (texture) objects_.push_back(texture);
    return texture;
  }
  IDirect3DSurface9* Surface(UINT width, UINT height, D3DFORMAT format) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &surface, nullptr));
    if (surface) objects_.push_back(surface);
    return surface;
  }
  // Bytes of a level, row by row, each row `rowBytes` long; Put writes them back.
  static std::vector<BYTE> Get(IDirect3DSurface9* surface, UINT rowBytes) {
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    D3DLOCKED_RECT locked;
    std::vector<BYTE> bytes;
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return bytes;
    for (UINT y = 0; y < desc.Height; ++y) {
      const BYTE* row = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
      bytes.insert(bytes.end(), row, row + rowBytes);
    }
    surface->UnlockRect();
    return bytes;
  }
  static void Put(IDirect3DSurface9* surface, UINT rowBytes, const std::vector<BYTE>& bytes) {
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, surface->LockRect(&locked, nullptr, 0));
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, &bytes[y * rowBytes], rowBytes);
    surface->UnlockRect();
  }
  static IDirect3DSurface9* Level(IDirect3DTexture9* texture, UINT level = 0) {
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(level, &surface);
    surface->Release();  // the texture keeps it
    return surface;
  }
  static std::vector<WORD> Words(const std::vector<BYTE>& bytes) {
    std::vector<WORD> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), words.size() * 2);
    return words;
  }
  static std::vector<DWORD> Dwords(const std::vector<BYTE>& bytes) {
    std::vector<DWORD> dwords(bytes.size() / 4);
    std::memcpy(dwords.data(), bytes.data(), dwords.size() * 4);
    return dwords;
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart_); }

  std::vector<IUnknown*> objects_;
  size_t logStart_ = 0;
};

TEST_F(PixelFills, CallbackFillsEveryLevelPerFormat) {
  struct Case {
    D3DFORMAT format;
    D3DXVECTOR3 colour;
    DWORD pixel;
  };
  const Case cases[] = {
      {D3DFMT_A1R5G5B5, {1, 1, 1}, 0xFFFF},          // mean 1.0: alpha bit set
      {D3DFMT_A1R5G5B5, {1, 1, 0.96875f}, 0x7FFE},   // blue 30, mean below 1: no alpha bit
      {D3DFMT_R5G6B5, {1.0f, 0.5f, 0.0f}, 0xFBE0},   // 31, 31, 0
      {D3DFMT_A4R4G4B4, {1.0f, 0.0f, 0.0f}, 0x5F00}, // alpha 15 / 3 = 5
      {D3DFMT_A8R8G8B8, {0.5f, 0.5f, 0.5f}, 0x7F7F7F7F},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* texture = Texture(4, 4, c.format, 3);
    std::vector<UINT> levelsSeen;
    FillTextureLevels(texture, [&](UINT level, UINT x, UINT y) {
      if (x == 0 && y == 0) levelsSeen.push_back(level);
      return c.colour;
    });
    EXPECT_EQ((std::vector<UINT>{0, 1, 2}), levelsSeen);
    for (UINT level = 0; level < 3; ++level) {
      const UINT width = 4 >> level;
      if (c.format == D3DFMT_A8R8G8B8) {
        for (DWORD p : Dwords(Get(Level(texture, level), width * 4))) EXPECT_EQ(c.pixel, p) << c.format;
      } else {
        for (WORD p : Words(Get(Level(texture, level), width * 2))) EXPECT_EQ(c.pixel, p) << c.format;
      }
    }
  }
}

TEST_F(PixelFills, SurfaceColourAndTables) {
  IDirect3DSurface9* x8 = Surface(2, 2, D3DFMT_X8R8G8B8);
  EXPECT_EQ(D3D_OK, FillSurfaceWithColor(x8, 1.0f, 0.0f, 0.0f, 0.5f));
  for (DWORD p : Dwords(Get(x8, 8))) EXPECT_EQ(0x7FFF0000u, p);

  // A table of 2 columns by 1 row leaves the second row as it was.
  IDirect3DSurface9* r5 = Surface(2, 2, D3DFMT_R5G6B5);
  Put(r5, 4, std::vector<BYTE>(8, 0x11));
  const ColourTable table = {{D3DXVECTOR3(1, 0, 0)}, {D3DXVECTOR3(0, 0, 1)}};
  EXPECT_EQ(D3D_OK, FillSurfaceFromTable(r5, table));
  EXPECT_EQ((std::vector<WORD>{0xF800, 0x001F, 0x1111, 0x1111}), Words(Get(r5, 4)));
}

TEST_F(PixelFills, ThreeBytePixelsStayInTheirRows) {
  // Row 1 untouched by a one-row table: a 4-byte write of the last pixel of
  // row 0 would reach into it (or past the pitch).
  IDirect3DSurface9* surface = Surface(3, 2, D3DFMT_R8G8B8);
  if (!surface) GTEST_SKIP() << "no R8G8B8 surfaces";
  Put(surface, 9, std::vector<BYTE>(18, 0x55));
  const ColourTable table = {{D3DXVECTOR3(1, 0, 0)}, {D3DXVECTOR3(0, 1, 0)}, {D3DXVECTOR3(0, 0, 1)}};
  EXPECT_EQ(D3D_OK, FillSurfaceFromTable(surface, table));
  const std::vector<BYTE> bytes = Get(surface, 9);
  EXPECT_EQ((std::vector<BYTE>{0, 0, 255, 0, 255, 0, 255, 0, 0}), std::vector<BYTE>(bytes.begin(), bytes.begin() + 9));
  EXPECT_EQ(std::vector<BYTE>(9, 0x55), std::vector<BYTE>(bytes.begin() + 9, bytes.end()));
}

TEST_F(PixelFills, AlphaFromLuminance) {
  IDirect3DSurface9* a4 = Surface(2, 1, D3DFMT_A4R4G4B4);
  Put(a4, 4, {0xFF, 0x0F, 0x00, 0x0F});  // white, red
  AlphaFromLuminanceSurface(a4);
  EXPECT_EQ((std::vector<WORD>{0xFFFF, 0x5F00}), Words(Get(a4, 4)));

  IDirect3DSurface9* r5 = Surface(1, 1, D3DFMT_R5G6B5);
  Put(r5, 2, {0xFF, 0xFF});
  AlphaFromLuminanceSurface(r5);
  EXPECT_EQ((std::vector<WORD>{0xFFFF}), Words(Get(r5, 2)));
}

TEST_F(PixelFills, OtherFormatsAreLeftAlone) {
  // One 4 x 4 block of DXT1: 8 bytes.
  IDirect3DSurface9* dxt = Level(Texture(4, 4, D3DFMT_DXT1));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, dxt->LockRect(&locked, nullptr, 0));
  std::memset(locked.pBits, 0x33, 8);
  dxt->UnlockRect();
  EXPECT_EQ(0, FillSurfaceWithColor(dxt, 1, 1, 1, 1));
  AlphaFromLuminanceSurface(dxt);
  ASSERT_EQ(D3D_OK, dxt->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  EXPECT_EQ(std::string(8, '\x33'), std::string(static_cast<const char*>(locked.pBits), 8));
  dxt->UnlockRect();

  IDirect3DTexture9* floats = Texture(2, 2, D3DFMT_R32F);
  Put(Level(floats), 8, std::vector<BYTE>(16, 0x44));
  FillTextureLevels(floats, [](UINT, UINT, UINT) { return D3DXVECTOR3(1, 1, 1); });
  EXPECT_EQ(std::vector<BYTE>(16, 0x44), Get(Level(floats), 8));
}

TEST_F(PixelFills, CopySurfaceCopiesTheCommonCorner) {
  IDirect3DSurface9* source = Surface(2, 3, D3DFMT_X8R8G8B8);
  IDirect3DSurface9* target = Surface(3, 2, D3DFMT_A8R8G8B8);
  FillSurfaceWithColor(source, 0, 1, 0, 1);
  FillSurfaceWithColor(target, 0, 0, 1, 0);
  EXPECT_FALSE(CopySurface(target, source));
  const std::vector<DWORD> pixels = Dwords(Get(target, 12));
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(0x0000FF00u, pixels[y * 3 + 0] & 0xFFFFFF);
    EXPECT_EQ(0x0000FF00u, pixels[y * 3 + 1] & 0xFFFFFF);
    EXPECT_EQ(0x000000FFu, pixels[y * 3 + 2]);
  }
  IDirect3DSurface9* same = Surface(2, 3, D3DFMT_A8R8G8B8);
  EXPECT_TRUE(CopySurface(same, source));
}

TEST_F(PixelFills, CombineKeepsTheDestinationAlpha) {
  IDirect3DTexture9* from = Texture(2, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* to = Texture(2, 1, D3DFMT_A8R8G8B8);
  Put(Level(from), 8, {1, 2, 3, 4, 5, 6, 7, 8});
  Put(Level(to), 8, {9, 9, 9, 0xAA, 9, 9, 9, 0xBB});
  CombineDiffuseAndAlpha("d", "a", to, from);
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 0xAA, 5, 6, 7, 0xBB}), Get(Level(to), 8));

  // R5G6B5 31, 63, 0 into A4R4G4B4 with alpha 0x5.
  IDirect3DTexture9* r5 = Texture(1, 1, D3DFMT_R5G6B5);
  IDirect3DTexture9* a4 = Texture(1, 1, D3DFMT_A4R4G4B4);
  Put(Level(r5), 2, {0xE0, 0xFF});
  Put(Level(a4), 2, {0x00, 0x50});
  CombineDiffuseAndAlpha("d", "a", a4, r5);
  EXPECT_EQ((std::vector<WORD>{0x5FF0}), Words(Get(Level(a4), 2)));
  EXPECT_EQ("", NewLog());
}

TEST_F(PixelFills, CombineReadsEachSideWithItsOwnPixelSize) {
  // A 16-bit source into a 32-bit target: each row reads 3 x 2 source bytes.
  IDirect3DTexture9* r5 = Texture(3, 2, D3DFMT_R5G6B5);
  IDirect3DTexture9* x8 = Texture(3, 2, D3DFMT_A8R8G8B8);
  Put(Level(r5), 6, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8});
  Put(Level(x8), 12, std::vector<BYTE>(24, 0x80));
  CombineDiffuseAndAlpha("d", "a", x8, r5);
  EXPECT_EQ((std::vector<DWORD>{0x80FF0000, 0x8000FF00, 0x800000FF, 0x800000FF, 0x8000FF00, 0x80FF0000}),
            Dwords(Get(Level(x8), 12)));
}

TEST_F(PixelFills, CombineRefusesOtherSizesAndUnknownFormats) {
  IDirect3DTexture9* small = Texture(2, 2, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* large = Texture(4, 4, D3DFMT_A8R8G8B8);
  Put(Level(large), 16, std::vector<BYTE>(64, 0x12));
  CombineDiffuseAndAlpha("Diffuse.dds", "Alpha.dds", large, small);
  const std::string log = NewLog();
  EXPECT_NE(std::string::npos, log.find("Error: Diffuse and alpha surfaces has not equal size!\n"));
  EXPECT_NE(std::string::npos, log.find("\tAlpha: Alpha.dds\n"));
  EXPECT_NE(std::string::npos, log.find("\tDiffuse: Diffuse.dds\n"));
  EXPECT_EQ(std::vector<BYTE>(64, 0x12), Get(Level(large), 16));

  IDirect3DTexture9* dxt = Texture(4, 4, D3DFMT_DXT1);
  logStart_ = MainLog->GetText().size();
  CombineDiffuseAndAlpha("d", "a", large, dxt);
  EXPECT_NE(std::string::npos, NewLog().find("Error in "));
  EXPECT_EQ(std::vector<BYTE>(64, 0x12), Get(Level(large), 16));
}

}  // namespace
