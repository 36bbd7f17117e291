// The engine classes offered to the scripts through luabind.
#pragma once

struct lua_State;

// Opens luabind for the state and registers Material, Mesh, Object,
// GeomObject (based on Object), Scene and TuningControl, in this order.
void RegisterLuaBindings(lua_State* L);
