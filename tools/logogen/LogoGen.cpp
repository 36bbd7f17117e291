// logogen <font.ttf> <output.jpg>
// Draws the loading screen's logo: a 480 x 480 emblem on black (rings, a
// six-armed snow crystal and roof-tops in the logo colour) with the product's
// name below, written as a baseline JPEG. The same input gives the same bytes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kSize = 480;
const double kPi = 3.14159265358979323846;

struct Image {
  // Rows from the top, three floats per pixel in red, green, blue order, all black at the start.
  // WriteJpeg hands the rows over in the same order.
  std::vector<float> rgb = std::vector<float>(kSize * kSize * 3, 0.0f);

  // Blends the colour over the pixel with the coverage a (0..1).
  void Blend(int x, int y, const float colour[3], float a) {
    // Clipping here lets the drawing functions pass coordinates outside the picture without checks
    // of their own; zero coverage leaves the pixel untouched.
    if (x < 0 || y < 0 || x >= kSize || y >= kSize || a <= 0.0f) return;
    a = std::min(a, 1.0f);
    float* p = &rgb[(y * kSize + x) * 3];
    for (int i = 0; i < 3; ++i) p[i] = p[i] * (1.0f - a) + colour[i] * a;
  }
};

// Coverage of a pixel by a shape given as a signed distance (negative inside),
// with one pixel of soft edge.
float Coverage(double distance) { return static_cast<float>(std::clamp(0.5 - distance, 0.0, 1.0)); }

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // The projection onto the line, clamped to the segment, which gives lines rounded ends. The two
  // end points must differ, since the squared length is the divisor.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

void DrawRing(Image& image, double cx, double cy, double radius, double width, const float colour[3]) {
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Distance from the circle line less half the width, measured at the pixel's centre. Radius
      // 176 and width 10 fill the band from 171 to 181.
      const double d = std::fabs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius) - width / 2;
      image.Blend(x, y, colour, Coverage(d));
    }
  }
}

void DrawLine(Image& image, double ax, double ay, double bx, double by, double width, const float colour[3]) {
  // The box reaches past the half width and the soft edge, so no covered pixel is left out while
  // the rest of the picture is skipped.
  const int x0 = static_cast<int>(std::min(ax, bx) - width - 2), x1 = static_cast<int>(std::max(ax, bx) + width + 2);
  const int y0 = static_cast<int>(std::min(ay, by) - width - 2), y1 = static_cast<int>(std::max(ay, by) + width + 2);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      image.Blend(x, y, colour, Coverage(DistanceToSegment(x + 0.5, y + 0.5, ax, ay, bx, by) - width / 2));
    }
  }
}

// A snow crystal: six arms, each with two pairs of side branches.
void DrawCrystal(Image& image, double cx, double cy, double length, const float colour[3]) {
  for (int arm = 0; arm < 6; ++arm) {
    // Image y grows downwards, so subtracting a quarter turn makes arm 0 point straight up; the
    // others follow at 60 degree steps.
    const double angle = arm * kPi / 3 - kPi / 2;
    const double ux = std::cos(angle), uy = std::sin(angle);
    DrawLine(image, cx, cy, cx + ux * length, cy + uy * length, 7.0, colour);
    for (double along : {0.45, 0.72}) {
      const double bx = cx + ux * length * along, by = cy + uy * length * along;
      // Branches shorten towards the tip: at length 110 the pair at 0.45 is 44 long and the pair
      // at 0.72 about 20.
      const double branch = length * (0.95 - along) * 0.8;
      for (double side : {-1.0, 1.0}) {
        const double b = angle + side * kPi / 3;
        DrawLine(image, bx, by, bx + std::cos(b) * branch, by + std::sin(b) * branch, 5.0, colour);
      }
    }
  }
}

// Three gabled roofs along the bottom of the emblem.
void DrawRoofs(Image& image, const float colour[3]) {
  const double base = 318.0;
  // Centre x and half width of each roof. The ridge lies 0.8 half widths above the base: the
  // middle roof runs from 194 to 286 with its ridge at y 281.2, overlapping its neighbours.
  const double roofs[3][2] = {{180.0, 34.0}, {240.0, 46.0}, {300.0, 34.0}};
  for (const auto& roof : roofs) {
    const double cx = roof[0], half = roof[1];
    DrawLine(image, cx - half, base, cx, base - half * 0.8, 6.0, colour);
    DrawLine(image, cx, base - half * 0.8, cx + half, base, 6.0, colour);
  }
}

bool DrawName(Image& image, const char* fontPath, const std::string& name, const float colour[3]) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, fontPath, 0, &face)) return false;
  FT_Set_Pixel_Sizes(face, 0, 54);
  const int spacing = 6;
  int width = 0;
  for (char c : name) {
    // The first pass just adds up the advances so that the name can be centred. They are in 1/64
    // pixel, hence the shift. Both passes skip characters that do not load and must use the same
    // spacing, or the name would sit off centre.
    if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_DEFAULT)) continue;
    width += static_cast<int>(face->glyph->advance.x >> 6) + spacing;
  }
  // No gap follows the last letter.
  width -= spacing;
  int penX = (kSize - width) / 2;
  const int baseline = 440;
  for (char c : name) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER)) continue;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      for (unsigned column = 0; column < bitmap.width; ++column) {
        const float a = bitmap.buffer[row * bitmap.pitch + column] / 255.0f;
        // bitmap_left and bitmap_top place the glyph relative to the pen and the baseline;
        // bitmap_top counts upwards, so it is subtracted.
        image.Blend(penX + face->glyph->bitmap_left + static_cast<int>(column),
                    baseline - face->glyph->bitmap_top + static_cast<int>(row), colour, a);
      }
    }
    penX += static_cast<int>(face->glyph->advance.x >> 6) + spacing;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

bool WriteJpeg(const Image& image, const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = kSize;
  info.image_height = kSize;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality comes after
  // because the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 92, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(kSize * 3);
  // jpeg_write_scanlines advances next_scanline, which both ends this loop and selects the source
  // row.
  while (info.next_scanline < info.image_height) {
    const float* source = &image.rgb[info.next_scanline * kSize * 3];
    for (int i = 0; i < kSize * 3; ++i) row[i] = static_cast<JSAMPLE>(std::lround(std::clamp(source[i], 0.0f, 1.0f) * 255));
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Closing can still fail while buffered bytes are written out, so its result counts as part of
  // the write.
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: logogen <font.ttf> <output.jpg>\n");
    return 2;
  }
  const float logo[3] = {235 / 255.0f, 102 / 255.0f, 77 / 255.0f};
  const float frost[3] = {0.86f, 0.91f, 0.97f};
  Image image;
  // Later shapes cover earlier ones. The crystal's lower arm ends at y 288, below the middle ridge
  // at 281, so the roofs have to come after it to stay in front.
  DrawRing(image, 240, 200, 176, 10, logo);
  DrawRing(image, 240, 200, 156, 3, frost);
  DrawCrystal(image, 240, 178, 110, frost);
  DrawRoofs(image, logo);
  if (!DrawName(image, argv[1], "CALVORDA", logo)) {
    std::fprintf(stderr, "logogen: cannot read the font %s\n", argv[1]);
    return 1;
  }
  if (!WriteJpeg(image, argv[2])) {
    std::fprintf(stderr, "logogen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
