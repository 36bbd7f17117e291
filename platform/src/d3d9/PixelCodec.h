// Pixel formats of the software device: decode and encode of single pixels,
// DXT block decoding and half floats. The rasteriser samples and writes
// through these; StretchRect, format conversion and D3DX may reuse them so
// that every format is read and written in one place.
//
// Colours are float r, g, b, a. Channels a format lacks read as 1 (alpha,
// and green/blue of the one- and two-channel float formats), except A8,
// which reads as (0, 0, 0, a). L formats replicate luminance into r, g, b.
// Signed formats (V8U8, L6V5U5) read -1..1 into r, g (and luminance into b).
// Encoding clamps unsigned-normalised channels to 0..1 and rounds to
// nearest; X channels are written as all ones.
#pragma once

#include <d3d9types.h>

namespace PixelCodec {

// Bits per pixel of a format (DXT1 4, DXT2-5 8, YUY2/UYVY 16); 0 if unknown.
UINT BitsPerPixel(D3DFORMAT format);
bool IsBlockCompressed(D3DFORMAT format);   // DXT1-DXT5
bool IsDepthFormat(D3DFORMAT format);
// True when DecodePixel/EncodePixel understand the format (every uncompressed
// colour format of the device; not DXT, YUV or depth).
bool IsPlainColorFormat(D3DFORMAT format);

// One pixel of an uncompressed colour format at p.
void DecodePixel(D3DFORMAT format, const BYTE* p, float rgba[4]);
void EncodePixel(D3DFORMAT format, const float rgba[4], BYTE* p);

// Texel (x, y) of a surface of any colour format, DXT and YUV included.
// pitch is the row pitch in bytes (for DXT: of a row of blocks).
void DecodeTexel(D3DFORMAT format, const BYTE* bits, INT pitch, UINT x,
                 UINT y, float rgba[4]);

// The 16 texels of a DXT1-5 block as A8R8G8B8, row by row.
void DecodeDxtBlock(D3DFORMAT format, const BYTE* block, DWORD argb[16]);

float HalfToFloat(WORD h);
WORD FloatToHalf(float f);

// A8R8G8B8 packing of a float colour (clamped, rounded) and back.
DWORD PackArgb(const float rgba[4]);
void UnpackArgb(DWORD argb, float rgba[4]);

}  // namespace PixelCodec
