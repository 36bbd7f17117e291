/*
 * Converts single pixels between packed surface bytes and four floats in r, g, b, a order.
 * DecodeTexel finds the block, macro-pixel or pixel that holds a texel and hands it to
 * DecodeDxtBlock, Yuv or DecodePixel. EncodePixel is the inverse of DecodePixel for the plain
 * colour formats; DXT and YUV can only be decoded. BitsPerPixel is the table the rest leans on:
 * DecodeTexel steps along a row by it, and IsPlainColorFormat is derived from it. Nothing but
 * constant tables is shared, so calls may come in any order.
 */
#include "PixelCodec.h"

#include <cmath>
#include <cstring>

namespace PixelCodec {

namespace {

inline float Clamp01(float v) {
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN reads as 0
}

// Unsigned-normalised channel of `bits` bits.
inline DWORD ToUnorm(float v, DWORD maxValue) {
  // Adding 0.5 before the truncating cast rounds to nearest: 0.5 with maxValue 255 gives 127.5 +
  // 0.5 = 128. Clamping first keeps the result in 0..maxValue, so callers can shift it into place
  // without masking.
  return static_cast<DWORD>(Clamp01(v) * static_cast<float>(maxValue) + 0.5f);
}

inline float FromUnorm(DWORD v, DWORD maxValue) {
  // A full channel divided by itself is exactly 1.0f. maxValue must not be 0, which is why
  // Decode16 tests aBits before reading alpha.
  return static_cast<float>(v) / static_cast<float>(maxValue);
}

// Signed-normalised channel: -max..max maps to -1..1.
inline float FromSnorm(int v, int maxValue) {
  float f = static_cast<float>(v) / static_cast<float>(maxValue);
  // Two's complement has one more negative code than positive ones: -128 / 127 is about -1.008, so
  // both -128 and -127 read as -1.
  return f < -1.0f ? -1.0f : f;
}

inline int ToSnorm(float v, int maxValue) {
  // The negated test also catches NaN, which therefore encodes as -maxValue, not as 0 like in
  // Clamp01. The code -maxValue - 1 is never produced. lround takes halves away from zero: 0.5 *
  // 127 = 63.5 becomes 64.
  if (!(v > -1.0f)) v = -1.0f;
  if (v > 1.0f) v = 1.0f;
  return static_cast<int>(std::lround(v * static_cast<float>(maxValue)));
}

// memcpy lets p have any alignment. The value arrives in the processor's byte order, so the shifts
// applied to it below assume a little-endian processor.
inline WORD Read16(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}
inline DWORD Read32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Write16(BYTE* p, WORD v) { std::memcpy(p, &v, 2); }
inline void Write32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }

inline float ReadFloat(const BYTE* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void WriteFloat(BYTE* p, float v) { std::memcpy(p, &v, 4); }

// Channels packed in a 16-bit word: shift and width per channel.
struct Packed16 {
  // Initialisers list shift, then width, for red, green, blue and alpha. An aBits of 0 means the
  // format has no alpha.
  int rShift, rBits, gShift, gBits, bShift, bBits, aShift, aBits;
};

// Each channel is scaled by its own maximum: 0xF800 as R5G6B5 gives red 31 / 31 = 1, green and
// blue 0, and alpha 1 because aBits is 0.
void Decode16(const Packed16& f, WORD v, float rgba[4]) {
  auto channel = [v](int shift, int bits) {
    DWORD maxValue = (1u << bits) - 1;
    return FromUnorm((v >> shift) & maxValue, maxValue);
  };
  rgba[0] = channel(f.rShift, f.rBits);
  rgba[1] = channel(f.gShift, f.gBits);
  rgba[2] = channel(f.bShift, f.bBits);
  rgba[3] = f.aBits ? channel(f.aShift, f.aBits) : 1.0f;
}

WORD Encode16(const Packed16& f, const float rgba[4], bool xOnes) {
  auto channel = [](float c, int shift, int bits) {
    return static_cast<WORD>(ToUnorm(c, (1u << bits) - 1) << shift);
  };
  WORD v = channel(rgba[0], f.rShift, f.rBits) | channel(rgba[1], f.gShift, f.gBits) |
           channel(rgba[2], f.bShift, f.bBits);
  if (f.aBits) {
    v |= channel(rgba[3], f.aShift, f.aBits);
  } else if (xOnes) {
    // Bits no channel uses are set.
    WORD used = static_cast<WORD>((((1u << f.rBits) - 1) << f.rShift) |
                                  (((1u << f.gBits) - 1) << f.gShift) |
                                  (((1u << f.bBits) - 1) << f.bShift));
    // For X1R5G5B5 `used` is 0x7FFF, so bit 15 gets set; X4R4G4B4 gets 0xF000. R5G6B5 uses all 16
    // bits and gains nothing. The cast drops the upper bits that ~ sets after promotion to int.
    v |= static_cast<WORD>(~used);
  }
  return v;
}

// The alpha shift of 0 in the rows without alpha is never used, as both Decode16 and Encode16 skip
// alpha when aBits is 0.
const Packed16 kR5G6B5 = {11, 5, 5, 6, 0, 5, 0, 0};
const Packed16 kX1R5G5B5 = {10, 5, 5, 5, 0, 5, 0, 0};
const Packed16 kA1R5G5B5 = {10, 5, 5, 5, 0, 5, 15, 1};
const Packed16 kA4R4G4B4 = {8, 4, 4, 4, 0, 4, 12, 4};
const Packed16 kX4R4G4B4 = {8, 4, 4, 4, 0, 4, 0, 0};
const Packed16 kA8R3G3B2 = {5, 3, 2, 3, 0, 2, 8, 8};

// Video-range YUV: luma 16..235 maps to 0..1, and chroma is centred on 128 with a span of 224,
// giving -0.5..0.5. With y = 235 and u = v = 128 the chroma terms vanish and the result is white.
// Codes outside these ranges are legal input, hence the clamps.
void Yuv(int y, int u, int v, float rgba[4]) {
  float c = static_cast<float>(y - 16) * (1.0f / 219.0f);
  float d = static_cast<float>(u - 128) * (1.0f / 224.0f);
  float e = static_cast<float>(v - 128) * (1.0f / 224.0f);
  rgba[0] = Clamp01(c + 1.402f * e);
  rgba[1] = Clamp01(c - 0.344136f * d - 0.714136f * e);
  rgba[2] = Clamp01(c + 1.772f * d);
  rgba[3] = 1.0f;
}

DWORD Rgb565ToArgb(WORD c) {
  DWORD r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // The top bits are repeated in the freed low bits so that the full range is reached: 31 becomes
  // 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
  r = (r << 3) | (r >> 2);
  g = (g << 2) | (g >> 4);
  b = (b << 3) | (b >> 2);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Weighted mix of two A8R8G8B8 colours, channel by channel: (a*wa + b*wb)/div.
DWORD MixArgb(DWORD a, DWORD b, DWORD wa, DWORD wb, DWORD div) {
  DWORD out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    DWORD ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    // div / 2 rounds to nearest: 255 and 0 weighted 2 and 1 over 3 give (510 + 0 + 1) / 3 = 170.
    // The weights must add up to div; then each result fits in eight bits and cannot spill into
    // the next channel.
    out |= ((ca * wa + cb * wb + div / 2) / div) << shift;
  }
  return out;
}

// The colour half of a DXT block; `forceFour` for DXT2-5, which never use
// the three-colour mode.
void DecodeColorBlock(const BYTE* block, bool forceFour, DWORD argb[16]) {
  WORD c0 = Read16(block), c1 = Read16(block + 2);
  DWORD palette[4];
  palette[0] = Rgb565ToArgb(c0);
  palette[1] = Rgb565ToArgb(c1);
  // In DXT1 the order of the raw 16-bit endpoints selects the mode, so they are compared before
  // expansion. Red 0xF800 and blue 0x001F are in descending order, so palette[2] is two thirds
  // red, 0xFFAA0055. Equal endpoints take the three-colour branch.
  if (forceFour || c0 > c1) {
    palette[2] = MixArgb(palette[0], palette[1], 2, 1, 3);
    palette[3] = MixArgb(palette[0], palette[1], 1, 2, 3);
  } else {
    palette[2] = MixArgb(palette[0], palette[1], 1, 1, 2);
    palette[3] = 0;  // transparent black
  }
  DWORD indices = Read32(block + 4);
  // Two bits per texel, the first texel in the lowest bits: texel 5 uses bits 10 and 11.
  for (int i = 0; i < 16; ++i) argb[i] = palette[(indices >> (2 * i)) & 3];
}

}  // namespace

// Builds the float's bit pattern directly: the exponent bias changes from 15 to 127 and the
// mantissa moves up 13 bits. The conversion is exact, since a float has room for every half value.
// 0x3C00 has exponent 15, which becomes 127, so it reads as 1.0.
float HalfToFloat(WORD h) {
  DWORD sign = static_cast<DWORD>(h & 0x8000) << 16;
  DWORD exponent = (h >> 10) & 0x1F;
  DWORD mantissa = h & 0x3FF;
  DWORD bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      // Shifts until the leading one reaches bit 10, where a normal number has its implied bit; e
      // ends as the number of shifts less one. Mantissa 1 takes ten shifts, e = 9, and the
      // exponent 127 - 15 - 9 = 103 means 2^-24. A mantissa of 0 would loop forever, so the test
      // above must come first.
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400) == 0);
      bits = sign | static_cast<DWORD>(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
    }
  } else if (exponent == 31) {
    // A zero mantissa gives infinity, anything else stays NaN with its mantissa bits kept.
    bits = sign | 0x7F800000u | mantissa << 13;
  } else {
    bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Rounds to nearest, with ties going to the even mantissa. Overflow gives infinity and underflow
// zero, both with the sign kept.
WORD FloatToHalf(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  WORD sign = static_cast<WORD>((bits >> 16) & 0x8000);
  int exponent = static_cast<int>((bits >> 23) & 0xFF);
  DWORD mantissa = bits & 0x7FFFFF;
  // NaN collapses to one quiet pattern plus the sign; its other mantissa bits are dropped.
  if (exponent == 255) return sign | 0x7C00 | (mantissa ? 0x200 : 0);
  int e = exponent - 127 + 15;
  if (e >= 31) return sign | 0x7C00;
  if (e <= 0) {
    // Below 2^-25, less than half the smallest subnormal, everything rounds to zero. This also
    // bounds the shift below to 14..24.
    if (e < -10) return sign;
    // A half subnormal has no implied one, so the float's is made explicit before shifting. 2^-15
    // gives e = 0, shift 14 and 0x800000 >> 14 = 0x200. If rounding carries to 0x400, that is the
    // bit pattern of the smallest normal half, so no extra case is needed.
    mantissa |= 0x800000;
    int shift = 14 - e;
    DWORD half = mantissa >> shift;
    DWORD rest = mantissa & ((1u << shift) - 1);
    DWORD mid = 1u << (shift - 1);
    if (rest > mid || (rest == mid && (half & 1))) ++half;
    return sign | static_cast<WORD>(half);
  }
  DWORD half = static_cast<DWORD>(e) << 10 | mantissa >> 13;
  DWORD rest = mantissa & 0x1FFF;
  // The carry also handles overflow: 65520 yields 0x7BFF with a rest of exactly 0x1000, and as
  // 0x7BFF is odd it rounds up to 0x7C00, infinity.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into exponent
  return sign | static_cast<WORD>(half);
}

DWORD PackArgb(const float rgba[4]) {
  return ToUnorm(rgba[3], 255) << 24 | ToUnorm(rgba[0], 255) << 16 |
         ToUnorm(rgba[1], 255) << 8 | ToUnorm(rgba[2], 255);
}

// PackArgb restores the same value: the error from multiplying by a rounded 1/255 is far smaller
// than the 0.5 rounding margin there.
void UnpackArgb(DWORD argb, float rgba[4]) {
  const float k = 1.0f / 255.0f;
  rgba[0] = static_cast<float>((argb >> 16) & 0xFF) * k;
  rgba[1] = static_cast<float>((argb >> 8) & 0xFF) * k;
  rgba[2] = static_cast<float>(argb & 0xFF) * k;
  rgba[3] = static_cast<float>(argb >> 24) * k;
}

UINT BitsPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_G16R16:
    case D3DFMT_X8L8V8U8:
    case D3DFMT_Q8W8V8U8:
    case D3DFMT_V16U16:
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D32:
    case D3DFMT_INDEX32:
      return 32;
    case D3DFMT_R8G8B8:
      return 24;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
    case D3DFMT_R16F:
    case D3DFMT_UYVY:
    case D3DFMT_YUY2:
    case D3DFMT_L16:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1:
    case D3DFMT_INDEX16:
      return 16;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return 8;
    case D3DFMT_DXT1:
      // Less than a byte per texel, so a byte step derived from it would be 0. DecodeTexel
      // therefore handles blocks before it divides by 8.
      return 4;
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_G32R32F:
      return 64;
    case D3DFMT_A32B32G32R32F:
      return 128;
    default:
      return 0;
  }
}

bool IsBlockCompressed(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ||
         format == D3DFMT_DXT4 || format == D3DFMT_DXT5;
}

bool IsDepthFormat(D3DFORMAT format) {
  return format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D15S1 || format == D3DFMT_D24S8 ||
         format == D3DFMT_D24X8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D32;
}

// Works by exclusion: a format added to BitsPerPixel counts as plain at once. It then needs a case
// in both DecodePixel and EncodePixel, or it reads as opaque black and writes nothing.
bool IsPlainColorFormat(D3DFORMAT format) {
  return BitsPerPixel(format) != 0 && !IsBlockCompressed(format) && !IsDepthFormat(format) &&
         format != D3DFMT_UYVY && format != D3DFMT_YUY2 && format != D3DFMT_INDEX16 &&
         format != D3DFMT_INDEX32;
}

// Reads BitsPerPixel(format) / 8 bytes or fewer at p, in any alignment, and sets all four floats
// on every path.
void DecodePixel(D3DFORMAT format, const BYTE* p, float rgba[4]) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
      UnpackArgb(Read32(p), rgba);
      return;
    case D3DFMT_X8R8G8B8:
      UnpackArgb(Read32(p) | 0xFF000000u, rgba);
      return;
    case D3DFMT_R8G8B8:
      // Read byte by byte because a four-byte read would run past the pixel, and at the end of a
      // surface past its memory.
      UnpackArgb(0xFF000000u | static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0],
                 rgba);
      return;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      DWORD v = Read32(p);
      rgba[0] = FromUnorm(v & 0xFF, 255);
      rgba[1] = FromUnorm((v >> 8) & 0xFF, 255);
      rgba[2] = FromUnorm((v >> 16) & 0xFF, 255);
      rgba[3] = format == D3DFMT_A8B8G8R8 ? FromUnorm(v >> 24, 255) : 1.0f;
      return;
    }
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10: {
      DWORD v = Read32(p);
      // Both layouts keep green in the middle and alpha on top; only red and blue swap ends.
      float high = FromUnorm((v >> 20) & 1023, 1023), low = FromUnorm(v & 1023, 1023);
      rgba[0] = format == D3DFMT_A2R10G10B10 ? high : low;
      rgba[1] = FromUnorm((v >> 10) & 1023, 1023);
      rgba[2] = format == D3DFMT_A2R10G10B10 ? low : high;
      rgba[3] = FromUnorm(v >> 30, 3);
      return;
    }
    case D3DFMT_G16R16:
      rgba[0] = FromUnorm(Read16(p), 65535);
      rgba[1] = FromUnorm(Read16(p + 2), 65535);
      rgba[2] = rgba[3] = 1.0f;
      return;
    case D3DFMT_A16B16G16R16:
      for (int i = 0; i < 4; ++i) rgba[i] = FromUnorm(Read16(p + 2 * i), 65535);
      return;
    case D3DFMT_L16:
      rgba[0] = rgba[1] = rgba[2] = FromUnorm(Read16(p), 65535);
      rgba[3] = 1.0f;
      return;
    case D3DFMT_A4L4:
      rgba[0] = rgba[1] = rgba[2] = FromUnorm(p[0] & 15, 15);
      rgba[3] = FromUnorm(p[0] >> 4, 15);
      return;
    case D3DFMT_X8L8V8U8:
      rgba[0] = FromSnorm(static_cast<signed char>(p[0]), 127);
      rgba[1] = FromSnorm(static_cast<signed char>(p[1]), 127);
      rgba[2] = FromUnorm(p[2], 255);
      rgba[3] = 1.0f;
      return;
    case D3DFMT_Q8W8V8U8:
      for (int i = 0; i < 4; ++i) rgba[i] = FromSnorm(static_cast<signed char>(p[i]), 127);
      return;
    case D3DFMT_V16U16:
      // Read16 returns an unsigned word; without the int16_t cast 0xFFFF would count as 65535
      // instead of -1.
      rgba[0] = FromSnorm(static_cast<int16_t>(Read16(p)), 32767);
      rgba[1] = FromSnorm(static_cast<int16_t>(Read16(p + 2)), 32767);
      rgba[2] = rgba[3] = 1.0f;
      return;
    case D3DFMT_G32R32F:
      rgba[0] = ReadFloat(p);
      rgba[1] = ReadFloat(p + 4);
      rgba[2] = rgba[3] = 1.0f;
      return;
    case D3DFMT_A32B32G32R32F:
      for (int i = 0; i < 4; ++i) rgba[i] = ReadFloat(p + 4 * i);
      return;
    case D3DFMT_R5G6B5:
      Decode16(kR5G6B5, Read16(p), rgba);
      return;
    case D3DFMT_X1R5G5B5:
      Decode16(kX1R5G5B5, Read16(p), rgba);
      return;
    case D3DFMT_A1R5G5B5:
      Decode16(kA1R5G5B5, Read16(p), rgba);
      return;
    case D3DFMT_A4R4G4B4:
      Decode16(kA4R4G4B4, Read16(p), rgba);
      return;
    case D3DFMT_X4R4G4B4:
      Decode16(kX4R4G4B4, Read16(p), rgba);
      return;
    case D3DFMT_A8R3G3B2:
      Decode16(kA8R3G3B2, Read16(p), rgba);
      return;
    case D3DFMT_R3G3B2:
      rgba[0] = FromUnorm((p[0] >> 5) & 7, 7);
      rgba[1] = FromUnorm((p[0] >> 2) & 7, 7);
      rgba[2] = FromUnorm(p[0] & 3, 3);
      rgba[3] = 1.0f;
      return;
    case D3DFMT_A8:
      rgba[0] = rgba[1] = rgba[2] = 0.0f;
      rgba[3] = FromUnorm(p[0], 255);
      return;
    case D3DFMT_L8:
      rgba[0] = rgba[1] = rgba[2] = FromUnorm(p[0], 255);
      rgba[3] = 1.0f;
      return;
    case D3DFMT_A8L8:
      rgba[0] = rgba[1] = rgba[2] = FromUnorm(p[0], 255);
      rgba[3] = FromUnorm(p[1], 255);
      return;
    case D3DFMT_V8U8:
      rgba[0] = FromSnorm(static_cast<signed char>(p[0]), 127);
      rgba[1] = FromSnorm(static_cast<signed char>(p[1]), 127);
      rgba[2] = rgba[3] = 1.0f;
      return;
    case D3DFMT_L6V5U5: {
      WORD v = Read16(p);
      int u5 = v & 31, v5 = (v >> 5) & 31;
      // Sign-extends a five-bit field by hand: 31 becomes -1 and reads as -1/15, while 16 becomes
      // -16 and is clamped to -1.
      rgba[0] = FromSnorm(u5 >= 16 ? u5 - 32 : u5, 15);
      rgba[1] = FromSnorm(v5 >= 16 ? v5 - 32 : v5, 15);
      rgba[2] = FromUnorm(v >> 10, 63);
      rgba[3] = 1.0f;
      return;
    }
    case D3DFMT_R16F:
      rgba[0] = HalfToFloat(Read16(p));
      rgba[1] = rgba[2] = rgba[3] = 1.0f;
      return;
    case D3DFMT_G16R16F:
      rgba[0] = HalfToFloat(Read16(p));
      rgba[1] = HalfToFloat(Read16(p + 2));
      rgba[2] = rgba[3] = 1.0f;
      return;
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) rgba[i] = HalfToFloat(Read16(p + 2 * i));
      return;
    case D3DFMT_R32F:
      rgba[0] = ReadFloat(p);
      rgba[1] = rgba[2] = rgba[3] = 1.0f;
      return;
    default:
      // Depth, index, DXT, YUV and unknown formats end here as opaque black, so the caller never
      // sees unset floats.
      rgba[0] = rgba[1] = rgba[2] = 0.0f;
      rgba[3] = 1.0f;
      return;
  }
}

// Luminance formats store red alone, without weighing in green and blue; X8L8V8U8 and L6V5U5 take
// luminance from blue, matching DecodePixel.
void EncodePixel(D3DFORMAT format, const float rgba[4], BYTE* p) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
      Write32(p, PackArgb(rgba));
      return;
    case D3DFMT_X8R8G8B8:
      Write32(p, PackArgb(rgba) | 0xFF000000u);
      return;
    case D3DFMT_R8G8B8: {
      DWORD v = PackArgb(rgba);
      p[0] = static_cast<BYTE>(v);
      p[1] = static_cast<BYTE>(v >> 8);
      p[2] = static_cast<BYTE>(v >> 16);
      return;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      DWORD alpha = format == D3DFMT_A8B8G8R8 ? ToUnorm(rgba[3], 255) : 255;
      Write32(p, alpha << 24 | ToUnorm(rgba[2], 255) << 16 | ToUnorm(rgba[1], 255) << 8 | ToUnorm(rgba[0], 255));
      return;
    }
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10: {
      DWORD high = ToUnorm(format == D3DFMT_A2R10G10B10 ? rgba[0] : rgba[2], 1023);
      DWORD low = ToUnorm(format == D3DFMT_A2R10G10B10 ? rgba[2] : rgba[0], 1023);
      Write32(p, ToUnorm(rgba[3], 3) << 30 | high << 20 | ToUnorm(rgba[1], 1023) << 10 | low);
      return;
    }
    case D3DFMT_G16R16:
      Write16(p, static_cast<WORD>(ToUnorm(rgba[0], 65535)));
      Write16(p + 2, static_cast<WORD>(ToUnorm(rgba[1], 65535)));
      return;
    case D3DFMT_A16B16G16R16:
      for (int i = 0; i < 4; ++i) Write16(p + 2 * i, static_cast<WORD>(ToUnorm(rgba[i], 65535)));
      return;
    case D3DFMT_L16:
      Write16(p, static_cast<WORD>(ToUnorm(rgba[0], 65535)));
      return;
    case D3DFMT_A4L4:
      p[0] = static_cast<BYTE>(ToUnorm(rgba[3], 15) << 4 | ToUnorm(rgba[0], 15));
      return;
    case D3DFMT_X8L8V8U8:
      p[0] = static_cast<BYTE>(static_cast<signed char>(ToSnorm(rgba[0], 127)));
      p[1] = static_cast<BYTE>(static_cast<signed char>(ToSnorm(rgba[1], 127)));
      p[2] = static_cast<BYTE>(ToUnorm(rgba[2], 255));
      p[3] = 0xFF;
      return;
    case D3DFMT_Q8W8V8U8:
      for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(static_cast<signed char>(ToSnorm(rgba[i], 127)));
      return;
    case D3DFMT_V16U16:
      Write16(p, static_cast<WORD>(static_cast<int16_t>(ToSnorm(rgba[0], 32767))));
      Write16(p + 2, static_cast<WORD>(static_cast<int16_t>(ToSnorm(rgba[1], 32767))));
      return;
    case D3DFMT_G32R32F:
      // Float formats are stored bit for bit: negative values, values above 1 and NaN survive,
      // unlike in the normalised formats.
      WriteFloat(p, rgba[0]);
      WriteFloat(p + 4, rgba[1]);
      return;
    case D3DFMT_A32B32G32R32F:
      for (int i = 0; i < 4; ++i) WriteFloat(p + 4 * i, rgba[i]);
      return;
    case D3DFMT_R5G6B5:
      Write16(p, Encode16(kR5G6B5, rgba, true));
      return;
    case D3DFMT_X1R5G5B5:
      Write16(p, Encode16(kX1R5G5B5, rgba, true));
      return;
    case D3DFMT_A1R5G5B5:
      Write16(p, Encode16(kA1R5G5B5, rgba, true));
      return;
    case D3DFMT_A4R4G4B4:
      Write16(p, Encode16(kA4R4G4B4, rgba, true));
      return;
    case D3DFMT_X4R4G4B4:
      Write16(p, Encode16(kX4R4G4B4, rgba, true));
      return;
    case D3DFMT_A8R3G3B2:
      Write16(p, Encode16(kA8R3G3B2, rgba, true));
      return;
    case D3DFMT_R3G3B2:
      p[0] = static_cast<BYTE>(ToUnorm(rgba[0], 7) << 5 | ToUnorm(rgba[1], 7) << 2 |
                               ToUnorm(rgba[2], 3));
      return;
    case D3DFMT_A8:
      p[0] = static_cast<BYTE>(ToUnorm(rgba[3], 255));
      return;
    case D3DFMT_L8:
      p[0] = static_cast<BYTE>(ToUnorm(rgba[0], 255));
      return;
    case D3DFMT_A8L8:
      p[0] = static_cast<BYTE>(ToUnorm(rgba[0], 255));
      p[1] = static_cast<BYTE>(ToUnorm(rgba[3], 255));
      return;
    case D3DFMT_V8U8:
      p[0] = static_cast<BYTE>(static_cast<signed char>(ToSnorm(rgba[0], 127)));
      p[1] = static_cast<BYTE>(static_cast<signed char>(ToSnorm(rgba[1], 127)));
      return;
    case D3DFMT_L6V5U5: {
      // The mask keeps the low five bits of the two's complement value, so -15 is stored as 17,
      // which DecodePixel turns back into 17 - 32. Without it the sign bits of a negative value
      // would overwrite the fields above.
      int u5 = ToSnorm(rgba[0], 15) & 31, v5 = ToSnorm(rgba[1], 15) & 31;
      Write16(p, static_cast<WORD>(u5 | v5 << 5 | ToUnorm(rgba[2], 63) << 10));
      return;
    }
    case D3DFMT_R16F:
      Write16(p, FloatToHalf(rgba[0]));
      return;
    case D3DFMT_G16R16F:
      Write16(p, FloatToHalf(rgba[0]));
      Write16(p + 2, FloatToHalf(rgba[1]));
      return;
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) Write16(p + 2 * i, FloatToHalf(rgba[i]));
      return;
    case D3DFMT_R32F:
      WriteFloat(p, rgba[0]);
      return;
    default:
      // The destination stays untouched for formats that cannot be encoded.
      return;
  }
}

// DXT1 blocks are eight bytes of colour; the others are 16 bytes, alpha first and colour in the
// second half. A format other than DXT1-3 is read as DXT4/5. Colours come out as stored: nothing
// is divided by alpha for DXT2 and DXT4.
void DecodeDxtBlock(D3DFORMAT format, const BYTE* block, DWORD argb[16]) {
  if (format == D3DFMT_DXT1) {
    DecodeColorBlock(block, false, argb);
    return;
  }
  DecodeColorBlock(block + 8, true, argb);
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) {
      // Four bits per texel, the even texel in the low half of the byte. Multiplying by 17 spreads
      // 0..15 over 0..255: 8 becomes 136 and 15 becomes 255.
      DWORD a = (block[i / 2] >> ((i & 1) * 4)) & 15;
      argb[i] = (argb[i] & 0x00FFFFFFu) | (a * 17) << 24;
    }
    return;
  }
  DWORD a0 = block[0], a1 = block[1];
  DWORD alpha[8] = {a0, a1};
  // The endpoint order selects the mode, as with DXT1 colours. 255 and 0 give six steps in
  // between, the first (6 * 255 + 3) / 7 = 219; adding 3 rounds to nearest. Otherwise there are
  // four steps, and the last two entries are fixed at 0 and 255.
  if (a0 > a1) {
    for (DWORD i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (DWORD i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  uint64_t bits = 0;
  // The 48 index bits are gathered in one integer because three-bit indices cross byte borders:
  // texel 2 uses bits 6 to 8.
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) {
    DWORD a = alpha[(bits >> (3 * i)) & 7];
    argb[i] = (argb[i] & 0x00FFFFFFu) | a << 24;
  }
}

// x and y must already lie inside the surface, as they go straight into the address.
void DecodeTexel(D3DFORMAT format, const BYTE* bits, INT pitch, UINT x, UINT y,
                 float rgba[4]) {
  if (IsBlockCompressed(format)) {
    UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    // The signed ptrdiff_t product keeps a negative pitch working. Texel (5, 6) of a DXT1 surface
    // lies in block (1, 1), at bits + pitch + 8, and is entry 2 * 4 + 1 = 9 of that block. The
    // whole block is decoded for each texel fetched.
    const BYTE* block = bits + static_cast<ptrdiff_t>(y / 4) * pitch + (x / 4) * blockBytes;
    DWORD argb[16];
    DecodeDxtBlock(format, block, argb);
    UnpackArgb(argb[(y & 3) * 4 + (x & 3)], rgba);
    return;
  }
  const BYTE* row = bits + static_cast<ptrdiff_t>(y) * pitch;
  if (format == D3DFMT_YUY2 || format == D3DFMT_UYVY) {
    // Two pixels share one four-byte macro-pixel.
    const BYTE* m = row + (x & ~1u) * 2;
    // Both pixels share u and v and differ in luma only: x = 5 belongs to the macro-pixel at byte
    // 8 and takes y1.
    int y0, u, y1, v;
    if (format == D3DFMT_YUY2) {
      y0 = m[0], u = m[1], y1 = m[2], v = m[3];
    } else {
      u = m[0], y0 = m[1], v = m[2], y1 = m[3];
    }
    Yuv((x & 1) ? y1 : y0, u, v, rgba);
    return;
  }
  DecodePixel(format, row + x * (BitsPerPixel(format) / 8), rgba);
}

}  // namespace PixelCodec
