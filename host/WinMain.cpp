// The host's entry point.
#include <windows.h>

#include "HostEntry.h"

// Runs the startup step before HostWinMain, whose result becomes the exit code.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd) {
  RunHostStartup();
  return HostWinMain(hInstance, hPrevInstance, lpCmdLine, nShowCmd);
}
