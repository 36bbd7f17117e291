// The town's cars on the sample town: kinds, counts, parking, warm-up,
// clone materials, horns and engine pitch.
#include <algorithm>
#include <map>
#include <sstream>

#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "NumericHelpers.h"
#include "ObjectList.h"
#include "RenderQueue.h"

#include "SoundObject.h"
#include "TownTestSupport.h"

namespace TownTest {
namespace {

// Reads the whole file in binary, so a pack's bytes arrive unchanged. A file that can't be opened
// gives an empty string, not an error, so the caller has to check for that.
std::string ReadTownFile(const std::string& name) {
  std::ifstream in(std::string(CALVORDA_TOWN_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The town with tuning values set before its scene loads.
class PresetTownApp : public TownApp {
 public:
  // Runs the real load after writing the presets, so whatever that load reads from the tuning
  // table sees them. A preset serves both as the default for a missing key and as the value
  // written through the pointer, so a key that already exists is overwritten too.
  void LoadScene() override {
    for (const auto& preset : presets) *m_Tuning.Get(preset.first, preset.second) = preset.second;
    TownApp::LoadScene();
  }
  // Has to be filled before CreateDevice; LoadWith does this between constructing the application
  // and starting it.
  std::map<std::string, float> presets;
};

// Writes the town and vehicle packs for each test but leaves Cameras.SSS out; a test that needs
// the shadow camera writes that pack itself before calling LoadWith. Loading is left to the tests,
// because tuning values and the sound switch have to be set first.
class TownCars : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    for (const char* pack : {"Calvorda.SSS", "Vehicles.SSS", "Vehicles_add.SSS"}) {
      const std::string bytes = ReadTownFile(pack);
      // A fatal failure in SetUp keeps the test body from running, so a missing pack is reported
      // here by name and not as a string of odd counts later.
      ASSERT_FALSE(bytes.empty()) << pack;
      WriteFile(pack, bytes);
    }
  }
  void TearDown() override {
    // The global would otherwise still point at a camera of the town that is about to be freed.
    CarCamera = nullptr;
    TownFixture::TearDown();
  }
  // Starts a fresh town with these tuning values. The returned reference is valid until the next
  // LoadWith call or the end of the test, since app_ owns the object and replaces it.
  PresetTownApp& LoadWith(const std::map<std::string, float>& presets) {
    // disableSound_ is read at this point, so a test that wants sound sets it to 0 before calling
    // LoadWith.
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "DisableSound",
                       FormatString("2: %d", disableSound_), true);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "DisableMusic", "2: 1",
                       true);
    // One application a process: the previous one closes first.
    app_.reset();
    auto* app = new PresetTownApp();
    app->presets = presets;
    app_.reset(app);
    // A non-fatal check, because the fatal kind can't be used in a function that returns a value.
    EXPECT_EQ(S_OK, app->CreateDevice());
    return *app;
  }
  // An unknown kind gives an empty entry, so a comparison with its contents fails normally and no
  // null has to be handled.
  static const CarModelEntry& Entry(Calvorda& app, const std::string& kind) {
    for (const CarModelEntry& entry : app.m_CarSystem.models)
      if (entry.name == kind) return entry;
    static CarModelEntry none;
    return none;
  }
  // Counts cars in the traffic list by model key; parked clones are kept in their model's entry
  // and don't count here.
  static size_t Driving(Calvorda& app, const std::string& kind) {
    size_t n = 0;
    for (const auto& car : app.m_CarSystem.cars) n += car->modelKey == kind;
    return n;
  }
};

TEST_F(TownCars, SampleTownKindsClonesAndWarmUp) {
  Calvorda& app = LoadWith({});
  std::vector<std::string> kinds;
  for (const CarModelEntry& entry : app.m_CarSystem.models) kinds.push_back(entry.name);
  EXPECT_EQ((std::vector<std::string>{"General", "Bus", "BusStatic", "Police", "Firetruck"}), kinds);
  EXPECT_EQ(std::vector<std::string>{"Bus_01_static"}, Entry(app, "BusStatic").variants.items);
  EXPECT_EQ(std::vector<std::string>{"Pickup_03_02"}, Entry(app, "Firetruck").variants.items);
  EXPECT_EQ(std::vector<std::string>{"Bus_01"}, Entry(app, "Bus").variants.items);
  EXPECT_EQ(std::vector<std::string>{"Police_01_01"}, Entry(app, "Police").variants.items);
  // The expected number comes from the loaded tuning value, cut to a whole number, so the check
  // still holds when the sample's default changes.
  EXPECT_EQ(static_cast<size_t>(*app.m_Tuning.Get("CarSystem.numCars", 0.0f)), Driving(app, "General"));
  EXPECT_EQ(1u, Driving(app, "Bus"));
  EXPECT_EQ(1u, Driving(app, "Firetruck"));
  EXPECT_EQ(39u, app.m_CarSystem.routes.size());

  // Every parking position holds one parked clone.
  for (const CarModelEntry& entry : app.m_CarSystem.models) {
    // One model can have several parking groups, so the positions are summed over them before the
    // comparison with the single list of clones.
    size_t positions = 0;
    for (const auto& group : entry.parkingGroups) positions += group.second.positions.size();
    EXPECT_EQ(positions, entry.parkedClones.size()) << entry.name;
  }
  EXPECT_FALSE(Entry(app, "General").parkingGroups.empty());

  // After the warm-up cars are under way, each where its route says.
  size_t underWay = 0;
  for (const auto& car : app.m_CarSystem.cars) {
    // A car without a path has not set out yet and has no distance worth checking.
    if (!car->path) continue;
    ++underWay;
    EXPECT_GT(car->distance, 0.0f);
    EXPECT_FALSE(std::isnan(car->root->m_World._41));
  }
  EXPECT_GT(underWay, 3u);
  // The models themselves are hidden.
  EXPECT_FALSE(Geom("Sedan_01_FA")->IsVisible());
}

TEST_F(TownCars, NumberOfCarsAndParkingLimits) {
  struct Case {
    float numCars;
    size_t general;
  } cases[] = {{0.0f, 0}, {150.0f, 100}, {2.7f, 2}};
  // Covers both ends and the rounding: 0 gives no cars, 150 is held to 100, and 2.7 is cut to 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numCars);
    Calvorda& app = LoadWith({{"CarSystem.numCars", c.numCars}});
    EXPECT_EQ(c.general, Driving(app, "General"));
  }

  // The limits are given as floats but held as unsigned numbers: -1 becomes the largest 64-bit
  // value and 0.9 is cut to 0. The General keys name the group \"01\", while the Bus keys have no
  // group number and are checked on the parked BusStatic models.
  Calvorda& app = LoadWith({{"CarSystem.General_01.MinVisible", -1.0f},
                            {"CarSystem.General_01.MaxVisible", -1.0f},
                            {"CarSystem.Bus.MinVisible", 0.9f},
                            {"CarSystem.Bus.MaxVisible", 0.9f}});
  const ParkingGroup& group = Entry(app, "General").parkingGroups.at("01");
  EXPECT_EQ(UINT64_MAX, group.MinVisible);
  EXPECT_EQ(0u, Entry(app, "BusStatic").parkingGroups.at("01").MaxVisible);
  app.m_CarSystem.UpdateStatics();
  size_t shown = 0;
  for (const auto& clone : Entry(app, "General").parkedClones) shown += clone->root->IsVisible();
  // Clones of all General groups are counted, so the sum may exceed the positions of group 01 but
  // must not fall below them.
  EXPECT_GE(shown, group.positions.size());
  for (const auto& clone : Entry(app, "BusStatic").parkedClones) EXPECT_FALSE(clone->root->IsVisible());
}

TEST_F(TownCars, ClonePartsGetTheirMaterialsQueuesAndOverrides) {
  Calvorda& app = LoadWith({});
  auto inQueue = [](RenderQueue& queue, GeomObject* object) {
    return std::find(queue.begin(), queue.end(), object->GetPart(0)) != queue.end();
  };
  // Gives \"none\" when the material has no technique, so the comparison fails with a readable
  // text and no null is followed.
  auto technique = [](GeomObject* object) {
    Technique* chosen = object->m_Meshes[0]->m_pMaterial->GetTechnique();
    return chosen ? chosen->m_EffectName : std::string("none");
  };
  // Counts the parts that reached each branch below. Without it a renamed part would skip its
  // checks and the test would still pass.
  std::map<std::string, int> seen;
  for (GeomObject* part : FindGeomObjects(app.m_pMainScene, ".*_CarClone(Static)?_[0-9]+")) {
    const std::string name = part->GetName();
    SCOPED_TRACE(name);
    Material* first = part->m_Meshes.empty() ? nullptr : part->m_Meshes[0]->m_pMaterial;
    // Parts named bb2_ and parts without a mesh or material have nothing to check here.
    if (name.find("bb2_") != std::string::npos || !first) continue;
    const bool environment = first->m_Effect.m_Slots[kSlotEnvironment].present;
    // The first matching word decides, and a name with none of the four words counts as body.
    if (name.find("_glass") != std::string::npos) {
      ++seen["glass"];
      EXPECT_EQ("SpecularGlass", technique(part));
      EXPECT_TRUE(environment);
      EXPECT_EQ(1u, app.m_CarGlassMaterials.count(first));
    } else if (name.find("_light") != std::string::npos) {
      ++seen["light"];
      EXPECT_TRUE(part->m_bAmbientEnabled);
      EXPECT_EQ(0xFFFFFFFFu, part->m_AmbientColor);
    } else if (name.find("_beam") != std::string::npos) {
      ++seen["beam"];
      EXPECT_EQ("CarBeam", technique(part));
      EXPECT_TRUE(inQueue(app.m_CarRenderQueue, part));
      // The beam must have left the scene's own queue, or it would be drawn from both.
      EXPECT_FALSE(inQueue(app.m_pMainScene->GetRenderQueue(), part));
    } else if (name.find("_shadow") != std::string::npos) {
      ++seen["shadow"];
      EXPECT_EQ("BlobShadow", technique(part));
      EXPECT_TRUE(inQueue(app.m_CarRenderQueue, part));
      EXPECT_TRUE(part->m_bDepthBiasSet);
      // The bias is stored as the bit pattern of the float, the form in which Direct3D 9 takes it
      // as a render state, so bits are compared with bits.
      EXPECT_EQ(BitsFromFloat(-0.0008f), part->m_DepthBias);
    } else {
      ++seen["body"];
      EXPECT_TRUE(environment);
      EXPECT_FALSE(part->m_bAmbientEnabled);
      EXPECT_FALSE(inQueue(app.m_CarRenderQueue, part));
    }
  }
  for (const char* kind : {"glass", "light", "beam", "shadow", "body"}) EXPECT_GT(seen[kind], 0) << kind;
  for (const char* name : {"SpecularGlass", "CarBeam", "BlobShadow"})
    EXPECT_EQ(std::string::npos, MainLog->m_strText.find(std::string("FAILED to find suitable effect \"") + name))
        << name;

  // The shadows' depth bias follows its tuning value.
  app.m_Tuning.OnValueChanged("Car.Shadows.DepthBias", -0.002f);
  for (GeomObject* part : FindGeomObjects(app.m_pMainScene, ".*_shadow_.*_CarClone(Static)?_[0-9]+"))
    EXPECT_EQ(BitsFromFloat(-0.002f), part->m_DepthBias) << part->GetName();
}

// With the shadow camera the sample town's water gets its highlight layer,
// a shadow receiver whose effect is found.
TEST_F(TownCars, SampleTownWaterHighlightLoadsCleanly) {
  const std::string cameras = ReadTownFile("Cameras.SSS");
  ASSERT_FALSE(cameras.empty());
  // Has to happen before LoadWith, which loads the scene.
  WriteFile("Cameras.SSS", cameras);
  PresetTownApp& app = LoadWith({});
  ASSERT_TRUE(app.m_bDepthShadows);
  ASSERT_NE(nullptr, app.m_pWaterSpecular);
  EXPECT_EQ("Water_01_spec", app.m_pWaterSpecular->GetName());
  Material* material = app.m_pWaterSpecular->m_Meshes[0]->GetMaterial();
  ASSERT_NE(nullptr, material->GetTechnique()) << Log();
  EXPECT_EQ("ProjectionDepthShadows_WaterSpec", material->m_Effect.m_Name);
  // One frame draws it after the water surface.
  app.m_pd3dDevice->BeginScene();
  app.UpdateAndRender();
  app.m_pd3dDevice->EndScene();
  // The log is read after the frame, so messages from loading and from drawing are both searched.
  std::istringstream log(Log());
  for (std::string line; std::getline(log, line);)
    EXPECT_FALSE(line.find("FAILED") != std::string::npos && line.find("Water") != std::string::npos) << line;
}

TEST_F(TownCars, EnginesFollowSpeedAndHornsKeepTheirGap) {
  disableSound_ = 0;
  // A probability of 1 takes chance out of the horns, and the gap of 1000 is far longer than the
  // test runs.
  Calvorda& app = LoadWith({{"Sounds.CarBeep.MinBeepDuration", 1000.0f}, {"Sounds.CarBeep.Probability", 1.0f}});
  ASSERT_TRUE(app.m_bSoundActive);
  ASSERT_EQ(4u, app.m_HornSounds.items.size());
  ASSERT_FALSE(app.m_CarSystem.cars.empty());
  for (const auto& car : app.m_CarSystem.cars) {
    ASSERT_NE(nullptr, car->engineSound);
    ASSERT_NE(nullptr, car->engineSound->m_pDSBuffer);
    EXPECT_GE(car->engineFrequencyBase, 25000.0f * 0.999f);
    EXPECT_LE(car->engineFrequencyBase, 30000.0f * 1.001f);
  }

  // The engine's pitch follows the car's speed.
  Car& car = *app.m_CarSystem.cars[0];
  auto route = app.m_CarSystem.routes[0];
  car.SetPath(route);
  car.engineFrequencyBase = 20000.0f;
  car.engineFrequencySpan = 20000.0f;
  DWORD previous = 0;
  for (float fraction : {0.0f, 0.5f, 1.0f}) {
    car.speed = car.maxSpeed * fraction;
    // Both arguments are 0, so the speed set above is what the pitch is worked out from: at half
    // speed 20000 + 20000 * 0.5 = 30000.
    app.m_CarSystem.Update(0.0f, 0.0f);
    DWORD frequency = 0;
    car.engineSound->m_pDSBuffer->GetFrequency(&frequency);
    EXPECT_NEAR(20000.0f + 20000.0f * fraction, static_cast<float>(frequency), 2.0f) << fraction;
    EXPECT_GE(frequency, previous);
    previous = frequency;
  }

  // No horn within the gap after loading; once the gap has passed, one horn
  // plays, and then none until the gap has passed again.
  auto playing = [&] {
    int n = 0;
    for (SoundObject* horn : app.m_HornSounds.items) n += horn->IsPlaying();
    return n;
  };
  app.UpdateCarBeeps(0, car.engineSound);
  EXPECT_EQ(0, playing());
  // Moves the last horn 2000 seconds back at 10,000,000 ticks a second, twice the gap set above.
  // The product, 20,000,000,000, needs the 64-bit type.
  app.m_LastHornTimes[0] -= static_cast<int64_t>(2000.0 * 10000000.0);
  app.UpdateCarBeeps(0, car.engineSound);
  EXPECT_EQ(1, playing());
  // Silences the horn just started, so a count of 0 below shows that no new one began.
  for (SoundObject* horn : app.m_HornSounds.items) horn->Stop();
  app.UpdateCarBeeps(0, car.engineSound);
  EXPECT_EQ(0, playing());
}

}  // namespace
}  // namespace TownTest
