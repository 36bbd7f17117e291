// Keys, mouse, hot keys and window messages of the screen saver: the first
// sign of life ends it, its own keys do not.

#include "Camera.h"
#include "CameraInput.h"
#include "DirectInputMouse.h"
#include "DirectSound.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "Screenshot.h"
#include "Scene.h"
#include "ScreensaverApp.h"

namespace {

// Ends the screen saver: no further frames, and the window closes.
void EndScreensaver(CD3DApplication* app, HWND hWnd) {
  // WM_CLOSE is posted, not sent, so the handler that called this finishes before the window
  // begins to close.
  app->m_bActive = false;
  PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

bool IsControlHeld() {
  // GetKeyState reports "down" in the high bit and the toggle state in the low bit; the mask keeps
  // the toggle from counting as held.
  return (GetKeyState(VK_LCONTROL) & 0xF000) != 0 || (GetKeyState(VK_RCONTROL) & 0xF000) != 0;
}

}  // namespace

// Wallpaper handling comes first and may consume a message. Whatever is not returned early goes on
// to the base class, even after a handler here has acted on it.
LRESULT CScreensaverApp::MsgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!m_pd3dDevice) return DefWindowProcA(hWnd, msg, wParam, lParam);
  if (HandleWallpaperMessage(hWnd, msg, wParam, lParam)) return 0;

  if (m_bDesktopChild) {
    if (msg == WM_DESTROY) EndScreensaver(this, hWnd);
  } else {
    switch (msg) {
      case WM_DESTROY:
        EndScreensaver(this, hWnd);
        break;
      case WM_ACTIVATEAPP:
        // wParam 0 means that the application is losing activation. A wallpaper on its surface
        // carries on, since the user works in other windows above it.
        if (wParam == 0 && !(m_bWallpaperMode && m_bWallpaperSurface)) {
          char title[2048] = {};
          HWND foreground = GetForegroundWindow();
          if (foreground && GetWindowTextA(foreground, title, sizeof(title)) > 0) {
            LogPrintf(MainLog, "WM_ACTIVATE received. New foreground window: %s\n", title);
          }
          EndScreensaver(this, hWnd);
        }
        break;
      case WM_SETCURSOR:
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) SetCursor(nullptr);
        // TRUE ends the processing, so the default handling does not put the window class cursor
        // back.
        return TRUE;
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        // For mouse buttons wParam holds button flags, not a key code. OnKeyDown compares the
        // message as well, so a click cannot fire a WM_KEYDOWN hot key.
        if (!m_bWallpaperMode) OnKeyDown(hWnd, msg, wParam, lParam);
        break;
      case WM_SYSCOMMAND:
        // The system uses the low four bits of the command itself, hence the mask: 0xF063 still
        // equals SC_CLOSE, 0xF060. EndScreensaver posts WM_CLOSE directly and so is not stopped
        // here.
        if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE) return 0;
        break;
      case WM_MOUSEMOVE:
        if (!m_bWallpaperMode) OnMouseMove(hWnd, msg, wParam, lParam);
        break;
      case WM_USER:
        OnMuteMessage(hWnd, msg, wParam, lParam);
        break;
    }
  }

  // Without the zero test an unset id would match WM_NULL, which is message 0.
  if (m_uReloadMessage != 0 && msg == m_uReloadMessage) {
    ReadSettings();
    ReadRunAtStartup();
  }
  return CD3DApplication::MsgProc(hWnd, msg, wParam, lParam);
}

bool CScreensaverApp::OnKeyDown(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  const int key = static_cast<int>(wParam);
  if (!IsControlHeld()) {
    for (const HotKeyEntry& entry : m_HotKeys) {
      // A callback that returns false does not consume the key: the search goes on, and the key
      // can still reach the ending below. With Control held the table is skipped.
      if (entry.key == key && entry.message == msg && entry.callback(entry.param)) return true;
    }
  }
  // The free camera keeps its own keys (a scene node of that name that is
  // not the free camera has none).
  Camera* camera = m_pMainScene ? m_pMainScene->GetCurrentCamera() : nullptr;
  if (camera && camera->GetName() == "ControlledCamera") {
    CameraInput* freeCamera = dynamic_cast<CameraInput*>(camera);
    if (freeCamera && freeCamera->IsControlKey(key)) return true;
  }
  // Until a frame has been rendered the input is swallowed, so a key pressed during loading does
  // not end the saver.
  if (!m_bFrameRendered) return true;
  if (key == VK_SNAPSHOT) return false;
  if (!(m_bWallpaperMode && m_bWallpaperSurface)) EndScreensaver(this, hWnd);
  return false;
}

bool CScreensaverApp::OnMouseMove(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)msg, (void)wParam;
  if (!m_bFrameRendered) return true;
  if (m_Settings.GetOrCreate("DisableOnMouseActivate").GetInt() != 0 || (m_bWallpaperMode && m_bWallpaperSurface)) {
    return false;
  }
  // The cast to short keeps the sign: 0xFFF6 becomes -10 rather than 65526 for a point left of the
  // window.
  const int x = static_cast<short>(LOWORD(lParam));
  const int y = static_cast<short>(HIWORD(lParam));
  // Windows can send WM_MOUSEMOVE without real movement, so the first position is just remembered.
  // After 400,300 a repeat does nothing, while 401,300 ends the saver.
  if (m_ptFirstMouse.x == -1) m_ptFirstMouse.x = x;
  if (m_ptFirstMouse.y == -1) m_ptFirstMouse.y = y;
  if (x != m_ptFirstMouse.x || y != m_ptFirstMouse.y) EndScreensaver(this, hWnd);
  return false;
}

bool CScreensaverApp::OnMuteMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)hWnd, (void)msg, (void)lParam;
  const bool mute = wParam != 0;
  SetSoundsVolume(mute ? 0 : 100, false);
  if (m_pMusicPlayer) {
    // Unmuting takes the volume from the settings, which muting leaves alone. It goes to the
    // player and to the current track; the index check covers an empty list or no current track.
    const int volume = mute ? 0 : m_Settings.GetOrCreate("MusicVolumePercentage").GetInt();
    m_pMusicPlayer->m_uHighVolume = static_cast<UINT>(volume);
    const int current = m_pMusicPlayer->m_iCurrentIndex;
    if (current >= 0 && current < static_cast<int>(m_pMusicPlayer->m_Tracks.size())) {
      m_pMusicPlayer->m_Tracks[current]->SetVolume(static_cast<UINT>(volume));
    }
  }
  return false;
}

bool CScreensaverApp::OnHotKey(int key) {
  switch (key) {
    case 0x46:  // F
      if (m_bFPSKeyDisabled) return false;
      m_bShowFPS = !m_bShowFPS;
      // DeleteDeviceObjects stores the new choice when this is set.
      m_bShowFPSChanged = true;
      return true;
    case 0x4D:  // M
      ToggleMuteAllSounds();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      return true;
    case 0x50:  // P
      m_pGlobalTimer->Pause();
      {
        // A failed screenshot does not end the saver; the clock resumes either way.
        std::string error;
        if (Screenshot(m_dwAdapter, m_bMultiHead, m_pd3dDevice, m_strProductName.c_str(), nullptr, &error) != 0)
          LogPrintf(MainLog, "Screenshot failed: %s\n", error.c_str());
      }
      m_pGlobalTimer->Resume();
      return true;
    case 0x53:  // S
      // Both flags are set before returning false, which sends OnKeyDown on to end the saver.
      m_bResetOnExit = true;
      m_bOpenSettingsOnExit = true;
      return false;
    case 0x70:  // F1
      ShowHotKeyHelp();
      return true;
    case 0x78:  // F9
      return true;
  }
  return false;
}

bool CScreensaverApp::HandleTuningKeys(HWND hWnd, UINT msg, WPARAM key) {
  // With EnableControl above 0 the result is true for any message, though just WM_KEYDOWN has an
  // effect.
  if (*m_Tuning.Get("EnableControl", 0.0f) <= 0.0f) return false;
  if (msg != WM_KEYDOWN) return true;
  if (key == VK_ESCAPE) {
    // Escape writes the file only when a value was changed.
    if (m_Tuning.GetRoot().IsModified()) m_Tuning.Save("values.txt");
    EndScreensaver(this, hWnd);
  }
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  m_Tuning.OnKey(static_cast<UINT>(key), control, shift);
  return true;
}

bool CScreensaverApp::SelectCameraByKey(HWND hWnd, UINT msg, WPARAM key) {
  if (msg != WM_KEYDOWN || (key != VK_F1 && key != VK_F2)) return false;
  if (!m_pMainScene) return true;
  if (key == VK_F1) {
    const Scene::ObjectMap& objects = m_pMainScene->GetObjects();
    // The map is sorted by name, so the search starts at "Camera01" or the next name after it. If
    // "Camera01" is missing, "Camera02" can be chosen; if no camera follows, the current one
    // stays.
    for (auto it = objects.lower_bound("Camera01"); it != objects.end(); ++it) {
      if (it->second->GetType() == Object::kCamera) {
        m_pMainScene->SetCurrentCamera(static_cast<Camera*>(it->second));
        break;
      }
    }
  } else {
    Camera* camera = GetFreeCamera(m_pMainScene->GetCurrentCamera());
    if (!camera) return true;
    // Input counts only while the cursor is over the saver's window.
    if (CameraInput* input = dynamic_cast<CameraInput*>(camera)) input->TakeInput(hWnd, GetDirectInputMouse());
    m_pMainScene->SetCurrentCamera(camera);
  }
  return true;
}
