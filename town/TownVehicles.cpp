// The town's vehicles on paths, the helicopters, the steam train and the
// tracking camera.
#include <algorithm>
#include <cstdlib>

#include "Calvorda.h"
#include "Camera.h"
#include "Car.h"
#include "DXUtil.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "MovingParticleLights.h"
#include "Scene.h"
#include "SoundObject.h"
#include "TrackingTargets.h"
#include "WaterParticles.h"

namespace {

// Every mesh material of an object.
template <class F>
void ForEachMaterial(GeomObject* object, F f) {
  // The technique is not checked here, so callers that bind tuning variables test GetTechnique
  // themselves.
  for (Mesh* mesh : object->m_Meshes)
    if (Material* material = mesh->GetMaterial()) f(material);
}

// The sound follows the node from now on.
void AttachSound(SoundObject* sound, Object* node) {
  sound->m_pObject = node;
  sound->Update();
}

}  // namespace

// The link captures the pointer to the list, not its contents. The list must therefore outlive the
// link, and a sound added later is covered the next time the values change. Callers ask for the
// MaxDist key with their own default before they call this.
void Calvorda::LinkSoundDistances(const std::string& group, std::vector<SoundObject*>* sounds) {
  m_Tuning.AddParameterLink("Sounds." + group + ".MinDist", "Sounds." + group + ".MaxDist",
                            [sounds](float min, float max) {
                              for (SoundObject* sound : *sounds) sound->SetObjectProperties(min, max);
                            });
}

// Builds a group for each kind of vehicle whose dummy is in the scene, then sets up the materials,
// shadows and reflections of all groups together and runs them forward. Without Boats_center_01
// nothing is built, not even the boat and the plane, which follow splines and never use the
// centre.
void Calvorda::InitVehicles() {
  GeomObject* centre = m_pMainScene->GetGeomObject("Boats_center_01");
  if (!centre) return;
  // These path keys are requested before the groups exist, so they are already there when
  // BindTuning reads "Path" for the liner and the yachts.
  for (const char* group : {"Liner", "Yachts"}) {
    const std::string path = std::string("Vehicles.") + group + ".Path.";
    m_Tuning.Get(path + "Displacement.x", -244.45f);
    m_Tuning.Get(path + "Displacement.y", 216.51f);
    m_Tuning.Get(path + "MinRadius", 426.0f);
    // The first letter tells the two names apart: "Liner" gets 1 path, "Yachts" gets 3.
    m_Tuning.Get(path + "PathCount", group[0] == 'L' ? 1.0f : 3.0f);
  }
  auto makeGroup = [this](const std::string& name) {
    auto group = std::make_shared<CVehicleGroup>(name);
    group->BindIntervalTuning(&m_Tuning, "Vehicles");
    return group;
  };
  // Each vehicle of the group gets a sound: one shared object, or its own.
  auto giveSounds = [this](CVehicleGroup& group, const char* file, bool loop, std::vector<SoundObject*>* sounds,
                           bool shared) {
    for (auto& vehicle : group.vehicles) {
      // With shared set, only the first vehicle loads the file and the rest reuse the last entry.
      // Otherwise the list grows by one sound per vehicle.
      if (!shared || sounds->empty()) sounds->push_back(LoadSoundFile(file, true));
      vehicle->sound = sounds->back();
      vehicle->loopSound = loop;
      // A sound follows one node at a time, so a shared sound ends up on the last vehicle of the
      // group.
      AttachSound(vehicle->sound, vehicle->node);
    }
  };

  if (GeomObject* liner = m_pMainScene->GetGeomObject("Dummy_Liner_01")) {
    auto group = makeGroup("Liner");
    group->AddVehicle(liner);
    group->BindTuning("Path", centre);
    giveSounds(*group, "Ship_Liner_01.ogg", false, &m_LinerSounds, true);
    m_Tuning.Get("Sounds.Liner.MaxDist", 500.0f);
    LinkSoundDistances("Liner", &m_LinerSounds);
    m_VehicleGroups.push_back(group);
  }
  GeomObject* yacht1 = m_pMainScene->GetGeomObject("Dummy_Yacht_01");
  GeomObject* yacht2 = m_pMainScene->GetGeomObject("Dummy_Yacht_02");
  // One yacht is enough to make the group. It gets no sounds, so there are no distances to link.
  if (yacht1 || yacht2) {
    auto group = makeGroup("Yachts");
    for (GeomObject* yacht : {yacht1, yacht2})
      if (yacht) group->AddVehicle(yacht);
    group->BindTuning("Path", centre);
    m_VehicleGroups.push_back(group);
  }
  if (GeomObject* boat = m_pMainScene->GetGeomObject("Dummy_Boat_01")) {
    auto group = makeGroup("Boat");
    group->AddVehicle(boat);
    group->AddSplinePath("Path", m_pMainScene, "Instance[0-9]+#Boat_path_01", false);
    giveSounds(*group, "Motorboat_01.ogg", true, &m_BoatSounds, false);
    m_Tuning.Get("Sounds.Boat.MaxDist", 50.0f);
    LinkSoundDistances("Boat", &m_BoatSounds);
    m_VehicleGroups.push_back(group);
    // The wake depends on the boat: without Dummy_Boat_01 its emitters are never looked up.
    InitBoatWake();
  }
  if (GeomObject* plane = m_pMainScene->GetGeomObject("Dummy_Plane_01")) {
    auto group = makeGroup("Plane");
    group->AddVehicle(plane);
    group->AddSplinePath("Path", m_pMainScene, "Instance[0-9]+#Plane_path_01", true);
    giveSounds(*group, "plane.ogg", true, &m_PlaneSounds, false);
    m_Tuning.Get("Sounds.Plane.MaxDist", 50.0f);
    LinkSoundDistances("Plane", &m_PlaneSounds);
    m_VehicleGroups.push_back(group);
  }

  // This runs once all groups are filled, so a group added below this loop would miss the
  // material, shadow and reflection setup.
  for (auto& group : m_VehicleGroups)
    for (GeomObject* object : group->GetObjects()) {
      object->m_bAmbientEnabled = false;
      const std::string& name = object->GetName();
      // Glass parts keep their own effect and take no part in the depth shadows, but like all the
      // others they are still reflected in the water.
      if (name.find("glass") == std::string::npos) {
        // Only names that begin with "Boat" match. These parts cast into both shadow maps and
        // receive from the unit one, while the other vehicles only change effect, and sails not
        // even that.
        if (name.compare(0, 4, "Boat") == 0) {
          if (m_bDepthShadows) {
            AddRenderQueueObject(m_LandscapeDepthShadows.m_DynamicCasters, object);
            AddRenderQueueObject(m_UnitDepthShadows.m_DynamicCasters, object);
            m_UnitDepthShadows.AddReceiver(object);
          }
          ForEachMaterial(object, [this](Material* material) {
            if (material->GetTechnique()) material->BindTuningVariables(&m_Tuning, "Vehicles.Boat.Material.");
          });
        } else if (name.find("sails") == std::string::npos) {
          ForEachMaterial(object, [](Material* material) { material->SetEffectNameTemplate("PointLight.*"); });
        }
      }
      m_Water.AddReflectedObject(object, true);
    }

  // The town starts with its vehicles under way: 500 to 2000 silent seconds.
  const int steps = rand() % 1501 + 500;
  // All groups advance together one second at a time, so they stay in step with each other. A
  // remainder of 0 gives 500 steps and 1500 gives 2000.
  for (int i = 0; i < steps; ++i)
    for (auto& group : m_VehicleGroups) group->Update(m_pMainScene->GetCurrentCamera(), 1.0f);
  // Sounds are enabled only after the run-up; done earlier, thousands of simulated seconds could
  // trigger them during loading.
  for (auto& group : m_VehicleGroups)
    for (auto& vehicle : group->vehicles) vehicle->soundEnabled = true;
}

// Makes one particle system for each Boat_emitter_01, _02 and so on, stopping at the first number
// that is absent, so the numbering must have no gaps. The systems join m_WaterParticleSystems,
// where UpdateWaterParticles advances them along with the river's spray.
void Calvorda::InitBoatWake() {
  // A missing setting counts as quality 0, which gives an appear time multiplier of 5; quality 4
  // gives 1.
  const int quality =
      m_Settings.Exists("GraphicsQuality", NodeValue::kInt) ? m_Settings.GetOrCreate("GraphicsQuality").GetInt() : 0;
  // InitWaterParticles tests the same member, so whichever runs first loads the texture. The
  // renderers receive the plain pointer, and the member has to keep the texture alive for them.
  if (!m_pWaterParticleTexture) m_pWaterParticleTexture.Reset(LoadTextureFromStorage("WaterParticle.tga"));
  // Every emitter's system shares the one key prefix.
  const std::string name = "Vehicles.Boat.WaterParticles";
  for (int i = 1;; ++i) {
    GeomObject* emitter = m_pMainScene->GetGeomObject(FormatString("Boat_emitter_%02i", i));
    if (!emitter) break;
    auto wake = std::make_shared<CWaterParticleSystem>(name);
    wake->m_Emitter.m_pObject = emitter;
    *m_Tuning.Get(name + ".ThreadedUpdate", 1.0f) = 1.0f;
    wake->m_Renderer.m_pTexture = m_pWaterParticleTexture.Get();
    // Lower quality emits less.
    wake->m_Options.m_fAppearTimeMultiplier = static_cast<float>(5 - quality);
    // The emitter, texture and multiplier have to be set before this call, because Init binds the
    // appear times and scales them as it does so.
    wake->Init(name, &m_Tuning);
    // The wake is already trailing.
    for (int s = 0; s < 50; ++s) wake->Update(1.0f);
    m_WaterParticleSystems.push_back(wake);
  }
}

// Serves as the object filter of m_Helicopters and accepts every object; its real work is
// preparing the parts. Only direct children are visited, so geometry nested deeper keeps its
// material and casts no depth shadow.
bool Calvorda::ApplyHelicopterMaterial(GeomObject* object) {
  for (Object* child : object->m_Children) {
    // The type test must come before the cast, since children can be other kinds of node.
    if (child->GetType() != Object::kGeomObject) continue;
    GeomObject* part = static_cast<GeomObject*>(child);
    if (m_bDepthShadows) {
      AddRenderQueueObject(m_UnitDepthShadows.m_DynamicCasters, part);
      AddRenderQueueObject(m_LandscapeDepthShadows.m_DynamicCasters, part);
    }
    ForEachMaterial(part, [this](Material* material) {
      material->SetEffectNameTemplate("DiffuseBump");
      if (material->GetTechnique()) material->BindTuningVariables(&m_Tuning, "Vehicles.Helicopter.Material.");
    });
    part->m_bAmbientEnabled = false;
  }
  return true;
}

void Calvorda::InitHelicopter() {
  // Both callbacks are assigned before Init so that they are in place for whatever helicopters it
  // finds.
  m_Helicopters.objectFilter = [this](GeomObject* object) { return ApplyHelicopterMaterial(object); };
  m_Helicopters.onShown = [](GeomObject* object) {
    // Gives a random heading: with a RAND_MAX of 32767 the factor maps the full range to about
    // 6.283, one whole turn. The call overwrites all of m_Local, so any offset or scale held there
    // is lost.
    D3DXMatrixRotationZ(&object->m_Local, rand() * 0.00019175345f);
    if (object->m_bFrozen) object->Unfreeze();
  };
  m_Helicopters.Init(m_pMainScene, &m_Tuning, "Vehicles.Helicopter", "Dummy_helicopter_position_\\d+",
                     "Dummy_helicopter_\\d+");
}

// Only the locomotive is required. The tender is passed on even when it is null, and the carriages
// are counted from 01 up to the first missing number, so there may be none.
void Calvorda::InitTrain() {
  GeomObject* locomotive = m_pMainScene->GetGeomObject("Dummy_Loco_01_01");
  GeomObject* tender = m_pMainScene->GetGeomObject("Dummy_Tender_01_01_front");
  if (!locomotive) return;
  std::vector<GeomObject*> models;
  for (unsigned long n = 1;; ++n) {
    GeomObject* model = m_pMainScene->GetGeomObject(FormatString("Dummy_Passcarriage_01_%02lu_front", n));
    if (!model) break;
    // The carriage models are hidden before the train takes them over.
    model->SetVisible(false, true);
    models.push_back(model);
  }
  m_pTrain = std::make_shared<CTrain>(locomotive, tender, std::move(models), m_pMainScene, false);
  m_pTrain->BindTuning(&m_Tuning, "Vehicles.Train");

  const std::vector<GeomObject*> objects = m_pTrain->GetObjects();
  for (GeomObject* object : objects) {
    object->m_bAmbientEnabled = false;
    const std::string& name = object->GetName();
    const bool blobShadow = name.size() > 5 && name.find("shadow") != std::string::npos;
    if (blobShadow) {
      if (Material* material = object->m_Meshes[0]->GetMaterial()) {
        material->SetEffectNameTemplate("BlobShadow");
        if (material->GetTechnique()) material->BindTuningVariables(&m_Tuning, "Vehicles.Train.Shadows.");
      }
      // The shadow moves from the scene's queue to m_TrainQueue; left in both, it would be drawn
      // twice.
      AddRenderQueueObject(m_TrainQueue, object);
      RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), object);
      m_Tuning.Get("Vehicles.Train.Shadows.DepthBias", 0.0f);
      // Each shadow object adds its own link to the same key, so one value drives them all. The
      // bias is stored as the float's bit pattern because Direct3D 9 render states take a DWORD.
      m_Tuning.AddParameterLink("Vehicles.Train.Shadows.DepthBias", [object](float value) {
        object->m_DepthBias = BitsFromFloat(value);
        object->m_bDepthBiasSet = true;
      });
    }
    // Billboards ("bb...") cast no depth shadow; a blob shadow keeps its own
    // effect, which a receiver's would replace.
    if (m_bDepthShadows && name.compare(0, 2, "bb") != 0) {
      AddRenderQueueObject(m_LandscapeDepthShadows.m_DynamicCasters, object);
      AddRenderQueueObject(m_UnitDepthShadows.m_DynamicCasters, object);
      if (!blobShadow) m_UnitDepthShadows.AddReceiver(object);
    }
    if (name.find("glass") == std::string::npos)
      ForEachMaterial(object, [this](Material* material) {
        if (material->GetTechnique()) material->BindTuningVariables(&m_Tuning, "Vehicles.Train.Material.");
      });
  }
  m_TrainShadowVolumes.AddShadowedObjectList(m_pMainScene, objects);

  // The order matters: below, index 0 becomes the steam sound, 1 the wheels and 2 the idle sound.
  // The horns have a list of their own so that their distances can be tuned separately.
  m_TrainSounds = {LoadSoundFile("chuh_chuh.ogg", true), LoadSoundFile("wheels_rails_3.ogg", true),
                   LoadSoundFile("Steam_Train_Idle_01.ogg", true)};
  m_TrainHorns.push_back(LoadSoundFile("steam_1.ogg", false));
  m_TrainHorns.push_back(LoadSoundFile("steam_2.ogg", false));
  for (const char* key : {"Sounds.Train.MaxDist", "Sounds.TrainHorn.MaxDist"}) m_Tuning.Get(key, 50.0f);
  LinkSoundDistances("Train", &m_TrainSounds);
  LinkSoundDistances("TrainHorn", &m_TrainHorns);

  m_pTrain->steamSound = m_TrainSounds[0];
  m_pTrain->wheelsSound = m_TrainSounds[1];
  m_pTrain->idleSound = m_TrainSounds[2];
  for (SoundObject* sound : m_TrainSounds) AttachSound(sound, locomotive);
  // The volume goes to 0 before playback starts, so the idle sound is not heard at its former
  // level.
  m_pTrain->idleSound->SetVolume(0);
  m_pTrain->idleSound->PlayBuffer(true);
  for (SoundObject* horn : m_TrainHorns) {
    AttachSound(horn, locomotive);
    m_pTrain->horns.Add(horn);
  }

  m_pTrainLights = std::make_unique<CMovingParticleLightsSystem>();
  m_pTrainLights->Init("Vehicles.Train.Lights", &m_Tuning, m_pMainScene);
}

// Gathers its targets once from the cars and the boat group, so both must be set up before this
// runs; a car added later gets no target. Without Camera_tracking the director receives neither
// the camera nor the interval links.
void Calvorda::InitTrackingCamera() {
  Camera* camera = static_cast<Camera*>(m_pMainScene->GetObject("Camera_tracking", Object::kCamera));
  if (!camera) return;
  m_pTrackingCamera = std::make_shared<CTrackingCamera>(camera);
  m_pTrackingCamera->RegisterTuning(&m_Tuning, "TrackingCamera");
  for (const std::shared_ptr<Car>& car : m_CarSystem.cars) {
    // Buses are recognised by "Bus" anywhere in the body's name. A car with no body is kept as a
    // target.
    if (car->body && car->body->GetName().find("Bus") != std::string::npos) continue;
    auto target = std::make_shared<CTrackingCameraCarTarget>(car, 30.0f, 40.0f);
    target->RegisterTuning(&m_Tuning, "TrackingCamera.Cars");
    m_pTrackingCamera->lowPriorityTargets.push_back(target);
  }
  // Boats go into the high priority list, cars into the low priority one.
  if (auto boats = FindVehicleGroup(m_VehicleGroups, "Boat"))
    for (const auto& vehicle : boats->vehicles) {
      auto target = std::make_shared<CTrackingCameraVehicleTarget>(vehicle, 30.0f, 40.0f);
      target->RegisterTuning(&m_Tuning, "TrackingCamera.Boat");
      m_pTrackingCamera->highPriorityTargets.push_back(target);
    }
  m_Director.customCamera = m_pTrackingCamera;
  m_Tuning.AddParameterLink("TrackingCamera.IntervalMin", "TrackingCamera.IntervalMax", [this](float min, float max) {
    // Negative values become 0 first, because converting a negative float to an unsigned integer
    // is undefined.
    m_Director.intervalMin = min > 0.0f ? static_cast<uint64_t>(min) : 0;
    // Raising the maximum to at least the minimum keeps the divisor below at 1 or more. A pair of
    // 5 and 2 becomes 5 and 5.
    m_Director.intervalMax = std::max<uint64_t>(m_Director.intervalMin, max > 0.0f ? static_cast<uint64_t>(max) : 0);
    // Counted in the director's own cuts, not in time. With 3 and 7 after 10 cuts, the remainder
    // is 0 to 4 and the next shot falls at 13 to 17. Any change of the interval draws a new
    // number.
    m_Director.nextCustomShot = m_Director.ownCuts + m_Director.intervalMin +
                                static_cast<uint64_t>(rand()) % (m_Director.intervalMax - m_Director.intervalMin + 1);
  });
  m_Tuning.AddParameterLink("TrackingCamera.Force", [this](float value) { m_Director.forceCustom = value > 0.5f; });
}
