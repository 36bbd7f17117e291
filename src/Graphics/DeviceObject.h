// Base of every object that holds resources lost with the device: listed
// with the device-state manager for its lifetime, told before each reset.
#pragma once

class CDeviceObject {
 public:
  CDeviceObject();
  virtual ~CDeviceObject();
  CDeviceObject(const CDeviceObject&) = delete;
  CDeviceObject& operator=(const CDeviceObject&) = delete;

  // Releases every resource that does not survive a device reset.
  virtual void OnLostDevice() = 0;
};
