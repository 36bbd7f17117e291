// PNG files through libpng.
#include "Image.h"

#include <png.h>

#include <cstring>

namespace D3DXImage {

// Reads and writes PNG through libpng's simplified png_image interface, with 8 bits a channel.
// ReadPng takes the size and the presence of alpha from the header, then has libpng convert
// whatever the file holds to B, G, R, A bytes. WritePng goes the other way through Decode and
// EncodeSurface, and leaves the alpha channel out for formats without one.
HRESULT ReadPng(const BYTE* data, UINT size, File& file, bool infoOnly) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return D3DXERR_INVALIDDATA;
  // Must be read before image.format is overwritten below; until then it describes the file,
  // afterwards the requested output.
  D3DFORMAT format = (image.format & PNG_FORMAT_FLAG_ALPHA) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  file.info = {image.width, image.height, 1, 1, format, D3DRTYPE_TEXTURE, D3DXIFF_PNG};
  if (infoOnly) {
    // Opening the image allocated libpng's internal state, which has to be released when the
    // pixels are not read.
    png_image_free(&image);
    return D3D_OK;
  }
  if (image.width > kMaxCompressedSide || image.height > kMaxCompressedSide) {
    png_image_free(&image);
    return D3DXERR_INVALIDDATA;
  }
  // B, G, R, A bytes: the memory layout of A8R8G8B8.
  image.format = PNG_FORMAT_BGRA;
  Surface s;
  s.width = image.width;
  s.height = image.height;
  s.format = format;
  s.pitch = image.width * 4;
  s.bits.assign(size_t(s.pitch) * s.height, 0);
  if (!png_image_finish_read(&image, nullptr, s.bits.data(), s.pitch, nullptr)) {
    png_image_free(&image);
    return D3DXERR_INVALIDDATA;
  }
  file.surfaces.push_back(std::move(s));
  return D3D_OK;
}

HRESULT WritePng(const Surface& surface, std::vector<BYTE>& out) {
  Pixels pixels;
  Decode(surface, pixels);
  bool alpha = HasAlpha(surface.format);
  if (!alpha)
    for (UINT y = 0; y < pixels.height; ++y)
      for (UINT x = 0; x < pixels.width; ++x) pixels.At(x, y)[3] = 1.0f;
  Surface argb = EncodeSurface(pixels, D3DFMT_A8R8G8B8);

  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = surface.width;
  image.height = surface.height;
  image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGRA & ~PNG_FORMAT_FLAG_ALPHA;
  std::vector<BYTE> rows = argb.bits;
  if (!alpha) {
    // Three bytes a pixel without the alpha byte.
    rows.clear();
    // Keeps B, G and R of each four bytes, so a 2 x 2 image shrinks from 16 to 12 bytes. The row
    // stride of 0 passed below means tightly packed rows in either case.
    for (size_t i = 0; i < argb.bits.size(); i += 4) rows.insert(rows.end(), &argb.bits[i], &argb.bits[i] + 3);
  }
  png_alloc_size_t bytes = 0;
  // With no memory given, libpng only reports the size needed. The second call writes the data,
  // and the last resize keeps just the bytes it reports as written.
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rows.data(), 0, nullptr)) return E_FAIL;
  out.resize(bytes);
  if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, rows.data(), 0, nullptr)) return E_FAIL;
  out.resize(bytes);
  return D3D_OK;
}

}  // namespace D3DXImage
