// Cache files of a mesh's tangent frames: the vertex split with the new
// triangles (.mend) and one 32-byte frame per new vertex (.tbn).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Storage {
class IStorage;
class IStorageFile;
}  // namespace Storage

// The owner's name, the mesh index and the extension: "%s%u.mend" or
// "%s%u.tbn", with a trailing "s" for the smoothing variant.
std::string GetTangentCacheName(const std::string& owner, unsigned meshIndex, bool smoothing, bool frames);

// The folder "Tangents" beside the program, asked for cache names only and
// before the main storage; made on first use.
Storage::IStorage* GetTangentCacheStorage();

// One opened and checked pair.
class TangentCachePair {
 public:
  enum Status {
    kMissing,  // no .mend: nothing to use, nothing logged
    kRefused,  // logged: a .mend without its .tbn, or contents that do not fit
    kReady,
  };

  TangentCachePair() = default;
  TangentCachePair(const TangentCachePair&) = delete;
  TangentCachePair& operator=(const TangentCachePair&) = delete;
  ~TangentCachePair();

  // Opens the pair of mesh `meshIndex` of `owner`, which has `vertexCount`
  // vertices. A pair is used only when the .mend is exactly 8 + 4 (n + m)
  // bytes with m a multiple of 3, every remap entry is below vertexCount,
  // every index below n, and the .tbn is exactly 32 n bytes.
  Status Open(const std::string& owner, unsigned meshIndex, bool smoothing, unsigned vertexCount);

  // New-to-old vertex remap (n entries) and the new triangle list (m).
  const std::vector<uint32_t>& GetRemap() const { return m_Remap; }
  const std::vector<uint32_t>& GetIndices() const { return m_Indices; }
  // Reads the n x 32 bytes of frames into `destination` and closes the file.
  void ReadFrames(void* destination);

 private:
  struct OpenFile {
    Storage::IStorage* storage = nullptr;
    Storage::IStorageFile* file = nullptr;
  };
  static OpenFile OpenByName(const std::string& name);
  static void Close(OpenFile& file);
  bool ReadMend(Storage::IStorageFile* file, unsigned vertexCount);

  OpenFile m_Mend;
  OpenFile m_Frames;
  std::vector<uint32_t> m_Remap;
  std::vector<uint32_t> m_Indices;
};
