/*
 * Destroys the script's wrappers of scenes and objects in several orders: by closing the
 * controller, through Lua's garbage collector and by deleting the proxy's scene from C++. Teardown
 * shows in the log, so the tests count its lines to prove that each part goes once. Where the
 * proxy is gone before the controller, the test counts the lines itself instead of using
 * CloseAndCheck.
 */
#include <GeomObject.h>
#include <LuaObject.h>
#include <LuaScene.h>

#include "ScriptTestSupport.h"

namespace {

// Adds a geometry object and a plain one to the scene, so that a name can be asked for as either
// kind.
class ScriptTeardown : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    scene_->AddObject(new GeomObject("Lamp"));
    scene_->AddObject(new Object("Marker"));
  }

  // Closes the controller; each teardown line is logged once.
  void CloseAndCheck() {
    // Cleared first so that only the closing is counted. The text stays afterwards, and a test may
    // search it further.
    TuningTest::ClearLog();
    controller_.reset();
    const std::string log = Log();
    EXPECT_EQ(1, Count(log, "Lua proxy deleted.\n")) << log;
    EXPECT_EQ(1, Count(log, "Unit manager deleted. \n")) << log;
  }
};

TEST_F(ScriptTeardown, ClosesAfterBothWrappersOfOneName) {
  UnitController& controller = Start(QuietScript());
  EXPECT_EQ("", Run(controller, "S = Proxy:GetScene(); P = S:GetObject('Lamp'); G = S:GetGeomObject('Lamp')"));
  // One name has two wrappers here, one for each kind. The geometry wrapper, made later, takes
  // over the global Lamp, and from then on GetObject returns it too.
  EXPECT_EQ("true", Eval(controller, "P ~= G and Lamp == G and S:GetObject('Lamp') == G"));
  EXPECT_EQ("true", Eval(controller, "S:GetObject('Marker') == Marker and S:HasObject('Marker')"));
  EXPECT_EQ("nil", Eval(controller, "S:GetGeomObject('Marker')"));
  // Set before closing, because the lines looked for below are written while the wrappers are
  // being deleted.
  for (lua_Object* wrapper : controller.m_pProxy->m_pMainSceneWrapper->m_Wrappers) wrapper->m_bOutputDebugInfo = true;
  CloseAndCheck();
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("\tLuaObject \"Lamp\" deleted.\n")) << log;
  // The geometry wrapper writes two lines, its own and then the one of the plain wrapper.
  EXPECT_NE(std::string::npos, log.find("\tLuaGeomObject \"Lamp\" deleted.\n\t\tLuaObject \"Lamp\" deleted.\n")) << log;
  EXPECT_NE(std::string::npos, log.find("\tLuaObject \"Marker\" deleted.\n")) << log;
}

TEST_F(ScriptTeardown, ReassignedMainSceneStaysAliveForRender) {
  UnitController& controller = Start(QuietScript());
  // Nothing in the script refers to the scene wrapper after this, but the proxy's pointer to it
  // must stay valid through the collection.
  EXPECT_EQ("", Run(controller, "Proxy:GetScene():GetObject('Lamp'); MainScene = nil; Lamp = nil; collectgarbage()"));
  lua_Scene* wrapper = controller.m_pProxy->m_pMainSceneWrapper;
  ASSERT_NE(nullptr, wrapper);
  EXPECT_TRUE(wrapper->m_Wrappers.empty());  // the collected object wrapper left the list
  controller.m_pProxy->Render(controller.m_pLuaState);
  EXPECT_EQ(wrapper, controller.m_pProxy->m_pMainSceneWrapper);
  CloseAndCheck();
}

TEST_F(ScriptTeardown, WrappersCollectedInAnyOrder) {
  // The first text leaves the global Lamp set, so the geometry wrapper lives until closing. The
  // second drops the objects before the scene. The third makes wrappers from the script and keeps
  // C for the closing.
  const char* kDrops[] = {
      "S = nil; collectgarbage(); P = nil; G = nil; collectgarbage()",
      "P = nil; G = nil; Lamp = nil; collectgarbage(); S = nil; collectgarbage()",
      "A = lua_Scene(); B = lua_Object(); C = lua_GeomObject(); A = nil; B = nil; collectgarbage()",
  };
  for (const char* drop : kDrops) {
    UnitController& controller = Start(QuietScript());
    // No scene is named 'x', so S becomes a wrapper made by the script itself. The two literals
    // join without a space, which Lua reads as two statements.
    EXPECT_EQ("", Run(controller, "S = Proxy:GetSceneByName('x') or lua_Scene(); local M = Proxy:GetScene()"
                                  "P = M:GetObject('Lamp'); G = M:GetGeomObject('Lamp')"));
    EXPECT_EQ("", Run(controller, drop)) << drop;
    CloseAndCheck();
  }
}

TEST_F(ScriptTeardown, DeletedWrappersAreInert) {
  UnitController& controller = Start(QuietScript());
  // The table keeps references, so the collector cannot take the wrappers before DeleteScene does.
  EXPECT_EQ("", Run(controller, "Kept = {Proxy:GetScene(), MainScene:GetObject('Lamp'), MainScene:GetGeomObject('Lamp')}"));
  controller.m_pProxy->DeleteScene();
  EXPECT_EQ("true", Eval(controller, "getmetatable(Kept[1]) == nil and getmetatable(Kept[3]) == nil"));
  // The value has lost its metatable, so the method call ends as a Lua error.
  EXPECT_NE("", Run(controller, "Kept[3]:GetName()"));
  EXPECT_EQ("", Run(controller, "Lamp = nil; MainScene = nil; collectgarbage()"));
  controller.m_pProxy->Render(controller.m_pLuaState);
  TuningTest::ClearLog();
  controller_.reset();
  EXPECT_EQ(0, Count(Log(), "Lua proxy deleted.\n"));  // already torn down
  EXPECT_EQ(1, Count(Log(), "Unit manager deleted. \n"));
}

TEST_F(ScriptTeardown, CollectedProxyIsNotTornDownTwice) {
  UnitController& controller = Start(QuietScript());
  // The collector takes the proxy while the controller is still alive, and closing must then not
  // tear it down again.
  EXPECT_EQ("", Run(controller, "Proxy:GetScene(); Proxy = nil; collectgarbage()"));
  EXPECT_EQ(1, Count(Log(), "Lua proxy deleted.\n"));
  TuningTest::ClearLog();
  controller_.reset();
  EXPECT_EQ(0, Count(Log(), "Lua proxy deleted.\n"));
}

}  // namespace
