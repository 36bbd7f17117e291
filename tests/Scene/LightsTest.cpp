/*
 * Checks lights on their way from a pack record to the device: the Direct3D structure filled from
 * the record, the slots that SceneLights hands out, and the position and direction taken from the
 * node's transform. Tests of the slots add lights to a set, call Apply and read both the device
 * and the state manager. An x position serves as a tag that tells which light ended up in which
 * slot.
 */
#include <DeviceStateManager.h>
#include <Light.h>

#include "SceneTestSupport.h"

namespace {

class LightsTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
  }

  // The fixture owns the lights through unique_ptr, so the raw pointers held by a test or a
  // SceneLights stay valid when the vector grows. The x goes straight into the world matrix,
  // without an UpdateTransform.
  Light* Make(const std::string& name, bool enabled, float x = 0) {
    lights_.emplace_back(new Light(LightRecord(name, ScenePack::Light::POINT)));
    Light* light = lights_.back().get();
    light->m_bEnabled = enabled;
    light->m_World._41 = x;
    return light;
  }

  // What the device holds for one light slot.
  bool DeviceLight(DWORD index, D3DLIGHT9* light) {
    // Starting from FALSE makes a slot whose query fails count as off.
    BOOL on = FALSE;
    device_->GetLightEnable(index, &on);
    device_->GetLight(index, light);
    return on != FALSE;
  }

  std::vector<std::unique_ptr<Light>> lights_;
};

TEST_F(LightsTest, RecordTypesFillTheDirect3DLight) {
  Light point(LightRecord("p", ScenePack::Light::POINT));
  EXPECT_EQ(D3DLIGHT_POINT, point.m_Light.Type);
  EXPECT_EQ(50.0f, point.m_Light.Range);
  EXPECT_EQ(0.1f, point.m_Light.Attenuation1);
  // Cone angles matter only to spot lights, so a point light keeps 0 here.
  EXPECT_EQ(0.0f, point.m_Light.Theta);
  EXPECT_EQ(50.0f, point.m_fShaderAttenuationRange);
  EXPECT_EQ(1, point.GetType());
  EXPECT_FALSE(point.m_bEnabled);
  EXPECT_EQ((std::vector<std::string>{"House"}), point.m_ExcludedObjects);

  Light spot(LightRecord("s", ScenePack::Light::SPOT));
  EXPECT_EQ(D3DLIGHT_SPOT, spot.m_Light.Type);
  EXPECT_EQ(0.3f, spot.m_Light.Theta);
  EXPECT_EQ(0.6f, spot.m_Light.Phi);
  EXPECT_EQ(2.0f, spot.m_Light.Falloff);
  EXPECT_EQ(0.01f, spot.m_Light.Attenuation2);

  Light sun(LightRecord("d", ScenePack::Light::DIRECTIONAL));
  EXPECT_EQ(D3DLIGHT_DIRECTIONAL, sun.m_Light.Type);
  EXPECT_EQ(0.0f, sun.m_Light.Range);
  EXPECT_EQ(0.0f, sun.m_fShaderAttenuationRange);
  EXPECT_EQ(0.25f, sun.m_Light.Diffuse.g);
}

TEST_F(LightsTest, EnabledLightsAreNumberedAndApplied) {
  SceneLights set;
  Light* a = Make("A", true, 1);
  Light* b = Make("B", false, 2);
  Light* c = Make("C", true, 3);
  for (Light* light : {a, b, c}) set.AddLight(light);
  // AddLight already numbers the lights, before any Apply. The disabled B gets -1 and leaves no
  // gap, so C follows A with 1.
  EXPECT_EQ(0, a->m_nDeviceIndex);
  EXPECT_EQ(-1, b->m_nDeviceIndex);
  EXPECT_EQ(1, c->m_nDeviceIndex);

  set.Apply();
  D3DLIGHT9 light;
  ASSERT_TRUE(DeviceLight(0, &light));
  EXPECT_EQ(1.0f, light.Position.x);
  ASSERT_TRUE(DeviceLight(1, &light));
  EXPECT_EQ(3.0f, light.Position.x);
  EXPECT_FALSE(DeviceLight(2, &light));
  DeviceStateManager* manager = DeviceStateManager::Instance();
  EXPECT_EQ(2, manager->m_nEnabledLights);
  EXPECT_EQ(&set, manager->m_pCurrentSceneLights);
  EXPECT_EQ(3.0f, manager->m_Lights[1].light.Position.x);
  // The outer parentheses keep the comma in {a, c} from splitting the macro's arguments.
  EXPECT_EQ((std::vector<Light*>{a, c}), set.m_ActiveLights);

  // Disabling A moves C to slot 0 and switches slot 1 off.
  a->m_bEnabled = false;
  // The device keeps a light on until told otherwise, so with one light fewer Apply must also
  // switch off the slot that is no longer used.
  set.Apply();
  ASSERT_TRUE(DeviceLight(0, &light));
  EXPECT_EQ(3.0f, light.Position.x);
  EXPECT_FALSE(DeviceLight(1, &light));
  EXPECT_EQ(1, manager->m_nEnabledLights);
}

TEST_F(LightsTest, OnlyEightLightsReachTheDevice) {
  SceneLights set;
  for (int i = 0; i < 9; ++i) set.AddLight(Make("L" + std::to_string(i), true, static_cast<float>(i)));
  // A marker value: if Apply gave the ninth light an index, the 42 would be gone.
  lights_[8]->m_nDeviceIndex = 42;
  set.Apply();
  D3DLIGHT9 light;
  for (DWORD i = 0; i < 8; ++i) {
    ASSERT_TRUE(DeviceLight(i, &light));
    EXPECT_EQ(static_cast<float>(i), light.Position.x);
  }
  EXPECT_EQ(42, lights_[8]->m_nDeviceIndex);
  EXPECT_EQ(8u, set.m_ActiveLights.size());
  EXPECT_EQ(8, DeviceStateManager::Instance()->m_nEnabledLights);
}

TEST_F(LightsTest, NodeWithLocalZUpShinesDown) {
  Light* light = Make("L", true);
  // The rotation fills the whole matrix, so the height in _42 has to be set after it. The light
  // shines against its local z, hence the expected direction (0, -1, 0).
  D3DXMatrixRotationX(&light->m_Local, -D3DX_PI / 2);  // local Z -> world +Y
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  light->m_Local._42 = 10.0f;
  light->UpdateTransform(identity);
  EXPECT_NEAR(0.0f, light->m_Light.Direction.x, 1e-6);
  EXPECT_NEAR(-1.0f, light->m_Light.Direction.y, 1e-6);
  EXPECT_NEAR(0.0f, light->m_Light.Direction.z, 1e-6);
  EXPECT_EQ(10.0f, light->m_Light.Position.y);
}

TEST_F(LightsTest, DisabledLightDoesNotFollowItsAnimation) {
  ScenePack::Light record = LightRecord("moving", ScenePack::Light::POINT);
  *record.mutable_object() = Record("moving", {0, 40, 80});
  Light light(record);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  light.StartMatrixAnimation(0, 80, 0.0f, 1.0f, -1, false, false);
  // While the light is disabled, UpdateTransform must leave its position at 0 even though the
  // clock has moved.
  Advance(0.04);
  light.UpdateTransform(identity);
  EXPECT_EQ(0.0f, light.m_World._41);
  EXPECT_EQ(0.0f, light.m_Light.Position.x);
  light.m_bEnabled = true;
  // Animation time is not held back by the disabled period: 0.04 + 0.02 s puts the light at 60,
  // halfway between the keys at 40 and 80.
  Advance(0.02);
  light.UpdateTransform(identity);
  EXPECT_NEAR(1.5f, light.m_Light.Position.x, 1e-4);
}

}  // namespace
