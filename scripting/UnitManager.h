// The population's unit manager, bound for scripts as `UnitManager`.
#pragma once

#include <d3dx9.h>
#include <lua.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "LuaClass.h"
#include "Path.h"
#include "Timer.h"

class CUnit;
class Object;
class Scene;
class NodeCollection;
class WalkSurface;

// The manager's pairwise collision pass instead of each unit's own handling;
// off at start, written by the town's tuning link.
extern bool UseAltCollision;

// Two units whose paths meet soon, worked by the manager's alternative
// collision pass.
struct CollisionPair {
  enum State { New = 0, Timed = 1, WaitingForResolve = 2 };

  CUnit* m_pUnitA;
  CUnit* m_pUnitB;
  D3DXVECTOR3 m_vMeetingPoint;
  int m_State = New;
  double m_fStartTime = 0.0;
  float m_fTimeLimit = 0.0f;
};

// The vector's part across the up axis, normalised.
D3DXVECTOR3 GetGroundDirection(const D3DXVECTOR3& v);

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

  // Units for scripts.
  static int AddUnit(UnitManager* self, lua_State* L);
  static int SetUsageFrustumCulling(UnitManager* self, lua_State* L);
  static int SetBoundingBoxScale(UnitManager* self, lua_State* L);
  static int OutputDebugInfo(UnitManager* self, lua_State* L);
  static int Clone(UnitManager* self, lua_State* L);
  static int GetUnit(UnitManager* self, lua_State* L);
  static int SetCloneUnitMeshes(UnitManager* self, lua_State* L);
  static int DeleteUnit(UnitManager* self, lua_State* L);
  // The per-frame step, called by the town with the population's state.
  void Update(lua_State* L);

  CUnit* AddUnitObject(const std::string& dummyName, const std::string& meshName, const std::string& unitName,
                       const std::string& aiFunctionName, lua_State* L);
  CUnit* FindUnit(const std::string& name) const;
  bool IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) const;
  CUnit* Clone(const std::string& unitName, const std::string& postfix, const std::string& aiFunctionName,
               lua_State* L);
  void CloneUnitHierarchy(const std::string& unitName, const std::string& postfix);
  void CloneObjectTree(Object* root, const std::string& postfix);
  // Takes the unit off the manager's list, its pairs and the other units'
  // lists; its userdata becomes inert and the unit is freed, or, while its
  // own update runs, freed when that returns.
  void DestroyUnit(CUnit* unit);
  // Called by the unit's destructor: no list, pair or unit refers to it after.
  void ForgetUnit(CUnit* unit);

  // The alternative collision pass.
  bool TestCollisionPair(CUnit* a, CUnit* b, D3DXVECTOR3* point, bool useSavedSpeed);
  void ResolveCollisions();
  bool ResolveCollisionPair(CollisionPair& pair);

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
  std::vector<CUnit*> m_Units;
  int m_NextPriority = 1;
  std::vector<std::shared_ptr<CollisionPair>> m_CollisionPairs;
  CLocalTimer m_Timer;
  bool m_bDebugInfo = false;
  bool m_bCloneUnitMeshes = true;
  // How often AddUnit was asked for each unit name, in every manager.
  static std::unordered_map<std::string, int> s_UnitNameCounts;
  // Runs after the units' updates, before the stack check (tests).
  std::function<void(lua_State*)> m_AfterUnitsUpdated;

  static const char s_LuaName[];
  static const MethodEntry<UnitManager> s_Methods[];

 private:
  // The units of the running update, in the frame's order; a unit destroyed
  // during the frame is cleared from it.
  std::vector<CUnit*> m_UpdateOrder;
  CUnit* m_pUpdatingUnit = nullptr;
  bool m_bDeleteUpdatingUnit = false;

  // Builds (reuse false) or rebuilds (reuse true) the named path.
  void BuildNamedPath(lua_State* L, bool reuse, const char* method);
  // The path a builder fills: the stored one when reusing (its entry stays,
  // empty), else a new one.
  std::unique_ptr<CPath> TakePath(const std::string& name, bool reuse);
  // Builds the path from the pending points with `build`, stores it or logs
  // the builder's failure, and empties the points.
  void BuildFromPendingPoints(const std::string& name, bool reuse,
                              bool (CPath::*build)(const std::vector<D3DXVECTOR3>&), const char* builder);
  NodeCollection* FindOrCreateCollection(const std::string& name);
};
