// The process entry: hands control to the program's WinMain.
#include <windows.h>

int main(int argc, char** argv) {
  Platform::InitProcess(argc, argv);
  LPSTR commandLine = GetCommandLineA();
  const int exitCode = WinMain(GetModuleHandleA(nullptr), nullptr,
                               const_cast<LPSTR>(Platform::CommandLineArguments(commandLine)), SW_SHOWDEFAULT);
  Platform::RecordExitCode(static_cast<DWORD>(exitCode));
  return exitCode;
}
