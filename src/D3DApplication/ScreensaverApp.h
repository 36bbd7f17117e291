// The screen-saver and animated-wallpaper application around the scene.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

#include "D3DApp.h"
#include "Font.h"
#include "Scene.h"
#include "SettingsTree.h"
#include "SoundObject.h"
#include "TexMap.h"
#include "Timer.h"
#include "TuningControl.h"

class CMusicPlayer;
class Camera;
class DeviceStateManager;
class Object;

// One row of the hot-key table.
struct HotKeyEntry {
  int key;
  unsigned int message;
  std::function<bool(void*)> callback;
  std::string label;
  std::string help;
  void* param;
};

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier {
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

  // Device objects.
  HRESULT InitDeviceObjects() override;
  void AddHotKey(int key, int modifiers, unsigned int message, const std::string& label, const std::string& help,
                 std::function<bool(void*)> callback, void* param);
  void GetTextureLoadSize(const std::string& imageName, unsigned int& width, unsigned int& height) override;

  // Loading screen.
  virtual void DrawLoadingScreen(unsigned int steps);
  void OnLoadingProgress(int current, int total) override;
  bool OnLoadingProgress(unsigned index, unsigned total) override;
  float ApplyMonitorAspectRatio();
  // Called in every loading frame just before its text is drawn.
  virtual void OnLoadingScreenFrame() {}

  // Frame overlay.
  HRESULT Render() override;
  // The frame-rate line and its shadow, added to the overlay text.
  void AddFrameRateText();
  virtual void DrawHotKeyHelp(D3DCOLOR colour, int x, int y, int spacing);
  virtual void ShowHotKeyHelp();
  virtual int GetMessageAlpha();
  // The overlay text's size factor for a back-buffer width.
  float TextSizeFactor(UINT width) const;

  // Keys, mouse and window messages.
  LRESULT MsgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  virtual bool OnKeyDown(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMouseMove(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMuteMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool OnHotKey(int key);
  virtual bool HandleTuningKeys(HWND hWnd, UINT msg, WPARAM key);
  // F1: the scene's first camera from "Camera01"; F2: the free camera.
  virtual bool SelectCameraByKey(HWND hWnd, UINT msg, WPARAM key);
  // The free camera, made from `current` at the first call; none here, the
  // scene's application gives its own.
  virtual Camera* GetFreeCamera(Camera* current) {
    (void)current;
    return nullptr;
  }

  // Sounds and music.
  virtual void InitSound();
  SoundObject* LoadSoundFile(const char* name, bool frequencyControl);
  SoundObject* LoadSound(const std::string& name);
  virtual void SetSoundsVolume(int percent, bool only3D);
  virtual void UpdateListener();
  virtual void ReleaseSounds();
  bool IsSoundsInWallpaper();
  bool IsMusicInWallpaper();
  void ToggleSoundsInWallpaper();
  void ToggleMusicInWallpaper();
  // The listener's distance factor from two dummies one metre apart.
  void SetDistanceFactor(const D3DXVECTOR3& first, const D3DXVECTOR3& second);

  // The main scene's object of that name and its current camera; null while
  // there is no main scene.
  virtual Object* FindSceneObject(const std::string& name);
  virtual Camera* GetSceneCamera();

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

  // Destroyed in the reverse order: hot keys, tuning, settings, the sound
  // list, then the overlay text and font above.
  std::vector<SoundObject*> m_Sounds;
  Node m_Settings;
  TuningControl m_Tuning;
  std::vector<HotKeyEntry> m_HotKeys;

  // Device objects and loading.
  DeviceStateManager* m_pDeviceStateManager = nullptr;
  D3DVIEWPORT9 m_Viewport = {};
  float m_fGamma = 0.0f;
  unsigned int m_nLoadingStep = 0;
  unsigned int m_nLoadingSteps = 0;
  Scene* m_pMainScene = nullptr;

  // Frame overlay.
  CLocalTimer m_AppClock;
  float m_fFirstFrameTime = 0.0f;
  int m_nFramesDrawn = 0;
  float m_fLowestFPS = 0.0f;
  float m_fHighestFPS = 0.0f;
  bool m_bShowFPS = false;
  bool m_bShowFPSChanged = false;

  // Sounds and music.
  bool m_bSoundActive = false;
  bool m_bMusicActive = false;
  CMusicPlayer* m_pMusicPlayer = nullptr;

  // Wallpaper mode: pause and resume, stop, start, restart, the desktop
  // picture watch and the muting that goes with them.
  void CheckWallpaperPause();
  void StopWallpaper();
  void StartWallpaper();
  void RestartSelf();
  bool IsWallpaperChanged();
  // A desktop picture chosen meanwhile stops the running wallpaper.
  void StopOnWallpaperChange();
  LRESULT WallpaperMsgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // The wallpaper's part of MsgProc: composition change, tray commands and
  // WallpaperMsgProc; true when the message was handled (result 0).
  bool HandleWallpaperMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnTrayCommand(WORD command);
  void MuteForWallpaper();
  void UnmuteForWallpaper();
  // Device set-up: desktop style, run-at-log-on state, tray icon and the
  // desktop picture watch.
  void StartWallpaperServices();
  // End of Run: the start-up entry and the tray icon.
  void EndWallpaperServices();
  void WatchDesktopWallpaper();
  void CloseDesktopWatch();
  bool m_bWallpaperPaused = false;
  bool m_bSoundsMutedByWallpaper = false;
  bool m_bMusicMutedByWallpaper = false;
  std::string m_strDesktopWallpaper;
  HANDLE m_hWallpaperChangeEvent = nullptr;
  HKEY m_hDesktopKey = nullptr;
  DWORD m_dwWallpaperIdleStamp = 0;  // timeGetTime of the last pause check, 0 before the first

  // Tray icon, tray menu and start-up entry.
  void AddTrayIcon();
  void ShowTrayBalloon(const std::string& text);
  void ReadRunAtStartup();
  void WriteRunAtStartup();
  void LaunchHost();
  NOTIFYICONDATAA m_TrayIconData = {};
  UINT m_uTaskbarCreatedMessage = 0;
  HWND m_hTrayWindow = nullptr;
  bool m_bRunAtStartup = false;
  bool m_bRunAtStartupChanged = false;
  bool m_bShowSoundsItem = true;
  bool m_bShowMusicItem = true;
  // Starts the menu thread with the items and states of this moment.
  void ShowTrayMenu();

 protected:
  bool ObtainSingleInstance();
  void EndPublishedHolder();
  void PublishHolder();
  void OpenLogFile();
  // The log file's path by the log's own rule ("LogsRootDir", else the
  // 32-bit system folder).
  std::string GetLogFilePath();
  void RelaunchWithNoResource();

 public:
  // Crash report.
  static void ReportCrash();
  static void OnReportSent();

 protected:

  bool m_bTranslateReady = false;
};

// A REG_SZ value of the maker key (64-bit view); false when it is missing or
// of another type.
bool ReadMakerValue(const char* name, std::string& value);

// The host program in the 32-bit system folder: its name with underscores for
// blanks when the system drive is NTFS and that file exists, else the name.
std::string FindHostProgram(const std::string& fileName);

// The run-at-log-on command: the quoted program path followed by " /w".
std::string FormatRunAtStartupCommand();

// The tray icon's callback message.
const UINT kTrayCallbackMessage = WM_USER + 1000;

// Start-up row of the name of the wallpaper's Run value.
void AddWallpaperRunValueRow();
