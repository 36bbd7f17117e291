// DirectX diagnostics: a tree of containers with named properties; the
// display devices come from the simulated machine's display description.
#pragma once

#include <objbase.h>
#include <oleauto.h>

#define DXDIAG_DX9_SDK_VERSION 111

extern "C" const CLSID CLSID_DxDiagProvider;
extern "C" const IID IID_IDxDiagProvider;
extern "C" const IID IID_IDxDiagContainer;

typedef struct _DXDIAG_INIT_PARAMS {
  DWORD dwSize;
  DWORD dwDxDiagHeaderVersion;
  BOOL bAllowWHQLChecks;
  LPVOID pReserved;
} DXDIAG_INIT_PARAMS;

struct IDxDiagContainer : public IUnknown {
  STDMETHOD(GetNumberOfChildContainers)(DWORD* pdwCount) PURE;
  STDMETHOD(EnumChildContainerNames)(DWORD dwIndex, LPWSTR pwszContainer, DWORD cchContainer) PURE;
  // The name may be a path of names joined by '.'.
  STDMETHOD(GetChildContainer)(LPCWSTR pwszContainer, IDxDiagContainer** ppInstance) PURE;
  STDMETHOD(GetNumberOfProps)(DWORD* pdwCount) PURE;
  STDMETHOD(EnumPropNames)(DWORD dwIndex, LPWSTR pwszPropName, DWORD cchPropName) PURE;
  STDMETHOD(GetProp)(LPCWSTR pwszPropName, VARIANT* pvarProp) PURE;
};
typedef IDxDiagContainer* LPDXDIAGCONTAINER;

struct IDxDiagProvider : public IUnknown {
  STDMETHOD(Initialize)(DXDIAG_INIT_PARAMS* pParams) PURE;
  STDMETHOD(GetRootContainer)(IDxDiagContainer** ppInstance) PURE;
};
typedef IDxDiagProvider* LPDXDIAGPROVIDER;
