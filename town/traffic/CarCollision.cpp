/*
 * Settles right of way between two cars about to touch: first is the car that waits, second the
 * one that goes. Create picks the roles from the give-way links, the constructor enters the watch
 * as a raw pointer in both cars' collision lists and brakes first, and repeated Resolve calls
 * decide when it may end. Unregister takes those pointers out again and drops the shared
 * references, so it has to happen before the watch dies; the destructor covers that too.
 */
#include "CarCollision.h"

#include <algorithm>

#include "Camera.h"
#include "Car.h"

Camera* CarCamera = nullptr;

namespace {

bool Contains(const std::vector<CarPathSegment*>& list, const CarPathSegment* segment) {
  return std::find(list.begin(), list.end(), segment) != list.end();
}

// Whether the current or next segment of a gives way to the current or next
// segment of b.
bool GivesWay(const std::vector<CarPathSegment*>& a, const std::vector<CarPathSegment*>& b) {
  // Index 0 is skipped, and both lists must hold three entries, which Create checks before
  // calling.
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j)
      if (Contains(a[i]->GivesWayTo, b[j])) return true;
  return false;
}

bool Standing(const Car& car) { return car.state == Stopped || car.speed < 0.01f; }

}  // namespace

std::shared_ptr<CarCollision> CarCollision::Create(const std::shared_ptr<Car>& carA, const std::shared_ptr<Car>& carB) {
  if (!carA || !carB) return nullptr;
  const std::vector<CarPathSegment*> a = carA->NearbySegments(), b = carB->NearbySegments();
  if (a.size() == 3 && b.size() == 3) {
    const bool aGivesWay = GivesWay(a, b), bGivesWay = GivesWay(b, a);
    if (!aGivesWay && !bGivesWay) return std::make_shared<CarCollision>(carA, carB);
    // Only B gives way, so the roles are exchanged and B waits; if both give way or a list is
    // incomplete, A waits.
    if (!aGivesWay) return std::make_shared<CarCollisionOnIntersection>(carB, carA);
  }
  return std::make_shared<CarCollisionOnIntersection>(carA, carB);
}

CarCollision::CarCollision(const std::shared_ptr<Car>& firstCar, const std::shared_ptr<Car>& secondCar)
    : first(firstCar), second(secondCar) {
  clearTimer.SetTime(0.0f);
  ageTimer.SetTime(0.0f);
  if (first) {
    first->collisions.push_back(this);
    first->Brake(0.0f);
  }
  if (second) second->collisions.push_back(this);
}

CarCollision::~CarCollision() { Unregister(); }

CarCollisionOnIntersection::~CarCollisionOnIntersection() = default;

bool CarCollision::Resolve() {
  if (!first || !second || !first->path || !second->path) return true;
  if (!first->trackedByCamera && CarCamera) {
    const D3DXVECTOR3 point = first->path->PointAt(first->distance).first;
    if (!IsCubeInFrustum(CarCamera, point, 5.0f)) {
      first->SetPath(nullptr);
      return true;
    }
  }
  if (ageTimer.GetTime() > 3.0) {
    for (Car* car : {first.get(), second.get()})
      if (Standing(*car) && car->horn) car->horn();
  }
  if (first->CheckCollision(second.get(), nullptr)) {
    clearTimer.SetTime(0.0f);
    return false;
  }
  // The waiting car is clear but the other would now run into it, so that one brakes and the roles
  // swap.
  if (second->CheckCollision(first.get(), nullptr)) {
    second->Brake(0.0f);
    std::swap(first, second);
    clearTimer.SetTime(0.0f);
    return false;
  }
  // Time counts only while the waiting car is halted, so the watch ends after more than one second
  // of standstill without a predicted touch.
  if (first->state == Driving || (first->state == Braking && first->speed > 0.01f)) clearTimer.SetTime(0.0f);
  return clearTimer.GetTime() > 1.0;
}

bool CarCollision::Update() {
  if (!first || !second || !first->path || !second->path) {
    Unregister();
    return true;
  }
  const bool finished = Resolve();
  if (finished) Unregister();
  return finished;
}

void CarCollision::Unregister() {
  if (first) {
    first->RemoveCollision(this);
    first.reset();
  }
  if (second) {
    second->RemoveCollision(this);
    second.reset();
  }
}
