// The camera director: plays the town's animated cameras as shots, chosen
// from camera groups under succession rules, with fades between them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "RandomSelector.h"
#include "Timer.h"

class Camera;
class TuningControl;

// One shot: an animated camera node and how to play it.
struct CameraInfo {
  enum Kind { Normal = 0, Static = 1, Cycled = 2, Reversive = 3 };

  Camera* camera = nullptr;  // not owned
  float speed = 0.0f;        // playback speed so that one pass takes duration
  float duration = 0.0f;     // seconds at speed factor 1
  int group = 0;             // from 1, as written in the camera's name
  int shownCount = 0;
  int kind = Normal;
  bool forward = true;  // preferred direction of a Reversive shot
};

typedef CRandomSelector<std::shared_ptr<CameraInfo>> CameraGroup;
typedef CRandomSelector<std::shared_ptr<CameraGroup>> CameraGroupSelector;

class CameraControl {
 public:
  CameraControl();

  virtual std::shared_ptr<CameraGroupSelector> GetCurrentGroup();
  virtual std::shared_ptr<CameraGroup> SelectNextGroup();
  virtual std::shared_ptr<CameraInfo> SelectNextCamera();
  virtual ~CameraControl() = default;
  // Reads "CameraSelector.InitialCameraGroup" and links the run limits; the
  // links are added on the first call only, later calls re-read the group.
  virtual void RegisterTuning(TuningControl& tuning);
  // The camera of the current shot; starts the next shot when it is over.
  virtual Camera* Update();
  // Plays every shot in the order added, each for its duration.
  virtual Camera* UpdateCycled();
  // Brightness of the picture in [0, 1]: fades in and out at the shot's ends.
  virtual float GetFadeFactor();

  void AddCamera(const CameraInfo& info);
  // Global speed of all shots; the running shot keeps its elapsed fraction.
  void SetSpeed(float factor);
  // Duration and node speed of the running shot from its info and the speed
  // factor.
  void ApplyCurrentShotSpeed();

  std::vector<std::shared_ptr<CameraGroupSelector>> groupSelectors;  // [0] Static, [1] the others
  std::vector<std::shared_ptr<CameraInfo>> cameras;
  std::map<int, std::set<int>> blockedSuccessors;  // 0-based
  std::shared_ptr<CameraInfo> current;
  CLocalTimer shotTimer;
  float shotDuration = 0.0f;
  int shotCount = 0;
  float fadeTime = 1.0f;
  float speedFactor = 1.0f;
  int selectorTurn = 1;
  int currentGroup = -1;
  CRandomSelector<int> startGroups{0};
  int run = 0;
  int minForwards = 0;
  int maxForwards = 3;
  int minBackwards = 0;
  int maxBackwards = 2;

 protected:
  // Freezes the running flight in place.
  void StopCurrentCamera();
  // Starts the current shot's flight by its kind.
  void StartCurrentShot();

 private:
  bool m_bTuningLinked = false;
};

// After any listed group (from 1) none of the other listed groups may follow;
// numbers below 1 name no group.
void ApplyCameraGroupExclusions(CameraControl& director, const std::vector<int>& groups);

// The town's director: picks one shot ahead, fades only into the fade
// groups and now and then inserts a custom shot.
class PellaborCameraControl : public CameraControl {
 public:
  // A camera that shows something of its own choosing (the tracking camera).
  class CustomCamera {
   public:
    virtual ~CustomCamera() = default;
    virtual Camera* GetCamera() = 0;
    // True when it found something to show.
    virtual bool Start() = 0;
    virtual bool IsActive() = 0;
    virtual float GetDuration() = 0;
  };

  std::shared_ptr<CameraInfo> SelectNextCamera() override;
  ~PellaborCameraControl() override;
  Camera* Update() override;
  float GetFadeFactor() override;

  std::shared_ptr<CameraInfo> next;
  std::set<int> fadeGroups;  // from 1
  uint64_t ownCuts = 0;
  uint64_t nextCustomShot = UINT64_MAX;
  uint64_t intervalMin = 0;
  uint64_t intervalMax = 0;
  bool customPending = false;
  bool customActive = false;
  bool forceCustom = false;
  bool fadeThisCut = false;
  std::shared_ptr<CustomCamera> customCamera;
};
