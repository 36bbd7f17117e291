// Vehicles on paths: boats, yachts, the liner and the plane appear now and
// then, travel once along a free path whose start the camera cannot see and
// disappear again.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Noise.h"
#include "Timer.h"
#include "VehiclePath.h"

class Camera;
class GeomObject;
class Scene;
class SoundObject;
class TuningControl;

class CVehicle {
 public:
  // Hides the node and appends the sway and bobbing modifiers to it.
  explicit CVehicle(GeomObject* vehicleNode);
  ~CVehicle();
  CVehicle(const CVehicle&) = delete;
  CVehicle& operator=(const CVehicle&) = delete;

  void BindTuning(TuningControl* tuning, const std::string& groupPrefix);
  // Shows (starting a looping sound) or hides (dropping the path and
  // stopping the sound) the node and its geometry children.
  void SetVisible(bool flag);
  // Puts the node at P facing along D, banked into the curve.
  void Move(float d, const D3DXVECTOR3& position, const D3DXVECTOR3& direction);

  GeomObject* node;
  float speed = 0.0f;
  float distance = 0.0f;
  bool visible = false;
  double nextStart = 0.0;
  D3DXVECTOR3 previousDirection = D3DXVECTOR3(0, 0, 0);
  float previousTime = 0.0f;
  float bank = 0.0f;
  float bankFactor = 0.0f;
  CLocalTimer clock;
  std::shared_ptr<CNoiseRotation> rotation;
  std::shared_ptr<CNoiseTranslation> translation;
  std::shared_ptr<CVehiclePath> path;
  bool soundEnabled = false;
  bool loopSound = true;
  SoundObject* sound = nullptr;
  bool overridePosition = false;
  float relativePosition = 0.0f;
  uint64_t pathIndex = 0;
};

class CVehicleGroup {
 public:
  explicit CVehicleGroup(const std::string& groupName) : name(groupName) {}

  // Stores the tuning tree and the prefix (base + "." + name) and links the
  // interval keys; before any vehicle or path is added.
  void BindIntervalTuning(TuningControl* tuningTree, const std::string& base);
  void AddVehicle(GeomObject* node);
  // Links the arc count key, which creates the arcs around the centre.
  void BindTuning(const std::string& pathName, Object* centre);
  void AddSplinePath(const std::string& pathName, Scene* scene, const std::string& markerPattern, bool looped);
  void AddPath(const std::shared_ptr<CVehiclePath>& path);
  void SetPathCount(float value, const std::string& pathName, Object* centre);
  void Update(Camera* camera, float dt);
  void AdvanceVehicle(CVehicle& vehicle);
  // Every vehicle's node and geometry descendants that have render parts.
  std::vector<GeomObject*> GetObjects();

  // A waiting time drawn from [intervalMin, intervalMax).
  double WaitingTime();

  std::string name;
  std::vector<std::shared_ptr<CVehicle>> vehicles;
  std::vector<std::shared_ptr<CVehiclePath>> paths;
  float intervalMin = 1.0f;
  float intervalMax = 1.0f;
  double time = 0.0;  // double: float sums stop growing after days
  float frameTime = 0.0f;
  TuningControl* tuning = nullptr;
  std::string prefix;

 private:
  Camera* m_pCamera = nullptr;
  // Arcs removed by a smaller count keep their tuning links alive.
  std::vector<std::shared_ptr<CVehiclePath>> m_RetiredArcs;
};

// The first group of that exact name, or null.
std::shared_ptr<CVehicleGroup> FindVehicleGroup(const std::vector<std::shared_ptr<CVehicleGroup>>& groups,
                                                const std::string& name);
