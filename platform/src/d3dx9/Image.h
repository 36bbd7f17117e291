// Image files and pixel arrays behind the D3DX texture functions.
#pragma once

#include <d3dx9tex.h>

#include <string>
#include <vector>

namespace D3DXImage {

// One level of one face in a Direct3D format, rows `pitch` bytes apart (for
// block formats: rows of 4 x 4 blocks).
struct Surface {
  UINT width = 0, height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT pitch = 0;
  std::vector<BYTE> bits;
};

// A read image file: faces x levels surfaces, face by face.
struct File {
  D3DXIMAGE_INFO info = {};
  UINT faces = 1;
  std::vector<Surface> surfaces;
  const Surface& At(UINT face, UINT level) const { return surfaces[face * info.MipLevels + level]; }
};

// Float RGBA pixels, row by row.
struct Pixels {
  UINT width = 0, height = 0;
  std::vector<float> rgba;
  float* At(UINT x, UINT y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const float* At(UINT x, UINT y) const { return &rgba[(size_t(y) * width + x) * 4]; }
  void Resize(UINT w, UINT h) {
    width = w;
    height = h;
    rgba.assign(size_t(w) * h * 4, 0.0f);
  }
};

// The largest side a compressed image may claim before its pixels are
// allocated: the largest texture the device reports. Uncompressed images are
// bounded by their data instead.
const UINT kMaxCompressedSide = 8192;

// Reading: the format is found from the data (DDS, BMP, PNG, JPEG, else
// TGA). D3DXERR_INVALIDDATA when unreadable. With infoOnly, surfaces stay
// empty.
HRESULT ReadFile(const void* data, UINT size, File& file, bool infoOnly = false);
HRESULT ReadDds(const BYTE* data, UINT size, File& file, bool infoOnly);
HRESULT ReadBmp(const BYTE* data, UINT size, File& file, bool infoOnly);
HRESULT ReadTga(const BYTE* data, UINT size, File& file, bool infoOnly);
HRESULT ReadPng(const BYTE* data, UINT size, File& file, bool infoOnly);
HRESULT ReadJpeg(const BYTE* data, UINT size, File& file, bool infoOnly);

// Writing a surface as a file.
HRESULT WriteBmp(const Surface& surface, std::vector<BYTE>& out);
HRESULT WriteDds(const Surface& surface, std::vector<BYTE>& out);
HRESULT WritePng(const Surface& surface, std::vector<BYTE>& out);
HRESULT WriteJpeg(const Surface& surface, std::vector<BYTE>& out);

// Whole file contents: a Windows path, or a named resource of a module.
bool LoadFile(LPCSTR path, std::vector<BYTE>& out);
bool LoadResource(HMODULE module, LPCSTR name, std::vector<BYTE>& out);

// Layout of a surface of the format: bytes of a row (of blocks) and in all;
// 0xFFFFFFFF for sizes beyond 32 bits.
UINT RowPitch(D3DFORMAT format, UINT width);
UINT SurfaceBytes(D3DFORMAT format, UINT width, UINT height);
bool HasAlpha(D3DFORMAT format);

// Conversions between surfaces and float pixels; any readable format in,
// every plain colour format and DXT1-5 out.
void Decode(const BYTE* bits, INT pitch, D3DFORMAT format, UINT width, UINT height, Pixels& out);
void Decode(const Surface& surface, Pixels& out);
HRESULT Encode(const Pixels& pixels, D3DFORMAT format, BYTE* bits, INT pitch);
Surface EncodeSurface(const Pixels& pixels, D3DFORMAT format);

// Resizes src into dst (dst's size already set) with a D3DX_FILTER_* value.
void Resample(const Pixels& src, Pixels& dst, DWORD filter);
// The next level of a mip chain: half the size (at least 1).
void NextMipLevel(const Pixels& src, Pixels& dst, DWORD filter);
// Pixels equal to the colour key (A8R8G8B8) become transparent black.
void ApplyColorKey(Pixels& pixels, D3DCOLOR key);

}  // namespace D3DXImage
