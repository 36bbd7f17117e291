// The renderer seen from the host: where its executable lies, starting it in
// the run mode, and telling a running one to read its settings again.
#pragma once

#include <windows.h>

#include <string>

// The renderer's executable.
#define RENDERER_FILE_NAME "Calvorda 3D Screensaver.exe"

// The installer's uninstall key under HKEY_LOCAL_MACHINE.
#define HOST_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Calvorda 3D Screensaver_is1"

// The path up to and including its last backslash; empty without one.
std::string GetModuleDirectory(const std::string& path);

// The full path of the first candidate place holding the file: the host's
// folder, "AppPath", the two uninstall keys' "InstallLocation", the
// program-files folder; empty when none does.
std::string FindInstalledFile(const std::string& fileName);

// The run mode: finds the renderer, starts it and waits until it ends; a
// failure is shown in a message box.
void RunRenderer();

// Windows met on the way to the renderer's window, each null until found.
struct RendererWindows {
  HWND progman = nullptr;
  HWND defView = nullptr;
  HWND listView = nullptr;
  HWND renderer = nullptr;
};

// The renderer's window, as the saver (top-level) or as the wallpaper (a
// child of the desktop).
RendererWindows FindRendererWindow();

// Posts "VantorelReloadRegInfoMessage" to the renderer's window, or to every
// top-level window when there is none.
void NotifyRenderer();
