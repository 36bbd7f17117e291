// The process's Windows view: its command line and the path of its
// executable.
#include "process/Process.h"

#include <platform/paths.h>
#include <platform/testing.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <unistd.h>

namespace Platform {
namespace {

// Holds the command line and works out the executable's Windows path. InitProcess and
// SetCommandLine set the line, replacing an earlier one; if neither has run, the first
// GetCommandLineA builds it from the kernel's copy of the arguments. ModulePath is computed on
// each call, so SetProgramFolder affects it at once, but reaches the command line only if called
// before that is built. One mutex guards all this state.
struct ProcessState {
  std::mutex lock;
  bool started = false;
  std::string commandLine;
  std::string programFolder;  // test override, full Windows path
};

ProcessState& State() {
  static ProcessState* state = new ProcessState;
  return *state;
}

std::string ExecutableNativePath() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string("/");
}

// The command line of a process whose main did not call InitProcess (test
// programs): argv as the kernel keeps it.
std::vector<std::string> KernelArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments are kept and
  // the last NUL adds none.
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

std::string ModulePathIn(const std::string& folder) {
  const std::string real = WindowsPath(ExecutableNativePath());
  if (folder.empty()) return real;
  return folder + "\\" + real.substr(real.rfind('\\') + 1);
}

// Caller holds the lock. A process started by CreateProcessA gets the exact
// command line its parent gave.
void StartLocked(ProcessState& state, const std::vector<std::string>& arguments) {
  if (const char* given = getenv("PLATFORM_COMMAND_LINE")) {
    state.commandLine = given;
    state.started = true;
    // Removed once taken, so that child processes do not inherit it as their own command line.
    unsetenv("PLATFORM_COMMAND_LINE");
    return;
  }
  std::vector<const char*> argv;
  // ModulePath would lock the mutex the caller already holds, so the folder is passed directly.
  const std::string module = ModulePathIn(state.programFolder);
  argv.push_back(module.c_str());
  // Starts at 1 because the Windows module path takes the place of argv[0].
  for (size_t i = 1; i < arguments.size(); ++i) argv.push_back(arguments[i].c_str());
  state.commandLine = BuildCommandLine(static_cast<int>(argv.size()), argv.data());
  state.started = true;
}

}  // namespace

std::string ModulePath() {
  std::string folder;
  {
    ProcessState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    folder = state.programFolder;
  }
  return ModulePathIn(folder);
}

void InitProcess(int argc, char** argv) {
  ProcessState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  StartLocked(state, std::vector<std::string>(argv, argv + argc));
}

void SetCommandLine(const std::string& commandLine) {
  ProcessState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.commandLine = commandLine;
  state.started = true;
}

void SetProgramFolder(const std::string& windowsFolder) {
  std::string full = windowsFolder.empty() ? std::string() : FullWindowsPath(windowsFolder);
  // ModulePathIn adds the separator itself, so "C:\Games\" is stored as "C:\Games" and the root
  // "C:\" as "C:".
  if (full.size() > 3 && full.back() == '\\') full.pop_back();
  if (full.size() == 3) full.pop_back();  // "C:" + "\" + name
  ProcessState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.programFolder = full;
}

}  // namespace Platform

extern "C" LPSTR WINAPI GetCommandLineA(void) {
  Platform::ProcessState& state = Platform::State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.started) Platform::StartLocked(state, Platform::KernelArguments());
  // Points into the stored string, so a later InitProcess or SetCommandLine can invalidate it.
  return state.commandLine.data();
}
