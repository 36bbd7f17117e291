// Direct3D 9: the interfaces of the software device, their results and
// Direct3DCreate9. Methods are declared in the API's order; entry points
// the system never calls (state blocks, palettes, patches, volume textures,
// ProcessVertices) are left out.
#pragma once

#include <windows.h>
#include <d3d9types.h>
#include <d3d9caps.h>

// Callers pass this to Direct3DCreate9 so that the runtime can check which header they were built
// against.
#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
#define D3DENUM_WHQL_LEVEL 0x00000002L
#define D3DENUM_NO_DRIVERVERSION 0x00000004L

// Behaviour flags of CreateDevice
#define D3DCREATE_FPU_PRESERVE 0x00000002L
#define D3DCREATE_MULTITHREADED 0x00000004L
// A pure device gives up most state queries in exchange for less tracking, and it is combined with
// hardware vertex processing. Code that saves and restores state through the Get methods should
// not ask for it.
#define D3DCREATE_PUREDEVICE 0x00000010L
// CreateDevice expects exactly one of the software, hardware and mixed vertex processing flags;
// the other behaviour flags are added to it with OR.
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT 0x00000100L
#define D3DCREATE_ADAPTERGROUP_DEVICE 0x00000200L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX 0x00000400L
#define D3DCREATE_NOWINDOWCHANGES 0x00000800L

// Results
#define _FACD3D 0x876
// Sets the failure bit, the facility and the code in one HRESULT. D3DERR_INVALIDCALL has code 2156
// (0x86C), which gives 0x8876086C, the form seen in logs.
#define MAKE_D3DHRESULT(code) MAKE_HRESULT(1, _FACD3D, code)
// The same layout with the failure bit clear, so the value passes SUCCEEDED although it differs
// from D3D_OK.
#define MAKE_D3DSTATUS(code) MAKE_HRESULT(0, _FACD3D, code)
#define D3D_OK S_OK
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072)
#define D3DERR_UNSUPPORTEDCOLOROPERATION MAKE_D3DHRESULT(2073)
#define D3DERR_UNSUPPORTEDCOLORARG MAKE_D3DHRESULT(2074)
#define D3DERR_UNSUPPORTEDALPHAOPERATION MAKE_D3DHRESULT(2075)
#define D3DERR_UNSUPPORTEDALPHAARG MAKE_D3DHRESULT(2076)
#define D3DERR_TOOMANYOPERATIONS MAKE_D3DHRESULT(2077)
#define D3DERR_CONFLICTINGTEXTUREFILTER MAKE_D3DHRESULT(2078)
#define D3DERR_UNSUPPORTEDFACTORVALUE MAKE_D3DHRESULT(2079)
#define D3DERR_CONFLICTINGRENDERSTATE MAKE_D3DHRESULT(2081)
#define D3DERR_UNSUPPORTEDTEXTUREFILTER MAKE_D3DHRESULT(2082)
#define D3DERR_CONFLICTINGTEXTUREPALETTE MAKE_D3DHRESULT(2086)
#define D3DERR_DRIVERINTERNALERROR MAKE_D3DHRESULT(2087)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
// The two lost-device results ask for different reactions: on D3DERR_DEVICELOST the caller waits
// and tests again, on D3DERR_DEVICENOTRESET it can call Reset.
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152)
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_INVALIDDEVICE MAKE_D3DHRESULT(2155)
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)
#define D3DERR_DRIVERINVALIDCALL MAKE_D3DHRESULT(2157)
// Not a real failure: a lock or query that was told not to wait found the resource busy, and the
// caller may try again later.
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540)
// The format is usable but automatic mipmap generation is not. Its value is 0x0876086F, so a test
// for equality with D3D_OK would wrongly reject the format; use SUCCEEDED.
#define D3DOK_NOAUTOGEN MAKE_D3DSTATUS(2159)

// Interface ids
DEFINE_GUID(IID_IDirect3D9, 0x81bdcbca, 0x64d4, 0x426d, 0xae, 0x8d, 0xad, 0x01, 0x47, 0xf4, 0x27, 0x5c);
// Each id pairs with the interface of the same name. QueryInterface hands back an untyped pointer,
// so asking with one id and casting to another interface compiles but calls the wrong methods.
DEFINE_GUID(IID_IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb);
DEFINE_GUID(IID_IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7, 0x04);
DEFINE_GUID(IID_IDirect3DBaseTexture9, 0x580ca87e, 0x1d3c, 0x4d54, 0x99, 0x1d, 0xb7, 0xd3, 0xe3, 0xc2, 0x98, 0xce);
DEFINE_GUID(IID_IDirect3DTexture9, 0x85c31227, 0x3de5, 0x4f00, 0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18, 0xb5);
DEFINE_GUID(IID_IDirect3DCubeTexture9, 0xfff32f81, 0xd953, 0x473a, 0x92, 0x23, 0x93, 0xd6, 0x52, 0xab, 0xa9, 0x3f);
DEFINE_GUID(IID_IDirect3DVertexBuffer9, 0xb64bb1b5, 0xfd70, 0x4df6, 0xbf, 0x91, 0x19, 0xd0, 0xa1, 0x24, 0x55, 0xe3);
DEFINE_GUID(IID_IDirect3DIndexBuffer9, 0x7c9dd65e, 0xd3f7, 0x4529, 0xac, 0xee, 0x78, 0x58, 0x30, 0xac, 0xde, 0x35);
DEFINE_GUID(IID_IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b);
DEFINE_GUID(IID_IDirect3DSwapChain9, 0x794950f2, 0xadfc, 0x458a, 0x90, 0x5e, 0x10, 0xa1, 0x0b, 0x0b, 0x50, 0x3b);
DEFINE_GUID(IID_IDirect3DVertexDeclaration9, 0xdd13c59c, 0x36fa, 0x4098, 0xa8, 0xfb, 0xc7, 0xed, 0x39, 0xdc, 0x85, 0x46);
DEFINE_GUID(IID_IDirect3DVertexShader9, 0xefc5557e, 0x6265, 0x4613, 0x8a, 0x94, 0x43, 0x85, 0x78, 0x89, 0xeb, 0x36);
DEFINE_GUID(IID_IDirect3DPixelShader9, 0x6d3bdbdc, 0x5b02, 0x4415, 0xb8, 0x52, 0xce, 0x5e, 0x8b, 0xcc, 0xb2, 0x89);
DEFINE_GUID(IID_IDirect3DQuery9, 0xd9771460, 0xa695, 0x4f26, 0xbb, 0xd3, 0x27, 0xb8, 0x40, 0xb5, 0x41, 0xcc);

// The interfaces refer to one another in a circle: the device creates resources and resources
// return their device. These declarations let the pointer parameters compile in either direction.
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSwapChain9;
struct IDirect3DResource9;
struct IDirect3DBaseTexture9;
struct IDirect3DTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DSurface9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DQuery9;
// Used here only behind a pointer in the Present methods, so an incomplete type is enough.
struct _RGNDATA;

// Both aliases are plain pointers. Copying one does not touch the reference count; AddRef and
// Release remain the holder's job.
typedef IDirect3D9 *LPDIRECT3D9, *PDIRECT3D9;
typedef IDirect3DDevice9 *LPDIRECT3DDEVICE9, *PDIRECT3DDEVICE9;
typedef IDirect3DSwapChain9 *LPDIRECT3DSWAPCHAIN9, *PDIRECT3DSWAPCHAIN9;
typedef IDirect3DResource9 *LPDIRECT3DRESOURCE9, *PDIRECT3DRESOURCE9;
typedef IDirect3DBaseTexture9 *LPDIRECT3DBASETEXTURE9, *PDIRECT3DBASETEXTURE9;
typedef IDirect3DTexture9 *LPDIRECT3DTEXTURE9, *PDIRECT3DTEXTURE9;
typedef IDirect3DCubeTexture9 *LPDIRECT3DCUBETEXTURE9, *PDIRECT3DCUBETEXTURE9;
typedef IDirect3DSurface9 *LPDIRECT3DSURFACE9, *PDIRECT3DSURFACE9;
typedef IDirect3DVertexBuffer9 *LPDIRECT3DVERTEXBUFFER9, *PDIRECT3DVERTEXBUFFER9;
typedef IDirect3DIndexBuffer9 *LPDIRECT3DINDEXBUFFER9, *PDIRECT3DINDEXBUFFER9;
typedef IDirect3DVertexDeclaration9 *LPDIRECT3DVERTEXDECLARATION9, *PDIRECT3DVERTEXDECLARATION9;
typedef IDirect3DVertexShader9 *LPDIRECT3DVERTEXSHADER9, *PDIRECT3DVERTEXSHADER9;
typedef IDirect3DPixelShader9 *LPDIRECT3DPIXELSHADER9, *PDIRECT3DPIXELSHADER9;
typedef IDirect3DQuery9 *LPDIRECT3DQUERY9, *PDIRECT3DQUERY9;

// Calls go through table slots numbered by declaration order, after the three of IUnknown.
// Inserting, removing or moving a method here shifts the later slots, so implementers and callers
// must be rebuilt together. The same holds for every interface below.
struct IDirect3D9 : public IUnknown {
  // Adapter arguments run from 0 to this count minus one, with D3DADAPTER_DEFAULT as the first.
  virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags,
                                                         D3DADAPTER_IDENTIFIER9* pIdentifier) = 0;
  // The count is per format and bounds the Mode argument of EnumAdapterModes for that same format:
  // a count of 3 allows modes 0, 1 and 2.
  virtual UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                                                     D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                                    D3DFORMAT BackBufferFormat, BOOL bWindowed) = 0;
  // The answer holds for one combination of usage and resource type. A format that can be sampled
  // as a texture may still be refused as a render target, so each intended use needs its own
  // query.
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                      DWORD Usage, D3DRESOURCETYPE RType,
                                                      D3DFORMAT CheckFormat) = 0;
  // pQualityLevels receives a count, while the creation calls take an index: a result of 4 allows
  // quality 0 to 3.
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType,
                                                               D3DFORMAT SurfaceFormat, BOOL Windowed,
                                                               D3DMULTISAMPLE_TYPE MultiSampleType,
                                                               DWORD* pQualityLevels) = 0;
  // Two formats that are each supported may still not work together, so the depth format is
  // checked against the render target format it will be bound with.
  virtual HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType,
                                                           D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat,
                                                           D3DFORMAT DepthStencilFormat) = 0;
  // The direction matters: support for source to target says nothing about the way back.
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType,
                                                                D3DFORMAT SourceFormat,
                                                                D3DFORMAT TargetFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) = 0;
  virtual HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) = 0;
  // pPresentationParameters is read and written: back buffer fields left at zero can be filled in
  // from the window, so read sizes from the struct after the call. The caller owns one reference
  // on the returned device.
  virtual HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                                 DWORD BehaviorFlags,
                                                 D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                 IDirect3DDevice9** ppReturnedDeviceInterface) = 0;
};

// Common base of textures, surfaces and buffers. Shaders, declarations, queries and swap chains
// derive straight from IUnknown here, so they have no private data or priority.
struct IDirect3DResource9 : public IUnknown {
  // Like other COM getters, this adds a reference to the device it returns; a caller that forgets
  // to release it keeps the device alive.
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData,
                                                   DWORD Flags) = 0;
  // pSizeOfData carries the buffer size in and the data size out. A null pData asks for the size
  // alone, a short buffer gives D3DERR_MOREDATA and an unknown id gives D3DERR_NOTFOUND.
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID refguid) = 0;
  // Returns the previous priority, not a result code, so it must not be tested with FAILED.
  // Priorities matter for managed resources.
  virtual DWORD STDMETHODCALLTYPE SetPriority(DWORD PriorityNew) = 0;
  virtual DWORD STDMETHODCALLTYPE GetPriority() = 0;
  virtual void STDMETHODCALLTYPE PreLoad() = 0;
  virtual D3DRESOURCETYPE STDMETHODCALLTYPE GetType() = 0;
};

struct IDirect3DBaseTexture9 : public IDirect3DResource9 {
  // Sets the most detailed level that may be used and returns the old setting. Larger numbers are
  // coarser: LOD 2 on a 256-texel-wide texture limits it to the 64-texel level.
  virtual DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) = 0;
  virtual DWORD STDMETHODCALLTYPE GetLOD() = 0;
  // For a texture with automatically generated mipmaps this reports 1, because the sublevels are
  // not open to the application.
  virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) = 0;
  virtual D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() = 0;
  virtual void STDMETHODCALLTYPE GenerateMipSubLevels() = 0;
};

// Each level halves the one before it, with a minimum of one texel per side: a 256x64 texture is
// 32x8 at level 3 and 2x1 at level 7.
struct IDirect3DTexture9 : public IDirect3DBaseTexture9 {
  virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
  // The surface is a view of the level's own storage, not a copy, so writes through it change the
  // texture. It comes with a reference that the caller releases.
  virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
  // Step between rows by the returned Pitch, which can be larger than width times texel size. A
  // null pRect locks the whole level, and the pointer is valid only until UnlockRect for the same
  // level.
  virtual HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                             DWORD Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) = 0;
  // Dirty regions decide what UpdateTexture copies from a system-memory texture; a null rectangle
  // marks everything.
  virtual HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT* pDirtyRect) = 0;
};

struct IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
  virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
  // A face and a level together name one surface. A cube with 5 levels therefore has 30 of them,
  // each locked and unlocked separately.
  virtual HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                                      IDirect3DSurface9** ppCubeMapSurface) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                             const RECT* pRect, DWORD Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) = 0;
};

struct IDirect3DSurface9 : public IDirect3DResource9 {
  // What contains a surface depends on its origin: a texture for a mip level, a swap chain for a
  // back buffer, otherwise the device. The call fails if the container does not support riid, and
  // on success it adds a reference.
  virtual HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;
  // The surface counts as locked while the device context is out. Hand the same HDC to ReleaseDC
  // before drawing with the surface or locking it.
  virtual HRESULT STDMETHODCALLTYPE GetDC(HDC* phdc) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) = 0;
};

struct IDirect3DVertexBuffer9 : public IDirect3DResource9 {
  // Offset and size are in bytes, and zero for both locks the whole buffer. The discard and
  // no-overwrite flags are meant for buffers created with dynamic usage.
  virtual HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;
};

struct IDirect3DIndexBuffer9 : public IDirect3DResource9 {
  // Offsets are bytes here too, unlike the startIndex of a draw call: index 100 of a 16-bit buffer
  // starts at byte 200.
  virtual HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC* pDesc) = 0;
};

struct IDirect3DSwapChain9 : public IUnknown {
  // Has a dwFlags parameter that the device's own Present lacks, so callers needing flags such as
  // do-not-wait must go through the swap chain.
  virtual HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect,
                                            HWND hDestWindowOverride, const struct _RGNDATA* pDirtyRegion,
                                            DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9* pDestSurface) = 0;
  // Adds a reference to the back buffer. It must be released before the device is reset, or Reset
  // fails.
  virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                                  IDirect3DSurface9** ppBackBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
};

struct IDirect3DVertexDeclaration9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
  // With a null pElement only the element count is returned, so callers ask twice: once to size
  // the array, once to fill it. The count includes the end marker.
  virtual HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) = 0;
};

struct IDirect3DVertexShader9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
  // pSizeOfData is in bytes, although CreateVertexShader takes DWORD tokens. Passing null for
  // pData returns the size to allocate.
  virtual HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) = 0;
};

struct IDirect3DPixelShader9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) = 0;
};

struct IDirect3DQuery9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual D3DQUERYTYPE STDMETHODCALLTYPE GetType() = 0;
  virtual DWORD STDMETHODCALLTYPE GetDataSize() = 0;
  // Queries that measure a span are issued with a begin and then an end flag, with the draws
  // between; event-like queries take only the end.
  virtual HRESULT STDMETHODCALLTYPE Issue(DWORD dwIssueFlags) = 0;
  // Returns S_FALSE while the result is pending. That value passes SUCCEEDED, so polling code must
  // compare with S_OK before it reads pData.
  virtual HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) = 0;
};

// Holds the current pipeline state: the Set methods bind targets, shaders, constants and streams,
// and a draw call uses whatever is bound at that moment. Bindings persist between draws, so code
// that changes one must restore it or rely on the next user to set its own. Objects returned
// through the Create and Get methods carry a reference for the caller.
struct IDirect3DDevice9 : public IUnknown {
  // Polled after a lost device to decide between waiting and calling Reset; see the two
  // D3DERR_DEVICE results above.
  virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;
  virtual UINT STDMETHODCALLTYPE GetAvailableTextureMem() = 0;
  virtual HRESULT STDMETHODCALLTYPE EvictManagedResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                        IDirect3DSurface9* pCursorBitmap) = 0;
  virtual void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) = 0;
  // Returns whether the cursor was visible before, so a caller can restore the earlier setting.
  virtual BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                              IDirect3DSwapChain9** pSwapChain) = 0;
  // Index 0 is the chain made with the device; chains from CreateAdditionalSwapChain are not
  // reached by index but through the pointer that call returned.
  virtual HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) = 0;
  virtual UINT STDMETHODCALLTYPE GetNumberOfSwapChains() = 0;
  // Resources in the default pool, additional swap chains and references to back buffers must be
  // released first, or the call fails. Success puts device state back to its defaults, so bindings
  // have to be made again. The parameters are written back as in CreateDevice.
  virtual HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
  // Belongs after EndScene. With the discard swap effect the back buffer's contents are undefined
  // afterwards, so the next frame must redraw all of it.
  virtual HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect,
                                            HWND hDestWindowOverride, const struct _RGNDATA* pDirtyRegion) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                                  IDirect3DSurface9** ppBackBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) = 0;
  virtual void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) = 0;
  virtual void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) = 0;
  // Levels of 0 asks for the full chain down to 1x1: 256x64 gives 9 levels. Pool decides whether
  // the texture survives Reset: managed ones do, default ones must be recreated.
  virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                                  D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                                  HANDLE* pSharedHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                      D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                                      HANDLE* pSharedHandle) = 0;
  // Length is in bytes. FVF may be 0 when the layout comes from a vertex declaration instead.
  virtual HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                       IDirect3DVertexBuffer9** ppVertexBuffer,
                                                       HANDLE* pSharedHandle) = 0;
  // Length is in bytes, not indices: 300 indices need 600 bytes in the 16-bit format and 1200 in
  // the 32-bit one.
  virtual HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                      IDirect3DIndexBuffer9** ppIndexBuffer,
                                                      HANDLE* pSharedHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                       D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                       BOOL Lockable, IDirect3DSurface9** ppSurface,
                                                       HANDLE* pSharedHandle) = 0;
  // Discard set to TRUE lets the depth contents be lost once another depth surface is bound, so
  // leave it FALSE if the depth is needed again after a switch.
  virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                              D3DMULTISAMPLE_TYPE MultiSample,
                                                              DWORD MultisampleQuality, BOOL Discard,
                                                              IDirect3DSurface9** ppSurface,
                                                              HANDLE* pSharedHandle) = 0;
  // Copies from system memory to the default pool without scaling or converting, so both surfaces
  // need the same format.
  virtual HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                                  IDirect3DSurface9* pDestinationSurface,
                                                  const POINT* pDestPoint) = 0;
  // Uploads only the source's dirty regions, which is why a system-memory texture changed without
  // being marked would not arrive in full.
  virtual HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                                  IDirect3DBaseTexture9* pDestinationTexture) = 0;
  // Reads back to a system-memory surface of the same size and format. The copy has to wait for
  // pending rendering to the target.
  virtual HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                        IDirect3DSurface9* pDestSurface) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) = 0;
  // The copy that can scale: differing rectangle sizes stretch with the given filter, and null
  // rectangles mean whole surfaces. Both surfaces live in the default pool.
  virtual HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                                IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                                D3DTEXTUREFILTERTYPE Filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                                HANDLE* pSharedHandle) = 0;
  // Binding target 0 also resets the viewport to the full size of the new target, so SetViewport
  // must come after this call. Target 0 cannot be null; higher indices accept null to unbind.
  virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) = 0;
  // Adds a reference, so a save-and-restore pair needs a Release after the restore. An index with
  // nothing bound gives D3DERR_NOTFOUND.
  virtual HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex,
                                                    IDirect3DSurface9** ppRenderTarget) = 0;
  // Null unbinds the depth buffer. The bound surface must be at least as large as the render
  // target and share its multisampling.
  virtual HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) = 0;
  // Draw calls go between this and EndScene; the pairs do not nest.
  virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
  // A Count of 0 with null pRects clears the whole viewport, not the whole target, so a reduced
  // viewport also limits the clear. Asking for depth or stencil that the bound surface lacks makes
  // the call fail.
  virtual HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                          DWORD Stencil) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) = 0;
  // The given matrix goes on the left of the current one. With row vectors it therefore acts
  // before the transform that was already set.
  virtual HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) = 0;
  virtual HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) = 0;
  // pPlane points to four coefficients a, b, c, d; points where ax + by + cz + dw is at least zero
  // are kept. A plane has no effect until its bit is set in the clip-plane render state.
  virtual HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) = 0;
  // States that hold a float take its bit pattern, not a converted number: 1.0f is passed as
  // 0x3F800000, while a cast to DWORD would pass 1.
  virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) = 0;
  // The device keeps a reference while the texture is bound, so the caller may release its own.
  // Binding null lets go of it, which matters before Reset and before rendering into that texture.
  virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                         DWORD* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                         DWORD Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) = 0;
  // Filtering and addressing belong to the sampler, apart from the blending set by
  // SetTextureStageState, and they stay in place when the bound texture changes.
  virtual HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) = 0;
  // Checks the current stage and sampler settings as a combination and is the source of the
  // unsupported-operation and conflicting-state results above.
  virtual HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) = 0;
  // The rectangle is stored regardless, but it clips only while the scissor-test render state is
  // on.
  virtual HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) = 0;
  virtual BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() = 0;
  // Counts primitives, not vertices: 10 triangles read 30 vertices as a list but 12 as a strip.
  virtual HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                                  UINT PrimitiveCount) = 0;
  // BaseVertexIndex is added to every index read: with a base of 100, index 5 fetches vertex 105.
  // MinVertexIndex and NumVertices describe the index range before that addition, and startIndex
  // counts indices, not bytes.
  virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                         UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                         UINT primCount) = 0;
  // Vertices come from caller memory, which can be reused once the call returns. Stream 0 is left
  // unbound afterwards, so a later buffered draw must call SetStreamSource again.
  virtual HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                                    const void* pVertexStreamZeroData,
                                                    UINT VertexStreamZeroStride) = 0;
  // Clears the index buffer binding as well as stream 0, so SetIndices is also needed before the
  // next buffered draw.
  virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                           UINT NumVertices, UINT PrimitiveCount,
                                                           const void* pIndexData, D3DFORMAT IndexDataFormat,
                                                           const void* pVertexStreamZeroData,
                                                           UINT VertexStreamZeroStride) = 0;
  // No length is passed: the array must finish with the end marker, or reading runs past it.
  virtual HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                            IDirect3DVertexDeclaration9** ppDecl) = 0;
  // The declaration and the FVF code are two ways to set one vertex layout, so the latest of this
  // and SetFVF wins.
  virtual HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction,
                                                       IDirect3DVertexShader9** ppShader) = 0;
  // Null returns vertex work to the fixed-function pipeline, which then uses the matrices from
  // SetTransform.
  virtual HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) = 0;
  // The count is in registers of four floats: a 4x4 matrix is a count of 4 and reads 16 floats.
  // Passing 16 would read 64.
  virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                             UINT Vector4fCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                             UINT Vector4fCount) = 0;
  // Integer constants have their own register numbering, so writing i0 leaves c0 alone. Each
  // register takes four ints.
  virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                             UINT Vector4iCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                             UINT Vector4iCount) = 0;
  // Here one register is a single BOOL, so the count equals the number of array elements, unlike
  // the float and integer versions.
  virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                             UINT BoolCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                             UINT BoolCount) = 0;
  // OffsetInBytes and Stride are both in bytes, and Stride must match the layout of the bound
  // declaration. The device holds a reference on the buffer while it is bound.
  virtual HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                                    UINT OffsetInBytes, UINT Stride) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                                    UINT* pOffsetInBytes, UINT* pStride) = 0;
  // Used for instancing, with an instance count on the indexed stream and a step rate on the
  // per-instance one. The setting persists, so it must go back to 1 before ordinary draws.
  virtual HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) = 0;
  // The token stream carries its own end, so there is no size argument. The device keeps its own
  // copy, and pFunction can be freed after the call.
  virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) = 0;
  // Pixel constants are separate from vertex constants: a value needed by both shaders has to be
  // set through both methods.
  virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                            UINT Vector4fCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                            UINT Vector4fCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                            UINT Vector4iCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                            UINT Vector4iCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                            UINT BoolCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                            UINT BoolCount) = 0;
  // A null ppQuery only tests whether the query type is supported, without creating an object.
  virtual HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) = 0;
};

// The entry point to everything above: the returned object enumerates adapters and creates the
// device. It reports failure with null rather than an HRESULT, and the caller owns one reference.
extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion);

// Performance events for graphics debuggers; the software device records them.
int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName);
// Closes the most recent BeginEvent, so each begin needs one matching end, on early returns too.
// Both return a nesting level, negative on error, not an HRESULT.
int WINAPI D3DPERF_EndEvent();
void WINAPI D3DPERF_SetMarker(D3DCOLOR col, LPCWSTR wszName);
DWORD WINAPI D3DPERF_GetStatus();
// L"..." literals are 32-bit wide characters here.
int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, const wchar_t* wszName);
// An overload rather than a conversion, because wchar_t and the WCHAR behind LPCWSTR are distinct
// types here; without it a wide literal would not compile as an argument.
void WINAPI D3DPERF_SetMarker(D3DCOLOR col, const wchar_t* wszName);
