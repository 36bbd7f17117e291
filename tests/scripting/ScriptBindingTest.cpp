/*
 * Checks how C++ objects look and behave from Lua: their printed form, fields and methods, the
 * errors for a wrong self, and the helpers that read arguments off the Lua stack. Most tests start
 * a controller on a quiet script and then run short pieces of Lua in its state.
 */
#include <LuaArgs.h>

#include <regex>

#include "ScriptTestSupport.h"

namespace {

using ScriptBinding = ScriptTest;

TEST_F(ScriptBinding, ObjectsPrintTheirClassAndAddress) {
  UnitController& controller = Start(QuietScript());
  const std::string text = Eval(controller, "Manager");
  // Sixteen upper-case hex digits, the full width of a 64-bit pointer.
  EXPECT_TRUE(std::regex_match(text, std::regex("UnitManager \\([0-9A-F]{16}\\)"))) << text;
  EXPECT_TRUE(std::regex_match(Eval(controller, "Proxy"), std::regex("lua_Proxy \\([0-9A-F]{16}\\)")));
}

TEST_F(ScriptBinding, FieldsBelongToOneObjectAndMethodsWin) {
  UnitController& controller = Start(QuietScript());
  // The assignment to GetObject raises no error, yet a lookup still finds the class's method
  // first.
  EXPECT_EQ("", Run(controller, "A = lua_Scene(); B = lua_Scene.new(); A.x = 1; A.GetObject = 5"));
  EXPECT_EQ("1", Eval(controller, "A.x"));
  EXPECT_EQ("nil", Eval(controller, "B.x"));
  EXPECT_EQ("true", Eval(controller, "A.GetObject == lua_Scene.GetObject"));
  EXPECT_EQ("", Run(controller, "function lua_Scene:Hello() return 'hi' end"));
  EXPECT_EQ("hi", Eval(controller, "A:Hello()"));
  EXPECT_EQ("true", Eval(controller, "getmetatable(Proxy) == lua_Proxy"));
  EXPECT_EQ("true", Eval(controller, "getmetatable(Manager) == UnitManager"));
}

TEST_F(ScriptBinding, MethodCalledWithADotRaisesTheArgumentError) {
  UnitController& controller = Start(QuietScript());
  const std::string error = Run(controller, "Proxy.GetTime()");
  EXPECT_NE(std::string::npos, error.find("bad argument #1")) << error;
  EXPECT_NE(std::string::npos, error.find("lua_Proxy expected")) << error;
  const std::string other = Run(controller, "Proxy.GetScene(Manager)");
  // An object of another class is reported by its Lua type, not by its class name.
  EXPECT_NE(std::string::npos, other.find("lua_Proxy expected, got userdata")) << other;
}

TEST_F(ScriptBinding, SharedArgumentReaders) {
  UnitController& controller = Start(QuietScript());
  lua_State* L = controller.m_pLuaState;
  const int top = lua_gettop(L);
  lua_pushstring(L, "name");
  lua_pushnumber(L, 2.5);
  lua_pushboolean(L, 1);
  bool flag = false;
  double number = 0;
  std::string text;
  // A reader that fails leaves the stack as it was, so the boolean is still there for the next
  // line.
  EXPECT_FALSE(PopNumber(L, &number));  // a boolean stays
  EXPECT_TRUE(PopBoolean(L, &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(PopString(L, &text));  // numbers count as strings
  EXPECT_EQ("2.5", text);
  EXPECT_TRUE(ReadStringArg(L, top + 1, &text));
  EXPECT_EQ("name", text);
  // ReadStringArg took "name" off the stack as well, so nothing is left to pop.
  EXPECT_FALSE(PopString(L, &text));
  EXPECT_EQ(top, lua_gettop(L));
  TuningTest::ClearLog();
  EXPECT_TRUE(CheckStackSize(L, top, "Here"));
  // Only the mismatch writes to the log, as the single message below shows.
  EXPECT_FALSE(CheckStackSize(L, top + 2, "Here"));
  EXPECT_EQ("Error: Stack size error at function \"Here\".\n       Correct stack size: " + std::to_string(top + 2) +
                ", current size: " + std::to_string(top) + ".\n",
            Log());
}

}  // namespace
