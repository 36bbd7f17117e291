// The population's unit manager, bound for scripts as `UnitManager`.
#pragma once

#include <d3dx9.h>
#include <lua.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LuaClass.h"
#include "Path.h"

class Scene;
class NodeCollection;
class WalkSurface;

class UnitManager {
 public:
  // Keeps a registry reference to coroutine.resume of the calling state.
  explicit UnitManager(lua_State* L);
  ~UnitManager();
  UnitManager(const UnitManager&) = delete;
  UnitManager& operator=(const UnitManager&) = delete;

  void SetScene(Scene* scene) { m_pScene = scene; }
  void SetSurface(WalkSurface* surface) { m_pSurface = surface; }
  CPath* GetCustomPath(const std::string& name);

  // Custom paths and node collections for scripts.
  static int AddCustomPathPoint(UnitManager* self, lua_State* L);
  static int BuildCustomPath(UnitManager* self, lua_State* L);
  static int RebuildCustomPath(UnitManager* self, lua_State* L);
  static int SetPathLoop(UnitManager* self, lua_State* L);
  static int GetCustomPathLength(UnitManager* self, lua_State* L);
  static int AddNodesToCollectionByPosition(UnitManager* self, lua_State* L);
  static int AddNodesToCollectionByBoundingBox(UnitManager* self, lua_State* L);
  static int ReversePathPoints(UnitManager* self, lua_State* L);

  void BuildCustomPathPoints(const std::string& name, bool reuse);
  void BuildCustomPathPolyline(const std::string& name, bool reuse);
  void BuildCustomPathPointsSurface(const std::string& name, bool reuse);
  void BuildCustomPathFilletRect(const std::string& name, bool reuse);

  lua_State* m_pLuaState;
  int m_ResumeRef = LUA_NOREF;
  Scene* m_pScene = nullptr;
  WalkSurface* m_pSurface = nullptr;
  std::map<std::string, std::unique_ptr<CPath>> m_CustomPaths;
  std::vector<D3DXVECTOR3> m_PathPoints;

  static const char s_LuaName[];
  static const MethodEntry<UnitManager> s_Methods[];

 private:
  // Builds (reuse false) or rebuilds (reuse true) the named path.
  void BuildNamedPath(lua_State* L, bool reuse, const char* method);
  // The path a builder fills: the stored one when reusing (its entry stays,
  // empty), else a new one.
  std::unique_ptr<CPath> TakePath(const std::string& name, bool reuse);
  NodeCollection* FindOrCreateCollection(const std::string& name);
};
