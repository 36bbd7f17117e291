// The town's road traffic: the road network, the pool of car clones, the
// crossings and the light, and the open collisions.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Car.h"
#include "CarCollision.h"
#include "CarPath.h"
#include "Crosswalk.h"
#include "RandomSelector.h"

class Camera;
class Scene;
class TuningControl;

// Where the parked clones of a kind stand.
struct ParkingGroup {
  std::vector<GeomObject*> positions;
  uint64_t MinVisible = 0;
  uint64_t MaxVisible = 0;
};

// One kind of car.
struct CarModelEntry {
  std::string name;
  CRandomSelector<std::string> variants;
  uint64_t drivingCount = 0;
  std::map<std::string, ParkingGroup> parkingGroups;
  std::vector<std::shared_ptr<Car>> parkedClones;
};

class CarSystem {
 public:
  CarSystem() = default;
  CarSystem(const CarSystem&) = delete;
  CarSystem& operator=(const CarSystem&) = delete;
  ~CarSystem();

  // Network, partner and give-way links, then the clones of the models.
  void Init(Scene* scene);
  void BuildPathNetwork(Scene* scene);
  void LinkPaths(const std::string& nameA, const std::string& nameB);
  void AddYieldLink(const std::string& nameX, const std::string& nameY);
  void LinkIntersections();
  // Every route, as segment names, starting at the named segment.
  std::vector<std::vector<std::string>> FindRoute(const std::string& name) const;
  // The crossings and the light, once the people's proxy exists.
  void InitCrossings(lua_Proxy* proxy);
  void InitCrosswalks(Scene* scene, lua_Proxy* proxy);
  void InitTrafficLights(Scene* scene);

  std::shared_ptr<Car> AddCarModel(CarModelEntry& entry, bool parked);
  void BindTuning(TuningControl* tuning, const std::string& prefix);
  void SetSpecialVehicleLimits(const std::string& entryName, const std::string& groupKey, uint64_t min, uint64_t max);

  void Update(float frameTime, float fixedStep);
  // Re-deals the parked clones over their positions.
  void UpdateStatics();
  // At a camera cut: the waiting car of every open collision leaves the road
  // unless the tracking camera follows it; the list is emptied.
  void RetireWaitingCars();

  std::shared_ptr<Car> PickIdleCar();
  std::shared_ptr<CarPath> PickRoute();
  std::shared_ptr<Car> FindCarAhead(const std::shared_ptr<Car>& car);

  // A float in [0, 1) from one draw of the car system's engine.
  static float RandomUnit();
  // A uniform index in [0, n - 1].
  static size_t RandomIndex(size_t n);

  Scene* scene = nullptr;
  std::map<std::string, CarPathSegment> segments;
  std::vector<std::shared_ptr<CarPath>> routes;
  std::vector<std::shared_ptr<Car>> cars;
  std::vector<CarModelEntry> models;
  // Kept in double: a float sum stops growing after days of frames.
  double elapsed = 0.0;
  float accumulator = 0.0f;
  double nextSpawnTime = 0.0;
  float spawnTimeMin = 1.0f;
  float spawnTimeMax = 3.0f;
  bool fixedSteps = false;
  std::vector<std::shared_ptr<Crosswalk>> crossings;
  std::unique_ptr<TrafficLight> trafficLight;
  std::list<std::shared_ptr<CarCollision>> collisions;
  TuningControl* tuning = nullptr;
  std::string tuningPrefix;

 private:
  void ScheduleNextSpawn();
  void StepCar(const std::shared_ptr<Car>& car, float step);
  void UpdateEngineSound(Car& car);
};
