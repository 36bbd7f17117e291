// "EnclosedUnits.lua" on the synthetic town: the station's crowd with its
// points of interest, the helipad without any, three minutes of frames each.
#include <GeomObject.h>
#include <Engine/Technique.h>
#include <Material.h>
#include <Mesh.h>

#include <cmath>
#include <set>

#include "PopulationAreaSupport.h"

namespace {

// The surface name is also the key for the rest: it is part of the tuning names (see Prefix) and
// of the "Poi_<surface>_NN" dummies.
const char kStation[] = "Unit_walk_station_01";
const char kHelipad[] = "Unit_walk_helipad_01";

// Both areas, the station with three POIs (a fifth after a gap is never
// found), the helipad with none, and every person model.
ScenePack::Scene AreaTown() {
  ScenePack::Scene pack;
  // The two surfaces do not touch, so each controller has an area of its own.
  PopulationFixture::AddSurface(pack, kStation, 0, 0, 40, 12);
  PopulationFixture::AddSurface(pack, kHelipad, 100, 0, 115, 15);
  for (int n = 1; n <= 3; ++n)
    PopulationFixture::AddDummy(pack, "Poi_Unit_walk_station_01_0" + std::to_string(n),
                                D3DXVECTOR3(10.0f * n, 6, 0));
  PopulationFixture::AddDummy(pack, "Poi_Unit_walk_station_01_05", D3DXVECTOR3(35, 6, 0));
  PopulationFixture::AddPeople(pack);
  return pack;
}

// Loads both areas but starts no controller, so that a test can set the tuning first and have it
// in force when the people are made.
class PopulationScriptsEnclosed : public AreaPopulation {
 protected:
  void SetUp() override {
    AreaPopulation::SetUp();
    LoadTown(AreaTown());
  }

  static std::string Prefix(const char* surface) { return std::string("Units.People.") + surface + "."; }

  // Counts of the stops (waits), the stop clips and the POIs taken.
  static void Hook(UnitController& controller) {
    // Replaces Lua functions by wrappers that count and then call the original with the same
    // arguments, so the behaviour stays as it was. The counters are Lua globals, read back through
    // Number. Call it once, after StartEnclosed: the functions must exist, and a second call would
    // wrap the wrappers and count double. What happened during the start is not counted.
    ASSERT_EQ("", Run(controller, CrLf({"Waits, LookClips, Visits = 0, 0, 0",
                                        "local wait = Unit.Wait",
                                        "Unit.Wait = function(self, s) Waits = Waits + 1 return wait(self, s) end",
                                        "local start = Unit.StartUnblockedAnimationBlending",
                                        "Unit.StartUnblockedAnimationBlending = function(self, clip, ...)",
                                        "  if clip == 'Look1' or clip == 'Look2' then LookClips = LookClips + 1 end",
                                        "  return start(self, clip, ...)",
                                        "end",
                                        "local occupy = OccupyPOI",
                                        "OccupyPOI = function(poi, unit) Visits = Visits + 1 occupy(poi, unit) end"})));
  }
  static int Number(UnitController& controller, const std::string& expression) {
    // atoi drops a fraction and turns text that is not a number, such as "nil", into 0.
    return std::atoi(Eval(controller, expression).c_str());
  }
  // The names of the manager's people in the script's order.
  static std::vector<std::string> Names(UnitController& controller) {
    std::vector<std::string> names;
    const int count = Number(controller, "#units");
    // Lua arrays count from 1, so i runs up to and including the count.
    for (int i = 1; i <= count; ++i) names.push_back(Eval(controller, "units[" + std::to_string(i) + "]:GetName()"));
    return names;
  }
  static bool OnGridNode(const UnitController& controller, const D3DXVECTOR3& at) {
    // Compares x and y with a small tolerance and leaves the height out.
    for (const NetNode* node : controller.m_WalkSurface.m_Net.m_AllNodes)
      if (std::fabs(node->x - at.x) < 1e-3f && std::fabs(node->y - at.y) < 1e-3f) return true;
    return false;
  }
};

// Changes the head count while the town runs: ten people at the start, three from frame 1200, five
// from frame 2400, then on to frame 5400. The names in script order show who left and who came.
TEST_F(PopulationScriptsEnclosed, NumPeopleFollowsTheTuningLiveOldestLeaveFirst) {
  ASSERT_TRUE(StartEnclosed(*station_, kStation)) << Log();
  ASSERT_TRUE(StartEnclosed(*helipad_, kHelipad)) << Log();
  Hook(*station_);
  // Copied after both controllers have started, so it holds the POI lines of both.
  const std::string log = Log();
  for (const char* poi : {"01", "02", "03"})
    EXPECT_NE(std::string::npos, log.find(std::string("LUA: Adding POI Poi_Unit_walk_station_01_") + poi + "\n"));
  EXPECT_EQ(std::string::npos, log.find("Poi_Unit_walk_station_01_05"));
  EXPECT_EQ(3, Number(*station_, "#POIs"));
  EXPECT_EQ(0, Number(*helipad_, "#POIs"));

  const std::vector<std::string> first = Names(*station_);
  ASSERT_EQ(10u, first.size());
  EXPECT_EQ(10u, station_->m_pManager->m_Units.size());
  EXPECT_EQ(1u, helipad_->m_pManager->m_Units.size());

  int frame = 0;
  // `until` is a frame number counted from the start, not a length: run(2400) after run(1200)
  // plays 1200 more frames.
  auto run = [&](int until) {
    for (; frame < until; ++frame) Frame({station_.get(), helipad_.get()});
  };
  run(1200);
  // The fraction is cut off, not rounded: 3.7 leaves three people. The links called by SetTuning
  // apply the change at once, so the checks below need no frame in between.
  SetTuning(Prefix(kStation) + "NumPeople", 3.7f);
  const std::vector<std::string> three = Names(*station_);
  // The list runs from oldest to newest, so the last three of the first ten must be left, in the
  // same order.
  EXPECT_EQ(std::vector<std::string>(first.end() - 3, first.end()), three);
  EXPECT_EQ(3u, station_->m_pManager->m_Units.size());
  EXPECT_EQ("3", Eval(*station_, "numUnits"));
  // The other seven must be gone from the manager too, not just from the script's list.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(nullptr, station_->m_pManager->FindUnit(first[i])) << first[i];
  // A deleted person gives its POI back: every held POI belongs to someone alive.
  EXPECT_EQ("true", Eval(*station_, "(function() for _, p in ipairs(POIs) do "
                                    "if p.occupied and People[p.unit] == nil then return false end end "
                                    "return true end)()"));

  run(2400);
  SetTuning(Prefix(kStation) + "NumPeople", 5);
  const std::vector<std::string> five = Names(*station_);
  ASSERT_EQ(5u, five.size());
  // Those who stayed keep the front of the list and the newcomers follow at its end.
  EXPECT_EQ(three, std::vector<std::string>(five.begin(), five.begin() + 3));
  for (int i = 3; i < 5; ++i) {
    CUnit* added = station_->m_pManager->FindUnit(five[i]);
    ASSERT_NE(nullptr, added) << five[i];
    // Checked before another frame runs, while the newcomers still stand where they were put.
    EXPECT_TRUE(OnGridNode(*station_, added->m_vPosition)) << five[i];
  }

  // The helipad grows with copies of the pilot in his first material.
  SetTuning(Prefix(kHelipad) + "NumPeople", 3);
  ASSERT_EQ(3u, helipad_->m_pManager->m_Units.size());
  for (CUnit* unit : helipad_->m_pManager->m_Units) {
    SCOPED_TRACE(unit->m_Name);
    // A find result of 0 means "begins with", so the copies may carry endings of their own.
    EXPECT_EQ(0u, unit->m_Name.find("_Unit_teen_m_winter_01_05"));
    ASSERT_NE(nullptr, unit->m_pGeomObject);
    EXPECT_EQ(0u, unit->m_pGeomObject->GetName().find("Unit_teen_m_winter_01_05"));
    ASSERT_GT(unit->m_pGeomObject->GetNumMeshes(), 0u);
    Material* material = unit->m_pGeomObject->GetMesh(0)->m_pMaterial;
    ASSERT_NE(nullptr, material);
    EXPECT_EQ("Unit_teen_m_winter_01_05_01", material->GetName());
    EXPECT_TRUE(unit->m_pGeomObject->GetMesh(0)->m_bHardwareSkinning);
    EXPECT_EQ("DiffuseSkin", material->m_Effect.m_EffectNameTemplate);
    // The people's effect is chosen for the diffuse-mapped skin and compiles.
    Technique* technique = material->GetTechnique();
    ASSERT_NE(nullptr, technique);
    EXPECT_EQ("DiffuseSkin", material->m_Effect.GetName());
    EXPECT_TRUE(technique->HasVariable("BoneMatrices"));
  }

  // The tuned values stay in force for the remaining 3000 frames, and the counters cover the whole
  // run since Hook.
  run(kThreeMinutes);
  EXPECT_GT(Number(*station_, "Visits"), 5);
  EXPECT_GT(Number(*station_, "Waits"), 5);
  EXPECT_GT(Number(*station_, "LookClips"), 5);
  EXPECT_EQ(5u, station_->m_pManager->m_Units.size());
  // "POI(" occurs in the refusals of both OccupyPOI and ReleasePOI, but not in the "Adding POI"
  // lines of the start.
  EXPECT_EQ(std::string::npos, Log().find("POI(")) << "no POI was misused";
  // Comparing the joined text with "" makes a failure print the offending lines.
  EXPECT_EQ("", Joined(ErrorLines()));
}

// With a stay of 0.05 seconds the people go from POI to POI without waiting or playing a stop
// clip.
TEST_F(PopulationScriptsEnclosed, NobodyStopsWhenTheStayIsTunedBelowATenthOfASecond) {
  SetTuning(Prefix(kStation) + "StandTimeMin", 0.05f);
  SetTuning(Prefix(kStation) + "StandTimeMax", 0.05f);
  ASSERT_TRUE(StartEnclosed(*station_, kStation)) << Log();
  Hook(*station_);
  for (int frame = 0; frame < kThreeMinutes; ++frame) Frame({station_.get()});
  EXPECT_EQ(0, Number(*station_, "Waits"));
  EXPECT_EQ(0, Number(*station_, "LookClips"));
  // Shows that people kept walking, so the two zeros above do not come from a crowd that stood
  // still.
  EXPECT_GT(Number(*station_, "Visits"), 10);
  EXPECT_EQ("", Joined(ErrorLines()));
}

TEST_F(PopulationScriptsEnclosed, AnAreaWithoutPOIsWandersBetweenGridPositions) {
  SetTuning(Prefix(kHelipad) + "NumPeople", 3);
  SetTuning(Prefix(kHelipad) + "StandTimeMin", 1);
  SetTuning(Prefix(kHelipad) + "StandTimeMax", 2);
  ASSERT_TRUE(StartEnclosed(*helipad_, kHelipad)) << Log();
  // Records each target under the unit's name before passing the call on. The three numbers are
  // copied into a new table, so a later change to p cannot alter the record. Targets chosen during
  // the start are not in it.
  ASSERT_EQ("", Run(*helipad_, CrLf({"Targets = {}", "local go = Unit.GoToPath",
                                     "Unit.GoToPath = function(self, p)",
                                     "  local list = Targets[self:GetName()] or {}",
                                     "  list[#list + 1] = {p[1], p[2], p[3]}",
                                     "  Targets[self:GetName()] = list",
                                     "  return go(self, p)", "end"})));
  for (int frame = 0; frame < kThreeMinutes; ++frame) Frame({helipad_.get()});
  ASSERT_EQ(3u, helipad_->m_pManager->m_Units.size());
  for (CUnit* unit : helipad_->m_pManager->m_Units) {
    SCOPED_TRACE(unit->m_Name);
    // The name is pasted into a quoted Lua key and has to match what GetName returns in the
    // script.
    const std::string list = "Targets['" + unit->m_Name + "']";
    const int count = Number(*helipad_, "#" + list);
    EXPECT_GE(count, 3);
    // Holds each target once, so walking back and forth between two positions would give a size of
    // 2 and fail the check below.
    std::set<std::pair<float, float>> distinct;
    for (int i = 1; i <= count; ++i) {
      const std::string target = list + "[" + std::to_string(i) + "]";
      // The height is set to 0 because OnGridNode does not look at it.
      const D3DXVECTOR3 at(std::stof(Eval(*helipad_, target + "[1]")), std::stof(Eval(*helipad_, target + "[2]")), 0);
      EXPECT_TRUE(OnGridNode(*helipad_, at)) << at.x << ", " << at.y;
      distinct.insert({at.x, at.y});
    }
    EXPECT_GE(distinct.size(), 3u);
  }
  EXPECT_EQ(std::string::npos, Log().find("Adding POI"));
  EXPECT_EQ("", Joined(ErrorLines()));
}

// Occupy and release refuse misuse with their messages and change nothing.
TEST_F(PopulationScriptsEnclosed, MisusedPOIsAreLoggedAndLeftAsTheyWere) {
  SetTuning(Prefix(kStation) + "NumPeople", 2);
  ASSERT_TRUE(StartEnclosed(*station_, kStation)) << Log();
  // Stored as Lua globals, so they last from one Run to the next. No frame is played in this test,
  // so only the calls in the table touch the POI.
  ASSERT_EQ("", Run(*station_, "a, b, p = units[1], units[2], POIs[1]"));
  // The cases are one sequence, each starting from what the one before left: free, held by a,
  // still a after two refusals, free again. They cannot be reordered or run alone. A null message
  // means that the call must log nothing.
  struct Case {
    const char* call;
    const char* message;
    const char* holder;  // afterwards: "a", "b" or "nil"
  } cases[] = {
      {"ReleasePOI(p, a)", "LUA: ReleasePOI(Poi_Unit_walk_station_01_01): Not occupied.\n", "nil"},
      {"OccupyPOI(p, a)", nullptr, "a"},
      {"OccupyPOI(p, b)", "LUA: OccupyPOI(Poi_Unit_walk_station_01_01): Already occupied.\n", "a"},
      {"ReleasePOI(p, b)", "LUA: ReleasePOI(Poi_Unit_walk_station_01_01): Occupied by another unit.\n", "a"},
      {"ReleasePOI(p, a)", nullptr, "nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Empties the log so that it can be compared in full with this one call's message.
    TuningTest::ClearLog();
    ASSERT_EQ("", Run(*station_, c.call));
    EXPECT_EQ(c.message ? c.message : "", Log());
    const std::string holder = c.holder;
    EXPECT_EQ(holder == "nil" ? "false" : "true", Eval(*station_, "p.occupied"));
    // The holder's text is used as a Lua expression: the global a or b, or nil for a free POI. The
    // flag and the unit must agree after every call, refused or not.
    EXPECT_EQ("true", Eval(*station_, "p.unit == " + holder));
  }
}

}  // namespace
