// Host-only members of the material classes: technique choice by name and
// the material's description in the log.
#include <algorithm>
#include <string>
#include <vector>

#include "Log.h"
#include "Material.h"

// Returns true only when the active technique really changes. False covers three cases: no effect
// chosen yet, the named technique already active, or no technique of that name, and in each the
// current bindings stay as they were.
bool MaterialEffect::SetTechnique(const std::string& name) {
  if (!m_bEffectChosen) return false;
  if (m_pTechnique && m_pTechnique->GetName() == name) return false;
  for (Technique& technique : m_Techniques) {
    if (technique.GetName() != name) continue;
    // Points at the element inside m_Techniques, so it holds only while that container keeps its
    // elements in place.
    m_pTechnique = &technique;
    BuildTextureBindings();
    // Object variables belong to one technique, so the old list is emptied before the new
    // technique's are bound.
    m_ObjectVariables.clear();
    BindObjectVariables(technique);
    return true;
  }
  return false;
}

bool Material::SetTechnique(const std::string& name) { return m_Effect.SetTechnique(name); }

void Material::PrintInfo() const {
  static const std::pair<const char*, int> kMaps[] = {
      {"Diffuse", kSlotDiffuse},       {"Diffuse2", kSlotDiffuse2},
      {"Diffuse3", kSlotDiffuse3},     {"Bump", kSlotBump},
      {"Environment", kSlotEnvironment}, {"Alpha", kSlotAlpha},
      {"Light", kSlotLight},           {"DiffuseAlpha", kSlotDiffuseAlpha},
      {"EnvAlpha", kSlotEnvironmentAlpha}, {"Projection", kSlotProjection},
      {"Specular", kSlotSpecular},
  };
  std::vector<std::string> names;
  // The slot list can be shorter than the table's highest slot number, hence the size test before
  // indexing.
  for (const auto& map : kMaps)
    if (map.second < static_cast<int>(m_Effect.m_Slots.size()) && m_Effect.m_Slots[map.second].present)
      names.push_back(map.first);
  std::sort(names.begin(), names.end());
  std::string line;
  for (const std::string& name : names) line += (line.empty() ? "" : ", ") + name;
  LogPrintf(MainLog, "Material: %s\n", m_Name.c_str());
  LogPrintf(MainLog, "Maps: %s\n", line.c_str());
}
