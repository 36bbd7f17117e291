// The native methods of the Lua class Unit. Arguments are read from the last
// to the first and removed as they are read; a bad one logs the method's
// message and the unit's name and the call does nothing more.
#include <cmath>
#include <string>

#include "AnimationController.h"
#include "GeomObject.h"
#include "Log.h"
#include "LuaArgs.h"
#include "LuaObject.h"
#include "Unit.h"
#include "UnitManager.h"

namespace {
namespace unit_lua {

void NameLine(const CUnit* u) { LogPrintf(MainLog, "\tUnit name: \"%s\"\n", u->m_Name.c_str()); }

// The message and the unit-name line.
void Bad(const CUnit* u, const std::string& message) {
  // The message goes through "%s", so a percent sign in it is not taken for a format.
  LogPrintf(MainLog, "%s", message.c_str());
  NameLine(u);
}

// The older stack check: its fixed line and both sizes.
void OldCheck(lua_State* L, int expected, const char* text) {
  AnimationController::CheckLuaStackSize(L, expected, text);
}

// Lua numbers are doubles and the unit works in floats, so the value is narrowed here. On failure
// `value` is left unwritten, and callers must not use it.
bool PopFloat(lua_State* L, float* value) {
  double number;
  if (!PopNumber(L, &number)) return false;
  *value = static_cast<float>(number);
  return true;
}

// Pops `count` numbers, the last first; the 1-based position of the one that
// fails, or 0.
int PopFloats(lua_State* L, float* values, int count) {
  // Position i in the array matches argument i + 1. With x, y, z on the stack, z is read into
  // values[2] first; if y is bad, i is 1 and the result is 2, with z already popped. Since success
  // is 0, a caller's plain `if (PopFloats(...))` is the failure branch. Arguments are counted from
  // the top, so four numbers given to a three-number method fill the array with the last three and
  // leave the first on the stack.
  for (int i = count - 1; i >= 0; --i)
    if (!PopFloat(L, &values[i])) return i + 1;
  return 0;
}

// Like the two pushers after it, returns 1, the count of results Lua expects from a native
// function, so a method can end with `return PushBool(...)`.
int PushBool(lua_State* L, bool value) {
  lua_pushboolean(L, value);
  return 1;
}

int PushNumber(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

int PushText(lua_State* L, const std::string& text) {
  // The length is passed explicitly, so text with a zero byte inside reaches Lua whole.
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Vector results: these methods take no arguments, their keys are set
// through stack index 1.
int PushUnitVector(lua_State* L, const D3DXVECTOR3& v) { return PushVector(L, v, 1); }

// The object argument on top: removed and returned. A userdata of another
// class raises the type error naming lua_Object; any other value, an inert
// wrapper or one without a node gives null (left on the stack unless it was
// a userdata).
Object* PopObject(lua_State* L) {
  // The height is tested first, because index -1 refers to nothing on an empty stack. The absolute
  // index from lua_gettop is then handed to the class check.
  if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TUSERDATA) return nullptr;
  lua_Object* wrapper = CheckObjectArg(L, lua_gettop(L), true);
  lua_pop(L, 1);
  return wrapper ? wrapper->m_pObject : nullptr;
}

// The unit argument on top, likewise (the type error names Unit).
CUnit* PopUnit(lua_State* L, bool* userdata) {
  *userdata = lua_gettop(L) >= 1 && lua_type(L, -1) == LUA_TUSERDATA;
  // A missing argument or a plain value such as a number gives null without raising an error,
  // which leaves the logging to the caller. `userdata` tells that case apart from a userdata whose
  // unit is null.
  if (!*userdata) return nullptr;
  CUnit* unit = LuaClass<CUnit>::Check(L, lua_gettop(L));
  lua_pop(L, 1);
  return unit;
}

// --- position and direction ---

int SetPosition(CUnit* u, lua_State* L) {
  float p[3];
  if (PopFloats(L, p, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::SetPosition\n");
    return 0;
  }
  u->SetPosition(p[0], p[1], p[2]);
  return 0;
}

int ForceSetPosition(CUnit* u, lua_State* L) {
  float p[3];
  if (PopFloats(L, p, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::ForceSetPosition\n");
    return 0;
  }
  // The expected height is 0: on entry the stack holds just the arguments, and all of them have
  // been popped. An extra argument from the script would still be lying here. The check runs
  // before the unit acts, so it measures the argument reading alone.
  CheckStackSize(L, 0, "CUnit::ForceSetPosition");
  u->ForceSetPosition(p[0], p[1], p[2]);
  return 0;
}

int SetRandomPosition(CUnit* u, lua_State* L) {
  float p[4];
  // A bad parameter still returns false, so a script testing the result sees the same as for a
  // position that could not be set.
  if (const int bad = PopFloats(L, p, 4)) {
    Bad(u, FormatString("Units Error: bad parameter(%d) at function Unit::SetRandomPosition expected number.\n", bad));
    return PushBool(L, false);
  }
  CheckStackSize(L, 0, "Unit::SetRandomPosition");
  return PushBool(L, u->SetRandomPosition(p[0], p[1], p[2], p[3]));
}

int GetPosition(CUnit* u, lua_State* L) { return PushUnitVector(L, u->m_vPosition); }
int GetDirection(CUnit* u, lua_State* L) { return PushUnitVector(L, u->GetDirection()); }
int GetName(CUnit* u, lua_State* L) { return PushText(L, u->m_Name); }

// --- animation ---

// name and the frames after it; false when any is bad.
bool PopClip(lua_State* L, int extraStrings, std::string* strings, int* start, int* end) {
  // `strings` must have room for extraStrings + 1 entries, with the clip name in strings[0]. With
  // extraStrings 2 the script passes three strings, then start and end, so end is popped first and
  // strings[0] last. The frames are written only after everything was read.
  double s, e;
  if (!PopNumber(L, &e) || !PopNumber(L, &s)) return false;
  for (int i = extraStrings; i >= 0; --i)
    if (!PopString(L, &strings[i])) return false;
  *start = FrameNumber(s);
  *end = FrameNumber(e);
  return true;
}

int AddSkeletalAnimation(CUnit* u, lua_State* L) {
  std::string s[3];
  int start, end;
  if (!PopClip(L, 2, s, &start, &end)) {
    Bad(u, "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
    return 0;
  }
  // s[0] is the clip name; s[1] and s[2] are the two further strings. The script passes the
  // strings before the frames, whereas the controller takes the frames directly after the name.
  u->m_pAnimationController->AddSkeletalAnimation(s[0], start, end, u->m_pScene, s[1], s[2]);
  OldCheck(L, 0, "ERROR: Function Unit:InitAnimation stack size error. \n");
  return 0;
}

int AddMeshAnimation(CUnit* u, lua_State* L) {
  std::string name;
  int start, end;
  if (!PopClip(L, 0, &name, &start, &end)) {
    Bad(u, "Units Error: bad parameters at function Unit::AddMeshAnimation\n");
    return 0;
  }
  // Works on the unit's mesh object, unlike AddMatrixAnimation below, which takes the root dummy.
  // The arguments from the script are the same for both.
  u->m_pAnimationController->AddMeshAnimation(name, u->m_pGeomObject, start, end);
  OldCheck(L, 0, "ERROR: Function Unit:AddMeshAnimation stack size error. \n");
  return 0;
}

int AddMatrixAnimation(CUnit* u, lua_State* L) {
  std::string name;
  int start, end;
  if (!PopClip(L, 0, &name, &start, &end)) {
    Bad(u, "Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
    return 0;
  }
  // The root dummy is the target here, so the clip concerns the node that carries the unit and not
  // its mesh.
  u->m_pAnimationController->AddMatrixAnimation(name, u->m_pRootDummy, start, end);
  OldCheck(L, 0, "ERROR: Function Unit:AddMatrixAnimation stack size error. \n");
  return 0;
}

int StartUnblockedAnimation(CUnit* u, lua_State* L) {
  bool reset, children;
  double cycles;
  std::string name;
  const char* bad = nullptr;
  // The chain stops at the first value that cannot be read, so `bad` names just that one.
  // Arguments come off from the last, which is why number 4 is tested first: if both 4 and 1 are
  // wrong, the log names 4.
  if (!PopBoolean(L, &reset)) bad = "4: bResetOnEnd";
  else if (!PopBoolean(L, &children)) bad = "3: bStartChildAnimation";
  else if (!PopNumber(L, &cycles)) bad = "2: fNumberOfCycles";
  else if (!PopString(L, &name)) bad = "1: sAnimationName";
  if (bad) {
    Bad(u, FormatString("Units Error: bad parameters (%s) at function Unit::StartUnblockedAnimation\n", bad));
    return 0;
  }
  // The cycle count arrives as a Lua number and goes through the same conversion as frame numbers.
  // The two booleans are passed in the script's order, children before reset.
  u->StartUnblockedAnimation(name, FrameNumber(cycles), children, reset);
  OldCheck(L, 0, "ERROR: Function Unit:StartUnblockedAnimation stack size error. \n");
  return 0;
}

// name, cycles, blendTime, startChildren, resetOnEnd; the position of the bad
// one, or 0.
int PopBlendedClip(lua_State* L, AnimationStartParams* clip) {
  // The returned positions run down from 5 to 1 in reading order. On failure the booleans read so
  // far are already stored in the clip, so a caller has to drop it when the result is not 0.
  double cycles, blend;
  if (!PopBoolean(L, &clip->rewindWhenDone)) return 5;
  if (!PopBoolean(L, &clip->recursive)) return 4;
  if (!PopNumber(L, &blend)) return 3;
  if (!PopNumber(L, &cycles)) return 2;
  if (!PopString(L, &clip->name)) return 1;
  clip->loopCount = FrameNumber(cycles);
  clip->blendTime = static_cast<float>(blend);
  // The script has no say in these two; they are set to zero so that the clip holds no unset
  // values.
  clip->offset = 0.0f;
  clip->startedAt = 0.0f;
  return 0;
}

int StartUnblockedAnimationBlending(CUnit* u, lua_State* L) {
  AnimationStartParams clip;
  // The clip structure serves only to carry the five values; its fields are handed to the unit one
  // by one. PopBlendedClip is shared with SetCollisionExternalAnimation, so a change in the
  // argument order affects both methods.
  if (const int bad = PopBlendedClip(L, &clip)) {
    Bad(u, FormatString("Units Error: bad parameter %d at function Unit::StartUnblockedAnimationBlending\n", bad));
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::StartUnblockedAnimationBlending");
  u->StartUnblockedAnimationBlending(clip.name, clip.loopCount, clip.blendTime, clip.recursive, clip.rewindWhenDone);
  return 0;
}

int GetAnimationLength(CUnit* u, lua_State* L) {
  std::string name;
  // A name that cannot be read gives length 0 rather than no result, so the script can still
  // calculate with it. This message is logged without the unit's name.
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
    return PushNumber(L, 0);
  }
  return PushNumber(L, u->m_pAnimationController->GetAnimationLength(name));
}

int StopAnimation(CUnit* u, lua_State* L) {
  bool children;
  std::string name;
  if (!PopBoolean(L, &children) || !PopString(L, &name)) {
    Bad(u, "Units Error: bad parameters at function Unit::StopAnimation\n");
    return 0;
  }
  u->m_pAnimationController->Stop(name);
  OldCheck(L, 0, "ERROR: Function Unit:StopAnimation stack size error. \n");
  return 0;
}

int IsAnimationStarted(CUnit* u, lua_State* L) {
  std::string name;
  // Two forms in one: with a name, the controller is asked about that clip; without one, the unit
  // is asked about its own state. An argument that cannot be read as a string also ends up in the
  // second form, with no message.
  if (PopString(L, &name)) return PushBool(L, u->m_pAnimationController->IsAnimationStarted(name));
  return PushBool(L, u->IsAnimationStarted());
}

int SetAnimationSpeed(CUnit* u, lua_State* L) {
  float speed;
  std::string name;
  // The speed is the second argument and so lies on top. If it is bad the method ends before the
  // name is read, and the controller is not touched.
  if (!PopFloat(L, &speed)) {
    Bad(u, "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    Bad(u, "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n");
    return 0;
  }
  u->m_pAnimationController->SetAnimationSpeed(name, speed);
  return 0;
}

int AddSpeedDependentAnimation(CUnit* u, lua_State* L) {
  float speed;
  std::string name;
  if (!PopFloat(L, &speed)) {
    Bad(u, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    Bad(u, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::AddSpeedDependentAnimation");
  u->AddSpeedDependentAnimation(name, speed);
  return 0;
}

int SetCollisionExternalAnimation(CUnit* u, lua_State* L) {
  AnimationStartParams clip;
  if (const int bad = PopBlendedClip(L, &clip)) {
    Bad(u, FormatString("Units Error: bad parameter %d at function Unit::SetCollisionExternalAnimation\n", bad));
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::SetCollisionExternalAnimation");
  // Hands the clip to the unit for collisions. Whether it is enabled is a separate flag,
  // m_bCollisionClipEnabled, which scripts set through EnableCollisionExtarnalAnimation.
  u->SetCollisionExternalAnimation(clip.name, clip.loopCount, clip.blendTime, clip.recursive, clip.rewindWhenDone);
  return 0;
}

// --- the one-argument setters and getters ---

// "Error at function CUnit::<method> bad parameter 1, expected <type>.\n"
void BadFirst(CUnit* u, const char* method, const char* type) {
  Bad(u, FormatString("Error at function CUnit::%s bad parameter 1, expected %s.\n", method, type));
}

// Reads one value with `pop`; on failure logs `message`. `check` names the
// stack check ("" for none).
template <class V, class Pop, class Apply>
int OneArg(CUnit* u, lua_State* L, Pop pop, const std::string& message, const char* check, Apply apply) {
  // `value` has no defined content until `pop` succeeds, so `apply` is reached only after that.
  // The stack check comes before `apply`, which therefore starts with the arguments removed and
  // cannot distort the measured height. The result is 0, since these setters return nothing to the
  // script.
  V value;
  if (!pop(L, &value)) {
    Bad(u, message);
    return 0;
  }
  if (check[0]) CheckStackSize(L, 0, check);
  apply(value);
  return 0;
}

// Defines a complete method whose `body` is written in terms of `u`, the unit, and `v`, the value
// read. The body may hold several statements joined by semicolons, as SetBoundingBoxScale does
// below, but a comma outside parentheses would split the macro's arguments.
#define UNIT_NUMBER_SETTER(method, message, check, body)                                       \
  int method(CUnit* u, lua_State* L) {                                                        \
    return OneArg<float>(u, L, PopFloat, message, check, [u](float v) { body; });             \
  }
// The same for booleans. The parameter type of the lambda and the reading function must agree,
// which is why there is one macro for each type.
#define UNIT_BOOL_SETTER(method, message, check, body)                                         \
  int method(CUnit* u, lua_State* L) {                                                        \
    return OneArg<bool>(u, L, PopBoolean, message, check, [u](bool v) { body; });             \
  }

// The method's name is turned into text and joined with the neighbouring literals while compiling:
// BLANK_MESSAGE(SetSpeed) becomes "Units Error: bad parameters at function Unit::SetSpeed \n". The
// four variants differ in wording only, and each setter below chooses the one its log line should
// have.
#define BLANK_MESSAGE(method) "Units Error: bad parameters at function Unit::" #method " \n"
#define NUMBER_MESSAGE(method) "Units Error: bad parameter(1) at function Unit::" #method " expected number \n"
#define BOOL_MESSAGE(method) "Units Error: bad parameter(1) at function Unit::" #method " expected boolean \n"
// `type` must be a string literal, as it is joined with the others: FIRST_MESSAGE(SetFOV,
// "number") ends in "expected number.\n". BadFirst builds the same text at run time for methods
// that cannot use OneArg.
#define FIRST_MESSAGE(method, type) "Error at function CUnit::" #method " bad parameter 1, expected " type ".\n"

// The first argument becomes the name of the function, which the table at the end refers to. Where
// storing the value is enough, the body writes the field; where the unit has a setter, it calls
// that instead, so the setter should not be bypassed in new entries. An empty third argument means
// no stack check. The three user angles come in degrees and are stored in radians: 90 becomes
// about 1.571. SetBoundingBoxScale also recomputes the corners, which depend on the scale.
UNIT_NUMBER_SETTER(SetSpeed, BLANK_MESSAGE(SetSpeed), "", u->m_fSpeed = v)
UNIT_NUMBER_SETTER(SetRadius, BLANK_MESSAGE(SetRadius), "", u->m_fRadius = v)
UNIT_NUMBER_SETTER(SetRotationSpeed, BLANK_MESSAGE(SetRotationSpeed), "", u->SetRotationSpeed(v))
UNIT_BOOL_SETTER(SetGetPositionFromSurface, BLANK_MESSAGE(SetGetPositionFromSurface), "",
                 u->SetGetPositionFromSurface(v))
UNIT_BOOL_SETTER(SetAllowPriorityWhileResolving, BLANK_MESSAGE(SetAllowPriorityWhileResolving), "",
                 u->m_bPriorityWhileResolving = v)
UNIT_NUMBER_SETTER(SetUserAngleX, BLANK_MESSAGE(SetUserAngleX), "CUnit::SetUserAngleX",
                   u->m_vUserAngles.x = v * CUnit::kDegreesToRadians)
UNIT_NUMBER_SETTER(SetUserAngleY, BLANK_MESSAGE(SetUserAngleY), "CUnit::SetUserAngleY",
                   u->m_vUserAngles.y = v * CUnit::kDegreesToRadians)
UNIT_NUMBER_SETTER(SetUserAngleZ, BLANK_MESSAGE(SetUserAngleZ), "CUnit::SetUserAngleZ",
                   u->m_vUserAngles.z = v * CUnit::kDegreesToRadians)

UNIT_NUMBER_SETTER(SetZPosChangeSpeed, NUMBER_MESSAGE(SetZPosChangeSpeed), "", u->SetZPosChangeSpeed(v))
UNIT_NUMBER_SETTER(SetMaxSpeed, NUMBER_MESSAGE(SetMaxSpeed), "CUnit::SetMaxSpeed", u->m_SpeedProfile.max = v)
UNIT_NUMBER_SETTER(SetMinSpeed, NUMBER_MESSAGE(SetMinSpeed), "CUnit::SetMinSpeed", u->m_SpeedProfile.min = v)
UNIT_NUMBER_SETTER(SetAccelerationDist, NUMBER_MESSAGE(SetAccelerationDist), "CUnit::SetAccelerationDist",
                   u->SetAccelerationDist(v))
UNIT_NUMBER_SETTER(SetDecelerationDist, NUMBER_MESSAGE(SetDecelerationDist), "CUnit::SetDecelerationDist",
                   u->SetDecelerationDist(v))
UNIT_NUMBER_SETTER(SetMaxRotSpeed, NUMBER_MESSAGE(SetMaxRotSpeed), "CUnit::SetMaxRotSpeed", u->m_RotProfile.max = v)
UNIT_NUMBER_SETTER(SetMinRotSpeed, NUMBER_MESSAGE(SetMinRotSpeed), "CUnit::SetMinRotSpeed", u->m_RotProfile.min = v)
UNIT_NUMBER_SETTER(SetRotAccelerationDist, NUMBER_MESSAGE(SetRotAccelerationDist), "CUnit::SetRotAccelerationDist",
                   u->m_RotProfile.accelerationDistance = v)
UNIT_NUMBER_SETTER(SetRotDecelerationDist, NUMBER_MESSAGE(SetRotDecelerationDist), "CUnit::SetRotDecelerationDist",
                   u->m_RotProfile.decelerationDistance = v)
UNIT_NUMBER_SETTER(SetBoundingBoxScale, NUMBER_MESSAGE(SetBoundingBoxScale), "CUnit::SetBoundingBoxScale",
                   u->m_fBoundingBoxScale = v;
                   u->UpdateBoundingBoxCorners())

UNIT_BOOL_SETTER(OutputDebugInfo, BOOL_MESSAGE(OutputDebugInfo), "", u->m_bDebugInfo = v)
UNIT_BOOL_SETTER(AllowAvoidingCollisions, BOOL_MESSAGE(AllowAvoidingCollisions), "", u->m_bAvoidCollisions = v)
UNIT_BOOL_SETTER(SetVisible, BOOL_MESSAGE(SetVisible), "", u->SetVisible(v))
UNIT_BOOL_SETTER(SetUseAcceleration, BOOL_MESSAGE(SetUseAcceleration), "CUnit::SetUseAcceleration",
                 u->SetUseAcceleration(v))
UNIT_BOOL_SETTER(SetUseRotAcceleration, BOOL_MESSAGE(SetUseRotAcceleration), "CUnit::SetUseRotAcceleration",
                 u->SetUseRotAcceleration(v))
UNIT_BOOL_SETTER(PushLowerPriorityFromPath, BOOL_MESSAGE(PushLowerPriorityFromPath), "CUnit::PushLowerPriorityFromPath",
                 u->m_bPushLowerPriority = v)
UNIT_BOOL_SETTER(SetUsageFrustumCulling, BOOL_MESSAGE(SetUsageFrustumCulling), "CUnit::SetUsageFrustumCulling",
                 u->SetUsageFrustumCulling(v))

UNIT_BOOL_SETTER(SetUseSmoothRotation, FIRST_MESSAGE(SetUseSmoothRotation, "boolean"), "CUnit::SetUseSmoothRotation",
                 u->m_bSmoothRotation = v)
UNIT_BOOL_SETTER(SetUseSmoothPath, FIRST_MESSAGE(SetUseSmoothPath, "boolean"), "CUnit::SetUseSmoothPath",
                 u->m_Path.m_bSmooth = v)
UNIT_NUMBER_SETTER(SetFOV, FIRST_MESSAGE(SetFOV, "number"), "CUnit::SetFOV", u->m_fFOV = v)
UNIT_NUMBER_SETTER(SetScale, FIRST_MESSAGE(SetScale, "float"), "CUnit::SetScale", u->SetScale(v))
UNIT_NUMBER_SETTER(TurnByAngle, FIRST_MESSAGE(TurnByAngle, "float"), "CUnit::TurnByAngle", u->TurnByAngle(v))
UNIT_BOOL_SETTER(SetPathLoop, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n",
                 "CUnit::SetPathLoop", u->m_Path.m_bLoop = v)
UNIT_NUMBER_SETTER(SetDestSpeed, "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n",
                   "CUnit::SetDestSpeed", u->m_fDestSpeed = v)
UNIT_BOOL_SETTER(EnableCollisionExtarnalAnimation, FIRST_MESSAGE(EnableCollisionExtarnalAnimation, "boolean"),
                 "CUnit::EnableCollisionExtarnalAnimation", u->m_bCollisionClipEnabled = v)
UNIT_BOOL_SETTER(SetUseAnimationSet, FIRST_MESSAGE(SetUseAnimationSet, "boolean"), "CUnit::SetUseAnimationSet",
                 u->SetUseAnimationSet(v))
UNIT_BOOL_SETTER(SetAnimationSetLoop, FIRST_MESSAGE(SetAnimationSetLoop, "boolean"), "CUnit::SetAnimationSetLoop",
                 u->SetAnimationSetLoop(v))

int AddDebugString(CUnit* u, lua_State* L) {
  // Written out because the macros cover only floats and booleans. Strings are added to the end of
  // the list, so repeated calls collect them instead of replacing the previous one.
  return OneArg<std::string>(u, L, PopString, FIRST_MESSAGE(AddDebugString, "string"), "CUnit::AddDebugString",
                             [u](const std::string& v) { u->m_DebugStrings.push_back(v); });
}

int SetCustomPath(CUnit* u, lua_State* L) {
  return OneArg<std::string>(u, L, PopString, FIRST_MESSAGE(SetCustomPath, "string"), "CUnit::SetCustomPath",
                             [u](const std::string& v) { u->SetCustomPath(v); });
}

int AddAnimationToSet(CUnit* u, lua_State* L) {
  return OneArg<std::string>(u, L, PopString, FIRST_MESSAGE(AddAnimationToSet, "string"), "CUnit::AddAnimationToSet",
                             [u](const std::string& v) { u->AddAnimationToSet(v); });
}

int AddCoroutine(CUnit* u, lua_State* L) {
  // The lambda also captures the state, because AddCoroutineByName works with it. The name has
  // been popped and the height checked by then.
  return OneArg<std::string>(u, L, PopString, FIRST_MESSAGE(AddCoroutine, "string"), "CUnit::AddCoroutine",
                             [u, L](const std::string& v) { u->AddCoroutineByName(L, v); });
}

int SetPositionOnPath(CUnit* u, lua_State* L) {
  float distance;
  if (!PopFloat(L, &distance)) {
    BadFirst(u, "SetPositionOnPath", "number");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::SetPositionOnPath");
  // The boolean comes straight from SetPathPosition. With a bad parameter the method returns no
  // value, which a script sees as nil.
  return PushBool(L, u->SetPathPosition(distance));
}

int GetVariable(CUnit* u, lua_State* L) {
  std::string name;
  if (!PopString(L, &name)) {
    BadFirst(u, "GetVariable", "string");
    lua_pushnil(L);
    return 1;
  }
  CheckStackSize(L, 0, "CUnit::GetVariable");
  // find is used instead of the index operator, so asking for an unknown name does not create an
  // entry. Such a name gives nil, while a variable set to an empty text gives that empty text, so
  // a script can tell the two apart.
  const auto found = u->m_Variables.find(name);
  if (found == u->m_Variables.end()) {
    lua_pushnil(L);
    return 1;
  }
  return PushText(L, found->second);
}

int SetVariable(CUnit* u, lua_State* L) {
  std::string name, value;
  // The value is on top of the name and comes off first. Both are read as strings and kept as
  // such, which is why GetVariable returns text even for something a script thinks of as a number.
  if (!PopString(L, &value)) {
    Bad(u, "Error at function CUnit::SetVariable bad parameter 2, expected string.\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    Bad(u, "Error at function CUnit::SetVariable bad parameter 1, expected string.\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::SetVariable");
  // Overwrites an earlier value of the same name; there is one value for each name and unit.
  u->m_Variables[name] = value;
  return 0;
}

int SetAccelerationType(CUnit* u, lua_State* L) {
  std::string type;
  if (!PopString(L, &type)) {
    Bad(u, "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::SetAccelerationType");
  // The comparison is exact, including case, so "manual" is refused. A refused text is logged and
  // leaves the type as it was.
  if (type == "Automatic") u->m_AccelerationType = Automatic;
  else if (type == "Manual") u->m_AccelerationType = Manual;
  else
    LogPrintf(MainLog,
              "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are "
              "(Automatic, Manual).\n");
  return 0;
}

int AddSetAnimationParameters(CUnit* u, lua_State* L) {
  float start, end;
  std::string name;
  // Each of the three arguments has its own message, and the first failure ends the call. Since
  // reading goes from the end, a wrong name is reported only if both numbers were good.
  if (!PopFloat(L, &end)) {
    Bad(u, "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n");
    return 0;
  }
  if (!PopFloat(L, &start)) {
    Bad(u, "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    Bad(u, "Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::AddSetAnimationParameters");
  u->AddSetAnimationParameters(name, start, end);
  return 0;
}

int GetAnimationSpeed(CUnit* u, lua_State* L) {
  std::string name;
  if (!PopString(L, &name)) {
    BadFirst(u, "GetAnimationSpeed", "string");
    return 0;
  }
  PushNumber(L, u->GetAnimationSpeed(name));
  // Here the check follows the push, so the expected height is 1: the name is gone and the result
  // alone remains.
  CheckStackSize(L, 1, "CUnit::GetAnimationSpeed");
  return 1;
}

int GetNumAnimationsInSetName(CUnit* u, lua_State* L) {
  std::string name;
  if (!PopString(L, &name)) {
    BadFirst(u, "GetNumAnimationsInSetName", "string");
    return 0;
  }
  // The count is converted to double, the type in which PushNumber hands values to Lua.
  PushNumber(L, static_cast<double>(u->GetNumAnimationsInSetName(name)));
  CheckStackSize(L, 1, "CUnit::GetNumAnimationsInSetName");
  return 1;
}

// A result pushed, then the check that the stack grew by one.
template <class Push>
int Checked(lua_State* L, const char* check, Push push) {
  // `push` has to leave exactly one value, since both the check and the returned count rely on it.
  // The methods using this take no arguments, so a surplus argument from the script would also
  // show up as a height above 1.
  push();
  CheckStackSize(L, 1, check);
  return 1;
}

int GetNumAnimationsInSet(CUnit* u, lua_State* L) {
  // Counts all entries of the set, while GetNumAnimationsInSetName asks the unit for the number
  // belonging to one name.
  return Checked(L, "CUnit::GetNumAnimationsInSet",
                 [&] { PushNumber(L, static_cast<double>(u->m_AnimationSet.size())); });
}
int GetCurrentSetAnimation(CUnit* u, lua_State* L) {
  return Checked(L, "CUnit::GetCurrentSetAnimation", [&] { PushText(L, u->CurrentSetAnimation()); });
}
int ClearAnimationSet(CUnit* u, lua_State*) {
  u->ClearAnimationSet();
  return 0;
}

// With culling switched on the answer is the flag stored in the unit; with it off the test is made
// during this call.
int LyingInFrustum(CUnit* u, lua_State* L) {
  return Checked(L, "CUnit::LyingInFrustum",
                 [&] { PushBool(L, u->m_bFrustumCulling ? u->m_bInFrustum : u->IsInViewFrustum()); });
}
int GetPathLength(CUnit* u, lua_State* L) {
  return Checked(L, "CUnit::GetPathLength", [&] { PushNumber(L, u->m_Path.GetLength()); });
}
int GetPositionOnPath(CUnit* u, lua_State* L) {
  // Reads the stored distance along the path directly. SetPositionOnPath is the writing
  // counterpart, but it goes through the unit and can report failure.
  return Checked(L, "CUnit::GetPositionOnPath", [&] { PushNumber(L, u->m_fPathDistance); });
}
int GetGeomObjectName(CUnit* u, lua_State* L) {
  // A unit without a mesh gives an empty text and not nil, so a script can join the result to
  // other text without testing it. GetRootDummyName does the same for a missing dummy.
  return Checked(L, "CUnit::GetGeomObjectName",
                 [&] { PushText(L, u->m_pGeomObject ? u->m_pGeomObject->GetName() : std::string()); });
}
int GetRootDummyName(CUnit* u, lua_State* L) {
  return Checked(L, "CUnit::GetRootDummyName",
                 [&] { PushText(L, u->m_pRootDummy ? u->m_pRootDummy->GetName() : std::string()); });
}
int GetUnitState(CUnit* u, lua_State* L) {
  return Checked(L, "CUnit::GetUnitState", [&] { PushText(L, CUnit::GetStateName(u->m_State)); });
}
int WasCollisionDetected(CUnit* u, lua_State* L) {
  return Checked(L, "CUnit::WasCollisiontDetected", [&] { PushBool(L, u->m_bCollisionDetected); });
}
int GetNearestUnit(CUnit* u, lua_State* L) {
  return Checked(L, "CUnit::GetNearestUnit", [&] {
    // The unit is handed over by reading the global that bears its name, as UnitManager sets one
    // for each unit it adds. Both branches push one value, nil standing for no unit near, as
    // Checked requires.
    CUnit* nearest = u->GetNearestUnit();
    if (nearest) lua_getglobal(L, nearest->m_Name.c_str());
    else lua_pushnil(L);
  });
}

// The table binds this function under two names, GetSpeed and GetCurrentMoveSpeed, so a change
// here alters both.
int GetSpeed(CUnit* u, lua_State* L) { return PushNumber(L, u->m_fSpeed); }
int GetRotationSpeed(CUnit* u, lua_State* L) { return PushNumber(L, u->GetRotationSpeed()); }
int GetZPosChangeSpeed(CUnit* u, lua_State* L) { return PushNumber(L, u->m_fZPosChangeSpeed); }
int GetRadius(CUnit* u, lua_State* L) { return PushNumber(L, u->m_fRadius); }
int GetScale(CUnit* u, lua_State* L) { return PushNumber(L, u->m_fScale); }
int OnPosition(CUnit* u, lua_State* L) { return PushBool(L, u->m_bOnPosition); }

// --- walking ---

int BuildPath(CUnit* u, lua_State* L) {
  float p[3];
  if (PopFloats(L, p, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::BuildPath\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::BuildPath");
  // The script gets the outcome as a boolean, whereas wrong coordinates return nothing. This
  // method does not ask IsPlaced, unlike the walking methods that follow.
  return PushBool(L, u->BuildPath(D3DXVECTOR3(p[0], p[1], p[2])));
}

int FollowPath(CUnit* u, lua_State* L) {
  float p[3];
  if (PopFloats(L, p, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::FollowPath");
  // One call performs one step, so a script calls the method again for as long as it wants the
  // unit to walk. For a unit that is not placed the call passes silently.
  if (u->IsPlaced()) u->FollowPathStep(D3DXVECTOR3(p[0], p[1], p[2]));
  return 0;
}

int MoveTo(CUnit* u, lua_State* L) {
  float p[3];
  if (PopFloats(L, p, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::MoveTo");
  // Differs from FollowPath only in the step it runs; arguments and guard are the same.
  if (u->IsPlaced()) u->MoveToStep(D3DXVECTOR3(p[0], p[1], p[2]));
  return 0;
}

int FollowRoundPath(CUnit* u, lua_State* L) {
  // The end object was passed second and therefore comes off first. If it is missing, the centre
  // is not read at all.
  Object* end = PopObject(L);
  if (!end) {
    LogPrintf(MainLog, "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n");
    return 0;
  }
  Object* centre = PopObject(L);
  if (!centre) {
    LogPrintf(MainLog, "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::FollowRoundPath");
  // The positions are taken from the objects during this call, so if a script repeats the call
  // while an object moves, the step uses its new place.
  if (u->IsPlaced()) u->FollowRoundPathStep(*centre->GetPosition(), *end->GetPosition());
  return 0;
}

int FollowRoundPathPos(CUnit* u, lua_State* L) {
  float p[6];
  if (const int bad = PopFloats(L, p, 6)) {
    Bad(u, FormatString("Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n", bad));
    return 0;
  }
  // The first three numbers are the centre and the last three the end, matching the object form
  // above; both forms lead to the same step.
  if (u->IsPlaced()) u->FollowRoundPathStep(D3DXVECTOR3(p[0], p[1], p[2]), D3DXVECTOR3(p[3], p[4], p[5]));
  return 0;
}

int Move(CUnit* u, lua_State*) {
  if (u->IsPlaced()) u->MoveStep();
  return 0;
}

// --- turning and measuring ---

int TurnToObject(CUnit* u, lua_State* L) {
  Object* object = PopObject(L);
  if (!object) {
    Bad(u, "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
    return PushBool(L, false);
  }
  OldCheck(L, 0, "ERROR: Function Unit:TurnTo stack size error. \n");
  // IsPlaced is tested first and TurnToPoint runs only if it holds. A unit that is not placed
  // gives false, just like a bad argument, though only the latter is logged.
  return PushBool(L, u->IsPlaced() && u->TurnToPoint(*object->GetPosition()));
}

int TurnToUnit(CUnit* u, lua_State* L) {
  bool userdata;
  CUnit* other = PopUnit(L, &userdata);
  // The unit turns towards the other's root dummy, so a unit without one is rejected like a wrong
  // argument, before the pointer is used.
  if (!other || !other->m_pRootDummy) {
    Bad(u, "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
    return PushBool(L, false);
  }
  OldCheck(L, 0, "ERROR: Function Unit:TurnToUnit stack size error. \n");
  return PushBool(L, u->IsPlaced() && u->TurnToPoint(*other->m_pRootDummy->GetPosition()));
}

int TurnToPosition(CUnit* u, lua_State* L) {
  float p[3];
  if (PopFloats(L, p, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n");
    return 0;
  }
  return PushBool(L, u->IsPlaced() && u->TurnToPoint(D3DXVECTOR3(p[0], p[1], p[2])));
}

int TurnToPositionAtOnce(CUnit* u, lua_State* L) {
  float p[3];
  static const char* const kAxes[] = {"X", "Y", "Z"};
  if (const int bad = PopFloats(L, p, 3)) {
    // `bad` counts from 1 and the axis names from 0: a wrong second number gives 2 and the log
    // says "Y".
    LogPrintf(MainLog,
              "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(%d) expected number(%s position.)\n",
              bad, kAxes[bad - 1]);
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::TurnToPositionAtOnce");
  // Faces the point within this single call and returns nothing, in contrast to TurnToPosition,
  // which passes back the boolean of TurnToPoint.
  if (u->IsPlaced()) u->FacePointAtOnce(D3DXVECTOR3(p[0], p[1], p[2]));
  return 0;
}

int TurnToPathDirection(CUnit* u, lua_State* L) {
  float p[3];
  if (PopFloats(L, p, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n");
    return PushBool(L, false);
  }
  CheckStackSize(L, 0, "CUnit::TurnToPathDirection");
  // The boolean is false for wrong numbers, for a unit that is not placed, and when the step
  // itself returns false; the log line tells the first case apart.
  return PushBool(L, u->IsPlaced() && u->TurnToPathDirectionStep(D3DXVECTOR3(p[0], p[1], p[2])));
}

int GetDistanceToUnit(CUnit* u, lua_State* L) {
  bool userdata;
  CUnit* other = PopUnit(L, &userdata);
  if (!other) {
    Bad(u, "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
    // The failure value is the boolean false, not a number, so a script must test it before
    // comparing distances. GetDistanceToObject behaves the same way.
    return PushBool(L, false);
  }
  OldCheck(L, 0, "ERROR: Function Unit:GetDistanceToUnit stack size error. \n");
  return PushNumber(L, u->GetDistanceToUnit(*other));
}

int GetDistanceToObject(CUnit* u, lua_State* L) {
  Object* object = PopObject(L);
  if (!object) {
    Bad(u, "Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
    return PushBool(L, false);
  }
  CheckStackSize(L, 0, "CUnit::GetDistanceToObject");
  return PushNumber(L, u->GetDistanceToObject(object));
}

int IsInFOV(CUnit* u, lua_State* L) {
  bool userdata;
  CUnit* other = PopUnit(L, &userdata);
  if (!other) {
    // Log lines and the stack check call this method IsInfront, which is the word to search for in
    // a log; scripts call it IsInFOV.
    BadFirst(u, "IsInfront", "unit");
    return PushBool(L, false);
  }
  CheckStackSize(L, 0, "CUnit::IsInfront");
  return PushBool(L, u->IsInFOV(*other));
}

// Link and Unlink: `method` as the messages write it.
int LinkOrUnlink(CUnit* u, lua_State* L, bool link) {
  // PopObject is not used here because it returns null for several causes, while this method logs
  // them separately: no userdata at all, a wrapper that yields nothing, and a wrapper with no
  // object attached.
  if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TUSERDATA) {
    Bad(u, link ? "Units Error: bad parameters at function Unit::Link\n"
                : "Units Error: bad parameters at function Unit::UnLink\n");
    return 0;
  }
  lua_Object* wrapper = CheckObjectArg(L, lua_gettop(L), true);
  lua_pop(L, 1);
  const char* method = link ? "Link" : "Unlink";
  if (!wrapper) {
    Bad(u, FormatString("CUnit::%s wrong argument passed\n", method));
    return 0;
  }
  if (!wrapper->m_pObject) {
    Bad(u, FormatString("CUnit::%s lua_Object does not have attached Object\n", method));
    return 0;
  }
  // The dummy is tested after the argument checks, so a wrong argument is logged even for a unit
  // without one. With a good argument such a unit ignores the call silently.
  if (!u->m_pRootDummy) return 0;
  if (link) u->Link(wrapper->m_pObject);
  else u->Unlink(wrapper->m_pObject);
  return 0;
}
int Link(CUnit* u, lua_State* L) { return LinkOrUnlink(u, L, true); }
int Unlink(CUnit* u, lua_State* L) { return LinkOrUnlink(u, L, false); }

int SetPositionFromObject(CUnit* u, lua_State* L) {
  // The argument goes to the class check whatever its type, unlike in PopObject, which first
  // filters out values that are not userdata. On an empty stack index 1 is used, because 0 is not
  // a valid stack index.
  lua_Object* wrapper = CheckObjectArg(L, lua_gettop(L) > 0 ? lua_gettop(L) : 1, true);
  lua_pop(L, 1);
  CheckStackSize(L, 0, "lua_Object::SetPositionFromObject");
  if (wrapper && wrapper->m_pObject && u->IsPlaced()) u->SetPositionFromObject(wrapper->m_pObject);
  return 0;
}

int SetUserAngles(CUnit* u, lua_State* L) {
  float a[3];
  if (PopFloats(L, a, 3)) {
    Bad(u, "Units Error: bad parameters at function Unit::SetUserAngles\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::SetUserAngles");
  // The three values are passed on unconverted, whereas SetUserAngleX, Y and Z multiply by
  // kDegreesToRadians in this file.
  u->SetUserAngles(a[0], a[1], a[2]);
  return 0;
}

// --- surface ---

int IsValidSurfacePosition(CUnit* u, lua_State* L) {
  float p[3];
  if (const int bad = PopFloats(L, p, 3)) {
    Bad(u, FormatString("Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n", bad));
    return PushBool(L, false);
  }
  CheckStackSize(L, 0, "CUnit::IsValidSurfacePosition");
  // A script has to pass three coordinates, but the height is read only to clear the stack; the
  // answer depends on x and y.
  return PushBool(L, u->IsValidSurfacePosition(p[0], p[1]));
}

int GetRandomSurfacePosition(CUnit* u, lua_State* L) {
  // One optional number is accepted and discarded. It still has to be popped, because
  // PushUnitVector sets the keys through stack index 1: with a value left underneath, that index
  // would not be the new table.
  if (lua_gettop(L) >= 1) {
    float unused;
    if (!PopFloat(L, &unused)) {
      Bad(u, NUMBER_MESSAGE(GetRandomSurfacePosition));
      return 0;
    }
  }
  D3DXVECTOR3 point(0, 0, 0);
  // Finding no point gives nil, so scripts should test the result before reading coordinates from
  // it.
  if (!u->FindRandomSurfacePosition(&point)) {
    lua_pushnil(L);
    return 1;
  }
  return PushUnitVector(L, point);
}

int GetRandomSurfacePositionEx(CUnit* u, lua_State* L) {
  float p[5];
  if (const int bad = PopFloats(L, p, 5)) {
    Bad(u, FormatString("Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n",
                        bad));
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::GetRandomSurfacePositionEx");
  // The first three numbers form a point and the other two follow it unchanged. The stack must be
  // empty at this moment, as the keys of the result are set through index 1.
  return PushUnitVector(L, u->GetRandomSurfacePositionEx(D3DXVECTOR3(p[0], p[1], p[2]), p[3], p[4]));
}

int GetRandomSurfacePositionCollection(CUnit* u, lua_State* L) {
  std::string name;
  if (!PopString(L, &name)) {
    BadFirst(u, "GetRandomSurfacePositionCollection", "string");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::GetRandomSurfacePositionCollection");
  // The name is passed to the unit, which looks for the point. As above, the name has to be off
  // the stack before the vector is pushed.
  return PushUnitVector(L, u->GetRandomSurfacePositionCollection(name));
}

int BuildIntermediatePath(CUnit* u, lua_State* L) {
  float distance;
  std::string name;
  if (!PopFloat(L, &distance)) {
    Bad(u, "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    Bad(u, "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n");
    return 0;
  }
  CheckStackSize(L, 0, "CUnit::BuildIntermediatePath");
  // `join` is filled in by the builder and returned to the script as the result. A failure gives
  // nil instead, which keeps it distinct from a join at distance 0.
  float join = 0.0f;
  if (!u->BuildIntermediatePath(name, distance, &join)) {
    lua_pushnil(L);
    return 1;
  }
  return PushNumber(L, join);
}

}  // namespace unit_lua
}  // namespace

// The class name on the Lua side, which is shorter than that of the C++ class.
const char CUnit::s_LuaName[] = "Unit";
// Pairs the names that scripts call with the functions above. The names are part of the scripts'
// interface, spelling included, so EnableCollisionExtarnalAnimation cannot be renamed without
// changing the scripts that use it. Most names equal the function's, but c_TurnToUnit leads to
// TurnToUnit. A new method needs an entry here, placed before the closing one with the null
// function.
const MethodEntry<CUnit> CUnit::s_Methods[] = {
    {"SetPosition", unit_lua::SetPosition},
    {"ForceSetPosition", unit_lua::ForceSetPosition},
    {"SetRandomPosition", unit_lua::SetRandomPosition},
    {"GetPosition", unit_lua::GetPosition},
    {"GetDirection", unit_lua::GetDirection},
    {"GetName", unit_lua::GetName},
    {"AddSkeletalAnimation", unit_lua::AddSkeletalAnimation},
    {"AddMeshAnimation", unit_lua::AddMeshAnimation},
    {"AddMatrixAnimation", unit_lua::AddMatrixAnimation},
    {"StartUnblockedAnimation", unit_lua::StartUnblockedAnimation},
    {"StartUnblockedAnimationBlending", unit_lua::StartUnblockedAnimationBlending},
    {"GetAnimationLength", unit_lua::GetAnimationLength},
    {"StopAnimation", unit_lua::StopAnimation},
    {"IsAnimationStarted", unit_lua::IsAnimationStarted},
    {"BuildPath", unit_lua::BuildPath},
    {"FollowPath", unit_lua::FollowPath},
    {"FollowRoundPath", unit_lua::FollowRoundPath},
    {"FollowRoundPathPos", unit_lua::FollowRoundPathPos},
    {"MoveTo", unit_lua::MoveTo},
    {"Move", unit_lua::Move},
    {"OnPosition", unit_lua::OnPosition},
    {"TurnToObject", unit_lua::TurnToObject},
    {"c_TurnToUnit", unit_lua::TurnToUnit},
    {"TurnToPosition", unit_lua::TurnToPosition},
    {"TurnToPositionAtOnce", unit_lua::TurnToPositionAtOnce},
    {"TurnToPathDirection", unit_lua::TurnToPathDirection},
    {"GetDistanceToUnit", unit_lua::GetDistanceToUnit},
    {"GetDistanceToObject", unit_lua::GetDistanceToObject},
    {"Link", unit_lua::Link},
    {"Unlink", unit_lua::Unlink},
    {"SetSpeed", unit_lua::SetSpeed},
    {"GetSpeed", unit_lua::GetSpeed},
    {"SetUseSmoothRotation", unit_lua::SetUseSmoothRotation},
    {"SetRotationSpeed", unit_lua::SetRotationSpeed},
    {"GetRotationSpeed", unit_lua::GetRotationSpeed},
    {"SetZPosChangeSpeed", unit_lua::SetZPosChangeSpeed},
    {"GetZPosChangeSpeed", unit_lua::GetZPosChangeSpeed},
    {"GetRadius", unit_lua::GetRadius},
    {"SetRadius", unit_lua::SetRadius},
    {"SetGetPositionFromSurface", unit_lua::SetGetPositionFromSurface},
    {"SetAllowPriorityWhileResolving", unit_lua::SetAllowPriorityWhileResolving},
    {"SetAnimationSpeed", unit_lua::SetAnimationSpeed},
    {"OutputDebugInfo", unit_lua::OutputDebugInfo},
    {"AddDebugString", unit_lua::AddDebugString},
    {"AllowAvoidingCollisions", unit_lua::AllowAvoidingCollisions},
    {"SetVisible", unit_lua::SetVisible},
    {"SetMaxSpeed", unit_lua::SetMaxSpeed},
    {"SetMinSpeed", unit_lua::SetMinSpeed},
    {"SetAccelerationDist", unit_lua::SetAccelerationDist},
    {"SetDecelerationDist", unit_lua::SetDecelerationDist},
    {"SetUseAcceleration", unit_lua::SetUseAcceleration},
    {"SetAccelerationType", unit_lua::SetAccelerationType},
    {"SetDestSpeed", unit_lua::SetDestSpeed},
    {"SetMaxRotSpeed", unit_lua::SetMaxRotSpeed},
    {"SetMinRotSpeed", unit_lua::SetMinRotSpeed},
    {"SetRotAccelerationDist", unit_lua::SetRotAccelerationDist},
    {"SetRotDecelerationDist", unit_lua::SetRotDecelerationDist},
    {"SetUseRotAcceleration", unit_lua::SetUseRotAcceleration},
    {"IsValidSurfacePosition", unit_lua::IsValidSurfacePosition},
    {"PushLowerPriorityFromPath", unit_lua::PushLowerPriorityFromPath},
    {"SetUsageFrustumCulling", unit_lua::SetUsageFrustumCulling},
    {"LyingInFrustum", unit_lua::LyingInFrustum},
    {"SetBoundingBoxScale", unit_lua::SetBoundingBoxScale},
    {"GetRandomSurfacePosition", unit_lua::GetRandomSurfacePosition},
    {"GetRandomSurfacePositionEx", unit_lua::GetRandomSurfacePositionEx},
    {"GetPathLength", unit_lua::GetPathLength},
    {"GetPositionOnPath", unit_lua::GetPositionOnPath},
    {"SetPositionOnPath", unit_lua::SetPositionOnPath},
    {"SetCustomPath", unit_lua::SetCustomPath},
    {"SetPathLoop", unit_lua::SetPathLoop},
    {"BuildIntermediatePath", unit_lua::BuildIntermediatePath},
    {"AddSpeedDependentAnimation", unit_lua::AddSpeedDependentAnimation},
    {"GetNearestUnit", unit_lua::GetNearestUnit},
    {"IsInFOV", unit_lua::IsInFOV},
    {"SetFOV", unit_lua::SetFOV},
    {"GetGeomObjectName", unit_lua::GetGeomObjectName},
    {"GetRootDummyName", unit_lua::GetRootDummyName},
    {"SetVariable", unit_lua::SetVariable},
    {"GetVariable", unit_lua::GetVariable},
    {"SetCollisionExternalAnimation", unit_lua::SetCollisionExternalAnimation},
    {"EnableCollisionExtarnalAnimation", unit_lua::EnableCollisionExtarnalAnimation},
    {"GetRandomSurfacePositionCollection", unit_lua::GetRandomSurfacePositionCollection},
    {"SetUseSmoothPath", unit_lua::SetUseSmoothPath},
    {"SetScale", unit_lua::SetScale},
    {"GetScale", unit_lua::GetScale},
    {"SetUseAnimationSet", unit_lua::SetUseAnimationSet},
    {"AddAnimationToSet", unit_lua::AddAnimationToSet},
    {"ClearAnimationSet", unit_lua::ClearAnimationSet},
    {"AddSetAnimationParameters", unit_lua::AddSetAnimationParameters},
    {"GetAnimationSpeed", unit_lua::GetAnimationSpeed},
    {"SetAnimationSetLoop", unit_lua::SetAnimationSetLoop},
    {"GetNumAnimationsInSet", unit_lua::GetNumAnimationsInSet},
    {"GetNumAnimationsInSetName", unit_lua::GetNumAnimationsInSetName},
    {"GetCurrentSetAnimation", unit_lua::GetCurrentSetAnimation},
    {"AddCoroutine", unit_lua::AddCoroutine},
    {"GetUnitState", unit_lua::GetUnitState},
    {"WasCollisionDetected", unit_lua::WasCollisionDetected},
    {"SetUserAngles", unit_lua::SetUserAngles},
    {"SetUserAngleX", unit_lua::SetUserAngleX},
    {"SetUserAngleY", unit_lua::SetUserAngleY},
    {"SetUserAngleZ", unit_lua::SetUserAngleZ},
    {"GetCurrentMoveSpeed", unit_lua::GetSpeed},
    {"TurnByAngle", unit_lua::TurnByAngle},
    {"SetPositionFromObject", unit_lua::SetPositionFromObject},
    {"", nullptr},
};
