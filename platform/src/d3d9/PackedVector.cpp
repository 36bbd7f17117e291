// Vector code for packed colours. Bilinear filtering takes four pixels per
// step with SSE2, eight with AVX2. Per channel, as BilinearArgb: the
// columns first,
// c = (top * (256 - ay) + bottom * ay + 128) >> 8, then the row,
// (left * (256 - ax) + right * ax + 128) >> 8, in 16-bit lanes.
#include "PackedVector.h"

#include "PackedColor.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
// Filters, multiplies and blends spans of 32-bit pixels, choosing the instruction set at run time.
// The public functions at the end pass the requested code through Resolve, then run an AVX2, SSE2
// or per-pixel version; the wider versions hand their leftover pixels to the narrower ones.
// Bilinear filtering handles only pixels whose four texels lie inside the level and returns a bit
// mask of those it left unwritten. The integer versions must agree to the bit, so rounding changed
// in one place has to change in all, PackedColor.h included.
#define RASTER_X86 1
#endif

namespace raster {

namespace {

// True when the texel pairs of pixel x, y (in 1/256 units, minus the
// half-texel offset) lie inside the level.
inline bool Inside(int x, int y, int width, int height) {
  // The unsigned cast turns negative positions into huge ones, so one comparison checks both ends.
  // The limit is width - 1 because the right neighbour is read too: width 4 admits columns 0 to 2,
  // and a level one texel wide admits none.
  return static_cast<unsigned>(x >> 8) < static_cast<unsigned>(width - 1) &&
         static_cast<unsigned>(y >> 8) < static_cast<unsigned>(height - 1);
}

// Reference version. It returns a mask with bit i set for each pixel i it skipped, whose out[i]
// stays as it was; n may be at most 64 for the mask to hold them.
uint64_t PerPixel(const BYTE* bits, INT pitch, int width, int height, DWORD alphaOr, const int* fx, const int* fy,
                  int n, DWORD* out) {
  uint64_t rest = 0;
  for (int i = 0; i < n; ++i) {
    // Moves from texel centres to texel corners, 128 being half a texel. A position of 700 becomes
    // 572: left texel 2, weight 60 towards texel 3.
    int x = fx[i] - 128, y = fy[i] - 128;
    if (!Inside(x, y, width, height)) {
      rest |= uint64_t(1) << i;
      continue;
    }
    const BYTE* row0 = bits + static_cast<ptrdiff_t>(y >> 8) * pitch + 4 * (x >> 8);
    DWORD t[4];
    // Eight bytes are the left and right texel of one row, so t holds top left, top right, bottom
    // left, bottom right. The copy works at any alignment.
    std::memcpy(t, row0, 8);
    std::memcpy(t + 2, row0 + pitch, 8);
    out[i] = BilinearArgb(t[0], t[1], t[2], t[3], static_cast<DWORD>(x & 255), static_cast<DWORD>(y & 255)) |
             alphaOr;
  }
  return rest;
}

// One pixel of BlendFloatSourceAlphaBest.
inline void BlendFloatPixel(const float* const* source, int i, DWORD alphaOr, BYTE* pixel) {
  const float k = 1.0f / 255.0f;
  DWORD d;
  std::memcpy(&d, pixel, 4);
  // The forced bits are set in the old pixel before it is read, so they take part in the blend,
  // and set again in the result through the start value of out.
  d |= alphaOr;
  const float a = source[3][i], inv = 1.0f - a;
  const int shifts[4] = {16, 8, 0, 24};
  DWORD out = alphaOr;
  for (int c = 0; c < 4; ++c) {
    // With source 1.0, alpha 0.5 and an old level of 51 (0.2), v is 0.6, which is stored as 153.
    // The vector versions multiply in the same order to round alike.
    const float v = source[c][i] * a + static_cast<float>((d >> shifts[c]) & 0xFF) * k * inv;
    // With 0.0f as the first argument, std::max also turns a NaN into 0. The clamp must precede
    // the conversion, or a value outside 0..1 would spill into the neighbouring channels.
    out |= static_cast<DWORD>(static_cast<int32_t>(std::min(std::max(0.0f, v), 1.0f) * 255.0f + 0.5f)) << shifts[c];
  }
  std::memcpy(pixel, &out, 4);
}

// Pixels [first, n).
void BlendFloatPerPixel(const float* const* source, const uint8_t* mask, DWORD alphaOr, BYTE* row, int first,
                        int n) {
  // Pixels with a zero mask byte are neither read nor written. The vector versions finish their
  // spans here, passing the count already done as first.
  for (int i = first; i < n; ++i)
    if (mask[i]) BlendFloatPixel(source, i, alphaOr, row + 4 * i);
}

#if defined(RASTER_X86)

// Four pixels: top and bottom hold the texel pairs of pixels 0, 1 (top01,
// bottom01) and 2, 3; ax and ay their weights as 32-bit lanes.
inline __m128i Filter4(__m128i top01, __m128i top23, __m128i bottom01, __m128i bottom23, __m128i ax, __m128i ay) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const __m128i full = _mm_set1_epi16(256);
  // Weights as 16-bit lanes: (a0 x4, a1 x4) and (a2 x4, a3 x4).
  __m128i ax16 = _mm_packs_epi32(ax, ax), ay16 = _mm_packs_epi32(ay, ay);
  // Interleaving a register with itself doubles each weight; this step and the next make four
  // copies, one for each channel of a pixel.
  ax16 = _mm_unpacklo_epi16(ax16, ax16);
  ay16 = _mm_unpacklo_epi16(ay16, ay16);
  const __m128i wx01 = _mm_unpacklo_epi32(ax16, ax16), wx23 = _mm_unpackhi_epi32(ax16, ax16);
  const __m128i wy01 = _mm_unpacklo_epi32(ay16, ay16), wy23 = _mm_unpackhi_epi32(ay16, ay16);
  auto lerp = [&](__m128i a, __m128i b, __m128i w) {
    // The two weights add up to 256, so the sum is at most 255 * 256 = 65280, and 65408 with the
    // rounding half. That fits an unsigned 16-bit lane, hence the logical shift.
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(full, w)), _mm_mullo_epi16(b, w));
    return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
  };
  // Columns of each pixel: (left, right) per pixel.
  auto columns = [&](__m128i top, __m128i bottom, __m128i wy, __m128i* c0, __m128i* c1) {
    *c0 = lerp(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero), _mm_unpacklo_epi64(wy, wy));
    *c1 = lerp(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero), _mm_unpackhi_epi64(wy, wy));
  };
  __m128i c0, c1, c2, c3;
  columns(top01, bottom01, wy01, &c0, &c1);
  columns(top23, bottom23, wy23, &c2, &c3);
  // Regroups the columns into both left ones and both right ones, so that one lerp finishes two
  // pixels.
  __m128i p01 = lerp(_mm_unpacklo_epi64(c0, c1), _mm_unpackhi_epi64(c0, c1), wx01);
  __m128i p23 = lerp(_mm_unpacklo_epi64(c2, c3), _mm_unpackhi_epi64(c2, c3), wx23);
  return _mm_packus_epi16(p01, p23);
}

inline __m128i LoadPair(const BYTE* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Works in whole groups of four: one pixel outside sends its group to the mask, and so does a tail
// shorter than four. The mask can therefore name pixels that PerPixel would have filtered, and
// callers must go by the mask, not by their own test.
uint64_t Sse2(const BYTE* bits, INT pitch, int width, int height, DWORD alphaOr, const int* fx, const int* fy, int n,
              DWORD* out) {
  uint64_t rest = 0;
  const __m128i offset = _mm_set1_epi32(128), low = _mm_set1_epi32(255);
  // SSE2 compares 32-bit lanes only as signed greater-than, so "at least 0" is written as "greater
  // than -1".
  const __m128i minusOne = _mm_set1_epi32(-1);
  const __m128i lastX = _mm_set1_epi32(width - 1), lastY = _mm_set1_epi32(height - 1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(alphaOr));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i x = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fx + i)), offset);
    __m128i y = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fy + i)), offset);
    // The arithmetic shift rounds down, so a position just left of the level gives -1 and fails
    // the test instead of becoming column 0.
    __m128i ix = _mm_srai_epi32(x, 8), iy = _mm_srai_epi32(y, 8);
    __m128i inside = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ix, minusOne), _mm_cmpgt_epi32(lastX, ix)),
                                   _mm_and_si128(_mm_cmpgt_epi32(iy, minusOne), _mm_cmpgt_epi32(lastY, iy)));
    if (_mm_movemask_epi8(inside) != 0xFFFF) {
      rest |= uint64_t(15) << i;
      continue;
    }
    alignas(16) int cx[4], cy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cx), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(cy), iy);
    const BYTE* p[4];
    // The row is widened before the multiplication so that the byte offset is computed in pointer
    // width.
    for (int k = 0; k < 4; ++k) p[k] = bits + static_cast<ptrdiff_t>(cy[k]) * pitch + 4 * cx[k];
    __m128i top01 = _mm_unpacklo_epi64(LoadPair(p[0]), LoadPair(p[1]));
    __m128i top23 = _mm_unpacklo_epi64(LoadPair(p[2]), LoadPair(p[3]));
    __m128i bottom01 = _mm_unpacklo_epi64(LoadPair(p[0] + pitch), LoadPair(p[1] + pitch));
    __m128i bottom23 = _mm_unpacklo_epi64(LoadPair(p[2] + pitch), LoadPair(p[3] + pitch));
    __m128i result = Filter4(top01, top23, bottom01, bottom23, _mm_and_si128(x, low), _mm_and_si128(y, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(result, alpha));
  }
  for (; i < n; ++i) rest |= uint64_t(1) << i;
  return rest;
}

// Compiles a single function for AVX2 whatever the flags of the rest. Such a function may run only
// after ProcessorHasAvx2 has said yes; elsewhere its instructions fault.
#define RASTER_AVX2 __attribute__((target("avx2")))

// (a0 x4, a1 x4 | a2 x4, a3 x4) as 16-bit lanes.
RASTER_AVX2 inline __m256i Spread(__m128i a) {
  // Each weight gets a 64-bit lane of its own, then the shuffles copy its lowest word over the
  // lane's four words.
  __m256i wide = _mm256_cvtepu32_epi64(a);
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(wide, 0), 0);
}

RASTER_AVX2 inline __m256i Lerp(__m256i a, __m256i b, __m256i w) {
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i full = _mm256_set1_epi16(256);
  __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(full, w)), _mm256_mullo_epi16(b, w));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, half), 8);
}

// Four pixels in the two 128-bit halves: pixels 0, 1 in the low half and
// 2, 3 in the high half.
RASTER_AVX2 inline __m256i Filter4Avx2(__m256i top, __m256i bottom, __m128i ax, __m128i ay) {
  const __m256i zero = _mm256_setzero_si256();
  // AVX2 unpacks work within each 128-bit half. Low unpacks thus yield pixels 0 and 2, high ones 1
  // and 3, and the weights are unpacked likewise to stay with their pixels.
  const __m256i wx = Spread(ax), wy = Spread(ay);
  // Columns of pixels 0 and 2 (c02), 1 and 3 (c13): (left, right) per pixel.
  __m256i c02 = Lerp(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero),
                     _mm256_unpacklo_epi64(wy, wy));
  __m256i c13 = Lerp(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero),
                     _mm256_unpackhi_epi64(wy, wy));
  // Pairs the left columns and the right columns within each half, which restores the order 0, 1 |
  // 2, 3 that wx already has.
  return Lerp(_mm256_unpacklo_epi64(c02, c13), _mm256_unpackhi_epi64(c02, c13), wx);
}

// The texel pairs at p[0..3] + down: pixels 0, 1 in the low half.
RASTER_AVX2 inline __m256i LoadPairs4(const BYTE* const* p, ptrdiff_t down) {
  __m128i low01 = _mm_unpacklo_epi64(LoadPair(p[0] + down), LoadPair(p[1] + down));
  __m128i high23 = _mm_unpacklo_epi64(LoadPair(p[2] + down), LoadPair(p[3] + down));
  return _mm256_set_m128i(high23, low01);
}

RASTER_AVX2 uint64_t Avx2(const BYTE* bits, INT pitch, int width, int height, DWORD alphaOr, const int* fx,
                          const int* fy, int n, DWORD* out) {
  uint64_t rest = 0;
  const __m256i offset = _mm256_set1_epi32(128), low = _mm256_set1_epi32(255);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256i lastX = _mm256_set1_epi32(width - 1), lastY = _mm256_set1_epi32(height - 1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(alphaOr));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // Two 128-bit loads: the positions are usually just written four at a time.
    __m256i x = _mm256_sub_epi32(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(fx + i + 4),
                                                     reinterpret_cast<const __m128i*>(fx + i)),
                                 offset);
    __m256i y = _mm256_sub_epi32(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(fy + i + 4),
                                                     reinterpret_cast<const __m128i*>(fy + i)),
                                 offset);
    __m256i ix = _mm256_srai_epi32(x, 8), iy = _mm256_srai_epi32(y, 8);
    __m256i inside =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(ix, minusOne), _mm256_cmpgt_epi32(lastX, ix)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(iy, minusOne), _mm256_cmpgt_epi32(lastY, iy)));
    if (_mm256_movemask_epi8(inside) != -1) {
      // One half may still be inside.
      rest |= Sse2(bits, pitch, width, height, alphaOr, fx + i, fy + i, 8, out + i) << i;
      continue;
    }
    // Plain loads of the texel pairs: gathers are slower on many processors.
    alignas(32) int cx[8], cy[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(cx), ix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cy), iy);
    const BYTE* p[8];
    for (int k = 0; k < 8; ++k) p[k] = bits + static_cast<ptrdiff_t>(cy[k]) * pitch + 4 * cx[k];
    __m256i top03 = LoadPairs4(p, 0), bottom03 = LoadPairs4(p, pitch);
    __m256i top47 = LoadPairs4(p + 4, 0), bottom47 = LoadPairs4(p + 4, pitch);
    __m256i ax = _mm256_and_si256(x, low), ay = _mm256_and_si256(y, low);
    __m256i p03 = Filter4Avx2(top03, bottom03, _mm256_castsi256_si128(ax), _mm256_castsi256_si128(ay));
    __m256i p47 = Filter4Avx2(top47, bottom47, _mm256_extracti128_si256(ax, 1), _mm256_extracti128_si256(ay, 1));
    // (0 1 4 5 | 2 3 6 7) back into pixel order.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(p03, p47), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(packed, alpha));
  }
  // Up to seven pixels remain, of which Sse2 can still filter four. The check on i also avoids a
  // shift by 64, which is undefined, when n is 64.
  if (i < n) rest |= Sse2(bits, pitch, width, height, alphaOr, fx + i, fy + i, n - i, out + i) << i;
  return rest;
}

RASTER_AVX2 void ModulateAvx2(const DWORD* a, const DWORD* b, DWORD* out, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi16(128);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(x, zero), _mm256_unpacklo_epi8(y, zero)),
                                  half);
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(x, zero), _mm256_unpackhi_epi8(y, zero)),
                                  half);
    // Divides by 255 with rounding, as MulByte does. The largest case, 255 * 255 + 128 = 65153,
    // plus its own high byte 254 is 65407, which still fits the lane.
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    // No permute is needed here, unlike in Avx2: the unpacks and this pack both work within
    // 128-bit halves, so the pixels return to their places.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  ModulateSpan(a + i, b + i, out + i, n - i);
}

RASTER_AVX2 inline __m256i BlendAvx2(__m256i s, __m256i d) {
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i full = _mm256_set1_epi16(256);
  // Copies word 3 of each pixel, its alpha, over all four channels.
  __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
  // Stretches 0..255 to 0..256 so that an opaque source replaces the destination exactly: 255
  // becomes 256, 128 becomes 129, and values below 128 stay.
  __m256i w = _mm256_add_epi16(a, _mm256_srli_epi16(a, 7));
  __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_sub_epi16(full, w)), _mm256_mullo_epi16(s, w));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, half), 8);
}

RASTER_AVX2 void BlendSourceAlphaAvx2(const DWORD* source, const DWORD* dest, DWORD* out, int n) {
  const __m256i zero = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dest + i));
    __m256i lo = BlendAvx2(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
    __m256i hi = BlendAvx2(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  // The last pixels, fewer than eight, go through the span function with the same weights and
  // rounding.
  BlendSourceAlphaSpan(source + i, dest + i, out + i, n - i);
}

// Four pixels of BlendFloatSourceAlphaBest at a time.
void BlendFloatSse2(const float* const* source, const uint8_t* mask, DWORD alphaOr, BYTE* row, int n) {
  const __m128 k = _mm_set1_ps(1.0f / 255.0f), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  const __m128i byte = _mm_set1_epi32(0xFF), orBits = _mm_set1_epi32(static_cast<int>(alphaOr));
  const __m128i zeroI = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(row + 4 * i);
    // Kept apart from d because masked-out pixels must get back their bytes without the forced
    // bits.
    const __m128i old = _mm_loadu_si128(p);
    const __m128i d = _mm_or_si128(old, orBits);
    const __m128 a = _mm_loadu_ps(source[3] + i), inv = _mm_sub_ps(one, a);
    auto channel = [&](const float* s, __m128i level) {
      const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(s + i), a),
                                  _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(level, byte)), k), inv));
      // The order of operands matters: max returns its second one when v is NaN, which gives 0 as
      // in BlendFloatPixel.
      const __m128 c = _mm_min_ps(_mm_max_ps(v, zero), one);
      // Adding a half and truncating matches the scalar cast; the rounding conversion would send
      // ties to even in the default mode.
      return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
    };
    // Each shift brings the wanted channel to the bottom of its lane; the mask inside channel
    // drops whatever lies above it.
    __m128i out = _mm_or_si128(_mm_slli_epi32(channel(source[0], _mm_srli_epi32(d, 16)), 16),
                               _mm_slli_epi32(channel(source[1], _mm_srli_epi32(d, 8)), 8));
    out = _mm_or_si128(out, channel(source[2], d));
    out = _mm_or_si128(out, _mm_slli_epi32(channel(source[3], _mm_srli_epi32(d, 24)), 24));
    out = _mm_or_si128(out, orBits);
    int32_t m;
    std::memcpy(&m, mask + i, 4);
    // Widens the four mask bytes to one 32-bit lane per pixel. Any nonzero byte marks a pixel as
    // live.
    const __m128i live = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(m), zeroI), zeroI);
    const __m128i keep = _mm_cmpeq_epi32(live, zeroI);
    // The store covers all four pixels, so masked-out ones are written back with their old value
    // rather than skipped.
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, out)));
  }
  BlendFloatPerPixel(source, mask, alphaOr, row, i, n);
}

// One channel of eight pixels: s * a + level / 255 * inv, as a level.
RASTER_AVX2 inline __m256i BlendFloatChannel(__m256 s, __m256i level, __m256 a, __m256 inv) {
  const __m256 k = _mm256_set1_ps(1.0f / 255.0f), one = _mm256_set1_ps(1.0f);
  const __m256 v = _mm256_add_ps(
      _mm256_mul_ps(s, a),
      _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(level, _mm256_set1_epi32(0xFF))), k), inv));
  // Zero is again the second operand of max, so that NaN ends as 0 here too.
  const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), one);
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// Eight pixels of BlendFloatSourceAlphaBest at a time.
RASTER_AVX2 void BlendFloatAvx2(const float* const* source, const uint8_t* mask, DWORD alphaOr, BYTE* row, int n) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i orBits = _mm256_set1_epi32(static_cast<int>(alphaOr));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i* p = reinterpret_cast<__m256i*>(row + 4 * i);
    const __m256i old = _mm256_loadu_si256(p);
    const __m256i d = _mm256_or_si256(old, orBits);
    const __m256 a = _mm256_loadu_ps(source[3] + i), inv = _mm256_sub_ps(one, a);
    const __m256i r = BlendFloatChannel(_mm256_loadu_ps(source[0] + i), _mm256_srli_epi32(d, 16), a, inv);
    const __m256i g = BlendFloatChannel(_mm256_loadu_ps(source[1] + i), _mm256_srli_epi32(d, 8), a, inv);
    const __m256i b = BlendFloatChannel(_mm256_loadu_ps(source[2] + i), d, a, inv);
    // The alpha row is both the value and the weight: 0.5 over an old alpha of 0 gives 0.25, level
    // 64.
    const __m256i alpha = BlendFloatChannel(a, _mm256_srli_epi32(d, 24), a, inv);
    __m256i out = _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8));
    out = _mm256_or_si256(_mm256_or_si256(out, b), _mm256_slli_epi32(alpha, 24));
    out = _mm256_or_si256(out, orBits);
    int64_t m;
    std::memcpy(&m, mask + i, 8);
    // Moving eight mask bytes through a 64-bit register needs a 64-bit target, which the condition
    // on RASTER_X86 ensures.
    const __m256i live = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(m));
    const __m256i keep = _mm256_cmpeq_epi32(live, _mm256_setzero_si256());
    // Takes old where keep is set. Its lanes are all ones or all zeros, so the choice by byte
    // never splits a pixel.
    _mm256_storeu_si256(p, _mm256_blendv_epi8(out, old, keep));
  }
  BlendFloatPerPixel(source, mask, alphaOr, row, i, n);
}

#endif

// The code to run for `code` on this processor.
VectorCode Resolve(VectorCode code) {
  if (code == VectorCode::kBest) return ProcessorHasAvx2() ? VectorCode::kAvx2 : VectorCode::kSse2;
  // A request for AVX2 falls back to SSE2 on a processor without it, so callers may ask for any
  // code on any machine.
  if (code == VectorCode::kAvx2 && !ProcessorHasAvx2()) return VectorCode::kSse2;
  return code;
}

}  // namespace

bool ProcessorHasAvx2() {
#if defined(RASTER_X86)
  // The processor is asked once, on the first call; later calls read the stored answer.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

// Pixels whose bit is set in the result have not been written, and the caller has to fill them in
// another way. Which bits are set depends on the code chosen, but the pixels that are written do
// not differ.
uint64_t BilinearInside(const BYTE* bits, INT pitch, int width, int height, DWORD alphaOr, const int* fx,
                        const int* fy, int n, DWORD* out, VectorCode code) {
#if defined(RASTER_X86)
  code = Resolve(code);
  if (code == VectorCode::kAvx2) return Avx2(bits, pitch, width, height, alphaOr, fx, fy, n, out);
  if (code == VectorCode::kSse2) return Sse2(bits, pitch, width, height, alphaOr, fx, fy, n, out);
#else
  (void)code;
#endif
  return PerPixel(bits, pitch, width, height, alphaOr, fx, fy, n, out);
}

void ModulateSpanBest(const DWORD* a, const DWORD* b, DWORD* out, int n, VectorCode code) {
#if defined(RASTER_X86)
  // Only AVX2 has a version of its own here. Every other code goes to ModulateSpan, which uses
  // SSE2 whenever it was compiled in, so asking for scalar code does not rule out vectors.
  if (Resolve(code) == VectorCode::kAvx2) return ModulateAvx2(a, b, out, n);
#else
  (void)code;
#endif
  ModulateSpan(a, b, out, n);
}

void BlendSourceAlphaSpanBest(const DWORD* source, const DWORD* dest, DWORD* out, int n, VectorCode code) {
#if defined(RASTER_X86)
  // As in ModulateSpanBest, codes other than AVX2 share the span function of PackedColor.h.
  if (Resolve(code) == VectorCode::kAvx2) return BlendSourceAlphaAvx2(source, dest, out, n);
#else
  (void)code;
#endif
  BlendSourceAlphaSpan(source, dest, out, n);
}

void BlendFloatSourceAlphaBest(const float* const* source, const uint8_t* mask, DWORD alphaOr, BYTE* row, int n,
                               VectorCode code) {
#if defined(RASTER_X86)
  code = Resolve(code);
  if (code == VectorCode::kAvx2) return BlendFloatAvx2(source, mask, alphaOr, row, n);
  if (code == VectorCode::kSse2) return BlendFloatSse2(source, mask, alphaOr, row, n);
#else
  (void)code;
#endif
  // Reached on x86 only for a code that Resolve leaves as neither AVX2 nor SSE2, and on other
  // processors for every code.
  BlendFloatPerPixel(source, mask, alphaOr, row, 0, n);
}

}  // namespace raster
