/*
 * Binds the engine's classes to Lua through luabind and lets scripts attach functions to tuning
 * values. AddParameterLink wraps the function in a LuaLink, notes its holder weakly in Links() and
 * passes the link to the tuning control. Copies of a link share the function's holder and the
 * record of the first call, so clearing one holder silences them all. ReleaseLuaBindings does that
 * clearing and has to run while the state is still open.
 */
#include "EngineClasses.h"

#include <luabind/get_main_thread.hpp>
#include <luabind/luabind.hpp>

#include <map>
#include <memory>
#include <string>

#include "GeomObject.h"
#include "Log.h"
#include "LuaCalls.h"
#include "Material.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"
#include "TuningControl.h"

namespace {

// "0x" and the address's sixteen upper-case hex digits.
std::string Address(const void* object) { return "0x" + FormatString("%p", object); }

std::string SceneText(Scene* scene) { return "Scene(" + Address(scene) + ")"; }
std::string MeshText(Mesh* mesh) { return "Mesh(" + Address(mesh) + ")"; }
std::string ObjectText(Object* node) { return "Object(" + node->GetName() + ", " + Address(node) + ")"; }
std::string GeomObjectText(GeomObject* node) {
  return "GeomObject(" + node->GetName() + ", " + Address(node) + ")";
}
std::string MaterialText(Material* material) {
  return "Material(" + material->GetName() + ", " + Address(material) + ")";
}

// A tuning link calling a Lua function; each copy holds its own reference
// to it. The call AddParameterLink makes at once runs on the calling thread
// and keeps its error for the caller; later calls run in a coroutine of
// their own and log an error.
struct LuaLink {
  // Shared by the copies of a link, so AddParameterLink can read an error recorded by the copy
  // that was called.
  struct FirstCall {
    lua_State* caller;
    bool active = true;
    bool failed = false;
    std::string error;
  };
  // Held through the main thread; emptied when the state closes.
  std::shared_ptr<luabind::object> function;
  std::shared_ptr<FirstCall> first;

  void operator()(float value) const {
    // Once ReleaseLuaBindings has emptied the holder the Lua state may be gone, so this test comes
    // before any use of it.
    if (!function->is_valid()) return;
    if (first->active) {
      lua_State* L = first->caller;
      function->push(L);
      lua_pushnumber(L, value);
      if (lua_pcall(L, 1, 0, 0) != 0) {
        // If the link is called more than once while registering, the first error is kept; its
        // text is copied before the pop lets Lua collect it.
        if (!first->failed) first->error = ErrorText(L, -1);
        first->failed = true;
        lua_pop(L, 1);
      }
      return;
    }
    lua_State* L = function->interpreter();
    // The new thread stays on L's stack during the call, which keeps it from being collected while
    // it runs.
    lua_State* thread = lua_newthread(L);
    function->push(thread);
    lua_pushnumber(thread, value);
    const int status = lua_resume(thread, 1);
    // A yield is no error, but nothing here resumes the thread afterwards.
    if (status != 0 && status != LUA_YIELD) LogPrintf(MainLog, "LUA: %s\n", ErrorText(thread, -1));
    lua_pop(L, 1);
  }
};

// The functions held by tuning links, by main thread.
std::multimap<lua_State*, std::weak_ptr<luabind::object>>& Links() {
  static std::multimap<lua_State*, std::weak_ptr<luabind::object>> links;
  // Each access drops the entries whose links are gone, so the map does not grow with dead links.
  for (auto link = links.begin(); link != links.end();) link = link->second.expired() ? links.erase(link) : std::next(link);
  return links;
}

void AddParameterLink(TuningControl& tuning, const std::string& name, luabind::object function) {
  lua_State* caller = function.interpreter();
  lua_State* main = luabind::get_main_thread(caller);
  // Taken again from the main thread's stack, the object refers to that thread, which outlives the
  // coroutine that may be calling.
  function.push(main);
  LuaLink link{std::make_shared<luabind::object>(luabind::from_stack(main, -1)),
               std::make_shared<LuaLink::FirstCall>()};
  lua_pop(main, 1);
  Links().emplace(main, link.function);
  link.first->caller = caller;
  const std::shared_ptr<LuaLink::FirstCall> first = link.first;
  tuning.AddParameterLink(name, link);
  // Later calls take the coroutine path and no longer use the caller's thread, which may have
  // ended by then.
  first->active = false;
  // Raised only now that the tuning control has returned, so the error does not unwind through it.
  // luabind::error expects the message on top of the stack.
  if (first->failed) {
    lua_pushlstring(caller, first->error.data(), first->error.size());
    throw luabind::error(caller);
  }
}

float GetTuningValue(TuningControl& tuning, const std::string& name, float defaultValue) {
  const float* value = tuning.Get(name, defaultValue);
  return value ? *value : defaultValue;
}

int GetNumMeshes(GeomObject& node) { return static_cast<int>(node.GetNumMeshes()); }

// Out-of-range indices give nil.
Mesh* GetMesh(GeomObject& node, unsigned index) {
  return index < node.GetNumMeshes() ? node.GetMesh(index) : nullptr;
}

}  // namespace

// Engine objects are bound by pointer only: luabind's userdata is 8-byte
// aligned, too little for the nodes' matrices.
void RegisterLuaBindings(lua_State* L) {
  using luabind::class_;
  luabind::open(L);
  luabind::module(L)[class_<Material>("Material")
                         .def("SetEffectNameTemplate", &Material::SetEffectNameTemplate)
                         .def("__tostring", &MaterialText)];
  luabind::module(L)[class_<Mesh>("Mesh")
                         .def("GetMaterial", &Mesh::GetMaterial)
                         .def("SetEnableHardwareSkinning", &Mesh::SetEnableHardwareSkinning)
                         .def("__tostring", &MeshText)];
  luabind::module(L)[class_<Object>("Object")
                         .def("GetName", &Object::GetName)
                         .def("StartMatrixAnimation", &Object::StartMatrixAnimation)
                         .def("__tostring", &ObjectText)];
  luabind::module(L)[class_<GeomObject, Object>("GeomObject")
                         .def("GetNumMeshes", &GetNumMeshes)
                         .def("GetMesh", &GetMesh)
                         .def("SetEnableHardwareSkinning", &GeomObject::SetEnableHardwareSkinning)
                         .def("SetVisible", &GeomObject::SetVisible)
                         .def("EnableAmbient", &GeomObject::EnableAmbient)
                         .def("__tostring", &GeomObjectText)];
  luabind::module(L)[class_<Scene>("Scene")
                         .def("GetGeomObject", &Scene::GetGeomObject)
                         .def("__tostring", &SceneText)];
  luabind::module(L)[class_<TuningControl>("TuningControl")
                         .def("AddParameterLink", &AddParameterLink)
                         .def("Get", &GetTuningValue)];
}

// L is the main thread.
void ReleaseLuaBindings(lua_State* L) {
  auto& links = Links();
  const auto range = links.equal_range(L);
  // Assigning an empty object gives up the registry reference while the state is open; a holder
  // destroyed later then has no Lua state to touch.
  for (auto link = range.first; link != range.second; ++link)
    if (const auto function = link->second.lock()) *function = luabind::object();
  links.erase(range.first, range.second);
}
