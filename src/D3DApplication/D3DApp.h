// Direct3D application framework: window, device, adapters, monitors and the
// main loop.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <memory>
#include <string>

#include "ComHolder.h"
#include "Timer.h"

// Holds the tables and state that the framework fills and a derived application reads. An adapter
// contains its devices and a device its modes, each level with a current index, and the monitor
// table refers back to adapters by ordinal. A derived class changes behaviour by overriding hooks
// that do nothing by default, while the framework decides when they run. Nearly all state is
// public, so flags such as wallpaper, windowed and multi-head should be set before Create, which
// may correct them to what the system supports.
class CRenderToTexture;
class GoogleAnalytics4;
class CManagedTexture;
class RenderToDesktop;

// A display mode with the vertex-processing flags and depth format to use with it. The flags and
// depth format apply in windowed mode too, although size and colour format then come from
// elsewhere.
struct D3DModeInfo {
  DWORD Width;
  DWORD Height;
  D3DFORMAT Format;
  DWORD dwBehavior;
  D3DFORMAT DepthStencilFormat;
};

struct D3DDeviceInfo {
  D3DDEVTYPE DeviceType;
  D3DCAPS9 d3dCaps;
  const char* strDesc;
  BOOL bCanDoWindowed;
  DWORD dwNumModes;
  D3DModeInfo modes[150];
  // Index into modes, used by InitDevice without a range check, so it must stay below dwNumModes.
  DWORD dwCurrentMode;
  BOOL bWindowed;
};

struct D3DAdapterInfo {
  D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
  // The desktop's current mode; its format is used for windowed and wallpaper back buffers.
  D3DDISPLAYMODE d3ddmDesktop;
  D3DDeviceInfo devices[5];
  DWORD dwNumDevices;
  DWORD dwCurrentDevice;
};

struct D3DMonitorInfo {
  char strAdapterDescription[128];
  char strMonitorDescription[128];
  HMONITOR hMonitor;
  // In virtual-screen coordinates, so left and top are negative for a monitor placed left of or
  // above the primary one.
  RECT rcScreen;
  // Compared with m_dwAdapter to find the monitor on which the main window opens.
  int iAdapterOrdinal;
  // Null until a window is made for this monitor; InitDevice skips such entries when it shows the
  // other windows.
  HWND hWnd;
  DWORD dwRefreshRate;
};

// Fatal conditions shown by ShowErrorMessage.
const HRESULT D3DAPPERR_NODIRECT3D = static_cast<HRESULT>(0x82000001);
// An internal result of BuildDeviceList. Create logs the adapters and shows the user
// D3DAPPERR_NOHARDWAREDEVICE in its place. The top bit is set, so FAILED is true for it.
const HRESULT D3DAPPERR_NOCOMPATIBLEDEVICES = static_cast<HRESULT>(0x82000003);
const HRESULT D3DAPPERR_NOHARDWAREDEVICE = static_cast<HRESULT>(0x82000005);
const HRESULT D3DAPPERR_NOWALLPAPER = static_cast<HRESULT>(0x8200000D);

extern bool g_bFramePresented;

class CD3DApplication {
 public:
  explicit CD3DApplication(const std::string& commandLine);

  // InitDevice ignores the result, so returning an error does not stop device creation.
  virtual HRESULT BeforeCreateDevice() { return S_OK; }
  virtual HRESULT AcceptDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT format);
  // Runs once the window exists but before there is a device; Create does not look at the result.
  virtual HRESULT InitApplication() { return S_OK; }
  // A failure code makes InitDevice drop the device and Create end the process.
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  virtual HRESULT RestoreDeviceObjects() { return S_OK; }
  virtual HRESULT FrameMove() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  // Also called after InitDeviceObjects has failed, so an override must cope with objects that
  // were never made. The same holds for DeleteDeviceObjects.
  virtual HRESULT InvalidateDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteDeviceObjects() { return S_OK; }
  // The device and the Direct3D object are already released here, so an override must not use
  // them.
  virtual HRESULT AfterFinalCleanup() { return S_OK; }
  virtual bool IsFrameDue();
  virtual bool CanRender();
  virtual void CheckMonitorPower();
  virtual void OnIdle() {}
  virtual void SelectDisplayModes(DWORD adapter) { (void)adapter; }
  virtual HRESULT Create(HINSTANCE hInstance);
  virtual int Run();
  virtual int RunTestingMode();
  virtual LRESULT MsgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual ~CD3DApplication();
  // Gets the complete English text, including any inserted address, and returns it unchanged
  // unless overridden.
  virtual std::string Translate(const std::string& text) { return text; }
  virtual void OnMonitorPowerChanged(bool on) { (void)on; }
  virtual void OnResumeFromSuspend() {}
  virtual std::string GetName() { return "Undefined"; }
  virtual std::string GetProductId() { return "Undefined"; }
  virtual std::string GetVersion() { return "0.0.0"; }
  virtual std::string GetLanguage() { return "en"; }
  virtual std::string GetBuildHash() { return std::string(); }

  // Static because Windows needs a plain function pointer; it finds the object through g_pD3DApp
  // and calls the virtual MsgProc.
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HRESULT InitDevice();
  void FinalCleanup();
  void Sleep(DWORD milliseconds);
  HRESULT Render3DEnvironment();
  HRESULT PresentFrame();
  static void DrawSplash(IDirect3DDevice9* device, float width, float height, const float colour[4]);
  HRESULT ShowErrorMessage(HRESULT code);
  DWORD GetVideoMemory();

  // Adapters, modes and monitors.
  HRESULT BuildDeviceList();
  bool FindDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              D3DFORMAT* depthFormat);
  static int CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);
  DWORD FindModeIndex(DWORD adapter, const D3DDISPLAYMODE& mode);
  void EnumMonitors();
  HRESULT CopyToOtherHeads();
  HRESULT SetCursorFromIcon(IDirect3DDevice9* device, HCURSOR cursor);

  // Diagnostics.
  void LogSystemInfo();
  void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& identifier);
  void LogDeviceCaps(const D3DCAPS9& caps);
  int ListTextureFormats(DWORD usage, D3DFORMAT adapterFormat);
  int ListDepthFormats(D3DFORMAT adapterFormat);

  bool m_bWallpaperMode = false;
  // Makes a wallpaper's back buffer take the size of the desktop mode instead of the window's
  // client area.
  bool m_bWallpaperSurface = false;
  // Decided by Create in wallpaper mode. False there means the overlay renderer draws the
  // wallpaper instead of a child window.
  bool m_bDesktopChild = false;
  bool m_bLayeredWindow = false;
  HWND m_hDesktopWorker = nullptr;
  DWORD m_dwFrameCount = 0;
  float m_fRefreshRate = 30.0f;
  // The start value is high enough to act as no limit; CreateWindows lowers it to 25 or 30.
  float m_fMaxFPS = 100000.0f;
  bool m_bVSync = true;
  DWORD m_dwMinPixelShaderVersion = 0;
  // 0 is off, 1 uses non-maskable multisampling and 2 a fixed sample count. The level is a quality
  // index in mode 1 but selects 2, 4 or 8 samples in mode 2.
  int m_nAntialiasingMode = 0;
  int m_nAntialiasingLevel = 0;
  CTimer* m_pGlobalTimer = nullptr;
  CMultimediaTimer* m_pAppTimer = nullptr;
  D3DAdapterInfo m_Adapters[10];
  DWORD m_dwNumAdapters = 0;
  bool m_bActive = false;
  bool m_bReady = false;
  bool m_bWindowed = false;
  D3DMonitorInfo m_Monitors[9];
  DWORD m_dwNumMonitors = 0;
  // Indexes m_Adapters and is also matched against monitor ordinals. Create sets it back to 0 when
  // it is not below the number of monitors.
  DWORD m_dwAdapter = 0;
  bool m_bBlackScreens = true;
  bool m_bMultiHead = false;
  int m_nVideoMemory = -1;
  bool m_bFrameMoving = true;
  bool m_bSingleStep = false;
  bool m_bMonitorOff = false;
  bool m_bMonitorOn = true;
  bool m_bDisableMonitorSleep = false;
  bool m_bResetOnExit = false;
  // For a desktop child this is relative to the shifted desktop origin, not to the screen.
  RECT m_rcWindowOnScreen = {0, 0, 0, 0};
  UINT m_uTimerResolution = 0;
  bool m_bTestingMode = false;
  int m_nTestShots = 0;
  int m_nTestFirstDelay = 0;
  int m_nTestInterval = 0;
  // Rebuilt by InitDevice and used again for each Reset, so it must keep describing the current
  // device.
  D3DPRESENT_PARAMETERS m_d3dpp;
  D3DPRESENT_PARAMETERS* m_pPresentParams = nullptr;
  HWND m_hWnd = nullptr;
  HWND m_hWndFocus = nullptr;
  // Owned but raw (with the swap chains): filled by address and handed on
  // raw everywhere; released with ReleaseAndClear.
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  D3DCAPS9 m_d3dCaps;
  D3DSURFACE_DESC m_d3dsdBackBuffer;
  DWORD m_dwCreateFlags = 0;
  DWORD m_dwWindowStyle = 0;
  RECT m_rcWindowBounds = {0, 0, 0, 0};
  RECT m_rcWindowClient = {0, 0, 0, 0};
  // The destructor releases this many entries of the array below, so the two must change together.
  WORD m_nSwapChains = 0;
  IDirect3DSwapChain9* m_pSwapChains[10] = {};
  float m_fFPS = 0.0f;
  char m_strDeviceStats[90] = {};
  float m_fScaleX = 0.0f;
  float m_fScaleY = 0.0f;
  // Used only for a plain window on adapter 0; otherwise the window covers its whole monitor.
  DWORD m_dwCreationWidth = 400;
  DWORD m_dwCreationHeight = 300;
  // Only the pointer is kept, so the text must outlive the object; it is also the title of error
  // boxes.
  const char* m_strWindowTitle = "D3D9 Application";
  bool m_bUseDepthBuffer = true;
  DWORD m_dwMinDepthBits = 16;
  DWORD m_dwMinStencilBits = 0;
  bool m_bShowCursorWhenFullscreen = false;
  bool m_bRequireVertexShaderForHwVp = true;
  CRenderToTexture* m_pSplashTexture = nullptr;
  float m_SplashColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_fSplashFade = 1.0f;
  std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
  float m_fLastKeepAlive = 0.0f;
  std::string m_strScreenName;

  // Power management.
  void SetupPowerManagement();
  void MonitorPowerCountdown();
  void MonitorPowerOff();
  void SystemSleepCountdown();
  void HandlePowerMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  int m_nMonitorPowerOffTimeout = 0;
  float m_fMonitorPowerOffCountdown = 0.0f;
  int m_nSleepTimeout = 0;
  float m_fSleepCountdown = 0.0f;
  HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
  HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
  HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
  HANDLE m_hMonitorPowerOffEvent = nullptr;
  HPOWERNOTIFY m_hPowerNotify = nullptr;
  // Starts as INVALID_HANDLE_VALUE, unlike the null event handles above, so a test for "not open"
  // has to differ.
  HANDLE m_hDisplayDevice = INVALID_HANDLE_VALUE;
  float m_fIdleSeconds = 0.0f;  // the user's idle time when Create began

  // Analytics start and keep-alive.
  void StartAnalytics();
  void AnalyticsKeepAlive();

  // Overlay wallpaper.
  HRESULT SetupWallpaperRenderer();
  HRESULT RenderWallpaper();
  // Makes the wallpaper texture the scene's render target.
  HRESULT SetWallpaperRenderTarget();
  // End of the run: the desktop restored, DirectDraw released, composition on.
  void UndoWallpaperOverlay();
  void ReleaseWallpaperRenderer();
  bool m_bWallpaperErrorLogged = false;
  ComHolder<CManagedTexture> m_pWallpaperTexture;
  ComHolder<IDirect3DTexture9> m_pWallpaperLockable;
  bool m_bDesktopColorSet = false;
  RenderToDesktop* m_pRenderToDesktop = nullptr;
  ComHolder<CManagedTexture> m_pOverlayTexture;
  ComHolder<IDirect3DPixelShader9> m_pOverlayShader;

 protected:
  // Wallpaper mode: the parent window behind the desktop icons.
  void FindDesktopWorkerWindow(bool forceProgman);

  HRESULT CreateWindows();
  void CreateOtherWindows();
  void SetupMultiHeadParameters(DWORD& behavior);
  void SetupMultiHeadTargets();
  D3DMonitorInfo* FindMonitorOfAdapter(int adapter);
  HRESULT CreateDeviceWithFallbacks(UINT adapter, D3DDEVTYPE deviceType, DWORD behavior);
  // Expects __LINE__ from the calling place, which goes into the log with the source name.
  void ReportInternalError(int line);

  HINSTANCE m_hInstance = nullptr;
  bool m_bFirstFrame = true;
  CMultimediaTimer* m_pLimiterClock = nullptr;
  float m_fLimiterRemainder = 0.0f;
  CMultimediaTimer* m_pFrameRateClock = nullptr;
  DWORD m_dwFramesSinceRate = 0;
  float m_fLastRateTime = 0.0f;
  std::unique_ptr<D3DPRESENT_PARAMETERS[]> m_pHeadParams;

  // Power management: the manager's events, and the values the countdowns
  // and the input test carry from one call to the next.
  void OpenPowerManagerEvents();
  void ClosePowerManagement();
  void WakeOnUserInput();
  void ChangeMonitorState(bool on);
  bool m_bPowerCountdownStarted = false;
  float m_fLastPowerTime = 0.0f;
  bool m_bSleepCountdownStarted = false;
  DWORD m_dwLastSleepTick = 0;
  bool m_bMouseSeen = false;
  POINT m_ptLastMouse = {0, 0};
};

// The one application object of the process.
extern CD3DApplication* g_pD3DApp;

// Crash-report callback, published by the application (null until then).
extern void (*g_pfnCrashCallback)();

// The power-management clock: seconds of the performance counter (of the
// multimedia timer without one), standing still while stopped.
namespace PowerClock {
double GetTime();
void Stop();
void Start();
}  // namespace PowerClock

// Asks the shell's "Progman" window to redraw the desktop (message 0x052C).
void RefreshDesktop();

const char* D3DFormatToString(D3DFORMAT format);
// The buffer's size is not passed, so the caller has to provide enough room.
bool GetWindowsProductName(char* buffer);
std::string GetWindowsVersionName();
