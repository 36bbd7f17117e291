/*
 * Finds the userdata of a native object through a weak table in each state's registry and serves
 * field reads and writes on it. Remember fills that table, and MakeInert uses it to cut a userdata
 * from an object that native code is about to destroy.
 */
#include "LuaClass.h"

namespace {

const char kObjectsKey[] = "LuaClass.objects";

// The state's table from native object to its userdata, weak in its values so
// that it keeps no object alive.
void PushObjectTable(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kObjectsKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kObjectsKey);
}

}  // namespace

void LuaClassBase::Remember(lua_State* L, const void* object, int userdataIndex) {
  PushObjectTable(L);
  lua_pushlightuserdata(L, const_cast<void*>(object));
  // The index has to be absolute: two values are already pushed, so a negative one would now name
  // something else.
  lua_pushvalue(L, userdataIndex);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void LuaClassBase::Forget(lua_State* L, const void* object) {
  PushObjectTable(L);
  lua_pushlightuserdata(L, const_cast<void*>(object));
  lua_pushnil(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void LuaClassBase::PushUserdata(lua_State* L, const void* object) {
  PushObjectTable(L);
  lua_pushlightuserdata(L, const_cast<void*>(object));
  lua_rawget(L, -2);
  lua_remove(L, -2);
}

void LuaClassBase::MakeInert(lua_State* L, const void* object, bool clearMetatable) {
  if (!object) return;
  PushUserdata(L, object);
  LuaClassUserdata* userdata = static_cast<LuaClassUserdata*>(lua_touserdata(L, -1));
  // The lookup gives nil for an object that was never bound, and lua_touserdata then returns null.
  if (userdata && userdata->object == object) {
    userdata->object = nullptr;
    luaL_unref(L, LUA_REGISTRYINDEX, userdata->fieldsRef);
    // LUA_NOREF tells Index and NewIndex that the field table is gone; luaL_unref ignores it, so a
    // second release in Gc does nothing.
    userdata->fieldsRef = LUA_NOREF;
    if (clearMetatable) {
      lua_pushnil(L);
      lua_setmetatable(L, -2);
    }
  }
  lua_pop(L, 1);
  // A later object may get the same address and must not find this userdata.
  Forget(L, object);
}

int LuaClassBase::Index(lua_State* L) {
  // The method table of this state's class, then the object's own fields.
  lua_getmetatable(L, 1);
  // Register stores the method table under this key; it is searched first, so a method hides a
  // field of the same name.
  lua_getfield(L, -1, "__metatable");
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 3);
  LuaClassUserdata* userdata = static_cast<LuaClassUserdata*>(lua_touserdata(L, 1));
  if (userdata->fieldsRef == LUA_NOREF) {
    lua_pushnil(L);
    return 1;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, userdata->fieldsRef);
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  return 1;
}

int LuaClassBase::NewIndex(lua_State* L) {
  LuaClassUserdata* userdata = static_cast<LuaClassUserdata*>(lua_touserdata(L, 1));
  if (userdata->fieldsRef == LUA_NOREF) return 0;
  lua_rawgeti(L, LUA_REGISTRYINDEX, userdata->fieldsRef);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_rawset(L, -3);
  return 0;
}

std::string LuaClassBase::PointerText(const void* object) { return FormatString("%p", object); }
