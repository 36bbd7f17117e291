// The unit manager's units and the units' life: creation, copies of used
// names, coroutines, deletion during a frame, culling and debug output.
#include <Camera.h>
#include <Mesh.h>
#include <SkeletalAnimation.h>

#include <cfloat>

#include "UnitTestSupport.h"

namespace {

using UnitManagerTest = UnitTest;
using UnitLifecycleTest = UnitTest;

TEST_F(UnitManagerTest, UsedNamesGetCopiesWithSuffixedBonesInEveryManager) {
  // Builds a dummy with a mesh under it and one bone, the three things whose names a copy has to
  // change.
  AddBody("M", D3DXVECTOR3(5, 5, 0), 0.5f, true, {{"Hip", 0}});
  const size_t objects = scene_->GetObjects().size();
  // The same call each time: the first unit takes the scene's own objects, the next two get copies
  // with "_01" and "_02".
  for (int i = 0; i < 3; ++i) EXPECT_EQ("", Lua("Manager:AddUnit('M_dummy', 'M', '_M', 'Idle')"));
  ASSERT_EQ(3u, manager_->m_Units.size());
  EXPECT_EQ("_M", manager_->m_Units[0]->m_Name);
  EXPECT_EQ("_M_01", manager_->m_Units[1]->m_Name);
  // Two copies of two objects, dummy and mesh, make 4. Copying the mesh a second time on its own
  // would give more.
  EXPECT_EQ("_M_02", manager_->m_Units[2]->m_Name);
  // The mesh lies in the dummy's subtree: copied once, with it.
  EXPECT_EQ(objects + 4, scene_->GetObjects().size());
  EXPECT_EQ(std::string::npos, Log().find("[Clone] ERROR"));
  Object* dummy = scene_->GetObject("M_dummy_01", 3);
  GeomObject* mesh = scene_->GetGeomObject("M_01");
  ASSERT_TRUE(dummy && mesh);
  EXPECT_EQ(dummy, mesh->m_pParent);
  EXPECT_EQ(dummy, manager_->m_Units[1]->m_pRootDummy);
  EXPECT_EQ(mesh, manager_->m_Units[1]->m_pGeomObject);
  ASSERT_EQ(1u, mesh->GetMesh(0)->m_Bones.size());
  // The bones named in a copied mesh take the copy's suffix, while the source mesh keeps "Hip".
  EXPECT_EQ("Hip_01", mesh->GetMesh(0)->m_Bones[0].name);
  EXPECT_EQ("Hip_02", scene_->GetGeomObject("M_02")->GetMesh(0)->m_Bones[0].name);
  EXPECT_EQ("Hip", scene_->GetGeomObject("M")->GetMesh(0)->m_Bones[0].name);
  // The script reaches a copy through a global with the suffixed name.
  EXPECT_EQ("Unit", Value("getmetatable(_M_02) == getmetatable(_M) and 'Unit'"));

  // The counts are the process's: another population asking for _M gets copies.
  WriteScript("Units.lua", UnitScript());
  UnitController other;
  other.m_bUseWalkSurface = false;
  ASSERT_TRUE(other.InitLuaState(scene_.get(), nullptr, "Units.lua", ""));
  EXPECT_EQ("", Run(other, "Manager:AddUnit('M_dummy', 'M', '_M', 'Idle')"));
  ASSERT_EQ(1u, other.m_pManager->m_Units.size());
  // This manager has no unit yet, but the suffix goes on from the first manager's "_02", because
  // both work on the same scene and one count.
  EXPECT_EQ("_M_03", other.m_pManager->m_Units[0]->m_Name);
}

TEST_F(UnitManagerTest, AddUnitRefusals) {
  AddBody("R", D3DXVECTOR3(5, 5, 0));
  // select('#') counts the results: a call with too few arguments returns nothing at all, whereas
  // the refusals below return nil.
  EXPECT_EQ("0", Value("select('#', Manager:AddUnit('R_dummy', 'R', 'Walker'))"));
  EXPECT_EQ("Units Error: bad parameters at function UnitManager::AddUnit\n", Log());
  const struct {
    const char* call;
    const char* log;
  } cases[] = {
      {"Manager:AddUnit('Nowhere', 'R', 'R1', 'Idle')",
       "Error while adding unit. Unit dummy name \"Nowhere\" is incorrect\n"},
      {"Manager:AddUnit('R_dummy', 'R_dummy2', 'R2', 'Idle')",
       "Error while adding unit. Unit mesh name \"R_dummy2\" is incorrect\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TuningTest::ClearLog();
    EXPECT_EQ("nil", Value(c.call));
    EXPECT_EQ(c.log, Log());
  }
  EXPECT_TRUE(manager_->m_Units.empty());
  // A refused call must not use up a priority, so the next one is still 1.
  EXPECT_EQ(1, manager_->m_NextPriority);
  ASSERT_NE(nullptr, manager_->AddUnitObject("R_dummy", "R", "R3", "Idle", L_));
  TuningTest::ClearLog();
  // Called from C++ with a used name, AddUnitObject refuses. It is the script's AddUnit that makes
  // a copy instead.
  EXPECT_EQ(nullptr, manager_->AddUnitObject("R_dummy", "R", "R3", "Idle", L_));
  EXPECT_EQ("Error while adding unit. Unit with name \"R3\" already exist.\n", Log());
}

TEST_F(UnitManagerTest, CloneRefusalsCopyNothingAndACloneCopiesTheSettings) {
  CUnit* source = Add("C", D3DXVECTOR3(5, 5, 0));
  Add("C_x", D3DXVECTOR3(9, 9, 0));
  const size_t objects = scene_->GetObjects().size();
  // The log is compared whole for each call, so a refusal has to stop at its first error. The
  // postfix '_x' is refused because the unit C_x was added above.
  const struct {
    const char* call;
    const char* log;
  } cases[] = {
      {"Manager:Clone('C', '', 'Idle')",
       "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n"},
      {"Manager:Clone('C', '_y', '')",
       "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n"},
      {"Manager:Clone('C', '_x', 'Idle')",
       "Error at function UnitManager::Clone bad clone name postfix (unit with name C_x already exist).\n"},
      {"Manager:Clone('Nobody', '_y', 'Idle')", "Error at function UnitManager::Clone no unit with name Nobody.\n"},
      {"Manager:Clone('C', '_y', {})", "Error at function UnitManager::Clone() bad parameter 3 string expected.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TuningTest::ClearLog();
    EXPECT_EQ("false", Value(c.call));
    EXPECT_EQ(c.log, Log());
  }
  // The arguments are checked before anything is copied; a late refusal would leave stray objects
  // in the scene.
  EXPECT_EQ(objects, scene_->GetObjects().size());

  // All four settings are moved off the values a new unit has, to tell which of them a clone takes
  // over.
  source->m_fSpeed = 3.0f;
  source->m_fScale = 2.0f;
  source->m_fFOV = 1.0f;
  source->m_bSmoothRotation = false;
  EXPECT_EQ("true", Value("Manager:Clone('C', '_y', 'Idle')"));
  CUnit* copy = manager_->FindUnit("C_y");
  ASSERT_NE(nullptr, copy);
  // The postfix goes on the dummy's and the mesh's names as well as on the unit's.
  EXPECT_EQ(scene_->GetObject("C_mesh_dummy_y", 3), copy->m_pRootDummy);
  EXPECT_EQ(scene_->GetGeomObject("C_mesh_y"), copy->m_pGeomObject);
  EXPECT_EQ(3.0f, copy->m_fSpeed);
  EXPECT_EQ(2.0f, copy->m_fScale);
  // The field of view and smooth rotation are not copied: the clone has the values of a new unit,
  // not 1 and false.
  EXPECT_EQ(D3DX_PI / 2, copy->m_fFOV);
  EXPECT_TRUE(copy->m_bSmoothRotation);
}

TEST_F(UnitManagerTest, GetUnitAndDeleteUnit) {
  Add("G1", D3DXVECTOR3(5, 5, 0));
  Add("G2", D3DXVECTOR3(9, 9, 0));
  EXPECT_EQ("true", Value("Manager:GetUnit('G2') == G2"));
  TuningTest::ClearLog();
  EXPECT_EQ("nil", Value("Manager:GetUnit('Nobody')"));
  EXPECT_EQ("Error at function UnitManager::GetUnit no unit with name Nobody.\n", Log());

  TuningTest::ClearLog();
  // A missing name or one of the wrong type is passed over in silence; only a string that names no
  // unit is logged.
  Lua("Manager:DeleteUnit() Manager:DeleteUnit({})");
  EXPECT_EQ("", Log());
  EXPECT_EQ(2u, manager_->m_Units.size());
  Lua("Manager:DeleteUnit('Nobody')");
  EXPECT_EQ("Error while deleting unit. No unit with name. \"Nobody\"\n", Log());

  Lua("Manager:DeleteUnit('G2')");
  ASSERT_EQ(1u, manager_->m_Units.size());
  // The priority of a deleted unit is never given again.
  EXPECT_EQ(3, Add("G3", D3DXVECTOR3(12, 12, 0))->m_Priority);
}

TEST_F(UnitManagerTest, UnitsUpdateInCreationOrder) {
  for (const char* name : {"O1", "O2", "O3"}) {
    Add(name, D3DXVECTOR3(5, 5, 0), "Record");
    // Tagged before the first frame, because the behaviour writes the tag into `order` when it
    // runs.
    Lua(std::string(name) + ".tag = '" + name + "'");
  }
  Frame(2);
  EXPECT_EQ("O1 O2 O3 O1 O2 O3", Value("table.concat(order, ' ')"));
}

TEST_F(UnitManagerTest, CoroutinesThatDeleteOrAddUnitsLeaveTheFrameClean) {
  AddBody("Late_mesh", D3DXVECTOR3(20, 20, 0));
  // Three ways to change the list of units while the manager is going through it: a unit deletes
  // itself, deletes one whose turn is still to come, or adds a new one.
  Lua("function Unit:Quit() Manager:DeleteUnit('D1') coroutine.yield() end "
      "function Unit:KillNext() Manager:DeleteUnit('D3') order[#order + 1] = 'killed' "
      "while true do coroutine.yield() end end "
      "function Unit:Spawn() Manager:AddUnit('Late_mesh_dummy', 'Late_mesh', 'D5', 'Record') "
      "while true do coroutine.yield() end end");
  // Units run in the order they are added, so D2 has its turn before D3 and can delete it in time.
  Add("D1", D3DXVECTOR3(5, 5, 0), "Quit");
  Add("D2", D3DXVECTOR3(7, 5, 0), "KillNext");
  Add("D3", D3DXVECTOR3(9, 5, 0), "Record");
  Add("D4", D3DXVECTOR3(11, 5, 0), "Spawn");
  Lua("D3.tag = 'D3'");
  Frame();
  // D1 and D3 are gone and D5 stands at the end: 4 - 2 + 1 = 3.
  ASSERT_EQ(3u, manager_->m_Units.size());
  EXPECT_EQ("D2", manager_->m_Units[0]->m_Name);
  EXPECT_EQ("D4", manager_->m_Units[1]->m_Name);
  EXPECT_EQ("D5", manager_->m_Units[2]->m_Name);
  EXPECT_EQ("killed", Value("table.concat(order, ' ')"));  // D3 never ran
  Lua("D5.tag = 'D5'");
  // D2 and D4 only yield from now on, so the one new entry comes from D5.
  Frame();
  EXPECT_EQ("killed D5", Value("table.concat(order, ' ')"));
  // The stale values are inert.
  EXPECT_EQ("", Lua("D1.x = 1 local _ = D3.x collectgarbage()"));
}

TEST_F(UnitManagerTest, StackCheckLogsEveryFrame) {
  Add("S1", D3DXVECTOR3(5, 5, 0));
  // The hook leaves one value on the stack in each frame, which makes the height after the units'
  // update one more than before it.
  manager_->m_AfterUnitsUpdated = [](lua_State* L) { lua_pushnil(L); };
  const int height = lua_gettop(L_);
  for (int i = 0; i < 2; ++i) {
    Frame();
    // Puts the height back, so that both frames report the same two numbers. Without it the second
    // line would start from height + 1.
    lua_settop(L_, height);
  }
  const std::string line = FormatString("       Stack size before %d after %d\n", height, height + 1);
  // This check has no memory: two frames give two reports, unlike the proxy's Render, which
  // reports a change once.
  EXPECT_EQ(2, Count(Log(), "ERROR: Function UnitManager:Update stack size error. \n" + line));
}

TEST_F(UnitManagerTest, ManagerSettingsReachEveryUnit) {
  CUnit* a = Add("W1", D3DXVECTOR3(5, 5, 0));
  CUnit* b = Add("W2", D3DXVECTOR3(9, 5, 0));
  Lua("Manager:SetBoundingBoxScale(3) Manager:OutputDebugInfo(true) Manager:SetCloneUnitMeshes(false)");
  for (CUnit* unit : {a, b}) {
    EXPECT_EQ(3.0f, unit->m_fBoundingBoxScale);
    // Corners 0 and 6 are opposite ones. Their half-sizes are 1.5, 1.5 and 3, which is 3 times
    // 0.5, 0.5 and 1, around a centre at z = 1.
    EXPECT_EQ(D3DXVECTOR3(-1.5f, -1.5f, -2.0f), unit->m_BoxCorners[0]);
    EXPECT_EQ(D3DXVECTOR3(1.5f, 1.5f, 4.0f), unit->m_BoxCorners[6]);
    EXPECT_TRUE(unit->m_bDebugInfo);
  }
  EXPECT_FALSE(manager_->m_bCloneUnitMeshes);
  TuningTest::ClearLog();
  // A number is refused and logged, not converted to a boolean.
  Lua("Manager:SetUsageFrustumCulling(1)");
  EXPECT_EQ("Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n", Log());
  TuningTest::ClearLog();
  Lua("Manager:DeleteUnit('W1')");
  // The line appears because debug output was switched on through the manager above.
  EXPECT_EQ("\tUnit \"W1\" deleted.\n", Log());
}

TEST_F(UnitLifecycleTest, CoroutineNamesAndFailures) {
  CUnit* unit = Add("L1", D3DXVECTOR3(5, 5, 0), "Once");
  // The first coroutine's global has no number; those added later count from 2, even for a
  // behaviour already in use.
  unit->AddCoroutineByName(L_, "Idle");
  unit->AddCoroutineByName(L_, "Idle");
  EXPECT_EQ("thread thread thread", Value("type(L1_coroutine) .. ' ' .. type(L1_coroutine2) .. ' ' .. type(L1_coroutine3)"));
  Frame(2);  // yields, then returns
  EXPECT_EQ("", Log());
  // A coroutine that has returned is not dropped. Each frame tries to resume it and logs the
  // failure, so three frames give three reports, while the unit's other coroutines run on.
  Frame(3);
  EXPECT_EQ(3, Count(Log(), "Error while updating units (coroutine L1_coroutine).\nLUA: cannot resume dead coroutine\n"));
  EXPECT_EQ(0, Count(Log(), "L1_coroutine2"));

  TuningTest::ClearLog();
  // The unit is created even though its behaviour does not exist. The failure is logged now and
  // again in every frame, and the unit stays where it is.
  CUnit* lost = Add("L2", D3DXVECTOR3(9, 5, 0), "NoSuchBehaviour");
  // Only the start is compared, since the rest of the message is Lua's own wording.
  EXPECT_EQ(0u, Log().find("Error in CUnit::CreateCoroutine (unit: L2, coroutine: NoSuchBehaviour).\nLUA: "));
  const D3DXVECTOR3 at = lost->m_vPosition;
  TuningTest::ClearLog();
  Frame(2);
  EXPECT_EQ(2, Count(Log(), "Error while updating units (coroutine L2_coroutine).\nLUA: "));
  EXPECT_EQ(at, lost->m_vPosition);

  // A 300-character name gives whole coroutine names.
  const std::string longName(300, 'n');
  // A buffer of fixed size would cut the name before "_coroutine2", and the global would not be
  // found.
  CUnit* named = Add(longName, D3DXVECTOR3(13, 5, 0));
  named->AddCoroutineByName(L_, "Idle");
  EXPECT_EQ("thread", Value("type(_G['" + longName + "_coroutine2'])"));
}

TEST_F(UnitLifecycleTest, NewUnitFacesTheFirstQuadrantWithItsHeadingUnset) {
  for (int i = 0; i < 20; ++i) {
    // Made directly, without a manager. Its direction is checked by its limits and not as a fixed
    // value: x and y not negative, length 1.
    CUnit unit(L_);
    EXPECT_GE(unit.m_vDirection.x, 0.0f);
    EXPECT_GE(unit.m_vDirection.y, 0.0f);
    EXPECT_NEAR(1.0f, D3DXVec3Length(&unit.m_vDirection), 1e-6f);
    // FLT_MAX stands for a heading that has not been set, so it must not be used as an angle.
    EXPECT_EQ(FLT_MAX, unit.m_fHeading);
    EXPECT_EQ(0.0, unit.Now());
  }
}

TEST_F(UnitLifecycleTest, FrustumCullingHidesAndShows) {
  CUnit* unit = Add("F1", D3DXVECTOR3(5, 5, 0));
  GeomObject* mesh = unit->m_pGeomObject;
  GeomObject* hat = new GeomObject(GeomRecord("F1_hat", {BoxMesh(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1))}), scene_.get());
  // The hat hangs on the mesh to show that hiding and showing reach the children too.
  mesh->AddChild(hat);
  scene_->AddObject(hat);
  auto binding = std::make_unique<SkeletalBinding>();
  binding->object = mesh;
  binding->modifier = std::make_shared<SkeletalAnimationModifierSSE>(scene_.get());
  // Taken before the binding is moved into the controller's list, after which `binding` is null.
  // The modifier lives on in that list.
  SkeletalAnimationModifierSSE* skinning = binding->modifier.get();
  unit->m_pAnimationController->m_SkeletalBindings.push_back(std::move(binding));
  // Every plane faces away from the box (only z above 1000 is inside).
  for (D3DXPLANE& plane : Camera::FrustumPlanes) plane = D3DXPLANE(0, 0, 1, -1000);
  unit->SetUsageFrustumCulling(true);
  Frame();
  EXPECT_FALSE(unit->m_bInFrustum);
  EXPECT_FALSE(mesh->IsVisible());
  EXPECT_FALSE(hat->IsVisible());
  EXPECT_FALSE(skinning->m_bEnabled);
  // No frame follows: switching culling off must by itself show the meshes and enable the skinning
  // again.
  unit->SetUsageFrustumCulling(false);
  EXPECT_TRUE(mesh->IsVisible());
  EXPECT_TRUE(hat->IsVisible());
  EXPECT_TRUE(skinning->m_bEnabled);
  // The planes are static and would otherwise keep these values for the tests that run later.
  for (D3DXPLANE& plane : Camera::FrustumPlanes) plane = D3DXPLANE(0, 0, 0, 0);
}

TEST_F(UnitLifecycleTest, CopyFromKeepsTheTargetsOwnSettings) {
  CUnit* a = Add("P1", D3DXVECTOR3(5, 5, 0));
  CUnit* b = Add("P2", D3DXVECTOR3(9, 5, 0));
  a->m_fFOV = 0.5f;
  a->m_AccelerationType = Manual;
  a->m_fRotationSpeed = 2.0f;
  a->m_bPushLowerPriority = true;
  // Copies the rotation speed and the push flag, but leaves the field of view and the acceleration
  // type as the target has them.
  b->CopyFrom(*a);
  EXPECT_EQ(D3DX_PI / 2, b->m_fFOV);
  EXPECT_EQ(Automatic, b->m_AccelerationType);
  EXPECT_EQ(2.0f, b->m_fRotationSpeed);
  EXPECT_TRUE(b->m_bPushLowerPriority);
}

TEST_F(UnitLifecycleTest, RadiusCornersAndDebugLines) {
  AddBody("Bare", D3DXVECTOR3(5, 6, 0), 0.5f, false);
  CUnit* bare = manager_->AddUnitObject("Bare_dummy", "Bare", "Bare", "Idle", L_);
  ASSERT_NE(nullptr, bare);
  // This body gives no radius and no box, so the radius and all corners are 0, though the position
  // is still set.
  EXPECT_EQ(0.0f, bare->m_fRadius);
  for (const D3DXVECTOR3& corner : bare->m_BoxCorners) EXPECT_EQ(D3DXVECTOR3(0, 0, 0), corner);
  EXPECT_EQ(D3DXVECTOR3(5, 6, 0), bare->m_vPosition);

  CUnit* body = Add("Body", D3DXVECTOR3(9, 5, 0), "Idle", 0.75f);
  EXPECT_EQ(0.75f, body->m_fRadius);

  // Skaters: a radius of -1 draws 100-unit direction lines.
  bare->m_fRadius = -1.0f;
  bare->m_vDirection = D3DXVECTOR3(1, 0, 0);
  bare->m_bDebugInfo = true;
  CDebugInfo* debug = CDebugInfo::Instance();
  // Emptied so that vertex 0 belongs to the first line drawn here.
  debug->Clear();
  bare->DrawDebugInfo();
  ASSERT_GE(debug->m_LineVertices.size(), 6u);
  EXPECT_EQ(D3DXVECTOR3(5, 6, 0), debug->m_LineVertices[0].position);
  // The first line runs from the position along the direction (1, 0, 0) for 100 units: 5 + 100 =
  // 105.
  EXPECT_EQ(D3DXVECTOR3(105, 6, 0), debug->m_LineVertices[1].position);
  EXPECT_EQ(D3DXVECTOR3(5, 6, 50), debug->m_LineVertices[3].position);
}

TEST_F(UnitLifecycleTest, DeletedUnitIsGoneFromPairsNearListsAndItsValue) {
  CUnit* a = Add("Q1", D3DXVECTOR3(5, 5, 0));
  // Half a unit away from Q1, near enough for DetectCollisions to put it on Q1's list.
  CUnit* b = Add("Q2", D3DXVECTOR3(5.5f, 5, 0));
  EXPECT_TRUE(a->DetectCollisions());
  ASSERT_EQ(1u, a->m_NearUnits.count(b));
  // The pair is added by hand, so that the deletion has one to remove.
  manager_->m_CollisionPairs.push_back(std::make_shared<CollisionPair>(CollisionPair{a, b, D3DXVECTOR3(0, 0, 0)}));
  Lua("Manager:DeleteUnit('Q2')");
  // The pairs and the near lists hold plain pointers, so every entry for Q2 has to go with it; a
  // later frame would otherwise use a deleted unit.
  EXPECT_TRUE(manager_->m_CollisionPairs.empty());
  EXPECT_TRUE(a->m_NearUnits.empty());
  EXPECT_TRUE(a->m_CollidedUnits.empty());
  // The Lua value outlives the unit: it still prints as a unit, but its fields read as nil and
  // writes to it raise no error.
  EXPECT_EQ(0u, Value("tostring(Q2)").find("Unit ("));
  EXPECT_EQ("nil", Value("Q2.anything"));
  // Two collections, because Lua frees a value with a finalizer only in the cycle after the one
  // that ran it.
  EXPECT_EQ("", Lua("Q2.x = 1 Q2 = nil collectgarbage() collectgarbage()"));
  UseAltCollision = true;
  Frame(2);
}

}  // namespace
