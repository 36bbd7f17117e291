/*
 * Checks the D3DX texture and surface loaders by giving them small images whose pixel values
 * reveal their position, then reading the pixels back. ImageFile paints such an image, encodes it
 * to a surface format and passes that to a file writer; the resulting bytes go to a D3DX call, and
 * Texel or a direct lock fetches the outcome. Most expected colours can thus be worked out from
 * coordinates alone. The tests cover sizes, mip chains, block compression, colour keys, saving,
 * rectangles, resources, cube maps and surfaces that cannot be locked, with a new device for each
 * test.
 */
#include "d3dx9/Image.h"

#include "TestSupport.h"

#include <d3dx9.h>
#include <platform/paths.h>
#include <platform/resources.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace D3DXImage;

namespace {

// GoogleTest builds a new fixture object for each test, so no device state carries over from one
// to the next.
class D3DXTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d);
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = 8;
    p.BackBufferHeight = 8;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    p.Windowed = TRUE;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                        &device));
  }
  // Runs even when an ASSERT in SetUp failed, hence the null checks. The device goes before the
  // Direct3D object that created it.
  void TearDown() override {
    if (device) device->Release();
    if (d3d) d3d->Release();
  }

  // A file of a w x h image whose pixel (x, y) has red x, green y.
  static std::vector<BYTE> ImageFile(UINT w, UINT h, HRESULT (*write)(const Surface&, std::vector<BYTE>&),
                                     D3DFORMAT format = D3DFMT_A8R8G8B8) {
    // Channels are floats from 0 to 1 in the order red, green, blue, alpha. Dividing by 255 makes
    // the stored byte equal the coordinate, which wraps at 256: x = 300 gives red 44. Blue 0.5 is
    // expected back as 0x80, so pixel (3, 2) reads 0x030280 without alpha.
    Pixels p;
    p.Resize(w, h);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        float* c = p.At(x, y);
        c[0] = (x % 256) / 255.0f;
        c[1] = (y % 256) / 255.0f;
        c[2] = 0.5f;
        c[3] = 1.0f;
      }
    std::vector<BYTE> bytes;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(D3D_OK, write(EncodeSurface(p, format), bytes));
    return bytes;
  }

  // Works for lockable textures with four bytes per pixel only, since x is scaled by 4. Rows are
  // stepped by Pitch, which may be larger than the width in bytes. For the 8-bit RGB formats used
  // here, the result has red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
  static DWORD Texel(IDirect3DTexture9* texture, UINT level, UINT x, UINT y) {
    D3DLOCKED_RECT lr;
    EXPECT_EQ(D3D_OK, texture->LockRect(level, &lr, nullptr, D3DLOCK_READONLY));
    DWORD v;
    std::memcpy(&v, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
    texture->UnlockRect(level);
    return v;
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

TEST_F(D3DXTextureTest, SizesFollowTheDefaultRules) {
  std::vector<BYTE> png = ImageFile(480, 240, WritePng);
  // The value in asked is passed as both width and height. D3DX_DEFAULT rounds each side up to a
  // power of two, 480 to 512 and 240 to 256, while D3DX_DEFAULT_NONPOW2 keeps the file's size. A
  // full chain halves the larger side down to 1: 480, 240, 120, 60, 30, 15, 7, 3, 1 is nine
  // levels, and 128 gives eight.
  struct Case {
    UINT asked, levels;
    UINT width, height, levelCount;
  } cases[] = {
      {D3DX_DEFAULT_NONPOW2, 1, 480, 240, 1},
      {D3DX_DEFAULT, 1, 512, 256, 1},
      {D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT, 480, 240, 9},
      {128, 0, 128, 128, 8},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, png.data(), (UINT)png.size(), c.asked, c.asked,
                                                          c.levels, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                          D3DX_DEFAULT, 0, &info, nullptr, &texture));
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(c.width, desc.Width);
    EXPECT_EQ(c.height, desc.Height);
    EXPECT_EQ(c.levelCount, texture->GetLevelCount());
    EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
    // The info describes the file and not the texture, so it stays 480 x 240 even where the
    // texture is scaled.
    EXPECT_EQ(480u, info.Width);
    EXPECT_EQ(240u, info.Height);
    EXPECT_EQ(D3DXIFF_PNG, info.ImageFileFormat);
    texture->Release();
  }
}

TEST_F(D3DXTextureTest, MipChainOfA256TextureHasNineAveragedLevels) {
  std::vector<BYTE> bmp = ImageFile(256, 256, WriteBmp, D3DFMT_X8R8G8B8);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemory(device, bmp.data(), (UINT)bmp.size(), &texture));
  ASSERT_EQ(9u, texture->GetLevelCount());
  D3DSURFACE_DESC desc;
  // Level 8 is the last of the nine, as 256 halved eight times is 1.
  texture->GetLevelDesc(8, &desc);
  EXPECT_EQ(1u, desc.Width);
  EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format);
  EXPECT_EQ(0x00FF0000u & Texel(texture, 0, 200, 3), 200u << 16);
  // Level 1 pixel (0, 0) averages red 0 and 1, green 0 and 1.
  DWORD level1 = Texel(texture, 1, 0, 0);
  // A byte cannot hold 0.5, so the tolerance lets both 0 and 1 pass, whichever way the filter
  // rounds.
  EXPECT_NEAR(0.5, (level1 >> 16) & 0xFF, 1);
  // The 1 x 1 level is the mean of everything: red and green about 127.5.
  DWORD last = Texel(texture, 8, 0, 0);
  EXPECT_NEAR(127.5, (last >> 16) & 0xFF, 1);
  EXPECT_NEAR(127.5, (last >> 8) & 0xFF, 1);
  texture->Release();
}

TEST_F(D3DXTextureTest, DxtLevelsOfADdsAreCopiedUnchanged) {
  Pixels p;
  p.Resize(8, 8);
  // Red and alpha cycle through 0, 0.5 and 1, so both the colour and the alpha part of the blocks
  // carry varying data.
  for (UINT i = 0; i < 64; ++i) p.rgba[i * 4] = p.rgba[i * 4 + 3] = (i % 3) * 0.5f;
  Surface dxt = EncodeSurface(p, D3DFMT_DXT5);
  std::vector<BYTE> dds;
  ASSERT_EQ(D3D_OK, WriteDds(dxt, dds));
  IDirect3DTexture9* texture = nullptr;
  // D3DX_FROM_FILE takes the level count from the file, which holds a single level, so no smaller
  // levels are generated.
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, dds.data(), (UINT)dds.size(), D3DX_DEFAULT_NONPOW2,
                                                        D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN,
                                                        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                        nullptr, &texture));
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(D3DFMT_DXT5, desc.Format);
  EXPECT_EQ(1u, texture->GetLevelCount());
  D3DLOCKED_RECT lr;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
  // DXT5 stores each 4 x 4 block in 16 bytes, so the 8 x 8 image has two rows of two blocks, 32
  // bytes each. Pitch here steps over a row of blocks, not a row of pixels. Comparing the rows one
  // by one leaves any padding between them out.
  EXPECT_EQ(0, std::memcmp(lr.pBits, dxt.bits.data(), 32));
  EXPECT_EQ(0, std::memcmp(static_cast<BYTE*>(lr.pBits) + lr.Pitch, dxt.bits.data() + 32, 32));
  texture->UnlockRect(0);
  texture->Release();
}

TEST_F(D3DXTextureTest, ColourKeyAndFormatConversion) {
  std::vector<BYTE> bmp = ImageFile(4, 4, WriteBmp, D3DFMT_X8R8G8B8);
  IDirect3DTexture9* texture = nullptr;
  // Pixel (0, 0) is 0xFF000080: keyed to transparent black in A1R5G5B5.
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, bmp.data(), (UINT)bmp.size(), 0, 0, 1, 0,
                                                        D3DFMT_A1R5G5B5, D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE,
                                                        D3DX_FILTER_NONE, 0xFF000080, nullptr, nullptr, &texture));
  D3DLOCKED_RECT lr;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
  // A1R5G5B5 takes two bytes per pixel, so the neighbour (1, 0) starts at byte 2. Its red is 1, so
  // it differs from the key and must keep its alpha, which is the top bit, 0x8000.
  WORD keyed, other;
  std::memcpy(&keyed, lr.pBits, 2);
  std::memcpy(&other, static_cast<BYTE*>(lr.pBits) + 2, 2);
  texture->UnlockRect(0);
  EXPECT_EQ(0, keyed);
  EXPECT_EQ(0x8000, other & 0x8000);
  texture->Release();
}

TEST_F(D3DXTextureTest, SavedJpegIsIdenticalTwiceAndEveryFormatLoadsBack) {
  std::vector<BYTE> png = ImageFile(16, 16, WritePng);
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr));
  ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, png.data(), (UINT)png.size(), nullptr,
                                                    D3DX_DEFAULT, 0, nullptr));
  std::string folder = TestSupport::MakeScratchFolder("d3dx-save");
  std::string windowsFolder = Platform::WindowsPath(folder);
  // Saves through the Windows path and reads the same file back through the host path, returning
  // its raw bytes.
  auto save = [&](const char* name, D3DXIMAGE_FILEFORMAT format) {
    std::string path = windowsFolder + "\\" + name;
    EXPECT_EQ(D3D_OK, D3DXSaveSurfaceToFileA(path.c_str(), format, surface, nullptr, nullptr));
    return TestSupport::ReadFile(folder + "/" + name);
  };
  std::string first = save("a.jpg", D3DXIFF_JPG), second = save("b.jpg", D3DXIFF_JPG);
  // Two empty results would compare equal, so the files must first be shown to hold something.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);

  // The tolerance is the largest difference allowed per colour byte: 0 for the formats that must
  // return the exact colours, 24 for JPEG, which is lossy.
  struct Case {
    const char* name;
    D3DXIMAGE_FILEFORMAT format;
    int tolerance;
  } cases[] = {{"c.bmp", D3DXIFF_BMP, 0}, {"c.png", D3DXIFF_PNG, 0}, {"c.dds", D3DXIFF_DDS, 0},
               {"c.jpg", D3DXIFF_JPG, 24}};
  for (const Case& c : cases) {
    std::string bytes = save(c.name, c.format);
    IDirect3DSurface9* back = nullptr;
    device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &back, nullptr);
    D3DXIMAGE_INFO info;
    // D3DX_FILTER_NONE does no scaling; the image and the surface are both 16 x 16.
    ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromFileInMemory(back, nullptr, nullptr, bytes.data(), (UINT)bytes.size(),
                                                      nullptr, D3DX_FILTER_NONE, 0, &info));
    EXPECT_EQ(c.format, info.ImageFileFormat);
    D3DLOCKED_RECT a, b;
    surface->LockRect(&a, nullptr, D3DLOCK_READONLY);
    back->LockRect(&b, nullptr, D3DLOCK_READONLY);
    // Here x counts bytes, four to a pixel, with alpha at offset 3. Each surface uses its own
    // Pitch, as the two need not match.
    for (UINT y = 0; y < 16; ++y)
      for (UINT x = 0; x < 16 * 4; ++x) {
        if (x % 4 == 3) continue;  // alpha: BMP and JPEG have none
        int va = static_cast<BYTE*>(a.pBits)[y * a.Pitch + x], vb = static_cast<BYTE*>(b.pBits)[y * b.Pitch + x];
        ASSERT_NEAR(va, vb, c.tolerance) << c.name << " " << x << "," << y;
      }
    surface->UnlockRect();
    back->UnlockRect();
    back->Release();
  }
  surface->Release();
}

TEST_F(D3DXTextureTest, LoadSurfaceIntoARectangle) {
  std::vector<BYTE> bmp = ImageFile(2, 2, WriteBmp, D3DFMT_X8R8G8B8);
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr));
  D3DLOCKED_RECT lr;
  surface->LockRect(&lr, nullptr, 0);
  // 16 bytes cover the four pixels of a row; padding beyond them is left alone.
  for (UINT y = 0; y < 4; ++y) std::memset(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, 0x11, 16);
  surface->UnlockRect();
  // Right and bottom are exclusive, so this covers pixels 2 and 3 on both axes, exactly the 2 x 2
  // size of the image.
  RECT dest = {2, 2, 4, 4};
  ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &dest, bmp.data(), (UINT)bmp.size(), nullptr,
                                                    D3DX_FILTER_POINT, 0, nullptr));
  surface->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  DWORD corner, inside;
  std::memcpy(&corner, lr.pBits, 4);
  std::memcpy(&inside, static_cast<BYTE*>(lr.pBits) + 3 * lr.Pitch + 3 * 4, 4);
  surface->UnlockRect();
  EXPECT_EQ(0x11111111u, corner);
  // Surface pixel (3, 3) receives image pixel (1, 1): red 1, green 1, blue 0x80. The top byte is
  // masked off because X8 carries no meaning.
  EXPECT_EQ(0x00010180u, inside & 0x00FFFFFF);
  // Reaches to 5 on a surface 4 pixels wide and high. Such a rectangle is refused, not clipped.
  RECT outside = {3, 3, 5, 5};
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &outside, bmp.data(),
                                                                (UINT)bmp.size(), nullptr, D3DX_DEFAULT, 0, nullptr));
  surface->Release();
}

TEST_F(D3DXTextureTest, ResourcesFilesAndCubes) {
  // The last three bytes are the single pixel, stored blue, green, red: 10, 20, 30 become 0x0A,
  // 0x14, 0x1E and read back as 0x1E140A.
  std::vector<BYTE> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 10, 20, 30};
  // The entry points into tga, which must stay alive and unresized while the table is set. It is
  // looked up below as "picture", so case must not matter.
  const PlatformResourceEntry table[] = {
      {10, nullptr, 0, "PICTURE", tga.data(), tga.data() + tga.size()},
      {0, nullptr, 0, nullptr, nullptr, nullptr},
  };
  Platform::SetResourceTable(table);
  IDirect3DTexture9* texture = nullptr;
  EXPECT_EQ(D3D_OK, D3DXCreateTextureFromResourceA(device, nullptr, "picture", &texture));
  ASSERT_NE(nullptr, texture);
  EXPECT_EQ(0x001E140Au, Texel(texture, 0, 0, 0) & 0xFFFFFF);
  texture->Release();
  texture = nullptr;
  // A resource that cannot be found gives the same code as data that cannot be read; the absent
  // file further down does too.
  EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromResourceA(device, nullptr, "missing", &texture));
  Platform::SetResourceTable(nullptr);

  std::string folder = TestSupport::MakeScratchFolder("d3dx-files");
  TestSupport::WriteFile(folder + "/pic.tga", std::string(tga.begin(), tga.end()));
  std::string path = Platform::WindowsPath(folder) + "\\pic.tga";
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileA(device, path.c_str(), &texture));
  texture->Release();
  EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromFileA(device, (path + "x").c_str(), &texture));

  // A cube from a DDS of six 4 x 4 faces gets a full chain.
  std::vector<BYTE> cube = {'D', 'D', 'S', ' '};
  // The DDS header is 124 bytes, or 31 DWORDs, after the four magic bytes. Elements not set here
  // stay zero, including the mip count at index 6, so the file brings just the top level of each
  // face.
  DWORD header[31] = {124, 0x1007, 4, 4, 0, 0, 0};
  header[18] = 32;
  header[19] = 0x41;
  header[21] = 32;
  // Elements 22 to 25 are the red, green, blue and alpha masks of the 32-bit pixels written below.
  header[22] = 0xFF0000;
  header[23] = 0xFF00;
  header[24] = 0xFF;
  header[25] = 0xFF000000;
  header[26] = 0x1000;
  header[27] = 0xFE00;
  cube.insert(cube.end(), reinterpret_cast<BYTE*>(header), reinterpret_cast<BYTE*>(header) + sizeof(header));
  // Faces follow one another in the D3DCUBEMAP_FACES order, +X, -X, +Y, -Y, +Z, -Z. Each is filled
  // with its index times 40 in blue, which still fits a byte for the last one: 5 * 40 = 200.
  for (int face = 0; face < 6; ++face)
    for (int i = 0; i < 16; ++i) {
      DWORD v = 0xFF000000u | (face * 40);
      cube.insert(cube.end(), reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 4);
    }
  IDirect3DCubeTexture9* cubeTexture = nullptr;
  ASSERT_EQ(D3D_OK, D3DXCreateCubeTextureFromFileInMemory(device, cube.data(), (UINT)cube.size(), &cubeTexture));
  // The sides are 4, 2 and 1.
  EXPECT_EQ(3u, cubeTexture->GetLevelCount());
  D3DLOCKED_RECT lr;
  // Negative Z is face 5, so blue, the first byte, must be 200. Averaging a face of one colour
  // leaves it unchanged, so the value also holds at the smallest level.
  ASSERT_EQ(D3D_OK, cubeTexture->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 2, &lr, nullptr, D3DLOCK_READONLY));
  EXPECT_EQ(200, static_cast<BYTE*>(lr.pBits)[0]);
  cubeTexture->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 2);
  cubeTexture->Release();
  // A readable image that is not a cube map is refused as well.
  EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateCubeTextureFromFileInMemory(device, tga.data(), (UINT)tga.size(), &cubeTexture));
}

TEST_F(D3DXTextureTest, CreateTextureDefaultsAndFilterTexture) {
  IDirect3DTexture9* texture = nullptr;
  // Zero sizes and an unknown format fall back to 256 x 256 in A8R8G8B8, and zero levels asks for
  // the full chain, nine for 256.
  ASSERT_EQ(D3D_OK, D3DXCreateTexture(device, 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, &texture));
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(256u, desc.Width);
  EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
  EXPECT_EQ(9u, texture->GetLevelCount());
  texture->Release();

  ASSERT_EQ(D3D_OK, D3DXCreateTexture(device, 4, 4, 3, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture));
  D3DLOCKED_RECT lr;
  texture->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      // A checkerboard puts two white and two black pixels in each 2 x 2 box, so level 1 is an
      // even grey of about 127.5 and level 2 keeps it.
      DWORD v = (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000;
      std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
    }
  texture->UnlockRect(0);
  // Level 0 is the source, and the levels below it are computed from it. It must be unlocked
  // first.
  ASSERT_EQ(D3D_OK, D3DXFilterTexture(texture, nullptr, 0, D3DX_FILTER_BOX));
  EXPECT_NEAR(128, Texel(texture, 2, 0, 0) & 0xFF, 1);
  texture->Release();
}

}  // namespace

namespace {

// A render target texture in the default pool cannot be locked, so the loader has to get the
// pixels there by another way, and the test must copy them out before it can look at them.
TEST_F(D3DXTextureTest, DefaultPoolTexturesAreFilledThroughSystemMemory) {
  std::vector<BYTE> bmp = ImageFile(4, 4, WriteBmp, D3DFMT_X8R8G8B8);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, bmp.data(), (UINT)bmp.size(), 0, 0, 1,
                                                        D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                        D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture));
  IDirect3DSurface9* level = nullptr;
  IDirect3DSurface9* copy = nullptr;
  // GetSurfaceLevel adds a reference, so level needs its own Release besides the texture's.
  texture->GetSurfaceLevel(0, &level);
  device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  // The destination must be in system memory and match the source in size and format.
  ASSERT_EQ(D3D_OK, device->GetRenderTargetData(level, copy));
  D3DLOCKED_RECT lr;
  copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  DWORD texel;
  std::memcpy(&texel, static_cast<BYTE*>(lr.pBits) + 2 * lr.Pitch + 3 * 4, 4);
  copy->UnlockRect();
  // Pixel (3, 2): red 3, green 2, blue 0x80.
  EXPECT_EQ(0x00030280u, texel & 0x00FFFFFF);
  copy->Release();
  level->Release();
  texture->Release();
}

}  // namespace

namespace {

// DXT5 works in 4 x 4 blocks, so the sides are rounded up to multiples of 4: 30 to 32 and 10 to
// 12. Height shows that this is not rounding to a power of two, which would give 16.
TEST_F(D3DXTextureTest, BlockCompressedTexturesStartAtWholeBlocks) {
  std::vector<BYTE> png = ImageFile(30, 10, WritePng);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, png.data(), (UINT)png.size(), D3DX_DEFAULT_NONPOW2,
                                                        D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED,
                                                        D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture));
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(32u, desc.Width);
  EXPECT_EQ(12u, desc.Height);
  EXPECT_EQ(D3DFMT_DXT5, desc.Format);
  texture->Release();
}

}  // namespace

namespace {

TEST_F(D3DXTextureTest, LoadIntoARectangleOfARenderTargetKeepsTheRest) {
  std::vector<BYTE> bmp = ImageFile(2, 2, WriteBmp, D3DFMT_X8R8G8B8);
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr));
  // A known background, so that pixels outside the rectangle can be told from loaded ones.
  ASSERT_EQ(D3D_OK, device->ColorFill(target, nullptr, 0xFF111111));
  // The target is created as not lockable, so the loader cannot write this part directly, and
  // whatever way it takes must not disturb the pixels around it.
  RECT dest = {2, 2, 4, 4};
  ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromFileInMemory(target, nullptr, &dest, bmp.data(), (UINT)bmp.size(), nullptr,
                                                    D3DX_FILTER_POINT, 0, nullptr));
  IDirect3DSurface9* copy = nullptr;
  device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  ASSERT_EQ(D3D_OK, device->GetRenderTargetData(target, copy));
  D3DLOCKED_RECT lr;
  copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  DWORD corner, inside;
  std::memcpy(&corner, lr.pBits, 4);
  std::memcpy(&inside, static_cast<BYTE*>(lr.pBits) + 3 * lr.Pitch + 3 * 4, 4);
  copy->UnlockRect();
  // Pixel (0, 0) lies outside the rectangle and keeps the fill colour, while (3, 3) takes image
  // pixel (1, 1).
  EXPECT_EQ(0x111111u, corner & 0xFFFFFF);
  EXPECT_EQ(0x010180u, inside & 0xFFFFFF);
  copy->Release();
  target->Release();
}

}  // namespace
