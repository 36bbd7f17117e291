// Off-screen render targets with depth-stencil surfaces shared through one
// process-wide cache, and the depth-buffer cache itself.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <vector>

#include "ComHolder.h"
#include "DeviceObject.h"
#include "StartupGlobals.h"

// Depth-stencil surfaces handed out to render targets of equal size and
// format. The cache holds one reference to each surface and gives them all
// up on device loss, so no default-pool surface outlives a reset.
class CDepthBufferCache : public CDeviceObject {
 public:
  CDepthBufferCache() = default;
  ~CDepthBufferCache() override;

  // The first surface of this size and format, or null; no reference added.
  IDirect3DSurface9* Find(UINT width, UINT height, D3DFORMAT format) const;
  // Appends the surface, taking a reference of the cache's own.
  void Add(IDirect3DSurface9* surface);
  // Releases and forgets every surface.
  void Clear();

  void OnLostDevice() override { Clear(); }

  std::vector<ComHolder<IDirect3DSurface9>> m_Surfaces;
};

// The process-wide cache, created on first use.
CDepthBufferCache* GetDepthBufferCache();
// Deletes the cache (releasing its surfaces); a later use makes a new one.
void DestroyDepthBufferCache();
// Adds the cache pointer's start-up row (empty until first use).
void AddRenderToTextureRows();

class CRenderToTexture : public CDeviceObject {
 public:
  CRenderToTexture();
  ~CRenderToTexture() override;

  // Width, height or format 0 take the back buffer's. The external depth
  // buffer may be null; it is used when its size equals the target's.
  HRESULT Create(IDirect3DDevice9* device, bool useDepth, UINT width, UINT height, D3DFORMAT format,
                 IDirect3DSurface9* externalDepthBuffer);
  // (Re)creates the texture at the stored size.
  HRESULT CreateRenderTarget();
  // A depth-stencil surface of this size and format from the cache, or a new
  // one; the caller gets one reference.
  HRESULT CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** surface);
  // Makes the texture the render target, optionally clearing it.
  HRESULT BeginRender(bool clear);
  // Restores the render target, depth-stencil surface and viewport.
  HRESULT EndRender();
  // The texture, created first when absent.
  IDirect3DTexture9* GetTexture();
  void SetClearColor(const D3DXCOLOR& color) { m_ClearColor = color; }
  // Releases the texture and the depth buffer.
  void ReleaseTexture();

  void OnLostDevice() override;

  bool m_bReady = false;
  bool m_bUseDepth = false;
  bool m_bDepthHasStencil = false;
  bool m_bCapsRead = false;
  bool m_bPow2Only = false;
  UINT m_Width = 0;
  UINT m_Height = 0;
  D3DFORMAT m_Format = D3DFMT_UNKNOWN;
  D3DSURFACE_DESC m_BackBufferDesc;
  bool m_bExternalDepth = false;
  // Raw: other code fills them by address and hands them on; ReleaseTexture
  // releases both.
  IDirect3DTexture9* m_pTexture = nullptr;
  ComHolder<IDirect3DSurface9> m_pSavedRenderTarget;
  ComHolder<IDirect3DSurface9> m_pSavedDepthStencil;
  IDirect3DSurface9* m_pDepthBuffer = nullptr;
  ComHolder<IDirect3DDevice9> m_pDevice;
  UINT m_DepthWidth = 0;
  UINT m_DepthHeight = 0;
  D3DFORMAT m_DepthFormat = D3DFMT_UNKNOWN;
  D3DVIEWPORT9 m_SavedViewport;
  D3DVIEWPORT9 m_TargetViewport;
  D3DXCOLOR m_ClearColor;

 private:
  void ReleaseSavedSurfaces();
};

// 2 raised to log2(n) rounded to the nearest integer, halves up; 1 for n <= 1.
unsigned NearestPowerOfTwo(unsigned n);
// The enumerator name of a format, or "UNKNOWN FORMAT".
const char* D3DFormatName(D3DFORMAT format);
