/*
 * Looks up coroutine functions and reads error values without assuming that either is there.
 */
#include "LuaCalls.h"

#include <lua.hpp>

void PushCoroutineFunction(lua_State* L, const char* name) {
  lua_getglobal(L, "coroutine");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
  } else {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
}

// The text belongs to Lua and lasts only while the value stays reachable.
const char* ErrorText(lua_State* L, int index) {
  const char* text = lua_tostring(L, index);
  return text ? text : "(error object is not a string)";
}
