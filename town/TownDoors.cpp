// The lift barrier and the sliding doors.
#include "Calvorda.h"
#include "Scene.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

// A person's place is where its script says it is.
template <>
const D3DXVECTOR3* DoorTriggerPosition(const CUnit* unit) {
  return &unit->m_vPosition;
}

void Calvorda::InitDoors() {
  // After the cars: the barrier takes the car clones' front axles now.
  auto barrier = std::make_unique<CarBarrier>(m_pMainScene, "Lift_Barrier_01");
  barrier->InitAnimationCallbacks();
  barrier->BindTuning(&m_Tuning, "AutomaticDoors.Lift_Barrier_01");
  m_Doors.push_back(std::move(barrier));
  if (!m_bShowPeople || !m_pMainPeople) return;
  if (m_pMainPeople->m_pManager) AddUnitDoors("Store_slide_door_%02lu", &m_pMainPeople->m_pManager->m_Units);
  UnitController* station = FindUnitController(m_EnclosedPeople, "Unit_walk_station_01.bin");
  if (station && station->m_pManager) AddUnitDoors("Railwaystation_slide_door_%02lu", &station->m_pManager->m_Units);
}

void Calvorda::UpdateDoors() {
  for (const std::unique_ptr<AutomaticDoors>& doors : m_Doors) doors->Update();
}

UnitController* FindUnitController(const std::vector<UnitController*>& controllers, const std::string& surfaceFileName) {
  for (UnitController* controller : controllers)
    if (controller && controller->m_SurfaceFileName == surfaceFileName) return controller;
  return nullptr;
}
