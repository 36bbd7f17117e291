// The sample town as the town scene finds it: the names and patterns its
// set-ups and scripts look up, the names that must stay absent, and the
// lines of its lists, each against the objects of the generated packs.
#include <Camera.h>
#include <DXUtil.h>
#include <Material.h>
#include <Scene.h>
#include <Storage.h>

#include <platform/paths.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "MeshTestSupport.h"

namespace {

// LoadMain loads these in this order into one scene, so a name may come from any of the five.
const char* const kMainPacks[] = {"Calvorda.SSS", "Cameras.SSS", "Vehicles.SSS", "Imposters.SSS", "Vehicles_add.SSS"};

// Loading needs a handler; this one answers true to each report, as no test looks at progress.
struct NoProgress : Scene::CLoadingProgressHandler {
  bool OnLoadingProgress(unsigned, unsigned) override { return true; }
};

// Names the set-ups look up exactly, with their kind (0 geometry, 2 camera).
struct Named {
  const char* name;
  int kind;
};

// Numbered families are mostly represented here by some of their members, such as Door_01 and
// Door_42; the test that walks this table checks the doors, their dummies and the cameras number
// by number as well. A name added here must exist in one of the main packs under the given kind.
const Named kMainNames[] = {
    {"Mountains_01", 0}, {"Mountains_back_01", 0}, {"Back_mountains_01", 0}, {"Skygradient_01", 0},
    {"Moon_01", 0}, {"Moon_glow_01", 0}, {"Sun_billboard_01", 0}, {"Dummy_sun01", 0}, {"Windows_glow_01", 0},
    {"Bridge_01", 0}, {"Bridge_05", 0}, {"Fence_01", 0}, {"Villagehouses_01", 0}, {"Mayor_01", 0},
    {"Stone_Wall_01", 0}, {"River_wall_01", 0}, {"Dummy_meter01", 0}, {"Dummy_meter02", 0},
    {"Water_01", 0}, {"Water_cubemap", 0}, {"Grate_01", 0}, {"Underwater_Landscape_new_01", 0},
    {"Underwater_high_rocks_01", 0}, {"Waterfall_01", 0}, {"Waterfall_foam_01", 0}, {"Water_low_foam_01", 0},
    {"Dummy_sound_clock_01", 0}, {"Dummy_sound_waterfall_01", 0}, {"Dummy_sound_waterfall_02", 0},
    {"Dummy_sound_river_01", 0}, {"Dummy_sound_ambient_01", 0}, {"Road_01", 0}, {"Road_crosswalk_01", 0},
    {"Traffic_light_01", 0}, {"Traffic_light_01_red", 0}, {"Traffic_light_01_yellow", 0},
    {"Traffic_light_01_green", 0}, {"Pedestrian_light_01", 0}, {"Pedestrian_light_01_green", 0},
    {"Pedestrian_light_01_red", 0}, {"Bus_static_position_01", 0}, {"Firetruck_static_position_01", 0},
    {"Police_static_position_01", 0}, {"Lift_Barrier_01", 0}, {"Tunnel_shadow_car_01", 0},
    {"Tunnel_shadow_car_04", 0}, {"Tunnel_shadow_train_01", 0}, {"Tunnel_shadow_train_02", 0},
    {"Tunnel_shadow_train_02b", 0}, {"Clock_Arrow_hour_01", 0}, {"Clock_Arrow_hour_02", 0},
    {"Clock_Arrow_min_01", 0}, {"Clock_Arrow_min_02", 0}, {"Railway_01", 0}, {"Store_slide_door_01_01", 0},
    {"Store_slide_door_02_01", 0}, {"Railwaystation_slide_door_01_01", 0}, {"Railwaystation_slide_door_02_01", 0},
    {"Railwaystation_slide_door_03_01", 0}, {"Door_01", 0}, {"Door_42", 0}, {"In_Dummy01", 0},
    {"Out_Dummy42", 0}, {"Road_lamps_01_glass", 0}, {"Lighthouse_glass_01", 0},
    {"bb2_traffic_light_01_Halo_01", 0}, {"IceRink_01", 0}, {"Skating_Dummy01", 0}, {"Skating_Dummy02", 0},
    {"Carousel_rotation_01_export", 0}, {"Carousel_horse_01", 0}, {"Carousel_horse_06", 0},
    {"Carousel_rotation_lamps_01", 0}, {"Carousel_rotation_lamps_01.001", 0}, {"Ferris_wheel_rotation_01", 0},
    {"Ferris_wheel_cab_rotation_01", 0}, {"Ferris_wheel_cab_position_01", 0}, {"Heliport_rotor_01", 0},
    {"Barbershop_rotor_01", 0}, {"Flags_01", 0}, {"Flags_circus_01", 0}, {"Bush_01", 0}, {"Pine_01_twig_01", 0},
    {"Pine_01_trunk_01", 0}, {"Fir_twig_01", 0}, {"Fir_trunk_01", 0}, {"Waterbirch_01_leaves_01", 0},
    {"Waterbirch_01_trunk_01", 0}, {"Fence_wireframe_01", 0}, {"Unit_walk_01", 0},
    {"Unit_walk_helipad_01", 0}, {"Unit_walk_station_01", 0}, {"Unit_walk_shadow_01", 0},
    {"UnitMatrixObject", 0}, {"Unit_ticketbooth_position_01", 0}, {"Unit_backerystall_position_01", 0},
    {"Unit_tacotruck_position_01", 0}, {"Unit_coffeecar_sit_position_01", 0}, {"Unit_heliport_position_01", 0},
    {"Unit_fairstall_position_01", 0}, {"Unit_fairstall_position_04", 0}, {"Crosswalk_01_01_in", 0},
    {"Crosswalk_04_04_out", 0}, {"Hill_Imposter", 0}, {"Above_hill_Imposter", 0},
    // Cameras.
    {"Camera_01_01", 2}, {"Camera_15_04", 2}, {"Camera_16_01", 2}, {"Camera_16_05", 2}, {"Camera_tracking", 2},
    {"Camera_shadow", 2},
    // Vehicles.
    {"Pickup_01_FA", 0}, {"Pickup_01_RA", 0}, {"Pickup_01", 0}, {"Pickup_01_wheel_FL", 0},
    {"Pickup_01_wheel_RR", 0}, {"Pickup_01_glass_01", 0}, {"Pickup_01_light_01", 0}, {"Pickup_01_beam_01", 0},
    {"Pickup_01_shadow_01", 0}, {"bb2_Pickup_01_Halo_back_01", 0}, {"bb2_Pickup_01_Halo_front_01", 0},
    {"Pickup_01_driver_position", 0}, {"Pickup_01_passenger_position_01", 0}, {"Pickup_02_FA", 0},
    {"Pickup_03_02_FA", 0}, {"Sedan_01_FA", 0}, {"Sedan_02_FA", 0}, {"Police_01_01_FA", 0},
    {"Police_01_01_driver_01_01_position", 0}, {"Bus_01_FA", 0}, {"Bus_01_static_FA", 0},
    {"Dummy_Loco_01_01", 0}, {"Dummy_Loco_01_01_back", 0}, {"Loco_01_01", 0}, {"Loco_01_01_cart_01", 0},
    {"Loco_01_01_cart_02", 0}, {"Loco_01_01_wheel_01", 0}, {"Loco_01_01_bigwheel_01", 0},
    {"Dummy_train_smoke_01_01", 0}, {"Dummy_train_smoke_01_02", 0}, {"Loco_01_01_shadow_01", 0},
    {"bb2_Loco_01_01_Halo_front_01", 0}, {"Loco_01_01_driver_position_01", 0}, {"Dummy_Tender_01_01_front", 0},
    {"Dummy_Tender_01_01_back", 0}, {"Tender_01_01", 0}, {"Dummy_Passcarriage_01_01_front", 0},
    {"Dummy_Passcarriage_01_02_front", 0}, {"Passcarriage_01_01", 0}, {"Passcarriage_01_02", 0},
    {"Dummy_helicopter_01", 0}, {"Dummy_helicopter_position_01", 0}, {"Boats_center_01", 0},
    {"Dummy_Liner_01", 0}, {"Dummy_Yacht_01", 0}, {"Dummy_Yacht_02", 0}, {"Dummy_Boat_01", 0},
    {"Dummy_Plane_01", 0}, {"Boat_emitter_01", 0}, {"Boat_emitter_02", 0},
};

// Patterns the set-ups walk; each must match the whole name of an object.
const char* const kMainPatterns[] = {
    "Abovewater_.*", "Emitter0[1-7]_main01", "Emitter07_vector01_01", "Emitter07_vector02_01",
    "Dummy_sound_seashore_.*", "Instance[0-9]+#Car_path_01", "Instance[0-9]+#Car_path_48",
    "Crosswalk_0[1-4]_0[1-4]_(in|out)", "Car_static_position_01_[0-9]+", "Car_static_position_02_[0-9]+",
    "Store_slide_door_0[12]_0[12]", "Railwaystation_slide_door_0[1-3]_0[12]", ".*_glass.*",
    "bb2?_.*[Hh]alo.*", "Halo_lighthouse_[0-9]+", "Halo_red_[0-9]+", "Halo_road_[0-9]+", "Halo_sidewalk_[0-9]+",
    "Halo_back_[0-9]+", "Halo_center_[0-9]+", "Halo_icerink_[0-9]+", "Halo_park_[0-9]+", "Halo_helipad_[0-9]+",
    "Halo_redbig_[0-9]+", "Halo_station_[0-9]+", "Halo_star_[0-9]+", "Instance[0-9]+#[^#]+#Garland_carousel_01",
    "Instance[0-9]+#[^#]+#Garland_stalls_01", "Instance[0-9]+#[^#]+#Light_near", ".*UnitTarget.*",
    "Poi_north_01", "Poi_center_01", "Poi_south_01", "Poi_Unit_walk_helipad_01_01", "Poi_Unit_walk_station_01_01",
    "Unit_(static|phone)_position_[0-9]+", "Unit_permanent_position_[0-9]+", "Unit_sit_position_[0-9]+",
    "Policeman_static_position_[0-9]+", "Ferris_wheel_cab_position_.*", ".*_passenger_position_.*",
    "Loco.*_driver_position_.*", "Forest_0[0-9]_Imposter", "Camera_(\\d+)_(\\d+)",
    "Instance[0-9]+#Boat_path_01", "Instance[0-9]+#Plane_path_01", "Dummy_Loco_01_01_back",
    "Loco_01_01_wheel_0[0-9]", "Passcarriage_01_0[12]_cart_0[12]", "Dummy_Passcarriage_01_0[12]_back",
    "Boat.*", ".*sails.*", "Ferris_wheel_.*|Heliport_rotor_01", "Unit_walk.*", ".*rotor.*|.*(R|r)otation.*",
    "Bush.*|Pine_.*_(twig|trunk).*|Fir_(twig|trunk).*|Waterbirch_.*_(leaves|trunk).*|.*wireframe",
};

// Names that must not exist anywhere: not among the resources, not in the
// town's folder.
const char* const kAbsent[] = {"Sun_halo01.dds", "Ship_Liner_01.ogg", "Motorboat_01.ogg", "plane.ogg"};

// The 31 people's models.
std::vector<std::string> UnitModels() {
  // Builds each name from a family, \"_0\" and one digit, so Unit_teen_m_winter_01 with 5 gives
  // Unit_teen_m_winter_01_01 to Unit_teen_m_winter_01_05. The families add up to 30, and the
  // summer model makes 31. The digit is made by adding to '0', so a family can't have more than 9
  // members.
  std::vector<std::string> models;
  const std::pair<const char*, int> families[] = {
      {"Unit_teen_m_winter_01", 5},  {"Unit_teen_f_winter_01", 4},  {"Unit_adult_m_winter_01", 4},
      {"Unit_adult_f_winter_01", 4}, {"Unit_young_m_winter_01", 4}, {"Unit_young_f_winter_01", 4},
      {"Unit_young_m_police_01", 3}, {"Unit_child_m_winter_01", 1}, {"Unit_child_f_winter_01", 1}};
  for (const auto& family : families)
    for (int n = 1; n <= family.second; ++n) models.push_back(std::string(family.first) + "_0" + char('0' + n));
  // Stands alone because its number is 03 and a family would start at 01.
  models.push_back("Unit_young_m_summer_02_03");
  return models;
}

// Reads a file through the main storage, the way the town finds its data, and not straight from
// the folder. A name that can't be opened and a file of size 0 both give an empty string, so
// callers that test for emptiness can't tell the two apart.
std::string ReadStored(const std::string& name) {
  std::string bytes;
  if (Storage::IStorageFile* file = Storage::GetMainStorage()->Open(name.c_str())) {
    bytes.resize(file->GetSize());
    // An empty file is not read, since there is no buffer to hand over.
    if (!bytes.empty()) file->Read(&bytes[0], static_cast<unsigned>(bytes.size()));
    Storage::GetMainStorage()->Close(file);
  }
  return bytes;
}

// Parses a pack straight from the town's folder into its message form. This gives access to what
// is stored, such as keys, metadata and vertex formats, without the changes a scene makes while
// loading. A failed parse is reported with the file's name, and the test goes on with whatever was
// read.
ScenePack::Scene ReadPack(const std::string& file) {
  std::ifstream in(std::string(CALVORDA_TOWN_DIR) + "/" + file, std::ios::binary);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function and not a string.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ScenePack::Scene pack;
  EXPECT_TRUE(pack.ParseFromString(bytes)) << file;
  return pack;
}

// The pattern has to cover the whole object name, so \"Boat.*\" doesn't match a name that merely
// contains \"Boat\". The search goes through the keys of the scene's object table and stops at the
// first match.
bool AnyMatch(const Scene& scene, const std::string& pattern) {
  const std::regex expression(pattern, std::regex::ECMAScript);
  for (const auto& entry : scene.GetObjects())
    if (std::regex_match(entry.first, expression)) return true;
  return false;
}

// Makes the town's folder available to the storage before each test, so packs and lists are found
// by bare name. Loading is left to the tests: LoadMain fills the shared scene, while LoadAlone and
// ReadPack keep their contents apart from it.
class TownInventoryTest : public PackDataTest {
 protected:
  void SetUp() override {
    PackDataTest::SetUp();
    MountData(Platform::WindowsPath(CALVORDA_TOWN_DIR));
  }

  // The main scene's five packs, as the town loads them.
  void LoadMain() {
    NoProgress progress;
    for (const char* pack : kMainPacks) scene_->LoadScenePack(pack, &progress);
  }

  // Uses a scene of its own, so the pack's names can't be mistaken for objects of the main scene.
  // The result of loading isn't checked here; a pack that fails shows up as missing names in the
  // caller.
  std::unique_ptr<Scene> LoadAlone(const std::string& pack) {
    NoProgress progress;
    std::unique_ptr<Scene> scene(new Scene(device_));
    scene->LoadScenePack(pack, &progress);
    return scene;
  }
};

TEST_F(TownInventoryTest, NamesAndPatternsOfTheSetUpsAreFound) {
  LoadMain();
  // These checks are not fatal, so one run lists all missing names and not just the first.
  for (const Named& named : kMainNames)
    EXPECT_NE(nullptr, scene_->GetObject(named.name, named.kind)) << named.name;
  for (const char* pattern : kMainPatterns) EXPECT_TRUE(AnyMatch(*scene_, pattern)) << pattern;
  // Every road segment has its markers; zero-padded numbers keep name order
  // the driving order.
  for (int n = 1; n <= 48; ++n) {
    char pattern[48];
    // Asks for exactly three digits. Names sort as text, so Instance009 comes before Instance010,
    // while an unpadded Instance9 would come after Instance10.
    std::snprintf(pattern, sizeof(pattern), "Instance[0-9]{3}#Car_path_%02d", n);
    EXPECT_TRUE(AnyMatch(*scene_, pattern)) << pattern;
  }
  // Doors, their dummies and the camera flights come in complete families.
  for (int n = 1; n <= 42; ++n) {
    // The longest of these names, such as Out_Dummy42, has 11 characters and fits with its end
    // mark. A longer name would be cut by snprintf and then looked up in its short form.
    char door[16], in[16], out[16];
    std::snprintf(door, sizeof(door), "Door_%02d", n);
    std::snprintf(in, sizeof(in), "In_Dummy%02d", n);
    std::snprintf(out, sizeof(out), "Out_Dummy%02d", n);
    for (const char* name : {door, in, out}) EXPECT_NE(nullptr, scene_->GetGeomObject(name)) << name;
  }
  // Groups 1 to 15 have four cameras and group 16 has five, which makes 65.
  for (int g = 1; g <= 16; ++g)
    for (int c = 1; c <= (g == 16 ? 5 : 4); ++c) {
      char name[16];
      std::snprintf(name, sizeof(name), "Camera_%02d_%02d", g, c);
      EXPECT_NE(nullptr, scene_->GetObject(name, 2)) << name;
    }
}

// The successors of each road segment "Car_path_NN" in the traffic's road
// table; 0 ends a row.
const int kRoadSuccessors[48][3] = {
    {10, 43}, {3}, {4, 28}, {23}, {39}, {27, 29}, {8, 35}, {3}, {5, 2}, {37}, {12, 20}, {17},
    {19, 21}, {}, {18, 16}, {22}, {}, {17}, {45}, {45}, {22}, {24, 25}, {}, {23},
    {26}, {30, 31}, {11}, {11}, {26}, {33, 32}, {}, {34}, {39}, {36, 38}, {34}, {41},
    {}, {37}, {}, {42, 44}, {}, {41}, {9}, {9}, {14, 46}, {}, {15, 48}, {}};

// Checks the table above against the markers in the pack. For each segment the first and the last
// marker in name order are kept; then the last marker of a segment must lie close to the first
// marker of each successor. Row 1, for example, holds 10 and 43, so the end of segment 1 is
// compared with the starts of both.
TEST_F(TownInventoryTest, EachRoadSegmentStartsWhereItsPredecessorsEnd) {
  // Markers in name order, which is the driving order.
  std::map<std::string, D3DXVECTOR3> markers;
  const std::regex marker("Instance[0-9]{3}#Car_path_[0-9]{2}");
  const ScenePack::Scene town = ReadPack("Calvorda.SSS");
  for (const ScenePack::GeomObject& object : town.geomobject())
    if (std::regex_match(object.object().name(), marker)) {
      // The first key's matrix is stored row by row with the position in its fourth row, so values
      // 12, 13 and 14 are x, y and z.
      const ScenePack::Matrix& m = object.object().matrixframe(0).matrix();
      markers[object.object().name()] = D3DXVECTOR3(m.values(12), m.values(13), m.values(14));
    }
  // One entry more than there are segments, so a segment's number is its index and entry 0 stays
  // unused. Segment numbers in the pack must therefore not go above 48.
  std::vector<D3DXVECTOR3> first(49), last(49);
  std::vector<int> count(49, 0);
  for (const auto& entry : markers) {
    // The pattern guarantees that the name ends in two digits, which are the segment's number.
    const int segment = std::stoi(entry.first.substr(entry.first.size() - 2));
    // The map hands out its entries sorted by name, so the first one met for a segment is its
    // start, and the last one written is its end.
    if (count[segment]++ == 0) first[segment] = entry.second;
    last[segment] = entry.second;
  }
  for (int s = 1; s <= 48; ++s) {
    // With a single marker the start and the end would be the same point, and the segment would
    // have no direction.
    EXPECT_GE(count[s], 2) << "Car_path_" << s;
    // The table counts rows from 0 and segments from 1. Rows shorter than three are filled up with
    // zeros, which are skipped below.
    for (int t : kRoadSuccessors[s - 1]) {
      if (!t) continue;
      const D3DXVECTOR3 gap = first[t] - last[s];
      // The upper limit keeps the road joined. The lower limit keeps the two markers from lying on
      // the same spot, so there is a real step from one segment into the next.
      EXPECT_LT(D3DXVec3Length(&gap), 1.5f) << "Car_path_" << s << " to " << t;
      EXPECT_GT(D3DXVec3Length(&gap), 0.1f) << "Car_path_" << s << " to " << t;
    }
  }
}

TEST_F(TownInventoryTest, TheFirstCameraLooksAtTheTownAndTheShadowCameraIsOrthographic) {
  LoadMain();
  ASSERT_NE(nullptr, scene_->GetCurrentCamera());
  // Holds after all five packs are loaded, so no later pack may take the view away from the first
  // camera.
  EXPECT_EQ("Camera_01_01", scene_->GetCurrentCamera()->GetName());
  Camera* shadow = static_cast<Camera*>(scene_->GetObject("Camera_shadow", 2));
  ASSERT_NE(nullptr, shadow);
  EXPECT_TRUE(shadow->m_bOrthographic);
  // One metre is one unit.
  scene_->GetRoot()->Update();
  const D3DXVECTOR3 a = *scene_->GetObject("Dummy_meter01", 0)->GetPosition();
  const D3DXVECTOR3 b = *scene_->GetObject("Dummy_meter02", 0)->GetPosition();
  const D3DXVECTOR3 apart = b - a;
  EXPECT_NEAR(1.0f, D3DXVec3Length(&apart), 1e-4f);
}

// Checks the two packs that are loaded apart from the main scene. Names and materials are looked
// up in loaded scenes; skinning and animation times are read from the pack's own message.
TEST_F(TownInventoryTest, SkyboxAndUnitsHoldTheirModels) {
  std::unique_ptr<Scene> sky = LoadAlone("Skybox.sss");
  for (const char* name : {"Skybox01_01", "Skybox01_02", "Skybox01_03", "Skybox01_04", "Skybox01_05", "Skybox01_06",
                           "Reflection_Skybox01"})
    EXPECT_NE(nullptr, sky->GetGeomObject(name)) << name;
  std::unique_ptr<Scene> units = LoadAlone("Units.SSS");
  const std::vector<std::string> models = UnitModels();
  ASSERT_EQ(31u, models.size());
  for (const std::string& m : models) {
    // A model is complete with these seven objects. The part after # names a bone below the
    // armature.
    for (const std::string& name : {m + "_dummy", m, m + "_armature", m + "_armature#Unit_Pelvis",
                                    m + "_viewdirection_dummy", m + "_skate_01", m + "_skate_02"})
      EXPECT_NE(nullptr, units->GetGeomObject(name)) << name;
    // Police models have one material, the others three, numbered from _01.
    const int materials = m.find("police") != std::string::npos ? 1 : 3;
    for (int k = 1; k <= materials; ++k)
      EXPECT_NE(nullptr, units->GetMaterial(m + "_0" + char('0' + k))) << m << " material " << k;
  }
  // The skinned meshes and the bone keys over the clips' frames 0 to 540.
  const ScenePack::Scene pack = ReadPack("Units.SSS");
  std::set<std::string> skinned;
  int lastKeyMs = 0;
  for (const ScenePack::GeomObject& object : pack.geomobject()) {
    for (const ScenePack::MeshFrame& frame : object.meshframe())
      for (const ScenePack::Mesh& mesh : frame.mesh())
        if (mesh.vertexformat() == 0x111C && mesh.bone_size() > 0) skinned.insert(object.object().name());
    if (object.object().name().find("#Unit_Pelvis") != std::string::npos)
      lastKeyMs = std::max(lastKeyMs, object.object().animtimeend());
  }
  for (const std::string& m : models) EXPECT_TRUE(skinned.count(m)) << m;
  EXPECT_EQ(18000, lastKeyMs);  // frame 540 at 30 frames a second
}

// Looks at the materials twice. The first part reads the pack's message and sorts materials by
// their map types, metadata and names; the second loads the main scene and checks that the same
// maps arrived in the effect slots.
TEST_F(TownInventoryTest, MaterialsTheSetUpsLookFor) {
  const ScenePack::Scene town = ReadPack("Calvorda.SSS");
  // Collects the map types as a set, so their order and repeats don't matter. The underscore in
  // typename_ comes from protobuf, which adds it because typename is a C++ keyword.
  auto maps = [](const ScenePack::Material& material) {
    std::set<std::string> types;
    for (const ScenePack::TextureMap& map : material.texturemap()) types.insert(map.typename_());
    return types;
  };
  bool snow = false, alphaMix = false, vertexColourMix = false, plainMix = false, leavesMix = false;
  std::string firstDiffuseAlpha;
  std::set<std::string> groups;
  for (const ScenePack::Material& material : town.material()) {
    const std::set<std::string> types = maps(material);
    const std::string& name = material.name();
    if (name.find("Snow") != std::string::npos && types.count("Bump") && types.count("Light") &&
        types.count("EnvAlpha"))
      snow = true;
    // Sorts materials with a second diffuse map into three kinds, tested in this order: an Alpha
    // map decides first, then the vertex colour entry in the metadata, and the rest are plain. A
    // material with both an Alpha map and that entry counts as an alpha mix. The town needs at
    // least one of each kind.
    if (types.count("Diffuse2")) {
      if (types.count("Alpha")) alphaMix = true;
      else if (material.metadata().find("VERTEXCOLOR_FACTOR") != std::string::npos) vertexColourMix = true;
      else plainMix = true;
    }
    if (material.metadata().find("diffuseMixMode") != std::string::npos) leavesMix = true;
    // Keeps the first material in pack order that has this map. The expected name below therefore
    // depends on the order of materials in the pack, not just on their contents.
    if (firstDiffuseAlpha.empty() && types.count("DiffuseAlpha")) firstDiffuseAlpha = name;
    for (const char* group : {"Window", "Railway_01", "Lighthouse_lamp", "Bump_Roof", "Bump_Metal"})
      if (name.compare(0, std::strlen(group), group) == 0) groups.insert(group);
  }
  EXPECT_TRUE(snow);
  EXPECT_TRUE(alphaMix);
  EXPECT_TRUE(vertexColourMix);
  EXPECT_TRUE(plainMix);
  EXPECT_TRUE(leavesMix);
  EXPECT_EQ("Moon_glow_01", firstDiffuseAlpha);
  // The glass objects of the town use 14 glass materials.
  std::set<std::string> glass;
  const std::regex glassObject(".*_glass.*");
  for (const ScenePack::GeomObject& object : town.geomobject())
    if (std::regex_match(object.object().name(), glassObject))
      for (const ScenePack::MeshFrame& frame : object.meshframe())
        for (const ScenePack::Mesh& mesh : frame.mesh()) glass.insert(mesh.materialname());
  // Counts different material names over the glass objects' meshes, so a material shared by
  // several objects counts once.
  EXPECT_EQ(14u, glass.size());
  EXPECT_EQ(5u, groups.size());
  // The water's highlight layer is lit with the surface material's specular.
  const ScenePack::Material* water = nullptr;
  for (const ScenePack::Material& material : town.material())
    if (material.name() == "Water_01") water = &material;
  ASSERT_NE(nullptr, water);
  // The three channels are added up, so 0.6 in each gives 1.8 and passes, while 0.5 in each gives
  // exactly 1.5 and fails.
  EXPECT_GT(water->specular().r() + water->specular().g() + water->specular().b(), 1.5f);
  EXPECT_GT(water->power(), 1.0f);
  LoadMain();
  // The maps as the scene took them.
  auto present = [&](const char* material, int slot) {
    Material* loaded = scene_->GetMaterial(material);
    return loaded && loaded->m_Effect.m_Slots[slot].present;
  };
  for (int slot : {kSlotDiffuse, kSlotBump, kSlotLight, kSlotEnvironmentAlpha})
    EXPECT_TRUE(present("Snow_drift_01", slot)) << slot;
  EXPECT_TRUE(present("Railway_01", kSlotEnvironmentAlpha));
  EXPECT_TRUE(present("Moon_glow_01", kSlotDiffuseAlpha));
  for (int slot : {kSlotDiffuse2, kSlotAlpha}) EXPECT_TRUE(present("Birch_leaves_01", slot)) << slot;
  ASSERT_NE(nullptr, scene_->GetMaterial("Birch_leaves_01"));
  ASSERT_NE(nullptr, scene_->GetMaterial("Horse_01"));
  ASSERT_NE(nullptr, scene_->GetMaterial("Train_glass_01"));
  ASSERT_NE(nullptr, scene_->GetMaterial("Train_glass_02"));
}

TEST_F(TownInventoryTest, SharedTexturesLoadAsTheTownLoadsThem) {
  IDirect3DTexture9* bump = LoadTextureFromStorage("Bump.dds");
  ASSERT_NE(nullptr, bump);
  // More than one level means that the texture comes with smaller mipmaps.
  EXPECT_GT(bump->GetLevelCount(), 1u);
  // A normal map: its texels lean little off the surface's normal (blue).
  EXPECT_GT(FirstPixel(bump) & 0xFF, 0xC0u);
  // The loader hands the texture to the caller, so the test releases it, as it does with the cube
  // maps below.
  bump->Release();
  for (const char* name : {"EnvironmentWaterfall.dds", "EnvironmentGlass.dds"}) {
    IDirect3DCubeTexture9* cube = LoadCubeTextureFromStorage(name);
    ASSERT_NE(nullptr, cube) << name;
    D3DSURFACE_DESC description;
    EXPECT_EQ(D3D_OK, cube->GetLevelDesc(0, &description));
    EXPECT_EQ(32u, description.Width);
    cube->Release();
  }
}

TEST_F(TownInventoryTest, AbsentNamesStayAbsent) {
  for (const char* name : kAbsent) {
    // A null module means the running program, so this asks for a resource built into the test
    // itself. The next check asks the storage, which also sees the mounted folder.
    EXPECT_EQ(nullptr, FindResourceA(nullptr, name, RT_RCDATA)) << name;
    EXPECT_TRUE(ReadStored(name).empty()) << name;
  }
  // The data-folder packs are files, the others resources of the renderer.
  for (const char* name : {"Calvorda.SSS", "Imposters.SSS"}) EXPECT_EQ(nullptr, FindResourceA(nullptr, name, RT_RCDATA));
  for (const char* name : {"Cameras.SSS", "Vehicles.SSS", "Vehicles_add.SSS", "Skybox.sss", "Units.SSS", "Bump.dds",
                           "EnvironmentWaterfall.dds", "EnvironmentGlass.dds", "blendadd_enable.txt"})
    EXPECT_EQ(std::string(name) != "blendadd_enable.txt", FindResourceA(nullptr, name, RT_RCDATA) != nullptr) << name;
}

// Reads the lists of object names and checks that their lines still match something in the main
// scene. A renamed object would otherwise leave its line without effect and without any message.
// The expected line counts also catch lines that were lost or added.
TEST_F(TownInventoryTest, EveryListLineNamesAnObject) {
  LoadMain();
  std::unique_ptr<Scene> sky = LoadAlone("Skybox.sss");
  struct List {
    const char* name;
    bool options;  // the pattern is the line's first word
    size_t lines;  // 0: any number
  };
  const List lists[] = {
      {"alphablend_enable.txt", false, 5},        {"custom_fog.txt", false, 2},
      {"fog_disable.txt", false, 4},              {"UnderwaterObjects.txt", false, 1},
      {"Leaves.txt", false, 4},                   {"Underwater_high.txt", false, 19},
      {"Shadows_ToUnits_Casters.txt", true, 24},  {"Shadows_ToUnits_Receivers.txt", false, 2},
      {"Shadows_FromUnits_Receivers.txt", true, 43}, {"Shadows_FromUnits_Casters.txt", false, 11},
      {"AbovewaterObjects.txt", false, 54},
  };
  for (const List& list : lists) {
    // Read as the town reads it: from the renderer's resources.
    const std::string text = ReadStored(list.name);
    ASSERT_FALSE(text.empty()) << list.name;
    std::vector<std::string> lines;
    std::string line;
    // The added line end closes a last line that has none of its own. Both \\r and \\n end a line,
    // so a Windows line end produces an extra empty line, which is dropped below.
    for (char c : text + "\n") {
      if (c != '\n' && c != '\r') {
        line += c;
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      line.clear();
    }
    if (list.lines) {
      EXPECT_EQ(list.lines, lines.size()) << list.name;
    }
    for (const std::string& entry : lines) {
      // Lines starting with [ and the entry !Road_01_flipped are not looked up in the scene,
      // though they do count in the number of lines. Reading entry[0] relies on empty lines having
      // been dropped.
      if (entry == "!Road_01_flipped" || entry[0] == '[') continue;
      // Lists with options have them after a space: \"Name static\" gives \"Name\". A line without
      // a space is kept whole, because the search then yields the largest position.
      const std::string pattern = list.options ? entry.substr(0, entry.find(' ')) : entry;
      EXPECT_TRUE(AnyMatch(*scene_, pattern)) << list.name << ": " << entry;
    }
  }
  // The colour ramp: two lines a multi-material, the birch leaves' pair.
  const std::string ramp = ReadStored("ColorRamp.txt");
  // The texts include the line end, so the number has to be written exactly like this. The long
  // maximum below is the float 0.6 written out as a double.
  EXPECT_NE(std::string::npos, ramp.find("MultiMaterials.Birch_leaves_01.ColorRamp.Min 0.0\n"));
  EXPECT_NE(std::string::npos, ramp.find("MultiMaterials.Birch_leaves_01.ColorRamp.Max 0.6000000238418579\n"));
  const std::string above = ReadStored("AbovewaterObjects.txt");
  size_t walls = 0;
  for (size_t at = above.find("Stone_Wall_01\n"); at != std::string::npos; at = above.find("Stone_Wall_01\n", at + 1))
    ++walls;
  // The same line stands in the list three times, and the repeats are part of its 54 lines.
  // Removing them as duplicates would break both counts.
  EXPECT_EQ(3u, walls);
  EXPECT_NE(std::string::npos, above.find("!Road_01_flipped\n"));
  const std::string casters = ReadStored("Shadows_ToUnits_Casters.txt");
  const std::string receivers = ReadStored("Shadows_FromUnits_Receivers.txt");
  // Counts how often a text occurs. The words searched below begin with a space and end with the
  // line end, so an option counts only as the last word of its line: 21 of the 24 caster lines end
  // in static.
  auto count = [](const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(21u, count(casters, " static\n"));
  EXPECT_EQ(5u, count(receivers, " custom_depthbias\n"));
  EXPECT_EQ(1u, count(receivers, " clone_material\n"));
  EXPECT_NE(std::string::npos, ReadStored("CameraGroups.txt").find("Start groups: 1, 2"));
}

}  // namespace
