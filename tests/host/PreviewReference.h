// The preview still as the tests expect it: the committed JPEG decoded by
// libjpeg, and the comparison of a window's pixels with it scaled.
#pragma once

#include <windows.h>
// INT16 and INT32 come from windows.h already.
#define XMD_H
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace PreviewReference {

struct Image {
  int width = 0, height = 0;
  std::vector<DWORD> pixels;  // BGRA, top row first
  DWORD At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Image DecodeJpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image image;
  if (bytes.empty()) return image;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  std::vector<unsigned char> row(static_cast<size_t>(image.width) * 3);
  while (info.output_scanline < info.output_height) {
    unsigned char* rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < image.width; ++x) {
      image.pixels.push_back(0xFF000000u | (DWORD(row[x * 3]) << 16) | (DWORD(row[x * 3 + 1]) << 8) | row[x * 3 + 2]);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

inline int ChannelDistance(DWORD a, DWORD b) {
  int largest = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    largest = std::max(largest, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  }
  return largest;
}

// Pixels of `width` x `height` that differ from `image` scaled to that size
// (upside down when `flipped`) by more than `tolerance` in a channel.
inline int CountMismatches(const std::vector<DWORD>& pixels, int width, int height, const Image& image, bool flipped,
                           int tolerance = 8) {
  int mismatches = 0;
  for (int y = 0; y < height; ++y) {
    const int sourceY = y * image.height / height;
    for (int x = 0; x < width; ++x) {
      const DWORD expected = image.At(x * image.width / width, flipped ? image.height - 1 - sourceY : sourceY);
      if (ChannelDistance(pixels[static_cast<size_t>(y) * width + x], expected) > tolerance) ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace PreviewReference
