/*
 * Checks the pixel codec, the copying of texture levels and the derivation of alpha from colour.
 * The codec tests work on a raw row of bytes; the others fill MemoryTexture levels, call the
 * function and compare the bytes directly. Memory that has not been written holds 0xEE, which
 * exposes stray writes as well as missing ones.
 */
#include "Log.h"
#include "MemoryTexture.h"
#include "PixelTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Searches the whole log text, so a matching message from earlier in it counts too.
bool LogHas(const std::string& text) { return MainLog->GetText().find(text) != std::string::npos; }

// The pixel is decoded first and then encoded over in place, so the expected bytes can depend on
// what was there before.
struct CodecCase {
  D3DFORMAT format;
  std::vector<BYTE> pixel;
  D3DXCOLOR decoded;
  D3DXCOLOR toEncode;
  std::vector<BYTE> encoded;  // the pixel above after encoding
};

// Low byte first, the order a 16-bit pixel has in memory.
std::vector<BYTE> Word(WORD w) { return {(BYTE)(w & 0xFF), (BYTE)(w >> 8)}; }

TEST(PixelToolsCodec, DecodeAndEncodeEachFormat) {
  const float k = 1.0f / 255;
  // Encoding truncates: 0.5 * 255 is 127.5 and becomes 127, and 0.5 * 63 becomes 31. It also
  // leaves the stored alpha or unused bits alone: 0x5A3C encoded with {1, 0, 0.5, 0} gives 0x5F07,
  // where the top 5 survives an alpha of 0. Decoding gives alpha 0 for formats without an alpha
  // channel, except X8R8G8B8, which returns its fourth byte.
  const CodecCase cases[] = {
      {D3DFMT_A8R8G8B8, {0x40, 0x80, 0xFF, 0x20}, {1, 128 * k, 64 * k, 32 * k}, {1, 0.5f, 0.25f, 0}, {63, 127, 255, 0x20}},
      {D3DFMT_X8R8G8B8, {0x40, 0x80, 0xFF, 0x20}, {1, 128 * k, 64 * k, 32 * k}, {0, 1, 0, 1}, {0, 255, 0, 0x20}},
      {D3DFMT_R8G8B8, {0x10, 0x20, 0x30}, {0x30 * k, 0x20 * k, 0x10 * k, 0}, {1, 0, 0.5f, 1}, {127, 0, 255}},
      {D3DFMT_R5G6B5, Word(0xF800 | (32 << 5) | 16), {1, 32 / 63.0f, 16 / 31.0f, 0}, {1, 0.5f, 0.5f, 1},
       Word((31 << 11) | (31 << 5) | 15)},
      {D3DFMT_A1R5G5B5, Word(0x8000 | (31 << 10) | 31), {1, 0, 1, 1}, {0, 1, 0, 0}, Word(0x8000 | (31 << 5))},
      {D3DFMT_X1R5G5B5, Word(0x0000 | (15 << 5)), {0, 15 / 31.0f, 0, 0}, {0, 0, 1, 1}, Word(31)},
      {D3DFMT_A4R4G4B4, Word(0x5A3C), {10 / 15.0f, 3 / 15.0f, 12 / 15.0f, 5 / 15.0f}, {1, 0, 0.5f, 0}, Word(0x5F07)},
      {D3DFMT_X4R4G4B4, Word(0xF00F), {0, 0, 1, 1}, {0, 1, 0, 0}, Word(0xF0F0)},
      {D3DFMT_A8R3G3B2, Word(0x80E3), {1, 0, 1, 128 * k}, {0.5f, 0.5f, 0.5f, 0}, Word(0x806D)},
      {D3DFMT_V8U8, {0x80, 0xFF}, {128 * k, 1, 0, 0}, {0.5f, 1, 1, 1}, {127, 255}},
      {D3DFMT_L6V5U5, Word((63 << 10) | 31), {1, 0, 1, 0}, {0, 1, 0.5f, 1}, Word((31 << 10) | (31 << 5))},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.format);
    // Column 1 starts one pixel size into the row. A two-byte pixel takes bytes 2 and 3, leaving
    // guards on both sides; a four-byte pixel ends exactly at byte 8.
    std::vector<BYTE> row(8, 0xEE);
    std::copy(c.pixel.begin(), c.pixel.end(), row.begin() + c.pixel.size());  // column 1
    // No expected channel is -1, so a channel that DecodePixel fails to set is noticed.
    D3DXCOLOR color(-1, -1, -1, -1);
    DecodePixel(row.data(), c.format, 1, color);
    EXPECT_FLOAT_EQ(c.decoded.r, color.r);
    EXPECT_FLOAT_EQ(c.decoded.g, color.g);
    EXPECT_FLOAT_EQ(c.decoded.b, color.b);
    EXPECT_FLOAT_EQ(c.decoded.a, color.a);

    EncodePixel(row.data(), c.format, 1, c.toEncode);
    EXPECT_EQ(c.encoded, std::vector<BYTE>(row.begin() + c.pixel.size(), row.begin() + 2 * c.pixel.size()));
    // Neighbouring bytes are untouched.
    for (size_t i = 0; i < c.pixel.size(); ++i) EXPECT_EQ(0xEE, row[i]);
    for (size_t i = 2 * c.pixel.size(); i < row.size(); ++i) EXPECT_EQ(0xEE, row[i]);
  }
}

TEST(PixelToolsCodec, UnknownFormatsChangeNothing) {
  BYTE pixel[4] = {1, 2, 3, 4};
  D3DXCOLOR color(0.1f, 0.2f, 0.3f, 0.4f);
  // The colour is passed in and out: an unsupported format must leave the caller's value rather
  // than zero it.
  DecodePixel(pixel, D3DFMT_L8, 0, color);
  EXPECT_EQ(D3DXCOLOR(0.1f, 0.2f, 0.3f, 0.4f), color);
  EncodePixel(pixel, D3DFMT_DXT1, 0, color);
  EXPECT_EQ(1, pixel[0]);
  EXPECT_EQ(4, pixel[3]);
}

// The colour bytes vary with x and y, so a pixel copied to the wrong place usually shows. Pixel
// (1, 1) holds 10, 10, 2 and the given alpha.
void FillArgb(MemorySurface& s, BYTE alpha) {
  for (UINT y = 0; y < s.desc.Height; ++y)
    for (UINT x = 0; x < s.desc.Width; ++x) {
      BYTE* p = s.Row(y) + x * 4;
      p[0] = (BYTE)(x * 10);
      p[1] = (BYTE)(y * 10);
      p[2] = (BYTE)(x + y);
      p[3] = alpha;
    }
}

TEST(PixelToolsCopy, SameFormatCopiesColourAndKeepsDestinationAlpha) {
  MemoryTexture src(4, 4, 2, D3DFMT_A8R8G8B8), dst(4, 4, 2, D3DFMT_A8R8G8B8);
  for (UINT level = 0; level < 2; ++level) {
    FillArgb(src.Level(level), 0x11);
    FillArgb(dst.Level(level), 0x77);
    // Replaces the colour just filled in with zeros, as otherwise the destination would match the
    // source before any copy. With no guard bytes, offset modulo 4 equal to 3 is the alpha byte.
    for (BYTE& b : dst.Level(level).bytes) b = (&b - dst.Level(level).bytes.data()) % 4 == 3 ? 0x77 : 0;
  }
  EXPECT_TRUE(CopyTextureLevels(&dst, &src));
  for (UINT level = 0; level < 2; ++level)
    for (size_t i = 0; i < src.Level(level).bytes.size(); ++i)
      EXPECT_EQ(i % 4 == 3 ? 0x77 : src.Level(level).bytes[i], dst.Level(level).bytes[i]) << i;
}

TEST(PixelToolsCopy, SmallerSourceFillsTopLeftAndFails) {
  MemoryTexture src(4, 4, 1, D3DFMT_X8R8G8B8), dst(8, 8, 1, D3DFMT_X8R8G8B8);
  FillArgb(src.Level(0), 0);
  // The result is false because the destination is not fully covered, yet the shared 4x4 corner is
  // still written.
  EXPECT_FALSE(CopyTextureLevels(&dst, &src));
  MemorySurface& d = dst.Level(0);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) {
      const BYTE* p = d.Row(y) + x * 4;
      if (x < 4 && y < 4) {
        EXPECT_EQ(src.Level(0).Row(y)[x * 4 + 2], p[2]);
      } else {
        EXPECT_EQ(0xEE, p[2]) << x << "," << y;
      }
    }
}

TEST(PixelToolsCopy, BlockCompressedSourceIsRefused) {
  MemoryTexture src(4, 4, 1, D3DFMT_DXT5), dst(4, 4, 1, D3DFMT_A8R8G8B8);
  // The snapshot is all 0xEE, so a partial copy before the refusal would show.
  std::vector<BYTE> before = dst.Level(0).bytes;
  EXPECT_FALSE(CopyTextureLevels(&dst, &src));
  EXPECT_TRUE(LogHas("FAILED to read info from DXT texture!\n"));
  EXPECT_EQ(before, dst.Level(0).bytes);
}

TEST(PixelToolsCopy, LockFailuresAndLevelCountsFailButCopyTheRest) {
  MemoryTexture src(4, 4, 3, D3DFMT_A8R8G8B8), dst(4, 4, 2, D3DFMT_A8R8G8B8);
  FillArgb(src.Level(0), 0);
  FillArgb(src.Level(1), 0);
  // Level 0 cannot be written, but level 1 must still be copied. The level counts differ as well,
  // 3 against 2, so the false result has two causes here.
  dst.Level(0).failLock = true;
  EXPECT_FALSE(CopyTextureLevels(&dst, &src));
  EXPECT_TRUE(LogHas("FAILED to lock destination texture!\n"));
  // Byte 6 of row 1 is the red of pixel (1, 1), which is 2 in the source and 0xEE in an uncopied
  // level.
  EXPECT_EQ(src.Level(1).Row(1)[6], dst.Level(1).Row(1)[6]);

  // Equal level counts this time, so the failed source lock alone must make the copy return false.
  MemoryTexture same(4, 4, 3, D3DFMT_A8R8G8B8);
  src.Level(2).failLock = true;
  EXPECT_FALSE(CopyTextureLevels(&same, &src));
  EXPECT_TRUE(LogHas("FAILED to lock source texture!\n"));
}

TEST(PixelToolsCopy, ThreeBytePixelsNeverTouchTheGuardBytes) {
  const UINT guard = 5;
  MemoryTexture src(3, 2, 1, D3DFMT_A8R8G8B8), dst(3, 2, 1, D3DFMT_R8G8B8, guard);
  FillArgb(src.Level(0), 0x55);
  EXPECT_TRUE(CopyTextureLevels(&dst, &src));
  MemorySurface& d = dst.Level(0);
  for (UINT y = 0; y < 2; ++y) {
    for (UINT x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(src.Level(0).Row(y)[x * 4 + c], d.Row(y)[x * 3 + c]);
    // Three pixels of three bytes end at byte 8; writing the last one as four bytes would damage
    // byte 9.
    for (UINT i = 9; i < 9 + guard; ++i) EXPECT_EQ(0xEE, d.Row(y)[i]);
  }
  // And back: an R8G8B8 source read with its own layout.
  MemoryTexture back(3, 2, 1, D3DFMT_X8R8G8B8);
  EXPECT_TRUE(CopyTextureLevels(&back, &dst));
  // Byte 10 is the red of pixel (2, 1), which is 3, now carried through both layouts.
  EXPECT_EQ(src.Level(0).Row(1)[2 * 4 + 2], back.Level(0).Row(1)[2 * 4 + 2]);
  // This format has no alpha to store, and the pass must not put any into the guard bytes.
  AlphaFromLuminance(&dst);
  for (UINT y = 0; y < 2; ++y)
    for (UINT i = 9; i < 9 + guard; ++i) EXPECT_EQ(0xEE, d.Row(y)[i]);
}

TEST(PixelToolsAlpha, ThirtyTwoBitAlphaIsTheMeanOfTheChannels) {
  struct Case {
    // Listed as r, g, b, whereas the bytes in memory run b, g, r, alpha. Pure red gives (255 + 0 +
    // 0) / 3 = 85.
    BYTE r, g, b, alpha;
  } cases[] = {{255, 0, 0, 85}, {255, 255, 255, 255}, {128, 128, 128, 128}, {0, 0, 0, 0}, {0, 255, 0, 85}};
  MemoryTexture tex(5, 1, 1, D3DFMT_A8R8G8B8);
  for (UINT i = 0; i < 5; ++i) {
    BYTE* p = tex.Level(0).Row(0) + i * 4;
    p[0] = cases[i].b;
    p[1] = cases[i].g;
    p[2] = cases[i].r;
    // 0x33 is none of the expected values, so each alpha has to be rewritten.
    p[3] = 0x33;
  }
  AlphaFromLuminance(&tex);
  for (UINT i = 0; i < 5; ++i) {
    const BYTE* p = tex.Level(0).Row(0) + i * 4;
    EXPECT_EQ(cases[i].alpha, p[3]) << i;
    EXPECT_EQ(cases[i].r, p[2]);
  }
}

TEST(PixelToolsAlpha, SixteenBitFormats) {
  // Only pure white becomes opaque in A1R5G5B5; the bit is cleared elsewhere.
  MemoryTexture a1(3, 1, 2, D3DFMT_A1R5G5B5);
  // White with its alpha bit clear, a near-white whose red is 30 instead of 31, and pure blue. The
  // last two start with the bit set, so clearing is tested as well as setting.
  WORD in[3] = {0x7FFF, (WORD)(0x8000 | (30 << 10) | (31 << 5) | 31), 0x8000 | 31};
  for (UINT i = 0; i < 3; ++i) std::memcpy(a1.Level(0).Row(0) + i * 2, &in[i], 2);
  AlphaFromLuminance(&a1);
  WORD out[3];
  std::memcpy(out, a1.Level(0).Row(0), 6);
  EXPECT_EQ(0xFFFF, out[0]);
  EXPECT_EQ((30 << 10) | (31 << 5) | 31, out[1]);
  EXPECT_EQ(31, out[2]);

  MemoryTexture a4(1, 1, 1, D3DFMT_A4R4G4B4);
  WORD white = 0x0FFF;
  std::memcpy(a4.Level(0).Row(0), &white, 2);
  AlphaFromLuminance(&a4);
  std::memcpy(&white, a4.Level(0).Row(0), 2);
  EXPECT_EQ(0xFFFF, white);

  // R5G6B5 has no alpha bits, so the pass must leave its bytes alone.
  MemoryTexture r5(2, 2, 1, D3DFMT_R5G6B5);
  std::vector<BYTE> before = r5.Level(0).bytes;
  AlphaFromLuminance(&r5);
  EXPECT_EQ(before, r5.Level(0).bytes);
}

TEST(PixelToolsAlpha, LevelsThatCannotBeLockedAreSkipped) {
  MemoryTexture tex(2, 2, 2, D3DFMT_A8R8G8B8);
  for (BYTE& b : tex.Level(1).bytes) b = 0xFF;
  for (BYTE& b : tex.Level(0).bytes) b = 0xFF;
  // Both levels are white with the first pixel's alpha set to 0. That alpha stays 0 in the level
  // that refuses the lock and becomes 255 in the next, so one failure does not end the loop.
  tex.Level(0).failLock = true;
  tex.Level(0).bytes[3] = 0;
  tex.Level(1).bytes[3] = 0;
  AlphaFromLuminance(&tex);
  EXPECT_EQ(0, tex.Level(0).bytes[3]);
  EXPECT_EQ(255, tex.Level(1).bytes[3]);
}

}  // namespace
