#include "EngineClasses.h"

#include <luabind/luabind.hpp>

#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"
#include "TuningControl.h"

// Engine objects are bound by pointer only: luabind's userdata is 8-byte
// aligned, too little for the nodes' matrices.
void RegisterLuaBindings(lua_State* L) {
  luabind::open(L);
  luabind::module(L)[luabind::class_<Material>("Material")];
  luabind::module(L)[luabind::class_<Mesh>("Mesh")];
  luabind::module(L)[luabind::class_<Object>("Object")];
  luabind::module(L)[luabind::class_<GeomObject, Object>("GeomObject")];
  luabind::module(L)[luabind::class_<Scene>("Scene")];
  luabind::module(L)[luabind::class_<TuningControl>("TuningControl")];
}
