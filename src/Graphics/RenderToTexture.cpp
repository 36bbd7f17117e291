#include "RenderToTexture.h"

#include "ComHolder.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "ResourceManager.h"

#include <dxerr.h>

#include <cmath>
#include <cstring>

namespace {

const char kSourcePath[] = "src\\Graphics\\RenderToTexture";

Startup::Global<std::unique_ptr<CDepthBufferCache>> g_pDepthBufferCache;

void LogError(unsigned line) { LogPrintf(MainLog, "Error in %s, line %u\n", kSourcePath, line); }

float Log2(unsigned n) { return std::log(static_cast<float>(n)) * 1.442695f; }

bool IsPowerOfTwo(unsigned n) {
  float l = Log2(n);
  return l - std::floor(l) < 1e-6f;
}

bool HasStencil(D3DFORMAT format) {
  return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D24FS8;
}

}  // namespace

// ---- Depth-buffer cache ------------------------------------------------------

CDepthBufferCache::~CDepthBufferCache() { Clear(); }

IDirect3DSurface9* CDepthBufferCache::Find(UINT width, UINT height, D3DFORMAT format) const {
  for (const ComHolder<IDirect3DSurface9>& surface : m_Surfaces) {
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc))) continue;
    if (desc.Width == width && desc.Height == height && desc.Format == format) return surface.Get();
  }
  return nullptr;
}

void CDepthBufferCache::Add(IDirect3DSurface9* surface) {
  m_Surfaces.emplace_back();
  m_Surfaces.back().Share(surface);
}

void CDepthBufferCache::Clear() {
  m_Surfaces.clear();
}

CDepthBufferCache* GetDepthBufferCache() {
  std::unique_ptr<CDepthBufferCache>& cache = *g_pDepthBufferCache;
  if (!cache) cache.reset(new CDepthBufferCache);
  return cache.get();
}

void DestroyDepthBufferCache() {
  if (g_pDepthBufferCache.IsConstructed()) g_pDepthBufferCache->reset();
}

void AddRenderToTextureRows() {
  Startup::AddRow(
      Startup::RenderTargetDepthCache, [] { g_pDepthBufferCache.Construct(); },
      [] { g_pDepthBufferCache.Destroy(); });
}

// ---- Render target -------------------------------------------------------------

CRenderToTexture::CRenderToTexture() : m_ClearColor(0.0f, 0.0f, 0.0f, 1.0f) {
  std::memset(&m_BackBufferDesc, 0, sizeof(m_BackBufferDesc));
  std::memset(&m_SavedViewport, 0, sizeof(m_SavedViewport));
  std::memset(&m_TargetViewport, 0, sizeof(m_TargetViewport));
}

CRenderToTexture::~CRenderToTexture() {
  ReleaseSavedSurfaces();
  ReleaseTexture();
  m_pDevice.Reset();
}

void CRenderToTexture::ReleaseSavedSurfaces() {
  m_pSavedRenderTarget.Reset();
  m_pSavedDepthStencil.Reset();
}

HRESULT CRenderToTexture::Create(IDirect3DDevice9* device, bool useDepth, UINT width, UINT height,
                                 D3DFORMAT format, IDirect3DSurface9* externalDepthBuffer) {
  m_bReady = false;
  m_bCapsRead = false;
  m_bPow2Only = false;
  m_bExternalDepth = false;

  D3DCAPS9 caps;
  if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
    m_bCapsRead = true;
    m_bPow2Only = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  }

  m_bUseDepth = useDepth;
  ReleaseTexture();
  m_pDevice.Share(device);

  HRESULT hr = device->GetViewport(&m_SavedViewport);
  if (FAILED(hr)) return hr;

  ComHolder<IDirect3DSurface9> backBuffer;
  hr = device->GetRenderTarget(0, backBuffer.Out());
  if (FAILED(hr)) return hr;
  hr = backBuffer->GetDesc(&m_BackBufferDesc);
  backBuffer.Reset();
  if (FAILED(hr)) return hr;

  if (format == D3DFMT_UNKNOWN) format = m_BackBufferDesc.Format;
  m_Format = format;

  ComHolder<IDirect3DSurface9> depthStencil;
  hr = device->GetDepthStencilSurface(depthStencil.Out());
  if (FAILED(hr)) return hr;
  D3DSURFACE_DESC depthDesc;
  std::memset(&depthDesc, 0, sizeof(depthDesc));
  depthStencil->GetDesc(&depthDesc);

  m_Width = width ? width : m_BackBufferDesc.Width;
  m_Height = height ? height : m_BackBufferDesc.Height;
  hr = CreateRenderTarget();
  if (FAILED(hr)) return hr;

  if (m_bUseDepth) {
    if (externalDepthBuffer) {
      D3DSURFACE_DESC externalDesc;
      hr = externalDepthBuffer->GetDesc(&externalDesc);
      if (FAILED(hr)) return hr;
      if (externalDesc.Width == m_Width && externalDesc.Height == m_Height) {
        externalDepthBuffer->AddRef();
        m_pDepthBuffer = externalDepthBuffer;
        m_bExternalDepth = true;
        // Kept so that the shared buffer is found again after a device loss.
        m_DepthWidth = externalDesc.Width;
        m_DepthHeight = externalDesc.Height;
        m_DepthFormat = externalDesc.Format;
        LogPrintf(MainLog, " RenderToTexture: using external depth buffer  %u x %u x %s\n", m_Width, m_Height,
                  D3DFormatName(depthDesc.Format));
      }
    }
    if (!m_pDepthBuffer) {
      hr = CreateDepthBuffer(m_Width, m_Height, depthDesc.Format, &m_pDepthBuffer);
      if (FAILED(hr)) hr = CreateDepthBuffer(m_Width, m_Height, D3DFMT_D16, &m_pDepthBuffer);
      if (FAILED(hr)) {
        LogError(333);
        ReleaseAndClear(m_pTexture);
        return hr;
      }
    }
    D3DSURFACE_DESC desc;
    m_bDepthHasStencil = SUCCEEDED(m_pDepthBuffer->GetDesc(&desc)) && HasStencil(desc.Format);
  }

  depthStencil.Reset();
  m_TargetViewport.X = 0;
  m_TargetViewport.Y = 0;
  m_TargetViewport.Width = m_Width;
  m_TargetViewport.Height = m_Height;
  m_TargetViewport.MinZ = 0.0f;
  m_TargetViewport.MaxZ = 1.0f;
  m_bReady = true;
  return S_OK;
}

HRESULT CRenderToTexture::CreateRenderTarget() {
  UINT pw = NearestPowerOfTwo(m_Width);
  UINT ph = NearestPowerOfTwo(m_Height);
  if (m_bCapsRead && m_bPow2Only && (!IsPowerOfTwo(m_Width) || !IsPowerOfTwo(m_Height))) {
    m_Width = pw;
    m_Height = ph;
  }

  DeviceStateManager* manager = DeviceStateManager::Instance();
  LogPrintf(MainLog, " RenderToTexture: Creating render target %u x %u x %s... ", m_Width, m_Height,
            D3DFormatName(m_Format));
  HRESULT hr = manager->CreateRenderTargetTexture(m_Width, m_Height, m_Format, &m_pTexture);
  if (FAILED(hr)) {
    m_pTexture = nullptr;
    m_bReady = false;
    LogPrintf(MainLog, "error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
    LogError(559);
    return hr;
  }
  D3DSURFACE_DESC desc;
  m_pTexture->GetLevelDesc(0, &desc);
  LogPrintf(MainLog, "real params %u x %u\n", desc.Width, desc.Height);

  if ((desc.Width != m_Width && desc.Width != pw) || (desc.Height != m_Height && desc.Height != ph)) {
    m_Width = pw;
    m_Height = ph;
    ReleaseAndClear(m_pTexture);
    LogPrintf(MainLog, " RenderToTexture:  adjusting params to %u x %u x %s... ", m_Width, m_Height,
              D3DFormatName(m_Format));
    hr = manager->CreateRenderTargetTexture(m_Width, m_Height, m_Format, &m_pTexture);
    if (FAILED(hr)) {
      m_pTexture = nullptr;
      m_bReady = false;
      LogPrintf(MainLog, "error %x\n", static_cast<unsigned>(hr));
      LogError(583);
      return hr;
    }
    m_pTexture->GetLevelDesc(0, &desc);
    LogPrintf(MainLog, "real params %u x %u\n", m_Width, m_Height);
  }

  m_Width = desc.Width;
  m_Height = desc.Height;
  CResourceManager::Instance()->AddTexture(m_pTexture);
  return S_OK;
}

HRESULT CRenderToTexture::CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format,
                                            IDirect3DSurface9** surface) {
  LogPrintf(MainLog, " RenderToTexture:  creating depth buffer %u x %u x %s... ", width, height,
            D3DFormatName(format));
  m_DepthWidth = width;
  m_DepthHeight = height;
  m_DepthFormat = format;

  CDepthBufferCache* cache = GetDepthBufferCache();
  if (IDirect3DSurface9* cached = cache->Find(width, height, format)) {
    LogPrintf(MainLog, "found in cache\n");
    cached->AddRef();
    *surface = cached;
    return S_OK;
  }

  HRESULT hr = m_pDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, surface,
                                                    nullptr);
  if (FAILED(hr)) {
    *surface = nullptr;
    LogPrintf(MainLog, "error %x\n", static_cast<unsigned>(hr));
    return hr;
  }

  DeviceStateManager* manager = DeviceStateManager::Instance();
  DWORD bytes = width * height * BytesPerPixel(format);
  manager->m_Counters[DeviceStateManager::kTotal] += bytes;
  manager->m_Counters[DeviceStateManager::kCreatedTextures] += bytes;

  D3DSURFACE_DESC desc;
  (*surface)->GetDesc(&desc);
  LogPrintf(MainLog, "real params %u x %u\n", desc.Width, desc.Height);
  cache->Add(*surface);
  return S_OK;
}

HRESULT CRenderToTexture::BeginRender(bool clear) {
  if (!m_bReady) {
    LogError(368);
    return E_FAIL;
  }
  HRESULT hr;
  if (!m_pTexture) {
    hr = CreateRenderTarget();
    if (FAILED(hr)) return hr;
  }

  hr = m_pDevice->GetViewport(&m_SavedViewport);
  if (FAILED(hr)) {
    LogError(379);
    m_bReady = false;
    return hr;
  }
  ReleaseSavedSurfaces();
  hr = m_pDevice->GetRenderTarget(0, m_pSavedRenderTarget.Out());
  if (FAILED(hr)) {
    m_pSavedRenderTarget.Reset();
    LogError(386);
    m_bReady = false;
    return hr;
  }
  hr = m_pDevice->GetDepthStencilSurface(m_pSavedDepthStencil.Out());
  if (FAILED(hr)) {
    m_pSavedDepthStencil.Reset();
    ReleaseSavedSurfaces();
    LogError(393);
    m_bReady = false;
    return hr;
  }

  ComHolder<IDirect3DSurface9> surface;
  hr = m_pTexture->GetSurfaceLevel(0, surface.Out());
  if (FAILED(hr)) {
    ReleaseSavedSurfaces();
    m_bReady = false;
    return hr;
  }

  if (m_bUseDepth && !m_pDepthBuffer) CreateDepthBuffer(m_DepthWidth, m_DepthHeight, m_DepthFormat, &m_pDepthBuffer);

  hr = m_pDevice->SetRenderTarget(0, surface.Get());
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(m_bUseDepth ? m_pDepthBuffer : nullptr);
  surface.Reset();
  if (FAILED(hr)) {
    m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget.Get());
    m_pDevice->SetDepthStencilSurface(m_pSavedDepthStencil.Get());
    ReleaseSavedSurfaces();
    LogError(414);
    m_bReady = false;
    return hr;
  }

  hr = m_pDevice->SetViewport(&m_TargetViewport);
  if (FAILED(hr)) {
    m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget.Get());
    m_pDevice->SetDepthStencilSurface(m_pSavedDepthStencil.Get());
    m_pDevice->SetViewport(&m_SavedViewport);
    ReleaseSavedSurfaces();
    LogError(427);
    m_bReady = false;
    return hr;
  }

  if (clear) {
    DWORD flags = D3DCLEAR_TARGET;
    if (m_bUseDepth && m_pDepthBuffer && !m_bExternalDepth) flags |= D3DCLEAR_ZBUFFER;
    if (m_bUseDepth && m_pDepthBuffer && m_bDepthHasStencil) flags |= D3DCLEAR_STENCIL;
    m_pDevice->Clear(0, nullptr, flags, static_cast<D3DCOLOR>(m_ClearColor), 1.0f, 0);
  }
  return S_OK;
}

HRESULT CRenderToTexture::EndRender() {
  if (!m_bReady) return E_FAIL;
  HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget.Get());
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepthStencil.Get());
  if (FAILED(hr)) {
    LogError(454);
    m_bReady = false;
    return hr;
  }
  ReleaseSavedSurfaces();
  hr = m_pDevice->SetViewport(&m_SavedViewport);
  if (FAILED(hr)) {
    LogError(464);
    m_bReady = false;
    return hr;
  }
  return S_OK;
}

IDirect3DTexture9* CRenderToTexture::GetTexture() {
  if (!m_pTexture) CreateRenderTarget();
  return m_pTexture;
}

void CRenderToTexture::ReleaseTexture() {
  ReleaseAndClear(m_pTexture);
  ReleaseAndClear(m_pDepthBuffer);
}

void CRenderToTexture::OnLostDevice() {
  ReleaseTexture();
  if (g_pDepthBufferCache.IsConstructed() && *g_pDepthBufferCache) (*g_pDepthBufferCache)->Clear();
}

// ---- Helpers -------------------------------------------------------------------

unsigned NearestPowerOfTwo(unsigned n) {
  if (n <= 1) return 1;
  return 1u << static_cast<int>(std::floor(Log2(n) + 0.5f));
}

const char* D3DFormatName(D3DFORMAT format) {
  switch (format) {
#define FORMAT_NAME(f) \
  case f:              \
    return #f;
    FORMAT_NAME(D3DFMT_UNKNOWN)
    FORMAT_NAME(D3DFMT_R8G8B8)
    FORMAT_NAME(D3DFMT_A8R8G8B8)
    FORMAT_NAME(D3DFMT_X8R8G8B8)
    FORMAT_NAME(D3DFMT_R5G6B5)
    FORMAT_NAME(D3DFMT_X1R5G5B5)
    FORMAT_NAME(D3DFMT_A1R5G5B5)
    FORMAT_NAME(D3DFMT_A4R4G4B4)
    FORMAT_NAME(D3DFMT_R3G3B2)
    FORMAT_NAME(D3DFMT_A8)
    FORMAT_NAME(D3DFMT_A8R3G3B2)
    FORMAT_NAME(D3DFMT_X4R4G4B4)
    FORMAT_NAME(D3DFMT_A8P8)
    FORMAT_NAME(D3DFMT_P8)
    FORMAT_NAME(D3DFMT_L8)
    FORMAT_NAME(D3DFMT_A8L8)
    FORMAT_NAME(D3DFMT_A4L4)
    FORMAT_NAME(D3DFMT_V8U8)
    FORMAT_NAME(D3DFMT_L6V5U5)
    FORMAT_NAME(D3DFMT_X8L8V8U8)
    FORMAT_NAME(D3DFMT_Q8W8V8U8)
    FORMAT_NAME(D3DFMT_V16U16)
    FORMAT_NAME(D3DFMT_D16_LOCKABLE)
    FORMAT_NAME(D3DFMT_D32)
    FORMAT_NAME(D3DFMT_D15S1)
    FORMAT_NAME(D3DFMT_D24S8)
    FORMAT_NAME(D3DFMT_D24X8)
    FORMAT_NAME(D3DFMT_D24X4S4)
    FORMAT_NAME(D3DFMT_D16)
    FORMAT_NAME(D3DFMT_L16)
    FORMAT_NAME(D3DFMT_D32_LOCKABLE)
    FORMAT_NAME(D3DFMT_S8_LOCKABLE)
    FORMAT_NAME(D3DFMT_VERTEXDATA)
    FORMAT_NAME(D3DFMT_INDEX16)
    FORMAT_NAME(D3DFMT_INDEX32)
    FORMAT_NAME(D3DFMT_Q16W16V16U16)
    FORMAT_NAME(D3DFMT_R16F)
    FORMAT_NAME(D3DFMT_G16R16F)
    FORMAT_NAME(D3DFMT_A16B16G16R16F)
    FORMAT_NAME(D3DFMT_R32F)
    FORMAT_NAME(D3DFMT_G32R32F)
    FORMAT_NAME(D3DFMT_A32B32G32R32F)
    FORMAT_NAME(D3DFMT_CxV8U8)
    FORMAT_NAME(D3DFMT_MULTI2_ARGB8)
    FORMAT_NAME(D3DFMT_DXT1)
    FORMAT_NAME(D3DFMT_DXT2)
    FORMAT_NAME(D3DFMT_DXT3)
    FORMAT_NAME(D3DFMT_DXT4)
    FORMAT_NAME(D3DFMT_DXT5)
    FORMAT_NAME(D3DFMT_UYVY)
    FORMAT_NAME(D3DFMT_YUY2)
#undef FORMAT_NAME
    default:
      return "UNKNOWN FORMAT";
  }
}
