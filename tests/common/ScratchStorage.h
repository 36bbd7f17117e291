// A fresh scratch folder mounted at the front of the main storage while the
// object lives.
#pragma once

#include <Storage.h>
#include <platform/paths.h>

#include <string>

#include "TestSupport.h"

namespace TestSupport {

class ScratchStorage {
 public:
  explicit ScratchStorage(const std::string& name) : folder_(MakeScratchFolder(name)) {
    disk_.SetRoot(Platform::WindowsPath(folder_).c_str());
    Storage::GetMainStorage()->AddStorage(&disk_, true);
  }
  ~ScratchStorage() { Storage::GetMainStorage()->RemoveStorage(&disk_); }
  ScratchStorage(const ScratchStorage&) = delete;
  ScratchStorage& operator=(const ScratchStorage&) = delete;

  // The folder's Linux path.
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  Storage::CDiskStorage disk_;
};

}  // namespace TestSupport
