// A fresh machine root for a test program or a tool.
#include <platform/testing.h>

#include <stdlib.h>

#include <filesystem>

namespace Platform {

std::string UseFreshMachineRoot(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return std::string();
  std::string pattern = (temp / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return std::string();
  setenv("PLATFORM_ROOT", pattern.c_str(), 1);
  return pattern;
}

}  // namespace Platform
