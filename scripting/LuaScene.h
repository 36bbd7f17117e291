// The script handle of a scene: finds its nodes by name and wraps them.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "LuaClass.h"

class Scene;
class Object;
class lua_Object;

class lua_Scene {
 public:
  explicit lua_Scene(lua_State* L);
  // Clears the back pointers of the object wrappers still listed.
  ~lua_Scene();
  lua_Scene(const lua_Scene&) = delete;
  lua_Scene& operator=(const lua_Scene&) = delete;

  // Destroys the wrapper and makes its userdata inert (no metatable).
  static void DeleteLuaObject(lua_State* L, lua_Object* wrapper);

  // Copies the GeomObjects of the subtree under root, breadth-first, named
  // with the postfix; "<base>_Dummy01" and "<base>_Bip01" become
  // "<base><postfix>_Dummy01" and so on. The copies' skins take the postfix
  // in their bone names.
  static void CloneUnitTree(Object* root, const std::string& postfix, Scene* scene, bool cloneMeshes);

  // Adds a copy to the scene; one refused under a taken name is kept by it.
  static void AddCopy(Scene* scene, Object* copy);

  // Drops a wrapper that is being destroyed from the list.
  void Unlist(lua_Object* wrapper);

  Scene* m_pWrappedScene = nullptr;
  // The object wrappers this wrapper created, in creation order (not owned).
  std::vector<lua_Object*> m_Wrappers;

  static const char s_LuaName[];
  static const MethodEntry<lua_Scene> s_Methods[];

 private:
  static int GetObject(lua_Scene* self, lua_State* L);
  static int GetGeomObject(lua_Scene* self, lua_State* L);
  static int HasObject(lua_Scene* self, lua_State* L);
  static int FillTableWithObjectNames(lua_Scene* self, lua_State* L);
  static int FillTableWithGeomObjectNames(lua_Scene* self, lua_State* L);
  static int CloneUnitObject(lua_Scene* self, lua_State* L);
  // The names matching the pattern written into the table below it.
  int FillTable(lua_State* L, bool geomOnly, const char* badParameter, const char* badCount, const char* check);
  // Makes a wrapper of class W for the node, stores it as the global
  // `name` and lists it; pushes the global's value. Without a node, logs
  // that `method` found none and pushes nil.
  template <class W>
  int Wrap(lua_State* L, Object* node, const std::string& name, const char* method);
};
