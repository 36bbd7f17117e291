// The scene: nodes by name under one root, materials, lights, the current
// camera, the render queue, occluders, the texture cache and the cache of
// parsed packs.
#pragma once

#include <d3d9.h>

#include <Engine/EffectManager.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "RenderQueue.h"
#include "Scene.pb.h"
#include "TexMap.h"

class Camera;
class GeomObject;
class Light;
class Material;
class Object;
class OccluderManager;
class SceneLights;
class StaticObjectCuller;
class TuningControl;

// Tuning-name form of a node or material name: blanks and full stops become
// underscores.
std::string MakeTuningName(const std::string& name);

class Scene : public EffectUpdateObserver, public TextureLoadTarget {
 public:
  typedef std::map<std::string, Object*> ObjectMap;

  // Told after every item a pack load builds.
  class CLoadingProgressHandler {
   public:
    virtual bool OnLoadingProgress(unsigned index, unsigned total) = 0;

   protected:
    virtual ~CLoadingProgressHandler() = default;
  };

  // Walks the live name map in name order, stopping at geometry objects
  // whose whole name matches the pattern.
  class GeomObjectIterator {
   public:
    typedef std::forward_iterator_tag iterator_category;
    typedef GeomObject* value_type;
    typedef std::ptrdiff_t difference_type;
    typedef GeomObject* const* pointer;
    typedef GeomObject* reference;

    GeomObjectIterator(ObjectMap::iterator at, ObjectMap::iterator end, std::shared_ptr<const std::regex> pattern);
    GeomObject* operator*() const;
    GeomObjectIterator& operator++();
    GeomObjectIterator operator++(int);
    bool operator==(const GeomObjectIterator& other) const { return m_At == other.m_At; }
    bool operator!=(const GeomObjectIterator& other) const { return m_At != other.m_At; }

   private:
    void SkipToMatch();

    ObjectMap::iterator m_At;
    ObjectMap::iterator m_End;
    std::shared_ptr<const std::regex> m_Pattern;
  };

  class GeomObjectRange {
   public:
    GeomObjectRange(ObjectMap& objects, const std::string& pattern);
    GeomObjectIterator begin() const;
    GeomObjectIterator end() const;

   private:
    ObjectMap* m_pObjects;
    std::shared_ptr<const std::regex> m_Pattern;
  };

  explicit Scene(IDirect3DDevice9* device);
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene() override;

  // Enters a node by its name; a taken name is refused with a log line.
  void AddObject(Object* object);
  // Keeps a node the name map refused, to be freed with the scene.
  void KeepRefusedObject(Object* object) { m_RefusedObjects.push_back(object); }
  // Takes the node out of the name map and its parts out of the queue; the
  // caller owns it afterwards.
  void RemoveObject(Object* object);
  // Takes a light out of the light list and the scene's lights.
  void RemoveLight(Light* light);
  // The node of that name when `kind` is 3 or its kind; otherwise null.
  Object* GetObject(const std::string& name, int kind);
  GeomObject* GetGeomObject(const std::string& name);
  GeomObjectRange GetGeomObjects(const std::string& pattern);
  const ObjectMap& GetObjects() const { return m_Objects; }

  Material* GetMaterial(const std::string& name);
  unsigned GetMaterialCount() const { return static_cast<unsigned>(m_Materials.size()); }
  // In ascending name order; the index must be below the count.
  Material* GetMaterialByIndex(unsigned index);
  // Enters the material under its name; one it replaces stays alive for the
  // meshes that use it.
  void AddMaterial(Material* material);

  GeomObject* GetRoot() { return m_pRoot; }
  Camera* GetCurrentCamera() { return m_pCurrentCamera; }
  void SetCurrentCamera(Camera* camera) { m_pCurrentCamera = camera; }
  SceneLights* GetSceneLights() { return m_pSceneLights; }
  OccluderManager* GetOccluderManager() { return m_pOccluders; }
  StaticObjectCuller* GetStaticObjectCuller() { return m_pStaticCuller; }
  RenderQueue& GetRenderQueue() { return m_RenderQueue; }
  IDirect3DDevice9* GetDevice() const override { return m_pDevice; }
  TextureCache& GetTextureCache() override { return m_TextureCache; }
  void SetTuningControl(TuningControl* tuning) { m_pTuning = tuning; }
  int GetItemCount() const { return m_nItemCount; }

  // Moves the node tree, activates the camera, prepares culling, occluders
  // and lights, then draws the render queue.
  void Update();

  // Parses a pack of the main storage into the cache; its item count (0 when
  // the file cannot be opened).
  int ParseScenePack(const std::string& name);
  // Builds a cached (or freshly parsed) pack into the scene.
  void LoadScenePack(const std::string& name, CLoadingProgressHandler* handler);

  void RegisterMaterialTuning(const std::string& prefix, TuningControl* tuning);
  void RegisterLightTuning(const std::string& prefix, TuningControl* tuning);
  void OnEffectUpdated(const EffectPtr& effect) override;

  void NotifyObjectLoading(const std::string& name, bool before);
  bool MatchesTangentVariantPattern(std::string name);

  // Host only (defined in host/extras; the renderer calls none of these).
  // From the name's entry on, the first node of the kind in name order (the
  // name's own node when it is of the kind), or null.
  GeomObject* FindGeomObject(const std::string& name);
  Light* FindLight(const std::string& name);
  Camera* FindCamera(const std::string& name);
  // The callback for each material whose name matches the pattern whole.
  void ForEachMaterial(const std::string& pattern, const std::function<void(Material*, void*)>& callback,
                       void* userValue);
  // The hook for names matching the pattern, replacing an earlier one.
  void SetLoadHook(const std::string& pattern, const std::function<void(bool)>& callback);
  // The current camera becomes the free camera, started from it.
  void SwitchToControlledCamera();
  // The static-object culler's operations.
  void BuildStaticObjectTree(int splitMode, int depth);
  void RemoveStaticObject(GeomObject* object);
  void OnStaticObjectRemoved(Object* object);
  void AddExcludedStaticObject(GeomObject* object);
  void AddExcludedStaticObject(const std::string& name);
  void DrawStaticObjectTree();
  void SetStaticObjectCulling(bool enabled);
  void UpdateStaticObjects();
  int GetStaticCulledCount();
  void DumpStaticObjects();

 private:
  struct NameHash {
    size_t operator()(const std::string& name) const;
  };

  // Links a loaded node under `parent`, or under the root when that would
  // make a cycle.
  void LinkLoadedObject(Object* object, Object* parent);

  ObjectMap m_Objects;
  GeomObject* m_pRoot;
  std::map<std::string, Material*> m_Materials;
  std::vector<Light*> m_Lights;
  Camera* m_pCurrentCamera = nullptr;
  TextureCache m_TextureCache;
  IDirect3DDevice9* m_pDevice;
  SceneLights* m_pSceneLights;
  std::map<std::string, std::function<void(bool)>> m_LoadHooks;
  OccluderManager* m_pOccluders;
  StaticObjectCuller* m_pStaticCuller;
  RenderQueue m_RenderQueue;
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>, NameHash> m_ParsedPacks;
  int m_nItemCount = 0;
  TuningControl* m_pTuning = nullptr;
  // Where the lights' tuning links were registered: tree and prefix.
  std::vector<std::pair<TuningControl*, std::string>> m_LightTuning;
  std::vector<std::string> m_TangentVariantPatterns;
  // Materials replaced by name, kept for the meshes that still use them.
  std::vector<Material*> m_ReplacedMaterials;
  // Loaded nodes whose names were taken: linked in the tree, freed with the scene.
  std::vector<Object*> m_RefusedObjects;
};
