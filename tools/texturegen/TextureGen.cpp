/*
 * Paints textures texel by texel from seeded hash noise and encodes finished images as PNG, TGA or
 * DDS byte strings. Most generators hand Draw a function from (u, v) to a Colour; Draw samples it
 * at texel centres and Pack turns each result into an ARGB pixel. Variation comes from Noise,
 * which sums octaves of ValueNoise, or from single Random draws keyed on a cell, so a pixel
 * depends on the arguments and not on drawing order. The encoders work on packed pixels alone, and
 * no state survives a call.
 */
#include "TextureGen.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TextureGen {

namespace {

const float kPi = 3.14159265f;

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Unsigned arithmetic wraps, so negative coordinates and overflowing products are well defined and
// repeatable. The shifts fold high bits into the low ones, which are the bits Random keeps.
uint32_t Hash(int x, int y, unsigned seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// 24 bits fit a float exactly, so the result covers 0 to 1 with both ends possible.
float Random(int x, int y, unsigned seed) { return (Hash(x, y, seed) & 0xFFFFFF) / float(0xFFFFFF); }

// The slope is zero at t = 0 and t = 1, so neighbouring noise cells join without a crease.
float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// One octave of tileable value noise with `cells` cells over [0, 1).
float ValueNoise(float x, float y, int cells, unsigned seed) {
  const float fx = x * cells, fy = y * cells;
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float tx = Smooth(fx - x0), ty = Smooth(fy - y0);
  // The double modulo is needed because % keeps the sign: with 8 cells, index -1 becomes 7 and
  // index 8 becomes 0. That wrap makes the last cell blend back into the first, which is why the
  // noise tiles.
  auto at = [&](int ix, int iy) { return Random(((ix % cells) + cells) % cells, ((iy % cells) + cells) % cells, seed); };
  const float a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Samples sit at texel centres: a width of 4 gives u = 0.125, 0.375, 0.625 and 0.875. Generators
// rely on this when they use int(u * size) to get back the texel's own column.
template <typename F>
Image Draw(unsigned width, unsigned height, F pixel) {
  Image image(width, height);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      image.At(x, y) = Pack(pixel((x + 0.5f) / width, (y + 0.5f) / height));
  return image;
}

// Brightens or darkens without touching alpha; factors above 1 saturate at white instead of
// overflowing a channel.
Colour Scale(const Colour& c, float f) { return {Clamp01(c.r * f), Clamp01(c.g * f), Clamp01(c.b * f), c.a}; }

void Put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Writes the 4-byte magic and a 124-byte header; the pixel data must follow directly, largest
// level first.
std::string DdsHeader(unsigned width, unsigned height, unsigned levels, bool cube) {
  std::string out = "DDS ";
  const uint32_t flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | (levels > 1 ? 0x20000 : 0);
  const uint32_t header[31] = {124, flags, height, width, width * 4, 0, levels};
  // These 18 words are 72 bytes; with 32 for the pixel format and 20 for the caps words below they
  // make the 124 declared in the first word. Height comes before width.
  for (int i = 0; i < 18; ++i) Put32(out, header[i]);
  // Pixel format: RGB with alpha, 32 bits, A8R8G8B8 masks.
  const uint32_t format[8] = {32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  for (uint32_t v : format) Put32(out, v);
  const uint32_t caps = 0x1000 | (levels > 1 || cube ? 0x8 | 0x400000 : 0);
  Put32(out, caps);
  // The second constant sets six bits, one for each face, so a cube file must carry all six.
  Put32(out, cube ? 0x200 | 0xFC00 : 0);
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  return out;
}

// Copies the pixels as they lie in memory. On a little-endian host 0xAARRGGBB is stored as B, G,
// R, A, the order that the DDS masks and the TGA layout expect.
void AppendPixels(std::string& out, const Image& image) {
  out.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size() * 4);
}

Image HalfSize(const Image& image) {
  Image half(std::max(1u, image.width / 2), std::max(1u, image.height / 2));
  for (unsigned y = 0; y < half.height; ++y)
    for (unsigned x = 0; x < half.width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (unsigned dy = 0; dy < 2; ++dy)
        for (unsigned dx = 0; dx < 2; ++dx) {
          // The clamp matters once a side has shrunk to 1: a 1 x 4 image reads column 0 twice and
          // still averages four samples.
          const uint32_t p = image.At(std::min(image.width - 1, 2 * x + dx), std::min(image.height - 1, 2 * y + dy));
          for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
        }
      uint32_t p = 0;
      // Adding 0.5 rounds to nearest, so repeated halving doesn't darken the chain: a sum of 10
      // gives 2.5 and is stored as 3.
      for (int c = 0; c < 4; ++c) p |= static_cast<uint32_t>(sum[c] / 4.0f + 0.5f) << (8 * c);
      half.At(x, y) = p;
    }
  return half;
}

}  // namespace

uint32_t Pack(const Colour& c) {
  // Clamping here lets generators overshoot: a scratch in Ice can push blue to 1.13, which is
  // stored as 255. The 0.5 rounds to nearest, so bytes that went through Unpack come back
  // unchanged.
  auto byte = [](float v) { return static_cast<uint32_t>(Clamp01(v) * 255.0f + 0.5f); };
  return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

Colour Unpack(uint32_t argb) {
  return {((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
          (argb >> 24) / 255.0f};
}

// Alpha is blended too. t is not clamped, and a value outside 0 to 1 extrapolates past the end
// colours, so the generators clamp their snow weights first.
Colour Mix(const Colour& a, const Colour& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Each octave doubles the cell count and halves the weight. Cell counts stay whole, so every
// octave repeats over the same period, and the shifted seed keeps octaves from sharing lattice
// values.
float Noise(float x, float y, int cells, unsigned seed, int octaves) {
  float sum = 0.0f, weight = 0.5f, total = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    sum += weight * ValueNoise(x, y, cells << o, seed + 101u * o);
    total += weight;
    weight *= 0.5f;
  }
  // Three octaves weigh 0.5 + 0.25 + 0.125 = 0.875; dividing by that total restores the 0 to 1
  // range. At least one octave is needed, or this is 0 / 0.
  return sum / total;
}

Image Snow(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 4, seed, 5);
    // One draw for each texel, so about 1.5% of them sparkle.
    const float sparkle = Random(int(u * size), int(v * size), seed + 7) > 0.985f ? 0.08f : 0.0f;
    return Mix(Colour{0.80f, 0.85f, 0.95f}, Colour{1.0f, 1.0f, 1.0f}, Clamp01(n * 1.2f + sparkle));
  });
}

Image Planks(unsigned size, const Colour& wood, unsigned seed) {
  const int boards = 6;
  return Draw(size, size, [&](float u, float v) {
    const int board = static_cast<int>(u * boards);
    const float across = u * boards - board;
    // The offset moves each board to another stretch of noise, so the grain doesn't run on across
    // a joint.
    const float grain = Noise(u * 0.25f + board * 0.37f, v, 8, seed, 3);
    // Twelve whole waves fit along v, so the streaks meet at the top and bottom edges. The grain
    // bends them, and adding the board number shifts each neighbour by half a wave.
    const float streak = 0.5f + 0.5f * std::sin((v * 24.0f + grain * 6.0f + board) * kPi);
    float shade = 0.75f + 0.2f * streak + 0.15f * (Random(board, 0, seed) - 0.5f);
    if (across < 0.06f || across > 0.96f) shade *= 0.45f;
    return Scale(wood, shade);
  });
}

Image Bricks(unsigned size, const Colour& brick, unsigned seed) {
  const int rows = 8, columns = 4;
  return Draw(size, size, [&](float u, float v) {
    const int row = static_cast<int>(v * rows);
    // Odd rows move by half a brick. At u = 0.95 this gives 4.3, so column 4; the modulo in the
    // shade maps it to column 0, and the brick cut by the right edge matches its other half on the
    // left.
    const float shifted = u * columns + (row % 2 ? 0.5f : 0.0f);
    const int column = static_cast<int>(shifted);
    const float fu = shifted - column, fv = v * rows - row;
    // Mortar is drawn on only two sides of a brick; the next brick and the next row supply the
    // other two.
    if (fu < 0.05f || fv < 0.09f) return Colour{0.62f, 0.60f, 0.57f};
    const float shade = 0.8f + 0.3f * (Random(column % columns, row, seed) - 0.5f) + 0.15f * Noise(u, v, 16, seed, 2);
    return Scale(brick, shade);
  });
}

Image Plaster(unsigned size, const Colour& wall, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 4, seed, 5);
    return Scale(wall, 0.85f + 0.25f * n);
  });
}

Image Stone(unsigned size, const Colour& stone, unsigned seed) {
  const int rows = 4;
  return Draw(size, size, [&](float u, float v) {
    const int row = static_cast<int>(v * rows);
    // Each row draws its own block width, 0.25 to 0.35 of the texture, and its own starting
    // offset, so the joints don't line up between rows.
    const float width = 0.25f + 0.1f * Random(row, 1, seed);
    const float shifted = u / width + Random(row, 2, seed);
    const float fu = shifted - std::floor(shifted), fv = v * rows - row;
    if (fu < 0.04f || fv < 0.05f) return Scale(stone, 0.45f);
    // The block's index goes into the seed, so the grain changes at each joint.
    return Scale(stone, 0.75f + 0.35f * Noise(u, v, 8, seed + int(shifted), 4));
  });
}

Image SnowyRoof(unsigned size, const Colour& tiles, unsigned seed) {
  const int rows = 8;
  return Draw(size, size, [&](float u, float v) {
    const int row = static_cast<int>(v * rows);
    const float fv = v * rows - row;
    // Each tile brightens towards its lower edge, from 0.7 to 1.0, which makes the rows look
    // overlapped.
    const float tileShade = 0.7f + 0.3f * fv + 0.1f * (Random(int(u * 8), row, seed) - 0.5f);
    const Colour tile = Scale(tiles, tileShade);
    // Snow covers most of the roof; tiles show through towards the eaves.
    const float cover = Clamp01((0.85f - v) * 3.0f + (Noise(u, v, 8, seed, 4) - 0.5f) * 1.6f);
    // With average noise the cover is full at v = 0.5. At v = 0.95 the slope term is -0.3, so snow
    // remains only where the noise exceeds about 0.69.
    return Mix(tile, Colour{0.92f, 0.95f, 1.0f}, cover);
  });
}

Image Window(unsigned size, const Colour& glow, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float frame = 0.08f;
    // The crossbar sits above the middle, so the upper panes are shorter than the lower ones.
    const bool bar = std::fabs(u - 0.5f) < 0.03f || std::fabs(v - 0.45f) < 0.03f;
    if (u < frame || u > 1 - frame || v < frame || v > 1 - frame || bar) return Colour{0.22f, 0.16f, 0.12f};
    // Brighter towards the middle, with a curtain shadow on one side.
    const float centre = 1.0f - 0.6f * std::hypot(u - 0.5f, v - 0.55f);
    const float curtain = u < 0.25f ? 0.7f : 1.0f;
    return Scale(glow, (0.75f + 0.25f * Noise(u, v, 4, seed, 2)) * centre * curtain * 1.15f);
  });
}

Image Door(unsigned size, const Colour& wood, unsigned seed) {
  const Image planks = Planks(size, wood, seed);
  Image image = planks;
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) {
      const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
      // Painted over the finished planks. The frame covers the sides and the top but leaves the
      // bottom open.
      if (u < 0.06f || u > 0.94f || v < 0.04f) image.At(x, y) = Pack({0.15f, 0.1f, 0.08f});
      if (std::hypot(u - 0.8f, v - 0.55f) < 0.04f) image.At(x, y) = Pack({0.85f, 0.7f, 0.3f});
    }
  return image;
}

Image Asphalt(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 16, seed, 3);
    // The threshold turns smooth noise into patches: no snow below 0.55, full snow from 0.8. A
    // different seed keeps the patches independent of the grain.
    const float snow = Clamp01((Noise(u, v, 4, seed + 3, 4) - 0.55f) * 4.0f);
    return Mix(Scale(Colour{0.30f, 0.30f, 0.33f}, 0.8f + 0.4f * n), Colour{0.85f, 0.88f, 0.95f}, snow);
  });
}

Image Bark(unsigned size, const Colour& bark, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    // The first octave has 32 cells across but 4 down, so the marks are eight times as long as
    // they are wide.
    const float n = Noise(u * 4.0f, v * 0.5f, 8, seed, 3);
    return Scale(bark, 0.6f + 0.6f * n);
  });
}

Image Needles(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 16, seed, 3);
    const float snow = Clamp01((Noise(u, v, 4, seed + 5, 3) - 0.45f) * 3.0f);
    return Mix(Colour{0.10f + 0.1f * n, 0.25f + 0.15f * n, 0.14f + 0.08f * n}, Colour{0.9f, 0.93f, 1.0f}, snow);
  });
}

Image Ice(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 8, seed, 4);
    // The sine passes zero wherever the phase is whole, which leaves thin slanted lines about 2%
    // of their spacing wide. The whole factors 7 and 3 let the lines meet at the edges.
    const float scratch = std::fabs(std::sin((u * 7.0f + v * 3.0f + n * 2.0f) * kPi)) < 0.03f ? 0.15f : 0.0f;
    return Colour{0.62f + 0.2f * n + scratch, 0.75f + 0.15f * n + scratch, 0.88f + 0.1f * n + scratch, 0.85f};
  });
}

Image Water(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 8, seed, 4);
    return Colour{0.05f + 0.08f * n, 0.10f + 0.12f * n, 0.20f + 0.18f * n, 0.9f};
  });
}

Image Metal(unsigned size, const Colour& metal, unsigned seed) {
  // Squeezing u leaves about 3 cells across against 32 down, which gives a brushed look along u.
  return Draw(size, size, [&](float u, float v) { return Scale(metal, 0.8f + 0.3f * Noise(u * 0.1f, v, 32, seed, 2)); });
}

Image Rock(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 4, seed, 6);
    const float snow = Clamp01((Noise(u, v, 8, seed + 1, 3) - 0.5f) * 3.0f);
    return Mix(Colour{0.30f + 0.3f * n, 0.31f + 0.3f * n, 0.35f + 0.3f * n}, Colour{0.88f, 0.92f, 1.0f}, snow);
  });
}

Image MountainFlank(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float n = Noise(u, v, 8, seed, 5);
    // Fixing v at 0.5 makes this depend on u alone: one wavy snow line between v = 0.425 and
    // 0.675. The n term below then roughens it.
    const float line = 0.55f + 0.25f * (Noise(u, 0.5f, 8, seed + 2, 3) - 0.5f);
    const float snow = Clamp01((line - v) * 6.0f + (n - 0.5f));
    const Colour rock{0.22f + 0.2f * n, 0.24f + 0.2f * n, 0.30f + 0.2f * n};
    return Mix(rock, Colour{0.85f, 0.9f, 1.0f}, snow);
  });
}

Image SkyGradient(unsigned width, unsigned height, unsigned seed) {
  const Colour zenith{0.02f, 0.04f, 0.14f}, middle{0.07f, 0.13f, 0.32f}, horizon{0.32f, 0.40f, 0.58f};
  return Draw(width, height, [&](float u, float v) {
    // Both blends give the middle colour at v = 0.6, so no band shows where they meet.
    Colour c = v < 0.6f ? Mix(zenith, middle, v / 0.6f) : Mix(middle, horizon, (v - 0.6f) / 0.4f);
    const int sx = int(u * width), sy = int(v * height);
    // About 0.4% of the upper texels become stars. Brightness needs a second draw, since the first
    // is above 0.996 for every star.
    if (v < 0.55f && Random(sx, sy, seed) > 0.996f) c = Mix(c, Colour{1, 1, 0.95f}, 0.5f + 0.5f * Random(sx, sy, seed + 1));
    return c;
  });
}

Image Moon(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const float d = std::hypot(u - 0.5f, v - 0.5f) * 2.0f;
    if (d > 1.0f) return Colour{0, 0, 0, 0};
    const float maria = Noise(u, v, 4, seed, 4);
    // The early return for d > 1 keeps the square root's argument from going negative.
    const float shade = 0.85f + 0.15f * std::sqrt(1.0f - d * d) - (maria > 0.55f ? 0.15f : 0.0f);
    // Alpha is full up to d = 0.95 and falls to 0 at the rim, which smooths the disc's edge.
    return Colour{0.98f * shade, 0.96f * shade, 0.86f * shade, Clamp01((1.0f - d) * 20.0f)};
  });
}

Image Glow(unsigned size, const Colour& colour, float power) {
  return Draw(size, size, [&](float u, float v) {
    // Corners lie at a distance of 1.41; without the clamp, pow would get a negative base and
    // return NaN for a fractional power.
    const float d = Clamp01(std::hypot(u - 0.5f, v - 0.5f) * 2.0f);
    Colour c = colour;
    c.a = colour.a * std::pow(1.0f - d, power);
    return c;
  });
}

Image SnowFlakes(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    // Cell of the atlas and the position inside it, centred.
    const int cell = (u >= 0.5f ? 2 : 0) + (v >= 0.5f ? 1 : 0);
    // Maps each quarter to -1..1: u = 0.5 gives (0.5 - 0.75) * 4 = -1.
    const float x = (u - (u >= 0.5f ? 0.75f : 0.25f)) * 4.0f, y = (v - (v >= 0.5f ? 0.75f : 0.25f)) * 4.0f;
    const float r = std::hypot(x, y);
    const float turn = Noise(cell * 0.25f, 0.5f, 4, seed, 1) * kPi;
    // |cos 3a| peaks every 60 degrees, which gives the six arms; the eighth power narrows them.
    const float arms = std::pow(std::fabs(std::cos(3.0f * (std::atan2(y, x) + turn))), 8.0f);
    const float core = Clamp01(1.0f - r * (1.6f + 0.3f * cell));
    const float star = Clamp01(1.0f - r) * arms * (0.6f + 0.1f * cell);
    Colour c{1.0f, 1.0f, 1.0f};
    // Both terms are 0 from r = 1 outwards, so a flake can't spill into the next atlas cell. The
    // colour stays white where alpha is 0, so filtering doesn't darken the edges.
    c.a = Clamp01(core * core + star);
    return c;
  });
}

Image ParticlePuffs(unsigned size, float edge, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    const int cell = (u >= 0.5f ? 2 : 0) + (v >= 0.5f ? 1 : 0);
    const float x = (u - (u >= 0.5f ? 0.75f : 0.25f)) * 4.0f, y = (v - (v >= 0.5f ? 0.75f : 0.25f)) * 4.0f;
    const float r = std::hypot(x, y);
    const float grain = Noise(u * 2.0f, v * 2.0f, 8, seed + cell, 3);
    Colour c{1.0f, 1.0f, 1.0f};
    // Alpha reaches 0 at r = 1 whatever the noise. Halfway out, an edge of 2 leaves 0.75 of the
    // strength and an edge of 4 leaves 0.94.
    c.a = Clamp01((1.0f - std::pow(Clamp01(r), edge)) * (0.55f + 0.45f * grain));
    return c;
  });
}

Image LightPools(unsigned size, const Colour& colour, int pools, unsigned seed) {
  // Pools are placed once, before drawing, so every texel sees the same set. Centres fall within
  // 0.1 to 0.9 and radii within 0.05 to 0.15.
  std::vector<float> px, py, pr;
  for (int i = 0; i < pools; ++i) {
    px.push_back(0.1f + 0.8f * Noise(i * 0.37f, 0.11f, 8, seed, 1));
    py.push_back(0.1f + 0.8f * Noise(0.73f, i * 0.29f, 8, seed + 1, 1));
    pr.push_back(0.05f + 0.1f * Noise(i * 0.19f, 0.53f, 8, seed + 2, 1));
  }
  return Draw(size, size, [&](float u, float v) {
    float strength = 0.0f;
    for (int i = 0; i < pools; ++i)
      strength = std::max(strength, Clamp01(1.0f - std::hypot(u - px[i], v - py[i]) / pr[i]));
    Colour c = colour;
    // Strength is the maximum over the pools, not their sum, so overlaps don't flare. Squaring
    // softens the rim: 0.5 becomes 0.25.
    c.a = strength * strength;
    return c;
  });
}

Image ClockFace(unsigned size) {
  return Draw(size, size, [&](float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f, d = std::hypot(dx, dy) * 2.0f;
    if (d > 0.97f) return Colour{0.25f, 0.2f, 0.12f};
    if (d > 0.78f && d < 0.9f) {
      // The angle is measured in hours, so each mark falls on a whole number; the tolerance of
      // 0.06 is 1.8 degrees to either side.
      const float angle = std::atan2(dy, dx) / (2 * kPi) * 12.0f;
      if (std::fabs(angle - std::round(angle)) < 0.06f) return Colour{0.1f, 0.1f, 0.1f};
    }
    return Colour{0.98f, 0.94f, 0.8f};
  });
}

Image NormalMap(unsigned size, unsigned seed) {
  Image height(size, size);
  // All heights are computed first because each normal needs its four neighbours.
  std::vector<float> h(size_t(size) * size);
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) h[y * size + x] = Noise((x + 0.5f) / size, (y + 0.5f) / size, 8, seed, 4);
  Image image(size, size);
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) {
      // The wrap makes opposite edges share slopes. Adding size before subtracting 1 keeps the
      // unsigned index from going below zero at x = 0.
      const float dx = (h[y * size + (x + 1) % size] - h[y * size + (x + size - 1) % size]) * 4.0f;
      const float dy = (h[((y + 1) % size) * size + x] - h[((y + size - 1) % size) * size + x]) * 4.0f;
      const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
      // Stores the unit vector (-dx, -dy, 1) / length, moved from -1..1 to 0..1. Flat ground gives
      // 128, 128, 255.
      image.At(x, y) = Pack({0.5f - 0.5f * dx / length, 0.5f - 0.5f * dy / length, 0.5f + 0.5f / length, 1.0f});
    }
  return image;
}

Image LightMap(unsigned size, unsigned seed) {
  return Draw(size, size, [&](float u, float v) {
    // The pool adds 0.5 to red but 0.25 to blue, which warms the slightly blue base towards the
    // centre.
    const float pool = std::pow(Clamp01(1.0f - std::hypot(u - 0.5f, v - 0.5f) * 2.0f), 1.5f);
    const float n = Noise(u, v, 4, seed, 3);
    return Colour{0.45f + 0.5f * pool + 0.05f * n, 0.45f + 0.4f * pool + 0.05f * n, 0.5f + 0.25f * pool + 0.05f * n};
  });
}

Image EnvironmentFace(unsigned size, int face, const Colour& horizon, const Colour& zenith) {
  return Draw(size, size, [&](float u, float v) {
    // Direction through the texel (Direct3D cube layout), y is up.
    const float s = 2.0f * u - 1.0f, t = 2.0f * v - 1.0f;
    float x = 0, y = 0, z = 0;
    switch (face) {
      case 0: x = 1; y = -t; z = -s; break;
      case 1: x = -1; y = -t; z = s; break;
      case 2: x = s; y = 1; z = t; break;
      case 3: x = s; y = -1; z = -t; break;
      case 4: x = s; y = -t; z = 1; break;
      default: x = -s; y = -t; z = -1; break;
    }
    // Dividing by the length makes this the sine of the elevation, so the gradient continues
    // across face borders. Both blends below start from the horizon colour at 0; the zenith colour
    // is reached at 0.67, about 42 degrees up.
    const float up = y / std::sqrt(x * x + y * y + z * z);
    if (up < 0.0f) return Mix(horizon, Colour{0.75f, 0.8f, 0.9f}, Clamp01(-up * 3.0f));  // snow below
    return Mix(horizon, zenith, Clamp01(up * 1.5f));
  });
}

Image ForestEdge(unsigned width, unsigned height, unsigned seed) {
  const int trees = 8;
  return Draw(width, height, [&](float u, float v) {
    // The highest crown over this column: each tree a narrow triangle.
    float top = 1.0f;
    for (int t = -1; t <= trees; ++t) {
      const float centre = (t + 0.5f + 0.3f * (Random(t, 0, seed) - 0.5f)) / trees;
      const float peak = 0.1f + 0.35f * Random((t + trees) % trees, 1, seed);
      const float halfWidth = 0.6f / trees;
      const float d = std::fabs(u - centre);
      // A crown runs from its peak at the centre down to v = 1 at its half width. The smallest v
      // wins, so the tallest crown hides those behind it.
      if (d < halfWidth) top = std::min(top, peak + (1.0f - peak) * d / halfWidth);
    }
    if (v < top) return Colour{0, 0, 0, 0};
    const float n = Noise(u, v, 16, seed, 3);
    // Snow is thickest along the crown's outline and fades out within 1/12 of the height; high
    // noise adds patches lower down.
    const float snow = Clamp01(1.0f - (v - top) * 12.0f) * 0.8f + (n > 0.62f ? 0.4f : 0.0f);
    return Mix(Colour{0.07f + 0.05f * n, 0.16f + 0.08f * n, 0.13f + 0.05f * n}, Colour{0.85f, 0.9f, 1.0f},
               Clamp01(snow));
  });
}

Image Stripes(unsigned size, const Colour& a, const Colour& b, int count) {
  // Use an even count if the stripes must repeat: with 6 the last stripe is b and the next copy
  // starts with a.
  return Draw(size, size, [&](float u, float) { return int(u * count) % 2 ? b : a; });
}

Image Bulb(unsigned size) {
  return Draw(size, size, [&](float u, float v) {
    const float d = Clamp01(std::hypot(u - 0.5f, v - 0.5f) * 2.0f);
    // The core falls off faster than the rim: halfway out they are 0.125 and 0.35. Blue leans on
    // the core and red on the rim alone, so the white centre turns orange outwards.
    const float core = std::pow(1.0f - d, 3.0f), rim = std::pow(1.0f - d, 1.5f);
    return Colour{Clamp01(rim * 1.1f), Clamp01(rim * 0.8f + core * 0.3f), Clamp01(rim * 0.45f + core * 0.6f)};
  });
}

std::string Png(const Image& image, bool alpha) {
  std::string out;
  png_image png;
  // libpng's simplified interface expects a zeroed structure with the version set before any call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const unsigned channels = alpha ? 4 : 3;
  std::vector<uint8_t> rows(size_t(image.width) * image.height * channels);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t p = image.pixels[i];
    uint8_t* out = &rows[i * channels];
    // Shifts pick the channels out by value, so the R, G, B, A byte order doesn't depend on the
    // host.
    out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p);
    if (alpha) out[3] = uint8_t(p >> 24);
  }
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second one writes. A failure in
  // either returns an empty string.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rows.data(), 0, nullptr)) return out;
  out.resize(size);
  if (!png_image_write_to_memory(&png, &out[0], &size, 0, rows.data(), 0, nullptr)) return std::string();
  out.resize(size);
  return out;
}

std::string Tga(const Image& image) {
  std::string out(18, '\0');
  out[2] = 2;
  // Sizes are stored as 16 bits, low byte first, so each side can be at most 65535.
  out[12] = static_cast<char>(image.width & 0xFF);
  out[13] = static_cast<char>(image.width >> 8);
  out[14] = static_cast<char>(image.height & 0xFF);
  out[15] = static_cast<char>(image.height >> 8);
  out[16] = 32;
  out[17] = 0x28;  // top-left origin, 8 alpha bits
  AppendPixels(out, image);
  return out;
}

std::string Dds(const Image& image) {
  // Halving goes on until both sides are 1: 256 x 256 gives 9 levels, and 8 x 2 gives 8 x 2, 4 x
  // 1, 2 x 1 and 1 x 1.
  std::vector<Image> levels{image};
  while (levels.back().width > 1 || levels.back().height > 1) levels.push_back(HalfSize(levels.back()));
  std::string out = DdsHeader(image.width, image.height, static_cast<unsigned>(levels.size()), false);
  for (const Image& level : levels) AppendPixels(out, level);
  return out;
}

std::string DdsCube(const std::vector<Image>& faces) {
  // The size comes from the first face alone, so the list must hold six faces of that size,
  // already in cube order.
  std::string out = DdsHeader(faces[0].width, faces[0].height, 1, true);
  for (const Image& face : faces) AppendPixels(out, face);
  return out;
}

}  // namespace TextureGen
