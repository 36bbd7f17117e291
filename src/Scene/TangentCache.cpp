/*
 * Finds, checks and loads the pair of files that hold a mesh's precomputed tangent frames. Open
 * reads the .mend completely and closes it, then leaves the frames file open with only its size
 * checked. ReadFrames later copies the frames straight into the caller's memory, and the
 * destructor closes whatever is still open. The remap and indices are meant for use only after
 * kReady, since a refused file can leave part of its contents in them.
 */
#include "TangentCache.h"

#include "Log.h"
#include "Storage.h"

// Owner "Hull" with mesh 3 gives "Hull3.mend" and "Hull3.tbn", or "Hull3.mends" and "Hull3.tbns"
// with smoothing.
std::string GetTangentCacheName(const std::string& owner, unsigned meshIndex, bool smoothing, bool frames) {
  const char* format = frames ? (smoothing ? "%s%u.tbns" : "%s%u.tbn") : (smoothing ? "%s%u.mends" : "%s%u.mend");
  return FormatString(format, owner.c_str(), meshIndex);
}

Storage::IStorage* GetTangentCacheStorage() {
  static Storage::CDiskStorage* storage = [] {
    auto* folder = new Storage::CDiskStorage;
    folder->SetRoot("Tangents");
    return folder;
  }();
  return storage;
}

TangentCachePair::~TangentCachePair() {
  Close(m_Mend);
  Close(m_Frames);
}

TangentCachePair::OpenFile TangentCachePair::OpenByName(const std::string& name) {
  OpenFile opened;
  // The order decides: a file in the Tangents folder hides one of the same name in the main
  // storage.
  Storage::IStorage* storages[2] = {GetTangentCacheStorage(), Storage::GetMainStorage()};
  for (Storage::IStorage* storage : storages) {
    if (Storage::IStorageFile* file = storage->Open(name.c_str())) {
      opened.storage = storage;
      opened.file = file;
      break;
    }
  }
  return opened;
}

void TangentCachePair::Close(OpenFile& file) {
  // A file goes back to the storage that opened it, which is why OpenFile keeps both pointers.
  if (file.file) file.storage->Close(file.file);
  file = OpenFile();
}

bool TangentCachePair::ReadMend(Storage::IStorageFile* file, unsigned vertexCount) {
  const uint64_t size = file->GetSize();
  uint32_t n = 0, m = 0;
  if (size < 8 || file->Read(&n, 4) != 4) return false;
  // The sum is done in 64 bits, as 4 * n would wrap for a large n; checking before the resize also
  // keeps a bad count from causing a huge allocation.
  if (size < 8 + 4ull * n) return false;
  m_Remap.resize(n);
  file->Read(m_Remap.data(), 4 * n);
  file->Read(&m, 4);
  // With n = 4 and m = 6 the file must have 8 + 16 + 24 = 48 bytes.
  if (size != 8 + 4ull * n + 4ull * m || m % 3 != 0) return false;
  m_Indices.resize(m);
  file->Read(m_Indices.data(), 4 * m);
  for (uint32_t entry : m_Remap)
    if (entry >= vertexCount) return false;
  for (uint32_t index : m_Indices)
    if (index >= n) return false;
  return true;
}

TangentCachePair::Status TangentCachePair::Open(const std::string& owner, unsigned meshIndex, bool smoothing,
                                                unsigned vertexCount) {
  const std::string mendName = GetTangentCacheName(owner, meshIndex, smoothing, false);
  m_Mend = OpenByName(mendName);
  if (!m_Mend.file) return kMissing;

  const bool mendFits = ReadMend(m_Mend.file, vertexCount);
  Close(m_Mend);
  if (!mendFits) {
    LogPrintf(MainLog, "Error: tangent cache \"%s\" does not fit mesh %u of object %s, generating its frames\n",
              mendName.c_str(), meshIndex, owner.c_str());
    return kRefused;
  }

  const std::string framesName = GetTangentCacheName(owner, meshIndex, smoothing, true);
  m_Frames = OpenByName(framesName);
  if (!m_Frames.file) {
    LogPrintf(MainLog, "Error: tangent cache \"%s\" has no \"%s\", generating the frames of mesh %u of object %s\n",
              mendName.c_str(), framesName.c_str(), meshIndex, owner.c_str());
    return kRefused;
  }
  if (m_Frames.file->GetSize() != 32ull * m_Remap.size()) {
    LogPrintf(MainLog, "Error: tangent cache \"%s\" does not fit mesh %u of object %s, generating its frames\n",
              framesName.c_str(), meshIndex, owner.c_str());
    Close(m_Frames);
    return kRefused;
  }
  return kReady;
}

void TangentCachePair::ReadFrames(void* destination) {
  if (!m_Frames.file) return;
  // A null destination skips the read, but the file is still closed.
  if (destination) m_Frames.file->Read(destination, static_cast<unsigned>(32 * m_Remap.size()));
  Close(m_Frames);
}
