// A population on a flat walk grid of unit cells, with people made of a
// dummy and a box mesh, on the virtual clock.
#pragma once

#include <DebugInfo.h>
#include <Timer.h>
#include <Unit.h>
#include <UnitGeometry.h>
#include <UnitManager.h>

#include <gtest/gtest.h>

#include <string>

#include "../Scene/MeshTestSupport.h"
#include "ScriptTestSupport.h"

inline std::string UnitScript() {
  return CrLf({"function lua_Proxy:Init() end", "function UnitManager:Init() end",
               "function Unit:Idle() while true do coroutine.yield() end end",
               "function Unit:Once() coroutine.yield() end", "order = {}",
               "function Unit:Record() while true do order[#order + 1] = self.tag coroutine.yield() end end"});
}

class UnitTest : public ScriptTest {
 protected:
  // Frame step of the virtual clock, seconds.
  static constexpr float kStep = 0.1f;

  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(kStep);
    ScriptTest::SetUp();
    savedAlt_ = UseAltCollision;
    UseAltCollision = false;
    WriteScript("Units.lua", UnitScript());
    controller_.reset(new UnitController());
    controller_->m_bUseWalkSurface = false;
    ASSERT_TRUE(controller_->InitLuaState(scene_.get(), nullptr, "Units.lua", ""));
    L_ = controller_->m_pLuaState;
    manager_ = controller_->m_pManager;
    MakeGrid(controller_->m_WalkSurface, 41);
    TuningTest::ClearLog();
  }
  void TearDown() override {
    UseAltCollision = savedAlt_;
    ScriptTest::TearDown();
    CDebugInfo::Destroy();
  }

  // A flat grid of n x n nodes one unit apart from the origin.
  static void MakeGrid(WalkSurface& surface, int n) {
    surface.m_Net.Init(0.0f, 0.0f, float(n - 1), float(n - 1), n, n);
    for (int row = 0; row < n; ++row)
      for (int column = 0; column < n; ++column) surface.m_Net.AddNode(row, column, 0.0f);
    surface.m_Net.LinkNeighbours();
    surface.m_bReady = true;
  }

  // A dummy "<mesh>_dummy" at the point with a box mesh of half width `half`
  // under it; `meshes` false leaves the mesh object without meshes.
  GeomObject* AddBody(const std::string& mesh, const D3DXVECTOR3& at, float half = 0.5f, bool meshes = true,
                      const BoneList& bones = {}) {
    GeomObject* dummy = new GeomObject(GeomRecord(mesh + "_dummy", {}), scene_.get());
    dummy->m_Local = dummy->m_World = Translation(at.x, at.y, at.z);
    scene_->AddObject(dummy);
    std::vector<ScenePack::Mesh> list;
    if (meshes && bones.empty()) list.push_back(BoxMesh(D3DXVECTOR3(-half, -half, 0), D3DXVECTOR3(half, half, 2)));
    if (meshes && !bones.empty()) {
      // A skinned quad on the first bone.
      std::string bytes;
      for (int i = 0; i < 4; ++i) {
        const SkinnedVertex v = {D3DXVECTOR3(i & 1 ? half : -half, i & 2 ? half : -half, 0), {1, 0, 0},
                                 {0, 255, 255, 255}, D3DXVECTOR3(0, 0, -1), 0, 0};
        bytes += Bytes(&v, sizeof v);
      }
      list.push_back(PackMesh(kSkinnedFVF, 4, bytes, {0, 1, 2, 2, 1, 3}, bones));
    }
    GeomObject* body = new GeomObject(GeomRecord(mesh, list), scene_.get());
    body->m_World = dummy->m_World;
    dummy->AddChild(body);
    scene_->AddObject(body);
    return dummy;
  }

  // A unit named `name` on a new body, with the behaviour `ai`.
  CUnit* Add(const std::string& name, const D3DXVECTOR3& at, const std::string& ai = "Idle", float half = 0.5f) {
    AddBody(name + "_mesh", at, half);
    return manager_->AddUnitObject(name + "_mesh_dummy", name + "_mesh", name, ai, L_);
  }

  void Frame(int count = 1) {
    for (int i = 0; i < count; ++i) {
      GetGlobalTimer()->Update();
      manager_->Update(L_);
    }
  }
  // Advances the clock only.
  static void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) GetGlobalTimer()->Update();
  }

  std::string Lua(const std::string& code) { return Run(*controller_, code); }
  std::string Value(const std::string& expression) { return Eval(*controller_, expression); }

  lua_State* L_ = nullptr;
  UnitManager* manager_ = nullptr;
  bool savedAlt_ = false;
};
