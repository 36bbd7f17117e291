/*
 * Turns an object step by step toward a point for a random look time, then back to its unturned
 * pose for a random pause. Apply drives the cycle from one countdown timer: positive means
 * looking, zero down to minus the pause means resting, and below that the virtual ChooseNextTarget
 * picks a point and restarts the timer. RotationStep asks the virtual GetTargetPoint where to
 * look, so a derived class overrides the two as a pair. The derived choices fall back from the
 * active camera to target objects to a random point.
 */
#include "HeadRotation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "Camera.h"
#include "NumericHelpers.h"
#include "Object.h"
#include "TuningControl.h"

namespace {

D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXQUATERNION& q) {
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &q);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

D3DXQUATERNION AxisRotation(const D3DXVECTOR3& axis, float angle) {
  D3DXQUATERNION q;
  D3DXQuaternionRotationAxis(&q, &axis, angle);
  return q;
}

// The signed angle from `from` to `to` about `axis`.
float AngleAbout(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXVECTOR3& axis) {
  // The cross product along the axis gives the sine part, the dot product the cosine part. When
  // `from` is perpendicular to the axis, whatever `to` has along the axis drops out of both,
  // leaving the angle to its projection.
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &from, &to);
  return std::atan2(D3DXVec3Dot(&cross, &axis), D3DXVec3Dot(&from, &to));
}

// The free look's vertical factor: one distribution for every head.
float VerticalFactor() {
  // With the default vertical limit of 60 degrees the deviation is 6 degrees and the clamp stops
  // at 57, so a fresh random point stays inside the limit that RotationStep checks.
  static std::normal_distribution<float> distribution(0.0f, 0.1f);
  return std::clamp(distribution(*g_HeadRotationRandomEngine), -0.95f, 0.95f);
}

// A key created with the field's value when missing, then linked to it.
void LinkValue(TuningControl* tuning, const std::string& key, float* field) {
  tuning->Get(key, *field);
  // The link keeps the field's address, so the field must stay in place for as long as the link
  // can run.
  tuning->AddParameterLink(key, [field](float v) { *field = v; });
}

// Two keys stored by one link.
void LinkPair(TuningControl* tuning, const std::string& first, const std::string& second, float* a, float* b) {
  tuning->Get(first, *a);
  tuning->Get(second, *b);
  tuning->AddParameterLink(first, second, [a, b](float x, float y) {
    *a = x;
    *b = y;
  });
}

}  // namespace

HeadRotationModifier::HeadRotationModifier(Object* head) : m_pHead(head), m_bHasHeadObject(head != nullptr) {
  m_LookTimer.SetSpeed(-1.0f);
  m_LookTimer.SetTime(0.0f);
}

float HeadRotationModifier::Uniform(float low, float high) {
  return low + static_cast<float>(rand()) / 32767.0f * (high - low);
}

void HeadRotationModifier::GetAxes(Object* head, D3DXVECTOR3* forward, D3DXVECTOR3* horizontal,
                                   D3DXVECTOR3* vertical) const {
  const D3DXMATRIX& world = head->m_World;
  const D3DXVECTOR3 x = Normalized(D3DXVECTOR3(world._11, world._12, world._13));
  const D3DXVECTOR3 y = Normalized(D3DXVECTOR3(world._21, world._22, world._23));
  const D3DXVECTOR3 z = Normalized(D3DXVECTOR3(world._31, world._32, world._33));
  *forward = x;
  *horizontal = m_bHasHeadObject ? z : y;
  *vertical = m_bHasHeadObject ? y : z;
}

void HeadRotationModifier::RotationStep(Object* head, D3DXQUATERNION* q, bool* exceeded) {
  *exceeded = false;
  D3DXQuaternionIdentity(q);
  const D3DXVECTOR3 point = m_bLooking ? GetTargetPoint() : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  // A point at the origin counts as no target, which leaves the identity and so a turn back to
  // rest.
  if (D3DXVec3LengthSq(&point) < 0.001f) return;
  D3DXVECTOR3 forward, horizontal, vertical;
  GetAxes(head, &forward, &horizontal, &vertical);
  const D3DXVECTOR3 d = Normalized(point - *head->GetPosition());
  // Example with forward (1,0,0), horizontal (0,0,1), vertical (0,1,0) and d (0.6,0,0.8): a1 is 0,
  // then a2 is atan2(-0.8, 0.6), about -53 degrees, which is inside the default 60.
  const float a1 = AngleAbout(forward, d, horizontal);
  const D3DXQUATERNION q1 = AxisRotation(horizontal, a1);
  if (std::fabs(a1) > m_fHorizAngleLimit * kDegrees) *exceeded = true;
  const D3DXVECTOR3 turnedForward = Turned(forward, q1);
  // The second axis has to follow the first turn. After it, d lies in the plane the second turn
  // sweeps, so the two angles together bring forward onto d.
  const D3DXVECTOR3 turnedVertical = Turned(vertical, q1);
  const float a2 = AngleAbout(turnedForward, d, turnedVertical);
  const D3DXQUATERNION q2 = AxisRotation(turnedVertical, a2);
  if (std::fabs(a2) > m_fVertAngleLimit * kDegrees) *exceeded = true;
  // D3DX applies the left factor first, so q1 comes before q2.
  D3DXQuaternionMultiply(q, &q1, &q2);
}

void HeadRotationModifier::Apply(Object* object) {
  if (!object->IsVisible()) return;
  Object* head = m_pHead ? m_pHead : object;
  if (m_pHead) m_pHead->UpdateTransform(object->m_World);

  const double t = m_LookTimer.GetTime();
  // Set before a new target is chosen, so with a pause of 0 or more a target picked in this call
  // is first followed in the next one.
  m_bLooking = t > 0.0;
  if (t < -m_fPause) {
    ChooseNextTarget(head);
    m_fPause = Uniform(m_fMinPause, m_fMaxPause);
  }
  D3DXQUATERNION wanted;
  bool exceeded;
  RotationStep(head, &wanted, &exceeded);
  // Ends the look and starts the pause; from the next call on the head turns back.
  if (exceeded) m_LookTimer.SetTime(0.0f);
  // The step is a share of the remaining angle per call, not per second: at 0.02 about half of it
  // is left after 34 calls.
  D3DXQuaternionSlerp(&m_Rotation, &m_Rotation, &wanted, m_fRotationSpeed);

  // Turn the object about its own position: M R M^-1 W, M being W without
  // its translation.
  D3DXMATRIX r;
  D3DXMatrixRotationQuaternion(&r, &m_Rotation);
  D3DXMATRIX m = object->m_World;
  m._41 = m._42 = m._43 = 0.0f;
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &m);
  // With W = M T the product reduces to M R T, so the turn happens in world axes and the position
  // stays.
  object->m_World = m * r * inverse * object->m_World;
  if (object->m_bFrozen) object->Unfreeze();
}

void HeadRotationModifier::ChooseNextTarget(Object* head) {
  D3DXVECTOR3 forward, horizontal, vertical;
  GetAxes(head, &forward, &horizontal, &vertical);
  const float limit = m_fHorizAngleLimit * kDegrees;
  const D3DXQUATERNION turn = AxisRotation(horizontal, Uniform(0.0f, 1.0f) * 2.0f * limit - limit);
  forward = Turned(forward, turn);
  // The vertical turn's axis is carried along so that it stays perpendicular to the turned
  // forward.
  vertical = Turned(vertical, turn);
  forward = Turned(forward, AxisRotation(vertical, VerticalFactor() * m_fVertAngleLimit * kDegrees));
  // The point is fixed in world space, so a moving object can push it past an angle limit and end
  // the look early.
  m_TargetPoint = *head->GetPosition() + 100.0f * forward;
  m_LookTimer.SetTime(Uniform(m_fMinLookTime, m_fMaxLookTime));
}

const D3DXVECTOR3& HeadRotationModifier::GetTargetPoint() { return m_TargetPoint; }

void HeadRotationModifier::RegisterTuning(TuningControl* tuning, const std::string& prefix) {
  LinkPair(tuning, prefix + ".MinLookTime", prefix + ".MaxLookTime", &m_fMinLookTime, &m_fMaxLookTime);
  tuning->Get(prefix + ".NextTargetIntervalMin", m_fMinPause);
  tuning->Get(prefix + ".NextTargetIntervalMax", m_fMaxPause);
  tuning->AddParameterLink(prefix + ".NextTargetIntervalMin", prefix + ".NextTargetIntervalMax",
                           [this](float low, float high) {
                             m_fMinPause = low;
                             m_fMaxPause = high;
                             // Redraws the running pause too, so the new range counts at once
                             // rather than after the next target.
                             m_fPause = Uniform(low, high);
                           });
  LinkValue(tuning, prefix + ".RotationSpeedFactor", &m_fRotationSpeed);
  LinkPair(tuning, prefix + ".HorizAngleLimit", prefix + ".VertAngleLimit", &m_fHorizAngleLimit, &m_fVertAngleLimit);
  tuning->AddParameterLink(prefix + ".DrawDebugInfo", [this](float v) { m_bDrawDebugInfo = v > 0.5f; });
}

bool TargetedHeadRotationModifier::IsAcceptable(Object* head, const D3DXVECTOR3& point, float limit,
                                                float minDistance, float maxDistance) const {
  const D3DXVECTOR3 offset = point - *head->GetPosition();
  const float distance = D3DXVec3Length(&offset);
  // Written as a negated test so that a NaN distance is refused as well.
  if (!(distance >= minDistance && distance <= maxDistance)) return false;
  D3DXVECTOR3 forward, horizontal, vertical;
  GetAxes(head, &forward, &horizontal, &vertical);
  const D3DXVECTOR3 direction = Normalized(offset);
  return D3DXVec3Dot(&direction, &forward) >= std::cos(limit * kDegrees);
}

Object* TargetedHeadRotationModifier::PickTarget(int group, Object* head) {
  CRandomSelector<Object*>& targets = m_Targets[group];
  if (targets.items.empty()) return nullptr;
  for (int attempt = 0; attempt < 10; ++attempt) {
    // NextItem counts rejected picks as used, so further attempts move on to other items of the
    // group.
    Object* target = targets.NextItem();
    if (target && target->IsVisible() &&
        IsAcceptable(head, *target->GetPosition(), m_fTargetAngleLimit, m_fTargetMinDistance, m_fTargetMaxDistance))
      return target;
  }
  return nullptr;
}

void TargetedHeadRotationModifier::ChooseNextTarget(Object* head) {
  m_pTarget = PickTarget(0, head);
  // Group 2 gets its chance between groups 0 and 1: at the default 0.7 it is tried in about 30
  // percent of the cases where group 0 gave nothing.
  if (!m_pTarget && Uniform(0.0f, 1.0f) > m_fSkipLowPriority) m_pTarget = PickTarget(2, head);
  if (!m_pTarget) m_pTarget = PickTarget(1, head);
  if (m_pTarget)
    m_LookTimer.SetTime(Uniform(m_fMinLookTime, m_fMaxLookTime));
  else
    HeadRotationModifier::ChooseNextTarget(head);
}

const D3DXVECTOR3& TargetedHeadRotationModifier::GetTargetPoint() {
  return m_pTarget ? *m_pTarget->GetPosition() : HeadRotationModifier::GetTargetPoint();
}

void TargetedHeadRotationModifier::RegisterTuning(TuningControl* tuning, const std::string& prefix) {
  HeadRotationModifier::RegisterTuning(tuning, prefix);
  LinkValue(tuning, prefix + ".TargetAngleLimit", &m_fTargetAngleLimit);
  LinkPair(tuning, prefix + ".TargetMinDistance", prefix + ".TargetMaxDistance", &m_fTargetMinDistance,
           &m_fTargetMaxDistance);
  // The key holds the probability and the field its complement, so 0.3 in the key is 0.7 here.
  tuning->Get(prefix + ".LowPriorityGroupProbability", 1.0f - m_fSkipLowPriority);
  tuning->AddParameterLink(prefix + ".LowPriorityGroupProbability",
                           [this](float v) { m_fSkipLowPriority = 1.0f - v; });
}

void CameraAwareTargetedHeadRotationModifier::ChooseNextTarget(Object* head) {
  Camera* camera = Camera::ActiveCamera;
  if (Uniform(0.0f, 1.0f) < m_fCameraTrackingProbability && camera &&
      IsAcceptable(head, *camera->GetPosition(), m_fTargetAngleLimit, m_fCameraMinDistance, m_fCameraMaxDistance)) {
    m_bLookingAtCamera = true;
    m_LookTimer.SetTime(Uniform(m_fMinLookTime, m_fMaxLookTime));
    return;
  }
  m_bLookingAtCamera = false;
  TargetedHeadRotationModifier::ChooseNextTarget(head);
}

const D3DXVECTOR3& CameraAwareTargetedHeadRotationModifier::GetTargetPoint() {
  // If the active camera goes away during the look, the point comes from the base class instead.
  if (m_bLookingAtCamera && Camera::ActiveCamera) return *Camera::ActiveCamera->GetPosition();
  return TargetedHeadRotationModifier::GetTargetPoint();
}

void CameraAwareTargetedHeadRotationModifier::RegisterTuning(TuningControl* tuning, const std::string& prefix) {
  TargetedHeadRotationModifier::RegisterTuning(tuning, prefix);
  LinkPair(tuning, prefix + ".CameraMinDistance", prefix + ".CameraMaxDistance", &m_fCameraMinDistance,
           &m_fCameraMaxDistance);
  LinkValue(tuning, prefix + ".CameraTrackingProbability", &m_fCameraTrackingProbability);
}
