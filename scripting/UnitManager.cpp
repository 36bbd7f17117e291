#include "UnitManager.h"

const char UnitManager::s_LuaName[] = "UnitManager";
const MethodEntry<UnitManager> UnitManager::s_Methods[] = {
    {"AddCustomPathPoint", &UnitManager::AddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::BuildCustomPath},
    {"RebuildCustomPath", &UnitManager::RebuildCustomPath},
    {"SetPathLoop", &UnitManager::SetPathLoop},
    {"GetCustomPathLength", &UnitManager::GetCustomPathLength},
    {"AddNodesToCollectionByPosition", &UnitManager::AddNodesToCollectionByPosition},
    {"AddNodesToCollectionByBoundingBox", &UnitManager::AddNodesToCollectionByBoundingBox},
    {"ReversePathPoints", &UnitManager::ReversePathPoints},
    {"", nullptr},
};

UnitManager::UnitManager(lua_State* L) : m_pLuaState(L) {
  lua_getglobal(L, "coroutine");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "resume");
    m_ResumeRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_pop(L, 1);
}

// The reference goes with the state's registry.
UnitManager::~UnitManager() {
  for (auto& entry : m_CustomPaths) entry.second.reset();
  m_CustomPaths.clear();
  LogPrintf(MainLog, "Unit manager deleted. \n");
}
