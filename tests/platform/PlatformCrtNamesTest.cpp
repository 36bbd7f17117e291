// The C runtime's file functions keep working under every spelling the
// code uses once windows.h has renamed them.
#include <windows.h>

#include <platform/paths.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// The macros of windows.h also replace names behind std:: and fs::, so each qualified form must
// still compile and find its function.
TEST(PlatformCrtNames, QualifiedCallsReachTheSameFunctions) {
  const std::string native = TestSupport::MakeScratchFolder("names");
  const std::string windows = Platform::WindowsPath(native);
  FILE* file = std::fopen((windows + "\\A.txt").c_str(), "wb");
  ASSERT_NE(nullptr, file);
  std::fclose(file);
  EXPECT_EQ(0, std::rename((windows + "\\a.TXT").c_str(), (windows + "\\B.txt").c_str()));
  EXPECT_EQ(0, std::remove((windows + "\\b.txt").c_str()));

  namespace fs = std::filesystem;
  TestSupport::WriteFile(native + "/c.txt", "c");
  fs::rename(native + "/c.txt", native + "/d.txt");
  EXPECT_TRUE(fs::remove(fs::path(native) / "d.txt"));
  std::error_code error;
  // The overload with an error_code returns false for a missing file instead of throwing.
  EXPECT_FALSE(fs::remove(native + "/d.txt", error));

  std::vector<int> values = {1, 2, 1, 3};
  // With three arguments this is the algorithm, not the file function; it moves 2 and 3 to the
  // front and erase cuts off the rest.
  values.erase(std::remove(values.begin(), values.end(), 1), values.end());
  EXPECT_EQ((std::vector<int>{2, 3}), values);

  // The type and the function share one name, and both must survive the renaming.
  struct stat info;
  EXPECT_EQ(0, stat(windows.c_str(), &info));
}

}  // namespace
