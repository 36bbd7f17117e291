// Garland light files: read, paired and written back.
#include <GarlandFile.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<ParticleLightGroup> groups = ReadParticleLightGroups(data, size);
  for (const ParticleLightGroup& group : groups) PairParticleLights(group);
  // What was read writes back to a file that reads as the same groups.
  const std::vector<uint8_t> bytes = SerializeParticleLightGroups(groups);
  if (SerializeParticleLightGroups(ReadParticleLightGroups(bytes.data(), bytes.size())) != bytes) std::abort();
  return 0;
}
