#include "ShallowWater.h"

#include <GeomObject.h>
#include <Material.h>
#include <Mesh.h>

namespace {

// The maps a reflection clone drops.
const int kReflectionDroppedSlots[] = {kSlotBump, kSlotEnvironment, kSlotEnvironmentAlpha, kSlotProjection,
                                       kSlotSpecular};

bool HasDroppedMap(const Material& material) {
  const std::vector<MapSlot>& slots = material.m_Effect.m_Slots;
  for (int slot : kReflectionDroppedSlots)
    if (slot < static_cast<int>(slots.size()) && slots[slot].present) return true;
  return false;
}

}  // namespace

ShallowWater::ShallowWater()
    : m_ReflectionClipPlane(0, 0, 0, 0), m_RefractionClipPlane(0, 0, 0, 0), m_WaterPlane(0, 0, 0, 0) {}

ShallowWater::~ShallowWater() = default;

void ShallowWater::UpdateClipPlane() {
  if (!m_pWaterObject) return;
  const D3DXVECTOR3 p = *m_pWaterObject->GetPosition();
  const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
  const D3DXVECTOR3 below(p.x, p.y, p.z - m_ClipPlaneShift), above(p.x, p.y, p.z + m_ClipPlaneShift);
  D3DXPlaneFromPointNormal(&m_WaterPlane, &p, &up);
  D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
  D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_ClipPlaneShift = shift;
  UpdateClipPlane();
}

void ShallowWater::SetUseTextureSpaceOptimization(bool on) {
  m_bUseTextureSpaceOptimization = on;
  if (on) return;
  m_Pond.SetProjectionScale(D3DXVECTOR4(1, 1, 1, 1));
  m_Pond.SetProjectionShift(D3DXVECTOR2(0, 0));
}

void ShallowWater::AddReflectedObject(GeomObject* object, bool keepMaterials) {
  AddRenderQueueObject(m_ReflectionQueue, object);
  WaterObjectEntry entry = MakeReflectionClone(object, keepMaterials);
  if (!entry.cloneMaterials.empty()) m_ReflectedEntries.push_back(entry);
  if (m_bReflectedObjectsToReflectionDepth) m_Pond.AddReflectionDepthObject(object);
}

void ShallowWater::AddUnderwaterObject(GeomObject* object) {
  m_UnderwaterEntries.push_back(MakeReflectionClone(object, false));
  m_Pond.AddDepthObject(object);
}

WaterObjectEntry ShallowWater::MakeReflectionClone(GeomObject* object, bool keepMaterials) {
  WaterObjectEntry entry;
  entry.object = object;
  const size_t meshes = object->GetNumMeshes();
  entry.savedMaterials.reserve(meshes);
  entry.cloneMaterials.reserve(meshes);
  if (keepMaterials) return entry;
  for (size_t i = 0; i < meshes; ++i) {
    Material* material = object->GetMesh(static_cast<unsigned>(i))->GetMaterial();
    if (!material || !HasDroppedMap(*material)) continue;
    m_Clones.push_back(std::make_unique<Material>(*material, material->GetName() + "_clone"));
    Material* clone = m_Clones.back().get();
    for (int slot : kReflectionDroppedSlots) clone->m_Effect.m_Slots[slot].present = false;
    clone->SetEffectNameTemplate("Basic.*");
    if (entry.cloneMaterials.size() < meshes) {
      entry.cloneMaterials.resize(meshes, nullptr);
      entry.savedMaterials.resize(meshes, nullptr);
    }
    entry.cloneMaterials[i] = clone;
    entry.savedMaterials[i] = material;
  }
  return entry;
}

void ShallowWater::AddObjectEntry(WaterObjectEntry&& entry) { m_UnderwaterEntries.push_back(std::move(entry)); }
