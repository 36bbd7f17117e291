/*
 * Gives the test suites scratch folders, whole-file reading and writing, and polling with a time
 * limit. Scratch folders hang below the root named by PLATFORM_ROOT, which is read once at the
 * first call, so the variable must be set before then.
 */
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace TestSupport {

const std::string& MachineRoot() {
  static const std::string root = [] {
    const char* value = std::getenv("PLATFORM_ROOT");
    return std::string(value ? value : "");
  }();
  return root;
}

std::string MakeScratchFolder(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(MachineRoot()) / "scratch" / name;
  // Asking twice for the same name empties the folder the first caller was given, so names must
  // differ between users that overlap.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A checked build (sanitizers) runs many times slower: the environment's
// CALVORDA_TEST_TIME_SCALE stretches every wait by that factor.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds) {
  static const long long scale = [] {
    const char* value = std::getenv("CALVORDA_TEST_TIME_SCALE");
    const long long factor = value ? std::atoll(value) : 1;
    // A missing, zero, negative or non-numeric factor counts as 1.
    return factor > 0 ? factor : 1;
  }();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds * scale);
  while (!condition()) {
    // Asks once more after the deadline, so a change that arrived during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace TestSupport
