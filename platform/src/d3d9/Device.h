// The software Direct3D 9 object and device.
#pragma once

#include "D3D9Internal.h"

namespace d3d9sw {

// Implements Direct3D 9 in software, with one class that describes the adapters and creates
// devices and another that holds the state and does the work of a single device. Adapter data
// comes from the display description kept by the Direct3D object, and a Device keeps a pointer to
// that object and the index of its adapter. A new Device needs a successful Initialize before it
// has swap chains to render to. After that, state set on the device stays there until a draw goes
// through the private Draw, which uses the rasteriser or, with a shader bound, the draw log.
// Finished frames leave through PresentSwapChain.
class Direct3D : public IDirect3D9, public Lifetime {
 public:
  Direct3D();
  // No AddRef or Release is declared in the class itself, so the macro has to supply them.
  // Functions inherited from Lifetime alone would not override the pure virtual ones of
  // IDirect3D9.
  D3D9SW_LIFETIME_METHODS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  UINT STDMETHODCALLTYPE GetAdapterCount() override;
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags,
                                                 D3DADAPTER_IDENTIFIER9* pIdentifier) override;
  // Must agree with EnumAdapterModes for the same adapter and format, because callers ask for the
  // count first and then enumerate Mode from 0 to count - 1.
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                                             D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                            D3DFORMAT BackBufferFormat, BOOL bWindowed) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                              DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType,
                                                       D3DFORMAT SurfaceFormat, BOOL Windowed,
                                                       D3DMULTISAMPLE_TYPE MultiSampleType,
                                                       DWORD* pQualityLevels) override;
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                   D3DFORMAT RenderTargetFormat,
                                                   D3DFORMAT DepthStencilFormat) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType,
                                                        D3DFORMAT SourceFormat, D3DFORMAT TargetFormat) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override;
  // The present parameters are a non-const pointer because completed values, such as the size of a
  // windowed back buffer, are written back to the caller. For a device that drives an adapter
  // group, the pointer is the start of an array with one entry per head.
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                         DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pPresentationParameters,
                                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

  // Returns a reference into this object, so it must not be kept beyond the lifetime of the
  // Direct3D object.
  const Platform::DisplayDescription& description() const { return description_; }
  UINT AdaptersInGroup(UINT adapter) const;

 private:
  // The index is unsigned, so one upper bound is enough. With two adapters, 0 and 1 pass and 2
  // fails; with an empty adapter list no index passes.
  bool ValidAdapter(UINT adapter) const { return adapter < description_.adapters.size(); }
  Platform::DisplayDescription description_;
};

// Bound objects, swap chains and children are held as raw pointers, so destroying the members
// releases nothing: teardown has to unbind and destroy explicitly. Much of the state is in plain
// arrays without initialisers, which must be filled before a getter or a draw reads them.
class Device : public IDirect3DDevice9, public Lifetime {
 public:
  // The API does not number these samplers contiguously: after 0 to 15 it continues at 256 for the
  // displacement map and 257 to 260 for the vertex samplers. An API number therefore has to go
  // through SamplerIndex before it can index an array of this size (16 + 1 + 4 = 21).
  static const UINT kSamplers = 21;  // 0-15, displacement map, 4 vertex samplers
  static const UINT kStreams = 16;
  static const UINT kRenderTargets = 4;
  // Counted in registers of four floats, not in floats; the array behind it is four times as long.
  static const UINT kVertexConstants = 256;
  static const UINT kPixelConstants = 224;
  static const UINT kClipPlanes = 6;

  // A constructor cannot return an HRESULT, so the part of the setup that can be refused is left
  // to Initialize, which must be called next and its result checked.
  Device(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags);
  ~Device() override;
  // Creates the implicit swap chains; D3D_OK or the refusal.
  HRESULT Initialize(D3DPRESENT_PARAMETERS* params, UINT count);

  D3D9SW_LIFETIME_METHODS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
  // The result has 32 bits while the device counts memory in 64, so 4 GiB or more of free memory
  // does not fit. Converted without a limit, exactly 4 GiB would become 0.
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
  // Reports success without doing anything: resources stay where they are and the memory count
  // does not change.
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                IDirect3DSurface9* pCursorBitmap) override;
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override;
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                      IDirect3DSwapChain9** pSwapChain) override;
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
  // Counts the implicit chains, so a chain from CreateAdditionalSwapChain is not included and
  // cannot be reached by an index below this number.
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return static_cast<UINT>(swapChains_.size()); }
  // Takes a non-const pointer for the same reason as device creation: the parameters are completed
  // in place. With several heads it points to one entry per implicit swap chain.
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                    const struct _RGNDATA* pDirtyRegion) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9** ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
  // Accepts both values and keeps nothing, so the call has no effect on later presents.
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL) override { return D3D_OK; }
  // Neither gamma call returns a result, so a bad swap chain index cannot be reported to the
  // caller.
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
  // Levels of 0 asks for the full mip chain down to 1x1, so a 256 by 64 texture gets 9 levels: the
  // larger side decides, going 256, 128 and so on down to 1.
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                          D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                          HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                              D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                              HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                               IDirect3DVertexBuffer9** ppVertexBuffer,
                                               HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                               D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                               BOOL Lockable, IDirect3DSurface9** ppSurface,
                                               HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                      D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                      BOOL Discard, IDirect3DSurface9** ppSurface,
                                                      HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                          IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                          IDirect3DBaseTexture9* pDestinationTexture) override;
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                IDirect3DSurface9* pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                        IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                        D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                        IDirect3DSurface9** ppSurface,
                                                        HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
  // Scenes do not nest: BeginScene and EndScene must alternate, and inScene_ holds which of the
  // two is due.
  HRESULT STDMETHODCALLTYPE BeginScene() override;
  HRESULT STDMETHODCALLTYPE EndScene() override;
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                  DWORD Stencil) override;
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
  // Changes the stored matrix instead of replacing it, so the result depends on the earlier
  // SetTransform and MultiplyTransform calls for the same state.
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override;
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override;
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override;
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override;
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
  HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override;
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override;
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override;
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override;
  // The state number has to be below 256 before it can index renderStates_, since an enum
  // parameter can carry a value outside the named states.
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  // By COM rules the caller receives a reference of its own with the returned pointer and must
  // release it. The same holds for the other getters that return an interface.
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                 DWORD* pValue) override;
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override;
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override;
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override;
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override;
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return softwareVertexProcessing_; }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                          UINT PrimitiveCount) override;
  // BaseVertexIndex is signed and is added to an index after it is read from the index buffer:
  // with a base of 100, index 5 fetches vertex 105. MinVertexIndex is relative to that base.
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                 UINT primCount) override;
  // The vertex pointer comes without a length, so the amount to read follows from the primitive
  // type, count and stride. A list of 2 triangles with a stride of 24 reads 6 vertices, or 144
  // bytes.
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                            const void* pVertexStreamZeroData,
                                            UINT VertexStreamZeroStride) override;
  // The indices come from the caller's memory as well, so their width is given by IndexDataFormat
  // and not by a bound index buffer.
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT PrimitiveCount, const void* pIndexData,
                                                   D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                                                   UINT VertexStreamZeroStride) override;
  // The element array has no count; its end is marked by the D3DDECL_END element, so a reader has
  // to stop there.
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                    IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
  // An FVF code and a vertex declaration are two ways to describe the same vertex layout, and the
  // one set last applies. A change to either setter has to keep fvf_ and declaration_ consistent.
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override;
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override;
  // The byte code arrives without a length, so its size is found by walking the tokens to the end
  // token. ValidateShaderCode does this walk and hands back the tokens together with the decoded
  // program.
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override;
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override;
  // Start and count are in registers of four floats: start 10 with count 2 covers floats 40 to 47.
  // Check the range without letting start + count wrap, since both are 32-bit unsigned values.
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                     UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                     UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                     UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                     UINT Vector4iCount) override;
  // Boolean registers hold one BOOL each, so BoolCount is not multiplied by four as the float and
  // integer counts are.
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                     UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                     UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                            UINT OffsetInBytes, UINT Stride) override;
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                            UINT* pOffsetInBytes, UINT* pStride) override;
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override;
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override;
  // Pixel shader constants are separate from those of the vertex shader and have a smaller float
  // range, 224 registers instead of 256, so the bounds check must use kPixelConstants.
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                    UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                    UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                    UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                    UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                    UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                    UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

  // ---- For the device's own objects ----
  void AddChild(DeviceChild* child) { children_.insert(child); }
  // The set holds plain pointers, so a child must be removed before it is destroyed or a dangling
  // entry stays behind. Adding a child twice keeps one entry, and removing an absent one does
  // nothing.
  void RemoveChild(DeviceChild* child) { children_.erase(child); }
  const D3DCAPS9& caps() const { return caps_; }
  UINT adapter() const { return adapter_; }
  HWND focusWindow() const { return focusWindow_; }
  // A lost device refuses Present and Reset; the state TestCooperativeLevel gives.
  HRESULT LossResult();
  // Memory of DEFAULT-pool resources against the adapter's memory.
  bool ReserveMemory(UINT64 bytes);
  // Unsigned subtraction without a lower bound: pass exactly the amount of an earlier successful
  // ReserveMemory, and pass it once. Freeing 4097 bytes with 4096 in use would wrap to the largest
  // 64-bit value, and later reservations would see the memory as full.
  void FreeMemory(UINT64 bytes) { usedMemory_ -= bytes; }
  // The occlusion query that counts pixels now, if any.
  DWORD* occlusionCounter = nullptr;
  // There is one slot for the counter and one for the query, so a device can have one occlusion
  // query open at a time. Both start as null, and whoever ends or destroys the open query has to
  // clear them, or later draws could count into freed memory.
  Query* openOcclusionQuery = nullptr;
  // Presents one swap chain (the device and swap-chain Present share it).
  HRESULT PresentSwapChain(SwapChain* chain, const RECT* sourceRect, const RECT* destRect, HWND destWindow);

 protected:
  void OnLastExternalRelease() override;

 private:
  // Vertex i starts at offset + i * stride: with offset 16 and stride 32, vertex 3 is at byte 112.
  // A null buffer means that nothing is bound, and a frequency of 1 is the setting without
  // instancing.
  struct StreamSource {
    VertexBuffer* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
    UINT frequency = 1;
  };
  // The light has no initialiser, so a plain local LightSlot leaves it indeterminate, while a slot
  // made by lights_[index] starts zeroed. Zero is not a valid light type, so a new slot needs its
  // light filled in before use, even when it is created just to be enabled.
  struct LightSlot {
    D3DLIGHT9 light;
    bool enabled = false;
  };

  // The state arrays and structures have no initialisers, so their defaults have to be written
  // before the application can read state or draw.
  void SetDefaultStates();
  // Checks and completes present parameters (sizes and format of a
  // windowed back buffer); D3D_OK or D3DERR_INVALIDCALL.
  HRESULT CheckPresentParameters(D3DPRESENT_PARAMETERS* params, UINT head);
  // params points to count entries, one for each head; a count of 2 uses params[0] and params[1],
  // and the matching index is what CheckPresentParameters takes as head.
  HRESULT CreateImplicitChains(D3DPRESENT_PARAMETERS* params, UINT count);
  void DestroyImplicitChains();
  void UnbindAll();
  // Takes no multisample type, quality or shared handle, so a public create method that receives
  // them has to deal with them before it calls this.
  HRESULT CreateSurface(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool lockable,
                        IDirect3DSurface9** ppSurface);
  // A cube texture has a single edge length, which serves as both width and height here; type
  // tells the two kinds of texture apart.
  HRESULT CheckTextureArguments(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, D3DRESOURCETYPE type);
  // Checks and decodes a shader token stream; D3DERR_INVALIDCALL when it is malformed or above the caps.
  HRESULT ValidateShaderCode(const DWORD* code, bool pixel, std::vector<DWORD>* tokens,
                             raster::ShaderProgram* program);
  // Sends a draw to the rasteriser, or to the draw log when a shader is bound.
  HRESULT Draw(const RasterDraw& draw, bool userPointer, UINT startIndex, D3DFORMAT indexFormat,
               const void* upVertices, UINT upStride);
  void FillRasterState(RasterState* state);
  // Takes a sampler index rather than a texture because the rasteriser needs the bound texture
  // together with the filter and address states of the same sampler.
  void FillRasterTexture(UINT sampler, RasterTexture* out);
  void BindVertices(RasterVertexInput* input) const;
  // Has the same parameters as Draw, so a draw can be passed on unchanged. Memory behind
  // upVertices belongs to the application and is valid just for the duration of the call, so data
  // needed later must be copied here.
  void RecordShaderDraw(const RasterDraw& draw, bool userPointer, UINT startIndex, D3DFORMAT indexFormat,
                        const void* upVertices, UINT upStride);
  UINT VerticesRead(const RasterDraw& draw) const;
  // Returns a reference so that setting, reading and multiplying work on the same stored matrix. A
  // reference cannot express failure, so a state that is out of range cannot be reported through
  // it.
  D3DMATRIX& TransformSlot(D3DTRANSFORMSTATETYPE state);
  static int SamplerIndex(DWORD sampler);
  // Takes the slot by reference so that the member itself is replaced, and is a template so that
  // the differently typed slots share one set of binding rules.
  template <class T>
  static void Bind(T*& slot, T* object);

  Direct3D* d3d_;
  UINT adapter_;
  HWND focusWindow_;
  DWORD behaviorFlags_;
  D3DCAPS9 caps_;
  std::vector<SwapChain*> swapChains_;  // implicit, one per head
  // Kept apart from depthStencil_ because the application can bind another surface, or none, while
  // the automatic one still belongs to the device.
  Surface* autoDepthStencil_ = nullptr;
  std::set<DeviceChild*> children_;
  // 64 bits wide because the sum over many resources can pass 4 GiB even though a single size
  // argument is 32 bits.
  UINT64 usedMemory_ = 0;
  bool inScene_ = false;
  BOOL softwareVertexProcessing_ = FALSE;
  BOOL cursorVisible_ = FALSE;
  std::vector<D3DGAMMARAMP> gammaRamps_;
  Rasterizer rasterizer_;

  // State
  DWORD renderStates_[256];
  // Eight stages, indexed directly by the API's state type. The types start at 1 and end at 32
  // (D3DTSS_CONSTANT), so 33 entries are needed and entry 0 has no state.
  DWORD stageStates_[8][33];
  // Indexed by the compact sampler index and then by the API's state type, which runs from 1 to 13
  // (D3DSAMP_DMAPOFFSET); entry 0 has no state.
  DWORD samplerStates_[kSamplers][14];
  IDirect3DBaseTexture9* textures_[kSamplers] = {};
  // Large enough to index by the transform state's own value: world matrix n has the value 256 +
  // n, so matrix 255 is at 511, the last entry. View and projection are at 2 and 3.
  D3DMATRIX transforms_[512];
  D3DVIEWPORT9 viewport_;
  D3DMATERIAL9 material_;
  // A map because light indices are chosen freely by the application and can be sparse: using
  // index 1000000 costs one entry, where an array would need a million.
  std::map<DWORD, LightSlot> lights_;
  // Four coefficients per plane, for A*x + B*y + C*z + D*w; a point is kept where the result is
  // zero or more.
  float clipPlanes_[kClipPlanes][4];
  RECT scissorRect_;
  DWORD fvf_ = 0;
  VertexDeclaration* declaration_ = nullptr;
  // Null means fixed-function processing for this stage; the same holds for the pixel shader.
  // Binding a shader changes the path that Draw takes.
  VertexShader* vertexShader_ = nullptr;
  PixelShader* pixelShader_ = nullptr;
  // Registers lie end to end, so register r starts at element 4 * r. The last one, 255, takes
  // elements 1020 to 1023.
  float vsConstantsF_[kVertexConstants * 4];
  int vsConstantsI_[16 * 4];
  BOOL vsConstantsB_[16];
  float psConstantsF_[kPixelConstants * 4];
  int psConstantsI_[16 * 4];
  BOOL psConstantsB_[16];
  StreamSource streams_[kStreams];
  IndexBuffer* indices_ = nullptr;
  // Slots 1 to 3 may be null when fewer targets are in use, but Direct3D 9 requires a surface in
  // slot 0.
  Surface* renderTargets_[kRenderTargets] = {};
  Surface* depthStencil_ = nullptr;
};

}  // namespace d3d9sw
