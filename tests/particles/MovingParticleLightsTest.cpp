// Bulbs on moving carriers: groups per group name and carrier, markers gone.
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Log.h>
#include <Material.h>
#include <MovingParticleLights.h>
#include <Scene.h>
#include <TuningControl.h>

#include <Engine/EffectManager.h>

#include "SceneTestSupport.h"

namespace {

// Builds small trees of named marker objects, lets a moving light system read the scene, and
// checks what comes out. Init turns markers into lights grouped by light name and carrier, with
// positions in the carrier's frame, and takes the used markers out of the scene. The fixture holds
// the scene, the tuning control and the system, so a test adds its objects first, then runs Init,
// then looks at the groups, the log and what is left in the scene.
class MovingParticleLightsTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    EffectManager::Destroy();
    scene_.reset(new Scene(device_));
  }
  // The system goes before the scene because its groups hold plain pointers to carriers there. The
  // buffer managers follow once no group is left.
  void TearDown() override {
    system_.reset();
    scene_.reset();
    CIndexBufferManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SoftwareDeviceTest::TearDown();
  }
  // A null parent leaves the object without a carrier above it; the scene gets it either way.
  GeomObject* Add(const std::string& name, Object* parent, float x = 0, float y = 0, float z = 0) {
    auto* object = new GeomObject(name);
    D3DXMatrixTranslation(&object->m_Local, x, y, z);
    if (parent) parent->AddChild(object);
    scene_->AddObject(object);
    return object;
  }

  std::unique_ptr<Scene> scene_;
  std::unique_ptr<CMovingParticleLightsSystem> system_;
  TuningControl tuning_;
};

TEST_F(MovingParticleLightsTest, GroupsPerCarrierShareTheirKeysAndTheMarkersGo) {
  GeomObject* train = Add("Train_01", nullptr);
  GeomObject* wagon = Add("Train_02", nullptr);
  GeomObject* body = Add("Body_01", train, 0, 0, 1);
  GeomObject* roof = Add("Roof_02", wagon, 10, 0, 0);
  Add("Instance1#Light#Light near", body, 1, 0, 0);
  Add("Instance2#Light#Light_near", body, 2, 0, 0);
  Add("Instance3#Light#Light_near", roof, 3, 0, 0);
  Add("Instance4#Light", body, 4, 0, 0);
  Add("Instance5#Light#Light_near", nullptr, 5, 0, 0);  // under the root only
  // Marks the end of the log so that the searches below see only what Init writes.
  const size_t start = MainLog->GetText().size();
  system_.reset(new CMovingParticleLightsSystem);
  system_->Init("Vehicles.Train.Lights", &tuning_, scene_.get());
  const std::string log = MainLog->GetText().substr(start);
  EXPECT_NE(std::string::npos, log.find(" total number of particle lights: 3\n")) << log;
  EXPECT_NE(std::string::npos, log.find("\"Instance5#Light#Light_near\"")) << log;
  ASSERT_EQ(2u, system_->m_Groups.size());
  // The key is light name, bar, carrier name. "Light near" and "Light_near" meet here because the
  // space becomes an underscore.
  CParticleLights* first = system_->m_Groups.at("Light_near|Train_01").get();
  CParticleLights* second = system_->m_Groups.at("Light_near|Train_02").get();
  EXPECT_EQ(train, first->m_pCarrier);
  EXPECT_EQ(wagon, second->m_pCarrier);
  EXPECT_EQ("Vehicles.Train.Lights.Light_near", first->m_Prefix);
  EXPECT_EQ(first->m_Prefix, second->m_Prefix);
  // Positions in the carrier's frame: marker local times parent local.
  ASSERT_EQ(2u, first->m_Lights.size());
  // Marker (1, 0, 0) under a body at (0, 0, 1) gives (1, 0, 1).
  EXPECT_EQ(1.0f, first->m_Lights[0].position.x);
  EXPECT_EQ(1.0f, first->m_Lights[0].position.z);
  EXPECT_EQ(1.0f, first->m_Lights[0].normal.z);
  ASSERT_EQ(1u, second->m_Lights.size());
  // The marker's 3 plus the roof's 10.
  EXPECT_EQ(13.0f, second->m_Lights[0].position.x);
  EXPECT_EQ("ParticleLights", first->m_pMaterial->m_Effect.m_EffectNameTemplate);
  for (const char* gone : {"Instance1#Light#Light near", "Instance2#Light#Light_near", "Instance3#Light#Light_near"})
    EXPECT_EQ(nullptr, scene_->GetObject(gone, 3)) << gone;
  // The body had three markers; the two that became lights are gone.
  ASSERT_EQ(1u, body->m_Children.size());  // the two-field marker
  EXPECT_FALSE(roof->m_bHasChildren);
  // The two-field marker and the one without a carrier stay.
  EXPECT_NE(nullptr, scene_->GetObject("Instance4#Light", 3));
  EXPECT_NE(nullptr, scene_->GetObject("Instance5#Light#Light_near", 3));
}

TEST_F(MovingParticleLightsTest, ASceneWithoutMarkersGivesAnEmptySystem) {
  Add("Train_01", nullptr);
  const size_t start = MainLog->GetText().size();
  system_.reset(new CMovingParticleLightsSystem);
  system_->Init("Vehicles.Train.Lights", &tuning_, scene_.get());
  EXPECT_TRUE(system_->m_Groups.empty());
  EXPECT_NE(std::string::npos, MainLog->GetText().find(" total number of particle lights: 0\n", start));
}

}  // namespace
