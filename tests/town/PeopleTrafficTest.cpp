// The people of the sample town under the shipped scripts: the populations,
// their dressing, and their crossings with the cars.
#include <algorithm>
#include <map>
#include <set>

#include <Engine/Technique.h>

#include "Car.h"
#include "CarPath.h"
#include "Crosswalk.h"
#include "LuaProxy.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "RenderQueue.h"
#include "SampleTownSupport.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace TownTest {
namespace {

// Runs the shipped population scripts over the sample town and checks what they leave behind: the
// dressed people, their skins, their part in the traffic and the doors that watch them. The
// fixture writes the people's pack beside the sample town, loads both, and gives access to a
// population's units and its Lua state. The free helpers below find a person's head modifier, skin
// materials and light limit. Each test loads first, then reads the loaded state or steps it with
// frames, car updates and script messages. Both suite names are aliases of this one fixture.
class SampleTownPeople : public SampleTownFixture {
 protected:
  void SetUp() override {
    SampleTownFixture::SetUp();
    // The counts are static and outlive a test, so they are cleared before the town loads;
    // otherwise a unit's name could depend on the tests run earlier.
    UnitManager::s_UnitNameCounts.clear();
  }
  TownApp& LoadPeopledTown() {
    // The pack has to be on disk before LoadSampleTown runs. An empty read is reported but does
    // not stop the load, because a fatal assertion cannot be used in a function that returns a
    // value.
    const std::string units = ReadTownFile("Units.SSS");
    EXPECT_FALSE(units.empty());
    WriteFile("Units.SSS", units);
    return LoadSampleTown();
  }
  // Copies the unit pointers without the null entries. A null controller or one without a manager
  // gives an empty list, so loops over it do nothing and callers must check for emptiness
  // themselves.
  static std::vector<CUnit*> Units(UnitController* controller) {
    std::vector<CUnit*> units;
    if (controller && controller->m_pManager)
      for (CUnit* unit : controller->m_pManager->m_Units)
        if (unit) units.push_back(unit);
    return units;
  }
  // Runs a chunk in a population's script state; the error text or "".
  static std::string Run(UnitController* controller, const std::string& chunk) {
    lua_State* L = controller->m_pLuaState;
    if (luaL_dostring(L, chunk.c_str()) == 0) return "";
    // On failure Lua leaves the message on the stack. It is copied before the pop, since the
    // pointer from lua_tostring is only good while the value stays there.
    const std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  }
};

using PeopleSetupSampleTown = SampleTownPeople;
using PeopleTraffic = SampleTownPeople;

// The people system's own error lines (script lines logged with "LUA: "
// are the scripts' messages).
bool ScriptErrorLogged(const std::string& log) {
  // A plain, case-sensitive search of the whole log: one of these texts anywhere, even inside a
  // longer line, counts as an error.
  for (const char* text : {"Error in", "Units Error", "Error while", "<<<---", "failed :", "Bad parameter"})
    if (log.find(text) != std::string::npos) return true;
  return false;
}

// The last "...viewdirection_dummy..." below a person's root, in the
// descendants' order.
Object* ViewDummy(CUnit* unit) {
  // Each match overwrites the one before, so the search runs to the end and the last dummy visited
  // wins. It stays null when the person has none.
  Object* found = nullptr;
  unit->m_pRootDummy->ForEachDescendant([&](Object* node) {
    if (node->GetName().find("viewdirection_dummy") != std::string::npos) found = node;
  });
  return found;
}

// The modifier hangs on the dummy's parent but names the dummy as its head, so both are checked. A
// modifier made for another dummy under the same parent is passed over, and the result is null
// when nothing fits.
CameraAwareTargetedHeadRotationModifier* HeadModifier(CUnit* unit) {
  Object* dummy = ViewDummy(unit);
  if (!dummy || !dummy->m_pParent) return nullptr;
  for (ObjectModifier* modifier : dummy->m_pParent->m_Modifiers)
    if (auto* head = dynamic_cast<CameraAwareTargetedHeadRotationModifier*>(modifier))
      if (head->m_pHead == dummy) return head;
  return nullptr;
}

TEST_F(PeopleSetupSampleTown, EveryPopulationIsPeopledAndDressed) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  ASSERT_EQ(2u, app.m_EnclosedPeople.size());
  ASSERT_NE(nullptr, app.m_pSkaters);
  for (const auto& controller : app.m_People) EXPECT_TRUE(controller->m_bReady) << controller->m_ScriptName;
  EXPECT_FALSE(ScriptErrorLogged(Log())) << Log();
  EXPECT_GE(Units(app.m_pMainPeople).size(), 40u);
  for (UnitController* enclosed : app.m_EnclosedPeople) EXPECT_FALSE(Units(enclosed).empty());
  EXPECT_FALSE(Units(app.m_pSkaters).empty());
  // The station's walk surface is gone from the scene after set-up, while the helipad's stays.
  EXPECT_EQ(nullptr, app.m_pMainScene->GetObject("Unit_walk_station_01", Object::kNode));
  EXPECT_NE(nullptr, app.m_pMainScene->GetObject("Unit_walk_helipad_01", Object::kNode));

  // Gathered as plain Object pointers so the list can be compared directly with a modifier's
  // items; that comparison covers the order as well as the content.
  std::vector<Object*> targets;
  for (GeomObject* target : FindGeomObjects(app.m_pMainScene, ".*UnitTarget.*")) targets.push_back(target);
  // With no targets, walkers and skaters would both be expected to hold an empty list and the
  // check below would tell nothing.
  ASSERT_FALSE(targets.empty());
  EXPECT_TRUE(app.m_UnitDepthShadows.m_DynamicCasters.empty());
  const std::vector<UnitController*> all = {app.m_pMainPeople, app.m_EnclosedPeople[0], app.m_EnclosedPeople[1],
                                            app.m_pSkaters};
  for (UnitController* controller : all) {
    // Enclosed people count as walkers here; only the skaters are expected to have no targets to
    // look at.
    const bool walker = controller != app.m_pSkaters;
    for (CUnit* unit : Units(controller)) {
      // (The other populations' scripts turn their people themselves.)
      if (controller == app.m_pMainPeople) {
        // Half a turn about z, compared exactly.
        EXPECT_EQ(3.1415927f, unit->m_vUserAngles.z) << unit->m_Name;
      }
      CameraAwareTargetedHeadRotationModifier* head = HeadModifier(unit);
      ASSERT_NE(nullptr, head) << unit->m_Name;
      EXPECT_EQ(walker ? targets : std::vector<Object*>{}, head->m_Targets[1].items) << unit->m_Name;
      // Counts the parts checked, so a person without geometry fails instead of passing with
      // nothing examined.
      size_t meshes = 0;
      unit->m_pRootDummy->ForEachDescendant([&](Object* node) {
        if (node->GetType() != Object::kGeomObject) return;
        GeomObject* object = static_cast<GeomObject*>(node);
        for (int i = 0; i < object->GetPartCount(); ++i) {
          const RenderQueue& queue = app.m_LandscapeDepthShadows.m_DynamicCasters;
          EXPECT_NE(queue.end(), std::find(queue.begin(), queue.end(), object->GetPart(static_cast<unsigned>(i))))
              << object->GetName();
          EXPECT_EQ(1u, app.m_UnitDepthShadows.m_ReceiverBindings.count(
                            object->GetMesh(static_cast<unsigned>(i))->GetMaterial()))
              << object->GetName();
          ++meshes;
        }
      });
      EXPECT_GT(meshes, 0u) << unit->m_Name;
    }
  }
}

// The skin materials (the skinned mesh's) of a population's people.
std::vector<Material*> SkinMaterials(const std::vector<CUnit*>& units) {
  // Materials shared by several meshes are listed once for each mesh. Units without a skinned
  // object and meshes without a material are left out.
  std::vector<Material*> materials;
  for (CUnit* unit : units)
    if (unit->m_pGeomObject)
      for (Mesh* mesh : unit->m_pGeomObject->m_Meshes)
        if (mesh->m_pMaterial) materials.push_back(mesh->m_pMaterial);
  return materials;
}

// Gives -1 when the material has no technique or the technique lacks the variable. That differs
// from the limit set by the test, so it fails the walkers' check for equality but passes the
// skaters' check for difference.
float MaxLightStrength(Material* material) {
  Technique* technique = material->GetTechnique();
  if (!technique || !technique->HasVariable("MaxLightStrength")) return -1.0f;
  return technique->GetVariable("MaxLightStrength")->m_Vector.x;
}

// The scripts ask "DiffuseSkin"; the dressing turns every skin into a
// skinning receiver, which still takes the walkers' material tuning.
TEST_F(PeopleSetupSampleTown, TheWalkersSkinsTakeTheMaterialTuning) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  ASSERT_EQ(2u, app.m_EnclosedPeople.size());
  ASSERT_NE(nullptr, app.m_pSkaters);
  float* limit = app.m_Tuning.Get("Units.Material.MaxLightStrength", 2.0f);
  *limit = 0.75f;
  // Writing through the pointer from Get changes the stored value only; the links have to be
  // called to carry it to the materials.
  app.m_Tuning.CallLinks("Units.Material.MaxLightStrength");

  std::vector<CUnit*> walkers = Units(app.m_pMainPeople);
  for (UnitController* enclosed : app.m_EnclosedPeople)
    for (CUnit* unit : Units(enclosed)) walkers.push_back(unit);
  const std::vector<Material*> walkerSkins = SkinMaterials(walkers);
  const std::vector<Material*> skaterSkins = SkinMaterials(Units(app.m_pSkaters));
  ASSERT_FALSE(walkerSkins.empty());
  ASSERT_FALSE(skaterSkins.empty());
  for (Material* material : walkerSkins) {
    // The source template is still on record although the effect now in use is a skinning
    // receiver.
    EXPECT_EQ("DiffuseSkin", app.m_UnitDepthShadows.ReceiverSource(material)) << material->GetName();
    // A find result of 0 means the name starts with this prefix; a missing prefix gives npos or a
    // later position.
    EXPECT_EQ(0u, material->m_Effect.m_Name.find("ProjectionDepthShadows_Skinning_")) << material->GetName();
    // The skaters' script asks its skin template of the skins it was cloned
    // with; the walkers' keep their receiver templates all the same.
    EXPECT_EQ("ProjectionDepthShadows_Skinning_.*", material->m_Effect.m_EffectNameTemplate) << material->GetName();
    EXPECT_EQ(0.75f, MaxLightStrength(material)) << material->GetName();
  }
  // Skaters are cloned from walking models but draw with skins of their own.
  for (Material* material : skaterSkins) {
    // Compares pointers: a material shared with a walker would carry the walkers' limit over to
    // the skater.
    EXPECT_EQ(end(walkerSkins), std::find(begin(walkerSkins), end(walkerSkins), material)) << material->GetName();
    EXPECT_EQ("DiffuseSkin", app.m_UnitDepthShadows.ReceiverSource(material)) << material->GetName();
    EXPECT_EQ(0u, material->m_Effect.m_Name.find("ProjectionDepthShadows_Skinning_")) << material->GetName();
    EXPECT_NE(0.75f, MaxLightStrength(material)) << material->GetName();
  }
  EXPECT_EQ(std::string::npos, Log().find("FAILED to find suitable effect \"DiffuseSkin\"")) << Log();
}

// With depth shadows on, the people are drawn with their skinning receivers'
// shaders, the walkers' light limit in the pixel shader's register 10 (the
// skaters' is unset).
TEST_F(PeopleSetupSampleTown, VisiblePeopleAreDrawnWithTheirReceiversShaders) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  ASSERT_TRUE(app.m_bDepthShadows);
  *app.m_Tuning.Get("Units.Material.MaxLightStrength", 2.0f) = 1.5f;
  app.m_Tuning.CallLinks("Units.Material.MaxLightStrength");
  // These frames come before the draw log is cleared, so their draws are not counted.
  for (int i = 0; i < 30; ++i) Frame(app);

  std::vector<CUnit*> people = Units(app.m_pMainPeople);
  for (UnitController* enclosed : app.m_EnclosedPeople)
    for (CUnit* unit : Units(enclosed)) people.push_back(unit);
  std::set<IDirect3DVertexShader9*> walkerShaders;
  for (Material* material : SkinMaterials(people))
    if (Technique* technique = material->GetTechnique())
      for (const Pass& pass : technique->m_Passes)
        for (const Pass::VertexShaderEntry& entry : pass.m_VertexShaders) walkerShaders.insert(entry.shader);
  ASSERT_FALSE(walkerShaders.empty());
  // A null entry would match every draw made without a vertex shader, so it is taken out before
  // the log is filtered.
  walkerShaders.erase(nullptr);

  // Clearing here leaves exactly one rendered frame in the log.
  Platform::D3D9Testing::ClearDrawLog();
  app.m_pd3dDevice->BeginScene();
  app.RenderFrame();
  app.m_pd3dDevice->EndScene();
  // The skaters' draws share the shaders but not the limit.
  std::map<float, size_t> drawnByLimit;
  for (const Platform::D3D9Testing::DrawRecord& draw : Platform::D3D9Testing::DrawLog()) {
    if (!walkerShaders.count(draw.vertexShader)) continue;
    // The constants are floats, four to a register: register 10 covers indices 40 to 43, so at
    // least 44 must be present before index 40 is read.
    ASSERT_GE(draw.pixelShaderConstants.size(), 44u);
    ++drawnByLimit[draw.pixelShaderConstants[40]];
  }
  EXPECT_GT(drawnByLimit[1.5f], 0u);
  for (const auto& limit : drawnByLimit) EXPECT_TRUE(limit.first == 1.5f || limit.first == 0.0f) << limit.first;
}

TEST_F(PeopleTraffic, TheCrossingsListenToTheMainPeople) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  lua_Proxy* proxy = app.m_pMainPeople->m_pProxy;
  ASSERT_NE(nullptr, proxy);
  ASSERT_EQ(4u, app.m_CarSystem.crossings.size());
  for (size_t i = 0; i < 4; ++i) {
    const std::shared_ptr<Crosswalk>& crossing = app.m_CarSystem.crossings[i];
    ASSERT_FALSE(crossing->crossings.empty());
    // The names count from 1 and the vector from 0: index 2 must hold Crosswalk_03_01_in.
    EXPECT_EQ(FormatString("Crosswalk_%02u_01_in", unsigned(i + 1)), crossing->crossings[0].inMarker->GetName());
    EXPECT_EQ(proxy, crossing->proxy);
    // Exactly one entry: a crossing listed twice would still work as a listener but leave the list
    // in the wrong state.
    EXPECT_EQ(1, std::count(proxy->m_Listeners.begin(), proxy->m_Listeners.end(), crossing.get()));
  }
  ASSERT_NE(nullptr, app.m_CarSystem.trafficLight);
  // Shared pointers compare by address, so the light must hold the very same first two crossings,
  // not equal copies.
  EXPECT_EQ((std::vector<std::shared_ptr<Crosswalk>>{app.m_CarSystem.crossings[0], app.m_CarSystem.crossings[1]}),
            app.m_CarSystem.trafficLight->crosswalks);
  // Some route knows each crossing.
  for (const std::shared_ptr<Crosswalk>& crossing : app.m_CarSystem.crossings) {
    bool known = false;
    // Each route entry pairs a crossing with its distance along the route; one route with the
    // crossing is enough.
    for (const std::shared_ptr<CarPath>& route : app.m_CarSystem.routes)
      for (const auto& entry : route->crosswalks) known = known || entry.first == crossing;
    EXPECT_TRUE(known);
  }
}

TEST_F(PeopleTraffic, AScriptMessageOpensTheLightlessCrossingAndStopsACar) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  ASSERT_EQ(4u, app.m_CarSystem.crossings.size());
  std::shared_ptr<Crosswalk> third = app.m_CarSystem.crossings[2];
  ASSERT_EQ(1, third->mode);  // no light
  Crosswalk::Crossing& line = third->crossings[0];
  ASSERT_EQ("Crosswalk_03_01_in", line.inMarker->GetName());
  // Hidden before the message is sent, so that the message is tested without a visible person at
  // the marker.
  line.inMarker->SetVisible(false, true);
  EXPECT_EQ("", Run(app.m_pMainPeople, "Proxy:SendMessage('Crosswalk occupied: Crosswalk_03_01_in')"));
  // The message alone, with the crossing free for cars, only asks.
  EXPECT_TRUE(line.waiting);
  EXPECT_FALSE(line.occupied);
  EXPECT_FALSE(line.outMarker->IsVisible());
  // The script shows the person waiting; the next refresh lets them walk.
  line.inMarker->SetVisible(true, true);
  // Puts the next spawn far beyond the time stepped here, so no new car joins the test.
  app.m_CarSystem.nextSpawnTime = 1e9;
  std::shared_ptr<CarPath> route;
  float at = 0.0f;
  // Takes the first route that meets the crossing more than 30 units along, which leaves room to
  // place a car before it.
  for (const std::shared_ptr<CarPath>& candidate : app.m_CarSystem.routes)
    for (const auto& entry : candidate->crosswalks)
      if (!route && entry.first == third && entry.second > 30.0f) route = candidate, at = entry.second;
  ASSERT_NE(nullptr, route);
  // A car within its stopping distance of the crossing (past the 3 units
  // kept before it).
  std::shared_ptr<Car> car = app.m_CarSystem.cars[0];
  car->SetPath(route);
  car->SetState(Driving);
  car->speed = 8.0f;
  // The braking distance v * v / (2 * a) with 5% added. At speed 8 and a deceleration of 4, for
  // example, that is 1.05 * 64 / 8 = 8.4 units.
  const float stopping = 1.05f * car->speed * car->speed / (2.0f * car->stopDeceleration);
  ASSERT_GT(at, 3.0f + stopping);
  // Half a stopping distance short of the point 3 units before the crossing. With the crossing at
  // 40 and a stopping distance of 8.4, the car stands at 40 - 3 - 4.2 = 32.8.
  car->distance = at - 3.0f - 0.5f * stopping;
  // One short step has to do both: turn the waiting person into an occupied crossing and make the
  // car react to it.
  app.m_CarSystem.Update(0.01f, 0.01f);
  EXPECT_TRUE(line.occupied);
  EXPECT_FALSE(line.waiting);
  EXPECT_TRUE(line.outMarker->IsVisible());
  EXPECT_EQ(Braking, car->state);
  EXPECT_EQ(third, car->crosswalk);
  // Released: the crossing is free for cars again.
  EXPECT_EQ("", Run(app.m_pMainPeople, "Proxy:SendMessage('Crosswalk released: Crosswalk_03_01_in')"));
  // The marker is hidden as well as the release sent, so nobody appears to be waiting when the
  // next update refreshes the crossing.
  line.inMarker->SetVisible(false, true);
  app.m_CarSystem.Update(0.01f, 0.01f);
  EXPECT_FALSE(line.occupied);
  EXPECT_FALSE(line.outMarker->IsVisible());
}

TEST_F(PeopleTraffic, CrossingsGoneBeforeTheProxyLeaveItsList) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  lua_Proxy* proxy = app.m_pMainPeople->m_pProxy;
  const size_t listening = proxy->m_Listeners.size();
  // A second car system on the same scene and proxy adds four listeners of its own, which can be
  // destroyed while the proxy lives on.
  auto cars = std::make_unique<CarSystem>();
  cars->scene = app.m_pMainScene;
  cars->InitCrossings(proxy);
  ASSERT_EQ(4u, cars->crossings.size());
  EXPECT_EQ(listening + 4, proxy->m_Listeners.size());
  // Destroying the system must take its crossings off the proxy's list, or the next message would
  // reach freed objects.
  cars.reset();
  EXPECT_EQ(listening, proxy->m_Listeners.size());
  // The message reaches the town's crossings only, and nothing freed.
  EXPECT_EQ("", Run(app.m_pMainPeople, "Proxy:SendMessage('Crosswalk occupied: Crosswalk_04_01_in')"));
  EXPECT_TRUE(app.m_CarSystem.crossings[3]->crossings[0].waiting);
  // The town's release does the same before the people go.
  app.ReleaseSceneObjects();
  for (const std::shared_ptr<Crosswalk>& crossing : app.m_CarSystem.crossings) EXPECT_EQ(nullptr, crossing->proxy);
}

TEST_F(PeopleTraffic, TheDoorsWatchTheirPeople) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  UnitController* station = FindUnitController(app.m_EnclosedPeople, "Unit_walk_station_01.bin");
  ASSERT_NE(nullptr, station);
  AutomaticDoorsForUnits<CUnit>* store = nullptr;
  size_t storeGroups = 0, stationGroups = 0;
  for (const std::unique_ptr<AutomaticDoors>& doors : app.m_Doors) {
    // Door groups that do not watch units fail the cast and are skipped.
    auto* forUnits = dynamic_cast<AutomaticDoorsForUnits<CUnit>*>(doors.get());
    if (!forUnits) continue;
    // Compares the address of the manager's own vector, not its contents: the doors point at the
    // live list of units.
    if (forUnits->m_pUnits == &app.m_pMainPeople->m_pManager->m_Units) {
      ++storeGroups;
      if (!store) store = forUnits;
    } else {
      // Any group watching units other than the main people must belong to the station; one tied
      // to the helipad or the skaters would fail here.
      EXPECT_EQ(&station->m_pManager->m_Units, forUnits->m_pUnits);
      ++stationGroups;
    }
  }
  EXPECT_GT(storeGroups, 0u);
  EXPECT_GT(stationGroups, 0u);
  ASSERT_NE(nullptr, store);
  // A walker reaching the first store door opens it.
  ASSERT_EQ(int(AutomaticDoors::Closed), store->m_nState);
  // The helper copies only the list, so writing through its pointer moves the real walker.
  Units(app.m_pMainPeople)[0]->m_vPosition = store->m_Centre;
  app.UpdateDoors();
  // Any state but Closed will do, since a single update need not open the door fully.
  EXPECT_NE(int(AutomaticDoors::Closed), store->m_nState);
}

TEST_F(PeopleTraffic, WalkersCrossAtTheLightOnlyWhileTheCarsHaveRed) {
  TownApp& app = LoadPeopledTown();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  ASSERT_NE(nullptr, app.m_CarSystem.trafficLight);
  const TrafficLight& light = *app.m_CarSystem.trafficLight;
  // A walker steps onto a crossing of the light only in its people's phase;
  // 90 s of frames of 1/20 s.
  GetGlobalTimer()->SetSpeed(1.0f / 20.0f);
  // Keyed by the address of each line, with false as the value for a line not seen before, so one
  // already occupied at first sight counts as a new crossing.
  std::map<const Crosswalk::Crossing*, bool> was;
  int crossings = 0;
  for (int frame = 0; frame < 20 * 90; ++frame) {
    Frame(app);
    for (const std::shared_ptr<Crosswalk>& crossing : light.crosswalks)
      for (const Crosswalk::Crossing& line : crossing->crossings) {
        // Looks only at the change from free to occupied. A walker still on the crossing when the
        // phase ends is no failure; only stepping on is checked.
        if (line.occupied && !was[&line]) {
          ++crossings;
          EXPECT_EQ(3, crossing->mode) << "frame " << frame;
        }
        was[&line] = line.occupied;
      }
  }
  // Without at least one walker stepping on, the phase check above would never have run.
  EXPECT_GT(crossings, 0);
  std::printf("walkers onto the light's crossings: %d\n", crossings);
}

}  // namespace
}  // namespace TownTest
