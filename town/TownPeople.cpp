// The town's people: the walkers, the two enclosed groups and the skaters,
// each person dressed with its head modifier and shadows.
#include <algorithm>

#include "Calvorda.h"
#include "GeomObject.h"
#include "LuaProxy.h"
#include "ObjectList.h"
#include "RegularNet.h"
#include "Scene.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace {

// Surfaces tried in this order, each one found getting a controller of its own. The order matters:
// after the loop in InitUnits the last lookup, the station's, decides what leaves the scene's name
// map.
const char* const kEnclosedSurfaces[] = {"Unit_walk_helipad_01", "Unit_walk_station_01"};
const float kHalfTurn = 3.1415927f;

}  // namespace

// The unit pack is loaded even with people switched off. Without the main surface, or with
// m_bShowPeople false, no controller is made here, and the other people methods allow for the null
// m_pMainPeople that this leaves.
void Calvorda::InitUnits() {
  m_pMainScene->LoadScenePack("Units.SSS", nullptr);
  GeomObject* surface = static_cast<GeomObject*>(m_pMainScene->GetObject("Unit_walk_01", Object::kGeomObject));
  if (!surface || !m_bShowPeople) return;
  const std::vector<GeomObject*> targets = FindGeomObjects(m_pMainScene, ".*UnitTarget.*");

  // m_People owns the controllers. m_pMainPeople, m_pSkaters and m_EnclosedPeople are plain
  // pointers to them, which stay valid when the vector grows because each controller has its own
  // heap block.
  m_People.push_back(std::make_unique<UnitController>());
  m_pMainPeople = m_People.back().get();
  m_pMainPeople->Init(m_pMainScene, &m_Tuning, surface, "Units.lua");
  if (m_pMainPeople->m_pManager)
    for (CUnit* unit : m_pMainPeople->m_pManager->m_Units)
      if (unit) unit->m_vUserAngles.z = kHalfTurn;
  // The target list is local to this call, so DressUnit adds its pointers one by one to each head
  // modifier and does not keep the vector.
  DressUnits(m_pMainPeople, true, &targets);
  if (m_CarSystem.scene) m_CarSystem.InitCrossings(m_pMainPeople->m_pProxy);
  LinkPeopleAmbient("Units.Ambient.", m_pMainPeople);

  GeomObject* found = nullptr;
  for (const char* name : kEnclosedSurfaces) {
    found = static_cast<GeomObject*>(m_pMainScene->GetObject(name, Object::kGeomObject));
    if (!found) continue;
    m_People.push_back(std::make_unique<UnitController>());
    UnitController* enclosed = m_People.back().get();
    enclosed->Init(m_pMainScene, &m_Tuning, found, "EnclosedUnits.lua");
    DressUnits(enclosed, false, &targets);
    m_EnclosedPeople.push_back(enclosed);
    LinkPeopleAmbient(std::string("Units.People.") + name + ".Ambient.", enclosed);
  }
  // The station's surface leaves the name map; its controller keeps using it
  // and the scene still frees it.
  if (found) {
    m_pMainScene->RemoveObject(found);
    m_pMainScene->KeepRefusedObject(found);
  }

  m_Tuning.Get("Units.UseAltPathFindingAlgorithm", 1.0f);
  // The switches are float parameters: anything above 0.1 counts as on, so 1 gives true and 0
  // gives false.
  m_Tuning.AddParameterLink("Units.UseAltPathFindingAlgorithm", [](float value) { UseAltPathFinding = value > 0.1f; });
  m_Tuning.AddParameterLink("Units.UseAltCollisionAlgorithm", [](float value) { UseAltCollision = value > 0.1f; });
}

// The skaters' units come from a Lua script without a walk surface. Their materials are separated
// before DressUnits runs, so that AddReceiver meets objects which already hold their own copies.
void Calvorda::InitSkaters() {
  m_People.push_back(std::make_unique<UnitController>());
  m_pSkaters = m_People.back().get();
  m_pSkaters->m_bUseWalkSurface = false;
  m_pSkaters->InitLuaState(m_pMainScene, &m_Tuning, "IceRink.lua", "");
  // Skaters are cloned from models that walk too and would share their skins
  // (and the walkers' material tuning): each gets copies of its own. The
  // script has asked its skin template of the walkers' skins, which stay the
  // walkers' receivers and are copied as such.
  if (m_pSkaters->m_pManager)
    for (CUnit* unit : m_pSkaters->m_pManager->m_Units)
      if (unit && unit->m_pGeomObject) {
        // This has to come before CloneMaterials: afterwards the meshes hold the copies and no
        // longer lead to the shared originals.
        for (Mesh* mesh : unit->m_pGeomObject->m_Meshes) m_UnitDepthShadows.RenewReceiver(mesh->GetMaterial());
        m_UnitDepthShadows.CloneMaterials(unit->m_pGeomObject);
      }
  DressUnits(m_pSkaters, false, nullptr);
  LinkPeopleAmbient("Units.Skaters.Ambient.", m_pSkaters);
}

void Calvorda::DressUnits(UnitController* controller, bool mainWalker, const std::vector<GeomObject*>* targets) {
  if (!controller->m_pManager) return;
  for (CUnit* unit : controller->m_pManager->m_Units)
    if (unit) DressUnit(unit, mainWalker, targets);
}

// Enters the geometry of the unit's whole object tree as receivers of the unit shadows and as
// dynamic casters in both depth systems; only main walkers get shadow volumes too. A unit without
// a root dummy is left undressed.
void Calvorda::DressUnit(CUnit* unit, bool mainWalker, const std::vector<GeomObject*>* targets) {
  Object* root = unit->m_pRootDummy;
  if (!root) return;
  Object* viewDummy = nullptr;
  root->ForEachDescendant([&](Object* node) {
    // The name is tested before the type, so a view dummy that is not geometry is still found. If
    // several names match, the last one visited is used.
    if (node->GetName().find("viewdirection_dummy") != std::string::npos) viewDummy = node;
    if (node->GetType() != Object::kGeomObject) return;
    GeomObject* object = static_cast<GeomObject*>(node);
    if (mainWalker) m_UnitShadowVolumes.AddShadowedObject(m_pMainScene, object, true);
    m_UnitDepthShadows.AddReceiver(object);
    AddRenderQueueObject(m_LandscapeDepthShadows.m_DynamicCasters, object);
    AddRenderQueueObject(m_UnitDepthShadows.m_DynamicCasters, object);
  });
  if (!viewDummy || !viewDummy->m_pParent) return;
  // m_HeadModifiers owns the modifier, while the parent's m_Modifiers gets a plain pointer that
  // ReleasePeople must take out before the modifier is deleted.
  m_HeadModifiers.push_back(std::make_unique<CameraAwareTargetedHeadRotationModifier>(viewDummy));
  CameraAwareTargetedHeadRotationModifier* modifier = m_HeadModifiers.back().get();
  viewDummy->m_pParent->m_Modifiers.push_back(modifier);
  modifier->RegisterTuning(&m_Tuning, "Units.HeadRotation");
  if (targets)
    for (GeomObject* target : *targets) modifier->m_Targets[1].Add(target);
}

// Builds the three names from the prefix, so "Units.Ambient." gives "Units.Ambient.r" and so on.
// The link holds the bare controller pointer and must be removed before the controller is freed.
void Calvorda::LinkPeopleAmbient(const std::string& prefix, UnitController* controller) {
  m_Tuning.AddParameterLink(prefix + "r", prefix + "g", prefix + "b",
                            [controller](float r, float g, float b) { controller->SetAmbientColor(r, g, b, 1.0f); });
}

// Runs the main walkers first, then the enclosed groups, then the skaters. Without main walkers
// nobody is updated, the skaters included.
void Calvorda::UpdatePeople() {
  if (!m_bShowPeople || !m_pMainPeople) return;
  std::vector<UnitController*> order = {m_pMainPeople};
  order.insert(order.end(), m_EnclosedPeople.begin(), m_EnclosedPeople.end());
  if (m_pSkaters) order.push_back(m_pSkaters);
  for (UnitController* controller : order) {
    if (!controller->m_bReady) continue;
    if (controller->m_pManager) controller->m_pManager->Update(controller->m_pLuaState);
    if (controller->m_pProxy) controller->m_pProxy->Render(controller->m_pLuaState);
  }
}

// Any of these pointers may be null, so the loop tests each one; calling this with no people set
// up does nothing.
void Calvorda::OnPeopleCameraChanged() {
  std::vector<UnitController*> order = {m_pMainPeople, m_pSkaters};
  order.insert(order.end(), m_EnclosedPeople.begin(), m_EnclosedPeople.end());
  for (UnitController* controller : order)
    if (controller && controller->m_pProxy) controller->m_pProxy->OnCameraChanged(controller->m_pLuaState);
}

// The skaters are left out on purpose: InitSkaters gave them their own materials so that the
// walkers' tuning does not reach them.
void Calvorda::BindPeopleSkinTuning() {
  std::vector<UnitController*> walkers = m_EnclosedPeople;
  if (m_pMainPeople) walkers.push_back(m_pMainPeople);
  for (UnitController* controller : walkers) {
    if (!controller->m_pManager) continue;
    for (CUnit* unit : controller->m_pManager->m_Units)
      if (unit && unit->m_pGeomObject) BindSkinMaterialTuning(unit->m_pGeomObject);
  }
}

void Calvorda::ReleasePeople() {
  for (const std::shared_ptr<Crosswalk>& crossing : m_CarSystem.crossings) crossing->StopListening();
  // The ambient, algorithm and head links would outlive their objects.
  m_Tuning.RemoveParameterLinks("Units.");
  // The scene objects must still exist here, since the list is reached through the head's parent.
  // Skipping this step would leave the parent with a pointer to a deleted modifier.
  for (const std::unique_ptr<CameraAwareTargetedHeadRotationModifier>& modifier : m_HeadModifiers) {
    std::vector<ObjectModifier*>& list = modifier->m_pHead->m_pParent->m_Modifiers;
    list.erase(std::remove(list.begin(), list.end(), modifier.get()), list.end());
  }
  m_HeadModifiers.clear();
  m_pMainPeople = nullptr;
  m_EnclosedPeople.clear();
  m_pSkaters = nullptr;
  m_People.clear();
}
