/*
 * Joins road segments into one spline and answers questions about it by distance from the start.
 * BuildSpline lays the control points and notes where each segment begins; PointAt, SegmentIndexAt
 * and the crosswalk distances all use that same measure. The spline is rebuilt lazily: adding
 * points marks it dirty, and Length builds it before reading. AddCar and RemoveCar keep the last
 * segment's IsFree flag in step with the cars on the route.
 */
#include "CarPath.h"

#include <algorithm>
#include <cmath>

#include "Car.h"
#include "Crosswalk.h"
#include "GeomObject.h"
#include "ObjectList.h"

CarPathSegment::CarPathSegment(Scene* scene, const std::string& pattern) {
  Objects = FindGeomObjects(scene, pattern);
  std::sort(Objects.begin(), Objects.end(),
            [](GeomObject* a, GeomObject* b) { return a->Object::GetName() < b->Object::GetName(); });
}

uint64_t CarPath::s_Counter = 0;

CarPath::CarPath() : id(++s_Counter) {}

float CarPath::Length() {
  if (spline.m_bDirty) spline.Build();
  return spline.m_Points.empty() ? 0.0f : spline.m_Points.back().distance;
}

void CarPath::BuildSpline(const std::vector<CarPathSegment*>& chain) {
  segments = chain;
  // With an empty chain both references alias kinds, which then keeps its value; the union is
  // therefore built in a separate set. First {Bus} and last {Police} give {Bus, Police}, while an
  // empty first set takes over the last one.
  const std::set<std::string>& first = chain.empty() ? kinds : chain.front()->ReservedKinds;
  const std::set<std::string>& last = chain.empty() ? kinds : chain.back()->ReservedKinds;
  std::set<std::string> joined = first.empty() ? last : first;
  if (!first.empty()) joined.insert(last.begin(), last.end());
  kinds = joined;

  spline.m_Points.clear();
  spline.m_Segments.clear();
  segmentStart.clear();
  float c = 0.0f;
  for (CarPathSegment* segment : chain) {
    // A segment starts where the points laid so far end: after points at 0, 10 and 20 the next
    // start is 20, so the gap between two segments belongs to the later one.
    if (spline.m_Points.size() > 1) c = Length();
    segmentStart.push_back(c);
    for (GeomObject* object : segment->Objects) {
      spline.m_Points.push_back({0.0f, *object->GetPosition()});
      spline.m_bDirty = 1;
    }
  }
  endPoint = PointAt(Length()).first;
  startPoint = D3DXVECTOR3(0, 0, 0);
  if (spline.m_bDirty) spline.Build();
  if (!spline.m_Segments.empty()) {
    startPoint = spline.m_Segments.front()->GetPoint(0.0f);
    // PointAt has just been asked for the end of the route, so the direction is set back to that
    // of the start.
    spline.m_Direction = spline.m_Segments.front()->m_Direction;
  }
}

void CarPath::AttachCrosswalks(const std::vector<std::shared_ptr<Crosswalk>>& list) {
  if (spline.m_bDirty) spline.Build();
  const std::vector<CSpline::TSplinePoint>& points = spline.m_Points;
  const float kEpsilon = 1.1920929e-7f;
  const float kBound = 1.0000001f;
  for (size_t i = 1; i < points.size(); ++i) {
    const D3DXVECTOR3& p = points[i - 1].position;
    const float dx = points[i].position.x - p.x, dy = points[i].position.y - p.y;
    for (const std::shared_ptr<Crosswalk>& crosswalk : list) {
      bool hit = false;
      float tMin = 0.0f;
      for (const Crosswalk::Crossing& line : crosswalk->crossings) {
        const D3DXVECTOR3& in = *line.inMarker->GetPosition();
        const D3DXVECTOR3& out = *line.outMarker->GetPosition();
        const float cx = out.x - in.x, cy = out.y - in.y;
        const float ex = in.x - p.x, ey = in.y - p.y;
        // Solves p + t * d = in + u * c in the XY plane, ignoring height. With p (0,0), d (10,0),
        // in (4,-2) and out (4,2) the denominator is -40, t is 0.4 and u is 0.5; if the step runs
        // from distance 20 to 30, the crosswalk lies at 24. Nearly parallel lines are skipped,
        // which also avoids dividing by zero.
        const float denominator = cx * dy - cy * dx;
        if (std::fabs(denominator) <= kEpsilon) continue;
        const float t = (cx * ey - cy * ex) / denominator;
        const float u = (dx * ey - dy * ex) / denominator;
        if (t < 0.0f || u < 0.0f || t > kBound || u > kBound) continue;
        // A crosswalk may have several crossing lines; the one met first along this step counts.
        if (!hit || t < tMin) tMin = t;
        hit = true;
      }
      if (!hit) continue;
      const bool known = std::any_of(crosswalks.begin(), crosswalks.end(),
                                     [&](const auto& entry) { return entry.first == crosswalk; });
      if (!known) {
        const float a = points[i - 1].distance, b = points[i].distance;
        crosswalks.push_back({crosswalk, a + (b - a) * tMin});
      }
      break;
    }
  }
}

std::pair<D3DXVECTOR3, D3DXVECTOR3> CarPath::PointAt(float distance) {
  const float length = Length();
  distance = std::min(std::max(distance, 0.0f), length);
  D3DXVECTOR3 position(0, 0, 0);
  if (spline.m_Segments.empty()) return {position, position};
  spline.GetPoint(distance, &position);
  return {position, spline.m_Direction};
}

size_t CarPath::SegmentIndexAt(float distance) const {
  size_t b = 0;
  for (size_t i = 0; i < segmentStart.size(); ++i) {
    // Finds the last segment starting at or before the distance: with starts 0, 20 and 35,
    // distance 20 gives index 1 and 50 gives 2. A negative distance gives 0.
    if (segmentStart[i] > distance) break;
    b = i;
  }
  return segments.empty() ? 0 : std::min(b, segments.size() - 1);
}

CarPathSegment* CarPath::SegmentAt(float distance) const {
  return segments.empty() ? nullptr : segments[SegmentIndexAt(distance)];
}

void CarPath::AddCar(const std::shared_ptr<Car>& car) {
  cars.insert(car);
  // A route whose last segment is not open ends in a place that is taken as soon as a car sets out
  // for it, and RemoveCar frees it when the route has no cars left.
  if (!segments.empty() && !segments.back()->IsOpen) segments.back()->IsFree = false;
}

void CarPath::RemoveCar(Car* car) {
  for (auto it = cars.begin(); it != cars.end(); ++it) {
    if (it->get() != car) continue;
    cars.erase(it);
    break;
  }
  if (cars.empty() && !segments.empty()) segments.back()->IsFree = true;
}
