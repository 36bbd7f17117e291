// The people's set-up on small packs with scripts of the tests' own: which
// populations exist, how each person is dressed, their tuning links and
// their frame steps.
#include <algorithm>
#include <functional>

#include "Material.h"
#include "Mesh.h"
#include "RegularNet.h"
#include "RenderQueue.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

#include "TownTestSupport.h"

namespace TownTest {
namespace {

// Every hook a population script has, each logging "<what> <tag>"; the
// manager's Init adds the units listed (dummy "<m>_dummy", mesh "<m>").
std::string PeopleScript(const std::string& tag, const std::string& addUnits) {
  return "function lua_Proxy:Init() end\n"
         "function lua_Proxy:Render() _ToLog('render " + tag + "') end\n"
         "function lua_Proxy:CameraChanged() _ToLog('cut " + tag + "') end\n"
         "function Unit:Idle() while true do _ToLog('update " + tag + "') coroutine.yield() end end\n"
         "function UnitManager:Init()\n" + addUnits + "end\n";
}

std::string AddUnits(std::initializer_list<const char*> models) {
  std::string text;
  for (const char* m : models)
    text += std::string("  Manager:AddUnit('") + m + "_dummy', '" + m + "', '" + m + "', 'Idle')\n";
  return text;
}

// The log's lines that begin with one of the hooks' words, in order.
std::vector<std::string> HookLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    // After the time stamp, when the log has one.
    std::string line = log.substr(start, end - start);
    const size_t stamp = line.find(" - ");
    if (stamp != std::string::npos) line = line.substr(stamp + 3);
    for (const char* word : {"update ", "render ", "cut "})
      if (line.compare(0, strlen(word), word) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

D3DCOLOR Ambient(float r, float g, float b) {
  auto byte = [](float v) -> D3DCOLOR { return v >= 1.0f ? 255 : v > 0.0f ? D3DCOLOR(int(v * 255.0f + 0.5f)) : 0; };
  return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

class PeopleSetup : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    savedPath_ = UseAltPathFinding;
    savedCollision_ = UseAltCollision;
    // Unit names count over the process; each test starts its own town.
    UnitManager::s_UnitNameCounts.clear();
  }
  void TearDown() override {
    TownFixture::TearDown();
    UseAltPathFinding = savedPath_;
    UseAltCollision = savedCollision_;
  }

  // A person "<m>": root "<m>_dummy" over its mesh "<m>" (with a hat under
  // it) and a head node holding "<m>_viewdirection_dummy".
  static void AddPerson(ScenePack::Scene& pack, const std::string& m, float x, bool viewDummy = true) {
    AddNodeAt(pack, m + "_dummy", x, 0, 0);
    PackWriter::AddMaterial(pack, m + "_skin", {0.5f, 0.5f, 0.5f, 1});
    PackWriter::AddMesh(PackWriter::AddNode(pack, m, m + "_dummy"), 0, m + "_skin", D3DFVF_XYZ, 3, {0, 1, 2});
    PackWriter::AddMesh(PackWriter::AddNode(pack, m + "_hat", m), 0, m + "_skin", D3DFVF_XYZ, 3, {0, 1, 2});
    PackWriter::AddNode(pack, m + "_head", m + "_dummy");
    if (viewDummy) PackWriter::AddNode(pack, m + "_viewdirection_dummy", m + "_head");
  }

  // The town: the walk surfaces asked for, two unit targets and a node that
  // only looks like one; the people: walkers W1, W2, Twin (two view dummies)
  // and Bare (none), H1 on the helipad, S1 at the station, skater K1.
  void WriteTown(std::initializer_list<const char*> surfaces) {
    ScenePack::Scene town;
    PackWriter::AddMaterial(town, "Walk", {1, 1, 1, 1});
    for (const char* surface : surfaces)
      PackWriter::AddMesh(PackWriter::AddNode(town, surface, ""), 0, "Walk", D3DFVF_XYZ, 3, {0, 1, 2});
    AddNodeAt(town, "Square_UnitTarget_02", 5, 5, 0);
    AddNodeAt(town, "Square_UnitTarget_01", -5, 5, 0);
    AddNodeAt(town, "UnitTarget", 0, 9, 0);
    AddNodeAt(town, "Unittarget_03", 0, 7, 0);
    WritePack("Calvorda.SSS", town);

    ScenePack::Scene units;
    for (const char* m : {"W1", "W2", "H1", "S1", "K1"}) AddPerson(units, m, 1.0f);
    AddPerson(units, "Bare", 2.0f, false);
    // Twin: its root's children are the neck, a view dummy and the mesh; the
    // neck holds the later view dummy in descendant order.
    AddNodeAt(units, "Twin_dummy", 3, 0, 0);
    PackWriter::AddNode(units, "Twin_neck", "Twin_dummy");
    PackWriter::AddNode(units, "Twin_b_viewdirection_dummy", "Twin_dummy");
    PackWriter::AddMaterial(units, "Twin_skin", {0.5f, 0.5f, 0.5f, 1});
    PackWriter::AddMesh(PackWriter::AddNode(units, "Twin", "Twin_dummy"), 0, "Twin_skin", D3DFVF_XYZ, 3, {0, 1, 2});
    PackWriter::AddNode(units, "Twin_a_viewdirection_dummy", "Twin_neck");
    WritePack("Units.SSS", units);

    WriteFile("Units.lua", PeopleScript("main", "  WidthCells = 2 HeightCells = 2\n" +
                                                    AddUnits({"W1", "W2", "Twin", "Bare"})));
    WriteFile("EnclosedUnits.lua",
              PeopleScript("enclosed", "  WidthCells = 2 HeightCells = 2\n"
                                       "  if UnitSurface == 'Unit_walk_helipad_01' then\n" +
                                           AddUnits({"H1"}) + "  else\n" + AddUnits({"S1"}) + "  end\n"));
    WriteFile("IceRink.lua", PeopleScript("skaters", AddUnits({"K1"})));
  }

  // Load with a change to the application before its device loads the town.
  TownApp& LoadWith(const std::function<void(TownApp&)>& before) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "DisableSound", "2: 1",
                       true);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "DisableMusic", "2: 1",
                       true);
    app_.reset();
    app_.reset(new TownApp());
    before(*app_);
    EXPECT_EQ(S_OK, app_->CreateDevice());
    return *app_;
  }

  static std::vector<CUnit*> Units(UnitController* controller) {
    return controller && controller->m_pManager ? controller->m_pManager->m_Units : std::vector<CUnit*>{};
  }
  CUnit* Unit(UnitController* controller, const std::string& name) {
    for (CUnit* unit : Units(controller))
      if (unit && unit->m_Name == name) return unit;
    return nullptr;
  }
  Object* Node(const std::string& name) { return app_->m_pMainScene->GetObject(name, Object::kNode); }
  static std::vector<CameraAwareTargetedHeadRotationModifier*> HeadModifiers(Object* node) {
    std::vector<CameraAwareTargetedHeadRotationModifier*> found;
    for (ObjectModifier* modifier : node->m_Modifiers)
      if (auto* head = dynamic_cast<CameraAwareTargetedHeadRotationModifier*>(modifier)) found.push_back(head);
    return found;
  }
  // Every geometry object of a person that has meshes.
  static std::vector<GeomObject*> Geometry(CUnit* unit) {
    std::vector<GeomObject*> found;
    unit->m_pRootDummy->ForEachDescendant([&](Object* node) {
      if (node->GetType() == Object::kGeomObject && static_cast<GeomObject*>(node)->GetNumMeshes() > 0)
        found.push_back(static_cast<GeomObject*>(node));
    });
    return found;
  }
  static bool InQueue(const RenderQueue& queue, GeomObject* object) {
    for (int i = 0; i < object->GetPartCount(); ++i)
      if (std::find(queue.begin(), queue.end(), object->GetPart(static_cast<unsigned>(i))) == queue.end()) return false;
    return object->GetPartCount() > 0;
  }

  bool savedPath_ = false;
  bool savedCollision_ = false;
};

TEST_F(PeopleSetup, WithoutTheMainSurfaceOnlyTheSkatersAppear) {
  WriteTown({"Unit_walk_helipad_01", "Unit_walk_station_01"});
  TownApp& app = Load();
  EXPECT_NE(nullptr, Node("W1_dummy"));  // the pack is loaded all the same
  EXPECT_EQ(nullptr, app.m_pMainPeople);
  EXPECT_TRUE(app.m_EnclosedPeople.empty());
  EXPECT_TRUE(app.m_CarSystem.crossings.empty());
  EXPECT_NE(nullptr, Node("Unit_walk_station_01"));
  ASSERT_NE(nullptr, app.m_pSkaters);
  EXPECT_FALSE(app.m_pSkaters->m_bUseWalkSurface);
  CUnit* skater = Unit(app.m_pSkaters, "K1");
  ASSERT_NE(nullptr, skater);
  EXPECT_EQ(Ambient(0.4272015f, 0.5103701f, 0.7426322f), skater->m_pGeomObject->m_AmbientColor);
  app.SetTuning("Units.Skaters.Ambient.g", 0.5f);
  EXPECT_EQ(Ambient(0.4272015f, 0.5f, 0.7426322f), skater->m_pGeomObject->m_AmbientColor);
  // The skater is dressed (no targets); the algorithm keys are not linked.
  ASSERT_EQ(1u, HeadModifiers(Node("K1_head")).size());
  EXPECT_TRUE(HeadModifiers(Node("K1_head"))[0]->m_Targets[1].items.empty());
  UseAltPathFinding = false;
  UseAltCollision = true;
  app.SetTuning("Units.UseAltPathFindingAlgorithm", 1.0f);
  app.SetTuning("Units.UseAltCollisionAlgorithm", 0.0f);
  EXPECT_FALSE(UseAltPathFinding);
  EXPECT_TRUE(UseAltCollision);
  // No main controller: no population is stepped, the skaters neither.
  MainLog->m_strText.clear();
  app.UpdatePeople();
  EXPECT_TRUE(HookLines(Log()).empty());
}

TEST_F(PeopleSetup, ThePeopleSwitchOffLoadsOnlyThePack) {
  WriteTown({"Unit_walk_01", "Unit_walk_helipad_01", "Unit_walk_station_01"});
  TownApp& app = LoadWith([](TownApp& town) { town.m_bShowPeople = false; });
  EXPECT_NE(nullptr, Node("W1_dummy"));
  EXPECT_EQ(nullptr, app.m_pMainPeople);
  EXPECT_TRUE(app.m_EnclosedPeople.empty());
  EXPECT_NE(nullptr, Node("Unit_walk_station_01"));
  // The skaters do not ask for the switch.
  EXPECT_EQ(1u, Units(app.m_pSkaters).size());
}

TEST_F(PeopleSetup, EveryPopulationIsDressed) {
  WriteTown({"Unit_walk_01", "Unit_walk_helipad_01", "Unit_walk_station_01"});
  TownApp& app = Load();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  ASSERT_EQ(2u, app.m_EnclosedPeople.size());
  EXPECT_EQ("Unit_walk_helipad_01.bin", app.m_EnclosedPeople[0]->m_SurfaceFileName);
  EXPECT_EQ("Unit_walk_station_01.bin", app.m_EnclosedPeople[1]->m_SurfaceFileName);
  EXPECT_EQ(4u, Units(app.m_pMainPeople).size());
  ASSERT_NE(nullptr, Unit(app.m_EnclosedPeople[0], "H1"));
  ASSERT_NE(nullptr, Unit(app.m_EnclosedPeople[1], "S1"));
  ASSERT_NE(nullptr, Unit(app.m_pSkaters, "K1"));

  // The station's surface left the scene; the others stay.
  EXPECT_EQ(nullptr, Node("Unit_walk_station_01"));
  EXPECT_NE(nullptr, Node("Unit_walk_helipad_01"));
  EXPECT_NE(nullptr, Node("Unit_walk_01"));

  // Main walkers face about; the others keep their turn.
  for (CUnit* unit : Units(app.m_pMainPeople)) EXPECT_EQ(3.1415927f, unit->m_vUserAngles.z) << unit->m_Name;
  for (UnitController* other : {app.m_EnclosedPeople[0], app.m_EnclosedPeople[1], app.m_pSkaters})
    for (CUnit* unit : Units(other)) EXPECT_EQ(0.0f, unit->m_vUserAngles.z) << unit->m_Name;

  // One head modifier a person with a view dummy, on the dummy's parent; the
  // walkers look at the targets (whole-name matches, name order) in group 1.
  const std::vector<Object*> targets = {Node("Square_UnitTarget_01"), Node("Square_UnitTarget_02"),
                                        Node("UnitTarget")};
  for (const char* m : {"W1", "W2", "H1", "S1", "K1"}) {
    const auto modifiers = HeadModifiers(Node(std::string(m) + "_head"));
    ASSERT_EQ(1u, modifiers.size()) << m;
    EXPECT_EQ(Node(std::string(m) + "_viewdirection_dummy"), modifiers[0]->m_pHead) << m;
    EXPECT_EQ(std::string(m) == "K1" ? std::vector<Object*>{} : targets, modifiers[0]->m_Targets[1].items) << m;
    EXPECT_TRUE(modifiers[0]->m_Targets[0].items.empty());
    EXPECT_TRUE(modifiers[0]->m_Targets[2].items.empty());
    EXPECT_TRUE(HeadModifiers(Node(std::string(m) + "_dummy")).empty()) << m;
  }
  // Twin: the later dummy in descendant order is the neck's child.
  const auto twin = HeadModifiers(Node("Twin_neck"));
  ASSERT_EQ(1u, twin.size());
  EXPECT_EQ(Node("Twin_a_viewdirection_dummy"), twin[0]->m_pHead);
  EXPECT_TRUE(HeadModifiers(Node("Twin_dummy")).empty());
  EXPECT_TRUE(HeadModifiers(Node("Bare_head")).empty());
  EXPECT_EQ(6u, app.m_HeadModifiers.size());
  // One set of keys drives every head.
  app.SetTuning("Units.HeadRotation.CameraTrackingProbability", 0.7f);
  for (const auto& modifier : app.m_HeadModifiers) EXPECT_EQ(0.7f, modifier->m_fCameraTrackingProbability);

  // Shadows: every geometry object of every person receives the units'
  // shadows and casts onto the landscape; the units' own dynamic queue was
  // emptied at the end of loading. Only main walkers are shadowed by volumes.
  EXPECT_TRUE(app.m_UnitDepthShadows.m_DynamicCasters.empty());
  std::set<GeomObject*> shadowed;
  for (const auto& object : app.m_UnitShadowVolumes.m_ShadowedObjects) shadowed.insert(object->m_pGeometry);
  std::vector<UnitController*> all = {app.m_pMainPeople, app.m_EnclosedPeople[0], app.m_EnclosedPeople[1],
                                      app.m_pSkaters};
  for (UnitController* controller : all)
    for (CUnit* unit : Units(controller)) {
      const std::vector<GeomObject*> parts = Geometry(unit);
      EXPECT_EQ(unit->m_Name == "Twin" ? 1u : 2u, parts.size()) << unit->m_Name;
      for (GeomObject* object : parts) {
        EXPECT_TRUE(InQueue(app.m_LandscapeDepthShadows.m_DynamicCasters, object)) << object->GetName();
        EXPECT_EQ(1u, app.m_UnitDepthShadows.m_ReceiverBindings.count(object->GetMesh(0)->GetMaterial()))
            << object->GetName();
        EXPECT_EQ(controller == app.m_pMainPeople, shadowed.count(object) == 1) << object->GetName();
      }
    }
}

TEST_F(PeopleSetup, AmbientKeysColourTheirOwnPopulation) {
  WriteTown({"Unit_walk_01", "Unit_walk_helipad_01", "Unit_walk_station_01"});
  TownApp& app = Load();
  ASSERT_EQ(2u, app.m_EnclosedPeople.size());
  const D3DCOLOR helipad = Ambient(0.3196442f, 0.4114736f, 0.3977767f);
  const D3DCOLOR station = Ambient(0.4636670f, 0.3794867f, 0.3234716f);
  const D3DCOLOR skaters = Ambient(0.4272015f, 0.5103701f, 0.7426322f);
  app.SetTuning("Units.Ambient.g", 0.5f);
  for (CUnit* unit : Units(app.m_pMainPeople)) {
    EXPECT_TRUE(unit->m_pGeomObject->m_bAmbientEnabled);
    EXPECT_EQ(Ambient(0.3022837f, 0.5f, 0.4235294f), unit->m_pGeomObject->m_AmbientColor) << unit->m_Name;
    EXPECT_EQ(128u, (unit->m_pGeomObject->m_AmbientColor >> 8) & 0xFF);
  }
  // Only the skinned object, not its children.
  EXPECT_FALSE(app.m_pMainScene->GetGeomObject("W1_hat")->m_bAmbientEnabled);
  EXPECT_EQ(helipad, Unit(app.m_EnclosedPeople[0], "H1")->m_pGeomObject->m_AmbientColor);
  EXPECT_EQ(station, Unit(app.m_EnclosedPeople[1], "S1")->m_pGeomObject->m_AmbientColor);
  EXPECT_EQ(skaters, Unit(app.m_pSkaters, "K1")->m_pGeomObject->m_AmbientColor);
  // Bytes by the rounding rule, the ends clamped.
  const struct {
    float value;
    D3DCOLOR green;
  } cases[] = {{-0.2f, 0}, {0.0f, 0}, {0.001f, 0}, {0.002f, 1}, {0.5f, 128}, {0.999f, 255}, {1.0f, 255}, {7.0f, 255}};
  for (const auto& c : cases) {
    app.SetTuning("Units.People.Unit_walk_station_01.Ambient.g", c.value);
    EXPECT_EQ(c.green, (Unit(app.m_EnclosedPeople[1], "S1")->m_pGeomObject->m_AmbientColor >> 8) & 0xFF) << c.value;
    EXPECT_EQ(helipad, Unit(app.m_EnclosedPeople[0], "H1")->m_pGeomObject->m_AmbientColor);
  }
}

TEST_F(PeopleSetup, AlgorithmFlagsAreOnAboveATenth) {
  WriteTown({"Unit_walk_01"});
  TownApp& app = Load();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  const struct {
    float value;
    bool on;
  } cases[] = {{0.0f, false}, {0.1f, false}, {0.11f, true}, {1.0f, true}, {-1.0f, false}};
  for (const auto& c : cases) {
    UseAltPathFinding = !c.on;
    UseAltCollision = !c.on;
    app.SetTuning("Units.UseAltPathFindingAlgorithm", c.value);
    app.SetTuning("Units.UseAltCollisionAlgorithm", c.value);
    EXPECT_EQ(c.on, UseAltPathFinding) << c.value;
    EXPECT_EQ(c.on, UseAltCollision) << c.value;
  }
}

TEST_F(PeopleSetup, AMissingPathFindingKeyIsCreatedOn) {
  WriteTown({"Unit_walk_01"});
  UseAltPathFinding = false;
  TownApp& app = LoadWith([](TownApp& town) {
    town.m_Tuning.LoadControlFile();
    TuningControl::CBranch* units = town.m_Tuning.GetRoot().FindBranch("Units");
    ASSERT_NE(nullptr, units);
    units->m_Leaves.remove_if([](const auto& leaf) { return leaf.first == "UseAltPathFindingAlgorithm"; });
    ASSERT_FALSE(town.m_Tuning.Exists("Units.UseAltPathFindingAlgorithm"));
  });
  EXPECT_EQ(1.0f, *app.m_Tuning.Get("Units.UseAltPathFindingAlgorithm", 0.0f));
  EXPECT_TRUE(UseAltPathFinding);
}

TEST_F(PeopleSetup, FrameStepsAndCutsGoThroughEveryReadyPopulationInOrder) {
  WriteTown({"Unit_walk_01", "Unit_walk_helipad_01", "Unit_walk_station_01"});
  TownApp& app = Load();
  ASSERT_EQ(2u, app.m_EnclosedPeople.size());
  for (const auto& controller : app.m_People) ASSERT_TRUE(controller->m_bReady);
  MainLog->m_strText.clear();
  app.UpdatePeople();
  const std::vector<std::string> frame = {"update main",     "update main",     "update main", "update main",
                                          "render main",     "update enclosed", "render enclosed",
                                          "update enclosed", "render enclosed", "update skaters",
                                          "render skaters"};
  EXPECT_EQ(frame, HookLines(Log()));
  MainLog->m_strText.clear();
  app.OnPeopleCameraChanged();
  EXPECT_EQ((std::vector<std::string>{"cut main", "cut skaters", "cut enclosed", "cut enclosed"}), HookLines(Log()));
  // A population whose script state is not ready is left out.
  app.m_EnclosedPeople[0]->m_bReady = false;
  MainLog->m_strText.clear();
  app.UpdatePeople();
  const std::vector<std::string> fewer = HookLines(Log());
  EXPECT_EQ(1, std::count(fewer.begin(), fewer.end(), std::string("render enclosed")));
  EXPECT_EQ(frame.size() - 2, fewer.size());
}

TEST_F(PeopleSetup, AScriptErrorLeavesThePeopleMadeSoFar) {
  WriteTown({"Unit_walk_01"});
  WriteFile("Units.lua", PeopleScript("main", AddUnits({"W1"}) + "  error('broken')\n" + AddUnits({"W2"})));
  TownApp& app = Load();
  ASSERT_NE(nullptr, app.m_pMainPeople);
  EXPECT_FALSE(app.m_pMainPeople->m_bReady);
  ASSERT_EQ(1u, Units(app.m_pMainPeople).size());
  EXPECT_EQ(1u, HeadModifiers(Node("W1_head")).size());
  EXPECT_TRUE(HeadModifiers(Node("W2_head")).empty());
  // The frame skips the broken population and steps the others.
  MainLog->m_strText.clear();
  app.UpdatePeople();
  EXPECT_EQ((std::vector<std::string>{"update skaters", "render skaters"}), HookLines(Log()));
}

TEST_F(PeopleSetup, SkinTuningGoesToTheWalkersWholeTemplateOnly) {
  WriteTown({"Unit_walk_01", "Unit_walk_helipad_01", "Unit_walk_station_01"});
  TownApp& app = Load();
  ASSERT_EQ(2u, app.m_EnclosedPeople.size());
  Material* main = Unit(app.m_pMainPeople, "W1")->m_pGeomObject->GetMesh(0)->GetMaterial();
  Material* longer = Unit(app.m_pMainPeople, "W2")->m_pGeomObject->GetMesh(0)->GetMaterial();
  Material* enclosed = Unit(app.m_EnclosedPeople[1], "S1")->m_pGeomObject->GetMesh(0)->GetMaterial();
  Material* skater = Unit(app.m_pSkaters, "K1")->m_pGeomObject->GetMesh(0)->GetMaterial();
  for (Material* material : {main, enclosed, skater}) material->SetEffectNameTemplate("DiffuseSkin");
  longer->SetEffectNameTemplate("DiffuseSkinX");
  for (Material* material : {main, longer, enclosed, skater}) material->m_bDirty = true;
  app.BindPeopleSkinTuning();
  // A bound material chose its technique; the others were never looked at.
  EXPECT_FALSE(main->m_bDirty);
  EXPECT_FALSE(enclosed->m_bDirty);
  EXPECT_TRUE(longer->m_bDirty);
  EXPECT_TRUE(skater->m_bDirty);
}

TEST_F(PeopleSetup, ReleaseTakesThePeopleAndTheirLinksAway) {
  WriteTown({"Unit_walk_01", "Unit_walk_helipad_01", "Unit_walk_station_01"});
  TownApp& app = Load();
  Object* head = Node("W1_head");
  ASSERT_EQ(1u, HeadModifiers(head).size());
  app.ReleaseSceneObjects();
  EXPECT_EQ(nullptr, app.m_pMainPeople);
  EXPECT_EQ(nullptr, app.m_pSkaters);
  EXPECT_TRUE(app.m_People.empty());
  EXPECT_TRUE(head->m_Modifiers.empty());
  // The links reached freed controllers and modifiers otherwise.
  app.SetTuning("Units.Ambient.g", 0.3f);
  app.SetTuning("Units.Skaters.Ambient.g", 0.3f);
  app.SetTuning("Units.HeadRotation.CameraTrackingProbability", 0.3f);
}

}  // namespace
}  // namespace TownTest
