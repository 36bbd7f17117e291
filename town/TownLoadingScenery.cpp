// Loading of the town's far scenery and swaying objects: the impostor
// lists and the leaves with their "Leaves.txt" groups, wave keys and fog.
#include "Calvorda.h"

#include "GeomObject.h"
#include "ImpostorRenderer.h"
#include "Leaves.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "Scene.h"
#include "StringsFile.h"


// Builds the town's impostors and its swaying leaves. InitLeaves reads named groups of objects
// from a list, registers each object with the leaves renderer, picks its effect template and ties
// its wave, wind and lighting values to tuning keys named after the group. Tuning links then pass
// later changes on to the Leaves objects and to the renderer's fog. Those links hold raw pointers,
// so the renderer and its leaves must live as long as the links can fire.
void Calvorda::InitImpostors() {
  BuildImpostorRenderers(m_ReflectedImpostors, m_pMainScene, "Above.*_Imposter");
  // This pattern also matches the names chosen by the line above, so such objects are selected for
  // both lists.
  BuildImpostorRenderers(m_Impostors, m_pMainScene, ".*_Imposter");
}

void Calvorda::InitLeaves() {
  m_pLeaves.reset(new LeavesRenderer(m_pMainScene, true, true));
  m_LeavesGroups = ReadLeavesGroups(m_pMainScene, "Leaves.txt");
  // With leaves switched off the renderer and the groups still exist, but no leaves are added and
  // no fog links are made.
  if (!m_bLeaves) return;
  for (const LeavesGroup& group : m_LeavesGroups) {
    for (GeomObject* object : group.second) {
      // A null result only skips the tuning. The object's blend flag and effect templates are
      // still set below.
      if (Leaves* leaves = m_pLeaves->AddLeaves(object->GetName())) BindLeavesTuning(m_pMainScene, leaves, group.first);
      object->m_bAlphaBlendSet = true;
      for (Mesh* mesh : object->m_Meshes) {
        Material* material = mesh->GetMaterial();
        if (!material) continue;
        const nlohmann::json& metadata = material->m_Metadata;
        // Only the presence of the key decides, not its value. Metadata that isn't an object gets
        // the plain template.
        material->SetEffectNameTemplate(metadata.is_object() && metadata.contains("diffuseMixMode") ? "Leaves_MatDiffMix"
                                                                                                     : "Leaves");
      }
    }
  }
  m_Tuning.AddParameterLink("Fog.ColorR", "Fog.ColorG", "Fog.ColorB", "Fog.Mode",
                            [this](float r, float g, float b, float mode) {
                              // Changes a copy of the current fog and hands it back whole, so this
                              // link and the density link below each keep the fields the other one
                              // set.
                              LeavesFogParameters fog = m_pLeaves->m_Fog;
                              fog.colour = 0xFF000000u | (static_cast<uint32_t>(static_cast<int>(r * 255.0f)) & 0xFF) << 16 |
                                           (static_cast<uint32_t>(static_cast<int>(g * 255.0f)) & 0xFF) << 8 |
                                           (static_cast<uint32_t>(static_cast<int>(b * 255.0f)) & 0xFF);
                              fog.mode = static_cast<int>(mode);
                              m_pLeaves->SetFog(fog);
                            });
  m_Tuning.AddParameterLink("Fog.Density", "Fog.LinearStart", "Fog.LinearEnd",
                            [this](float density, float start, float end) {
                              LeavesFogParameters fog = m_pLeaves->m_Fog;
                              fog.density = density;
                              fog.linearStart = start;
                              fog.linearEnd = end;
                              m_pLeaves->SetFog(fog);
                            });
}

void Calvorda::BindLeavesTuning(Scene* scene, Leaves* leaves, const std::string& group) {
  (void)scene;
  const std::string prefix = "Leaves." + group;
  // Binds four keys to one vector. For a group called Pine, WaveDirX is read from
  // "Leaves.Pine.WaveDirX.X" to "Leaves.Pine.WaveDirX.W".
  auto vector = [&](const char* name, D3DXVECTOR4* target) {
    const std::string key = prefix + "." + name + ".";
    m_Tuning.AddParameterLink(key + "X", key + "Y", key + "Z", key + "W",
                              [target](float x, float y, float z, float w) { *target = D3DXVECTOR4(x, y, z, w); });
  };
  vector("WaveDistortX", &leaves->m_WaveDistortX);
  vector("WaveDistortY", &leaves->m_WaveDistortY);
  vector("WaveDistortZ", &leaves->m_WaveDistortZ);
  vector("WaveDirX", &leaves->m_WaveDirX);
  vector("WaveDirY", &leaves->m_WaveDirY);
  vector("WaveSpeed", &leaves->m_WaveSpeed);
  vector("LightingWaveScale", &leaves->m_LightingWaveScale);
  vector("LightingScaleBias", &leaves->m_LightingScaleBias);
  m_Tuning.AddParameterLink(prefix + ".WaveFrequency", [leaves](float frequency) { leaves->m_fWaveFrequency = frequency; });
  m_Tuning.AddParameterLink(prefix + ".Wind.ChangeFrequency", prefix + ".Wind.MaxScale", prefix + ".Wind.MinScale",
                            [leaves](float frequency, float maxScale, float minScale) {
                              leaves->m_fWindChangeFrequency = frequency;
                              leaves->m_fWindMaxScale = maxScale;
                              leaves->m_fWindMinScale = minScale;
                            });
  m_Tuning.AddParameterLink(prefix + ".EnableLighting", [leaves](float on) {
    leaves->m_bLighting = on != 0;
    leaves->m_bUpdate = true;
  });
}

// Walks the list with one open group. A header such as "[Pine]" stores the open group and starts
// the next, and the lines below it are name patterns. Objects listed before the first header land
// in a group with an empty name, and groups without objects are dropped.
std::vector<Calvorda::LeavesGroup> ReadLeavesGroups(Scene* scene, const char* listName) {
  std::vector<std::string> lines;
  ReadStringsFile(listName, lines);
  std::vector<Calvorda::LeavesGroup> groups;
  Calvorda::LeavesGroup current;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      // A bare "[]" is ignored as a whole, so the patterns after it still go to the group already
      // open.
      if (line.size() <= 2) continue;
      if (!current.second.empty()) groups.push_back(current);
      current.first = line.substr(1, line.size() - 2);
      current.second.clear();
      continue;
    }
    // A malformed expression is logged and matches nothing.
    for (GeomObject* object : FindGeomObjects(scene, line)) current.second.push_back(object);
  }
  // No header follows the last group, so it has to be stored here.
  if (!current.second.empty()) groups.push_back(current);
  return groups;
}
