/*
 * Gives scripts access by name to the nodes of one scene and clones node trees. GetObject and
 * GetGeomObject first search m_Wrappers and, when nothing suits, look the node up in the scene and
 * have Wrap bind a new wrapper. That wrapper is published as a global with the node's name, and
 * later calls return this global. CloneUnitObject finds a mesh node and passes its parent, if it
 * has one, to CloneUnitTree, which copies the mesh nodes and registers them through AddCopy.
 */
#include "LuaScene.h"

#include <algorithm>
#include <deque>
#include <map>
#include <regex>
#include <string>

#include "GeomObject.h"
#include "LuaArgs.h"
#include "LuaObject.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"

const char lua_Scene::s_LuaName[] = "lua_Scene";
const MethodEntry<lua_Scene> lua_Scene::s_Methods[] = {
    {"GetObject", &lua_Scene::GetObject},
    {"GetGeomObject", &lua_Scene::GetGeomObject},
    {"FillTableWithObjectNames", &lua_Scene::FillTableWithObjectNames},
    {"FillTableWithGeomObjectNames", &lua_Scene::FillTableWithGeomObjectNames},
    {"CloneUnitObject", &lua_Scene::CloneUnitObject},
    {"HasObject", &lua_Scene::HasObject},
    {"", nullptr},
};

lua_Scene::lua_Scene(lua_State*) {}

// Object wrappers can outlive this one, so their back pointers are cleared. Each pointer still
// listed must be valid here.
lua_Scene::~lua_Scene() {
  for (lua_Object* wrapper : m_Wrappers) wrapper->m_pSceneWrapper = nullptr;
}

// Takes the wrapper off the list without deleting it.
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

// Leaves one value on the stack: the new wrapper, or nil when there is no node or creation fails.
// A global that already has the node's name is overwritten.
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
  // Listing the wrapper lets the next lookup find it instead of wrapping the node again.
  m_Wrappers.push_back(wrapper);
  lua_getglobal(L, name.c_str());
  return 1;
}

// A wrapper of either kind matches. The value returned comes from the global, not from the wrapper
// found, so a script's reassignment shows through.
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
    // A plain wrapper does not end the search. If no mesh wrapper follows, the one made below
    // takes over the global, and GetObject then returns it too.
    LogPrintf(MainLog, "Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
  }
  GeomObject* node = self->m_pWrappedScene ? self->m_pWrappedScene->GetGeomObject(name) : nullptr;
  return self->Wrap<lua_GeomObject>(L, node, name, "GetGeomObject");
}

// Asks the scene without creating a wrapper; no name or no scene gives false.
int lua_Scene::HasObject(lua_Scene* self, lua_State* L) {
  std::string name;
  if (!PopObjectName(L, &name)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, self->m_pWrappedScene && self->m_pWrappedScene->GetObject(name, Object::kNode));
  return 1;
}

// Numbers the matching names from 1 and returns their count. The table is not cleared, so entries
// beyond the count may remain from an earlier fill.
int lua_Scene::FillTable(lua_State* L, bool geomOnly, const char* badParameter, const char* badCount,
                         const char* check) {
  const int height = lua_gettop(L);
  std::string pattern;
  if (!PopString(L, &pattern)) {
    LogPrintf(MainLog, "%s", badParameter);
    return 0;
  }
  // With the pattern popped, the table must be the one value left, because the loop writes to
  // stack index 1.
  if (lua_gettop(L) != 1) {
    lua_settop(L, 0);
    LogPrintf(MainLog, "%s", badCount);
    return 0;
  }
  if (!m_pWrappedScene) return 0;
  std::regex expression;
  // A malformed pattern throws; catching it here keeps the exception from running into Lua.
  try {
    expression.assign(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    LogPrintf(MainLog, "%s", badParameter);
    return 0;
  }
  int count = 0;
  for (const auto& entry : m_pWrappedScene->GetObjects()) {
    if (geomOnly && entry.second->GetType() != Object::kGeomObject) continue;
    // The expression must cover the whole name: Car.* accepts Car01 but not OldCar01.
    if (!std::regex_match(entry.first, expression)) continue;
    lua_pushinteger(L, ++count);
    lua_pushlstring(L, entry.first.data(), entry.first.size());
    lua_settable(L, 1);
  }
  CheckStackSize(L, height - 1, check);
  lua_pushinteger(L, count);
  return 1;
}

int lua_Scene::FillTableWithObjectNames(lua_Scene* self, lua_State* L) {
  return self->FillTable(L, false, "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n",
                         "Error at function CUnit::FillTableWithObjects invalid parameter count.\n",
                         "Scene::FillTableWithObjects");
}

int lua_Scene::FillTableWithGeomObjectNames(lua_Scene* self, lua_State* L) {
  return self->FillTable(L, true,
                         "Error at function Scene::FillTableWithGeomObjectNames bad parameter 1, expected string.\n",
                         "Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n",
                         "Scene::FillTableWithGeomObjectNames");
}

int lua_Scene::CloneUnitObject(lua_Scene* self, lua_State* L) {
  bool cloneMeshes = true;
  // The result is not checked, so a call without the flag goes on to the strings, with true as the
  // starting value.
  PopBoolean(L, &cloneMeshes);
  std::string name, postfix;
  if (!PopString(L, &postfix)) {
    LogPrintf(MainLog, "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
    return 0;
  }
  GeomObject* mesh = self->m_pWrappedScene ? self->m_pWrappedScene->GetGeomObject(name) : nullptr;
  if (!mesh) {
    LogPrintf(MainLog, "Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n",
              name.c_str());
    return 0;
  }
  // Starting at the parent copies the mesh's siblings too; a mesh without a parent is its own
  // root.
  CloneUnitTree(mesh->m_pParent ? mesh->m_pParent : mesh, postfix, self->m_pWrappedScene, cloneMeshes);
  const std::string result = name + postfix;
  lua_pushlstring(L, result.data(), result.size());
  return 1;
}

// Collects the nodes breadth first before copying, because copies are attached under existing
// nodes and could otherwise join the walk. This order also puts parents ahead of children, so a
// parent's copy exists when a child needs it.
void lua_Scene::CloneUnitTree(Object* root, const std::string& postfix, Scene* scene, bool cloneMeshes) {
  std::vector<Object*> nodes;
  for (std::deque<Object*> queue{root}; !queue.empty(); queue.pop_front()) {
    nodes.push_back(queue.front());
    queue.insert(queue.end(), queue.front()->m_Children.begin(), queue.front()->m_Children.end());
  }
  static const std::regex kRename("(.+)(_Dummy01|_Bip01)", std::regex::ECMAScript);
  std::map<Object*, GeomObject*> copies;
  std::vector<GeomObject*> order;
  for (Object* node : nodes) {
    if (node->GetType() != Object::kGeomObject) continue;
    const auto parentCopy = copies.find(node->m_pParent);
    // Falls back to the original parent when that was not copied: above the root, not a
    // GeomObject, or a failed clone.
    Object* parent = parentCopy != copies.end() ? parentCopy->second : node->m_pParent;
    GeomObject* copy =
        GeomObject::Clone(static_cast<GeomObject*>(node), postfix, scene, parent, cloneMeshes, false, false);
    if (!copy) continue;
    // Detaches the copy from any parent Clone gave it, so AddChild below attaches it just once.
    if (copy->m_pParent) copy->m_pParent->RemoveChild(copy);
    copy->m_pParent = nullptr;
    if (parent) parent->AddChild(copy);
    std::smatch groups;
    // The postfix goes before the ending: with _2, Tank_Bip01 becomes Tank_2_Bip01. AddCopy looks
    // names up, so the rename comes first.
    if (std::regex_match(node->GetName(), groups, kRename)) copy->m_Name = groups[1].str() + postfix + groups[2].str();
    copies[node] = copy;
    order.push_back(copy);
    AddCopy(scene, copy);
  }
  for (GeomObject* copy : order)
    for (size_t i = 0; i < copy->GetNumMeshes(); ++i)
      copy->GetMesh(static_cast<unsigned>(i))->AddSuffixToBoneNames(postfix);
}

void lua_Scene::AddCopy(Scene* scene, Object* copy) {
  if (!scene) return;
  // Asked before AddObject, since afterwards the lookup could find the copy itself.
  const bool taken = scene->GetObject(copy->GetName(), Object::kNode) != nullptr;
  scene->AddObject(copy);
  if (taken) scene->KeepRefusedObject(copy);
}
