// Objects of the software Direct3D 9 device, shared by its source files.
//
// Lifetime: every object counts external references (AddRef/Release, the
// value Release returns) and internal ones (the device's bindings, a
// resource's hold on its device). An object dies when both reach zero.
// Objects that are part of another (texture levels, the implicit swap
// chain's back buffers, the automatic depth buffer) forward their counts
// to that owner.
//
// Surface memory: rows of `pitch` bytes, top row first; DXT formats are
// stored as rows of 4 x 4 blocks. Depth formats hold the depth as an
// unsigned integer of depthBits in the high bits and the stencil in the low
// bits (DepthLayoutOf).
#pragma once

#include <d3d9.h>
#include <platform/d3d9_testing.h>
#include <platform/display.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Rasterizer.h"
#include "ShaderProgram.h"

namespace d3d9sw {

class Device;
class Direct3D;

// ---- Formats ---------------------------------------------------------------

bool IsBlockFormat(D3DFORMAT format);
bool IsDepthStencilFormat(D3DFORMAT format);
bool IsTextureFormat(D3DFORMAT format);       // sampleable texture formats
bool IsRenderTargetFormat(D3DFORMAT format);  // formats the rasteriser draws into
bool IsDisplayFormat(D3DFORMAT format);
bool IsBackBufferFormat(D3DFORMAT format);
// Bits of one pixel (DXT: of a block divided by 16).
UINT PixelBits(D3DFORMAT format);
// Bytes of one row (of blocks), rounded up to 4 bytes, and the row count.
UINT RowPitch(D3DFORMAT format, UINT width);
UINT RowCount(D3DFORMAT format, UINT height);

struct DepthLayout {
  UINT bytes = 0;        // per pixel
  UINT depthBits = 0;    // unsigned integer depth (D32F not offered)
  UINT depthShift = 0;   // position of the depth bits
  UINT stencilBits = 0;  // stencil in the low bits
};
bool DepthLayoutOf(D3DFORMAT format, DepthLayout* layout);

// ---- Lifetime --------------------------------------------------------------

class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  ULONG AddExternal();
  ULONG ReleaseExternal();
  void AddInternal();
  void ReleaseInternal();
  ULONG ExternalRefs() const { return external_; }
  // Makes this object part of `owner`: counts go to the owner from now on
  // (own external count kept for inspection only).
  void SetOwner(Lifetime* owner);

 protected:
  virtual ~Lifetime() = default;
  // Called when the external count reaches zero (the device unbinds).
  virtual void OnLastExternalRelease() {}

 private:
  void DeleteIfUnused();
  Lifetime* owner_ = nullptr;
  std::atomic<ULONG> external_{1};
  std::atomic<ULONG> internal_{0};
};

#define D3D9SW_LIFETIME_METHODS                                       \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddExternal(); } \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseExternal(); }

// QueryInterface over a list of (IID, interface pointer) pairs.
struct InterfaceEntry {
  const IID* iid;
  IUnknown* object;
};
HRESULT QueryFrom(REFIID riid, void** out, std::initializer_list<InterfaceEntry> entries);

// An object created by a device. Resources of D3DPOOL_DEFAULT and
// additional swap chains are tracked for Reset.
class DeviceChild : public Lifetime {
 public:
  // holdsDevice: keeps the device alive (everything but the device's own
  // swap chains and depth buffer).
  DeviceChild(Device* device, D3DPOOL pool, bool blocksReset, bool holdsDevice = true);
  ~DeviceChild() override;
  Device* device() const { return device_; }
  D3DPOOL pool() const { return pool_; }
  bool BlocksReset() const { return blocksReset_ && ExternalRefs() > 0; }
  HRESULT GetDeviceInterface(IDirect3DDevice9** ppDevice);
  UINT64 bytes = 0;  // memory counted against the adapter (DEFAULT pool)

 private:
  Device* device_;
  D3DPOOL pool_;
  bool blocksReset_;
  bool holdsDevice_;
};

// The parts of IDirect3DResource9 every resource shares.
template <class I>
class Resource : public I, public DeviceChild {
 public:
  Resource(Device* device, D3DPOOL pool, D3DRESOURCETYPE type, bool blocksReset, bool holdsDevice = true)
      : DeviceChild(device, pool, blocksReset, holdsDevice), type_(type) {}
  D3D9SW_LIFETIME_METHODS
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return GetDeviceInterface(ppDevice); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void* data, DWORD* size) override;
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID guid) override;
  DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override {
    DWORD old = priority_;
    priority_ = priority;
    return old;
  }
  DWORD STDMETHODCALLTYPE GetPriority() override { return priority_; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return type_; }

 private:
  D3DRESOURCETYPE type_;
  DWORD priority_ = 0;
  std::map<std::vector<BYTE>, std::vector<BYTE>> privateData_;
};

// ---- Resources ---------------------------------------------------------------

class Surface : public Resource<IDirect3DSurface9> {
 public:
  // A surface of its own (blocksReset for DEFAULT pool) or, with a
  // container, part of a texture or swap chain.
  Surface(Device* device, const D3DSURFACE_DESC& desc, bool lockable, IUnknown* container,
          Lifetime* owner);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) override;
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect() override;
  HRESULT STDMETHODCALLTYPE GetDC(HDC* phdc) override;
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) override;

  const D3DSURFACE_DESC& desc() const { return desc_; }
  BYTE* bits() { return memory_.data(); }
  UINT pitch() const { return pitch_; }
  RasterSurface AsRaster();
  bool locked() const { return locked_; }
  // Lock without the rules of the API (device-internal copies).
  BYTE* Row(UINT y) { return memory_.data() + static_cast<size_t>(y) * pitch_; }

 private:
  D3DSURFACE_DESC desc_;
  bool lockable_;
  IUnknown* container_;
  UINT pitch_;
  std::vector<BYTE> memory_;
  bool locked_ = false;
};

class Texture : public Resource<IDirect3DTexture9> {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~Texture() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override;
  DWORD STDMETHODCALLTYPE GetLOD() override { return lod_; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type) override;
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return autoGenFilter_; }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
  HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                     DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return D3D_OK; }

  Surface* Level(UINT level) { return level < levels_.size() ? levels_[level] : nullptr; }
  UINT LevelCount() const { return static_cast<UINT>(levels_.size()); }
  DWORD usage() const { return usage_; }

 private:
  std::vector<Surface*> levels_;
  DWORD usage_;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autoGenFilter_ = D3DTEXF_LINEAR;
};

class CubeTexture : public Resource<IDirect3DCubeTexture9> {
 public:
  CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~CubeTexture() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override;
  DWORD STDMETHODCALLTYPE GetLOD() override { return lod_; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return levelCount_; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type) override;
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return autoGenFilter_; }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT Level,
                                              IDirect3DSurface9** ppCubeMapSurface) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                     const RECT* pRect, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT Level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }

  Surface* Face(UINT face, UINT level) {
    return face < 6 && level < levelCount_ ? faces_[face * levelCount_ + level] : nullptr;
  }
  DWORD usage() const { return usage_; }

 private:
  std::vector<Surface*> faces_;  // face-major
  UINT levelCount_;
  DWORD usage_;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autoGenFilter_ = D3DTEXF_LINEAR;
};

// Vertex and index buffers share their memory handling.
class Buffer {
 public:
  Buffer(UINT size) : memory_(size) {}
  HRESULT Lock(Device* device, UINT offset, UINT size, void** data, DWORD flags);
  HRESULT Unlock();
  const BYTE* data() const { return memory_.data(); }
  UINT size() const { return static_cast<UINT>(memory_.size()); }

 private:
  std::vector<BYTE> memory_;
  UINT lockCount_ = 0;
};

class VertexBuffer : public Resource<IDirect3DVertexBuffer9>, public Buffer {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return Buffer::Lock(device(), offset, size, data, flags);
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return Buffer::Unlock(); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

 private:
  D3DVERTEXBUFFER_DESC desc_;
};

class IndexBuffer : public Resource<IDirect3DIndexBuffer9>, public Buffer {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return Buffer::Lock(device(), offset, size, data, flags);
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return Buffer::Unlock(); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
  D3DFORMAT format() const { return desc_.Format; }

 private:
  D3DINDEXBUFFER_DESC desc_;
};

class VertexDeclaration : public IDirect3DVertexDeclaration9, public DeviceChild {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  D3D9SW_LIFETIME_METHODS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return GetDeviceInterface(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
  // The elements, end marker included.
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;
};

template <class I>
class Shader : public I, public DeviceChild {
 public:
  Shader(Device* device, std::vector<DWORD> code, raster::ShaderProgram program)
      : DeviceChild(device, D3DPOOL_DEFAULT, false), code_(std::move(code)), program_(std::move(program)) {}
  D3D9SW_LIFETIME_METHODS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return GetDeviceInterface(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) override;
  const std::vector<DWORD>& code() const { return code_; }
  const raster::ShaderProgram& program() const { return program_; }
  // Streams without instructions (text blobs waiting for a compiler, bare
  // version tokens) are kept for the draw log and not run.
  bool Runnable() const { return !program_.textOnly && !program_.code.empty(); }

 private:
  std::vector<DWORD> code_;
  raster::ShaderProgram program_;
};
typedef Shader<IDirect3DVertexShader9> VertexShader;
typedef Shader<IDirect3DPixelShader9> PixelShader;

class Query : public IDirect3DQuery9, public DeviceChild {
 public:
  Query(Device* device, D3DQUERYTYPE type);
  ~Query() override;
  D3D9SW_LIFETIME_METHODS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return GetDeviceInterface(ppDevice); }
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return type_; }
  DWORD STDMETHODCALLTYPE GetDataSize() override;
  HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD flags) override;

 private:
  D3DQUERYTYPE type_;
  enum class State { Created, Building, Issued } state_ = State::Created;
  DWORD counter_ = 0;
};

// ---- Swap chains -------------------------------------------------------------

class SwapChain : public IDirect3DSwapChain9, public DeviceChild {
 public:
  // An implicit swap chain (part of the device, head `adapter`) or an
  // additional one.
  SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params, UINT adapter, bool implicit);
  ~SwapChain() override;
  D3D9SW_LIFETIME_METHODS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                    const struct _RGNDATA* pDirtyRegion, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9** ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return GetDeviceInterface(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

  Surface* BackBuffer(UINT index) { return index < backBuffers_.size() ? backBuffers_[index] : nullptr; }
  const D3DPRESENT_PARAMETERS& params() const { return params_; }
  UINT adapter() const { return adapter_; }
  // The back buffers hold references of their own from outside.
  bool BackBuffersReferenced() const;

 private:
  D3DPRESENT_PARAMETERS params_;
  UINT adapter_;
  std::vector<Surface*> backBuffers_;
};

// ---- Screens -----------------------------------------------------------------

// The adapter's screen: current display mode and picture (X8R8G8B8).
struct Screen {
  D3DDISPLAYMODE mode{};
  std::vector<DWORD> pixels;
};
// The screen of an adapter, created with its desktop mode on first use.
Screen& ScreenOf(UINT adapter);
void SetScreenMode(UINT adapter, const D3DDISPLAYMODE& mode);
void RestoreDesktopMode(UINT adapter);
// Devices alive in the process; without any, screens follow the display
// description again (ResetScreensIfIdle).
void CountDevice(int delta);
void ResetScreensIfIdle();
// The client area of a window in screen coordinates, when the window
// functions know it.
bool WindowClientOnScreen(HWND window, RECT* rect);

// ---- Test hooks (Testing.cpp) --------------------------------------------------

namespace testing {
// The fault of that kind when one is due (counted down), else S_OK.
HRESULT TakeFault(Platform::D3D9Testing::Fault fault);
// Applies the machine-root fault file, when present.
void PollFaultFile();
// Device loss: the state the next TestCooperativeLevel reports.
HRESULT LossState(bool countCheck);
void EndLoss();
void RecordDraw(Platform::D3D9Testing::DrawRecord record);
void SetCursor(const Platform::D3D9Testing::CursorState& cursor);
Platform::D3D9Testing::CursorState& CursorRef();
}  // namespace testing

// ---- Caps ------------------------------------------------------------------------

D3DCAPS9 CapsOf(const Platform::DisplayDescription& description, UINT adapter);
bool IsPow2(UINT value);
UINT TextureLevelCount(UINT width, UINT height, UINT levels, DWORD usage);

// Copies a rectangle between surfaces of one format.
void CopyRect(Surface* src, const RECT& srcRect, Surface* dst, POINT dstPoint);

}  // namespace d3d9sw
