// The application's device objects: set-up with the scene load, restore after
// a lost device, shutdown, the hot-key table and the texture load size.
#include <cstdint>
#include <cstdlib>

#include <Engine/EffectManager.h>

#include "BufferManager.h"
#include "Camera.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DeviceObject.h"
#include "DeviceStateManager.h"
#include "DirectSound.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "MusicPlayer.h"
#include "RegistryHelpers.h"
#include "RenderToTexture.h"
#include "Scene.h"
#include "ScreensaverApp.h"

namespace {

// The hot-key table: key, label, help text.
struct HotKeyRow {
  int key;
  const char* label;
  const char* help;
};

const HotKeyRow kHelpKey = {0x70, "F1", "- Help"};
const HotKeyRow kFPSKey = {0x46, "F", "- Show FPS"};
const HotKeyRow kMuteKey = {0x4D, "M", "- Mute"};
const HotKeyRow kScreenshotKey = {0x50, "P", "- Take a screenshot to My Pictures"};
const HotKeyRow kSettingsKey = {0x53, "S", "- Open settings"};
const HotKeyRow kVideoKey = {0x78, "F9", "- Start/stop video recording"};

// A text that begins with a decimal integer (optional sign); false otherwise.
bool ParseDecimal(const std::string& text, long& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol stops at the first character outside the number, so "60fps" gives 60 and true. With no
  // number at all, end stays at begin and the result is false, with value set to 0.
  value = std::strtol(begin, &end, 10);
  return end != begin;
}

}  // namespace

// Rows are appended without a check for duplicates, and modifiers is ignored. Order matters:
// OnKeyDown walks the table from the front and stops at the first matching row whose callback
// returns true.
void CScreensaverApp::AddHotKey(int key, int modifiers, unsigned int message, const std::string& label,
                                const std::string& help, std::function<bool(void*)> callback, void* param) {
  (void)modifiers;
  m_HotKeys.push_back(HotKeyEntry{key, message, callback, label, help, param});
}

// Changes the size in place: with high quality off, a 1024 by 512 image is loaded as 512 by 256.
void CScreensaverApp::GetTextureLoadSize(const std::string& imageName, unsigned int& width, unsigned int& height) {
  (void)imageName;
  if (m_bHighQualityTextures) return;
  width >>= 1;
  height >>= 1;
}

// The order is fixed: settings-driven state, fonts and hot keys, then the splash target and
// LoadScene, then sound and its muting.
HRESULT CScreensaverApp::InitDeviceObjects() {
  CDebugInfo::Instance();

  m_Tuning.AddParameterLink("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                            [](float x, float y, float lineHeight) {
                              CDebugInfo::Instance()->SetTextCursor(static_cast<int>(x), static_cast<int>(y),
                                                                    static_cast<int>(lineHeight));
                            });
  m_Tuning.AddParameterLink("Debug.VectorsLength", [](float length) { SetDebugVectorsLength(length); });
  m_Tuning.AddParameterLink("Debug.TimerSpeed", [](float) {});
  m_Tuning.Get("MultipassDepthBias", -0.00001f);
  m_Tuning.AddParameterLink("MultipassDepthBias", [](float bias) { SetLightPassDepthBias(bias); });

  g_pSoundLoadingProgressHandler = this;
  Camera::MaxCameraAspect = 3.5555556f;
  m_pd3dDevice->GetViewport(&m_Viewport);
  m_fAspectRatio = ApplyMonitorAspectRatio();
  LoadFonts();
  m_pDeviceStateManager = DeviceStateManager::Instance();

  const int gammaControl = m_Settings.GetOrCreate("GammaControl").GetInt();
  // Maps the setting to a factor around 1: 0 gives 0.5, 50 gives 1.0 and 100 gives 1.5. At 50 no
  // ramp is needed; above 1 the power form is used, below 1 the scale form.
  m_fGamma = static_cast<float>(gammaControl) * 0.01f + 0.5f;
  if (gammaControl != 50) ApplyGammaRamp(m_pd3dDevice, m_fGamma, m_fGamma > 1.0f ? GammaPower : GammaScale);

  // GraphicsQuality has no row in the default table, so it exists only when a value came from
  // elsewhere. It then takes precedence over HighQualityTextures, and 2 or more means full-size
  // textures.
  if (m_Settings.Exists("GraphicsQuality", NodeValue::kInt)) {
    m_bHighQualityTextures = m_Settings.GetOrCreate("GraphicsQuality").GetInt() >= 2;
  } else {
    m_bHighQualityTextures = m_Settings.GetOrCreate("HighQualityTextures").GetInt() != 0;
  }
  // Must be set before LoadScene, with m_bHighQualityTextures already decided, or the scene's
  // textures would miss the size rule.
  ActiveTextureSizeModifier = this;

  if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) SetCursor(nullptr);
  ApplySettings();

  std::string videoRecording;
  std::vector<HotKeyRow> rows = {kHelpKey};
  if (!m_bFPSKeyDisabled) rows.push_back(kFPSKey);
  rows.push_back(kMuteKey);
  rows.push_back(kScreenshotKey);
  if (!m_bWallpaperMode) rows.push_back(kSettingsKey);
  if (ReadMakerValue("EnableVideoRecording", videoRecording) && videoRecording == "1") rows.push_back(kVideoKey);
  for (const HotKeyRow& row : rows) {
    // The key code travels to OnHotKey inside the void pointer, going through intptr_t because
    // that integer has the pointer's width. Nothing is allocated, so nothing has to be freed.
    AddHotKey(row.key, 0, WM_KEYDOWN, row.label, Translate(row.help),
              [this](void* param) { return OnHotKey(static_cast<int>(reinterpret_cast<intptr_t>(param))); },
              reinterpret_cast<void*>(static_cast<intptr_t>(row.key)));
  }

  std::string limitText;
  long limit = 0;
  // "30" sets the ceiling to 30 frames per second, while "0" or a negative number selects the
  // display's refresh rate. In wallpaper mode, or without a leading number, the ceiling stays as
  // it was.
  if (!m_bWallpaperMode && ReadMakerValue("CustomFPSLimit", limitText) && ParseDecimal(limitText, limit)) {
    if (limit > 0) {
      m_fMaxFPS = static_cast<float>(limit);
    } else if (m_fRefreshRate != 0.0f && m_fRefreshRate != 1.0f) {
      // 0 and 1 are the display's "default" rates: the framework's ceiling stays.
      m_fMaxFPS = m_fRefreshRate;
    }
  }

  if (m_bWallpaperMode && m_bWallpaperSurface) StartWallpaperServices();

  m_pSplashTexture = new CRenderToTexture();
  // Failure is not fatal: the pointer goes back to null and loading continues, so users of the
  // splash target must test it.
  if (FAILED(m_pSplashTexture->Create(m_pd3dDevice, false, m_d3dpp.BackBufferWidth, m_d3dpp.BackBufferHeight,
                                      D3DFMT_UNKNOWN, nullptr))) {
    delete m_pSplashTexture;
    m_pSplashTexture = nullptr;
  }

  LoadScene();

  if (m_bSoundPending || m_bMusicPending) {
    LogPrintf(MainLog, "Sound initialization...\n");
    InitSound();
    LogPrintf(MainLog, "Sound initialization completed\n");
  }
  if (m_bWallpaperMode) {
    if (m_bSoundActive && !IsSoundsInWallpaper()) ToggleMuteAllSounds();
    if (m_bMusicActive && !IsMusicInWallpaper() && m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
  }

  // Exists is asked first, so a missing or non-integer value counts as off.
  m_bShowFPS = !m_bFPSKeyDisabled && m_Settings.Exists("ShowFPS", NodeValue::kInt) &&
               m_Settings.GetOrCreate("ShowFPS").GetInt() != 0;
  if (m_nLoadingStep != m_nLoadingSteps) {
    // The unsigned difference is cast to int to show its sign: step 40 of 42 prints -2.
    LogPrintf(MainLog, "Loading index: %u of %u (diff. %i)\n", m_nLoadingStep, m_nLoadingSteps,
              static_cast<int>(m_nLoadingStep - m_nLoadingSteps));
  }
  DrawLoadingScreen(100000);
  return S_OK;
}

HRESULT CScreensaverApp::RestoreDeviceObjects() {
  // A Direct3D 9 reset puts sampler and render states back to their defaults, which is why
  // ApplySettings has to follow.
  if (DeviceStateManager::Instance()->ResetDevice(&m_d3dpp)) m_pGlobalTimer->Resume();
  ApplySettings();
  return S_OK;
}

HRESULT CScreensaverApp::DeleteDeviceObjects() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop();

  if (m_nFramesDrawn > 0 && m_AppClock.GetTime() > m_fFirstFrameTime) {
    const float seconds = static_cast<float>(m_pAppTimer->GetTime()) - m_fFirstFrameTime;
    LogPrintf(MainLog, "\n");
    LogPrintf(MainLog, "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n", m_nFramesDrawn / seconds, m_fLowestFPS,
              m_fHighestFPS);
    LogPrintf(MainLog, "\n");
  }
  // The registry is written only if the F key changed the flag during this run.
  if (m_bShowFPSChanged) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str(), "ShowFPS",
                       FormatString("2: %u", m_bShowFPS ? 1u : 0u), true);
  }

  LogPrintf(MainLog, "Deleting resources...\n");
  // DeleteScene runs while m_pMainScene still exists. Clearing the pointer after the delete lets
  // later tests of it, as in OnKeyDown, see that there is no scene.
  DeleteScene();
  LogPrintf(MainLog, "Delete m_pMainScene\n");
  delete m_pMainScene;
  m_pMainScene = nullptr;
  LogPrintf(MainLog, "Delete sounds\n");
  ReleaseSounds();

  // The sound start-up leaves the primary buffer's volume as it found it.
  LogPrintf(MainLog, "Releasing DirectSound\n");
  LogPrintf(MainLog, " Release g_pDSBPrimary\n");
  // Sounds go first, then the primary buffer and listener, then the DirectSound object they came
  // from. COM is closed after these releases because they are calls on COM objects.
  ReleaseAndClear(g_pDSBPrimary);
  LogPrintf(MainLog, " Release g_pDSListener\n");
  ReleaseAndClear(g_pDSListener);
  LogPrintf(MainLog, " Release g_pDS\n");
  ReleaseAndClear(g_pDS);
  CoUninitialize();

  // The splash target and the logo go with the device even when the fade or
  // the loading never ended.
  delete m_pSplashTexture;
  m_pSplashTexture = nullptr;
  ReleaseAndClear(g_pLogoTexture);

  LogPrintf(MainLog, "Releasing managers\n");
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  EffectManager::Destroy();
  // Objects still registered once the managers are gone get OnLostDevice here.
  for (CDeviceObject* object : DeviceStateManager::Instance()->m_DeviceObjects) object->OnLostDevice();
  LogPrintf(MainLog, "Deleting resources completed\n");

  if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
  m_hInstanceMutex = nullptr;
  if (m_hQuitEvent) CloseHandle(m_hQuitEvent);
  m_hQuitEvent = nullptr;
  CloseDesktopWatch();
  return S_OK;
}
