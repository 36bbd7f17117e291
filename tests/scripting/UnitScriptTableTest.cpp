// The native methods of units as scripts call them, and the helper script's
// blocking walks, turns, waits and utilities on real units.
#include <cstring>

#include "ScriptApiSupport.h"

namespace {

using UnitScriptTable = ScriptApiTest;
using UnitUtil = ScriptApiTest;

// The names are what scripts call, so odd spellings such as "EnableCollisionExtarnalAnimation" are
// part of the interface and have to match letter for letter. A method added to the table needs its
// name here at the same position, and both counts raised.
TEST_F(UnitScriptTable, MethodsInRegistrationOrder) {
  const char* const expected[] = {
      "SetPosition", "ForceSetPosition", "SetRandomPosition", "GetPosition", "GetDirection", "GetName",
      "AddSkeletalAnimation", "AddMeshAnimation", "AddMatrixAnimation", "StartUnblockedAnimation",
      "StartUnblockedAnimationBlending", "GetAnimationLength", "StopAnimation", "IsAnimationStarted", "BuildPath",
      "FollowPath", "FollowRoundPath", "FollowRoundPathPos", "MoveTo", "Move", "OnPosition", "TurnToObject",
      "c_TurnToUnit", "TurnToPosition", "TurnToPositionAtOnce", "TurnToPathDirection", "GetDistanceToUnit",
      "GetDistanceToObject", "Link", "Unlink", "SetSpeed", "GetSpeed", "SetUseSmoothRotation", "SetRotationSpeed",
      "GetRotationSpeed", "SetZPosChangeSpeed", "GetZPosChangeSpeed", "GetRadius", "SetRadius",
      "SetGetPositionFromSurface", "SetAllowPriorityWhileResolving", "SetAnimationSpeed", "OutputDebugInfo",
      "AddDebugString", "AllowAvoidingCollisions", "SetVisible", "SetMaxSpeed", "SetMinSpeed", "SetAccelerationDist",
      "SetDecelerationDist", "SetUseAcceleration", "SetAccelerationType", "SetDestSpeed", "SetMaxRotSpeed",
      "SetMinRotSpeed", "SetRotAccelerationDist", "SetRotDecelerationDist", "SetUseRotAcceleration",
      "IsValidSurfacePosition", "PushLowerPriorityFromPath", "SetUsageFrustumCulling", "LyingInFrustum",
      "SetBoundingBoxScale", "GetRandomSurfacePosition", "GetRandomSurfacePositionEx", "GetPathLength",
      "GetPositionOnPath", "SetPositionOnPath", "SetCustomPath", "SetPathLoop", "BuildIntermediatePath",
      "AddSpeedDependentAnimation", "GetNearestUnit", "IsInFOV", "SetFOV", "GetGeomObjectName", "GetRootDummyName",
      "SetVariable", "GetVariable", "SetCollisionExternalAnimation", "EnableCollisionExtarnalAnimation",
      "GetRandomSurfacePositionCollection", "SetUseSmoothPath", "SetScale", "GetScale", "SetUseAnimationSet",
      "AddAnimationToSet", "ClearAnimationSet", "AddSetAnimationParameters", "GetAnimationSpeed",
      "SetAnimationSetLoop", "GetNumAnimationsInSet", "GetNumAnimationsInSetName", "GetCurrentSetAnimation",
      "AddCoroutine", "GetUnitState", "WasCollisionDetected", "SetUserAngles", "SetUserAngleX", "SetUserAngleY",
      "SetUserAngleZ", "GetCurrentMoveSpeed", "TurnByAngle", "SetPositionFromObject"};
  // Checks the list above first, so that a slip in it is not mistaken for a change in the method
  // table.
  ASSERT_EQ(104u, sizeof expected / sizeof expected[0]);
  size_t count = 0;
  while (CUnit::s_Methods[count].name[0]) ++count;
  // The table ends at an entry with an empty name. This has to be fatal: with more methods than
  // expected names, the loop below would read past the end of the list.
  ASSERT_EQ(104u, count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STREQ(expected[i], CUnit::s_Methods[i].name) << i;
    // Looks the name up from Lua as well, since an entry in the C++ table alone does not prove
    // that scripts can reach it.
    EXPECT_EQ("function", Value(std::string("type(Unit.") + expected[i] + ")")) << expected[i];
  }
  // The indices count from zero and follow the order of the list, so they shift when a method is
  // inserted before them.
  EXPECT_EQ(CUnit::s_Methods[31].function, CUnit::s_Methods[101].function);  // GetCurrentMoveSpeed is GetSpeed

  Add("U1", D3DXVECTOR3(10, 10, 0));
  ASSERT_EQ("", Lua("U1:SetSpeed(3.5)"));
  EXPECT_EQ("3.5 3.5", Value("U1:GetSpeed() .. ' ' .. U1:GetCurrentMoveSpeed()"));
}

// Bad arguments are logged and do not raise a Lua error, so the script goes on after the call. The
// texts are compared whole, with their trailing spaces and odd spellings.
TEST_F(UnitScriptTable, ArgumentsAndMessages) {
  CUnit* unit = Add("U1", D3DXVECTOR3(10, 10, 0));
  // The line that many of the messages end with. Those without it in the table are logged without
  // the unit's name.
  const std::string name = "\tUnit name: \"U1\"\n";
  // The cases run in order on the same unit and their effects add up; the checks after the loop
  // read what they left in the unit and in the globals R, G, T and L. A surplus argument shows as
  // a stack size error: SetMaxSpeed(4, 5) should leave 0 values behind and leaves 1.
  const struct {
    const char* code;
    std::string log;
  } cases[] = {
      {"U1:SetSpeed('3')", ""},
      {"U1:SetUseAcceleration(1)", "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n" + name},
      {"R = U1:SetRandomPosition(1, 2, 3)",
       "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n" + name},
      {"U1:SetVariable('mood', 5)", ""},
      {"G = U1:GetVariable('unset')", ""},
      {"U1:SetAccelerationType('manual')",
       "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
       "Manual).\n"},
      {"U1:SetAccelerationType(true)",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n" + name},
      {"U1:SetRadius('wide')", "Units Error: bad parameters at function Unit::SetRadius \n" + name},
      {"U1:SetPosition(1, 2)", "Units Error: bad parameters at function Unit::SetPosition\n" + name},
      {"U1:FollowPath()", "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n" + name},
      {"T = U1:TurnToObject(5)", "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n" + name},
      {"U1:TurnToPositionAtOnce(1, 2)",
       "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n"},
      {"U1:SetMaxSpeed({})", "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n" + name},
      {"U1:SetMaxSpeed(4, 5)",
       "Error: Stack size error at function \"CUnit::SetMaxSpeed\".\n       Correct stack size: 0, current size: 1.\n"},
      {"U1:SetFOV('wide')", "Error at function CUnit::SetFOV bad parameter 1, expected number.\n" + name},
      {"U1:SetScale(true)", "Error at function CUnit::SetScale bad parameter 1, expected float.\n" + name},
      {"U1:IsInFOV(3)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n" + name},
      {"U1:Link(3)", "Units Error: bad parameters at function Unit::Link\n" + name},
      {"U1:Unlink(3)", "Units Error: bad parameters at function Unit::UnLink\n" + name},
      {"U1:GetDistanceToUnit(U1, U1)",
       "ERROR: Function Unit:GetDistanceToUnit stack size error. \n       Stack size before 0 after 1\n"},
      {"U1:StartUnblockedAnimation('walk', 1, true)",
       "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n" + name},
      {"U1:SetCollisionExternalAnimation('walk', 'x', 0.5, true, false)",
       "Units Error: bad parameter 2 at function Unit::SetCollisionExternalAnimation\n" + name},
      {"L = U1:GetAnimationLength()", "Units Error: bad parameters at function AnimationController::GetAnimationLength\n"},
      {"U1:SetAnimationSpeed('walk', 'fast')",
       "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n" + name},
      {"W = U1:WasCollisionDetected(1)",
       "Error: Stack size error at function \"CUnit::WasCollisiontDetected\".\n"
       "       Correct stack size: 1, current size: 2.\n"},
  };
  for (const auto& c : cases) {
    TuningTest::ClearLog();
    // An empty result means that the chunk ran without a Lua error.
    EXPECT_EQ("", Lua(c.code)) << c.code;
    EXPECT_EQ(c.log, Log()) << c.code;
  }
  // The string '3' is accepted as a number, whereas 'wide' for the radius is refused.
  EXPECT_FLOAT_EQ(3.0f, unit->m_fSpeed);
  EXPECT_EQ("false", Value("R"));
  // Variables are kept as text, so the number 5 comes back as "5".
  EXPECT_EQ("5", unit->m_Variables["mood"]);
  // Reading an unset variable gives nil and logs nothing.
  EXPECT_EQ("nil", Value("G"));
  // The lower-case 'manual' was refused and left the type alone; 'Manual' below is taken, so case
  // matters.
  EXPECT_EQ(Automatic, unit->m_AccelerationType);
  EXPECT_EQ("false", Value("T"));
  EXPECT_EQ("0", Value("L"));
  ASSERT_EQ("", Lua("U1:SetAccelerationType('Manual')"));
  EXPECT_EQ(Manual, unit->m_AccelerationType);

  // Arguments are read last to first: radius 3, z 2, y 1, then x is missing.
  ASSERT_EQ("", Lua("R = U1:SetRandomPosition(10, 10, 0, 0)"));
  EXPECT_EQ("true", Value("R"));
  // The position has the Vector metatable, so scripts can use vector operators and methods on it.
  // Its elements count from 1, as usual in Lua.
  EXPECT_EQ("true", Value("getmetatable(U1:GetPosition()) == Vector"));
  EXPECT_EQ("10 10", Value("U1:GetPosition()[1] .. ' ' .. U1:GetPosition()[2]"));
}

// Unlike a plain number, which is logged and answered with false, a userdata of the wrong type
// raises a Lua error. That ends the behaviour before it can set Reached.
TEST_F(UnitScriptTable, WrongUserdataKillsTheCoroutine) {
  // The unit passes itself where an object is expected. The behaviour is defined first because Add
  // refers to it by name.
  ASSERT_EQ("", Lua("function Unit:Confused() self:TurnToObject(self) Reached = true end"));
  CUnit* unit = Add("U1", D3DXVECTOR3(10, 10, 0), "Confused");
  Frame();
  EXPECT_NE(std::string::npos, Log().find("lua_Object expected")) << Log();
  EXPECT_EQ("nil", Value("Reached"));
  // Either outcome is accepted: the coroutine is gone from the unit, or the failed update was
  // logged.
  EXPECT_TRUE(unit->m_Coroutines.empty() || Log().find("Error while updating units") != std::string::npos);
}

TEST_F(UnitUtil, WalkingHelpers) {
  // FollowPath is wrapped to record the x of each call and then forwards to the original, kept in
  // a local. The flag set after each helper shows that the helper has returned.
  ASSERT_EQ("", Lua(CrLf({
                    "Steps = {}",
                    "local follow = Unit.FollowPath",
                    "function Unit:FollowPath(x, y, z) Steps[#Steps + 1] = x return follow(self, x, y, z) end",
                    "function Unit:Here() self:GoTo(self:GetPosition()) HereDone = true self:DoNothing() end",
                    "function Unit:Far() self:GoToPath({100, 5, 0}) FarDone = true self:DoNothing() end",
                })));
  Add("A", D3DXVECTOR3(10, 10, 0), "Here");
  CUnit* far = Add("B", D3DXVECTOR3(5, 5, 0), "Far");
  Frame();
  EXPECT_EQ("true", Value("HereDone"));  // no yield
  EXPECT_EQ("1", Value("#Steps"));       // the path fails at once
  Frame(3);
  // Three frames later there is still one call, so the failed path is not asked for again on each
  // frame.
  EXPECT_EQ("1", Value("#Steps"));
  EXPECT_GT(far->m_vPosition.x, 5.5f);  // straight on toward the point
  EXPECT_NEAR(5.0f, far->m_vPosition.y, 1e-4f);
}

// The flags show in which frame each helper returns: Wait(0) in the first, while TurnToPos takes a
// second even though its target lies straight ahead of the unit.
TEST_F(UnitUtil, WaitingAndTurning) {
  ASSERT_EQ("", Lua(CrLf({
                    "function Unit:NoWait() self:Wait(0) NoWaitDone = true self:DoNothing() end",
                    "function Unit:OneSecond() Start = Proxy:GetTime() self:Wait(1) Waited = Proxy:GetTime() - Start "
                    "self:DoNothing() end",
                    "function Unit:Faced() local p = self:GetPosition() local d = self:GetDirection()",
                    "  self:TurnToPos(p + d * 5) Turned = true self:DoNothing() end",
                })));
  Add("A", D3DXVECTOR3(10, 10, 0), "NoWait");
  Add("B", D3DXVECTOR3(20, 10, 0), "OneSecond");
  Add("C", D3DXVECTOR3(30, 10, 0), "Faced");
  Frame();
  EXPECT_EQ("true", Value("NoWaitDone"));
  EXPECT_EQ("nil", Value("Turned"));  // yields once
  Frame();
  EXPECT_EQ("true", Value("Turned"));
  // The limit of 40 frames, about 4 seconds at 0.1 a frame, keeps a wait that does not end from
  // hanging the test.
  for (int i = 0; i < 40 && Value("Waited") == "nil"; ++i) Frame();
  // Has to be fatal, because std::stod throws on "nil".
  ASSERT_NE("nil", Value("Waited"));
  EXPECT_GE(std::stod(Value("Waited")), 1.0);
  // The wait can end only on a frame, so up to two steps of overshoot are allowed: 1.2 seconds at
  // 0.1 a step.
  EXPECT_LT(std::stod(Value("Waited")), 1.0 + 2 * kStep);
}

TEST_F(UnitUtil, Utilities) {
  // Pads to the given width. A number is accepted in place of a string, and text longer than the
  // width is kept whole.
  EXPECT_EQ("007", Value("CompleteWithLeft('7', 3, '0')"));
  EXPECT_EQ("7__", Value("CompleteWithRight(7, 3, '_')"));
  EXPECT_EQ("1234", Value("CompleteWithLeft('1234', 3, '0')"));
  // Replaces math.random with a fixed draw from 1 to 4, the sum of the weights 1 and 3. Draw 1
  // picks a, draws 2 to 4 pick b. The original is put back at the end, as the Lua state is used
  // further on.
  ASSERT_EQ("", Lua("Picked = {} local function a() Picked[#Picked + 1] = 'a' end "
                    "local function b() Picked[#Picked + 1] = 'b' end "
                    "local random = math.random for r = 1, 4 do math.random = function() return r end "
                    "SelectActionWithProbability({a, b}, {1, 3}) end math.random = random"));
  EXPECT_EQ("abbb", Value("table.concat(Picked)"));
  ASSERT_EQ("", Lua("SelectActionWithProbability({print}, {1, 2})"));
  // The log was not cleared before this, so the calls above must have logged nothing.
  EXPECT_EQ("ScriptError: Failed to select random action with probability.\n             List sizes are not equal.\n",
            Log());
  TuningTest::ClearLog();
  // With a single action the choice is fixed. The second list is unpacked into its arguments, 2 +
  // 3 = 5.
  ASSERT_EQ("", Lua("SelectRandomAction({function(x, y) Sum = x + y end}, {2, 3})"));
  EXPECT_EQ("5", Value("Sum"));
  // norm returns a new vector and leaves V alone, so V[1] is still 3. W is V + 2V + V = 4V, which
  // makes its first element 12, and the operators keep the Vector metatable.
  ASSERT_EQ("", Lua("V = new_vector({3, 4, 0}) N = V:norm() W = V + V * 2 - V:negative()"));
  EXPECT_EQ("3 5 1", Value("V[1] .. ' ' .. V:length() .. ' ' .. N:length()"));
  EXPECT_EQ("true 12", Value("tostring(getmetatable(W) == Vector) .. ' ' .. W[1]"));
  // The order of the operands sets the sign: y cross x is -z. Plain tables are accepted as well as
  // vectors.
  EXPECT_EQ("0 0 -1", Value("VectorCross({0, 1, 0}, {1, 0, 0})[1] .. ' ' .. VectorCross({0, 1, 0}, {1, 0, 0})[2] "
                            ".. ' ' .. VectorCross({0, 1, 0}, {1, 0, 0})[3]"));
  TuningTest::ClearLog();
  ASSERT_EQ("", Lua("AddAnimationsForObject(nil, {})"));
  // Position 0 means that the log begins with this text, which is why it was cleared just before.
  EXPECT_EQ(0u, Log().find("Error: Failed to add multiple animations for object. One of paramters is nil. \n"
                           "Call this function like this. \n"));
  EXPECT_EQ(7, Count(Log(), "\n"));  // the message, the heading and five usage lines
}

// The helper gives up one frame before it returns, so Waved is unset after the first frame and set
// after the second.
TEST_F(UnitUtil, ParallelAnimationsYieldOnce) {
  Geom("Flag", Identity());
  ASSERT_EQ("", Lua("Flag = S:GetGeomObject('Flag') "
                    "function Unit:Wave() StartAnimationsParallel({{Flag, 'none', 1, false, false}}) Waved = true "
                    "self:DoNothing() end"));
  Add("A", D3DXVECTOR3(10, 10, 0), "Wave");
  Frame();
  EXPECT_EQ("nil", Value("Waved"));
  Frame();
  EXPECT_EQ("true", Value("Waved"));
}

// The first target lies as far beyond the leaver as the other unit stands on the opposite side:
// from 10 with the other at 12, the gap of 2 gives 8. MoveTo is wrapped to record these targets.
TEST_F(UnitUtil, GoAwayFromUnit) {
  ASSERT_EQ("", Lua(CrLf({
                    "Targets = {}",
                    "local move = Unit.MoveTo",
                    "function Unit:MoveTo(x, y, z) Targets[#Targets + 1] = x return move(self, x, y, z) end",
                    "function Unit:Leave() self:GoAwayFromUnit(Other, 3) Left = (self:GetPosition() - "
                    "Other:GetPosition()):length() self:DoNothing() end",
                })));
  const struct {
    float start, target, end;
  } cases[] = {{12.0f, 8.0f, 3.0f}, {11.5f, 8.5f, 3.0f}};
  int index = 0;
  for (const auto& c : cases) {
    // Both names get the same number, since the increment comes after its last use. New names are
    // needed because the units of the first case stay in the population.
    const std::string other = "O" + std::to_string(index), leaver = "L" + std::to_string(index++);
    Add(other, D3DXVECTOR3(c.start, 10, 0));
    // Emptied for each case, so that Targets[1] is the first target of this one and a leftover
    // Left cannot end the loop early.
    ASSERT_EQ("", Lua("Targets = {} Left = nil Other = " + other));
    CUnit* unit = Add(leaver, D3DXVECTOR3(10, 10, 0), "Leave");
    unit->m_fSpeed = 5.0f;
    for (int i = 0; i < 20 && Value("Left") == "nil"; ++i) Frame();
    ASSERT_NE("nil", Value("Left")) << c.start;
    EXPECT_FLOAT_EQ(c.target, std::stof(Value("Targets[1]"))) << c.start;
    // At speed 5 and 0.1 seconds a frame the unit moves 0.5 at a time, so it may stop up to one
    // such step beyond the distance of 3. The next check rules out stopping short of it.
    EXPECT_NEAR(c.end, std::stof(Value("Left")), 0.51f) << c.start;
    EXPECT_GE(std::stof(Value("Left")), c.end - 1e-4f) << c.start;
    unit->m_vPosition = D3DXVECTOR3(-100, -100, 0);  // out of the next case's way
  }
}

}  // namespace
