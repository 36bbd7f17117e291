// Scene lights: a node carrying one Direct3D light, and the scene's set of
// lights that reaches the device's eight light slots.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "Object.h"

class DeviceStateManager;

class Light : public Object {
 public:
  explicit Light(const ScenePack::Light& record);

  int GetType() override { return kLight; }
  // Idle while disabled; otherwise follows the world matrix: position its
  // translation, direction its negated third row.
  void UpdateTransform(const D3DXMATRIX& parentWorld) override;

  D3DLIGHT9 m_Light;
  bool m_bEnabled = false;
  int m_nDeviceIndex = 0;
  IDirect3DDevice9* m_pDevice = nullptr;
  std::vector<std::string> m_ExcludedObjects;
  DeviceStateManager* m_pStateManager;
  float m_fShaderAttenuationSmoothness = 0.0f;
  float m_fShaderAttenuationRange = 0.0f;
};

class SceneLights {
 public:
  SceneLights();

  // Appends the light and renumbers: enabled lights count up from 0,
  // disabled ones get -1.
  void AddLight(Light* light);
  // Takes the light out and renumbers the rest.
  void RemoveLight(Light* light);
  // Switches every device light off, then sets and switches on the first
  // eight enabled lights.
  void Apply();

  std::vector<Light*> m_Lights;
  std::vector<Light*> m_ActiveLights;
  DeviceStateManager* m_pStateManager;

 private:
  void Renumber();
};
