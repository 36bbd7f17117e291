/*
 * Turns light records of the scene pack into Direct3D 9 lights and hands the enabled ones to the
 * device. The Light constructor fills a D3DLIGHT9, UpdateTransform refreshes its position and
 * direction from the world matrix, and SceneLights::Apply uploads it. Apply also updates the light
 * slots cached in the shared state manager and registers itself there as the current set, through
 * which material effects find the active lights.
 */
#include "Light.h"

#include <algorithm>
#include <cstring>

#include "DeviceStateManager.h"

namespace {

D3DCOLORVALUE Colour(const ScenePack::Color& c) { return {c.r(), c.g(), c.b(), c.a()}; }

}  // namespace

Light::Light(const ScenePack::Light& record)
    : Object(record.object()), m_pStateManager(DeviceStateManager::Instance()) {
  std::memset(&m_Light, 0, sizeof(m_Light));
  m_Light.Diffuse = Colour(record.diffuse());
  m_Light.Specular = Colour(record.specular());
  m_Light.Ambient = Colour(record.ambient());
  // A spot light sets its cone fields, then falls through to the attenuation and range it shares
  // with a point light; the type is tested again there because both kinds reach that line. A
  // directional light keeps zeros in all of these.
  switch (record.type()) {
    case ScenePack::Light::SPOT:
      m_Light.Falloff = record.falloff();
      m_Light.Theta = record.theta();
      m_Light.Phi = record.phi();
      [[fallthrough]];
    case ScenePack::Light::POINT:
      m_Light.Type = record.type() == ScenePack::Light::SPOT ? D3DLIGHT_SPOT : D3DLIGHT_POINT;
      m_Light.Attenuation0 = record.attenconst();
      m_Light.Attenuation1 = record.attenlinear();
      m_Light.Attenuation2 = record.attenquad();
      m_Light.Range = record.range();
      m_fShaderAttenuationRange = record.range();
      break;
    case ScenePack::Light::DIRECTIONAL:
      m_Light.Type = D3DLIGHT_DIRECTIONAL;
      break;
  }
  for (const std::string& name : record.excludedobject()) m_ExcludedObjects.push_back(name);
}

void Light::UpdateTransform(const D3DXMATRIX& parentWorld) {
  if (!m_bEnabled) return;
  Object::UpdateTransform(parentWorld);
  m_Light.Position = {m_World._41, m_World._42, m_World._43};
  m_Light.Direction = {-m_World._31, -m_World._32, -m_World._33};
}

SceneLights::SceneLights() : m_pStateManager(DeviceStateManager::Instance()) {}

void SceneLights::AddLight(Light* light) {
  m_Lights.push_back(light);
  Renumber();
}

void SceneLights::RemoveLight(Light* light) {
  m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), light), m_Lights.end());
  m_ActiveLights.erase(std::remove(m_ActiveLights.begin(), m_ActiveLights.end(), light), m_ActiveLights.end());
  Renumber();
}

void SceneLights::Renumber() {
  int counter = 0;
  // Enabled, disabled, enabled gives 0, -1, 1.
  for (Light* each : m_Lights) each->m_nDeviceIndex = each->m_bEnabled ? counter++ : -1;
}

void SceneLights::Apply() {
  DeviceStateManager* manager = m_pStateManager;
  IDirect3DDevice9* device = manager->m_pDevice;
  manager->m_pCurrentSceneLights = this;
  for (DWORD i = 0; i < 8; ++i) {
    // The cached flag and count change only when the device accepts the call, so they keep
    // mirroring the device.
    if (manager->m_Lights[i].enabled && SUCCEEDED(device->LightEnable(i, FALSE))) {
      manager->m_Lights[i].enabled = FALSE;
      --manager->m_nEnabledLights;
    }
  }
  m_ActiveLights.clear();

  DWORD i = 0;
  for (Light* light : m_Lights) {
    if (!light->m_bEnabled) continue;
    light->m_nDeviceIndex = static_cast<int>(i);
    const D3DXVECTOR3* position = light->GetPosition();
    light->m_Light.Position = {position->x, position->y, position->z};
    if (SUCCEEDED(device->SetLight(i, &light->m_Light))) manager->m_Lights[i].light = light->m_Light;
    if (!manager->m_Lights[i].enabled && SUCCEEDED(device->LightEnable(i, TRUE))) {
      manager->m_Lights[i].enabled = TRUE;
      ++manager->m_nEnabledLights;
    }
    m_ActiveLights.push_back(light);
    // Stops before i can leave the eight slots; enabled lights further on keep the index Renumber
    // gave them.
    if (i == 7) break;
    ++i;
  }
}
