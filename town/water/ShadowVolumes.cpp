/*
 * Darkens materials according to how near their object stands to a set of marker spheres. A
 * controller collects the markers and the objects to shade, and each object keeps the lit colours
 * read when it was entered. Update measures each object against the volumes, turns the distances
 * into a brightness factor and writes the lit colours times the smallest factor into the
 * materials. Volumes have to be added before the controller's BindTuning, which links only those
 * it already holds.
 */
#include "ShadowVolumes.h"

#include <GeomObject.h>
#include <Log.h>
#include <Material.h>
#include <Mesh.h>
#include <ObjectList.h>
#include <Scene.h>
#include <TuningControl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Numbers the material copies of every controller.
unsigned long g_ShadowVolumeCopies = 0;

// Alpha passes through unscaled, so darkening leaves transparency alone.
D3DCOLORVALUE Scaled(const D3DCOLORVALUE& color, float factor) {
  return {color.r * factor, color.g * factor, color.b * factor, color.a};
}

}  // namespace

unsigned long ShadowVolumeCopyCount() { return g_ShadowVolumeCopies; }

float CSphericalShadowVolume::Distance(const D3DXVECTOR3& point) {
  if (!m_pMarker) return 3.4028235e38f;
  const D3DXVECTOR3 centre = *m_pMarker->GetPosition() + m_Displacement;
  const D3DXVECTOR3 d = point - centre;
  return D3DXVec3Length(&d);
}

void CSphericalShadowVolume::BindTuning(TuningControl* tuning, const std::string& prefix) {
  if (!tuning || !m_pMarker) return;
  const std::string base = FormatString("%s.%s.", prefix.c_str(), m_pMarker->GetName().c_str());
  const std::string displacement = FormatString("%sDisplacement.", base.c_str());
  for (const auto& key : {std::make_pair(base + "DarkeningStart", 2.0f), std::make_pair(base + "DarkeningEnd", 1.0f)}) {
    if (!tuning->Exists(key.first)) tuning->Get(key.first, key.second);
    tuning->FindOrCreateLeaf(key.first)->MarkUsed();
  }
  // The callbacks hold this volume by raw pointer, so it must live as long as the links can fire.
  tuning->AddParameterLink(displacement + "x", displacement + "y", displacement + "z",
                           [this](float x, float y, float z) { m_Displacement = D3DXVECTOR3(x, y, z); });
  tuning->AddParameterLink(base + "DarkeningStart", base + "DarkeningEnd", [this](float start, float end) {
    m_fDarkeningStart = start;
    m_fDarkeningEnd = end;
  });
  if (m_bUseOwnLightFactor) tuning->AddParameterLink(base + "LightFactor", [this](float v) { m_fLightFactor = v; });
}

CShadowedObject::CShadowedObject(Object* positionSource, GeomObject* geometry, Scene* scene, bool copyMaterials)
    : m_pPositionSource(positionSource), m_pGeometry(geometry) {
  std::memset(&m_LitColors, 0, sizeof(m_LitColors));
  if (!geometry || geometry->GetNumMeshes() == 0) return;
  // One set of colours stands for the whole object: Update writes the first mesh's colours into
  // the materials of all its meshes.
  if (Material* first = geometry->GetMesh(0)->GetMaterial()) m_LitColors = first->m_Material;
  if (!copyMaterials) return;
  for (unsigned i = 0; i < geometry->GetNumMeshes(); ++i) {
    Mesh* mesh = geometry->GetMesh(i);
    Material* material = mesh->GetMaterial();
    if (!material) continue;
    // Raised before the name is built, so the first copy ends in 1 and later copies get different
    // numbers even when they come from the same material.
    ++g_ShadowVolumeCopies;
    const std::string name = FormatString("%s_ShadVol%lu", material->GetName().c_str(), g_ShadowVolumeCopies);
    std::unique_ptr<Material> copy(new Material(*material, name));
    mesh->SetMaterial(copy.get());
    // The mesh was given only a raw pointer, so something else must keep the copy alive: the scene
    // after release(), or this object's own list.
    if (scene) scene->AddMaterial(copy.release());
    else m_OwnedCopies.push_back(std::move(copy));
  }
}

CShadowedObject::~CShadowedObject() = default;

void CShadowVolumeController::AddVolumes(Scene* scene, const std::string& pattern) {
  if (!scene) return;
  for (GeomObject* object : FindGeomObjects(scene, pattern)) {
    std::unique_ptr<CShadowVolume> volume(new CSphericalShadowVolume(object));
    volume->m_bUseOwnLightFactor = m_bPerVolumeLightFactors;
    m_Volumes.push_back(std::move(volume));
  }
}

void CShadowVolumeController::AddShadowedObjects(Scene* scene, const std::string& pattern, bool copyMaterials) {
  if (!scene) return;
  for (GeomObject* object : FindGeomObjects(scene, pattern))
    if (object->GetNumMeshes() > 0)
      m_ShadowedObjects.emplace_back(new CShadowedObject(object, object, scene, copyMaterials));
}

// No copies are made here, so Update writes into the original materials and anything else that
// uses them darkens too. The entries must not be null.
void CShadowVolumeController::AddShadowedObjectList(Scene* scene, const std::vector<GeomObject*>& objects) {
  for (GeomObject* object : objects) {
    if (object->GetNumMeshes() > 0)
      m_ShadowedObjects.emplace_back(new CShadowedObject(object, object, scene, false));
    for (Object* child : object->m_Children)
      if (child->HasGeometry()) AddShadowedObject(scene, static_cast<GeomObject*>(child), false);
  }
}

// Walks down the geometry children. An object without meshes gets no entry, but its children are
// still visited, and each entry is measured from its own position.
void CShadowVolumeController::AddShadowedObject(Scene* scene, GeomObject* object, bool copyMaterials) {
  if (!scene || !object) return;
  if (object->GetNumMeshes() > 0)
    m_ShadowedObjects.emplace_back(new CShadowedObject(object, object, scene, copyMaterials));
  for (Object* child : object->m_Children)
    if (child->HasGeometry()) AddShadowedObject(scene, static_cast<GeomObject*>(child), copyMaterials);
}

void CShadowVolumeController::BindTuning(TuningControl* tuning, const std::string& prefix) {
  if (!tuning) return;
  // AddVolumes sets each volume's own-factor flag from this same switch, so a volume takes either
  // its own factor or this shared one.
  if (!m_bPerVolumeLightFactors)
    tuning->AddParameterLink(prefix + ".LightFactor", [this](float v) { m_fLightFactor = v; });
  for (const auto& volume : m_Volumes) volume->BindTuning(tuning, prefix);
}

void CShadowVolumeController::Update() {
  for (const auto& shadowed : m_ShadowedObjects) {
    GeomObject* geometry = shadowed->m_pGeometry;
    if (!geometry || geometry->GetNumMeshes() == 0) continue;
    const D3DXVECTOR3 p = *shadowed->m_pPositionSource->GetPosition();
    float factor = 1.0f;
    for (const auto& volume : m_Volumes) {
      const float d = volume->Distance(p);
      // Runs from 0 at the darkening end to 1 at the start. With start 2 and end 1, a distance of
      // 1.5 gives 0.5.
      float t = (d - volume->m_fDarkeningEnd) / (volume->m_fDarkeningStart - volume->m_fDarkeningEnd);
      // Equal start and end turn the fade into a hard edge: the division gives plus or minus
      // infinity, which the clamps handle, or NaN exactly on the edge, which counts as fully dark.
      if (std::isnan(t) || t < 0) t = 0;
      if (t > 1) t = 1;
      if (volume->m_bUseOwnLightFactor) t = (1 - t) * volume->m_fLightFactor + t;
      // The light factor is the brightness left at full darkness. With t 0.5 and a factor of 0.4
      // the result is 0.5 * 0.4 + 0.5 = 0.7.
      if (!m_bPerVolumeLightFactors) t = (1 - t) * m_fLightFactor + t;
      factor = std::min(factor, t);
    }
    // Scaling starts from the saved colours and not from the material's current ones; otherwise
    // the darkening would build up with every call.
    const D3DMATERIAL9& lit = shadowed->m_LitColors;
    for (unsigned i = 0; i < geometry->GetNumMeshes(); ++i) {
      Material* material = geometry->GetMesh(i)->GetMaterial();
      if (!material) continue;
      D3DMATERIAL9& colors = material->m_Material;
      colors.Diffuse = Scaled(lit.Diffuse, factor);
      colors.Ambient = Scaled(lit.Ambient, factor);
      colors.Specular = Scaled(lit.Specular, factor);
      colors.Emissive = Scaled(lit.Emissive, factor);
      colors.Power = lit.Power;
    }
  }
}
