// Texture sampling: addressing modes, point and bilinear filtering, mip
// selection. 32-bit ARGB textures take an integer path.
#include "RasterInternal.h"

#include "PackedColor.h"
#include "PixelCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster {

namespace {

float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Texel index i of a row or column of `size` under an address mode; -1 for
// the border colour.
inline int Address(int i, int size, int mode) {
  if (static_cast<unsigned>(i) < static_cast<unsigned>(size)) return i;
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      int m = i % size;
      return m < 0 ? m + size : m;
    }
    case D3DTADDRESS_MIRROR: {
      int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_BORDER:
      return -1;
    case D3DTADDRESS_MIRRORONCE: {
      int m = i < 0 ? -1 - i : i;
      return m < size ? m : size - 1;
    }
    default:  // CLAMP
      return i < 0 ? 0 : size - 1;
  }
}

// floor() of a texel coordinate, kept in int range (NaN reads as 0).
inline int FloorToInt(float v) {
  if (!(v > -1e9f)) return v < 0.0f ? -1000000000 : 0;
  if (v > 1e9f) return 1000000000;
  int i = static_cast<int>(v);
  return static_cast<float>(i) > v ? i - 1 : i;
}

// v minus its floor, for wrapping before scaling to texels.
inline float Fraction(float v) {
  if (!(v > -1e9f && v < 1e9f)) return 0.0f;
  return v - static_cast<float>(FloorToInt(v));
}

inline DWORD Load32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

void Sampler::Configure(const RasterTexture& texture, const DWORD* ss) {
  levelCount_ = 0;
  UINT count = std::min<UINT>(texture.levelCount, RasterTexture::kMaxLevels);
  for (UINT i = 0; i < count; ++i) {
    const RasterSurface& s = texture.levels[i];
    if (!s.bits || s.width == 0 || s.height == 0) break;
    levels_[i] = {s.bits, s.pitch, static_cast<int>(s.width), static_cast<int>(s.height)};
    levelCount_ = static_cast<int>(i) + 1;
  }
  if (!levelCount_) return;
  format_ = texture.levels[0].format;
  argb32_ = format_ == D3DFMT_A8R8G8B8 || format_ == D3DFMT_X8R8G8B8;
  compressed_ = PixelCodec::IsBlockCompressed(format_);
  for (BlockCache& entry : blocks_) entry.block = nullptr;
  addressU_ = static_cast<int>(ss[D3DSAMP_ADDRESSU]);
  addressV_ = static_cast<int>(ss[D3DSAMP_ADDRESSV]);
  magLinear_ = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
  minLinear_ = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  mipFilter_ = levelCount_ > 1 ? static_cast<int>(std::min<DWORD>(ss[D3DSAMP_MIPFILTER], 2)) : 0;
  lodBias_ = AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]);
  maxLevel_ = static_cast<int>(std::min<DWORD>(ss[D3DSAMP_MAXMIPLEVEL], levelCount_ - 1));
  if (mipFilter_ == 0) maxLevel_ = 0;
  needsLod_ = mipFilter_ != 0 || magLinear_ != minLinear_;
  PixelCodec::UnpackArgb(ss[D3DSAMP_BORDERCOLOR], border_);
  width0_ = static_cast<float>(levels_[0].width);
  height0_ = static_cast<float>(levels_[0].height);
}

bool Sampler::Packed() const {
  return (format_ == D3DFMT_A8R8G8B8 || format_ == D3DFMT_X8R8G8B8) && !needsLod_ &&
         addressU_ != D3DTADDRESS_BORDER && addressV_ != D3DTADDRESS_BORDER;
}

void Sampler::Fetch(const Level& level, int x, int y, float rgba[4]) const {
  if (x < 0 || y < 0) {
    std::memcpy(rgba, border_, sizeof border_);
    return;
  }
  if (argb32_) {
    DWORD c = Load32(level.bits + static_cast<ptrdiff_t>(y) * level.pitch + 4 * x);
    PixelCodec::UnpackArgb(format_ == D3DFMT_X8R8G8B8 ? c | 0xFF000000u : c, rgba);
    return;
  }
  if (compressed_) {
    const BYTE* block = level.bits + static_cast<ptrdiff_t>(y / 4) * level.pitch +
                        (x / 4) * (format_ == D3DFMT_DXT1 ? 8 : 16);
    const BlockCache* hit = nullptr;
    for (const BlockCache& entry : blocks_)
      if (entry.block == block) hit = &entry;
    if (!hit) {
      BlockCache& entry = blocks_[nextBlock_];
      nextBlock_ = (nextBlock_ + 1) % 4;
      PixelCodec::DecodeDxtBlock(format_, block, entry.argb);
      entry.block = block;
      hit = &entry;
    }
    PixelCodec::UnpackArgb(hit->argb[(y & 3) * 4 + (x & 3)], rgba);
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
  fx -= 0.5f, fy -= 0.5f;
  int ix = FloorToInt(fx), iy = FloorToInt(fy);
  float ax = fx - static_cast<float>(ix), ay = fy - static_cast<float>(iy);
  int x0 = Address(ix, level.width, addressU_), x1 = Address(ix + 1, level.width, addressU_);
  int y0 = Address(iy, level.height, addressV_), y1 = Address(iy + 1, level.height, addressV_);
  float t00[4], t10[4], t01[4], t11[4];
  Fetch(level, x0, y0, t00);
  Fetch(level, x1, y0, t10);
  Fetch(level, x0, y1, t01);
  Fetch(level, x1, y1, t11);
  for (int c = 0; c < 4; ++c) {
    float top = t00[c] + ax * (t10[c] - t00[c]);
    float bottom = t01[c] + ax * (t11[c] - t01[c]);
    rgba[c] = top + ay * (bottom - top);
  }
}

void Sampler::FetchPacked(const int* fx, const int* fy, int n, DWORD* out) const {
  const Level& level = levels_[0];
  const DWORD alphaOr = format_ == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
  const int width = level.width, height = level.height;
  const BYTE* bits = level.bits;
  const ptrdiff_t pitch = level.pitch;
  if (!magLinear_) {
    for (int i = 0; i < n; ++i) {
      int x = fx[i] >> 8, y = fy[i] >> 8;
      if (static_cast<unsigned>(x) >= static_cast<unsigned>(width)) x = Address(x, width, addressU_);
      if (static_cast<unsigned>(y) >= static_cast<unsigned>(height)) y = Address(y, height, addressV_);
      out[i] = Load32(bits + y * pitch + 4 * x) | alphaOr;
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    // Texel centres lie half a texel in.
    int x = fx[i] - 128, y = fy[i] - 128;
    int ix = x >> 8, iy = y >> 8;
    int y0 = iy, y1 = iy + 1;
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

void Sampler::SamplePacked(const float* u, const float* v, int n, DWORD* out) const {
  const float w = static_cast<float>(levels_[0].width) * 256.0f, h = static_cast<float>(levels_[0].height) * 256.0f;
  const bool wrapU = addressU_ == D3DTADDRESS_WRAP, wrapV = addressV_ == D3DTADDRESS_WRAP;
  int fx[kChunk], fy[kChunk];
  for (int start = 0; start < n; start += kChunk) {
    int count = std::min(kChunk, n - start);
    for (int i = 0; i < count; ++i) {
      // Rounded to the nearest 1/256 texel.
      fx[i] = FloorToInt((wrapU ? Fraction(u[start + i]) : u[start + i]) * w + 0.5f);
      fy[i] = FloorToInt((wrapV ? Fraction(v[start + i]) : v[start + i]) * h + 0.5f);
    }
    FetchPacked(fx, fy, count, out + start);
  }
}

void Sampler::SamplePackedAffine(float u0, float du, float v0, float dv, int n, DWORD* out) const {
  // 1/65536 texel steps; wrapped and mirrored starts are reduced by whole
  // periods so that the span stays near the texture.
  const double kScale = 65536.0;
  auto setup = [&](float start, float step, int size, int mode, int64_t* fixedStart, int64_t* fixedStep) {
    double s = static_cast<double>(start) * size * kScale;
    double d = static_cast<double>(step) * size * kScale;
    if (!(std::fabs(s) < 1e15 && std::fabs(d) * kChunk < 1e12)) return false;
    int64_t period = static_cast<int64_t>(size) << 16;
    if (mode == D3DTADDRESS_MIRROR) period *= 2;
    int64_t value = static_cast<int64_t>(std::llround(s));
    if (mode == D3DTADDRESS_WRAP || mode == D3DTADDRESS_MIRROR) {
      value %= period;
      if (value < 0) value += period;
    }
    *fixedStart = value;
    *fixedStep = static_cast<int64_t>(std::llround(d));
    return true;
  };
  int64_t us, ud, vs, vd;
  if (n > kChunk || !setup(u0, du, levels_[0].width, addressU_, &us, &ud) ||
      !setup(v0, dv, levels_[0].height, addressV_, &vs, &vd)) {
    float u[kChunk], v[kChunk];
    for (int start = 0; start < n; start += kChunk) {
      int count = std::min(kChunk, n - start);
      for (int i = 0; i < count; ++i) {
        u[i] = u0 + du * static_cast<float>(start + i);
        v[i] = v0 + dv * static_cast<float>(start + i);
      }
      SamplePacked(u, v, count, out + start);
    }
    return;
  }
  int fx[kChunk], fy[kChunk];
  for (int i = 0; i < n; ++i, us += ud, vs += vd) {
    fx[i] = static_cast<int>(us >> 8);
    fy[i] = static_cast<int>(vs >> 8);
  }
  FetchPacked(fx, fy, n, out);
}

void Sampler::Sample(const float* u, const float* v, const float* lod, int n, float* const out[4]) const {
  const float k = 1.0f / 255.0f;
  if (Packed()) {
    DWORD packed[kChunk];
    for (int start = 0; start < n; start += kChunk) {
      int count = std::min(kChunk, n - start);
      SamplePacked(u + start, v + start, count, packed);
      for (int i = 0; i < count; ++i) {
        DWORD c = packed[i];
        out[0][start + i] = static_cast<float>((c >> 16) & 0xFF) * k;
        out[1][start + i] = static_cast<float>((c >> 8) & 0xFF) * k;
        out[2][start + i] = static_cast<float>(c & 0xFF) * k;
        out[3][start + i] = static_cast<float>(c >> 24) * k;
      }
    }
    return;
  }

  const int last = levelCount_ - 1;
  for (int i = 0; i < n; ++i) {
    float rgba[4];
    if (!needsLod_) {
      SampleLevel(levels_[maxLevel_], magLinear_, u[i], v[i], rgba);
    } else {
      float l = lod[i] + lodBias_;
      bool linear = l > 0.0f ? minLinear_ : magLinear_;
      if (mipFilter_ == 0 || !(l > 0.0f)) {
        SampleLevel(levels_[maxLevel_], linear, u[i], v[i], rgba);
      } else if (mipFilter_ == 1) {
        int level = std::min(maxLevel_ + static_cast<int>(std::floor(std::min(l, 30.0f) + 0.5f)), last);
        SampleLevel(levels_[level], linear, u[i], v[i], rgba);
      } else {
        float lc = std::min(l, 30.0f);
        int l0 = static_cast<int>(std::floor(lc));
        float t = lc - static_cast<float>(l0);
        int a = std::min(maxLevel_ + l0, last), b = std::min(maxLevel_ + l0 + 1, last);
        SampleLevel(levels_[a], linear, u[i], v[i], rgba);
        if (b != a && t > 0.0f) {
          float second[4];
          SampleLevel(levels_[b], linear, u[i], v[i], second);
          for (int c = 0; c < 4; ++c) rgba[c] += t * (second[c] - rgba[c]);
        }
      }
    }
    out[0][i] = rgba[0];
    out[1][i] = rgba[1];
    out[2][i] = rgba[2];
    out[3][i] = rgba[3];
  }
}

}  // namespace raster
