// A device that forwards every call to a real device and records the state
// and texture calls a material pass makes, in order.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "Log.h"

// Five setters go through Record: SetMaterial, SetRenderState, SetTexture, SetTextureStageState
// and SetSamplerState. Apart from AddRef and Release, the other device methods pass their
// arguments on without an entry in calls, and the getters ask the real device. Recording comes
// before forwarding, so a call that the real device rejects is in the list too, and setting the
// same value twice gives two entries.
class RecordingDevice : public IDirect3DDevice9 {
 public:
  // Takes no reference on the device, so the device must stay alive as long as this object is
  // used. The pointer must not be null, as the forwarding methods call through it unchecked.
  explicit RecordingDevice(IDirect3DDevice9* device) : m_pDevice(device) {}

  // "SetRenderState(22, 3)", "SetTexture(0, texture)", "SetTexture(1, null)", "SetMaterial".
  std::vector<std::string> calls;
  // Set to false, it keeps calls such as a test's set-up out of the list. It stops the entries in
  // calls, not the forwarding and not upDrawStrides.
  bool recording = true;
  // Non-zero: the stage count GetDeviceCaps reports.
  DWORD maxStages = 0;
  // The vertex strides of the DrawPrimitiveUP calls, in order.
  std::vector<UINT> upDrawStrides;

  // The result is an interface of the real device, not of this object. Calls made through it reach
  // the device without being recorded.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return m_pDevice->QueryInterface(riid, object);
  }
  // Both counts are fixed at 1 and nothing is deleted, so whoever creates the object owns it.
  // Callers may pair or skip AddRef and Release without ending its life, and the count of the real
  // device does not move. The return value says nothing about outstanding references.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override {
    return m_pDevice->TestCooperativeLevel();
  }
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override {
    return m_pDevice->GetAvailableTextureMem();
  }
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override {
    return m_pDevice->EvictManagedResources();
  }
  // Hands out the real device's parent object with a reference that the caller releases. A device
  // created from it is not wrapped.
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override {
    return m_pDevice->GetDirect3D(ppD3D9);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override {
    HRESULT hr = m_pDevice->GetDeviceCaps(pCaps);
    // The real caps are filled in first, then one field is replaced: with maxStages at 2, callers
    // see MaxSimultaneousTextures = 2 and the other caps as they are. After a failed call the
    // structure is left alone. The device keeps its real limit, so this changes what callers
    // decide, not what SetTexture accepts.
    if (SUCCEEDED(hr) && maxStages) pCaps->MaxSimultaneousTextures = maxStages;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override {
    return m_pDevice->GetDisplayMode(iSwapChain, pMode);
  }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override {
    return m_pDevice->GetCreationParameters(pParameters);
  }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override {
    return m_pDevice->SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap);
  }
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override {
    m_pDevice->SetCursorPosition(X, Y, Flags);
  }
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override {
    return m_pDevice->ShowCursor(bShow);
  }
  // The swap chain comes from the real device, so presenting through it does not pass this object.
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) override {
    return m_pDevice->CreateAdditionalSwapChain(pPresentationParameters, pSwapChain);
  }
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override {
    return m_pDevice->GetSwapChain(iSwapChain, pSwapChain);
  }
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override {
    return m_pDevice->GetNumberOfSwapChains();
  }
  // The lists, the recording flag and maxStages survive a reset. If the calls after it are to be
  // checked alone, the test has to clear the lists itself.
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override {
    return m_pDevice->Reset(pPresentationParameters);
  }
  // Leaves no mark in calls, so the entries of several frames follow each other without a
  // separator.
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const struct _RGNDATA* pDirtyRegion) override {
    return m_pDevice->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
  }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override {
    return m_pDevice->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer);
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override {
    return m_pDevice->GetRasterStatus(iSwapChain, pRasterStatus);
  }
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override {
    return m_pDevice->SetDialogBoxMode(bEnableDialogs);
  }
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override {
    m_pDevice->SetGammaRamp(iSwapChain, Flags, pRamp);
  }
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override {
    m_pDevice->GetGammaRamp(iSwapChain, pRamp);
  }
  // Resources are made by the real device and handed over unwrapped. A resource's GetDevice
  // therefore returns the real device, and code that gets its device that way is not recorded. The
  // same holds for the buffers, surfaces, shaders and declarations created below.
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override {
    return m_pDevice->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override {
    return m_pDevice->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override {
    return m_pDevice->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override {
    return m_pDevice->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
    return m_pDevice->CreateRenderTarget(Width, Height, Format, MultiSample, MultisampleQuality, Lockable, ppSurface, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
    return m_pDevice->CreateDepthStencilSurface(Width, Height, Format, MultiSample, MultisampleQuality, Discard, ppSurface, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override {
    return m_pDevice->UpdateSurface(pSourceSurface, pSourceRect, pDestinationSurface, pDestPoint);
  }
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override {
    return m_pDevice->UpdateTexture(pSourceTexture, pDestinationTexture);
  }
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override {
    return m_pDevice->GetRenderTargetData(pRenderTarget, pDestSurface);
  }
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override {
    return m_pDevice->GetFrontBufferData(iSwapChain, pDestSurface);
  }
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override {
    return m_pDevice->StretchRect(pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter);
  }
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override {
    return m_pDevice->ColorFill(pSurface, pRect, color);
  }
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
    return m_pDevice->CreateOffscreenPlainSurface(Width, Height, Format, Pool, ppSurface, pSharedHandle);
  }
  // The runtime also resets the viewport when target 0 changes. That happens inside the real
  // device, so no viewport call for it passes through here.
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override {
    return m_pDevice->SetRenderTarget(RenderTargetIndex, pRenderTarget);
  }
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override {
    return m_pDevice->GetRenderTarget(RenderTargetIndex, ppRenderTarget);
  }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override {
    return m_pDevice->SetDepthStencilSurface(pNewZStencil);
  }
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override {
    return m_pDevice->GetDepthStencilSurface(ppZStencilSurface);
  }
  HRESULT STDMETHODCALLTYPE BeginScene() override {
    return m_pDevice->BeginScene();
  }
  HRESULT STDMETHODCALLTYPE EndScene() override {
    return m_pDevice->EndScene();
  }
  // Neither clears nor draws appear in calls, so the list shows the order of state changes but not
  // where they fall between draws.
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override {
    return m_pDevice->Clear(Count, pRects, Flags, Color, Z, Stencil);
  }
  // Transforms are passed on without an entry, so a change of world, view or projection does not
  // show in calls; GetTransform reads it back.
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
    return m_pDevice->SetTransform(State, pMatrix);
  }
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override {
    return m_pDevice->GetTransform(State, pMatrix);
  }
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
    return m_pDevice->MultiplyTransform(State, pMatrix);
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override {
    return m_pDevice->SetViewport(pViewport);
  }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override {
    return m_pDevice->GetViewport(pViewport);
  }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override {
    // The pointer just selects the overload. The entry is the bare name, so the list does not tell
    // which colours were set.
    Record("SetMaterial", pMaterial);
    return m_pDevice->SetMaterial(pMaterial);
  }
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override {
    return m_pDevice->GetMaterial(pMaterial);
  }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override {
    return m_pDevice->SetLight(Index, pLight);
  }
  HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override {
    return m_pDevice->GetLight(Index, pLight);
  }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override {
    return m_pDevice->LightEnable(Index, Enable);
  }
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override {
    return m_pDevice->GetLightEnable(Index, pEnable);
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override {
    return m_pDevice->SetClipPlane(Index, pPlane);
  }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override {
    return m_pDevice->GetClipPlane(Index, pPlane);
  }
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
    // The state is listed by its number: D3DRS_CULLMODE is 22 and D3DCULL_CCW is 3, which gives
    // the first example at calls. A float state shows the integer of its bits, so 10.0f is listed
    // as 1092616192.
    Record("SetRenderState", State, Value);
    return m_pDevice->SetRenderState(State, Value);
  }
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override {
    return m_pDevice->GetRenderState(State, pValue);
  }
  // The texture returned is the very one the caller set, since textures are not wrapped, and it
  // carries a reference to release.
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override {
    return m_pDevice->GetTexture(Stage, ppTexture);
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override {
    // The list tells a bound texture from null but not one texture from another. A test that cares
    // which texture is on a stage has to compare the pointer from GetTexture.
    Record("SetTexture", Stage, pTexture);
    return m_pDevice->SetTexture(Stage, pTexture);
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override {
    return m_pDevice->GetTextureStageState(Stage, Type, pValue);
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override {
    // Setting D3DTSS_COLOROP (1) on stage 0 to D3DTOP_MODULATE (4) is listed as
    // "SetTextureStageState(0, 1, 4)".
    Record("SetTextureStageState", Stage, Type, Value);
    return m_pDevice->SetTextureStageState(Stage, Type, Value);
  }
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override {
    return m_pDevice->GetSamplerState(Sampler, Type, pValue);
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
    // Setting D3DSAMP_MAGFILTER (5) on sampler 1 to D3DTEXF_LINEAR (2) is listed as
    // "SetSamplerState(1, 5, 2)". The method name is what tells it from a stage state with the
    // same numbers.
    Record("SetSamplerState", Sampler, Type, Value);
    return m_pDevice->SetSamplerState(Sampler, Type, Value);
  }
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override {
    return m_pDevice->ValidateDevice(pNumPasses);
  }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override {
    return m_pDevice->SetScissorRect(pRect);
  }
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override {
    return m_pDevice->GetScissorRect(pRect);
  }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override {
    return m_pDevice->SetSoftwareVertexProcessing(bSoftware);
  }
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override {
    return m_pDevice->GetSoftwareVertexProcessing();
  }
  // Leaves no trace in either list; of the four draw methods, DrawPrimitiveUP alone is noted.
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override {
    return m_pDevice->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount) override {
    return m_pDevice->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices, startIndex, primCount);
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override {
    // Noted whatever recording says and before the draw, so a rejected draw counts as well. There
    // is one entry per call: the size of the list is the number of these draws, and two draws with
    // strides 24 and 32 leave {24, 32}.
    upDrawStrides.push_back(VertexStreamZeroStride);
    return m_pDevice->DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData, VertexStreamZeroStride);
  }
  // Its stride is not kept in upDrawStrides, so switching a caller from DrawPrimitiveUP to this
  // method makes its entries disappear.
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override {
    return m_pDevice->DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount, pIndexData, IndexDataFormat, pVertexStreamZeroData, VertexStreamZeroStride);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl) override {
    return m_pDevice->CreateVertexDeclaration(pVertexElements, ppDecl);
  }
  // Vertex format changes, by declaration or by SetFVF, are not listed. The two replace each other
  // in the real device, so the last call made decides.
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override {
    return m_pDevice->SetVertexDeclaration(pDecl);
  }
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override {
    return m_pDevice->GetVertexDeclaration(ppDecl);
  }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override {
    return m_pDevice->SetFVF(FVF);
  }
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override {
    return m_pDevice->GetFVF(pFVF);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override {
    return m_pDevice->CreateVertexShader(pFunction, ppShader);
  }
  // Shader changes are not in calls, so a pass that uses shaders shows its texture, sampler and
  // render states there but not the shader.
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override {
    return m_pDevice->SetVertexShader(pShader);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override {
    return m_pDevice->GetVertexShader(ppShader);
  }
  // The count is in registers of four floats, not in floats, so pConstantData must hold 4 *
  // Vector4fCount values: a count of 2 reads 8 floats.
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override {
    return m_pDevice->SetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override {
    return m_pDevice->GetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override {
    return m_pDevice->SetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override {
    return m_pDevice->GetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override {
    return m_pDevice->SetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override {
    return m_pDevice->GetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  // Stream changes are not listed. A DrawPrimitiveUP also clears stream 0 inside the real device,
  // and that shows in neither list.
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override {
    return m_pDevice->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
  }
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes, UINT* pStride) override {
    return m_pDevice->GetStreamSource(StreamNumber, ppStreamData, pOffsetInBytes, pStride);
  }
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override {
    return m_pDevice->SetStreamSourceFreq(StreamNumber, Setting);
  }
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override {
    return m_pDevice->GetStreamSourceFreq(StreamNumber, pSetting);
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override {
    return m_pDevice->SetIndices(pIndexData);
  }
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override {
    return m_pDevice->GetIndices(ppIndexData);
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override {
    return m_pDevice->CreatePixelShader(pFunction, ppShader);
  }
  // Unlisted, like the vertex shader; a test that needs the bound shader reads it with
  // GetPixelShader, which adds a reference.
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override {
    return m_pDevice->SetPixelShader(pShader);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override {
    return m_pDevice->GetPixelShader(ppShader);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override {
    return m_pDevice->SetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override {
    return m_pDevice->GetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override {
    return m_pDevice->SetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override {
    return m_pDevice->GetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override {
    return m_pDevice->SetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override {
    return m_pDevice->GetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  // A null ppQuery asks whether the type is supported; it is passed through, so the answer is the
  // real device's.
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override {
    return m_pDevice->CreateQuery(Type, ppQuery);
  }

 private:
  // The parameter has no name because it is there to pick the overload. The other overloads need
  // three or four arguments, so this is the one for a single value.
  void Record(const char* name, const D3DMATERIAL9*) {
    if (recording) calls.push_back(name);
  }
  // Chosen for SetTexture because a texture pointer does not convert to the DWORD the template
  // below takes. It writes the word texture rather than the address, which can differ from run to
  // run and could not be written into an expected string.
  void Record(const char* name, DWORD stage, IDirect3DBaseTexture9* texture) {
    if (recording) calls.push_back(FormatString("%s(%lu, %s)", name, static_cast<unsigned long>(stage), texture ? "texture" : "null"));
  }
  // Takes a state and its value. The enum goes through int for %d and the DWORD through unsigned
  // long for %lu, since arguments to a printf-style format must have the type it names.
  template <typename A>
  void Record(const char* name, A a, DWORD b) {
    if (recording) calls.push_back(FormatString("%s(%d, %lu)", name, static_cast<int>(a), static_cast<unsigned long>(b)));
  }
  // Takes the stage or sampler, the state type and the value. One template serves both setters, as
  // their type parameters are different enums.
  template <typename A, typename B>
  void Record(const char* name, DWORD stage, A a, B b) {
    if (recording)
      calls.push_back(FormatString("%s(%lu, %d, %lu)", name, static_cast<unsigned long>(stage), static_cast<int>(a),
                                   static_cast<unsigned long>(b)));
  }

  IDirect3DDevice9* m_pDevice;
};
