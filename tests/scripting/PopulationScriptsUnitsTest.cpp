// The town population script on the synthetic town: three minutes of
// walkers through doors, points of interest and crossings, static people
// reshuffled at camera changes, talks and hidden people.
#include <GeomObject.h>
#include <Timer.h>
#include <UnitManager.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "PopulationFixture.h"
#include "ScriptTestSupport.h"

namespace {

// Stands in for the street traffic: shows a crossing's out-dummy some
// frames after a person asks for it and hides it when the person is over.
class Traffic : public lua_Proxy::MessageListener {
 public:
  // The scene is borrowed, so it has to outlive this listener.
  explicit Traffic(Scene* scene) : scene_(scene) {}
  void OnMessage(const std::string& text) override {
    messages.push_back(text);
    static const std::string occupied = "Crosswalk occupied: ", released = "Crosswalk released: ";
    // Asking again for a crossing that is still waiting starts its countdown afresh, since the map
    // keeps one entry per name.
    if (text.rfind(occupied, 0) == 0) waiting[OutName(text.substr(occupied.size()))] = kDelay;
    if (text.rfind(released, 0) == 0) Show(OutName(text.substr(released.size())), false);
  }
  // Call once per frame. The countdown drops before it is tested, so a delay of 45 shows the dummy
  // on the 45th call after the request, 1.5 seconds at 30 frames a second.
  void Frame() {
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (--it->second > 0) {
        ++it;
        continue;
      }
      Show(it->first, true);
      // erase returns the next entry, so the iterator is moved on either here or in the waiting
      // branch, not in both.
      it = waiting.erase(it);
    }
  }
  void Show(const std::string& name, bool visible) {
    // A name the scene does not know is passed over without a message.
    if (GeomObject* object = scene_->GetGeomObject(name)) object->SetVisible(visible, false);
  }
  // Swaps a three-character ending for "_out": "Crosswalk_01_03_in" becomes "Crosswalk_01_03_out".
  // The ending itself is not checked.
  static std::string OutName(const std::string& in) { return in.substr(0, in.size() - 3) + "_out"; }

  // Counted in calls of Frame(), not in seconds.
  static constexpr int kDelay = 45;
  std::vector<std::string> messages;
  std::map<std::string, int> waiting;

 private:
  Scene* scene_;
};

// Lines of the log that come from an error path.
std::vector<std::string> ErrorLines(const std::string& log) {
  std::vector<std::string> errors;
  std::istringstream lines(log);
  // Matches anywhere in a line and in either case, so a line that merely holds an object name
  // containing one of these words counts as an error too.
  static const std::regex error("error|warning|LUA:|failed|incorrect", std::regex::icase);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, error)) errors.push_back(line);
  return errors;
}

// The difference needs a name because D3DXVec3Length takes a pointer.
float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// Runs the real scripts on a town built in memory. SetUp prepares files, scene and tuning but
// starts no script; a test calls StartTown() first, because Frame(), Lua() and Value() use the
// controller and the traffic made there. After that the test alone moves time on, one Frame() at a
// time.
class PopulationScriptsUnits : public ScriptTest {
 protected:
  // The tests count time in frames of this length: 30 are a second, 900 half a minute, 5400 three
  // minutes.
  static constexpr float kFrame = 1.0f / 30.0f;

  void SetUp() override {
    // The clock starts at zero with a fixed step, so the length of a run depends on the number of
    // frames and not on the speed of the machine.
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(kFrame);
    ScriptTest::SetUp();
    // Scripts and scene pack go into storage under the names by which they are opened later, so
    // they must be written before StartTown().
    WriteScript("UnitUtil.lua", TestSupport::ReadFile(UNIT_UTIL));
    WriteScript("Units.lua", TestSupport::ReadFile(UNITS_LUA));
    WriteScript("Town.sss", PackWriter::Write(PopulationFixture::Town()));
    ASSERT_NE(0, scene_->ParseScenePack("Town.sss"));
    scene_->LoadScenePack("Town.sss", nullptr);
    // The people's tuning keys of the built-in tuning file.
    std::vector<std::string> lines;
    // Only lines that begin with the people's prefix are passed on; the rest of the tuning file
    // plays no part in these tests.
    std::istringstream file(TestSupport::ReadFile(TUNING_FILE));
    for (std::string line; std::getline(file, line);)
      if (line.rfind("Units.People.", 0) == 0) lines.push_back(line);
    ASSERT_TRUE(TuningTest::Load(tuning_, lines));
    // The tests search the whole log for errors at their end, so whatever loading wrote is dropped
    // here.
    TuningTest::ClearLog();
  }
  void TearDown() override {
    ScriptTest::TearDown();
  }

  void StartTown() {
    // The crossings begin with their out-dummies hidden; from then on Traffic shows one only in
    // answer to a request. This comes before Init so that the script starts with them hidden.
    for (const char* name : {"Crosswalk_01_03_out", "crosswalk_03_03_out", "Crosswalk_01_01_out",
                             "Crosswalk_04_01_out", "Crosswalk_04_03_out"})
      scene_->GetGeomObject(name)->SetVisible(false, false);
    controller_.reset(new UnitController());
    // The proxy used below belongs to the controller, so Init has to succeed before the listener
    // can be added. Messages sent during Init are therefore not recorded.
    controller_->Init(scene_.get(), &tuning_, scene_->GetGeomObject("Unit_walk_01"), "Units.lua");
    ASSERT_TRUE(controller_->m_bReady) << Log();
    traffic_.reset(new Traffic(scene_.get()));
    // The proxy gets a plain pointer; the fixture keeps ownership of the traffic.
    controller_->m_pProxy->AddMessageListener(traffic_.get());
  }

  // The order matters: the clock moves first so that the script works with the new time, the
  // crossings change before the people act, and the scene is updated last, after manager and proxy
  // have run.
  void Frame() {
    GetGlobalTimer()->Update();
    traffic_->Frame();
    controller_->m_pManager->Update(controller_->m_pLuaState);
    controller_->m_pProxy->Render(controller_->m_pLuaState);
    scene_->Update();
  }
  // Does not update the scene; a test that compares positions afterwards has to call
  // scene_->Update() itself.
  void CameraChanged() { controller_->m_pProxy->OnCameraChanged(controller_->m_pLuaState); }

  // Returns the error text, so an empty string means that the code ran through.
  std::string Lua(const std::string& code) { return Run(*controller_, code); }
  // Results come back as text, which is why the tests compare with "65", "true" or "nil".
  std::string Value(const std::string& expression) { return Eval(*controller_, expression); }

  // The object a static place holds, or null.
  Object* Seated(const std::string& place) {
    // A missing place and an empty one both give null. A person is recognised by "_dummy" in the
    // child's name; other children of the place are skipped, and the first match wins.
    Object* object = scene_->GetObject(place, Object::kNode);
    if (!object) return nullptr;
    for (Object* child : object->m_Children)
      if (child->GetName().find("_dummy") != std::string::npos) return child;
    return nullptr;
  }

  TuningControl tuning_;
  std::unique_ptr<Traffic> traffic_;
};

// Watches doors and talks every frame from inside the script's state.
const char* const kWatch = R"(
Watch = {taken = 0, early = {}, talks = {}, state = {}, last = {}}
function WatchFrame()
  local now = Proxy:GetTime()
  for _, zone in ipairs(Zones) do
    if zone.numUnits < 0 then Watch.negative = zone.name end
    for _, door in ipairs(zone.doors) do
      local holder = door.occupied or nil
      if holder ~= nil and holder ~= Watch.state[door] then
        Watch.taken = Watch.taken + 1
        if Watch.last[door] ~= nil and now - Watch.last[door] < DoorUseInterval then
          Watch.early[#Watch.early + 1] = door.index
        end
      end
      if holder == nil and Watch.state[door] ~= nil then Watch.last[door] = now end
      Watch.state[door] = holder
    end
  end
  for unit, talk in pairs(PeopleTalkData) do
    local partner = talk.LastTalkUnit
    if partner ~= nil and Watch.talks[unit] ~= partner then
      Watch.talks[unit] = partner
      local a, b = People[unit], People[partner]
      Watch.pairs = (Watch.pairs or 0) + 1
      if a.origName == b.origName or unit:GetVariable("Group") == "kid" or partner:GetVariable("Group") == "kid" then
        Watch.badTalk = a.origName .. " with " .. b.origName
      end
    end
  end
end
OriginalSelectOrigin = SelectOrigin
function SelectOrigin()
  local zone, door = OriginalSelectOrigin()
  if zone ~= nil and zone.numUnits >= zone.maxUnits then Watch.full = zone.name end
  return zone, door
end
OriginalGoThroughPortal = Unit.GoThroughPortal
function Unit:GoThroughPortal(portal)
  local zone = OriginalGoThroughPortal(self, portal)
  if portal.destination == "center" then
    Watch.nowhere = (Watch.nowhere or 0) + 1
    if zone ~= nil then Watch.nowhereZone = zone.name end
  end
  return zone
end
)";

// Checks on doors and talks run inside Lua after each frame and leave their findings in the Watch
// table, which is read at the end. Places are checked from C++ every 900 frames, that is six times
// in the run.
TEST_F(PopulationScriptsUnits, ThreeMinutesOfTown) {
  StartTown();
  EXPECT_EQ("65", Value("#AllPeople"));
  // Replaces the global SelectOrigin and Unit.GoThroughPortal with wrappers that note what the
  // originals return, so choices made during start-up are not seen. WatchFrame compares each
  // door's holder with the one of the previous call: a new holder counts as taken, and as early if
  // less than DoorUseInterval has passed since the door was last seen free itself.
  ASSERT_EQ("", Lua(kWatch));
  // The start POIs fill no zone past its limit; door 21 without its outside
  // dummy is dropped.
  for (int zone = 1; zone <= 3; ++zone)
    EXPECT_EQ("true", Value("Zones[" + std::to_string(zone) + "].numUnits <= Zones[" + std::to_string(zone) +
                            "].maxUnits"));
  // The counts are joined into one string so that a failure shows all three zones at once.
  EXPECT_EQ("3 4 2", Value("#Zones[1].doors .. ' ' .. #Zones[2].doors .. ' ' .. #Zones[3].doors"));
  EXPECT_EQ("2 2 1", Value("#Zones[1].portals .. ' ' .. #Zones[2].portals .. ' ' .. #Zones[3].portals"));

  const std::vector<std::string> required = PopulationFixture::RequiredPlaces();
  GeomObject* pickup = scene_->GetGeomObject("Pickup_01");
  ASSERT_NE(nullptr, pickup);
  for (int frame = 1; frame <= 5400; ++frame) {
    Frame();
    // Has to follow each frame: a door taken and freed between two calls would go unnoticed.
    ASSERT_EQ("", Lua("WatchFrame()"));
    if (frame % 900 == 0) {
      CameraChanged();
      // Brings world positions up to date after the reshuffle; without it the comparison below
      // could read those from before the camera change.
      scene_->Update();
      for (const std::string& place : required) {
        Object* person = Seated(place);
        ASSERT_NE(nullptr, person) << place << " at frame " << frame << "\n" << Log().substr(0, 3000);
        const D3DXVECTOR3 at = *person->GetPosition(), want = *scene_->GetObject(place, Object::kNode)->GetPosition();
        EXPECT_LT(Distance(at, want), 0.01f) << place;
      }
      // One driver for two locomotives.
      EXPECT_EQ(1, (Seated("Loco_01_driver_position_01") != nullptr) + (Seated("Loco_02_driver_position_01") != nullptr));
      // The pickup drives on and carries its driver.
      pickup->m_Local = Translation(200.0f + frame / 100.0f, 10.0f + frame / 300.0f, 0.0f);
      // The new local matrix reaches the seat and the driver only through a scene update, so both
      // positions are read after it.
      scene_->Update();
      const std::string seat = "Pickup_01_driver_position_CarClone_01";
      const D3DXVECTOR3 at = *Seated(seat)->GetPosition(), want = *scene_->GetObject(seat, Object::kNode)->GetPosition();
      EXPECT_LT(Distance(at, want), 0.01f);
      // Guards against seat and driver staying behind together, which the distance alone would
      // accept. At frame 900 the pickup stands at x = 209, at frame 5400 at x = 254.
      EXPECT_GT(want.x, 200.5f);
    }
  }
  // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
  // offending lines.
  EXPECT_EQ(std::vector<std::string>(), ErrorLines(Log()));

  // Every crossing asked for is released by the same name before it is
  // asked for again; only the last may still be under way.
  std::map<std::string, int> open;
  int crossings = 0;
  for (const std::string& message : traffic_->messages) {
    const size_t colon = message.find(": ");
    // Splits at the first ": ", so "Crosswalk occupied: Crosswalk_01_03_in" gives the kind
    // "Crosswalk occupied" and the name after it.
    const std::string kind = message.substr(0, colon), name = message.substr(colon + 2);
    if (kind == "Crosswalk occupied") {
      // A name not met before starts at 0. A request raises it to 1 and a release takes it back,
      // so a second request in a row finds 1 and a release without a request finds 0; both fail.
      EXPECT_EQ(0, open[name]) << name;
      ++open[name];
      ++crossings;
    } else {
      // The script is expected to send no third kind of message; one would end the test here.
      ASSERT_EQ("Crosswalk released", kind);
      EXPECT_EQ(1, open[name]) << name;
      --open[name];
    }
  }
  // Without a few crossings the pairing checks above would pass on an empty list.
  EXPECT_GT(crossings, 3);

  // These fields are set only when a rule is broken, so nil means that no breach was seen.
  EXPECT_EQ("nil", Value("Watch.full"));
  EXPECT_EQ("nil", Value("Watch.negative"));
  EXPECT_EQ("0", Value("#Watch.early"));
  // Shows that doors were really in use, since the empty list of early uses would otherwise prove
  // nothing.
  EXPECT_EQ("true", Value("Watch.taken > 20")) << Value("Watch.taken");
  EXPECT_EQ("nil", Value("Watch.badTalk"));
  // Crossing toward "center", which names no zone, ends hidden.
  EXPECT_EQ("nil", Value("Watch.nowhereZone"));
  // For information only; nothing here is checked. A counter that was never raised prints as nil.
  std::printf("doors taken %s, talks %s, crossings %d (%s to nowhere)\n", Value("Watch.taken").c_str(),
              Value("Watch.pairs").c_str(), crossings, Value("Watch.nowhere").c_str());
}

// Marks all doors as used just now before each frame, so their waiting time cannot run out and
// nobody hidden finds a way out. A wrapper around SelectOrigin counts how often the hidden people
// ask.
TEST_F(PopulationScriptsUnits, HiddenPeopleRetryEverySecondWhileEveryDoorWasJustUsed) {
  StartTown();
  ASSERT_EQ("", Lua(R"(
    Calls = 0
    OriginalSelectOrigin = SelectOrigin
    function SelectOrigin() Calls = Calls + 1 return OriginalSelectOrigin() end
    function UseEveryDoor()
      for _, zone in ipairs(Zones) do
        for _, door in ipairs(zone.doors) do door.lastTimeUsed = Proxy:GetTime() end
      end
    end
    function Hidden()
      local n = 0
      for _, unit in ipairs(AllPeople) do
        if People[unit].state == US_INACTIVE then n = n + 1 end
      end
      return n
    end)"));
  // One second for the people to settle before they are counted. The doors are marked before the
  // frame, as the script looks at them during it.
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_EQ("", Lua("UseEveryDoor()"));
    Frame();
  }
  const int hidden = std::stoi(Value("Hidden()"));
  EXPECT_EQ(65 - 8, hidden);  // all but the people at the eight POIs
  // The requests of the settling second must not count towards the rate measured next.
  ASSERT_EQ("", Lua("Calls = 0"));
  for (int frame = 0; frame < 300; ++frame) {
    ASSERT_EQ("", Lua("UseEveryDoor()"));
    Frame();
  }
  // With the doors barred the number of hidden people must hold still, otherwise the rate below
  // would be worked out for the wrong number.
  EXPECT_EQ(std::to_string(hidden), Value("Hidden()"));
  // Ten seconds: each hidden person asks ten times, give or take one.
  const int calls = std::stoi(Value("Calls"));
  // With 57 hidden people about 570 calls are expected, and 513 to 627 are accepted. The margin
  // covers people whose first or last request falls just outside the ten seconds.
  EXPECT_GE(calls, hidden * 9);
  EXPECT_LE(calls, hidden * 11);
  // Once the doors may be used again, people come out.
  for (int frame = 0; frame < 300; ++frame) Frame();
  // The last 300 frames ran without UseEveryDoor(), so at least one person has to have left the
  // hidden state.
  EXPECT_LT(std::stoi(Value("Hidden()")), hidden);
  EXPECT_EQ(std::vector<std::string>(), ErrorLines(Log()));
}

TEST_F(PopulationScriptsUnits, TurnedAwayAtAHouseThePersonSetsOffAgainFromTheDoor) {
  StartTown();
  // Every knock is answered by a shut door: the first draw of 0..100 in a
  // walk into a door knocks, the second keeps the door shut.
  ASSERT_EQ("", Lua(R"(
    Draws = {}
    Refused = {}
    Entered = {}
    local random = math.random
    function math.random(m, n)
      local co = coroutine.running()
      if m == 0 and n == 100 and co ~= nil and Draws[co] ~= nil then
        Draws[co] = Draws[co] + 1
        if Draws[co] == 1 then return 99 end
        return 0
      end
      if m == nil then return random() end
      if n == nil then return random(m) end
      return random(m, n)
    end
    local walkIn = Unit.WalkIntoTheDoor
    function Unit:WalkIntoTheDoor(door)
      Draws[coroutine.running()] = 0
      local wentIn = walkIn(self, door)
      Draws[coroutine.running()] = nil
      if wentIn then
        Entered[#Entered + 1] = door
      else
        local p = door.outDummy:GetPosition()
        Refused[#Refused + 1] = {unit = self, door = door, at = p, time = Proxy:GetTime()}
      end
      return wentIn
    end
    local goToPath = Unit.GoToPath
    Departures = {}
    function Unit:GoToPath(position)
      for _, refusal in ipairs(Refused) do
        if refusal.unit == self and refusal.next == nil then
          refusal.next = (self:GetPosition() - new_vector(refusal.at)):length()
          refusal.state = People[self].state
        end
      end
      return goToPath(self, position)
    end)"));
  // Two minutes of town, enough for people to reach doors, be refused and set off again.
  for (int frame = 0; frame < 3600; ++frame) Frame();
  const int refused = std::stoi(Value("#Refused"));
  // The counts below must be zero, which would mean nothing without a refusal.
  EXPECT_GT(refused, 0);
  // Sorts the records. A refused person who sets off 0.2 from the door in state US_WAITING adds to
  // no count; one at 0.7, or in another state, counts as Far. Pending holds those who had not set
  // off when the frames ran out. Private collects both breaches: a refusal at a public or
  // automatic door and an entry at a private one.
  ASSERT_EQ("", Lua(R"(
    Far, Private, Pending = 0, 0, 0
    for _, refusal in ipairs(Refused) do
      if refusal.door.publicPlace or refusal.door.automatic then Private = Private + 1 end
      if refusal.next == nil then Pending = Pending + 1
      elseif refusal.next > 0.5 or refusal.state ~= US_WAITING then Far = Far + 1 end
    end
    for _, door in ipairs(Entered) do
      if not door.publicPlace and not door.automatic then Private = Private + 1 end
    end)"));
  // Only private houses turn people away, each refused person sets off
  // again from the door it stood at, and no private door let anyone in.
  EXPECT_EQ("0", Value("Private"));
  EXPECT_EQ("0", Value("Far"));
  // At least one refused person must have set off again, or the check on Far would have looked at
  // nobody.
  EXPECT_LT(std::stoi(Value("Pending")), refused);
  EXPECT_EQ(std::vector<std::string>(), ErrorLines(Log()));
}

// Sets two people face to face by hand and asks the script's own functions whether they may talk.
// No frame runs between set-up and question, so nobody walks off and the clock stands still.
TEST_F(PopulationScriptsUnits, TalkPartnersFollowTheRules) {
  StartTown();
  Frame();  // the walkers' set-up makes their talk records
  // Picks the first person who is no kid, a kid, and adults of the same and of another model.
  // Place() sends everybody else to x = 2000 and beyond, leaving only the pair near x = 40. At
  // distance 0.8 a facing of -1 turns the partner towards x = 39.8, at the first person, and +1
  // towards 41.8, away. Both talk records are replaced with fresh ones whose last talk was 100
  // seconds ago.
  ASSERT_EQ("", Lua(R"(
    for _, unit in ipairs(AllPeople) do
      if unit:GetVariable("Group") == "kid" then Kid = Kid or unit
      elseif A == nil then A = unit end
    end
    for _, unit in ipairs(AllPeople) do
      if unit ~= A and unit:GetVariable("Group") == "adult" then
        if People[unit].origName == People[A].origName then Same = Same or unit else Other = Other or unit end
      end
    end
    function Place(a, b, distance, facing)
      for _, unit in ipairs(AllPeople) do unit:ForceSetPosition(2000 + 5 * People[unit].index, 0, 0) end
      a:ForceSetPosition(40, 30, 0)
      b:ForceSetPosition(40 + distance, 30, 0)
      a:TurnToPositionAtOnce(41, 30, 0)
      b:TurnToPositionAtOnce(40 + distance + facing, 30, 0)
      for _, unit in ipairs({a, b}) do
        PeopleTalkData[unit] = {Busy = false, TalkRequested = false, LastTalkTime = Proxy:GetTime() - 100}
      end
    end)"));
  // The cases need all four people; a town without one of them would make them meaningless.
  ASSERT_EQ("true", Value("A ~= nil and Same ~= nil and Other ~= nil and Kid ~= nil"));
  // The first row is the arrangement that allows a talk; each later row changes one thing about
  // it, so a wrong answer points at a single rule.
  const struct {
    const char* what;
    const char* setup;
    bool talks;
  } cases[] = {
      {"two adults of different models face to face", "Place(A, Other, 0.8, -1)", true},
      {"the same model", "Place(A, Same, 0.8, -1)", false},
      {"a kid", "Place(A, Kid, 0.8, -1)", false},
      {"too far apart", "Place(A, Other, 1.5, -1)", false},
      {"the partner looks away", "Place(A, Other, 0.8, 1)", false},
      {"the partner is busy", "Place(A, Other, 0.8, -1) PeopleTalkData[Other].Busy = true", false},
      {"the partner was asked already", "Place(A, Other, 0.8, -1) PeopleTalkData[Other].TalkRequested = true", false},
      {"the partner talked a moment ago",
       "Place(A, Other, 0.8, -1) PeopleTalkData[Other].LastTalkTime = Proxy:GetTime() - 10", false},
      {"the last partner", "Place(A, Other, 0.8, -1) PeopleTalkData[A].LastTalkUnit = Other", false},
  };
  for (const auto& c : cases) {
    // Place() at the start of each set-up also wipes the flags left by the row before.
    ASSERT_EQ("", Lua(c.setup)) << c.what;
    EXPECT_EQ(c.talks ? "true" : "false", Value("GetUnitToTalk(A) ~= nil")) << c.what;
    EXPECT_EQ(c.talks ? "true" : "false", Value("CheckIfCanTalk(A)")) << c.what;
  }
  // A kid never starts a talk either.
  ASSERT_EQ("", Lua("Place(Kid, Other, 0.8, -1)"));
  // The same pair of rules seen from the other side: here the kid is the one who asks.
  EXPECT_EQ("false", Value("CheckIfCanTalk(Kid)"));
  EXPECT_EQ(std::vector<std::string>(), ErrorLines(Log()));
}

}  // namespace

namespace {

// tools/script-run runs the script on the sample town for a minute of
// virtual time without an error line and lists the units.
TEST(PopulationScriptsUnitsSampleTown, RunsAMinuteInScriptRun) {
  // The scripts and the walk grid are gathered in one folder under the names the run expects; the
  // scene packs are read from where they are.
  const std::string folder = TestSupport::MakeScratchFolder("units-town");
  TestSupport::WriteFile(folder + "/Units.lua", TestSupport::ReadFile(UNITS_LUA));
  TestSupport::WriteFile(folder + "/UnitUtil.lua", TestSupport::ReadFile(UNIT_UTIL));
  TestSupport::WriteFile(folder + "/Unit_walk_01.bin", TestSupport::ReadFile(WALKGRID_DIR "/UNIT_WALK_01.BIN"));
  const std::string town = TOWN_DIR;
  // 1800 frames make the minute at 30 frames a second.
  const auto [output, status] =
      RunCommand(std::string(SCRIPT_RUN) + " " + town + "/Calvorda.SSS " + folder + "/Units.lua --surface Unit_walk_01" +
                 " --pack " + town + "/Units.SSS --pack " + town + "/Vehicles.SSS --tuning " + TUNING_FILE +
                 " --frames 1800");
  EXPECT_EQ(0, status) << output;
  EXPECT_NE(std::string::npos, output.find("controller ready\n")) << output;
  std::vector<std::string> errors;
  // Lines of the unit list start with "unit " and are left out, since a unit's name might contain
  // one of the error words.
  for (const std::string& line : ErrorLines(output))
    if (line.rfind("unit ", 0) != 0) errors.push_back(line);
  EXPECT_EQ(std::vector<std::string>(), errors);
  // The 65 walkers and the static people.
  const size_t units = output.find("units ");
  ASSERT_NE(std::string::npos, units) << output;
  // Skips the six characters of "units " and reads the number behind it; stoi stops at the first
  // character that is no digit.
  EXPECT_GT(std::stoi(output.substr(units + 6)), 65);
  // The line breaks on both sides make this match a whole line, not the start of a longer name.
  EXPECT_NE(std::string::npos, output.find("\nunit _Unit_child_m_winter_01_01\n")) << output;
}

}  // namespace
