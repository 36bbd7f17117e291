// Arithmetic on packed A8R8G8B8 colours for the rasteriser's integer path.
// Every function gives the same result with and without SSE2.
#pragma once

#include <d3d9types.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raster {

// (c0 * (256 - a) + c1 * a + 128) / 256 per channel; a in 0..256.
inline DWORD LerpArgb(DWORD c0, DWORD c1, DWORD a) {
  DWORD ia = 256 - a;
  DWORD rb = (((c0 & 0x00FF00FFu) * ia + (c1 & 0x00FF00FFu) * a + 0x00800080u) >> 8) & 0x00FF00FFu;
  DWORD ag = (((c0 >> 8) & 0x00FF00FFu) * ia + ((c1 >> 8) & 0x00FF00FFu) * a + 0x00800080u) & 0xFF00FF00u;
  return rb | ag;
}

#if defined(__SSE2__)
// Bilinear filter of two texel pairs held as 8-bit channels in the low
// halves of `top` and `bottom` (left texel first).
inline DWORD BilinearPairs(__m128i top, __m128i bottom, DWORD ax, DWORD ay) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  __m128i weightsY = _mm_cvtsi32_si128(static_cast<int>((256 - ay) | ay << 16));
  __m128i columns = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(top, zero), _mm_shuffle_epi32(_mm_shufflelo_epi16(weightsY, 0x00), 0)),
                                  _mm_mullo_epi16(_mm_unpacklo_epi8(bottom, zero), _mm_shuffle_epi32(_mm_shufflelo_epi16(weightsY, 0x55), 0))),
                    half),
      8);
  __m128i weightsX = _mm_cvtsi32_si128(static_cast<int>((256 - ax) | ax << 16));
  __m128i weights = _mm_unpacklo_epi64(_mm_shufflelo_epi16(weightsX, 0x00), _mm_shufflelo_epi16(weightsX, 0x55));
  __m128i weighted = _mm_mullo_epi16(columns, weights);
  __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), half), 8);
  return static_cast<DWORD>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
}
#endif

// Bilinear filter of four texels: vertical first (weight ay), then
// horizontal (weight ax); weights 0..255.
inline DWORD BilinearArgb(DWORD t00, DWORD t10, DWORD t01, DWORD t11, DWORD ax, DWORD ay) {
#if defined(__SSE2__)
  return BilinearPairs(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(t00)), _mm_cvtsi32_si128(static_cast<int>(t10))),
                       _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(t01)), _mm_cvtsi32_si128(static_cast<int>(t11))),
                       ax, ay);
#else
  return LerpArgb(LerpArgb(t00, t01, ay), LerpArgb(t10, t11, ay), ax);
#endif
}

// The same for horizontally adjacent texels: row0 and row1 point at the
// left texel of each row; alphaOr is ORed into every texel.
inline DWORD BilinearAdjacent(const BYTE* row0, const BYTE* row1, DWORD alphaOr, DWORD ax, DWORD ay) {
#if defined(__SSE2__)
  __m128i alpha = _mm_set1_epi32(static_cast<int>(alphaOr));
  return BilinearPairs(_mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)), alpha),
                       _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)), alpha), ax, ay);
#else
  DWORD t[4];
  std::memcpy(t, row0, 8);
  std::memcpy(t + 2, row1, 8);
  return BilinearArgb(t[0] | alphaOr, t[1] | alphaOr, t[2] | alphaOr, t[3] | alphaOr, ax, ay);
#endif
}

// n copies of a packed colour.
inline void FillArgb(DWORD* out, int n, DWORD value) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
#endif
  for (; i < n; ++i) out[i] = value;
}

// a * b / 255 for 8-bit values, rounded.
inline DWORD MulByte(DWORD a, DWORD b) {
  DWORD t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

inline DWORD ModulateArgb(DWORD x, DWORD y) {
  return MulByte(x >> 24, y >> 24) << 24 | MulByte((x >> 16) & 0xFF, (y >> 16) & 0xFF) << 16 |
         MulByte((x >> 8) & 0xFF, (y >> 8) & 0xFF) << 8 | MulByte(x & 0xFF, y & 0xFF);
}

// out[i] = ModulateArgb(a[i], b[i]).
inline void ModulateSpan(const DWORD* a, const DWORD* b, DWORD* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  auto multiply = [&](__m128i x, __m128i y) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; i + 4 <= n; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i lo = multiply(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    __m128i hi = multiply(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = ModulateArgb(a[i], b[i]);
}

// Source-alpha blending: out = dest * (1 - a) + source * a with the
// source's alpha a (255 reads as a full weight of 256).
inline void BlendSourceAlphaSpan(const DWORD* source, const DWORD* dest, DWORD* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const __m128i full = _mm_set1_epi16(256);
  auto blend = [&](__m128i s, __m128i d) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    __m128i w = _mm_add_epi16(a, _mm_srli_epi16(a, 7));
    __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(full, w)), _mm_mullo_epi16(s, w)), half);
    return _mm_srli_epi16(sum, 8);
  };
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
    __m128i lo = blend(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    __m128i hi = blend(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) {
    DWORD a = source[i] >> 24;
    out[i] = LerpArgb(dest[i], source[i], a + (a >> 7));
  }
}

// out[i] = a[i] + b[i] per channel, saturating at 255.
inline void AddSaturateSpan(const DWORD* a, const DWORD* b, DWORD* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epu8(x, y));
  }
#endif
  for (; i < n; ++i) {
    DWORD sum = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      DWORD c = ((a[i] >> shift) & 0xFF) + ((b[i] >> shift) & 0xFF);
      sum |= (c > 255 ? 255 : c) << shift;
    }
    out[i] = sum;
  }
}

}  // namespace raster
