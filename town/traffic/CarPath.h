// Road segments and the routes cars drive along them.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Spline.h"

class Car;
class Crosswalk;
class GeomObject;
class Scene;

enum CarState { Stopped = 0, Driving = 1, Braking = 2, Parking = 3 };

// One named road segment of the network.
struct CarPathSegment {
  CarPathSegment() = default;
  // Objects: the scene's geometry objects whose whole name matches the
  // pattern, sorted by name.
  CarPathSegment(Scene* scene, const std::string& pattern);

  std::string Name;
  std::vector<GeomObject*> Objects;
  bool IsStart = false;
  bool IsEnd = false;
  bool IsOpen = false;
  bool IsFree = true;
  std::set<std::string> ReservedKinds;
  std::vector<std::string> Successors;
  std::vector<CarPathSegment*> Partners;
  std::vector<CarPathSegment*> GivesWayTo;
};

// One route: a chain of segments joined into one spline.
class CarPath {
 public:
  CarPath();

  void BuildSpline(const std::vector<CarPathSegment*>& chain);
  // Records, once each, the crosswalks whose crossing lines the route's
  // control polygon crosses, with their distance along the route.
  void AttachCrosswalks(const std::vector<std::shared_ptr<Crosswalk>>& list);
  // Position and direction at a distance clamped to the route.
  std::pair<D3DXVECTOR3, D3DXVECTOR3> PointAt(float distance);
  CarPathSegment* SegmentAt(float distance) const;
  // The index of the segment holding the distance.
  size_t SegmentIndexAt(float distance) const;
  float Length();

  void AddCar(const std::shared_ptr<Car>& car);
  void RemoveCar(Car* car);

  static uint64_t s_Counter;

  uint64_t id;
  CSpline spline;
  D3DXVECTOR3 startPoint = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 endPoint = D3DXVECTOR3(0, 0, 0);
  std::set<std::string> kinds;
  std::vector<CarPathSegment*> segments;
  std::vector<float> segmentStart;
  std::set<std::shared_ptr<Car>> cars;
  std::vector<std::pair<std::shared_ptr<Crosswalk>, float>> crosswalks;
  bool disabled = false;
};
