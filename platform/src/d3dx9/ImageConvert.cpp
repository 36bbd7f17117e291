// Format conversion, resizing and mip levels of D3DX images; single pixels
// go through the device's pixel codec, DXT blocks are encoded here.
#include "Image.h"

#include "d3d9/PixelCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace D3DXImage {

namespace {

// Turns surfaces of a Direct3D format into four floats a pixel and back, and does resizing, mip
// reduction and colour keying on those floats. Decode fills a Pixels, Resample or NextMipLevel
// writes a second one from it, and Encode or EncodeSurface packs the result. Plain formats are
// packed pixel by pixel through PixelCodec, while block formats go through EncodeDxt, which
// gathers 4 x 4 texels and writes a colour part, preceded by an alpha part except for DXT1.
// RowPitch and SurfaceBytes give the tightly packed sizes that EncodeSurface allocates by.
UINT Saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT>(value); }

// Counted in 64 bits so that a large width cannot wrap before Saturated clamps it. For block
// formats this is the size of one row of blocks, not of one texel row: a DXT1 width of 5 gives 2
// blocks, 16 bytes. Other formats round up to whole bytes.
uint64_t RowBytes(D3DFORMAT format, UINT width) {
  if (PixelCodec::IsBlockCompressed(format)) {
    const uint64_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    return std::max<uint64_t>(1, (uint64_t(width) + 3) / 4) * blockBytes;
  }
  return (uint64_t(width) * PixelCodec::BitsPerPixel(format) + 7) / 8;
}

}  // namespace

UINT RowPitch(D3DFORMAT format, UINT width) { return Saturated(RowBytes(format, width)); }

UINT SurfaceBytes(D3DFORMAT format, UINT width, UINT height) {
  // Block formats count rows of blocks and have at least one, so a 1 x 1 mip level still takes a
  // full block.
  const uint64_t rows =
      PixelCodec::IsBlockCompressed(format) ? std::max<uint64_t>(1, (uint64_t(height) + 3) / 4) : height;
  const uint64_t row = RowBytes(format, width);
  if (rows == 0) return 0;
  return row > 0xFFFFFFFFu ? 0xFFFFFFFFu : Saturated(row * rows);  // no 64-bit overflow
}

// DXT1 counts as having alpha because its three-colour mode can mark texels transparent. WritePng
// relies on this answer to choose between three and four channels.
bool HasAlpha(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8R3G3B2:
    case D3DFMT_A8: case D3DFMT_A8L8: case D3DFMT_A16B16G16R16F: case D3DFMT_A8B8G8R8:
    case D3DFMT_A2R10G10B10: case D3DFMT_A2B10G10R10: case D3DFMT_A16B16G16R16: case D3DFMT_A32B32G32R32F:
    case D3DFMT_DXT1: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
      return true;
    default:
      return false;
  }
}

// The codec gets the start of the image along with x and y, not a pointer to the texel, because in
// block formats a texel has no address of its own.
void Decode(const BYTE* bits, INT pitch, D3DFORMAT format, UINT width, UINT height, Pixels& out) {
  out.Resize(width, height);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) PixelCodec::DecodeTexel(format, bits, pitch, x, y, out.At(x, y));
}

void Decode(const Surface& surface, Pixels& out) {
  Decode(surface.bits.data(), surface.pitch, surface.format, surface.width, surface.height, out);
}

namespace {

// Clamps to 0..1 and rounds to the nearest step. Grey 0.5 becomes 16, 32, 16 (from 15.5, 31.5,
// 15.5), packed as 0x8410.
WORD To565(const float* c) {
  auto q = [](float v, int maxValue) {
    v = std::min(1.0f, std::max(0.0f, v));
    return (WORD)std::lround(v * maxValue);
  };
  return (WORD)((q(c[0], 31) << 11) | (q(c[1], 63) << 5) | q(c[2], 31));
}

void From565(WORD v, float* c) {
  c[0] = ((v >> 11) & 31) / 31.0f;
  c[1] = ((v >> 5) & 63) / 63.0f;
  c[2] = (v & 31) / 31.0f;
  c[3] = 1.0f;
}

// Squared distance over the three colour channels; alpha is left out. The results are only
// compared with each other, so no root is needed.
float Distance(const float* a, const float* b) {
  float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

// Colour part of a block: end points at the extremes of the block's colours
// along their widest channel; with transparent texels (DXT1 only) the
// three-colour mode with index 3 for transparent.
void EncodeColorBlock(const float block[16][4], bool dxt1Alpha, BYTE* out) {
  // Stays all false for the formats with an alpha part of their own, which therefore always get
  // the four-colour mode.
  bool transparent[16] = {};
  bool anyTransparent = false;
  if (dxt1Alpha)
    for (int i = 0; i < 16; ++i) anyTransparent |= transparent[i] = block[i][3] < 0.5f;

  // Starts inverted, so lo stays above hi when no texel contributes. The test after the loop
  // depends on that.
  float lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    if (transparent[i]) continue;
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], block[i][c]);
      hi[c] = std::max(hi[c], block[i][c]);
    }
  }
  if (lo[0] > hi[0]) {  // every texel transparent
    std::fill(lo, lo + 3, 0.0f);
    std::fill(hi, hi + 3, 0.0f);
  }
  int axis = 0;
  for (int c = 1; c < 3; ++c)
    if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
  // The end points are whole texels of the block, not separate minima and maxima per channel, so
  // they keep colour combinations that really occur. Both stay null if every texel is transparent,
  // and black is used instead.
  const float* minTexel = nullptr;
  const float* maxTexel = nullptr;
  for (int i = 0; i < 16; ++i) {
    if (transparent[i]) continue;
    if (!minTexel || block[i][axis] < minTexel[axis]) minTexel = block[i];
    if (!maxTexel || block[i][axis] > maxTexel[axis]) maxTexel = block[i];
  }
  float black[4] = {0, 0, 0, 1};
  WORD c0 = To565(maxTexel ? maxTexel : black);
  WORD c1 = To565(minTexel ? minTexel : black);

  // A DXT1 decoder tells the modes apart by comparing the end points as numbers: c0 > c1 means
  // four colours, otherwise three plus transparent. The swaps below set this order, so they must
  // come before the palette is built.
  bool fourColours = !anyTransparent;
  if (fourColours && c0 < c1) std::swap(c0, c1);
  // A solid block of 0xF800 gets c1 = 0xF7FF and its texels still match c0 exactly. Solid black
  // gets c0 = 1 and matches c1 instead.
  if (fourColours && c0 == c1) {
    // Equal end points would select the three-colour mode.
    if (c1 > 0) --c1; else ++c0;
  }
  if (!fourColours && c0 > c1) std::swap(c0, c1);

  // Built from the packed end points rather than the original texels, so that indices are chosen
  // against the rounded colours a decoder will see.
  float palette[4][4];
  From565(c0, palette[0]);
  From565(c1, palette[1]);
  for (int c = 0; c < 3; ++c) {
    if (fourColours) {
      palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
      palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
    } else {
      palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
      palette[3][c] = 0;
    }
  }
  DWORD indices = 0;
  for (int i = 0; i < 16; ++i) {
    DWORD best = 3;
    if (!transparent[i]) {
      best = 0;
      // In three-colour mode entry 3 means transparent, so an opaque black texel must not be
      // allowed to pick it.
      int candidates = fourColours ? 4 : 3;
      for (int k = 1; k < candidates; ++k)
        if (Distance(block[i], palette[k]) < Distance(block[i], palette[best])) best = k;
    }
    // Texel 0 takes the lowest two bits and the rest follow row by row; texel 5 lands in bits 10
    // and 11.
    indices |= best << (2 * i);
  }
  out[0] = c0 & 0xFF; out[1] = c0 >> 8;
  out[2] = c1 & 0xFF; out[3] = c1 >> 8;
  for (int b = 0; b < 4; ++b) out[4 + b] = (indices >> (8 * b)) & 0xFF;
}

// Explicit 4-bit alpha (DXT2, DXT3).
void EncodeExplicitAlpha(const float block[16][4], BYTE* out) {
  // Two texels share a byte, the first in the low half. Alpha 0.5 is 7.5 of 15 and rounds to 8.
  for (int i = 0; i < 16; i += 2) {
    int a0 = (int)std::lround(std::min(1.0f, std::max(0.0f, block[i][3])) * 15);
    int a1 = (int)std::lround(std::min(1.0f, std::max(0.0f, block[i + 1][3])) * 15);
    out[i / 2] = (BYTE)(a0 | (a1 << 4));
  }
}

// Interpolated alpha (DXT4, DXT5): eight-value mode between min and max.
void EncodeInterpolatedAlpha(const float block[16][4], BYTE* out) {
  int lo = 255, hi = 0, a[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = (int)std::lround(std::min(1.0f, std::max(0.0f, block[i][3])) * 255);
    lo = std::min(lo, a[i]);
    hi = std::max(hi, a[i]);
  }
  // Eight-value mode is selected by the first end point being greater than the second, so equal
  // ones are moved apart. All 255 gives 255 and 254, all 0 gives 1 and 0; the block's true value
  // remains an end point in either case.
  if (hi == lo) {
    if (hi < 255) ++hi; else --lo;
  }
  // Entries 0 and 1 are the end points, and 2 to 7 step from hi down towards lo. For 255 and 0,
  // entry 2 is 6 * 255 / 7 = 218 and entry 7 is 36.
  int values[8] = {hi, lo};
  for (int k = 1; k < 7; ++k) values[k + 1] = ((7 - k) * hi + k * lo) / 7;
  unsigned long long indices = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    for (int k = 1; k < 8; ++k)
      if (std::abs(values[k] - a[i]) < std::abs(values[best] - a[i])) best = k;
    // Sixteen indices of three bits make 48 bits, too many for a DWORD; they fill the six bytes
    // after the end points.
    indices |= (unsigned long long)best << (3 * i);
  }
  out[0] = (BYTE)hi;
  out[1] = (BYTE)lo;
  for (int b = 0; b < 6; ++b) out[2 + b] = (indices >> (8 * b)) & 0xFF;
}

// Needs at least one pixel in each direction, because the edge clamp subtracts 1 from width and
// height. The pitch is the distance between rows of blocks. A 5 x 5 image gives 2 x 2 blocks, the
// right-hand ones made of column 4 repeated.
void EncodeDxt(const Pixels& pixels, D3DFORMAT format, BYTE* bits, INT pitch) {
  UINT blocksWide = std::max(1u, (pixels.width + 3) / 4), blocksHigh = std::max(1u, (pixels.height + 3) / 4);
  UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
  for (UINT by = 0; by < blocksHigh; ++by) {
    for (UINT bx = 0; bx < blocksWide; ++bx) {
      float block[16][4];
      for (UINT i = 0; i < 16; ++i) {
        // Texels beyond the edge repeat the last row and column.
        UINT x = std::min(bx * 4 + i % 4, pixels.width - 1), y = std::min(by * 4 + i / 4, pixels.height - 1);
        std::memcpy(block[i], pixels.At(x, y), sizeof(block[i]));
      }
      BYTE* out = bits + by * pitch + bx * blockBytes;
      switch (format) {
        case D3DFMT_DXT1:
          EncodeColorBlock(block, true, out);
          break;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
          // In 16-byte blocks the alpha part fills the first 8 bytes and the colour part the last
          // 8.
          EncodeExplicitAlpha(block, out);
          EncodeColorBlock(block, false, out + 8);
          break;
        default:
          EncodeInterpolatedAlpha(block, out);
          EncodeColorBlock(block, false, out + 8);
          break;
      }
    }
  }
}

}  // namespace

// A format that is neither block compressed nor plain colour is refused before anything is written
// to bits.
HRESULT Encode(const Pixels& pixels, D3DFORMAT format, BYTE* bits, INT pitch) {
  if (PixelCodec::IsBlockCompressed(format)) {
    EncodeDxt(pixels, format, bits, pitch);
    return D3D_OK;
  }
  if (!PixelCodec::IsPlainColorFormat(format)) return D3DERR_INVALIDCALL;
  UINT bytes = PixelCodec::BitsPerPixel(format) / 8;
  for (UINT y = 0; y < pixels.height; ++y)
    for (UINT x = 0; x < pixels.width; ++x)
      PixelCodec::EncodePixel(format, pixels.At(x, y), bits + size_t(y) * pitch + size_t(x) * bytes);
  return D3D_OK;
}

// Takes its pitch from RowPitch, so rows have no padding. WriteJpeg and WritePng hand the bits on
// without a pitch and depend on this.
Surface EncodeSurface(const Pixels& pixels, D3DFORMAT format) {
  Surface s;
  s.width = pixels.width;
  s.height = pixels.height;
  s.format = format;
  s.pitch = RowPitch(format, pixels.width);
  s.bits.assign(SurfaceBytes(format, pixels.width, pixels.height), 0);
  Encode(pixels, format, s.bits.data(), s.pitch);
  return s;
}

namespace {

// Samples at pixel centres. Going from 8 to 4, destination 0 maps to 0.5 * 8 / 4 = 1, so source
// columns 1, 3, 5 and 7 are taken.
void Point(const Pixels& src, Pixels& dst) {
  for (UINT y = 0; y < dst.height; ++y) {
    UINT sy = std::min(src.height - 1, (UINT)((y + 0.5) * src.height / dst.height));
    for (UINT x = 0; x < dst.width; ++x) {
      UINT sx = std::min(src.width - 1, (UINT)((x + 0.5) * src.width / dst.width));
      std::memcpy(dst.At(x, y), src.At(sx, sy), 4 * sizeof(float));
    }
  }
}

void Bilinear(const Pixels& src, Pixels& dst) {
  for (UINT y = 0; y < dst.height; ++y) {
    // The half-pixel shifts line up the centres of both images. Growing 2 to 4 gives -0.25, 0.25,
    // 0.75 and 1.25, clamped to 0, 0.25, 0.75 and 1, so the outer pixels copy the edge instead of
    // reading past it.
    double fy = (y + 0.5) * src.height / dst.height - 0.5;
    fy = std::min(std::max(fy, 0.0), src.height - 1.0);
    UINT y0 = (UINT)fy, y1 = std::min(y0 + 1, src.height - 1);
    float ty = (float)(fy - y0);
    for (UINT x = 0; x < dst.width; ++x) {
      double fx = (x + 0.5) * src.width / dst.width - 0.5;
      fx = std::min(std::max(fx, 0.0), src.width - 1.0);
      UINT x0 = (UINT)fx, x1 = std::min(x0 + 1, src.width - 1);
      float tx = (float)(fx - x0);
      for (int c = 0; c < 4; ++c) {
        float top = src.At(x0, y0)[c] * (1 - tx) + src.At(x1, y0)[c] * tx;
        float bottom = src.At(x0, y1)[c] * (1 - tx) + src.At(x1, y1)[c] * tx;
        dst.At(x, y)[c] = top * (1 - ty) + bottom * ty;
      }
    }
  }
}

// Area average: each destination pixel is the mean of the source area it
// covers, partial pixels weighted by their covered part.
void Box(const Pixels& src, Pixels& dst) {
  // Shrinking 5 to 2 gives steps of 2.5: the first pixel weighs columns 0, 1 and 2 by 1, 1 and
  // 0.5, the second weighs columns 2, 3 and 4 by 0.5, 1 and 1.
  double sx = (double)src.width / dst.width, sy = (double)src.height / dst.height;
  for (UINT y = 0; y < dst.height; ++y) {
    double y0 = y * sy, y1 = (y + 1) * sy;
    for (UINT x = 0; x < dst.width; ++x) {
      double x0 = x * sx, x1 = (x + 1) * sx;
      double sum[4] = {}, total = 0;
      for (UINT iy = (UINT)y0; iy < src.height && iy < y1; ++iy) {
        double wy = std::min(y1, iy + 1.0) - std::max(y0, (double)iy);
        for (UINT ix = (UINT)x0; ix < src.width && ix < x1; ++ix) {
          double w = wy * (std::min(x1, ix + 1.0) - std::max(x0, (double)ix));
          const float* p = src.At(ix, iy);
          for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
          total += w;
        }
      }
      // Dividing by the weight actually gathered, not by the nominal area, keeps the mean right
      // when rounding or the source edge cuts a little off.
      for (int c = 0; c < 4; ++c) dst.At(x, y)[c] = total > 0 ? (float)(sum[c] / total) : 0.0f;
    }
  }
}

}  // namespace

// The caller sizes dst beforehand; its dimensions are the target size. Only the low byte of filter
// picks the method, and equal sizes are a plain copy whatever the filter.
void Resample(const Pixels& src, Pixels& dst, DWORD filter) {
  if (src.width == dst.width && src.height == dst.height) {
    dst.rgba = src.rgba;
    return;
  }
  switch (filter & 0xFF) {
    case D3DX_FILTER_NONE:
      // No scaling: the common part, the rest transparent black.
      for (UINT y = 0; y < dst.height; ++y)
        for (UINT x = 0; x < dst.width; ++x) {
          float* d = dst.At(x, y);
          if (x < src.width && y < src.height) std::memcpy(d, src.At(x, y), 4 * sizeof(float));
          else std::fill(d, d + 4, 0.0f);
        }
      break;
    case D3DX_FILTER_POINT:
      Point(src, dst);
      break;
    case D3DX_FILTER_LINEAR:
      Bilinear(src, dst);
      break;
    default:  // TRIANGLE and BOX: averaging when shrinking, linear when growing
      // Growth in one direction is enough to choose Bilinear, even if the other direction shrinks.
      if (dst.width > src.width || dst.height > src.height) Bilinear(src, dst);
      else Box(src, dst);
      break;
  }
}

// Sizes dst itself, unlike Resample. Halving rounds down and stops at 1, so 5 x 1 becomes 2 x 1.
// NONE samples points here, since cropping would not give a smaller version of the image.
void NextMipLevel(const Pixels& src, Pixels& dst, DWORD filter) {
  dst.Resize(std::max(1u, src.width / 2), std::max(1u, src.height / 2));
  if ((filter & 0xFF) == D3DX_FILTER_POINT || (filter & 0xFF) == D3DX_FILTER_NONE) Point(src, dst);
  else Box(src, dst);
}

// A key of 0 means no keying. A match must be exact in the packed value, and the pixel then loses
// its colour as well as its alpha.
void ApplyColorKey(Pixels& pixels, D3DCOLOR key) {
  if (!key) return;
  for (UINT y = 0; y < pixels.height; ++y)
    for (UINT x = 0; x < pixels.width; ++x) {
      float* p = pixels.At(x, y);
      if (PixelCodec::PackArgb(p) == key) std::fill(p, p + 4, 0.0f);
    }
}

}  // namespace D3DXImage
