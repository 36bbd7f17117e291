// Modifiers that turn people's heads toward things around them.
#pragma once

#include <d3dx9.h>

#include <Engine/ObjectModifier.h>

#include <string>

#include "RandomSelector.h"
#include "Timer.h"

class Object;
class TuningControl;

// Looks at random points in front of the head for a while, turns back to
// straight ahead, pauses, and looks again.
class HeadRotationModifier : public ObjectModifier {
 public:
  explicit HeadRotationModifier(Object* head);

  void Apply(Object* object) override;
  virtual void ChooseNextTarget(Object* head);
  virtual const D3DXVECTOR3& GetTargetPoint();
  ~HeadRotationModifier() override = default;
  virtual void RegisterTuning(TuningControl* tuning, const std::string& prefix);

  // The head's forward (its X axis) and the axes of the horizontal and the
  // vertical turn, in world space.
  void GetAxes(Object* head, D3DXVECTOR3* forward, D3DXVECTOR3* horizontal, D3DXVECTOR3* vertical) const;
  // The wanted rotation toward the point looked at; exceeded when the point
  // lies beyond an angle limit.
  void RotationStep(Object* head, D3DXQUATERNION* q, bool* exceeded);
  // rand() / 32767 scaled to [low, high].
  static float Uniform(float low, float high);

  Object* m_pHead;
  D3DXVECTOR3 m_TargetPoint{0.0f, 0.0f, 0.0f};
  D3DXQUATERNION m_Rotation{0.0f, 0.0f, 0.0f, 1.0f};
  float m_fMinLookTime = 3.0f;
  float m_fMaxLookTime = 5.0f;
  float m_fMinPause = 1.0f;
  float m_fMaxPause = 3.0f;
  float m_fPause = 0.0f;
  bool m_bLooking = false;
  CLocalTimer m_LookTimer;  // counts down
  float m_fRotationSpeed = 0.02f;
  float m_fVertAngleLimit = 60.0f;   // degrees
  float m_fHorizAngleLimit = 80.0f;  // degrees
  bool m_bHasHeadObject;
  bool m_bDrawDebugInfo = false;
};

// Prefers visible objects of three target groups within an angle and a
// distance range.
class TargetedHeadRotationModifier : public HeadRotationModifier {
 public:
  explicit TargetedHeadRotationModifier(Object* head) : HeadRotationModifier(head) {}

  void ChooseNextTarget(Object* head) override;
  const D3DXVECTOR3& GetTargetPoint() override;
  void RegisterTuning(TuningControl* tuning, const std::string& prefix) override;

  // A visible, acceptable object of group `group` in at most ten picks, or
  // null.
  Object* PickTarget(int group, Object* head);
  // Whether `point` lies within [minDistance, maxDistance] of the head and
  // within `limit` degrees of its forward.
  bool IsAcceptable(Object* head, const D3DXVECTOR3& point, float limit, float minDistance, float maxDistance) const;

  CRandomSelector<Object*> m_Targets[3];
  Object* m_pTarget = nullptr;
  float m_fTargetAngleLimit = 60.0f;  // degrees
  float m_fTargetMinDistance = 2.0f;
  float m_fTargetMaxDistance = 20.0f;
  float m_fSkipLowPriority = 0.7f;  // 1 - the probability of trying group 2
};

// May look at the current camera first.
class CameraAwareTargetedHeadRotationModifier : public TargetedHeadRotationModifier {
 public:
  explicit CameraAwareTargetedHeadRotationModifier(Object* head) : TargetedHeadRotationModifier(head) {}

  void ChooseNextTarget(Object* head) override;
  const D3DXVECTOR3& GetTargetPoint() override;
  void RegisterTuning(TuningControl* tuning, const std::string& prefix) override;

  bool m_bLookingAtCamera = false;
  float m_fCameraMinDistance = 1.0f;
  float m_fCameraMaxDistance = 20.0f;
  float m_fCameraTrackingProbability = 0.2f;
};
