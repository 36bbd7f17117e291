// Packed A8R8G8B8 arithmetic on many pixels at once, with SSE2 and, where
// the processor has it, AVX2. Results equal the per-pixel functions of
// PackedColor.h.
#pragma once

#include <d3d9types.h>

#include <cstdint>

namespace raster {

// The most pixels one call filters.
const int kMaxFilterPixels = 64;

// Which code runs: the best the processor runs, or one kind (tests compare
// them; kAvx2 falls back to kSse2 on processors without AVX2).
enum class VectorCode { kBest, kPerPixel, kSse2, kAvx2 };

bool ProcessorHasAvx2();

// Float loops compiled a second time for AVX2: the body is an always-inlined
// function, the AVX2 copy a RASTER_TARGET_AVX2 function that calls it. No
// fused multiply-add: both copies compute the same results.
#if defined(__x86_64__) && defined(__SSE2__)
#define RASTER_AVX2_COPIES 1
#define RASTER_TARGET_AVX2 __attribute__((target("avx2")))
#define RASTER_ALWAYS_INLINE __attribute__((always_inline)) inline
// The same for lambdas inside such a body (written after the parameters).
#define RASTER_INLINE_LAMBDA __attribute__((always_inline))
#else
#define RASTER_ALWAYS_INLINE inline
#define RASTER_INLINE_LAMBDA
#endif

// Bilinear samples of a level of 32-bit texels in A8R8G8B8 layout at n
// (<= kMaxFilterPixels) positions fx[i], fy[i] in 1/256 texel units (texel
// centres at 128). Pixels whose four texels all lie inside the level are
// filtered into out[i] (alphaOr ORed in); the returned mask has bit i set
// for every pixel left to the caller (near the edges, where the address
// modes apply, and in runs too short for the vector code).
uint64_t BilinearInside(const BYTE* bits, INT pitch, int width, int height, DWORD alphaOr, const int* fx,
                        const int* fy, int n, DWORD* out, VectorCode code = VectorCode::kBest);

// ModulateSpan and BlendSourceAlphaSpan with the best code the processor
// runs; out may be one of the inputs.
void ModulateSpanBest(const DWORD* a, const DWORD* b, DWORD* out, int n, VectorCode code = VectorCode::kBest);
void BlendSourceAlphaSpanBest(const DWORD* source, const DWORD* dest, DWORD* out, int n,
                              VectorCode code = VectorCode::kBest);

// The float blend of the pixel pipeline for SRCALPHA / INVSRCALPHA with
// ADD on every channel, over a row of n A8R8G8B8 pixels: with a = alpha[i],
// each channel is s * a + d * (1 - a) (d the target's level / 255, alphaOr
// ORed into the target first), stored as (int)(min(max(0, v), 1) * 255 +
// 0.5) with alphaOr ORed in. source holds the red, green, blue and alpha
// rows; pixels whose mask byte is 0 keep their value.
void BlendFloatSourceAlphaBest(const float* const* source, const uint8_t* mask, DWORD alphaOr, BYTE* row, int n,
                               VectorCode code = VectorCode::kBest);

}  // namespace raster
