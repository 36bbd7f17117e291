// CPU pixel work on textures at load time: per-pixel decoding and encoding
// of the uncompressed formats, copying levels between textures and alpha
// from brightness.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

// Decodes the pixel at `column` of a locked row into red, green, blue and
// alpha in 0..1. Formats the tools do not know leave the colour unchanged.
void DecodePixel(const BYTE* row, D3DFORMAT format, UINT column, D3DXCOLOR& color);

// Encodes the colour into the pixel at `column`, keeping the alpha bits (or
// padding) of the formats that have them. Unknown formats stay unchanged.
void EncodePixel(BYTE* row, D3DFORMAT format, UINT column, const D3DXCOLOR& color);

// Copies the common top-left part pixel by pixel through the decoder and
// encoder (lock failures logged); true when both have the same size.
bool CopySurface(IDirect3DSurface9* destination, IDirect3DSurface9* source);

// Copies red, green and blue of every common level and pixel; true when the
// level counts and every level's size agree. Block-compressed sources are
// refused.
bool CopyTextureLevels(IDirect3DTexture9* destination, IDirect3DTexture9* source);

// Sets every pixel's alpha to the plain mean of its red, green and blue, for
// the formats with an alpha field.
void AlphaFromLuminance(IDirect3DTexture9* texture);

// Bits per pixel and the mask and shift of each channel of the formats whose
// channels are whole bit fields; 0 bits for any other format.
struct PixelFormatInfo {
  UINT bits;
  DWORD alphaMask, alphaShift, redMask, redShift, greenMask, greenShift, blueMask, blueShift;
};
PixelFormatInfo GetPixelFormatInfo(D3DFORMAT format);
