// fontgen: renders a TrueType font with FreeType into a "fnt0" bitmap font:
// header, glyph records, kerning pairs and a 512 x 512 32-bit TGA page of
// white glyphs whose alpha is their coverage.
//
//   fontgen <font.ttf> <latin|cyrillic> <output.fnt>
//
// latin:    the printable Windows-1252 set (32-126 and the defined 128-255).
// cyrillic: 32-126 plus the Windows-1251 Cyrillic letters.
// The same input always gives the same bytes.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the chosen character set into glyph bitmaps, gives each a place on one square page,
// collects kerning and builds the whole file in memory before opening the output. Pack must run
// before the page and the records are made, because both use the positions it stores. A missing
// glyph or a full page ends the run with nothing written.
const int kPageSize = 512;
const int kPixelSize = 37;  // gives a line height of 43 pixels with DejaVu Sans
// Blank pixels between glyphs and along the page's edges, so that filtered sampling at a glyph's
// border doesn't pick up its neighbour.
const int kPadding = 1;

// Windows-1252 0x80-0x9F; 0 marks the undefined codes.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The byte is what the font file stores; the Unicode value is used only to find the glyph in the
// TrueType font.
struct Code {
  uint8_t byte;
  uint32_t unicode;
};

std::vector<Code> LatinSet() {
  std::vector<Code> codes;
  for (int c = 32; c <= 126; ++c) codes.push_back({uint8_t(c), uint32_t(c)});
  for (int c = 0x80; c <= 0x9F; ++c) {
    // The five undefined codes are skipped, which leaves 95 + 27 + 96 = 218 characters.
    if (kCp1252High[c - 0x80]) codes.push_back({uint8_t(c), kCp1252High[c - 0x80]});
  }
  for (int c = 0xA0; c <= 0xFF; ++c) codes.push_back({uint8_t(c), uint32_t(c)});
  return codes;
}

std::vector<Code> CyrillicSet() {
  std::vector<Code> codes;
  for (int c = 32; c <= 126; ++c) codes.push_back({uint8_t(c), uint32_t(c)});
  // These two letters lie outside the contiguous run below, so they are added by hand. The run
  // maps 0xC0-0xFF to U+0410-U+044F, 0xE0 for instance to U+0430, for 161 characters in all.
  codes.push_back({0xA8, 0x0401});
  codes.push_back({0xB8, 0x0451});
  for (int c = 0xC0; c <= 0xFF; ++c) codes.push_back({uint8_t(c), uint32_t(0x0410 + (c - 0xC0))});
  return codes;
}

// Offsets run from the pen position and the top of the line to the bitmap; x and y are its place
// on the page and stay 0 until Pack sets them. A blank such as the space may have no pixels and
// still has an advance.
struct Glyph {
  Code code;
  int xOffset = 0, yOffset = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int advance = 0;
  std::vector<uint8_t> coverage;  // width x height
};

// Writes the low byte first whatever the machine's own order. Negative values go out in two's
// complement, so -1 becomes four 0xFF bytes.
void Put32(std::string& out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

void Put16(std::string& out, uint16_t value) {
  out.push_back(char(value & 0xFF));
  out.push_back(char(value >> 8));
}

// Shelf packing, tallest glyphs first; false when the page is too small.
bool Pack(std::vector<Glyph>& glyphs) {
  // Sorting pointers leaves the glyphs themselves in code order for the records. The sort is
  // stable, so glyphs of equal height keep that order and the layout is repeatable.
  std::vector<Glyph*> order;
  for (Glyph& g : glyphs) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) { return a->height > b->height; });
  int x = kPadding, y = kPadding, shelf = 0;
  for (Glyph* g : order) {
    // Starts a new shelf when the glyph and its right padding would cross the edge. With glyphs 20
    // wide, x goes 1, 22, 43 up to 484, so 24 fit and the next one wraps.
    if (x + g->width + kPadding > kPageSize) {
      x = kPadding;
      y += shelf + kPadding;
      shelf = 0;
    }
    if (y + g->height + kPadding > kPageSize) return false;
    g->x = x;
    g->y = y;
    x += g->width + kPadding;
    shelf = std::max(shelf, g->height);
  }
  return true;
}

std::string Tga(const std::vector<Glyph>& glyphs) {
  std::string tga(18, '\0');
  tga[2] = 2;  // uncompressed true colour
  // Width and height are stored low byte first: 512 gives 0 and 2.
  tga[12] = char(kPageSize & 0xFF);
  tga[13] = char(kPageSize >> 8);
  tga[14] = char(kPageSize & 0xFF);
  tga[15] = char(kPageSize >> 8);
  tga[16] = 32;
  tga[17] = 0x28;  // top-left origin, 8 alpha bits
  // Coverage is first gathered in a one-byte-per-pixel page and then widened to four bytes, so
  // pixels outside the glyphs are white with zero alpha. The result is 18 + 512 x 512 x 4 =
  // 1048594 bytes.
  std::vector<uint8_t> alpha(kPageSize * kPageSize, 0);
  for (const Glyph& g : glyphs) {
    for (int row = 0; row < g.height; ++row) {
      std::memcpy(&alpha[(g.y + row) * kPageSize + g.x], &g.coverage[row * g.width], g.width);
    }
  }
  tga.reserve(tga.size() + alpha.size() * 4);
  for (uint8_t a : alpha) {
    tga.append(3, char(0xFF));  // blue, green, red
    tga.push_back(char(a));
  }
  return tga;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "latin") != 0 && std::strcmp(argv[2], "cyrillic") != 0)) {
    std::fprintf(stderr, "usage: fontgen <font.ttf> <latin|cyrillic> <output.fnt>\n");
    return 2;
  }
  const std::vector<Code> codes = std::strcmp(argv[2], "latin") == 0 ? LatinSet() : CyrillicSet();

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) {
    std::fprintf(stderr, "fontgen: cannot open %s\n", argv[1]);
    return 1;
  }
  FT_Set_Pixel_Sizes(face, 0, kPixelSize);
  // FreeType's metrics are in 1/64 pixel. Adding 63 rounds the ascender up, so 2200 gives 35;
  // adding 32 rounds the line height to the nearest pixel, so 2750 gives 43.
  const int ascender = int((face->size->metrics.ascender + 63) >> 6);
  const int lineHeight = int((face->size->metrics.height + 32) >> 6);

  std::vector<Glyph> glyphs;
  for (const Code& code : codes) {
    const FT_UInt index = FT_Get_Char_Index(face, code.unicode);
    // Index 0 is the font's missing-glyph slot, so it is treated as an error instead of drawing a
    // placeholder box.
    if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER)) {
      std::fprintf(stderr, "fontgen: no glyph for U+%04X\n", unsigned(code.unicode));
      return 1;
    }
    const FT_GlyphSlot slot = face->glyph;
    Glyph g;
    g.code = code;
    g.width = int(slot->bitmap.width);
    g.height = int(slot->bitmap.rows);
    g.xOffset = slot->bitmap_left;
    // FreeType measures the bitmap's top upwards from the baseline, the file downwards from the
    // top of the line: ascender 35 and top 28 give 7.
    g.yOffset = ascender - slot->bitmap_top;
    g.advance = int((slot->advance.x + 32) >> 6);
    g.coverage.resize(size_t(g.width) * g.height);
    for (int row = 0; row < g.height; ++row) {
      // Copied row by row because FreeType's rows may be longer than the glyph is wide, while
      // coverage has no gaps.
      std::memcpy(&g.coverage[row * g.width], slot->bitmap.buffer + row * slot->bitmap.pitch, g.width);
    }
    glyphs.push_back(std::move(g));
  }
  if (!Pack(glyphs)) {
    std::fprintf(stderr, "fontgen: the glyphs do not fit the page\n");
    return 1;
  }

  // Kerning among the ASCII characters of the set (pairs are UTF-16 and
  // read back through the ANSI code page, where only ASCII is safe).
  struct Pair {
    uint16_t first, second;
    int32_t amount;
  };
  std::vector<Pair> pairs;
  if (FT_HAS_KERNING(face)) {
    for (int a = 32; a <= 126; ++a) {
      for (int b = 32; b <= 126; ++b) {
        FT_Vector delta;
        if (FT_Get_Kerning(face, FT_Get_Char_Index(face, a), FT_Get_Char_Index(face, b), FT_KERNING_DEFAULT,
                           &delta)) {
          continue;
        }
        // Rounds to the nearest pixel alike on both sides of zero: -40 gives -1, and 20 gives 0.
        // Zero amounts are left out of the file.
        const int amount = int((delta.x + (delta.x >= 0 ? 32 : -32)) / 64);
        if (amount) pairs.push_back({uint16_t(a), uint16_t(b), amount});
      }
    }
  }

  const std::string image = Tga(glyphs);
  std::string out = "fnt0";
  // The character and three zero bytes fill one 4-byte field, so with the tag and six numbers the
  // header is 32 bytes. A glyph record is 32 bytes as well and a pair is 8, so the image starts at
  // 32 + 32 x glyphs + 8 x pairs.
  out.push_back('0');
  out.append(3, '\0');
  Put32(out, lineHeight);
  Put32(out, kPageSize);
  Put32(out, kPageSize);
  Put32(out, int32_t(image.size()));
  Put32(out, int32_t(glyphs.size()));
  Put32(out, int32_t(pairs.size()));
  for (const Glyph& g : glyphs) {
    out.push_back(char(g.code.byte));
    out.append(3, '\0');
    for (int v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance}) Put32(out, v);
  }
  for (const Pair& p : pairs) {
    Put16(out, p.first);
    Put16(out, p.second);
    Put32(out, p.amount);
  }
  out += image;

  FT_Done_Face(face);
  FT_Done_FreeType(library);

  FILE* file = std::fopen(argv[3], "wb");
  // Closing is checked too, since buffered data may fail to reach the disk only then.
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("fontgen: %s: %zu glyphs, line height %d, %zu kerning pairs\n", argv[3], glyphs.size(), lineHeight,
              pairs.size());
  return 0;
}
