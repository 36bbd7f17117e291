// Host-only members of the effect manager: one effect file loaded by path,
// and the reload of effect files changed on disk.
#include <Engine/EffectManager.h>

#include <vector>

#include "Log.h"
#include "Storage.h"

EffectPtr EffectManager::LoadEffectFile(const std::string& path) {
  EffectPtr effect = std::make_shared<Effect>();
  Storage::IStorageFile* file = m_pStorage->Open(path.c_str());
  if (!file) return effect;
  const unsigned int size = file->GetSize();
  std::vector<char> text(size + 1, '\0');
  file->Seek(0);
  const unsigned int read = file->Read(text.data(), size);
  effect->m_MetaText.m_pLuaState = &m_LuaState;
  effect->m_FileName = path;
  const bool parsed = ReadEffectText(effect.get(), text.data(), read, path);
  m_pStorage->Close(file);
  return parsed ? effect : nullptr;
}

void EffectManager::UpdateChangedFiles() {
  std::vector<EffectDescription*> changed;
  for (auto& entry : m_Effects) {
    if (!entry->m_bOnDisk) continue;
    struct _stat64 status = {};
    if (_stat64(GetProgramFolderPath(entry->m_FileName).c_str(), &status) != 0) {
      // Gone from disk: the loaded effect stays and the entry is no longer checked.
      entry->m_bOnDisk = false;
      continue;
    }
    const bool same = status.st_mtime == entry->m_FileStatus.st_mtime;
    entry->m_FileStatus = status;
    if (same) continue;
    changed.push_back(entry.get());
    LogPrintf(MainLog, "Update effect file: %s\n", entry->m_FileName.c_str());
  }
  for (EffectDescription* entry : changed) {
    entry->Read();
    NotifyObservers(entry->LoadEffect());
  }
}
