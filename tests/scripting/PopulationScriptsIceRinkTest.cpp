// "IceRink.lua" on the synthetic town: lanes around the two skating dummies,
// the skaters and their far-away spares, three minutes of frames.
#include <Path.h>

#include <algorithm>
#include <set>

#include "PopulationAreaSupport.h"

namespace {

// Puts the two dummies 30 apart on the x axis and loads the people. StartRink is left to the
// tests, which may set the number of skaters before it.
class PopulationScriptsIceRink : public AreaPopulation {
 protected:
  void SetUp() override {
    AreaPopulation::SetUp();
    ScenePack::Scene pack;
    PopulationFixture::AddDummy(pack, "Skating_Dummy01", D3DXVECTOR3(0, 0, 0));
    PopulationFixture::AddDummy(pack, "Skating_Dummy02", D3DXVECTOR3(30, 0, 0));
    PopulationFixture::AddPeople(pack);
    LoadTown(pack);
  }

  std::string Rink(const std::string& expression) { return Eval(*rink_, expression); }
  int Number(const std::string& expression) { return std::atoi(Rink(expression).c_str()); }

  // Names of the skaters on lanes (not hidden).
  std::set<std::string> Visible() {
    // A sorted set, so that two moments can be compared whatever the script's order, and
    // set_difference can be used on them.
    std::set<std::string> names;
    const int count = Number("#Skaters");
    for (int i = 1; i <= count; ++i) {
      const std::string unit = "Skaters[" + std::to_string(i) + "]";
      // Number is the skater's lane; the spares on lane 100 are not below HiddenLine and drop out.
      if (Rink("SkateData[" + unit + "].Number < HiddenLine") == "true") names.insert(Rink(unit + ":GetName()"));
    }
    return names;
  }
  // Counts the Locked flags themselves, which gives a figure independent of the script's own
  // counter iNumStoppedSkaters.
  int Stopped() { return Number("(function() local n = 0 for _, d in pairs(SkateData) do if d.Locked then n = n + 1 end end return n end)()"); }
};

// Follows the default rink for three minutes with a camera change every ten seconds, and checks
// lanes, exchanges with the spares, lane changes and stops.
TEST_F(PopulationScriptsIceRink, FiveSkatersOnTheirLanesAndFiveSparesOnTheFarLane) {
  ASSERT_TRUE(StartRink()) << Log();
  lua_State* L = rink_->m_pLuaState;
  // Five skaters and five spares; the spares are units of the manager as well.
  ASSERT_EQ(10u, rink_->m_pManager->m_Units.size());
  for (const char* lane : {"Path1", "Path2", "Path3", "Path4", "Path5", "Path100"})
    EXPECT_NE(nullptr, rink_->m_pManager->GetCustomPath(lane)) << lane;
  EXPECT_EQ(nullptr, rink_->m_pManager->GetCustomPath("Path6"));
  EXPECT_EQ(5, Number("#AltUnits"));
  for (int lane = 1; lane <= 5; ++lane) EXPECT_NE("nil", Rink("SkaterOnLine(" + std::to_string(lane) + ")")) << lane;
  EXPECT_EQ(5u, Visible().size());
  for (int i = 1; i <= 5; ++i) EXPECT_EQ("100", Rink("SkateData[AltUnits[" + std::to_string(i) + "]].Number"));

  // Lane changes the skaters start themselves, and those made too close.
  ASSERT_EQ("", Run(*rink_, CrLf({"Changes, Close, Stops = 0, 0, 0", "local change = Unit.SkateChangeLine",
                                  "Unit.SkateChangeLine = function(self, line)",
                                  "  if not SkateData[self].LineChangeRequested then",
                                  "    Changes = Changes + 1",
                                  "    local other = SkaterOnLine(line)",
                                  "    if other == nil or self:GetDistanceToUnit(other) < iSkaterMinDistToChangeLine then",
                                  "      Close = Close + 1", "    end", "  end", "  return change(self, line)", "end",
                                  "local stop = Unit.SkateStop",
                                  "Unit.SkateStop = function(self) Stops = Stops + 1 return stop(self) end"})));
  int exchanges = 0, mostStopped = 0;
  for (int frame = 1; frame <= kThreeMinutes; ++frame) {
    Frame({rink_.get()});
    // Takes in both the flags and the script's counter, so either one going over five would show.
    mostStopped = std::max({mostStopped, Stopped(), Number("iNumStoppedSkaters")});
    // Frames 300, 600 and so on up to 5100 give 17 camera changes; the last frame is left out.
    if (frame % 300 != 0 || frame == kThreeMinutes) continue;
    const std::set<std::string> before = Visible();
    // The camera change is what lets the script swap a skater for a spare, so the names are taken
    // just before and just after it.
    rink_->m_pProxy->OnCameraChanged(L);
    const std::set<std::string> after = Visible();
    std::vector<std::string> gone;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    // At most one skater may be swapped each time, and the number on the lanes stays at five.
    EXPECT_LE(gone.size(), 1u) << "frame " << frame;
    EXPECT_EQ(5u, after.size()) << "frame " << frame;
    exchanges += static_cast<int>(gone.size());
  }
  EXPECT_GT(exchanges, 5);
  EXPECT_GT(Number("Changes"), 0);
  EXPECT_EQ(0, Number("Close"));
  EXPECT_GT(Number("Stops"), 0);
  EXPECT_LE(mostStopped, 5);
  // The spares circle far from the rink.
  for (int i = 1; i <= 5; ++i) {
    CUnit* spare = rink_->m_pManager->FindUnit(Rink("AltUnits[" + std::to_string(i) + "]:GetName()"));
    ASSERT_NE(nullptr, spare);
    // Measured from the world origin, where the first skating dummy stands.
    EXPECT_GT(D3DXVec3Length(&spare->m_vPosition), 5000.0f);
  }
  EXPECT_EQ("", Joined(ErrorLines()));
}

// Eight skaters all eager to stop, with no pause between stops.
TEST_F(PopulationScriptsIceRink, NeverMoreThanFiveStoppedAtOnce) {
  SetTuning("Units.Skaters.NumSkaters", 8);
  ASSERT_TRUE(StartRink()) << Log();
  EXPECT_EQ(8u, Visible().size());
  // Set after StartRink, as these are globals of the running script.
  ASSERT_EQ("", Run(*rink_, "iTimeToStopSkater, iStopSkaterProbability = 0, 101"));
  int most = 0;
  for (int frame = 1; frame <= kThreeMinutes; ++frame) {
    Frame({rink_.get()});
    const int stopped = Stopped(), counted = Number("iNumStoppedSkaters");
    // Asserted rather than expected, so that the first bad frame ends the test instead of
    // repeating the message for the rest of the run.
    ASSERT_LE(stopped, 5) << "frame " << frame;
    ASSERT_LE(counted, 5) << "frame " << frame;
    // A negative counter would mean that more stops were ended than begun.
    ASSERT_GE(counted, 0) << "frame " << frame;
    most = std::max(most, counted);
  }
  // The limit has to be reached, not just kept; otherwise a rink where nobody stops would pass.
  EXPECT_EQ(5, most);
  EXPECT_EQ("", Joined(ErrorLines()));
}

// With no skaters there are no spares either: the far lane exists but no unit is on it.
TEST_F(PopulationScriptsIceRink, NoSkatersLeaveOnlyTheSparesLane) {
  SetTuning("Units.Skaters.NumSkaters", 0);
  ASSERT_TRUE(StartRink()) << Log();
  EXPECT_TRUE(rink_->m_pManager->m_Units.empty());
  EXPECT_NE(nullptr, rink_->m_pManager->GetCustomPath("Path100"));
  EXPECT_EQ(nullptr, rink_->m_pManager->GetCustomPath("Path1"));
  for (int frame = 1; frame <= kThreeMinutes; ++frame) {
    Frame({rink_.get()});
    // The camera change must cope with empty lists, without adding a unit or logging an error.
    if (frame % 300 == 0) rink_->m_pProxy->OnCameraChanged(rink_->m_pLuaState);
  }
  EXPECT_TRUE(rink_->m_pManager->m_Units.empty());
  EXPECT_EQ("", Joined(ErrorLines()));
}

// Lane refusals, before the skaters take their first step: lane k's start
// lies beside lane k - 1's, 0.6 apart; 15 along the side is far enough.
TEST_F(PopulationScriptsIceRink, LaneRefusals) {
  // With three skaters lane 3 is the outermost, so s3 has a neighbour on the inside only.
  SetTuning("Units.Skaters.NumSkaters", 3);
  ASSERT_TRUE(StartRink()) << Log();
  // Kept as Lua globals for the cases below. Place sets how far along its own lane each skater
  // stands. No frame is played, so they stay there.
  ASSERT_EQ("", Run(*rink_, CrLf({"s1, s2, s3 = SkaterOnLine(1), SkaterOnLine(2), SkaterOnLine(3)",
                                  "function Place(a, b, c) s1:SetPositionOnPath(a) s2:SetPositionOnPath(b) "
                                  "s3:SetPositionOnPath(c) end"})));
  // Each row places the skaters, evaluates the expression and compares its text. In the second row
  // s2 is 3 along and 0.6 across from s3, about 3.06 away and so within 7. A lane of -1 means that
  // no change is possible.
  struct Case {
    const char* what;
    const char* setup;
    const char* expression;
    const char* want;
  } cases[] = {
      {"far neighbour", "Place(0, 15, 0)", "s3:CheckIfCanGoToLine(2)", "true"},
      {"neighbour within 7", "Place(0, 3, 0)", "s3:CheckIfCanGoToLine(2)", "false"},
      {"no skater beyond the outermost lane", "Place(0, 15, 0)", "s3:CheckIfCanGoToLine(4)", "false"},
      {"the outermost falls back inward", "Place(0, 15, 0)", "s3:SkateGetChangeLine()", "2"},
      {"a stopped neighbour", "Place(0, 15, 0) SkateData[s2].Locked = true", "s3:CheckIfCanGoToLine(2)", "false"},
      {"a changing neighbour", "Place(0, 15, 0) SkateData[s2].ChangingLine = true", "s3:CheckIfCanGoToLine(2)",
       "false"},
      {"an asked neighbour", "Place(0, 15, 0) SkateData[s2].LineChangeRequested = true", "s3:CheckIfCanGoToLine(2)",
       "false"},
      {"lane 1 with lane 2 close by", "Place(0, 0, 15)", "s1:SkateGetChangeLine()", "-1"},
      {"lane 1 takes a free lane 2", "Place(15, 0, 0)", "s1:SkateGetChangeLine()", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the flags a former case has set in SkateData. It must come before the setup, which
    // may set one again.
    ASSERT_EQ("", Run(*rink_, "for _, s in ipairs({s1, s2, s3}) do local d = SkateData[s] "
                              "d.Locked, d.ChangingLine, d.LineChangeRequested = false, false, false end"));
    ASSERT_EQ("", Run(*rink_, c.setup));
    // Asked twenty times, since the answer has to be the same each time and not right by chance.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c.want, Rink(c.expression));
  }
  EXPECT_EQ("", Joined(ErrorLines()));
}

}  // namespace
