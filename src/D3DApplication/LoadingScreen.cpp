// The loading screen: logo, percentage, progress bar and hot-key table drawn
// while the scene loads, the monitor aspect ratio and the build hash.
#include <d3d9.h>
#include <dxerr.h>
#include <mmsystem.h>

#include "LoadingScreen.h"

#include "ComHolder.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "RenderToTexture.h"
#include "ScreensaverApp.h"

CLoadingScreenState g_LoadingScreen;

namespace {

// The field order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE, which the caller sets before drawing.
struct BarVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};

// Draws a filled rectangle in screen pixels as two triangles sharing the diagonal from corner 0 to
// corner 2. Direct3D unsets stream 0 and the index buffer after such a call, so later draws must
// bind their own.
void DrawBar(IDirect3DDevice9* device, float left, float top, float right, float bottom, D3DCOLOR colour) {
  const BarVertex corners[4] = {{left, top, 0.0f, 1.0f, colour},
                                {right, top, 0.0f, 1.0f, colour},
                                {right, bottom, 0.0f, 1.0f, colour},
                                {left, bottom, 0.0f, 1.0f, colour}};
  static const WORD kIndices[6] = {0, 1, 2, 0, 2, 3};
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kIndices, D3DFMT_INDEX16, corners, sizeof(BarVertex));
}

bool HasStencil(D3DFORMAT format) {
  return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D15S1 ||
         format == D3DFMT_D24FS8;
}

}  // namespace

DWORD ClearFlagsFor(IDirect3DDevice9* device, bool stencil) {
  // Clear fails when asked for a depth or stencil buffer that is not there, so each flag is added
  // only after its buffer was found.
  DWORD flags = D3DCLEAR_TARGET;
  ComHolder<IDirect3DSurface9> depth;
  if (SUCCEEDED(device->GetDepthStencilSurface(depth.Out())) && depth) {
    flags |= D3DCLEAR_ZBUFFER;
    D3DSURFACE_DESC desc;
    if (stencil && SUCCEEDED(depth->GetDesc(&desc)) && HasStencil(desc.Format)) flags |= D3DCLEAR_STENCIL;
  }
  return flags;
}

// Advances the progress by the given steps and draws a frame if one is due. A lost device ends the
// call early; one that can be reset is restored first.
void CScreensaverApp::DrawLoadingScreen(unsigned int steps) {
  CLoadingScreenState& state = g_LoadingScreen;
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (hr == D3DERR_DEVICENOTRESET) {
    LogPrintf(MainLog, "DrawLoadingScreen: RestoreDeviceObjects\n");
    RestoreDeviceObjects();
  } else if (FAILED(hr)) {
    LogPrintf(MainLog, "DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(hr));
    return;
  }

  RECT window = {0, 0, 0, 0};
  GetWindowRect(m_hWnd, &window);
  // Horizontal positions are in 800ths of the window width: a 1600-pixel window gives sx = 2, so
  // 400 is the middle. Vertical ones are fractions of the height.
  const float sx = static_cast<float>(window.right - window.left) * 0.00125f;
  const float height = static_cast<float>(window.bottom - window.top);

  m_nLoadingStep += steps;
  // A scene that sets no total shows 100 %.
  unsigned int percentage = 100;
  if (m_nLoadingSteps > 0) {
    // Cut to a whole number: step 3 of 8 shows 37.
    percentage = static_cast<unsigned int>(static_cast<float>(m_nLoadingStep) /
                                           static_cast<float>(m_nLoadingSteps) * 100.0f);
  }
  if (m_nLoadingStep > m_nLoadingSteps) {
    // A step beyond the total first forces a 100 % frame; once that has been drawn, further calls
    // just release the logo. The start value 255 must be excluded, or the logo would go before any
    // frame was drawn.
    if (state.m_LastPercentage >= 100 && state.m_LastPercentage != 255) {
      ReleaseAndClear(g_pLogoTexture);
      return;
    }
    percentage = 100;
  }

  // More than 0.05 s since the last frame, in 32-bit milliseconds so that the
  // timer's wrap is no step back.
  const DWORD now = timeGetTime();
  if (!state.m_bClockStarted) {
    state.m_bClockStarted = true;
    // Backdated by a second so that the first frame is due at once.
    state.m_dwLastDrawTime = now - 1000;
  }
  // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x00000030 is 64 ms.
  const bool due = static_cast<DWORD>(now - state.m_dwLastDrawTime) > 50;
  // 100 % is drawn whatever the clock says; other values need both the elapsed time and a changed
  // number, which keeps drawing from slowing the load.
  if (percentage != 100 && !(due && percentage != state.m_LastPercentage)) return;
  state.m_dwLastDrawTime = now;

  // The final frame goes into the splash texture when it is ready, and is then not presented.
  // BeginRender is the last condition, so it starts only if the others hold, and its success must
  // be matched by EndRender below.
  const bool intoSplash = percentage == 100 && m_pSplashTexture && m_pSplashTexture->m_bReady &&
                          SUCCEEDED(m_pSplashTexture->BeginRender(true));
  state.m_LastPercentage = static_cast<BYTE>(percentage);

  // Tried once per process: first through the manager, then from the program's own resource. If
  // both fail, the screen is drawn without a logo.
  if (!state.m_bLogoLookedFor) {
    state.m_bLogoLookedFor = true;
    D3DXIMAGE_INFO info = {};
    DeviceStateManager* manager = DeviceStateManager::Instance();
    if (FAILED(manager->LoadLogoTexture(&info)) &&
        SUCCEEDED(D3DXCreateTextureFromResourceExA(m_pd3dDevice, nullptr, MAKEINTRESOURCEA(104), D3DX_DEFAULT_NONPOW2,
                                                   D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                   D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr,
                                                   &g_pLogoTexture))) {
      const UINT bytes = GetTextureByteSize(g_pLogoTexture);
      manager->m_Counters[DeviceStateManager::kTotal] += bytes;
      manager->m_Counters[DeviceStateManager::kLoadedTextures] += bytes;
    }
    if (g_pLogoTexture) {
      const float w = static_cast<float>(m_d3dpp.BackBufferWidth);
      const float b = static_cast<float>(m_d3dpp.BackBufferHeight);
      // The factors are 1/1920 and 1/1080, so the logo keeps its own size at 1920x1080; on a wide
      // 540-line back buffer it is drawn at about half size.
      const float scale = m_fAspectRatio <= 1.0f ? w * 0.00052083336f : b * 0.0009259259f;
      const int dw = static_cast<int>(static_cast<float>(info.Width) * scale);
      const int dh = static_cast<int>(static_cast<float>(info.Height) * scale);
      RECT& rect = state.m_LogoRect;
      rect.left = static_cast<LONG>((w - static_cast<float>(dw)) * 0.5f);
      rect.right = rect.left + dw;
      rect.top = static_cast<LONG>((b - static_cast<float>(dh)) * 0.5f);
      rect.bottom = rect.top + dh;
      state.m_fLogoBottomLimit = 0.75f * height;
      if (static_cast<float>(rect.bottom) > state.m_fLogoBottomLimit) {
        rect.bottom = static_cast<LONG>(state.m_fLogoBottomLimit);
        // Moves the logo up without changing its size: with a limit of 750, a logo from 300 to 800
        // ends up from 250 to 750.
        rect.top = rect.bottom - dh;
      }
    }
  }

  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  m_pd3dDevice->Clear(0, nullptr, ClearFlagsFor(m_pd3dDevice, true), 0xFF000000, 1.0f, 0);
  states->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  m_pd3dDevice->BeginScene();

  if (g_pLogoTexture) {
    DXUtil::DrawTexturedRect(m_pd3dDevice, state.m_LogoRect, g_pLogoTexture, 0, D3DBLEND_SRCALPHA,
                             D3DBLEND_INVSRCALPHA, false, 0xFFFFFFFF);
  }

  // Drops text queued earlier, which would otherwise show up on the loading screen.
  m_OverlayText.Clear();
  const std::string text = FormatString(Translate("Loading... %.1i%%"), static_cast<int>(percentage));
  const float size = m_fTextScale * 1.5f;
  const float x = sx * 400.0f - 0.5f * m_OverlayFont.GetTextWidth(text, size);
  const float y = height * 0.78333336f - 0.5f * static_cast<float>(m_OverlayFont.m_LineHeight) * size;
  m_OverlayText.AddText(text, D3DXVECTOR2(x, y), D3DXCOLOR(0.41960788f, 0.13725491f, 0.13725491f, 1.0f), size);
  if (!m_bWallpaperMode) DrawHotKeyHelp(0xFF2E5E93, 37, 645, 15);

  // The render and stage states set for the bar are undone by PopStates at the end. The colour
  // write mask was changed before this point, so it stays at 0x7.
  states->PushStates();
  const float x0 = sx * 330.0f, x1 = sx * 470.0f;
  const float y0 = height * 0.8316667f;
  const float y1 = y0 + static_cast<float>(m_d3dpp.BackBufferHeight) * 0.002f;
  m_pd3dDevice->SetTexture(0, nullptr);
  m_pd3dDevice->SetTexture(1, nullptr);
  states->SetRenderState(D3DRS_ZENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // The bar takes its colour from the vertices alone, with no texture, blending or shader.
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetPixelShader(nullptr);
  DrawBar(m_pd3dDevice, x0, y0, x1, y1, 0xFF0B2A49);
  // Each percent is 1.4 units wide, so 100 % covers the 140 units from 330 to 470 and 50 % ends at
  // 400.
  DrawBar(m_pd3dDevice, x0, y0, x0 + static_cast<float>(percentage) * sx * 1.4f, y1, 0xFFF21906);

  // Called inside the scene and before the text draw, so text it queues still appears in this
  // frame.
  OnLoadingScreenFrame();
  m_OverlayText.Draw();
  m_pd3dDevice->EndScene();

  if (intoSplash) {
    m_pSplashTexture->EndRender();
  } else {
    // The copy comes before Present, which may leave the back buffer's contents undefined.
    if (m_bMultiHead) CopyToOtherHeads();
    HRESULT hr = m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    // A lost device is not logged here; the cooperative-level test of the next call deals with it.
    if (hr != D3DERR_DEVICELOST) LogFailedCall(hr, "Present");
  }
  states->PopStates();
}

void CScreensaverApp::OnLoadingProgress(int current, int total) {
  (void)current, (void)total;
  // Each callback counts as one step; the loader's own numbers are not used. Handling the waiting
  // messages keeps the window responsive during the load.
  DrawLoadingScreen(1);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A close request while loading ends the process at once.
    if (msg.message == WM_CLOSE) ExitProcess(0);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool CScreensaverApp::OnLoadingProgress(unsigned index, unsigned total) {
  OnLoadingProgress(static_cast<int>(index), static_cast<int>(total));
  return false;
}

float CScreensaverApp::ApplyMonitorAspectRatio() {
  switch (m_Settings.GetOrCreate("MonitorAspectRatio").GetInt()) {
    case 0:
      return 1.25f;
    case 1:
      return 1.3333334f;
    case 2:
      return 1.7777778f;
    case 3:
      return 1.6f;
    case 4: {
      const D3DDISPLAYMODE& desktop = m_Adapters[m_dwAdapter].d3ddmDesktop;
      // A 1920x1200 desktop gives 1.6. A desktop height of 0, like a setting outside 0 to 5, falls
      // back to the current ratio.
      return desktop.Height ? static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height) : m_fAspectRatio;
    }
    case 5:
      return 2.3333333f;
  }
  return m_fAspectRatio;
}

std::string CScreensaverApp::GetBuildHash() {
  if (m_strBuildHash.empty()) {
    HRSRC info = FindResourceA(nullptr, "BUILDHASH", MAKEINTRESOURCEA(10));
    if (info) {
      const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, info)));
      // Resource data need not end in a null character, so the length is bounded by the resource
      // size. The text is cached after the first successful read.
      if (data) m_strBuildHash.assign(data, strnlen(data, SizeofResource(nullptr, info)));
    }
  }
  return m_strBuildHash;
}
