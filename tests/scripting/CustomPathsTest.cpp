// The manager's custom paths and node collections, called from scripts on a
// 6 x 6 walk grid of unit cells.
#include <GeomObject.h>
#include <UnitManager.h>

#include <gtest/gtest.h>

#include "ScriptTestSupport.h"

namespace {

// Drives the unit manager's path and node collection functions from Lua and checks both the stored
// state and the exact log text. Scripts first add pending points to the manager, and a build or
// rebuild call then turns them into a path stored under a name. Some refusals keep the pending
// points while others empty them, so the tests look at the points after a failure as well. SetUp
// replaces the controller's own surface building with a small flat net, and the log is cleared
// between steps because whole log texts are compared.
class CustomPaths : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    WriteScript("Units.lua", QuietScript());
    controller_.reset(new UnitController());
    // Has to be set before InitLuaState; the net is then filled by hand below.
    controller_->m_bUseWalkSurface = false;
    ASSERT_TRUE(controller_->InitLuaState(scene_.get(), nullptr, "Units.lua", ""));
    WalkSurface& surface = controller_->m_WalkSurface;
    // Six nodes over 0 to 5 stand one unit apart on each axis, which the node counts in
    // NodeCollections rely on.
    surface.m_Net.Init(0.0f, 0.0f, 5.0f, 5.0f, 6, 6);
    for (int row = 0; row < 6; ++row)
      for (int column = 0; column < 6; ++column) surface.m_Net.AddNode(row, column, 0.0f);
    // Neighbours can be linked only once all 36 nodes are there.
    surface.m_Net.LinkNeighbours();
    surface.m_Net.GetRandomNode();
    surface.m_bReady = true;
    manager_ = controller_->m_pManager;
    // The manager must work on this very surface, or the net filled above would not be the one the
    // scripts reach.
    ASSERT_EQ(&surface, manager_->m_pSurface);
    // Drops what the set-up logged, so that a test can compare the whole log.
    TuningTest::ClearLog();
  }

  // Gives the script's error text; the tests take an empty string to mean that it ran without
  // raising one.
  std::string Lua(const std::string& code) { return Run(*controller_, code); }

  // Borrowed from the controller, and valid only as long as that lives.
  UnitManager* manager_ = nullptr;
};

TEST_F(CustomPaths, PendingPoints) {
  lua_State* L = controller_->m_pLuaState;
  const int top = lua_gettop(L);
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  lua_pushstring(L, "z");
  // Called directly instead of through a script, so that the stack it leaves behind can be
  // inspected.
  UnitManager::AddCustomPathPoint(manager_, L);
  EXPECT_EQ(top + 3, lua_gettop(L));  // nothing taken: x and y stay, and z
  lua_settop(L, top);
  EXPECT_EQ("Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n", Log());
  EXPECT_TRUE(manager_->m_PathPoints.empty());

  // The string '3' is taken as a number, unlike the 'z' above. Reversing then puts the second
  // point first.
  Lua("Manager:AddCustomPathPoint(1, 2, '3') Manager:AddCustomPathPoint(4, 5, 6) Manager:ReversePathPoints()");
  ASSERT_EQ(2u, manager_->m_PathPoints.size());
  EXPECT_EQ(D3DXVECTOR3(4, 5, 6), manager_->m_PathPoints[0]);
  EXPECT_EQ(D3DXVECTOR3(1, 2, 3), manager_->m_PathPoints[1]);

  // A bad type keeps the points for the next build.
  TuningTest::ClearLog();
  Lua("Manager:BuildCustomPath('Lane', 'Curve')");
  EXPECT_EQ("Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n", Log());
  EXPECT_EQ(2u, manager_->m_PathPoints.size());
  Lua("Manager:BuildCustomPath('Lane', 'Points')");
  ASSERT_NE(nullptr, manager_->GetCustomPath("Lane"));
  // The type name 'Points' yields a path of the Polyline kind.
  EXPECT_EQ(PathKind::Polyline, manager_->GetCustomPath("Lane")->m_Kind);
  EXPECT_TRUE(manager_->m_PathPoints.empty());

  // A taken name empties the points.
  TuningTest::ClearLog();
  Lua("Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(1, 0, 0) Manager:BuildCustomPath('Lane', 'Points')");
  EXPECT_EQ("Error at function UnitManager::BuildCustomPath failed to build new path, path with name Lane already "
            "exist.\n",
            Log());
  EXPECT_TRUE(manager_->m_PathPoints.empty());
  TuningTest::ClearLog();
  // The refusal above took the points with it, so even a free name has nothing to build from.
  Lua("Manager:BuildCustomPath('Other', 'Points')");
  EXPECT_EQ("Error at function UnitManager::BuildCustomPath failed to build new path, no added path points.\n", Log());
}

TEST_F(CustomPaths, ArgumentAndNameRefusals) {
  // The wrong type for a string is a boolean, nil or a table, not a number, because Lua readily
  // converts numbers to strings. The last two rows lack an argument and are refused without a
  // message.
  const struct {
    const char* code;
    const char* log;
  } cases[] = {
      {"Manager:BuildCustomPath('Lane', 5 > 4)",
       "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n"},
      {"Manager:RebuildCustomPath(nil, 'Points')",
       "Error at function UnitManager::RebuildCustomPath bad parameter 1, string expected. \n"},
      {"Manager:AddCustomPathPoint(0, 0, 0) Manager:RebuildCustomPath('', 'Points')",
       "Error at function UnitManager::RebuildCustomPath failed to build new path, path name is empty string.\n"},
      {"Manager:SetPathLoop('Lane', 1)",
       "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n"},
      {"Manager:SetPathLoop({}, true)",
       "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n"},
      {"Manager:GetCustomPathLength()",
       "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n"},
      {"Manager:AddNodesToCollectionByPosition('Square', 1, 1, 0)", ""},
      {"Manager:AddNodesToCollectionByBoundingBox('Square')", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TuningTest::ClearLog();
    EXPECT_EQ("", Lua(c.code));
    EXPECT_EQ(c.log, Log());
  }
  // One row adds a point before its rebuild is refused for the empty name, so this also shows that
  // such a refusal empties the points.
  EXPECT_TRUE(manager_->m_PathPoints.empty());
  EXPECT_TRUE(manager_->m_CustomPaths.empty());
  EXPECT_TRUE(controller_->m_WalkSurface.m_Net.m_Collections.empty());
}

TEST_F(CustomPaths, PolylineOfOnePointAndRebuildIntoTheEmptyEntry) {
  Lua("Manager:AddCustomPathPoint(0, 0, 0) Manager:RebuildCustomPath('Lane', 'Polyline')");
  EXPECT_EQ(
      "Error at function CPath::BuildCustomPathPolyline not enough points, must be at least 2.\n"
      "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n",
      Log());
  // The failed rebuild leaves an entry whose path is null, so finding a name in the map does not
  // prove that a path exists.
  ASSERT_EQ(1u, manager_->m_CustomPaths.count("Lane"));
  EXPECT_EQ(nullptr, manager_->GetCustomPath("Lane"));
  EXPECT_TRUE(manager_->m_PathPoints.empty());

  TuningTest::ClearLog();
  // The null entry is treated like a missing name: an error is logged and the length is 0.
  EXPECT_EQ("0", Eval(*controller_, "Manager:GetCustomPathLength('Lane')"));
  EXPECT_EQ("Error at function UnitManager::GetCustomPathLength no path with name Lane\n", Log());

  Lua("Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(3, 4, 0) "
      "Manager:RebuildCustomPath('Lane', 'Polyline') Manager:SetPathLoop('Lane', true)");
  CPath* lane = manager_->GetCustomPath("Lane");
  ASSERT_NE(nullptr, lane);
  EXPECT_TRUE(lane->m_bLoop);
  EXPECT_EQ(&controller_->m_WalkSurface, lane->m_pSurface);
  // From (0, 0) to (3, 4) is 5. The loop flag is set, yet the way back is not added, which would
  // give 10.
  EXPECT_EQ("5", Eval(*controller_, "Manager:GetCustomPathLength('Lane')"));
  // A rebuild in place takes the loop flag afresh.
  Lua("Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(0, 2, 0) "
      "Manager:RebuildCustomPath('Lane', 'Points')");
  // The same object is filled again, so a pointer taken before the rebuild still leads to the
  // current path.
  EXPECT_EQ(lane, manager_->GetCustomPath("Lane"));
  EXPECT_FALSE(lane->m_bLoop);
  EXPECT_EQ("2", Eval(*controller_, "Manager:GetCustomPathLength('Lane')"));
}

TEST_F(CustomPaths, PointsSurfaceRoutes) {
  // The third point lies far outside the 0 to 5 net and finds no node. It costs a warning, and the
  // route is still built from the others.
  Lua("for _, p in ipairs({{0.2, 0.2}, {4.2, 0.2}, {40, 40}, {4.2, 4.2}, {0.2, 0.2}}) do "
      "Manager:AddCustomPathPoint(p[1], p[2], 0) end Manager:BuildCustomPath('Round', 'PointsSurface')");
  EXPECT_EQ("Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n", Log());
  CPath* round = manager_->GetCustomPath("Round");
  ASSERT_NE(nullptr, round);
  ASSERT_EQ(PathKind::Bezier, round->m_Kind);
  const std::vector<D3DXVECTOR3>& points = round->m_Bezier.m_ControlPoints;
  // The last point added equals the first, so the route has to close exactly.
  EXPECT_EQ(points.front(), points.back());
  EXPECT_TRUE(manager_->m_PathPoints.empty());

  // Too few points: refused, the points stay.
  TuningTest::ClearLog();
  Lua("Manager:AddCustomPathPoint(1, 1, 0) Manager:BuildCustomPath('One', 'PointsSurface')");
  EXPECT_EQ("Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n", Log());
  EXPECT_EQ(1u, manager_->m_PathPoints.size());
  // Unlike the failed Polyline rebuild, this refusal comes before any entry is made.
  EXPECT_EQ(0u, manager_->m_CustomPaths.count("One"));
}

TEST_F(CustomPaths, FilletRectLanes) {
  // The first two points are the lane's ends A and B. The third is not a place on it: its x, 0.6,
  // comes back as the distance kept from the segment.
  Lua("Manager:AddCustomPathPoint(1, 1, 0) Manager:AddCustomPathPoint(4, 1, 0) Manager:AddCustomPathPoint(0.6, 3, 0) "
      "Manager:BuildCustomPath('Rink', 'FilletRect')");
  EXPECT_EQ("", Log());
  CPath* rink = manager_->GetCustomPath("Rink");
  ASSERT_NE(nullptr, rink);
  const std::vector<D3DXVECTOR3>& points = rink->m_Bezier.m_ControlPoints;
  // With those values the formula gives 2 * 2 + 3 * 5 + 5 = 24.
  ASSERT_EQ(24u, points.size());  // 2h + 3n + 5 with n = 5, h = 2
  EXPECT_EQ(points.front(), points.back());
  // Out along the left side (+y of the segment), around B, back on the right.
  EXPECT_NEAR(2.5f, points[0].x, 1e-5f);
  // The lane starts beside the middle of A and B, x = (1 + 4) / 2 = 2.5, at y = 1 + 0.6 = 1.6. The
  // next point is halfway from there to B, x = 3.25.
  EXPECT_NEAR(1.6f, points[0].y, 1e-5f);
  EXPECT_NEAR(3.25f, points[1].x, 1e-5f);
  for (size_t i = 3; i <= 8; ++i) {
    const D3DXVECTOR3 fromB = points[i] - D3DXVECTOR3(4, 1, 0);
    EXPECT_NEAR(0.6f, D3DXVec3Length(&fromB), 1e-5f) << i;
  }
  // Past the arc the lane is on the other side, at y = 1 - 0.6 = 0.4.
  EXPECT_NEAR(0.4f, points[9].y, 1e-5f);
  EXPECT_TRUE(manager_->m_PathPoints.empty());

  // Ends on one spot: no lane, nothing stored.
  TuningTest::ClearLog();
  Lua("Manager:AddCustomPathPoint(1, 1, 0) Manager:AddCustomPathPoint(1, 1, 0) Manager:AddCustomPathPoint(1, 5, 0) "
      "Manager:BuildCustomPath('Dot', 'FilletRect')");
  EXPECT_EQ("Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n", Log());
  EXPECT_EQ(0u, manager_->m_CustomPaths.count("Dot"));
  EXPECT_TRUE(manager_->m_PathPoints.empty());

  TuningTest::ClearLog();
  Lua("Manager:AddCustomPathPoint(1, 1, 0) Manager:AddCustomPathPoint(4, 1, 0) "
      "Manager:BuildCustomPath('Short', 'FilletRect')");
  EXPECT_EQ("Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of points for "
            "fillet rect path must be 3.\n",
            Log());
  // A wrong number of points keeps them pending, whereas the coinciding ends above emptied them.
  EXPECT_EQ(2u, manager_->m_PathPoints.size());
}

TEST_F(CustomPaths, NodeCollections) {
  Lua("Manager:AddNodesToCollectionByPosition('Square', 2, 2, 0, 1) "
      "Manager:AddNodesToCollectionByPosition('Square', 2, 2, 0, 1)");
  NodeCollection* square = controller_->m_WalkSurface.m_Net.FindCollection("Square");
  ASSERT_NE(nullptr, square);
  // Radius 1 around (2, 2) takes that node and its four direct neighbours; the diagonal ones are
  // about 1.41 away. The second call appends the same five without looking for duplicates, so
  // entry 5 repeats entry 0.
  EXPECT_EQ(10u, square->m_Nodes.size());
  EXPECT_EQ(square->m_Nodes[0], square->m_Nodes[5]);

  scene_->AddObject(new GeomObject("Area"));
  TuningTest::ClearLog();
  Lua("Manager:AddNodesToCollectionByBoundingBox('Box', 'Area') Manager:AddNodesToCollectionByBoundingBox('Box', 'No')");
  EXPECT_EQ(
      "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n"
      "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name No.\n",
      Log());
  NodeCollection* box = controller_->m_WalkSurface.m_Net.FindCollection("Box");
  // The collection exists although neither call put a node into it.
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(box->m_Nodes.empty());
}

}  // namespace
