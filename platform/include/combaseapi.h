// COM: GUID creation and proxy security (accepted; every object here is
// in-process).
#pragma once

#include <platform/wintypes.h>

typedef WCHAR OLECHAR;
typedef void* RPC_AUTH_IDENTITY_HANDLE;

#define RPC_C_AUTHN_NONE 0
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFF
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0
#define RPC_E_TOO_LATE ((HRESULT)0x80010119)

struct SOLE_AUTHENTICATION_SERVICE;

extern "C" {
// A new random GUID (version 4).
HRESULT WINAPI CoCreateGuid(GUID* pguid);
HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR* pServerPrincName,
                                 DWORD dwAuthnLevel, DWORD dwImpLevel, RPC_AUTH_IDENTITY_HANDLE pAuthInfo,
                                 DWORD dwCapabilities);
// The process's security defaults: accepted once; later calls give
// RPC_E_TOO_LATE.
HRESULT WINAPI CoInitializeSecurity(void* pSecDesc, LONG cAuthSvc, SOLE_AUTHENTICATION_SERVICE* asAuthSvc,
                                    void* pReserved1, DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                                    DWORD dwCapabilities, void* pReserved3);
}
