/*
 * Runs the vehicles of a group: each waits hidden, takes a free path, travels it by speed times
 * frame time and then hides again for a new random wait. Update drives this once per frame and
 * hands visible vehicles to AdvanceVehicle, which places them through CVehicle::Move or retires
 * them. A vehicle's path pointer and the path's free flag together record who is using what, so
 * both have to change whenever a run starts or ends. BindIntervalTuning has to come before
 * vehicles and paths are added, since they are linked to the tuning tree only if the group already
 * has it.
 */
#include "Vehicle.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "Camera.h"
#include "GeomObject.h"
#include "NumericHelpers.h"
#include "SoundObject.h"
#include "TuningControl.h"

namespace {

// Without a camera nothing is in view.
bool InView(Camera* camera, const D3DXVECTOR3& position) {
  return camera && IsCubeInFrustum(camera, position, 1.0f);
}

// Looks in both lists because a modifier may sit in either one. The node holds plain pointers,
// which would dangle once the vehicle releases its modifiers.
void RemoveModifier(Object* node, ObjectModifier* modifier) {
  for (auto* list : {&node->m_Modifiers, &node->m_PendingModifiers})
    list->erase(std::remove(list->begin(), list->end(), modifier), list->end());
}

}  // namespace

CVehicle::CVehicle(GeomObject* vehicleNode)
    : node(vehicleNode),
      rotation(std::make_shared<CNoiseRotation>()),
      translation(std::make_shared<CNoiseTranslation>()) {
  node->SetVisible(false, true);
  translation->SetStrength(1.0f, 1.0f, 1.0f);
  node->m_Modifiers.push_back(rotation.get());
  node->m_Modifiers.push_back(translation.get());
}

CVehicle::~CVehicle() {
  RemoveModifier(node, rotation.get());
  RemoveModifier(node, translation.get());
}

// The links capture this, so the vehicle must stay at its address while they can fire. The group
// holds vehicles by shared pointer, so growth of its vector does not move them.
void CVehicle::BindTuning(TuningControl* tuning, const std::string& groupPrefix) {
  const std::string v = groupPrefix + "." + node->GetName();
  tuning->AddParameterLink(v + ".Speed", [this](float value) { speed = value; });
  tuning->AddParameterLink(v + ".RollFactor", [this](float value) { bankFactor = value; });
  const std::string r = v + ".Noise.Rotation.";
  tuning->AddParameterLink(r + "Strength.x", r + "Strength.y", r + "Strength.z",
                           [this](float x, float y, float z) { rotation->SetStrength(x, y, z); });
  tuning->AddParameterLink(r + "Frequency.x", r + "Frequency.y", r + "Frequency.z",
                           [this](float x, float y, float z) { rotation->SetFrequency(x, y, z); });
  const std::string t = v + ".Noise.Translation.";
  tuning->AddParameterLink(t + "StrengthFrom.x", t + "StrengthFrom.y", t + "StrengthFrom.z",
                           [this](float x, float y, float z) {
                             // Each of the two strength links replaces one end of the range and
                             // passes the other end back unchanged, so they can arrive in either
                             // order.
                             translation->SetRange(translation->m_RangeHigh, D3DXVECTOR3(x, y, z));
                           });
  tuning->AddParameterLink(t + "StrengthTo.x", t + "StrengthTo.y", t + "StrengthTo.z",
                           [this](float x, float y, float z) {
                             translation->SetRange(D3DXVECTOR3(x, y, z), translation->m_RangeLow);
                           });
  tuning->AddParameterLink(t + "Frequency.x", t + "Frequency.y", t + "Frequency.z",
                           [this](float x, float y, float z) { translation->SetFrequency(x, y, z); });
  tuning->AddParameterLink(v + ".OverridePosition", v + ".RelPos", v + ".PathIndex",
                           [this](float flag, float position, float index) {
                             overridePosition = flag > 0.5f;
                             relativePosition = position;
                             pathIndex = index > 0.0f ? static_cast<uint64_t>(index) : 0;
                           });
}

// Hiding drops the path without marking it free; the callers do that. Clearing previousTime makes
// the next step in Move look long once the clock is past one second, so the jump to a new place
// causes no bank.
void CVehicle::SetVisible(bool flag) {
  visible = flag;
  node->SetVisible(flag, true);
  previousTime = 0.0f;
  bank = 0.0f;
  if (flag) {
    if (soundEnabled && loopSound && sound && !sound->IsPlaying()) sound->PlayBuffer(true);
  } else {
    path.reset();
    if (sound) sound->Stop();
  }
}

void CVehicle::Move(float d, const D3DXVECTOR3& position, const D3DXVECTOR3& direction) {
  distance = d;
  const D3DXVECTOR3 f = Normalized(direction);
  const float t = static_cast<float>(clock.GetTime());
  const float step = std::fabs(previousTime - t);
  // Shorter steps leave previousTime alone, so they add up until the turn is measured over more
  // than 0.01 s.
  if (step > 0.01f) {
    float rate = 0.0f;
    // A first step without a previous direction turns nothing.
    if (step < 1.0f && D3DXVec3LengthSq(&previousDirection) > 0.0f) {
      D3DXVECTOR3 a, b, ab;
      a = Normalized(*D3DXVec3Cross(&a, &direction, &kUp));
      b = Normalized(*D3DXVec3Cross(&b, &previousDirection, &kUp));
      D3DXVec3Cross(&ab, &a, &b);
      // Signed angle between the old and new sideways vectors about the up axis, in radians per
      // second. Crossing with up removes the vertical part, so a climb alone does not count as a
      // turn.
      rate = std::atan2(D3DXVec3Dot(&ab, &kUp), D3DXVec3Dot(&a, &b)) / step;
    }
    // Smooths per accepted step, not per second: at a steady rate of 1 the bank goes from 0 to
    // 0.01, then 0.0199, and reaches about 0.63 after 100 steps.
    bank = 0.01f * rate + 0.99f * bank;
    previousDirection = direction;
    previousTime = t;
  }
  D3DXMATRIX roll;
  D3DXMatrixRotationAxis(&roll, &f, bankFactor * bank);
  D3DXVECTOR3 u, s, n;
  D3DXVec3TransformNormal(&u, &kUp, &roll);
  D3DXVec3Cross(&s, &u, &f);
  D3DXVec3Cross(&n, &f, &s);
  D3DXMATRIX& m = node->m_Local;
  // The rows make the node's x axis the travel direction, y the side and z the rolled up
  // direction, so a model has to be built facing along x.
  m = D3DXMATRIX(f.x, f.y, f.z, 0, s.x, s.y, s.z, 0, n.x, n.y, n.z, 0, position.x, position.y, position.z, 1);
  if (node->m_bFrozen) node->Unfreeze();
}

void CVehicleGroup::BindIntervalTuning(TuningControl* tuningTree, const std::string& base) {
  tuning = tuningTree;
  prefix = base + "." + name;
  tuning->Get(prefix + ".Interval.min", intervalMin);
  tuning->Get(prefix + ".Interval.max", intervalMax);
  tuning->AddParameterLink(prefix + ".Interval.min", prefix + ".Interval.max", [this](float min, float max) {
    intervalMin = min;
    intervalMax = max;
  });
}

// The top 24 of 32 random bits, divided by 2^24, give a fraction below 1. With an interval of 10
// to 30, a shifted value of 8388608 gives 0.5 and so a wait of 20.
double CVehicleGroup::WaitingTime() {
  const uint32_t r = static_cast<uint32_t>((*g_VehicleGroupsRandomEngine)());
  return intervalMin + static_cast<double>(intervalMax - intervalMin) * (r >> 8) * (1.0 / 16777216.0);
}

void CVehicleGroup::AddVehicle(GeomObject* node) {
  auto vehicle = std::make_shared<CVehicle>(node);
  if (tuning) vehicle->BindTuning(tuning, prefix);
  vehicle->nextStart = time + WaitingTime();
  vehicles.push_back(vehicle);
}

void CVehicleGroup::BindTuning(const std::string& pathName, Object* centre) {
  if (!tuning) return;
  tuning->AddParameterLink(prefix + "." + pathName + ".PathCount",
                           [this, pathName, centre](float value) { SetPathCount(value, pathName, centre); });
}

void CVehicleGroup::AddSplinePath(const std::string& pathName, Scene* scene, const std::string& markerPattern,
                                  bool looped) {
  AddPath(std::make_shared<CSplineVehiclePath>(pathName, scene, markerPattern, looped));
}

void CVehicleGroup::AddPath(const std::shared_ptr<CVehiclePath>& path) {
  if (tuning) path->BindTuning(tuning, prefix);
  paths.push_back(path);
}

// Touches only arcs of this name. With five arcs, a value of 3.9 gives n = 3: indices 0 to 2 stay,
// 3 and 4 go. A later value of 5 creates new arcs 3 and 4, which relies on the kept indices having
// no gaps.
void CVehicleGroup::SetPathCount(float value, const std::string& pathName, Object* centre) {
  const uint64_t n = value > 0.0f ? static_cast<uint64_t>(value) : 0;
  uint64_t remaining = 0;
  for (auto it = paths.begin(); it != paths.end();) {
    auto* arc = dynamic_cast<CArcVehiclePath*>(it->get());
    if (!arc || arc->name != pathName) {
      ++it;
      continue;
    }
    if (arc->index < n) {
      ++remaining;
      ++it;
      continue;
    }
    if (!arc->free)
      for (auto& vehicle : vehicles)
        if (vehicle->path.get() == arc) vehicle->SetVisible(false);
    arc->free = true;
    // The tuning tree keeps the arc's links: the arc itself stays alive.
    m_RetiredArcs.push_back(*it);
    it = paths.erase(it);
  }
  for (uint64_t i = remaining; i < n; ++i) AddPath(std::make_shared<CArcVehiclePath>(pathName, centre, i));
}

void CVehicleGroup::Update(Camera* camera, float dt) {
  m_pCamera = camera;
  frameTime = dt;
  time += dt;
  for (auto& vehiclePointer : vehicles) {
    CVehicle& vehicle = *vehiclePointer;
    if (vehicle.overridePosition && !paths.empty()) {
      vehicle.path = paths[std::min<uint64_t>(vehicle.pathIndex, paths.size() - 1)];
      vehicle.SetVisible(true);
      // The sign picks the direction and the magnitude the place: -0.25 on a path of length 200
      // means reversed, at distance 50.
      vehicle.path->reversed = vehicle.relativePosition < 0.0f;
      const float d = vehicle.path->GetLength() * std::fabs(vehicle.relativePosition);
      const CVehiclePath::Point p = vehicle.path->GetPoint(d);
      vehicle.Move(d, p.position, p.direction);
    }
    if (vehicle.visible) {
      AdvanceVehicle(vehicle);
      continue;
    }
    if (!(time > vehicle.nextStart)) continue;
    // This also catches an empty list, for which none_of is true, so paths.size() - 1 below cannot
    // wrap around.
    if (std::none_of(paths.begin(), paths.end(), [](const auto& path) { return path->free; })) continue;
    // A draw that hits a busy path or a visible start uses up an attempt. After three failures
    // nextStart is still in the past, so the vehicle tries again next frame.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::uniform_int_distribution<size_t> pick(0, paths.size() - 1);
      const std::shared_ptr<CVehiclePath>& path = paths[pick(*g_VehicleGroupsRandomEngine)];
      if (!path->free) continue;
      // The direction is chosen first, so the start tested is the one used.
      const bool wasReversed = path->reversed;
      path->RandomizeDirection();
      if (InView(camera, path->GetPoint(0.0f).position)) {
        path->reversed = wasReversed;
        continue;
      }
      vehicle.path = path;
      // Resets the distance left from the previous run, from which AdvanceVehicle continues. The
      // position is only a placeholder that AdvanceVehicle overwrites unless it retires the
      // vehicle.
      vehicle.Move(0.0f, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
      AdvanceVehicle(vehicle);
      // A path too short for one step retires the vehicle at once.
      if (!vehicle.path) break;
      path->free = false;
      vehicle.SetVisible(true);
      break;
    }
  }
}

void CVehicleGroup::AdvanceVehicle(CVehicle& vehicle) {
  if (!vehicle.path) {
    vehicle.SetVisible(false);
    return;
  }
  CVehiclePath& path = *vehicle.path;
  const float previous = vehicle.distance;
  const float d = previous + vehicle.speed * frameTime;
  const CVehiclePath::Point p = path.GetPoint(d);
  // On a looped path a vehicle past the end keeps going until the camera cannot see it; without a
  // camera it retires at the end.
  const bool retire = path.looped ? (p.end && !InView(m_pCamera, p.position)) : p.end;
  if (retire) {
    vehicle.nextStart = time + WaitingTime();
    // SetVisible(false) clears vehicle.path, so this copy is needed to free the path afterwards.
    std::shared_ptr<CVehiclePath> keep = vehicle.path;
    vehicle.SetVisible(false);
    keep->free = true;
    return;
  }
  vehicle.Move(d, p.position, p.direction);
  const float half = path.GetLength() * 0.5f;
  // True for the one step that crosses the middle: on a length of 200, going from 99.5 to 100.2
  // plays the sound once.
  if (previous < half && half <= d && vehicle.soundEnabled && !vehicle.loopSound && vehicle.sound)
    vehicle.sound->PlayBuffer(false);
}

std::vector<GeomObject*> CVehicleGroup::GetObjects() {
  std::vector<GeomObject*> objects;
  // Descends through geometry objects only, so geometry below another kind of node is not
  // collected. Parents come before their children.
  std::function<void(GeomObject*)> walk = [&](GeomObject* object) {
    if (object->GetPartCount() > 0) objects.push_back(object);
    for (Object* child : object->m_Children)
      if (child->GetType() == Object::kGeomObject) walk(static_cast<GeomObject*>(child));
  };
  for (auto& vehicle : vehicles) walk(vehicle->node);
  return objects;
}

std::shared_ptr<CVehicleGroup> FindVehicleGroup(const std::vector<std::shared_ptr<CVehicleGroup>>& groups,
                                                const std::string& name) {
  for (const auto& group : groups)
    if (group->name == name) return group;
  return nullptr;
}
