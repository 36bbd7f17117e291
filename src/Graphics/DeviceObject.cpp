/*
 * Registers each device object with the state manager on construction and removes it on
 * destruction.
 */
#include "DeviceObject.h"

#include "DeviceStateManager.h"

CDeviceObject::CDeviceObject() { DeviceStateManager::Instance()->m_DeviceObjects.push_back(this); }

CDeviceObject::~CDeviceObject() {
  DeviceStateManager::Instance()->m_DeviceObjects.remove_if([this](CDeviceObject* o) { return o == this; });
}
