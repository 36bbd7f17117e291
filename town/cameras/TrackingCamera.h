// A camera that now and then follows a boat or a car from behind and above.
#pragma once

#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "CameraControl.h"
#include "Timer.h"

class Camera;
class TuningControl;

class CTrackingCamera : public PellaborCameraControl::CustomCamera {
 public:
  // Something the camera can follow.
  class Target {
   public:
    virtual D3DXVECTOR3 GetPosition() = 0;
    virtual ~Target() = default;
    // Active targets run their clock from -duration up to 0.
    virtual void SetActive(bool value);
    virtual bool IsSuitable() = 0;
    virtual D3DXVECTOR3 GetDirection() = 0;
    virtual void RegisterTuning(TuningControl* tuning, const std::string& prefix);
    // The followed thing left its route (hidden or parked off the road).
    virtual bool IsLost() { return false; }

    // The point looked at and the camera position wanted, from the
    // target's position and direction.
    D3DXVECTOR3 LookPoint();
    D3DXVECTOR3 DesiredPosition();
    // A shot length between durationMin and durationMax from rand().
    float DrawDuration();
    // The clock has not reached 0 yet.
    bool TimeLeft();

    bool isActive = false;
    CLocalTimer timer;
    float durationMin = 10.0f;
    float durationMax = 15.0f;
    float duration = 0.0f;
    float displacementBack = 5.0f;
    float displacementSide = 1.0f;
    float displacementUp = 0.5f;
    float targetOffsetX = 0.0f;
    float targetOffsetY = 0.0f;
    float targetOffsetZ = 0.0f;
  };

  explicit CTrackingCamera(Camera* cameraNode);

  Camera* GetCamera() override { return camera; }
  bool Start() override;
  bool IsActive() override { return active; }
  float GetDuration() override { return target ? target->duration : 0.0f; }

  std::shared_ptr<Target> ChooseTarget(const std::vector<std::shared_ptr<Target>>& list);
  void SetTarget(const std::shared_ptr<Target>& t);
  void Update();
  void RegisterTuning(TuningControl* tuning, const std::string& prefix);

  Camera* camera;
  std::shared_ptr<Target> target;
  std::vector<std::shared_ptr<Target>> highPriorityTargets;
  std::vector<std::shared_ptr<Target>> lowPriorityTargets;
  D3DXVECTOR3 lookPoint = D3DXVECTOR3(0, 0, 0);
  float fovDegrees = 90.0f;
  float positionFactor = 0.03f;
  float targetFactor = 0.1f;
  bool active = false;
  int highPriorityProbability = 75;
  CLocalTimer timer;
};
