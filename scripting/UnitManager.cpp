/*
 * Creates, copies, updates and destroys the scripted units of one population and exposes those
 * operations to Lua. AddUnit and Clone copy scene nodes where needed and then both go through
 * AddUnitObject, which makes the userdata, stores it as a Lua global and in the registry, and puts
 * the unit on m_Units. Update runs once per frame over a snapshot of that list, after the optional
 * collision pass. Deletion goes through DestroyUnit, which postpones freeing a unit that is being
 * updated, while ForgetUnit removes the pointers to it. The scene must be set before units are
 * added.
 */
#include "UnitManager.h"

#include <algorithm>
#include <deque>

#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "LuaArgs.h"
#include "Mesh.h"
#include "Scene.h"
#include "Unit.h"
#include "UnitGeometry.h"
#include "WalkSurface.h"

// Nothing here lowers a count, so after a unit is deleted its name still counts as used and the
// next AddUnit with that name gets a postfix. The map is static, so a count raised through one
// manager also applies to the next.
std::unordered_map<std::string, int> UnitManager::s_UnitNameCounts;

const char UnitManager::s_LuaName[] = "UnitManager";
// Clone has two overloads; the function type of the entry selects the static one that takes the
// manager and the state.
const MethodEntry<UnitManager> UnitManager::s_Methods[] = {
    {"AddUnit", &UnitManager::AddUnit},
    {"SetUsageFrustumCulling", &UnitManager::SetUsageFrustumCulling},
    {"SetBoundingBoxScale", &UnitManager::SetBoundingBoxScale},
    {"OutputDebugInfo", &UnitManager::OutputDebugInfo},
    {"Clone", &UnitManager::Clone},
    {"GetUnit", &UnitManager::GetUnit},
    {"AddCustomPathPoint", &UnitManager::AddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::BuildCustomPath},
    {"RebuildCustomPath", &UnitManager::RebuildCustomPath},
    {"SetPathLoop", &UnitManager::SetPathLoop},
    {"GetCustomPathLength", &UnitManager::GetCustomPathLength},
    {"AddNodesToCollectionByPosition", &UnitManager::AddNodesToCollectionByPosition},
    {"AddNodesToCollectionByBoundingBox", &UnitManager::AddNodesToCollectionByBoundingBox},
    {"ReversePathPoints", &UnitManager::ReversePathPoints},
    {"SetCloneUnitMeshes", &UnitManager::SetCloneUnitMeshes},
    {"DeleteUnit", &UnitManager::DeleteUnit},
    {"", nullptr},
};

UnitManager::UnitManager(lua_State* L) : m_pLuaState(L) {
  m_Timer.SetTime(0.0f);
  lua_getglobal(L, "coroutine");
  if (lua_istable(L, -1)) {
    // luaL_ref pops the function, so in both branches only the value of the global is left for the
    // lua_pop below. If the table has no resume field, the reference becomes LUA_REFNIL (-1),
    // which the destructor tests for.
    lua_getfield(L, -1, "resume");
    m_ResumeRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_pop(L, 1);
}

// Needs the Lua state to be open still, since units are made inert and the reference is released
// through it. The loop ends because freeing a unit runs ForgetUnit from its destructor, which
// erases it from m_Units.
UnitManager::~UnitManager() {
  while (!m_Units.empty()) DestroyUnit(m_Units.front());
  for (auto& entry : m_CustomPaths) entry.second.reset();
  m_CustomPaths.clear();
  if (m_pLuaState && m_ResumeRef != LUA_NOREF && m_ResumeRef != -1) luaL_unref(m_pLuaState, LUA_REGISTRYINDEX, m_ResumeRef);
  LogPrintf(MainLog, "Unit manager deleted. \n");
}

int UnitManager::AddUnit(UnitManager* self, lua_State* L) {
  std::string dummyName, meshName, unitName, aiFunctionName;
  // The script passes dummy, mesh, unit and AI function names, so the last lies on top and is read
  // first. A failed read returns no value at all, while a unit that could not be added returns
  // nil.
  if (!PopString(L, &aiFunctionName) || !PopString(L, &unitName) || !PopString(L, &meshName) ||
      !PopString(L, &dummyName)) {
    LogPrintf(MainLog, "Units Error: bad parameters at function UnitManager::AddUnit\n");
    return 0;
  }
  // The count before this call: 0 on first use, which keeps all names as passed. A second AddUnit
  // with mesh "Man" gets 1, so the postfix is "_01", the mesh looked up is "Man_01" and the unit
  // is called "_Man_01". The count rises even if adding then fails.
  const int n = s_UnitNameCounts[unitName]++;
  if (n > 0 && self->m_pScene) {
    const std::string postfix = FormatString("_%02i", n);
    if (Object* dummy = self->m_pScene->GetObject(dummyName, 3)) self->CloneObjectTree(dummy, postfix);
    // A mesh under the dummy was already copied with the dummy's tree and is found here. Only a
    // mesh outside that tree is copied on its own; copying it twice would make two objects of one
    // name.
    if (!self->m_pScene->GetObject(meshName + postfix, 0))
      if (Object* mesh = self->m_pScene->GetObject(meshName, 0)) self->CloneObjectTree(mesh, postfix);
    dummyName += postfix;
    meshName += postfix;
    unitName = "_" + meshName;
  }
  CUnit* unit = self->AddUnitObject(dummyName, meshName, unitName, aiFunctionName, L);
  if (unit)
    lua_rawgeti(L, LUA_REGISTRYINDEX, unit->m_LuaRef);
  else
    lua_pushnil(L);
  return 1;
}

// The names are checked before the userdata is created, so a refused name leaves no global,
// reference or list entry behind. Names must be unique within the manager because each is also a
// Lua global, which a second unit would overwrite.
CUnit* UnitManager::AddUnitObject(const std::string& dummyName, const std::string& meshName,
                                  const std::string& unitName, const std::string& aiFunctionName, lua_State* L) {
  Object* dummy = m_pScene ? m_pScene->GetObject(dummyName, 3) : nullptr;
  GeomObject* mesh = m_pScene ? static_cast<GeomObject*>(m_pScene->GetObject(meshName, 0)) : nullptr;
  if (!dummy) {
    LogPrintf(MainLog, "Error while adding unit. Unit dummy name \"%s\" is incorrect\n", dummyName.c_str());
    return nullptr;
  }
  if (!mesh) {
    LogPrintf(MainLog, "Error while adding unit. Unit mesh name \"%s\" is incorrect\n", meshName.c_str());
    return nullptr;
  }
  if (FindUnit(unitName)) {
    LogPrintf(MainLog, "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
    return nullptr;
  }
  CUnit* unit = LuaClass<CUnit>::Create(L);
  if (!unit) return nullptr;
  // Setting the global pops the new userdata, so it is fetched again for luaL_ref, which pops it
  // too. The registry reference keeps the userdata from being collected even if a script reassigns
  // the global.
  lua_setglobal(L, unitName.c_str());
  lua_getglobal(L, unitName.c_str());
  unit->m_LuaRef = luaL_ref(L, LUA_REGISTRYINDEX);

  unit->m_pRootDummy = dummy;
  unit->m_vPosition = *dummy->GetPosition();
  unit->SetGeomObject(mesh);
  unit->m_Name = unitName;
  unit->m_pScene = m_pScene;
  unit->m_pSurface = m_pSurface;
  unit->m_Path.m_pSurface = m_pSurface;
  // The mean of the two cell sides: cells of 2 by 4 give 3. Without a surface the unit keeps the
  // value it was constructed with.
  if (m_pSurface)
    unit->m_fZPosChangeSpeed = (m_pSurface->m_Net.m_fCellWidth + m_pSurface->m_Net.m_fCellHeight) * 0.5f;
  // Numbers are handed out in rising order. The sort below puts lower numbers first, and Update
  // follows that order.
  unit->m_Priority = m_NextPriority++;
  unit->m_pManager = this;
  unit->CreateCoroutine(L, aiFunctionName);
  m_Units.push_back(unit);
  std::stable_sort(m_Units.begin(), m_Units.end(),
                   [](const CUnit* a, const CUnit* b) { return a->m_Priority < b->m_Priority; });
  return unit;
}

CUnit* UnitManager::FindUnit(const std::string& name) const {
  for (CUnit* unit : m_Units)
    if (unit->m_Name == name) return unit;
  return nullptr;
}

// Compares the horizontal distance with the sum of the radii. With radii 0.5 and 0.25, a distance
// of 0.7 is occupied and exactly 0.75 is free; height plays no part. The unit itself is skipped,
// so it can test a spot close to where it stands.
bool UnitManager::IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) const {
  for (const CUnit* other : m_Units)
    if (other != unit && HorizontalDistance(position, other->m_vPosition) < unit->m_fRadius + other->m_fRadius)
      return true;
  return false;
}

int UnitManager::SetUsageFrustumCulling(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  bool flag;
  if (!PopBoolean(L, &flag)) {
    LogPrintf(MainLog, "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n");
    return 0;
  }
  CheckStackSize(L, height - 1, "UnitManager::SetUsageFrustumCulling");
  for (CUnit* unit : self->m_Units) unit->SetUsageFrustumCulling(flag);
  return 0;
}

int UnitManager::SetBoundingBoxScale(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  double scale;
  if (!PopNumber(L, &scale)) {
    LogPrintf(MainLog, "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
    return 0;
  }
  CheckStackSize(L, height - 1, "UnitManager::SetBoundingBoxScale");
  // Reaches the units that exist now; AddUnitObject does not hand the scale on to later ones. The
  // corners depend on the scale and are recomputed at once.
  for (CUnit* unit : self->m_Units) {
    unit->m_fBoundingBoxScale = static_cast<float>(scale);
    unit->UpdateBoundingBoxCorners();
  }
  return 0;
}

int UnitManager::OutputDebugInfo(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  bool flag;
  if (!PopBoolean(L, &flag)) {
    LogPrintf(MainLog, "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n");
    return 0;
  }
  CheckStackSize(L, height - 1, "UnitManager::OutputDebugInfo");
  // Kept on the manager as well, because Update reads it to decide whether the custom paths are
  // drawn.
  self->m_bDebugInfo = flag;
  for (CUnit* unit : self->m_Units) unit->m_bDebugInfo = flag;
  return 0;
}

int UnitManager::Clone(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string names[3];
  // names[0] is the source unit, names[1] the postfix and names[2] the AI function. The script
  // gets a boolean whether the call fails here or later.
  for (int i = 2; i >= 0; --i)
    if (!PopString(L, &names[i])) {
      LogPrintf(MainLog, "Error at function UnitManager::Clone() bad parameter %d string expected.\n", i + 1);
      lua_pushboolean(L, 0);
      return 1;
    }
  const bool made = self->Clone(names[0], names[1], names[2], L) != nullptr;
  lua_pushboolean(L, made);
  CheckStackSize(L, height - 3 + 1, "UnitManager::Clone");
  return 1;
}

// The checks come before the copying, because copied nodes stay in the scene even if the unit is
// then refused. The source's mesh has to lie under its root dummy: only that tree is copied, and
// AddUnitObject looks the mesh up by its postfixed name.
CUnit* UnitManager::Clone(const std::string& unitName, const std::string& postfix, const std::string& aiFunctionName,
                          lua_State* L) {
  CUnit* source = FindUnit(unitName);
  if (!source) {
    LogPrintf(MainLog, "Error at function UnitManager::Clone no unit with name %s.\n", unitName.c_str());
    return nullptr;
  }
  if (postfix.empty()) {
    LogPrintf(MainLog, "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
    return nullptr;
  }
  if (aiFunctionName.empty()) {
    LogPrintf(MainLog,
              "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
    return nullptr;
  }
  if (FindUnit(unitName + postfix)) {
    LogPrintf(MainLog, "Error at function UnitManager::Clone bad clone name postfix (unit with name %s already exist).\n",
              (unitName + postfix).c_str());
    return nullptr;
  }
  CloneUnitHierarchy(unitName, postfix);
  CUnit* unit = AddUnitObject(source->m_pRootDummy->GetName() + postfix,
                              (source->m_pGeomObject ? source->m_pGeomObject->GetName() : std::string()) + postfix,
                              unitName + postfix, aiFunctionName, L);
  if (unit) unit->CopyFrom(*source);
  return unit;
}

void UnitManager::CloneUnitHierarchy(const std::string& unitName, const std::string& postfix) {
  CUnit* unit = FindUnit(unitName);
  if (!unit) {
    LogPrintf(MainLog, "Error at function UnitManager::CloneUnitHierarchy no unit with name %s.\n", unitName.c_str());
    return;
  }
  if (postfix.empty()) {
    LogPrintf(MainLog,
              "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (postfix is empty string).\n");
    return;
  }
  if (FindUnit(unitName + postfix)) {
    LogPrintf(MainLog,
              "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (unit with name %s already "
              "exist).\n",
              (unitName + postfix).c_str());
    return;
  }
  CloneObjectTree(unit->m_pRootDummy, postfix);
}

void UnitManager::CloneObjectTree(Object* root, const std::string& postfix) {
  if (!root || !m_pScene) return;
  struct Record {
    Object* source;
    Object* copy;
  };
  std::vector<Record> records;
  // A breadth-first walk collects the whole tree before anything is copied or attached, so the
  // copies added to the scene graph later are never walked themselves.
  std::deque<Object*> queue{root};
  while (!queue.empty()) {
    Object* node = queue.front();
    queue.pop_front();
    records.push_back({node, nullptr});
    queue.insert(queue.end(), node->m_Children.begin(), node->m_Children.end());
  }
  for (Record& record : records) {
    const std::string name = record.source->GetName() + postfix;
    if (record.source->GetType() == 0)
      record.copy = new GeomObject(*static_cast<GeomObject*>(record.source), name, m_bCloneUnitMeshes);
    else
      record.copy = new Object(*record.source, name);
  }
  for (Record& record : records) {
    // A parent inside the tree is replaced by its copy. The root's parent is not among the
    // records, so with root A, child B and postfix "_01", B_01 goes under A_01 and A_01 goes
    // beside A. A root without a parent stays unattached.
    Object* parent = record.source->m_pParent;
    for (const Record& other : records)
      if (other.source == parent) {
        parent = other.copy;
        break;
      }
    if (parent) parent->AddChild(record.copy);
    // The name is looked up before the copy is added, since afterwards the copy itself could be
    // the match. A clash is logged and the remaining copies are still made.
    if (m_pScene->GetObject(record.copy->GetName(), 3)) {
      LogPrintf(MainLog, "[Clone] ERROR: Scene already contains object with name %s\n", record.copy->GetName().c_str());
      m_pScene->AddObject(record.copy);
      m_pScene->KeepRefusedObject(record.copy);
    } else {
      m_pScene->AddObject(record.copy);
    }
  }
  // Bones get the same postfix as the nodes, so bones named after nodes of the original tree now
  // match the copies.
  for (Record& record : records)
    if (record.copy->GetType() == 0) {
      GeomObject* copy = static_cast<GeomObject*>(record.copy);
      for (size_t i = 0; i < copy->GetNumMeshes(); ++i) copy->GetMesh(static_cast<unsigned>(i))->AddSuffixToBoneNames(postfix);
    }
}

int UnitManager::GetUnit(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string name;
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  // m_Units decides whether the name is a unit; the value returned is the global AddUnitObject
  // set. One value was popped and one pushed, so the height equals that at entry.
  if (self->FindUnit(name)) {
    lua_getglobal(L, name.c_str());
    CheckStackSize(L, height, "UnitManager::GetUnit");
  } else {
    LogPrintf(MainLog, "Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
    lua_pushnil(L);
  }
  return 1;
}

int UnitManager::SetCloneUnitMeshes(UnitManager* self, lua_State* L) {
  bool flag;
  if (!PopBoolean(L, &flag)) {
    LogPrintf(MainLog, "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n");
    return 0;
  }
  self->m_bCloneUnitMeshes = flag;
  return 0;
}

int UnitManager::DeleteUnit(UnitManager* self, lua_State* L) {
  std::string name;
  if (!ReadStringArg(L, 1, &name)) return 0;
  if (CUnit* unit = self->FindUnit(name))
    self->DestroyUnit(unit);
  else
    LogPrintf(MainLog, "Error while deleting unit. No unit with name. \"%s\"\n", name.c_str());
  return 0;
}

// The userdata is made inert first, so a script still holding it no longer reaches the unit. A
// unit destroyed during its own update cannot be freed while that call is running: it is forgotten
// now and freed by Update afterwards.
void UnitManager::DestroyUnit(CUnit* unit) {
  if (m_pLuaState) LuaClassBase::MakeInert(m_pLuaState, unit, false);
  if (unit == m_pUpdatingUnit) {
    ForgetUnit(unit);
    m_bDeleteUpdatingUnit = true;
    return;
  }
  delete unit;
}

// Uses the unit only as a pointer to compare, so it can run twice for one unit, as it does when
// DestroyUnit postponed the freeing and the destructor calls it again.
void UnitManager::ForgetUnit(CUnit* unit) {
  m_Units.erase(std::remove(m_Units.begin(), m_Units.end(), unit), m_Units.end());
  // Cleared rather than erased, because Update walks this list by index and a removal would make
  // it skip a unit.
  std::replace(m_UpdateOrder.begin(), m_UpdateOrder.end(), unit, static_cast<CUnit*>(nullptr));
  m_CollisionPairs.erase(std::remove_if(m_CollisionPairs.begin(), m_CollisionPairs.end(),
                                        [unit](const std::shared_ptr<CollisionPair>& pair) {
                                          return pair->m_pUnitA == unit || pair->m_pUnitB == unit;
                                        }),
                         m_CollisionPairs.end());
  for (CUnit* other : m_Units) {
    auto& touched = other->m_CollidedUnits;
    touched.erase(std::remove(touched.begin(), touched.end(), unit), touched.end());
    other->m_NearUnits.erase(unit);
  }
}

void UnitManager::Update(lua_State* L) {
  const int height = lua_gettop(L);
  if (UseAltCollision) {
    ResolveCollisions();
    // A pair resolved may end a unit's crowding only; pairs of destroyed
    // units are already gone.
    for (size_t i = 0; i < m_CollisionPairs.size();) {
      // The local shared pointer keeps the pair alive during the call. After a removal the index
      // stays put, since the next pair has moved into that place.
      std::shared_ptr<CollisionPair> pair = m_CollisionPairs[i];
      if (ResolveCollisionPair(*pair))
        m_CollisionPairs.erase(m_CollisionPairs.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
  }
  // A snapshot, because scripts run by a unit may add or destroy units. One added now is first
  // updated in the next frame; one destroyed turns up as null.
  m_UpdateOrder = m_Units;
  for (size_t i = 0; i < m_UpdateOrder.size(); ++i) {
    CUnit* unit = m_UpdateOrder[i];
    if (!unit) continue;
    m_pUpdatingUnit = unit;
    unit->Update(L);
    m_pUpdatingUnit = nullptr;
    if (m_bDeleteUpdatingUnit) {
      m_bDeleteUpdatingUnit = false;
      delete unit;
    }
  }
  m_UpdateOrder.clear();
  if (m_AfterUnitsUpdated) m_AfterUnitsUpdated(L);
  // A difference means that something called above left or removed values. It is reported, not
  // corrected.
  if (lua_gettop(L) != height) {
    LogPrintf(MainLog, "ERROR: Function UnitManager:Update stack size error. \n");
    LogPrintf(MainLog, "       Stack size before %d after %d\n", height, lua_gettop(L));
  }
  if (m_bDebugInfo)
    for (auto& entry : m_CustomPaths)
      if (entry.second) entry.second->DrawDebug(CDebugInfo::Instance());
}
