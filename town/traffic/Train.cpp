/*
 * Runs a train back and forth along a circular arc, with one stop on the way. The tender and
 * carriages hang from the back dummy of the unit ahead, so placing the locomotive moves them all.
 * Update steps through waiting, running, braking and stopped, using one clock that restarts on
 * changes of state, and passes the speed on to wheels, sway and sounds. BindTuning also creates
 * the smoke systems, so RenderSmoke draws nothing before it has run.
 */
#include "Train.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

#include "DXUtil.h"
#include "DirectSound.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "NumericHelpers.h"
#include "Scene.h"
#include "SoundObject.h"
#include "Log.h"
#include "TuningControl.h"

namespace {

// Rotation about the up axis.
D3DXMATRIX RotationZ(float a) {
  D3DXMATRIX m;
  D3DXMatrixRotationAxis(&m, &kUp, a);
  return m;
}

// Units and trucks are moved through here, so that a frozen object is released as soon as it gets
// a new matrix.
void SetLocal(GeomObject* object, const D3DXMATRIX& m) {
  object->m_Local = m;
  if (object->m_bFrozen) object->Unfreeze();
}

// Calls f on the object itself before its children. Children of another type are not entered, so
// geometry below them is not reached.
void ForEachGeom(GeomObject* object, const std::function<void(GeomObject*)>& f) {
  f(object);
  for (Object* child : object->m_Children)
    if (child->GetType() == Object::kGeomObject) ForEachGeom(static_cast<GeomObject*>(child), f);
}

// The x extent of a wheel's local box serves as its diameter. A missing or meshless object gives
// 0, which UpdateWheels takes as a sign to leave the animation speed alone.
float BoxWidth(GeomObject* object) {
  if (!object || object->GetNumMeshes() == 0) return 0.0f;
  return object->GetLocalBoundingBoxMax().x - object->GetLocalBoundingBoxMin().x;
}

}  // namespace

// Searches depth first for the exact name, starting with the root itself, and returns the first
// hit. A null root gives null, so lookups can be chained without a check.
GeomObject* FindChildObject(GeomObject* root, const std::string& name) {
  if (!root) return nullptr;
  if (root->GetName() == name) return root;
  for (Object* child : root->m_Children) {
    if (child->GetType() != Object::kGeomObject) continue;
    if (GeomObject* hit = FindChildObject(static_cast<GeomObject*>(child), name)) return hit;
  }
  return nullptr;
}

// Splits the dummy's name to find the parts that belong to it. "Dummy_wagon_01_02_front_03" gives
// baseName "wagon_01_02" and suffix "_03", so the back dummy sought is
// "Dummy_wagon_01_02_back_03". If the name does not fit, baseName stays empty and the unit has no
// back dummy, trucks or measured wheel.
CTrain::Unit::Unit(const std::string& unitTuningName, GeomObject* unitDummy)
    : tuningName(unitTuningName), dummy(unitDummy) {
  D3DXMatrixIdentity(&truckRest1);
  D3DXMatrixIdentity(&truckRest2);
  dummy->SetVisible(true, true);
  static const std::regex pattern("Dummy_(.+?_[0-9]+_[0-9]+)(_front)?(.*)?");
  std::smatch match;
  const std::string& name = dummy->GetName();
  if (std::regex_match(name, match, pattern)) {
    baseName = match[1].str();
    suffix = match[3].matched ? match[3].str() : std::string();
    backDummy = FindChildObject(dummy, "Dummy_" + baseName + "_back" + suffix);
  }
  if (!baseName.empty()) {
    truck1 = FindChildObject(dummy, baseName + "_cart_01" + suffix);
    truck2 = FindChildObject(dummy, baseName + "_cart_02" + suffix);
    // The rest matrices are kept because UpdateTransform starts from them each time; turning the
    // current matrix instead would add up the angles.
    if (truck1) truckRest1 = truck1->m_Local;
    if (truck2) truckRest2 = truck2->m_Local;
    wheelDiameter = BoxWidth(FindChildObject(dummy, baseName + "_wheel_01" + suffix));
  }
  ForEachGeom(dummy, [this](GeomObject* object) {
    // A part needs at least two keys, since the span from first to last key is what gets played.
    if (object->m_KeyTimes && object->m_KeyTimes->size() >= 2) animatedParts.push_back(object);
  });
  for (GeomObject* part : animatedParts) {
    // Key times are scaled by 1000 and rounded for the range: keys from 0.04 to 1.0 play from 40
    // to 1000.
    const float first = part->m_KeyTimes->front() * 1000.0f;
    const float last = part->m_KeyTimes->back() * 1000.0f;
    part->StartMatrixAnimation(static_cast<unsigned>(std::lround(first)), static_cast<unsigned>(std::lround(last)),
                               first, 1.0f, -1, true, false);
  }
}

// Replaces the entire local matrix with a rotation, so a coupled unit sits exactly on the origin
// of the back dummy it hangs from. The angle changes sign with the direction of travel.
void CTrain::Unit::ApplyAngle() { SetLocal(dummy, RotationZ(reversed ? -angle : angle)); }

// The two trucks turn by opposite angles, as on a curve. D3DX multiplies row vectors, so the turn
// is applied in the truck's own frame before the rest matrix puts it in place.
void CTrain::Unit::UpdateTransform() {
  const float a = reversed ? -truckAngle : truckAngle;
  if (truck1) SetLocal(truck1, RotationZ(a) * truckRest1);
  if (truck2) SetLocal(truck2, RotationZ(-a) * truckRest2);
}

// Builds the dummy's axes from the direction of travel: x is that direction turned by the unit's
// angle, y is up cross x, and z is x cross y. They form the first three rows of the matrix and the
// position forms the fourth. The direction is normalised first because ArcPoint returns it
// unscaled. The point is stored since RenderSmoke takes the wind from it.
void CTrain::Unit::SetPathPoint(const TArcPoint& p) {
  lastArcPoint = p;
  if (!dummy) return;
  D3DXVECTOR3 n, d, y, z;
  D3DXVec3Normalize(&n, &p.direction);
  const D3DXMATRIX turn = RotationZ(reversed ? -angle : angle);
  D3DXVec3TransformNormal(&d, &n, &turn);
  D3DXVec3Cross(&y, &kUp, &d);
  D3DXVec3Cross(&z, &d, &y);
  SetLocal(dummy, D3DXMATRIX(d.x, d.y, d.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, p.position.x, p.position.y,
                             p.position.z, 1));
}

// Divides the speed by the circumference, 0.31830987 being 1 / pi. A speed of 6.28 with diameter 1
// gives a rate of 2, or two turns per unit of time. The diameter must not be 0; the callers check
// that.
void CTrain::Unit::DriveAnimation(GeomObject* part, float speed, float diameter) {
  const float rate = speed * 0.31830987f / diameter;
  part->m_AnimationTimer.SetSpeed(rate);
  for (Object* child : part->m_Children) child->SetAnimationSpeed(rate);
}

void CTrain::Unit::UpdateWheels(float speed) {
  if (wheelDiameter < FLT_EPSILON) return;
  for (GeomObject* part : animatedParts) DriveAnimation(part, speed, wheelDiameter);
}

// Stops at the dummies of other units, because the next unit hangs below this one. Without that,
// the meshes of the last carriage would be listed again for each unit ahead of it.
void CTrain::Unit::GetObjects(std::vector<GeomObject*>& objects, const std::set<Object*>& otherUnits) {
  std::function<void(GeomObject*)> walk = [&](GeomObject* object) {
    if (object->GetNumMeshes() > 0) objects.push_back(object);
    for (Object* child : object->m_Children)
      if (child->GetType() == Object::kGeomObject && !otherUnits.count(child)) walk(static_cast<GeomObject*>(child));
  };
  walk(dummy);
}

// The keys are built from tuningName, so that name must be final before this call. Carriages with
// the same name share their keys and are tuned together. Angles arrive in degrees and are stored
// in radians, and the callbacks hold this unit's address.
void CTrain::Unit::BindTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string u = prefix + "." + tuningName;
  tuning->AddParameterLink(u + ".Angle", [this](float value) {
    angle = value * kDegrees;
    ApplyAngle();
  });
  tuning->AddParameterLink(u + ".TruckAngle", [this](float value) {
    truckAngle = value * kDegrees;
    UpdateTransform();
  });
  tuning->Get(u + ".WheelDiameter", wheelDiameter);
  tuning->AddParameterLink(u + ".WheelDiameter", [this](float value) { wheelDiameter = value; });
}

// Sorts the animated parts by name: "_wheel" marks the small wheels, and the rest turn with the
// big ones. "_bigwheel" does not contain "_wheel", so the big wheels stay out of the set. Smoke
// dummies are numbered from 01 and the search ends at the first gap.
CTrain::Locomotive::Locomotive(GeomObject* unitDummy) : Unit("Locomotive", unitDummy) {
  if (!baseName.empty()) bigWheelDiameter = BoxWidth(FindChildObject(dummy, baseName + "_bigwheel_01" + suffix));
  for (GeomObject* part : animatedParts)
    if (part->GetName().size() > 5 && part->GetName().find("_wheel") != std::string::npos) smallWheels.insert(part);
  for (int n = 1;; ++n) {
    GeomObject* smoke = FindChildObject(dummy, FormatString("Dummy_train_smoke_01_%02i", n));
    if (!smoke) break;
    smokeDummies.insert(smoke);
  }
}

void CTrain::Locomotive::BindTuning(TuningControl* tuning, const std::string& prefix) {
  Unit::BindTuning(tuning, prefix);
  const std::string key = prefix + ".Locomotive.BigWheelDiameter";
  tuning->Get(key, bigWheelDiameter);
  tuning->AddParameterLink(key, [this](float value) { bigWheelDiameter = value; });
}

// The base call sets the small-wheel rate on all animated parts, then the parts outside
// smallWheels are overwritten. The order matters, and with no big diameter the first rate stays.
void CTrain::Locomotive::UpdateWheels(float speed) {
  Unit::UpdateWheels(speed);
  if (bigWheelDiameter < FLT_EPSILON) return;
  for (GeomObject* part : animatedParts)
    if (!smallWheels.count(part)) DriveAnimation(part, speed, bigWheelDiameter);
}

// With rand() running from 0 to 32767, each offset lies between -100 and 100, so that carriages do
// not sway in step. The body keeps a pointer to the sway member, which the destructor has to take
// back.
CTrain::Carriage::Carriage(GeomObject* unitDummy) : Unit("Carriage", unitDummy) {
  const float z = rand() * 0.006103702f - 100.0f;
  const float y = rand() * 0.006103702f - 100.0f;
  const float x = rand() * 0.006103702f - 100.0f;
  sway.m_SeedOffset = D3DXVECTOR3(x, y, z);
  if (!baseName.empty()) body = FindChildObject(dummy, baseName + suffix);
  if (body) body->m_Modifiers.push_back(&sway);
}

// The body belongs to the scene graph and can outlive the carriage. The pointer is erased from the
// pending list too, in case it has not yet moved to the active one.
CTrain::Carriage::~Carriage() {
  if (!body) return;
  for (auto* list : {&body->m_Modifiers, &body->m_PendingModifiers})
    list->erase(std::remove(list->begin(), list->end(), &sway), list->end());
}

// Sway grows in proportion to speed: a strength of 0.01 at speed 10 gives 0.1, and a standing
// carriage does not sway. lastSpeed is stored so that a tuning change takes effect without waiting
// for UpdateWheels.
void CTrain::Carriage::ApplySwayStrength() {
  sway.SetStrength(lastSpeed * swayStrength.x, lastSpeed * swayStrength.y, lastSpeed * swayStrength.z);
}

void CTrain::Carriage::ApplySwayFrequency() {
  sway.SetFrequency(lastSpeed * swayFrequency.x, lastSpeed * swayFrequency.y, lastSpeed * swayFrequency.z);
}

void CTrain::Carriage::BindTuning(TuningControl* tuning, const std::string& prefix) {
  Unit::BindTuning(tuning, prefix);
  const std::string n = prefix + "." + tuningName + ".Noise.";
  tuning->AddParameterLink(n + "Strength.x", n + "Strength.y", n + "Strength.z", [this](float x, float y, float z) {
    swayStrength = D3DXVECTOR3(x, y, z);
    ApplySwayStrength();
  });
  tuning->AddParameterLink(n + "Frequency.x", n + "Frequency.y", n + "Frequency.z",
                           [this](float x, float y, float z) {
                             swayFrequency = D3DXVECTOR3(x, y, z);
                             ApplySwayFrequency();
                           });
}

void CTrain::Carriage::UpdateWheels(float speed) {
  Unit::UpdateWheels(speed);
  lastSpeed = speed;
  ApplySwayStrength();
  ApplySwayFrequency();
}

// Couples from front to back, as each unit needs its predecessor's back dummy. An ordinary train
// uses the given models themselves as carriages. A clone gets three random copies, which may
// repeat a model, or none if there are no models.
CTrain::CTrain(GeomObject* locoDummy, GeomObject* tendDummy, std::vector<GeomObject*> models, Scene* scene,
               bool clone)
    : locomotiveDummy(locoDummy), tenderDummy(tendDummy), carriageModels(std::move(models)) {
  smokeTexture.Reset(LoadTextureFromStorage("SmokeParticle.tga"));
  locomotive = std::make_shared<Locomotive>(locomotiveDummy);
  if (tenderDummy) {
    tender = std::make_shared<Tender>(tenderDummy);
    Couple(*tender, *locomotive);
  }
  GeomObject* headBack = tender ? tender->backDummy : locomotive->backDummy;
  if (headBack) {
    // The horizontal distance from the locomotive's dummy to the rear of the head. StopDistance
    // needs it to place the carriages, not the locomotive, at the stop.
    const D3DXVECTOR3 a = *locomotiveDummy->GetPosition();
    const D3DXVECTOR3 b = *headBack->GetPosition();
    headLength = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
  }
  if (!clone) {
    for (GeomObject* model : carriageModels) AddCarriage(model);
  } else if (!carriageModels.empty()) {
    for (int i = 0; i < 3; ++i) AddCarriage(CloneCarriage(scene));
  }
}

// The particle renderers hold the texture as a plain pointer, so the systems go before the texture
// is released.
CTrain::~CTrain() {
  smokeSystems.clear();
  smokeTexture.Reset();
}

// Detaches the unit from its old parent before hanging it on the new one. ApplyAngle then drops
// the former local offset. If the predecessor has no back dummy, the unit stays where it is.
void CTrain::Couple(Unit& unit, Unit& predecessor) {
  if (!predecessor.backDummy) return;
  if (unit.dummy->m_pParent) unit.dummy->m_pParent->RemoveChild(unit.dummy);
  predecessor.backDummy->AddChild(unit.dummy);
  unit.ApplyAngle();
  unit.UpdateTransform();
}

// Hangs the carriage on the last one, or else on the tender, or else on the locomotive. The first
// is renamed before BindTuning runs, which gives it keys of its own. Each adds 8.5 to the length,
// so three make 25.5.
void CTrain::AddCarriage(GeomObject* model) {
  auto carriage = std::make_shared<Carriage>(model);
  Unit* predecessor = !carriages.empty() ? static_cast<Unit*>(carriages.back().get())
                      : tender          ? static_cast<Unit*>(tender.get())
                                        : static_cast<Unit*>(locomotive.get());
  Couple(*carriage, *predecessor);
  if (carriages.empty()) carriage->tuningName = "FirstCarriage";
  carriages.push_back(carriage);
  carriagesLength += 8.5f;
}

// Needs at least one model. The counter gives each copy a new suffix, such as "_01" and then
// "_02".
GeomObject* CTrain::CloneCarriage(Scene* scene) {
  GeomObject* model = carriageModels[rand() % carriageModels.size()];
  ++cloneCounter;
  GeomObject* clone = GeomObject::Clone(model, FormatString("_%02lu", static_cast<unsigned long>(cloneCounter)),
                                        scene, nullptr, false, true, true);
  static const std::regex glass("(Train_glass_\\d+)(_\\d+)?");
  ForEachGeom(clone, [scene](GeomObject* object) {
    for (Mesh* mesh : object->m_Meshes) {
      std::smatch match;
      const std::string name = mesh->GetMaterial() ? mesh->GetMaterial()->GetName() : std::string();
      if (!std::regex_match(name, match, glass)) continue;
      // Glass in the copy goes back to the shared material: "Train_glass_1_02" is replaced by
      // "Train_glass_1". If the scene lacks that one, the mesh keeps its own.
      if (Material* shared = scene->GetMaterial(match[1].str())) mesh->SetMaterial(shared);
    }
  });
  return clone;
}

std::vector<CTrain::Unit*> CTrain::Units() {
  std::vector<Unit*> units{locomotive.get()};
  if (tender) units.push_back(tender.get());
  for (auto& carriage : carriages) units.push_back(carriage.get());
  return units;
}

std::vector<GeomObject*> CTrain::GetObjects() {
  // The cars hang from one another: each lists its own objects only.
  std::set<Object*> dummies;
  for (Unit* unit : Units()) dummies.insert(unit->dummy);
  std::vector<GeomObject*> objects;
  for (Unit* unit : Units()) unit->GetObjects(objects, dummies);
  return objects;
}

// The control works in degrees and the path in radians, hence the division on the way out and the
// multiplication on the way in: 90 is stored as about 1.571.
void CTrain::BindPathTuning(TuningControl* tuning, const std::string& prefix) {
  tuning->Get(prefix + ".Center.x", path.centre.x);
  tuning->Get(prefix + ".Center.y", path.centre.y);
  tuning->Get(prefix + ".Center.z", path.centre.z);
  tuning->AddParameterLink(prefix + ".Center.x", prefix + ".Center.y", prefix + ".Center.z",
                           [this](float x, float y, float z) { path.centre = D3DXVECTOR3(x, y, z); });
  tuning->Get(prefix + ".Radius", path.radius);
  tuning->Get(prefix + ".StartAngle", path.startAngle / kDegrees);
  tuning->Get(prefix + ".EndAngle", path.endAngle / kDegrees);
  tuning->AddParameterLink(prefix + ".Radius", prefix + ".StartAngle", prefix + ".EndAngle",
                           [this](float r, float start, float end) {
                             path.radius = r;
                             path.startAngle = start * kDegrees;
                             path.endAngle = end * kDegrees;
                           });
}

// The callbacks write straight into this train, so it must outlive the links. Switches travel as
// floats and count as on above 0.5. InitSmoke has to run before BindSmokeTuning, which goes
// through the entries it creates.
void CTrain::BindTuning(TuningControl* tuning, const std::string& p) {
  tuning->Get(p + ".Speed", maxSpeed);
  tuning->Get(p + ".Acceleration", acceleration);
  tuning->Get(p + ".Deceleration", deceleration);
  tuning->AddParameterLink(p + ".Speed", p + ".Acceleration", p + ".Deceleration", [this](float v, float a, float d) {
    maxSpeed = v;
    acceleration = a;
    deceleration = d;
  });
  tuning->Get(p + ".OverridePosition", overridePosition ? 1.0f : 0.0f);
  tuning->Get(p + ".RelPos", relativePosition);
  tuning->AddParameterLink(p + ".OverridePosition", p + ".RelPos", [this](float flag, float position) {
    overridePosition = flag > 0.5f;
    relativePosition = position;
  });
  tuning->AddParameterLink(p + ".TrainStopPosition", [this](float value) { stopPosition = value; });
  tuning->Get(p + ".StopDuration", stopDuration);
  tuning->AddParameterLink(p + ".StopDuration", [this](float value) { stopDuration = value; });
  tuning->Get(p + ".Interval", interval);
  tuning->AddParameterLink(p + ".Interval", [this](float value) { interval = value; });
  tuning->Get(p + ".SteamSoundSpeed", steamSoundSpeed);
  tuning->Get(p + ".WheelsSoundSpeed", wheelsSoundSpeed);
  tuning->AddParameterLink(p + ".SteamSoundSpeed", p + ".WheelsSoundSpeed", [this](float steam, float wheels) {
    steamSoundSpeed = steam;
    wheelsSoundSpeed = wheels;
  });
  tuning->Get(p + ".SignalDistance", signalDistance);
  tuning->AddParameterLink(p + ".SignalDistance", [this](float value) { signalDistance = value; });
  tuning->Get(p + ".HornToStartInterval", hornToStartInterval);
  tuning->AddParameterLink(p + ".HornToStartInterval", [this](float value) { hornToStartInterval = value; });
  BindPathTuning(tuning, p + ".Path");
  tuning->AddParameterLink(p + ".DrawPath", [this](float value) { drawPath = value > 0.5f; });
  locomotive->BindTuning(tuning, p);
  InitSmoke();
  if (tender) tender->BindTuning(tuning, p);
  for (auto& carriage : carriages) carriage->BindTuning(tuning, p);
  BindSmokeTuning(tuning, p);
}

void CTrain::InitSmoke() {
  // Created once: the tuning links point into the entries.
  if (!locomotive || !smokeSystems.empty()) return;
  for (GeomObject* dummy : locomotive->smokeDummies) {
    SmokeEntry entry;
    entry.system = std::make_shared<CSmokeParticleSystem>();
    entry.system->m_Renderer.m_pTexture = smokeTexture.Get();
    entry.system->m_Emitter.m_pObject = dummy;
    smokeSystems.push_back(std::move(entry));
  }
  // Sorts by descending dummy name, which is also the drawing order: the dummy ending in 02 is
  // drawn before the one ending in 01.
  std::sort(smokeSystems.begin(), smokeSystems.end(), [](const SmokeEntry& a, const SmokeEntry& b) {
    return a.system->m_Emitter.m_pObject->GetName() > b.system->m_Emitter.m_pObject->GetName();
  });
}

// The links keep the addresses of inside and outside, so smokeSystems must not grow or be
// reordered afterwards. "Dummy_train_smoke_01_02" is tuned under ".Smoke02", with "_Inside" added
// for the inner set.
void CTrain::BindSmokeTuning(TuningControl* tuning, const std::string& p) {
  static const std::regex smokeName("Dummy_train_smoke_\\d+_(\\d+)");
  for (SmokeEntry& entry : smokeSystems) {
    std::smatch match;
    const std::string name = entry.system->m_Emitter.m_pObject->GetName();
    if (!std::regex_match(name, match, smokeName)) continue;
    const std::string prefix = FormatString("%s.Smoke%s", p.c_str(), match[1].str().c_str());
    entry.system->Init(prefix, tuning);
    TParticleOptions::BindTuning(&entry.inside, prefix + "_Inside", tuning);
    TParticleOptions::BindTuning(&entry.outside, prefix, tuning);
  }
  const std::string smoke = p + ".Smoke.";
  // Gravitation is not a member of the train, so a change here applies to the smoke of other
  // trains as well.
  tuning->AddParameterLink(smoke + "Gravitation.x", smoke + "Gravitation.y", smoke + "Gravitation.z",
                           [](float x, float y, float z) { SmokeGravitation = D3DXVECTOR3(x, y, z); });
  tuning->AddParameterLink(smoke + "DrawInnerArea", [this](float value) { drawSmokeInnerArea = value > 0.5f; });
  tuning->AddParameterLink(smoke + "InnerRadius", smoke + "OuterRadius", [this](float inner, float outer) {
    smokeInnerRadius = inner;
    smokeOuterRadius = outer;
  });
  tuning->AddParameterLink(smoke + "Center.x", smoke + "Center.y", smoke + "Center.z",
                           [this](float x, float y, float z) { smokeCentre = D3DXVECTOR3(x, y, z); });
}

// Treats the options as a plain array of floats, so any field added to TParticleOptions must be a
// float too. t = 0 gives inside and t = 1 outside; at 0.25, values of 2 and 6 blend to 3.
TParticleOptions BlendParticleOptions(float t, const TParticleOptions& inside, const TParticleOptions& outside) {
  const size_t n = sizeof(TParticleOptions) / sizeof(float);
  float a[n], b[n], o[n];
  std::memcpy(a, &inside, sizeof a);
  std::memcpy(b, &outside, sizeof b);
  for (size_t i = 0; i < n; ++i) o[i] = (1.0f - t) * a[i] + t * b[i];
  TParticleOptions blended;
  std::memcpy(static_cast<void*>(&blended), o, sizeof o);
  return blended;
}

// With radii 10 and 30, a distance of 15 gives 0.25; values beyond the ring are clamped. Equal
// radii make a sharp border, because the division then gives plus or minus infinity.
float SmokeBlendFactor(float d, float inner, float outer) {
  const float t = (d - inner) / (outer - inner);
  // 0 / 0 on the radius itself counts as inside.
  if (std::isnan(t)) return 0.0f;
  return std::min(1.0f, std::max(0.0f, t));
}

void CTrain::RenderSmoke(Object* camera) {
  const float k = SpeedRatio();
  // Runs from 0.5 when standing to 1 at full speed; at half speed it is 0.75, and the wind speed
  // below is 1.
  const float f = (1.0f - k) * 0.5f + k;
  const D3DXVECTOR3 wind = -locomotive->lastArcPoint.direction;
  for (SmokeEntry& entry : smokeSystems) {
    CSmokeParticleSystem& system = *entry.system;
    const D3DXVECTOR3 offset = *system.m_Emitter.m_pObject->GetPosition() - smokeCentre;
    const float t = SmokeBlendFactor(D3DXVec3Length(&offset), smokeInnerRadius, smokeOuterRadius);
    // Blended anew from the tuned sets in each call, so the scaling by f below does not build up
    // from frame to frame.
    TParticleOptions o = BlendParticleOptions(t, entry.inside, entry.outside);
    // Standing, the smoke lives half as long and drifts backwards.
    o.ParticleLifeTimeFrom *= f;
    o.ParticleLifeTimeTo *= f;
    o.ParticleEndTransparenceTime *= f;
    o.ParticleWindDirectionX = wind.x;
    o.ParticleWindDirectionY = wind.y;
    o.ParticleWindDirectionZ = wind.z;
    o.ParticleWindSpeed = 2.0f * (1.0f - k);
    system.m_Options = o;
    system.m_Renderer.m_pCamera = camera;
    SmokeCamera = camera;
    system.Update(system.m_FrameTimer.GetElapsedTime());
    system.m_Renderer.Render();
  }
}

float CTrain::ArcLength() const { return std::fabs(path.endAngle - path.startAngle) * path.radius; }

// Turns a distance travelled into a point on the arc, counted from startAngle, or backwards from
// endAngle in reverse. Angle 0 lies at centre.y + radius and growing angles lead towards +x. The
// angles must satisfy startAngle <= endAngle for a forward run to finish at endAngle. The
// direction is a tangent that is not normalised.
CTrain::TArcPoint CTrain::ArcPoint(float d, bool reverse) const {
  TArcPoint p;
  const float sweep = std::fabs(path.endAngle - path.startAngle);
  const float length = sweep * path.radius;
  // An arc of no length counts as finished at once, which also avoids dividing by 0.
  float f = length > 0.0f ? d / length : 1.0f;
  p.finished = f >= 1.0f;
  // Clamped only after finished is set, so that an overshoot is still noticed while the train
  // stays on the arc.
  f = std::min(1.0f, std::max(0.0f, f));
  const float swept = sweep * f;
  const float a = reverse ? path.endAngle - swept : path.startAngle + swept;
  const D3DXVECTOR3& c = path.centre;
  p.position = D3DXVECTOR3(c.x + path.radius * std::sin(a), c.y + path.radius * std::cos(a), c.z);
  const D3DXVECTOR3 r = p.position - c;
  if (reverse)
    D3DXVec3Cross(&p.direction, &kUp, &r);
  else
    D3DXVec3Cross(&p.direction, &r, &kUp);
  return p;
}

// The distance the locomotive must travel for the middle of the carriages to stand at
// stopPosition, which is measured from the start of the arc in both directions. On an arc of 200
// with stopPosition 50, headLength 12 and carriages of 25.5, that is 74.75 forwards and 174.75 in
// reverse.
float CTrain::StopDistance() const {
  return (reversed ? ArcLength() - stopPosition : stopPosition) + headLength + carriagesLength * 0.5f;
}

// Equals v * v / (2 * deceleration): speed 10 and deceleration 2 take 5 units of time and a
// distance of 25. FLT_MAX stands for a train that cannot brake.
float CTrain::BrakingDistance(float v) const {
  if (deceleration < FLT_EPSILON) return FLT_MAX;
  const float t = v / deceleration;
  return t * v - t * t * (deceleration * 0.5f);
}

float CTrain::SpeedRatio() const { return maxSpeed < FLT_EPSILON ? 0.0f : currentSpeed / maxSpeed; }

void CTrain::SoundHorn() {
  if (SoundObject* horn = horns.NextItem()) horn->PlayBuffer(false);
}

// Begins a run in the opposite direction to the last. The first run is randomised so that the
// train can appear mid-journey: one time in three it already stands at the stop with part of the
// wait used up, otherwise it travels at full speed somewhere before the braking point.
void CTrain::StartRun() {
  reversed = !reversed;
  stopPending = true;
  distance = 0.0f;
  currentSpeed = 0.0f;
  runClock.SetTime(0.0f);
  state = Running;
  hornPending = true;
  if (firstRun) {
    // The direction has to be drawn before StopDistance is called, since the result depends on it.
    reversed = (rand() & 1) != 0;
    const float d = StopDistance();
    if (rand() % 3 == 0) {
      distance = d;
      state = Stopped;
      runClock.SetTime(rand() * (1.0f / 32767.0f) * stopDuration);
      stopPending = false;
    } else {
      currentSpeed = maxSpeed;
      distance = rand() * (1.0f / 32767.0f) * (d - BrakingDistance(maxSpeed));
    }
    firstRun = false;
  }
  // The units keep their own copy of the direction, and their angles change sign with it, so both
  // matrices are set again.
  for (Unit* unit : Units()) {
    unit->reversed = reversed;
    unit->ApplyAngle();
    unit->UpdateTransform();
  }
}

void CTrain::Update() {
  const float t = static_cast<float>(runClock.GetTime());
  const float dt = runClock.GetElapsedTime();
  if (state == Waiting) {
    // Until the interval has passed, the locomotive is held at the start of the arc and the rest
    // of the update is skipped. The very first run and an overridden position do not wait.
    if (!(t > interval || overridePosition || firstRun)) {
      locomotive->SetPathPoint(ArcPoint(0.0f, false));
      return;
    }
    StartRun();
  }
  // The horn sounds shortly before departure: with stopDuration 20 and hornToStartInterval 3 it is
  // due at 17. hornPending limits it to one blast.
  if (state == Stopped) {
    if (t >= stopDuration) state = Running;
    if (t >= stopDuration - hornToStartInterval && hornPending) {
      hornPending = false;
      SoundHorn();
    }
  }
  // Braking begins once the remaining distance is no longer than the braking distance at the
  // present speed. The same horn flag serves the approach here and the departure above.
  if (stopPending) {
    const float c = std::fabs(StopDistance() - distance);
    if (c <= BrakingDistance(currentSpeed)) state = Braking;
    if (c <= signalDistance && hornPending) {
      hornPending = false;
      SoundHorn();
    }
  }
  float v = 0.0f;
  if (state == Running)
    v = currentSpeed < maxSpeed ? currentSpeed + dt * acceleration : currentSpeed;
  else if (state == Braking)
    v = currentSpeed > 0.0f ? currentSpeed - dt * deceleration : currentSpeed;
  currentSpeed = std::min(maxSpeed, std::max(v, 0.0f));
  // Clearing stopPending keeps the train from braking for the same stop again when it moves off.
  // The clock restarts to time the stop, and the horn is armed for the departure.
  if (state == Braking && currentSpeed < FLT_EPSILON) {
    state = Stopped;
    runClock.SetTime(0.0f);
    stopPending = false;
    hornPending = true;
  }
  distance += dt * currentSpeed;
  // An overridden position is a fraction of the arc, so 0.5 puts the train halfway. distance keeps
  // counting underneath.
  const TArcPoint p = ArcPoint(overridePosition ? ArcLength() * relativePosition : distance, reversed);
  if (p.finished) {
    // The end of the arc starts the wait for the next run, and interval counts from this reset of
    // the clock.
    state = Waiting;
    runClock.SetTime(0.0f);
  }
  locomotive->SetPathPoint(p);
  locomotive->UpdateWheels(currentSpeed);
  UpdateSounds();
  if (tender) tender->UpdateWheels(currentSpeed);
  for (auto& carriage : carriages) carriage->UpdateWheels(currentSpeed);
}

// Scales the recorded rate with the speed: base 22050 at speed 10 and factor 0.1 stays 22050. The
// range is checked in double before the cast, because converting a value that does not fit a DWORD
// is undefined. Such values become 0 and are then raised to the device's minimum.
DWORD TrainSoundFrequency(DWORD base, float v, float factor) {
  const double wanted = static_cast<double>(base) * v * factor;
  const DWORD frequency = wanted > 0.0 && wanted < 4294967295.0 ? static_cast<DWORD>(wanted) : 0;
  return std::min(std::max(frequency, g_DSCaps.dwMinSecondarySampleRate), g_DSCaps.dwMaxSecondarySampleRate);
}

void CTrain::UpdateSounds() {
  const float v = currentSpeed;
  const std::pair<SoundObject*, float> loops[] = {{steamSound, steamSoundSpeed}, {wheelsSound, wheelsSoundSpeed}};
  for (const auto& loop : loops) {
    SoundObject* sound = loop.first;
    if (!sound) continue;
    // Below a speed of 0.1 the loops are stopped rather than played at the lowest rate.
    if (v < 0.1f) {
      if (sound->m_pDSBuffer) sound->Stop();
      continue;
    }
    if (!sound->m_pDSBuffer || !sound->IsPlaying()) sound->PlayBuffer(true);
    // Checked again because the sound may still have no buffer after PlayBuffer.
    if (!sound->m_pDSBuffer) continue;
    sound->m_pDSBuffer->SetFrequency(TrainSoundFrequency(sound->m_dwFrequency, v, loop.second));
  }
  if (idleSound && steamSound) {
    // The idle sound fades as the train speeds up: its distances equal those of the steam sound
    // when standing, half of them at half speed and 0 at full speed.
    const float k = 1.0f - SpeedRatio();
    idleSound->SetObjectProperties(k * steamSound->m_Params3D.flMinDistance, k * steamSound->m_Params3D.flMaxDistance);
  }
}
