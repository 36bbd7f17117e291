// The screen-saver and animated-wallpaper application around the scene.
#pragma once

#include <windows.h>

#include <string>

#include "D3DApp.h"
#include "Font.h"
#include "SettingsTree.h"
#include "TuningControl.h"

class CScreensaverApp : public CD3DApplication, public TuningControl::CChangeHandler {
 public:
  explicit CScreensaverApp(const std::string& commandLine);
  ~CScreensaverApp() override;

  HRESULT InitApplication() override;
  HRESULT RestoreDeviceObjects() override;
  HRESULT FrameMove() override = 0;
  HRESULT DeleteDeviceObjects() override;
  void OnIdle() override;
  void SelectDisplayModes(DWORD adapter) override;
  HRESULT Create(HINSTANCE hInstance) override;
  int Run() override;
  std::string Translate(const std::string& text) override;
  std::string GetName() override { return m_strProductName; }
  std::string GetProductId() override { return m_strProductId; }
  std::string GetVersion() override { return m_strVersion; }
  std::string GetLanguage() override;
  std::string GetBuildHash() override;

  virtual void UpdateSounds() {}
  virtual std::string FindInstalledFile(const std::string& name);
  virtual std::string GetDataDirectory();
  virtual void LoadScene() = 0;
  virtual HRESULT ReadSettings();
  virtual void SetDefaultSettings();
  virtual void DeleteScene() = 0;
  virtual void RenderScene() = 0;
  virtual void ApplySettings();
  virtual void LoadFonts();

  // Settings tree key of the product under the maker key.
  std::string GetSettingsKey() const { return "Software\\Vantorel\\" + m_strScreensaverName; }
  const char* GetMutexName() const;
  const char* GetQuitEventName() const;

  std::string m_strProductName = "Simple";
  std::string m_strScreensaverName;
  std::string m_strWallpaperName;
  std::string m_strProductId = "simple";
  std::string m_strVersion;
  std::string m_strBuildHash;
  HANDLE m_hInstanceMutex = nullptr;
  HANDLE m_hInstanceHolder = nullptr;  // the published process id of the mutex's holder
  HANDLE m_hQuitEvent = nullptr;
  HANDLE m_hPauseEvent = nullptr;
  Node m_Settings;
  TuningControl m_Tuning;
  UINT m_uReloadMessage = 0;
  bool m_bOpenSettingsOnExit = false;
  bool m_bFPSKeyDisabled = true;
  bool m_bFrameRendered = false;
  POINT m_ptFirstMouse = {-1, -1};
  float m_fAspectRatio = 4.0f / 3.0f;
  float m_fTextSizeFactors[5] = {1.5f, 1.35f, 1.2f, 1.1f, 1.0f};
  D3DCOLOR m_ClearColor = 0xFF000000;
  bool m_bHighQualityTextures = true;
  bool m_bSplashToTexture = true;
  bool m_bMusicPending = true;
  bool m_bSoundPending = true;
  bool m_bShowTuningPanel = true;
  Font m_OverlayFont;
  CachedText m_OverlayText;
  float m_fTextScale = 1.0f;
  float m_TextColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool m_bFontLoaded = false;

  // Test hook: the quit event is not watched (an instance that ignores it).
  bool m_bIgnoreQuitEvent = false;

 protected:
  bool ObtainSingleInstance();
  void EndPublishedHolder();
  void PublishHolder();
  void OpenLogFile();
  void RelaunchWithNoResource();

  bool m_bTranslateReady = false;
};

// The program's own folder, ending in "\" (empty when unknown).
std::string GetProgramFolder();
