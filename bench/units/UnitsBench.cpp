// One frame of a large population: 300 people walking long paths on a
// 201 x 201 walk grid with view-frustum culling on. A frame is the unit
// manager's update: every behaviour coroutine resumed, taking one
// Unit:FollowPath step toward its target and yielding. Path searches (new
// targets) happen outside the timing.
#include <Camera.h>
#include <GeomObject.h>
#include <LuaClass.h>
#include <Scene.h>
#include <Timer.h>
#include <Unit.h>
#include <UnitManager.h>
#include <WalkSurface.h>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times UnitManager::Update over walkers whose behaviour runs as Lua coroutines. Population sets
// up the clock, the walk grid, the Lua state and the scene, in that order, then adds the units and
// gives each a first target. NewTarget writes the target into the Lua table the coroutines read
// and also takes a first path step natively. After each timed update, the units that have arrived
// get new targets while the timer is paused.
const int kUnits = 300;
const int kSize = 201;

struct Population {
  Population() : scene(nullptr) {
    TimeMode = 1;
    GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    surface.m_Net.Init(0.0f, 0.0f, kSize - 1.0f, kSize - 1.0f, kSize, kSize);
    for (int row = 0; row < kSize; ++row)
      for (int column = 0; column < kSize; ++column) surface.m_Net.AddNode(row, column, 0.0f);
    surface.m_Net.LinkNeighbours();
    surface.m_bReady = true;

    L = luaL_newstate();
    luaL_openlibs(L);
    LuaClass<CUnit>::Register(L);
    LuaClass<UnitManager>::Register(L);
    // Targets[unit] = {x, y}, set natively.
    luaL_dostring(L,
                  "Targets = {} local follow = Unit.FollowPath "
                  "function Unit:Walk() while true do local t = Targets[self] follow(self, t[1], t[2], 0) "
                  "coroutine.yield() end end");
    manager = LuaClass<UnitManager>::Create(L);
    // Takes the value on top of the Lua stack, where Create has to leave the manager. The global
    // also keeps the collector from freeing it while the raw pointer is in use.
    lua_setglobal(L, "Manager");
    manager->SetScene(&scene);
    manager->SetSurface(&surface);
    // With a zero normal and d = 1, the plane equation gives 1 for every point, so the outcome of
    // culling doesn't depend on where a walker stands.
    for (D3DXPLANE& plane : Camera::FrustumPlanes) plane = D3DXPLANE(0, 0, 0, 1);

    // A fixed seed repeats the same places and first targets in every run.
    srand(1);
    for (int i = 0; i < kUnits; ++i) {
      const std::string name = "Walker" + std::to_string(i);
      GeomObject* dummy = new GeomObject(name + "_dummy");
      D3DXMatrixTranslation(&dummy->m_World, RandomPlace(), RandomPlace(), 0.0f);
      // Dummy and mesh enter the scene before AddUnitObject, which is given only their names.
      scene.AddObject(dummy);
      GeomObject* mesh = new GeomObject(name);
      dummy->AddChild(mesh);
      scene.AddObject(mesh);
      CUnit* unit = manager->AddUnitObject(name + "_dummy", name, name, "Walk", L);
      unit->m_fRadius = 0.5f;
      unit->m_fSpeed = 1.5f;
      unit->SetUsageFrustumCulling(true);
      targets.push_back(D3DXVECTOR3(0, 0, 0));
      NewTarget(static_cast<size_t>(i));
    }
  }
  ~Population() {
    // Lua objects are finalized here, while the scene and surface still exist; members are
    // destroyed only after this body.
    lua_close(L);
    TimeMode = 0;
  }

  // Gives 0.5 to 199.5, halfway between grid nodes and inside the 0 to 200 area.
  static float RandomPlace() { return static_cast<float>(rand() % (kSize - 1)) + 0.5f; }

  // A far target, its path searched now.
  void NewTarget(size_t i) {
    CUnit* unit = manager->m_Units[i];
    D3DXVECTOR3 target;
    // Draws again until the target is at least 150 away, counted along the axes. Even from the
    // middle a corner is about 199 away, so a fitting place exists.
    do target = D3DXVECTOR3(RandomPlace(), RandomPlace(), 0.0f);
    while (std::abs(target.x - unit->m_vPosition.x) + std::abs(target.y - unit->m_vPosition.y) < 150.0f);
    targets[i] = target;
    lua_getglobal(L, "Targets");
    // The key must be the same Lua value the coroutine receives as self, since tables compare
    // userdata keys by identity.
    LuaClassBase::PushUserdata(L, unit);
    lua_createtable(L, 2, 0);
    lua_pushnumber(L, target.x);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, target.y);
    lua_rawseti(L, -2, 2);
    // The stack holds Targets, the unit and {x, y}; this pops the last two and the next line pops
    // Targets, leaving it balanced.
    lua_rawset(L, -3);
    lua_pop(L, 1);
    unit->FollowPathStep(target);
  }

  Scene scene;
  WalkSurface surface;
  lua_State* L;
  UnitManager* manager;
  std::vector<D3DXVECTOR3> targets;
};

void BM_UnitManagerFrame(benchmark::State& state) {
  Population population;
  UnitManager& manager = *population.manager;
  for (auto _ : state) {
    GetGlobalTimer()->Update();
    manager.Update(population.L);
    bool arrived = false;
    for (CUnit* unit : manager.m_Units) arrived = arrived || unit->m_bOnPosition;
    // Pausing the timer has a cost of its own, so frames without an arrival skip it.
    if (arrived) {
      state.PauseTiming();
      for (size_t i = 0; i < manager.m_Units.size(); ++i)
        if (manager.m_Units[i]->m_bOnPosition) population.NewTarget(i);
      state.ResumeTiming();
    }
  }
  state.counters["units"] = static_cast<double>(manager.m_Units.size());
}

}  // namespace

BENCHMARK(BM_UnitManagerFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
