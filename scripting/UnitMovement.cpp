// Speed models, turning, placement on the walk surface and the direct
// position, shape and attachment calls of a unit.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "GeomObject.h"
#include "Log.h"
#include "Scene.h"
#include "Unit.h"
#include "UnitGeometry.h"
#include "UnitManager.h"
#include "WalkSurface.h"

namespace {

const float kTwoPi = 2.0f * D3DX_PI;

// One subtraction of 2π above it, one addition below 0.
float IntoTurn(float angle) {
  // Exactly 2π stays as it is, so one direction can come out as 0 or as 2π. Inputs from -2π to 4π
  // end inside one turn.
  if (angle > kTwoPi) angle -= kTwoPi;
  if (angle < 0.0f) angle += kTwoPi;
  return angle;
}

// The heading moved by `step` toward `target` the shorter way.
float StepToward(float heading, float target, float step) {
  // The short way may cross the 0/2π seam. Heading 6.0 with target 0.5 differs by 5.5, more than
  // π, so the heading rises past 2π and the next IntoTurn brings it back. Only the direct way is
  // clamped to the target.
  if (heading > target) {
    if (heading - target >= D3DX_PI) return heading + step;
    return std::max(heading - step, target);
  }
  if (target - heading >= D3DX_PI) return heading - step;
  return std::min(heading + step, target);
}

}  // namespace

// The quarter turn makes a direction along -y heading 0 and one along +x heading π/2. A vector
// without x and y has no angle and gets π/2. The sum lies between -π/2 and 3π/2, so one IntoTurn
// is enough.
float HeadingOf(const D3DXVECTOR3& d) {
  if (d.x == 0.0f && d.y == 0.0f) return D3DX_PI / 2;
  return IntoTurn(std::atan2(d.y, d.x) + D3DX_PI / 2);
}

// Gives the speed at x along a stretch: a linear rise from min to max over the acceleration
// distance, max in between, and a fall back to min at the end. With a = 2, d = 3 and length 10,
// both x = 1 and x = 8.5 give the middle of min and max.
float AccelerationProfile::Evaluate(const AccelerationProfile& p, float x, float length) {
  const float a = p.accelerationDistance, d = p.decelerationDistance;
  float e1 = a, e2 = d;
  // A stretch too short for both ramps is shared in their proportion. With a = 2, d = 3 and length
  // 2.5, e1 is 1 and e2 is 1.5; both ramps are at half strength where they meet, so the speed
  // doesn't jump and max isn't reached.
  if (!(length > a + d)) {
    e1 = a + d > 0.0f ? a * length / (a + d) : 0.0f;
    e2 = length - e1;
  }
  // A ramp of no length is skipped.
  float v = p.max;
  if (x < e1 && a > 0.0f) v = (1.0f - x / a) * p.min + (x / a) * p.max;
  if (length - x < e2 && d > 0.0f) v = (1.0f - (length - x) / d) * p.min + ((length - x) / d) * p.max;
  return v;
}

// Clears the collision flag even when acceleration is off. Automatic mode derives the speed from
// the distance along the path alone, while Manual mode moves the current speed toward m_fDestSpeed
// without overshooting it.
void CUnit::UpdateAcceleration() {
  m_bCollisionDetected = false;
  if (!m_bUseAcceleration) return;
  if (m_AccelerationType == Automatic) {
    m_fSpeed = AccelerationProfile::Evaluate(m_SpeedProfile, m_fPathDistance, m_Path.GetLength());
    return;
  }
  if (m_AccelerationType != Manual || m_fSpeed == m_fDestSpeed) return;
  // The rate is the squared speed range over twice the ramp distance, the constant acceleration
  // that covers the range in that distance. With min 0, max 4 and distance 2 it is 16 * 0.5 / 2 =
  // 4, so one time unit reaches speed 4 after 2 units of way.
  const float k = (m_SpeedProfile.max - m_SpeedProfile.min) * (m_SpeedProfile.max - m_SpeedProfile.min);
  const float dt = FrameStep();
  if (m_fSpeed > m_fDestSpeed)
    m_fSpeed = std::max(m_fSpeed - std::fabs(dt * k * 0.5f / m_SpeedProfile.decelerationDistance), m_fDestSpeed);
  else
    m_fSpeed = std::min(m_fSpeed + std::fabs(dt * k * 0.5f / m_SpeedProfile.accelerationDistance), m_fDestSpeed);
}

// Turns by at most one frame's step and returns the new heading. Without smooth rotation the
// target is taken at once.
float CUnit::TurnHeading(float target) {
  if (!m_bSmoothRotation) return m_fHeading = target;
  float w = m_fRotationSpeed;
  if (m_bUseAcceleration && m_bUseRotAcceleration) {
    // Equal speed bounds give no factor: the turn runs at the rotation min.
    const float span = m_SpeedProfile.max - m_SpeedProfile.min;
    // The turn rate follows the walking speed: with speed bounds 1 and 5 and a current speed of 3,
    // k is 0.5 and the rate lies midway between the rotation bounds.
    const float k = span != 0.0f ? (m_fSpeed - m_SpeedProfile.min) / span : 0.0f;
    w = (1.0f - k) * m_RotProfile.min + k * m_RotProfile.max;
  }
  // FLT_MAX marks a heading that was not set yet. It has to be replaced before the wrap, which
  // could not bring it into one turn.
  if (m_fHeading == FLT_MAX) m_fHeading = target;
  m_fHeading = IntoTurn(m_fHeading);
  target = IntoTurn(target);
  const float step = FrameStep() * w;
  const float diff = std::fabs(target - m_fHeading);
  // The second test sees a target just across the seam: 6.27 and 0.01 differ by 6.26 but are only
  // about 0.02 apart. Returning the target itself also gives callers an exact value to compare
  // with.
  if (diff <= step || std::fabs(kTwoPi - diff) <= step) return m_fHeading = target;
  return m_fHeading = StepToward(m_fHeading, target, step);
}

// Like TurnHeading, but the rate comes from m_RotProfile, evaluated over the arc between the start
// of the turn and its target.
float CUnit::TurnHeadingAccelerated(float t) {
  if (!m_bUseRotAcceleration) return TurnHeading(t);
  if (m_fHeading == FLT_MAX) m_fHeading = t;
  m_fHeading = IntoTurn(m_fHeading);
  t = IntoTurn(t);
  const float dt = FrameStep();
  if (std::fabs(t - m_fHeading) <= dt * m_fRotationSpeed) return m_fHeading = t;
  // The start of the turn must stay the same over the frames, so the stored m_vTurnStart goes
  // before the current direction.
  const float s = HeadingOf(IsSet(m_vTurnStart) ? m_vTurnStart : m_vDirection);
  float L, x;
  // L becomes the shorter arc between start and target, chosen by the same half-turn rule as in
  // StepToward.
  if (s > t) {
    if (s - t < D3DX_PI) {
      L = s - t;
      x = m_fHeading - t;
    } else {
      // Here the short arc runs upward through the seam. From s = 6 to t = 0.5 it is 2π - 5.5,
      // about 0.78. A heading already wrapped to 0.1 gives 0.1 - 6 = -5.9, which IntoTurn makes
      // about 0.38.
      L = kTwoPi - (s - t);
      x = IntoTurn(m_fHeading - s);
    }
  } else if (t - s < D3DX_PI) {
    L = t - s;
    x = m_fHeading - s;
  } else {
    L = kTwoPi - (t - s);
    x = IntoTurn(m_fHeading - t);
  }
  // An x below 0 extrapolates under the min and can turn the rate negative; the absolute value
  // keeps the step directed at the target.
  const float w = std::fabs(AccelerationProfile::Evaluate(m_RotProfile, x, L));
  return m_fHeading = StepToward(m_fHeading, t, dt * w);
}

void CUnit::WriteMatrix(float heading) {
  if (!m_pRootDummy) return;
  D3DXMATRIX scale, user, turn, move;
  D3DXMatrixScaling(&scale, m_fScale, m_fScale, m_fScale);
  D3DXMatrixRotationYawPitchRoll(&user, m_vUserAngles.y, m_vUserAngles.x, m_vUserAngles.z);
  D3DXMatrixRotationZ(&turn, heading);
  D3DXMatrixTranslation(&move, m_vPosition.x, m_vPosition.y, m_vPosition.z);
  // Row vectors apply the factors from left to right. The user angles thus tilt the scaled model
  // in its own space before the heading turns it, and the translation comes last so that neither
  // scale nor rotation changes the position.
  m_pRootDummy->m_Local = scale * user * turn * move;
  if (m_pRootDummy->m_bFrozen) m_pRootDummy->Unfreeze();
}

// previousHeight is the z from which the height may change in this step. Callers that have just
// computed the surface height pass that height, so the limit doesn't hold them back.
void CUnit::UpdatePlacement(float previousHeight) {
  if (!IsPlaced()) return;
  if (m_bPositionFromSurface) m_pSurface->PlaceOnSurface(&m_vPosition, m_vPosition.x, m_vPosition.y);
  D3DXVec3Normalize(&m_vDirection, &m_vDirection);
  const float h = TurnHeading(HeadingOf(m_vDirection));
  if (m_bPositionFromSurface) {
    const float m = FrameStep() * m_fZPosChangeSpeed;
    // PlaceOnSurface may have replaced z, so the limit comes after it. From height 2.0 with m =
    // 0.1, a surface at 3.0 gives 2.1 now and more on later calls.
    m_vPosition.z = std::min(std::max(m_vPosition.z, previousHeight - m), previousHeight + m);
  }
  WriteMatrix(h);
}

// Meant to be called repeatedly until it returns true. A point equal to the position gives no
// direction and counts as faced.
bool CUnit::TurnToPoint(const D3DXVECTOR3& p) {
  if (p == m_vPosition) return true;
  if (!IsPlaced()) return false;
  // The old direction must be saved before the next line replaces it. Later calls find it set and
  // keep it until FinishTurn clears it.
  if (!IsSet(m_vTurnStart)) m_vTurnStart = Flat(m_vDirection);
  m_vDirection = Flat(p - m_vPosition);
  return FinishTurn();
}

bool CUnit::FinishTurn() {
  const float heading = HeadingOf(m_vDirection);
  const float h = TurnHeadingAccelerated(heading);
  // Exact comparison works because a finished turn returns the target itself, and HeadingOf
  // already delivers it within one turn.
  const bool facing = h == heading;
  if (facing) m_vTurnStart = kUnset;
  WriteMatrix(h);
  return facing;
}

bool CUnit::TurnToPathDirectionStep(const D3DXVECTOR3& target) {
  if (!IsPlaced()) return false;
  // The path is built only when x or y of the target changes; further calls with the same target
  // just continue the turn.
  if (target.x != m_vDestination.x || target.y != m_vDestination.y) {
    m_vDestination = target;
    m_bOnPosition = false;
    if (!m_Path.BuildPathToPoint(m_vPosition, target)) {
      // Without a path the destination is forgotten, so the same target is tried afresh next time.
      // True lets a caller waiting for the turn go on.
      m_vDestination = kUnset;
      return true;
    }
    m_State = Moving;
  }
  float one = 1.0f;
  D3DXVECTOR3 point;
  if (m_Path.GetPointAtDistance(one, &point)) m_vDirection = Flat(m_Path.m_vDirection);
  if (!IsSet(m_vTurnStart)) m_vTurnStart = Flat(m_vDirection);
  return FinishTurn();
}

// Sets the heading directly, past the smoothing of TurnHeading, and leaves position and height
// alone.
void CUnit::FacePointAtOnce(const D3DXVECTOR3& p) {
  if (p == m_vPosition || !IsPlaced()) return;
  m_vDirection = Flat(p - m_vPosition);
  m_fHeading = HeadingOf(m_vDirection);
  WriteMatrix(m_fHeading);
}

// The angle is in radians. Only the direction jumps; with smooth rotation the visible heading
// follows over later updates.
void CUnit::TurnByAngle(float angle) {
  D3DXMATRIX turn;
  D3DXMatrixRotationZ(&turn, angle);
  D3DXVec3TransformNormal(&m_vDirection, &m_vDirection, &turn);
  D3DXVec3Normalize(&m_vDirection, &m_vDirection);
  UpdatePlacement(m_vPosition.z);
}

void CUnit::SetUserAngles(float xDegrees, float yDegrees, float zDegrees) {
  // Only stored here; the model shows the angles at the next WriteMatrix.
  m_vUserAngles = D3DXVECTOR3(xDegrees, yDegrees, zDegrees) * kDegreesToRadians;
}

void CUnit::SetRotationSpeed(float degreesPerSecond) { m_fRotationSpeed = degreesPerSecond * kDegreesToRadians; }

float CUnit::GetRotationSpeed() const { return m_fRotationSpeed * kRadiansToDegrees; }

void CUnit::SetUseAcceleration(bool flag) {
  // UpdateAcceleration no longer touches the speed once the flag is off, so a unit caught halfway
  // up a ramp would stay slow without this. Passing false again changes nothing.
  if (m_bUseAcceleration && !flag) m_fSpeed = m_SpeedProfile.max;
  m_bUseAcceleration = flag;
}

void CUnit::SetUseRotAcceleration(bool flag) {
  // This replaces a rate given earlier through SetRotationSpeed.
  if (m_bUseRotAcceleration && !flag) m_fRotationSpeed = m_RotProfile.max;
  m_bUseRotAcceleration = flag;
}

// The lower bound keeps zero out of the divisor in UpdateAcceleration.
void CUnit::SetAccelerationDist(float distance) { m_SpeedProfile.accelerationDistance = std::max(distance, 0.1f); }

void CUnit::SetDecelerationDist(float distance) { m_SpeedProfile.decelerationDistance = std::max(distance, 0.1f); }

void CUnit::SetZPosChangeSpeed(float speed) {
  // A negative speed would swap the two limits in UpdatePlacement. Zero is accepted and holds a
  // surface-bound unit at its previous height.
  if (speed < 0.0f) {
    LogPrintf(MainLog, "Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
    return;
  }
  m_fZPosChangeSpeed = speed;
}

void CUnit::SetScale(float scale) {
  m_fScale = scale;
  // The update also advances a smooth turn by one step.
  UpdatePlacement(m_vPosition.z);
}

void CUnit::SetVisible(bool flag) {
  if (!m_pGeomObject || !m_pRootDummy) return;
  // Type 0 is what permits the cast to GeomObject, here and for the direct children below.
  if (m_pRootDummy->GetType() == 0) static_cast<GeomObject*>(m_pRootDummy)->SetVisible(flag, false);
  for (Object* child : m_pRootDummy->m_Children)
    if (child->GetType() == 0) static_cast<GeomObject*>(child)->SetVisible(flag, true);
}

// Heights are ignored, and circles that just touch are not near: with radii 0.5 and 0.25, a
// distance of 0.7 counts and 0.75 does not. This unit itself is skipped even without `except`.
bool CUnit::IsNearOtherUnit(const D3DXVECTOR3& point, float radius, const CUnit* except) const {
  if (!m_pManager) return false;
  for (CUnit* unit : m_pManager->m_Units)
    if (unit != this && unit != except && HorizontalDistance(point, unit->m_vPosition) < radius + unit->m_fRadius)
      return true;
  return false;
}

bool CUnit::SetPosition(float x, float y, float z) {
  if (!IsPlaced()) return false;
  // The tests work on a copy, so a refused call leaves the unit where it was.
  D3DXVECTOR3 p(x, y, z);
  if (m_pManager->IsPositionOccupied(p, this)) {
    LogPrintf(MainLog,
              "Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
    LogPrintf(MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  if (m_bPositionFromSurface && m_pSurface->m_bReady && !m_pSurface->PlaceOnSurface(&p, x, y)) {
    LogPrintf(MainLog,
              "Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n");
    LogPrintf(MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  m_vPosition = p;
  UpdatePlacement(p.z);
  return true;
}

// Makes no occupancy test and ignores a failed placement: off the grid, the given z stays.
void CUnit::ForceSetPosition(float x, float y, float z) {
  if (!IsPlaced()) return;
  m_vPosition = D3DXVECTOR3(x, y, z);
  if (m_bPositionFromSurface) m_pSurface->PlaceOnSurface(&m_vPosition, x, y);
  UpdatePlacement(m_vPosition.z);
}

// Tries up to ten points on the circle of this radius, not inside it. When all are refused the
// unit doesn't move.
bool CUnit::SetRandomPosition(float x, float y, float z, float radius) {
  if (!IsPlaced()) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    // With rand() reaching 32767, as in the Microsoft runtime, the product runs from 0 to about
    // 2π.
    const float a = rand() * 0.00019175345f;
    D3DXVECTOR3 c(x + radius * std::cos(a), y + radius * std::sin(a), z);
    if (IsNearOtherUnit(c, m_fRadius, nullptr)) continue;
    if (m_bPositionFromSurface && m_pSurface->m_bReady && !m_pSurface->PlaceOnSurface(&c, c.x, c.y)) continue;
    m_vPosition = c;
    UpdatePlacement(c.z);
    return true;
  }
  return false;
}

void CUnit::SetPositionFromObject(Object* object) {
  if (!object || !IsPlaced()) return;
  const D3DXMATRIX& w = object->m_World;
  m_vPosition = D3DXVECTOR3(w._41, w._42, w._43);
  // For a plain turn about z, _21 is minus the sine and _22 the cosine, so b is the turn angle.
  // Taking a quarter turn off gives the direction that HeadingOf maps back to b: a turn of π/2
  // yields (1, 0) and heading π/2.
  float b = -std::atan2(w._21, w._22);
  // Rounding can push _13 slightly beyond 1, where asin has no result, hence the clamp.
  if (std::asin(std::max(-1.0f, std::min(1.0f, w._13))) >= D3DX_PI / 2) b = std::atan2(w._21, w._22);
  m_vDirection = D3DXVECTOR3(std::cos(b - D3DX_PI / 2), std::sin(b - D3DX_PI / 2), 0.0f);
  const bool smooth = m_bSmoothRotation;
  // With smoothing off for this one update the unit takes the object's heading at once; the
  // setting is restored afterwards.
  m_bSmoothRotation = false;
  UpdatePlacement(m_vPosition.z);
  m_bSmoothRotation = smooth;
}

// The candidate is written to `point` before it is tested, so after false it may hold a refused
// node. An unready surface simply uses up the five attempts.
bool CUnit::FindRandomSurfacePosition(D3DXVECTOR3* point) {
  if (!m_pSurface || !m_pManager) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!m_pSurface->m_bReady) continue;
    NetNode* node = m_pSurface->m_Net.GetRandomNode();
    if (!node) continue;
    *point = node->Position();
    if (m_pManager->IsPositionOccupied(*point, this)) continue;
    if (m_bPositionFromSurface && !m_pSurface->PlaceOnSurface(point, point->x, point->y)) continue;
    return true;
  }
  return false;
}

// A node from the ring is returned without an occupancy test; only the fallback over the whole
// grid makes one.
D3DXVECTOR3 CUnit::GetRandomSurfacePositionEx(const D3DXVECTOR3& centre, float inner, float outer) {
  if (m_pSurface && m_pSurface->m_bReady)
    if (NetNode* node = m_pSurface->m_Net.GetRandomNodeAround(centre, inner, outer)) return node->Position();
  D3DXVECTOR3 point(0, 0, 0);
  FindRandomSurfacePosition(&point);
  return point;
}

D3DXVECTOR3 CUnit::GetRandomSurfacePositionCollection(const std::string& name) {
  NodeCollection* collection = m_pSurface ? m_pSurface->m_Net.FindCollection(name) : nullptr;
  // The empty check also protects the modulo below from a zero divisor. The origin stands for no
  // result.
  if (!collection || collection->m_Nodes.empty()) return D3DXVECTOR3(0, 0, 0);
  return collection->m_Nodes[static_cast<size_t>(rand()) % collection->m_Nodes.size()]->Position();
}

bool CUnit::IsValidSurfacePosition(float x, float y) {
  // No surface means no restriction, and GetHeightAt likewise accepts every point until the grid
  // is ready.
  if (!m_pSurface) return true;
  D3DXVECTOR3 point;
  return m_pSurface->GetHeightAt(x, y, &point);
}

D3DXVECTOR3 CUnit::GetDirection() const {
  D3DXVECTOR3 d;
  D3DXVec3Normalize(&d, &m_vDirection);
  return d;
}

float CUnit::GetDistanceToUnit(const CUnit& other) const { return Distance(m_vPosition, other.m_vPosition); }

float CUnit::GetDistanceToObject(Object* object) const { return Distance(m_vPosition, *object->GetPosition()); }

CUnit* CUnit::GetNearestUnit() {
  if (!m_pManager) return nullptr;
  CUnit* nearest = nullptr;
  float best = FLT_MAX;
  for (CUnit* unit : m_pManager->m_Units) {
    if (unit == this) continue;
    const float d = Distance(m_vPosition, unit->m_vPosition);
    // The first other unit is taken whatever its distance; at equal distances the earlier one
    // stays.
    if (!nearest || d < best) {
      nearest = unit;
      best = d;
    }
  }
  return nearest;
}

bool CUnit::IsInFOV(const CUnit& other) const {
  if (&other == this) return false;
  // m_fFOV is the full opening, so half of it counts to either side of the direction.
  return AngleBetween(m_vDirection, Normalised(other.m_vPosition - m_vPosition)) <= m_fFOV * 0.5f;
}

// Keeps the object in place while its parent changes; inverseParent must be the inverse of the new
// parent's world matrix. Along one axis: local 2 under a parent at 3 is world 5, and under a new
// parent at 4 the local value becomes 2 + 3 - 4 = 1. The matrix is computed first, while m_pParent
// still names the old parent.
void Reparent(Object* object, Object* parent, const D3DXMATRIX& inverseParent) {
  D3DXMATRIX oldParent;
  if (object->m_pParent)
    oldParent = object->m_pParent->m_World;
  else
    D3DXMatrixIdentity(&oldParent);
  object->m_Local = object->m_Local * oldParent * inverseParent;
  if (object->m_bFrozen) object->Unfreeze();
  if (object->m_pParent) object->m_pParent->RemoveChild(object);
  parent->AddChild(object);
}

void CUnit::Link(Object* object) {
  if (!object || !m_pRootDummy) return;
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &m_pRootDummy->m_World);
  Reparent(object, m_pRootDummy, inverse);
}

void CUnit::Unlink(Object* object) {
  if (!object || !m_pScene || !m_pScene->GetRoot()) return;
  Object* root = m_pScene->GetRoot();
  D3DXMATRIX inverse;
  // The local matrix serves as the world matrix here, which holds for an object without a parent.
  D3DXMatrixInverse(&inverse, nullptr, &root->m_Local);
  if (m_pRootDummy) m_pRootDummy->RemoveChild(object);
  Reparent(object, root, inverse);
}
