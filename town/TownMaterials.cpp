// Material set-ups: snow, vertex colours, multi-layer materials and their
// colour ramps, glass, ice, the reflective groups, the rails and the tangents.
#include <Engine/Technique.h>

#include <cstring>

#include "Calvorda.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "Scene.h"
#include "TextHelpers.h"
#include "TuningColor.h"

namespace {

// Every mesh of every geometry object of the scene, in name and index order.
template <class Visit>
void ForEachMesh(Scene* scene, Visit visit) {
  for (GeomObject* object : FindGeomObjects(scene, ".*"))
    for (Mesh* mesh : object->m_Meshes) visit(mesh);
}

// Every material of the scene, in name order.
template <class Visit>
void ForEachMaterial(Scene* scene, Visit visit) {
  // The count is taken once, so visit must not add or remove scene materials.
  const unsigned count = scene->GetMaterialCount();
  for (unsigned i = 0; i < count; ++i) visit(scene->GetMaterialByIndex(i));
}

bool HasMap(Material* material, MapSlotIndex slot) { return material->m_Effect.m_Slots[slot].present; }

// Marks the material dirty only when a map was really removed.
void ClearMap(Material* material, MapSlotIndex slot) {
  if (!HasMap(material, slot)) return;
  material->m_Effect.m_Slots[slot].present = false;
  material->m_bDirty = true;
}

const std::string& TemplateOf(Material* material) { return material->m_Effect.m_EffectNameTemplate; }

}  // namespace

// The range goes into x and y, with z and w fixed at 1. The technique is fetched on each call and
// not remembered, because a change of template can give the material another one.
void ApplyColorRamp(Material* material, float min, float max) {
  Technique* technique = material->GetTechnique();
  if (technique && technique->HasVariable("ColorRamp"))
    technique->SetVector("ColorRamp", D3DXVECTOR4(min, max, 1.0f, 1.0f));
}

// The cube and the slot are checked separately, so a repeated call with the same cube changes
// nothing. Swapping the cube only flags the environment as changed. The material becomes dirty
// when the slot was empty before, since it then gains a map.
void GiveEnvironmentCube(Material* material, IDirect3DCubeTexture9* cube) {
  EnvironmentMap& environment = material->m_Effect.m_Environment;
  if (environment.m_pCube != cube) {
    environment.m_pCube.Share(cube);
    environment.m_bCubeComplete = true;
    environment.m_bChanged = 1;
  }
  MapSlot& slot = material->m_Effect.m_Slots[kSlotEnvironment];
  if (!slot.present) {
    slot.present = true;
    material->m_bDirty = true;
  }
}

// GetTechnique is called for its effect, so the technique for the new template is requested here
// and not left to the first draw. Callers bind tuning variables straight afterwards.
void RebuildWithTemplate(Material* material, const std::string& nameTemplate) {
  material->SetEffectNameTemplate(nameTemplate);
  material->GetTechnique();
}

void Calvorda::InitSnowMaterials() {
  ForEachMaterial(m_pMainScene, [this](Material* material) {
    // Only materials with "Snow" in their name and all three maps qualify. Others keep even their
    // diffuse colour.
    if (!Contains(material->GetName(), "Snow") || !HasMap(material, kSlotBump) || !HasMap(material, kSlotLight) ||
        !HasMap(material, kSlotEnvironmentAlpha))
      return;
    material->m_Material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    // The simple path drops the bump and environment alpha maps and leaves the light map in place.
    if (m_bLowShaders || !m_bSnowMaterials) {
      ClearMap(material, kSlotBump);
      ClearMap(material, kSlotEnvironmentAlpha);
    } else {
      material->SetEffectNameTemplate("Basic.*2\\.0");
    }
  });
}

void Calvorda::InitVertexColorMaterials() {
  std::set<Material*> done;
  ForEachMesh(m_pMainScene, [&done](Mesh* mesh) {
    Material* material = mesh->m_pMaterial;
    // The insert comes last on purpose. A mesh without vertex colours must not mark a shared
    // material as done, or a later mesh that has them would be passed over.
    if (!material || !(mesh->GetFVF() & D3DFVF_DIFFUSE) || !done.insert(material).second) return;
    RebuildWithTemplate(material, "VertexColor.*");
  });
}

void Calvorda::InitMultiMaterials() {
  std::set<Material*> multi;
  ForEachMesh(m_pMainScene, [&multi](Mesh* mesh) {
    Material* material = mesh->m_pMaterial;
    if (!material || !HasMap(material, kSlotDiffuse2)) return;
    // The alpha map is tested first, then the metadata's mix mode. Without either, the normal mask
    // is used unless the template already names VertexColor, as it does after
    // InitVertexColorMaterials. A material that already has a MultiMaterial template keeps it.
    if (!Contains(TemplateOf(material), "MultiMaterial")) {
      const auto mode = material->m_Metadata.is_object() ? material->m_Metadata.find("mixShaderMode")
                                                          : material->m_Metadata.end();
      if (HasMap(material, kSlotAlpha))
        material->SetEffectNameTemplate("MultiMaterial.*");
      else if (mode != material->m_Metadata.end() && mode->is_string() && *mode == "VERTEXCOLOR_FACTOR")
        material->SetEffectNameTemplate("MultiMaterial_VertexColor.*");
      else if (!Contains(TemplateOf(material), "VertexColor"))
        material->SetEffectNameTemplate("MultiMaterial_NormalZMask.*");
      material->m_bDirty = true;
      material->GetTechnique();
    }
    // Also reached by materials whose template was left alone, so every material with a second
    // diffuse map is offered to the ramp binding.
    multi.insert(material);
  });
  BindColorRampTuning(multi);
}

// Joins the scene's materials with those of the object grouping. The set keeps a material found in
// both from being bound twice in this pass.
void Calvorda::InitColorRampMaterials() {
  std::set<Material*> multi;
  ForEachMesh(m_pMainScene, [&multi](Mesh* mesh) {
    if (mesh->m_pMaterial && HasMap(mesh->m_pMaterial, kSlotDiffuse2)) multi.insert(mesh->m_pMaterial);
  });
  for (Material* material : m_ObjectGrouping.GetMaterials())
    if (material && HasMap(material, kSlotDiffuse2)) multi.insert(material);
  BindColorRampTuning(multi);
}

void Calvorda::BindColorRampTuning(const std::set<Material*>& materials) {
  for (Material* material : materials) {
    Technique* technique = material->GetTechnique();
    if (!technique || !technique->HasVariable("ColorRamp")) continue;
    const std::string prefix = "MultiMaterials." + material->GetName() + ".ColorRamp.";
    // Both keys are requested with their defaults before they are linked. A material named Roof
    // uses "MultiMaterials.Roof.ColorRamp.Min" and the matching Max, with a default range of 0 to
    // 1.
    m_ColorRampTuning.Get(prefix + "Min", 0.0f);
    m_ColorRampTuning.Get(prefix + "Max", 1.0f);
    m_ColorRampTuning.AddParameterLink(prefix + "Min", prefix + "Max", [material](float min, float max) {
      ApplyColorRamp(material, min, max);
    });
  }
}

void Calvorda::InitBumpInformation() {
  ForEachMesh(m_pMainScene, [](Mesh* mesh) {
    // A mesh with either tangent buffer is left as it is. For the others the technique is fetched
    // first, so that NeedsTangentSpace answers for the material's current effect.
    if (mesh->m_pTangentBuffers[0] || mesh->m_pTangentBuffers[1]) return;
    Material* material = mesh->m_pMaterial;
    if (!material) return;
    material->GetTechnique();
    if (material->NeedsTangentSpace()) mesh->InitTangentSpace();
  });
}

// Glass leaves the scene's queue for m_GlassQueue, which RenderFrame draws after the main scene.
// Only the first mesh's material is set up, but the object changes queue even if it has no
// material.
void Calvorda::InitGlass() {
  std::set<Material*> handled;
  for (GeomObject* object : FindGeomObjects(m_pMainScene, ".*_glass.*")) {
    Material* material = object->m_Meshes.empty() ? nullptr : object->m_Meshes[0]->m_pMaterial;
    AddRenderQueueObject(m_GlassQueue, object);
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), object);
    // Leaves car glass materials as they are and handles a material shared by several objects
    // once.
    if (!material || m_CarGlassMaterials.count(material) || !handled.insert(material).second) continue;
    if (!HasMap(material, kSlotEnvironment)) GiveEnvironmentCube(material, m_pGlassEnvironment.Get());
    RebuildWithTemplate(material, ".*Glass");
    material->BindTuningVariables(&m_Tuning, "Glass." + material->GetName() + ".");
  }
}

void Calvorda::InitIce() {
  GeomObject* rink = m_pMainScene->GetGeomObject("IceRink_01");
  if (!rink || rink->m_Meshes.empty() || !rink->m_Meshes[0]->m_pMaterial) return;
  Material* ice = rink->m_Meshes[0]->m_pMaterial;
  if (!HasMap(ice, kSlotEnvironment)) GiveEnvironmentCube(ice, m_pGlassEnvironment.Get());
  ice->SetEffectNameTemplate("Ice");
  ice->m_bDirty = true;
  // The rink receives the landscape's shadows when there are any to receive.
  if (m_bDepthShadows && m_pMainScene->GetObject("Camera_shadow", 2)) m_LandscapeDepthShadows.AddReceiverIce(ice);
  ice->GetTechnique();
  ice->BindTuningVariables(&m_Tuning, "Ice.");
}

void Calvorda::InitEnvSpecMaterials() {
  static const char* const kGroups[] = {"Window", "Railway_01", "Lighthouse_lamp", "Bump_Roof", "Bump_Metal"};
  std::vector<Material*> joined;
  ForEachMaterial(m_pMainScene, [&](Material* material) {
    for (const char* group : kGroups) {
      // Compares only the start of the name, so "Window_02" joins "Window". The break below puts a
      // material in one group at most.
      if (material->GetName().compare(0, std::strlen(group), group) != 0) continue;
      m_MaterialGroups[group].insert(material);
      joined.push_back(material);
      break;
    }
  });
  // Materials starting with "Bump_" are left without the cube. The others get it only if they have
  // no environment map of their own.
  for (Material* material : joined)
    if (material->GetName().compare(0, 5, "Bump_") != 0 && !HasMap(material, kSlotEnvironment))
      GiveEnvironmentCube(material, m_pGlassEnvironment.Get());
  for (auto& group : m_MaterialGroups) {
    if (group.second.empty()) continue;
    const std::string name = group.first;
    const std::string prefix = "EnvSpecMaterials." + name;
    for (const char* variable : {"EnvironmentFactor", "SpecularFactor", "SpecularPower"}) {
      const std::string variableName = variable;
      // The names are captured by value because the loop's strings are gone by the time a link
      // fires. The group is looked up again on each call.
      m_Tuning.AddParameterLink(prefix + "." + variableName, [this, variableName, name](float value) {
        SetEffectVariable(variableName, name, value);
      });
    }
    for (Material* material : group.second)
      if (material->GetTechnique()) material->BindTuningVariables(&m_Tuning, prefix + ".");
  }
}

// Sends one value to a whole group by one of two routes. Normal shaders get it in all four parts
// of a vector. Low shaders get it packed into the effect variable's DWORD. Materials whose
// technique lacks the variable are skipped silently.
void Calvorda::SetEffectVariable(const std::string& variable, const std::string& group, float value) {
  for (Material* material : m_MaterialGroups[group]) {
    Technique* technique = material->GetTechnique();
    if (!technique) {
      LogPrintf(MainLog, "Material has no technique.\n");
      continue;
    }
    if (!technique->HasVariable(variable)) continue;
    if (!m_bLowShaders) {
      technique->SetVector(variable, D3DXVECTOR4(value, value, value, value));
      continue;
    }
    auto found = technique->m_Variables.find(variable);
    if (found == technique->m_Variables.end() || !found->second.variable) {
      LogPrintf(MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", variable.c_str(),
                material->m_Effect.m_Name.c_str());
      continue;
    }
    EffectVariable& effectVariable = *found->second.variable;
    // Only an unset variable or one that already holds a DWORD may be overwritten. Other types
    // keep their contents.
    if (effectVariable.m_Type != EffectVariable::TVUndefined && effectVariable.m_Type != EffectVariable::TVDWORD)
      continue;
    const DWORD byte = TuningColorByte(value);
    effectVariable.m_Type = EffectVariable::TVDWORD;
    // Repeats the byte in all four channels, so 0x80 becomes 0x80808080.
    effectVariable.m_dwValue = byte | byte << 8 | byte << 16 | byte << 24;
  }
}

void Calvorda::InitRails() {
  m_pRails = m_pMainScene->GetGeomObject("Railway_01");
  if (!m_pRails) return;
  for (Mesh* mesh : m_pRails->m_Meshes) {
    Material* material = mesh->m_pMaterial;
    if (!material || !HasMap(material, kSlotEnvironmentAlpha)) continue;
    // Unlike the glass and the ice, the rails get this cube even if they already have an
    // environment map.
    GiveEnvironmentCube(material, m_pGlassEnvironment.Get());
    RebuildWithTemplate(material, "Rails");
    material->BindTuningVariables(&m_Tuning, "Rails.");
  }
}
