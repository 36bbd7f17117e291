/*
 * Turns a distance travelled into a position, a travel direction and an end flag, on circular arcs
 * and on splines through scene markers. An arc works out its point from its current fields at each
 * call, so tuned angles, radii and displacement count from the next call on. A spline is built in
 * its constructor and keeps its length from then on. RandomizeDirection sets the flag that later
 * GetPoint calls read to run the path forwards or backwards.
 */
#include "VehiclePath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "GeomObject.h"
#include "NumericHelpers.h"
#include "ObjectList.h"
#include "TuningControl.h"

namespace {
const float kRadians = 57.2957763671875f;
}  // namespace

void CArcVehiclePath::RandomizeDirection() { reversed = (rand() & 1) != 0; }

// The fields hold radians and the tuning keys hold degrees, so both ways convert: pi goes out as
// 180. The links capture this, so the path must stay alive and in place while they can fire.
void CArcVehiclePath::BindTuning(TuningControl* tuning, const std::string& groupPrefix) {
  const std::string a = groupPrefix + "." + name;
  tuning->Get(a + ".StartAngle", startAngle * kRadians);
  tuning->Get(a + ".EndAngle", endAngle * kRadians);
  tuning->AddParameterLink(a + ".StartAngle", a + ".EndAngle", [this](float start, float end) {
    startAngle = start * kDegrees;
    endAngle = end * kDegrees;
  });
  tuning->Get(a + ".MinRadius", minRadius);
  tuning->Get(a + ".RadiusStep", radiusStep);
  tuning->AddParameterLink(a + ".MinRadius", a + ".RadiusStep", [this](float min, float step) {
    minRadius = min;
    radiusStep = step;
  });
  tuning->AddParameterLink(a + ".Displacement.x", a + ".Displacement.y", a + ".Displacement.z",
                           [this](float x, float y, float z) { displacement = D3DXVECTOR3(x, y, z); });
}

float CArcVehiclePath::GetLength() { return std::fabs(endAngle - startAngle) * GetRadius(); }

CVehiclePath::Point CArcVehiclePath::GetPoint(float distance) {
  Point p;
  const float sweep = std::fabs(endAngle - startAngle);
  const float length = GetLength();
  // An arc of no length counts as finished. With the default angles and radius 10 the length is
  // 62.8, so distance 15.7 gives u = 0.25 and an angle of pi / 2, or 3 pi / 2 when reversed.
  float u = length > 0.0f ? distance / length : 1.0f;
  p.end = u >= 1.0f;
  u = std::min(1.0f, std::max(0.0f, u));
  const float h = u * sweep;
  const float angle = reversed ? endAngle - h : startAngle + h;
  D3DXVECTOR3 c = displacement;
  if (centre) c += *centre->GetPosition();
  const float r = GetRadius();
  p.position = D3DXVECTOR3(c.x + r * std::cos(angle), c.y + r * std::sin(angle), c.z);
  const D3DXVECTOR3 radial = p.position - c;
  // Swapping the operands flips the sign of the cross product, so the direction turns round
  // together with the travel.
  if (reversed)
    D3DXVec3Cross(&p.direction, &radial, &kUp);
  else
    D3DXVec3Cross(&p.direction, &kUp, &radial);
  return p;
}

CSplineVehiclePath::CSplineVehiclePath(const std::string& pathName, Scene* scene, const std::string& markerPattern,
                                       bool isLooped)
    : CVehiclePath(pathName) {
  looped = isLooped;
  std::vector<GeomObject*> markers = FindGeomObjects(scene, markerPattern);
  std::sort(markers.begin(), markers.end(),
            [](GeomObject* a, GeomObject* b) { return a->GetName() < b->GetName(); });
  auto add = [this](GeomObject* marker) { spline.m_Points.push_back({0.0f, *marker->GetPosition()}); };
  for (GeomObject* marker : markers) add(marker);
  if (looped && markers.size() >= 3) {
    // The closing point, then one more so that the curve leaves it smoothly;
    // the length ends at the closing point of the final curve.
    add(markers[0]);
    add(markers[1]);
    spline.Build();
    // Markers A, B, C give the points A B C A B, so the last but one is the closing A.
    length = spline.m_Points[spline.m_Points.size() - 2].distance;
  } else {
    spline.Build();
    length = spline.m_Points.empty() ? 0.0f : spline.m_Points.back().distance;
  }
}

void CSplineVehiclePath::RandomizeDirection() { reversed = (rand() & 1) != 0; }

CVehiclePath::Point CSplineVehiclePath::GetPoint(float distance) {
  Point p;
  p.end = distance > length;
  float d = distance;
  // With length 100, distance 130 wraps to 30, or to 70 when reversed, while end is already set.
  // The length test keeps fmod from a zero divisor, which would give NaN.
  if (looped && length > 0.0f) d = std::fmod(d, length);
  if (reversed) d = length - d;
  spline.GetPoint(d, &p.position);
  p.direction = reversed ? -spline.m_Direction : spline.m_Direction;
  return p;
}
