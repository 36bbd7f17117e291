// The texel-aligned full-target quad that merges one R16F depth texture into
// another with BLENDOP MIN: a texel-for-pixel loop over the two surfaces,
// with the same result as the general pipeline (MIN keeps one of the two
// values whole, so no half float is re-encoded).
#include "RasterInternal.h"

#include <cstring>

#include "PixelCodec.h"

namespace raster {

namespace {

// The diffuse colour has no field here, because IsMergeQuad accepts only draws whose first stage
// passes the texture through.
struct QuadVertex {
  float x, y, z, rhw, u, v;
};

// Reads vertex i of an XYZRHW [| DIFFUSE] | TEX1 stream.
bool ReadVertex(const RasterDraw& draw, UINT i, QuadVertex* out) {
  const DWORD fvf = draw.vertices.fvf;
  // The position takes 16 bytes and a diffuse colour four more, so the texture coordinates start
  // at 16 or 20.
  const UINT texOffset = (fvf & D3DFVF_DIFFUSE) ? 20 : 16;
  const UINT stride = draw.vertices.stride[0];
  const UINT index = draw.startVertex + i;
  // A stride too short for the texture coordinates fails the whole match, before anything is
  // drawn.
  if (stride < texOffset + 8 || uint64_t(index + 1) * stride > draw.vertices.size[0]) return false;
  const BYTE* at = draw.vertices.data[0] + size_t(index) * stride;
  float position[4], uv[2];
  std::memcpy(position, at, 16);
  std::memcpy(uv, at + texOffset, 8);
  *out = {position[0], position[1], position[2], position[3], uv[0], uv[1]};
  return true;
}

// Corner bit 0: right, bit 1: bottom; -1 when the vertex is no texel-aligned corner.
int Corner(const QuadVertex& v, float width, float height) {
  // Written as negated tests so that NaN in rhw or z is rejected too.
  if (!(v.rhw > 0.0f) || !(v.z >= 0.0f && v.z <= 1.0f)) return -1;
  // Direct3D 9 has pixel centres at whole coordinates, so a target 256 wide spans -0.5 to 255.5.
  // Pixel 0 then samples u = 0.5 / 256, the centre of texel 0. The comparisons are exact on
  // purpose: the slightest offset would no longer pair texels with pixels.
  const bool right = v.x == width - 0.5f, bottom = v.y == height - 0.5f;
  if (!right && v.x != -0.5f) return -1;
  if (!bottom && v.y != -0.5f) return -1;
  if (v.u != (right ? 1.0f : 0.0f) || v.v != (bottom ? 1.0f : 0.0f)) return -1;
  return (right ? 1 : 0) | (bottom ? 2 : 0);
}

bool IsMergeQuad(const RasterState& state, const RasterDraw& draw) {
  const RasterSurface& target = state.renderTarget;
  const RasterTexture& texture = state.textures[0];
  if (state.vertexShader || state.pixelShader || draw.indices || draw.primitiveType != D3DPT_TRIANGLELIST ||
      draw.primitiveCount != 2 || draw.vertices.declaration || state.occlusionCounter)
    return false;
  const DWORD fvf = draw.vertices.fvf;
  if (fvf != (D3DFVF_XYZRHW | D3DFVF_TEX1) && fvf != (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1)) return false;
  // levelCount is tested here because levels[0] is read next.
  if (target.format != D3DFMT_R16F || texture.cube || texture.levelCount == 0) return false;
  const RasterSurface& source = texture.levels[0];
  if (source.format != D3DFMT_R16F || source.width != target.width || source.height != target.height ||
      !source.bits || source.bits == target.bits)
    return false;
  const D3DVIEWPORT9& viewport = state.viewport;
  if (viewport.X != 0 || viewport.Y != 0 || viewport.Width != target.width || viewport.Height != target.height)
    return false;

  const DWORD* rs = state.renderStates;
  // These states could drop or change pixels, which a plain copy loop would ignore. Depth testing
  // matters only with a depth surface bound. The blend factors need no test, as MIN does not use
  // them.
  if (!rs[D3DRS_ALPHABLENDENABLE] || rs[D3DRS_BLENDOP] != D3DBLENDOP_MIN || rs[D3DRS_ALPHATESTENABLE] ||
      rs[D3DRS_FOGENABLE] || rs[D3DRS_STENCILENABLE] || rs[D3DRS_SCISSORTESTENABLE] || rs[D3DRS_SRGBWRITEENABLE] ||
      (rs[D3DRS_ZENABLE] && state.depthStencil.bits) || !(rs[D3DRS_COLORWRITEENABLE] & D3DCOLORWRITEENABLE_RED))
    return false;
  const DWORD* stage0 = state.textureStageStates[0];
  // The argument must equal D3DTA_TEXTURE exactly, so modifiers such as complement fail. Only the
  // colour operation counts, since the target stores nothing but red.
  const bool selectsTexture = (stage0[D3DTSS_COLOROP] == D3DTOP_SELECTARG1 && stage0[D3DTSS_COLORARG1] == D3DTA_TEXTURE) ||
                              (stage0[D3DTSS_COLOROP] == D3DTOP_SELECTARG2 && stage0[D3DTSS_COLORARG2] == D3DTA_TEXTURE);
  if (!selectsTexture || stage0[D3DTSS_TEXCOORDINDEX] != 0 || stage0[D3DTSS_TEXTURETRANSFORMFLAGS] != D3DTTFF_DISABLE ||
      state.textureStageStates[1][D3DTSS_COLOROP] != D3DTOP_DISABLE || state.samplerStates[0][D3DSAMP_SRGBTEXTURE])
    return false;

  // Two triangles of the four corners that share a diagonal.
  const float width = static_cast<float>(target.width), height = static_cast<float>(target.height);
  int missing[2];
  for (int t = 0; t < 2; ++t) {
    // One bit per corner: a repeated corner would make the triangle degenerate and is refused.
    // Three distinct corners leave one clear bit, which missing[t] finds: corners 0, 1 and 2 give
    // 3.
    int seen = 0;
    for (int k = 0; k < 3; ++k) {
      QuadVertex v;
      if (!ReadVertex(draw, t * 3 + k, &v)) return false;
      const int corner = Corner(v, width, height);
      if (corner < 0 || (seen & (1 << corner))) return false;
      seen |= 1 << corner;
    }
    missing[t] = 0;
    while (seen & (1 << missing[t])) ++missing[t];
  }
  // Opposite corners have complementary numbers (0 and 3, 1 and 2). Only when the missing corners
  // are opposite do the triangles share a diagonal and fill the target; 0 and 1 give 1, and the
  // triangles would overlap.
  return (missing[0] ^ missing[1]) == 3;
}

bool HalfLess(WORD a, WORD b) {
  // Non-negative halves that are no NaN order as their bits.
  if (!(a & 0x8000) && !(b & 0x8000) && (a & 0x7C00) != 0x7C00 && (b & 0x7C00) != 0x7C00) return a < b;
  // Negative values order in reverse of their bits, so they are compared as floats. A NaN on
  // either side yields false, and so do +0 and -0.
  return PixelCodec::HalfToFloat(a) < PixelCodec::HalfToFloat(b);
}

}  // namespace

// Returns false with the target untouched when the draw does not match, leaving it to the caller
// to draw.
bool DrawMergeQuad(const RasterState& state, const RasterDraw& draw) {
  if (!IsMergeQuad(state, draw)) return false;
  const RasterSurface& target = state.renderTarget;
  const RasterSurface& source = state.textures[0].levels[0];
  for (UINT y = 0; y < target.height; ++y) {
    // pitch counts bytes, so the row offset is applied before the cast to WORD.
    WORD* out = reinterpret_cast<WORD*>(target.bits + size_t(y) * target.pitch);
    const WORD* in = reinterpret_cast<const WORD*>(source.bits + size_t(y) * source.pitch);
    // The negated test stores the source value on ties and when either side is NaN. A target of
    // 0x3C00 (1.0) against a source of 0x3800 (0.5) is replaced.
    for (UINT x = 0; x < target.width; ++x)
      if (!HalfLess(out[x], in[x])) out[x] = in[x];
  }
  return true;
}

}  // namespace raster
