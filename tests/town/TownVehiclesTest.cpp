// The town's vehicles on paths, helicopters, train and tracking camera.
#include <algorithm>
#include <cmath>

#include "Car.h"
#include "MovingParticleLights.h"
#include "TrackingTargets.h"
#include "Material.h"
#include "Mesh.h"
#include "SoundObject.h"
#include "SampleTownSupport.h"
#include "WaterParticles.h"

namespace TownTest {
namespace {

class TownVehicles : public SampleTownFixture {
 protected:
  static std::string Template(GeomObject* object) {
    return object->m_Meshes[0]->GetMaterial()->m_Effect.m_EffectNameTemplate;
  }
  static bool InQueue(RenderQueue& queue, GeomObject* object) {
    return std::any_of(queue.begin(), queue.end(), [object](RenderQueueObjectPart* part) {
      auto* geometry = dynamic_cast<GeomObjectPart*>(part);
      return geometry && geometry->m_pOwner == object;
    });
  }
  void TearDown() override {
    SmokeCamera = nullptr;
    SampleTownFixture::TearDown();
  }
};

TEST_F(TownVehicles, SampleTownBuildsItsGroupsAndWarmsThemUpSilently) {
  TownApp& app = LoadSampleTown();
  std::vector<std::string> names;
  for (auto& group : app.m_VehicleGroups) names.push_back(group->name);
  EXPECT_EQ((std::vector<std::string>{"Liner", "Yachts", "Boat", "Plane"}), names);
  ASSERT_EQ(4u, app.m_VehicleGroups.size());
  // Every group stepped the same whole number of seconds, 500 to 2000.
  const double warmUp = app.m_VehicleGroups[0]->time;
  EXPECT_GE(warmUp, 500.0);
  EXPECT_LE(warmUp, 2000.0);
  EXPECT_EQ(std::floor(warmUp), warmUp);
  for (auto& group : app.m_VehicleGroups) {
    EXPECT_EQ(warmUp, group->time) << group->name;
    for (auto& vehicle : group->vehicles) {
      EXPECT_TRUE(vehicle->soundEnabled);
      if (vehicle->sound) {
        EXPECT_FALSE(vehicle->sound->IsPlaying()) << group->name;
      }
    }
  }
  // The arcs from the tuning file, the boat's and the plane's splines.
  EXPECT_EQ(5u, app.m_VehicleGroups[0]->paths.size());
  EXPECT_EQ(4u, app.m_VehicleGroups[1]->paths.size());
  EXPECT_EQ(2u, app.m_VehicleGroups[1]->vehicles.size());
  ASSERT_EQ(1u, app.m_VehicleGroups[3]->paths.size());
  EXPECT_TRUE(app.m_VehicleGroups[3]->paths[0]->looped);
  EXPECT_FALSE(app.m_VehicleGroups[2]->paths[0]->looped);
  EXPECT_GT(app.m_VehicleGroups[2]->paths[0]->GetLength(), 100.0f);
  // The liner shares one sound that plays once a run.
  EXPECT_FALSE(app.m_VehicleGroups[0]->vehicles[0]->loopSound);
  EXPECT_TRUE(app.m_VehicleGroups[3]->vehicles[0]->loopSound);
  EXPECT_EQ(app.m_VehicleGroups[0]->vehicles[0]->node, app.m_LinerSounds[0]->m_pObject);

  // Glass and sails keep their effect; the rest takes the point-light
  // effects. The sample boats share their hull material, which the motor
  // boat then makes a depth-shadow receiver.
  EXPECT_EQ(Template(Geom("Boat01")), Template(Geom("Liner01")));
  EXPECT_EQ("PointLight.*", Template(Geom("Plane_01")));
  EXPECT_NE("PointLight.*", Template(Geom("Yacht01_sails")));
  EXPECT_NE("PointLight.*", Template(Geom("Boat01_glass")));
  EXPECT_FALSE(Geom("Liner01")->m_bAmbientEnabled);

  // The helicopter first shown faces a heading of its own, standing on its place.
  GeomObject* helicopter = Geom("Dummy_helicopter_01");
  ASSERT_NE(nullptr, helicopter);
  const D3DXMATRIX& m = helicopter->m_Local;
  EXPECT_FLOAT_EQ(0.0f, m._41);
  EXPECT_FLOAT_EQ(0.0f, m._42);
  EXPECT_FLOAT_EQ(1.0f, m._33);
  EXPECT_NEAR(1.0f, m._11 * m._11 + m._12 * m._12, 1e-5f);
  EXPECT_EQ("DiffuseBump", Template(Geom("Helicopter_01_body")));
  // Each template finds its effect: the helicopter's glass, with an
  // environment map, its own; the boats' shared hull its receiver.
  EXPECT_EQ("DiffuseBump", Template(Geom("Helicopter_01_glass")));
  EXPECT_EQ("DiffuseBump", Geom("Helicopter_01_glass")->m_Meshes[0]->GetMaterial()->m_Effect.m_Name);
  EXPECT_EQ("ProjectionDepthShadows_PointLight_Diffuse", Geom("Liner01")->m_Meshes[0]->GetMaterial()->m_Effect.m_Name);
  for (const char* text : {"suitable effect \"PointLight.*\"", "suitable effect \"BlobShadow\"",
                           "Helicopter_01: FAILED to find suitable effect",
                           "Helicopter_glass_01: FAILED to find suitable effect",
                           "Boat_hull_01: FAILED to find suitable effect"})
    EXPECT_FALSE(Logged(text)) << text;

  // A few frames: the groups and the train move on.
  for (int i = 0; i < 5; ++i) Frame(app);
  EXPECT_NEAR(warmUp + 5.0 / 60.0, app.m_VehicleGroups[0]->time, 1e-6);
}

TEST_F(TownVehicles, SampleTrainIsBuiltAndHookedIn) {
  TownApp& app = LoadSampleTown();
  ASSERT_TRUE(app.m_pTrain);
  EXPECT_EQ(2u, app.m_pTrain->carriages.size());
  GeomObject* shadow = Geom("Loco_01_01_shadow_01");
  ASSERT_NE(nullptr, shadow);
  EXPECT_TRUE(InQueue(app.m_TrainQueue, shadow));
  EXPECT_FALSE(InQueue(app.m_pMainScene->GetRenderQueue(), shadow));
  EXPECT_FALSE(InQueue(app.m_TrainQueue, Geom("Loco_01_01")));
  EXPECT_EQ("BlobShadow", Template(shadow));
  EXPECT_TRUE(shadow->m_bDepthBiasSet);
  // The tuning file's distances stay; the train's run values come from it.
  EXPECT_FLOAT_EQ(1000000.0f, *app.m_Tuning.Get("Sounds.Train.MaxDist", 0.0f));
  EXPECT_FLOAT_EQ(3.1f, app.m_pTrain->maxSpeed);
  EXPECT_EQ(2u, app.m_pTrain->horns.items.size());
  // The first frame starts the first run.
  Frame(app);
  EXPECT_FALSE(app.m_pTrain->firstRun);
  EXPECT_NE(CTrain::Waiting, app.m_pTrain->state);
  // The train lights were set up from the locomotive's markers.
  ASSERT_TRUE(app.m_pTrainLights);
  EXPECT_FALSE(app.m_pTrainLights->m_Groups.empty());
}

TEST_F(TownVehicles, BoatsHelicopterAndTrainCastDepthShadows) {
  TownApp& app = LoadSampleTown();
  ASSERT_TRUE(app.m_bDepthShadows);
  // The units' casters are dropped at the end of loading; the landscape's
  // depth reaches the units' system.
  EXPECT_TRUE(app.m_UnitDepthShadows.m_DynamicCasters.empty());
  struct Case {
    const char* name;
    bool casts, receives;
  } cases[] = {
      {"Boat01", true, true},       {"Helicopter_01_body", true, false},   {"Loco_01_01", true, true},
      {"Plane_01", false, false},   {"Loco_01_01_shadow_01", true, false}, {"bb2_Loco_01_01_Halo_front_01", false, false},
  };
  for (const Case& c : cases) {
    GeomObject* object = Geom(c.name);
    ASSERT_NE(nullptr, object) << c.name;
    EXPECT_EQ(c.casts, InQueue(app.m_LandscapeDepthShadows.m_DynamicCasters, object)) << c.name;
    if (object->m_Meshes.empty()) continue;
    EXPECT_EQ(c.receives, Template(object).compare(0, 23, "ProjectionDepthShadows_") == 0) << c.name;
  }
  // A blob shadow keeps its own effect.
  EXPECT_EQ("BlobShadow", Template(Geom("Loco_01_01_shadow_01")));
}

TEST_F(TownVehicles, TheBoatTrailsAWakeFromEachEmitterUpToTheFirstGap) {
  ScenePack::Scene pack;
  AddNodeAt(pack, "Boats_center_01", 0, 0, 0);
  AddNodeAt(pack, "Dummy_Boat_01", 10, 0, 0);
  for (int i = 1; i <= 3; ++i) AddNodeAt(pack, FormatString("Instance%03d#Boat_path_01", i), 50.0f * i, 0, 0);
  for (int i : {1, 2, 4}) AddNodeAt(pack, FormatString("Boat_emitter_%02d", i), -3, 0, 0, "Dummy_Boat_01");
  WritePack("Vehicles_add.SSS", pack);
  // The last quality is the default of a capable device.
  for (int quality : {0, 4}) {
    SCOPED_TRACE(quality);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "GraphicsQuality",
                       FormatString("2: %d", quality), true);
    tuningValues_ = {{"Vehicles.Boat.WaterParticles.ThreadedUpdate", 0.0f}};
    TownApp& app = Load();
    std::vector<CWaterParticleSystem*> wakes;
    for (auto& system : app.m_WaterParticleSystems)
      if (system->m_Name == "Vehicles.Boat.WaterParticles") wakes.push_back(system.get());
    ASSERT_EQ(2u, wakes.size());
    EXPECT_EQ(Geom("Boat_emitter_01"), wakes[0]->m_Emitter.m_pObject);
    EXPECT_EQ(Geom("Boat_emitter_02"), wakes[1]->m_Emitter.m_pObject);
    EXPECT_NE(nullptr, app.m_pWaterParticleTexture);
    EXPECT_EQ(1.0f, *app.m_Tuning.Get("Vehicles.Boat.WaterParticles.ThreadedUpdate", 0.0f));
    for (CWaterParticleSystem* wake : wakes) {
      EXPECT_EQ(app.m_pWaterParticleTexture.Get(), wake->m_Renderer.m_pTexture);
      // The system keys sit one level up, under "Vehicles.Boat.": without a
      // value there the wakes step on the main thread.
      EXPECT_FALSE(wake->m_bThreadedUpdate);
      EXPECT_FLOAT_EQ(5.0f - quality, wake->m_Options.m_fAppearTimeMultiplier);
      // Fifty seconds of 0.01 s steps before the first frame.
      EXPECT_NEAR(5000.0, static_cast<double>(wake->m_pList->StepCount()), 50.0);
      EXPECT_FALSE(wake->UpdateThreadRunning());
    }
  }
}

// The town's own textures and cubes, after its frames, are given back when
// it closes: the test's reference is the last one, and nothing holds the device.
TEST_F(TownVehicles, ClosingTheTownAfterItsFramesGivesBackWhatItHeld) {
  TownApp& app = LoadSampleTown();
  IDirect3DDevice9* device = app.m_pd3dDevice;
  ASSERT_NE(nullptr, device);
  for (int frame = 0; frame < 3; ++frame) {
    GetGlobalTimer()->Update();
    device->BeginScene();
    app.UpdateAndRender();
    device->EndScene();
  }
  std::vector<IDirect3DBaseTexture9*> held = {app.m_pBumpTexture.Get(), app.m_pWaterfallEnvironment.Get(),
                                              app.m_pGlassEnvironment.Get(), app.m_pWaterParticleTexture.Get()};
  for (const ComHolder<IDirect3DTexture9>& snow : app.m_SnowTextures) held.push_back(snow.Get());
  if (app.m_pTrain) held.push_back(app.m_pTrain->smokeTexture.Get());
  held.erase(std::remove(held.begin(), held.end(), nullptr), held.end());
  ASSERT_GE(held.size(), 4u);
  for (IDirect3DBaseTexture9* texture : held) texture->AddRef();
  device->AddRef();
  app_.reset();
  for (IDirect3DBaseTexture9* texture : held) EXPECT_EQ(0u, texture->Release());
  EXPECT_EQ(0u, device->Release());
}

TEST_F(TownVehicles, TheFrameDrawsTheTrainSmokeWithTheSceneCamera) {
  TownApp& app = LoadSampleTown();
  ASSERT_TRUE(app.m_pTrain);
  ASSERT_EQ(2u, app.m_pTrain->smokeSystems.size());
  GetGlobalTimer()->Update();
  app.m_pd3dDevice->BeginScene();
  app.UpdateAndRender();
  app.m_pd3dDevice->EndScene();
  Camera* camera = app.m_pMainScene->GetCurrentCamera();
  ASSERT_NE(nullptr, camera);
  EXPECT_EQ(camera, SmokeCamera);
  for (auto& entry : app.m_pTrain->smokeSystems) {
    EXPECT_EQ(camera, entry.system->m_Renderer.m_pCamera);
    EXPECT_FALSE(entry.system->m_Particles.empty());
  }
}

TEST_F(TownVehicles, TrackingCameraFollowsBoatsAndCarsButNoBus) {
  TownApp& app = LoadSampleTown();
  ASSERT_TRUE(app.m_pTrackingCamera);
  EXPECT_EQ(app.m_pTrackingCamera, app.m_Director.customCamera);
  EXPECT_EQ("Camera_tracking", app.m_pTrackingCamera->GetCamera()->GetName());
  EXPECT_EQ(80, app.m_pTrackingCamera->highPriorityProbability);
  EXPECT_EQ(1u, app.m_pTrackingCamera->highPriorityTargets.size());
  size_t buses = 0;
  for (auto& car : app.m_CarSystem.cars)
    if (car->body && car->body->GetName().find("Bus") != std::string::npos) ++buses;
  EXPECT_EQ(app.m_CarSystem.cars.size() - buses, app.m_pTrackingCamera->lowPriorityTargets.size());
  for (auto& target : app.m_pTrackingCamera->lowPriorityTargets) {
    auto* car = static_cast<CTrackingCameraCarTarget*>(target.get());
    EXPECT_EQ(std::string::npos, car->car->body->GetName().find("Bus"));
    EXPECT_FLOAT_EQ(35.0f, car->pathSkipEnd);  // the tuning file's
  }
  EXPECT_EQ(7u, app.m_Director.intervalMin);
  EXPECT_EQ(12u, app.m_Director.intervalMax);
  EXPECT_GE(app.m_Director.nextCustomShot, app.m_Director.ownCuts + 7);
  EXPECT_LE(app.m_Director.nextCustomShot, app.m_Director.ownCuts + 12);
  app.SetTuning("TrackingCamera.Force", 1.0f);
  EXPECT_TRUE(app.m_Director.forceCustom);
}

TEST_F(TownVehicles, SoundsFollowTheVehiclesAndTheTrain) {
  disableSound_ = 0;
  TownApp& app = LoadSampleTown();
  ASSERT_TRUE(app.m_pTrain);
  CTrain& train = *app.m_pTrain;
  ASSERT_NE(nullptr, train.idleSound);
  ASSERT_NE(nullptr, train.idleSound->m_pDSBuffer);
  EXPECT_TRUE(train.idleSound->IsPlaying());
  EXPECT_EQ(0u, train.idleSound->GetVolume());
  EXPECT_EQ(Geom("Dummy_Loco_01_01"), train.steamSound->m_pObject);

  // Full speed: steam at 0.62 and wheels at 0.93 of their rate; the idle
  // sound reaches nowhere.
  train.currentSpeed = train.maxSpeed;
  train.UpdateSounds();
  for (auto entry : {std::make_pair(train.steamSound, 0.62), std::make_pair(train.wheelsSound, 0.93)}) {
    ASSERT_NE(nullptr, entry.first->m_pDSBuffer);
    EXPECT_TRUE(entry.first->IsPlaying());
    DWORD frequency = 0;
    entry.first->m_pDSBuffer->GetFrequency(&frequency);
    EXPECT_NEAR(entry.second, static_cast<double>(frequency) / entry.first->m_dwFrequency, 1e-3);
  }
  EXPECT_NEAR(0.0f, train.idleSound->m_Params3D.flMaxDistance, 1e-3f);
  // 0.1 keeps the loops, 0.0999 stops and rewinds them.
  train.currentSpeed = 0.1f;
  train.UpdateSounds();
  EXPECT_TRUE(train.steamSound->IsPlaying());
  train.currentSpeed = 0.0999f;
  train.UpdateSounds();
  for (SoundObject* sound : {train.steamSound, train.wheelsSound}) {
    EXPECT_FALSE(sound->IsPlaying());
    DWORD play = 1, write = 0;
    sound->m_pDSBuffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(0u, play);
  }

  // A one-shot vehicle sound starts once a run, half way.
  CVehicleGroup& liner = *app.m_VehicleGroups[0];
  CVehicle& vehicle = *liner.vehicles[0];
  SoundObject* horn = app.m_TrainHorns[0];
  vehicle.sound = horn;
  if (vehicle.visible) vehicle.path->free = true;
  vehicle.SetVisible(false);
  vehicle.path = liner.paths[0];
  liner.paths[0]->free = false;
  vehicle.Move(0.0f, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  vehicle.SetVisible(true);
  const float half = liner.paths[0]->GetLength() * 0.5f;
  int starts = 0;
  for (int i = 0; i < 2000 && vehicle.visible; ++i) {
    const float before = vehicle.distance;
    liner.frameTime = 1.0f;
    liner.AdvanceVehicle(vehicle);
    if (horn->IsPlaying()) {
      ++starts;
      EXPECT_LT(before, half);
      EXPECT_GE(vehicle.distance, half);
      horn->Stop();
    }
  }
  EXPECT_EQ(1, starts);
  EXPECT_FALSE(vehicle.visible);
}

TEST_F(TownVehicles, SmallPacksBuildOnlyWhatExists) {
  ScenePack::Scene pack;
  AddNodeAt(pack, "Boats_center_01", 0, 0, 0);
  AddNodeAt(pack, "Dummy_Yacht_02", 10, 0, 0);
  AddNodeAt(pack, "Dummy_Loco_01_01", 0, 100, 0);
  AddNodeAt(pack, "Dummy_Loco_01_01_back", -9, 100, 0, "Dummy_Loco_01_01");
  for (int n : {1, 2, 4}) {
    const std::string base = "Passcarriage_01_0" + std::to_string(n);
    AddNodeAt(pack, "Dummy_" + base + "_front", -20.0f * n, 100, 0);
    AddNodeAt(pack, "Dummy_" + base + "_back", -20.0f * n - 8, 100, 0, "Dummy_" + base + "_front");
  }
  WritePack("Vehicles_add.SSS", pack);
  TownApp& app = Load();
  ASSERT_EQ(1u, app.m_VehicleGroups.size());
  EXPECT_EQ("Yachts", app.m_VehicleGroups[0]->name);
  ASSERT_EQ(1u, app.m_VehicleGroups[0]->vehicles.size());
  EXPECT_EQ(Geom("Dummy_Yacht_02"), app.m_VehicleGroups[0]->vehicles[0]->node);
  // Its keys: the tuning file's speed of this yacht.
  EXPECT_FLOAT_EQ(1.5f, app.m_VehicleGroups[0]->vehicles[0]->speed);
  // Carriages 1 and 2; the fourth is no carriage and stays where it was.
  ASSERT_TRUE(app.m_pTrain);
  EXPECT_EQ(2u, app.m_pTrain->carriages.size());
  EXPECT_FLOAT_EQ(17.0f, app.m_pTrain->carriagesLength);
  EXPECT_EQ(Geom("Dummy_Loco_01_01_back"), Geom("Dummy_Passcarriage_01_01_front")->m_pParent);
  EXPECT_NE(Geom("Dummy_Passcarriage_01_02_back"), Geom("Dummy_Passcarriage_01_04_front")->m_pParent);
  // No camera node: no tracking camera, no custom shots.
  EXPECT_FALSE(app.m_pTrackingCamera);
  EXPECT_FALSE(app.m_Director.customCamera);
  for (int i = 0; i < 3; ++i) Frame(app);
}

TEST_F(TownVehicles, WithoutTheBoatsCentreNoVehicleGroup) {
  ScenePack::Scene pack;
  AddNodeAt(pack, "Dummy_Liner_01", 0, 0, 0);
  AddNodeAt(pack, "Dummy_Boat_01", 10, 0, 0);
  WritePack("Vehicles_add.SSS", pack);
  TownApp& app = Load();
  EXPECT_TRUE(app.m_VehicleGroups.empty());
  EXPECT_FALSE(app.m_pTrain);
  // The vehicles stay as the pack placed them.
  EXPECT_TRUE(Geom("Dummy_Liner_01")->IsVisible());
  EXPECT_TRUE(Geom("Dummy_Liner_01")->m_Modifiers.empty());
}

}  // namespace
}  // namespace TownTest
