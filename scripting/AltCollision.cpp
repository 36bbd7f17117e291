// The manager's pairwise collision pass: looks ahead along the units' paths
// and slows, stops or side-steps the pairs that are about to meet.
#include <algorithm>
#include <cmath>

#include "Unit.h"
#include "UnitGeometry.h"
#include "UnitManager.h"
#include "WalkSurface.h"

// Finds pairs of units whose paths bring them too close within the next second and a half, and
// keeps them apart until the danger has passed. ResolveCollisions records new pairs, and
// ResolveCollisionPair then advances one pair through its states until it returns true. Both lean
// on TestCollisionPair, which walks the two paths ahead without moving the units. The states share
// the units' speed fields: m_fSavedSpeed holds the speed from before a slow-down while
// m_bSlowedByCrowd is set.
bool UseAltCollision = false;

namespace {

// With useSavedSpeed the look-ahead asks whether the units would meet if released, since a stopped
// unit's own speed is 0.
float LookAheadSpeed(const CUnit& unit, bool useSavedSpeed) {
  return useSavedSpeed && unit.m_bSlowedByCrowd ? unit.m_fSavedSpeed : unit.m_fSpeed;
}

// Stops the unit, keeping the speed it had before any slow-down.
void Stop(CUnit& unit) {
  if (unit.m_bSideStepping) return;
  // Saves only on the first slow-down: a unit already halved from 2 to 1 keeps 2 as its saved
  // speed.
  if (!unit.m_bSlowedByCrowd) unit.m_fSavedSpeed = unit.m_fSpeed;
  unit.m_bSlowedByCrowd = true;
  unit.m_fSpeed = 0.0f;
}

// Direction cross up points to the right: heading (0,1,0) gives (1,0,0). The right is tried first,
// one unit away, then the left.
bool SideStep(CUnit& unit, RegularNet& net, bool testBothSides) {
  const D3DXVECTOR3 up(0, 0, 1);
  D3DXVECTOR3 side;
  D3DXVec3Cross(&side, &unit.m_vDirection, &up);
  side = Normalised(side);
  if (net.IsCellFree(unit.m_vPosition + side)) {
    unit.StartSideStep(side);
    return true;
  }
  // Without testBothSides the left is taken untested, so the call always succeeds.
  if (!testBothSides || net.IsCellFree(unit.m_vPosition - side)) {
    unit.StartSideStep(-side);
    return true;
  }
  return false;
}

}  // namespace

// Needs a non-zero x or y, as it divides by the planar length: (3,4,5) gives (0.6,0.8,0).
D3DXVECTOR3 GetGroundDirection(const D3DXVECTOR3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  return D3DXVECTOR3(v.x / length, v.y / length, 0.0f);
}

// Steps both units along their paths in thirtieths of a second. Radii of 0.5 give a contact
// distance of 1, and units over 20 apart are skipped. A path that yields no further point ends the
// search without contact; point is written only on contact.
bool UnitManager::TestCollisionPair(CUnit* a, CUnit* b, D3DXVECTOR3* point, bool useSavedSpeed) {
  const float r = a->m_fRadius + b->m_fRadius;
  if (Distance(a->m_vPosition, b->m_vPosition) > 20.0f * r) return false;
  float dA = a->m_fPathDistance, dB = b->m_fPathDistance;
  const float step = 1.0f / 30.0f;
  const float speedA = LookAheadSpeed(*a, useSavedSpeed), speedB = LookAheadSpeed(*b, useSavedSpeed);
  float t = 0.0f;
  bool contact = false;
  do {
    D3DXVECTOR3 pA, pB;
    if (!a->m_Path.GetPointAtDistance(dA, &pA) || !b->m_Path.GetPointAtDistance(dB, &pB)) break;
    const D3DXVECTOR3 d = pB - pA;
    if (D3DXVec3LengthSq(&d) < r * r) {
      contact = true;
      if (point) *point = (pA + pB) * 0.5f;
    }
    dA += speedA * step;
    dB += speedB * step;
    t += step;
  } while (!contact && t < 1.5f);
  return contact;
}

void UnitManager::ResolveCollisions() {
  for (size_t i = 0; i < m_Units.size(); ++i)
    for (size_t j = i + 1; j < m_Units.size(); ++j) {
      CUnit* a = m_Units[i];
      CUnit* b = m_Units[j];
      const bool paired = std::any_of(m_CollisionPairs.begin(), m_CollisionPairs.end(),
                                      [a, b](const std::shared_ptr<CollisionPair>& pair) {
                                        return (pair->m_pUnitA == a && pair->m_pUnitB == b) ||
                                               (pair->m_pUnitA == b && pair->m_pUnitB == a);
                                      });
      D3DXVECTOR3 point;
      if (!paired && TestCollisionPair(a, b, &point, false))
        m_CollisionPairs.push_back(std::make_shared<CollisionPair>(CollisionPair{a, b, point}));
    }
}

bool UnitManager::ResolveCollisionPair(CollisionPair& pair) {
  CUnit& a = *pair.m_pUnitA;
  CUnit& b = *pair.m_pUnitB;
  const auto end = [&]() {
    a.EndCrowding();
    b.EndCrowding();
    return true;
  };
  switch (pair.m_State) {
    case CollisionPair::New: {
      if (a.m_State == Resolve || b.m_State == Resolve) {
        pair.m_State = CollisionPair::WaitingForResolve;
        if (a.m_State != Resolve) Stop(a);
        if (b.m_State != Resolve) Stop(b);
        return false;
      }
      const D3DXVECTOR3 hA = GetGroundDirection(a.m_vDirection), hB = GetGroundDirection(b.m_vDirection);
      // Rounding can push the dot product just past 1, where acos gives NaN.
      const float angle = std::acos(std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&hA, &hB))));
      const float tA = Distance(pair.m_vMeetingPoint, a.m_vPosition) / a.m_fSpeed;
      const float tB = Distance(pair.m_vMeetingPoint, b.m_vPosition) / b.m_fSpeed;
      // Radians, about 20 to 150 degrees: paths that cross. The unit arriving later is halved;
      // nearly parallel or opposed units side-step instead.
      if (angle >= 0.34906587f && angle <= 2.6179938f) {
        CUnit& later = tA >= tB ? a : b;
        if (!later.m_bSlowedByCrowd && !later.m_bSideStepping) {
          later.m_fSavedSpeed = later.m_fSpeed;
          later.m_bSlowedByCrowd = true;
          later.m_fSpeed *= 0.5f;
        }
      } else if (m_pSurface) {
        RegularNet& net = m_pSurface->m_Net;
        // The slower unit moves, a on a tie; b also moves when a finds both sides taken.
        if (b.m_fSpeed > a.m_fSpeed || !SideStep(a, net, true)) SideStep(b, net, false);
      }
      pair.m_State = CollisionPair::Timed;
      pair.m_fStartTime = m_Timer.GetTime();
      pair.m_fTimeLimit = std::max(tA, tB);
      return false;
    }
    case CollisionPair::WaitingForResolve:
      if (a.m_State == Resolve || b.m_State == Resolve) return false;
      if (TestCollisionPair(&a, &b, nullptr, true)) {
        pair.m_State = CollisionPair::New;
        return false;
      }
      return end();
    case CollisionPair::Timed: {
      // With a limit of 3 seconds, nothing is tested in the first, the pair ends as soon as the
      // look-ahead is clear after that, and it ends regardless past 3.
      const double elapsed = m_Timer.GetTime() - pair.m_fStartTime;
      if (elapsed > pair.m_fTimeLimit) return end();
      if (elapsed <= 1.0) return false;
      if (TestCollisionPair(&a, &b, nullptr, true)) return false;
      return end();
    }
  }
  return false;
}
