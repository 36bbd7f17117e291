// The town's traffic without the town: the car system over a loaded scene
// on the virtual clock, with camera cuts, a printed trace and the checks of
// its rules.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CarSystem.h"

class Camera;
class Scene;

class TrafficHarness {
 public:
  // Builds the car system as the town does (30 general cars), with the four
  // crossings and the light, and warms it up.
  explicit TrafficHarness(Scene* scene);
  ~TrafficHarness();

  // Runs frames of `frameTime` seconds for `seconds`, with a camera cut
  // every 20 s; prints to `trace` when given.
  void Run(double seconds, float frameTime, FILE* trace);

  CarSystem system;
  // Broken rules, one line each.
  std::vector<std::string> violations;
  size_t spawns = 0;
  size_t stateChanges = 0;
  size_t collisionsOpened = 0;
  size_t cuts = 0;
  double time = 0.0;

 private:
  void Cut(FILE* trace);
  void Check(const std::vector<std::shared_ptr<CarPath>>& before, FILE* trace);

  Scene* m_pScene;
  std::vector<std::unique_ptr<Camera>> m_Cameras;
  size_t m_nPoolSize = 0;
  int m_nLastPhase = -1;
};
