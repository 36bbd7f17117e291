// The framework: construction, Create with the windows, the device's main
// path, the common window procedure and the clean-up.
#include "D3DApp.h"

#include <dinput.h>
#include <dwmapi.h>
#include <dxerr.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>

#include "ComHolder.h"
#include "DeviceStateManager.h"
#include "DirectInputMouse.h"
#include "HostServices.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "VideoMemory.h"

// Takes one Direct3D 9 application from its command line to its last release. Create lists
// adapters and monitors, makes the window, lets the derived class prepare and then calls
// InitDevice; from there window messages drive the object until WM_CLOSE runs FinalCleanup. The
// order is fixed, since windows are placed from the monitor table and a windowed back buffer is
// sized from the finished window. The steps share the adapter index, the present parameters and
// the active and ready flags. Most fatal errors in Create end the process there instead of
// returning.
CD3DApplication* g_pD3DApp = nullptr;
void (*g_pfnCrashCallback)() = nullptr;
bool g_bFramePresented = true;

namespace {
HINSTANCE g_hAppInstance = nullptr;
const char kSourceFile[] = "src\\D3DApplication\\d3dapp";
const char kHelpPageAddress[] = "https://www.vantorel.example/help";
const char kSupportAddress[] = "support@vantorel.example";
}  // namespace

CD3DApplication::CD3DApplication(const std::string& commandLine) {
  // These plain structures have no initialisers in the class, so they are zeroed here; null window
  // and monitor handles in the table are later read as "none".
  memset(&m_Adapters, 0, sizeof(m_Adapters));
  memset(&m_Monitors, 0, sizeof(m_Monitors));
  memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  memset(&m_d3dCaps, 0, sizeof(m_d3dCaps));
  memset(&m_d3dsdBackBuffer, 0, sizeof(m_d3dsdBackBuffer));
  // Set in the constructor because CreateWindowExA sends messages before it returns, and
  // WindowProc finds the object through this pointer.
  g_pD3DApp = this;

  // "/TESTINGMODE=5,10,2" anywhere in the command line asks for 5 shots with a first delay of 10
  // and an interval of 2. All three numbers are required for a match.
  static const std::regex testingMode("/TESTINGMODE=(\\d+),(\\d+),(\\d+)");
  std::smatch match;
  if (std::regex_search(commandLine, match, testingMode)) {
    m_bTestingMode = true;
    m_nTestShots = atoi(match[1].str().c_str());
    m_nTestFirstDelay = atoi(match[2].str().c_str());
    m_nTestInterval = atoi(match[3].str().c_str());
    TimeMode = 1;
  }
  // The global timer is borrowed and not deleted by this class, while the application timer is
  // owned and deleted in the destructor.
  m_pGlobalTimer = GetGlobalTimer();
  m_pAppTimer = new CMultimediaTimer();
  OpenPowerManagerEvents();
}

CD3DApplication::~CD3DApplication() {
  ClosePowerManagement();
  m_pAnalytics.reset();
  delete m_pAppTimer;
  m_pAppTimer = nullptr;
  delete m_pLimiterClock;
  delete m_pFrameRateClock;
  ReleaseWallpaperRenderer();
  // A run whose window never closed still holds its chains, device and
  // Direct3D object; FinalCleanup clears each pointer it releases.
  for (WORD i = 0; i < m_nSwapChains; ++i) ReleaseAndClear(m_pSwapChains[i]);
  // Swap chains go before the device, and the device before the Direct3D object that made it.
  ReleaseAndClear(m_pd3dDevice);
  ReleaseAndClear(m_pD3D);
  // Cleared only if it still names this object, so destroying an older instance does not cut off a
  // newer one.
  if (g_pD3DApp == this) g_pD3DApp = nullptr;
}

HRESULT CD3DApplication::AcceptDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT format) {
  (void)caps, (void)behavior, (void)format;
  return S_OK;
}

void CD3DApplication::Sleep(DWORD milliseconds) {
  // The finer timer resolution is held only for the length of the sleep, so short waits are
  // rounded less. Windows requires each begin to be matched by an end with the same value.
  timeBeginPeriod(m_uTimerResolution);
  ::Sleep(milliseconds);
  timeEndPeriod(m_uTimerResolution);
}

void CD3DApplication::ReportInternalError(int line) {
  // Logged before the callback, which may not return. Without a callback, control goes back to the
  // caller, which has to cope with the error itself.
  LogPrintf(MainLog, "Error in %s, line %u\n", kSourceFile, static_cast<unsigned>(line));
  if (g_pfnCrashCallback) g_pfnCrashCallback();
}

// Returns E_FAIL when Direct3D is missing or CreateWindows fails. The other fatal cases call
// ExitProcess, so a caller cannot count on getting control back.
HRESULT CD3DApplication::Create(HINSTANCE hInstance) {
  g_hAppInstance = hInstance;
  m_hInstance = hInstance;

  LASTINPUTINFO input = {sizeof(LASTINPUTINFO), 0};
  float idleSeconds = 0.0f;
  if (GetLastInputInfo(&input)) {
    // Unsigned subtraction survives the wrap of the tick counter: an input at 0xFFFFFF00 seen at
    // 0x00000100 gives 0x200, or 512 ms, stored as 0.512 seconds.
    idleSeconds = static_cast<float>(GetTickCount() - input.dwTime) * 0.001f;
  } else {
    LogPrintf(MainLog, "PM: GetLastInputInfo call failed! Error code: %u\n", GetLastError());
  }
  m_fIdleSeconds = idleSeconds;

  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
    m_uTimerResolution = caps.wPeriodMin;
    LogPrintf(MainLog, "Multimedia timer resolution: %u\n", m_uTimerResolution);
  } else {
    m_uTimerResolution = 0;
  }

  LogSystemInfo();

  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) return ShowErrorMessage(D3DAPPERR_NODIRECT3D), E_FAIL;

  HRESULT hr = BuildDeviceList();
  if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
    LogPrintf(MainLog, "\nNo hardware-accelerated Direct3D devices");
    UINT count = m_pD3D->GetAdapterCount();
    for (UINT adapter = 0; adapter < count; ++adapter) {
      D3DADAPTER_IDENTIFIER9 identifier;
      LogPrintf(MainLog, "\n");
      LogPrintf(MainLog, "\nDevice %u:", adapter);
      LogPrintf(MainLog, "\n");
      if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(adapter, 0, &identifier))) LogAdapterIdentifier(identifier);
    }
    // ExitProcess does not unwind the stack or delete this object, so the Direct3D object is
    // released by hand.
    ReleaseAndClear(m_pD3D);
    ShowErrorMessage(D3DAPPERR_NOHARDWAREDEVICE);
    ExitProcess(0);
  } else if (FAILED(hr)) {
    ReportInternalError(__LINE__);
  }

  EnumMonitors();
  // Provisional capabilities, needed for the adapter-group test below; InitDevice replaces them
  // with those of the created device.
  if (m_dwNumAdapters > 0) m_d3dCaps = m_Adapters[0].devices[0].d3dCaps;

  if (m_bWallpaperMode) {
    OSVERSIONINFOA version = {sizeof(OSVERSIONINFOA), 0, 0, 0, 0, {0}};
    BOOL composition = FALSE;
    // Major times 100 plus minor: version 6.1 gives 601 and passes, 6.0 gives 600 and does not.
    bool modern = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                  version.dwMajorVersion * 100 + version.dwMinorVersion >= 601;
    // Living as a child of the desktop needs composition switched on. Otherwise the wallpaper
    // takes the overlay route, which is tied to adapter 0 and set up at the end of InitDevice.
    m_bDesktopChild = modern && SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition;
    if (!m_bDesktopChild) m_dwAdapter = 0;
    m_bBlackScreens = false;
    m_bMultiHead = false;
  }
  // Several heads on one device need an adapter group with more than one member.
  if (m_d3dCaps.NumberOfAdaptersInGroup <= 1) m_bMultiHead = false;
  if (m_dwAdapter >= m_dwNumMonitors) m_dwAdapter = 0;

  // A window handle set beforehand is kept, and no window is created.
  if (!m_hWnd && FAILED(CreateWindows())) return E_FAIL;

  if (m_pD3D && m_dwNumAdapters > 0) {
    LogPrintf(MainLog, "\n");
    LogAdapterIdentifier(m_Adapters[0].d3dAdapterIdentifier);
    LogPrintf(MainLog, "\n");
    LogDeviceCaps(m_d3dCaps);
    LogPrintf(MainLog, "\n");
  }

  // A derived class may have named its own focus window; otherwise the main window serves.
  if (!m_hWndFocus) m_hWndFocus = m_hWnd;
  if (!m_hWnd) {
    LogPrintf(MainLog, "Failed to create window.\n");
    ExitProcess(0);
  }
  m_dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE));
  // Must follow window creation and precede InitDevice, which takes the windowed back-buffer size
  // from the client rectangle.
  GetWindowRect(m_hWnd, &m_rcWindowBounds);
  GetClientRect(m_hWnd, &m_rcWindowClient);

  InitApplication();

  hr = InitDevice();
  if (FAILED(hr)) {
    // Tries to leave full-screen mode before any message box is shown. The device is already null
    // when creation or InitDeviceObjects failed, hence the test.
    m_d3dpp.Windowed = TRUE;
    if (m_pd3dDevice) m_pd3dDevice->Reset(&m_d3dpp);
    ShowWindow(m_hWnd, SW_MINIMIZE);
    // Shortage of memory is explained to the user, a lost device ends quietly, and any other code
    // goes to the crash report.
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
      ShowErrorMessage(hr);
    } else if (hr != D3DERR_DEVICELOST) {
      ReportInternalError(__LINE__);
    }
    ExitProcess(0);
  }

  if (!IsAnalyticsDisabled()) StartAnalytics();
  SetupPowerManagement();
  // Set last, so handlers that test it do not act on a half-built application.
  m_bReady = true;
  return S_OK;
}

HRESULT CD3DApplication::CreateWindows() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = m_hInstance;
  windowClass.hIcon = LoadIconA(m_hInstance, MAKEINTRESOURCEA(100));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = "Direct3D Window";
  RegisterClassA(&windowClass);

  BOOL composition = FALSE;
  bool compositionOn = SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition;
  DWORD style = WS_POPUP;
  // An overlay wallpaper without composition starts with a hidden window.
  if (!(m_bWallpaperMode && !compositionOn)) style |= WS_VISIBLE;
  RECT creation = {0, 0, static_cast<LONG>(m_dwCreationWidth), static_cast<LONG>(m_dwCreationHeight)};
  // Turns the wanted client size into a window size. A borderless popup adds nothing, so 400 by
  // 300 stays as it is.
  AdjustWindowRect(&creation, style, FALSE);

  // Child windows are placed relative to their parent, so screen coordinates are shifted by the
  // leftmost and topmost monitor edge. With a second monitor at -1920, originX is -1920: that
  // monitor's window lands at 0 and the primary's at 1920.
  LONG originX = 0, originY = 0;
  if (m_bDesktopChild) {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      if (!m_Monitors[i].hMonitor) continue;
      originX = std::min(originX, m_Monitors[i].rcScreen.left);
      originY = std::min(originY, m_Monitors[i].rcScreen.top);
    }
  }

  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    D3DMonitorInfo& monitor = m_Monitors[i];
    // Only the monitor of the chosen adapter gets its window here; InitDevice calls
    // CreateOtherWindows later.
    if (!monitor.hMonitor || monitor.iAdapterOrdinal != static_cast<int>(m_dwAdapter)) continue;
    RECT rect = monitor.rcScreen;
    if (m_bWindowed && !m_bWallpaperMode && m_dwAdapter == 0) {
      rect.right = rect.left + (creation.right - creation.left);
      rect.bottom = rect.top + (creation.bottom - creation.top);
    }
    m_fRefreshRate = static_cast<float>(monitor.dwRefreshRate);
    // Picks a frame rate that suits the refresh rate: 50, 75 and 100 Hz give 25, while 60 and 144
    // Hz give 30.
    m_fMaxFPS = monitor.dwRefreshRate % 25 == 0 ? 25.0f : 30.0f;

    DWORD exStyle = 0;
    DWORD windowStyle = style;
    HWND parent = nullptr;
    if (m_bDesktopChild) {
      FindDesktopWorkerWindow(false);
      if (!m_hDesktopWorker) {
        ShowErrorMessage(D3DAPPERR_NOWALLPAPER);
        return E_FAIL;
      }
      parent = m_hDesktopWorker;
      // Replaces the popup style entirely, because a window inside the worker window has to be a
      // child.
      windowStyle = WS_CHILD | WS_VISIBLE;
      if (m_bLayeredWindow) exStyle = WS_EX_LAYERED;
      rect.left -= originX, rect.right -= originX;
      rect.top -= originY, rect.bottom -= originY;
    } else if (!m_bWindowed) {
      exStyle = WS_EX_TOPMOST;
    }
    HWND window = CreateWindowExA(exStyle, "Direct3D Window", m_strWindowTitle, windowStyle, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, m_hInstance,
                                  nullptr);
    monitor.hWnd = window;
    m_hWnd = window;
    m_rcWindowOnScreen = rect;
    if (m_bDesktopChild && m_bLayeredWindow && window) {
      // A layered window stays invisible until its attributes are set; 255 makes it fully opaque.
      SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
      HWND view = FindWindowExA(m_hDesktopWorker, nullptr, "SHELLDLL_DefView", nullptr);
      // Inserting after the icon view puts the window directly behind it, so the icons stay on
      // top.
      SetWindowPos(window, view, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      RedrawWindow(nullptr, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_INTERNALPAINT | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    }
    if (window) {
      SendMessageA(window, WM_SETICON, ICON_BIG, static_cast<LPARAM>(GetClassLongPtrA(window, GCLP_HICON)));
    }
    DWORD memory = 0;
    // A failed query stores zero, which makes GetVideoMemory ask DirectDraw instead.
    if (FAILED(QueryAdapterRam(monitor.hMonitor, &memory))) memory = 0;
    m_nVideoMemory = static_cast<int>(memory);
  }
  // Reached even when no monitor matched or window creation failed; Create detects that by testing
  // m_hWnd.
  return S_OK;
}

// Fills the present parameters from the selected mode, creates the device and then its objects. A
// failure in InitDeviceObjects is undone here, leaving m_pd3dDevice null.
HRESULT CD3DApplication::InitDevice() {
  D3DAdapterInfo& adapterInfo = m_Adapters[m_dwAdapter];
  D3DDeviceInfo& deviceInfo = adapterInfo.devices[adapterInfo.dwCurrentDevice];
  D3DModeInfo& mode = deviceInfo.modes[deviceInfo.dwCurrentMode];
  // The three references above are already bound, so this hook may adjust settings but must not
  // select another adapter, device or mode.
  BeforeCreateDevice();
  if (m_bMultiHead) m_bVSync = false;

  memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  m_d3dpp.Windowed = m_bWindowed;
  m_d3dpp.BackBufferCount = 1;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_d3dpp.EnableAutoDepthStencil = m_bMultiHead ? FALSE : m_bUseDepthBuffer;
  m_d3dpp.AutoDepthStencilFormat = mode.DepthStencilFormat;
  m_d3dpp.hDeviceWindow = m_hWnd;

  if (m_nAntialiasingMode == 1) {
    DWORD levels = 0;
    m_pD3D->CheckDeviceMultiSampleType(m_dwAdapter, deviceInfo.DeviceType, adapterInfo.d3ddmDesktop.Format,
                                       m_bWindowed, D3DMULTISAMPLE_NONMASKABLE, &levels);
    m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    // Valid qualities run from 0 to levels - 1. With 3 levels reported, a requested 4 is cut to 2;
    // with none reported the quality is 0.
    DWORD top = levels > 0 ? levels - 1 : 0;
    m_d3dpp.MultiSampleQuality = std::min(static_cast<DWORD>(m_nAntialiasingLevel), top);
  } else if (m_nAntialiasingMode == 2 && m_nAntialiasingLevel > 0) {
    // Level 1 means 2 samples, level 2 means 4, and anything higher means 8.
    m_d3dpp.MultiSampleType = m_nAntialiasingLevel == 1   ? D3DMULTISAMPLE_2_SAMPLES
                              : m_nAntialiasingLevel == 2 ? D3DMULTISAMPLE_4_SAMPLES
                                                          : D3DMULTISAMPLE_8_SAMPLES;
  }
  m_d3dpp.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

  if (m_bWallpaperMode && m_bWallpaperSurface) {
    m_d3dpp.BackBufferWidth = adapterInfo.d3ddmDesktop.Width;
    m_d3dpp.BackBufferHeight = adapterInfo.d3ddmDesktop.Height;
    m_d3dpp.BackBufferFormat = adapterInfo.d3ddmDesktop.Format;
  } else if (m_bWindowed) {
    // A windowed back buffer follows the client area and the desktop format; only the full-screen
    // branch uses the selected mode's size and format.
    m_d3dpp.BackBufferWidth = m_rcWindowClient.right - m_rcWindowClient.left;
    m_d3dpp.BackBufferHeight = m_rcWindowClient.bottom - m_rcWindowClient.top;
    m_d3dpp.BackBufferFormat = adapterInfo.d3ddmDesktop.Format;
  } else {
    m_d3dpp.BackBufferWidth = mode.Width;
    m_d3dpp.BackBufferHeight = mode.Height;
    m_d3dpp.BackBufferFormat = mode.Format;
    m_d3dpp.FullScreen_RefreshRateInHz = 0;
  }

  UINT adapter = m_dwAdapter;
  D3DDEVTYPE deviceType = deviceInfo.DeviceType;
  DWORD behavior = mode.dwBehavior;
  for (DWORD i = 0; i < m_dwNumAdapters; ++i) {
    // PerfHUD is a profiling tool that appears as an extra adapter and expects a reference device
    // with hardware vertex processing. Its entry overrides the chosen adapter for creation only;
    // m_dwAdapter keeps its value.
    if (strstr(m_Adapters[i].d3dAdapterIdentifier.Description, "PerfHUD")) {
      adapter = i;
      deviceType = D3DDEVTYPE_REF;
      behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      break;
    }
  }

  m_pPresentParams = &m_d3dpp;
  CreateOtherWindows();
  // The flags are passed by reference, so the call can change them before the device is created.
  if (m_bMultiHead) SetupMultiHeadParameters(behavior);

  HRESULT hr = CreateDeviceWithFallbacks(adapter, deviceType, behavior);
  if (FAILED(hr)) return hr;

  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_Monitors[i].hWnd && m_Monitors[i].hWnd != m_hWnd) ShowWindow(m_Monitors[i].hWnd, SW_SHOWMAXIMIZED);
  }
  // A new device starts with default states, so values remembered from an earlier one would no
  // longer match.
  DeviceStateManager::Instance()->ResetStateCache(m_pd3dDevice);
  CDirectInputMouse* mouse = GetDirectInputMouse();
  if (mouse && mouse->m_pDevice) {
    // DirectInput refuses to acquire a device whose data format has not been set.
    mouse->m_pDevice->SetDataFormat(&c_dfDIMouse);
    mouse->m_pDevice->Acquire();
  }
  m_pd3dDevice->GetDeviceCaps(&m_d3dCaps);
  m_dwCreateFlags = mode.dwBehavior;
  // The reference layout is 1024 by 768: a back buffer of 1920 by 1080 gives scales of 1.875 and
  // 1.40625.
  m_fScaleX = static_cast<float>(m_d3dpp.BackBufferWidth) / 1024.0f;
  m_fScaleY = static_cast<float>(m_d3dpp.BackBufferHeight) / 768.0f;

  const char* typeName = deviceType == D3DDEVTYPE_REF ? "REF" : deviceType == D3DDEVTYPE_HAL ? "HAL" : "SW";
  std::string stats = typeName;
  bool simulated = deviceType != D3DDEVTYPE_HAL;
  // A pure device also carries the hardware flag, so the combination must be tested before
  // hardware alone.
  if ((behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (behavior & D3DCREATE_PUREDEVICE)) {
    stats += simulated ? " (simulated pure hw vp)" : " (pure hw vp)";
  } else if (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    stats += simulated ? " (simulated hw vp)" : " (hw vp)";
  } else if (behavior & D3DCREATE_MIXED_VERTEXPROCESSING) {
    stats += simulated ? " (simulated mixed vp)" : " (mixed vp)";
  } else if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) {
    stats += " (sw vp)";
  }
  if (deviceType == D3DDEVTYPE_HAL) {
    stats += ": ";
    stats += m_Adapters[adapter].d3dAdapterIdentifier.Description;
  }
  // Long adapter names are cut to fit: 89 characters and the terminator.
  snprintf(m_strDeviceStats, sizeof(m_strDeviceStats), "%s", stats.c_str());
  LogPrintf(MainLog, "Using device: %s\n", m_strDeviceStats);
  LogPrintf(MainLog, "Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  LogPrintf(MainLog, "\n");

  if (ComHolder<IDirect3DSurface9> backBuffer;
      SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out()))) {
    backBuffer->GetDesc(&m_d3dsdBackBuffer);
  }
  if (m_bMultiHead) SetupMultiHeadTargets();

  if (m_bWallpaperMode && !m_bDesktopChild && FAILED(SetupWallpaperRenderer())) {
    MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
    ExitProcess(0);
  }
  if (m_bWallpaperMode && m_bDesktopChild) m_bWallpaperSurface = true;

  if (!m_bWindowed && m_bShowCursorWhenFullscreen) {
    SetCursorFromIcon(m_pd3dDevice, reinterpret_cast<HCURSOR>(GetClassLongPtrA(m_hWnd, GCLP_HCURSOR)));
    m_pd3dDevice->ShowCursor(TRUE);
  }

  hr = InitDeviceObjects();
  // Zeroed after the objects are loaded, so loading time does not count, and left paused for later
  // code to start.
  m_pGlobalTimer->SetTime(0.0f);
  m_pGlobalTimer->Pause();
  LogPrintf(MainLog, "Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  if (FAILED(hr)) {
    MainLog->AppendText("Error: InitDeviceObjects FAILED!\n");
    // The same order as in FinalCleanup: invalidate, delete, then release the device the objects
    // belong to.
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    ReleaseAndClear(m_pd3dDevice);
    return hr;
  }
  m_bActive = true;
  return S_OK;
}

LRESULT CALLBACK CD3DApplication::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages can still arrive when no application object exists; they get default handling.
  if (!g_pD3DApp) return DefWindowProcA(hWnd, msg, wParam, lParam);
  return g_pD3DApp->MsgProc(hWnd, msg, wParam, lParam);
}

LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A window inside the desktop must stay passive, so this switch answers or defaults every
  // message itself. Only WM_CLOSE falls through to the common handling below.
  if (m_bDesktopChild) {
    switch (msg) {
      case WM_ACTIVATE:
      case WM_SETFOCUS:
      case WM_NCPAINT:
        return 0;
      case WM_PAINT:
        // Without validation Windows would keep sending WM_PAINT for the same area.
        ValidateRect(hWnd, nullptr);
        return 0;
      case WM_ERASEBKGND:
        return 1;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_WINDOWPOSCHANGING:
        // Keeps other code from raising the window above the icons or activating it.
        reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
        return 0;
      case WM_NCHITTEST:
        return HTTRANSPARENT;
      case WM_CLOSE:
        break;
      default:
        return DefWindowProcA(hWnd, msg, wParam, lParam);
    }
  } else {
    HandlePowerMessage(msg, wParam, lParam);
  }
  switch (msg) {
    case WM_SETCURSOR:
      if (m_bActive && m_bReady && !m_bWindowed) {
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_NCHITTEST:
      // TRUE has the value of HTCLIENT, so the whole full-screen window counts as client area.
      if (!m_bWindowed) return TRUE;
      break;
    case WM_SYSCOMMAND:
      if (!m_bWindowed && (wParam == SC_SIZE || wParam == SC_MOVE || wParam == SC_KEYMENU)) return TRUE;
      break;
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMQUERYSUSPEND) return TRUE;
      if (wParam == PBT_APMRESUMESUSPEND) {
        OnResumeFromSuspend();
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // The device is released while its window still exists; only then is the window destroyed
      // and the message loop told to stop.
      FinalCleanup();
      SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
      DestroyWindow(hWnd);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void CD3DApplication::FinalCleanup() {
  MainLog->SetLineBudget(-1);
  // Cleared first, so messages handled during the clean-up see an inactive application.
  m_bActive = m_bReady = false;
  if (m_pd3dDevice) {
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    // Reset fails while default-pool resources are still alive, so it has to come after both
    // release hooks.
    if (m_bResetOnExit) m_pd3dDevice->Reset(&m_d3dpp);
    ShowWindow(m_hWnd, SW_HIDE);
    UpdateWindow(m_hWnd);
    LogPrintf(MainLog, "Release m_pd3dDevice\n");
    ReleaseAndClear(m_pd3dDevice);
    LogPrintf(MainLog, "Release m_pD3D\n");
    ReleaseAndClear(m_pD3D);
  }
  ReleaseAndClear(m_pD3D);  // made before a device that never came
  LogPrintf(MainLog, "FinalCleanup\n");
  AfterFinalCleanup();
}

// Returns the code it was given, so callers can pass it on. An unlisted code shows only the
// closing sentence.
HRESULT CD3DApplication::ShowErrorMessage(HRESULT code) {
  std::string text;
  switch (code) {
    case D3DAPPERR_NODIRECT3D:
      text =
          "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
          "installed on your\nsystem";
      break;
    case D3DAPPERR_NOHARDWAREDEVICE:
      text = Translate("No hardware-accelerated Direct3D devices were found.\nPlease refer to " +
                       std::string(kHelpPageAddress));
      break;
    case D3DAPPERR_NOWALLPAPER:
      text = Translate("Could not initialize wallpaper mode. Please write us at " + std::string(kSupportAddress));
      break;
    case D3DERR_OUTOFVIDEOMEMORY:
      text = Translate("Not enough video memory for selected mode.");
      break;
    case E_OUTOFMEMORY:
      text = Translate("Not enough memory.");
      break;
  }
  text += "\n\n" + Translate("This screensaver will now exit.");
  MessageBoxA(nullptr, text.c_str(), m_strWindowTitle, MB_ICONERROR);
  if (m_hWnd) {
    m_bActive = false;
    // Closing is posted, not done here, so the clean-up runs from the message loop after the
    // caller has returned. Without a window the caller must end the run itself.
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  return code;
}

DWORD CD3DApplication::GetVideoMemory() {
  // -1 means not yet measured and 0 means the query failed; both fall back to DirectDraw.
  if (m_nVideoMemory != 0 && m_nVideoMemory != -1) return static_cast<DWORD>(m_nVideoMemory);
  return QueryDirectDrawVideoMemory();
}
