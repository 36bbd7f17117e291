// Texture sampling: addressing modes, point and bilinear filtering, mip
// selection. Formats that fit A8R8G8B8 also sample in integer arithmetic.
#include "RasterInternal.h"

#include "PackedColor.h"
#include "PackedVector.h"
#include "PixelCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace raster {

namespace {

// Reads the mip bias, which sampler states store as the bits of a float.
float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Texel index i of a row or column of `size` under an address mode; -1 for
// the border colour.
inline int Address(int i, int size, int mode) {
  // As unsigned, a negative index turns into a huge number, so one comparison tests both ends.
  // Indices inside the texture are the same in each mode and leave here.
  if (static_cast<unsigned>(i) < static_cast<unsigned>(size)) return i;
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      // Mostly one texel past an edge: no division.
      if (i < 0 && i >= -size) return i + size;
      if (i >= size && i - size < size) return i - size;
      int m = i % size;
      // The remainder takes the sign of i: for size 4, -9 % 4 is -1, which becomes texel 3.
      return m < 0 ? m + size : m;
    }
    // The pattern repeats every two sizes, its second half running backwards. For size 4, index 5
    // gives 7 - 5 = 2, and -1 is first moved to 7 and then gives 0, so the edge texel appears
    // twice in a row.
    case D3DTADDRESS_MIRROR: {
      int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_BORDER:
      return -1;
    // Mirrors about zero once and then holds the last texel: for size 4, -2 gives 1, while -6
    // gives 5 and is held to 3.
    case D3DTADDRESS_MIRRORONCE: {
      int m = i < 0 ? -1 - i : i;
      return m < size ? m : size - 1;
    }
    default:  // CLAMP
      return i < 0 ? 0 : size - 1;
  }
}

// floor() of a texel coordinate, kept in int range (NaN reads as 0).
// (Selects, not branches, so loops over coordinates vectorise.)
inline int FloorToInt(float v) {
  // NaN fails both comparisons and takes the 0. The limits matter because converting a float
  // outside the range of int is undefined.
  float c = v > -1e9f ? v : (v < 0.0f ? -1e9f : 0.0f);
  c = c > 1e9f ? 1e9f : c;
  const int i = static_cast<int>(c);
  // The conversion cuts toward zero, which is one too high for negative fractions: -1.5 becomes
  // -1, and since -1 > -1.5 the result is lowered to -2.
  return static_cast<float>(i) > c ? i - 1 : i;
}

// v minus its floor, for wrapping before scaling to texels (0 outside the
// int range).
inline float Fraction(float v) {
  // For -0.25 the floor is -1 and the result 0.75, the position a wrapped texture repeats at.
  const float r = v - static_cast<float>(FloorToInt(v));
  return v > -1e9f && v < 1e9f ? r : 0.0f;
}

// 1/256 texel positions of coordinates along one axis of `size` texels.
// The AVX2 copy rounds down with the processor's floor (the same values:
// the int range's bounds are whole numbers).
RASTER_ALWAYS_INLINE void TexelPositionsBody(const float* t, bool wrap, float size, int n, int* out, bool avx2) {
  auto floorToInt = [avx2](float v) RASTER_INLINE_LAMBDA {
    if (!avx2) return FloorToInt(v);
    // Held to +-1e9, NaN to 0.
    const float f = std::floor(v);
    const float held = std::min(std::max(f, -1e9f), 1e9f);
    return static_cast<int>(f == f ? held : 0.0f);
  };
  auto positions = [&](int count) RASTER_INLINE_LAMBDA {
    if (wrap) {
#pragma GCC unroll 8
      for (int i = 0; i < count; ++i) {
        const float v = t[i];
        // The comparison also turns NaN away, so such coordinates land on position 0 plus
        // rounding.
        const float fraction = std::fabs(v) < 1e9f ? v - std::floor(v) : 0.0f;
        // (fraction * size + 0.5 is a small number: no holding.)
        out[i] = avx2 ? static_cast<int>(std::floor(fraction * size + 0.5f)) : FloorToInt(Fraction(v) * size + 0.5f);
      }
    } else {
      // Without wrapping the coordinate may lie far outside the texture, so the product has to be
      // held to the range of int. The addressing mode is applied later, on whole texels.
      for (int i = 0; i < count; ++i) out[i] = floorToInt(t[i] * size + 0.5f);
    }
  };
  // (Whole blocks of lanes, the usual call, as loops of a known length.)
  if (n == kMaxFilterPixels) {
    // The branch looks redundant, yet it hands the inlined loop a constant count, which lets the
    // compiler unroll it without a tail.
    positions(kMaxFilterPixels);
    return;
  }
  positions(n);
}

// Both axes' positions in one call.
RASTER_ALWAYS_INLINE void TexelPositionsBoth(const float* u, const float* v, bool wrapU, bool wrapV, float width,
                                             float height, int n, int* fx, int* fy, bool avx2) {
  TexelPositionsBody(u, wrapU, width, n, fx, avx2);
  TexelPositionsBody(v, wrapV, height, n, fy, avx2);
}

#if defined(RASTER_AVX2_COPIES)
RASTER_TARGET_AVX2 void TexelPositionsAvx2(const float* u, const float* v, bool wrapU, bool wrapV, float width,
                                           float height, int n, int* fx, int* fy) {
  TexelPositionsBoth(u, v, wrapU, wrapV, width, height, n, fx, fy, true);
}
#endif

void TexelPositions(const float* u, const float* v, bool wrapU, bool wrapV, float width, float height, int n,
                    int* fx, int* fy) {
#if defined(RASTER_AVX2_COPIES)
  static const bool avx2 = ProcessorHasAvx2();
  if (avx2) {
    TexelPositionsAvx2(u, v, wrapU, wrapV, width, height, n, fx, fy);
    return;
  }
#endif
  TexelPositionsBoth(u, v, wrapU, wrapV, width, height, n, fx, fy, false);
}

// Copying the bytes makes no demand on the alignment of the row.
inline DWORD Load32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

// Formats whose texels A8R8G8B8 holds exactly.
bool FitsArgb8(D3DFORMAT format) {
  // Decides whether a texture takes the integer path, so a format with more than 8 bits in a
  // channel, or with values outside 0..1, must not be added: it would lose precision or range
  // there.
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_R3G3B2:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Takes over a texture and its sampler states. A texture without a usable first level, or a cube
// with a bad face, leaves levelCount_ at 0, and the early return leaves the remaining members as
// they were, so they mean something only when there are levels.
void Sampler::Configure(const RasterTexture& texture, const DWORD* ss) {
  levelCount_ = 0;
  cube_ = texture.cube;
  UINT count = std::min<UINT>(texture.levelCount, RasterTexture::kMaxLevels);
  // For a cube, the levels of face 0 decide the count and the format; the other faces are compared
  // with it below.
  const RasterSurface* levels = texture.cube ? texture.faces[0] : texture.levels;
  for (UINT i = 0; i < count; ++i) {
    const RasterSurface& s = levels[i];
    // Stops at the first unusable level, so levels_ has no gaps and an index below levelCount_ is
    // valid.
    if (!s.bits || s.width == 0 || s.height == 0) break;
    levels_[i] = {s.bits, s.pitch, static_cast<int>(s.width), static_cast<int>(s.height)};
    levelCount_ = static_cast<int>(i) + 1;
  }
  if (!levelCount_) return;
  format_ = levels[0].format;
  if (cube_) {
    // The level MAXMIPLEVEL names (normally the largest) of every face.
    UINT level = std::min<UINT>(ss[D3DSAMP_MAXMIPLEVEL], static_cast<UINT>(levelCount_ - 1));
    for (int face = 0; face < 6; ++face) {
      const RasterSurface& s = texture.faces[face][level];
      if (!s.bits || s.width == 0 || s.height == 0 || s.format != format_) {
        levelCount_ = 0;   // an incomplete cube reads as no texture
        return;
      }
      faces_[face] = {s.bits, s.pitch, static_cast<int>(s.width), static_cast<int>(s.height)};
    }
  }
  argb32_ = format_ == D3DFMT_A8R8G8B8 || format_ == D3DFMT_X8R8G8B8;
  // The top byte of X8R8G8B8 is undefined; OR-ing this in makes such texels opaque without a
  // branch per texel.
  alphaOr_ = format_ == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
  compressed_ = PixelCodec::IsBlockCompressed(format_);
  packed_ = FitsArgb8(format_) && !cube_;
  // Cached blocks are recognised by address alone. The memory may hold new texels by the next
  // draw, so the entries have to be dropped here.
  for (BlockCache& entry : blocks_) entry.block = nullptr;
  // A direction already picks its face, so filtering at the border of a face repeats that face's
  // own edge texels.
  addressU_ = cube_ ? D3DTADDRESS_CLAMP : static_cast<int>(ss[D3DSAMP_ADDRESSU]);
  addressV_ = cube_ ? D3DTADDRESS_CLAMP : static_cast<int>(ss[D3DSAMP_ADDRESSV]);
  // Anisotropic and the other filters numbered above LINEAR are treated as bilinear.
  magLinear_ = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
  minLinear_ = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  // 0 stays on one level, 1 takes the nearest level and 2 blends two. A texture with one level has
  // nothing to choose from and gets 0.
  mipFilter_ = levelCount_ > 1 ? static_cast<int>(std::min<DWORD>(ss[D3DSAMP_MIPFILTER], 2)) : 0;
  lodBias_ = AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]);
  maxLevel_ = static_cast<int>(std::min<DWORD>(ss[D3DSAMP_MAXMIPLEVEL], levelCount_ - 1));
  if (mipFilter_ == 0) maxLevel_ = 0;
  // The level of detail matters for picking a mip level and also, without mips, for telling
  // magnification from minification when their filters differ. If neither applies, callers can
  // leave it out.
  needsLod_ = mipFilter_ != 0 || magLinear_ != minLinear_;
  // The border colour is kept packed for the integer path and as floats for the other.
  borderPacked_ = ss[D3DSAMP_BORDERCOLOR];
  PixelCodec::UnpackArgb(borderPacked_, border_);
  width0_ = static_cast<float>(levels_[0].width);
  height0_ = static_cast<float>(levels_[0].height);
}

void Sampler::SelectLevels(float lod, int* first, int* second, float* t, bool* linear) const {
  *first = *second = maxLevel_;
  *t = 0.0f;
  if (!needsLod_) {
    *linear = magLinear_;
    // The magnification filter stands for both here, since needsLod_ is false only when the two
    // agree.
    return;
  }
  float l = lod + lodBias_;
  *linear = l > 0.0f ? minLinear_ : magLinear_;
  // Written as a negation so that a NaN level of detail also stays on the first level.
  if (mipFilter_ == 0 || !(l > 0.0f)) return;
  const int last = levelCount_ - 1;
  // Bounds an infinite or huge value before it is converted to int; the clamps to the last level
  // do the rest.
  l = std::min(l, 30.0f);
  // Rounds to the nearest level: 1.4 adds 1 and 1.5 adds 2.
  if (mipFilter_ == 1) {
    *first = *second = std::min(maxLevel_ + static_cast<int>(l + 0.5f), last);
    return;
  }
  // A value of 2.25 picks the levels 2 and 3 steps on, with t = 0.25. Past the end both are the
  // last level and t becomes 0, which spares the callers a second lookup.
  int whole = static_cast<int>(l);
  *first = std::min(maxLevel_ + whole, last);
  *second = std::min(maxLevel_ + whole + 1, last);
  *t = *second != *first ? l - static_cast<float>(whole) : 0.0f;
}

// A negative coordinate is Address's sign for the border, on either axis.
void Sampler::Fetch(const Level& level, int x, int y, float rgba[4]) const {
  if (x < 0 || y < 0) {
    std::memcpy(rgba, border_, sizeof border_);
    return;
  }
  PixelCodec::DecodeTexel(format_, level.bits, level.pitch, static_cast<UINT>(x), static_cast<UINT>(y), rgba);
}

void Sampler::SampleLevel(const Level& level, bool linear, float u, float v, float rgba[4]) const {
  float fx = u * static_cast<float>(level.width), fy = v * static_cast<float>(level.height);
  if (!linear) {
    int x = Address(FloorToInt(fx), level.width, addressU_);
    int y = Address(FloorToInt(fy), level.height, addressV_);
    Fetch(level, x, y, rgba);
    return;
  }
  // Texel centres lie at halves. With width 4 and u = 0.5, fx is 2.0 and then 1.5: ix = 1 and ax =
  // 0.5, an even mix of texels 1 and 2.
  fx -= 0.5f, fy -= 0.5f;
  int ix = FloorToInt(fx), iy = FloorToInt(fy);
  float ax = fx - static_cast<float>(ix), ay = fy - static_cast<float>(iy);
  // Both neighbours go through the address mode separately, because at an edge they part: with
  // wrapping, the right neighbour of the last texel is texel 0.
  int x0 = Address(ix, level.width, addressU_), x1 = Address(ix + 1, level.width, addressU_);
  int y0 = Address(iy, level.height, addressV_), y1 = Address(iy + 1, level.height, addressV_);
  float t00[4], t10[4], t01[4], t11[4];
  Fetch(level, x0, y0, t00);
  Fetch(level, x1, y0, t10);
  Fetch(level, x0, y1, t01);
  Fetch(level, x1, y1, t11);
  for (int c = 0; c < 4; ++c) {
    // Blends along x in both rows first, then between the rows.
    float top = t00[c] + ax * (t10[c] - t00[c]);
    float bottom = t01[c] + ax * (t11[c] - t01[c]);
    rgba[c] = top + ay * (bottom - top);
  }
}

// Returns one texel as A8R8G8B8, trying the cheapest way first. The block cache is written even
// though the method is const, so two threads must not sample compressed textures through the same
// Sampler at once.
DWORD Sampler::TexelPacked(const Level& level, int x, int y) const {
  if (x < 0 || y < 0) return borderPacked_;
  if (argb32_) return Load32(level.bits + static_cast<ptrdiff_t>(y) * level.pitch + 4 * x) | alphaOr_;
  if (compressed_) {
    // A pitch spans one row of 4x4 blocks. In DXT5, texel (9, 6) is in block column 2 of row 1, at
    // pitch + 32 bytes, and is entry 2 * 4 + 1 = 9 of the decoded block.
    const BYTE* block = level.bits + static_cast<ptrdiff_t>(y / 4) * level.pitch +
                        (x / 4) * (format_ == D3DFMT_DXT1 ? 8 : 16);
    // Direct-mapped by a hash of the block's address.
    uint32_t hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) >> 3) * 2654435761u;
    // The top bits of the product choose the entry, as they depend on the most address bits. Two
    // blocks that share an entry simply replace each other, and the address comparison notices it.
    BlockCache& entry = blocks_[hash >> (32 - kBlockCacheBits)];
    if (entry.block != block) {
      PixelCodec::DecodeDxtBlock(format_, block, entry.argb);
      entry.block = block;
    }
    return entry.argb[(y & 3) * 4 + (x & 3)];
  }
  float rgba[4];
  PixelCodec::DecodeTexel(format_, level.bits, level.pitch, static_cast<UINT>(x), static_cast<UINT>(y), rgba);
  return PixelCodec::PackArgb(rgba);
}

// Samples at a position in 1/256 texels. Shifting right by 8 gives the texel and rounds down for
// negative positions too; the low 8 bits are the blend weight.
DWORD Sampler::SampleLevelPacked(const Level& level, bool linear, int fx, int fy) const {
  if (!linear) {
    int x = Address(fx >> 8, level.width, addressU_), y = Address(fy >> 8, level.height, addressV_);
    return TexelPacked(level, x, y);
  }
  // Texel centres lie half a texel in.
  int x = fx - 128, y = fy - 128;
  int ix = x >> 8, iy = y >> 8;
  // Comparing with size - 1 makes sure that the right and lower neighbours exist as well. For a
  // size of 1 the limit is 0 and the general way below is taken.
  if (argb32_ && static_cast<unsigned>(ix) < static_cast<unsigned>(level.width - 1) &&
      static_cast<unsigned>(iy) < static_cast<unsigned>(level.height - 1)) {
    const BYTE* row0 = level.bits + static_cast<ptrdiff_t>(iy) * level.pitch + 4 * ix;
    return BilinearAdjacent(row0, row0 + level.pitch, alphaOr_, static_cast<DWORD>(x & 255),
                            static_cast<DWORD>(y & 255));
  }
  int x0 = Address(ix, level.width, addressU_), x1 = Address(ix + 1, level.width, addressU_);
  int y0 = Address(iy, level.height, addressV_), y1 = Address(iy + 1, level.height, addressV_);
  return BilinearArgb(TexelPacked(level, x0, y0), TexelPacked(level, x1, y0), TexelPacked(level, x0, y1),
                      TexelPacked(level, x1, y1), static_cast<DWORD>(x & 255), static_cast<DWORD>(y & 255));
}

// Reads the first level with the magnification filter. It loads 32-bit texels directly and does
// not look for the border's -1, so callers must make sure of a 32-bit format, no border mode and
// no need for a level of detail. n may not exceed kMaxFilterPixels.
void Sampler::FetchPackedArgb(const int* fx, const int* fy, int n, DWORD* out) const {
  static_assert(kChunk <= kMaxFilterPixels, "a chunk is filtered in one call");
  const Level& level = levels_[0];
  const DWORD alphaOr = alphaOr_;
  const int width = level.width, height = level.height;
  const BYTE* bits = level.bits;
  const ptrdiff_t pitch = level.pitch;
  if (!magLinear_) {
    for (int i = 0; i < n; ++i) {
      int x = fx[i] >> 8, y = fy[i] >> 8;
      // Checked here first so that pixels inside the texture avoid the call.
      if (static_cast<unsigned>(x) >= static_cast<unsigned>(width)) x = Address(x, width, addressU_);
      if (static_cast<unsigned>(y) >= static_cast<unsigned>(height)) y = Address(y, height, addressV_);
      out[i] = Load32(bits + y * pitch + 4 * x) | alphaOr;
    }
    return;
  }
  // Pixels away from the edges are filtered many at a time.
  const uint64_t rest = BilinearInside(bits, level.pitch, width, height, alphaOr, fx, fy, n, out);
  // Bit i is set for a pixel that still needs work, and left & (left - 1) removes the lowest one,
  // so the loop runs once per remaining pixel.
  for (uint64_t left = rest; left; left &= left - 1) {
    const int i = __builtin_ctzll(left);
    int x = fx[i] - 128, y = fy[i] - 128;
    int ix = x >> 8, iy = y >> 8;
    int y0 = iy, y1 = iy + 1;
    // Rows are settled before columns, so a pixel at the top or bottom edge alone can still use
    // the quicker form for two adjacent texels.
    if (static_cast<unsigned>(iy) >= static_cast<unsigned>(height - 1)) {
      y0 = Address(iy, height, addressV_);
      y1 = Address(iy + 1, height, addressV_);
    }
    const BYTE* row0 = bits + y0 * pitch;
    const BYTE* row1 = bits + y1 * pitch;
    const DWORD ax = static_cast<DWORD>(x & 255), ay = static_cast<DWORD>(y & 255);
    if (static_cast<unsigned>(ix) < static_cast<unsigned>(width - 1)) {
      out[i] = BilinearAdjacent(row0 + 4 * ix, row1 + 4 * ix, alphaOr, ax, ay);
    } else {
      int x0 = Address(ix, width, addressU_), x1 = Address(ix + 1, width, addressU_);
      out[i] = BilinearArgb(Load32(row0 + 4 * x0) | alphaOr, Load32(row0 + 4 * x1) | alphaOr,
                            Load32(row1 + 4 * x0) | alphaOr, Load32(row1 + 4 * x1) | alphaOr, ax, ay);
    }
  }
}

// Handles at most kChunk pixels, the size of its position arrays; longer runs are cut up by the
// callers.
RASTER_ALWAYS_INLINE void Sampler::FilterArgb(const float* u, const float* v, int n, DWORD* out) const {
  const float w = static_cast<float>(levels_[0].width * 256), h = static_cast<float>(levels_[0].height * 256);
  int fx[kChunk], fy[kChunk];
  TexelPositions(u, v, addressU_ == D3DTADDRESS_WRAP, addressV_ == D3DTADDRESS_WRAP, w, h, n, fx, fy);
  FetchPackedArgb(fx, fy, n, out);
}

void Sampler::SamplePacked(const float* u, const float* v, const float* lod, int n, DWORD* out) const {
  const bool wrapU = addressU_ == D3DTADDRESS_WRAP, wrapV = addressV_ == D3DTADDRESS_WRAP;
  if (FiltersArgb()) {
    // This way ignores lod, which is why it is tried before the loop that selects levels.
    for (int start = 0; start < n; start += kChunk)
      FilterArgb(u + start, v + start, std::min(kChunk, n - start), out + start);
    return;
  }
  for (int i = 0; i < n; ++i) {
    int first, second;
    float t;
    bool linear;
    // Without a level of detail 0 is passed, to which SelectLevels still adds the bias if it uses
    // levels.
    SelectLevels(lod && needsLod_ ? lod[i] : 0.0f, &first, &second, &t, &linear);
    // Wrapped coordinates are reduced first, then rounded to the nearest
    // 1/256 texel.
    float su = wrapU ? Fraction(u[i]) : u[i], sv = wrapV ? Fraction(v[i]) : v[i];
    const Level& a = levels_[first];
    DWORD c = SampleLevelPacked(a, linear, FloorToInt(su * static_cast<float>(a.width * 256) + 0.5f),
                                FloorToInt(sv * static_cast<float>(a.height * 256) + 0.5f));
    if (t > 0.0f) {
      // The second level has its own size, so the same reduced coordinate is scaled again rather
      // than halving the first position.
      const Level& b = levels_[second];
      DWORD d = SampleLevelPacked(b, linear, FloorToInt(su * static_cast<float>(b.width * 256) + 0.5f),
                                  FloorToInt(sv * static_cast<float>(b.height * 256) + 0.5f));
      // Turns t into a weight from 0 to 256: 0.25 becomes 64.
      c = LerpArgb(c, d, static_cast<DWORD>(t * 256.0f + 0.5f));
    }
    out[i] = c;
  }
}

// Samples n points along a straight line of coordinates, as a span without perspective needs them.
// The quick way steps in fixed point and ends in FetchPackedArgb; whatever that cannot serve is
// spelled out as coordinates for SamplePacked.
void Sampler::SamplePackedAffine(float u0, float du, float v0, float dv, int n, DWORD* out) const {
  // 1/65536 texel steps; wrapped and mirrored starts are reduced by whole
  // periods so that the span stays near the texture.
  const double kScale = 65536.0;
  auto setup = [&](float start, float step, int size, int mode, int64_t* fixedStart, int64_t* fixedStep) {
    double s = static_cast<double>(start) * size * kScale;
    double d = static_cast<double>(step) * size * kScale;
    // Refuses values the 64-bit steps could not hold with room to spare. The negated form refuses
    // NaN as well.
    if (!(std::fabs(s) < 1e15 && std::fabs(d) * kChunk < 1e12)) return false;
    int64_t period = static_cast<int64_t>(size) << 16;
    // Mirroring repeats after two sizes; reducing by one would flip the image.
    if (mode == D3DTADDRESS_MIRROR) period *= 2;
    int64_t value = static_cast<int64_t>(std::llround(s));
    if (mode == D3DTADDRESS_WRAP || mode == D3DTADDRESS_MIRROR) {
      // Usually within a period or two: no division.
      if (value >= period && value < 2 * period) {
        // Wrapping a start of 1.25 on 64 texels gives 80 * 65536 = 5242880; less the period
        // 4194304 that leaves 1048576, which is texel 16.
        value -= period;
      } else if (value < 0 || value >= period) {
        value %= period;
        if (value < 0) value += period;
      }
    }
    *fixedStart = value;
    *fixedStep = static_cast<int64_t>(std::llround(d));
    return true;
  };
  const bool border = addressU_ == D3DTADDRESS_BORDER || addressV_ == D3DTADDRESS_BORDER;
  int64_t us, ud, vs, vd;
  // The tests run from left to right, so the fixed-point values are complete only when the whole
  // condition is false, and they are not used otherwise. Border mode is turned away because
  // FetchPackedArgb has no border colour.
  if (!argb32_ || needsLod_ || border || n > kChunk || !setup(u0, du, levels_[0].width, addressU_, &us, &ud) ||
      !setup(v0, dv, levels_[0].height, addressV_, &vs, &vd)) {
    float u[kChunk], v[kChunk];
    for (int start = 0; start < n; start += kChunk) {
      int count = std::min(kChunk, n - start);
      for (int i = 0; i < count; ++i) {
        // Computed from the start for each pixel instead of by repeated addition, so rounding
        // errors do not pile up along the span.
        u[i] = u0 + du * static_cast<float>(start + i);
        v[i] = v0 + dv * static_cast<float>(start + i);
      }
      SamplePacked(u, v, nullptr, count, out + start);
    }
    return;
  }
  alignas(16) int fx[kChunk], fy[kChunk];
  const int64_t kLimit = int64_t(1) << 30;
  // The start and the whole movement are each below 2^30, so their sum stays below 2^31 and the
  // 32-bit steps cannot overflow.
  if (std::abs(us) < kLimit && std::abs(vs) < kLimit && std::abs(ud) * kChunk < kLimit &&
      std::abs(vd) * kChunk < kLimit) {
    // The whole span fits 32-bit steps.
    const int32_t u = static_cast<int32_t>(us), du = static_cast<int32_t>(ud);
    const int32_t v = static_cast<int32_t>(vs), dv = static_cast<int32_t>(vd);
    int i = 0;
#if defined(__SSE2__)
    // Holds four consecutive pixels, so each round advances by four steps. Shifting by 8 turns
    // 1/65536 texels into the 1/256 FetchPackedArgb expects, rounding down for negative values
    // too.
    __m128i uu = _mm_setr_epi32(u, u + du, u + 2 * du, u + 3 * du), du4 = _mm_set1_epi32(4 * du);
    __m128i vv = _mm_setr_epi32(v, v + dv, v + 2 * dv, v + 3 * dv), dv4 = _mm_set1_epi32(4 * dv);
    for (; i + 4 <= n; i += 4) {
      _mm_store_si128(reinterpret_cast<__m128i*>(fx + i), _mm_srai_epi32(uu, 8));
      _mm_store_si128(reinterpret_cast<__m128i*>(fy + i), _mm_srai_epi32(vv, 8));
      uu = _mm_add_epi32(uu, du4);
      vv = _mm_add_epi32(vv, dv4);
    }
#endif
    // Does the pixels the groups of four left over, or the entire span where SSE2 is absent.
    for (; i < n; ++i) {
      fx[i] = (u + du * i) >> 8;
      fy[i] = (v + dv * i) >> 8;
    }
  } else {
    for (int i = 0; i < n; ++i, us += ud, vs += vd) {
      fx[i] = static_cast<int>(us >> 8);
      fy[i] = static_cast<int>(vs >> 8);
    }
  }
  FetchPackedArgb(fx, fy, n, out);
}

// Samples by direction, from the one level per face chosen in Configure and with the magnification
// filter, so no level of detail is taken.
void Sampler::SampleCube(const float* u, const float* v, const float* w, int n, float* const out[4]) const {
  for (int i = 0; i < n; ++i) {
    // The major axis picks the face (ties go to z, then y); the other two
    // components, divided by it, give the position on the face. NaN
    // components count as 0; a zero direction reads the +z face's centre.
    float x = u[i] == u[i] ? u[i] : 0.0f, y = v[i] == v[i] ? v[i] : 0.0f, z = w[i] == w[i] ? w[i] : 0.0f;
    float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float s, t, major;
    if (az >= ax && az >= ay) {
      // Faces are numbered +x, -x, +y, -y, +z, -z, and the signs of s and t follow each face's
      // orientation. The direction (1, 0, -4) picks face 5 with s = -1 and major = 4, so fs is
      // -0.25 and the coordinate 0.5 * 0.75 = 0.375.
      face = z >= 0.0f ? 4 : 5;
      major = az, s = z >= 0.0f ? x : -x, t = -y;
    } else if (ay >= ax) {
      face = y >= 0.0f ? 2 : 3;
      major = ay, s = x, t = y >= 0.0f ? z : -z;
    } else {
      face = x >= 0.0f ? 0 : 1;
      major = ax, s = x >= 0.0f ? -z : z, t = -y;
    }
    // (0/0 and inf/inf give NaN: the middle of the face.)
    float fs = s / major, ft = t / major;
    fs = fs == fs ? fs : 0.0f;
    ft = ft == ft ? ft : 0.0f;
    float rgba[4];
    // Maps -1..1 on the face to the 0..1 of a texture coordinate.
    SampleLevel(faces_[face], magLinear_, 0.5f * (fs + 1.0f), 0.5f * (ft + 1.0f), rgba);
    for (int c = 0; c < 4; ++c) out[c][i] = rgba[c];
  }
}

namespace {

// Packed A8R8G8B8 texels to rows of 0..1 (compiled twice, for the SSE2
// baseline and for AVX2; signed conversions, so the loop vectorises).
RASTER_ALWAYS_INLINE void UnpackArgbBody(const DWORD* packed, int n, float* r, float* g, float* b, float* a) {
  const float k = 1.0f / 255.0f;
  auto unpack = [=](int i, float* r1, float* g1, float* b1, float* a1) RASTER_INLINE_LAMBDA {
    const int32_t c = static_cast<int32_t>(packed[i]);
    r1[i] = static_cast<float>((c >> 16) & 0xFF) * k;
    g1[i] = static_cast<float>((c >> 8) & 0xFF) * k;
    b1[i] = static_cast<float>(c & 0xFF) * k;
    // The shift of a negative value copies the sign bit downwards, and the mask removes those
    // copies.
    a1[i] = static_cast<float>((c >> 24) & 0xFF) * k;
  };
  // (Whole chunks of four distinct rows, the usual call, as loops of a
  // known length.)
  auto chunk = [&](float* __restrict r1, float* __restrict g1, float* __restrict b1, float* __restrict a1)
                   RASTER_INLINE_LAMBDA {
    for (int i = 0; i < kChunk; ++i) unpack(i, r1, g1, b1, a1);
  };
  // The rows are promised not to overlap in `chunk`, so it may be used only when the four pointers
  // differ. A caller may pass one row for several channels, and then the plain loop applies, in
  // which the channel written last remains.
  if (n == kChunk && r != g && r != b && r != a && g != b && g != a && b != a) {
    chunk(r, g, b, a);
    return;
  }
  for (int i = 0; i < n; ++i) unpack(i, r, g, b, a);
}

#if defined(RASTER_AVX2_COPIES)
RASTER_TARGET_AVX2 void UnpackArgbAvx2(const DWORD* packed, int n, float* r, float* g, float* b, float* a) {
  UnpackArgbBody(packed, n, r, g, b, a);
}
#endif

void UnpackArgb(const DWORD* packed, int n, float* r, float* g, float* b, float* a) {
#if defined(RASTER_AVX2_COPIES)
  static const bool avx2 = ProcessorHasAvx2();
  if (avx2) {
    UnpackArgbAvx2(packed, n, r, g, b, a);
    return;
  }
#endif
  UnpackArgbBody(packed, n, r, g, b, a);
}

}  // namespace

// Samples n pixels into four rows of channels. Formats that fit 8 bits are filtered as packed
// integers, a chunk at a time, and converted at the end; the rest, such as float formats, are
// filtered in floating point and keep their range.
void Sampler::Sample(const float* u, const float* v, const float* lod, int n, float* const out[4]) const {
  if (packed_) {
    DWORD packed[kChunk];
    for (int start = 0; start < n; start += kChunk) {
      int count = std::min(kChunk, n - start);
      if (FiltersArgb()) {
        FilterArgb(u + start, v + start, count, packed);
      } else {
        // lod may be null, and adding an offset to it would hide that from SamplePacked.
        SamplePacked(u + start, v + start, lod ? lod + start : nullptr, count, packed);
      }
      UnpackArgb(packed, count, out[0] + start, out[1] + start, out[2] + start, out[3] + start);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    int first, second;
    float t;
    bool linear;
    SelectLevels(lod && needsLod_ ? lod[i] : 0.0f, &first, &second, &t, &linear);
    float rgba[4];
    SampleLevel(levels_[first], linear, u[i], v[i], rgba);
    // The second level is sampled only when it has a share in the result.
    if (t > 0.0f) {
      float other[4];
      SampleLevel(levels_[second], linear, u[i], v[i], other);
      for (int c = 0; c < 4; ++c) rgba[c] += t * (other[c] - rgba[c]);
    }
    out[0][i] = rgba[0];
    out[1][i] = rgba[1];
    out[2][i] = rgba[2];
    out[3][i] = rgba[3];
  }
}

}  // namespace raster
