// DDS files: 2D and cube textures with mip chains, DXT1-5, formats given by
// bit masks or by a Direct3D format code, and writing of one surface.
#include "Image.h"

#include "d3d9/PixelCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace D3DXImage {

namespace {

// Reads a DDS file into one Surface per face and level, and writes a single surface back as a DDS
// file. ReadDds checks the header, lets FormatOf name the Direct3D format, then walks the level
// data with a running offset. Data in a known format is copied as it is, while unmatched masks go
// through ConvertMasked and come out as A8R8G8B8. WriteDds uses the same mask table in the other
// direction, so a row added there affects both reading and writing.
const DWORD DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000,
            DDSD_MIPMAPCOUNT = 0x20000;
const DWORD DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000,
            DDPF_BUMPDUDV = 0x80000;
const DWORD DDSCAPS_TEXTURE = 0x1000, DDSCAPS_COMPLEX = 0x8, DDSCAPS_MIPMAP = 0x400000;
const DWORD DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000;

struct PixelFormat {
  DWORD size, flags, fourCC, bitCount, rMask, gMask, bMask, aMask;
};

// Copied to and from the file as raw bytes, so the order and size of the fields are the file
// layout and must not change.
struct Header {
  DWORD size, flags, height, width, pitchOrLinearSize, depth, mipMapCount, reserved1[11];
  PixelFormat pf;
  DWORD caps, caps2, caps3, caps4, reserved2;
};
static_assert(sizeof(Header) == 124, "DDS header");

struct MaskFormat {
  D3DFORMAT format;
  DWORD flags, bitCount, r, g, b, a;
};

// FormatOf looks rows up by flags and masks, WriteDds by format. Each format has one row, so
// writing has a single answer; formats not listed are written as a code in fourCC.
const MaskFormat kMaskFormats[] = {
    {D3DFMT_A8R8G8B8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8B8G8R8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_X8B8G8R8, DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_G16R16, DDPF_RGB, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT_R8G8B8, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_X1R5G5B5, DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A4R4G4B4, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_X4R4G4B4, DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT_A8R3G3B2, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {D3DFMT_R3G3B2, DDPF_RGB, 8, 0xE0, 0x1C, 0x3, 0},
    {D3DFMT_A8L8, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_L8, DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8, DDPF_ALPHA, 8, 0, 0, 0, 0xFF},
    {D3DFMT_V8U8, DDPF_BUMPDUDV, 16, 0xFF, 0xFF00, 0, 0},
    {D3DFMT_L6V5U5, DDPF_BUMPDUDV | DDPF_LUMINANCE, 16, 0x1F, 0x3E0, 0xFC00, 0},
};

// A D3DFMT_UNKNOWN result is not yet an error: ReadDds then tries to convert the pixels by their
// masks.
D3DFORMAT FormatOf(const PixelFormat& pf) {
  if (pf.flags & DDPF_FOURCC) {
    switch (pf.fourCC) {
      case MAKEFOURCC('D', 'X', 'T', '1'): return D3DFMT_DXT1;
      case MAKEFOURCC('D', 'X', 'T', '2'): return D3DFMT_DXT2;
      case MAKEFOURCC('D', 'X', 'T', '3'): return D3DFMT_DXT3;
      case MAKEFOURCC('D', 'X', 'T', '4'): return D3DFMT_DXT4;
      case MAKEFOURCC('D', 'X', 'T', '5'): return D3DFMT_DXT5;
      case MAKEFOURCC('U', 'Y', 'V', 'Y'): return D3DFMT_UYVY;
      case MAKEFOURCC('Y', 'U', 'Y', '2'): return D3DFMT_YUY2;
      default:
        // A Direct3D format code in place of a four-character code; codes
        // beyond the enumeration's range are none.
        if (pf.fourCC > 0x7FFFFFFFu) return D3DFMT_UNKNOWN;
        // A nonzero bit count from the codec is the test for a known format. Code 113, for
        // instance, stands for D3DFMT_A16B16G16R16F.
        return PixelCodec::BitsPerPixel(static_cast<D3DFORMAT>(pf.fourCC)) ? static_cast<D3DFORMAT>(pf.fourCC)
                                                                            : D3DFMT_UNKNOWN;
    }
  }
  // Flags outside these kinds are ignored in the comparison. Within them the match is exact, so a
  // file with alpha pixels cannot match a row without alpha.
  const DWORD kinds = DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA | DDPF_BUMPDUDV | DDPF_ALPHAPIXELS;
  for (const MaskFormat& m : kMaskFormats) {
    if ((pf.flags & kinds) != m.flags || pf.bitCount != m.bitCount) continue;
    // The alpha mask is compared only if the flags announce alpha; otherwise a leftover value in
    // that field does not prevent a match.
    if (pf.rMask == m.r && pf.gMask == m.g && pf.bMask == m.b && ((pf.flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? pf.aMask == m.a : true))
      return m.format;
  }
  return D3DFMT_UNKNOWN;
}

// Masked channel of a pixel as 0..1.
float Channel(DWORD pixel, DWORD mask) {
  // Also keeps the loop below finite, as it searches for the lowest set bit.
  if (!mask) return 0.0f;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // The largest value the mask can hold, so a full channel gives exactly 1. Mask 0x7E0 shifts by 5
  // and has a maximum of 63; pixel 0x400 gives 32 / 63, about 0.51.
  DWORD maxValue = mask >> shift;
  return (float)((pixel & mask) >> shift) / (float)maxValue;
}

// Uncompressed masks that match no Direct3D format: converted to A8R8G8B8.
Surface ConvertMasked(const PixelFormat& pf, const BYTE* bits, UINT width, UINT height) {
  Pixels pixels;
  pixels.Resize(width, height);
  // Rows are taken as tightly packed, the same assumption ReadDds makes when it counts a level's
  // bytes. The bit count must be 8, 16, 24 or 32, which ReadDds has checked.
  UINT bytes = pf.bitCount / 8, pitch = width * bytes;
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) {
      // Cleared for each pixel because narrower pixels fill only the low bytes; a 24-bit pixel
      // leaves the top byte 0.
      DWORD v = 0;
      std::memcpy(&v, bits + y * pitch + x * bytes, bytes);
      float* p = pixels.At(x, y);
      // Luminance files describe their grey value in the red mask alone, so it is spread over all
      // three colours.
      if (pf.flags & DDPF_LUMINANCE) {
        p[0] = p[1] = p[2] = Channel(v, pf.rMask);
      } else {
        p[0] = Channel(v, pf.rMask);
        p[1] = Channel(v, pf.gMask);
        p[2] = Channel(v, pf.bMask);
      }
      p[3] = (pf.flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? Channel(v, pf.aMask) : 1.0f;
    }
  return EncodeSurface(pixels, D3DFMT_A8R8G8B8);
}

}  // namespace

// Skips the four signature bytes without comparing them, as ReadFile has matched them already.
// With infoOnly the result rests on the header alone and the level data is not checked for length.
HRESULT ReadDds(const BYTE* data, UINT size, File& file, bool infoOnly) {
  if (size < 4 + sizeof(Header)) return D3DXERR_INVALIDDATA;
  Header h;
  std::memcpy(&h, data + 4, sizeof(h));
  if (h.size != 124 || h.pf.size != 32 || h.width == 0 || h.height == 0) return D3DXERR_INVALIDDATA;
  if (h.caps2 & DDSCAPS2_VOLUME) return D3DXERR_INVALIDDATA;

  D3DFORMAT format = FormatOf(h.pf);
  bool masked = format == D3DFMT_UNKNOWN;
  // Conversion by masks needs whole bytes that fit a DWORD and at least one kind of data
  // ConvertMasked understands. Without this test an unknown four-character code would be read as
  // pixels.
  if (masked && (!(h.pf.flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) || h.pf.bitCount % 8 ||
                 h.pf.bitCount == 0 || h.pf.bitCount > 32))
    return D3DXERR_INVALIDDATA;

  bool cube = (h.caps2 & DDSCAPS2_CUBEMAP) != 0;
  UINT faces = 1;
  if (cube) {
    faces = 0;
    // Six bits, 0x400 to 0x8000, mark the faces present. A cube file may hold fewer than six, and
    // only those marked have data to read.
    for (DWORD bit = 0x400; bit <= 0x8000; bit <<= 1) faces += (h.caps2 & bit) ? 1 : 0;
    if (faces == 0) return D3DXERR_INVALIDDATA;
  }
  // The count is trusted only if its flag is set; a count of 0 also means the one base level.
  UINT levels = (h.flags & DDSD_MIPMAPCOUNT) && h.mipMapCount ? h.mipMapCount : 1;

  file.faces = faces;
  file.info.Width = h.width;
  file.info.Height = h.height;
  file.info.Depth = 1;
  file.info.MipLevels = levels;
  file.info.Format = masked ? D3DFMT_A8R8G8B8 : format;
  file.info.ResourceType = cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
  file.info.ImageFileFormat = D3DXIFF_DDS;
  if (infoOnly) return D3D_OK;

  size_t offset = 4 + sizeof(Header);
  // Each face is stored with its whole mip chain before the next face, so surfaces[face * levels +
  // level] finds a given one.
  for (UINT face = 0; face < faces; ++face) {
    for (UINT level = 0; level < levels; ++level) {
      // Levels past the chain's end stay 1 x 1; a level's bytes are counted
      // in 64 bits and must lie in the data.
      const UINT w = level < 32 ? std::max(1u, h.width >> level) : 1;
      const UINT hgt = level < 32 ? std::max(1u, h.height >> level) : 1;
      const uint64_t bytes =
          masked ? uint64_t(w) * hgt * (h.pf.bitCount / 8) : uint64_t(SurfaceBytes(format, w, hgt));
      // The offset never exceeds size: the header check ensures it at the start and this test
      // before each step. The subtraction therefore cannot wrap, whereas adding bytes to offset
      // could where size_t has 32 bits.
      if (bytes > size - offset) return D3DXERR_INVALIDDATA;
      if (masked) {
        file.surfaces.push_back(ConvertMasked(h.pf, data + offset, w, hgt));
      } else {
        Surface s;
        s.width = w;
        s.height = hgt;
        s.format = format;
        s.pitch = RowPitch(format, w);
        s.bits.assign(data + offset, data + offset + bytes);
        file.surfaces.push_back(std::move(s));
      }
      offset += bytes;
    }
  }
  return D3D_OK;
}

// Writes one level of one face. The mip count flag stays clear, so ReadDds reads the result back
// as a single level.
HRESULT WriteDds(const Surface& surface, std::vector<BYTE>& out) {
  Header h = {};
  h.size = 124;
  h.flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  h.width = surface.width;
  h.height = surface.height;
  h.caps = DDSCAPS_TEXTURE;
  h.pf.size = 32;
  bool found = false;
  for (const MaskFormat& m : kMaskFormats) {
    if (m.format != surface.format) continue;
    h.pf.flags = m.flags;
    h.pf.bitCount = m.bitCount;
    h.pf.rMask = m.r;
    h.pf.gMask = m.g;
    h.pf.bMask = m.b;
    h.pf.aMask = m.a;
    found = true;
    break;
  }
  if (!found) {
    h.pf.flags = DDPF_FOURCC;
    switch (surface.format) {
      case D3DFMT_DXT1: h.pf.fourCC = MAKEFOURCC('D', 'X', 'T', '1'); break;
      case D3DFMT_DXT2: h.pf.fourCC = MAKEFOURCC('D', 'X', 'T', '2'); break;
      case D3DFMT_DXT3: h.pf.fourCC = MAKEFOURCC('D', 'X', 'T', '3'); break;
      case D3DFMT_DXT4: h.pf.fourCC = MAKEFOURCC('D', 'X', 'T', '4'); break;
      case D3DFMT_DXT5: h.pf.fourCC = MAKEFOURCC('D', 'X', 'T', '5'); break;
      // The numeric format code goes where a four-character code would be, the form FormatOf
      // accepts in its default case.
      default: h.pf.fourCC = surface.format; break;
    }
  }
  UINT rowBytes = RowPitch(surface.format, surface.width);
  if (PixelCodec::IsBlockCompressed(surface.format)) {
    h.flags |= 0x80000;  // DDSD_LINEARSIZE
    h.pitchOrLinearSize = SurfaceBytes(surface.format, surface.width, surface.height);
  } else {
    h.flags |= DDSD_PITCH;
    h.pitchOrLinearSize = rowBytes;
  }
  out.assign(4 + sizeof(h), 0);
  std::memcpy(out.data(), "DDS ", 4);
  std::memcpy(out.data() + 4, &h, sizeof(h));
  // Gives rows of blocks for DXT formats and pixel rows otherwise, matching what RowPitch
  // measures.
  UINT rows = SurfaceBytes(surface.format, surface.width, surface.height) / rowBytes;
  for (UINT y = 0; y < rows; ++y) {
    // Steps by the surface's own pitch but copies only rowBytes, so padding in memory does not
    // reach the file.
    const BYTE* row = surface.bits.data() + size_t(y) * surface.pitch;
    out.insert(out.end(), row, row + rowBytes);
  }
  return D3D_OK;
}

}  // namespace D3DXImage
