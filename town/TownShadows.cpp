// The town's projected depth shadows: the shadow camera, the two systems'
// targets, their casters and receivers from the four list files, and the
// passes of each frame.
#include <sstream>

#include "Calvorda.h"
#include "Camera.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "Scene.h"
#include "StringsFile.h"

namespace {

// The first two whitespace-separated words of a list line.
void SplitListLine(const std::string& line, std::string* pattern, std::string* option) {
  // Both results are cleared first because reading from an exhausted stream leaves a string as it
  // was. A one-word line would otherwise inherit the option of the line before.
  std::istringstream words(line);
  pattern->clear();
  option->clear();
  words >> *pattern >> *option;
}

// A substring test, so a single word can carry several options, as in
// "custom_threshold,custom_depthbias".
bool HasOption(const std::string& option, const char* name) { return option.find(name) != std::string::npos; }

// A tuning size as an unsigned count; 0 for values below 1.
UINT TextureSize(float value) { return value >= 1.0f && value < 4294967296.0f ? static_cast<UINT>(value) : 0; }

// Enters every mesh material of the object into the table with 0, keeping entries present.
void AddCustomEntries(GeomObject* object, std::map<Material*, float>& table) {
  for (Mesh* mesh : object->m_Meshes)
    if (Material* material = mesh->GetMaterial()) table.emplace(material, 0.0f);
}

}  // namespace

// Sets up targets, camera link, casters and receivers in turn. Without the shadow camera the
// feature is switched off for the whole town, and with the feature already off nothing is created
// or read.
void Calvorda::InitDepthShadows() {
  Camera* camera = static_cast<Camera*>(m_pMainScene->GetObject("Camera_shadow", 2));
  if (!camera) {
    m_bDepthShadows = false;
    return;
  }
  if (!m_bDepthShadows) return;

  UINT width = TextureSize(*m_Tuning.Get("DepthShadows.DepthTexture.Width", 8192.0f));
  UINT height = TextureSize(*m_Tuning.Get("DepthShadows.DepthTexture.Height", 4096.0f));
  // Integer halving: 8192 by 4096 becomes 4096 by 2048, while a size of 1 becomes 0 and so fails
  // the test below.
  if (!m_bHighQualityTextures) {
    width /= 2;
    height /= 2;
  }
  // A size of 0 would take the back buffer's: such a system stays off.
  if (width && height) {
    m_UnitDepthShadows.CreateDepthTarget(m_pd3dDevice, width, height);
    m_LandscapeDepthShadows.CreateDepthTarget(m_pd3dDevice, width, height);
  }

  // The values the camera was loaded with serve as the defaults for its tuning.
  m_Tuning.Get("DepthShadows.ProjCamera.OrthoWidth", camera->m_fOrthoWidth);
  m_Tuning.Get("DepthShadows.ProjCamera.OrthoHeight", camera->m_fOrthoHeight);
  m_Tuning.AddParameterLink("DepthShadows.ProjCamera.OrthoWidth", "DepthShadows.ProjCamera.OrthoHeight",
                            [this, camera](float orthoWidth, float orthoHeight) {
                              camera->m_fOrthoWidth = orthoWidth;
                              camera->m_fOrthoHeight = orthoHeight;
                              camera->UpdateProjection();
                              // Both systems look through the same camera. The link attaches it
                              // and enables a system only if its depth target was created, so the
                              // targets come before the link.
                              for (CProjectionDepthShadows* system : {&m_UnitDepthShadows, &m_LandscapeDepthShadows}) {
                                system->m_pShadowCamera = camera;
                                system->m_bEnabled = system->m_bDepthTargetCreated;
                              }
                            });

  std::vector<std::string> lines;
  std::string pattern, option;
  ReadStringsFile("Shadows_ToUnits_Casters.txt", lines);
  for (const std::string& line : lines) {
    SplitListLine(line, &pattern, &option);
    if (pattern.empty()) continue;
    // The second word picks the queue: "Bridge.* static" makes the matching objects static
    // casters, while any other word, or none, makes them dynamic.
    RenderQueue& queue =
        HasOption(option, "static") ? m_UnitDepthShadows.m_StaticCasters : m_UnitDepthShadows.m_DynamicCasters;
    for (GeomObject* object : FindGeomObjects(m_pMainScene, pattern)) AddRenderQueueObject(queue, object);
  }

  lines.clear();
  ReadStringsFile("Shadows_FromUnits_Receivers.txt", lines);
  for (const std::string& line : lines) {
    SplitListLine(line, &pattern, &option);
    if (pattern.empty()) continue;
    for (GeomObject* object : FindGeomObjects(m_pMainScene, pattern)) {
      // Cloning comes before AddReceiver, so the object is entered with its own materials. The two
      // custom options clone as well because their tables are keyed by material: an entry for a
      // shared one would affect every object using it.
      if (HasOption(option, "clone_material")) m_LandscapeDepthShadows.CloneMaterials(object);
      if (HasOption(option, "custom_threshold")) {
        m_LandscapeDepthShadows.CloneMaterials(object);
        AddCustomEntries(object, m_LandscapeDepthShadows.m_CustomThresholds);
      }
      if (HasOption(option, "custom_depthbias")) {
        m_LandscapeDepthShadows.CloneMaterials(object);
        AddCustomEntries(object, m_LandscapeDepthShadows.m_CustomBiases);
      }
      m_LandscapeDepthShadows.AddReceiver(object);
    }
  }

  lines.clear();
  ReadStringsFile("Shadows_ToUnits_Receivers.txt", lines);
  // Here the whole line is the pattern. No option is split off, so a second word would become part
  // of the expression.
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    for (GeomObject* object : FindGeomObjects(m_pMainScene, line)) m_UnitDepthShadows.AddReceiver(object);
  }

  lines.clear();
  // These casters join the same queue that DressUnit fills with the people's own geometry.
  ReadStringsFile("Shadows_FromUnits_Casters.txt", lines);
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    for (GeomObject* object : FindGeomObjects(m_pMainScene, line))
      AddRenderQueueObject(m_LandscapeDepthShadows.m_DynamicCasters, object);
  }

  m_UnitDepthShadows.BindTuning(&m_Tuning, "DepthShadows.Units");
  m_LandscapeDepthShadows.BindTuning(&m_Tuning, "DepthShadows.Landscape");
  // The unit system also draws on the landscape system's depth, which ties the two together and
  // fixes their order in RenderDepthShadows.
  m_UnitDepthShadows.m_pExtraDepthSource = &m_LandscapeDepthShadows;
}

// The landscape system goes first, since InitDepthShadows made it the extra depth source of the
// unit system. Both are rendered for the scene's current camera.
void Calvorda::RenderDepthShadows() {
  Camera* camera = m_pMainScene->GetCurrentCamera();
  m_Tuning.Get("DepthShadows.EnableProjCameraOptimizations", 0.0f);
  m_LandscapeDepthShadows.Render(m_pd3dDevice, camera);
  m_Tuning.Get("DepthShadows.EnableProjCameraOptimizations", 0.0f);
  m_UnitDepthShadows.Render(m_pd3dDevice, camera);
}
