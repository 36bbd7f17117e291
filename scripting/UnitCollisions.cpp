// Path following, one frame a call, and the collision states of a unit:
// avoiding arcs, pushing aside, head-on avoidance and crowding.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "DebugInfo.h"
#include "Log.h"
#include "NumericHelpers.h"
#include "Unit.h"
#include "UnitGeometry.h"
#include "UnitManager.h"
#include "WalkSurface.h"

namespace {

const float kEpsilon = 1.1920929e-7f;

}  // namespace

// Acceleration is updated even while the unit waits. A wait time of 0 means no wait, and a wait
// that has run out is reset to 0.
bool CUnit::BeginStep() {
  UpdateAcceleration();
  if (m_fWaitUntil != 0.0 && m_fWaitUntil > Now()) return false;
  m_fWaitUntil = 0.0;
  return true;
}

// Moves the unit along its path by one frame and hands back the state from before the move, which
// Collide needs to undo it. A false ok means the path gave no point at the new distance; callers
// take this as its end.
CUnit::Saved CUnit::Advance(float* step, bool* ok) {
  const Saved saved{m_fPathDistance, m_vPosition, m_vDirection};
  *step = FrameStep() * m_fSpeed;
  m_fPathDistance += *step;
  *ok = m_Path.GetPointAtDistance(m_fPathDistance, &m_vPosition);
  m_vDirection = m_Path.m_vDirection;
  return saved;
}

void CUnit::Collide(const Saved& saved, float step) {
  // The order matters: DetectCollisions fills m_CollidedUnits, and front() needs at least one
  // element. If nothing was hit, or the other unit could be pushed aside, the move stands;
  // otherwise it is undone and an arc starts from the old place.
  if (!DetectCollisions() || PushLowerPriority(*m_CollidedUnits.front())) return;
  m_fPathDistance = saved.distance;
  m_vPosition = saved.position;
  m_vDirection = saved.direction;
  StartResolve(step);
}

void CUnit::FollowPathStep(const D3DXVECTOR3& target) {
  if (!IsPlaced() || !BeginStep()) return;
  const float z0 = m_vPosition.z;
  const double now = Now();
  const float dt = FrameStep();
  if (!UseAltCollision) {
    // The crowd factor changes by a quarter per second, so going from 1 to 0 takes four seconds.
    // It scales the unit's radius in the touch test of DetectCollisions, letting crowded units
    // come closer to each other.
    const float s = dt * 0.25f;
    m_fCrowdFactor += m_bCrowded || m_State == Resolve ? -s : s;
    // Below 0.1 a one-second countdown is armed once; climbing back to 0.1 cancels it.
    if (m_fCrowdFactor >= 0.1f)
      m_fCrowdStopTime = 0.0;
    else if (m_fCrowdStopTime < kEpsilon)
      m_fCrowdStopTime = now + 1.0;
    m_fCrowdFactor = std::min(std::max(m_fCrowdFactor, 0.0f), 1.0f);
    if (m_fCrowdResumeTime <= kEpsilon && m_fCrowdStopTime > kEpsilon && now > m_fCrowdStopTime) {
      m_fCrowdStopTime = 0.0;
      const bool neighbourSlowed =
          std::any_of(m_NearUnits.begin(), m_NearUnits.end(), [](const CUnit* u) { return u->m_bSlowedByCrowd; });
      // A unit does not slow down if a neighbour already has, so that the group spreads out
      // instead of slowing as a whole. The reduced speed lasts at least three seconds, and longer
      // while the unit is still crowded.
      if (!neighbourSlowed) {
        SlowDown(RandomFloat(0.5f, 0.75f));
        m_fCrowdResumeTime = now + 3.0;
      }
    }
    if (m_fCrowdResumeTime > kEpsilon && now > m_fCrowdResumeTime && !m_bCrowded) {
      m_fCrowdResumeTime = 0.0;
      m_fCrowdFactor = 1.0f;
      EndCrowding();
    }
  } else {
    m_fCrowdFactor = 1.0f;
  }
  // Cleared only after the crowd logic above has used the previous frame's values.
  // DetectCollisions fills both again later in the step.
  m_bCrowded = false;
  m_NearUnits.clear();

  // The path is built only when the target differs from the stored destination in x or y; height
  // is ignored. Other code sets the destination to kUnset to force a rebuild through this test.
  if (std::fabs(target.x - m_vDestination.x) > kEpsilon || std::fabs(target.y - m_vDestination.y) > kEpsilon) {
    m_vDestination = target;
    m_bOnPosition = false;
    if (m_Path.BuildPathToPoint(m_vPosition, target)) {
      m_fPathDistance = 0.0f;
      m_State = Moving;
      UpdatePlacement(z0);
      return;
    }
    if (m_bDebugInfo) {
      m_DebugStrings.push_back("___Debug_Error: Failed to build path");
      CDebugInfo* debug = CDebugInfo::Instance();
      const D3DXCOLOR red(1.0f, 0.0f, 0.0f, 1.0f);
      DrawPathMarker(debug, m_vPosition, 10.0f, red);
      DrawPathMarker(debug, target, 10.0f, red);
      debug->AddLine(m_vPosition, target, red);
    }
    // The unit counts as arrived although no path was found, and the unset destination makes the
    // next call try again.
    m_bOnPosition = true;
    m_vDestination = kUnset;
    return;
  }

  float d;
  bool ok;
  if (m_State == Moving) {
    const Saved saved = Advance(&d, &ok);
    // Past the end of the path the unit is put exactly on its destination. The collision check
    // below can still take this move back.
    if (!ok) {
      m_vPosition = m_vDestination;
      m_bOnPosition = true;
      m_fPathDistance = 0.0f;
    }
    if (!UseAltCollision) {
      Collide(saved, d);
      if (CUnit* o = FindOncomingUnit()) {
        m_State = Avoid;
        // The unit with the higher priority picks the side and gives the other the same one. Sides
        // are relative to each unit's own heading, so two units facing each other turn apart.
        if (m_Priority > o->m_Priority) {
          ChooseAvoidSide(*o);
          o->m_AvoidSide = m_AvoidSide;
        }
        m_fAvoidUntil = now + 3.0;
      }
    }
  } else if (m_State == Resolve) {
    ResolveStep([this] { return m_Path.BuildPathToPoint(m_vPosition, m_vDestination); }, true,
                [this] { m_vDestination = kUnset; }, !UseAltCollision);
  } else if (m_State == Avoid) {
    // The heading turns only while someone is still oncoming; after that the unit keeps walking
    // straight. Side 1 means the other is on the right, so the turn goes left.
    if (FindOncomingUnit()) {
      D3DXMATRIX turn;
      D3DXMatrixRotationZ(&turn, (m_AvoidSide == 1 ? dt : -dt) * m_fRotationSpeed);
      D3DXVec3TransformNormal(&m_vDirection, &m_vDirection, &turn);
      D3DXVec3Normalize(&m_vDirection, &m_vDirection);
    }
    const Saved saved{m_fPathDistance, m_vPosition, m_vDirection};
    d = dt * m_fSpeed;
    m_fPathDistance += d;
    // The point q is where the unit would be on its path, while the unit itself moves along its
    // heading. Straying more than three radii from q drops the destination, so the next call
    // builds a fresh path.
    D3DXVECTOR3 q(0, 0, 0);
    m_Path.GetPointAtDistance(m_fPathDistance, &q);
    D3DXVec3Normalize(&m_vDirection, &m_vDirection);
    m_vPosition += m_vDirection * d;
    if (Distance(m_vPosition, q) > 3.0f * m_fRadius) {
      m_vDestination = kUnset;
      m_State = Moving;
      m_fPathDistance = 0.0f;
      m_fAvoidUntil = 0.0;
    }
    Collide(saved, d);
    if (m_fAvoidUntil < now) {
      m_vDestination = kUnset;
      m_fAvoidUntil = 0.0;
      m_fPathDistance = 0.0f;
      m_State = Moving;
    }
  }
  UpdatePlacement(z0);
}

bool CUnit::BeginTargetStep() {
  if (!IsPlaced()) return false;
  UpdateAcceleration();
  // TargetStep has no branch for Avoid, so a unit left in that state by FollowPathStep would not
  // move at all.
  if (m_State == Avoid) m_State = Moving;
  if (m_fWaitUntil != 0.0 && m_fWaitUntil > Now()) return false;
  m_fWaitUntil = 0.0;
  return true;
}

void CUnit::ResolveStep(const std::function<bool()>& rebuild, bool forgetWhenRebuilt,
                        const std::function<void()>& forget, bool collide) {
  float d;
  bool ok;
  const Saved saved = Advance(&d, &ok);
  if (!ok) {
    const bool rebuilt = rebuild();
    if (!rebuilt) {
      m_State = Moving;
      m_bOnPosition = false;
    }
    if (!rebuilt && !forgetWhenRebuilt) forget();
    m_fPathDistance = 0.0f;
    // Zero time makes the block at the end run in this same call, unless Collide starts a new arc
    // and sets a new time.
    m_fResolveTime = 0.0f;
  }
  if (collide) Collide(saved, d);
  m_fResolveTime -= FrameStep();
  if (!(m_fResolveTime > 0.0f)) {
    const bool rebuilt = rebuild();
    m_State = Moving;
    m_fPathDistance = 0.0f;
    m_fResolveTime = 0.0f;
    // With forgetWhenRebuilt the target is forgotten after a successful rebuild, so the next step
    // sees a new target and plans again. Without it the target is forgotten after a failed
    // rebuild.
    if (rebuilt == forgetWhenRebuilt) forget();
  }
}

void CUnit::TargetStep(const D3DXVECTOR3& end, const std::function<bool()>& rebuild, bool forgetWhenRebuilt,
                       const std::function<void()>& forget, float z0) {
  if (m_State == Moving) {
    float d;
    bool ok;
    const Saved saved = Advance(&d, &ok);
    if (!ok) {
      m_vPosition = end;
      m_bOnPosition = true;
      m_fPathDistance = 0.0f;
    }
    Collide(saved, d);
  } else if (m_State == Resolve) {
    ResolveStep(rebuild, forgetWhenRebuilt, forget, true);
  }
  UpdatePlacement(z0);
}

void CUnit::MoveToStep(const D3DXVECTOR3& target) {
  // The exact comparison works because TargetStep copies the end point into the position on
  // arrival.
  if (target.x == m_vPosition.x && target.y == m_vPosition.y) {
    m_bOnPosition = true;
    return;
  }
  if (!BeginTargetStep()) return;
  const float z0 = m_vPosition.z;
  if (target.x != m_vDestination.x || target.y != m_vDestination.y) {
    m_vDestination = target;
    m_bOnPosition = false;
    // The segment starts at the unit's present position. On failure the destination is unset, so
    // the next call tries again.
    if (!m_Path.SetSegment(m_vPosition, target)) {
      m_vDestination = kUnset;
      return;
    }
    m_fPathDistance = 0.0f;
    m_State = Moving;
  }
  TargetStep(
      m_vDestination, [this] { return m_Path.SetSegment(m_vPosition, m_vDestination); }, true,
      [this] { m_vDestination = kUnset; }, z0);
}

void CUnit::FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& end) {
  if (!BeginTargetStep()) return;
  const float z0 = m_vPosition.z;
  if (!(centre == m_vRoundCentre) || !(end == m_vRoundEnd)) {
    m_vRoundCentre = centre;
    m_vRoundEnd = end;
    m_bOnPosition = false;
    if (!m_Path.BuildRoundPath(m_vPosition, centre, end)) {
      m_vRoundCentre = m_vRoundEnd = kUnset;
      return;
    }
    m_State = Moving;
  }
  // Passing false keeps the centre and end after a successful rebuild and unsets them after a
  // failed one, the reverse of MoveToStep.
  TargetStep(
      m_vRoundEnd, [this] { return m_Path.BuildRoundPath(m_vPosition, m_vRoundCentre, m_vRoundEnd); }, false,
      [this] { m_vRoundCentre = m_vRoundEnd = kUnset; }, z0);
}

// Follows the present path with no target, wait or collision check. Any earlier Resolve or Avoid
// state is dropped, and past the end the position stays where it was.
void CUnit::MoveStep() {
  if (!IsPlaced()) return;
  UpdateAcceleration();
  m_State = Moving;
  const float z0 = m_vPosition.z;
  float t = m_fPathDistance + FrameStep() * m_fSpeed;
  if (m_Path.GetPointAtDistance(t, &m_vPosition)) {
    m_vDirection = m_Path.m_vDirection;
    m_bOnPosition = false;
  } else {
    m_bOnPosition = true;
  }
  m_fPathDistance = t;
  UpdatePlacement(z0);
}

bool CUnit::DetectCollisions() {
  m_CollidedUnits.clear();
  if (m_pManager) {
    for (CUnit* u : m_pManager->m_Units) {
      if (u == this) continue;
      // Farther apart along x or y than either limit: neither test passes.
      const float near = 2.0f * m_fRadius + 2.0f * u->m_fRadius;
      // Two distances are tested. With both radii 1 and both crowd factors 0.5, near is 4 and
      // marks crowding, while touch is 1 and counts as a collision.
      const float touch = m_fRadius * m_fCrowdFactor + u->m_fRadius * u->m_fCrowdFactor;
      const float limit = std::max(near, touch);
      if (std::fabs(m_vPosition.x - u->m_vPosition.x) >= limit || std::fabs(m_vPosition.y - u->m_vPosition.y) >= limit)
        continue;
      const float h = HorizontalDistance(m_vPosition, u->m_vPosition);
      if (h < near) {
        m_bCrowded = true;
        m_NearUnits.insert(u);
      }
      if (h < touch) m_CollidedUnits.push_back(u);
    }
  }
  const bool collided = !m_CollidedUnits.empty();
  // Leaving the blocked state asks UpdateCollisionClip to start the last clip again.
  if (!collided && m_bBlocked) {
    m_bBlocked = false;
    m_bResumeClipPending = true;
  }
  m_bCollisionDetected = collided;
  return collided;
}

// Needs a non-empty m_CollidedUnits. If the other unit is already evading, its side is taken over
// instead of chosen from the positions.
void CUnit::StartResolve(float step) {
  CUnit& o = *m_CollidedUnits.front();
  const int side = o.m_State == Moving ? ChooseAvoidSide(o) : o.m_AvoidSide;
  bool ok;
  // The unit with the lower priority gives way: its arc begins with no step and it waits 0.3
  // seconds.
  if (m_bPriorityWhileResolving && o.m_Priority > m_Priority) {
    ok = BuildAvoidArc(o, 0.0f, side);
    m_fWaitUntil = Now() + 0.3;
  } else {
    ok = BuildAvoidArc(o, step, side);
  }
  m_State = Resolve;
  if (m_bBlocked && ok) m_bResumeClipPending = true;
  m_bBlocked = !ok;
}

int CUnit::ChooseAvoidSide(const CUnit& o) {
  const D3DXVECTOR3 right(m_vDirection.y, -m_vDirection.x, 0.0f);
  // The angle is measured from the unit's right. Facing (1, 0), right is (0, -1); another unit at
  // offset (1, 1) is 135 degrees from it, hence on the left, side 2.
  m_AvoidSide = AngleBetween(right, o.m_vPosition - m_vPosition) > D3DX_PI / 2 ? 2 : 1;
  return m_AvoidSide;
}

bool CUnit::BuildAvoidArc(const CUnit& o, float step, int side) {
  m_fPathDistance = 0.0f;
  const float theta = AngleBetween(m_vDirection, o.m_vPosition - m_vPosition);
  const D3DXVECTOR3 away = m_vPosition - o.m_vPosition;
  m_Path.m_vArcCentre = o.m_vPosition;
  m_Path.m_vSegmentStart = m_vPosition;
  m_Path.m_bLoop = false;
  m_Path.m_Kind = PathKind::Arc;
  m_Path.m_ArcTurn = side;
  // The arc shrinks as the other unit lies further off the heading: straight ahead gives pi, 60
  // degrees off gives pi / 3, and 0.5 is the least before the random factor of 0.8 to 1.2.
  m_Path.m_fArcSpan = (rand() * 0.4f / 32767.0f + 0.8f) * std::max(D3DX_PI - 2.0f * theta, 0.5f);
  m_Path.m_fArcRadius = Distance(m_vPosition, o.m_vPosition) * 1.01f;
  m_Path.m_fArcStartAngle = away.x == 0.0f && away.y == 0.0f ? 0.0f : std::atan2(away.y, away.x);
  // Half the time needed to walk the arc: an arc length of 6 at speed 2 gives 1.5 seconds, after
  // which ResolveStep returns to the real target.
  m_fResolveTime = m_Path.m_fArcRadius * m_Path.m_fArcSpan / m_fSpeed * 0.5f;

  const Saved saved{m_fPathDistance, m_vPosition, m_vDirection};
  // The first step on the arc is a trial. If the point is missing or another unit is near it,
  // position and heading are restored and the caller marks the unit as blocked; the arc itself
  // stays in m_Path.
  m_fPathDistance = step;
  bool ok = m_Path.GetPointAtDistance(m_fPathDistance, &m_vPosition);
  if (ok) {
    m_vDirection = m_Path.m_vDirection;
    ok = !IsNearOtherUnit(m_vPosition, m_fRadius, nullptr);
  }
  if (!ok) {
    m_fPathDistance = saved.distance;
    m_vPosition = saved.position;
    m_vDirection = saved.direction;
  }
  return ok;
}

bool CUnit::IsOncoming(const CUnit& o) const {
  // Three conditions must hold: headings opposite within about 20 degrees, the other unit within
  // about 10 degrees of straight ahead, and a distance of at most ten radii.
  return std::fabs(AngleBetween(m_vDirection, o.m_vDirection) - D3DX_PI) <= 0.34906587f &&
         AngleBetween(m_vDirection, Normalised(o.m_vPosition - m_vPosition)) <= 0.17453294f &&
         Distance(m_vPosition, o.m_vPosition) <= m_fRadius * 10.0f;
}

CUnit* CUnit::FindOncomingUnit() {
  if (!m_bAvoidCollisions || !m_pManager) return nullptr;
  CUnit* nearest = nullptr;
  float best = FLT_MAX;
  for (CUnit* u : m_pManager->m_Units) {
    if (u == this || !u->m_bAvoidCollisions || !IsOncoming(*u)) continue;
    const float d = Distance(m_vPosition, u->m_vPosition);
    if (!nearest || d < best) {
      nearest = u;
      best = d;
    }
  }
  return nearest;
}

bool CUnit::PushLowerPriority(CUnit& o) {
  // Equal priorities pass this test, so a unit also pushes its equals.
  if (!m_bPushLowerPriority || m_Priority < o.m_Priority) return false;
  const D3DXVECTOR3 v(o.m_vPosition.x - m_vPosition.x, o.m_vPosition.y - m_vPosition.y, 0.0f);
  const float h = D3DXVec3Length(&v);
  const D3DXVECTOR3 n = Normalised(v), f = Flat(m_vDirection);
  const float alpha = AngleBetween(f, n);
  const D3DXVECTOR3 right(f.y, -f.x, 0.0f);
  const D3DXVECTOR3 s = AngleBetween(right, n) <= D3DX_PI / 2 ? right : -right;
  const float a = std::cos(alpha) * h;
  const float sum = m_fRadius + o.m_fRadius;
  // The other unit goes beside this one's line of travel, at 1.01 times the sum of the radii (1.01
  // squared is 1.0201). With both radii 1 and a = 1.2, q is the root of 4.0804 - 1.44, about 1.62.
  const float q = std::sqrt(sum * sum * 1.0201f - a * a);
  D3DXVECTOR3 p = m_vPosition + f * a + s * q;
  p.z = m_vPosition.z;
  if (o.m_bPositionFromSurface && o.m_pSurface && o.m_pSurface->m_bReady) o.m_pSurface->GetHeightAt(p.x, p.y, &p);
  // If the new place is taken nothing has been changed yet, and Collide falls back to an arc.
  if (o.IsNearOtherUnit(p, o.m_fRadius, nullptr)) return false;
  o.m_vPosition = p;
  o.m_State = Moving;
  o.m_fWaitUntil = o.Now() + 0.5;
  o.m_vDestination = kUnset;
  o.m_fPathDistance = 0.0f;
  o.m_fResolveTime = 0.0f;
  o.UpdatePlacement(p.z);
  return true;
}

void CUnit::SlowDown(float factor) {
  // A second call must not get through, or the reduced speed would be saved as the normal one.
  if (m_bSlowedByCrowd || m_bSideStepping) return;
  m_fSavedSpeed = m_fSpeed;
  m_bSlowedByCrowd = true;
  m_fSpeed *= factor;
}

// Undoes SlowDown and StartSideStep, each only if its flag is set, so calling it on an uncrowded
// unit changes nothing.
void CUnit::EndCrowding() {
  if (m_bSlowedByCrowd) m_fSpeed = m_fSavedSpeed;
  if (m_bSideStepping) {
    m_Path.BuildPathToPoint(m_vPosition, m_vDestination);
    m_State = Moving;
    m_fPathDistance = 0.0f;
  }
  m_bSlowedByCrowd = false;
  m_bSideStepping = false;
}

void CUnit::StartSideStep(const D3DXVECTOR3& offset) {
  if (m_bSideStepping) return;
  const D3DXVECTOR3 p0 = m_vPosition + offset;
  // A short straight path parallel to the heading, shifted by the offset. The Resolve state makes
  // ResolveStep walk it and then rebuild the path to the target.
  m_Path.BuildCustomPath({p0, p0 + m_vDirection, p0 + 2.0f * m_vDirection});
  m_bSideStepping = true;
  m_State = Resolve;
  m_fPathDistance = 0.0f;
  m_fResolveTime = 10.0f;
}

bool CUnit::SetPathPosition(float distance) {
  if (!IsPlaced()) return false;
  float t = distance;
  D3DXVECTOR3 p;
  if (!m_Path.GetPointAtDistance(t, &p)) {
    LogPrintf(MainLog, "Warning unable to set new path position, failed to get position from path.\n");
    LogPrintf(MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  // The point is kept in a local until both checks pass, so a refused call leaves the unit's
  // position and path distance as they were.
  if (m_pManager->IsPositionOccupied(p, this)) {
    LogPrintf(MainLog, "Warning unable to set new path position, collisions detected.\n");
    LogPrintf(MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  m_fPathDistance = t;
  m_vPosition = p;
  m_vDirection = m_Path.m_vDirection;
  m_bOnPosition = distance == m_Path.GetLength();
  if (m_bPositionFromSurface) m_pSurface->PlaceOnSurface(&m_vPosition, m_vPosition.x, m_vPosition.y);
  UpdatePlacement(m_vPosition.z);
  return true;
}

bool CUnit::BuildIntermediatePath(const std::string& name, float extra, float* join) {
  if (!IsPlaced()) return false;
  CPath* path = m_pManager->GetCustomPath(name);
  if (!path) {
    LogPrintf(MainLog, "Error at function CUnit::BuildIntermediatePath, no path with name %s.\n", name.c_str());
    LogPrintf(MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  if (!m_Path.BuildIntermediatePath(m_fPathDistance, *path, extra, join)) {
    LogPrintf(MainLog, "Error at function CUnit::BuildIntermediatePath failed to build path.\n");
    LogPrintf(MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  // Distances now count along the new path, so the unit is put at its start.
  SetPathPosition(0.0f);
  return true;
}

bool CUnit::BuildPath(const D3DXVECTOR3& target) {
  if (!IsPlaced()) return false;
  // An unchanged destination counts as success and keeps the present path and the progress on it.
  if (!(std::fabs(target.x - m_vDestination.x) > kEpsilon || std::fabs(target.y - m_vDestination.y) > kEpsilon))
    return true;
  m_vDestination = target;
  m_bOnPosition = false;
  if (!m_Path.BuildPathToPoint(m_vPosition, m_vDestination)) {
    m_vDestination = kUnset;
    return false;
  }
  m_State = Moving;
  m_fPathDistance = 0.0f;
  return true;
}

void CUnit::SetCustomPath(const std::string& name) {
  CPath* path = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
  if (!path) {
    LogPrintf(MainLog, "Failed to set custom path '%s' (doesn't exist)\n", name.c_str());
    return;
  }
  // The path is assigned by value, since later steps rebuild m_Path in place. The path distance is
  // not reset here.
  m_Path = *path;
  m_bOnPosition = false;
}

void CUnit::SetGetPositionFromSurface(bool flag) {
  m_bPositionFromSurface = flag;
  m_Path.m_bPlaceOnSurface = flag;
}
