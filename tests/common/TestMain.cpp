// Test entry: each test process runs on a fresh temporary machine root,
// removed when the process ends.
#include <gtest/gtest.h>
#include <platform/testing.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  const std::string root = Platform::UseFreshMachineRoot("calvorda-test");
  if (root.empty()) return 2;
  if (!std::getenv("TZ")) setenv("TZ", "UTC", 1);
  tzset();

  const int result = RUN_ALL_TESTS();

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
