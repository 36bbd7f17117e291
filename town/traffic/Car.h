// One car clone driving along a route.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CarPath.h"
#include "StartupGlobals.h"

class CarCollision;
class Crosswalk;
class GeomObject;
class Scene;
class SoundObject;
class TuningControl;

// Shows or hides a car clone: the flag goes to the object and, recursively,
// to its geometry children.
struct CarsVisibilityCallback {
  CarsVisibilityCallback();
  std::function<void(GeomObject*, bool)> apply;
};
extern Startup::Global<CarsVisibilityCallback> g_CarsVisibilityCallback;
// Adds the start-up row that constructs the callback.
void AddCarsVisibilityCallbackRow();

class Car : public std::enable_shared_from_this<Car> {
 public:
  // A value eased toward a target: the intermediate moves by 0.1 x dt, then
  // value = value x 0.9 + intermediate x 0.1.
  struct Smoother {
    void Advance(float target, float dt);
    float value = 0.0f;
    float intermediate = 0.0f;
  };
  struct Wheel {
    D3DXMATRIX restMatrix;
    D3DXVECTOR3 lastWorldPosition;
    GeomObject* object;
    float spinAngle;
  };

  Car();

  // Clones the model's front-axle node with its subtree; false when the
  // front axle, the rear axle or the body is missing.
  bool CreateClone(Scene* scene, const std::string& modelName, const std::string& key, bool isStatic);
  void BindTuning(TuningControl* tuning, const std::string& prefix);

  // Puts the car at the start of a route (shown, stopped), or retires it
  // with null.
  void SetPath(const std::shared_ptr<CarPath>& route);
  // Off the route, hidden and parked out of sight.
  void ReleasePath();
  // One step; false without a route or at its end.
  bool Update(float dt);
  void Brake(float distance);
  // Padded distance between the front axles; FLT_MAX without routes.
  float DistanceTo(Car* other);
  // Whether the two cars will touch within a second; travel is how far this
  // car gets until then.
  bool CheckCollision(const Car* other, float* travel);
  std::vector<CarPathSegment*> NearbySegments() const;
  void SetCrosswalk(const std::shared_ptr<Crosswalk>& crosswalk);
  void RemoveCollision(CarCollision* collision);
  // Sets the state and tells the listener.
  void SetState(CarState newState);
  void Show(bool visible);

  // The front axle's point on the route, kept until the car moves.
  const D3DXVECTOR3& FrontPoint();

  void UpdateState();
  void UpdateSpeed(float dt);
  bool Advance(float dt);

  static uint64_t s_Counter;

  uint64_t serial;
  GeomObject* root = nullptr;
  GeomObject* rearAxle = nullptr;
  GeomObject* body = nullptr;
  std::vector<GeomObject*> rearLightHalos;
  D3DXMATRIX bodyRestMatrix;
  Smoother bodyPitch, bodyRoll;
  float steerAngle = 0.0f;
  Wheel wheels[4];
  std::shared_ptr<CarPath> path;
  float wheelbase = 0.0f;
  float speed = 0.0f;
  float maxSpeed;
  float targetSpeed = 0.0f;
  float acceleration = 2.0f;
  float brakeDeceleration = 0.0f;
  float gentleDeceleration = 3.0f;
  float stopDeceleration = 5.0f;
  float maxBrakeDeceleration = 30.0f;
  float distance = 0.0f;
  float rearLightScale = 1.0f;
  float rearLightScaleStopped = 1.5f;
  CarState state = Stopped;
  float curveFactor = 1.0f;
  float currentAcceleration = 0.0f;
  float radius = 0.85f;
  float frontOffset = 0.5f;
  std::shared_ptr<Car> leader;
  std::shared_ptr<Crosswalk> crosswalk;
  std::vector<CarCollision*> collisions;
  SoundObject* engineSound = nullptr;
  float engineFrequencyBase = 10000.0f;
  float engineFrequencySpan = 10000.0f;
  std::function<void()> horn;
  std::function<void(int)> stateListener;
  std::string modelKey;
  bool trackedByCamera = false;

 private:
  CarPath* m_pFrontPointPath = nullptr;
  float m_fFrontPointDistance = 0.0f;
  D3DXVECTOR3 m_FrontPoint = D3DXVECTOR3(0, 0, 0);
};

// The signed angle from a to b about +Z, both projected onto the XY plane.
float SignedAngleZ(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
