// D3DX effects: an effect text (HLSL functions, parameters with semantics,
// annotations and initialisers, sampler_state blocks, techniques of passes
// with state assignments and compiled shaders) run on the device.
#pragma once

#include <d3dx9math.h>
#include <d3dx9shader.h>

// Declares the interface that runs effects on a Direct3D 9 device and the function that creates
// one from source data. A caller looks up handles by name, semantic or index, stores parameter
// values through them and selects a technique. Drawing then nests as Begin, BeginPass, draw calls,
// EndPass and End, with the middle three repeated for each pass. The effect holds the current
// technique and the parameter values between calls.
struct ID3DXEffectPool;
typedef ID3DXEffectPool* LPD3DXEFFECTPOOL;

// Begin flags: by default Begin saves every state the technique's passes
// change and End restores it.
#define D3DXFX_DONOTSAVESTATE (1 << 0)
// The two narrower flags leave out one group of states each and can be combined with OR; the
// caller then has to preserve that group itself.
#define D3DXFX_DONOTSAVESHADERSTATE (1 << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1 << 2)

DEFINE_GUID(IID_ID3DXEffect, 0xf6ceb4b3, 0x4e4c, 0x40dd, 0xb8, 0x83, 0x8d, 0x8d, 0xe5, 0xea, 0x0c, 0xd5);

typedef struct _D3DXEFFECT_DESC {
  LPCSTR Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
} D3DXEFFECT_DESC;

struct ID3DXEffect : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DXEFFECT_DESC* pDesc) = 0;
  // A null hParameter searches the top-level parameters; a handle searches inside that parameter.
  virtual D3DXHANDLE STDMETHODCALLTYPE GetParameterByName(D3DXHANDLE hParameter, LPCSTR pName) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetParameterBySemantic(D3DXHANDLE hParameter, LPCSTR pSemantic) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetTechnique(UINT Index) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetTechniqueByName(LPCSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTechnique(D3DXHANDLE hTechnique) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTexture(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9 pTexture) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFloat(D3DXHANDLE hParameter, FLOAT f) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
  // The returned texture carries a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetTexture(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9* ppTexture) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFloat(D3DXHANDLE hParameter, FLOAT* pf) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetCurrentTechnique() = 0;
  // Stores the number of passes in pPasses; BeginPass then takes indices from 0 to that number
  // minus 1.
  virtual HRESULT STDMETHODCALLTYPE Begin(UINT* pPasses, DWORD Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginPass(UINT Pass) = 0;
  // Needed when a parameter changes between BeginPass and EndPass, before the next draw call,
  // because BeginPass has already sent the earlier values to the device.
  virtual HRESULT STDMETHODCALLTYPE CommitChanges() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndPass() = 0;
  virtual HRESULT STDMETHODCALLTYPE End() = 0;
  // Call this before resetting the device and OnResetDevice after the reset succeeds.
  virtual HRESULT STDMETHODCALLTYPE OnLostDevice() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnResetDevice() = 0;
};
typedef ID3DXEffect* LPD3DXEFFECT;

HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect,
                                LPD3DXBUFFER* ppCompilationErrors);
