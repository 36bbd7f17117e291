/*
 * Takes typed arguments off a Lua stack, testing the type before anything is read or removed, so
 * that a refused argument stays where it was.
 */
#include "LuaArgs.h"

#include <lua.hpp>

#include "Log.h"

bool PopNumber(lua_State* L, double* value) {
  // lua_isnumber also accepts a string that converts, so "12" is read as 12.
  if (lua_gettop(L) < 1 || !lua_isnumber(L, -1)) return false;
  *value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return true;
}

bool PopString(lua_State* L, std::string* value) { return ReadStringArg(L, -1, value); }

bool PopBoolean(lua_State* L, bool* value) {
  if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TBOOLEAN) return false;
  *value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return true;
}

bool ReadStringArg(lua_State* L, int index, std::string* value) {
  if (lua_gettop(L) < 1 || !lua_isstring(L, index)) return false;
  size_t length = 0;
  // The text belongs to Lua and may be collected once removed, so it is copied first; the explicit
  // length keeps embedded zero bytes.
  const char* text = lua_tolstring(L, index, &length);
  value->assign(text, length);
  lua_remove(L, index);
  return true;
}

bool CheckStackSize(lua_State* L, int expected, const char* function) {
  const int size = lua_gettop(L);
  if (size == expected) return true;
  LogPrintf(MainLog, "Error: Stack size error at function \"%s\".\n", function);
  LogPrintf(MainLog, "       Correct stack size: %d, current size: %d.\n", expected, size);
  return false;
}
