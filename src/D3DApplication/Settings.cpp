// User settings: defaults, reading, the display mode per adapter, the fixed
// device states and the overlay font.
#include "DeviceStateManager.h"
#include "Log.h"
#include "Storage.h"
#include "ScreensaverApp.h"
#include "TextureMipLevels.h"

namespace {

struct DefaultSetting {
  const char* name;
  int value;
};

// GraphicsQuality has no row here, which lets Exists tell whether a value was supplied. Adding one
// would make InitDeviceObjects ignore HighQualityTextures.
const DefaultSetting kDefaultSettings[] = {
    {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},         {"ShowFPS", 0},
    {"GammaControl", 50},          {"DisableOnMouseActivate", 1},   {"SoundsVolumePercentage", 100},
    {"MusicVolumePercentage", 100}, {"DisableSound", 0},            {"DisableMusic", 0},
    {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},           {"HighQualityTextures", 1},
};

// PCI device ids whose linear mip filtering is not used.
const DWORD kPointMipDevices[] = {0x0020, 0x0028, 0x0029, 0x002C, 0x002D, 0x00A0};

}  // namespace

// Defaults go in first and registry values over them, so a value missing there keeps its default.
// A failed load is logged and still returns S_OK. MsgProc runs this again on the reload message.
HRESULT CScreensaverApp::ReadSettings() {
  LogPrintf(MainLog, "Reading m_Settings\n");
  SetDefaultSettings();
  if (m_Settings.Exists("GraphicsQuality", NodeValue::kInt)) {
    LogPrintf(MainLog, "Autodetected graphics quality: %i\n", m_Settings.GetOrCreate("GraphicsQuality").GetInt());
  }
  if (!m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str())) {
    LogPrintf(MainLog, "Warning: Can't load m_Settings!\n");
  }
  return S_OK;
}

void CScreensaverApp::SetDefaultSettings() {
  for (const DefaultSetting& setting : kDefaultSettings) m_Settings.GetOrCreate(setting.name) = NodeValue(setting.value);
}

HRESULT CScreensaverApp::InitApplication() {
  // The settings must be read before SelectDisplayModes, which takes the display mode from them.
  ReadSettings();
  if (m_Settings.Exists("GraphicsQuality", NodeValue::kInt)) {
    LogPrintf(MainLog, "Setting graphics quality: %i\n", m_Settings.GetOrCreate("GraphicsQuality").GetInt());
  }
  m_bWindowed = false;
  if (m_bWallpaperMode) {
    LogPrintf(MainLog, "Switching to windowed mode\n");
    m_bWindowed = true;
  }
  SelectDisplayModes(m_dwAdapter);
  return S_OK;
}

void CScreensaverApp::SelectDisplayModes(DWORD adapter) {
  if (adapter >= m_dwNumAdapters) return;
  D3DAdapterInfo& info = m_Adapters[adapter];
  info.dwCurrentDevice = 0;
  auto read = [&](const char* name) {
    // The adapter's own value is looked up first, then the shared one: for adapter 1 that is
    // "ModeWidth1", then "ModeWidth".
    return m_Settings.GetWithFallback(FormatString("%s%i", name, static_cast<int>(adapter)), name).GetInt();
  };
  const int useDesktop = read("UseDesktopRes");
  D3DDISPLAYMODE mode = {static_cast<UINT>(read("ModeWidth")), static_cast<UINT>(read("ModeHeight")), 0,
                         static_cast<D3DFORMAT>(read("ModeFormat"))};
  // The desktop's mode replaces the stored one. A wallpaper takes it whatever the setting says,
  // because it runs in a window and shares the desktop's mode.
  if (useDesktop != 0 || m_bWallpaperMode) m_pD3D->GetAdapterDisplayMode(adapter, &mode);
  // Index 0 must agree with dwCurrentDevice above, or the mode would be stored for a device that
  // is not selected.
  info.devices[0].dwCurrentMode = FindModeIndex(adapter, mode);

  const char* monitorName = "";
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_Monitors[i].iAdapterOrdinal == static_cast<int>(adapter)) {
      monitorName = m_Monitors[i].strAdapterDescription;
      break;
    }
  }
  LogPrintf(MainLog, "Monitor %s:\n", monitorName);
  LogPrintf(MainLog, useDesktop != 0 ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
            mode.Width, mode.Height, D3DFormatToString(mode.Format));
  const char* formatName = D3DFormatToString(mode.Format);
  LogPrintf(MainLog, "Supported texture formats for %s:\n", formatName);
  ListTextureFormats(0, mode.Format);
  LogPrintf(MainLog, "Supported depth/stencil buffer formats for %s:\n", formatName);
  ListDepthFormats(mode.Format);
  LogPrintf(MainLog, "Supported render target texture formats for %s:\n", formatName);
  ListTextureFormats(D3DUSAGE_RENDERTARGET, mode.Format);
  LogPrintf(MainLog, "\n");
}

// Runs at set-up and again after a device reset, so fixed states belong here if they are to
// survive one.
void CScreensaverApp::ApplySettings() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  const DWORD filterCaps = m_d3dCaps.TextureFilterCaps;
  auto anisotropicAllowed = [&](DWORD cap) {
    return !(m_Settings.GetOrCreate("DisableAnisotropicFiltering").GetInt() != 0) && (filterCaps & cap);
  };
  for (DWORD sampler = 0; sampler < 8; ++sampler) {
    // Filters step down from anisotropic to linear to point by what the card reports; with none of
    // these the sampler keeps its filter. Magnification and minification are decided apart, so
    // they can differ.
    if (anisotropicAllowed(D3DPTFILTERCAPS_MAGFANISOTROPIC)) {
      states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    } else if (filterCaps & D3DPTFILTERCAPS_MAGFLINEAR) {
      states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    } else if (filterCaps & D3DPTFILTERCAPS_MAGFPOINT) {
      states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }
    if (anisotropicAllowed(D3DPTFILTERCAPS_MINFANISOTROPIC)) {
      states->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    } else if (filterCaps & D3DPTFILTERCAPS_MINFLINEAR) {
      states->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    } else if (filterCaps & D3DPTFILTERCAPS_MINFPOINT) {
      states->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    }
  }

  if (m_d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    // An adapter out of range gets id 0, which is not in the list, so linear filtering stays
    // allowed.
    const DWORD deviceId = m_dwAdapter < m_dwNumAdapters ? m_Adapters[m_dwAdapter].d3dAdapterIdentifier.DeviceId : 0;
    bool linearAllowed = true;
    // One match is enough to rule linear out: device 0x0028 gets point filtering if the card
    // reports it. Only the device id is compared, not the vendor.
    for (DWORD id : kPointMipDevices) linearAllowed = linearAllowed && deviceId != id;
    DWORD mipFilter = D3DTEXF_NONE;
    if ((filterCaps & D3DPTFILTERCAPS_MIPFLINEAR) && linearAllowed) {
      mipFilter = D3DTEXF_LINEAR;
    } else if (filterCaps & D3DPTFILTERCAPS_MIPFPOINT) {
      mipFilter = D3DTEXF_POINT;
    }
    if (mipFilter != D3DTEXF_NONE) {
      for (DWORD sampler = 0; sampler < 8; ++sampler) states->SetSamplerState(sampler, D3DSAMP_MIPFILTER, mipFilter);
    }
  }

  // Normals are brought back to unit length after the transform; otherwise scaling an object would
  // change its lighting.
  states->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  states->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  states->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  states->SetRenderState(D3DRS_ZENABLE, TRUE);
  states->SetRenderState(D3DRS_LIGHTING, TRUE);
  states->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // The result is source times alpha plus destination times one minus alpha: at alpha 0.25, a
  // quarter of the new colour over three quarters of the old.
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_CLIPPING, TRUE);
  states->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // With reference 0 the test drops pixels of alpha 0 and passes the others, so fully transparent
  // ones write no depth either.
  states->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  states->SetRenderState(D3DRS_ALPHAREF, 0);

  // The tuning value is cut to a whole number, 2.9 giving 2, and fills all four fields.
  // InitDeviceObjects gets here before LoadScene, so the value is in place when the scene loads.
  const int mipLevels = static_cast<int>(*m_Tuning.Get("MipMapNumber", 0.0f));
  g_TextureMipLevels = {mipLevels, mipLevels, mipLevels, mipLevels};
}

void CScreensaverApp::LoadFonts() {
  if (GetLanguage() == "ru") {
    m_bFontLoaded = m_OverlayFont.LoadFromResource("rusfont.fnt");
  } else {
    // Beside the program, never from the working folder; else the built-in one.
    std::string own = GetProgramFolder() + "newfont.fnt";
    m_bFontLoaded = m_OverlayFont.LoadFromFile(own.c_str()) || m_OverlayFont.LoadFromResource("newfont.fnt");
  }
  const float factor = TextSizeFactor(m_d3dsdBackBuffer.Width);
  // The 15 stands in when the font has no positive line height, which keeps the division below
  // from dividing by zero.
  const float lineHeight = m_OverlayFont.m_LineHeight > 0 ? static_cast<float>(m_OverlayFont.m_LineHeight) : 15.0f;
  m_fTextScale = m_fScaleY * 15.0f / lineHeight * factor;
  const float grey = 110.0f / 255.0f;
  m_TextColour[0] = m_TextColour[1] = m_TextColour[2] = grey;
  m_TextColour[3] = 1.0f;
  // The text only points at the font. m_OverlayFont is declared before m_OverlayText and so is
  // destroyed after it; swapping them would leave the pointer dangling during destruction.
  m_OverlayText.m_pFont = &m_OverlayFont;
}
