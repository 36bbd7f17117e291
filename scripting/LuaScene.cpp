#include "LuaScene.h"

#include <algorithm>
#include <string>

#include "GeomObject.h"
#include "LuaArgs.h"
#include "LuaObject.h"
#include "Object.h"
#include "Scene.h"

const char lua_Scene::s_LuaName[] = "lua_Scene";
const MethodEntry<lua_Scene> lua_Scene::s_Methods[] = {
    {"GetObject", &lua_Scene::GetObject},
    {"GetGeomObject", &lua_Scene::GetGeomObject},
    {"HasObject", &lua_Scene::HasObject},
    {"", nullptr},
};

lua_Scene::lua_Scene(lua_State*) {}

lua_Scene::~lua_Scene() {
  for (lua_Object* wrapper : m_Wrappers) wrapper->m_pSceneWrapper = nullptr;
}

void lua_Scene::Unlist(lua_Object* wrapper) {
  m_Wrappers.erase(std::remove(m_Wrappers.begin(), m_Wrappers.end(), wrapper), m_Wrappers.end());
}

void lua_Scene::DeleteLuaObject(lua_State* L, lua_Object* wrapper) {
  const int height = lua_gettop(L);
  // The wrapper's own userdata, not whatever the global of its name holds now.
  LuaClassBase::MakeInert(L, wrapper, true);
  delete wrapper;
  CheckStackSize(L, height, "lua_Scene::DeleteLuaObject");
}

namespace {

// The name argument; logs the bad-parameter line when there is none.
bool PopObjectName(lua_State* L, std::string* name) {
  if (PopString(L, name)) return true;
  LogPrintf(MainLog, "Error in function Scene:GetObject bad parameters\n");
  return false;
}

}  // namespace

template <class W>
int lua_Scene::Wrap(lua_State* L, Object* node, const std::string& name, const char* method) {
  if (!node) {
    LogPrintf(MainLog, "Error in function Scene:%s() no object with name \"%s\"\n", method, name.c_str());
    lua_pushnil(L);
    return 1;
  }
  W* wrapper = LuaClass<W>::Create(L);
  if (!wrapper) {
    lua_pushnil(L);
    return 1;
  }
  lua_setglobal(L, name.c_str());
  wrapper->m_pObject = node;
  wrapper->m_pScene = m_pWrappedScene;
  wrapper->m_pSceneWrapper = this;
  m_Wrappers.push_back(wrapper);
  lua_getglobal(L, name.c_str());
  return 1;
}

int lua_Scene::GetObject(lua_Scene* self, lua_State* L) {
  std::string name;
  if (!PopObjectName(L, &name)) {
    lua_pushnil(L);
    return 1;
  }
  for (lua_Object* wrapper : self->m_Wrappers) {
    if (wrapper->m_pObject && wrapper->m_pObject->GetName() == name) {
      lua_getglobal(L, name.c_str());
      return 1;
    }
  }
  Object* node = self->m_pWrappedScene ? self->m_pWrappedScene->GetObject(name, Object::kNode) : nullptr;
  return self->Wrap<lua_Object>(L, node, name, "GetObject");
}

int lua_Scene::GetGeomObject(lua_Scene* self, lua_State* L) {
  std::string name;
  if (!PopObjectName(L, &name)) {
    lua_pushnil(L);
    return 1;
  }
  for (lua_Object* wrapper : self->m_Wrappers) {
    if (!wrapper->m_pObject || wrapper->m_pObject->GetName() != name) continue;
    if (wrapper->m_WrapperKind == lua_Object::kGeomObject) {
      lua_getglobal(L, name.c_str());
      return 1;
    }
    LogPrintf(MainLog, "Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
  }
  GeomObject* node = self->m_pWrappedScene ? self->m_pWrappedScene->GetGeomObject(name) : nullptr;
  return self->Wrap<lua_GeomObject>(L, node, name, "GetGeomObject");
}

int lua_Scene::HasObject(lua_Scene* self, lua_State* L) {
  std::string name;
  if (!PopObjectName(L, &name)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, self->m_pWrappedScene && self->m_pWrappedScene->GetObject(name, Object::kNode));
  return 1;
}
