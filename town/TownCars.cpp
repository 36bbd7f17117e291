// The town's cars: model kinds, parking places, the car system, the clones'
// materials, the warm-up and the engine and horn sounds.
#include <chrono>
#include <cstdlib>

#include "Calvorda.h"
#include "CarModels.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "NumericHelpers.h"
#include "ObjectList.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "SoundObject.h"
#include "TextHelpers.h"

namespace {

// The runtime's steady clock in ticks of 100 ns.
int64_t SteadyTicks() {
  // One second is 10,000,000 ticks, the factor UpdateCarBeeps uses to turn its gap into ticks.
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A tuning limit as a count: truncated through a signed 64-bit integer.
uint64_t Limit(float value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// Tangent data for every mesh below the node whose material needs it.
void PrepareTangents(Object* node) {
  // Visits the descendants and prepares only meshes whose material asks for tangent space.
  node->ForEachDescendant([](Object* object) {
    if (object->GetType() != Object::kGeomObject) return;
    for (Mesh* mesh : static_cast<GeomObject*>(object)->m_Meshes) {
      Material* material = mesh->GetMaterial();
      if (!material || !material->NeedsTangentSpace()) continue;
      // One existing buffer is enough to count as prepared, so a mesh reached again through
      // another node is not set up twice.
      if (mesh->m_pTangentBuffers[0] || mesh->m_pTangentBuffers[1]) continue;
      mesh->InitTangentSpace();
    }
  });
}

// Accepts null and ignores nodes that are not geometry, so callers can pass a parent unchecked.
void HideNode(Object* node) {
  if (node && node->GetType() == Object::kGeomObject) static_cast<GeomObject*>(node)->SetVisible(false, true);
}

}  // namespace

// The order matters: models are collected before the car system starts, the parts are looked up by
// clone name after that, and the warm-up runs before depth shadows and sounds are attached.
void Calvorda::InitCars() {
  // Clamped before the cast below, because converting a negative float to an unsigned integer is
  // undefined.
  const float numCars = std::min(std::max(*m_Tuning.Get("CarSystem.numCars", 30.0f), 0.0f), 100.0f);
  std::vector<std::string> modelNames;
  m_CarSystem.models = CollectCarModels(m_pMainScene, static_cast<uint64_t>(numCars), &modelNames);
  for (const std::string& name : modelNames) {
    if (Object* parent = m_pMainScene->GetGeomObject(name)->m_pParent) {
      HideNode(parent);
      PrepareTangents(parent);
    }
  }

  m_Tuning.AddParameterLink("CarSystem.Bus.MinVisible", "CarSystem.Bus.MaxVisible",
                            [this](float min, float max) { UpdateBusStaticLimits(min, max); });
  m_Tuning.AddParameterLink("CarSystem.Firetruck.MinVisible", "CarSystem.Firetruck.MaxVisible",
                            [this](float min, float max) { UpdateFiretruckLimits(min, max); });
  m_Tuning.AddParameterLink("CarSystem.Police.MinVisible", "CarSystem.Police.MaxVisible",
                            [this](float min, float max) { UpdatePoliceLimits(min, max); });
  // Each parking group of the first model gets its own pair of limits, named after the group's
  // key.
  for (const auto& group : m_CarSystem.models[0].parkingGroups) {
    const std::string key = group.first, prefix = "CarSystem.General_" + key;
    // The key is captured by value because the callback outlives this loop.
    m_Tuning.AddParameterLink(prefix + ".MinVisible", prefix + ".MaxVisible", [this, key](float min, float max) {
      m_CarSystem.SetSpecialVehicleLimits("General", key, Limit(min), Limit(max));
    });
  }

  m_CarSystem.Init(m_pMainScene);
  // The people are set up later; they build the crossings themselves.
  m_CarSystem.InitCrossings(nullptr);
  m_CarSystem.BindTuning(&m_Tuning, "CarSystem");

  // A second pass after the car system's set-up, narrower than the first: it hides only geometry
  // parents that have a parent themselves.
  for (const std::string& name : modelNames) {
    GeomObject* model = m_pMainScene->GetGeomObject(name);
    Object* parent = model ? model->m_pParent : nullptr;
    if (parent && parent->GetType() == Object::kGeomObject && parent->m_pParent) HideNode(parent);
  }
  // Takes the "bb2_" clones, the same parts that InitCarParts skips as halos.
  m_HaloFader.AddObjects("CarLights", m_pMainScene, "bb2_.*_CarClone(Static)?_[0-9]+");

  // The default has to exist before InitCarParts links the blob shadows to this value.
  if (!m_Tuning.Exists("Car.Shadows.DepthBias")) m_Tuning.Get("Car.Shadows.DepthBias", -0.0008f);
  m_Tuning.FindOrCreateLeaf("Car.Shadows.DepthBias")->MarkUsed();
  InitCarParts();

  // The roads leave the scene's render queue and are kept in m_RoadObjects instead; a scene
  // without one of them is accepted.
  for (const char* name : {"Road_01", "Road_crosswalk_01"}) {
    GeomObject* road = m_pMainScene->GetGeomObject(name);
    if (!road) continue;
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), road);
    m_RoadObjects.push_back(road);
  }

  // 300 steps of 0.1 move the cars on by 30.0 in total, so they are already spread out in traffic
  // at the start. The root is updated in each step to keep the node transforms in line with the
  // cars.
  for (int i = 0; i < 300; ++i) {
    m_CarSystem.Update(0.1f, 0.05f);
    m_pMainScene->GetRoot()->Update();
  }
  if (m_bDepthShadows) AddCarDepthShadows();

  // Everything below concerns sound only; other set-up placed after this line would be skipped
  // when sound is off.
  if (!m_bSoundActive) return;
  m_Tuning.Get("Sounds.CarEngine.MinDist", 1.0f);
  m_Tuning.Get("Sounds.CarEngine.MaxDist", 1000.0f);
  for (int i = 1; i <= 4; ++i) {
    char name[64];
    snprintf(name, sizeof(name), "carbeep0%i_mono.ogg", i);
    m_HornSounds.Add(LoadSoundFile(name, false));
  }
  CRandomSelector<std::string> engines;
  for (int i = 1; i <= 7; ++i) {
    char name[64];
    snprintf(name, sizeof(name), "carengine0%i_mono.ogg", i);
    engines.Add(name);
  }
  // The index ties a car to its entry in m_LastHornTimes and is captured by the horn callback, so
  // the cars must keep their order afterwards.
  for (size_t i = 0; i < m_CarSystem.cars.size(); ++i) {
    Car& car = *m_CarSystem.cars[i];
    SoundObject* sound = LoadSoundFile(engines.NextItem().c_str(), true);
    car.engineSound = sound;
    // A failed load leaves the car without a running engine sound, but the car still gets its
    // horn.
    if (sound && sound->m_pDSBuffer) {
      if (car.root) {
        // The sound is placed at the car before it starts playing.
        sound->m_pObject = car.root;
        sound->Update();
      }
      sound->SetVolume(0);
      sound->PlayBuffer(true);
    }
    // Starting from now, not zero, makes each car wait the minimum gap before its first beep.
    m_LastHornTimes[i] = SteadyTicks();
    car.horn = [this, i, sound] { UpdateCarBeeps(i, sound); };
  }
  ApplySoundSettings();
}

// Sorts the cloned parts by words in their names and gives each sort its material, queue and
// tuning prefix. The tests run in order, and "shadow" overrides glass, light and beam: a name with
// both "glass" and "shadow" is treated as a blob shadow.
void Calvorda::InitCarParts() {
  for (GeomObject* part : FindGeomObjects(m_pMainScene, ".*_CarClone(Static)?_[0-9]+")) {
    const std::string name = part->GetName();
    const bool shadow = Contains(name, "shadow");
    // Glass, beams and blob shadows use only the first mesh's material; body parts go through all
    // their meshes.
    Material* first = part->m_Meshes.empty() ? nullptr : part->m_Meshes[0]->m_pMaterial;
    if (Contains(name, "bb2_")) continue;  // halos
    if (Contains(name, "glass") && !shadow) {
      if (!first) continue;
      GiveEnvironmentCube(first, m_pGlassEnvironment.Get());
      RebuildWithTemplate(first, "SpecularGlass");
      first->BindTuningVariables(&m_Tuning, "Car.Glass.");
      // Parts may share a material; AddCarDepthShadows adds to the same collection later.
      m_CarGlassMaterials.insert(first);
    } else if (Contains(name, "light") && !shadow) {
      // The lamps look fully lit.
      part->m_AmbientColor = 0xFFFFFFFF;
      part->m_bAmbientEnabled = true;
    } else if (Contains(name, "beam") && !shadow) {
      if (first) {
        RebuildWithTemplate(first, "CarBeam");
        first->BindTuningVariables(&m_Tuning, "Car.Beam.");
      }
      MoveToCarQueue(part);
    } else if (!shadow) {
      for (Mesh* mesh : part->m_Meshes) {
        if (!mesh->m_pMaterial) continue;
        GiveEnvironmentCube(mesh->m_pMaterial, m_pGlassEnvironment.Get());
        if (m_bDepthShadows) {
          // The projection slot is marked before the depth shadow template is set on the material.
          mesh->m_pMaterial->m_Effect.m_Slots[kSlotProjection].present = true;
          mesh->m_pMaterial->SetEffectNameTemplate("ProjectionDepthShadows_.*");
        }
        mesh->m_pMaterial->BindTuningVariables(&m_Tuning, "Car.Body.");
      }
      part->EnableAmbient(false, true);
    } else {
      // Without a material the part still changes queue and follows the depth bias.
      if (first) {
        RebuildWithTemplate(first, "BlobShadow");
        first->BindTuningVariables(&m_Tuning, "Car.Shadows.");
      }
      MoveToCarQueue(part);
      m_Tuning.AddParameterLink("Car.Shadows.DepthBias", [part](float bias) {
        // Direct3D 9 takes the depth bias render state as a DWORD holding the float's bits, so the
        // value is reinterpreted and not converted; a conversion would turn -0.0008 into 0.
        part->m_DepthBias = BitsFromFloat(bias);
        part->m_bDepthBiasSet = true;
      });
    }
  }
}

// Runs after InitCarParts and uses the same name pattern. Halos, blob shadows, lamps and beams
// take no part; body parts both receive and cast, while glass only receives.
void Calvorda::AddCarDepthShadows() {
  for (GeomObject* part : FindGeomObjects(m_pMainScene, ".*_CarClone(Static)?_[0-9]+")) {
    const std::string& name = part->GetName();
    if (Contains(name, "bb2_") || Contains(name, "shadow") || Contains(name, "light") || Contains(name, "beam"))
      continue;
    m_UnitDepthShadows.AddReceiver(part);
    if (!Contains(name, "glass")) {
      // Body parts cast into both the unit and the landscape shadow maps, though only the unit
      // shadows get them as receivers here.
      AddRenderQueueObject(m_UnitDepthShadows.m_DynamicCasters, part);
      AddRenderQueueObject(m_LandscapeDepthShadows.m_DynamicCasters, part);
    } else if (!part->m_Meshes.empty()) {
      // The material is fetched after AddReceiver, then bound and recorded as InitCarParts did
      // with the one it found.
      if (Material* glass = part->m_Meshes[0]->GetMaterial()) {
        glass->BindTuningVariables(&m_Tuning, "Car.Glass.");
        m_CarGlassMaterials.insert(glass);
      }
    }
  }
}

// Leaving the scene's queue first keeps the part from being in both queues and drawn twice.
void Calvorda::MoveToCarQueue(GeomObject* part) {
  RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), part);
  AddRenderQueueObject(m_CarRenderQueue, part);
}

void Calvorda::UpdateBusStaticLimits(float min, float max) {
  m_CarSystem.SetSpecialVehicleLimits("BusStatic", "*", Limit(min), Limit(max));
}

void Calvorda::UpdateFiretruckLimits(float min, float max) {
  m_CarSystem.SetSpecialVehicleLimits("Firetruck", "*", Limit(min), Limit(max));
}

void Calvorda::UpdatePoliceLimits(float min, float max) {
  m_CarSystem.SetSpecialVehicleLimits("Police", "*", Limit(min), Limit(max));
}

// Tries one beep for the car and gives up at the first test that fails. The time is stored only
// after a beep, so a refused try does not restart the gap.
void Calvorda::UpdateCarBeeps(size_t carIndex, SoundObject* engineSound) {
  const float minGap = *m_Tuning.Get("Sounds.CarBeep.MinBeepDuration", 1.0f);
  const int64_t now = SteadyTicks();
  // With a gap of 1.0 more than 10,000,000 ticks must have passed since the last beep.
  if (!(static_cast<int64_t>(minGap * 10000000.0f) + m_LastHornTimes[carIndex] < now)) return;
  const float probability = *m_Tuning.Get("Sounds.CarBeep.Probability", 1.0f);
  // Scales rand() to 0..1 for a RAND_MAX of 32767, as on Windows. A probability of 0.25 lets about
  // a quarter of the tries through, and 0 lets none through.
  const float r = static_cast<float>(rand()) * 3.0518509e-5f;
  if (probability <= r) return;
  SoundObject* horn = m_HornSounds.NextItem();
  // The horns are shared by all cars, so the chosen one may still be sounding for another car; it
  // is left alone then.
  if (!horn || horn->IsPlaying()) return;
  if (engineSound && engineSound->m_pObject) {
    // The horn borrows the object the engine sound follows, so it is heard from this car.
    horn->m_pObject = engineSound->m_pObject;
    horn->Update();
  }
  horn->PlayBuffer(false);
  m_LastHornTimes[carIndex] = SteadyTicks();
}
