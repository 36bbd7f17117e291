/*
 * Moves a camera smoothly after a followed target for one timed shot. Start picks a suitable
 * target, and SetTarget starts its clock and jumps the camera to it; Update, called repeatedly,
 * then eases the position and the look point toward what the target asks for. When the clock
 * reaches 0 or the target is lost, Update drops it and clears `active`, and Start can pick again.
 * `active` turns true only in Update, not in Start.
 */
#include "TrackingCamera.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "Camera.h"
#include "NumericHelpers.h"
#include "TuningControl.h"

namespace {

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

void CTrackingCamera::Target::SetActive(bool value) {
  isActive = value;
  // Uses the duration as it stands, so DrawDuration has to run first; at the initial 0 TimeLeft is
  // false at once.
  if (value) timer.SetTime(-duration);
}

void CTrackingCamera::Target::RegisterTuning(TuningControl* tuning, const std::string& prefix) {
  tuning->Get(prefix + ".DurationMin", durationMin);
  tuning->Get(prefix + ".DurationMax", durationMax);
  tuning->AddParameterLink(prefix + ".DurationMin", prefix + ".DurationMax", [this](float min, float max) {
    durationMin = min;
    durationMax = max;
  });
  const std::string d = prefix + ".Displacement.";
  tuning->Get(d + "Back", displacementBack);
  tuning->Get(d + "Side", displacementSide);
  tuning->Get(d + "Up", displacementUp);
  tuning->AddParameterLink(d + "Back", d + "Side", d + "Up", [this](float back, float side, float up) {
    displacementBack = back;
    displacementSide = side;
    displacementUp = up;
  });
  const std::string o = prefix + ".TargetOffset.";
  tuning->AddParameterLink(o + "x", o + "y", o + "z", [this](float x, float y, float z) {
    targetOffsetX = x;
    targetOffsetY = y;
    targetOffsetZ = z;
  });
}

D3DXVECTOR3 CTrackingCamera::Target::LookPoint() {
  const D3DXVECTOR3 dir = GetDirection();
  D3DXVECTOR3 side(-dir.y, dir.x, 0.0f);
  D3DXVec3Normalize(&side, &side);
  // `side` is the horizontal part of `dir` turned by 90 degrees; a positive X offset moves the
  // point back against `dir`.
  return GetPosition() - targetOffsetX * dir + targetOffsetY * side + targetOffsetZ * kUp;
}

D3DXVECTOR3 CTrackingCamera::Target::DesiredPosition() {
  const D3DXVECTOR3 dir = GetDirection();
  D3DXVECTOR3 side(-dir.y, dir.x, 0.0f);
  D3DXVec3Normalize(&side, &side);
  // With position (10,0,0), direction (1,0,0) and the default offsets this gives (5,1,0) plus 0.5
  // of kUp.
  return LookPoint() - displacementBack * dir + displacementSide * side + displacementUp * kUp;
}

float CTrackingCamera::Target::DrawDuration() {
  duration = durationMin + rand() * (1.0f / 32767.0f) * (durationMax - durationMin);
  return duration;
}

bool CTrackingCamera::Target::TimeLeft() { return timer.GetTime() < 0.0; }

CTrackingCamera::CTrackingCamera(Camera* cameraNode) : camera(cameraNode) {
  if (camera) fovDegrees = camera->m_fFov * 57.295776f;
}

bool CTrackingCamera::Start() {
  if (target) return false;
  std::random_device device;
  std::mt19937 engine(device());
  // r runs from 0 to 99, so the default 75 asks the high priority list first in 75 percent of the
  // starts; the other list is the fallback either way.
  const int r = std::uniform_int_distribution<int>(0, 99)(engine);
  std::shared_ptr<Target> t;
  if (r < highPriorityProbability) {
    t = ChooseTarget(highPriorityTargets);
    if (!t) t = ChooseTarget(lowPriorityTargets);
  } else {
    t = ChooseTarget(lowPriorityTargets);
    if (!t) t = ChooseTarget(highPriorityTargets);
  }
  SetTarget(t);
  return t != nullptr;
}

std::shared_ptr<CTrackingCamera::Target> CTrackingCamera::ChooseTarget(const std::vector<std::shared_ptr<Target>>& list) {
  // Shuffling a copy keeps the list's own order, and each candidate is tested at most once, so
  // null means that none was suitable.
  std::vector<std::shared_ptr<Target>> shuffled = list;
  std::random_device device;
  std::mt19937 engine(device());
  std::shuffle(shuffled.begin(), shuffled.end(), engine);
  for (const auto& candidate : shuffled)
    if (candidate->IsSuitable()) return candidate;
  return nullptr;
}

void CTrackingCamera::SetTarget(const std::shared_ptr<Target>& t) {
  if (target) target->SetActive(false);
  target = t;
  if (!t) return;
  t->SetActive(true);
  // Point and position are set without easing, so the shot does not begin with a sweep from the
  // previous pose.
  lookPoint = t->LookPoint();
  if (camera) camera->SetPosition(t->DesiredPosition());
}

void CTrackingCamera::Update() {
  // A target that left its route is dropped as well: the camera keeps its
  // last pose.
  if (!camera || !target || !target->TimeLeft() || target->IsLost()) {
    SetTarget(nullptr);
    active = false;
    return;
  }
  const float k = 100.0f * timer.GetElapsedTime();
  const D3DXVECTOR3 look = target->LookPoint();
  const D3DXVECTOR3 cam = *camera->Object::GetPosition();
  const D3DXVECTOR3 want = target->DesiredPosition();
  // An elapsed time of 0.02 gives k = 2 and, at factor 0.03, a share of 0.06; the clamp keeps a
  // long frame from overshooting the goal.
  const float p = Clamp01(k * positionFactor);
  const float q = Clamp01(k * targetFactor);
  const D3DXVECTOR3 newCam = (1.0f - p) * cam + p * want;
  lookPoint = (1.0f - q) * lookPoint + q * look;
  D3DXVECTOR3 f = lookPoint - newCam, s, u;
  D3DXVec3Normalize(&f, &f);
  D3DXVec3Cross(&s, &kUp, &f);
  D3DXVec3Cross(&u, &f, &s);
  // The rows are right, up and backward, as the camera looks along its negative Z axis; the last
  // row is its position.
  camera->m_Local = D3DXMATRIX(-s.x, -s.y, -s.z, 0, u.x, u.y, u.z, 0, -f.x, -f.y, -f.z, 0, newCam.x, newCam.y,
                               newCam.z, 1);
  if (camera->m_bFrozen) camera->Unfreeze();
  active = true;
}

void CTrackingCamera::RegisterTuning(TuningControl* tuning, const std::string& prefix) {
  tuning->Get(prefix + ".PositionFactor", positionFactor);
  tuning->AddParameterLink(prefix + ".PositionFactor", [this](float value) { positionFactor = value; });
  tuning->Get(prefix + ".TargetFactor", targetFactor);
  tuning->AddParameterLink(prefix + ".TargetFactor", [this](float value) { targetFactor = value; });
  tuning->Get(prefix + ".FOV", fovDegrees);
  tuning->AddParameterLink(prefix + ".FOV", [this](float value) {
    fovDegrees = value;
    if (!camera) return;
    camera->m_fFov = value * 0.017453292f;
    camera->UpdateProjection();
  });
  tuning->Get(prefix + ".HighPrioProbability", static_cast<float>(highPriorityProbability));
  tuning->AddParameterLink(prefix + ".HighPrioProbability", [this](float value) {
    // Kept within 0 to 100 to match the draw in Start: 0 never asks the high priority list first,
    // 100 always does.
    highPriorityProbability = std::min(100, std::max(0, static_cast<int>(value)));
  });
}
