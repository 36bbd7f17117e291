// One walking person: its scene dummy and skinned mesh, its path, clock,
// walking and turning parameters, collision state, clips and coroutines.
#pragma once

#include <d3dx9.h>
#include <lua.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AnimationController.h"
#include "LuaClass.h"
#include "Path.h"
#include "Timer.h"

class GeomObject;
class Object;
class Scene;
class UnitManager;
class WalkSurface;

enum UnitState : int { Moving = 1, Resolve = 2, Avoid = 3 };

enum AccelerationType : int { Automatic = 1, Manual = 2 };

struct AccelerationProfile {
  float max, min, accelerationDistance, decelerationDistance;

  // Speed at `x` along a run of length `length`: up from min over the
  // acceleration distance, max, down to min over the deceleration distance.
  static float Evaluate(const AccelerationProfile& profile, float x, float length);
};

struct UnitCoroutine {
  std::string m_Name;
  int m_Ref;
};

struct SpeedAnimation {
  AnimationEntry* m_pClip;
  float m_fReferenceSpeed;
};

struct SetAnimationParameters {
  float m_fStartSpeed = 0.0f;
  float m_fEndSpeed = 0.0f;
};

class CUnit {
 public:
  static const float kDegreesToRadians;
  static const float kRadiansToDegrees;
  // All three coordinates at the largest float: a point not set.
  static const D3DXVECTOR3 kUnset;
  static bool IsSet(const D3DXVECTOR3& point) { return !(point == kUnset); }

  explicit CUnit(lua_State* L);
  ~CUnit();
  CUnit(const CUnit&) = delete;
  CUnit& operator=(const CUnit&) = delete;

  void SetGeomObject(GeomObject* mesh);
  void UpdateBoundingBoxCorners();
  void CreateCoroutine(lua_State* L, const std::string& method);
  void AddCoroutineByName(lua_State* L, const std::string& method);
  void Update(lua_State* L);
  static const char* GetStateName(int state);
  bool IsInViewFrustum();
  void SetUsageFrustumCulling(bool flag);
  void DrawDebugInfo();
  void DrawBoundingBox();
  void CopyFrom(const CUnit& other);
  // The unit's clock now and its frame step.
  double Now() { return m_Timer.GetTime(); }
  float FrameStep() { return m_Timer.GetElapsedTime(); }
  // Dummy, manager and surface are set: the movement calls may run.
  bool IsPlaced() const { return m_pRootDummy && m_pManager && m_pSurface; }

  // Movement and turning.
  void UpdateAcceleration();
  float TurnHeading(float target);
  float TurnHeadingAccelerated(float target);
  void UpdatePlacement(float previousHeight);
  bool TurnToPoint(const D3DXVECTOR3& point);
  bool TurnToPathDirectionStep(const D3DXVECTOR3& target);
  void FacePointAtOnce(const D3DXVECTOR3& point);
  bool FindRandomSurfacePosition(D3DXVECTOR3* point);
  void TurnByAngle(float angle);
  void SetUserAngles(float xDegrees, float yDegrees, float zDegrees);
  void SetRotationSpeed(float degreesPerSecond);
  float GetRotationSpeed() const;
  void SetUseAcceleration(bool flag);
  void SetUseRotAcceleration(bool flag);
  void SetAccelerationDist(float distance);
  void SetDecelerationDist(float distance);
  void SetZPosChangeSpeed(float speed);
  void SetScale(float scale);
  void SetVisible(bool flag);
  bool SetPosition(float x, float y, float z);
  void ForceSetPosition(float x, float y, float z);
  bool SetRandomPosition(float x, float y, float z, float radius);
  void SetPositionFromObject(Object* object);
  D3DXVECTOR3 GetRandomSurfacePositionEx(const D3DXVECTOR3& centre, float inner, float outer);
  D3DXVECTOR3 GetRandomSurfacePositionCollection(const std::string& name);
  bool IsValidSurfacePosition(float x, float y);
  D3DXVECTOR3 GetDirection() const;
  float GetDistanceToUnit(const CUnit& other) const;
  float GetDistanceToObject(Object* object) const;
  CUnit* GetNearestUnit();
  bool IsInFOV(const CUnit& other) const;
  void Link(Object* object);
  void Unlink(Object* object);

  // Path following and collisions.
  void FollowPathStep(const D3DXVECTOR3& target);
  void MoveToStep(const D3DXVECTOR3& target);
  void FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
  void MoveStep();
  bool DetectCollisions();
  void StartResolve(float step);
  int ChooseAvoidSide(const CUnit& other);
  bool BuildAvoidArc(const CUnit& other, float step, int side);
  bool IsOncoming(const CUnit& other) const;
  CUnit* FindOncomingUnit();
  bool PushLowerPriority(CUnit& other);
  void SlowDown(float factor);
  void EndCrowding();
  void StartSideStep(const D3DXVECTOR3& offset);
  bool SetPathPosition(float distance);
  bool BuildIntermediatePath(const std::string& name, float extra, float* join);
  bool BuildPath(const D3DXVECTOR3& target);
  void SetCustomPath(const std::string& name);
  void SetGetPositionFromSurface(bool flag);

  // Animation.
  bool StartUnblockedAnimation(const std::string& name, int cycles, bool startChildren, bool resetOnEnd);
  bool StartUnblockedAnimationBlending(const std::string& name, int cycles, float blendTime, bool startChildren,
                                       bool resetOnEnd);
  bool IsAnimationStarted();
  void AddSpeedDependentAnimation(const std::string& name, float referenceSpeed);
  void SetCollisionExternalAnimation(const std::string& name, int cycles, float blendTime, bool startChildren,
                                     bool resetOnEnd);
  void SetUseAnimationSet(bool flag);
  void AddAnimationToSet(const std::string& name);
  void ClearAnimationSet();
  void AddSetAnimationParameters(const std::string& name, float startSpeed, float endSpeed);
  float GetAnimationSpeed(const std::string& name);
  void SetAnimationSetLoop(bool flag);
  size_t GetNumAnimationsInSetName(const std::string& name) const;
  std::string AdvanceAnimationSet();
  std::string CurrentSetAnimation() const;
  void UpdateAnimationSet();
  void UpdateSpeedAnimations();
  void UpdateCollisionClip();

  std::string m_Name;
  Object* m_pRootDummy = nullptr;
  GeomObject* m_pGeomObject = nullptr;
  Scene* m_pScene = nullptr;
  AnimationController* m_pAnimationController;
  UnitManager* m_pManager = nullptr;
  WalkSurface* m_pSurface = nullptr;
  float m_fRadius = 0.0f;
  CPath m_Path;
  float m_fSpeed = 10.0f;
  float m_fPathDistance = 0.0f;
  int m_Priority = 0;
  float m_fResolveTime = 0.0f;
  D3DXVECTOR3 m_vPosition = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 m_vDestination = kUnset;
  D3DXVECTOR3 m_vDirection = D3DXVECTOR3(1, 0, 0);
  CLocalTimer m_Timer;
  std::vector<UnitCoroutine> m_Coroutines;
  double m_fWaitUntil = 0.0;
  bool m_bOnPosition = true;
  bool m_bSmoothRotation = true;
  float m_fHeading;
  float m_fRotationSpeed;
  float m_fZPosChangeSpeed = 0.0f;
  int m_State = Moving;
  int m_AvoidSide = 1;
  std::vector<CUnit*> m_CollidedUnits;
  bool m_bPositionFromSurface = true;
  bool m_bPriorityWhileResolving = false;
  D3DXVECTOR3 m_vRoundCentre = kUnset;
  D3DXVECTOR3 m_vRoundEnd = kUnset;
  bool m_bDebugInfo = false;
  bool m_bAvoidCollisions = false;
  double m_fAvoidUntil = 0.0;
  bool m_bUseAcceleration = false;
  int m_AccelerationType = Automatic;
  float m_fDestSpeed = 10.0f;
  AccelerationProfile m_SpeedProfile;
  bool m_bUseRotAcceleration = false;
  AccelerationProfile m_RotProfile;
  D3DXVECTOR3 m_vTurnStart = kUnset;
  bool m_bCollisionDetected = false;
  bool m_bPushLowerPriority = false;
  bool m_bFrustumCulling = false;
  bool m_bInFrustum = true;
  float m_fBoundingBoxScale = 1.0f;
  D3DXVECTOR3 m_BoxCorners[8];
  std::vector<SpeedAnimation> m_SpeedAnimations;
  float m_fFOV;
  std::map<std::string, std::string> m_Variables;
  bool m_bBlocked = false;
  bool m_bResumeClipPending = false;
  AnimationStartParams m_LastClip;
  bool m_bCollisionClipEnabled = false;
  AnimationStartParams m_CollisionClip;
  float m_fScale = 1.0f;
  std::vector<std::string> m_AnimationSet;
  size_t m_CurrentSetAnimation = 0;  // index into the set; its size means none
  std::map<std::string, SetAnimationParameters> m_SetAnimationParameters;
  AnimationStartParams m_SetClip;
  bool m_bUseAnimationSet = false;
  bool m_bSetClipStarted = false;
  bool m_bAnimationSetLoop = false;
  int m_DebugColumn = -1;  // x of the set's debug text, given at its first draw
  std::vector<std::string> m_DebugStrings;
  D3DXVECTOR3 m_vUserAngles = D3DXVECTOR3(0, 0, 0);
  int m_LuaRef = -1;
  float m_fCrowdFactor = 1.0f;
  bool m_bCrowded = false;
  double m_fCrowdStopTime = 0.0;
  double m_fCrowdResumeTime = 0.0;
  std::set<CUnit*> m_NearUnits;
  float m_fSavedSpeed = 0.0f;
  bool m_bSlowedByCrowd = false;
  bool m_bSideStepping = false;

  static const char s_LuaName[];
  static const MethodEntry<CUnit> s_Methods[];

 private:
  void AddCoroutine(lua_State* L, const std::string& method, const std::string& globalName, const char* error);
  // The mesh, its GeomObject children and the skinning of the skeletal clips
  // shown or hidden together.
  void ShowMesh(bool visible);
  void EnableSkinning(bool enable);
  // Scale, user rotation, rotation by the heading and the translation into
  // the root dummy's local matrix.
  void WriteMatrix(float heading);
  // Some other unit stands closer than the two radii (x and y only) to the
  // point; `except` is not counted either.
  bool IsNearOtherUnit(const D3DXVECTOR3& point, float radius, const CUnit* except) const;
  // The common frame's start: acceleration and wait; false when waiting.
  bool BeginStep();
  struct Saved {
    float distance;
    D3DXVECTOR3 position, direction;
  };
  Saved Advance(float* step, bool* ok);
  void Collide(const Saved& saved, float step);
  // The straight and round walks' start: acceleration, Avoid ends, wait.
  bool BeginTargetStep();
  // A frame in state Resolve: `rebuild` makes the path to the target again
  // when the path ends or the resolve time runs out. With
  // `forgetWhenRebuilt` the target is dropped after a successful rebuild at
  // the time-out; without it, after any failed rebuild.
  void ResolveStep(const std::function<bool()>& rebuild, bool forgetWhenRebuilt, const std::function<void()>& forget,
                   bool collide);
  // A frame of a straight or round walk ending at `end`, then placement.
  void TargetStep(const D3DXVECTOR3& end, const std::function<bool()>& rebuild, bool forgetWhenRebuilt,
                  const std::function<void()>& forget, float z0);
  // The heading's turn toward the direction and the dummy's matrix; true
  // once facing it.
  bool FinishTurn();
};
