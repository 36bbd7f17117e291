// JPEG files through libjpeg-turbo. Writing uses fixed settings, so one
// surface always gives the same bytes.
#include "Image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// INT16 and INT32 come from windows.h already.
#define XMD_H
#include <jpeglib.h>

namespace D3DXImage {

namespace {

// Decodes JPEG data to X8R8G8B8 surfaces and encodes surfaces of other formats by converting them
// to that layout first. Decompress and Compress hold all the libjpeg calls; ReadJpeg and WriteJpeg
// wrap them and own the vectors. Library errors arrive in ErrorExit, which jumps back to the
// setjmp in the running call, where the codec object is destroyed and false returned.
const int kJpegQuality = 90;

struct ErrorManager {
  // Must stay the first member: libjpeg knows only this part, and ErrorExit casts its address back
  // to the whole structure.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg requires that this handler does not return, hence the jump.
void ErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
// Keeps the library from printing its messages to stderr.
void OutputMessage(j_common_ptr) {}

// Decodes into `bits` (4 bytes a pixel, B G R X), sized on the way. No
// objects with destructors live in this frame, so the error jump is safe.
bool Decompress(const BYTE* data, UINT size, bool infoOnly, UINT& width, UINT& height, std::vector<BYTE>& bits) {
  jpeg_decompress_struct info;
  ErrorManager error;
  info.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = ErrorExit;
  error.pub.output_message = OutputMessage;
  // Has to be set before the library calls below, since a failing one jumps here.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  width = info.image_width;
  height = info.image_height;
  // Checked before the pixel buffer is allocated. With infoOnly larger sizes are still reported.
  if (!infoOnly && (width > kMaxCompressedSide || height > kMaxCompressedSide)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (!infoOnly) {
    // Set after jpeg_read_header, which fills in the default output settings, and before
    // decompression starts. B, G, R, X is the byte order of X8R8G8B8 in memory.
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    bits.resize(size_t(width) * height * 4);
    // jpeg_read_scanlines advances output_scanline, which also picks the row to fill.
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = &bits[size_t(info.output_scanline) * width * 4];
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

// Expects rows of exactly width * 4 bytes without padding.
bool Compress(const BYTE* bgrx, UINT width, UINT height, unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct info;
  ErrorManager error;
  info.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = ErrorExit;
  error.pub.output_message = OutputMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  // Needs in_color_space to be set already and overwrites the other parameters, so quality and the
  // settings after it must follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  info.dct_method = JDCT_ISLOW;
  info.optimize_coding = FALSE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<BYTE*>(bgrx + size_t(info.next_scanline) * width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

HRESULT ReadJpeg(const BYTE* data, UINT size, File& file, bool infoOnly) {
  Surface s;
  if (!Decompress(data, size, infoOnly, s.width, s.height, s.bits)) return D3DXERR_INVALIDDATA;
  file.info = {s.width, s.height, 1, 1, D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE, D3DXIFF_JPG};
  if (infoOnly) return D3D_OK;
  s.format = D3DFMT_X8R8G8B8;
  s.pitch = s.width * 4;
  file.surfaces.push_back(std::move(s));
  return D3D_OK;
}

HRESULT WriteJpeg(const Surface& surface, std::vector<BYTE>& out) {
  Pixels pixels;
  Decode(surface, pixels);
  Surface bgrx = EncodeSurface(pixels, D3DFMT_X8R8G8B8);
  // Starting from null makes libjpeg allocate the buffer with malloc, which is why it is released
  // with free.
  unsigned char* buffer = nullptr;
  unsigned long bytes = 0;
  bool ok = Compress(bgrx.bits.data(), surface.width, surface.height, &buffer, &bytes);
  if (ok) out.assign(buffer, buffer + bytes);
  std::free(buffer);
  return ok ? D3D_OK : E_FAIL;
}

}  // namespace D3DXImage
