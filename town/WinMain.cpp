// The renderer's entry point.
#include <windows.h>

#include "Calvorda.h"
#include "StartupRows.h"

// Calls RunRendererStartup before RunApplication, whose result becomes the process exit code.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int) {
  RunRendererStartup();
  return RunApplication(hInstance, lpCmdLine ? lpCmdLine : "");
}
