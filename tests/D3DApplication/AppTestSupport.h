// The town's application object on the software device, with the scene's
// look-ups supplied by the test, and the registry values the tests set.
#pragma once

#include <gtest/gtest.h>
#include <platform/d3d9_testing.h>
#include <platform/display.h>
#include <platform/testing.h>
#include <platform/user_testing.h>

#include <map>
#include <string>
#include <vector>

#include "Calvorda.h"
#include "Camera.h"
#include "FrameOverlay.h"
#include "LanguageTable.h"
#include "LoadingScreen.h"
#include "Log.h"
#include "OnScreenMessages.h"
#include "RegistryHelpers.h"

namespace AppTest {

const char kMakerKey[] = "Software\\Vantorel";
const char kSettingsKey[] = "Software\\Vantorel\\Calvorda 3D Screensaver";

class TestApp : public Calvorda {
 public:
  explicit TestApp(const std::string& commandLine = "") : Calvorda(commandLine) {}
  ~TestApp() override {
    if (m_hWnd && IsWindow(m_hWnd)) SendMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }

  // The built-in tuning file, then the framework's part of Create: adapters,
  // window, device and the device objects.
  HRESULT CreateDevice() {
    m_Tuning.LoadControlFile();
    return CD3DApplication::Create(nullptr);
  }
  // Takes a WM_CLOSE posted to the window off the queue.
  bool TakeClose() {
    MSG msg;
    return PeekMessageA(&msg, m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE;
  }

  Object* FindSceneObject(const std::string& name) override {
    auto found = sceneObjects.find(name);
    return found == sceneObjects.end() ? nullptr : found->second;
  }
  Camera* GetSceneCamera() override { return sceneCamera; }
  // The framework's sound start and listener, not the town's.
  void InitSound() override { CScreensaverApp::InitSound(); }
  void UpdateListener() override { CScreensaverApp::UpdateListener(); }
  // No scene: the framework's tests run without one.
  void LoadScene() override {}
  void DeleteScene() override {}
  void RenderScene() override {}
  void OnLoadingScreenFrame() override { loadingFrames.push_back(m_nLoadingStep); }

  std::map<std::string, Object*> sceneObjects;
  Camera* sceneCamera = nullptr;
  std::vector<unsigned int> loadingFrames;  // the step count of each frame drawn
};

inline void SetSetting(const char* name, int value) {
  WriteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, FormatString("2: %d", value), true);
}

inline void SetMakerValue(const char* name, const std::string& text) {
  WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true);
}

inline std::string ReadSetting(const char* name) {
  std::string value;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, value, true);
  return value;
}

// One adapter whose desktop is width x height at the refresh rate.
inline void SetDesktop(UINT width, UINT height, UINT refreshRate = 60) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.adapters[0].desktopMode = {width, height, refreshRate, 22};
  Platform::SetDisplayDescription(display);
}

// Fresh process-wide state of the overlay, the help and the loading screen.
inline void ResetOverlayState() {
  g_FrameOverlay = CFrameOverlayState();
  g_HotKeyHelp = CHotKeyHelpState();
  g_LoadingScreen = CLoadingScreenState();
  DestroyOnScreenMessages();
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLanguageTable(111);
    MainLog->m_strText.clear();
    Platform::D3D9Testing::ClearFaults();
    ResetOverlayState();
  }
  void TearDown() override {
    Platform::D3D9Testing::ClearFaults();
    Platform::ResetClocks();
    Platform::SetDisplayDescription({});
  }
  static std::string Log() { return MainLog->GetText(); }
  static bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
};

}  // namespace AppTest
