// WMI: the locator, a namespace's services and class objects, for the
// simulated machine's "root\cimv2" (Win32_VideoController) and "root\WMI"
// (WmiMonitorID), both from the display description.
#pragma once

#include <objbase.h>
#include <oleauto.h>

// Declares the COM interfaces for reading WMI data, with their type codes and status values.
// Control runs down a chain: IWbemLocator::ConnectServer gives an IWbemServices, whose
// CreateInstanceEnum or ExecQuery gives an IEnumWbemClassObject, whose Next hands out
// IWbemClassObject pointers to be read by property name through Get. The interfaces derive from
// IUnknown, so a pointer obtained at one step carries a reference that the caller releases.
typedef LONG CIMTYPE;
#define CIM_SINT32 3
#define CIM_STRING 8
#define CIM_BOOLEAN 11
#define CIM_UINT16 18
#define CIM_UINT32 19
// Combined by OR with an element type: an array of CIM_UINT16 is 0x2000 | 18 = 0x2012.
#define CIM_FLAG_ARRAY 0x2000

#define WBEM_S_NO_ERROR 0
// Zero or positive like WBEM_S_TIMEDOUT, so SUCCEEDED holds for both; a loop over Next must look
// at the returned count or the exact code.
#define WBEM_S_FALSE 1
#define WBEM_S_TIMEDOUT 0x40004
#define WBEM_E_FAILED ((HRESULT)0x80041001)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100E)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017)
#define WBEM_E_INVALID_QUERY_TYPE ((HRESULT)0x80041018)
#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20

struct IWbemContext;

extern "C" const CLSID CLSID_WbemLocator;
extern "C" const IID IID_IWbemLocator;
extern "C" const IID IID_IWbemServices;
extern "C" const IID IID_IEnumWbemClassObject;
extern "C" const IID IID_IWbemClassObject;

struct IWbemClassObject : public IUnknown {
  STDMETHOD(Get)(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) PURE;
};

struct IEnumWbemClassObject : public IUnknown {
  STDMETHOD(Reset)() PURE;
  // Up to uCount objects; WBEM_S_FALSE when fewer were left.
  STDMETHOD(Next)(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) PURE;
};

struct IWbemServices : public IUnknown {
  STDMETHOD(CreateInstanceEnum)(const BSTR strFilter, LONG lFlags, IWbemContext* pCtx,
                                IEnumWbemClassObject** ppEnum) PURE;
  STDMETHOD(ExecQuery)(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
                       IEnumWbemClassObject** ppEnum) PURE;
};

struct IWbemLocator : public IUnknown {
  STDMETHOD(ConnectServer)(const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword,
                           const BSTR strLocale, LONG lSecurityFlags, const BSTR strAuthority, IWbemContext* pCtx,
                           IWbemServices** ppNamespace) PURE;
};
