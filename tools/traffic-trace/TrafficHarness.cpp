/*
 * Runs the traffic system on a loaded scene without drawing it, and records each broken rule it
 * finds. The constructor sets the system up, places cameras and lets traffic settle. Run then
 * advances it frame by frame, switching the global CarCamera through Cut and remembering each
 * car's path before a step so that Check can compare it afterwards. Counters and violations add up
 * over successive runs.
 */
#include "TrafficHarness.h"

#include <cmath>
#include <map>

#include "Camera.h"
#include "CarModels.h"
#include "GeomObject.h"
#include "Scene.h"

namespace {

const char* const kStateNames[] = {"Stopped", "Driving", "Braking", "Parking"};

// Joins the last two characters of each segment's name, so names ending in 03 and 07 give "03 07".
// Names need at least two characters, or substr throws.
std::string RouteName(const CarPath& route) {
  std::string name;
  for (const CarPathSegment* segment : route.segments)
    name += (name.empty() ? "" : " ") + segment->Name.substr(segment->Name.size() - 2);
  return name;
}

}  // namespace

TrafficHarness::TrafficHarness(Scene* scene) : m_pScene(scene) {
  system.models = CollectCarModels(scene, 30, nullptr);
  for (CarModelEntry& entry : system.models) {
    for (auto& group : entry.parkingGroups) {
      group.second.MinVisible = 1;
      group.second.MaxVisible = 2;
    }
  }
  system.Init(scene);
  system.InitCrosswalks(scene, nullptr);
  system.InitTrafficLights(scene);
  for (const auto& route : system.routes) route->AttachCrosswalks(system.crossings);
  // Taken once the pool is filled; Check reports any later change in size.
  m_nPoolSize = system.cars.size();
  for (size_t i = 0; i < system.cars.size(); ++i) {
    Car& car = *system.cars[i];
    // The listener holds this harness's address, so the harness must stay where it was built while
    // the cars can call it.
    car.stateListener = [this](int) { ++stateChanges; };
  }
  // Cameras high above the route starts, looking down: some shots see a
  // closed end, some do not.
  for (size_t i = 0; i < system.routes.size(); i += 4) {
    const D3DXVECTOR3 at = system.routes[i]->startPoint;
    m_Cameras.emplace_back(new Camera("Traffic_camera_" + std::to_string(i)));
    D3DXMatrixTranslation(&m_Cameras.back()->m_World, at.x, at.y, at.z + 60.0f);
    m_Cameras.back()->UpdateView();
    m_Cameras.back()->UpdateProjection();
  }
  // Thirty seconds of warm-up in steps of 0.1. The harness's clock stays put and nothing is
  // checked yet.
  for (int i = 0; i < 300; ++i) {
    system.Update(0.1f, 0.05f);
    scene->GetRoot()->Update();
  }
}

TrafficHarness::~TrafficHarness() {
  // The harness owns its cameras, so the global pointer must not outlive them.
  if (CarCamera && !m_Cameras.empty()) CarCamera = nullptr;
}

void TrafficHarness::Cut(FILE* trace) {
  // Also keeps the modulo below from dividing by zero.
  if (m_Cameras.empty()) return;
  Camera* next = m_Cameras[cuts % m_Cameras.size()].get();
  // Done while CarCamera still holds the old shot; the first cut has none to leave. UpdateStatics
  // follows the switch and so works with the new one.
  if (CarCamera) system.RetireWaitingCars();
  CarCamera = next;
  system.UpdateStatics();
  ++cuts;
  if (trace) std::fprintf(trace, "%8.2f cut to %s\n", time, next->GetName().c_str());
}

void TrafficHarness::Run(double seconds, float frameTime, FILE* trace) {
  // Each run opens with a cut, then cuts every 20 seconds: 50 seconds give cuts at 0, 20 and 40.
  // frameTime must be positive or the loop never ends.
  double nextCut = time;
  const double end = time + seconds;
  while (time < end) {
    if (time >= nextCut) {
      Cut(trace);
      nextCut += 20.0;
    }
    // Holding shared pointers keeps the old paths alive, so a new path cannot reuse an old address
    // and look unchanged.
    std::vector<std::shared_ptr<CarPath>> before;
    for (const auto& car : system.cars) before.push_back(car->path);
    const size_t openBefore = system.collisions.size();
    system.Update(frameTime, 0.01f);
    m_pScene->GetRoot()->Update();
    time += frameTime;
    // Counts net growth only: one collision opening as another closes in the same step adds
    // nothing.
    if (system.collisions.size() > openBefore) collisionsOpened += system.collisions.size() - openBefore;
    if (system.trafficLight && system.trafficLight->phase != m_nLastPhase) {
      m_nLastPhase = system.trafficLight->phase;
      if (trace) std::fprintf(trace, "%8.2f light phase %d\n", time, m_nLastPhase);
    }
    Check(before, trace);
  }
}

void TrafficHarness::Check(const std::vector<std::shared_ptr<CarPath>>& before, FILE* trace) {
  auto violate = [&](const std::string& text) {
    violations.push_back(text);
    if (trace) std::fprintf(trace, "%8.2f VIOLATION %s\n", time, text.c_str());
  };
  if (system.cars.size() != m_nPoolSize) violate("the clone pool changed size");
  std::map<const CarPathSegment*, int> closedEnds;
  for (size_t i = 0; i < system.cars.size(); ++i) {
    const Car& car = *system.cars[i];
    if (std::isnan(car.distance) || std::isnan(car.speed) || (car.root && std::isnan(car.root->m_World._41)))
      violate("car " + std::to_string(car.serial) + " has no position");
    // A car without a path is idle, so the route rules do not apply.
    if (!car.path) continue;
    const CarPath& route = *car.path;
    // An empty set of kinds admits every model.
    if (!route.kinds.empty() && !route.kinds.count(car.modelKey))
      violate(car.modelKey + " on " + RouteName(route));
    if (!route.segments.empty() && !route.segments.back()->IsOpen) ++closedEnds[route.segments.back()];
    // A changed path counts as a new start. If its first segment is closed, all that segment's
    // partners must be free.
    if (car.path != before[i]) {
      ++spawns;
      if (trace)
        std::fprintf(trace, "%8.2f start %s %llu on %s\n", time, car.modelKey.c_str(),
                     static_cast<unsigned long long>(car.serial), RouteName(route).c_str());
      const CarPathSegment* first = route.segments.front();
      if (!first->IsOpen)
        for (const CarPathSegment* partner : first->Partners)
          if (!partner->IsFree) violate("start on " + RouteName(route) + " while " + partner->Name + " is taken");
    }
  }
  // Judged after the loop, when the counts are complete; three cars bound for one closed end make
  // one violation.
  for (const auto& end : closedEnds)
    if (end.second > 1) violate(std::to_string(end.second) + " cars bound for " + end.first->Name);
  (void)kStateNames;
}
