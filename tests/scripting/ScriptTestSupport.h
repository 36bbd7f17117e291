// A scene on the software device, a scratch storage for the scripts and
// helpers to start controllers and run script code in them.
#pragma once

#include <LuaProxy.h>
#include <Scene.h>
#include <TuningControl.h>
#include <UnitController.h>

#include <lua.hpp>

#include <initializer_list>
#include <memory>
#include <string>

#include "../Scene/SceneTestSupport.h"
#include "../Utils/TuningTestSupport.h"
#include "ScratchStorage.h"

// Lines joined with CR LF, as the scripts are stored.
inline std::string CrLf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

// How many times `part` occurs in `text`.
inline int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class ScriptTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    scene_.reset(new Scene(device_));
    storage_.reset(new TestSupport::ScratchStorage("scripts"));
    WriteScript("UnitUtil.lua", TestSupport::ReadFile(std::string(SCRIPT_FIXTURES) + "/UnitUtil.lua"));
    TuningTest::ClearLog();
  }
  void TearDown() override {
    controller_.reset();
    scene_.reset();
    storage_.reset();
    SoftwareDeviceTest::TearDown();
  }

  void WriteScript(const std::string& name, const std::string& text) {
    TestSupport::WriteFile(storage_->Folder() + "/" + name, text);
  }

  // A controller without a walk grid started on "Units.lua" holding `script`.
  UnitController& Start(const std::string& script, TuningControl* tuning = nullptr) {
    WriteScript("Units.lua", script);
    controller_.reset(new UnitController());
    controller_->m_bUseWalkSurface = false;  // no walk grid, as the skaters'
    controller_->InitLuaState(scene_.get(), tuning, "Units.lua", "");
    return *controller_;
  }

  static std::string Log() { return TuningTest::LoggedText(); }

  // Runs code in the controller's state; the error message, or "".
  static std::string Run(UnitController& controller, const std::string& code) {
    lua_State* L = controller.m_pLuaState;
    const int top = lua_gettop(L);
    std::string error;
    if (luaL_dostring(L, code.c_str()) != 0) error = lua_tostring(L, -1);
    lua_settop(L, top);
    return error;
  }

  // tostring of the expression's value in the controller's state.
  static std::string Eval(UnitController& controller, const std::string& expression) {
    lua_State* L = controller.m_pLuaState;
    const int top = lua_gettop(L);
    std::string result = "<error>";
    if (luaL_dostring(L, ("return tostring(" + expression + ")").c_str()) == 0) result = lua_tostring(L, -1);
    else result = std::string("<error> ") + lua_tostring(L, -1);
    lua_settop(L, top);
    return result;
  }

  std::unique_ptr<Scene> scene_;
  std::unique_ptr<TestSupport::ScratchStorage> storage_;
  std::unique_ptr<UnitController> controller_;
};

// A population whose start-up does nothing.
inline std::string QuietScript() {
  return CrLf({"function lua_Proxy:Init() end", "function UnitManager:Init() end"});
}
