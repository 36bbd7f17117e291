// The registry of effect files and the choice of an effect by its maps.
#pragma once

#include <Engine/Effect.h>
#include <Engine/LuaMetaText.h>
#include <windows.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_document;
}
namespace Storage {
class IStorage;
class IStorageFile;
}  // namespace Storage

typedef std::shared_ptr<Effect> EffectPtr;

class EffectUpdateObserver {
 public:
  EffectUpdateObserver();
  virtual ~EffectUpdateObserver();
  virtual void OnEffectUpdated(const EffectPtr& effect) = 0;
};

class EffectUpdateManager {
 public:
  virtual ~EffectUpdateManager() {}
  virtual void AddObserver(EffectUpdateObserver* observer);
  virtual void RemoveObserver(EffectUpdateObserver* observer);
  virtual void NotifyObservers(const EffectPtr& effect);

  std::list<EffectUpdateObserver*> m_Observers;
};

// One effect file of the list: its Name and Condition, and its effect once chosen.
class EffectDescription {
 public:
  EffectDescription(Storage::IStorage* storage, EffectLuaState* luaState, const std::string& fileName);
  ~EffectDescription();
  EffectDescription(const EffectDescription&) = delete;
  EffectDescription& operator=(const EffectDescription&) = delete;

  void Read();
  EffectPtr LoadEffect();

  Storage::IStorage* m_pStorage;
  Storage::IStorageFile* m_pFile = nullptr;
  EffectLuaState* m_pLuaState;
  std::string m_FileName;
  std::string m_Name;
  std::vector<std::string> m_Textures;
  EffectPtr m_pEffect;
  std::shared_ptr<pugi::xml_document> m_pDocument;
  // The file's status beside the program, taken at creation and by every
  // reload check; on disk while a query succeeds.
  struct _stat64 m_FileStatus = {};
  bool m_bOnDisk = false;
};

// Reads an effect's text: its Lua blocks, else its XML description (the
// reader's messages logged under `path`). False when the XML read failed.
bool ReadEffectText(Effect* effect, const char* text, size_t length, const std::string& path);

class EffectManager : public EffectUpdateManager {
 public:
  typedef std::pair<std::string, std::map<std::string, int>> CacheKey;

  // The manager, created with `storage` on the first call.
  static EffectManager* Instance(Storage::IStorage* storage);
  // Deletes the manager (shutdown, tests).
  static void Destroy();

  explicit EffectManager(Storage::IStorage* storage);
  ~EffectManager() override;

  void SetMaterialSetName(const std::string& name);
  EffectPtr FindEffect(const std::vector<std::string>& mapNames, const std::string& nameTemplate);
  EffectPtr GetEffect(const std::string& name);

  // Host only (defined in host/extras; the renderer calls none of these).
  // A new effect read from one file (empty when the path does not open,
  // null when its XML text fails); the manager keeps no reference.
  EffectPtr LoadEffectFile(const std::string& path);
  // Re-reads and reloads the on-disk entries whose files changed, then tells
  // the observers in list order.
  void UpdateChangedFiles();

  std::list<std::unique_ptr<EffectDescription>> m_Effects;
  bool m_bListLoaded = false;
  Storage::IStorage* m_pStorage;
  EffectLuaState m_LuaState;
  std::map<CacheKey, Effect*> m_CompiledEffects;
  std::string m_MaterialSetName;

 private:
  void LoadEffectList();
  static EffectManager* s_pInstance;
};

// The start-up row that deletes the manager at exit.
void AddEffectManagerRows();
