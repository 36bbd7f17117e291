// Pedestrian crossings and the traffic light that drives two of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LuaProxy.h"

class GeomObject;
class Scene;
class TuningControl;
class UnitController;

// The shared state of one crossing: scripts tell it by message when people
// want to cross and have crossed; cars ask it whether they may pass.
class Crosswalk : public lua_Proxy::MessageListener {
 public:
  struct Crossing {
    GeomObject* inMarker;
    GeomObject* outMarker;
    bool occupied;
    bool waiting;
  };

  // Finds the marker pairs "<name>_NN_in" / "_out" and hides them; listens
  // to the proxy when one is given.
  Crosswalk(Scene* scene, lua_Proxy* proxy, const std::string& name);
  virtual ~Crosswalk();
  Crosswalk(const Crosswalk&) = delete;
  Crosswalk& operator=(const Crosswalk&) = delete;

  void OnMessage(const std::string& text) override;
  // Leaves the proxy's listener list (before the proxy goes).
  void StopListening();
  bool IsOccupied();
  // 0 closed, 2 free for cars, 3 people crossing.
  int GetState();
  // Grants waiting requests while the crossing is closed to cars and shows
  // the out-markers exactly then.
  void Refresh();

  int mode = 1;
  std::vector<Crossing> crossings;
  lua_Proxy* proxy = nullptr;
};

// Cycles green, yellow and red for the cars and drives its crossings.
class TrafficLight {
 public:
  struct VehicleSignal {
    GeomObject* red;
    GeomObject* yellow;
    GeomObject* green;
  };
  struct PedestrianSignal {
    GeomObject* green;
    GeomObject* red;
  };

  TrafficLight(Scene* scene, const std::string& vehicleLightName, const std::string& pedestrianLightName);
  void BindTuning(TuningControl* tuning, const std::string& prefix);
  void Update(float dt);

  int phase = 1;
  std::vector<std::shared_ptr<Crosswalk>> crosswalks;
  std::vector<VehicleSignal> vehicleSignals;
  std::vector<PedestrianSignal> pedestrianSignals;
  float time = 0.0f;
  float greenTime = 10.0f;
  float redTime = 5.0f;
  float yellowTime = 1.0f;
};
