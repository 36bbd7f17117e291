/*
 * Checks the image code by building small DDS, TGA, BMP, PNG and JPEG files in memory and
 * comparing what comes out with known pixels. File bytes go through ReadFile into a File of
 * surfaces, and Decode turns a surface into Pixels, four floats per pixel in the order red, green,
 * blue, alpha. The other way, EncodeSurface makes a surface of a chosen format from Pixels and a
 * writer turns that into file bytes. Further tests cover resampling, colour keys, and damaged or
 * oversized files, which must be refused without large allocations.
 */
#include "d3dx9/Image.h"

#include <d3dx9.h>

#include <gtest/gtest.h>

#include "CountingNew.h"

#include <cstring>
#include <vector>

using namespace D3DXImage;

namespace {

// Low byte first, the order of DDS, TGA and BMP fields: 0x801F is stored as 1F 80.
void Put16(std::vector<BYTE>& v, WORD w) {
  v.push_back(w & 0xFF);
  v.push_back(w >> 8);
}
void Put32(std::vector<BYTE>& v, DWORD d) {
  for (int i = 0; i < 4; ++i) v.push_back((d >> (8 * i)) & 0xFF);
}

// A DDS file of one w x h level per face with the given pixel format words
// (flags, fourCC, bits, r, g, b, a masks) and data.
std::vector<BYTE> Dds(UINT w, UINT h, DWORD pfFlags, DWORD fourCC, DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a,
                      const std::vector<BYTE>& data, DWORD mips = 0, DWORD caps2 = 0) {
  // The magic is followed by 31 words, which make up the 124 bytes given as the header size: 7 up
  // to the mip count, 11 zeros, 8 of pixel format and 5 at the end. A word added or dropped would
  // shift the data.
  std::vector<BYTE> f = {'D', 'D', 'S', ' '};
  Put32(f, 124);
  // The mip count flag is set only when a count is given, so mips = 0 describes a file with no
  // level count.
  Put32(f, 0x1007 | (mips ? 0x20000 : 0));
  // Height comes before width in a DDS header.
  Put32(f, h);
  Put32(f, w);
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, mips);
  for (int i = 0; i < 11; ++i) Put32(f, 0);
  Put32(f, 32);
  Put32(f, pfFlags);
  Put32(f, fourCC);
  Put32(f, bits);
  Put32(f, r);
  Put32(f, g);
  Put32(f, b);
  Put32(f, a);
  Put32(f, 0x1000);
  Put32(f, caps2);
  for (int i = 0; i < 3; ++i) Put32(f, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Reads a file and decodes only face 0, level 0; callers that need another face or level take the
// File through fileOut. It returns a value, so it cannot use ASSERT, and the check for empty
// surfaces keeps a failed read from reaching At.
Pixels DecodeFile(const std::vector<BYTE>& bytes, File* fileOut = nullptr) {
  File file;
  EXPECT_EQ(D3D_OK, ReadFile(bytes.data(), (UINT)bytes.size(), file));
  Pixels pixels;
  if (!file.surfaces.empty()) Decode(file.At(0, 0), pixels);
  if (fileOut) *fileOut = file;
  return pixels;
}

// Packs one pixel as 0xAARRGGBB, rounding to nearest: 0.5 gives 127.5 + 0.5 = 128, or 0x80.
// Nothing is clamped, so the channels must lie in 0..1.
DWORD Argb(const Pixels& p, UINT x, UINT y) {
  const float* c = p.At(x, y);
  auto q = [](float v) { return (DWORD)(v * 255.0f + 0.5f); };
  return (q(c[3]) << 24) | (q(c[0]) << 16) | (q(c[1]) << 8) | q(c[2]);
}

const DWORD kFourCC = 0x4, kRgb = 0x40, kAlphaPixels = 0x1;

TEST(D3DXImageDds, DxtBlocksDecodeToKnownColours) {
  // Colour part: red and blue end points; texels 0..3 use indices 0..3.
  std::vector<BYTE> colour = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  // Index byte 0xE4 read from its low bits gives 0, 1, 2, 3 across each row. Index 2 mixes two
  // parts red with one part blue, 0xAA0055. DXT3 alpha is one nibble per texel, low first, so F0
  // 08 gives 0, F, 8, 0. DXT5 packs 3-bit indices between end points 255 and 0; texel 2 has index
  // 2, which is 6 * 255 / 7 = 218, or 0xDA.
  struct Case {
    const char* fourCC;
    std::vector<BYTE> block;
    DWORD texel[4];
  } cases[] = {
      {"DXT1", colour, {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA}},
      // Three-colour mode (blue first): index 3 is transparent black.
      {"DXT1", {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4}, {0xFF0000FF, 0xFFFF0000, 0xFF80007F, 0x00000000}},
      {"DXT3", {0xF0, 0x08, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
       {0x00FF0000, 0xFF0000FF, 0x88AA0055, 0x005500AA}},
      {"DXT5", {0xFF, 0x00, 0x88, 0x00, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
       {0xFFFF0000, 0x000000FF, 0xDAAA0055, 0xFF5500AA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourCC);
    DWORD fourCC = MAKEFOURCC(c.fourCC[0], c.fourCC[1], c.fourCC[2], c.fourCC[3]);
    File file;
    Pixels p = DecodeFile(Dds(4, 4, kFourCC, fourCC, 0, 0, 0, 0, 0, c.block), &file);
    // For the DXT formats the D3DFORMAT value is the four-character code itself.
    EXPECT_EQ((D3DFORMAT)fourCC, file.info.Format);
    for (UINT x = 0; x < 4; ++x) {
      DWORD got = Argb(p, x, 0);
      // Compares channel by channel with a tolerance of 1, since the mixed colours are fractions
      // that may round either way.
      for (int ch = 0; ch < 32; ch += 8)
        EXPECT_NEAR((int)((c.texel[x] >> ch) & 0xFF), (int)((got >> ch) & 0xFF), 1) << std::hex << got;
    }
  }
}

TEST(D3DXImageDds, MaskedFormatsMipsAndCubes) {
  // A 2 x 2 X8R8G8B8 with its 1 x 1 level.
  std::vector<BYTE> data = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 10, 20, 30, 0, 7, 7, 7, 0};
  File file;
  // Each pixel is stored blue first, so 10, 20, 30 reads as 0x1E140A. The format has no alpha, and
  // its fourth byte of 0 must still decode as opaque.
  Pixels p = DecodeFile(Dds(2, 2, kRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, data, 2), &file);
  EXPECT_EQ(D3DFMT_X8R8G8B8, file.info.Format);
  EXPECT_EQ(2u, file.info.MipLevels);
  EXPECT_EQ(0xFFFF0000u, Argb(p, 0, 0));
  EXPECT_EQ(0xFF1E140Au, Argb(p, 1, 1));
  EXPECT_EQ(1u, file.At(0, 1).width);

  // Masks of no Direct3D format (B5G5R5A1 order) are converted.
  std::vector<BYTE> odd;
  // The pixel is 0x801F. Under the masks passed below, its low five bits are red and its top bit
  // is alpha, hence opaque red.
  Put16(odd, 0x001F | 0x8000);
  odd.push_back(0);
  odd.push_back(0);
  p = DecodeFile(Dds(1, 1, kRgb | kAlphaPixels, 0, 16, 0x1F, 0x3E0, 0x7C00, 0x8000, odd), &file);
  EXPECT_EQ(D3DFMT_A8R8G8B8, file.info.Format);
  EXPECT_EQ(0xFFFF0000u, Argb(p, 0, 0));

  // A cube of six 1 x 1 A8R8G8B8 faces.
  std::vector<BYTE> faces;
  // The blue channel carries the face number, so decoding face 5 as 0xFF000005 shows that the
  // faces keep their order.
  for (int i = 0; i < 6; ++i) Put32(faces, 0xFF000000u | i);
  D3DXIMAGE_INFO info;
  std::vector<BYTE> cube = Dds(1, 1, kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, faces, 0, 0xFE00);
  ASSERT_EQ(D3D_OK, D3DXGetImageInfoFromFileInMemory(cube.data(), (UINT)cube.size(), &info));
  EXPECT_EQ(D3DRTYPE_CUBETEXTURE, info.ResourceType);
  DecodeFile(cube, &file);
  ASSERT_EQ(6u, file.faces);
  Decode(file.At(5, 0), p);
  EXPECT_EQ(0xFF000005u, Argb(p, 0, 0));

  // Truncated data is refused.
  std::vector<BYTE> cut = Dds(4, 4, kFourCC, MAKEFOURCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0, {1, 2, 3});
  // One 4 x 4 DXT5 block takes 16 bytes, and only 3 follow the header.
  EXPECT_EQ(D3DXERR_INVALIDDATA, ReadFile(cut.data(), (UINT)cut.size(), file));
}

// Builds an 18-byte header with no identifier and no colour map, then the data. The tests use type
// 2 for raw pixels, type 10 for run-length packets, and descriptor bit 0x20 for rows stored from
// the top.
std::vector<BYTE> Tga(BYTE type, BYTE bits, BYTE descriptor, UINT w, UINT h, const std::vector<BYTE>& data) {
  std::vector<BYTE> f = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(f, (WORD)w);
  Put16(f, (WORD)h);
  f.push_back(bits);
  f.push_back(descriptor);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST(D3DXImageTga, BothOriginsAndRunLengthGiveTheSamePicture) {
  // Rows top to bottom: (red, green), (blue, white), stored as B G R.
  std::vector<BYTE> top = {0, 0, 255, 0, 255, 0}, bottom = {255, 0, 0, 255, 255, 255};
  // The same two rows in both orders; the descriptor tells the reader which row comes first.
  std::vector<BYTE> topDown = top, bottomUp = bottom;
  topDown.insert(topDown.end(), bottom.begin(), bottom.end());
  bottomUp.insert(bottomUp.end(), top.begin(), top.end());
  // Run-length, 32 bits, bottom-up: a run of two blues... as raw packets.
  std::vector<BYTE> rle = {0x01, 255, 0, 0, 200, 255, 255, 255, 200, 0x01, 0, 0, 255, 200, 0, 255, 0, 200};
  const std::vector<BYTE> files[] = {Tga(2, 24, 0x20, 2, 2, topDown), Tga(2, 24, 0x00, 2, 2, bottomUp),
                                     Tga(10, 32, 0x08, 2, 2, rle)};
  for (const auto& f : files) {
    File file;
    Pixels p = DecodeFile(f, &file);
    EXPECT_EQ(D3DXIFF_TGA, file.info.ImageFileFormat);
    // Alpha is masked off because the run-length file stores 200, while the 24-bit files have no
    // alpha.
    EXPECT_EQ(0xFF0000u, Argb(p, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(0x00FF00u, Argb(p, 1, 0) & 0xFFFFFF);
    EXPECT_EQ(0x0000FFu, Argb(p, 0, 1) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, Argb(p, 1, 1) & 0xFFFFFF);
  }
  // A run packet repeats its one pixel.
  Pixels run = DecodeFile(Tga(10, 24, 0x20, 2, 1, {0x81, 1, 2, 3}));
  EXPECT_EQ(0xFF030201u, Argb(run, 0, 0));
  EXPECT_EQ(0xFF030201u, Argb(run, 1, 0));
  File file;
  DecodeFile(files[2], &file);
  EXPECT_EQ(D3DFMT_A8R8G8B8, file.info.Format);
  EXPECT_EQ(D3DFMT_R8G8B8, [&] { DecodeFile(files[0], &file); return file.info.Format; }());
}

// Red grows with x, green with y, and alpha, when wanted, along the diagonal from 0 to 1. Both
// sides must be at least 2, or the divisions by w - 1 and h - 1 are by zero.
Pixels Gradient(UINT w, UINT h, bool alpha) {
  Pixels p;
  p.Resize(w, h);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      float* c = p.At(x, y);
      c[0] = (float)x / (w - 1);
      c[1] = (float)y / (h - 1);
      c[2] = 0.5f;
      c[3] = alpha ? (float)(x + y) / (w + h - 2) : 1.0f;
    }
  return p;
}

// Sends a gradient through each writer and back through ReadFile.
TEST(D3DXImageFiles, RoundTripsThroughEachWriter) {
  struct Case {
    const char* name;
    HRESULT (*write)(const Surface&, std::vector<BYTE>&);
    D3DFORMAT format;
    D3DXIMAGE_FILEFORMAT fileFormat;
    int tolerance;
  } cases[] = {
      {"BMP", WriteBmp, D3DFMT_X8R8G8B8, D3DXIFF_BMP, 0},
      {"PNG", WritePng, D3DFMT_A8R8G8B8, D3DXIFF_PNG, 0},
      {"PNG without alpha", WritePng, D3DFMT_R5G6B5, D3DXIFF_PNG, 0},
      {"DDS", WriteDds, D3DFMT_A4R4G4B4, D3DXIFF_DDS, 0},
      {"JPEG", WriteJpeg, D3DFMT_X8R8G8B8, D3DXIFF_JPG, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference is the decoded surface, not the gradient, so the rounding done by a format
    // such as R5G6B5 is not blamed on the writer.
    Surface source = EncodeSurface(Gradient(16, 8, HasAlpha(c.format)), c.format);
    Pixels expected;
    Decode(source, expected);
    std::vector<BYTE> bytes;
    ASSERT_EQ(D3D_OK, c.write(source, bytes));
    File file;
    Pixels p = DecodeFile(bytes, &file);
    EXPECT_EQ(c.fileFormat, file.info.ImageFileFormat);
    ASSERT_EQ(16u, p.width);
    ASSERT_EQ(8u, p.height);
    for (UINT y = 0; y < 8; ++y)
      for (UINT x = 0; x < 16; ++x)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_NEAR(expected.At(x, y)[ch] * 255, p.At(x, y)[ch] * 255, c.tolerance + 0.51) << x << "," << y;
  }
}

// Neither 33 nor 17 is a multiple of 8, so the picture also has partly filled blocks at its right
// and bottom edges, whose filling must not vary between runs.
TEST(D3DXImageFiles, JpegOutputIsDeterministic) {
  Surface source = EncodeSurface(Gradient(33, 17, false), D3DFMT_X8R8G8B8);
  std::vector<BYTE> first, second;
  ASSERT_EQ(D3D_OK, WriteJpeg(source, first));
  ASSERT_EQ(D3D_OK, WriteJpeg(source, second));
  EXPECT_EQ(first, second);
}

// Three inputs start with a real signature but stop soon after, and the last matches none. Both
// ReadFile and the public info call must refuse them.
TEST(D3DXImageFiles, GarbageIsInvalidData) {
  const std::vector<BYTE> inputs[] = {
      {'B', 'M', 1, 2, 3}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}, {0xFF, 0xD8, 0xFF, 0xE0, 0}, {1, 2, 3}};
  for (const auto& bytes : inputs) {
    File file;
    EXPECT_EQ(D3DXERR_INVALIDDATA, ReadFile(bytes.data(), (UINT)bytes.size(), file));
    D3DXIMAGE_INFO info;
    EXPECT_TRUE(FAILED(D3DXGetImageInfoFromFileInMemory(bytes.data(), (UINT)bytes.size(), &info)));
  }
}

TEST(D3DXImageConvert, DxtEncoderKeepsRepresentableColours) {
  Pixels p;
  p.Resize(8, 4);
  // Two 4 x 4 blocks, the left red and the right blue, with even columns transparent and odd ones
  // opaque. Each block holds one colour, which the end points can store exactly.
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 8; ++x) {
      float* c = p.At(x, y);
      bool left = x < 4;
      c[0] = left ? 1.0f : 0.0f;
      c[1] = 0.0f;
      c[2] = left ? 0.0f : 1.0f;
      c[3] = (x % 2) ? 1.0f : 0.0f;
    }
  struct Case {
    D3DFORMAT format;
    int alphaTolerance;
  } cases[] = {{D3DFMT_DXT1, 0}, {D3DFMT_DXT3, 0}, {D3DFMT_DXT5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Surface s = EncodeSurface(p, c.format);
    // Two blocks at 8 bytes each for DXT1 and 16 for the others.
    EXPECT_EQ(c.format == D3DFMT_DXT1 ? 16u : 32u, s.bits.size());
    Pixels back;
    Decode(s, back);
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 8; ++x) {
        const float* a = p.At(x, y);
        const float* b = back.At(x, y);
        EXPECT_NEAR(a[3], b[3], 0.01f);
        // Colour is compared only where the pixel is opaque, since DXT1 turns a transparent texel
        // black.
        if (a[3] > 0.5f) {
          for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(a[ch], b[ch], 0.01f) << x << "," << y;
        }
      }
  }
}

// Halves the row 0, 0.25, 0.5, 1. Box averages pairs: (0 + 0.25) / 2 = 0.125 and (0.5 + 1) / 2 =
// 0.75. Point takes texels 1 and 3, where the centres of the two outputs fall. None copies without
// scaling, so it gives the first two texels. Adding the dither flag must not alter the result.
TEST(D3DXImageConvert, ResampleFilters) {
  Pixels src;
  src.Resize(4, 1);
  const float values[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  for (UINT x = 0; x < 4; ++x) std::fill(src.At(x, 0), src.At(x, 0) + 4, values[x]);
  struct Case {
    DWORD filter;
    float out[2];
  } cases[] = {
      {D3DX_FILTER_POINT, {0.25f, 1.0f}},
      {D3DX_FILTER_BOX, {0.125f, 0.75f}},
      {D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, {0.125f, 0.75f}},
      {D3DX_FILTER_LINEAR, {0.125f, 0.75f}},
      {D3DX_FILTER_NONE, {0.0f, 0.25f}},
  };
  for (const Case& c : cases) {
    Pixels dst;
    dst.Resize(2, 1);
    Resample(src, dst, c.filter);
    EXPECT_FLOAT_EQ(c.out[0], dst.At(0, 0)[0]) << c.filter;
    EXPECT_FLOAT_EQ(c.out[1], dst.At(1, 0)[0]) << c.filter;
  }
  Pixels next;
  NextMipLevel(src, next, D3DX_FILTER_BOX);
  EXPECT_EQ(2u, next.width);
  // A height of 1 stays 1 while the width halves.
  EXPECT_EQ(1u, next.height);
}

TEST(D3DXImageConvert, ColorKeyMakesMatchingPixelsTransparentBlack) {
  Pixels p;
  p.Resize(2, 1);
  const float magenta[4] = {1, 0, 1, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
  std::copy(magenta, magenta + 4, p.At(0, 0));
  std::copy(grey, grey + 4, p.At(1, 0));
  // The key is 0xAARRGGBB and matches the magenta pixel, which loses its colour as well as its
  // alpha. The grey one must stay untouched.
  ApplyColorKey(p, 0xFFFF00FF);
  EXPECT_EQ(0u, Argb(p, 0, 0));
  EXPECT_EQ(0xFF808080u, Argb(p, 1, 0));
}

// A PNG chunk: length, type, data and the CRC of type and data.
void PutPngChunk(std::vector<BYTE>& f, const char* type, const std::vector<BYTE>& data) {
  // PNG numbers are stored high byte first. The length counts the data alone, without the type.
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(BYTE(data.size() >> shift));
  std::vector<BYTE> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  DWORD crc = 0xFFFFFFFF;
  for (BYTE byte : typed) {
    crc ^= byte;
    // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
    // applied only when a set bit is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFF;
  f.insert(f.end(), typed.begin(), typed.end());
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(BYTE(crc >> shift));
}

// Headers that claim far more pixels than their data holds (or than the
// largest texture, for compressed files) are refused before the pixels are
// allocated; allocations above 64 MiB fail in this test.
TEST(D3DXImageFiles, SizesAreCheckedAgainstTheDataBeforeAllocating) {
  std::vector<BYTE> bmp = {'B', 'M'};
  // These six words follow the two-letter mark, which puts the width at byte 18 and the height at
  // byte 22, the offsets patched below.
  for (DWORD word : {0u, 0u, 54u, 40u, 0x7FFFFFFFu, 0x7FFFFFFFu}) Put32(bmp, word);
  Put16(bmp, 1);
  Put16(bmp, 32);
  for (int i = 0; i < 6; ++i) Put32(bmp, 0);
  std::vector<BYTE> bmpUpsideDown = bmp;
  for (int i = 0; i < 4; ++i) bmpUpsideDown[22 + i] = i == 3 ? 0x80 : 0;  // height INT32_MIN
  bmpUpsideDown[18] = 1;
  bmpUpsideDown[19] = bmpUpsideDown[20] = bmpUpsideDown[21] = 0;  // width 1
  bmpUpsideDown.resize(bmpUpsideDown.size() + 64, 0);

  // A JPEG of 8 x 8 whose frame header then claims 60000 x 60000.
  std::vector<BYTE> jpeg;
  ASSERT_EQ(D3D_OK, WriteJpeg(EncodeSurface(Gradient(8, 8, false), D3DFMT_X8R8G8B8), jpeg));
  // Starts after the two-byte start marker and looks for the frame header FF C0. After it come two
  // length bytes and one of precision, so the height is at +5 and the width at +7.
  for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = jpeg[at + 7] = 0xEA;  // 0xEA60: 60000
      jpeg[at + 6] = jpeg[at + 8] = 0x60;
      break;
    }
  }
  std::vector<BYTE> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The chunks carry correct CRCs, so a wrong checksum cannot be what gets the file refused. The
  // size claims 40,000,000,000 bytes of pixels against an 8-byte IDAT.
  PutPngChunk(png, "IHDR", {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0});  // 100000 x 100000 RGBA
  PutPngChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  PutPngChunk(png, "IEND", {});

  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
  };
  // Several sizes would slip through 32-bit arithmetic: 65536 x 65536 wraps to 0, and 0xFFFFFFFF +
  // 3, as used in counting blocks, wraps to 2. The 9000-wide TGA has enough data, since 400 bytes
  // make 100 packets of 128 pixels; only its width is too large.
  const Case cases[] = {
      {"TGA raw 65535 x 65535, header only", Tga(2, 32, 0, 65535, 65535, {})},
      {"TGA run-length 65535 x 65535, a few packets", Tga(10, 32, 0, 65535, 65535, std::vector<BYTE>(100, 0xFF))},
      {"TGA run-length wider than the largest texture", Tga(10, 24, 0, 9000, 1, std::vector<BYTE>(400, 0xFF))},
      {"BMP 0x7FFFFFFF square", bmp},
      {"BMP bottom row INT32_MIN", bmpUpsideDown},
      {"DDS L8 65536 square", Dds(65536, 65536, 0x20000, 0, 8, 0xFF, 0, 0, 0, std::vector<BYTE>(64))},
      {"DDS odd mask 65536 square", Dds(65536, 65536, 0x40, 0, 8, 0x0F, 0x30, 0xC0, 0, std::vector<BYTE>(64))},
      {"DDS DXT1 0xFFFFFFFF square", Dds(0xFFFFFFFF, 0xFFFFFFFF, 4, MAKEFOURCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0,
                                         std::vector<BYTE>(64))},
      {"DDS four-character code 0x80000000", Dds(1, 1, 4, 0x80000000u, 0, 0, 0, 0, 0, std::vector<BYTE>(64))},
      {"DDS four-character code 0xFFFFFFFF", Dds(1, 1, 4, 0xFFFFFFFFu, 0, 0, 0, 0, 0, std::vector<BYTE>(64))},
      {"JPEG 60000 square", jpeg},
      {"PNG 100000 square", png},
  };
  TestSupport::SetAllocationLimit(64 << 20);
  for (const Case& c : cases) {
    File file;
    // EXPECT instead of ASSERT, so a failing case does not leave the test before the limit is
    // reset below.
    EXPECT_EQ(D3DXERR_INVALIDDATA, ReadFile(c.bytes.data(), (UINT)c.bytes.size(), file)) << c.name;
  }
  TestSupport::SetAllocationLimit(0);
}

TEST(D3DXImageDds, LevelsPastTheChainStayOnePixel) {
  // 40 levels of a 2 x 2 L8 file: 4 bytes, then 39 of one byte.
  File file;
  const std::vector<BYTE> dds = Dds(2, 2, 0x20000, 0, 8, 0xFF, 0, 0, 0, std::vector<BYTE>(4 + 39, 7), 40);
  ASSERT_EQ(D3D_OK, ReadFile(dds.data(), (UINT)dds.size(), file));
  ASSERT_EQ(40u, file.surfaces.size());
  EXPECT_EQ(2u, file.surfaces[0].width);
  // A 2 x 2 picture reaches 1 x 1 at level 1 and must stay there. Levels of 32 and more matter
  // too, since C++ leaves a 32-bit shift by that much undefined.
  for (UINT level = 1; level < 40; ++level) {
    EXPECT_EQ(1u, file.surfaces[level].width) << level;
    EXPECT_EQ(1u, file.surfaces[level].height) << level;
  }
}

}  // namespace
