/*
 * Runs the town's traffic: it sends idle cars onto routes, steps the driving ones and deals parked
 * clones out to parking positions. Each Update refreshes the lights and crosswalks, may spawn one
 * car, settles the existing collision watches and only then advances the cars in time steps, so
 * StepCar sees current signals and roles. StepCar decides in order of priority between parking at
 * the route's end, stopping for a crosswalk, following a leader and yielding to a crossing car. A
 * car is on the road exactly while it has a path; SetPath(nullptr) sends it back to the idle pool.
 */
#include "CarSystem.h"

#include <algorithm>
#include <random>

#include "Camera.h"
#include "DirectSound.h"
#include "GeomObject.h"
#include "NumericHelpers.h"
#include "SoundObject.h"
#include "TuningControl.h"

namespace {

bool AllFree(const std::vector<CarPathSegment*>& partners) {
  return std::all_of(partners.begin(), partners.end(), [](const CarPathSegment* p) { return p->IsFree; });
}

// Whether the car is the one that waits in any of its collisions.
bool WaitsInCollision(const Car& car) {
  for (const CarCollision* collision : car.collisions)
    if (collision->first.get() == &car) return true;
  return false;
}

bool InCollisionWith(const Car& car, const Car* other) {
  for (const CarCollision* collision : car.collisions)
    if (collision->first.get() == other || collision->second.get() == other) return true;
  return false;
}

}  // namespace

// Dropping the low 8 bits of a 32-bit draw leaves 24, which a float holds exactly, so the result
// can reach 0 but not 1.
float CarSystem::RandomUnit() { return static_cast<float>((*g_CarSystemRandomEngine)() >> 8) * (1.0f / 16777216.0f); }

size_t CarSystem::RandomIndex(size_t n) {
  // n must be at least 1, because n - 1 would wrap around at zero; callers test for an empty list
  // first.
  std::uniform_int_distribution<size_t> pick(0, n - 1);
  return pick(*g_CarSystemRandomEngine);
}

std::shared_ptr<Car> CarSystem::AddCarModel(CarModelEntry& entry, bool parked) {
  const std::string variant = entry.variants.NextItem();
  auto car = std::make_shared<Car>();
  // The variant is already drawn when cloning fails. The caller has to handle null and put the car
  // into the lists itself.
  if (!car->CreateClone(scene, variant, entry.name, parked)) return nullptr;
  if (tuning) car->BindTuning(tuning, tuningPrefix);
  return car;
}

CarSystem::~CarSystem() {
  // A route holds its cars and a car its route and its leader: the rings are
  // broken here, or they outlive the system.
  collisions.clear();
  for (const std::shared_ptr<CarPath>& route : routes) route->cars.clear();
  for (const std::shared_ptr<Car>& car : cars) {
    car->leader.reset();
    car->path.reset();
  }
}

void CarSystem::ScheduleNextSpawn() {
  // With elapsed 10, limits 2 and 6 and a draw of 0.25, the next spawn is due at 13.
  nextSpawnTime = elapsed + spawnTimeMin + RandomUnit() * (spawnTimeMax - spawnTimeMin);
}

void CarSystem::BindTuning(TuningControl* tuningControl, const std::string& prefix) {
  tuning = tuningControl;
  tuningPrefix = prefix;
  if (!tuning) return;
  const std::string minKey = prefix + ".TimeToSpawnACarMin", maxKey = prefix + ".TimeToSpawnACarMax";
  tuning->Get(minKey, spawnTimeMin);
  tuning->Get(maxKey, spawnTimeMax);
  // The links capture this, so they must not be invoked once the system is destroyed. New limits
  // also replace the spawn time already scheduled.
  tuning->AddParameterLink(minKey, maxKey, [this](float min, float max) {
    spawnTimeMin = min;
    spawnTimeMax = max;
    ScheduleNextSpawn();
  });
  const std::string fixedKey = prefix + ".FixedTimeUpdates";
  tuning->Get(fixedKey, fixedSteps ? 1.0f : 0.0f);
  tuning->AddParameterLink(fixedKey, [this](float value) { fixedSteps = value > 0.5f; });
  if (trafficLight) trafficLight->BindTuning(tuning, prefix + ".TrafficLight");
  for (const std::shared_ptr<Car>& car : cars) car->BindTuning(tuning, prefix);
}

void CarSystem::SetSpecialVehicleLimits(const std::string& entryName, const std::string& groupKey, uint64_t min,
                                        uint64_t max) {
  for (CarModelEntry& entry : models) {
    if (entry.name != entryName) continue;
    for (auto& group : entry.parkingGroups) {
      // The key "*" stands for all groups of the entry. The limits take effect at the next
      // UpdateStatics, which also copes with a minimum above the maximum.
      if (groupKey != "*" && group.first != groupKey) continue;
      group.second.MinVisible = min;
      group.second.MaxVisible = max;
    }
  }
}

void CarSystem::Update(float frameTime, float fixedStep) {
  float step = fixedSteps ? fixedStep : frameTime;
  // The lower bound keeps the stepping loop below finite when the frame time or the fixed step is
  // zero.
  step = std::max(step, 0.01f);
  elapsed += frameTime;
  if (trafficLight) trafficLight->Update(frameTime);
  for (const std::shared_ptr<Crosswalk>& crossing : crossings) crossing->Refresh();

  if (nextSpawnTime <= elapsed) {
    std::shared_ptr<Car> car = PickIdleCar();
    std::shared_ptr<CarPath> route = PickRoute();
    // A route without kinds takes any car. On a mismatch, or with no car or route, the spawn time
    // stays overdue and the next frame draws again.
    if (car && route && (route->kinds.empty() || route->kinds.count(car->modelKey))) {
      car->SetPath(route);
      route->AddCar(car);
      car->SetState(Driving);
      ScheduleNextSpawn();
    }
  }

  for (auto it = collisions.begin(); it != collisions.end();) {
    CarCollision& collision = **it;
    const bool onRoads = collision.first && collision.first->path && collision.second && collision.second->path;
    // Resolve may have taken the waiting car off its route, so a finished watch is unregistered
    // here before it is erased.
    if (onRoads && !collision.Resolve()) {
      ++it;
      continue;
    }
    collision.Unregister();
    it = collisions.erase(it);
  }

  accumulator += frameTime;
  // Time left over is carried to the next frame: at a step of 0.01, frames of 0.004 produce no
  // step twice, then one step with 0.002 remaining.
  while (accumulator >= step) {
    accumulator -= step;
    for (const std::shared_ptr<Car>& car : cars) StepCar(car, step);
  }

  for (const std::shared_ptr<Car>& car : cars)
    if (car->engineSound) UpdateEngineSound(*car);
}

void CarSystem::UpdateEngineSound(Car& car) {
  SoundObject* sound = car.engineSound;
  if (!car.path) {
    sound->Stop();
    return;
  }
  const float ratio = std::min(std::max(car.speed / car.maxSpeed, 0.0f), 1.0f);
  // With the default base and span of 10000, half the maximum speed gives 15000 Hz, which is then
  // clamped to the range the sound device reports.
  DWORD frequency = static_cast<DWORD>(ratio * car.engineFrequencySpan + car.engineFrequencyBase);
  frequency = std::min(std::max(frequency, g_DSCaps.dwMinSecondarySampleRate), g_DSCaps.dwMaxSecondarySampleRate);
  if (sound->m_pDSBuffer) sound->m_pDSBuffer->SetFrequency(frequency);
  if (!sound->IsPlaying()) sound->PlayBuffer(true);
}

void CarSystem::StepCar(const std::shared_ptr<Car>& car, float step) {
  Car& c = *car;
  auto move = [&] {
    if (!c.Update(step) && c.path) c.SetPath(nullptr);
  };
  if (!c.path) {
    c.Update(step);
    return;
  }
  if (c.state == Parking) {
    // While the car still rolls there is nothing more to do. Once it stands or Update reports the
    // end, it is retired only when out of the camera's view, so it does not vanish in sight;
    // without a camera it stays.
    if (c.Update(step) && c.speed >= 1.1920929e-7f) return;
    const float s = std::min(std::max(c.distance, 0.0f), c.path->Length());
    const D3DXVECTOR3 point = c.path->PointAt(s).first;
    if (CarCamera && !c.trackedByCamera && !IsCubeInFrustum(CarCamera, point, c.wheelbase)) c.SetPath(nullptr);
    return;
  }
  const float s = c.distance, v = c.speed;
  // Braking distance v * v / (2a) with a margin of 5 percent: speed 10 and deceleration 5 give
  // 10.5.
  const float stopping = 1.05f * v * v / (2.0f * c.stopDeceleration);
  // Only state 2 lets cars through. The crosswalk is remembered between steps, so a car already
  // braking for it skips the later decisions until that state is reached.
  const bool crossingInWay = c.crosswalk && c.crosswalk->GetState() != 2;
  CarPathSegment* last = c.path->segments.empty() ? nullptr : c.path->segments.back();
  if (last && !last->IsOpen && !crossingInWay && c.path->Length() - s <= stopping) {
    c.Brake(stopping);
    c.SetState(Parking);
    move();
    return;
  }
  if (crossingInWay) {
    move();
    return;
  }
  c.crosswalk.reset();
  for (const auto& entry : c.path->crosswalks) {
    // The car aims to stop 3 units before the crosswalk. With the crosswalk at 50, the car at 40
    // and speed 10, k is 7, which is under 10.5, and the deceleration becomes 50 / 7, about 7.1.
    // Crosswalks behind that stopping point are ignored.
    const float k = entry.second - s - 3.0f;
    if (!(k > 0.0f && k < stopping) || entry.first->GetState() == 2) continue;
    c.brakeDeceleration =
        std::min(std::max(v * v * 0.5f / std::max(k, 0.01f), c.gentleDeceleration), c.maxBrakeDeceleration);
    c.SetState(Braking);
    c.crosswalk = entry.first;
    break;
  }
  c.leader = FindCarAhead(car);

  // Candidates are gathered before any watch is created, because creating one brakes a car and
  // resolving one can take a car off its route.
  std::vector<std::shared_ptr<Car>> candidates;
  for (const std::shared_ptr<Car>& other : cars) {
    if (other == car || !other->path || other->state == Parking) continue;
    if (c.DistanceTo(other.get()) > 20.0f) continue;
    if (c.CheckCollision(other.get(), nullptr)) candidates.push_back(other);
  }
  for (const std::shared_ptr<Car>& other : candidates) {
    // The leader is left to the following logic, and a pair already under watch must not get a
    // second one.
    if (other == c.leader || InCollisionWith(c, other.get())) continue;
    std::shared_ptr<CarCollision> collision = CarCollision::Create(car, other);
    // Create has already registered the watch with both cars, so one that is finished at once has
    // to be unregistered. If an earlier candidate's watch retired this car, its path is null and
    // the remaining ones end here as well.
    if (c.path && other->path && !collision->Resolve())
      collisions.push_back(collision);
    else
      collision->Unregister();
  }

  // A standing car sets off again only when no watch makes it wait and no leader is near.
  if (!WaitsInCollision(c) && !c.leader && (c.state == Stopped || c.speed < 0.01f)) c.SetState(Driving);
  move();
}

std::shared_ptr<Car> CarSystem::FindCarAhead(const std::shared_ptr<Car>& car) {
  if (!car->path) return nullptr;
  CarPath& route = *car->path;
  const float stopping = car->speed * car->speed / (2.0f * car->stopDeceleration);
  // Positions are padded by 1 unit at this car's front and, below, at the other car's rear.
  const float p = std::min(car->distance + 1.0f, route.Length());
  if (route.segments.empty()) return nullptr;
  const size_t ownIndex = route.SegmentIndexAt(p), stopIndex = route.SegmentIndexAt(p + stopping);
  CarPathSegment* own = route.segments[ownIndex];
  CarPathSegment* stop = route.segments[stopIndex];
  const float pOwn = p - route.segmentStart[ownIndex], pStop = p - route.segmentStart[stopIndex];
  // Starting from the stopping distance means that only closer cars can become the leader. For a
  // standing car this is 0, so only a car whose padded rear overlaps its front counts.
  float best = stopping;
  std::shared_ptr<Car> leader;
  for (const std::shared_ptr<Car>& other : cars) {
    if (other == car || !other->path || other->path->segments.empty()) continue;
    CarPath& theirs = *other->path;
    const float rear = std::max(other->distance - other->wheelbase - 1.0f, 0.0f);
    size_t index = theirs.SegmentIndexAt(rear);
    const size_t behind = theirs.SegmentIndexAt(std::max(rear - stopping, 0.0f));
    // If the other car's rear has just left our segment, it is still measured from that segment's
    // start, so both positions share one origin.
    if (theirs.segments[behind] == own) index = behind;
    CarPathSegment* shared = theirs.segments[index];
    if (shared != own && shared != stop) continue;
    const float start = theirs.segmentStart[index];
    const float mine = shared == own ? pOwn : pStop;
    // Segments are shared between routes, so cars are compared by their offset within one. If ours
    // is 15 and the other's rear is 70 on a route where the segment starts at 50, the gap is 5. A
    // negative gap is accepted as long as the other's front axle is ahead.
    const float gap = (rear - start) - mine;
    if (other->distance - start > mine && gap < best) {
      leader = other;
      best = gap;
    }
  }
  return leader;
}

std::shared_ptr<Car> CarSystem::PickIdleCar() {
  std::vector<std::shared_ptr<Car>> idle;
  for (const std::shared_ptr<Car>& car : cars)
    if (!car->path) idle.push_back(car);
  return idle.empty() ? nullptr : idle[RandomIndex(idle.size())];
}

std::shared_ptr<CarPath> CarSystem::PickRoute() {
  std::vector<std::shared_ptr<CarPath>> candidates;
  for (const std::shared_ptr<CarPath>& route : routes) {
    if (route->segments.empty() || route->spline.m_Points.empty() || route->disabled) continue;
    CarPathSegment* first = route->segments.front();
    CarPathSegment* last = route->segments.back();
    // On a start that is not open the car would appear out of nowhere, so the point must be out of
    // view and the partner segments free. Without a camera such routes are not chosen.
    if (!first->IsOpen &&
        (!CarCamera || IsCubeInFrustum(CarCamera, route->startPoint, 1.0f) || !AllFree(first->Partners)))
      continue;
    // An end that is not open has room for one car, so the route must be empty and its end and
    // partners free.
    if (!last->IsOpen && (!last->IsFree || !route->cars.empty() || !AllFree(last->Partners))) continue;
    candidates.push_back(route);
  }
  return candidates.empty() ? nullptr : candidates[RandomIndex(candidates.size())];
}

void CarSystem::UpdateStatics() {
  for (CarModelEntry& entry : models) {
    // Clones are taken back first, so each call deals them afresh.
    for (const std::shared_ptr<Car>& clone : entry.parkedClones) clone->ReleasePath();
    std::shuffle(entry.parkedClones.begin(), entry.parkedClones.end(), *g_CarSystemRandomEngine);
    uint64_t used = 0;
    const uint64_t clones = entry.parkedClones.size();
    for (auto& item : entry.parkingGroups) {
      ParkingGroup& group = item.second;
      const uint64_t free = clones - used;
      // With 10 clones of which 3 are used, 5 positions and limits 2 to 4, high is 4, low is 2 and
      // the count is drawn from 2 to 4. Capping low at high keeps the distribution's range valid.
      const uint64_t high = std::min({free, static_cast<uint64_t>(group.positions.size()), group.MaxVisible});
      const uint64_t low = std::min(group.MinVisible, high);
      const uint64_t count = low + std::uniform_int_distribution<uint64_t>(0, high - low)(*g_CarSystemRandomEngine);
      if (count == 0) continue;
      std::shuffle(group.positions.begin(), group.positions.end(), *g_CarSystemRandomEngine);
      // used runs on across groups, so no clone is placed twice; one that cannot be placed is
      // still used up.
      for (uint64_t i = 0; i < count && used < clones; ++i, ++used) {
        Car& clone = *entry.parkedClones[used];
        GeomObject* position = group.positions[i];
        if (!position || !clone.root) {
          clone.ReleasePath();
          continue;
        }
        clone.Show(true);
        clone.root->m_Local = position->m_World;
        if (clone.root->m_bFrozen) clone.root->Unfreeze();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        clone.root->UpdateTransform(clone.root->m_pParent ? clone.root->m_pParent->m_World : identity);
        clone.root->Update();
        clone.SetState(Parking);
      }
    }
  }
}

void CarSystem::RetireWaitingCars() {
  for (const std::shared_ptr<CarCollision>& collision : collisions) {
    if (collision->first && !collision->first->trackedByCamera) collision->first->SetPath(nullptr);
    // A car just retired has no path, so Update unregisters its watch. A watch that remains
    // because its waiting car is tracked by the camera is dropped by the clear below, ending the
    // wait.
    collision->Update();
  }
  collisions.clear();
}
