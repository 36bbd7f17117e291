// A program for the entry tests: prints what its WinMain sees, one item a
// line (WinMain's command line, the module path, then each argument after
// the program name), and exits with 7.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  char module[MAX_PATH];
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::printf("%s\n%s\n", commandLine, module);
  const std::vector<std::string> arguments = Platform::SplitCommandLine(GetCommandLineA());
  for (size_t i = 1; i < arguments.size(); ++i) std::printf("%s\n", arguments[i].c_str());
  return instance == GetModuleHandleA(nullptr) ? 7 : 1;
}
