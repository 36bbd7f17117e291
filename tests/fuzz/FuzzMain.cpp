// Start of a libFuzzer program: a fresh machine root of its own, removed at
// exit, as the test programs have.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "Log.h"

namespace {

std::string g_root;

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "calvorda-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 0;
  g_root = pattern;
  setenv("PLATFORM_ROOT", g_root.c_str(), 1);
  setenv("TZ", "UTC", 1);
  std::atexit(RemoveRoot);
  // The log keeps its text in memory: over millions of runs it would grow
  // without end, so only the last lines are held.
  MainLog->SetLineBudget(0);
  return 0;
}
