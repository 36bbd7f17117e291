/*
 * Keeps the scene's registries of nodes, materials and lights and runs its frame. AddObject files
 * a node under its name and wires it up by type: meshes go to the render queue, occluder quads to
 * OccluderManager and lights to SceneLights. Update then moves the tree, activates the camera,
 * runs the culling and light steps and draws the queue. The tuning methods register links that
 * write straight into the lights, so RemoveLight has to cut them before a light is freed.
 */
#include "Scene.h"

#include <algorithm>
#include <iterator>

#include "Camera.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "OccluderManager.h"
#include "TuningControl.h"

// Full stops separate the levels of a tuning name, so one inside an object's name would add a
// level. "Lamp 1" and "Lamp.1" both become "Lamp_1" and would share their parameters.
std::string MakeTuningName(const std::string& name) {
  std::string result = name;
  std::replace(result.begin(), result.end(), ' ', '_');
  std::replace(result.begin(), result.end(), '.', '_');
  return result;
}

// 64-bit FNV-1a over the name's bytes.
size_t Scene::NameHash::operator()(const std::string& name) const {
  uint64_t hash = 14695981039346656037ull;
  // The unsigned type matters: a signed char above 127 would be sign-extended and flip the upper
  // bits of the hash too.
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

Scene::GeomObjectIterator::GeomObjectIterator(ObjectMap::iterator at, ObjectMap::iterator end,
                                              std::shared_ptr<const std::regex> pattern)
    : m_At(at), m_End(end), m_Pattern(std::move(pattern)) {
  // Skipping at once means a new iterator already stands on a match or at the end.
  SkipToMatch();
}

// The cast holds because SkipToMatch stops only at nodes of type kGeomObject.
GeomObject* Scene::GeomObjectIterator::operator*() const { return static_cast<GeomObject*>(m_At->second); }

Scene::GeomObjectIterator& Scene::GeomObjectIterator::operator++() {
  ++m_At;
  SkipToMatch();
  return *this;
}

Scene::GeomObjectIterator Scene::GeomObjectIterator::operator++(int) {
  GeomObjectIterator before = *this;
  ++*this;
  return before;
}

// The end test must come first, as m_At cannot be dereferenced there. Erasing the entry an
// iterator stands on invalidates it, so collect the matches before removing objects.
void Scene::GeomObjectIterator::SkipToMatch() {
  while (m_At != m_End && (m_At->second->GetType() != Object::kGeomObject || !std::regex_match(m_At->first, *m_Pattern))) ++m_At;
}

// Compiles the pattern once for all iterators of the range; an invalid one throws std::regex_error
// to the caller.
Scene::GeomObjectRange::GeomObjectRange(ObjectMap& objects, const std::string& pattern)
    : m_pObjects(&objects), m_Pattern(std::make_shared<const std::regex>(pattern, std::regex::ECMAScript)) {}

Scene::GeomObjectIterator Scene::GeomObjectRange::begin() const {
  return GeomObjectIterator(m_pObjects->begin(), m_pObjects->end(), m_Pattern);
}

Scene::GeomObjectIterator Scene::GeomObjectRange::end() const {
  return GeomObjectIterator(m_pObjects->end(), m_pObjects->end(), m_Pattern);
}

// The device pointer is stored without taking a reference, so the device must outlive its use by
// the scene.
Scene::Scene(IDirect3DDevice9* device)
    : m_pRoot(new GeomObject("SceneRoot")),
      m_pDevice(device),
      m_pSceneLights(new SceneLights()),
      m_pOccluders(new OccluderManager()),
      m_pStaticCuller(new StaticObjectCuller(this)),
      m_ParsedPacks(8) {
  m_ParsedPacks.max_load_factor(1.0f);
}

Scene::~Scene() {
  for (auto& entry : m_Objects) delete entry.second;
  for (Object* object : m_RefusedObjects) delete object;
  for (auto& entry : m_Materials) delete entry.second;
  for (Material* material : m_ReplacedMaterials) delete material;
  m_TextureCache.clear();
  delete m_pSceneLights;
  // The root was never entered in m_Objects by the constructor, so it needs its own delete.
  delete m_pRoot;
  delete m_pOccluders;
  // The culler's destructor frees its entries without touching the objects they point to, so it
  // can run after those are gone.
  delete m_pStaticCuller;
}

void Scene::AddObject(Object* object) {
  if (!object) return;
  const std::string& name = object->GetName();
  // On a taken name the scene does not take ownership: the caller still has to free the object or
  // hand it to KeepRefusedObject.
  if (!m_Objects.emplace(name, object).second) {
    LogPrintf(MainLog, "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    return;
  }
  if (name.compare(0, 3, "bb_") == 0) object->m_bBillboard = true;
  // A name such as "bb2_tree" fails the "bb_" test at its third character, so this branch sets
  // both flags itself.
  if (name.compare(0, 4, "bb2_") == 0) {
    object->m_bBillboard = true;
    object->m_bUprightBillboard = false;
  }
  // A node that already has a parent keeps its place in the tree.
  if (!object->m_pParent) m_pRoot->AddChild(object);

  if (object->GetType() == Object::kGeomObject) {
    GeomObject* geom = static_cast<GeomObject*>(object);
    if (geom->GetNumMeshes() > 0) {
      AddRenderQueueObject(m_RenderQueue, geom);
      for (Mesh* mesh : geom->m_Meshes) mesh->m_pOccluderManager = m_pOccluders;
      if (name.find("Occluder") != std::string::npos) {
        m_pOccluders->AddOccluder(geom);
        // The quad lies on plane 0 of its own frustum, where a distance of zero counts as hidden,
        // so it is exempted from occlusion. Both settings apply even when AddOccluder refused the
        // quad.
        geom->m_bMayBeOccluded = false;
        geom->SetVisible(false, false);
      }
    }
  } else if (object->GetType() == Object::kLight) {
    Light* light = static_cast<Light*>(object);
    light->m_pDevice = m_pDevice;
    light->m_bEnabled = true;
    m_pSceneLights->AddLight(light);
    m_Lights.push_back(light);
  }
}

void Scene::RemoveObject(Object* object) {
  if (!object) return;
  // Searches by pointer, not by name, so removing a refused node does not drop the entry that
  // holds its name. Occluders, the static culler and the light lists are left alone here and have
  // their own removal calls.
  for (auto it = m_Objects.begin(); it != m_Objects.end(); ++it)
    if (it->second == object) {
      m_Objects.erase(it);
      break;
    }
  if (object->GetType() == Object::kGeomObject) RemoveRenderQueueObject(m_RenderQueue, static_cast<GeomObject*>(object));
}

// The light must still be alive, since its name rebuilds the prefix of its links: "Lights." and
// "Lamp 1" give "Lights.Lamp_1.".
void Scene::RemoveLight(Light* light) {
  m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), light), m_Lights.end());
  m_pSceneLights->RemoveLight(light);
  // Its tuning links would write into the light after it is gone.
  for (const auto& registered : m_LightTuning)
    registered.first->RemoveParameterLinks(registered.second + MakeTuningName(light->GetName()) + ".");
}

Object* Scene::GetObject(const std::string& name, int kind) {
  auto found = m_Objects.find(name);
  if (found == m_Objects.end()) return nullptr;
  return kind == Object::kNode || found->second->GetType() == kind ? found->second : nullptr;
}

GeomObject* Scene::GetGeomObject(const std::string& name) { return static_cast<GeomObject*>(GetObject(name, Object::kGeomObject)); }

Scene::GeomObjectRange Scene::GetGeomObjects(const std::string& pattern) { return GeomObjectRange(m_Objects, pattern); }

Material* Scene::GetMaterial(const std::string& name) {
  auto found = m_Materials.find(name);
  return found == m_Materials.end() ? nullptr : found->second;
}

Material* Scene::GetMaterialByIndex(unsigned index) { return std::next(m_Materials.begin(), index)->second; }

void Scene::AddMaterial(Material* material) {
  Material*& slot = m_Materials[material->GetName()];
  // A new name yields a null slot, and adding the same material again changes nothing; without the
  // second test it would be listed as replaced and deleted twice.
  if (slot && slot != material) m_ReplacedMaterials.push_back(slot);
  slot = material;
}

void Scene::Update() {
  if (m_pCurrentCamera) {
    Object::CurrentCamera = m_pCurrentCamera;
    g_pEnvironmentCamera = m_pCurrentCamera;
    g_pProjectionCamera = m_pCurrentCamera;
  }
  // The order matters: the occluders read world matrices and both culling steps read the frustum
  // planes, so the tree moves first and the camera is activated next. Drawing comes last to use
  // this frame's results. Without a camera the occluder step just empties its frusta.
  m_pRoot->Update();
  if (m_pCurrentCamera) m_pCurrentCamera->Activate();
  m_pStaticCuller->Update();
  m_pOccluders->Update(m_pCurrentCamera);
  m_pSceneLights->Apply();
  DrawRenderQueue(m_RenderQueue);
}

void Scene::RegisterMaterialTuning(const std::string& prefix, TuningControl* tuning) {
  for (auto& entry : m_Materials) {
    Material* material = entry.second;
    if (material->GetTechnique())
      material->BindTuningVariables(tuning, prefix + "Materials." + MakeTuningName(entry.first) + ".");
  }
  // In "Scene.Materials.Bump_Wall_01.Gloss" the groups capture "Wall" and "Gloss", giving
  // "BumpMaterials.Wall.Gloss". "Bump_Wall_02" gives the same target, so such variants share one
  // set of values.
  tuning->AddNameRedirect(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}

void Scene::RegisterLightTuning(const std::string& prefix, TuningControl* tuning) {
  // Remembered so that RemoveLight can find the links again. Only lights already in the scene are
  // registered; later ones need another call.
  m_LightTuning.emplace_back(tuning, prefix);
  for (Light* light : m_Lights) {
    const std::string base = prefix + MakeTuningName(light->GetName()) + ".";
    D3DLIGHT9& l = light->m_Light;
    tuning->Get(base + "AttenuationConst", l.Attenuation0);
    tuning->Get(base + "AttenuationLinear", l.Attenuation1);
    tuning->Get(base + "AttenuationQuadratic", l.Attenuation2);
    tuning->Get(base + "Range", light->m_fShaderAttenuationRange);
    tuning->Get(base + "Enable", 1.0f);

    tuning->AddParameterLink(base + "AttenuationConst", base + "AttenuationLinear", base + "AttenuationQuadratic",
                             [light](float constant, float linear, float quadratic) {
                               light->m_Light.Attenuation0 = constant;
                               light->m_Light.Attenuation1 = linear;
                               light->m_Light.Attenuation2 = quadratic;
                             });
    // Range drives the shader's attenuation range, not the Range member of D3DLIGHT9.
    tuning->AddParameterLink(base + "Range", [light](float range) { light->m_fShaderAttenuationRange = range; });
    tuning->AddParameterLink(base + "ShaderAttenuationSmooth",
                             [light](float smooth) { light->m_fShaderAttenuationSmoothness = smooth; });
    tuning->AddParameterLink(base + "Enable", [light](float enable) { light->m_bEnabled = enable > 0.5f; });

    tuning->Get(base + "Color.r", l.Diffuse.r);
    tuning->Get(base + "Color.g", l.Diffuse.g);
    tuning->Get(base + "Color.b", l.Diffuse.b);
    // One colour sets both diffuse and specular, so a separate specular colour is lost once this
    // link fires.
    tuning->AddParameterLink(base + "Color.r", base + "Color.g", base + "Color.b", [light](float r, float g, float b) {
      const D3DCOLORVALUE colour = {r, g, b, 1.0f};
      light->m_Light.Diffuse = colour;
      light->m_Light.Specular = colour;
    });
  }
}

void Scene::OnEffectUpdated(const EffectPtr&) {
  if (!m_pTuning) return;
  m_pTuning->NotifyAll();
  // Binds the materials again under the fixed prefix "Scene.", whatever prefix an earlier
  // registration used.
  RegisterMaterialTuning("Scene.", m_pTuning);
}

void Scene::NotifyObjectLoading(const std::string& name, bool before) {
  // Every matching hook runs, in the order of the pattern strings. The patterns are compiled on
  // each call, and an invalid one throws to the caller.
  for (auto& hook : m_LoadHooks)
    if (std::regex_match(name, std::regex(hook.first, std::regex::ECMAScript))) hook.second(before);
}

bool Scene::MatchesTangentVariantPattern(std::string name) {
  // The first match decides; an empty list gives false.
  for (const std::string& pattern : m_TangentVariantPatterns)
    if (std::regex_match(name, std::regex(pattern, std::regex::ECMAScript))) return true;
  return false;
}
