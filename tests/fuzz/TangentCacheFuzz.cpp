// Tangent cache pairs. The input: the mesh's vertex count (2 bytes), the
// .mend file's length (4 bytes), the .mend bytes, then the .tbn bytes.
#include <platform/testing.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "FuzzSupport.h"
#include "TangentCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool programFolder = [] {
    Platform::SetProgramFolder(Fuzz::Folder());
    CreateDirectoryA((Fuzz::Folder() + "\\Tangents").c_str(), nullptr);
    return true;
  }();
  (void)programFolder;
  if (size < 6) return 0;
  uint16_t vertexCount = 0;
  uint32_t mendLength = 0;
  std::memcpy(&vertexCount, data, 2);
  std::memcpy(&mendLength, data + 2, 4);
  data += 6;
  size -= 6;
  if (mendLength > size) mendLength = static_cast<uint32_t>(size);
  Fuzz::WriteFile("Tangents\\Fuzz0.mend", data, mendLength);
  Fuzz::WriteFile("Tangents\\Fuzz0.tbn", data + mendLength, size - mendLength);
  TangentCachePair pair;
  if (pair.Open("Fuzz", 0, false, vertexCount) == TangentCachePair::kReady) {
    std::vector<uint8_t> frames(pair.GetRemap().size() * 32);
    pair.ReadFrames(frames.data());
  }
  return 0;
}
