// Paths that boats, yachts, the liner and the plane travel once: concentric
// arcs around a centre node and splines through marker nodes.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <string>

#include "Spline.h"

class Object;
class Scene;
class TuningControl;

class CVehiclePath {
 public:
  // A point of the path; direction is the direction of travel, not
  // normalised; end is set at or beyond the path's end.
  struct Point {
    D3DXVECTOR3 position = D3DXVECTOR3(0, 0, 0);
    D3DXVECTOR3 direction = D3DXVECTOR3(0, 0, 0);
    bool end = false;
  };

  explicit CVehiclePath(const std::string& pathName) : name(pathName) {}
  virtual void RandomizeDirection() {}
  virtual ~CVehiclePath() = default;
  virtual void BindTuning(TuningControl* tuning, const std::string& groupPrefix) {
    (void)tuning;
    (void)groupPrefix;
  }
  virtual float GetLength() = 0;
  virtual Point GetPoint(float distance) = 0;

  std::string name;
  bool looped = false;
  bool free = true;
  bool reversed = false;
};

// An arc of radius minimum radius + step x index around a centre node.
class CArcVehiclePath : public CVehiclePath {
 public:
  CArcVehiclePath(const std::string& pathName, Object* centreNode, uint64_t arcIndex)
      : CVehiclePath(pathName), centre(centreNode), index(arcIndex) {}

  void RandomizeDirection() override;
  void BindTuning(TuningControl* tuning, const std::string& groupPrefix) override;
  float GetLength() override;
  Point GetPoint(float distance) override;
  float GetRadius() const { return minRadius + radiusStep * static_cast<float>(index); }

  Object* centre;
  float startAngle = 0.0f;
  float endAngle = 6.2831855f;
  D3DXVECTOR3 displacement = D3DXVECTOR3(0, 0, 0);
  float minRadius = 0.0f;
  float radiusStep = 0.0f;
  uint64_t index;
};

// A spline through the scene's marker nodes whose whole names match a
// pattern, in name order; a looped one closes back to its first marker.
class CSplineVehiclePath : public CVehiclePath {
 public:
  CSplineVehiclePath(const std::string& pathName, Scene* scene, const std::string& markerPattern, bool isLooped);

  void RandomizeDirection() override;
  float GetLength() override { return length; }
  Point GetPoint(float distance) override;

  CSpline spline;
  float length = 0.0f;
};
