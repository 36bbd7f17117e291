// "Calvorda.SSS": the town itself.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Layout.h"
#include "Town.h"

namespace TownGen {

// Each entry is the middle part of the names of the halo dummies, as in "Halo_park_01". The twelve
// groups are placed by Landmarks, Fair, Trees and Markers, so a group renamed here must be renamed
// in those methods too.
const char* const kHaloGroups[12] = {"lighthouse", "red",    "road",   "sidewalk", "back",   "center",
                                     "icerink",    "park",   "helipad", "redbig",  "station", "star"};

// Materials makes one see-through material for each name, and the glass objects ask for them by
// these strings. Geometry throws when a name is missing here, for example when the stem of a small
// glass house in Landmarks has no entry.
const char* const kGlassMaterials[14] = {
    "Road_lamps_glass_01", "Lighthouse_glass_01", "Station_glass_01", "Store_glass_01",  "Clock_glass_01",
    "Church_glass_01",     "Cafe_glass_01",       "Kiosk_glass_01",   "Heliport_glass_01", "Carousel_glass_01",
    "Ferris_glass_01",     "Greenhouse_glass_01", "Phonebox_glass_01", "Busstop_glass_01"};

namespace {

using TextureGen::Colour;
const float kPi = 3.14159265f;
// Shared on purpose: Textures works out from them which part of the sky lies behind each row of
// the glow, and LandAndSky builds the quad from them. The distance must stay below the sky dome's
// radius of 1400, or the dome would hide the glow.
const float kMoonGlowDistance = 1300.0f, kMoonGlowSize = 300.0f;

// Pads to two digits and lets longer numbers grow: 7 gives "07" and 120 gives "120".
std::string Numbered(const std::string& stem, int n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", n);
  return stem + text;
}

D3DXVECTOR3 OnGround(float x, float y, float lift = 0.0f) { return D3DXVECTOR3(x, y, GroundHeight(x, y) + lift); }

// The town under construction: the pack and the road network.
class TownBuilder {
 public:
  // Keeps a reference to the pack, which must outlive the builder, and takes its own copy of the
  // road network for placing houses, lamps, trees and points of interest.
  explicit TownBuilder(PackBuilder& pack) : m_Pack(pack), m_Roads(RoadNetwork()) {}

  // The order carries dependencies. Images come before the materials that name them, and materials
  // before geometry, or PackBuilder throws. Houses fills m_Taken and m_DoorFronts; Landmarks then
  // shifts its small glass houses around the houses, Trees avoids whatever was reserved up to
  // then, and People stands figures at the doors.
  void Build() {
    Textures();
    Materials();
    LandAndSky();
    Water();
    Roads();
    Houses();
    Landmarks();
    Fair();
    Trees();
    People();
    Markers();
    Lights();
  }

 private:
  void Textures();
  void Materials();
  void LandAndSky();
  void Water();
  void Roads();
  void Houses();
  void Landmarks();
  void Fair();
  void Trees();
  void People();
  void Markers();
  void Lights();

  // A house body with a gable roof and lit windows on its long sides; the
  // front (the side towards -y of its own frame) faces `angle` + pi/2.
  void House(const std::string& name, const D3DXVECTOR3& at, float angle, float width, float depth, float height,
             const std::string& wall, const std::string& roof, MeshBuilder* windows);
  // One leaf (1 left, 2 right) of a sliding door whose middle is `at`.
  void SlideDoor(const std::string& name, const D3DXVECTOR3& at, int leaf);
  // Tells whether a circle at the point overlaps none of the reserved ones. It knows nothing of
  // roads or the river, which callers test themselves.
  bool FreeSpot(float x, float y, float radius) const;
  // Records a circle without testing it, so a caller that must not overlap asks FreeSpot first.
  void Reserve(float x, float y, float radius) { m_Taken.push_back({x, y, radius}); }

  PackBuilder& m_Pack;
  std::vector<RoadSegment> m_Roads;
  struct Spot {
    float x, y, radius;
  };
  // Circles of ground in use. Houses, landmarks, fair and trees add to the list and nothing leaves
  // it, so whoever reserves first keeps the place.
  std::vector<Spot> m_Taken;
  std::vector<D3DXVECTOR3> m_DoorFronts;  // in front of each house door, for the people's places
  int m_nInstance = 0;                     // the number of the last "Instance<n>#..." marker
  // The fixed start makes each run place the same trees. An extra or missing draw anywhere shifts
  // all the draws after it, and with them the rest of the planting.
  unsigned m_nRandom = 12345;              // the placement's random sequence

  float Random() {
    // Linear congruential step; the unsigned overflow wraps at 2^32 and is part of the method.
    m_nRandom = m_nRandom * 1103515245u + 12345u;
    // Takes bits 8 to 23, as the lowest bits of such a sequence repeat in short cycles. The result
    // runs from 0 to 1 with both ends possible.
    return ((m_nRandom >> 8) & 0xFFFF) / 65535.0f;
  }
  // Gives repeated names a running prefix, so that PackBuilder does not reject them as doubles:
  // the first call with "Lights#X" returns "Instance001#Lights#X". One counter serves car paths
  // and garlands alike, so numbers do not start again for each kind.
  std::string Instance(const std::string& rest) {
    char text[24];
    std::snprintf(text, sizeof(text), "Instance%03d#", ++m_nInstance);
    return text + rest;
  }
};

void TownBuilder::Textures() {
  using namespace TextureGen;
  m_Pack.Image("Snow_ground_01.tga", Snow(256));
  m_Pack.Image("Light_ground_01.tga", LightMap(64));
  m_Pack.Image("Snow_envalpha_01.tga", Plaster(32, {0.3f, 0.3f, 0.3f}));
  m_Pack.Image("Bump_01.tga", NormalMap(128));
  m_Pack.Image("Planks_01.tga", Planks(128, {0.50f, 0.34f, 0.22f}));
  m_Pack.Image("Planks_02.tga", Planks(128, {0.42f, 0.22f, 0.16f}, 21));
  m_Pack.Image("Bricks_01.tga", Bricks(128, {0.60f, 0.27f, 0.20f}));
  m_Pack.Image("Plaster_01.tga", Plaster(128, {0.88f, 0.78f, 0.58f}));
  m_Pack.Image("Plaster_02.tga", Plaster(128, {0.86f, 0.62f, 0.58f}, 22));
  m_Pack.Image("Plaster_03.tga", Plaster(128, {0.70f, 0.76f, 0.82f}, 23));
  m_Pack.Image("Stone_01.tga", Stone(128, {0.58f, 0.56f, 0.55f}));
  m_Pack.Image("Roof_01.tga", SnowyRoof(128, {0.48f, 0.17f, 0.13f}));
  m_Pack.Image("Roof_02.tga", SnowyRoof(128, {0.25f, 0.26f, 0.30f}, 24));
  m_Pack.Image("Window_lit_01.tga", Window(64, {1.0f, 0.80f, 0.45f}));
  m_Pack.Image("Door_01.tga", Door(64, {0.40f, 0.24f, 0.14f}));
  m_Pack.Image("Asphalt_01.tga", Asphalt(128));
  m_Pack.Image("Crosswalk_01.tga", Stripes(64, {0.85f, 0.87f, 0.9f}, {0.3f, 0.3f, 0.33f}, 8));
  m_Pack.Image("Bark_01.tga", Bark(64, {0.33f, 0.24f, 0.17f}));
  m_Pack.Image("Bark_birch_01.tga", Bark(64, {0.85f, 0.83f, 0.78f}, 25));
  m_Pack.Image("Needles_01.tga", Needles(64));
  m_Pack.Image("Leaves_01.tga", Needles(64, 26));
  m_Pack.Image("Ice_01.tga", Ice(128));
  // Needs the qualifier: inside this class the plain name Water finds the member function before
  // the one the using-directive brings in.
  m_Pack.Image("Water_01.tga", TextureGen::Water(128));
  m_Pack.Image("Metal_01.tga", Metal(64, {0.45f, 0.46f, 0.50f}));
  m_Pack.Image("Metal_dark_01.tga", Metal(64, {0.16f, 0.17f, 0.20f}, 27));
  m_Pack.Image("Rock_01.tga", Rock(128));
  m_Pack.Image("Mountain_01.tga", MountainFlank(128));
  m_Pack.Image("Skygradient_01.tga", SkyGradient(64, 256));
  m_Pack.Image("Moon_01.tga", Moon(128));
  // The glow fades out by its alpha and, row by row, into the sky's colour
  // behind it, so that it also reads right where it is drawn without blending.
  {
    // One column is enough, since only the height in the sky matters here. Its 256 rows match the
    // height of the dome's own texture above, so a row index means the same elevation in both.
    const Image sky = SkyGradient(1, 256);
    D3DXVECTOR3 toMoon;
    D3DXVec3Normalize(&toMoon, &kMoonDirection);
    // The glow's quad is 300 wide at a distance of 1300, so its half angle is atan(150 / 1300),
    // about 0.115 radians.
    const float elevation = std::asin(toMoon.z), halfAngle = std::atan(kMoonGlowSize / 2 / kMoonGlowDistance);
    Image glow = Glow(64, {0.95f, 0.93f, 0.8f, 1.0f}, 2.5f);
    // Row 0 is the top of the quad. It lies almost a full half angle above the moon's centre, and
    // the last row as far below it; the 0.5 takes the middle of a pixel row.
    for (unsigned y = 0; y < glow.height; ++y) {
      // The sky dome's v at this row's elevation (see LandAndSky).
      const float e = elevation + halfAngle * (1.0f - 2.0f * (y + 0.5f) / glow.height);
      // Inverts the dome's mapping, where v falls from 1 at -0.15 radians to 0 at the zenith.
      // Elevation 0 gives 1 - 0.15 / 1.721 = 0.913, which is row 233 of 256. The 0.15 must change
      // here and in LandAndSky together.
      const float v = 1.0f - (e + 0.15f) / (kPi / 2 + 0.15f);
      // Both ends are clamped: a row above the zenith would give a negative v, and one at or below
      // the dome's rim an index beyond 255.
      const Colour behind = Unpack(sky.At(0, std::min(255u, static_cast<unsigned>(std::max(0.0f, v) * 256))));
      for (unsigned x = 0; x < glow.width; ++x) {
        const Colour c = Unpack(glow.At(x, y));
        // The glow's alpha also weights the colour, by at most 0.7, so towards the edge the pixel
        // takes on the sky's colour as well as becoming transparent.
        Colour mixed = Mix(behind, Colour{0.95f, 0.93f, 0.8f}, c.a * 0.7f);
        // The transparency must stay the glow's own falloff, so it is set again after the colours
        // are mixed.
        mixed.a = c.a;
        glow.At(x, y) = Pack(mixed);
      }
    }
    m_Pack.Image("Moon_glow_01.tga", glow);
  }
  {
    Image glass = Ice(32, 28);
    // Keeps the three colour bytes and replaces the alpha byte with 0x50, which is 80 of 255 or
    // roughly 31 percent opacity for the whole pane.
    for (uint32_t& p : glass.pixels) p = (p & 0x00FFFFFF) | 0x50000000;
    m_Pack.Image("Glass_01.tga", glass);
  }
  m_Pack.Image("Leaves_alpha_01.tga", Glow(32, {1, 1, 1, 1}, 0.7f));
  m_Pack.Image("Halo_01.tga", Glow(32, {1.0f, 0.75f, 0.45f, 1.0f}, 2.0f));
  m_Pack.Image("Clock_face_01.tga", ClockFace(128));
  m_Pack.Image("Stripes_red_01.tga", Stripes(64, {0.75f, 0.1f, 0.1f}, {0.95f, 0.93f, 0.85f}, 8));
  m_Pack.Image("Stripes_blue_01.tga", Stripes(64, {0.15f, 0.25f, 0.7f}, {0.95f, 0.85f, 0.3f}, 6));
  m_Pack.Image("Lamp_light_01.tga", Glow(32, {1.0f, 0.85f, 0.55f, 1.0f}, 0.5f));
}

void TownBuilder::Materials() {
  const Rgba white{1, 1, 1, 1}, warm{1.0f, 0.78f, 0.42f, 1};
  m_Pack.Material("Ground_01", white, "Snow_ground_01.tga");
  // A snow material with the maps the snow set-up looks for.
  ScenePack::Material* snow = m_Pack.Material("Snow_drift_01", white, "Snow_ground_01.tga");
  PackWriter::AddTextureMap(snow, "Bump", {"Bump_01.tga"});
  // The drifts that use this material are written in kTwoSetFormat after CopySecondSet, so they
  // carry a second coordinate set besides the first.
  PackWriter::AddTextureMap(snow, "Light", {"Light_ground_01.tga"}, 1);
  PackWriter::AddTextureMap(snow, "EnvAlpha", {"Snow_envalpha_01.tga"});
  // Diffuse with a light map: fixed function.
  ScenePack::Material* wall = m_Pack.Material("Stone_Wall_01", white, "Stone_01.tga");
  PackWriter::AddTextureMap(wall, "Light", {"Light_ground_01.tga"}, 1);
  m_Pack.Material("River_wall_01", white, "Stone_01.tga");
  m_Pack.Material("House_plaster_01", white, "Plaster_01.tga");
  m_Pack.Material("House_plaster_02", white, "Plaster_02.tga");
  m_Pack.Material("House_plaster_03", white, "Plaster_03.tga");
  m_Pack.Material("House_bricks_01", white, "Bricks_01.tga");
  m_Pack.Material("House_planks_01", white, "Planks_01.tga");
  m_Pack.Material("House_planks_02", white, "Planks_02.tga");
  m_Pack.Material("Roof_tiles_01", white, "Roof_01.tga");
  m_Pack.Material("Roof_slate_01", white, "Roof_02.tga");
  ScenePack::Material* bumpRoof = m_Pack.Material("Bump_Roof_01", white, "Roof_02.tga");
  PackWriter::AddTextureMap(bumpRoof, "Bump", {"Bump_01.tga"});
  ScenePack::Material* bumpMetal = m_Pack.Material("Bump_Metal_01", white, "Metal_01.tga");
  PackWriter::AddTextureMap(bumpMetal, "Bump", {"Bump_01.tga"});
  // Lit windows glow on their own; the shop windows join the reflective group.
  m_Pack.Material("House_window_01", warm, "Window_lit_01.tga", warm);
  m_Pack.Material("Window_shop_01", warm, "Window_lit_01.tga", warm);
  m_Pack.Material("Glow_windows_01", warm, "Window_lit_01.tga", {1.0f, 0.85f, 0.55f, 1});
  m_Pack.Material("Door_01", white, "Door_01.tga");
  m_Pack.Material("Road_01", white, "Asphalt_01.tga");
  m_Pack.Material("Road_crosswalk_01", white, "Crosswalk_01.tga");
  m_Pack.Material("Wood_01", white, "Planks_01.tga");
  m_Pack.Material("Metal_01", white, "Metal_01.tga");
  m_Pack.Material("Metal_dark_01", white, "Metal_dark_01.tga");
  m_Pack.Material("Lamp_light_01", warm, "Lamp_light_01.tga", {1.0f, 0.9f, 0.7f, 1});
  m_Pack.Material("Signal_red_01", {1, 0.1f, 0.1f, 1}, "", {1, 0.1f, 0.1f, 1});
  m_Pack.Material("Signal_yellow_01", {1, 0.8f, 0.1f, 1}, "", {1, 0.8f, 0.1f, 1});
  m_Pack.Material("Signal_green_01", {0.1f, 1, 0.3f, 1}, "", {0.1f, 1, 0.3f, 1});
  m_Pack.Material("Rock_01", white, "Rock_01.tga");
  m_Pack.Material("Mountains_01", white, "Mountain_01.tga");
  m_Pack.Material("Mountains_back_01", {0.75f, 0.8f, 0.95f, 1}, "Mountain_01.tga", {0.05f, 0.07f, 0.12f, 1});
  m_Pack.Material("Back_mountains_01", {0.6f, 0.68f, 0.85f, 1}, "Mountain_01.tga", {0.08f, 0.1f, 0.18f, 1});
  m_Pack.Material("Skygradient_01", white, "Skygradient_01.tga", white, true);
  // The first material with a DiffuseAlpha map; the moon's disc is cut out
  // of its quad by the same kind of map.
  ScenePack::Material* glow = m_Pack.Material("Moon_glow_01", white, "", white);
  // The texture argument above is left empty so that Material adds no Diffuse map. Maps added
  // directly like this one bypass Material's test for a stored image, so a misspelt file name is
  // not reported by that test.
  PackWriter::AddTextureMap(glow, "DiffuseAlpha", {"Moon_glow_01.tga"});
  ScenePack::Material* moon = m_Pack.Material("Moon_01", white, "", white);
  PackWriter::AddTextureMap(moon, "DiffuseAlpha", {"Moon_01.tga"});
  // The threshold lies at the middle of the 0 to 255 alpha range, so the disc gets a hard edge
  // where the glow behind it fades.
  moon->set_alpharef(128);
  m_Pack.Material("Sun_billboard_01", white, "Halo_01.tga", white);
  // The water's highlight layer is lit by the device, so the surface
  // reflects the moon and the lamps.
  ScenePack::Material* water = m_Pack.Material("Water_01", {0.5f, 0.6f, 0.8f, 1}, "Water_01.tga", {0.05f, 0.08f, 0.16f, 1});
  PackWriter::SetColour(water->mutable_specular(), {0.55f, 0.6f, 0.7f, 1});
  water->set_power(24.0f);
  m_Pack.Material("Water_cubemap", white, "Water_01.tga");
  m_Pack.Material("Waterfall_01", {0.8f, 0.9f, 1, 1}, "Water_01.tga", {0.2f, 0.25f, 0.35f, 1});
  m_Pack.Material("Waterfall_foam_01", white, "Snow_ground_01.tga", {0.3f, 0.3f, 0.35f, 1});
  m_Pack.Material("Water_low_foam_01", white, "Snow_ground_01.tga", {0.2f, 0.2f, 0.25f, 1});
  m_Pack.Material("Riverbed_01", {0.6f, 0.6f, 0.6f, 1}, "Rock_01.tga");
  m_Pack.Material("Ice_01", white, "Ice_01.tga");
  m_Pack.Material("Clock_face_01", white, "Clock_face_01.tga", {0.85f, 0.8f, 0.6f, 1});
  m_Pack.Material("Clock_arrow_01", {0.1f, 0.1f, 0.1f, 1}, "Metal_dark_01.tga");
  ScenePack::Material* rails = m_Pack.Material("Railway_01", white, "Metal_01.tga");
  PackWriter::AddTextureMap(rails, "EnvAlpha", {"Snow_envalpha_01.tga"});
  m_Pack.Material("Railway_01_sleepers", white, "Planks_02.tga");
  m_Pack.Material("Lighthouse_lamp_01", warm, "Lamp_light_01.tga", {1.0f, 0.9f, 0.7f, 1});
  m_Pack.Material("Lighthouse_01", white, "Stripes_red_01.tga");
  // Glass lets the light through: a faint tint in a map with alpha.
  for (const char* name : kGlassMaterials) {
    // The loop follows kGlassMaterials, so a new name there gets its material without a change
    // here. The tint comes from the diffuse colour and the transparency from the shared glass
    // image.
    ScenePack::Material* glass = m_Pack.Material(name, {0.6f, 0.7f, 0.8f, 1}, "");
    PackWriter::AddTextureMap(glass, "DiffuseAlpha", {"Glass_01.tga"});
  }
  ScenePack::Material* horse = m_Pack.Material("Horse_01", white, "Plaster_01.tga");
  horse->set_twosided(true);
  m_Pack.Material("Carousel_01", white, "Stripes_red_01.tga");
  m_Pack.Material("Carousel_lamps_01", warm, "Lamp_light_01.tga", {1.0f, 0.85f, 0.55f, 1});
  m_Pack.Material("Ferris_wheel_01", white, "Metal_01.tga");
  m_Pack.Material("Cabin_01", white, "Stripes_blue_01.tga");
  // The flags sway with the leaves effects, which want a light map.
  ScenePack::Material* flags = m_Pack.Material("Flags_01", white, "Stripes_blue_01.tga", {0, 0, 0, 1}, true);
  // The two flag objects in Fair are written in kTwoSetFormat for this material and the next one.
  PackWriter::AddTextureMap(flags, "Light", {"Light_ground_01.tga"}, 1);
  ScenePack::Material* circus = m_Pack.Material("Flags_circus_01", white, "Stripes_red_01.tga", {0, 0, 0, 1}, true);
  circus->set_metadata("{\"diffuseMixMode\": \"MULTIPLY\"}");
  PackWriter::AddTextureMap(circus, "Light", {"Light_ground_01.tga"}, 1);
  m_Pack.Material("Fence_01", white, "Planks_02.tga", {0, 0, 0, 1}, true);
  m_Pack.Material("Fence_wireframe_01", {0.3f, 0.3f, 0.32f, 1}, "Metal_dark_01.tga", {0, 0, 0, 1}, true);
  m_Pack.Material("Bark_01", white, "Bark_01.tga");
  m_Pack.Material("Bark_birch_01", white, "Bark_birch_01.tga");
  m_Pack.Material("Pine_twig_01", white, "Needles_01.tga");
  m_Pack.Material("Fir_twig_01", {0.85f, 0.95f, 0.9f, 1}, "Needles_01.tga");
  m_Pack.Material("Bush_01", white, "Leaves_01.tga");
  // Multi-materials: the birch leaves with an Alpha map, the bank with the
  // vertex-colour mix, the rocks plain.
  ScenePack::Material* birch = m_Pack.Material("Birch_leaves_01", white, "Leaves_01.tga", {0, 0, 0, 1}, true);
  PackWriter::AddTextureMap(birch, "Diffuse2", {"Snow_ground_01.tga"}, 1);
  PackWriter::AddTextureMap(birch, "Alpha", {"Leaves_alpha_01.tga"});
  ScenePack::Material* bank = m_Pack.Material("Riverbank_mix_01", white, "Rock_01.tga");
  PackWriter::AddTextureMap(bank, "Diffuse2", {"Snow_ground_01.tga"}, 1);
  // The factor comes from the vertices, so the mesh has to be coloured and written in
  // kColourFormat, as Water does for Riverbank_01.
  bank->set_metadata("{\"mixShaderMode\": \"VERTEXCOLOR_FACTOR\"}");
  ScenePack::Material* rocks = m_Pack.Material("Rock_mix_01", white, "Rock_01.tga");
  PackWriter::AddTextureMap(rocks, "Diffuse2", {"Snow_ground_01.tga"}, 1);
  // Vertex colours alone.
  m_Pack.Material("Villagehouses_01", white, "Plaster_03.tga");
  ScenePack::Material* halo = m_Pack.Material("Halo_billboard_01", white, "", {1, 0.8f, 0.5f, 1}, true);
  PackWriter::AddTextureMap(halo, "DiffuseAlpha", {"Halo_01.tga"});
  // Without a texture Material has no image to look up, so plain coloured materials like this need
  // nothing from Textures.
  m_Pack.Material("Shadow_volume_01", {0, 0, 0, 1});
  m_Pack.Material("Walk_surface_01", {0.5f, 0.5f, 0.5f, 1});
  m_Pack.Material("Helipad_01", white, "Asphalt_01.tga");
}

// A ring of mountains between two radii: peaks from noise, snow above the
// tree line; the texture's v runs from the crest (0) to the foot (1).
MeshBuilder MountainRing(float inner, float outer, float low, float high, unsigned seed) {
  // The scale is of no effect on these quads, as each gets its texture corners explicitly.
  MeshBuilder ring(1.0f);
  const int around = 96;
  // The index wraps at 96, so the last piece ends at the height where the first began and the ring
  // closes without a step. The result runs from low to high as the noise runs from 0 to 1.
  auto crest = [&](int i) {
    const float u = static_cast<float>(i % around) / around;
    return low + (high - low) * TextureGen::Noise(u, 0.5f, 8, seed, 3);
  };
  for (int i = 0; i < around; ++i) {
    const float a0 = 2 * kPi * i / around, a1 = 2 * kPi * (i + 1) / around;
    const float h0 = crest(i), h1 = crest(i + 1);
    // The crest line stands halfway between the radii, so both flanks have the same depth: 470 and
    // 700 put it at 585.
    const float mid = (inner + outer) * 0.5f;
    const D3DXVECTOR3 f0(std::cos(a0) * inner, std::sin(a0) * inner, -20), f1(std::cos(a1) * inner, std::sin(a1) * inner, -20);
    const D3DXVECTOR3 c0(std::cos(a0) * mid, std::sin(a0) * mid, h0), c1(std::cos(a1) * mid, std::sin(a1) * mid, h1);
    const D3DXVECTOR3 b0(std::cos(a0) * outer, std::sin(a0) * outer, -20),
        b1(std::cos(a1) * outer, std::sin(a1) * outer, -20);
    // A piece covers 24 / 96 = 0.25 of the texture, and the full circle 24 repeats. The total has
    // to stay whole, or the texture would break where the ring closes.
    const float u0 = 6.0f * i / around * 4, u1 = 6.0f * (i + 1) / around * 4;
    // The inner flank faces the town, the outer one away.
    ring.Quad(f1, f0, c0, c1, u1, 1, u0, 0);
    // The corner order is mirrored against the inner flank, which turns the front side outwards.
    // Both quads use c0 and c1, so no gap opens along the crest.
    ring.Quad(b0, b1, c1, c0, u0, 1, u1, 0);
  }
  return ring;
}

void TownBuilder::LandAndSky() {
  MeshBuilder ground(0.1f);
  // Cells are about 6.1 m wide. A grid with shared corners has 151 x 151 = 22,801 vertices here;
  // Geometry throws beyond 65,535, which limits how fine the ground can get in one object.
  ground.HeightGrid(-460, -460, 460, 460, 150, 150, GroundHeight);
  m_Pack.Geometry("Ground_01", ground, "Ground_01");

  // The three rings grow with distance so that the farther ones can show above the nearer: the
  // highest possible crests are 120 at radius 585, 200 at 890 and 260 at 1150. The outermost foot
  // at 1250 still lies inside the sky dome.
  m_Pack.Geometry("Mountains_01", MountainRing(470, 700, 40, 120, 31), "Mountains_01");
  m_Pack.Geometry("Mountains_back_01", MountainRing(780, 1000, 90, 200, 32), "Mountains_back_01");
  m_Pack.Geometry("Back_mountains_01", MountainRing(1050, 1250, 150, 260, 33), "Back_mountains_01");

  // The sky: a dome seen from inside, the gradient from its top (v = 0)
  // to below the horizon (v = 1).
  MeshBuilder sky;
  const int around = 32, rings = 10;
  const float radius = 1400.0f;
  for (int r = 0; r < rings; ++r)
    for (int i = 0; i < around; ++i) {
      auto at = [&](int ring, int k) {
        // Ring 0 lies 0.15 radians below the horizon, about 209 m down at this radius, so the
        // dome's open rim stays low behind the land. Ring 10 is the zenith. Textures repeats this
        // range for the moon's glow.
        const float elevation = -0.15f + (kPi / 2 + 0.15f) * ring / rings, a = 2 * kPi * k / around;
        return D3DXVECTOR3(std::cos(a) * std::cos(elevation) * radius, std::sin(a) * std::cos(elevation) * radius,
                           std::sin(elevation) * radius);
      };
      // Equal steps of elevation give equal steps of v: the lowest band runs from 1 to 0.9 and the
      // top one from 0.1 to 0.
      const float v0 = 1.0f - static_cast<float>(r) / rings, v1 = 1.0f - static_cast<float>(r + 1) / rings;
      // Starting at i + 1 turns the front to the inside. In the top band both upper corners meet
      // at the zenith, so those quads shrink to triangles.
      sky.Quad(at(r, i + 1), at(r, i), at(r + 1, i), at(r + 1, i + 1), 0.0f, v0, 1.0f, v1);
    }
  m_Pack.Geometry("Skygradient_01", sky, "Skygradient_01");

  // Moon and its glow: quads facing the town in the moon's direction.
  D3DXVECTOR3 toMoon;
  D3DXVec3Normalize(&toMoon, &kMoonDirection);
  // Builds a square of the given size around the moon's direction. right x up points back along
  // -toMoon, so the front faces the town's origin. A moon exactly overhead would leave right
  // without a direction, since it is the cross product with z.
  auto billboard = [&](float distance, float size) {
    const D3DXVECTOR3 centre = toMoon * distance;
    D3DXVECTOR3 right, up, z(0, 0, 1);
    D3DXVec3Cross(&right, &toMoon, &z);
    D3DXVec3Normalize(&right, &right);
    D3DXVec3Cross(&up, &right, &toMoon);
    right *= size * 0.5f;
    up *= size * 0.5f;
    MeshBuilder quad;
    quad.Quad(centre - right - up, centre + right - up, centre + right + up, centre - right + up);
    return quad;
  };
  // The glow lies farther out than the moon's disc at 1250, so the disc stands in front of it.
  m_Pack.Geometry("Moon_glow_01", billboard(kMoonGlowDistance, kMoonGlowSize), "Moon_glow_01");
  m_Pack.Geometry("Moon_01", billboard(1250, 75), "Moon_01");
  // The sun is down: its billboard and marker stand below the horizon.
  const D3DXVECTOR3 sunAt(-900, -600, -400);
  MeshBuilder sun;
  sun.Quad(sunAt + D3DXVECTOR3(-40, 0, -40), sunAt + D3DXVECTOR3(40, 0, -40), sunAt + D3DXVECTOR3(40, 0, 40),
           sunAt + D3DXVECTOR3(-40, 0, 40));
  m_Pack.Geometry("Sun_billboard_01", sun, "Sun_billboard_01");
  m_Pack.Dummy("Dummy_sun01", sunAt);
  m_Pack.Dummy("Dummy_meter01", D3DXVECTOR3(0, 0, 0));
  m_Pack.Dummy("Dummy_meter02", D3DXVECTOR3(1, 0, 0));

  // A village on the northern hillside: small houses with vertex colours
  // and the glow of their windows.
  MeshBuilder village(0.2f), glow;
  for (int i = 0; i < 26; ++i) {
    // Spreads the 26 houses over the quarter circle from 45 to about 132 degrees, where +y is 90.
    // A house comes every 3.5 degrees, and the sine terms shift angle and radius a little, so the
    // row looks irregular yet is the same in each run.
    const float a = 0.25f * kPi + 0.5f * kPi * i / 26 + 0.02f * std::sin(i * 7.0f);
    const float r = 330.0f + 25.0f * std::sin(i * 3.1f);
    const float x = std::cos(a) * r, y = std::sin(a) * r, z = GroundHeight(x, y);
    MeshBuilder house(0.2f);
    // The walls begin 1 m below the house's origin, so no gap opens where the hillside falls away
    // under a corner.
    house.Box(D3DXVECTOR3(-4, -3, -1), D3DXVECTOR3(4, 3, 5));
    house.GableRoof(D3DXVECTOR3(0, 0, 5), 8, 6, 3, 0, 0.4f);
    // D3DX multiplies row vectors, so the left matrix acts first: the house turns about its own
    // origin and then moves to its place. The other order would swing it around the town's centre.
    house.Transform(RotationZ(a) * Translation(x, y, z));
    const DWORD tint = i % 3 == 0 ? 0xFFFFE0C0 : i % 3 == 1 ? 0xFFE0E8FF : 0xFFFFD0D0;
    // SetColour paints the whole builder, so it runs on the single house before it joins the
    // village. Called on the village, it would give all the houses one tint.
    house.SetColour(tint);
    village.Append(house);
    MeshBuilder window;
    // The pane stands 5 cm before the wall at y = -3, so the two surfaces do not flicker through
    // each other.
    window.Quad(D3DXVECTOR3(-1.2f, -3.05f, 1), D3DXVECTOR3(1.2f, -3.05f, 1), D3DXVECTOR3(1.2f, -3.05f, 2.6f),
                D3DXVECTOR3(-1.2f, -3.05f, 2.6f));
    window.Transform(RotationZ(a) * Translation(x, y, z));
    glow.Append(window);
  }
  // The tints reach the pack only in a format with a diffuse colour; the default format has no
  // place for them.
  m_Pack.Geometry("Villagehouses_01", village, "Villagehouses_01", "", {}, kColourFormat);
  m_Pack.Geometry("Windows_glow_01", glow, "Glow_windows_01");
}

void TownBuilder::Water() {
  // The river: water surface, bed, walls, bridges, the waterfall at its
  // eastern end.
  MeshBuilder water(0.05f);
  const float west = -470.0f, east = kWaterfall.x;
  // Strips across the river too: the highlight is lit at the vertices.
  const int steps = 96, across = 8;
  // The surface reaches 2 m past each bank, so its edge is hidden by the embankment and no gap
  // shows at the waterline.
  const float w = kRiverHalfWidth + 2.0f;
  for (int i = 0; i < steps; ++i) {
    const float x0 = west + (east - west) * i / steps, x1 = west + (east - west) * (i + 1) / steps;
    // The length follows the bend of the river, so the texture is not stretched where a step runs
    // at a slant.
    const D3DXVECTOR2 along(x1 - x0, RiverMiddle(x1) - RiverMiddle(x0));
    const float u1 = D3DXVec2Length(&along) * water.UvPerMetre();
    for (int j = 0; j < across; ++j) {
      // Splits the width into eight strips from -w to w. v is measured from the northern edge: it
      // is 0 at y = w and 2w times the repeats per metre at y = -w.
      const float y0 = -w + 2 * w * j / across, y1 = -w + 2 * w * (j + 1) / across;
      water.Quad(D3DXVECTOR3(x0, RiverMiddle(x0) + y0, kWaterLevel), D3DXVECTOR3(x1, RiverMiddle(x1) + y0, kWaterLevel),
                 D3DXVECTOR3(x1, RiverMiddle(x1) + y1, kWaterLevel), D3DXVECTOR3(x0, RiverMiddle(x0) + y1, kWaterLevel),
                 0, (w - y0) * water.UvPerMetre(), u1, (w - y1) * water.UvPerMetre());
    }
  }
  m_Pack.Geometry("Water_01", water, "Water_01");
  MeshBuilder cube;
  cube.Box(D3DXVECTOR3(-1, -1, -1), D3DXVECTOR3(1, 1, 1));
  m_Pack.Geometry("Water_cubemap", cube, "Water_cubemap", "", StillKey(Translation(0, kBridge.y, -10)));

  MeshBuilder bed(0.1f);
  // Lowered by 5 cm so that the bed does not coincide with Ground_01, which follows the same
  // height function.
  bed.HeightGrid(west, kBridge.y - 30, east, kBridge.y + 30, 96, 8,
                 [](float x, float y) { return GroundHeight(x, y) - 0.05f; });
  m_Pack.Geometry("Underwater_Landscape_new_01", bed, "Riverbed_01");
  MeshBuilder rocks(0.5f);
  for (int i = 0; i < 9; ++i) {
    // Walks west from the waterfall in steps of 9 m, with the sine spreading the rocks up to 7 m
    // to either side of the river's middle. Spray systems 4 to 7 further down use the same 9 m
    // step and sit 2 m west of a rock, so both should move together.
    const float x = kWaterfall.x - 8 - 9.0f * i, y = RiverMiddle(x) + 7.0f * std::sin(i * 2.3f);
    rocks.Cone(D3DXVECTOR3(x, y, -4), 2.0f + (i % 3), 3.5f + (i % 2), 5);
  }
  m_Pack.Geometry("Underwater_high_rocks_01", rocks, "Rock_mix_01", "", {}, kTwoSetFormat);
  MeshBuilder grate(1.0f);
  grate.Box(D3DXVECTOR3(kBridge.x - 1.5f, kBridge.y + 10, -3.5f), D3DXVECTOR3(kBridge.x + 1.5f, kBridge.y + 10.3f, -0.5f));
  m_Pack.Geometry("Grate_01", grate, "Metal_dark_01");

  // Embankment walls: stone on the town side, with a fence on top; the
  // south bank's wall; a coloured bank beside the waterfall.
  MeshBuilder north(0.25f), south(0.25f), fence(1.0f);
  for (int i = 0; i < 40; ++i) {
    const float x0 = -200.0f + 10.0f * i, x1 = x0 + 10.0f;
    // Leaves out pieces whose middle is less than 8 m from the bridge, which opens the wall and
    // fence for the 10 m wide deck.
    if (std::fabs((x0 + x1) * 0.5f - kBridge.x) < 8) continue;
    const float y0 = RiverMiddle(x0) + kRiverHalfWidth, y1 = RiverMiddle(x1) + kRiverHalfWidth;
    north.TiledQuad(D3DXVECTOR3(x0, y0, -3), D3DXVECTOR3(x1, y1, -3), D3DXVECTOR3(x1, y1, 1.0f),
                    D3DXVECTOR3(x0, y0, 1.0f));
    // The top of the wall, 1 m deep towards the town; the fence stands on it.
    north.TiledQuad(D3DXVECTOR3(x0, y0, 1.0f), D3DXVECTOR3(x1, y1, 1.0f), D3DXVECTOR3(x1, y1 + 1, 1.0f),
                    D3DXVECTOR3(x0, y0 + 1, 1.0f));
    // The corners start at x1, the reverse of the northern wall, so that this wall's front faces
    // north, also towards the river.
    const float s0 = RiverMiddle(x0) - kRiverHalfWidth, s1 = RiverMiddle(x1) - kRiverHalfWidth;
    south.TiledQuad(D3DXVECTOR3(x1, s1, -3), D3DXVECTOR3(x0, s0, -3), D3DXVECTOR3(x0, s0, 0.8f),
                    D3DXVECTOR3(x1, s1, 0.8f));
    // Fence posts and two rails.
    fence.Box(D3DXVECTOR3(x0, y0 + 0.4f, 1.0f), D3DXVECTOR3(x0 + 0.15f, y0 + 0.55f, 2.1f));
    // The rails start at y0 + 0.45, inside the posts that reach from 0.4 to 0.55, and run to the
    // next piece's post.
    for (float z : {1.5f, 2.0f})
      fence.Quad(D3DXVECTOR3(x1, y1 + 0.45f, z), D3DXVECTOR3(x0, y0 + 0.45f, z), D3DXVECTOR3(x0, y0 + 0.45f, z + 0.12f),
                 D3DXVECTOR3(x1, y1 + 0.45f, z + 0.12f));
  }
  // Has to follow the last quad, since it derives the second set from the coordinates present at
  // the time of the call. The small scale stretches that set to a twentieth of the first one's
  // repeats.
  north.CopySecondSet(0.05f);
  m_Pack.Geometry("Stone_Wall_01", north, "Stone_Wall_01", "", {}, kTwoSetFormat);
  m_Pack.Geometry("River_wall_01", south, "River_wall_01");
  m_Pack.Geometry("Fence_01", fence, "Fence_01");
  MeshBuilder bank(0.2f);
  bank.HeightGrid(kWaterfall.x - 60, kBridge.y + 10, kWaterfall.x - 10, kBridge.y + 24, 10, 3,
                  [](float x, float y) { return GroundHeight(x, y) + 0.1f; });
  // Neighbouring vertices alternate between two colours, which the bank's material uses as the
  // mixing factor.
  for (size_t i = 0; i < bank.Vertices().size(); ++i) bank.Vertices()[i].colour = i % 2 ? 0xFFFFFFFF : 0xFF8090A0;
  m_Pack.Geometry("Riverbank_01", bank, "Riverbank_mix_01", "", {}, kColourFormat);

  // Bridge_01: a stone bridge carrying the southern road; Bridge_05: a
  // wooden footbridge.
  MeshBuilder bridge(0.25f);
  // The top of the roadway. Roads and Markers write the same 1.6 as a literal for the road over
  // the bridge and its lamps, so a new height has to go into all three.
  const float deck = 1.6f;
  bridge.Box(D3DXVECTOR3(kBridge.x - 5, kBridge.y - 22, deck - 0.8f), D3DXVECTOR3(kBridge.x + 5, kBridge.y + 22, deck));
  // The offsets are the western edges of the parapets: they cover -5 to -4.4 and 4.4 to 5 and so
  // end flush with the deck.
  for (float side : {-5.0f, 4.4f})
    bridge.Box(D3DXVECTOR3(kBridge.x + side, kBridge.y - 22, deck), D3DXVECTOR3(kBridge.x + side + 0.6f, kBridge.y + 22, deck + 1.0f));
  // Pillars 7 m either side of the bridge's middle, from below the water up to the deck's
  // underside. The foam patches further down repeat the same two offsets.
  for (float y : {-7.0f, 7.0f})
    bridge.Box(D3DXVECTOR3(kBridge.x - 4, kBridge.y + y - 1.5f, -4), D3DXVECTOR3(kBridge.x + 4, kBridge.y + y + 1.5f, deck - 0.8f));
  m_Pack.Geometry("Bridge_01", bridge, "River_wall_01");
  MeshBuilder foot(0.5f);
  foot.Box(D3DXVECTOR3(kFootBridge.x - 1.5f, kFootBridge.y - 20, 0.6f), D3DXVECTOR3(kFootBridge.x + 1.5f, kFootBridge.y + 20, 0.9f));
  for (float side : {-1.5f, 1.35f})
    foot.Box(D3DXVECTOR3(kFootBridge.x + side, kFootBridge.y - 20, 0.9f),
             D3DXVECTOR3(kFootBridge.x + side + 0.15f, kFootBridge.y + 20, 1.9f));
  m_Pack.Geometry("Bridge_05", foot, "Wood_01");

  // The waterfall falls from a cliff at the river's eastern end.
  MeshBuilder cliff(0.1f);
  cliff.Box(D3DXVECTOR3(kWaterfall.x, kWaterfall.y - 60, -4), D3DXVECTOR3(kWaterfall.x + 40, kWaterfall.y + 60, 22));
  m_Pack.Geometry("Waterfall_rocks_01", cliff, "Rock_01");
  MeshBuilder fall(0.1f);
  // Leans back from 3 m before the cliff at the water to 0.2 m at its top, so it stays clear of
  // the rock over its full height. The corner order turns the front west, down the river.
  fall.Quad(D3DXVECTOR3(kWaterfall.x - 3, kWaterfall.y + 10, kWaterLevel), D3DXVECTOR3(kWaterfall.x - 3, kWaterfall.y - 10, kWaterLevel),
            D3DXVECTOR3(kWaterfall.x - 0.2f, kWaterfall.y - 10, 22), D3DXVECTOR3(kWaterfall.x - 0.2f, kWaterfall.y + 10, 22));
  m_Pack.Geometry("Waterfall_01", fall, "Waterfall_01");
  MeshBuilder foam(0.2f), lowFoam(0.2f);
  // Flat patches need a small lift above the water, here 0.1 m, or they would coincide with the
  // surface and flicker.
  foam.TiledQuad(D3DXVECTOR3(kWaterfall.x - 14, kWaterfall.y - 12, kWaterLevel + 0.1f),
                 D3DXVECTOR3(kWaterfall.x - 2, kWaterfall.y - 12, kWaterLevel + 0.1f),
                 D3DXVECTOR3(kWaterfall.x - 2, kWaterfall.y + 12, kWaterLevel + 0.1f),
                 D3DXVECTOR3(kWaterfall.x - 14, kWaterfall.y + 12, kWaterLevel + 0.1f));
  m_Pack.Geometry("Waterfall_foam_01", foam, "Waterfall_foam_01");
  for (float y : {-7.0f, 7.0f})
    lowFoam.TiledQuad(D3DXVECTOR3(kBridge.x + 4, kBridge.y + y - 2, kWaterLevel + 0.05f),
                      D3DXVECTOR3(kBridge.x + 9, kBridge.y + y - 2, kWaterLevel + 0.05f),
                      D3DXVECTOR3(kBridge.x + 9, kBridge.y + y + 2, kWaterLevel + 0.05f),
                      D3DXVECTOR3(kBridge.x + 4, kBridge.y + y + 2, kWaterLevel + 0.05f));
  m_Pack.Geometry("Water_low_foam_01", lowFoam, "Water_low_foam_01");

  // Objects drawn only into the water's reflection.
  MeshBuilder reflected(0.1f);
  reflected.HeightGrid(-300, kBridge.y + 14, 280, kBridge.y + 60, 29, 3, GroundHeight);
  m_Pack.Geometry("Abovewater_bank_01", reflected, "Ground_01");
  MeshBuilder reflectedSouth(0.1f);
  reflectedSouth.HeightGrid(-300, kBridge.y - 60, 280, kBridge.y - 14, 29, 3, GroundHeight);
  m_Pack.Geometry("Abovewater_bank_02", reflectedSouth, "Ground_01");

  // Spray emitters of the seven water-particle systems: the waterfall's
  // foot, the rocks and the bridge pillars.
  for (int system = 1; system <= 7; ++system) {
    // Systems 1 to 3 stand 7, 10 and 13 m west of the waterfall, systems 4 to 7 at 19, 28, 37 and
    // 46 m.
    const float x = system <= 3 ? kWaterfall.x - 4 - 3.0f * system : kWaterfall.x - 10 - 9.0f * (system - 3);
    const float y0 = RiverMiddle(x);
    for (int m = 1; m <= 3; ++m) {
      // Three emitters across the river, at -6, 0 and +6 m from its middle.
      const float y = y0 - 6 + 6.0f * (m - 1);
      char name[64];
      std::snprintf(name, sizeof(name), "Emitter%02i_main%02i", system, m);
      m_Pack.Dummy(name, D3DXVECTOR3(x, y, kWaterLevel + 0.2f));
      std::snprintf(name, sizeof(name), "Emitter%02i_vector01_%02i", system, m);
      // The two vector dummies lie 2 m west of the emitter and higher, 1 m to either side, so the
      // three points span a direction and a spread. The shared system and emitter numbers tie them
      // together.
      m_Pack.Dummy(name, D3DXVECTOR3(x - 2, y - 1, kWaterLevel + 2.0f));
      std::snprintf(name, sizeof(name), "Emitter%02i_vector02_%02i", system, m);
      m_Pack.Dummy(name, D3DXVECTOR3(x - 2, y + 1, kWaterLevel + 2.5f));
    }
  }
}

// Turns about the object's own origin first and then moves it; the factors must stay in this
// order.
D3DXMATRIX Placed(const D3DXVECTOR3& at, float angle) { return RotationZ(angle) * Translation(at.x, at.y, at.z); }

void TownBuilder::Roads() {
  MeshBuilder road(0.15f);
  for (const RoadSegment& segment : m_Roads) {
    std::vector<D3DXVECTOR3> line{segment.from};
    line.insert(line.end(), segment.points.begin(), segment.points.end());
    // A segment may list its start again as its first point. The exact double would make a piece
    // of length zero, which has no direction across which to lay the width.
    if (line.size() > 1 && line[0] == line[1]) line.erase(line.begin());
    // 7 m wide and lifted 3 cm over the ground so that the road does not flicker against it.
    road.Ribbon(line, 7.0f, 0.03f);
    for (const D3DXVECTOR3& p : segment.points) {
      // Points of one segment share the rest of their name, so the running prefix both keeps the
      // names unique and preserves the order along the road.
      m_Pack.Dummy(Instance(Numbered("Car_path_", segment.number)), p);
    }
  }
  // The southern road over Bridge_01.
  road.Ribbon({OnGround(kBridge.x, -92), D3DXVECTOR3(kBridge.x, kBridge.y + 22, 1.6f),
               D3DXVECTOR3(kBridge.x, kBridge.y - 22, 1.6f), OnGround(kBridge.x, -175), OnGround(kBridge.x, -320)},
              7.0f, 0.05f);
  // The network and the southern road are one mesh, so this must come after both were added.
  m_Pack.Geometry("Road_01", road, "Road_01");

  // Four crossings, each with four walking lines: lines 1 and 2 cross from
  // one side, 3 and 4 back from the other.
  const int crossingSegments[4] = {11, 12, 26, 9};
  MeshBuilder stripes(1.0f);
  for (int c = 0; c < 4; ++c) {
    const RoadSegment& segment = m_Roads[crossingSegments[c] - 1];
    // Takes the listed points and not segment.from. A crossing segment needs two different end
    // points, since a single one would leave no direction to normalise.
    const D3DXVECTOR3 a = segment.points.front(), b = segment.points.back();
    D3DXVECTOR3 along = b - a;
    D3DXVec3Normalize(&along, &along);
    const D3DXVECTOR3 side(-along.y, along.x, 0);
    const D3DXVECTOR3 middle = OnGround((a.x + b.x) / 2, (a.y + b.y) / 2, 0.06f);
    // The striped field is 8 m across the road and 3 m along it, with its first texture axis
    // running along the road.
    stripes.Quad(middle - side * 4 - along * 1.5f, middle - side * 4 + along * 1.5f, middle + side * 4 + along * 1.5f,
                 middle + side * 4 - along * 1.5f, 0, 1, 1, 0);
    for (int line = 1; line <= 4; ++line) {
      // Odd lines run 0.7 m to one side of the crossing's middle and even ones to the other, so
      // the two lines from the same kerb do not coincide.
      const float offset = (line % 2 ? -0.7f : 0.7f);
      const float from = line <= 2 ? -5.0f : 5.0f;
      const std::string stem = Numbered(Numbered("Crosswalk_", c + 1) + "_", line);
      m_Pack.Dummy(stem + "_in", middle + side * from + along * offset);
      m_Pack.Dummy(stem + "_out", middle - side * from + along * offset);
    }
    if (c == 0) {
      // The traffic light for cars and the pedestrians' light at the first
      // crossing; the second crossing follows the same light.
      const D3DXVECTOR3 pole = middle + side * 5 + along * 3;
      // Modelled around its own foot and placed by a key. The lamps and the halo are children of
      // this object, so their coordinates below are relative to the foot of the pole.
      MeshBuilder post(1.0f), box(1.0f);
      post.Cylinder(D3DXVECTOR3(0, 0, 0), 0.1f, 3.2f, 6);
      post.Box(D3DXVECTOR3(-0.25f, -0.2f, 3.2f), D3DXVECTOR3(0.25f, 0.2f, 4.4f));
      m_Pack.Geometry("Traffic_light_01", post, "Metal_dark_01", "", StillKey(Translation(pole.x, pole.y, pole.z)));
      const char* colours[3] = {"_red", "_yellow", "_green"};
      const char* materials[3] = {"Signal_red_01", "Signal_yellow_01", "Signal_green_01"};
      for (int i = 0; i < 3; ++i) {
        MeshBuilder lamp(1.0f);
        // Steps down 0.38 m for each colour: red starts at 4.15, yellow at 3.77 and green at 3.39,
        // inside the housing from 3.2 to 4.4. The boxes stick out of its front at y = -0.2.
        lamp.Box(D3DXVECTOR3(-0.12f, -0.27f, 4.15f - 0.38f * i), D3DXVECTOR3(0.12f, -0.2f, 4.35f - 0.38f * i));
        m_Pack.Geometry(std::string("Traffic_light_01") + colours[i], lamp, materials[i], "Traffic_light_01");
      }
      MeshBuilder halo;
      halo.Quad(D3DXVECTOR3(-0.6f, -0.35f, 3.7f), D3DXVECTOR3(0.6f, -0.35f, 3.7f), D3DXVECTOR3(0.6f, -0.35f, 4.9f),
                D3DXVECTOR3(-0.6f, -0.35f, 4.9f));
      m_Pack.Geometry("bb2_traffic_light_01_Halo_01", halo, "Halo_billboard_01", "Traffic_light_01");
      // Stands diagonally opposite the traffic light, across the road and at the other end of the
      // crossing. Its lamps sit on the +y face, the reverse of the traffic light's.
      const D3DXVECTOR3 walker = middle - side * 5 - along * 3;
      MeshBuilder walkerPost(1.0f);
      walkerPost.Cylinder(D3DXVECTOR3(0, 0, 0), 0.08f, 2.4f, 6);
      walkerPost.Box(D3DXVECTOR3(-0.2f, -0.15f, 2.4f), D3DXVECTOR3(0.2f, 0.15f, 3.2f));
      m_Pack.Geometry("Pedestrian_light_01", walkerPost, "Metal_dark_01", "",
                      StillKey(Translation(walker.x, walker.y, walker.z)));
      MeshBuilder green(1.0f), red(1.0f);
      green.Box(D3DXVECTOR3(-0.12f, 0.15f, 2.5f), D3DXVECTOR3(0.12f, 0.2f, 2.75f));
      red.Box(D3DXVECTOR3(-0.12f, 0.15f, 2.85f), D3DXVECTOR3(0.12f, 0.2f, 3.1f));
      m_Pack.Geometry("Pedestrian_light_01_green", green, "Signal_green_01", "Pedestrian_light_01");
      m_Pack.Geometry("Pedestrian_light_01_red", red, "Signal_red_01", "Pedestrian_light_01");
    }
  }
  m_Pack.Geometry("Road_crosswalk_01", stripes, "Road_crosswalk_01");

  // Parking places along the station road and the market, the bus stop,
  // the fire station and the police.
  for (int n = 1; n <= 4; ++n)
    m_Pack.Node(Numbered("Car_static_position_01_", n), "", StillKey(Placed(OnGround(-60.0f + 6.0f * n, 112), 0)));
  for (int n = 1; n <= 3; ++n)
    m_Pack.Node(Numbered("Car_static_position_02_", n), "",
                StillKey(Placed(OnGround(60.0f + 6.0f * n, -96), kPi)));
  m_Pack.Node("Bus_static_position_01", "", StillKey(Placed(OnGround(-12, -80), kPi / 2)));
  m_Pack.Node("Firetruck_static_position_01", "", StillKey(Placed(OnGround(150, -60), kPi / 2)));
  m_Pack.Node("Police_static_position_01", "", StillKey(Placed(OnGround(-150, -60), 0)));

  // The barrier at the station car park: frames 0 to 19 raise it, 19 to
  // 39 lower it again.
  const D3DXVECTOR3 barrierAt = OnGround(-68, 108);
  MeshBuilder arm(1.0f);
  // Starts at x = 0, so that the turn below swings the arm about its end and not about its middle.
  arm.Box(D3DXVECTOR3(0, -0.06f, -0.06f), D3DXVECTOR3(5.0f, 0.06f, 0.06f));
  m_Pack.Geometry("Lift_Barrier_01", arm, "Signal_red_01", "", OpenCloseKeys([&](float open) {
                    D3DXMATRIX turn;
                    // The negative angle lifts the free end, as a D3DX turn about y takes +x
                    // towards -z. At 1.4 radians, about 80 degrees, the 5 m arm's tip is 4.9 m
                    // above the pivot.
                    D3DXMatrixRotationY(&turn, -open * 1.4f);
                    return turn * Translation(barrierAt.x, barrierAt.y, barrierAt.z + 1.0f);
                  }));

  // Darkening volumes where the cars pass under the bridge's shade and the
  // train through the hill's tunnel.
  for (int n = 1; n <= 4; ++n) {
    MeshBuilder volume(1.0f);
    volume.Box(D3DXVECTOR3(-0.05f, -0.05f, -0.05f), D3DXVECTOR3(0.05f, 0.05f, 0.05f));
    // Odd numbers stand 1 m west of the bridge's middle and even ones 3 m; along y they follow at
    // -15, 0, 15 and 30 m from it.
    m_Pack.Geometry(Numbered("Tunnel_shadow_car_", n), volume, "Shadow_volume_01", "",
                    StillKey(Translation(kBridge.x - 3 + 2.0f * (n % 2), kBridge.y - 30 + 15.0f * n, -0.5f)));
  }
  for (const char* name : {"Tunnel_shadow_train_01", "Tunnel_shadow_train_02", "Tunnel_shadow_train_02b"}) {
    MeshBuilder volume(1.0f);
    volume.Box(D3DXVECTOR3(-0.05f, -0.05f, -0.05f), D3DXVECTOR3(0.05f, 0.05f, 0.05f));
    // Reads the suffix by position: index 21 is the last digit and index 22 either the letter or
    // the terminating zero. This gives -300, -320 and -330, and depends on the names keeping their
    // length.
    const float x = name[21] == '1' ? -300.0f : name[22] == 'b' ? -330.0f : -320.0f;
    m_Pack.Geometry(name, volume, "Shadow_volume_01", "", StillKey(Translation(x, kRailwayY, GroundHeight(x, kRailwayY) - 2)));
  }
}

// Both leaves use the same pane, 1.5 m wide and centred on its origin; the side alone decides
// where it goes.
void TownBuilder::SlideDoor(const std::string& name, const D3DXVECTOR3& at, int leaf) {
  const float side = leaf == 1 ? -1.0f : 1.0f;
  MeshBuilder pane(1.0f);
  pane.Quad(D3DXVECTOR3(-0.75f, 0, 0), D3DXVECTOR3(0.75f, 0, 0), D3DXVECTOR3(0.75f, 0, 2.4f), D3DXVECTOR3(-0.75f, 0, 2.4f));
  m_Pack.Geometry(name, pane, "Window_shop_01", "", OpenCloseKeys([&](float open) {
                    // Closed, a leaf's centre is 0.75 m from the middle, half its width, so the
                    // two leaves just meet. Open, it is 2.15 m away. The movement is along the
                    // world's x, so this fits doors in walls that run along x.
                    return Translation(at.x + side * (0.75f + 1.4f * open), at.y, at.z);
                  }));
}

bool TownBuilder::FreeSpot(float x, float y, float radius) const {
  // Circles that merely touch count as free, because the comparison is strict.
  for (const Spot& spot : m_Taken)
    if (std::hypot(spot.x - x, spot.y - y) < spot.radius + radius) return false;
  return true;
}

void TownBuilder::House(const std::string& name, const D3DXVECTOR3& at, float angle, float width, float depth,
                        float height, const std::string& wall, const std::string& roof, MeshBuilder* windows) {
  MeshBuilder body(0.25f);
  // The walls reach 1 m below the floor level to cover uneven ground under the house.
  body.Box(D3DXVECTOR3(-width / 2, -depth / 2, -1.0f), D3DXVECTOR3(width / 2, depth / 2, height));
  // A chimney.
  body.Box(D3DXVECTOR3(width / 4, -0.6f, height), D3DXVECTOR3(width / 4 + 1.0f, 0.6f, height + 3.2f));
  // Body, roof and windows are modelled around the same origin and moved by the same matrix, which
  // keeps them fitted together.
  body.Transform(Placed(at, angle));
  m_Pack.Geometry(name, body, wall);
  MeshBuilder top(0.25f);
  top.GableRoof(D3DXVECTOR3(0, 0, height), width, depth, depth * 0.45f, 0, 0.5f);
  top.Transform(Placed(at, angle));
  m_Pack.Geometry(name + "_roof", top, roof);
  // Two rows of windows on the front and the back; the front's ground row
  // leaves the middle to the door.
  MeshBuilder panes(1.0f);
  // With the widths used in Houses, 9, 10.5 and 12 m, the widest alone gets four columns.
  const int columns = width > 11 ? 4 : 3;
  for (int row = 0; row < 2; ++row)
    for (int c = 0; c < columns; ++c) {
      // Spaces the columns evenly: a 9 m wall has them at -3, 0 and 3. The upper row starts at 3.8
      // m in a low house and at 4.6 m in one above 7 m.
      const float x = -width / 2 + width * (c + 0.5f) / columns, z = 1.2f + row * (height > 7 ? 3.4f : 2.6f);
      // Drops a row that would reach above the wall. At 5.5 m the upper row just fits, as 3.8 +
      // 1.6 = 5.4.
      if (z + 1.6f > height) continue;
      for (float side : {-1.0f, 1.0f}) {
        // The limit grows with the column width. At 9 m it is 1.8, which drops the middle window;
        // at 12 m with four columns it is again 1.8 and drops the two at -1.5 and 1.5.
        if (row == 0 && side < 0 && std::fabs(x) < width / columns * 0.6f) continue;
        const float y = side * (depth / 2 + 0.03f);
        const float w = 0.6f;
        // The corners run the other way round on the back, so that the panes there face away from
        // the house too.
        if (side < 0)
          panes.Quad(D3DXVECTOR3(x - w, y, z), D3DXVECTOR3(x + w, y, z), D3DXVECTOR3(x + w, y, z + 1.5f),
                     D3DXVECTOR3(x - w, y, z + 1.5f));
        else
          panes.Quad(D3DXVECTOR3(x + w, y, z), D3DXVECTOR3(x - w, y, z), D3DXVECTOR3(x - w, y, z + 1.5f),
                     D3DXVECTOR3(x + w, y, z + 1.5f));
      }
    }
  panes.Transform(Placed(at, angle));
  // Panes are collected in the caller's mesh, so the windows of the whole town become one object.
  windows->Append(panes);
}

void TownBuilder::Houses() {
  // Keep the landmarks' ground free.
  Reserve(kClockTower.x, kClockTower.y, 9);
  // These circles must be reserved before the first house is placed, since houses are set wherever
  // FreeSpot allows.
  Reserve(kTownHall.x, kTownHall.y, 14);
  Reserve(kBridge.x, -95, 6);
  Reserve(kStation.x, kStation.y, 30);

  const char* walls[6] = {"House_plaster_01", "House_bricks_01", "House_plaster_02",
                          "House_planks_01",  "House_plaster_03", "House_planks_02"};
  MeshBuilder windows(1.0f);
  int house = 0;
  // Houses stand along the roads, their fronts towards the street, every
  // few metres on both sides where there is room.
  for (const RoadSegment& segment : m_Roads) {
    const D3DXVECTOR3 a = segment.from, b = segment.points.back();
    D3DXVECTOR3 d = b - a;
    const float length = D3DXVec3Length(&d);
    // A segment that ends where it starts would divide by zero here. Houses line up along the
    // straight line between the ends, even if the road bends between them.
    d /= length;
    const D3DXVECTOR3 left(-d.y, d.x, 0);
    // Keeps 9 m from both ends. A 50 m segment gives s = 9, 24 and 39, since 39 + 9 is still below
    // 50, and each has a place on either side.
    for (float s = 9.0f; s + 9.0f < length; s += 15.0f)
      for (float side : {1.0f, -1.0f}) {
        // The road is 7 m wide and a house 8 m deep, so 12.5 m from the middle leaves 5 m between
        // the road's edge and the front.
        const D3DXVECTOR3 spot = a + d * s + left * side * 12.5f;
        if (std::fabs(spot.x) > 195 || spot.y > 118 || spot.y < -96) continue;
        // The 9 m limit is below the 12.5 m offset, so a house is not turned away by the straight
        // road it stands on, but is by one crossing nearby. The radius of 7 lets neighbours 15 m
        // apart both fit.
        if (NearRoad(m_Roads, spot.x, spot.y, 9.0f) || !FreeSpot(spot.x, spot.y, 7.0f)) continue;
        Reserve(spot.x, spot.y, 7.0f);
        ++house;
        // The house's own -y (its front) faces the road.
        const D3DXVECTOR3 toRoad = -left * side;
        // A turn by the angle takes local -y to (sin, -cos); setting that equal to toRoad gives
        // this atan2. For a road along +x, a house on its left has toRoad = (0, -1) and so angle
        // 0.
        const float angle = std::atan2(toRoad.x, -toRoad.y);
        // The remainder cycles with the house number through 1, 2, 0, giving widths of 10.5, 12
        // and 9 m.
        const float width = 9.0f + 3.0f * ((house * 7) % 3) / 2.0f, depth = 8.0f;
        // The comparison counts as 0 or 1: every third house is 8 m high and the others 5.5 m.
        const float height = 5.5f + 2.5f * ((house * 5) % 3 == 0);
        const D3DXVECTOR3 at = OnGround(spot.x, spot.y);
        House(Numbered("House_", house), at, angle, width, depth, height, walls[house % 6],
              house % 4 == 3 ? "Roof_slate_01" : "Roof_tiles_01", &windows);
        // The door: hinged on its left edge, frames 0 to 19 open it, 19 to
        // 39 close it.
        const D3DXMATRIX place = Placed(at, angle);
        // In the house's frame the hinge is half a leaf left of the middle and 4 cm before the
        // front wall. The other two points lie 1.5 m inside and 1.8 m outside that wall, on the
        // line through the doorway.
        D3DXVECTOR3 hinge(-0.6f, -depth / 2 - 0.04f, 0), inside(0, -depth / 2 + 1.5f, 0),
            outside(0, -depth / 2 - 1.8f, 0);
        // Moves the three points into the world with the same matrix as the house body; from here
        // on they are world positions.
        D3DXVec3TransformCoord(&hinge, &hinge, &place);
        D3DXVec3TransformCoord(&inside, &inside, &place);
        D3DXVec3TransformCoord(&outside, &outside, &place);
        // Houses up to kDoorCount get a door with keys and a pair of dummies; later ones get a
        // still leaf under another name.
        if (house <= kDoorCount) {
          MeshBuilder leaf(1.0f);
          leaf.Quad(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1.2f, 0, 0), D3DXVECTOR3(1.2f, 0, 2.2f), D3DXVECTOR3(0, 0, 2.2f));
          // The leaf starts at its hinge, so it turns about that edge. Subtracting from the angle
          // swings it outwards, by 1.7 radians or about 97 degrees at full opening.
          m_Pack.Geometry(Numbered("Door_", house), leaf, "Door_01", "", OpenCloseKeys([&](float open) {
                            return RotationZ(angle - open * 1.7f) * Translation(hinge.x, hinge.y, hinge.z);
                          }));
          m_Pack.Dummy(Numbered("In_Dummy", house), inside);
          m_Pack.Dummy(Numbered("Out_Dummy", house), outside);
        } else {
          MeshBuilder leaf(1.0f);
          leaf.Quad(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1.2f, 0, 0), D3DXVECTOR3(1.2f, 0, 2.2f), D3DXVECTOR3(0, 0, 2.2f));
          // This door has no keys, so its corners themselves are moved to the world position.
          leaf.Transform(RotationZ(angle) * Translation(hinge.x, hinge.y, hinge.z));
          m_Pack.Geometry(Numbered("House_", house) + "_door", leaf, "Door_01");
        }
        // Added for houses with and without a moving door, as People draws standing places from
        // the whole list.
        m_DoorFronts.push_back(outside);
      }
  }
  // Room along the streets decides the number of houses, so a changed road network or larger
  // reserved circles can end here. Stopping is better than a pack that lacks some of the numbered
  // doors.
  if (house < kDoorCount) throw std::runtime_error("the streets hold only " + std::to_string(house) + " houses");
  m_Pack.Geometry("House_windows_01", windows, "House_window_01");
}

void TownBuilder::Landmarks() {
  // The town hall by the river.
  {
    const D3DXVECTOR3 at = OnGround(kTownHall.x, kTownHall.y);
    MeshBuilder hall(0.25f);
    hall.Box(D3DXVECTOR3(-10, -6, -1), D3DXVECTOR3(10, 6, 9));
    hall.GableRoof(D3DXVECTOR3(0, 0, 9), 20, 12, 5, 0, 0.6f);
    hall.Box(D3DXVECTOR3(-2.5f, -7, -1), D3DXVECTOR3(2.5f, -6, 7));  // porch
    hall.Transform(Translation(at.x, at.y, at.z));
    m_Pack.Geometry("Mayor_01", hall, "House_plaster_03");
    MeshBuilder panes(1.0f);
    for (int row = 0; row < 2; ++row)
      for (int c = 0; c < 6; ++c) {
        const float x = at.x - 8.5f + 3.4f * c, z = at.z + 1.5f + 3.5f * row, y = at.y - 6.04f;
        // The ground-floor windows at -1.7 and 1.7 would lie behind the porch, which covers -2.5
        // to 2.5.
        if (row == 0 && (c == 2 || c == 3)) continue;
        panes.Quad(D3DXVECTOR3(x - 0.6f, y, z), D3DXVECTOR3(x + 0.6f, y, z), D3DXVECTOR3(x + 0.6f, y, z + 2),
                   D3DXVECTOR3(x - 0.6f, y, z + 2));
      }
    m_Pack.Geometry("Mayor_windows_01", panes, "House_window_01");
  }

  // The clock tower with a face on its southern and northern side.
  {
    const D3DXVECTOR3 at = OnGround(kClockTower.x, kClockTower.y);
    MeshBuilder tower(0.25f);
    tower.Box(D3DXVECTOR3(-3.5f, -3.5f, -1), D3DXVECTOR3(3.5f, 3.5f, 24));
    tower.Box(D3DXVECTOR3(-4, -4, 24), D3DXVECTOR3(4, 4, 25));
    tower.Transform(Translation(at.x, at.y, at.z));
    m_Pack.Geometry("Clock_tower_01", tower, "House_bricks_01");
    MeshBuilder spire(0.25f);
    // Four segments make the cone a pyramid. Once turned by 45 degrees its sides lie 5.6 x 0.707 =
    // 3.96 m from the axis, which matches the 4 m ledge below.
    spire.Cone(D3DXVECTOR3(at.x, at.y, at.z + 25), 5.6f, 10, 4);
    // The spire is already in world coordinates, so it is moved to the origin, turned and moved
    // back; turning it directly would swing it around the town.
    spire.Transform(Translation(-at.x, -at.y, 0) * RotationZ(kPi / 4) * Translation(at.x, at.y, 0));
    m_Pack.Geometry("Clock_tower_roof_01", spire, "Roof_slate_01");
    MeshBuilder faces;
    const float z = at.z + 19;
    faces.Disc(D3DXVECTOR3(at.x, at.y - 3.55f, z), D3DXVECTOR3(2.8f, 0, 0), D3DXVECTOR3(0, 0, 2.8f), 24);
    // The negated first axis turns this disc to +y and keeps the dial from reading mirrored.
    faces.Disc(D3DXVECTOR3(at.x, at.y + 3.55f, z), D3DXVECTOR3(-2.8f, 0, 0), D3DXVECTOR3(0, 0, 2.8f), 24);
    m_Pack.Geometry("Clock_face_01", faces, "Clock_face_01");
    // The hands turn about their local x, the face's normal; at rest they
    // point up (local z).
    for (int face = 0; face < 2; ++face) {
      const float n = face == 0 ? -1.0f : 1.0f;  // the face's normal along y
      const D3DXVECTOR3 x(0, n, 0), zAxis(0, 0, 1), y(-n, 0, 0);
      // The rows are the world directions of local x, y and z, followed by the position. Local y
      // has to be (-n, 0, 0) for the frame to stay a pure rotation on both sides.
      const D3DXMATRIX rest(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, zAxis.x, zAxis.y, zAxis.z, 0, at.x,
                            at.y + n * (3.6f + 0.05f * face), z, 1);
      MeshBuilder hour(1.0f), minute(1.0f);
      // The hour hand is 0 to 0.05 m thick along the normal and the minute hand 0.06 to 0.1 m, so
      // they pass without touching. On the southern side they end at 3.7 m, behind the glass at
      // 3.75 m.
      hour.Box(D3DXVECTOR3(0, -0.14f, -0.3f), D3DXVECTOR3(0.05f, 0.14f, 1.6f));
      minute.Box(D3DXVECTOR3(0.06f, -0.09f, -0.3f), D3DXVECTOR3(0.1f, 0.09f, 2.4f));
      m_Pack.Geometry(Numbered("Clock_Arrow_hour_", face + 1), hour, "Clock_arrow_01", "", StillKey(rest));
      m_Pack.Geometry(Numbered("Clock_Arrow_min_", face + 1), minute, "Clock_arrow_01", "", StillKey(rest));
    }
    MeshBuilder glass;
    glass.Disc(D3DXVECTOR3(at.x, at.y - 3.75f, z), D3DXVECTOR3(2.8f, 0, 0), D3DXVECTOR3(0, 0, 2.8f), 24);
    m_Pack.Geometry("Clock_glass_01", glass, "Clock_glass_01");
    m_Pack.Dummy("Dummy_sound_clock_01", D3DXVECTOR3(at.x, at.y, at.z + 20));
  }

  // The railway along the northern edge, the station with its sliding
  // doors, and the stores' doors on the market.
  {
    MeshBuilder rails(1.0f), sleepers(0.5f);
    // Track is laid in level pieces of 10 m. Rails and sleepers of a piece take the ground height
    // at its western end, so they stay aligned with each other on a slope.
    for (float x = -470; x < 470; x += 10) {
      for (float offset : {-0.75f, 0.75f})
        rails.Box(D3DXVECTOR3(x, kRailwayY + offset - 0.05f, GroundHeight(x, kRailwayY) + 0.15f),
                  D3DXVECTOR3(x + 10, kRailwayY + offset + 0.05f, GroundHeight(x, kRailwayY) + 0.3f));
      for (float s = 0; s < 10; s += 1.0f)
        sleepers.Box(D3DXVECTOR3(x + s, kRailwayY - 1.3f, GroundHeight(x, kRailwayY)),
                     D3DXVECTOR3(x + s + 0.25f, kRailwayY + 1.3f, GroundHeight(x, kRailwayY) + 0.15f));
    }
    m_Pack.Geometry("Railway_01", rails, "Railway_01");
    m_Pack.Geometry("Railway_sleepers_01", sleepers, "Railway_01_sleepers");
    const D3DXVECTOR3 at = OnGround(kStation.x, kStation.y);
    MeshBuilder station(0.25f);
    station.Box(D3DXVECTOR3(-20, -6, -1), D3DXVECTOR3(20, 6, 8));
    station.GableRoof(D3DXVECTOR3(0, 0, 8), 40, 12, 4, 0, 1.0f);
    station.Box(D3DXVECTOR3(-22, -14, 4), D3DXVECTOR3(22, -9, 4.3f));  // platform canopy
    station.Transform(Translation(at.x, at.y, at.z));
    m_Pack.Geometry("Railwaystation_01", station, "House_bricks_01");
    MeshBuilder glass;
    glass.Quad(D3DXVECTOR3(at.x - 16, at.y + 6.05f, at.z + 5), D3DXVECTOR3(at.x - 8, at.y + 6.05f, at.z + 5),
               D3DXVECTOR3(at.x - 8, at.y + 6.05f, at.z + 7), D3DXVECTOR3(at.x - 16, at.y + 6.05f, at.z + 7));
    m_Pack.Geometry("Station_glass_01", glass, "Station_glass_01");
    // Three doorways at -12, 0 and 12 m from the station's middle, 5 cm before the wall on the
    // platform side, each with two leaves.
    for (int n = 1; n <= 3; ++n)
      for (int m = 1; m <= 2; ++m) {
        // Leaves slide apart through frames 0 to 19 and back by 39.
        SlideDoor(Numbered(Numbered("Railwaystation_slide_door_", n) + "_", m),
                  D3DXVECTOR3(at.x - 12 + 12.0f * (n - 1), at.y - 6.05f, at.z), m);
      }
    for (int n = 1; n <= 2; ++n) {
      // The stores stand 40 and 68 m west of the town hall, which leaves a 12 m gap between them;
      // the barber's pole below stands in it.
      const D3DXVECTOR3 store = OnGround(kTownHall.x - 40.0f - 28.0f * (n - 1), kTownHall.y + 2);
      MeshBuilder shop(0.25f);
      shop.Box(D3DXVECTOR3(-8, -5, -1), D3DXVECTOR3(8, 5, 5));
      shop.Transform(Translation(store.x, store.y, store.z));
      m_Pack.Geometry(Numbered("Store_", n), shop, "House_plaster_02");
      MeshBuilder roof(0.25f);
      roof.Box(D3DXVECTOR3(store.x - 8.5f, store.y - 5.5f, store.z + 5), D3DXVECTOR3(store.x + 8.5f, store.y + 5.5f, store.z + 5.6f));
      m_Pack.Geometry(Numbered("Store_roof_", n), roof, "Bump_Roof_01");
      MeshBuilder front;
      // The lit window takes the left of the front and the glass the right, from 2 m outwards, so
      // the closed door leaves fit between them.
      front.Quad(D3DXVECTOR3(store.x - 7, store.y - 5.05f, store.z + 0.3f), D3DXVECTOR3(store.x - 2, store.y - 5.05f, store.z + 0.3f),
                 D3DXVECTOR3(store.x - 2, store.y - 5.05f, store.z + 3.5f), D3DXVECTOR3(store.x - 7, store.y - 5.05f, store.z + 3.5f));
      m_Pack.Geometry(Numbered("Store_window_", n), front, "House_window_01");
      MeshBuilder pane;
      pane.Quad(D3DXVECTOR3(store.x + 2, store.y - 5.1f, store.z + 0.3f), D3DXVECTOR3(store.x + 7, store.y - 5.1f, store.z + 0.3f),
                D3DXVECTOR3(store.x + 7, store.y - 5.1f, store.z + 3.5f), D3DXVECTOR3(store.x + 2, store.y - 5.1f, store.z + 3.5f));
      m_Pack.Geometry(Numbered("Store_glass_", n), pane, "Store_glass_01");
      for (int m = 1; m <= 2; ++m) {
        SlideDoor(Numbered(Numbered("Store_slide_door_", n) + "_", m), D3DXVECTOR3(store.x, store.y - 5.06f, store.z), m);
      }
    }
  }

  // The lighthouse on the point where the river meets the sea.
  {
    const D3DXVECTOR3 at = OnGround(kLighthouse.x, kLighthouse.y);
    MeshBuilder tower(0.25f);
    // The tower narrows from 3.2 to 2.2 m and needs no cap, as the gallery disc on top is wider
    // and closes it.
    tower.Cylinder(at, 3.2f, 22, 16, false, 2.2f);
    tower.Cylinder(at + D3DXVECTOR3(0, 0, 22), 3.0f, 0.6f, 16);
    tower.Cone(at + D3DXVECTOR3(0, 0, 26), 2.6f, 2.5f, 16);
    m_Pack.Geometry("Lighthouse_01", tower, "Lighthouse_01");
    MeshBuilder lamp(1.0f);
    lamp.Cylinder(at + D3DXVECTOR3(0, 0, 22.6f), 1.0f, 2.6f, 12);
    m_Pack.Geometry("Lighthouse_lamp_01", lamp, "Lighthouse_lamp_01");
    MeshBuilder glass(1.0f);
    // The open glass reaches from the gallery at 22.6 m to the roof cone at 26 m and surrounds the
    // lamp, which is 1 m in radius against its 2 m.
    glass.Cylinder(at + D3DXVECTOR3(0, 0, 22.6f), 2.0f, 3.4f, 12, false);
    m_Pack.Geometry("Lighthouse_glass_01", glass, "Lighthouse_glass_01");
    m_Pack.Dummy("Halo_lighthouse_01", at + D3DXVECTOR3(0, 0, 24));
    m_Pack.Dummy("Dummy_sound_seashore_01", at + D3DXVECTOR3(-20, 0, 1));
  }

  // The heliport with its wind vane (a rotor) on the western hill, and the
  // barber's pole at the market.
  {
    const D3DXVECTOR3 at = OnGround(kHeliport.x, kHeliport.y, 0.1f);
    MeshBuilder pad(0.1f);
    pad.Cylinder(at + D3DXVECTOR3(0, 0, -1), 11, 1.2f, 24);
    m_Pack.Geometry("Heliport_01", pad, "Helipad_01");
    MeshBuilder rail(1.0f);
    rail.Cylinder(at + D3DXVECTOR3(0, 0, 0.2f), 11.2f, 1.0f, 24, false);
    m_Pack.Geometry("Heliport_railing_01", rail, "Bump_Metal_01");
    MeshBuilder mast(1.0f);
    mast.Cylinder(at + D3DXVECTOR3(12, 0, 0), 0.1f, 5, 6);
    m_Pack.Geometry("Heliport_mast_01", mast, "Metal_01");
    MeshBuilder vane(1.0f);
    vane.Box(D3DXVECTOR3(-1.2f, -0.05f, -0.05f), D3DXVECTOR3(1.2f, 0.05f, 0.05f));
    vane.Box(D3DXVECTOR3(-0.05f, -1.2f, -0.05f), D3DXVECTOR3(0.05f, 1.2f, 0.05f));
    // Modelled around its own centre and carried to the mast's top by the key, so that it can spin
    // in place.
    m_Pack.Geometry("Heliport_rotor_01", vane, "Metal_dark_01", "", StillKey(Translation(at.x + 12, at.y, at.z + 5)));
    MeshBuilder tower(0.25f);
    tower.Box(D3DXVECTOR3(at.x - 16, at.y - 4, at.z - 1), D3DXVECTOR3(at.x - 12, at.y + 4, at.z + 4));
    m_Pack.Geometry("Heliport_tower_01", tower, "House_plaster_03");
    MeshBuilder glass(1.0f);
    glass.Box(D3DXVECTOR3(at.x - 15.5f, at.y - 3.5f, at.z + 4), D3DXVECTOR3(at.x - 12.5f, at.y + 3.5f, at.z + 5.5f));
    m_Pack.Geometry("Heliport_glass_01", glass, "Heliport_glass_01");
    for (int n = 1; n <= 4; ++n)
      m_Pack.Dummy(Numbered("Halo_helipad_", n), at + D3DXVECTOR3(11 * std::cos(n * kPi / 2), 11 * std::sin(n * kPi / 2), 0.4f));
    m_Pack.Dummy("Halo_redbig_01", at + D3DXVECTOR3(12, 0, 5.3f));
    const D3DXVECTOR3 barber = OnGround(kTownHall.x - 56, kTownHall.y - 4);
    MeshBuilder pole(0.5f);
    pole.Cylinder(D3DXVECTOR3(0, 0, 0), 0.15f, 1.2f, 8);
    m_Pack.Geometry("Barbershop_rotor_01", pole, "Carousel_01", "", StillKey(Translation(barber.x, barber.y, barber.z + 1.5f)));
  }

  // Small glass houses, kiosks and shelters for the other glass materials.
  {
    const char* stems[] = {"Church", "Cafe", "Kiosk", "Greenhouse", "Phonebox", "Busstop"};
    for (int i = 0; i < 6; ++i) {
      float x = -150.0f + 45.0f * i;
      // Two rows 4 m apart. A blocked kiosk moves east in steps of 4 m until its 3 m circle is
      // free; that ends because the reserved circles are finite in number. The road network is not
      // tested here.
      const float y = -90.0f + (i % 2) * 4.0f;
      while (!FreeSpot(x, y, 3)) x += 4.0f;
      const D3DXVECTOR3 at = OnGround(x, y);
      MeshBuilder frame(0.5f);
      // Floor, glass and roof stack without a gap: the floor ends at 0.3, the glass spans 0.3 to
      // 2.6 and the roof begins there.
      frame.Box(at + D3DXVECTOR3(-1.5f, -1.5f, -0.5f), at + D3DXVECTOR3(1.5f, 1.5f, 0.3f));
      frame.Box(at + D3DXVECTOR3(-1.6f, -1.6f, 2.6f), at + D3DXVECTOR3(1.6f, 1.6f, 2.9f));
      m_Pack.Geometry(std::string(stems[i]) + "_01", frame, "Metal_dark_01");
      MeshBuilder glass(1.0f);
      glass.Box(at + D3DXVECTOR3(-1.4f, -1.4f, 0.3f), at + D3DXVECTOR3(1.4f, 1.4f, 2.6f));
      m_Pack.Geometry(std::string(stems[i]) + "_glass_01", glass, std::string(stems[i]) + "_glass_01");
      // Reserved at the shifted place, so that the next glass house and the trees keep clear of
      // it.
      Reserve(x, y, 3);
    }
  }
}

void TownBuilder::Fair() {
  // The fair is laid out by offsets from this one point, so its parts share the ground height of
  // the middle and need nearly level ground around it.
  const D3DXVECTOR3 fair = OnGround(kFair.x, kFair.y);
  // The ice rink: its long axis runs between the two skating dummies.
  {
    const D3DXVECTOR3 at = fair + D3DXVECTOR3(0, -28, 0);
    MeshBuilder ice(0.1f);
    ice.TiledQuad(at + D3DXVECTOR3(-16, -8, 0.15f), at + D3DXVECTOR3(16, -8, 0.15f), at + D3DXVECTOR3(16, 8, 0.15f),
                  at + D3DXVECTOR3(-16, 8, 0.15f));
    m_Pack.Geometry("IceRink_01", ice, "Ice_01");
    MeshBuilder board(0.5f);
    board.Box(at + D3DXVECTOR3(-16.5f, -8.5f, 0), at + D3DXVECTOR3(16.5f, -8, 1.1f));
    board.Box(at + D3DXVECTOR3(-16.5f, 8, 0), at + D3DXVECTOR3(16.5f, 8.5f, 1.1f));
    board.Box(at + D3DXVECTOR3(-16.5f, -8, 0), at + D3DXVECTOR3(-16, 8, 1.1f));
    board.Box(at + D3DXVECTOR3(16, -8, 0), at + D3DXVECTOR3(16.5f, 8, 1.1f));
    m_Pack.Geometry("IceRink_board_01", board, "Wood_01");
    // Placed 8 m to either side of the middle, well inside the boards at 16 m.
    m_Pack.Dummy("Skating_Dummy01", at + D3DXVECTOR3(-8, 0, 0.2f));
    m_Pack.Dummy("Skating_Dummy02", at + D3DXVECTOR3(8, 0, 0.2f));
    for (int n = 1; n <= 6; ++n)
      m_Pack.Dummy(Numbered("Halo_icerink_", n), at + D3DXVECTOR3(-15 + 6.0f * (n - 1), (n % 2 ? -9.0f : 9.0f), 4));
    for (int n = 1; n <= 4; ++n) {
      MeshBuilder post(1.0f);
      post.Cylinder(at + D3DXVECTOR3(-15 + 10.0f * (n - 1), 9.5f, 0), 0.1f, 4, 6);
      m_Pack.Geometry(Numbered("IceRink_lamp_", n), post, "Metal_dark_01");
    }
    Reserve(at.x, at.y, 18);
  }

  // The carousel: a turntable carrying six horses, lamps and garlands.
  {
    const D3DXVECTOR3 at = fair + D3DXVECTOR3(-20, 8, 0);
    MeshBuilder base(0.5f);
    base.Cylinder(at, 7.5f, 0.4f, 24);
    base.Cylinder(at + D3DXVECTOR3(0, 0, 0.4f), 0.6f, 4.5f, 8);
    base.Cone(at + D3DXVECTOR3(0, 0, 4.9f), 8, 2.5f, 24);
    m_Pack.Geometry("Carousel_01", base, "Carousel_01");
    MeshBuilder table(0.5f);
    // The turntable is centred on its own origin, so its matrix can turn it in place. The horses
    // and the garland are its children and go round with it.
    table.Cylinder(D3DXVECTOR3(0, 0, 0.4f), 7.0f, 0.3f, 24);
    m_Pack.Geometry("Carousel_rotation_01_export", table, "Wood_01", "", StillKey(Translation(at.x, at.y, at.z)));
    for (int n = 1; n <= 6; ++n) {
      const float a = 2 * kPi * n / 6;
      MeshBuilder horse(1.0f);
      horse.Box(D3DXVECTOR3(-0.9f, -0.25f, 0.9f), D3DXVECTOR3(0.9f, 0.25f, 1.5f));     // body
      horse.Box(D3DXVECTOR3(0.7f, -0.18f, 1.4f), D3DXVECTOR3(1.2f, 0.18f, 2.1f));      // neck and head
      for (float x : {-0.7f, 0.6f})
        for (float y : {-0.2f, 0.12f}) horse.Box(D3DXVECTOR3(x, y, 0.7f), D3DXVECTOR3(x + 0.1f, y + 0.08f, 0.95f));
      horse.Cylinder(D3DXVECTOR3(0, 0, 0.7f), 0.04f, 3.0f, 4);  // the pole
      // The extra quarter turn points the horse along the circle and not outwards from the middle.
      horse.Transform(RotationZ(a + kPi / 2));
      // The position is in the turntable's frame: 5 m from the axis and 0.7 m up, the top of the
      // 0.3 m disc that starts at 0.4.
      m_Pack.Geometry(Numbered("Carousel_horse_", n), horse, "Horse_01", "Carousel_rotation_01_export",
                      StillKey(Translation(std::cos(a) * 5, std::sin(a) * 5, 0.7f)));
    }
    MeshBuilder lamps(1.0f), lamps2(1.0f);
    // Two rings of 16 lamps. The outer one hangs just under the roof's rim; the inner one sits at
    // 6.2 m, where the roof cone has narrowed to about 3.8 m, so its 4 m radius lies just outside
    // the slope.
    for (int i = 0; i < 16; ++i) {
      const float a = 2 * kPi * i / 16;
      lamps.Box(D3DXVECTOR3(std::cos(a) * 7.8f - 0.12f, std::sin(a) * 7.8f - 0.12f, 0),
                D3DXVECTOR3(std::cos(a) * 7.8f + 0.12f, std::sin(a) * 7.8f + 0.12f, 0.24f));
      lamps2.Box(D3DXVECTOR3(std::cos(a) * 4.0f - 0.1f, std::sin(a) * 4.0f - 0.1f, 0),
                 D3DXVECTOR3(std::cos(a) * 4.0f + 0.1f, std::sin(a) * 4.0f + 0.1f, 0.2f));
    }
    m_Pack.Geometry("Carousel_rotation_lamps_01", lamps, "Carousel_lamps_01", "",
                    StillKey(Translation(at.x, at.y, at.z + 4.8f)));
    m_Pack.Geometry("Carousel_rotation_lamps_01.001", lamps2, "Carousel_lamps_01", "",
                    StillKey(Translation(at.x, at.y, at.z + 6.2f)));
    MeshBuilder glass(1.0f);
    glass.Cylinder(at + D3DXVECTOR3(0, 0, 0.4f), 0.9f, 1.2f, 8, false);
    m_Pack.Geometry("Carousel_glass_01", glass, "Carousel_glass_01");
    // An empty node between turntable and lights. The light dummies keep flat coordinates and take
    // their height from here and their motion from the turntable.
    m_Pack.Node("Carousel_garland_01", "Carousel_rotation_01_export", StillKey(Translation(0, 0, 4.6f)));
    for (int i = 0; i < 24; ++i) {
      const float a = 2 * kPi * i / 24;
      m_Pack.Dummy(Instance("Lights#Garland_carousel_01"), D3DXVECTOR3(std::cos(a) * 7.6f, std::sin(a) * 7.6f, 0),
                   "Carousel_garland_01");
    }
    Reserve(at.x, at.y, 9);
  }

  // The Ferris wheel turns about its local z, laid along the world's y;
  // its cabins turn back and keep upright (they hang towards local +y).
  {
    const D3DXVECTOR3 at = fair + D3DXVECTOR3(22, 12, 0);
    MeshBuilder stand(0.5f);
    for (float y : {-1.5f, 1.5f}) {
      stand.Quad(at + D3DXVECTOR3(-7, y, 0), at + D3DXVECTOR3(-6, y, 0), at + D3DXVECTOR3(0.5f, y, 15), at + D3DXVECTOR3(-0.5f, y, 15));
      stand.Quad(at + D3DXVECTOR3(6, y, 0), at + D3DXVECTOR3(7, y, 0), at + D3DXVECTOR3(0.5f, y, 15), at + D3DXVECTOR3(-0.5f, y, 15));
    }
    m_Pack.Geometry("Ferris_wheel_stand_01", stand, "Ferris_wheel_01");
    // Local x stays x, local y points down and local z along the world's y, so a wheel modelled
    // flat stands upright. The hub is 15 m up and the rim 12 m out, and at the lowest point a
    // cabin's floor is 0.8 m above the ground.
    const D3DXMATRIX axis(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, at.x, at.y, at.z + 15, 1);
    MeshBuilder wheel(1.0f);
    const int spokes = 12;
    for (int i = 0; i < spokes; ++i) {
      const float a0 = 2 * kPi * i / spokes, a1 = 2 * kPi * (i + 1) / spokes;
      for (float z : {-1.2f, 1.2f}) {
        // Rim piece and spoke on both sides of the hub.
        const D3DXVECTOR3 p0(std::cos(a0) * 12, std::sin(a0) * 12, z), p1(std::cos(a1) * 12, std::sin(a1) * 12, z);
        const D3DXVECTOR3 thick(0, 0, 0.15f);
        // Each strip is added twice with opposite corner order, so that it shows from both sides
        // with a one-sided material. The spokes below do the same.
        wheel.Quad(p0, p1, p1 + thick, p0 + thick, 0, 1, 1, 0);
        wheel.Quad(p1, p0, p0 + thick, p1 + thick, 0, 1, 1, 0);
        const D3DXVECTOR3 hub(0, 0, z), side(-std::sin(a0) * 0.08f, std::cos(a0) * 0.08f, 0);
        wheel.Quad(hub - side, p0 - side, p0 + side, hub + side, 0, 1, 1, 0);
        wheel.Quad(hub + side, p0 + side, p0 - side, hub - side, 0, 1, 1, 0);
      }
    }
    m_Pack.Geometry("Ferris_wheel_rotation_01", wheel, "Ferris_wheel_01", "", StillKey(axis));
    for (int n = 1; n <= 8; ++n) {
      const float a = 2 * kPi * (n - 1) / 8;
      MeshBuilder cabin(0.5f);
      // The origin is the pivot on the rim, and the cabin hangs 0.6 to 2.2 m below it, since local
      // +y is down. Keeping the box off the pivot lets a turn against the wheel hold it level.
      cabin.Box(D3DXVECTOR3(-0.8f, 0.6f, -0.7f), D3DXVECTOR3(0.8f, 2.2f, 0.7f));
      m_Pack.Geometry(Numbered("Ferris_wheel_cab_rotation_", n), cabin, "Cabin_01", "Ferris_wheel_rotation_01",
                      StillKey(Translation(std::cos(a) * 12, std::sin(a) * 12, 0)));
      // A child of its cabin, so it stays with the floor area as the wheel turns.
      m_Pack.Dummy(Numbered("Ferris_wheel_cab_position_", n), D3DXVECTOR3(0, 1.6f, 0),
                   Numbered("Ferris_wheel_cab_rotation_", n));
    }
    MeshBuilder glass(1.0f);
    glass.Box(at + D3DXVECTOR3(-1, -2.5f, 0), at + D3DXVECTOR3(1, -1.5f, 2.5f));
    m_Pack.Geometry("Ferris_glass_01", glass, "Ferris_glass_01");
    m_Pack.Dummy("Halo_red_01", at + D3DXVECTOR3(0, 0, 27.5f));
    m_Pack.Dummy("Halo_red_02", at + D3DXVECTOR3(0, 0, 15));
    Reserve(at.x, at.y, 10);
  }

  // Stalls with garlands, the booths and the circus flags.
  const char* places[4] = {"Unit_ticketbooth_position_01", "Unit_backerystall_position_01",
                           "Unit_tacotruck_position_01", "Unit_coffeecar_sit_position_01"};
  // Numbers 1 to 4 become stalls with garlands and 5 to 8 booths, which take their place names
  // from the list above by n - 5.
  for (int n = 1; n <= 8; ++n) {
    const D3DXVECTOR3 at = fair + D3DXVECTOR3(-36 + 9.0f * (n - 1), 32, 0);
    MeshBuilder stall(0.5f);
    stall.Box(D3DXVECTOR3(-3, -2, 0), D3DXVECTOR3(3, 2, 2.6f));
    stall.GableRoof(D3DXVECTOR3(0, 0, 2.6f), 6, 4, 1.2f, 0, 0.3f);
    const std::string name = n <= 4 ? Numbered("Fairstall_", n) : Numbered("Booth_", n - 4);
    m_Pack.Geometry(name, stall, n % 2 ? "House_planks_01" : "Carousel_01", "", StillKey(Translation(at.x, at.y, at.z)));
    MeshBuilder front(1.0f);
    front.Quad(D3DXVECTOR3(-2.5f, -2.03f, 1.0f), D3DXVECTOR3(2.5f, -2.03f, 1.0f), D3DXVECTOR3(2.5f, -2.03f, 2.2f),
               D3DXVECTOR3(-2.5f, -2.03f, 2.2f));
    m_Pack.Geometry(name + "_window", front, "House_window_01", name);
    if (n <= 4) {
      m_Pack.Dummy(Numbered("Unit_fairstall_position_", n), D3DXVECTOR3(0, 0.5f, 0), name);
      m_Pack.Node(name + "_garland", name, StillKey(Translation(0, 0, 2.7f)));
      // Six lights 1.1 m apart along the stall's front edge, relative to the garland node that
      // holds the height.
      for (int i = 0; i < 6; ++i)
        m_Pack.Dummy(Instance("Lights#Garland_stalls_01"), D3DXVECTOR3(-2.8f + 1.1f * i, -2.3f, 0), name + "_garland");
    } else {
      m_Pack.Dummy(places[n - 5], D3DXVECTOR3(0, 0.5f, 0), name);
    }
    Reserve(at.x, at.y, 4);
  }
  MeshBuilder flags(1.0f);
  for (int i = 0; i < 12; ++i) {
    const float x = fair.x - 40 + 7.0f * i, y = fair.y + 40;
    // Pennants with the point hanging down, 1.2 m wide at a spacing of 7 m.
    flags.Triangle(D3DXVECTOR3(x, y, fair.z + 5), D3DXVECTOR3(x + 1.2f, y, fair.z + 5), D3DXVECTOR3(x + 0.6f, y, fair.z + 3.8f));
  }
  m_Pack.Geometry("Flags_circus_01", flags, "Flags_circus_01", "", {}, kTwoSetFormat);
  const D3DXVECTOR3 hall = OnGround(kTownHall.x, kTownHall.y);
  MeshBuilder pole(1.0f), flag(0.5f);
  pole.Cylinder(hall + D3DXVECTOR3(0, -8, 0), 0.08f, 12, 6);
  flag.Quad(hall + D3DXVECTOR3(0, -8, 9.5f), hall + D3DXVECTOR3(2.6f, -8, 9.5f), hall + D3DXVECTOR3(2.6f, -8, 11.5f),
            hall + D3DXVECTOR3(0, -8, 11.5f));
  m_Pack.Geometry("Flag_pole_01", pole, "Metal_01");
  m_Pack.Geometry("Flags_01", flag, "Flags_01", "", {}, kTwoSetFormat);
}

void TownBuilder::Trees() {
  // Tries up to 50 random places in the rectangle and reserves the first that fits. On failure it
  // returns false and leaves *out alone, so the caller has to skip the plant. The number of draws
  // depends on how many tries fail.
  auto spot = [&](float x0, float x1, float y0, float y1, float radius, D3DXVECTOR3* out) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const float x = x0 + (x1 - x0) * Random(), y = y0 + (y1 - y0) * Random();
      if (NearRoad(m_Roads, x, y, 6) || !FreeSpot(x, y, radius)) continue;
      if (std::fabs(y - RiverMiddle(x)) < kRiverHalfWidth + 3) continue;
      // The southern road was added to the mesh by hand and is not in m_Roads, so NearRoad does
      // not know it; this line keeps trees off it.
      if (std::fabs(x - kBridge.x) < 8 && y < -90) continue;
      Reserve(x, y, radius);
      *out = OnGround(x, y, -0.2f);
      return true;
    }
    return false;
  };
  D3DXVECTOR3 at;
  int pines = 0, firs = 0, birches = 0, bushes = 0;
  for (int i = 0; i < 90; ++i) {
    // Every third tree may fall anywhere in the wide area, the others in the nearer one. The wide
    // rectangle includes the near one, so it thins outwards without a hole.
    const bool far = i % 3 == 0;
    if (!spot(far ? -420.0f : -230.0f, far ? 420.0f : 230.0f, far ? -300.0f : -175.0f, far ? 320.0f : 170.0f, 3, &at))
      continue;
    const float h = 7 + 5 * Random();
    MeshBuilder trunk(0.5f), twig(0.5f);
    trunk.Cylinder(at, 0.3f, h * 0.4f, 6);
    // Three overlapping cones, each higher and narrower. For h = 10 they start at 2.5, 4.7 and 6.9
    // m with radii 3.2, 2.5 and 1.8, and the tip is at 11.4 m.
    for (int layer = 0; layer < 3; ++layer)
      twig.Cone(at + D3DXVECTOR3(0, 0, h * (0.25f + 0.22f * layer)), h * (0.32f - 0.07f * layer), h * 0.45f, 8);
    // Counts by attempt and not by planted tree, so firs come to at most 23 of the 90. The
    // separate counters keep the numbers in the names free of gaps.
    if (i % 4 == 1) {
      ++firs;
      m_Pack.Geometry(Numbered("Fir_trunk_", firs), trunk, "Bark_01");
      m_Pack.Geometry(Numbered("Fir_twig_", firs), twig, "Fir_twig_01");
    } else {
      ++pines;
      m_Pack.Geometry(Numbered("Pine_01_trunk_", pines), trunk, "Bark_01");
      m_Pack.Geometry(Numbered("Pine_01_twig_", pines), twig, "Pine_twig_01");
    }
  }
  // Birches by the water, bushes in the gardens.
  for (int i = 0; i < 16; ++i) {
    // Birches alternate between the banks every 25 m, 6 m back from the water's edge. A blocked
    // one is left out and not moved.
    const float x = -200.0f + 25.0f * i, y = RiverMiddle(x) + (i % 2 ? 1.0f : -1.0f) * (kRiverHalfWidth + 6);
    if (NearRoad(m_Roads, x, y, 5) || !FreeSpot(x, y, 2) || std::fabs(x - kBridge.x) < 10 ||
        std::fabs(x - kFootBridge.x) < 5)
      continue;
    Reserve(x, y, 2);
    at = OnGround(x, y, -0.2f);
    ++birches;
    MeshBuilder trunk(0.5f), leaves(0.5f);
    trunk.Cylinder(at, 0.2f, 6, 6, true, 0.1f);
    leaves.Cone(at + D3DXVECTOR3(0, 0, 2.5f), 2.2f, 5.0f, 8);
    // The birch material has a second Diffuse map, so the leaves need both coordinate sets; here
    // the second equals the first.
    leaves.CopySecondSet(1.0f);
    m_Pack.Geometry(Numbered("Waterbirch_01_trunk_", birches), trunk, "Bark_birch_01");
    m_Pack.Geometry(Numbered("Waterbirch_01_leaves_", birches), leaves, "Birch_leaves_01", "", {}, kTwoSetFormat);
  }
  for (int i = 0; i < 30; ++i) {
    if (!spot(-190, 190, -100, 115, 1.5f, &at)) continue;
    ++bushes;
    MeshBuilder bush(0.5f);
    bush.Cylinder(at, 1.2f, 1.0f, 7, true, 0.6f);
    m_Pack.Geometry(Numbered("Bush_", bushes), bush, "Bush_01");
  }
  // The town's Christmas tree on the square before the town hall.
  at = OnGround(kTownHall.x + 10, kTownHall.y + 14);
  MeshBuilder trunk(0.5f), twig(0.5f);
  trunk.Cylinder(at, 0.4f, 3, 6);
  // The cones start 2.6 m apart and are 4 m high, so they overlap. The top one starts at 9.3 m and
  // ends at 13.3 m, just under the star's halo at 13.5.
  for (int layer = 0; layer < 4; ++layer)
    twig.Cone(at + D3DXVECTOR3(0, 0, 1.5f + 2.6f * layer), 4.0f - 0.8f * layer, 4.0f, 10);
  // The count goes up here alone, so the twigs on the next line get the same number as the trunk.
  m_Pack.Geometry(Numbered("Pine_01_trunk_", ++pines), trunk, "Bark_01");
  m_Pack.Geometry(Numbered("Pine_01_twig_", pines), twig, "Pine_twig_01");
  m_Pack.Dummy("Halo_star_01", at + D3DXVECTOR3(0, 0, 13.5f));
  // The wire fence around the heliport.
  MeshBuilder wire(1.0f);
  const D3DXVECTOR3 pad = OnGround(kHeliport.x, kHeliport.y);
  for (int i = 0; i < 24; ++i) {
    const float a0 = 2 * kPi * i / 24, a1 = 2 * kPi * (i + 1) / 24;
    wire.Quad(pad + D3DXVECTOR3(std::cos(a0) * 16, std::sin(a0) * 16, 0), pad + D3DXVECTOR3(std::cos(a1) * 16, std::sin(a1) * 16, 0),
              pad + D3DXVECTOR3(std::cos(a1) * 16, std::sin(a1) * 16, 1.8f),
              pad + D3DXVECTOR3(std::cos(a0) * 16, std::sin(a0) * 16, 1.8f));
  }
  m_Pack.Geometry("Fence_wireframe_01", wire, "Fence_wireframe_01");
  // Snow drifts along the southern bank.
  MeshBuilder drift(0.2f);
  for (int i = 0; i < 8; ++i) {
    const float x = -60.0f + 14.0f * i;
    // Low, flattened cylinders sunk 0.4 m into the bank, so that about 0.3 m shows and no lower
    // edge is visible.
    drift.Cylinder(OnGround(x, RiverMiddle(x) - kRiverHalfWidth - 4, -0.4f), 2.5f, 0.7f, 10, true, 1.2f);
  }
  drift.CopySecondSet(1.0f);
  m_Pack.Geometry("Snow_drift_01", drift, "Snow_drift_01", "", {}, kTwoSetFormat);
}

void TownBuilder::People() {
  // Walk surfaces: the town's streets and squares, the heliport and the
  // station platform; all hidden once loaded.
  MeshBuilder walk(0.1f);
  // Cells of 10 m, 5 cm above the ground's height function. The shadow surface below is coarser
  // and 2 cm lower, so the two do not coincide at their shared points.
  walk.HeightGrid(-200, -100, 200, 120, 40, 22, [](float x, float y) { return GroundHeight(x, y) + 0.05f; });
  m_Pack.Geometry("Unit_walk_01", walk, "Walk_surface_01");
  MeshBuilder shadow(0.1f);
  shadow.HeightGrid(-200, -100, 200, 120, 20, 11, [](float x, float y) { return GroundHeight(x, y) + 0.03f; });
  m_Pack.Geometry("Unit_walk_shadow_01", shadow, "Walk_surface_01");
  const D3DXVECTOR3 pad = OnGround(kHeliport.x, kHeliport.y, 0.15f);
  MeshBuilder helipad(0.1f);
  // The height function ignores its arguments, which makes a level plate over the pad whatever the
  // ground does.
  helipad.HeightGrid(pad.x - 10, pad.y - 10, pad.x + 10, pad.y + 10, 4, 4, [&](float, float) { return pad.z; });
  m_Pack.Geometry("Unit_walk_helipad_01", helipad, "Walk_surface_01");
  const D3DXVECTOR3 platform = OnGround(kStation.x, kStation.y - 11, 0.2f);
  MeshBuilder station(0.1f);
  station.HeightGrid(platform.x - 20, platform.y - 3, platform.x + 20, platform.y + 3, 8, 2,
                     [&](float, float) { return platform.z; });
  m_Pack.Geometry("Unit_walk_station_01", station, "Walk_surface_01");
  MeshBuilder platformSlab(0.25f);
  // The slab's top is 5 cm below the walk surface and its edges reach past it, so figures on the
  // surface stand over solid ground.
  platformSlab.Box(D3DXVECTOR3(platform.x - 22, platform.y - 3.5f, platform.z - 1.2f),
                   D3DXVECTOR3(platform.x + 22, platform.y + 3.5f, platform.z - 0.05f));
  m_Pack.Geometry("Railwaystation_platform_01", platformSlab, "River_wall_01");
  m_Pack.Dummy("UnitMatrixObject", D3DXVECTOR3(0, 0, 0));

  // Points of interest: on the pavements of the north, the centre and the
  // south (the river promenade), on the heliport and the platform.
  auto pavement = [&](int k) {
    // Stepping by 7 spreads consecutive k over the town rather than along one street. Once k
    // passes the number of segments the places can repeat.
    const RoadSegment& road = m_Roads[(k * 7) % m_Roads.size()];
    const D3DXVECTOR3 p = road.points[road.points.size() / 2];
    // The direction comes from the point before the middle one. A segment with a single point uses
    // its start, as there is no earlier point in the list.
    const D3DXVECTOR3 q = road.points.size() > 1 ? road.points[road.points.size() / 2 - 1] : road.from;
    D3DXVECTOR3 d = p - q;
    D3DXVec3Normalize(&d, &d);
    // Steps 5.5 m to the left of the direction of travel, which is 2 m beyond the edge of the 7 m
    // road.
    return OnGround(p.x - d.y * 5.5f, p.y + d.x * 5.5f);
  };
  int north = 0, centre = 0;
  // Stops once both groups are full and after 48 tries at the latest. A network with few places
  // north of y = 40 therefore yields fewer points without an error.
  for (int k = 0; k < 48 && (north < 8 || centre < 20); ++k) {
    const D3DXVECTOR3 p = pavement(k);
    if (p.y > 40 && north < 8)
      m_Pack.Dummy(Numbered("Poi_north_", ++north), p);
    else if (p.y <= 40 && centre < 20)
      m_Pack.Dummy(Numbered("Poi_center_", ++centre), p);
  }
  for (int n = 1; n <= 3; ++n) m_Pack.Dummy(Numbered("Poi_south_", n), OnGround(-60.0f + 30.0f * n, -98));
  for (int n = 1; n <= 3; ++n)
    m_Pack.Dummy(Numbered("Poi_Unit_walk_helipad_01_", n), pad + D3DXVECTOR3(-6.0f + 6.0f * (n - 1), 4, 0));
  for (int n = 1; n <= 4; ++n)
    m_Pack.Dummy(Numbered("Poi_Unit_walk_station_01_", n), platform + D3DXVECTOR3(-15.0f + 10.0f * (n - 1), 0, 0));

  // Static places: standing, phoning, the permanent ones, benches, the
  // police, the heliport.
  for (int n = 1; n <= 8; ++n) {
    // Needs the list that Houses filled; with an empty one the remainder would divide by zero. The
    // step of 5 keeps the figures from standing at neighbouring doors.
    const D3DXVECTOR3 front = m_DoorFronts[(n * 5) % m_DoorFronts.size()];
    m_Pack.Node(Numbered("Unit_static_position_", n), "", StillKey(Placed(front + D3DXVECTOR3(1.5f, 0.5f, 0), n * 0.8f)));
  }
  m_Pack.Node("Unit_phone_position_01", "", StillKey(Placed(OnGround(-15, -88), 0)));
  m_Pack.Node("Unit_phone_position_02", "", StillKey(Placed(OnGround(kStation.x + 10, kStation.y - 10), kPi)));
  for (int n = 1; n <= 3; ++n)
    m_Pack.Node(Numbered("Unit_permanent_position_", n), "",
                StillKey(Placed(OnGround(kTownHall.x - 6.0f + 6.0f * n, kTownHall.y - 9), kPi)));
  MeshBuilder benches(0.5f);
  for (int n = 1; n <= 4; ++n) {
    const D3DXVECTOR3 at = OnGround(-70.0f + 22.0f * n, -106);
    benches.Box(at + D3DXVECTOR3(-1, -0.3f, 0.45f), at + D3DXVECTOR3(1, 0.3f, 0.55f));
    benches.Box(at + D3DXVECTOR3(-1, 0.25f, 0.55f), at + D3DXVECTOR3(1, 0.35f, 1.0f));
    benches.Box(at + D3DXVECTOR3(-0.9f, -0.2f, 0), at + D3DXVECTOR3(-0.8f, 0.2f, 0.45f));
    benches.Box(at + D3DXVECTOR3(0.8f, -0.2f, 0), at + D3DXVECTOR3(0.9f, 0.2f, 0.45f));
    // The node is 0.5 m up, within the seat board that spans 0.45 to 0.55, and turned by half a
    // circle.
    m_Pack.Node(Numbered("Unit_sit_position_", n), "", StillKey(Placed(at + D3DXVECTOR3(0, 0, 0.5f), kPi)));
  }
  m_Pack.Geometry("Benches_01", benches, "Wood_01");
  m_Pack.Node("Policeman_static_position_01", "", StillKey(Placed(OnGround(-4, -86), 0)));
  m_Pack.Node("Policeman_static_position_02", "", StillKey(Placed(OnGround(kStation.x, kStation.y - 14), kPi)));
  m_Pack.Node("Unit_heliport_position_01", "", StillKey(Placed(pad + D3DXVECTOR3(-5, -5, 0), 0)));
  // What the tracking camera may follow besides the cars.
  for (int n = 1; n <= 3; ++n) m_Pack.Dummy(Numbered("Square_UnitTarget_", n), OnGround(-30.0f + 10.0f * n, -90, 1));
}

void TownBuilder::Markers() {
  // Sounds.
  m_Pack.Dummy("Dummy_sound_waterfall_01", D3DXVECTOR3(kWaterfall.x - 4, kWaterfall.y, 3));
  m_Pack.Dummy("Dummy_sound_waterfall_02", D3DXVECTOR3(kWaterfall.x - 30, kWaterfall.y, 1));
  m_Pack.Dummy("Dummy_sound_river_01", D3DXVECTOR3(kBridge.x, kBridge.y, 0));
  m_Pack.Dummy("Dummy_sound_ambient_01", OnGround(0, 0, 2));

  // Street lamps along the river promenade and the streets: posts, lit
  // heads, glass, halo billboards and the static halos' places.
  MeshBuilder posts(1.0f), heads(1.0f), glass(1.0f), billboards;
  // One counter for each halo group, so that the numbers in each group start at 1 and have no
  // gaps, even where a lamp is skipped.
  int road = 0, sidewalk = 0, back = 0, center = 0, park = 0, station = 0;
  // Adds one lamp to the four shared meshes and a dummy for its halo. The head, the glass around
  // it and the billboard are centred near 4.3 m, where the dummy stands, so a new height has to
  // change them together.
  auto lamp = [&](const D3DXVECTOR3& at, const std::string& halo) {
    posts.Cylinder(at, 0.09f, 4.2f, 6);
    heads.Box(at + D3DXVECTOR3(-0.18f, -0.18f, 4.1f), at + D3DXVECTOR3(0.18f, 0.18f, 4.5f));
    glass.Cylinder(at + D3DXVECTOR3(0, 0, 4.05f), 0.28f, 0.55f, 6, true, 0.22f);
    billboards.Quad(at + D3DXVECTOR3(-0.7f, 0, 3.6f), at + D3DXVECTOR3(0.7f, 0, 3.6f), at + D3DXVECTOR3(0.7f, 0, 5.0f),
                    at + D3DXVECTOR3(-0.7f, 0, 5.0f));
    m_Pack.Dummy(halo, at + D3DXVECTOR3(0, 0, 4.3f));
  };
  for (int i = 0; i < 14; ++i) {
    const float x = -130.0f + 20.0f * i;
    // Leaves the promenade open where the bridge's road crosses it.
    if (std::fabs(x - kBridge.x) < 6) continue;
    lamp(OnGround(x, RiverMiddle(x) + kRiverHalfWidth + 2.5f), Numbered("Halo_sidewalk_", ++sidewalk));
  }
  for (float y : {-150.0f, -106.0f})
    for (float side : {-5.0f, 5.0f}) lamp(D3DXVECTOR3(kBridge.x + side * 0.85f, kBridge.y + (y + 128) * 0.45f, 1.6f), Numbered("Halo_center_", ++center));
  // Every second segment gets a lamp, on the same side as the points of interest but 4.5 m out and
  // not 5.5, so people stand a metre behind the posts.
  for (size_t s = 0; s < m_Roads.size(); s += 2) {
    const RoadSegment& segment = m_Roads[s];
    const D3DXVECTOR3 p = segment.points[segment.points.size() / 2];
    const D3DXVECTOR3 q = segment.points.size() > 1 ? segment.points[segment.points.size() / 2 - 1] : segment.from;
    D3DXVECTOR3 d = p - q;
    D3DXVec3Normalize(&d, &d);
    const float x = p.x - d.y * 4.5f, y = p.y + d.x * 4.5f;
    // Decides the group by place alone: beyond 140 m to the sides or north of 70 the halo counts
    // as "back", otherwise as "road".
    const bool outskirts = std::fabs(x) > 140 || y > 70;
    lamp(OnGround(x, y), outskirts ? Numbered("Halo_back_", ++back) : Numbered("Halo_road_", ++road));
  }
  for (int i = 0; i < 4; ++i)
    lamp(OnGround(kFair.x - 30 + 20.0f * i, kFair.y + 24), Numbered("Halo_park_", ++park));
  for (int i = 0; i < 4; ++i)
    lamp(OnGround(kStation.x - 18 + 12.0f * i, kStation.y - 15, 0.2f), Numbered("Halo_station_", ++station));
  // Written after the last call of lamp, since Geometry writes the mesh as it is at that moment.
  m_Pack.Geometry("Road_lamps_01", posts, "Metal_dark_01");
  m_Pack.Geometry("Road_lamps_01_light", heads, "Lamp_light_01");
  m_Pack.Geometry("Road_lamps_01_glass", glass, "Road_lamps_glass_01");
  m_Pack.Geometry("bb_Road_lamps_halo_01", billboards, "Halo_billboard_01");
}

void TownBuilder::Lights() {
  // Moonlight from the moon's side, a few warm lamps over the square and
  // the bridge; the environment's ambient is the night's.
  D3DXVECTOR3 z;
  D3DXVec3Normalize(&z, &kMoonDirection);
  D3DXVECTOR3 x, y, up(0, 0, 1);
  // Completes a right-handed frame whose z row points towards the moon. With the moon exactly
  // overhead the cross product would be zero, so its direction has to have a sideways part.
  D3DXVec3Cross(&x, &up, &z);
  D3DXVec3Normalize(&x, &x);
  D3DXVec3Cross(&y, &z, &x);
  ScenePack::Light* moon =
      PackWriter::AddLight(m_Pack.Pack(), "Moonlight_01", ScenePack::Light::DIRECTIONAL, {0.45f, 0.5f, 0.65f, 1});
  // Clears the keys first so that none from AddLight stays beside the one set next; the point
  // lights below do the same.
  moon->mutable_object()->clear_matrixframe();
  PackWriter::SetObject(moon->mutable_object(), "Moonlight_01", "",
                        StillKey(D3DXMATRIX(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1)));
  const D3DXVECTOR3 lamps[3] = {OnGround(kTownHall.x + 8, kTownHall.y - 14, 6), OnGround(kBridge.x, -100, 6),
                                OnGround(kFair.x - 20, kFair.y + 8, 8)};
  for (int i = 0; i < 3; ++i) {
    const std::string name = Numbered("PointLight_lamp_", i + 1);
    ScenePack::Light* light =
        PackWriter::AddLight(m_Pack.Pack(), name, ScenePack::Light::POINT, {1.0f, 0.72f, 0.4f, 1}, 45.0f);
    light->set_attenlinear(0.05f);
    light->mutable_object()->clear_matrixframe();
    // SetObject takes the name again along with the key, so both calls must be given the same one.
    PackWriter::SetObject(light->mutable_object(), name, "", StillKey(Translation(lamps[i].x, lamps[i].y, lamps[i].z)));
  }
  PackWriter::SetEnvironment(m_Pack.Pack(), {0.30f, 0.34f, 0.42f, 1});
}

}  // namespace

// The builder is a temporary and leaves its result in the pack alone. A second call on the same
// pack throws at Ground_01, because Geometry refuses a name it has already seen.
void BuildTown(PackBuilder& pack) { TownBuilder(pack).Build(); }

}  // namespace TownGen
