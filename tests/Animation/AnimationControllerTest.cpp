/*
 * Registers clips by name on an AnimationController, starts them from C++ or through a Lua stack,
 * and checks the effect on the animated objects. The fixture supplies the scene, the clock and a
 * Lua state; helpers build nodes with three keys and a skinned quad with two bones. A typical test
 * adds a clip, starts it, moves the shared clock on, updates the node tree, then reads the node's
 * local matrix, its timer or the log. Clip bounds are frames at 30 per second, while the nodes'
 * timers and ranges are in seconds.
 */
#include <AnimationController.h>
#include <Scene.h>
#include <SkeletalAnimation.h>

#include <lua.hpp>

#include "../Scene/MeshTestSupport.h"

namespace {

// A skinned quad (format 0x111C) on the bones "Root" (0) and "Arm" (1).
ScenePack::Mesh SkinnedQuad() {
  // Bit 0 of i gives x and bit 1 gives y, so i = 2 is the corner (0, 1). The bone index is bit 0
  // as well: the two corners at x = 0 follow Root and those at x = 1 follow Arm. The weight is 1
  // on the first slot, and 255 marks a slot without a bone.
  std::string bytes;
  for (int i = 0; i < 4; ++i) {
    const SkinnedVertex v = {D3DXVECTOR3(float(i & 1), float(i >> 1), 0), {1, 0, 0}, {BYTE(i & 1), 255, 255, 255},
                             D3DXVECTOR3(0, 0, -1), 0, 0};
    bytes += Bytes(&v, sizeof(v));
  }
  return PackMesh(kSkinnedFVF, 4, bytes, {0, 1, 2, 2, 1, 3}, {{"Root", 0}, {"Arm", 1}});
}

// The Lua state has no libraries opened: the tests use it purely as an argument stack for the
// controller's script functions.
class AnimationControllerTest : public SceneDeviceTest {
 protected:
  void SetUp() override {
    SceneDeviceTest::SetUp();
    L_ = luaL_newstate();
  }
  void TearDown() override {
    // Torn down in the reverse order of SetUp. Controllers are locals of the test bodies, so they
    // are gone before this runs.
    lua_close(L_);
    SceneDeviceTest::TearDown();
  }

  // A node with keys at 0, 1 and 2 s translated to x = 0, 1, 2, in the scene.
  Object* AddNode(const std::string& name, Object* parent = nullptr) {
    // The key times are milliseconds.
    Object* node = new Object(Record(name, {0, 1000, 2000}));
    scene_->AddObject(node);
    if (parent) parent->AddChild(node);
    return node;
  }
  // A skinned person in the scene with its two bones.
  GeomObject* AddPerson(const std::string& name) {
    GeomObject* person = new GeomObject(GeomRecord(name, {SkinnedQuad()}), scene_.get());
    scene_->AddObject(person);
    // The inner call runs first, so Root exists before Arm becomes its child. A second person in
    // the same scene shares the bones already there instead of adding namesakes.
    if (!scene_->GetObject("Root", 3)) AddNode("Arm", AddNode("Root"));
    return person;
  }
  // The clock has to move before the update, because the local matrix is worked out for the time
  // then current. The identity parent makes root the top of the tree.
  static void Step(Object* root, double seconds) {
    Advance(seconds);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    root->UpdateTransform(identity);
    root->Update();
  }

  lua_State* L_ = nullptr;
};

TEST_F(AnimationControllerTest, TwoClipsOfOneNameUseTheFirst) {
  Object* first = AddNode("First");
  Object* second = AddNode("Second");
  AnimationController controller;
  controller.AddMatrixAnimation("Open", first, 0, 30);
  controller.AddMatrixAnimation("Open", second, 0, 60);
  EXPECT_EQ(first, controller.Find("Open")->target);
  // 30 frames make 1 second; the second clip with its 60 frames would give 2.
  EXPECT_FLOAT_EQ(1.0f, controller.GetAnimationLength("Open"));
  controller.SetAnimationSpeed("Open", 2.0f);
  // Length is playing time, so it shrinks with speed: 1 s / 2 = 0.5 s.
  EXPECT_FLOAT_EQ(0.5f, controller.GetAnimationLength("Open"));
  EXPECT_TRUE(controller.Start("Open", 1, 0, false, false));
  EXPECT_TRUE(first->m_bRunning);
  EXPECT_FALSE(second->m_bRunning);
  // The lookup is case-sensitive and returns null for a miss.
  EXPECT_EQ(nullptr, controller.Find("open"));
}

TEST_F(AnimationControllerTest, ScriptStartPlaysAMatrixClipOnceWithItsChildren) {
  Object* door = AddNode("Door");
  Object* handle = AddNode("Handle", door);
  AnimationController controller;
  controller.AddMatrixAnimation("Open", door, 0, 60);
  EXPECT_FALSE(controller.IsAnimationStarted("Open"));

  // The script's argument order is name, cycle count, then two booleans. With the first of them
  // true the start reaches the child nodes too, which is why the handle runs although no clip
  // names it.
  lua_pushstring(L_, "Open");
  lua_pushnumber(L_, 1);
  lua_pushboolean(L_, 1);
  lua_pushboolean(L_, 0);
  controller.LuaStart(L_);
  // LuaStart takes its arguments off the stack.
  EXPECT_EQ(0, lua_gettop(L_));
  EXPECT_TRUE(controller.IsAnimationStarted("Open"));
  EXPECT_TRUE(handle->m_bRunning);

  Step(door, 0.5);
  // Half way between the keys x = 0 at 0 s and x = 1 at 1 s. The handle shows the same 0.5 because
  // its local matrix leaves out the door's movement.
  EXPECT_NEAR(0.5f, door->m_Local._41, 1e-4f);
  EXPECT_NEAR(0.5f, handle->m_Local._41, 1e-4f);
  // The clip lasts 60 / 30 = 2 s, so 0.5 s is a quarter of it.
  EXPECT_NEAR(0.25f, controller.GetAnimationProgress("Open"), 1e-4f);
  Step(door, 2.0);  // past the end of the one cycle: held at the end
  EXPECT_FALSE(controller.IsAnimationStarted("Open"));
  EXPECT_NEAR(2.0f, door->m_Local._41, 1e-4f);
  EXPECT_NEAR(2.0f, handle->m_Local._41, 1e-4f);
}

TEST_F(AnimationControllerTest, SentinelFramesResolveToTheNodesOwnRange) {
  ScenePack::ObjectProperties record = Record("Door", {0, 1000, 2000});
  // The node's own range, 0.5 s to 1.5 s, is deliberately narrower than its keys, which span 0 to
  // 2 s, so that the two can't be confused.
  record.set_animtimestart(500);
  record.set_animtimeend(1500);
  Object* door = new Object(record);
  scene_->AddObject(door);
  AnimationController controller;
  // The two constants are not frame numbers: they select the range stored in the node, giving a
  // start of 0.5 s and a length of 1.5 - 0.5 = 1 s.
  controller.AddMatrixAnimation("Own", door, AnimationController::kOwnStartFrame, AnimationController::kOwnEndFrame);
  controller.Start("Own", -1, 0, false, false);
  EXPECT_FLOAT_EQ(0.5f, door->m_fRangeStart);
  EXPECT_FLOAT_EQ(1.0f, door->m_fRangeLength);
}

TEST_F(AnimationControllerTest, SpeedOfTheCurrentStartedClipChangesItsClockAtOnce) {
  Object* door = AddNode("Door");
  AnimationController controller;
  controller.AddMatrixAnimation("Open", door, 0, 60);
  controller.SetAnimationSpeed("Open", 3.0f);  // not started: stored only
  EXPECT_FLOAT_EQ(1.0f, door->m_AnimationTimer.GetSpeed());
  controller.Start("Open", -1, 0, false, false);
  // Start hands the speed stored in the clip to the node's timer.
  EXPECT_FLOAT_EQ(3.0f, door->m_AnimationTimer.GetSpeed());
  controller.SetAnimationSpeed("Open", 0.5f);
  EXPECT_FLOAT_EQ(0.5f, door->m_AnimationTimer.GetSpeed());
  controller.Stop("Open");
  // Stopping a matrix clip freezes the node's timer by setting its speed to 0.
  EXPECT_FLOAT_EQ(0.0f, door->m_AnimationTimer.GetSpeed());
}

TEST_F(AnimationControllerTest, MeshFrameClips) {
  GeomObject* flag = Make("Flag", {GridMesh(1, 1)}, 3);
  AnimationController controller;
  controller.AddMeshAnimation("Wave", flag, 0, 30);
  controller.AddMatrixAnimation("Other", AddNode("Pole"), 0, 30);
  // Asking about a mesh clip that has never run gives plain answers, false and 0.
  EXPECT_FALSE(controller.IsAnimationStarted("Wave"));
  EXPECT_EQ(0.0f, controller.GetAnimationProgress("Wave"));

  ASSERT_TRUE(controller.Start("Wave", 1, 0, false, false));
  MeshAnimationState& animation = flag->m_MeshAnimation;
  EXPECT_TRUE(animation.m_bRunning);
  EXPECT_FLOAT_EQ(1.0f, animation.m_fRangeLength);
  // Playing rewrites the vertices from the CPU, which is what a dynamic, write-only buffer is
  // meant for.
  EXPECT_EQ(DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY), flag->GetMesh(0)->m_pVertexBuffer->m_Usage);
  // Eight steps of 0.3 s reach 2.4 s, well past the end of the 1 s clip, and the progress must
  // still stay within 0 to 1.
  for (int i = 0; i < 8; ++i) {
    Advance(0.3);
    const float progress = controller.GetAnimationProgress("Wave");
    EXPECT_GE(progress, 0.0f);
    EXPECT_LE(progress, 1.0f);
  }

  // Stop leaves the vertex animation running.
  ASSERT_TRUE(controller.Start("Wave", -1, 0, false, false));
  controller.Stop("Wave");
  EXPECT_TRUE(animation.m_bRunning);
  EXPECT_FLOAT_EQ(1.0f, animation.m_Timer.GetSpeed());

  // A blended start is refused, yet the current clip has changed.
  controller.Start("Other", -1, 0, false, false);
  // NewLog returns the test's log as a whole, so its present length marks where the search for new
  // lines begins.
  const size_t before = NewLog().size();
  EXPECT_FALSE(controller.StartBlended("Wave", -1, 0.5f, 0, false, false));
  // Start had just made "Other" current. A false result from StartBlended therefore doesn't mean
  // that the controller is unchanged.
  EXPECT_EQ(controller.Find("Wave"), controller.m_pCurrent);
  EXPECT_NE(std::string::npos,
            NewLog().find("Error at function AnimationController::StartBlended impossible to start mesh animation "
                          "with blending.\n",
                          before));
}

TEST_F(AnimationControllerTest, UnknownNamesAreLogged) {
  AnimationController controller;
  EXPECT_EQ(0.0f, controller.GetAnimationLength("Nope"));
  EXPECT_FALSE(controller.Start("Nope", 1, 0, false, false));
  EXPECT_FALSE(controller.StartBlended("Nope", 1, 1, 0, false, false));
  controller.Stop("Nope");
  controller.SetAnimationSpeed("Nope", 2);
  EXPECT_FALSE(controller.IsAnimationStarted("Nope"));
  // A record whose name was never set is refused with a message of its own, not the one for an
  // unknown name.
  AnimationStartParams params;
  EXPECT_FALSE(controller.Start(params));
  const std::string log = NewLog();
  // The wording and capitals differ between the functions, and each line must appear exactly once,
  // newline included.
  for (const char* line :
       {"Error at function AnimationController::GetAnimationLength no animation with name \"Nope\".\n",
        "Error at function AnimationController::Start no animation with given name \"Nope\".\n",
        "Error at function AnimationController::StartBlended no animation with given name \"Nope\".\n",
        "Error at function AnimationController::Stop no animation with given name \"Nope\".\n",
        "Error at function AnimationController::SetAnimationSpeed no animation with given name \"Nope\".\n",
        "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
        "\"Nope\".\n",
        "Error at function AnimationController::Start wrong animation parameters.\n"})
    EXPECT_EQ(1u, Count(log, line)) << line;
  // None of the failed calls may leave a current clip behind.
  EXPECT_EQ(nullptr, controller.m_pCurrent);
}

TEST_F(AnimationControllerTest, ParameterRecordStartsPlainOrBlendedAndStampsTheStart) {
  Object* door = AddNode("Door");
  AnimationController controller;
  controller.AddMatrixAnimation("Open", door, 0, 60);
  // Moves the clock off zero, so that the start stamp can be told from an unset 0.
  Advance(2.0);
  AnimationStartParams params;
  params.name = "Open";
  // A blend time above zero sends Start down the blended path.
  params.blendTime = 0.5f;
  ASSERT_TRUE(controller.Start(params));
  EXPECT_TRUE(door->m_bBlending);
  // Start writes the time into the caller's own record.
  EXPECT_NEAR(2.0f, params.startedAt, 1e-4f);
}

TEST_F(AnimationControllerTest, SkeletalClipBindsOneModifierPerMeshObject) {
  GeomObject* person = AddPerson("Person");
  Object* root = scene_->GetObject("Root", 3);
  {
    // The inner scope ends the controller's life before the person is looked at again.
    AnimationController controller;
    controller.AddSkeletalAnimation("Walk", 0, 60, scene_.get(), "Root", "Person");
    // A second clip for the same mesh object reuses the modifier: one binding, two clips.
    controller.AddSkeletalAnimation("Run", 0, 30, scene_.get(), "Root", "Person");
    ASSERT_EQ(1u, controller.m_SkeletalBindings.size());
    ASSERT_EQ(1u, person->m_Modifiers.size());
    auto* modifier = static_cast<SkeletalAnimationModifierSSE*>(person->m_Modifiers[0]);
    // The binding owns the modifier while the person's list holds a plain pointer to it, so it has
    // to be taken off that list before the binding dies.
    EXPECT_EQ(controller.m_SkeletalBindings[0]->modifier.get(), modifier);
    EXPECT_EQ("SkeletalAnimationModifierSSE", modifier->GetName());
    EXPECT_TRUE(modifier->m_bBound);
    EXPECT_FALSE(person->GetMesh(0)->m_bFrustumTest);
    EXPECT_EQ(2u, controller.m_Animations.size());

    ASSERT_TRUE(controller.Start("Walk", -1, 0, true, false));
    // The clip plays on the root bone, not on the mesh object; the modifier carries the movement
    // over to the mesh.
    EXPECT_EQ(root, controller.Find("Walk")->target);
    EXPECT_TRUE(controller.IsAnimationStarted("Walk"));
  }
  // The controller's end detaches the modifier.
  EXPECT_TRUE(person->m_Modifiers.empty());
  EXPECT_TRUE(person->GetMesh(0)->m_bFrustumTest);
}

TEST_F(AnimationControllerTest, SkeletalClipOnDeviceSkinnedMeshesNeedsNoModifier) {
  GeomObject* person = AddPerson("Person");
  // Must come before the clip is added, since that is when the choice about a modifier is made.
  person->GetMesh(0)->SetEnableHardwareSkinning(true);
  AnimationController controller;
  controller.AddSkeletalAnimation("Walk", 0, 60, scene_.get(), "Root", "Person");
  EXPECT_TRUE(controller.m_SkeletalBindings.empty());
  EXPECT_TRUE(person->m_Modifiers.empty());
  ASSERT_TRUE(controller.Start("Walk", -1, 0, true, false));
  Object* root = scene_->GetObject("Root", 3);
  // Updating the root is enough: Arm was started along with it as its child.
  Step(root, 0.5);
  EXPECT_NEAR(0.5f, root->m_Local._41, 1e-4f);
  EXPECT_NEAR(0.5f, scene_->GetObject("Arm", 3)->m_Local._41, 1e-4f);
}

TEST_F(AnimationControllerTest, SkeletalClipWithMissingObjects) {
  AddPerson("Person");
  AnimationController controller;
  // The mesh object is missing, so nothing at all is created.
  controller.AddSkeletalAnimation("Walk", 0, 60, scene_.get(), "Root", "Nobody");
  EXPECT_EQ(1u, Count(NewLog(), "Error while adding animation no GeomObject with name \"Nobody\"\n"));
  EXPECT_TRUE(controller.m_SkeletalBindings.empty());
  EXPECT_TRUE(controller.m_Animations.empty());

  controller.AddSkeletalAnimation("Walk", 0, 60, scene_.get(), "Pelvis", "Person");
  EXPECT_EQ(1u, Count(NewLog(), "Error while adding animation no object with name \"Pelvis\"\n"));
  // With the mesh object found but the root bone missing, the modifier is bound already and stays,
  // although no clip is added.
  EXPECT_EQ(1u, controller.m_SkeletalBindings.size());
  EXPECT_TRUE(controller.m_Animations.empty());
}

TEST_F(AnimationControllerTest, ScriptAddAnimationReadsNumbersAndNames) {
  Object* door = AddNode("Door");
  AnimationController controller;
  struct Case {
    const char* start;  // pushed as a string when not null, else 1.9
    bool added;
  };
  // Lua's number rules apply: 1.9 is a number, the string "5" converts to one, and "x" does not.
  for (const Case& c : {Case{nullptr, true}, Case{"5", true}, Case{"x", false}}) {
    const size_t before = controller.m_Animations.size();
    // Starts from an empty stack, whatever the previous call left on it.
    lua_settop(L_, 0);
    lua_pushstring(L_, "a");
    if (c.start)
      lua_pushstring(L_, c.start);
    else
      lua_pushnumber(L_, 1.9);
    lua_pushnumber(L_, 5.5);
    const size_t logBefore = NewLog().size();
    controller.LuaAddAnimation(L_, door);
    const std::string log = NewLog().substr(logBefore);
    EXPECT_EQ(c.added, controller.m_Animations.size() == before + 1) << (c.start ? c.start : "1.9");
    EXPECT_EQ(c.added ? 0u : 1u, Count(log, "Units Error: bad parameters at function AnimationController::AddAnimation\n"));
  }
  ASSERT_EQ(2u, controller.m_Animations.size());
  EXPECT_EQ("a", controller.m_Animations[0]->name);
  EXPECT_EQ(door, controller.m_Animations[0]->target);
  // Fractions are cut off, not rounded: 1.9 becomes 1 and 5.5 becomes 5.
  EXPECT_EQ(1, controller.m_Animations[0]->startFrame);
  EXPECT_EQ(5, controller.m_Animations[0]->endFrame);
  // The second clip comes from the string "5". It has the same name as the first, and both are
  // kept.
  EXPECT_EQ(5, controller.m_Animations[1]->startFrame);

  // Booleans must be booleans.
  lua_settop(L_, 0);
  lua_pushstring(L_, "a");
  // Unlike numeric strings for numbers, a number is not accepted in place of a boolean.
  lua_pushnumber(L_, 1);
  controller.LuaStop(L_);
  EXPECT_EQ(1u, Count(NewLog(), "Units Error: bad parameters at function AnimationController::Stop\n"));
  lua_settop(L_, 0);
  lua_pushstring(L_, "a");
  lua_pushboolean(L_, 1);
  controller.LuaStop(L_);
  EXPECT_EQ(0, lua_gettop(L_));
  EXPECT_FLOAT_EQ(0.0f, door->m_AnimationTimer.GetSpeed());
}

TEST_F(AnimationControllerTest, WrongStackHeightLogsBothLines) {
  lua_settop(L_, 0);
  lua_pushnumber(L_, 1);
  // The stack holds one value, so a height of 1 passes and 0 fails. On failure the caller's
  // message is followed by a line with the expected height as "before" and the actual one as
  // "after".
  EXPECT_TRUE(AnimationController::CheckLuaStackSize(L_, 1, "unused\n"));
  EXPECT_FALSE(AnimationController::CheckLuaStackSize(
      L_, 0, "ERROR: Function AnimationController:AddAnimation stack size error. \n"));
  const std::string log = NewLog();
  EXPECT_EQ(1u, Count(log, "ERROR: Function AnimationController:AddAnimation stack size error. \n"));
  EXPECT_EQ(1u, Count(log, "       Stack size before 0 after 1\n"));
}

}  // namespace
