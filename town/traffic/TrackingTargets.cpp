/*
 * Tells the tracking camera where a car or vehicle is, which way it heads and whether a shot of it
 * is worthwhile. Both kinds of target are suitable only if enough path remains for the shot,
 * judged from duration and speed. An empty pointer gives a default position and direction and
 * counts as lost.
 */
#include "TrackingTargets.h"

#include "Car.h"
#include "GeomObject.h"
#include "TuningControl.h"
#include "Vehicle.h"

namespace {

// The node's world x axis, normalised.
D3DXVECTOR3 WorldXAxis(Object* node) {
  const D3DXVECTOR3 x(1, 0, 0);
  D3DXVECTOR3 d;
  D3DXVec3TransformNormal(&d, &x, &node->m_World);
  D3DXVec3Normalize(&d, &d);
  return d;
}

}  // namespace

// The callback keeps both addresses, so the target that owns the floats must outlive the link.
void RegisterPathSkipTuning(TuningControl* tuning, const std::string& prefix, float* skipStart, float* skipEnd) {
  tuning->AddParameterLink(prefix + ".PathSkipStart", prefix + ".PathSkipEnd", [skipStart, skipEnd](float a, float b) {
    *skipStart = a;
    *skipEnd = b;
  });
}

D3DXVECTOR3 CTrackingCameraCarTarget::GetPosition() {
  return car && car->root ? *car->root->GetPosition() : D3DXVECTOR3(0, 0, 0);
}

void CTrackingCameraCarTarget::SetActive(bool value) {
  Target::SetActive(value);
  if (car) car->trackedByCamera = value;
}

// Reckons with three quarters of the top speed. With length 200, both skips 10, duration 8 and
// maxSpeed 10 the shot covers 60, so distance must lie between 10 and 130. A target that is
// already active also needs time left.
bool CTrackingCameraCarTarget::IsSuitable() {
  DrawDuration();
  if (!car || !car->path) return false;
  const float length = car->path->Length();
  if (!(car->distance >= pathSkipStart && duration * car->maxSpeed * 0.75f + car->distance <= length - pathSkipEnd))
    return false;
  return !isActive || TimeLeft();
}

D3DXVECTOR3 CTrackingCameraCarTarget::GetDirection() {
  return car && car->root ? WorldXAxis(car->root) : D3DXVECTOR3(1, 0, 0);
}

void CTrackingCameraCarTarget::RegisterTuning(TuningControl* tuning, const std::string& prefix) {
  Target::RegisterTuning(tuning, prefix);
  RegisterPathSkipTuning(tuning, prefix, &pathSkipStart, &pathSkipEnd);
}

bool CTrackingCameraCarTarget::IsLost() { return !car || !car->path || !car->root || !car->root->IsVisible(); }

D3DXVECTOR3 CTrackingCameraVehicleTarget::GetPosition() {
  return vehicle && vehicle->node ? *vehicle->node->GetPosition() : D3DXVECTOR3(0, 0, 0);
}

// Reckons with the present speed, unlike the car target. Without a path the length counts as 0,
// which leaves no room for a shot.
bool CTrackingCameraVehicleTarget::IsSuitable() {
  if (!vehicle || !vehicle->visible) return false;
  DrawDuration();
  const float length = vehicle->path ? vehicle->path->GetLength() : 0.0f;
  return vehicle->distance >= pathSkipStart && vehicle->speed * duration + vehicle->distance <= length - pathSkipEnd;
}

D3DXVECTOR3 CTrackingCameraVehicleTarget::GetDirection() {
  return vehicle && vehicle->node ? WorldXAxis(vehicle->node) : D3DXVECTOR3(1, 0, 0);
}

void CTrackingCameraVehicleTarget::RegisterTuning(TuningControl* tuning, const std::string& prefix) {
  Target::RegisterTuning(tuning, prefix);
  RegisterPathSkipTuning(tuning, prefix, &pathSkipStart, &pathSkipEnd);
}

bool CTrackingCameraVehicleTarget::IsLost() { return !vehicle || !vehicle->visible; }
