// The overlay wallpaper: set-up, the per-frame copy into the DirectDraw
// overlay with its RGB-to-YUV conversion, and the desktop style, picture and
// colour saved, set and restored around it.
#include "WallpaperRenderer.h"

#include <d3dx9.h>
#include <dwmapi.h>
#include <dxerr.h>

#include <cstring>
#include <vector>

#include "ComHolder.h"
#include "CrashReport.h"
#include "D3DApp.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "Storage.h"
#include "ManagedTexture.h"
#include "RegistryHelpers.h"
#include "ScreensaverApp.h"

namespace {

// Shared by the whole process and cleared by the first copy in RenderWallpaper, which puts off
// SetDesktopColor to a later copy. Nothing sets it back to true, so a second set-up gets no such
// delay.
bool g_bFirstWallpaperCopy = true;

const char kOverlayShaderName[] = "Overlay.psh";

// The saved desktop kept under the product key while the desktop is changed.
const char kStoredStyle[] = "WallpaperSavedStyle";
const char kStoredPicture[] = "WallpaperSavedPicture";
const char kStoredColor[] = "WallpaperSavedColor";

std::string StoreKey() {
  const std::string& name = GetCrashReportProductName();
  return name.empty() ? std::string() : "Software\\Vantorel\\" + name;
}

std::string CurrentDeskWallpaper() {
  char path[260] = {};
  if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(path), path, 0)) return std::string();
  return path;
}

// SPIF_UPDATEINIFILE is not passed, so the call asks for a broadcast of the change but not for a
// write to the user profile.
void SetDeskWallpaper(const std::string& path) {
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()), SPIF_SENDWININICHANGE);
}

void WriteWallpaperStyle(const std::string& style) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(style.c_str()),
                 static_cast<DWORD>(style.size()));
  RegFlushKey(key);
  RegCloseKey(key);
}

// "WallpaperStyle" as REG_SZ; false when missing or of another type.
bool ReadStyleValue(std::string& style) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char value[260] = {};
  DWORD size = sizeof(value) - 1;
  DWORD type = 0;
  const LONG result = RegQueryValueExA(key, "WallpaperStyle", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  // The registry may or may not count the terminator: "2" comes back with size 1 or 2, and strnlen
  // yields one character either way. The size passed in is one less than the zeroed buffer, so a
  // zero always follows the data.
  style.assign(value, strnlen(value, size));
  return true;
}

void LogWallpaperError(bool& logged, const char* what) {
  if (logged) return;
  LogPrintf(MainLog, "Wallpaper render error: %s\n", what);
  logged = true;
}

// The scene texture over 0, 0, width, height through the bound pixel shader.
void DrawConversionQuad(IDirect3DDevice9* device, UINT width, UINT height, IDirect3DTexture9* texture) {
  // Must match D3DFVF_XYZRHW | D3DFVF_TEX1 set below: four position floats, then one pair of
  // texture coordinates, 24 bytes in all.
  struct Vertex {
    float x, y, z, rhw, u, v;
  };
  // Direct3D 9 puts pixel centres on whole coordinates, so a shift by half a pixel lays texels
  // exactly over pixels. At width 1024 the quad runs from -0.5 to 1023.5, and pixel 0 samples the
  // middle of texel 0.
  const float r = static_cast<float>(width) - 0.5f;
  const float b = static_cast<float>(height) - 0.5f;
  const Vertex quad[6] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {r, -0.5f, 0, 1, 1, 0}, {r, b, 0, 1, 1, 1},
                          {-0.5f, -0.5f, 0, 1, 0, 0}, {r, b, 0, 1, 1, 1},     {-0.5f, b, 0, 1, 0, 1}};
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetRenderState(D3DRS_ZENABLE, FALSE);
  states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device->SetTexture(0, texture);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->SetVertexShader(nullptr);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(Vertex));
}

}  // namespace

// ---------------------------------------------------------------------------
// OverlayRenderer

OverlayRenderer::OverlayRenderer() { memset(&m_PixelFormat, 0, sizeof(m_PixelFormat)); }

// The interfaces must go before the library: their code lives in DDRAW.DLL, and a Release after
// FreeLibrary would call into unloaded code.
OverlayRenderer::~OverlayRenderer() {
  ReleaseDirectDraw();
  if (m_hDirectDraw) FreeLibrary(m_hDirectDraw);
}

void OverlayRenderer::ReleaseDirectDraw() {
  m_pBackBuffer.Reset();
  m_pOverlay.Reset();
  m_pPrimary.Reset();
  m_pDirectDraw.Reset();
  m_bInitialized = false;
}

// Stores the size first because CreateOverlay builds its surfaces from it, and sets m_bInitialized
// only once every step has succeeded.
HRESULT OverlayRenderer::InitDirectDraw(int width, int height) {
  LogPrintf(MainLog, "Initializing overlay desktop renderer.\n");
  m_nWidth = width;
  m_nHeight = height;
  m_bInitialized = false;

  if (!m_hDirectDraw) m_hDirectDraw = LoadLibraryA("DDRAW.DLL");
  if (!m_hDirectDraw) {
    LogPrintf(MainLog, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
    return E_FAIL;
  }
  auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(
      reinterpret_cast<void*>(GetProcAddress(m_hDirectDraw, "DirectDrawCreateEx")));
  if (!create) {
    LogPrintf(MainLog, "Error failed to load function DirectDrawCreateEx from dll.\n");
    return E_FAIL;
  }
  HRESULT hr = create(nullptr, reinterpret_cast<void**>(m_pDirectDraw.Out()), IID_IDirectDraw7, nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Error failed to creat IID_IDirectDraw7.\n");
    return hr;
  }
  hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
    return hr;
  }
  DDSURFACEDESC2 desc;
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  hr = m_pDirectDraw->CreateSurface(&desc, m_pPrimary.Out(), nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Failed to creat surface.\n");
    return hr;
  }
  DDPIXELFORMAT primaryFormat;
  hr = GetPixelFormat(m_pPrimary.Get(), &primaryFormat);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Failed to get pixel format from surface.\n");
    return hr;
  }
  LogPrintf(MainLog, "Direct draw initialized correctly.\n");
  hr = CreateOverlay();
  if (FAILED(hr)) return hr;
  LogPrintf(MainLog, "Overlay initialized correctly.\n");
  m_bInitialized = true;
  return hr;
}

HRESULT OverlayRenderer::CreateOverlay() {
  DDCAPS caps;
  memset(&caps, 0, sizeof(caps));
  caps.dwSize = sizeof(caps);
  HRESULT hr = m_pDirectDraw->GetCaps(&caps, nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Failed to get overlay caps.\n");
    return hr;
  }
  m_bOverlayCaps = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
  m_bStretchCaps = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
  m_bDestColorKeyCaps = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
  // All three are required: stretching because the frame is spread over the whole primary surface,
  // and destination keying because the overlay must show only where the desktop has the key
  // colour, leaving windows and icons visible.
  if (!m_bOverlayCaps || !m_bStretchCaps || !m_bDestColorKeyCaps) {
    auto text = [](bool flag) { return flag ? "true" : "false"; };
    LogPrintf(MainLog, "Bad overlay caps.\n");
    LogPrintf(MainLog, "Overlay.Enabled (%s).\n", text(m_bOverlayCaps));
    LogPrintf(MainLog, "Overlay.Stretch(%s).\n", text(m_bStretchCaps));
    LogPrintf(MainLog, "Overlay.DestCKey(%s).\n", text(m_bDestColorKeyCaps));
    return E_FAIL;
  }

  for (DWORD fourCC : {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')}) {
    DDSURFACEDESC2 desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    desc.dwHeight = static_cast<DWORD>(m_nHeight);
    desc.dwWidth = static_cast<DWORD>(m_nWidth);
    desc.dwBackBufferCount = 1;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourCC;
    // A flipping chain in video memory: frames are written to the hidden buffer and shown by a
    // flip, so a half-written frame stays off the screen.
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    if (m_pDirectDraw->CreateSurface(&desc, m_pOverlay.Out(), nullptr) != DD_OK) continue;
    DDBLTFX fill;
    memset(&fill, 0, sizeof(fill));
    fill.dwSize = sizeof(fill);
    fill.dwFillColor = 0;
    m_pOverlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
    m_PixelFormat = desc.ddpfPixelFormat;
    DDSCAPS2 backCaps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
    return m_pOverlay->GetAttachedSurface(&backCaps, m_pBackBuffer.Out());
  }
  LogPrintf(MainLog, "Error while creating overlay no overlay formats support.\n");
  LogPrintf(MainLog, "Failed to create overaly.\n");
  return E_FAIL;
}

HRESULT OverlayRenderer::GetPixelFormat(IDirectDrawSurface7* surface, DDPIXELFORMAT* format) {
  memset(format, 0, sizeof(*format));
  format->dwSize = sizeof(DDPIXELFORMAT);
  return surface->GetPixelFormat(format);
}

// Returns the first byte of the locked surface, or null with *pitch left alone. After a success
// the caller must unlock. The pitch is in bytes and can exceed two bytes per pixel.
BYTE* OverlayRenderer::Lock(IDirectDrawSurface7* surface, LONG* pitch) {
  DDSURFACEDESC2 desc;
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr))) return nullptr;
  *pitch = desc.lPitch;
  return static_cast<BYTE*>(desc.lpSurface);
}

// The null destination rectangle means the whole primary surface. Equal low and high values make
// the key a single colour, and it is remembered so that RestoreSurfaces can repeat the call.
HRESULT OverlayRenderer::ShowOverlay(DWORD colorKey) {
  RECT source = {0, 0, m_nWidth, m_nHeight};
  DDOVERLAYFX effects;
  memset(&effects, 0, sizeof(effects));
  effects.dwSize = sizeof(effects);
  effects.dckDestColorkey.dwColorSpaceLowValue = colorKey;
  effects.dckDestColorkey.dwColorSpaceHighValue = colorKey;
  m_dwColorKey = colorKey;
  return m_pOverlay->UpdateOverlay(&source, m_pPrimary.Get(), nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &effects);
}

HRESULT OverlayRenderer::RestoreSurfaces() {
  bool restored = false;
  for (IDirectDrawSurface7* surface : {m_pPrimary.Get(), m_pOverlay.Get(), m_pBackBuffer.Get()}) {
    if (surface->IsLost() != DDERR_SURFACELOST) continue;
    if (FAILED(surface->Restore())) return E_FAIL;
    restored = true;
  }
  // Restore brings back the memory, not the overlay's place on the screen, so it is shown again
  // with the last key. The result is not passed on; the return value speaks only for the surfaces.
  if (restored) ShowOverlay(m_dwColorKey);
  return S_OK;
}

// Turns each pair of neighbouring pixels, 8 bytes, into a 4-byte group of two luma values and one
// shared U and V. At width 1024 a row is 512 groups. The input must be packed at width * 4 bytes
// per row, and with an odd width the last pixel of a row is not written.
template <class PairToYuv>
HRESULT OverlayRenderer::CopyFrame(const BYTE* pixels, PairToYuv convert) {
  if (FAILED(RestoreSurfaces())) return E_FAIL;
  LONG pitch = 0;
  BYTE* target = Lock(m_pBackBuffer.Get(), &pitch);
  if (!target) return E_FAIL;
  const bool uyvy = m_PixelFormat.dwFourCC == MAKEFOURCC('U', 'Y', 'V', 'Y');
  for (int y = 0; y < m_nHeight; ++y) {
    const BYTE* source = pixels + static_cast<size_t>(y) * m_nWidth * 4;
    // Target rows are stepped by the surface's own pitch; width * 2 would slant the picture
    // wherever the driver pads its rows.
    BYTE* group = target + static_cast<size_t>(y) * pitch;
    for (int pair = 0; pair < m_nWidth / 2; ++pair, source += 8, group += 4) {
      BYTE y0, y1, u, v;
      convert(source, source + 4, y0, y1, u, v);
      if (uyvy) {
        group[0] = u, group[1] = y0, group[2] = v, group[3] = y1;
      } else {
        group[0] = y0, group[1] = u, group[2] = y1, group[3] = v;
      }
    }
  }
  // The lock has to end before the flip, which cannot exchange a locked surface. After the flip
  // m_pBackBuffer again stands for the hidden buffer, ready for the next frame.
  m_pBackBuffer->Unlock(nullptr);
  m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
  return S_OK;
}

HRESULT OverlayRenderer::PresentRgb(const BYTE* pixels) {
  // Pixel bytes B, G, R, X; 8-bit arithmetic with coefficients in 1/128.
  auto luma = [](const BYTE* p) {
    // The weights are 13, 65 and 32 (written as a shift by 2) over 128, plus 16. Black gives 16
    // and white gives 25 + 129 + 63 + 16 = 233, so the sum fits a byte.
    return static_cast<BYTE>(((13 * p[0]) >> 7) + ((65 * p[1]) >> 7) + (p[2] >> 2) + 16);
  };
  auto u = [](const BYTE* p) {
    // Centred on 128 so that greys come out near it: white gives 111 - 73 - 37 + 128 = 129. The
    // result stays between 18 and 239, so the cast loses nothing.
    return static_cast<BYTE>(((56 * p[0]) >> 7) - ((37 * p[1]) >> 7) - ((19 * p[2]) >> 7) + 128);
  };
  auto v = [](const BYTE* p) {
    return static_cast<BYTE>(((56 * p[2]) >> 7) - ((47 * p[1]) >> 7) - ((9 * p[0]) >> 7) + 128);
  };
  return CopyFrame(pixels, [&](const BYTE* p0, const BYTE* p1, BYTE& y0, BYTE& y1, BYTE& uu, BYTE& vv) {
    y0 = luma(p0);
    y1 = luma(p1);
    // The sum is formed as int, so it cannot overflow a byte before the shift. Red beside blue has
    // U of 91 and 239, and the pair shares (91 + 239) >> 1 = 165.
    uu = static_cast<BYTE>((u(p0) + u(p1)) >> 1);
    vv = static_cast<BYTE>((v(p0) + v(p1)) >> 1);
  });
}

HRESULT OverlayRenderer::PresentYuv(const BYTE* pixels) {
  // The shader wrote U, V, Y into the first three bytes of each pixel.
  return CopyFrame(pixels, [](const BYTE* p0, const BYTE* p1, BYTE& y0, BYTE& y1, BYTE& u, BYTE& v) {
    y0 = p0[2];
    y1 = p1[2];
    u = static_cast<BYTE>((p0[0] + p1[0]) >> 1);
    v = static_cast<BYTE>((p0[1] + p1[1]) >> 1);
  });
}

// The flag must agree with what RenderWallpaper drew: SetupWallpaperRenderer sets it only when the
// conversion shader exists, the condition under which frames are converted there. A mismatch would
// read colours as YUV or convert them twice.
HRESULT OverlayRenderer::Present(const void* pixels) {
  const BYTE* bytes = static_cast<const BYTE*>(pixels);
  return m_bPreconverted ? PresentYuv(bytes) : PresentRgb(bytes);
}

// ---------------------------------------------------------------------------
// RenderToDesktop

RenderToDesktop::RenderToDesktop() { m_strBackgroundPath = GetProgramFolder() + "Background.bmp"; }

// Owns the renderer through this pointer alone; m_pRenderer names the same object and must not be
// deleted as well. Nothing on the desktop is restored here.
RenderToDesktop::~RenderToDesktop() { delete m_pOverlayRenderer; }

// Has to run while the desktop is still the user's own, since RestoreWallpaperStyle writes back
// what is read here. A missing or empty style leaves m_strSavedStyle as it was.
HRESULT RenderToDesktop::SaveWallpaperStyle() {
  m_bStyleSaved = false;
  m_dwSavedColor = GetSysColor(COLOR_BACKGROUND);
  std::string style;
  if (ReadStyleValue(style) && !style.empty()) m_strSavedStyle = style;
  m_strSavedWallpaper = CurrentDeskWallpaper();
  m_bStyleSaved = true;
  return S_OK;
}

// The saved values are stored before the first change. The style is written ahead of the picture
// because setting the picture makes the shell read the style, where "2" means stretched.
HRESULT RenderToDesktop::SetWallpaperStyle() {
  StoreSavedDesktop();
  WriteWallpaperStyle("2");
  SetDeskWallpaper(m_strBackgroundPath);
  InvalidateRect(nullptr, nullptr, TRUE);
  return S_OK;
}

// Shows the overlay first and recolours the desktop only if that worked, so a failure there leaves
// the user's colour alone. m_dwKeyColor tells RestoreWallpaperStyle which colour to look for.
HRESULT RenderToDesktop::SetDesktopColor() {
  if (!m_bInitialized || !m_pRenderer) return E_FAIL;
  m_dwKeyColor = kOverlayKeyColor;
  HRESULT hr = m_pRenderer->ShowOverlay(kOverlayKeyColor);
  if (FAILED(hr)) return hr;
  if (m_bManageDesktopColor) {
    StoreSavedDesktop();
    const INT element = COLOR_BACKGROUND;
    const COLORREF color = kOverlayKeyColor;
    if (!SetSysColors(1, &element, &color)) return E_FAIL;
  }
  return S_OK;
}

// Puts back only what still matches the values set by this class, so other choices made meanwhile
// survive. With a saved style "10", a registry still at "2" returns to "10", while one changed to
// "6" is left alone.
HRESULT RenderToDesktop::RestoreWallpaperStyle() {
  if (!m_bStyleSaved) return E_FAIL;
  if (!ReadWallpaperStyle()) WriteWallpaperStyle(m_strSavedStyle);
  const std::string current = CurrentDeskWallpaper();
  if (current == m_strBackgroundPath) {
    SetDeskWallpaper(m_strSavedWallpaper);
  } else if (!ReadWallpaperStyle()) {
    SetDeskWallpaper(current);
  }
  ClearStoredDesktop();
  // A colour that no longer equals the key was set by someone else during the run and is kept.
  if (m_bManageDesktopColor && GetSysColor(COLOR_BACKGROUND) == m_dwKeyColor) {
    const INT element = COLOR_BACKGROUND;
    if (!SetSysColors(1, &element, &m_dwSavedColor)) return E_FAIL;
  }
  return S_OK;
}

// The saved values go under the product key while the desktop is changed, so
// a run that ends without restoring leaves them for the next start.
void RenderToDesktop::StoreSavedDesktop() {
  const std::string key = StoreKey();
  if (!m_bStyleSaved || key.empty()) return;
  WriteRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kStoredStyle, m_strSavedStyle, true);
  WriteRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kStoredPicture, m_strSavedWallpaper, true);
  // Written last, and RestoreStoredDesktop takes its presence as the sign that a desktop was
  // stored. The number is decimal: 0x100010 would be kept as 1048592.
  WriteRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kStoredColor, std::to_string(m_dwSavedColor), true);
}

void RenderToDesktop::ClearStoredDesktop() {
  const std::string key = StoreKey();
  if (key.empty()) return;
  for (const char* name : {kStoredStyle, kStoredPicture, kStoredColor}) {
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, true);
  }
}

// Fills a temporary object with the stored values and lets the ordinary RestoreWallpaperStyle do
// the work, including its checks for later changes and the clearing of the store.
void RenderToDesktop::RestoreStoredDesktop() {
  const std::string key = StoreKey();
  std::string color;
  if (key.empty() || FAILED(ReadRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kStoredColor, color, true))) return;
  RenderToDesktop stored;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kStoredStyle, stored.m_strSavedStyle, true);
  ReadRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kStoredPicture, stored.m_strSavedWallpaper, true);
  stored.m_dwSavedColor = static_cast<COLORREF>(strtoul(color.c_str(), nullptr, 10));
  stored.m_dwKeyColor = kOverlayKeyColor;
  stored.m_bManageDesktopColor = true;
  stored.m_bStyleSaved = true;
  LogPrintf(MainLog, "Restoring the desktop of an earlier wallpaper run\n");
  stored.RestoreWallpaperStyle();
}

// Mind the sense: false means that style "2" is in place, which RestoreWallpaperStyle takes as its
// cue to act. A missing value or one of another type counts as true.
bool ReadWallpaperStyle() {
  std::string style;
  return !(ReadStyleValue(style) && style == "2");
}

// ---------------------------------------------------------------------------
// CD3DApplication: set-up and the per-frame copy

HRESULT CD3DApplication::SetupWallpaperRenderer() {
  const UINT width = m_d3dsdBackBuffer.Width;
  const UINT height = m_d3dsdBackBuffer.Height;

  m_bWallpaperSurface = true;
  m_pWallpaperTexture.Reset(new (std::nothrow) CManagedTexture(width, height, D3DFMT_X8R8G8B8));
  if (!m_pWallpaperTexture) {
    m_bWallpaperSurface = false;
    LogPrintf(MainLog, "Failed to create render target texture: %s\n", DXGetErrorStringA(0));
    return E_FAIL;
  }
  m_pWallpaperTexture->AddRef();

  // System memory, because GetRenderTargetData copies only into such a surface. Size and format
  // must equal those of the render targets, hence the same width, height and format for all three
  // textures.
  HRESULT hr = m_pd3dDevice->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                           m_pWallpaperLockable.Out(), nullptr);
  if (FAILED(hr)) {
    m_bWallpaperSurface = false;
    LogPrintf(MainLog, "Failed to create wallpaper lockable texture: %s\n", DXGetErrorStringA(hr));
    return hr;
  }

  m_pOverlayTexture.Reset(new (std::nothrow) CManagedTexture(width, height, D3DFMT_X8R8G8B8));
  if (m_pOverlayTexture) m_pOverlayTexture->AddRef();

  delete m_pRenderToDesktop;
  m_pRenderToDesktop = new RenderToDesktop();

  // With composition on, the compositor draws the screen itself and gets in the way of an overlay
  // keyed on the primary surface, so it is switched off before the overlay is created.
  BOOL composition = FALSE;
  if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition) {
    DwmEnableComposition(DWM_EC_DISABLECOMPOSITION);
  }

  // A run that did not end cleanly left its desktop changed: put it back
  // before saving.
  RenderToDesktop::RestoreStoredDesktop();
  m_pRenderToDesktop->SaveWallpaperStyle();
  m_pRenderToDesktop->m_bInitialized = false;

  OverlayRenderer* renderer = new OverlayRenderer();
  hr = renderer->InitDirectDraw(static_cast<int>(width), static_cast<int>(height));
  if (FAILED(hr)) {
    delete renderer;
    m_pRenderToDesktop->m_bManageDesktopColor = true;
    m_bWallpaperSurface = false;
    LogPrintf(MainLog, "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  // One object under two pointers: frames go through the base class, release and deletion through
  // the concrete one. From here RenderToDesktop owns it.
  m_pRenderToDesktop->m_pRenderer = renderer;
  m_pRenderToDesktop->m_pOverlayRenderer = renderer;
  m_pRenderToDesktop->m_bInitialized = true;
  m_pRenderToDesktop->m_bManageDesktopColor = true;

  if (m_pOverlayTexture) {
    // Only the program's own folder or the built-in resource supply the
    // shader, never the working folder.
    const std::string file = GetProgramFolder() + kOverlayShaderName;
    ComHolder<ID3DXBuffer> shader;
    ComHolder<ID3DXBuffer> errors;
    hr = D3DXAssembleShaderFromFileA(file.c_str(), nullptr, nullptr, 0, shader.Out(), errors.Out());
    if (FAILED(hr)) {
      hr = D3DXAssembleShaderFromResourceA(nullptr, kOverlayShaderName, nullptr, nullptr, 0, shader.Out(),
                                           errors.Out());
      if (FAILED(hr) && errors) LogPrintf(MainLog, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    }
    // No step of the shader set-up is fatal. A failure is logged, S_OK is still returned, and
    // PresentRgb converts the frames on the CPU instead.
    if (shader) {
      if (FAILED(m_pd3dDevice->CreatePixelShader(static_cast<const DWORD*>(shader->GetBufferPointer()),
                                                 m_pOverlayShader.Out()))) {
        m_pOverlayShader.Reset();
        LogPrintf(MainLog, "Failed to create pixel shader.\n");
      }
      shader.Reset();
    } else {
      LogPrintf(MainLog, "Failed to assemble overlay shader.\n");
      if (errors) LogPrintf(MainLog, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    }
    errors.Reset();
    if (m_pOverlayShader) renderer->SetMode(true);
  }
  return S_OK;
}

// Sends the following drawing into the wallpaper texture while keeping the depth surface already
// bound; having none bound is accepted. A failure clears m_bWallpaperSurface.
HRESULT CD3DApplication::SetWallpaperRenderTarget() {
  IDirect3DTexture9* texture = m_pWallpaperTexture->GetTexture();
  ComHolder<IDirect3DSurface9> surface;
  ComHolder<IDirect3DSurface9> depth;
  HRESULT hr = texture ? texture->GetSurfaceLevel(0, surface.Out()) : E_FAIL;
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetRenderTarget(0, surface.Get());
  if (SUCCEEDED(hr) && SUCCEEDED(m_pd3dDevice->GetDepthStencilSurface(depth.Out()))) {
    hr = m_pd3dDevice->SetDepthStencilSurface(depth.Get());
  }
  depth.Reset();
  surface.Reset();
  if (FAILED(hr)) {
    m_bWallpaperSurface = false;
    LogPrintf(MainLog, "Failed to set render target: %s\n", DXGetErrorStringA(hr));
  }
  return hr;
}

// Call it after the scene's EndScene, with the wallpaper texture still the render target. The
// frame is converted by the shader if there is one, copied to system memory and handed to the
// overlay. Returns the result of Present unless another step fails.
HRESULT CD3DApplication::RenderWallpaper() {
  bool& logged = m_bWallpaperErrorLogged;
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) return LogWallpaperError(logged, "failed to test cooperative level."), hr;
  if (!m_pRenderToDesktop->m_bInitialized) {
    return LogWallpaperError(logged, "render to desktop is not initialized."), E_FAIL;
  }

  // Released in the reverse order, on every return.
  ComHolder<IDirect3DSurface9> lockable;
  ComHolder<IDirect3DSurface9> overlayTarget;
  ComHolder<IDirect3DSurface9> depth;
  ComHolder<IDirect3DSurface9> target;
  ComHolder<IDirect3DSurface9> wallpaperSurface;

  hr = m_pWallpaperLockable->GetSurfaceLevel(0, lockable.Out());
  if (FAILED(hr)) return LogWallpaperError(logged, "failed to lock wallpaper lockable texture."), hr;

  const UINT width = m_d3dsdBackBuffer.Width;
  const UINT height = m_d3dsdBackBuffer.Height;
  const bool conversion = m_pOverlayTexture && m_pOverlayShader;
  if (conversion) {
    IDirect3DTexture9* overlayTexture = m_pOverlayTexture->GetTexture();
    hr = overlayTexture ? overlayTexture->GetSurfaceLevel(0, overlayTarget.Out()) : E_FAIL;
    if (FAILED(hr)) {
      return LogWallpaperError(logged, "filed to get overlay render target surface."), hr;
    }
    hr = m_pd3dDevice->GetDepthStencilSurface(depth.Out());
    if (FAILED(hr)) return LogWallpaperError(logged, "failed to get depth stencil surface."), hr;
    hr = m_pd3dDevice->SetRenderTarget(0, overlayTarget.Get());
    if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(depth.Get());
    if (FAILED(hr)) {
      return LogWallpaperError(logged, "failed to set render target or set depth stencil surface."), hr;
    }
    DeviceStateManager* states = DeviceStateManager::Instance();
    states->PushStates();
    m_pd3dDevice->BeginScene();
    m_pd3dDevice->SetPixelShader(m_pOverlayShader.Get());
    // The scene is read from one texture and written to another because a texture cannot be
    // sampled while it is the render target.
    DrawConversionQuad(m_pd3dDevice, width, height, m_pWallpaperTexture->GetTexture());
    // Later fixed-function drawing must not run through the conversion.
    m_pd3dDevice->SetPixelShader(nullptr);
    m_pd3dDevice->EndScene();
    states->PopStates();
  }

  hr = m_pd3dDevice->GetRenderTarget(0, target.Out());
  if (FAILED(hr)) return LogWallpaperError(logged, "failed to get render target."), hr;
  hr = m_pd3dDevice->GetRenderTargetData(target.Get(), lockable.Get());
  if (FAILED(hr)) return LogWallpaperError(logged, "failed to get render target data."), hr;

  D3DLOCKED_RECT locked;
  hr = lockable->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) return LogWallpaperError(logged, "failed to lock rect."), hr;
  if (m_pRenderToDesktop->m_bInitialized && m_pRenderToDesktop->m_pRenderer) {
    const BYTE* bits = static_cast<const BYTE*>(locked.pBits);
    std::vector<BYTE> packed;
    // Drivers may pad rows. At width 1366 a row needs 5464 bytes; with a pitch of 5504, row 1
    // begins at 5504 in the locked data but must begin at 5464 for CopyFrame.
    if (locked.Pitch != static_cast<INT>(width * 4)) {
      // The renderer reads rows packed without gaps.
      packed.resize(static_cast<size_t>(width) * height * 4);
      for (UINT y = 0; y < height; ++y) memcpy(&packed[y * width * 4], bits + y * locked.Pitch, width * 4);
      bits = packed.data();
    }
    // The pointer may lead into the locked surface, so this has to come before UnlockRect.
    hr = m_pRenderToDesktop->m_pRenderer->Present(bits);
  }
  lockable->UnlockRect();

  if (!m_bDesktopColorSet) {
    // The first copy leaves the desktop as it is. The key colour, which lets the overlay show
    // through, waits for a later copy, when frames have already gone to the overlay.
    if (g_bFirstWallpaperCopy) {
      g_bFirstWallpaperCopy = false;
    } else {
      m_pRenderToDesktop->SetDesktopColor();
      m_bDesktopColorSet = true;
    }
  }

  if (conversion) {
    IDirect3DTexture9* texture = m_pWallpaperTexture->GetTexture();
    // Kept apart from hr, so a successful restore does not hide a failed Present.
    HRESULT restore = texture ? texture->GetSurfaceLevel(0, wallpaperSurface.Out()) : E_FAIL;
    if (FAILED(restore)) {
      return LogWallpaperError(logged, "failed to get wallpaper render texture surface."), restore;
    }
    restore = m_pd3dDevice->SetRenderTarget(0, wallpaperSurface.Get());
    if (SUCCEEDED(restore)) restore = m_pd3dDevice->SetDepthStencilSurface(depth.Get());
    if (FAILED(restore)) {
      return LogWallpaperError(logged, "failed to restore render target or depth stencil surface."),
             restore;
    }
  }
  return hr;
}

// The desktop is restored before the overlay goes, so the key colour is not left bare on the
// screen. Clearing m_bInitialized makes a second call do nothing and keeps RenderWallpaper off the
// released surfaces.
void CD3DApplication::UndoWallpaperOverlay() {
  if (!m_pRenderToDesktop || !m_pRenderToDesktop->m_bInitialized) return;
  m_pRenderToDesktop->RestoreWallpaperStyle();
  if (m_pRenderToDesktop->m_pOverlayRenderer) m_pRenderToDesktop->m_pOverlayRenderer->ReleaseDirectDraw();
  BOOL composition = FALSE;
  if (!(SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition)) {
    DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
  }  m_pRenderToDesktop->m_bInitialized = false;
}

// Deleting RenderToDesktop does not restore the desktop, so UndoWallpaperOverlay has to run first.
// The cleared pointer keeps a repeated call from deleting twice.
void CD3DApplication::ReleaseWallpaperRenderer() {
  m_pOverlayTexture.Reset();
  delete m_pRenderToDesktop;
  m_pRenderToDesktop = nullptr;
  m_pWallpaperTexture.Reset();
  m_pWallpaperLockable.Reset();
  m_pOverlayShader.Reset();
}
