// The object and scene wrappers and the engine classes, driven from Lua.
#include <NumericHelpers.h>

#include <regex>

#include "ScriptApiSupport.h"

namespace {

using ObjectWrappers = ScriptApiTest;
using SceneWrapper = ScriptApiTest;
using EngineBindings = ScriptApiTest;

// Runs Lua snippets against a scene and compares the values they return, the C++ objects behind
// them and the exact log text. Looking an object up through S also stores its wrapper in a global
// of the object's name, and later snippets use names such as Lamp or Child on that ground. Many
// bad calls only log and let the script go on, while some raise a Lua error, so tests check the
// error text and the log separately. Vectors are compared to within 1e-4 on each axis because
// rotations leave rounding errors. The last test links tuning parameters to Lua functions and
// outlives their state.
bool Near(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

TEST_F(ObjectWrappers, Transforms) {
  D3DXMATRIX scaled;
  D3DXMatrixScaling(&scaled, 3, 3, 3);
  Object* turned = Plain("Turned", scaled * RotationZ(45) * Translation(5, 5, 5));
  ASSERT_EQ("", Lua("S:GetObject('Turned'):SetPosition(1, 2, 3)"));
  // Setting the position replaces the whole local matrix: the scale of 3 and the 45 degree turn
  // are gone.
  EXPECT_TRUE(turned->m_Local == Translation(1, 2, 3));
  EXPECT_TRUE(Near(*turned->GetPosition(), D3DXVECTOR3(1, 2, 3)));  // current at once

  Object* own = Plain("Own", Translation(2, 0, 0));
  ASSERT_EQ("", Lua("S:GetObject('Own'):RotateZ(90)"));
  // RotateZ turns the object about its own origin, so its place stays and only its axes move.
  EXPECT_TRUE(Near(*own->GetLocalPosition(), D3DXVECTOR3(2, 0, 0)));
  EXPECT_NEAR(1.0f, own->m_Local._12, 1e-6f);  // x axis now along y

  Object* orbit = Plain("Orbit", Translation(2, 0, 0));
  ASSERT_EQ("", Lua("S:GetObject('Orbit'):RotateParentZ(90)"));
  // RotateParentZ turns about the parent's origin instead, so the position itself swings from (2,
  // 0, 0) to (0, 2, 0).
  EXPECT_TRUE(Near(*orbit->GetLocalPosition(), D3DXVECTOR3(0, 2, 0)));

  Object* grown = Plain("Grown", Identity());
  ASSERT_EQ("", Lua("local g = S:GetObject('Grown') g:SetScale(2) g:SetScale(2)"));
  // SetScale multiplies the present scale instead of replacing it: 2 * 2 = 4.
  EXPECT_FLOAT_EQ(4.0f, grown->m_Local._11);
  EXPECT_FLOAT_EQ(4.0f, grown->m_Local._33);

  Object* parent = Plain("Parent", RotationZ(90) * Translation(10, 0, 0));
  Object* child = Plain("Child", Translation(3, 1, 0));
  ASSERT_EQ("", Lua("S:GetObject('Parent'):Link(S:GetObject('Child'))"));
  EXPECT_EQ(parent, child->m_pParent);
  EXPECT_EQ("Parent", Value("Child:GetParentName()"));
  // Linking keeps the child's place in the world, so its local matrix has to change. Under a
  // parent at (10, 0, 0) turned by 90 degrees, the local position (1, 7, 0) turns to (-7, 1, 0)
  // and lands on (3, 1, 0).
  EXPECT_TRUE(Near(D3DXVECTOR3((child->m_Local * parent->m_World)._41, (child->m_Local * parent->m_World)._42, 0),
                   D3DXVECTOR3(3, 1, 0)));
  ASSERT_EQ("", Lua("Parent:Unlink(Child)"));
  // An unlinked child goes back under the scene's root, where local and world place agree again.
  EXPECT_EQ(scene_->GetRoot(), child->m_pParent);
  EXPECT_TRUE(parent->m_Children.empty());
  EXPECT_TRUE(Near(*child->GetLocalPosition(), D3DXVECTOR3(3, 1, 0)));

  Plain("Origin", Identity());
  // The text is compared exactly, so the negative zero of the second angle is part of the expected
  // result.
  EXPECT_EQ("0 -0 0", Value("(function() local e = S:GetObject('Origin'):GetEulerAngles() "
                            "return e[1] .. ' ' .. e[2] .. ' ' .. e[3] end)()"));
  EXPECT_EQ("true", Value("getmetatable(Origin:GetPosition()) == Vector"));
  EXPECT_EQ("0 0 0", Value("(function() local p = Origin:GetPosition() return p[1] .. ' ' .. p[2] .. ' ' .. p[3] end)()"));
  // The global Vector is looked up when the position is returned. While it is missing, the script
  // gets a plain table without a metatable, and no error. The snippet puts the class back for
  // later code.
  ASSERT_EQ("", Lua("local keep = Vector Vector = nil V = Origin:GetPosition() Vector = keep"));
  EXPECT_EQ("nil", Value("getmetatable(V)"));
  EXPECT_EQ("", Log());
}

TEST_F(ObjectWrappers, MessagesAndChecks) {
  Plain("Lamp", Identity());
  // The expected texts are matched letter for letter, odd spellings and differing formats
  // included, so a change to any message has to be made here too.
  const struct {
    const char* code;
    const char* log;
  } cases[] = {
      {"Lamp:SetPosition(1, 'x', 3)",
       "Object Error: bad parameters at function Object::SetPosition\n\tObject name: \"Lamp\"\n"},
      {"Lamp:RotateX('a')",
       "Object Error: bad parameter (1) at function lua_Object::RotateX expected number\n\tObject name: \"Lamp\"\n"},
      {"Lamp:RotateZ(1, 2)",
       "Error: Stack size error at function \"lua_Object::RotateZ\".\n       Correct stack size: 0, current size: 1.\n"},
      {"Lamp:SetStartAnimationFromParent(true, 1)",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n"
       "\tObject name: \"Lamp\"\n"},
      {"R = Lamp:IsAnimationStarted()",
       "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n"
       "\tObject name: \"Lamp\"\n"},
      {"Lamp:SetAnimationSpeed('walk')",
       "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n\tObject name: \"Lamp\"\n"},
      {"D = Lamp:GetDistanceToUnit(5)",
       "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n\tObject name: \"Lamp\"\n"},
      {"Lamp:OutputDebugInfo('yes')",
       "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n\tObject name: \"Lamp\"\n"},
  };
  // This look-up creates the global Lamp that the rows use.
  ASSERT_EQ("", Lua("S:GetObject('Lamp')"));
  for (const auto& c : cases) {
    TuningTest::ClearLog();
    // A refused argument does not raise: the call logs and the script runs on.
    EXPECT_EQ("", Lua(c.code)) << c.code;
    EXPECT_EQ(c.log, Log()) << c.code;
  }
  // Functions with a result still return one after a refusal, here false for the animation query
  // and 0 for the distance, so the globals are not nil.
  EXPECT_EQ("false", Value("R"));
  EXPECT_EQ("0", Value("D"));

  // A plain wrapper's userdata of the wrong class raises the argument error.
  Geom("Pole", Identity());
  // Here the argument is a wrapper of another class, which stops the script with a Lua error, and
  // Pole must not have been moved.
  const std::string error = Lua("Lamp:Link(S:GetGeomObject('Pole'))");
  EXPECT_NE(std::string::npos, error.find("lua_Object expected")) << error;
  EXPECT_EQ(scene_->GetRoot(), scene_->GetObject("Pole", Object::kNode)->m_pParent);
}

TEST_F(ObjectWrappers, MeshesMaterialsAndVisibility) {
  Material* snow = AddMaterial("Snow");
  GeomObject* tri = Geom("Tri", Identity(), nullptr, 3);
  ASSERT_EQ("", Lua("G = S:GetGeomObject('Tri')"));
  // Three meshes have the numbers 0 to 2, so 3 is the first one refused.
  EXPECT_EQ("", Lua("G:SetMaterial('Snow', 3)"));
  EXPECT_EQ("Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 2].\n"
            "\tlua_GeomObject name: \"Tri\"\n",
            Log());
  TuningTest::ClearLog();
  EXPECT_EQ("", Lua("G:SetMaterial('Ice', 1)"));
  EXPECT_EQ("Error at function lua_GeomObject::SetMaterial, no material with name Ice.\n"
            "\tlua_GeomObject name: \"Tri\"\n",
            Log());
  // A fractional mesh number is cut, not rounded: 1.9 means mesh 1.
  EXPECT_EQ("", Lua("G:SetMaterial('Snow', 1.9)"));
  EXPECT_EQ(snow, tri->GetMesh(1)->GetMaterial());
  EXPECT_EQ("Snow", Value("G:GetMaterialName(1)"));
  TuningTest::ClearLog();
  // The quotes make an empty name visible, and joining them to nil would fail, so this proves that
  // an empty string came back.
  EXPECT_EQ("''", Value("\"'\" .. G:GetMaterialName(-1) .. \"'\""));
  EXPECT_EQ("Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 2].\n"
            "\tlua_GeomObject name: \"Tri\"\n",
            Log());

  // A GeomObject chain hides; the subtree below a plain node keeps its flag.
  GeomObject* top = Geom("Top", Identity());
  GeomObject* below = Geom("Below", Identity(), top);
  GeomObject* deepest = Geom("Deepest", Identity(), below);
  // Dummy is a plain node between two GeomObjects. Hiding Top passes down from GeomObject to
  // GeomObject and stops at Dummy, so UnderDummy keeps its flag.
  Object* dummy = Plain("Dummy", Identity(), top);
  GeomObject* underDummy = Geom("UnderDummy", Identity(), dummy);
  ASSERT_EQ("", Lua("S:GetGeomObject('Top'):SetVisible(false)"));
  EXPECT_FALSE(top->m_bVisible);
  EXPECT_FALSE(below->m_bVisible);
  EXPECT_FALSE(deepest->m_bVisible);
  EXPECT_TRUE(underDummy->m_bVisible);
  EXPECT_EQ("false", Value("Top:IsVisible()"));
}

TEST_F(ObjectWrappers, CollectedWrapperLogsItsDeletion) {
  Plain("Quiet", Identity());
  Plain("Loud", Identity());
  // Debug output is switched on for Loud alone, so only its deletion is logged.
  ASSERT_EQ("", Lua("S:GetObject('Quiet') S:GetObject('Loud'):OutputDebugInfo(true)"));
  EXPECT_EQ(2u, MainSceneWrapper()->m_Wrappers.size());
  // The globals were the last references; the scene wrapper's own list does not keep a wrapper
  // alive. Userdata with a finalizer needs a second pass before it is fully freed.
  ASSERT_EQ("", Lua("Quiet = nil Loud = nil collectgarbage() collectgarbage()"));
  EXPECT_EQ("\tLuaObject \"Loud\" deleted.\n", Log());
  EXPECT_TRUE(MainSceneWrapper()->m_Wrappers.empty());
}

TEST_F(ObjectWrappers, WrapperWithoutNodeDoesNothing) {
  // Wrappers built by a script have no scene object behind them. Their setters do nothing, their
  // getters give nil, and none of it is logged.
  ASSERT_EQ("", Lua("X = lua_Object() X:SetPosition(1, 2, 3) X:RotateZ(5) N = X:GetName() P = X:GetPosition()"));
  EXPECT_EQ("nil", Value("N"));
  EXPECT_EQ("nil", Value("P"));
  ASSERT_EQ("", Lua("Y = lua_GeomObject() Y:SetMaterial('Snow', 0) V = Y:IsVisible()"));
  EXPECT_EQ("nil", Value("V"));
  EXPECT_EQ("", Log());
}

TEST_F(SceneWrapper, ObjectsAndGlobals) {
  Geom("Tree", Identity());
  ASSERT_EQ("", Lua("A = S:GetObject('Tree') B = S:GetObject('Tree')"));
  // One object has one wrapper of a class: repeated look-ups and the global all give the same
  // userdata.
  EXPECT_EQ("true", Value("rawequal(A, B) and rawequal(A, Tree)"));
  EXPECT_EQ(1u, MainSceneWrapper()->m_Wrappers.size());
  EXPECT_EQ("true", Value("S:HasObject('Tree')"));
  EXPECT_EQ("false", Value("S:HasObject('Bush')"));

  // Asking for the same name as a GeomObject creates a second wrapper of the other class, which
  // also takes over the global Tree.
  ASSERT_EQ("", Lua("A:OutputDebugInfo(true) G = S:GetGeomObject('Tree')"));
  EXPECT_EQ("Warning. There is object and GeomObject in scene with name \"Tree\"\n", Log());
  EXPECT_EQ("true", Value("rawequal(G, Tree) and getmetatable(G) == lua_GeomObject"));
  TuningTest::ClearLog();
  // The plain wrapper is collected and leaves the list: drawing and look-ups
  // never meet a freed wrapper.
  ASSERT_EQ("", Lua("A = nil B = nil collectgarbage() collectgarbage()"));
  EXPECT_EQ("\tLuaObject \"Tree\" deleted.\n", Log());
  EXPECT_EQ(1u, MainSceneWrapper()->m_Wrappers.size());
  // Drawing goes through the scene wrapper's list, so a collected wrapper left in it would be used
  // here.
  controller_->m_pProxy->Render(L_);
  // With the plain wrapper gone, the plain look-up finds the GeomObject wrapper instead of making
  // a new one.
  EXPECT_EQ("true", Value("rawequal(S:GetObject('Tree'), G)"));

  TuningTest::ClearLog();
  EXPECT_EQ("nil", Value("S:GetObject('Bush')"));
  EXPECT_EQ("Error in function Scene:GetObject() no object with name \"Bush\"\n", Log());
  TuningTest::ClearLog();
  EXPECT_EQ("nil", Value("S:GetObject()"));
  EXPECT_EQ("Error in function Scene:GetObject bad parameters\n", Log());

  // A scene wrapper made by a script is bound to no scene.
  ASSERT_EQ("", Lua("E = lua_Scene()"));
  EXPECT_EQ("nil", Value("E:GetObject('Tree')"));
  EXPECT_EQ("false", Value("E:HasObject('Tree')"));
  // Counting with select shows that the unbound call returns no value at all, not a nil.
  EXPECT_EQ("0", Value("select('#', E:FillTableWithObjectNames({}, '.*'))"));
}

TEST_F(SceneWrapper, NamesByPattern) {
  Geom("Lamp01", Identity());
  Geom("Lamp02", Identity());
  Plain("LampDummy", Identity());
  EXPECT_EQ("0", Value("S:FillTableWithObjectNames({}, 'Lamp')"));  // the whole name must match
  // The table starts out with five entries to show that matches are written from index 1 and the
  // rest is left as it was. A caller must therefore go by the returned count. LampDummy is a plain
  // node and is not counted here.
  ASSERT_EQ("", Lua("T = {'a', 'b', 'c', 'd', 'e'} N = S:FillTableWithGeomObjectNames(T, 'Lamp.*')"));
  EXPECT_EQ("2", Value("N"));
  EXPECT_EQ("Lamp01 Lamp02 c d e", Value("table.concat(T, ' ')"));
  // GeomObjects are objects too, so this variant finds both lamps and the dummy.
  EXPECT_EQ("3", Value("S:FillTableWithObjectNames({}, 'Lamp.*')"));

  // The lone bracket is not a valid regular expression. That is logged as a bad parameter and not
  // raised, and After proves that the snippet ran to its end.
  EXPECT_EQ("", Lua("N = S:FillTableWithObjectNames({}, '(') After = true"));
  EXPECT_EQ("nil", Value("N"));
  EXPECT_EQ("true", Value("After"));
  EXPECT_EQ("Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n", Log());
  TuningTest::ClearLog();
  EXPECT_EQ("", Lua("S:FillTableWithGeomObjectNames({}, {}, 'x')"));
  EXPECT_EQ("Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n", Log());
  // A first argument that is no table raises a Lua error, unlike the wrong argument count above.
  EXPECT_NE("", Lua("S:FillTableWithObjectNames(5, 'Lamp.*')"));
}

TEST_F(SceneWrapper, CloneUnitObject) {
  GeomObject* dummy = Geom("Man_Dummy01", Translation(4, 0, 0));
  GeomObject* mesh = Geom("Man", Identity(), dummy, 1);
  GeomObject* bone = Geom("Man_Bip01", Identity(), dummy);
  Geom("Man_Hand", Identity(), bone);
  Plain("Hat", Identity(), dummy);
  EXPECT_EQ("Man_2", Value("S:CloneUnitObject('Man', '_2')"));
  // The suffix goes right after the unit's name for the dummy and Bip01, giving Man_2_Dummy01, but
  // at the end for other nodes, giving Man_Hand_2.
  GeomObject* dummyCopy = scene_->GetGeomObject("Man_2_Dummy01");
  GeomObject* meshCopy = scene_->GetGeomObject("Man_2");
  GeomObject* boneCopy = scene_->GetGeomObject("Man_2_Bip01");
  GeomObject* handCopy = scene_->GetGeomObject("Man_Hand_2");
  ASSERT_TRUE(dummyCopy && meshCopy && boneCopy && handCopy) << Log();
  // The copies must hang under each other as the originals do, not under the original nodes.
  EXPECT_EQ(dummyCopy, meshCopy->m_pParent);
  EXPECT_EQ(dummyCopy, boneCopy->m_pParent);
  EXPECT_EQ(boneCopy, handCopy->m_pParent);
  // Hat is a plain node below the dummy and is not copied.
  EXPECT_EQ(nullptr, scene_->GetObject("Hat_2", Object::kNode));
  // The copy has a mesh of its own, so changing one unit's mesh leaves the other's alone.
  EXPECT_NE(mesh->GetMesh(0), meshCopy->GetMesh(0));

  EXPECT_EQ("Man_3", Value("S:CloneUnitObject('Man', '_3', false)"));

  TuningTest::ClearLog();
  // A failed clone returns no value at all, which is why the results are counted.
  EXPECT_EQ("0", Value("select('#', S:CloneUnitObject('Hat', '_4'))"));
  EXPECT_EQ("Error at function Scene::CloneUnitObject. Failed to find unit object Hat in scene.\n", Log());
  TuningTest::ClearLog();
  EXPECT_EQ("0", Value("select('#', S:CloneUnitObject('Man'))"));
  EXPECT_EQ("Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n", Log());
}

TEST_F(EngineBindings, ClassesAndTexts) {
  Material* snow = AddMaterial("Snow");
  GeomObject* tri = Geom("Tri", Identity(), nullptr, 2);
  tri->GetMesh(0)->SetMaterial(snow);
  Plain("Marker", Identity());
  // UnitScene finds GeomObjects only: Marker exists, but as a plain node it gives nil.
  EXPECT_EQ("nil", Value("UnitScene:GetGeomObject('Marker')"));
  EXPECT_EQ("Tri", Value("UnitScene:GetGeomObject('Tri'):GetName()"));
  EXPECT_EQ("2", Value("UnitScene:GetGeomObject('Tri'):GetNumMeshes()"));
  // A mesh number out of range gives nil and no error, so scripts have to test the result.
  EXPECT_EQ("nil", Value("UnitScene:GetGeomObject('Tri'):GetMesh(7)"));
  EXPECT_EQ("", Lua("UnitScene:GetGeomObject('Tri'):StartMatrixAnimation(0, 100, 0, 1, -1, false, false)"));
  const std::regex hex("0x[0-9A-F]{16}\\)");
  // These texts contain an address that differs from run to run, so they are matched by pattern:
  // 16 upper-case hex digits after 0x.
  const std::string material = Value("UnitScene:GetGeomObject('Tri'):GetMesh(0):GetMaterial()");
  EXPECT_TRUE(std::regex_match(material, std::regex("Material\\(Snow, 0x[0-9A-F]{16}\\)"))) << material;
  EXPECT_TRUE(std::regex_match(Value("UnitScene"), std::regex("Scene\\(0x[0-9A-F]{16}\\)")));
  EXPECT_TRUE(std::regex_match(Value("UnitScene:GetGeomObject('Tri')"), std::regex("GeomObject\\(Tri, 0x[0-9A-F]{16}\\)")));
  EXPECT_TRUE(std::regex_match(Value("UnitScene:GetGeomObject('Tri'):GetMesh(0)"), std::regex("Mesh\\(0x[0-9A-F]{16}\\)")));
  // Wrong argument types raise a Lua error in these bindings.
  EXPECT_NE("", Lua("UnitScene:GetGeomObject(5, 6)"));
}

using EngineTuning = ScriptTest;

TEST_F(EngineTuning, EngineBindingsParameterLinks) {
  // Declared here so that it outlives the controller, which is destroyed before the end of the
  // test.
  TuningControl tuning;
  UnitController& controller = Start(QuietScript(), &tuning);
  ASSERT_TRUE(controller.m_bReady) << Log();
  EXPECT_EQ("", Run(controller, "Calls = {} Ctrl:AddParameterLink('Units.Fresh', function(v) Calls[#Calls + 1] = v end)"));
  EXPECT_TRUE(tuning.Exists("Units.Fresh"));
  // Linking creates the missing parameter and calls the function at once with its value, 0, before
  // any change is made.
  EXPECT_EQ("0", Eval(controller, "table.concat(Calls, ',')"));
  tuning.OnValueChanged("Units.Fresh", 3.0f);
  EXPECT_EQ("0,3", Eval(controller, "table.concat(Calls, ',')"));
  // A name without a value gives the default passed in.
  EXPECT_EQ("1.5", Eval(controller, "Ctrl:Get('Units.Other', 1.5)"));

  // The first call's error is the calling script's; a later one is logged.
  EXPECT_EQ("false", Eval(controller, "(pcall(function() Ctrl:AddParameterLink('Units.Bad', "
                                      "function(v) if v == 0 then error('first call') end end) end))"));
  // Both functions hang on one parameter. The first accepts the initial 0 and fails on 5.
  EXPECT_EQ("", Run(controller, "Ctrl:AddParameterLink('Units.Late', function(v) if v > 0 then error('late call') end end)"
                                " Ctrl:AddParameterLink('Units.Late', function(v) Late = v end)"));
  TuningTest::ClearLog();
  tuning.OnValueChanged("Units.Late", 5.0f);
  // The second function still got the value, so an error in one link does not hold back the next.
  EXPECT_EQ("5", Eval(controller, "Late"));
  EXPECT_NE(std::string::npos, Log().find("LUA: ")) << Log();
  EXPECT_NE(std::string::npos, Log().find("late call")) << Log();
  // The links outlive the state: they do nothing after it is closed.
  controller_.reset();
  TuningTest::ClearLog();
  tuning.OnValueChanged("Units.Fresh", 4.0f);
  tuning.OnValueChanged("Units.Late", 6.0f);
  EXPECT_EQ("", Log());
}

}  // namespace
