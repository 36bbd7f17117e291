// Doors and barriers that open when something comes near.
#pragma once

#include <d3dx9.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

class Object;
class Scene;
class TuningControl;

// A set of animated objects sharing one animation: frames 0 to 19 open
// them, 19 to 39 close them again.
class AutomaticDoors {
 public:
  enum State { Closed = 0, Opening = 1, Open = 2, Closing = 3 };

  // Every geometry object whose whole name matches `pattern`, in name order;
  // the centre is the mean of their world positions.
  AutomaticDoors(Scene* scene, const std::string& pattern);
  virtual ~AutomaticDoors() = default;

  // Whether something is within the check radius of the centre.
  virtual bool IsTriggered() = 0;

  // Once: the open and closed marks on the first object, and the two frame
  // ranges. The animation speed becomes 1.
  void InitAnimationCallbacks();
  void BindTuning(TuningControl* tuning, const std::string& prefix);
  // Starts opening or closing when the trigger's answer asks for it, from
  // where the other half stopped.
  void Update();

  std::vector<Object*> m_Objects;
  D3DXVECTOR3 m_Centre{0.0f, 0.0f, 0.0f};
  float m_fCheckRadius = 2.0f;
  int m_nState = Closed;
  int m_nOpenFirstFrame = 0;
  int m_nOpenLastFrame = 0;
  int m_nCloseFirstFrame = 0;
  int m_nCloseLastFrame = 0;
  float m_fAnimationSpeed = 1.0f;
  bool m_bDrawCheckSphere = false;

 protected:
  // The smallest distance from the centre to any of `points` (the largest
  // float when there are none) is below the radius.
  template <class Points, class Position>
  bool AnyWithinRadius(const Points& points, Position position) const {
    float nearest = FLT_MAX;
    for (const auto& point : points) {
      const D3DXVECTOR3* at = position(point);
      if (!at) continue;
      const D3DXVECTOR3 offset = *at - m_Centre;
      nearest = std::min(nearest, D3DXVec3Length(&offset));
    }
    return nearest < m_fCheckRadius;
  }

 private:
  void StartHalf(int first, int last);
};

// Opens for the units of one people controller. Unit is the people's unit
// class with its position in m_Position; null entries are skipped.
// The point of a unit that the doors watch; specialised for unit types
// without m_Position.
template <class Unit>
const D3DXVECTOR3* DoorTriggerPosition(const Unit* unit) {
  return &unit->m_Position;
}

template <class Unit>
class AutomaticDoorsForUnits : public AutomaticDoors {
 public:
  AutomaticDoorsForUnits(Scene* scene, const std::string& pattern, const std::vector<Unit*>* units)
      : AutomaticDoors(scene, pattern), m_pUnits(units) {}

  bool IsTriggered() override {
    if (!m_pUnits || m_Objects.empty()) return false;
    return AnyWithinRadius(*m_pUnits,
                           [](const Unit* unit) -> const D3DXVECTOR3* { return unit ? DoorTriggerPosition(unit) : nullptr; });
  }

  const std::vector<Unit*>* m_pUnits;
};

// The lift barrier: opens for the driving cars' front axles.
class CarBarrier : public AutomaticDoors {
 public:
  CarBarrier(Scene* scene, const std::string& pattern);
  bool IsTriggered() override;

  std::vector<Object*> m_Triggers;
};
