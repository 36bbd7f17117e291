// Procedural textures for the sample town: snow, planks, bricks, plaster,
// roofs, windows, stone and the rest, drawn from seeded value noise so that
// the same call gives the same pixels, with TGA and DDS encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TextureGen {

// 32-bit ARGB pixels, rows from the top.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;

  Image() = default;
  Image(unsigned w, unsigned h, uint32_t argb = 0xFF000000u) : width(w), height(h), pixels(size_t(w) * h, argb) {}
  uint32_t& At(unsigned x, unsigned y) { return pixels[size_t(y) * width + x]; }
  uint32_t At(unsigned x, unsigned y) const { return pixels[size_t(y) * width + x]; }
};

struct Colour {
  float r, g, b, a = 1.0f;
};

uint32_t Pack(const Colour& c);
Colour Unpack(uint32_t argb);
Colour Mix(const Colour& a, const Colour& b, float t);

// Tileable value noise in [0, 1]: `cells` lattice cells across the period,
// several octaves.
float Noise(float x, float y, int cells, unsigned seed, int octaves = 4);

// The texture kinds. Every generator tiles seamlessly unless said otherwise.
Image Snow(unsigned size, unsigned seed = 1);
Image Planks(unsigned size, const Colour& wood, unsigned seed = 2);
Image Bricks(unsigned size, const Colour& brick, unsigned seed = 3);
Image Plaster(unsigned size, const Colour& wall, unsigned seed = 4);
Image Stone(unsigned size, const Colour& stone, unsigned seed = 5);
// Roof tiles under a layer of snow that thins towards the eaves (v = 1).
Image SnowyRoof(unsigned size, const Colour& tiles, unsigned seed = 6);
// A lit window: warm glass in four panes behind a dark frame.
Image Window(unsigned size, const Colour& glow, unsigned seed = 7);
Image Door(unsigned size, const Colour& wood, unsigned seed = 8);
Image Asphalt(unsigned size, unsigned seed = 9);
Image Bark(unsigned size, const Colour& bark, unsigned seed = 10);
Image Needles(unsigned size, unsigned seed = 11);
Image Ice(unsigned size, unsigned seed = 12);
Image Water(unsigned size, unsigned seed = 13);
Image Metal(unsigned size, const Colour& metal, unsigned seed = 14);
Image Rock(unsigned size, unsigned seed = 15);
// Snowy mountain flanks: rock below, snow above (v = 0 is the top).
Image MountainFlank(unsigned size, unsigned seed = 16);
// Vertical night sky: deep blue at the top (v = 0) to a lighter horizon
// (v = 1), with a few stars high up. Does not tile vertically.
Image SkyGradient(unsigned width, unsigned height, unsigned seed = 17);
// A full moon disc with soft maria on transparent black.
Image Moon(unsigned size, unsigned seed = 18);
// A radial glow: colour with alpha falling off from the centre.
Image Glow(unsigned size, const Colour& colour, float power = 2.0f);
// Four snow flakes in a 2 x 2 atlas: white, alpha in soft six-armed stars.
Image SnowFlakes(unsigned size, unsigned seed = 22);
// A 2 x 2 atlas of white puffs: soft round clouds whose alpha is broken by
// noise; a larger `edge` gives harder, smaller droplets.
Image ParticlePuffs(unsigned size, float edge, unsigned seed);
// A light map over the town's square seen from above: pools of `colour`
// whose strength is the alpha, nothing (alpha 0) between them.
Image LightPools(unsigned size, const Colour& colour, int pools, unsigned seed);
// A clock face: light dial, hour marks.
Image ClockFace(unsigned size);
// A tangent-space normal map (bumps from noise), alpha 255.
Image NormalMap(unsigned size, unsigned seed = 19);
// A light map: a warm pool of light over a dim base.
Image LightMap(unsigned size, unsigned seed = 20);
// One face of a night environment cube: face 0..5 in the cube order
// +x, -x, +y, -y, +z, -z (Direct3D faces, y up).
Image EnvironmentFace(unsigned size, int face, const Colour& horizon, const Colour& zenith);
// A forest's edge seen from afar: snowy fir crowns on transparent sky (the
// crowns' tops towards v = 0), tiling across.
Image ForestEdge(unsigned width, unsigned height, unsigned seed = 21);
// Coloured stripes or a pattern for flags, awnings and the carousel.
Image Stripes(unsigned size, const Colour& a, const Colour& b, int count);

// A bulb seen close: a white-hot core in a warm rim on black, no alpha.
Image Bulb(unsigned size);

// PNG, 8 bits a channel: RGB when `alpha` is false, else RGBA.
std::string Png(const Image& image, bool alpha);
// Uncompressed 32-bit TGA, top-left origin.
std::string Tga(const Image& image);
// DDS A8R8G8B8 with a full mip chain (box-filtered).
std::string Dds(const Image& image);
// DDS cube map A8R8G8B8, one level, six faces of equal size in face order.
std::string DdsCube(const std::vector<Image>& faces);

}  // namespace TextureGen
