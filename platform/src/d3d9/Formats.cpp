// Format tables of the software device.
#include "D3D9Internal.h"
#include "PixelCodec.h"

namespace d3d9sw {

// Answers the device's questions about a D3DFORMAT: the roles it may fill and the memory its rows
// take. The role checks are fixed lists that share no state. Sizes flow from DepthLayoutOf through
// PixelBits to RowPitch. Block formats bypass that path and count whole 4x4 blocks, so RowPitch is
// then the bytes of a row of blocks and belongs with RowCount, not with the height.
bool IsBlockFormat(D3DFORMAT format) { return PixelCodec::IsBlockCompressed(format); }

bool IsDepthStencilFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D16:
    case D3DFMT_D15S1:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D32:
      return true;
    default:
      return false;
  }
}

bool IsTextureFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
    case D3DFMT_R16F:
    case D3DFMT_G16R16F:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_R32F:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case D3DFMT_UYVY:
    case D3DFMT_YUY2:
      return true;
    default:
      return false;
  }
}

bool IsRenderTargetFormat(D3DFORMAT format) {
  return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_R5G6B5 ||
         format == D3DFMT_R16F;
}

bool IsDisplayFormat(D3DFORMAT format) { return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5; }

bool IsBackBufferFormat(D3DFORMAT format) {
  return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_R5G6B5;
}

// False leaves *layout unwritten. The formats handled here are those of IsDepthStencilFormat, so a
// new one goes into both.
bool DepthLayoutOf(D3DFORMAT format, DepthLayout* layout) {
  switch (format) {
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D16:
      *layout = {2, 16, 0, 0};
      return true;
    case D3DFMT_D15S1:
      *layout = {2, 15, 1, 1};
      return true;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
      *layout = {4, 24, 8, format == D3DFMT_D24S8 ? 8u : 0u};
      return true;
    case D3DFMT_D24X4S4:
      *layout = {4, 24, 8, 4};
      return true;
    case D3DFMT_D32:
      *layout = {4, 32, 0, 0};
      return true;
    default:
      return false;
  }
}

UINT PixelBits(D3DFORMAT format) {
  DepthLayout depth;
  if (DepthLayoutOf(format, &depth)) return depth.bytes * 8;
  return PixelCodec::BitsPerPixel(format);
}

UINT RowPitch(D3DFORMAT format, UINT width) {
  if (IsBlockFormat(format)) {
    // Partial blocks count whole: width 5 gives 2 blocks, 16 bytes in DXT1. Width 0 still takes
    // one block.
    UINT blocks = (width + 3) / 4;
    return (blocks ? blocks : 1) * (format == D3DFMT_DXT1 ? 8 : 16);
  }
  // Rounds up to bytes, then to a multiple of four: three R5G6B5 pixels are 48 bits, 6 bytes,
  // pitch 8.
  UINT bytes = (width * PixelBits(format) + 7) / 8;
  return (bytes + 3) & ~3u;
}

UINT RowCount(D3DFORMAT format, UINT height) {
  if (IsBlockFormat(format)) {
    UINT rows = (height + 3) / 4;
    return rows ? rows : 1;
  }
  return height;
}

// Clearing the lowest set bit leaves nothing of a power of two; zero is excluded first.
bool IsPow2(UINT value) { return value && !(value & (value - 1)); }

}  // namespace d3d9sw
