// The vector code for packed colours against the per-pixel arithmetic.
#include <d3d9/PackedColor.h>
#include <d3d9/PackedVector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using raster::VectorCode;

const VectorCode kCodes[] = {VectorCode::kPerPixel, VectorCode::kSse2, VectorCode::kAvx2, VectorCode::kBest};

TEST(SoftwareDevicePackedVector, EveryCodeFiltersLikeThePerPixelArithmetic) {
  // The pitch is 160 bytes for 148 bytes of texels, so code that takes the width for the pitch
  // reads wrong texels.
  const int width = 37, height = 29, pitch = width * 4 + 12;
  std::vector<BYTE> bits(static_cast<size_t>(pitch) * height);
  uint32_t seed = 99;
  // A fixed seed gives the same data on every run. The callers below that need good bits take the
  // top byte, as the low bits of such a generator repeat quickly.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (BYTE& b : bits) b = static_cast<BYTE>(next() >> 24);
  auto texel = [&](int x, int y) {
    DWORD t;
    std::memcpy(&t, &bits[static_cast<size_t>(y) * pitch + x * 4], 4);
    return t;
  };

  for (VectorCode code : kCodes) {
    for (DWORD alphaOr : {0u, 0xFF000000u}) {
      // 64 is the most one call can report on, with one bit for each pixel in the result. 61 and 9
      // leave a remainder after groups of four or eight, and 3 is less than a group.
      for (int n : {64, 61, 9, 3}) {
        SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(code) << " n " << n << " alpha " << alphaOr);
        // Positions all inside the level, then some outside or on the edges.
        for (bool edges : {false, true}) {
          int fx[64], fy[64];
          for (int i = 0; i < n; ++i) {
            // Positions have 256 steps to a texel with centres at 128. For width 37 the offset
            // from the first centre is 0 to 9215, so the left texel is at most 35 and its right
            // neighbour exists.
            fx[i] = 128 + static_cast<int>(next() % ((width - 1) * 256));
            fy[i] = 128 + static_cast<int>(next() % ((height - 1) * 256));
            // From -300 to 299: some samples fall left of the first centre, others stay inside.
            if (edges && i % 5 == 2) fx[i] = -300 + static_cast<int>(next() % 600);
            if (edges && i % 7 == 3) fy[i] = height * 256 - 200 + static_cast<int>(next() % 400);
          }
          DWORD out[64];
          std::memset(out, 0, sizeof out);
          // A set bit i in the result means that pixel i was not filtered and is left to the
          // caller, so out[i] counts only where the bit is clear.
          uint64_t rest = raster::BilinearInside(bits.data(), pitch, width, height, alphaOr, fx, fy, n, out, code);
          int vectorGroup = code == VectorCode::kPerPixel ? 1 : 4;
          for (int i = 0; i < n; ++i) {
            int x = fx[i] - 128, y = fy[i] - 128;
            // All four texels must exist. A sample on the last column's centre is outside, since
            // its right neighbour would be column 37.
            bool inside = x >= 0 && y >= 0 && (x >> 8) < width - 1 && (y >> 8) < height - 1;
            bool left = (rest >> i & 1) != 0;
            if (!inside) {
              EXPECT_TRUE(left) << i;
              continue;
            }
            // The per-pixel code must finish every inside pixel and the SSE2 code every whole
            // group of four, for n = 61 the first 60. The other two may leave more.
            if (!edges && i < n / vectorGroup * vectorGroup && code != VectorCode::kAvx2 &&
                code != VectorCode::kBest) {
              EXPECT_FALSE(left) << i;
            }
            if (left) continue;
            int ix = x >> 8, iy = y >> 8;
            // The high bits pick the texel and the low eight are the weight: x = 0x340 is texel 3
            // with weight 64 of 256.
            DWORD expected = raster::BilinearArgb(texel(ix, iy), texel(ix + 1, iy), texel(ix, iy + 1),
                                                  texel(ix + 1, iy + 1), static_cast<DWORD>(x & 255),
                                                  static_cast<DWORD>(y & 255)) |
                             alphaOr;
            EXPECT_EQ(expected, out[i]) << i;
          }
          if (!edges && n == 64) {
            EXPECT_EQ(0u, rest);
          }
          // Bits past n must be clear so that they name no pixel. The guard is needed because
          // shifting a 64-bit value by 64 is undefined.
          if (n < 64) {
            EXPECT_EQ(0u, rest >> n);
          }
        }
      }
    }
  }
}

// Modulation and source-alpha blending, also in place, for every length.
TEST(SoftwareDevicePackedVector, SpansModulateAndBlendLikeThePerPixelArithmetic) {
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed ^ (seed >> 16);
  };
  DWORD a[64], b[64];
  for (int i = 0; i < 64; ++i) a[i] = next(), b[i] = next();
  // Extremes: all channels full, then a pair in which one factor of each channel is 0 and the
  // source alpha is 0 too.
  a[0] = 0xFFFFFFFF, b[0] = 0xFFFFFFFF;
  a[1] = 0x00FF00FF, b[1] = 0xFF00FF00;
  for (VectorCode code : kCodes) {
    for (int n : {64, 63, 17, 8, 5, 1}) {
      SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(code) << " n " << n);
      DWORD out[64], inPlace[64];
      raster::ModulateSpanBest(a, b, out, n, code);
      // In place means that the second input is also the output, so a group must be read before it
      // is written.
      std::memcpy(inPlace, b, sizeof inPlace);
      raster::ModulateSpanBest(a, inPlace, inPlace, n, code);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(raster::ModulateArgb(a[i], b[i]), out[i]) << i;
        EXPECT_EQ(out[i], inPlace[i]) << i;
      }
      raster::BlendSourceAlphaSpanBest(a, b, out, n, code);
      std::memcpy(inPlace, b, sizeof inPlace);
      raster::BlendSourceAlphaSpanBest(a, inPlace, inPlace, n, code);
      for (int i = 0; i < n; ++i) {
        DWORD alpha = a[i] >> 24;
        // The weight stretches alpha from 0..255 to 0..256, so that full alpha is a whole weight:
        // 127 stays 127, 128 becomes 129 and 255 becomes 256.
        EXPECT_EQ(raster::LerpArgb(b[i], a[i], alpha + (alpha >> 7)), out[i]) << i;
        EXPECT_EQ(out[i], inPlace[i]) << i;
      }
    }
  }
}

// The pipeline's float alpha blend (SRCALPHA, INVSRCALPHA, ADD) over
// A8R8G8B8 and X8R8G8B8 rows, for colours outside 0..1, NaN and
// infinities, with pixels masked out.
TEST(SoftwareDevicePackedVector, FloatAlphaBlendMatchesTheChannelArithmetic) {
  uint32_t seed = 31;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed ^ (seed >> 16);
  };
  const float kOdd[] = {0.0f, -0.0f, 1.0f, -0.25f, 1.75f, 0.5f, 1e30f, -1e30f,
                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(), 0.998f, 0.002f};
  // One row for each channel. A row is 256 bytes long, so all four start on a 32-byte boundary.
  alignas(32) float source[4][64];
  DWORD target[64];
  uint8_t mask[64];
  for (int i = 0; i < 64; ++i) {
    for (int c = 0; c < 4; ++c)
      source[c][i] = i % 3 == 0 ? kOdd[next() % (sizeof kOdd / sizeof kOdd[0])]
                                : static_cast<float>(next() % 1000) / 999.0f;
    target[i] = next();
    mask[i] = i % 7 == 4 ? 0 : 1;
  }
  const float* const rows[4] = {source[0], source[1], source[2], source[3]};
  // The argument order matters: std::max(0.0f, v) returns 0 when v is NaN, because the comparison
  // is false. 0.5 gives 127.5 + 0.5, level 128.
  auto level = [](float v) {
    return static_cast<DWORD>(static_cast<int32_t>(std::min(std::max(0.0f, v), 1.0f) * 255.0f + 0.5f));
  };
  for (VectorCode code : kCodes) {
    for (DWORD alphaOr : {0u, 0xFF000000u}) {
      for (int n : {64, 61, 9, 3}) {
        SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(code) << " n " << n << " alpha " << alphaOr);
        DWORD out[64];
        std::memcpy(out, target, sizeof out);
        raster::BlendFloatSourceAlphaBest(rows, mask, alphaOr, reinterpret_cast<BYTE*>(out), n, code);
        // Runs to 64 rather than n, so that a write past the end shows as well as one to a masked
        // pixel.
        for (int i = 0; i < 64; ++i) {
          if (i >= n || !mask[i]) {
            EXPECT_EQ(target[i], out[i]) << i;
            continue;
          }
          // For X8R8G8B8 the destination's alpha reads as 255, and the result's alpha is forced to
          // 255 by starting from alphaOr.
          const DWORD d = target[i] | alphaOr;
          const float a = source[3][i], inv = 1.0f - a;
          const int shifts[4] = {16, 8, 0, 24};
          DWORD expected = alphaOr;
          for (int c = 0; c < 4; ++c) {
            const float dest = static_cast<float>((d >> shifts[c]) & 0xFF) * (1.0f / 255.0f);
            // An infinite colour with alpha 0 makes NaN here, which level turns into 0; the vector
            // code has to agree.
            expected |= level(source[c][i] * a + dest * inv) << shifts[c];
          }
          EXPECT_EQ(expected, out[i]) << i;
        }
      }
    }
  }
}

}  // namespace
