// The engine classes offered to the scripts through luabind.
#pragma once

struct lua_State;

// Opens luabind for the state and registers Material, Mesh, Object,
// GeomObject (based on Object), Scene and TuningControl, in this order.
void RegisterLuaBindings(lua_State* L);

// Before the state closes: the Lua functions of its tuning links are
// released; the links stay with the tuning control and do nothing.
void ReleaseLuaBindings(lua_State* L);
