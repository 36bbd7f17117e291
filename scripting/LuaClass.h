// The binding of the people's native classes into a Lua state: a global
// method table per class, a constructor, methods that receive the native
// object, and a field table per object for the scripts' own data.
//
// Every bound object is owned by its userdata. Native code that destroys an
// object first makes its userdata inert (LuaClassBase::MakeInert): the pointer
// is cleared, so methods run nothing and __gc frees nothing.
#pragma once

#include <lua.hpp>

#include <string>

#include "Log.h"

template <class T>
struct MethodEntry {
  const char* name;  // empty ends the list
  int (*function)(T* object, lua_State* L);
};

// What a bound object's userdata holds.
struct LuaClassUserdata {
  void* object;
  int fieldsRef;
};

class LuaClassBase {
 public:
  // Pushes the userdata that owns `object`, or nil.
  static void PushUserdata(lua_State* L, const void* object);
  // Clears the pointer of the userdata owning `object` (and, with
  // `clearMetatable`, its metatable) and releases its field table.
  static void MakeInert(lua_State* L, const void* object, bool clearMetatable);

  static int NewIndex(lua_State* L);

 protected:
  static void Remember(lua_State* L, const void* object, int userdataIndex);
  static void Forget(lua_State* L, const void* object);
  static int Index(lua_State* L);
  static std::string PointerText(const void* object);
};

// T provides `static const char s_LuaName[]`, `static const MethodEntry<T>
// s_Methods[]` and a constructor from the Lua state.
template <class T>
class LuaClass : public LuaClassBase {
 public:
  static void Register(lua_State* L) {
    lua_newtable(L);
    const int methods = lua_gettop(L);
    lua_pushvalue(L, methods);
    luaL_ref(L, LUA_REGISTRYINDEX);  // anchors the method table in this state

    luaL_newmetatable(L, T::s_LuaName);
    const int metatable = lua_gettop(L);

    lua_pushvalue(L, methods);
    lua_setglobal(L, T::s_LuaName);

    lua_pushvalue(L, methods);
    lua_setfield(L, metatable, "__metatable");
    lua_pushcfunction(L, &LuaClassBase::Index);
    lua_setfield(L, metatable, "__index");
    lua_pushcfunction(L, &LuaClassBase::NewIndex);
    lua_setfield(L, metatable, "__newindex");
    lua_pushcfunction(L, &ToString);
    lua_setfield(L, metatable, "__tostring");
    lua_pushcfunction(L, &Gc);
    lua_setfield(L, metatable, "__gc");

    lua_newtable(L);
    lua_pushcfunction(L, &New);
    lua_setfield(L, -2, "__call");
    lua_pushcfunction(L, &New);
    lua_setfield(L, methods, "new");
    lua_setmetatable(L, methods);

    for (const MethodEntry<T>* entry = T::s_Methods; entry->name[0]; ++entry) {
      lua_pushlightuserdata(L, const_cast<MethodEntry<T>*>(entry));
      lua_pushcclosure(L, &Thunk, 1);
      lua_setfield(L, methods, entry->name);
    }
    lua_pop(L, 2);
  }

  // The native object of a userdata of this class at `index`, or null for an
  // inert one; any other value raises the argument error naming the class.
  static T* Check(lua_State* L, int index) {
    return static_cast<T*>(static_cast<LuaClassUserdata*>(luaL_checkudata(L, index, T::s_LuaName))->object);
  }

  // Calls the class's global (its constructor) and returns the new object,
  // its userdata left on the stack; null (nothing pushed) when the result is
  // no userdata of this class.
  static T* Create(lua_State* L) {
    lua_getglobal(L, T::s_LuaName);
    if (lua_pcall(L, 0, 1, 0) != 0) {
      lua_pop(L, 1);
      return nullptr;
    }
    LuaClassUserdata* userdata = static_cast<LuaClassUserdata*>(lua_touserdata(L, -1));
    bool ours = false;
    if (userdata && lua_getmetatable(L, -1)) {
      luaL_getmetatable(L, T::s_LuaName);
      ours = lua_rawequal(L, -1, -2) != 0;
      lua_pop(L, 2);
    }
    if (!ours) {
      lua_pop(L, 1);
      return nullptr;
    }
    return static_cast<T*>(userdata->object);
  }

 private:
  // The method table (from __call or a method-style "new") and any other
  // arguments are dropped.
  static int New(lua_State* L) {
    lua_settop(L, 0);
    T* object = new T(L);
    LuaClassUserdata* userdata = static_cast<LuaClassUserdata*>(lua_newuserdata(L, sizeof(LuaClassUserdata)));
    userdata->object = object;
    userdata->fieldsRef = LUA_NOREF;
    luaL_getmetatable(L, T::s_LuaName);
    lua_setmetatable(L, -2);
    lua_newtable(L);
    userdata->fieldsRef = luaL_ref(L, LUA_REGISTRYINDEX);
    Remember(L, object, lua_gettop(L));
    return 1;
  }

  static int Thunk(lua_State* L) {
    const MethodEntry<T>* entry = static_cast<const MethodEntry<T>*>(lua_touserdata(L, lua_upvalueindex(1)));
    T* object = Check(L, 1);
    lua_remove(L, 1);
    if (!object) return 0;
    return entry->function(object, L);
  }

  static int ToString(lua_State* L) {
    LuaClassUserdata* userdata = static_cast<LuaClassUserdata*>(lua_touserdata(L, 1));
    const std::string text = FormatString("%s (%s)", T::s_LuaName, PointerText(userdata->object).c_str());
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  }

  static int Gc(lua_State* L) {
    LuaClassUserdata* userdata = static_cast<LuaClassUserdata*>(lua_touserdata(L, 1));
    luaL_unref(L, LUA_REGISTRYINDEX, userdata->fieldsRef);
    userdata->fieldsRef = LUA_NOREF;
    if (userdata->object) {
      T* object = static_cast<T*>(userdata->object);
      userdata->object = nullptr;
      Forget(L, object);
      delete object;
    }
    return 0;
  }
};
