#include "Calvorda.h"

#include <cmath>
#include <cstring>

#include "ControlledCamera.h"
#include "Log.h"

Calvorda::Calvorda(const std::string& commandLine) : CScreensaverApp(commandLine) {
  m_strProductName = "Calvorda";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "calvorda";
  m_strVersion = "1.0";
  m_dwMinStencilBits = 8;
}

Camera* Calvorda::GetFreeCamera(Camera* current) { return CControlledCamera::GetInstance(current); }

HRESULT Calvorda::FrameMove() {
  const double t = m_pGlobalTimer->GetTime();
  if (t < 3.0) m_fSplashFade = static_cast<float>(sin(t / 3.0 * M_PI / 2.0));
  return S_OK;
}

void Calvorda::SetDefaultSettings() {
  CScreensaverApp::SetDefaultSettings();
  if (m_d3dCaps.Caps == 0) return;
  m_Settings.GetOrCreate("GraphicsQuality") = NodeValue(4);
  m_Settings.GetOrCreate("UseDesktopRes") = NodeValue(1);
  m_Settings.GetOrCreate("ModeFormat") = NodeValue(static_cast<int>(D3DFMT_X8R8G8B8));
  m_Settings.GetOrCreate("MusicVolumePercentage") = NodeValue(50);
  m_Settings.GetOrCreate("SoundsVolumePercentage") = NodeValue(50);
  m_Settings.GetOrCreate("ShowPeople") = NodeValue(1);
  const DWORD psVersion = D3DSHADER_VERSION_MAJOR(m_d3dCaps.PixelShaderVersion) * 10 +
                          D3DSHADER_VERSION_MINOR(m_d3dCaps.PixelShaderVersion);
  if (psVersion < 30 || (GetVideoMemory() >> 20) <= 256) m_Settings.GetOrCreate("GraphicsQuality") = NodeValue(0);
}

HRESULT Calvorda::ReadSettings() {
  HRESULT result = CScreensaverApp::ReadSettings();
  if (m_Settings.Exists("GraphicsQuality", 2)) {
    int level;
    if (m_Settings.Exists("AntialisingLevel", 2)) {
      level = m_Settings.GetOrCreate("AntialisingLevel").GetInt();
      LogPrintf(MainLog, "Antialiasing level :%i\n", level);
    } else {
      level = m_Settings.GetOrCreate("GraphicsQuality").GetInt() == 4 ? 2 : 0;
      m_Settings.GetOrCreate("AntialisingLevel") = NodeValue(level);
      LogPrintf(MainLog, "Setting antialiasing level :%i\n", level);
    }
    m_nAntialiasingMode = 2;
    m_nAntialiasingLevel = level;
  }
  if (!m_Settings.Exists("CameraSpeed", 2)) m_Settings.GetOrCreate("CameraSpeed") = NodeValue(2);
  return result;
}

void Calvorda::OnTuningChanged(const char* name, float* value) {
  (void)value;
  if (strncmp(name, "Debug", 5) == 0) {
    // The label flags of the scene's objects follow "Debug.DrawLabels".
    m_Tuning.Get("Debug.DrawLabels", 0.0f);
  }
  // "CameraSelector" and "Sounds" re-apply the cameras' and sounds' settings;
  // any other name has no effect.
}

int RunApplication(HINSTANCE hInstance, const std::string& commandLine) {
  Calvorda app(commandLine);
  int exitCode = 0;
  if (SUCCEEDED(app.Create(hInstance))) exitCode = app.Run();
  if (app.m_pd3dDevice && app.m_bOpenSettingsOnExit) app.m_pd3dDevice->Reset(&app.m_d3dpp);
  ShowWindow(app.m_hWnd, SW_HIDE);
  UpdateWindow(app.m_hWnd);
  if (app.m_bDesktopChild) RefreshDesktop();
  // FinalCleanup may have released both already; each pointer is cleared on release.
  LogPrintf(MainLog, "Release m_pd3dDevice\n");
  if (app.m_pd3dDevice) app.m_pd3dDevice->Release();
  app.m_pd3dDevice = nullptr;
  LogPrintf(MainLog, "Release m_pD3D\n");
  if (app.m_pD3D) app.m_pD3D->Release();
  app.m_pD3D = nullptr;
  if (app.m_hWnd) DestroyWindow(app.m_hWnd);
  return exitCode;
}
