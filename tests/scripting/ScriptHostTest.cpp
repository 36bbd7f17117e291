/*
 * Checks how a controller brings up its Lua state: the helper and population scripts run, the
 * proxy's Init comes before the manager's, and a failure on the way leaves the controller not
 * ready and a report in the log. Other tests cover the functions and objects given to scripts, the
 * random generator, the clock and the separation of two controllers. Each test writes its script
 * to storage, starts it and looks at globals through Eval.
 */
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ScriptTestSupport.h"

namespace {

using ScriptHost = ScriptTest;

TEST_F(ScriptHost, StartsProxyThenManagerAndInstallsTheGlobals) {
  TuningControl tuning;
  UnitController& controller =
      Start(TestSupport::ReadFile(std::string(SCRIPT_FIXTURES) + "/Units.lua"), &tuning);
  ASSERT_TRUE(controller.m_bReady) << Log();
  // The fixture script notes each Init as it runs, so this shows the order as well as the fact
  // that both ran.
  EXPECT_EQ("proxy,manager", Eval(controller, "table.concat(Order, ',')"));
  const struct {
    const char* global;
    const char* type;
  } kGlobals[] = {
      {"Proxy", "userdata"},        {"Manager", "userdata"},           {"UnitScene", "userdata"},
      {"Ctrl", "userdata"},         {"lua_Proxy", "table"},            {"lua_Scene", "table"},
      {"lua_Object", "table"},      {"lua_GeomObject", "table"},       {"UnitManager", "table"},
      {"_ToLog", "function"},       {"_DebugBreak", "function"},       {"dofileFromStorage", "function"},
      {"Proxy_Coroutine", "thread"}, {"Manager_Coroutine", "thread"},  {"coroutine", "table"},
      {"Material", "userdata"},     {"Mesh", "userdata"},              {"Object", "userdata"},
      {"GeomObject", "userdata"},   {"Scene", "userdata"},             {"TuningControl", "userdata"},
  };
  // Asks Lua for the type of each name; a global that was not installed would answer "nil".
  for (const auto& global : kGlobals)
    EXPECT_EQ(global.type, Eval(controller, std::string("type(") + global.global + ")")) << global.global;
  EXPECT_EQ(controller.m_pProxy->m_pScene, scene_.get());
  EXPECT_EQ(&tuning, controller.m_pProxy->m_pTuningControl);
  EXPECT_EQ(scene_.get(), controller.m_pUnitScene);
}

// A script can therefore test Ctrl before using it.
TEST_F(ScriptHost, CtrlIsNilWithoutTuningControl) {
  UnitController& controller = Start(QuietScript());
  ASSERT_TRUE(controller.m_bReady) << Log();
  EXPECT_EQ("nil", Eval(controller, "type(Ctrl)"));
}

TEST_F(ScriptHost, RandomSequenceFollowsTheRuntimeGenerator) {
  const std::string sequence = "math.random(1000) .. ',' .. math.random(1000) .. ',' .. math.random(1000)";
  std::string results[3];
  const unsigned seeds[3] = {7, 7, 8};
  for (int i = 0; i < 3; ++i) {
    // Seeding comes before the start, so that numbers drawn during start-up belong to the same
    // sequence. Equal seeds must give equal triples, and 7 and 8 different ones.
    srand(seeds[i]);
    UnitController& controller = Start(QuietScript());
    results[i] = Eval(controller, sequence);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0], results[2]);
}

// Init runs in a coroutine, so a yield is no error and the controller counts as ready. Nothing
// resumes it here, and the line after the yield stays unrun.
TEST_F(ScriptHost, YieldingManagerInitLeavesTheRestUnrun) {
  UnitController& controller = Start(CrLf({
      "function lua_Proxy:Init() end",
      "function UnitManager:Init()",
      "  Before = true",
      "  coroutine.yield()",
      "  After = true",
      "end",
  }));
  EXPECT_TRUE(controller.m_bReady);
  EXPECT_EQ("true", Eval(controller, "Before"));
  EXPECT_EQ("nil", Eval(controller, "After"));
}

TEST_F(ScriptHost, RaisingManagerInitReportsAgainstThePopulationScript) {
  UnitController& controller = Start(CrLf({
      "function lua_Proxy:Init() end",
      "function UnitManager:Init()",
      "  error('no units')",
      "end",
  }));
  EXPECT_FALSE(controller.m_bReady);
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("Error in UnitManager:Init()\n[Units.lua] [string \"function lua_Proxy:Init() end")) << log;
  EXPECT_NE(std::string::npos, log.find("\n1: function lua_Proxy:Init() end\n2: function UnitManager:Init()\n"
                                        "3:   error('no units') <<<--- no units\n4: end\n5: \n"))
      << log;
}

TEST_F(ScriptHost, MissingFilesAndFunctionsStopStartUp) {
  {
    // The file is written first and then removed, so it is certain to be absent whatever the
    // fixture put there.
    WriteScript("UnitUtil.lua", "");
    std::remove((storage_->Folder() + "/UnitUtil.lua").c_str());
    UnitController& controller = Start(QuietScript());
    EXPECT_FALSE(controller.m_bReady);
    EXPECT_NE(std::string::npos, Log().find("Error at UnitController::RunLuaFiles failed to open file 'UnitUtil.lua'\n"));
  }
  TuningTest::ClearLog();
  // Puts the helper back, empty, so that the missing lua_Proxy:Init is the only thing wrong in the
  // second start.
  WriteScript("UnitUtil.lua", "");
  UnitController& controller = Start(CrLf({"function UnitManager:Init() ManagerRan = true end"}));
  EXPECT_FALSE(controller.m_bReady);
  // One failure gives one report: start-up stops at the proxy, and the manager's Init is not
  // tried.
  EXPECT_EQ(1, Count(Log(), "LUA: ")) << Log();
  EXPECT_EQ("nil", Eval(controller, "ManagerRan"));
}

// Bad arguments must not stop the script. A nil or absent file name is treated as an empty name,
// and _ToLog writes its text as it is, so percent signs are not read as a format. The last line of
// the script proves that all the calls returned.
TEST_F(ScriptHost, GlobalFunctionsOfTheController) {
  UnitController& controller = Start(CrLf({
      "function lua_Proxy:Init() end",
      "function UnitManager:Init() end",
      "dofileFromStorage('Missing.lua')",
      "dofileFromStorage(nil)",
      "dofileFromStorage()",
      "_ToLog('100%s%n done')",
      "_ToLog(nil)",
      "_ToLog()",
      "_ToLog(42)",
      "_DebugBreak()",
      "Continued = true",
  }));
  EXPECT_TRUE(controller.m_bReady);
  EXPECT_EQ("true", Eval(controller, "Continued"));
  EXPECT_EQ(
      "Error at UnitController::RunLuaFiles failed to open file 'Missing.lua'\n"
      "Error at UnitController::RunLuaFiles failed to open file ''\n"
      "Error at UnitController::RunLuaFiles failed to open file ''\n"
      "100%s%n done\n<nil>\n<no value>\n42\n",
      Log());
}

TEST_F(ScriptHost, DofileFromStorageRunsInTheCallersState) {
  // The global set by the loaded file is read from the controller's own state, which shows that no
  // separate state was used.
  WriteScript("Extra.lua", "Extra = 'loaded'\r\n");
  UnitController& controller = Start(CrLf({"dofileFromStorage('Extra.lua')", QuietScript().c_str()}));
  EXPECT_TRUE(controller.m_bReady);
  EXPECT_EQ("loaded", Eval(controller, "Extra"));
}

TEST_F(ScriptHost, ControllersDoNotShareGlobalsOrMethodTables) {
  UnitController first;
  UnitController second;
  WriteScript("Units.lua", QuietScript());
  // Both states exist before the first is changed, so the second cannot have been set up from
  // changed tables.
  ASSERT_TRUE(first.InitLuaState(scene_.get(), nullptr, "Units.lua", ""));
  ASSERT_TRUE(second.InitLuaState(scene_.get(), nullptr, "Units.lua", ""));
  // Changes three places: the globals, the class table and the single Manager object.
  EXPECT_EQ("", Run(first, "Shared = 1; function lua_Proxy:Added() return 1 end; function Manager:Mine() end"));
  EXPECT_EQ("nil", Eval(second, "Shared"));
  EXPECT_EQ("nil", Eval(second, "lua_Proxy.Added"));
  EXPECT_EQ("nil", Eval(second, "Proxy.Added"));
  EXPECT_EQ("function", Eval(first, "type(Proxy.Added)"));
}

TEST_F(ScriptHost, ClockCountsWallTimeSinceTheProcessStarted) {
  UnitController& controller = Start(QuietScript());
  EXPECT_EQ("", Run(controller, "First = os.clock()"));
  // Sleeping uses no processor time; the wall clock still moves on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The limit lies a little under the 100 milliseconds slept, to allow for the coarseness of the
  // clock.
  EXPECT_EQ("true", Eval(controller, "os.clock() - First >= 0.09"));
}

}  // namespace
