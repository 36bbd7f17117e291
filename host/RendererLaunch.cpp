// Finding and starting the renderer, and its reload message.
#include "RendererLaunch.h"

#include <shlobj.h>

#include <cstring>
#include <vector>

#include "LanguageTable.h"
#include "Log.h"
#include "RegistryHelpers.h"
#include "SettingsDlg.h"

namespace {

// Finds the renderer's executable in a fixed order of places, starts it and waits for it, and
// reaches a running renderer through its window. Candidate paths come from the host's own folder,
// registry values and the program-files folder, and the first one that exists wins. The window
// search hands one RendererWindows record through EnumWindows into EnumChildWindows, and both
// callbacks fill it until the search can stop. NotifyRenderer relies on that record alone, so it
// also reaches a renderer that RunRenderer did not start.
const char kSecondUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Calvorda 3D Screensaver and Animated Wallpaper_is1";

// A non-empty REG_SZ value of the local machine, or empty.
std::string MachineText(const char* key, const char* name, bool use64BitView) {
  std::string text;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, key, name, text, use64BitView);
  return text;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Translates only the caption; callers pass text that is already translated.
void ShowError(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), g_LanguageTable->Translate("Error!").c_str(), MB_ICONERROR | MB_OK);
}

std::string ClassName(HWND window) {
  // Zeroed, so a failed GetClassNameA gives an empty name, which matches none of the classes
  // looked for.
  char name[1024] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

BOOL CALLBACK VisitChild(HWND window, LPARAM lParam) {
  RendererWindows& found = *reinterpret_cast<RendererWindows*>(lParam);
  const std::string name = ClassName(window);
  if (name == "SysListView32") {
    const HWND parent = GetParent(window);
    // SysListView32 is a common control class, so a list view counts only when its direct parent
    // is the desktop's SHELLDLL_DefView.
    if (ClassName(parent) == "SHELLDLL_DefView") {
      found.defView = parent;
      found.listView = window;
      if (found.renderer) return FALSE;
    }
  } else if (name == "Direct3D Window") {
    found.renderer = window;
    if (found.listView) return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK VisitTopLevel(HWND window, LPARAM lParam) {
  RendererWindows& found = *reinterpret_cast<RendererWindows*>(lParam);
  if (ClassName(window) == "Direct3D Window") {
    found.renderer = window;
    // Returning FALSE ends EnumWindows; with the renderer known, the search goes on only while a
    // desktop window is still missing.
    return !(found.listView && found.defView);
  }
  // The walk covers nested children too. Its return value is not used, so the record itself is
  // tested afterwards.
  EnumChildWindows(window, VisitChild, lParam);
  return !(found.defView && found.listView && found.renderer);
}

}  // namespace

std::string GetModuleDirectory(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FindInstalledFile(const std::string& fileName) {
  std::vector<std::string> candidates;
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  // GetModuleDirectory keeps the trailing backslash, so the file name follows directly.
  candidates.push_back(GetModuleDirectory(module) + fileName);

  const std::string appPath = MachineText(HOST_PRODUCT_KEY, "AppPath", true);
  if (!appPath.empty()) candidates.push_back(appPath + "\\" + fileName);
  for (const char* key : {HOST_UNINSTALL_KEY, kSecondUninstallKey}) {
    const std::string location = MachineText(key, "InstallLocation", false);
    if (!location.empty()) candidates.push_back(location + "\\" + fileName);
  }
  char programFiles[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE)) {
    candidates.push_back(std::string(programFiles) + "\\Calvorda 3D Screensaver\\" + fileName);
  }
  // The working folder is no candidate: whatever lies there would run.

  for (const std::string& candidate : candidates) {
    if (Exists(candidate)) return candidate;
  }
  return std::string();
}

void RunRenderer() {
  const std::string path = FindInstalledFile(RENDERER_FILE_NAME);
  if (!Exists(path)) {
    ShowError(g_LanguageTable->Translate("Can't find the main file! Please reinstall screensaver."));
    return;
  }

  // Becomes the working folder of the new process; the folder where the file was found is the last
  // resort.
  std::string folder = MachineText(HOST_PRODUCT_KEY, "AppPath", true);
  if (folder.empty()) folder = MachineText(HOST_UNINSTALL_KEY, "InstallLocation", true);
  if (folder.empty()) folder = GetModuleDirectory(path);

  // The file name contains spaces and no application name is passed, so without the quotes
  // CreateProcessA would split the path at a space.
  std::string commandLine = "\"" + path + "\"";
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    // Read at once, before the translation and formatting calls can change the thread's last
    // error.
    const DWORD error = GetLastError();
    ShowError(FormatString(
        g_LanguageTable->Translate(
            "Can't start the screensaver! Error code: %u. Please try to restart your computer."),
        error));
    return;
  }
  // Blocks the calling thread until the renderer exits.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

RendererWindows FindRendererWindow() {
  RendererWindows found;
  found.progman = FindWindowA("Progman", nullptr);
  EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&found));
  return found;
}

void NotifyRenderer() {
  const RendererWindows found = FindRendererWindow();
  // Registering the same string gives the same message number in every process of the session.
  const UINT message = RegisterWindowMessageA("VantorelReloadRegInfoMessage");
  PostMessageA(found.renderer ? found.renderer : HWND_BROADCAST, message, 0, 0);
}
