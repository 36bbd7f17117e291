// Real renderer processes on the test's machine root: the data folder, the
// log, starting and waiting.
#pragma once

#include <gtest/gtest.h>
#include <platform/paths.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace RendererProcess {

// A checked build (sanitizers) draws a frame in seconds, longer than a second
// instance waits for the first to end on its quit event.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCheckedBuild = true;
#elif defined(__has_feature)
inline constexpr bool kCheckedBuild = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kCheckedBuild = false;
#endif

namespace fs = std::filesystem;

inline const char kSettingsKey[] = "Software\\Vantorel\\Calvorda 3D Screensaver";
inline const char kLogPath[] = "C:\\Windows\\SysWOW64\\Calvorda.log";

inline void SetAppPath(const std::string& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.data()),
                 static_cast<DWORD>(folder.size()));
  RegCloseKey(key);
}

// A data folder C:\Calvorda with an empty file of every pack name, named by
// AppPath: the packs there come before the built-in ones, so the scene stays
// empty.
inline void PrepareDataFolder() {
  std::string native = Platform::NativePath("C:\\Calvorda");
  fs::create_directories(native);
  for (const char* pack : {"calvorda.sss", "Cameras.SSS", "Vehicles.SSS", "Imposters.SSS", "Vehicles_add.SSS",
                           "Skybox.sss", "Units.SSS"})
    std::ofstream(native + "/" + pack).close();
  SetAppPath("C:\\Calvorda");
}

inline std::string ReadLog() {
  std::ifstream file(Platform::NativePath(kLogPath), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Process {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;

  ~Process() {
    if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 99);
    if (process) CloseHandle(process);
    if (thread) CloseHandle(thread);
  }
  // Its exit code, or STILL_ACTIVE when it runs on after the (scaled) wait.
  DWORD Wait(DWORD milliseconds) {
    if (!TestSupport::WaitUntil([this] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; },
                                static_cast<int>(milliseconds)))
      return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
  }
  bool Running() { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
};

inline bool Start(Process& p, const std::string& exeNative, const std::string& arguments,
           const std::string& currentFolder = std::string()) {
  std::string exe = Platform::WindowsPath(exeNative);
  std::string line = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  BOOL ok = CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &info);
  p.process = info.hProcess;
  p.thread = info.hThread;
  return ok != FALSE;
}

using TestSupport::WaitUntil;

// The loading steps answer no quit event: a second instance started before
// they are over ends the first the hard way.
inline bool WaitForSceneLoaded() {
  return WaitUntil([] { return ReadLog().find("InitScene() finished.") != std::string::npos; }, 60000);
}

inline HWND WaitForRendererWindow(DWORD processId) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        found = nullptr;
        for (HWND w = FindWindowExA(nullptr, nullptr, "Direct3D Window", nullptr); w;
             w = FindWindowExA(nullptr, w, "Direct3D Window", nullptr)) {
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          if (owner == processId) found = w;
        }
        return found != nullptr;
      },
      20000);
  return found;
}

}  // namespace RendererProcess
