// Scene packs: parsing from the main storage into the scene's cache and
// building a parsed pack into materials, lights, geometry objects and cameras.
#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cmath>

#include "Camera.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Scene.h"
#include "Storage.h"
#include "StorageFileInputStream.h"

namespace {

// 640 MiB (640 * 1024 * 1024), handed to the protobuf reader as its total limit, so parsing a
// longer pack fails at that point.
const int kMaxPackBytes = 671088640;

// The alpha of ambient stays at 1 because the loader copies only r, g and b from the pack.
struct PackEnvironment {
  bool hasAmbient = false;
  float ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<std::string> excluded;
};

// Rounds to the nearest step, so 0.5 gives 127.5 + 0.5 = 128. The negated comparison also sends
// NaN to 0, which a plain c <= 0 would let through to the cast.
BYTE ColourByte(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;
  return static_cast<BYTE>(c * 255.0f + 0.5f);
}

// The input is ordered r, g, b, a while the macro takes alpha first: {1, 0.5, 0, 1} becomes
// 0xFFFF8000.
D3DCOLOR ToD3DColor(const float rgba[4]) {
  return D3DCOLOR_ARGB(ColourByte(rgba[3]), ColourByte(rgba[0]), ColourByte(rgba[1]), ColourByte(rgba[2]));
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A texture folder beside the program, in the main storage's search order
// for one load.
class PackTextureFolder {
 public:
  // The last four characters are cut whatever they are, so "level.abc" looks for "level.textures".
  // If that is not an existing directory, nothing is added and the destructor has nothing to
  // remove.
  explicit PackTextureFolder(const std::string& packName) {
    std::string folder = packName.size() < 4 ? packName : packName.substr(0, packName.size() - 4);
    folder += ".textures";
    m_Storage.SetRoot(folder.c_str());
    const std::string& root = m_Storage.GetRoot();
    if (root.empty()) return;
    const DWORD attributes = GetFileAttributesA(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    // The main storage receives the address of a member, so this object must stay in place until
    // its destructor withdraws it; copying is deleted for the same reason.
    Storage::GetMainStorage()->AddStorage(&m_Storage, false);
    m_bAdded = true;
  }
  PackTextureFolder(const PackTextureFolder&) = delete;
  PackTextureFolder& operator=(const PackTextureFolder&) = delete;
  ~PackTextureFolder() {
    if (m_bAdded) Storage::GetMainStorage()->RemoveStorage(&m_Storage);
  }

 private:
  Storage::CDiskStorage m_Storage;
  bool m_bAdded = false;
};

}  // namespace

// Returns the number of items in the pack, which is 0 when the file cannot be opened; in that case
// nothing is cached. A parse error is logged, and what was read up to then is still counted and
// cached.
int Scene::ParseScenePack(const std::string& name) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(name.c_str());
  m_nItemCount = 0;
  if (!file) return 0;

  std::unique_ptr<ScenePack::Scene> pack(new ScenePack::Scene());
  {
    // The inner scope destroys both streams before the file they read from is closed.
    StorageFileInputStream stream(file);
    google::protobuf::io::CodedInputStream coded(&stream);
    coded.SetTotalBytesLimit(kMaxPackBytes);
    if (!pack->ParseFromCodedStream(&coded)) LogPrintf(MainLog, "FAILED to parse scene file: %s\n", name.c_str());
  }
  storage->Close(file);

  m_nItemCount = pack->textureimage_size() + pack->material_size() + pack->geomobject_size() + pack->camera_size() +
                 pack->light_size();
  m_ParsedPacks[name] = std::move(pack);
  return m_nItemCount;
}

void Scene::LoadScenePack(const std::string& name, CLoadingProgressHandler* handler) {
  PackTextureFolder textureFolder(name);

  if (m_ParsedPacks.find(name) == m_ParsedPacks.end()) ParseScenePack(name);
  // When the file could not be opened, operator[] inserts a null entry here. It is erased again
  // below, so a later call tries to parse anew.
  std::unique_ptr<ScenePack::Scene>& entry = m_ParsedPacks[name];
  if (!entry) {
    LogPrintf(MainLog, "FAILED to load scene file: %s\n", name.c_str());
    m_ParsedPacks.erase(name);
    return;
  }
  const ScenePack::Scene& pack = *entry;

  unsigned counter = 0;
  // Reports the index before raising it: with three items the handler sees 0, 1 and 2 of 3.
  auto reportProgress = [&] {
    if (handler) handler->OnLoadingProgress(counter, static_cast<unsigned>(m_nItemCount));
    ++counter;
  };

  // Holds pointers into the parsed pack, so it is usable only until the cache entry is erased. Of
  // two images with the same name the later one wins.
  PackImages images;
  for (const ScenePack::TextureImage& image : pack.textureimage()) {
    images[image.name()] = &image;
    reportProgress();
  }

  for (const ScenePack::Material& record : pack.material()) {
    NotifyObjectLoading(record.name(), true);
    AddMaterial(new Material(record, images, this));
    NotifyObjectLoading(record.name(), false);
    reportProgress();
  }

  std::unique_ptr<PackEnvironment> environment;
  if (pack.has_environment()) {
    environment.reset(new PackEnvironment());
    const ScenePack::Environment& record = pack.environment();
    if (record.has_ambient()) {
      environment->hasAmbient = true;
      environment->ambient[0] = record.ambient().r();
      environment->ambient[1] = record.ambient().g();
      environment->ambient[2] = record.ambient().b();
    }
    environment->excluded.assign(record.ambientexcludedobject().begin(), record.ambientexcludedobject().end());
  }

  // Lights are built before geometry so that the excluded names can be turned into pointers to
  // them. The multimap keeps nodes that share a name.
  std::vector<Light*> packLights;
  std::multimap<std::string, Object*> packNodes;

  for (const ScenePack::Light& record : pack.light()) {
    const std::string& nodeName = record.object().name();
    NotifyObjectLoading(nodeName, true);
    Light* light = new Light(record);
    packNodes.emplace(light->GetName(), light);
    packLights.push_back(light);
    NotifyObjectLoading(nodeName, false);
    reportProgress();
  }

  for (const ScenePack::GeomObject& record : pack.geomobject()) {
    const std::string& nodeName = record.object().name();
    NotifyObjectLoading(nodeName, true);
    GeomObject* object = new GeomObject(record, this);
    NotifyObjectLoading(nodeName, false);
    if (environment && environment->hasAmbient && !Contains(environment->excluded, object->GetName())) {
      object->m_AmbientColor = ToD3DColor(environment->ambient);
      object->EnableAmbient(true, false);
    }
    for (Light* light : packLights)
      if (Contains(light->m_ExcludedObjects, object->GetName())) {
        object->m_ExcludedLights.push_back(light);
        object->m_bHasExcludedLights = true;
      }
    packNodes.emplace(object->GetName(), object);
    reportProgress();
  }

  for (const ScenePack::Camera& record : pack.camera()) {
    const std::string& nodeName = record.object().name();
    NotifyObjectLoading(nodeName, true);
    Camera* camera = new Camera(record);
    packNodes.emplace(camera->GetName(), camera);
    NotifyObjectLoading(nodeName, false);
    reportProgress();
    // The pack's first camera becomes current only if the scene had none.
    if (!m_pCurrentCamera) m_pCurrentCamera = camera;
  }

  // Linking waits until every node exists, because a parent may come later in the pack than its
  // child. A parent is sought in the pack first, then in the scene, and a name found in neither
  // leads to the root.
  for (auto& node : packNodes) {
    Object* object = node.second;
    const std::string& parentName = object->m_ParentName;
    Object* parent = nullptr;
    if (!parentName.empty()) {
      auto inPack = packNodes.lower_bound(parentName);
      if (inPack != packNodes.end() && inPack->first == parentName)
        parent = inPack->second;
      else
        parent = GetObject(parentName, Object::kNode);
    }
    LinkLoadedObject(object, parent ? parent : m_pRoot);
    AddObject(object);
    // An object that the scene does not return under its own name, for instance because another
    // holds it, is recorded separately.
    if (GetObject(object->GetName(), Object::kNode) != object) m_RefusedObjects.push_back(object);
  }

  // Frees the pack, so neither the pack reference nor the image pointers may be used below.
  m_ParsedPacks.erase(name);
  m_pRoot->Update();
}

// Climbs from the intended parent; meeting the object itself means the link would close a loop. If
// A and B name each other, A goes under B first, then B finds itself above A and goes to the root.
void Scene::LinkLoadedObject(Object* object, Object* parent) {
  for (Object* ancestor = parent; ancestor; ancestor = ancestor->m_pParent)
    if (ancestor == object) {
      LogPrintf(MainLog, "ERROR: object \"%s\" cannot be a child of \"%s\" (a cycle), it is linked to the scene root\n",
                object->GetName().c_str(), parent->GetName().c_str());
      parent = m_pRoot;
      break;
    }
  parent->AddChild(object);
}
