// The message loop, the frame limiter, one frame and the splash fade.
#include <dxerr.h>
#include <mmsystem.h>

#include <cmath>

#include "D3DApp.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "RenderToTexture.h"
#include "Screenshot.h"

// Pumps window messages and uses the idle time to draw and show frames at a limited rate. Drawing
// and showing are separate: Render3DEnvironment fills the back buffer soon after the last frame
// was shown, and PresentFrame shows it once IsFrameDue says so. g_bFramePresented links the two,
// so that waiting for the due time does not draw the same frame again. A lost device is noticed
// and restored at the start of Render3DEnvironment, while testing mode runs a loop of its own with
// a fixed number of frames per screenshot.
int CD3DApplication::Run() {
  if (m_bTestingMode) return RunTestingMode();
  MSG msg;
  msg.message = WM_NULL;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
  msg.message = WM_NULL;
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      OnIdle();
      CheckMonitorPower();
      AnalyticsKeepAlive();
      if (m_bActive && m_bReady) {
        // The flag is true only after a pass that presented, so one frame is drawn per frame
        // shown. On failure m_bActive stops further drawing while WM_CLOSE is on its way.
        if (g_bFramePresented && FAILED(Render3DEnvironment())) {
          m_bActive = false;
          PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
        }
        // IsFrameDue goes first and restarts its clock when it returns true, so a period that
        // CanRender then refuses is used up.
        if (IsFrameDue() && CanRender()) {
          PresentFrame();
          g_bFramePresented = true;
        } else {
          Sleep(1);
          g_bFramePresented = false;
        }
        if (m_nMonitorPowerOffTimeout != 0) MonitorPowerCountdown();
      } else {
        Sleep(100);
      }
      if (m_nSleepTimeout != 0) SystemSleepCountdown();
    }
    if (m_bMonitorOff) Sleep(500);
  }
  return static_cast<int>(msg.wParam);
}

// The speed of 0.04 and the factor 25 belong together, as 25 steps of 0.04 make 1. A first delay
// of 4 gives 100 frames before the first shot. Returns 1 on WM_QUIT or without a device, and 0
// after the last shot and FinalCleanup.
int CD3DApplication::RunTestingMode() {
  m_pGlobalTimer->SetSpeed(0.04f);
  int frames = m_nTestFirstDelay * 25;
  for (int shot = 1; shot <= m_nTestShots; ++shot) {
    for (; frames > 0; --frames) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return 1;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (!m_pd3dDevice) return 1;
      Render3DEnvironment();
      PresentFrame();
    }
    PresentFrame();
    PresentFrame();
    // A failed shot is logged and the run goes on to the next one.
    std::string error;
    if (Screenshot(m_dwAdapter, m_bMultiHead, m_pd3dDevice, nullptr,
                   FormatString("%s%.2i.jpg", GetName().c_str(), shot).c_str(), &error) != 0)
      LogPrintf(MainLog, "Screenshot failed: %s\n", error.c_str());
    frames = m_nTestInterval * 25;
  }
  FinalCleanup();
  return 0;
}

// Carries the excess over into the next period so that the average rate holds. At 50 frames per
// second the period is 0.02; an elapsed time of 0.025 leaves 0.005, and the next frame is due
// after 0.015 on the clock.
bool CD3DApplication::IsFrameDue() {
  const float period = 1.0f / m_fMaxFPS;
  if (!m_pLimiterClock) m_pLimiterClock = new CMultimediaTimer();
  const float elapsed = static_cast<float>(m_pLimiterClock->GetTime()) + m_fLimiterRemainder;
  if (elapsed < period) return false;
  // fmodf also drops whole missed periods, so a long stall is not followed by a burst of frames.
  m_fLimiterRemainder = fmodf(elapsed, period);
  m_pLimiterClock->SetTime(0.0f);
  return true;
}

bool CD3DApplication::CanRender() {
  if (!m_bWallpaperMode) return true;
  if (!m_bMonitorOn) return false;
  BOOL running = FALSE;
  // If the query fails, the screen saver counts as not running and drawing goes on.
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return true;
  return !running;
}

HRESULT CD3DApplication::PresentFrame() {
  if (m_bWallpaperMode && m_bWallpaperSurface && m_pRenderToDesktop) {
    RenderWallpaper();
    return S_OK;
  }
  // The copy reads the main back buffer, whose contents may be gone after Present.
  if (m_bMultiHead) CopyToOtherHeads();
  // The raised timer resolution must be ended with the same value, so nothing may return between
  // the two calls.
  timeBeginPeriod(m_uTimerResolution);
  // A lost device is picked up by the next frame's cooperative-level test.
  HRESULT hr = m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  timeEndPeriod(m_uTimerResolution);
  if (hr != D3DERR_DEVICELOST) LogFailedCall(hr, "Present");
  return S_OK;
}

// Draws one frame without showing it. S_OK is also returned for a lost or just restored device,
// where nothing is drawn; a failure makes Run close the window.
HRESULT CD3DApplication::Render3DEnvironment() {
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (hr == D3DERR_DEVICELOST) {
    m_pGlobalTimer->Pause();
    Sleep(100);
    return S_OK;
  }
  if (hr == D3DERR_DEVICENOTRESET) {
    RestoreDeviceObjects();
    return S_OK;
  }
  if (FAILED(hr)) {
    LogPrintf(MainLog, "TestCooperativeLevel FAILED: %s\n", DXGetErrorStringA(hr));
    return hr;
  }

  m_pGlobalTimer->Update();
  // A single step moves the scene once while it is otherwise halted, and the request is cleared
  // only after FrameMove succeeded.
  if (m_bFrameMoving || m_bSingleStep) {
    hr = FrameMove();
    if (FAILED(hr)) return hr;
    m_bSingleStep = false;
  }
  if (m_bWallpaperMode && m_bWallpaperSurface && m_pRenderToDesktop) SetWallpaperRenderTarget();
  hr = Render();
  if (FAILED(hr)) return hr;

  // From this value on the splash alpha is at most 1 of 255, so it is no longer drawn and its
  // texture can go. Before that, a fade of 0.25 gives alpha 191.
  if (m_fSplashFade >= 254.0f / 255.0f) {
    if (m_pSplashTexture) {
      LogPrintf(MainLog, "Deleting splash screen\n");
      delete m_pSplashTexture;
      m_pSplashTexture = nullptr;
    }
  } else {
    m_SplashColor[3] = 1.0f - m_fSplashFade;
    if (m_pSplashTexture && m_pSplashTexture->m_pTexture) {
      D3DVIEWPORT9 viewport;
      m_pd3dDevice->GetViewport(&viewport);
      RECT rect = {0, 0, static_cast<LONG>(viewport.Width - viewport.X),
                   static_cast<LONG>(viewport.Height - viewport.Y)};
      m_pd3dDevice->BeginScene();
      DXUtil::DrawTexturedRect(m_pd3dDevice, rect, m_pSplashTexture->m_pTexture,
                               static_cast<BYTE>((1.0f - m_fSplashFade) * 255.0f), D3DBLEND_SRCALPHA,
                               D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF);
      m_pd3dDevice->EndScene();
    } else {
      DrawSplash(m_pd3dDevice, static_cast<float>(m_d3dsdBackBuffer.Width),
                 static_cast<float>(m_d3dsdBackBuffer.Height), m_SplashColor);
    }
  }

  if (!m_pFrameRateClock) m_pFrameRateClock = new CMultimediaTimer();
  ++m_dwFramesSinceRate;
  ++m_dwFrameCount;
  const float t = static_cast<float>(m_pFrameRateClock->GetTime());
  // The rate is averaged over a little more than a second: 61 frames in 1.02 seconds give about
  // 59.8.
  if (t - m_fLastRateTime > 1.0f) {
    m_fFPS = static_cast<float>(m_dwFramesSinceRate) / (t - m_fLastRateTime);
    m_fLastRateTime = t;
    m_dwFramesSinceRate = 0;
  }

  // The clocks start after the first finished frame, so the time spent before it is not counted.
  if (m_bFirstFrame) {
    m_bFirstFrame = false;
    m_pGlobalTimer->Resume();
    m_pAppTimer->SetTime(0.0f);
  }
  return S_OK;
}

// Covers the given area with one blended colour, passed as red, green, blue, alpha and packed as
// ARGB. It opens its own scene, so it must be called outside BeginScene and EndScene.
void CD3DApplication::DrawSplash(IDirect3DDevice9* device, float width, float height, const float colour[4]) {
  auto channel = [](float c) -> DWORD {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    // Adding 0.5 rounds to the nearest step, so 0.5 becomes 128.
    return static_cast<DWORD>(c * 255.0f + 0.5f);
  };
  const D3DCOLOR packed = (channel(colour[3]) << 24) | (channel(colour[0]) << 16) | (channel(colour[1]) << 8) |
                          channel(colour[2]);
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  D3DVIEWPORT9 viewport = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
  device->SetViewport(&viewport);
  states->SetRenderState(D3DRS_ZENABLE, FALSE);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  device->BeginScene();
  device->SetTexture(0, nullptr);
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // XYZRHW positions are already in pixels, so no transform applies to the corners.
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  // Direct3D 9 has pixel centres at whole coordinates; starting at -1 puts the first row and
  // column well inside the quad.
  const Vertex corners[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, packed},
                             {width, -1.0f, 0.0f, 1.0f, packed},
                             {width, height, 0.0f, 1.0f, packed},
                             {-1.0f, height, 0.0f, 1.0f, packed}};
  static const WORD kIndices[6] = {0, 1, 2, 0, 2, 3};
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kIndices, D3DFMT_INDEX16, corners, sizeof(Vertex));
  device->EndScene();
  states->PopStates();
}
