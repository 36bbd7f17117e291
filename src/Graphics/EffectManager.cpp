/*
 * Keeps a process-wide list of effect descriptions read from XML files in a storage, and builds
 * full effects from them on demand. The first lookup fills the list, reading a name and a texture
 * list from each file; a match then parses that file's whole text and keeps the effect in its
 * description, so later lookups share one object. Descriptions borrow the manager's storage and
 * Lua state and must not outlive them. Observers join the manager's list when constructed and
 * leave it when destroyed.
 */
#include <Engine/EffectDescriptionReader.h>
#include <Engine/EffectManager.h>

#include <pugixml.hpp>

#include <algorithm>
#include <regex>

#include "Log.h"
#include "StartupGlobals.h"
#include "Storage.h"

EffectManager* EffectManager::s_pInstance = nullptr;

// ---- Observers ----

EffectUpdateObserver::EffectUpdateObserver() {
  // Instance creates the manager if there is none yet, so the main storage must be ready before
  // the first observer is constructed.
  EffectManager::Instance(Storage::GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::~EffectUpdateObserver() {
  EffectManager::Instance(Storage::GetMainStorage())->RemoveObserver(this);
}

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer) { m_Observers.push_back(observer); }

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer) {
  // Drops each entry equal to the pointer, so an observer added twice is gone after one call; an
  // unknown pointer changes nothing.
  m_Observers.remove_if([observer](EffectUpdateObserver* item) { return item == observer; });
}

void EffectUpdateManager::NotifyObservers(const EffectPtr& effect) {
  // An observer must not remove itself inside the callback: the loop still needs its list node to
  // step to the next one.
  for (EffectUpdateObserver* observer : m_Observers) observer->OnEffectUpdated(effect);
}

// ---- EffectDescription ----

namespace {

std::string NodeText(const pugi::xml_node& node) {
  // Takes the first text or CDATA child only: "Glass<b/>Two" gives "Glass". A null node has no
  // children, so a missing element gives an empty string.
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
  return "";
}

}  // namespace

// Only notes the file's status on disk; name and textures stay empty until Read.
EffectDescription::EffectDescription(Storage::IStorage* storage, EffectLuaState* luaState,
                                     const std::string& fileName)
    : m_pStorage(storage), m_pLuaState(luaState), m_FileName(fileName) {
  // Beside the program, never in the working folder.
  m_bOnDisk = _stat64(GetProgramFolderPath(fileName).c_str(), &m_FileStatus) == 0;
}

EffectDescription::~EffectDescription() {
  if (m_pFile) m_pStorage->Close(m_pFile);
}

// Can be called again: the earlier handle is closed and the cached effect dropped, so the next
// LoadEffect builds a new one while holders of the old pointer keep theirs. The new handle stays
// open because LoadEffect maps the file again.
void EffectDescription::Read() {
  if (m_pFile) m_pStorage->Close(m_pFile);
  m_pFile = m_pStorage->Open(m_FileName.c_str());
  // Cleared before the open is checked, so a failed open leaves no name, textures or effect from
  // an earlier read.
  m_Name.clear();
  m_Textures.clear();
  m_pEffect.reset();
  if (!m_pFile) {
    LogPrintf(MainLog, "Error: Failed to open effect file \"%s\"\n", m_FileName.c_str());
    return;
  }
  unsigned int size = m_pFile->GetSize();
  m_pFile->Seek(0);
  const void* bytes = m_pFile->Map(size);
  m_pDocument = std::make_shared<pugi::xml_document>();
  if (bytes) m_pDocument->load_buffer(bytes, size);
  // Unmapping is possible here because load_buffer parses from its own copy of the bytes.
  m_pFile->Unmap();
  // Steps to the first top-level element. If there is none, root ends up null and the lookups
  // below give an empty name and no textures.
  pugi::xml_node root = m_pDocument->first_child();
  while (root && root.type() != pugi::node_element) root = root.next_sibling();
  m_Name = NodeText(root.child("Name"));
  for (pugi::xml_node texture : root.child("Condition").children("Texture")) m_Textures.push_back(NodeText(texture));
}

EffectPtr EffectDescription::LoadEffect() {
  if (m_pEffect) return m_pEffect;
  if (!m_pFile) return nullptr;
  m_pEffect = std::make_shared<Effect>();
  m_pEffect->m_MetaText.m_pLuaState = m_pLuaState;
  m_pEffect->m_FileName = m_FileName;
  unsigned int size = m_pFile->GetSize();
  m_pFile->Seek(0);
  const char* bytes = static_cast<const char*>(m_pFile->Map(size));
  // The copy lets the file be unmapped before parsing starts, and ends the text with a zero.
  std::string text = bytes ? std::string(bytes, size) : std::string();
  m_pFile->Unmap();
  ReadEffectText(m_pEffect.get(), text.c_str(), text.size(), m_FileName);
  return m_pEffect;
}

// Parses only when SetText returns false. The reader's messages are logged whatever Parse
// returned, so a successful read can leave some too.
bool ReadEffectText(Effect* effect, const char* text, size_t length, const std::string& path) {
  if (effect->SetText(text, length)) return true;
  EffectDescriptionReader reader;
  const bool read = reader.Parse(text, length, effect);
  if (!reader.m_Messages.empty()) {
    LogPrintf(MainLog, "Messages on load effect file %s:\n", path.c_str());
    for (const std::string& message : reader.m_Messages) LogPrintf(MainLog, "%s\n", message.c_str());
  }
  return read;
}

// ---- EffectManager ----

EffectManager* EffectManager::Instance(Storage::IStorage* storage) {
  // The storage counts only for the call that creates the manager; later calls ignore their
  // argument.
  if (!s_pInstance) s_pInstance = new EffectManager(storage);
  return s_pInstance;
}

void EffectManager::Destroy() {
  delete s_pInstance;
  s_pInstance = nullptr;
}

void AddEffectManagerRows() {
  // Made on first use; deleted at exit before the main storage it reads.
  Startup::AddRow(Startup::EffectManagerPointer, nullptr, EffectManager::Destroy);
}

EffectManager::EffectManager(Storage::IStorage* storage) : m_pStorage(storage) {
  // These statics are shared by the whole process, so whatever is added here must be taken back in
  // the destructor.
  LuaMetaTextContext::LibraryStorage = storage;
  LuaMetaTextContext::SearchPatterns.push_back("?.lua");
  LuaMetaTextContext::SearchPatterns.push_back("?");
  m_LuaState.m_VariablesTableName = "Variable";
  m_LuaState.CreateVariablesTable();
  m_LuaState.RegisterFunction(PrintToLog, "PrintToLog");
  m_LuaState.RegisterFunction(LoadLuaLibraries, "require");
  m_LuaState.RegisterFunction(LuaPrint, "print");
}

EffectManager::~EffectManager() {
  for (auto& item : m_CompiledEffects) delete item.second;
  m_CompiledEffects.clear();
  // Each description closes its file through the storage as it goes, so the storage must still be
  // alive here.
  m_Effects.clear();
  // The patterns this manager added.
  auto& patterns = LuaMetaTextContext::SearchPatterns;
  for (const char* pattern : {"?", "?.lua"}) {
    // Searches from the back to remove the latest copy and leave equal patterns that stood there
    // earlier. The base of a reverse iterator lies one element further on, hence the next: for
    // {"?", "a", "?"} the erased index is 2.
    auto found = std::find(patterns.rbegin(), patterns.rend(), pattern);
    if (found != patterns.rend()) patterns.erase(std::next(found).base());
  }
  if (LuaMetaTextContext::LibraryStorage == m_pStorage) LuaMetaTextContext::LibraryStorage = nullptr;
}

void EffectManager::LoadEffectList() {
  std::vector<std::string> names;
  m_pStorage->Find(".*\\.xml", &names);
  for (const std::string& name : names) {
    std::unique_ptr<EffectDescription> entry(new EffectDescription(m_pStorage, &m_LuaState, name));
    entry->Read();
    m_Effects.push_back(std::move(entry));
  }
  // Set even when no file was found, so the storage is searched once and not on each lookup.
  m_bListLoaded = true;
}

void EffectManager::SetMaterialSetName(const std::string& name) {
  // Only a notice: the new name is stored anyway and steers later lookups.
  if (!m_MaterialSetName.empty())
    LogPrintf(MainLog,
              "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't be "
              "changed.\n");
  m_MaterialSetName = name;
}

// Tries the set's own effects across the whole list before the plain template. With set "Std" and
// template "Glass.*", the first pattern is "Std\.Glass.*", which matches "Std.GlassThin";
// "Glass.*" follows. The pattern must match the whole name, and the first fitting entry wins.
EffectPtr EffectManager::FindEffect(const std::vector<std::string>& mapNames, const std::string& nameTemplate) {
  if (!m_bListLoaded) LoadEffectList();
  std::vector<std::string> sources;
  if (!m_MaterialSetName.empty()) sources.push_back(m_MaterialSetName + "\\." + nameTemplate);
  sources.push_back(nameTemplate);
  for (const std::string& source : sources) {
    std::regex pattern;
    try {
      pattern = std::regex(source, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
      LogPrintf(MainLog, "Error: invalid effect name template \"%s\": %s\n", source.c_str(), error.what());
      continue;
    }
    for (auto& entry : m_Effects) {
      // Equal counts plus the search below make the order of the textures irrelevant.
      if (entry->m_Textures.size() != mapNames.size()) continue;
      bool all = true;
      for (const std::string& map : mapNames)
        if (std::find(entry->m_Textures.begin(), entry->m_Textures.end(), map) == entry->m_Textures.end()) all = false;
      if (!all || !std::regex_match(entry->m_Name, pattern)) continue;
      return entry->LoadEffect();
    }
  }
  return nullptr;
}

// Compares names exactly, without patterns, and prefers "Set.name" anywhere in the list over a
// plain "name".
EffectPtr EffectManager::GetEffect(const std::string& name) {
  if (!m_bListLoaded) LoadEffectList();
  const std::string qualified = m_MaterialSetName + "." + name;
  for (auto& entry : m_Effects)
    if (entry->m_Name == qualified) return entry->LoadEffect();
  for (auto& entry : m_Effects)
    if (entry->m_Name == name) return entry->LoadEffect();
  return nullptr;
}
