/*
 * Runs scripts against the Lua-facing proxy of a unit controller and compares three things: what
 * an expression yields in Lua, the exact log text and the C++ fields behind them. A test starts
 * its controller from a script text, often one whose Init functions do nothing, then drives it
 * with Run and Eval or by calling the proxy's methods with the controller's Lua state. The log is
 * one text for the whole process, so a test clears it where start-up or an earlier step may have
 * written to it.
 */
#include <LuaScene.h>

#include "ScriptTestSupport.h"

namespace {

using ScriptProxy = ScriptTest;

// Turns each message into a log line that carries the listener's name, so the order of delivery
// can be read from the log. The name pointer is kept, not copied, and must outlive the listener;
// the tests pass literals.
class LoggingListener : public lua_Proxy::MessageListener {
 public:
  explicit LoggingListener(const char* name) : name_(name) {}
  void OnMessage(const std::string& text) override { LogPrintf(MainLog, "%s got %s\n", name_, text.c_str()); }

 private:
  const char* name_;
};

TEST_F(ScriptProxy, RegisterInCtrlLinksTheTuningValue) {
  TuningControl tuning;
  *tuning.Get("LuaVariables.c", 0.0f) = 2.5f;
  // The registered names get the prefix "LuaVariables.": 'c' finds the 2.5 stored above, while
  // 'fresh' has no entry yet and is created with 0.
  UnitController& controller = Start(CrLf({
                                         "function cb(value) Got = value end",
                                         "function lua_Proxy:Init()",
                                         "  self:RegisterInCtrl('v', 'c', true, 'cb')",
                                         "  self:RegisterInCtrl('w', 'fresh', false, 'cb')",
                                         "end",
                                         "function UnitManager:Init() end",
                                     }),
                                     &tuning);
  ASSERT_TRUE(controller.m_bReady) << Log();
  EXPECT_EQ("2.5", Eval(controller, "v"));
  // No frame has run, so the callback was called during start-up. It did not run for 'w',
  // registered with false: that call would have left 0 in Got.
  EXPECT_EQ("2.5", Eval(controller, "Got"));
  // The callback is kept as a thread in a global named after it with "_coroutine" added.
  EXPECT_EQ("thread", Eval(controller, "type(cb_coroutine)"));
  EXPECT_EQ("0", Eval(controller, "w"));
  EXPECT_TRUE(tuning.Exists("LuaVariables.fresh"));
  EXPECT_EQ(2u, controller.m_pProxy->m_CtrlValues.size());
  EXPECT_EQ("", Log());
}

TEST_F(ScriptProxy, RegisterInCtrlRefusesBadCallsAndCreatesNothing) {
  TuningControl tuning;
  UnitController& controller = Start(QuietScript(), &tuning);
  // The fourth argument, the callback's name, is left out. The call is refused before the variable
  // or the global is created, and the script itself goes on without a Lua error.
  EXPECT_EQ("", Run(controller, "Proxy:RegisterInCtrl('v', 'd', true)"));
  EXPECT_EQ("Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n", Log());
  EXPECT_FALSE(tuning.Exists("LuaVariables.d"));
  EXPECT_EQ("nil", Eval(controller, "v"));

  // Start replaces the fixture's controller, so the reference `controller` must not be used after
  // this.
  UnitController& untuned = Start(QuietScript());
  // Drops the error checked above and whatever closing the first controller wrote.
  TuningTest::ClearLog();
  EXPECT_EQ("", Run(untuned, "Proxy:RegisterInCtrl('v', 'd', true, 'cb')"));
  EXPECT_EQ("Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n", Log());
  EXPECT_TRUE(untuned.m_pProxy->m_CtrlValues.empty());
}

TEST_F(ScriptProxy, GetCtrlValueCreatesAMissingVariable) {
  TuningControl tuning;
  *tuning.Get("Units.Speed", 0.0f) = 1.5f;
  UnitController& controller = Start(QuietScript(), &tuning);
  // Here the name is taken as it stands, without the prefix that RegisterInCtrl adds.
  EXPECT_EQ("1.5", Eval(controller, "Proxy:GetCtrlValue('Units.Speed')"));
  EXPECT_EQ("0", Eval(controller, "Proxy:GetCtrlValue('Units.Missing')"));
  EXPECT_TRUE(tuning.Exists("Units.Missing"));
  EXPECT_EQ("false", Eval(controller, "Proxy:ValueChanged('Units.Speed')"));
  // The comparison passes a boolean, which Lua does not convert to a string as it would a number.
  EXPECT_EQ("nil", Eval(controller, "Proxy:GetCtrlValue(3 > 2)"));
  EXPECT_EQ("Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n", Log());
}

TEST_F(ScriptProxy, GetSceneGivesOneWrapperUntilTheScriptReplacesIt) {
  UnitController& controller = Start(QuietScript());
  EXPECT_EQ("", Run(controller, "First = Proxy:GetScene(); Second = Proxy:GetScene()"));
  // The wrapper is also the global MainScene, which is how the second call can give the same
  // value.
  EXPECT_EQ("true", Eval(controller, "First == Second and First == MainScene"));
  EXPECT_EQ(scene_.get(), controller.m_pProxy->m_pMainSceneWrapper->m_pWrappedScene);
  // GetScene hands out whatever the global holds, so after this assignment the script gets 5 back
  // and not a new wrapper.
  EXPECT_EQ("", Run(controller, "MainScene = 5"));
  EXPECT_EQ("5", Eval(controller, "Proxy:GetScene()"));
}

TEST_F(ScriptProxy, GetSceneByNameWrapsEachNamedSceneOnce) {
  Scene other(device_);
  WriteScript("Units.lua", QuietScript());
  // Built by hand because Start has no way to fill m_NamedScenes before InitLuaState runs.
  controller_.reset(new UnitController());
  controller_->m_NamedScenes.push_back({"Rink", &other});
  controller_->m_bUseWalkSurface = false;
  ASSERT_TRUE(controller_->InitLuaState(scene_.get(), nullptr, "Units.lua", ""));
  EXPECT_EQ("nil", Eval(*controller_, "Proxy:GetSceneByName('Nowhere')"));
  EXPECT_EQ("", Run(*controller_, "A = Proxy:GetSceneByName('Rink'); B = Proxy:GetSceneByName('Rink')"));
  // The wrapper becomes a global under the scene's name, and a second request returns it.
  EXPECT_EQ("true", Eval(*controller_, "A == B and A == Rink"));
  EXPECT_EQ(&other, controller_->m_pProxy->m_SceneEntries[0].m_pWrapper->m_pWrappedScene);
  EXPECT_EQ("nil", Eval(*controller_, "Proxy:GetSceneByName()"));
  // The exact text also shows that the unknown name 'Nowhere' gave nil without a log line; only
  // the call without an argument is reported.
  EXPECT_EQ("Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n", Log());
}

TEST_F(ScriptProxy, SendMessageReachesListenersInOrderAtOnce) {
  LoggingListener first("first"), second("second");
  UnitController& controller = Start(QuietScript());
  controller.m_pProxy->AddMessageListener(&first);
  controller.m_pProxy->AddMessageListener(&second);
  // The script logs 'after' once SendMessage has returned. As that line comes last, both listeners
  // ran inside the call and not in a later frame.
  EXPECT_EQ("", Run(controller, "Proxy:SendMessage('Crosswalk occupied: Cross01'); _ToLog('after')"));
  EXPECT_EQ("first got Crosswalk occupied: Cross01\nsecond got Crosswalk occupied: Cross01\nafter\n", Log());
}

TEST_F(ScriptProxy, RemovedListenerGetsNoMoreMessages) {
  LoggingListener first("first"), second("second");
  UnitController& controller = Start(QuietScript());
  controller.m_pProxy->AddMessageListener(&first);
  controller.m_pProxy->AddMessageListener(&second);
  // `first` is added a second time on purpose: after two removals no entry of it may remain, and
  // `second` must still be served.
  controller.m_pProxy->AddMessageListener(&first);
  controller.m_pProxy->RemoveMessageListener(&first);
  controller.m_pProxy->RemoveMessageListener(&first);
  EXPECT_EQ("", Run(controller, "Proxy:SendMessage('Crosswalk released: Cross01')"));
  EXPECT_EQ("second got Crosswalk released: Cross01\n", Log());
}

TEST_F(ScriptProxy, RenderRunsAFreshCoroutineEveryFrame) {
  // `count` is how often `perFrame` occurs in the log for one frame: a missing Render writes two
  // "LUA: " lines, a raising one a single failure line.
  const struct {
    const char* what;
    std::string script;
    const char* perFrame;
    int count;
  } kCases[] = {
      {"missing", QuietScript(), "LUA: ", 2},
      {"raising", CrLf({QuietScript().c_str(), "function lua_Proxy:Render() error('bad frame') end"}),
       "Proxy:Render() failed : ", 1},
  };
  for (const auto& c : kCases) {
    UnitController& controller = Start(c.script);
    TuningTest::ClearLog();
    // The log is not cleared between frames, so the expected total grows: 2, 4, 6 for the first
    // case and 1, 2, 3 for the second.
    for (int frame = 1; frame <= 3; ++frame) {
      controller.m_pProxy->Render(controller.m_pLuaState);
      EXPECT_EQ(c.count * frame, Count(Log(), c.perFrame)) << c.what << "\n" << Log();
    }
  }
  // Render yields before it sets Finished. If a later frame resumed the old coroutine, Finished
  // would become true and Starts would stay below 3.
  UnitController& controller = Start(CrLf({QuietScript().c_str(), "function lua_Proxy:Render()",
                                           "  Starts = (Starts or 0) + 1", "  coroutine.yield()",
                                           "  Finished = true", "end"}));
  for (int frame = 0; frame < 3; ++frame) controller.m_pProxy->Render(controller.m_pLuaState);
  EXPECT_EQ("3", Eval(controller, "Starts"));
  EXPECT_EQ("nil", Eval(controller, "Finished"));
}

TEST_F(ScriptProxy, StackHeightChangeIsReportedOnce) {
  UnitController& controller =
      Start(CrLf({QuietScript().c_str(), "function lua_Proxy:Render() Frames = (Frames or 0) + 1 end"}));
  lua_State* L = controller.m_pLuaState;
  lua_pushnil(L);  // an imbalance left from before the first frame
  TuningTest::ClearLog();
  // The first frame takes the height it finds as the one to compare with, so the extra nil is not
  // reported.
  for (int frame = 0; frame < 3; ++frame) controller.m_pProxy->Render(L);
  EXPECT_EQ("", Log());
  // A second nil after that makes the height differ. Three frames follow, but the text may occur
  // only once, which the comparison of the whole log proves.
  lua_pushnil(L);
  for (int frame = 0; frame < 3; ++frame) controller.m_pProxy->Render(L);
  EXPECT_EQ("ERROR stack size is changing.", Log());
  // The report does not stop the script: 3 frames before the change and 3 after it make 6.
  EXPECT_EQ("6", Eval(controller, "Frames"));
  lua_settop(L, 0);
}

TEST_F(ScriptProxy, CameraChangeRunsOnAStoppedController) {
  // The error in Init leaves the controller not ready, yet its Lua state exists and still runs
  // code.
  UnitController& controller = Start(CrLf({"function lua_Proxy:Init() error('stop') end",
                                           "function lua_Proxy:CameraChanged() Changed = (Changed or 0) + 1 end"}));
  ASSERT_FALSE(controller.m_bReady);
  EXPECT_EQ(0u, Log().find("LUA: [string \"function lua_Proxy:Init()")) << Log();
  EXPECT_NE(std::string::npos, Log().find("]:1: stop\n")) << Log();
  // Start-up was cut short, so the height is compared with its own earlier value and not with 0.
  const int top = lua_gettop(controller.m_pLuaState);
  controller.m_pProxy->OnCameraChanged(controller.m_pLuaState);
  EXPECT_EQ("1", Eval(controller, "Changed"));
  EXPECT_EQ(top, lua_gettop(controller.m_pLuaState));
  EXPECT_EQ("", Run(controller, "lua_Proxy.CameraChanged = nil"));
  // With the function removed the call does nothing: Changed stays at 1.
  controller.m_pProxy->OnCameraChanged(controller.m_pLuaState);
  EXPECT_EQ("1", Eval(controller, "Changed"));
}

TEST_F(ScriptProxy, TimeFollowsTheVirtualClock) {
  // The clock already stands at 10 s when the controller starts. GetTime then gives 0 and later
  // 2.5, so it counts from the controller's start.
  Advance(10.0);
  UnitController& controller = Start(QuietScript());
  EXPECT_EQ("0", Eval(controller, "Proxy:GetTime()"));
  Advance(2.5);
  EXPECT_EQ("2.5", Eval(controller, "Proxy:GetTime()"));
  EXPECT_EQ("number", Eval(controller, "type(Proxy:GetElapsedTime())"));
}

}  // namespace
