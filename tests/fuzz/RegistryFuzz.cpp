// Registry-editor files, as platform-reg import reads them.
#include <platform/regfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  Platform::ImportRegistryText(std::string(reinterpret_cast<const char*>(data), size), error);
  return 0;
}
