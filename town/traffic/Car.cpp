/*
 * Drives a cloned car model along a CarPath. CreateClone finds the model's parts and SetPath
 * places the car, stopped, at the start of a route; each Update then settles the state, derives
 * the speed from state, bends and leader, and lets Advance move and pose the parts. The distance
 * of the front axle along the path is the master value: the rear point, heading, steering and
 * collision points are computed from it. CheckCollision looks ahead on local copies and leaves
 * both cars as they are.
 */
#include "Car.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "CarCollision.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "TuningControl.h"

Startup::Global<CarsVisibilityCallback> g_CarsVisibilityCallback;

CarsVisibilityCallback::CarsVisibilityCallback()
    : apply([](GeomObject* object, bool visible) {
        // Show passes root, which is still null before CreateClone has succeeded.
        if (object) object->SetVisible(visible, true);
      }) {}

// Show dereferences this global, so its row must have been constructed before a car is given a
// path or releases one.
void AddCarsVisibilityCallbackRow() {
  Startup::AddRow(
      Startup::CarsVisibilityCallback, [] { g_CarsVisibilityCallback.Construct(); },
      [] { g_CarsVisibilityCallback.Destroy(); });
}

namespace {

D3DXVECTOR3 Flat(const D3DXVECTOR3& v) {
  D3DXVECTOR3 flat(v.x, v.y, 0.0f), out;
  D3DXVec3Normalize(&out, &flat);
  return out;
}

D3DXVECTOR3 WorldPosition(Object* object) { return *object->GetPosition(); }

// Recomputes the object's world matrix under its parent and its subtree.
void Place(Object* object) {
  if (object->m_bFrozen) object->Unfreeze();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  object->UpdateTransform(object->m_pParent ? object->m_pParent->m_World : identity);
  object->Update();
}

// Refreshes only the object's own world matrix, without the Update call that Place makes, for
// wheels whose new position is read back at once.
void UpdateUnderParent(Object* object) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  object->UpdateTransform(object->m_pParent ? object->m_pParent->m_World : identity);
}

// Looks at direct children only, and the pattern must cover the whole name. The type test is what
// makes the downcast valid.
std::vector<GeomObject*> MatchingChildren(GeomObject* parent, const std::regex& pattern) {
  std::vector<GeomObject*> found;
  for (Object* child : parent->m_Children)
    if (child->GetType() == Object::kGeomObject && std::regex_match(child->GetName(), pattern)) found.push_back(static_cast<GeomObject*>(child));
  return found;
}

}  // namespace

// Angle about z that turns a onto b, from -pi to pi, with height ignored: from (1,0,0) to (0,1,0)
// the cross product's z is 1 and the dot product 0, giving +pi/2.
float SignedAngleZ(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 fa = Flat(a), fb = Flat(b);
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &fa, &fb);
  return atan2f(cross.z, D3DXVec3Dot(&fa, &fb));
}

void Car::Smoother::Advance(float target, float dt) {
  if (intermediate > target)
    intermediate -= 0.1f * dt;
  else
    intermediate += 0.1f * dt;
  value = value * 0.9f + intermediate * 0.1f;
}

uint64_t Car::s_Counter = 0;

// The serial keeps clone names apart, and the random part spreads top speeds between 5 and 6.
Car::Car() : serial(++s_Counter), maxSpeed(5.0f + static_cast<float>(rand()) / 32767.0f) {
  D3DXMatrixIdentity(&bodyRestMatrix);
  for (Wheel& wheel : wheels) {
    D3DXMatrixIdentity(&wheel.restMatrix);
    wheel.lastWorldPosition = D3DXVECTOR3(0, 0, 0);
    wheel.object = nullptr;
    wheel.spinAngle = 0.0f;
  }
}

bool Car::CreateClone(Scene* scene, const std::string& modelName, const std::string& key, bool isStatic) {
  if (!scene || modelName.empty()) return false;
  modelKey = key;
  GeomObject* frontAxle = scene->GetGeomObject(modelName + "_FA");
  if (!frontAxle) return false;
  char suffix[64];
  // Serial 7 gives _CarClone_07, or _CarCloneStatic_07 for a static car. The lookups below append
  // this suffix to the part names, and CarBarrier's pattern relies on the same spelling.
  snprintf(suffix, sizeof(suffix), "_CarClone%s_%02lu", isStatic ? "Static" : "", static_cast<unsigned long>(serial));
  GeomObject::Clone(frontAxle, suffix, scene, nullptr, false, true, true);
  root = scene->GetGeomObject(modelName + "_FA" + suffix);
  rearAxle = scene->GetGeomObject(modelName + "_RA" + suffix);
  body = scene->GetGeomObject(modelName + suffix);
  if (!root || !rearAxle || !body) return false;
  // Update rebuilds the body's matrix from this rest pose each time, so the lean does not add up
  // over steps.
  bodyRestMatrix = body->m_Local;
  const D3DXVECTOR3 axles = WorldPosition(root) - WorldPosition(rearAxle);
  wheelbase = D3DXVec3Length(&axles);
  const char* const kWheels[] = {"_wheel_FL", "_wheel_FR", "_wheel_RL", "_wheel_RR"};
  for (int i = 0; i < 4; ++i) {
    GeomObject* wheel = scene->GetGeomObject(modelName + kWheels[i] + suffix);
    // A model may lack a wheel; its object stays null and Advance skips it.
    if (!wheel) continue;
    wheels[i].object = wheel;
    wheels[i].restMatrix = wheel->m_Local;
    wheels[i].lastWorldPosition = WorldPosition(wheel);
  }
  if (isStatic) {
    static const std::regex halo("bb2_.*?_Halo.*");
    // The matches sit in a vector of their own, so RemoveChild can change the child list during
    // the loop. Rear halos match this pattern as well, which leaves a static car none to scale.
    for (GeomObject* detached : MatchingChildren(body, halo)) {
      RemoveRenderQueueObject(scene->GetRenderQueue(), detached);
      body->RemoveChild(detached);
    }
  }
  static const std::regex rearHalo("bb2_.*?_Halo_back.*");
  rearLightHalos = MatchingChildren(body, rearHalo);
  return true;
}

void Car::BindTuning(TuningControl* tuning, const std::string& prefix) {
  if (!tuning) return;
  const std::string scale = prefix + ".Cars.RearLights.Scale", stopped = prefix + ".Cars.RearLights.ScaleStopped";
  tuning->Get(scale, rearLightScale);
  tuning->Get(stopped, rearLightScaleStopped);
  tuning->AddParameterLink(scale, stopped, [this](float a, float b) {
    rearLightScale = a;
    rearLightScaleStopped = b;
  });
}

// The listener runs after the state is stored, and also when the new state equals the old one.
void Car::SetState(CarState newState) {
  state = newState;
  if (stateListener) stateListener(newState);
}

void Car::Show(bool visible) { g_CarsVisibilityCallback->apply(root, visible); }

void Car::SetPath(const std::shared_ptr<CarPath>& route) {
  // Runs before the new route is stored, because ReleasePath must deregister the car from the old
  // path.
  ReleasePath();
  path = route;
  if (!path) {
    trackedByCamera = false;
    return;
  }
  Show(true);
  // Starting one wheelbase in puts the rear axle at the path's beginning; a shorter path starts
  // the car at its end.
  distance = std::min(path->Length(), wheelbase);
  speed = 0.0f;
  targetSpeed = 0.0f;
  // Update does not take a car from Stopped to Driving, so the caller has to set that state.
  SetState(Stopped);
  if (!root) return;
  const D3DXVECTOR3 front = path->PointAt(distance).first;
  const D3DXVECTOR3 rear = path->PointAt(distance - wheelbase).first;
  D3DXMATRIX rotation, translation;
  D3DXMatrixRotationZ(&rotation, SignedAngleZ(D3DXVECTOR3(1, 0, 0), front - rear));
  D3DXMatrixTranslation(&translation, front.x, front.y, front.z);
  root->m_Local = rotation * translation;
  Place(root);
}

void Car::ReleasePath() {
  if (path) path->RemoveCar(this);
  leader.reset();
  Show(false);
  if (!root) return;
  // Besides being hidden, the car is moved far below the ground, so its front axle no longer lies
  // within a CarBarrier's radius.
  D3DXMatrixTranslation(&root->m_Local, 0.0f, 0.0f, -1000.0f);
  Place(root);
}

bool Car::Update(float dt) {
  if (!path || path->Length() <= distance) return false;
  if (leader && leader->state != Driving) {
    // Distance needed to halt, v * t - a * t * t / 2: at speed 6 with a stopDeceleration of 4, t
    // is 1.5 and the result 9 - 4.5 = 4.5.
    const float t = speed / stopDeceleration;
    const float stopping = t * speed - t * t * (stopDeceleration * 0.5f);
    if (stopping < DistanceTo(leader.get()) + 3.0f) Brake(stopping + 0.1f);
  }
  // The state goes first because UpdateSpeed reads both it and the curve factor.
  UpdateState();
  UpdateSpeed(dt);

  const float scale = (state == Braking || state == Stopped) ? rearLightScaleStopped : rearLightScale;
  for (GeomObject* halo : rearLightHalos) {
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    // Taking the matrix apart lets x and z scale be set outright while y, rotation and position
    // survive; multiplying would grow the halo every step.
    D3DXMatrixDecompose(&s, &r, &t, &halo->m_Local);
    D3DXMATRIX scaling, rotation, translation;
    D3DXMatrixScaling(&scaling, scale, s.y, scale);
    D3DXMatrixRotationQuaternion(&rotation, &r);
    D3DXMatrixTranslation(&translation, t.x, t.y, t.z);
    halo->m_Local = scaling * rotation * translation;
    if (halo->m_bFrozen) halo->Unfreeze();
  }

  // On the step that reaches the end the car is already posed there, but the body's lean is left
  // as it was.
  if (!Advance(dt)) return false;

  bodyPitch.Advance(currentAcceleration * 0.01f, dt);
  // Uses the steering angle Advance has just computed.
  bodyRoll.Advance(speed * steerAngle * 0.1f, dt);
  if (body) {
    D3DXMATRIX roll, pitch;
    D3DXMatrixRotationY(&roll, bodyRoll.value);
    D3DXMatrixRotationX(&pitch, bodyPitch.value);
    body->m_Local = roll * pitch * bodyRestMatrix;
    if (body->m_bFrozen) body->Unfreeze();
  }
  return true;
}

void Car::UpdateState() {
  if (state == Braking) {
    if (speed < 0.001f) SetState(Stopped);
    return;
  }
  if (state == Stopped) return;
  const float length = path->Length();
  // The samples reach 11 units ahead; nearer the end, or almost at rest, the last curve factor
  // stays in force.
  if (speed < 0.01f || !(distance + 11.0f < length)) return;
  const D3DXVECTOR3 d0 = path->PointAt(distance).second, d1 = path->PointAt(distance + 1.0f).second;
  const D3DXVECTOR3 d10 = path->PointAt(distance + 10.0f).second, d11 = path->PointAt(distance + 11.0f).second;
  const float m = std::min(D3DXVec3Dot(&d10, &d11), D3DXVec3Dot(&d0, &d1));
  // The smaller dot product is the sharper bend, here or 10 units ahead. The factor 12 / pi makes
  // f = 1 at 15 degrees per unit, so a straight gives 1, 7.5 degrees 0.665 and 15 degrees 0.33.
  // The inner clamp keeps rounding from pushing acosf out of its domain.
  const float f = acosf(std::min(std::max(m, -1.0f), 1.0f)) * 3.8197186f;
  curveFactor = std::min(std::max(f * 0.33f + (1.0f - f), 0.25f), 1.0f);
}

void Car::UpdateSpeed(float dt) {
  targetSpeed = state == Driving ? maxSpeed : 0.0f;
  targetSpeed *= curveFactor;
  if (leader) {
    if (leader->path) {
      const float m = std::min(leader->speed * 0.95f, targetSpeed);
      // With a target of 5, a leader at 4 gives m = 3.8 and the car follows at that; a leader at 2
      // gives m = 1.9, and as 5 exceeds 3.8 the target drops to 0.
      targetSpeed = targetSpeed > 2.0f * m ? 0.0f : m;
    } else {
      leader.reset();
    }
  }
  const float diff = targetSpeed - speed;
  if (std::fabs(diff) > 1.1920929e-7f) {
    float rate = (state == Braking || state == Parking) ? brakeDeceleration : gentleDeceleration;
    // Later tests win: a target near zero takes stopDeceleration, and any speeding up takes
    // acceleration.
    if (targetSpeed < 0.1f) rate = stopDeceleration;
    if (targetSpeed > speed) rate = acceleration;
    currentAcceleration = diff < 0.0f ? -rate : rate;
    const float step = currentAcceleration * dt;
    // A step larger than the remaining difference is cut to it, so the speed does not swing around
    // the target.
    if (std::fabs(diff) < std::fabs(step))
      speed += diff;
    else
      speed += step;
  } else {
    currentAcceleration = 0.0f;
  }
  speed = std::min(std::max(speed, 0.0f), maxSpeed);
}

bool Car::Advance(float dt) {
  // A standing car counts as under way; false is kept for the end of the path.
  if (state == Stopped || speed < 0.001f) return true;
  bool underWay = true;
  distance += speed * dt;
  const float length = path->Length();
  if (distance >= length) {
    distance = length;
    underWay = false;
  }
  const std::pair<D3DXVECTOR3, D3DXVECTOR3> front = path->PointAt(distance);
  const D3DXVECTOR3 rear = path->PointAt(distance - wheelbase).first;
  // The rear axle's world position still dates from before this move, so the heading runs from
  // where the rear was to where the front now is. The path point stands in when there is no axle.
  D3DXVECTOR3 heading = front.first - (rearAxle ? WorldPosition(rearAxle) : rear);
  D3DXVec3Normalize(&heading, &heading);
  if (root) {
    // A car without wheelbase keeps its body level.
    const float slope = wheelbase > 0.0f ? std::min(std::max((front.first.z - rear.z) / wheelbase, -1.0f), 1.0f) : 0.0f;
    D3DXMATRIX pitch, yaw, translation;
    // Negative because a positive turn about y dips the +x nose: a rise of 0.3 over a wheelbase of
    // 3 gives slope 0.1 and lifts it by about 0.1 radians.
    D3DXMatrixRotationY(&pitch, -asinf(slope));
    D3DXMatrixRotationZ(&yaw, SignedAngleZ(D3DXVECTOR3(1, 0, 0), heading));
    D3DXMatrixTranslation(&translation, front.first.x, front.first.y, front.first.z);
    root->m_Local = pitch * yaw * translation;
    if (root->m_bFrozen) root->Unfreeze();
  }
  steerAngle = SignedAngleZ(heading, front.second);
  for (int i = 0; i < 4; ++i) {
    Wheel& wheel = wheels[i];
    GeomObject* object = wheel.object;
    if (!object) continue;
    // Back to the rest pose first, so last step's steering and spin do not pile up.
    object->m_Local = wheel.restMatrix;
    if (object->m_bFrozen) object->Unfreeze();
    UpdateUnderParent(object);
    // Wheels 0 and 1 are the front pair, by the order of kWheels.
    if (i < 2) {
      D3DXMATRIX steer;
      D3DXMatrixRotationY(&steer, steerAngle);
      object->m_Local = steer * wheel.restMatrix;
      if (object->m_bFrozen) object->Unfreeze();
    }
    const D3DXVECTOR3 position = WorldPosition(object);
    const D3DXVECTOR3 delta = position - wheel.lastWorldPosition;
    wheel.lastWorldPosition = position;
    const float diameter =
        object->GetNumMeshes() > 0
            ? object->GetMesh(0)->GetBoundingBoxMax().x - object->GetMesh(0)->GetBoundingBoxMin().x
            : 0.0f;
    // A wheel without width does not spin.
    if (diameter >= FLT_EPSILON) {
      // m_World still holds the unsteered, unspun pose from the update above, so this axis does
      // not roll with the wheel and its sign tells forward from backward.
      const D3DXVECTOR3 axis(object->m_World._11, object->m_World._12, object->m_World._13);
      // Travel divided by the wheel's radius, in radians: 0.3 units on a 0.6 wide wheel turn it by
      // 1.
      const float step = D3DXVec3Length(&delta) * 2.0f / diameter;
      wheel.spinAngle -= D3DXVec3Dot(&delta, &axis) < 0.0f ? -step : step;
    }
    D3DXMATRIX spin;
    D3DXMatrixRotationZ(&spin, wheel.spinAngle);
    // Spin is applied before steering, so the wheel rolls about its own axle and is then turned.
    object->m_Local = spin * object->m_Local;
    if (object->m_bFrozen) object->Unfreeze();
    UpdateUnderParent(object);
  }
  return underWay;
}

void Car::Brake(float stopDistance) {
  // From v * v / (2 * d): speed 6 and 4.6 units give about 3.9, then held between the gentle and
  // maximum rates. The 0.01 floor prevents division by zero.
  brakeDeceleration = std::min(std::max(speed * 0.5f * speed / std::max(stopDistance, 0.01f), gentleDeceleration),
                               maxBrakeDeceleration);
  SetState(Braking);
}

const D3DXVECTOR3& Car::FrontPoint() {
  // The cached point is keyed on path pointer and distance, so a change to the path's points in
  // place goes unnoticed until the car moves.
  if (path.get() != m_pFrontPointPath || distance != m_fFrontPointDistance) {
    m_pFrontPointPath = path.get();
    m_fFrontPointDistance = distance;
    m_FrontPoint = path ? path->PointAt(distance).first : D3DXVECTOR3(0, 0, 0);
  }
  return m_FrontPoint;
}

float Car::DistanceTo(Car* other) {
  // Without a path on either side the answer is FLT_MAX, which reads as out of reach.
  if (!other || !other->path || !path) return FLT_MAX;
  const D3DXVECTOR3 a = FrontPoint();
  const D3DXVECTOR3 b = other->FrontPoint();
  const D3DXVECTOR3 gap = a - b;
  return D3DXVec3Length(&gap) + frontOffset + other->wheelbase + 2.0f * radius + frontOffset;
}

// Simulates up to ten steps of 0.1 seconds, comparing the front and rear points of both cars as
// circles. Travel is written only on a hit: at a steady speed of 5, contact found at i = 4 gives 4
// * 0.5 = 2, and cars already touching give 0.
bool Car::CheckCollision(const Car* other, float* travel) {
  if (!other || !path || !other->path || other == this) return false;
  const bool otherMoves = other->state == Driving || (other->state == Braking && other->speed > 0.01f);
  float v = speed, s = distance, so = other->distance, vo = other->speed;
  D3DXVECTOR3 b1(0, 0, 0), b2(0, 0, 0);
  for (int i = 0; i < 10; ++i) {
    const std::pair<D3DXVECTOR3, D3DXVECTOR3> a1 = path->PointAt(s + frontOffset);
    // The points of a standing car are computed once and reused.
    if (otherMoves || i == 0) {
      b1 = other->path->PointAt(so + other->frontOffset).first;
      const D3DXVECTOR3 ahead = b1 - a1.first;
      // A car whose front lies behind this one's front is not this car's concern, and the search
      // ends.
      if (D3DXVec3Dot(&ahead, &a1.second) < 0.0f) return false;
      b2 = other->path->PointAt(so - other->wheelbase - other->frontOffset).first;
    }
    const D3DXVECTOR3 a2 = path->PointAt(s - wheelbase - frontOffset).first;
    for (const D3DXVECTOR3* b : {&b1, &b2}) {
      for (const D3DXVECTOR3* a : {&a1.first, &a2}) {
        const D3DXVECTOR3 gap = *a - *b;
        if (D3DXVec3Length(&gap) < other->radius + radius) {
          if (travel) *travel = s - distance;
          return true;
        }
      }
    }
    v = std::min(std::max(v + currentAcceleration * 0.1f, 0.0f), maxSpeed);
    s += v * 0.1f;
    if (otherMoves) {
      vo = std::min(std::max(vo + other->currentAcceleration * 0.1f, 0.0f), other->maxSpeed);
      so += vo * 0.1f;
    }
  }
  return false;
}

std::vector<CarPathSegment*> Car::NearbySegments() const {
  if (!path || path->segments.empty()) return {};
  const long count = static_cast<long>(path->segments.size());
  const long b = static_cast<long>(path->SegmentIndexAt(distance));
  std::vector<CarPathSegment*> nearby;
  // Gives three entries, previous, current and next, repeated at the ends: index 0 yields 0, 0, 1.
  // Signed arithmetic lets b - 1 reach -1 before the clamp.
  for (long i = b - 1; i <= b + 1; ++i) nearby.push_back(path->segments[std::min(std::max(i, 0L), count - 1)]);
  return nearby;
}

void Car::SetCrosswalk(const std::shared_ptr<Crosswalk>& cw) { crosswalk = cw; }

void Car::RemoveCollision(CarCollision* collision) {
  // Drops every entry equal to the pointer and does nothing when there is none.
  collisions.erase(std::remove(collisions.begin(), collisions.end(), collision), collisions.end());
}
