// The lift barrier and the sliding doors.
#include "Calvorda.h"
#include "Scene.h"
#include "UnitController.h"

void Calvorda::InitDoors() {
  // After the cars: the barrier takes the car clones' front axles now.
  auto barrier = std::make_unique<CarBarrier>(m_pMainScene, "Lift_Barrier_01");
  barrier->InitAnimationCallbacks();
  barrier->BindTuning(&m_Tuning, "AutomaticDoors.Lift_Barrier_01");
  m_Doors.push_back(std::move(barrier));
}

void Calvorda::UpdateDoors() {
  for (const std::unique_ptr<AutomaticDoors>& doors : m_Doors) doors->Update();
}

UnitController* FindUnitController(const std::vector<UnitController*>& controllers, const std::string& surfaceFileName) {
  for (UnitController* controller : controllers)
    if (controller && controller->m_SurfaceFileName == surfaceFileName) return controller;
  return nullptr;
}
