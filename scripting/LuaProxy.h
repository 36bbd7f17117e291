// The population script's view of its controller and of the host: scene
// wrappers, tuning values, time and messages to native listeners.
#pragma once

#include <lua.hpp>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "LuaClass.h"
#include "Timer.h"

class Scene;
class TuningControl;
class lua_Scene;

// One tuning variable linked to one Lua global.
class LuaCtrlValue {
 public:
  // Copies the tuning value into the global and, when asked, runs the
  // callback with it in a coroutine.
  void Update(lua_State* L);

  std::string m_LuaName;
  std::string m_TuningName;
  std::string m_CallbackName;
  bool m_bCallOnChange = false;
  TuningControl* m_pTuningControl = nullptr;
};

class lua_Proxy {
 public:
  class MessageListener {
   public:
    virtual void OnMessage(const std::string& text) = 0;

   protected:
    ~MessageListener() = default;
  };

  struct NamedSceneEntry {
    Scene* m_pScene;
    lua_Scene* m_pWrapper;
    std::string m_Name;
    int m_WrapperRef;  // anchors the wrapper's userdata until DeleteScene
  };

  explicit lua_Proxy(lua_State* L);
  ~lua_Proxy();
  lua_Proxy(const lua_Proxy&) = delete;
  lua_Proxy& operator=(const lua_Proxy&) = delete;

  void Render(lua_State* L);
  void OnCameraChanged(lua_State* L);
  bool RunInit(lua_State* L);
  void AddMessageListener(MessageListener* listener) { m_Listeners.push_back(listener); }
  // Takes every entry of the listener off the list; a message being sent
  // does not reach it any more.
  void RemoveMessageListener(MessageListener* listener);
  // Teardown: deletes the main scene wrapper's object wrappers, the wrappers
  // it anchors and the tuning links.
  void DeleteScene();

  Scene* m_pScene = nullptr;
  std::string m_SceneGlobalName = "MainScene";
  bool m_bSceneCreated = false;
  lua_Scene* m_pMainSceneWrapper = nullptr;
  std::vector<std::unique_ptr<LuaCtrlValue>> m_CtrlValues;
  TuningControl* m_pTuningControl = nullptr;
  lua_State* m_pLuaState;
  CLocalTimer m_Timer;
  int m_LastStackTop = 2147483647;
  std::list<std::string> m_ChangedNames;
  std::vector<NamedSceneEntry> m_SceneEntries;
  std::vector<MessageListener*> m_Listeners;

  static const char s_LuaName[];
  static const MethodEntry<lua_Proxy> s_Methods[];

 private:
  enum RunResult { kRan, kFailed, kRaised };
  // Runs Proxy's function `name` in a fresh coroutine stored as
  // Proxy_Coroutine; a raised error's message is left in `error`. A failed
  // create skips the resume when `stopWhenCreateFails`.
  RunResult RunFunction(lua_State* L, const char* name, bool stopWhenCreateFails, std::string* error);
  // Creates a scene wrapper bound to `scene`, stored as the global `name`
  // and anchored in the registry; null when the constructor fails.
  lua_Scene* CreateSceneWrapper(lua_State* L, Scene* scene, const std::string& name, int* ref);
  void DeleteSceneWrapper(lua_Scene* wrapper, int ref, bool clearMetatable);
  // The tuning-variable name argument; without it or without a tuning
  // control, logs the message naming the function, pushes nil and fails.
  bool PopTuningName(lua_State* L, const char* argumentFunction, const char* function, std::string* name) const;

  static int GetScene(lua_Proxy* self, lua_State* L);
  static int GetSceneByName(lua_Proxy* self, lua_State* L);
  static int RegisterInCtrl(lua_Proxy* self, lua_State* L);
  static int GetCtrlValue(lua_Proxy* self, lua_State* L);
  static int ValueChanged(lua_Proxy* self, lua_State* L);
  static int GetTime(lua_Proxy* self, lua_State* L);
  static int GetElapsedTime(lua_Proxy* self, lua_State* L);
  static int SendMessage(lua_Proxy* self, lua_State* L);

  int m_MainSceneRef = LUA_NOREF;
  bool m_bDeleted = false;
};
