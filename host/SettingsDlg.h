// The settings dialog of the host: its data side, the settings tree with the
// host's defaults, the display tables and the settings page view.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <memory>
#include <string>

#include "DisplayTables.h"
#include "Framework.h"
#include "SettingsTree.h"

class GoogleAnalytics4;

// The product key under HKEY_LOCAL_MACHINE that holds the settings tree.
#define HOST_PRODUCT_KEY "Software\\Vantorel\\Calvorda 3D Screensaver"

// The process-wide analytics client, made by the settings page view; empty
// until then. The host's entry releases it before it returns.
std::shared_ptr<GoogleAnalytics4>& HostAnalyticsClient();

// The web-site addresses of the link by language, CALVORDA_WEBSITE,
// CALVORDA_WEBSITE_DE, _FR and _RU, are build settings (cmake/WebAddresses.cmake).

class CSettingsDlg : public CDialogImpl<CSettingsDlg> {
 public:
  enum { IDD = 2003 };

  CSettingsDlg();
  ~CSettingsDlg() override;

  // The message map.
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  // Called by nobody.
  virtual int Reserved(int, int, int) { return 0; }

  // Dialog ------------------------------------------------------------------
  LRESULT OnInitDialog();
  void OnExitOnMouseMove();
  void OnMusic();
  void OnSounds();
  void OnPlayMyMusic();
  void OnHighQuality();
  void OnEditPlaylist();
  void OnLanguage();
  void OnOK();
  void OnHScroll(HWND trackbar);
  void OnRunAtStartup();
  void OnVisitWebsite();
  // Label texts: the volume of the music (true) or the sounds, the camera
  // speed and the antialiasing level.
  void FormatVolumeLabel(bool music);
  void FormatCameraSpeedLabel();
  void FormatAntialiasingLabel();
  // The Run value the box 1072 stands for: the quoted renderer in the
  // installation folder with "/w", or empty without a folder.
  std::string GetRunAtStartupCommand();

  // Monitor and display-mode selection ------------------------------------
  void FillMonitorCombo();
  void OnMonitor();
  void SelectMonitorMode();
  void OnModeSelEndOk();
  void OnUseDesktopRes();
  void OnShowBlackScreens();
  void FillAspectRatioCombo(HWND combo);

  // Settings store ---------------------------------------------------------
  // Capabilities and identifier of adapter 0, the defaults, then the stored
  // values; 1 when the product key cannot be read, else 0.
  int LoadSettings();
  void SetDefaultSettings();
  // Writes the tree to the product key; a failure is shown to the user.
  // Always 0.
  int SaveSettings();
  // "de", "fr" or "ru" for exactly "3: de", "3: fr" or "3: ru" stored as
  // "Language", else "en".
  std::string GetLanguageSetting();

  // Display enumeration -----------------------------------------------------
  // Fills the adapter and monitor tables from a new Direct3D 9 object; E_FAIL
  // when there is none or no adapter gives a usable device.
  HRESULT EnumerateDisplays();
  // The same over a given Direct3D 9 object.
  HRESULT EnumerateDisplays(IDirect3D9* d3d);
  // The monitor's friendly name from WMI's WmiMonitorID, or empty.
  std::string GetMonitorFriendlyNames(const DISPLAY_DEVICEA& monitor);
  // The first of D32, D24X8, D24S8, D24X4S4, D16 that the device can use with
  // the adapter format.
  static bool FindDepthFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              D3DFORMAT* depthStencilFormat);
  // Order of the mode lists: wider first, then higher, then the smaller
  // format number; negative when a comes first, 0 when equal.
  static int SortDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);
  // The index of the mode (refresh rate not compared) in the adapter entry's
  // mode list, or 0.
  DWORD FindModeIndex(DWORD adapter, const D3DDISPLAYMODE& mode) const;
  // The adapter entry whose device name equals the name exactly, or -1.
  int FindMonitorByName(const char* deviceName) const;
  // Fills the monitor table from the display devices themselves.
  void EnumDisplayModes();
  // 32 for A8R8G8B8 and X8R8G8B8, 16 for R5G6B5 and X1R5G5B5, else 0.
  static int BitsPerPixel(D3DFORMAT format);
  // Video memory in bytes of the saved monitor's adapter, or 0.
  DWORD GetVideoMemory();

  // Analytics -----------------------------------------------------------------
  // The display enumeration and, when it succeeds, the settings page view;
  // gives the enumeration's result.
  HRESULT SendSettingsAnalytics();

  // Display tables and the capability store.
  DisplayAdapterEntry m_Adapters[kMaxDisplayAdapters];
  DWORD m_dwNumAdapters;
  MonitorEntry m_Monitors[kMaxMonitors];
  DWORD m_dwNumMonitors;
  D3DCAPS9 m_d3dCaps;
  // The dialog's working copy of the host settings.
  Node m_Settings;
  // The controls the dialog drives (null when the template lacks one).
  HWND m_hMonitor, m_hShowBlackScreens, m_hMode, m_hUseDesktopRes, m_hSounds, m_hSoundsVolume,
      m_hSoundsVolumeLabel, m_hMusic, m_hMusicVolume, m_hMusicVolumeLabel, m_hExitOnMouseMove, m_hRunAtStartup,
      m_hPlayMyMusic, m_hEditPlaylist, m_hHighQuality, m_hAntialiasing, m_hAntialiasingLabel, m_hCameraSpeed,
      m_hCameraSpeedLabel, m_hLanguage;
  // "AntialisingLevel" kept while high quality graphics are off.
  int m_SavedAntialiasingLevel;
  // The dialog's big icon.
  HICON m_hIcon;

 private:
  // The host accepts every device behaviour and format.
  HRESULT ConfirmDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT format);
  void SetInt(const char* name, int value);
  int GetInt(const char* name);
  // The saved mode of monitor n: "ModeWidth%i" and the others first, the
  // plain keys when those are unset.
  D3DDISPLAYMODE SavedMode(DWORD monitor);
  void SendPageView();
  // Whether the adapter entry exists and has been filled.
  bool IsFilledAdapter(int adapter) const;
  static bool IsChecked(HWND button);
  void SetLabel(HWND label, const std::string& text);
};
