// BMP (8, 24 and 32 bits, both row orders) and TGA (types 2 and 10, 24 and
// 32 bits, both origins) files.
#include "Image.h"

#include <cstdint>
#include <cstring>

namespace D3DXImage {

namespace {

// Turns BMP and TGA bytes into surfaces, and a surface back into a BMP. Both readers take the same
// path: check the fixed header, fill file.info, stop there when infoOnly is set, check the claimed
// sizes against the data, and only then allocate and copy rows so that the surface starts with the
// top one. Since file.info is set before the pixel checks, it may be filled even when the read
// fails. Surfaces are appended, so File::At finds the new one only if the list was empty before.
DWORD Read32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24); }
WORD Read16(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }

void Put16(std::vector<BYTE>& out, WORD v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}
void Put32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

// Pixels stored as B, G, R(, A) bytes, one row of `bytes` per pixel.
Surface BgrSurface(UINT width, UINT height, D3DFORMAT format) {
  Surface s;
  s.width = width;
  s.height = height;
  s.format = format;
  s.pitch = RowPitch(format, width);
  s.bits.assign(size_t(s.pitch) * height, 0);
  return s;
}

}  // namespace

HRESULT ReadBmp(const BYTE* data, UINT size, File& file, bool infoOnly) {
  // 14 bytes of file header and 40 of info header; the fixed offsets read below all lie within
  // them.
  if (size < 54) return D3DXERR_INVALIDDATA;
  DWORD offBits = Read32(data + 10), infoSize = Read32(data + 14);
  if (infoSize < 40 || 14 + infoSize > size) return D3DXERR_INVALIDDATA;
  LONG width = (LONG)Read32(data + 18), height = (LONG)Read32(data + 22);
  WORD bitCount = Read16(data + 28);
  DWORD compression = Read32(data + 30), colorsUsed = Read32(data + 46);
  bool topDown = height < 0;
  if (topDown && height == INT32_MIN) return D3DXERR_INVALIDDATA;  // no positive counterpart
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || compression != 0) return D3DXERR_INVALIDDATA;
  if (bitCount != 8 && bitCount != 24 && bitCount != 32) return D3DXERR_INVALIDDATA;

  // Palette images are expanded, so an 8-bit file is reported and stored as X8R8G8B8.
  D3DFORMAT format = bitCount == 24 ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8;
  file.info = {(UINT)width, (UINT)height, 1, 1, format, D3DRTYPE_TEXTURE, D3DXIFF_BMP};
  if (infoOnly) return D3D_OK;

  // Rows and palette must lie in the data before anything is allocated.
  const uint64_t rowBytes = ((uint64_t(width) * bitCount + 31) / 32) * 4;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, rounded up to 12 bytes.
  // Testing offBits first keeps size - offBits from wrapping.
  if (offBits > size || rowBytes * uint64_t(height) > size - offBits) return D3DXERR_INVALIDDATA;
  const BYTE* palette = data + 14 + infoSize;
  // A count of zero stands for the full 256 entries.
  const UINT paletteSize = colorsUsed ? colorsUsed : 256;
  if (bitCount == 8 && 14 + uint64_t(infoSize) + uint64_t(paletteSize) * 4 > offBits) return D3DXERR_INVALIDDATA;

  Surface s = BgrSurface(width, height, format);
  for (LONG y = 0; y < height; ++y) {
    // Bottom-up files hold the last row first, so y = 0 reads row height - 1.
    const BYTE* row = data + offBits + size_t(topDown ? y : height - 1 - y) * rowBytes;
    BYTE* dst = s.bits.data() + size_t(y) * s.pitch;
    for (LONG x = 0; x < width; ++x) {
      if (bitCount == 24) {
        std::memcpy(dst + x * 3, row + x * 3, 3);
      } else {
        // An index past the palette takes entry 0 instead of reading beyond the table.
        const BYTE* p = bitCount == 32 ? row + x * 4 : palette + 4 * (row[x] < paletteSize ? row[x] : 0);
        dst[x * 4] = p[0];
        dst[x * 4 + 1] = p[1];
        dst[x * 4 + 2] = p[2];
        // The fourth byte of a palette entry or 32-bit pixel is dropped, as X8R8G8B8 has no alpha.
        dst[x * 4 + 3] = 0xFF;
      }
    }
  }
  file.surfaces.push_back(std::move(s));
  return D3D_OK;
}

HRESULT WriteBmp(const Surface& surface, std::vector<BYTE>& out) {
  // 24 bits, bottom-up rows padded to four bytes.
  Pixels pixels;
  Decode(surface, pixels);
  // A width of 5 gives 15 bytes, rounded up to 16.
  UINT rowBytes = (surface.width * 3 + 3) & ~3u;
  DWORD imageBytes = rowBytes * surface.height;
  out.clear();
  out.push_back('B');
  out.push_back('M');
  Put32(out, 54 + imageBytes);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, surface.width);
  // A positive height declares bottom-up rows, which the loop below must match.
  Put32(out, surface.height);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, imageBytes);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  Surface bgr = EncodeSurface(pixels, D3DFMT_R8G8B8);
  // Testing before the decrement lets the unsigned y reach row 0 and stop; a height of 0 writes no
  // rows.
  for (UINT y = surface.height; y-- > 0;) {
    const BYTE* row = bgr.bits.data() + size_t(y) * bgr.pitch;
    // Only the pixel bytes are copied, because bgr.pitch need not equal the file's rowBytes.
    out.insert(out.end(), row, row + surface.width * 3);
    out.insert(out.end(), rowBytes - surface.width * 3, 0);
  }
  return D3D_OK;
}

HRESULT ReadTga(const BYTE* data, UINT size, File& file, bool infoOnly) {
  if (size < 18) return D3DXERR_INVALIDDATA;
  BYTE idLength = data[0], colorMapType = data[1], imageType = data[2];
  WORD colorMapLength = Read16(data + 5);
  BYTE colorMapEntryBits = data[7];
  UINT width = Read16(data + 12), height = Read16(data + 14);
  BYTE bits = data[16], descriptor = data[17];
  if ((imageType != 2 && imageType != 10) || (bits != 24 && bits != 32) || width == 0 || height == 0 ||
      colorMapType > 1)
    return D3DXERR_INVALIDDATA;
  // Unlike the BMP reader, this keeps the fourth byte as alpha.
  D3DFORMAT format = bits == 24 ? D3DFMT_R8G8B8 : D3DFMT_A8R8G8B8;
  file.info = {width, height, 1, 1, format, D3DRTYPE_TEXTURE, D3DXIFF_TGA};
  if (infoOnly) return D3D_OK;

  // A colour map is skipped, not used: an idLength of 10 and 256 entries of 24 bits put the pixels
  // at 18 + 10 + 768 = 796.
  size_t offset = 18 + idLength + (colorMapType ? colorMapLength * ((colorMapEntryBits + 7) / 8) : 0);
  UINT bytes = bits / 8;
  // The sizes are checked against the data before the pixels are allocated:
  // raw pixels must all be there; run-length packets hold at most 128 pixels
  // each, and the image may not pass the largest texture.
  const uint64_t pixelBytes = uint64_t(width) * height * bytes;
  if (offset > size) return D3DXERR_INVALIDDATA;
  const uint64_t available = size - offset;
  if (imageType == 2 && pixelBytes > available) return D3DXERR_INVALIDDATA;
  // A packet takes at least 1 + bytes, so 256 x 256 at 24 bits needs 512 packets, or 2048 bytes.
  if (imageType == 10 && (width > kMaxCompressedSide || height > kMaxCompressedSide ||
                          (uint64_t(width) * height + 127) / 128 * (1 + bytes) > available))
    return D3DXERR_INVALIDDATA;
  std::vector<BYTE> pixels(pixelBytes);
  if (imageType == 2) {
    if (offset + pixels.size() > size) return D3DXERR_INVALIDDATA;
    std::memcpy(pixels.data(), data + offset, pixels.size());
  } else {
    // Run-length packets: a header byte, then one repeated pixel or raw ones.
    size_t out = 0;
    // Stops once the image is full, so bytes after the last packet are ignored.
    while (out < pixels.size()) {
      if (offset >= size) return D3DXERR_INVALIDDATA;
      BYTE header = data[offset++];
      // The low seven bits hold the count less one: 0x82 repeats one pixel 3 times, 0x02 precedes
      // 3 raw pixels.
      size_t count = (header & 0x7F) + 1;
      // A packet may run across the end of a row, but not past the image.
      if (out + count * bytes > pixels.size()) return D3DXERR_INVALIDDATA;
      if (header & 0x80) {
        if (offset + bytes > size) return D3DXERR_INVALIDDATA;
        for (size_t i = 0; i < count; ++i) std::memcpy(&pixels[out + i * bytes], data + offset, bytes);
        offset += bytes;
      } else {
        if (offset + count * bytes > size) return D3DXERR_INVALIDDATA;
        std::memcpy(&pixels[out], data + offset, count * bytes);
        offset += count * bytes;
      }
      out += count * bytes;
    }
  }

  bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
  Surface s = BgrSurface(width, height, format);
  for (UINT y = 0; y < height; ++y) {
    const BYTE* row = &pixels[size_t(topDown ? y : height - 1 - y) * width * bytes];
    BYTE* dst = s.bits.data() + size_t(y) * s.pitch;
    // Mirroring moves whole pixels, so the byte order within each stays B, G, R(, A).
    for (UINT x = 0; x < width; ++x) std::memcpy(dst + x * bytes, row + (rightToLeft ? width - 1 - x : x) * bytes, bytes);
  }
  file.surfaces.push_back(std::move(s));
  return D3D_OK;
}

}  // namespace D3DXImage
