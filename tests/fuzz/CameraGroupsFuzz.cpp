// The camera groups file, split into lines as the strings-file reader does,
// parsed and handed to a director.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CameraControl.h"
#include "CameraGroups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const CameraGroups groups = ParseCameraGroups(lines);
  PellaborCameraControl director;
  for (const std::vector<int>& exclusion : groups.exclusions)
    if (exclusion.size() < 64) ApplyCameraGroupExclusions(director, exclusion);
  director.fadeGroups = groups.fade;
  director.Update();
  director.GetFadeFactor();
  return 0;
}
