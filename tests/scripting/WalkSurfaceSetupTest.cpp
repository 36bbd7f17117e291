// The controller's walk-surface set-up: the surface key, loading the file
// named after the surface object, and generating the grid from the object.
#include <BufferManager.h>
#include <RegularNet.h>
#include <UnitManager.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "../Scene/MeshTestSupport.h"
#include "ScriptTestSupport.h"

namespace {

// Starts a UnitController with hand-built surface objects and Lua globals, then checks whether its
// walk grid came from a file or was generated, and with how many cells. StartOn writes the script,
// replaces the controller and clears the log, so a test writes any surface file before calling it.
// The surface objects belong to objects_ while the controller only points to them, so they have to
// outlive it. TearDown therefore releases the controller first, then the scene and the objects,
// and the buffer manager singletons after those.
class WalkSurfaceFileSetUp : public ScriptTest {
 protected:
  void TearDown() override {
    controller_.reset();
    scene_.reset();
    objects_.clear();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    ScriptTest::TearDown();
  }

  GeomObject* Make(const std::string& name, const std::vector<ScenePack::Mesh>& meshes) {
    // objects_ keeps ownership; the returned pointer stays valid when the vector grows, because
    // only the unique_ptrs move.
    objects_.emplace_back(new GeomObject(GeomRecord(name, meshes), nullptr));
    return objects_.back().get();
  }

  // Starts a controller on `surface` with the script's globals.
  UnitController& StartOn(GeomObject* surface, const std::string& globals) {
    WriteScript("Units.lua", CrLf({globals.c_str(), "function lua_Proxy:Init() end",
                                   "function UnitManager:Init() end"}));
    // The old controller goes before the log is cleared, so nothing it logs while being destroyed
    // ends up in the new one's text.
    controller_.reset();
    TuningTest::ClearLog();
    controller_.reset(new UnitController());
    // Without a surface object the controller has to find one through the script's UnitSurface
    // global.
    if (surface)
      controller_->Init(scene_.get(), nullptr, surface, "Units.lua");
    else
      controller_->InitLuaState(scene_.get(), nullptr, "Units.lua", "");
    // The reference is valid only until the next StartOn, which destroys this controller.
    return *controller_;
  }

  void WriteSurfaceFile(const std::string& name, const RegularNet::Key& key, int32_t lastColumn, int32_t lastRow,
                        int nodes) {
    std::string bytes(52, '\0');
    // Format 0 and version 1, the values the reader accepts, followed by the key.
    const uint32_t words[5] = {0, 1, key.x, key.y, key.z};
    std::memcpy(&bytes[0], words, sizeof words);
    // The first two are the extents, matching a GridMesh(95, 40) surface; the origin is (0, 0).
    const float floats[6] = {95.0f, 40.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(&bytes[20], floats, sizeof floats);
    std::memcpy(&bytes[44], &lastColumn, 4);
    std::memcpy(&bytes[48], &lastRow, 4);
    for (int32_t i = 0; i < nodes; ++i) {
      // Fills column by column. With last row 2, records 0 to 2 go to column 0, 3 to 5 to column
      // 1, and record 6 to row 0, column 2.
      const int32_t place[2] = {i % (lastRow + 1), i / (lastRow + 1)};
      const float xyz[3] = {0.0f, 0.0f, 0.25f};
      bytes.append(reinterpret_cast<const char*>(place), 8);
      bytes.append(reinterpret_cast<const char*>(xyz), 12);
    }
    WriteScript(name, bytes);
  }

  std::vector<std::unique_ptr<GeomObject>> objects_;
};

TEST_F(WalkSurfaceFileSetUp, SurfaceKeys) {
  // The starting value of each key word, which is also the result when there is no object or no
  // mesh to mix in.
  const RegularNet::Key patterns = {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu};
  GeomObject* none = Make("None", {});
  GeomObject* one = Make("One", {GridMesh(1, 1, 2.0f, -3.0f, 0.5f)});
  GeomObject* two = Make("Two", {GridMesh(1, 1), GridMesh(2, 2)});
  // The key works on the bit patterns of the coordinates, not on their numeric values.
  auto bits = [](float value) {
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
  };
  // The quad's corners: x 2, 3, 2, 3; y -3, -3, -2, -2; z 0.5 four times.
  const RegularNet::Key xor4 = {patterns.x ^ bits(2.0f) ^ bits(3.0f) ^ bits(2.0f) ^ bits(3.0f),
                                patterns.y ^ bits(-3.0f) ^ bits(-3.0f) ^ bits(-2.0f) ^ bits(-2.0f), patterns.z};
  // Equal coordinates cancel in pairs under XOR, so z, which is the same at all four corners, adds
  // nothing to the expected key.
  const struct {
    const char* what;
    GeomObject* object;
    RegularNet::Key key;
  } cases[] = {
      {"no object", nullptr, patterns},
      {"no mesh", none, patterns},
      {"one mesh", one, xor4},
      {"two meshes", two, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RegularNet::Key key = UnitController::SurfaceKey(c.object);
    EXPECT_EQ(c.key.x, key.x);
    EXPECT_EQ(c.key.y, key.y);
    EXPECT_EQ(c.key.z, key.z);
  }
}

TEST_F(WalkSurfaceFileSetUp, MatchingFileLoadsStaleFileGenerates) {
  GeomObject* surface = Make("Unit_walk_01", {GridMesh(95, 40)});
  // Seven nodes on a grid of 5 x 3 places: a count that tells the file's content apart from a
  // generated 9 x 4 cell grid.
  WriteSurfaceFile("Unit_walk_01.bin", UnitController::SurfaceKey(surface), 4, 2, 7);
  UnitController& loaded = StartOn(surface, "LoadSurface = true");
  ASSERT_TRUE(loaded.m_bReady);
  EXPECT_EQ(std::string::npos, Log().find("Generating surface"));
  EXPECT_TRUE(loaded.m_WalkSurface.m_bReady);
  EXPECT_EQ(surface, loaded.m_WalkSurface.m_pSurfaceObject);
  EXPECT_EQ(7u, loaded.m_WalkSurface.m_Net.m_AllNodes.size());
  // The unit manager must use the controller's own surface, not a copy.
  EXPECT_EQ(&loaded.m_WalkSurface, loaded.m_pManager->m_pSurface);
  EXPECT_FALSE(surface->IsVisible());
  // The object passed to Init is also published to the script by name.
  EXPECT_EQ("Unit_walk_01", Eval(loaded, "UnitSurface"));

  TuningTest::ClearLog();
  // Replaces the file with one whose key does not fit the object, so the controller must fall back
  // to generating.
  WriteSurfaceFile("Unit_walk_01.bin", {1, 2, 3}, 4, 2, 7);
  UnitController& stale = StartOn(surface, "LoadSurface = true WidthCells = 9 HeightCells = 4");
  EXPECT_EQ(
      "Warning trying to load surface, while object (to generate surface from) is different from hashed. \n"
      "Generating surface Unit_walk_01.bin at UnitController::InitRegularNet.\n",
      Log());
  EXPECT_TRUE(stale.m_WalkSurface.m_bReady);
  // The counts come from the script; the 4 and 2 in the refused file's header must not survive.
  EXPECT_EQ(9, stale.m_WalkSurface.m_Net.m_LastColumn);
  EXPECT_EQ(4, stale.m_WalkSurface.m_Net.m_LastRow);
  EXPECT_FALSE(stale.m_WalkSurface.m_Net.m_AllNodes.empty());
}

TEST_F(WalkSurfaceFileSetUp, CellCountsFromTheScriptOrTheCellSize) {
  GeomObject* surface = Make("Unit_walk_01", {GridMesh(95, 40)});
  // Each axis is decided separately. A positive number from the script is cut to a whole count, so
  // 20.9 gives 20. Zero, a missing global or a value of another type, even the string '12', falls
  // back to the extent divided by the cell size: 95 / 20 = 4.75 gives 4. Without a usable CellSize
  // global the results are those of a size of 10, 95 / 10 giving 9 and 40 / 10 giving 4. A cell
  // size of zero or less gives 0 cells.
  const struct {
    const char* globals;
    int columns, rows;
  } cases[] = {
      {"WidthCells = 20.9 HeightCells = 7.9", 20, 7},
      {"WidthCells = 0", 9, 4},
      {"WidthCells = 12 HeightCells = 0 CellSize = 20", 4, 2},
      {"WidthCells = 12 HeightCells = 3 CellSize = 20", 12, 3},
      {"CellSize = 0", 0, 0},
      {"WidthCells = 12 CellSize = -1", 12, 0},
      {"WidthCells = '12' HeightCells = true CellSize = 'x'", 9, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.globals);
    UnitController& controller = StartOn(surface, c.globals);
    // Even a grid with 0 cells does not keep the controller from becoming ready.
    ASSERT_TRUE(controller.m_bReady);
    EXPECT_EQ(c.columns, controller.m_WalkSurface.m_Net.m_LastColumn);
    EXPECT_EQ(c.rows, controller.m_WalkSurface.m_Net.m_LastRow);
  }
}

TEST_F(WalkSurfaceFileSetUp, SurfaceNamedByTheScript) {
  // A plain Object, not a GeomObject: the name exists in the scene but cannot serve as a surface,
  // and is reported as if UnitSurface had not been set.
  scene_->AddObject(new Object("Marker"));
  scene_->AddObject(new GeomObject(GeomRecord("Pavement", {GridMesh(4, 4)}), nullptr));
  UnitController& dummy = StartOn(nullptr, "UnitSurface = 'Marker' WidthCells = 4 HeightCells = 4");
  EXPECT_TRUE(dummy.m_bReady);
  EXPECT_EQ(
      "Error while initializing units. \"UnitSurface\" was not set.\n"
      "\tSet value like UnitSurface = \"Plane01\";.\n",
      Log());
  // The controller itself is ready, but its walk surface is not.
  EXPECT_FALSE(dummy.m_WalkSurface.m_bReady);

  UnitController& named = StartOn(nullptr, "UnitSurface = 'Pavement' WidthCells = 4 HeightCells = 4");
  GeomObject* pavement = scene_->GetGeomObject("Pavement");
  EXPECT_EQ(pavement, named.m_pSurfaceObject);
  EXPECT_FALSE(pavement->IsVisible());
  ASSERT_TRUE(named.m_WalkSurface.m_bReady);
  EXPECT_FALSE(named.m_WalkSurface.m_Net.m_AllNodes.empty());
}

TEST_F(WalkSurfaceFileSetUp, GlobalsAreTakenOffTheStackAgain) {
  GeomObject* surface = Make("Unit_walk_01", {GridMesh(4, 4)});
  UnitController& controller = StartOn(surface, "");
  lua_State* L = controller.m_pLuaState;
  // Changes the globals of the running state, with a string and tables where other types are
  // expected, so that values of the wrong type have to be popped as well.
  Run(controller, "LoadSurface = 'yes' SaveSurface = {} WidthCells = 2 HeightCells = 2 CellSize = {}");
  // Taken after Run, so only what InitRegularNet leaves behind can change it.
  const int top = lua_gettop(L);
  EXPECT_TRUE(controller.InitRegularNet(L));
  EXPECT_EQ(top, lua_gettop(L));
  // Covers the other branches: a real boolean for LoadSurface and a nil count. The height is
  // compared with the same top, so a leak in either call would show.
  Run(controller, "LoadSurface = true WidthCells = nil");
  EXPECT_TRUE(controller.InitRegularNet(L));
  EXPECT_EQ(top, lua_gettop(L));
}

}  // namespace
