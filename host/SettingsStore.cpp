// The host's settings tree: defaults chosen for the machine, the stored
// values over them, the save with its error box, and the raw language value.
#include "SettingsDlg.h"

#include <cstring>

#include "AnalyticsClient.h"
#include "LanguageTable.h"
#include "RegistryHelpers.h"

// Holds the process-wide analytics client and moves the settings between the registry and the
// dialog's tree. LoadSettings first asks Direct3D for the capabilities of adapter 0, then sets
// defaults that depend on them, then reads the stored values over those defaults. SetInt and
// GetInt are the access path to the tree's numbers, while GetLanguageSetting bypasses the tree and
// reads the registry.
std::shared_ptr<GoogleAnalytics4>& HostAnalyticsClient() {
  // The holder is never deleted, so no static destructor releases the client at process exit;
  // whoever ends the process must reset it.
  static auto* client = new std::shared_ptr<GoogleAnalytics4>;
  return *client;
}

CSettingsDlg::CSettingsDlg()
    : m_dwNumAdapters(0),
      m_dwNumMonitors(0),
      m_hMonitor(nullptr),
      m_hShowBlackScreens(nullptr),
      m_hMode(nullptr),
      m_hUseDesktopRes(nullptr),
      m_hSounds(nullptr),
      m_hSoundsVolume(nullptr),
      m_hSoundsVolumeLabel(nullptr),
      m_hMusic(nullptr),
      m_hMusicVolume(nullptr),
      m_hMusicVolumeLabel(nullptr),
      m_hExitOnMouseMove(nullptr),
      m_hRunAtStartup(nullptr),
      m_hPlayMyMusic(nullptr),
      m_hEditPlaylist(nullptr),
      m_hHighQuality(nullptr),
      m_hAntialiasing(nullptr),
      m_hAntialiasingLabel(nullptr),
      m_hCameraSpeed(nullptr),
      m_hCameraSpeedLabel(nullptr),
      m_hLanguage(nullptr),
      m_SavedAntialiasingLevel(0),
      m_hIcon(nullptr) {
  std::memset(m_Adapters, 0, sizeof(m_Adapters));
  std::memset(m_Monitors, 0, sizeof(m_Monitors));
  // Zero matters when Direct3D is missing: the shader version then counts as 0 and
  // SetDefaultSettings picks low quality.
  std::memset(&m_d3dCaps, 0, sizeof(m_d3dCaps));
}

CSettingsDlg::~CSettingsDlg() = default;

void CSettingsDlg::SetInt(const char* name, int value) { m_Settings.GetOrCreate(name) = NodeValue(value); }

int CSettingsDlg::GetInt(const char* name) { return m_Settings.GetOrCreate(name).GetInt(); }

int CSettingsDlg::LoadSettings() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d) {
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
    d3d->GetAdapterIdentifier(0, 0, &m_Adapters[0].d3dAdapterIdentifier);
    d3d->Release();
  }
  // Comes after the capability query, which it evaluates, and before the load, so that values
  // missing from the registry keep their defaults.
  SetDefaultSettings();
  return m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY) ? 0 : 1;
}

void CSettingsDlg::SetDefaultSettings() {
  SetInt("EnableMultiMonitorMode", 1);
  SetInt("ShowBlackScreens", 1);
  SetInt("ShowFPS", 0);
  SetInt("GammaControl", 50);
  SetInt("DisableOnMouseActivate", 1);
  SetInt("SoundsVolumePercentage", 50);
  SetInt("MusicVolumePercentage", 50);
  SetInt("DisableSound", 0);
  SetInt("DisableMusic", 0);
  SetInt("MonitorAspectRatio", 4);
  SetInt("WidescreenMode", 0);
  SetInt("GraphicsQuality", 4);
  SetInt("UseDesktopRes", 1);
  SetInt("ModeFormat", 22);
  SetInt("CameraSpeed", 2);

  // Weak hardware: pixel shaders below 3.0 or 256 MB of video memory or less.
  const DWORD memoryMegabytes = GetVideoMemory() >> 20;
  // Joins major and minor version into one number: 3.0 becomes 30, 2.0 becomes 20.
  const DWORD pixelShader = D3DSHADER_VERSION_MAJOR(m_d3dCaps.PixelShaderVersion) * 10 +
                            D3DSHADER_VERSION_MINOR(m_d3dCaps.PixelShaderVersion);
  if (pixelShader < 30 || memoryMegabytes <= 256) SetInt("GraphicsQuality", 0);
  SetInt("GraphicsQuality", GetInt("GraphicsQuality") == 4 ? 4 : 0);
  // Level 2 is the one the dialog labels "4x".
  SetInt("AntialisingLevel", GetInt("GraphicsQuality") == 4 ? 2 : 0);
}

int CSettingsDlg::SaveSettings() {
  if (!m_Settings.SaveToRegistry(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY)) {
    const std::string text = g_LanguageTable->Translate(
        "Error writing to the system registry. Please NOTE: You need to have sufficient administrative rights to run "
        "this program successfully.");
    const std::string caption = g_LanguageTable->Translate("Error!");
    MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
  }
  return 0;
}

// Works before LoadSettings because it does not use the tree. The prefix is required: "3: de"
// gives "de", while a bare "de" gives "en".
std::string CSettingsDlg::GetLanguageSetting() {
  std::string stored;
  if (FAILED(ReadRegistryValue(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, "Language", stored, true))) return "en";
  for (const char* tag : {"de", "fr", "ru"}) {
    if (stored == std::string("3: ") + tag) return tag;
  }
  return "en";
}
