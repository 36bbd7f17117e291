// The population's unit manager, bound for scripts as `UnitManager`.
#pragma once

#include <lua.hpp>

#include "LuaClass.h"

class Scene;

class UnitManager {
 public:
  // Keeps a registry reference to coroutine.resume of the calling state.
  explicit UnitManager(lua_State* L);
  ~UnitManager();
  UnitManager(const UnitManager&) = delete;
  UnitManager& operator=(const UnitManager&) = delete;

  void SetScene(Scene* scene) { m_pScene = scene; }

  lua_State* m_pLuaState;
  int m_ResumeRef = LUA_NOREF;
  Scene* m_pScene = nullptr;

  static const char s_LuaName[];
  static const MethodEntry<UnitManager> s_Methods[];
};
