// A watch over two cars whose paths touch: one gives way until the way is
// clear.
#pragma once

#include <memory>

#include "Timer.h"

class Car;
class Camera;

// The camera of the last camera change as the car code sees it.
extern Camera* CarCamera;

class CarCollision {
 public:
  // The watch for a moving car A and the car B it conflicts with; the
  // give-way links of their segments choose which one waits.
  static std::shared_ptr<CarCollision> Create(const std::shared_ptr<Car>& carA, const std::shared_ptr<Car>& carB);

  CarCollision(const std::shared_ptr<Car>& firstCar, const std::shared_ptr<Car>& secondCar);
  virtual ~CarCollision();
  CarCollision(const CarCollision&) = delete;
  CarCollision& operator=(const CarCollision&) = delete;

  // True when the watch is finished.
  virtual bool Resolve();
  // Resolve, unregistering a finished watch.
  bool Update();
  void Unregister();

  CLocalTimer clearTimer;
  CLocalTimer ageTimer;
  std::shared_ptr<Car> first;
  std::shared_ptr<Car> second;
};

// A watch whose order the give-way links decided, or with a car off the road.
class CarCollisionOnIntersection : public CarCollision {
 public:
  using CarCollision::CarCollision;
  ~CarCollisionOnIntersection() override;
};
