// What the tracking camera follows: a car of the road traffic or a vehicle
// on its path.
#pragma once

#include <memory>
#include <string>

#include "TrackingCamera.h"

class Car;
class CVehicle;

class CTrackingCameraCarTarget : public CTrackingCamera::Target {
 public:
  CTrackingCameraCarTarget(const std::shared_ptr<Car>& trackedCar, float skipStart, float skipEnd)
      : car(trackedCar), pathSkipStart(skipStart), pathSkipEnd(skipEnd) {}

  D3DXVECTOR3 GetPosition() override;
  // Also marks the car so that the collision watch keeps it on the road.
  void SetActive(bool value) override;
  bool IsSuitable() override;
  D3DXVECTOR3 GetDirection() override;
  void RegisterTuning(TuningControl* tuning, const std::string& prefix) override;
  bool IsLost() override;

  std::shared_ptr<Car> car;
  float pathSkipStart;
  float pathSkipEnd;
};

class CTrackingCameraVehicleTarget : public CTrackingCamera::Target {
 public:
  CTrackingCameraVehicleTarget(const std::shared_ptr<CVehicle>& trackedVehicle, float skipStart, float skipEnd)
      : vehicle(trackedVehicle), pathSkipStart(skipStart), pathSkipEnd(skipEnd) {}

  D3DXVECTOR3 GetPosition() override;
  bool IsSuitable() override;
  D3DXVECTOR3 GetDirection() override;
  void RegisterTuning(TuningControl* tuning, const std::string& prefix) override;
  bool IsLost() override;

  std::shared_ptr<CVehicle> vehicle;
  float pathSkipStart;
  float pathSkipEnd;
};

// The path-skip keys shared by both kinds of target.
void RegisterPathSkipTuning(TuningControl* tuning, const std::string& prefix, float* skipStart, float* skipEnd);
