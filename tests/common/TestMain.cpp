// Test entry: each test process runs on a fresh temporary machine root,
// removed when the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  std::string pattern = (std::filesystem::temp_directory_path() / "calvorda-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  const std::string root = pattern;
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  if (!std::getenv("TZ")) setenv("TZ", "UTC", 1);
  tzset();

  const int result = RUN_ALL_TESTS();

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
