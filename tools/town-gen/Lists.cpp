/*
 * Produces name lists and texture files as pairs of file name and contents held in memory, and
 * checks the lists against the set of object names. WriteLists and SharedTextures write nothing to
 * disk; the caller gets the bytes. CheckLists takes such pairs back, adds the authored lists read
 * from a folder, and throws at the first line whose pattern fits no name. An object renamed
 * elsewhere therefore has to be renamed in the tables here as well.
 */
#include "Lists.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "TextureGen.h"
#include "Town.h"

namespace TownGen {

// The extern declaration in Lists.h gives this table external linkage; a const at namespace scope
// would otherwise be visible in this file only.
const char* const kAuthoredLists[6] = {"alphablend_enable.txt", "custom_fog.txt", "fog_disable.txt",
                                        "UnderwaterObjects.txt", "Leaves.txt",     "CameraGroups.txt"};

namespace {

// Ends every line with a newline, the last one included; an empty vector gives an empty text.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Pads to at least two digits: ("House_", 7) gives "House_07", while 100 would give "House_100".
// The buffer has room for any int.
std::string Numbered(const std::string& stem, int n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", n);
  return stem + text;
}

// Two lines per multi-material: the lower and upper end of its colour ramp.
std::string ColorRamp() {
  struct Ramp {
    const char* material;
    const char* min;
    const char* max;
  };
  // The limits are kept as text so that they reach the file digit for digit. They are
  // single-precision values written out at double precision: 0.6f is 0.6000000238418579.
  const Ramp ramps[] = {{"Birch_leaves_01", "0.0", "0.6000000238418579"},
                        {"Riverbank_mix_01", "0.1000000014901161", "0.8999999761581421"},
                        {"Rock_mix_01", "0.2000000029802322", "0.800000011920929"}};
  std::vector<std::string> lines;
  for (const Ramp& ramp : ramps) {
    lines.push_back(std::string("MultiMaterials.") + ramp.material + ".ColorRamp.Min " + ramp.min);
    lines.push_back(std::string("MultiMaterials.") + ramp.material + ".ColorRamp.Max " + ramp.max);
  }
  return Join(lines);
}

// What the waterfall's refraction sees besides the scene's own drawing.
std::string UnderwaterHigh() {
  return Join({"Underwater_Landscape_new_01", "River_wall_01", "Bridge_01", "Stone_Wall_01", "Grate_01", "Bridge_05",
               "Waterfall_rocks_01", "Riverbank_01", "Water_low_foam_01", "Fence_01", "Mayor_01", "Clock_tower_01",
               "Clock_tower_roof_01", "Clock_face_01", "Ground_01", "Road_01", "Snow_drift_01", "Benches_01",
               "Road_lamps_01"});
}

// Shadows on the people: the buildings and fixtures (static), the turning
// fair and the barrier (drawn each frame).
std::string ToUnitsCasters() {
  // Entries are regular expressions matched against whole names, so "House_[0-9]+" does not take
  // in "House_01_roof", which needs its own pattern. The word after the space is an option and is
  // cut off before CheckLists matches.
  std::vector<std::string> lines;
  for (const char* name :
       {"House_[0-9]+", "House_[0-9]+_roof", "Mayor_01", "Clock_tower_01", "Clock_tower_roof_01", "Railwaystation_01",
        "Store_[0-9]+", "Store_roof_[0-9]+", "Road_lamps_01", "Benches_01", "Bridge_01", "Bridge_05", "Fence_01",
        "Stone_Wall_01", "Traffic_light_01", "Pedestrian_light_01", "Fairstall_[0-9]+", "Booth_[0-9]+",
        "IceRink_board_01", "Carousel_01", "Ferris_wheel_stand_01"})
    lines.push_back(std::string(name) + " static");
  for (const char* name : {"Ferris.*", "Carousel_horse.*", "Lift_Barrier_01"}) lines.push_back(name);
  return Join(lines);
}

std::string ToUnitsReceivers() { return Join({"Ground_01", "Road_01"}); }

// The surfaces the people's shadows fall on.
std::string FromUnitsReceivers() {
  std::vector<std::string> lines = {"Stone_Wall_01 clone_material"};
  for (const char* name : {"Carousel_horse.*", "Carousel_rotation_01_export", "Ferris_wheel_rotation_01",
                           "Ferris_wheel_cab_rotation_.*", "Lift_Barrier_01"})
    lines.push_back(std::string(name) + " custom_depthbias");
  for (const char* name : {"Ground_01", "Road_01", "Road_crosswalk_01", "Bridge_01", "Bridge_05", "River_wall_01",
                           "Mayor_01", "Clock_tower_01", "Railwaystation_01", "Railwaystation_platform_01", "Store_01",
                           "Store_02", "Benches_01", "IceRink_board_01", "Carousel_01", "Heliport_01",
                           "Heliport_tower_01", "Fence_01", "Snow_drift_01"})
    lines.push_back(name);
  for (int n = 1; n <= 4; ++n) lines.push_back(Numbered("Fairstall_", n));
  for (int n = 1; n <= 4; ++n) lines.push_back(Numbered("Booth_", n));
  // Fills the list up to 43 lines. The entries above make 33, so House_01 to House_10 follow; each
  // name added above pushes the last house out, and every house named here must exist or
  // CheckLists throws.
  for (int n = 1; lines.size() < 43; ++n) lines.push_back(Numbered("House_", n));
  return Join(lines);
}

// What shades the landscape as it moves: boats, the train, the fair.
std::string FromUnitsCasters() {
  return Join({"Yacht.*", "Boat.*", "Liner.*", "Loco_01_01", "Tender_01_01", "Passcarriage_01_0[0-9]",
               "Ferris_wheel_rotation_01", "Ferris_wheel_cab_rotation_0[0-9]", "Carousel_horse_0[0-9]",
               "Heliport_rotor_01", "Flags_01"});
}

// What the water reflects besides the reflection-only objects.
std::string AbovewaterObjects() {
  std::vector<std::string> lines = {
      "Stone_Wall_01",       "Mountains_01",        "Mountains_back_01",  "Back_mountains_01", "Yacht01",
      "Yacht02",             "Road_01",             "!Road_01_flipped",   "Bridge_01",         "Stone_Wall_01",
      "Bridge_05",           "River_wall_01",       "Fence_01",           "Mayor_01",          "Mayor_windows_01",
      "Clock_tower_01",      "Clock_tower_roof_01", "Clock_face_01",      "Clock_Arrow_hour_01", "Clock_Arrow_min_01",
      "Lighthouse_01",       "Lighthouse_lamp_01",  "Waterfall_rocks_01", "Waterfall_01",      "Riverbank_01",
      "Snow_drift_01",       "Benches_01",          "Road_lamps_01",      "Road_lamps_01_light", "Store_01",
      "Store_02",            "Store_roof_01",       "Store_roof_02",      "Store_window_01",   "Store_window_02",
      "Villagehouses_01",    "Windows_glow_01",     "Moon_01",            "Ground_01",         "House_windows_01",
      "Railwaystation_01",   "Heliport_tower_01",   "Heliport_01",        "Flag_pole_01",      "Flags_01",
      "Stone_Wall_01",       "Liner01",             "Boat01"};
  // Tops the list up to 54 lines. The table holds 48, counting the repeated "Stone_Wall_01" and
  // the switched-off "!" line, so House_01 to House_06 are added.
  for (int n = 1; lines.size() < 54; ++n) lines.push_back(Numbered("House_", n));
  return Join(lines);
}

// Both cubes use the same face size and differ only in their two colours, the glass one starting
// from a warmer tone.
TextureGen::Image CubeFace(int face, bool glass) {
  return glass ? TextureGen::EnvironmentFace(32, face, {0.55f, 0.5f, 0.45f}, {0.05f, 0.08f, 0.2f})
               : TextureGen::EnvironmentFace(32, face, {0.3f, 0.38f, 0.55f}, {0.03f, 0.05f, 0.15f});
}

// Splits at either line-end character and drops empty pieces, so "a\r\n\r\nb" gives just "a" and
// "b". No returned line is empty, which CheckLists relies on when it looks at the first character.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no newline after it.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// CheckLists recognises lists by their ".txt" ending and leaves out "ColorRamp.txt" by its exact
// name, so a renamed entry changes what gets checked.
std::vector<NamedFile> WriteLists() {
  return {{"ColorRamp.txt", ColorRamp()},
          {"Underwater_high.txt", UnderwaterHigh()},
          {"Shadows_ToUnits_Casters.txt", ToUnitsCasters()},
          {"Shadows_ToUnits_Receivers.txt", ToUnitsReceivers()},
          {"Shadows_FromUnits_Receivers.txt", FromUnitsReceivers()},
          {"Shadows_FromUnits_Casters.txt", FromUnitsCasters()},
          {"AbovewaterObjects.txt", AbovewaterObjects()}};
}

std::vector<NamedFile> SharedTextures() {
  std::vector<TextureGen::Image> waterfall, glass;
  // Faces are pushed in the order 0 to 5, so the position in each vector is the face number when
  // DdsCube receives them.
  for (int face = 0; face < 6; ++face) {
    waterfall.push_back(CubeFace(face, false));
    glass.push_back(CubeFace(face, true));
  }
  return {{"Bump.dds", TextureGen::Dds(TextureGen::NormalMap(128, 41))},
          {"EnvironmentWaterfall.dds", TextureGen::DdsCube(waterfall)},
          {"EnvironmentGlass.dds", TextureGen::DdsCube(glass)},
          // The snowfall's flake atlas and its three light maps: warm street
          // light low down, cool shop windows, a few bright squares.
          {"SnowParticle.tga", TextureGen::Tga(TextureGen::SnowFlakes(64))},
          {"Snowcolors01.dds", TextureGen::Dds(TextureGen::LightPools(128, {1.0f, 0.72f, 0.38f}, 12, 61))},
          {"Snowcolors02.dds", TextureGen::Dds(TextureGen::LightPools(128, {0.6f, 0.75f, 1.0f}, 8, 62))},
          {"Snowcolors03.dds", TextureGen::Dds(TextureGen::LightPools(128, {1.0f, 0.9f, 0.7f}, 5, 63))},
          // Locomotive smoke and water spray atlases.
          {"SmokeParticle.tga", TextureGen::Tga(TextureGen::ParticlePuffs(64, 1.5f, 71))},
          {"WaterParticle.tga", TextureGen::Tga(TextureGen::ParticlePuffs(64, 4.0f, 72))},
          // A garland bulb and the glow round a street light.
          {"Led01.png", TextureGen::Png(TextureGen::Bulb(32), false)},
          {"Light_halo01.png", TextureGen::Png(TextureGen::Glow(64, {1.0f, 1.0f, 1.0f, 1.0f}, 1.6f), true)}};
}

// Gathers all lists before matching, so an unreadable authored list is reported ahead of any bad
// line. A pattern that is not a valid expression also ends the check, with the exception
// std::regex throws.
void CheckLists(const std::vector<NamedFile>& files, const std::string& listDir, const std::set<std::string>& names) {
  std::vector<NamedFile> lists;
  // Textures in the same vector are passed over by their ending. The length test comes first
  // because size() - 4 would wrap round for a shorter name. The colour ramp is left out since its
  // lines begin with material settings, not object names.
  for (const NamedFile& file : files)
    if (file.first.size() > 4 && file.first.compare(file.first.size() - 4, 4, ".txt") == 0 &&
        file.first != "ColorRamp.txt")
      lists.push_back(file);
  for (const char* name : kAuthoredLists) {
    if (std::string(name) == "CameraGroups.txt") continue;  // group rules, no names
    std::ifstream in(listDir + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + name);
    std::stringstream text;
    // An empty file sets the fail bit on the string stream, but str() still returns an empty text
    // and the list simply has no lines to check.
    text << in.rdbuf();
    lists.emplace_back(name, text.str());
  }
  for (const NamedFile& list : lists)
    for (const std::string& line : Lines(list.second)) {
      if (line[0] == '!' || line[0] == '[') continue;  // switched off; a group header
      // Takes the text before the first space, so "Road_lamps_01 static" is matched as
      // "Road_lamps_01". Without a space find returns npos and substr keeps the whole line.
      const std::string pattern = line.substr(0, line.find(' '));
      const std::regex expression(pattern, std::regex::ECMAScript);
      bool found = false;
      for (const std::string& name : names)
        if ((found = std::regex_match(name, expression))) break;
      if (!found) throw std::runtime_error(list.first + ": \"" + line + "\" names no object");
    }
}

}  // namespace TownGen
