// Wallpaper mode: the window behind the desktop icons, pause and resume
// while a screen saver runs, stop, start and restart, and the watch for a
// desktop picture chosen by the user.
#include "ScreensaverApp.h"

#include <dwmapi.h>
#include <mmsystem.h>

#include "Log.h"
#include "MusicPlayer.h"
#include "RegistryHelpers.h"
#include "SoundObject.h"
#include "StartProgram.h"
#include "WallpaperRenderer.h"

namespace {

const UINT kSpawnWorkerMessage = 0x052C;

// A failed query counts as composition being off.
bool IsCompositionOn() {
  BOOL enabled = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

// Asks whether the system is at least version 6.2. Windows 7 (6.1) fails, while 10.0 passes
// because a greater major version settles the comparison before the minor one counts.
bool IsWindows8OrLater() {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  ULONGLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

}  // namespace

void RefreshDesktop() {
  if (HWND progman = FindWindowA("Progman", "Program Manager")) SendMessageA(progman, kSpawnWorkerMessage, 13, 1);
}

// Picks the parent for the wallpaper window and stores it in m_hDesktopWorker. In layered mode
// that is Progman itself; otherwise the WorkerW behind the desktop icons is searched for. Without
// a Progman window the member is left untouched.
void CD3DApplication::FindDesktopWorkerWindow(bool forceProgman) {
  m_bLayeredWindow = m_bLayeredWindow || forceProgman;
  HWND progman = FindWindowA("Progman", "Program Manager");
  if (!progman) return;
  DWORD_PTR result = 0;
  // Sent with a one-second limit each, so a hung shell can't block the program for good.
  SendMessageTimeoutA(progman, kSpawnWorkerMessage, 13, 0, SMTO_NORMAL, 1000, &result);
  SendMessageTimeoutA(progman, kSpawnWorkerMessage, 13, 1, SMTO_NORMAL, 1000, &result);
  if (m_bLayeredWindow) {
    m_hDesktopWorker = progman;
    return;
  }

  HWND found = nullptr;
  HWND current = nullptr;
  const DWORD start = GetTickCount();
  // Walks the top-level WorkerW windows, one per pass, for up to five seconds, since the shell may
  // create them late. The unsigned subtraction stays right when the tick count wraps.
  while (!found && GetTickCount() - start < 5000) {
    timeBeginPeriod(m_uTimerResolution);
    ::Sleep(10);
    timeEndPeriod(m_uTimerResolution);
    HWND worker = FindWindowExA(nullptr, current, "WorkerW", nullptr);
    if (worker && FindWindowExA(worker, nullptr, "SHELLDLL_DefView", nullptr)) {
      // The WorkerW holding SHELLDLL_DefView carries the icons; the wanted one is the next WorkerW
      // after it in the window order.
      found = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
    }
    // At the end of the list worker is null, which makes the next pass start again from the top.
    current = worker;
  }
  if (found) {
    if (IsWindows8OrLater()) {
      m_hDesktopWorker = found;
    } else {
      // Before Windows 8 the extra WorkerW is hidden and Progman becomes the parent.
      ShowWindow(found, SW_HIDE);
      m_hDesktopWorker = progman;
    }
  }
  // Falls back to Progman if the search found nothing. The call sets m_bLayeredWindow and returns
  // before the search, so it recurses only once.
  if (!m_hDesktopWorker && !m_bLayeredWindow) FindDesktopWorkerWindow(true);
}

// Pause and resume, at most once a second.
void CScreensaverApp::CheckWallpaperPause() {
  const DWORD now = timeGetTime();
  // Zero marks a stamp not yet set, so the first call only starts the interval.
  if (m_dwWallpaperIdleStamp == 0) m_dwWallpaperIdleStamp = now;
  if (now - m_dwWallpaperIdleStamp <= 1000) return;

  if (m_bWallpaperPaused && !m_bActive) {
    // The mutex's existence is the sign that a screen saver runs. The handle is closed at once, as
    // holding it would keep the mutex alive after the saver ends.
    if (HANDLE saver = OpenMutexA(SYNCHRONIZE, FALSE, "Vantorel Screensaver mutex")) {
      CloseHandle(saver);
    } else {
      m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
      m_bActive = true;
      UnmuteForWallpaper();
      m_bWallpaperPaused = false;
    }
  }
  // A zero timeout polls the event without blocking. This test follows the resume, so a still
  // signalled event can pause the wallpaper again in the same pass.
  if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bActive) {
    m_bActive = false;
    MuteForWallpaper();
    m_bWallpaperPaused = true;
  }
  m_dwWallpaperIdleStamp = timeGetTime();
}

// The mute calls are toggles, so the flags record that the change was made here.
// UnmuteForWallpaper flips back only what is marked and then clears the mark.
void CScreensaverApp::MuteForWallpaper() {
  if (m_bSoundActive && IsSoundsInWallpaper()) {
    ToggleMuteAllSounds();
    m_bSoundsMutedByWallpaper = true;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper()) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicMutedByWallpaper = true;
  }
}

void CScreensaverApp::UnmuteForWallpaper() {
  if (m_bSoundActive && IsSoundsInWallpaper() && m_bSoundsMutedByWallpaper) {
    ToggleMuteAllSounds();
    m_bSoundsMutedByWallpaper = false;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicMutedByWallpaper) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicMutedByWallpaper = false;
  }
}

// Undoes whichever way the wallpaper is shown: the desktop renderer restores the saved style and
// composition, while the window way hides the window and refreshes the desktop.
void CScreensaverApp::StopWallpaper() {
  m_bActive = false;
  if (m_pRenderToDesktop && m_pRenderToDesktop->m_bInitialized) {
    m_pRenderToDesktop->RestoreWallpaperStyle();
    if (!IsCompositionOn()) DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
  } else {
    ShowWindow(m_hWnd, SW_HIDE);
    RefreshDesktop();
  }
  MuteForWallpaper();
}

void CScreensaverApp::StartWallpaper() {
  const bool composition = IsCompositionOn();
  LogPrintf(MainLog, "Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
  D3DDISPLAYMODE mode = {};
  m_pD3D->GetAdapterDisplayMode(m_dwAdapter, &mode);
  const D3DDISPLAYMODE& desktop = m_Adapters[m_dwAdapter].d3ddmDesktop;
  // A restart is needed when the display size differs from the recorded one, say 2560x1440 now
  // against 1920x1080 then, or when a desktop child window has lost composition.
  if (mode.Width != desktop.Width || mode.Height != desktop.Height || (m_bDesktopChild && !composition)) {
    RestartSelf();
  } else {
    m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
    m_bActive = true;
    if (m_pRenderToDesktop && m_pRenderToDesktop->m_bInitialized) {
      m_pRenderToDesktop->SetWallpaperStyle();
      m_pRenderToDesktop->SetDesktopColor();
      if (composition) DwmEnableComposition(DWM_EC_DISABLECOMPOSITION);
    } else {
      // SW_SHOWNA shows the window without activating it, so the user's current window keeps the
      // focus.
      ShowWindow(m_hWnd, SW_SHOWNA);
      RefreshDesktop();
    }
  }
  UnmuteForWallpaper();
}

void CScreensaverApp::RestartSelf() {
  const std::string command = FormatRunAtStartupCommand();
  LogPrintf(MainLog, "Restarting %s ... ", command.c_str());
  if (StartProgram(command)) {
    LogPrintf(MainLog, "succeeded\n");
  } else {
    LogPrintf(MainLog, "failed (%u)\n", GetLastError());
    // The shell opens the program itself, with the switch as its parameter.
    char path[1024] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
    ShellExecuteA(GetDesktopWindow(), "open", path, "/w", nullptr, SW_SHOWNORMAL);
  }
  MainLog->Close();
  m_bActive = false;
  // Posted, not sent, so the caller finishes its work before the window handles the close.
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

void CScreensaverApp::WatchDesktopWallpaper() {
  ReadRegistryValue(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", m_strDesktopWallpaper, false);
  // An auto-reset event: the successful wait in IsWallpaperChanged clears it.
  m_hWallpaperChangeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_NOTIFY, &m_hDesktopKey) == ERROR_SUCCESS) {
    RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperChangeEvent, TRUE);
  } else {
    m_hDesktopKey = nullptr;
  }
}

// Reports a change once: the newly read picture becomes the next comparison value.
bool CScreensaverApp::IsWallpaperChanged() {
  if (!m_hWallpaperChangeEvent || WaitForSingleObject(m_hWallpaperChangeEvent, 0) != WAIT_OBJECT_0) return false;
  if (m_hDesktopKey) {
    // A registry notification fires only once and must be armed again. Doing so before the read
    // means a change made in between raises a new signal and isn't lost.
    RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperChangeEvent, TRUE);
  }
  std::string wallpaper;
  ReadRegistryValue(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", wallpaper, false);
  // Any value set in the key signals the event, so only a different picture path counts as a
  // change.
  const bool changed = wallpaper != m_strDesktopWallpaper;
  m_strDesktopWallpaper = wallpaper;
  return changed;
}

// Asked every frame and on a desktop settings change.
void CScreensaverApp::StopOnWallpaperChange() {
  if (m_bActive && IsWallpaperChanged()) {
    StopWallpaper();
    ShowTrayBalloon("Wallpaper has been stopped.");
  }
}

// Clearing both handles makes a second call harmless, and IsWallpaperChanged then returns false.
void CScreensaverApp::CloseDesktopWatch() {
  if (m_hWallpaperChangeEvent) CloseHandle(m_hWallpaperChangeEvent);
  m_hWallpaperChangeEvent = nullptr;
  if (m_hDesktopKey) RegCloseKey(m_hDesktopKey);
  m_hDesktopKey = nullptr;
}

// Returns 0 for a message it has handled and -1 for one that should go on to further processing.
LRESULT CScreensaverApp::WallpaperMsgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
    StopOnWallpaperChange();
    return 0;
  }
  if (msg == kTrayCallbackMessage) {
    if (lParam == WM_RBUTTONUP) {
      m_hTrayWindow = hWnd;
      ShowTrayMenu();
    }
    return 0;
  }
  // The id is 0 if registration failed, which would match WM_NULL, hence the first test. After a
  // shell restart the icon is gone, so modifying fails and it is added afresh.
  if (m_uTaskbarCreatedMessage && msg == m_uTaskbarCreatedMessage) {
    if (!Shell_NotifyIconA(NIM_MODIFY, &m_TrayIconData)) Shell_NotifyIconA(NIM_ADD, &m_TrayIconData);
    return -1;
  }
  return -1;
}

// Returns true when the message needs no further handling. Outside wallpaper mode, or without its
// surface, it takes nothing.
bool CScreensaverApp::HandleWallpaperMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!(m_bWallpaperMode && m_bWallpaperSurface)) return false;
  // The wallpaper stops here, but the message still passes through WallpaperMsgProc, which returns
  // -1 for it, so the result is false.
  if (msg == WM_DWMCOMPOSITIONCHANGED) {
    LogPrintf(MainLog, "WM_DWMCOMPOSITIONCHANGED\n");
    ShowTrayBalloon("Wallpaper has been stopped.");
    m_bActive = false;
    ShowWindow(m_hWnd, SW_HIDE);
    RefreshDesktop();
  } else if (msg == WM_COMMAND && HIWORD(wParam) == 0) {
    OnTrayCommand(LOWORD(wParam));
    return true;
  }
  return WallpaperMsgProc(hWnd, msg, wParam, lParam) == 0;
}
