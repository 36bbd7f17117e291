/*
 * Finds the memory of the adapter behind a monitor in two independent ways, through WMI and
 * through the DirectX diagnostics. Both queries first have GetDisplayDeviceId turn the monitor
 * handle into a driver name by way of DirectDraw, and that name into a device ID. They then look
 * for an adapter whose own ID text contains it. Each query starts COM for itself and releases its
 * interfaces before balancing that start, and it succeeds only once an amount has been read.
 */
#include "VideoMemory.h"

#include <ddraw.h>
#include <dxdiag.h>
#include <objbase.h>
#include <wbemidl.h>

#include <ComHolder.h>

#include <cstring>
#include <string>

namespace {

const int kDeviceIdLength = 512;

typedef HRESULT(WINAPI* CoSetProxyBlanketProc)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD,
                                               RPC_AUTH_IDENTITY_HANDLE, DWORD);

// Carries the wanted monitor into the DirectDraw callback and the driver name back out.
struct MonitorSearch {
  HMONITOR hMonitor;
  char szDriverName[kDeviceIdLength];
  bool bFound;
};

BOOL WINAPI FindMonitorDriver(GUID*, LPSTR, LPSTR lpDriverName, LPVOID lpContext, HMONITOR hm) {
  MonitorSearch* search = static_cast<MonitorSearch*>(lpContext);
  if (hm == search->hMonitor && lpDriverName) {
    // The caller's initialiser zeroed the buffer, so copying at most 511 characters leaves a
    // terminator.
    strncpy(search->szDriverName, lpDriverName, kDeviceIdLength - 1);
    search->bFound = true;
  }
  return TRUE;
}

// An empty part is found in every non-null text, so callers must turn down an empty device ID
// first.
bool ContainsText(const WCHAR* text, const WCHAR* part) {
  return text && std::u16string(text).find(part) != std::u16string::npos;
}

}  // namespace

HRESULT GetDisplayDeviceId(HMONITOR hMonitor, WCHAR* pszDeviceId) {
  HMODULE hDirectDraw = LoadLibraryA("ddraw.dll");
  if (!hDirectDraw) return E_FAIL;
  MonitorSearch search = {hMonitor, {0}, false};
  auto enumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(
      reinterpret_cast<void (*)()>(GetProcAddress(hDirectDraw, "DirectDrawEnumerateExA")));
  // Without this flag DirectDraw would leave out the other monitors attached to the desktop. If
  // the export is missing, bFound stays false and the call ends in E_FAIL.
  if (enumerate) enumerate(FindMonitorDriver, &search, DDENUM_ATTACHEDSECONDARYDEVICES);
  if (search.bFound) {
    DISPLAY_DEVICEA device;
    device.cb = sizeof(device);
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); ++i) {
      if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
      if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
      if (_stricmp(device.DeviceName, search.szDriverName) != 0) continue;
      MultiByteToWideChar(CP_ACP, 0, device.DeviceID, -1, pszDeviceId, kDeviceIdLength);
      FreeLibrary(hDirectDraw);
      return S_OK;
    }
  }
  FreeLibrary(hDirectDraw);
  return E_FAIL;
}

HRESULT QueryAdapterRam(HMONITOR hMonitor, DWORD* pdwAdapterRam) {
  WCHAR szDeviceId[kDeviceIdLength] = {0};
  // The status is kept rather than tested at once, so the output is zeroed even when there is no
  // device ID.
  const HRESULT hrDevice = GetDisplayDeviceId(hMonitor, szDeviceId);
  *pdwAdapterRam = 0;
  // Without an ID every controller would match.
  if (FAILED(hrDevice) || !szDeviceId[0]) return E_FAIL;

  bool bFound = false;
  // Fails when the thread already uses another COM threading model; COM still works then, but only
  // a successful call may be matched by CoUninitialize.
  const HRESULT hrInit = CoInitialize(nullptr);
  ComHolder<IWbemLocator> pLocator;
  ComHolder<IWbemServices> pServices;
  ComHolder<IEnumWbemClassObject> pEnum;
  HMODULE hOle = nullptr;
  BSTR bstrNamespace = SysAllocString(u"\\\\.\\root\\cimv2");
  BSTR bstrClass = SysAllocString(u"Win32_VideoController");
  if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                 reinterpret_cast<void**>(pLocator.Out()))) &&
      SUCCEEDED(pLocator->ConnectServer(bstrNamespace, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                        pServices.Out()))) {
    hOle = LoadLibraryA("ole32.dll");
    auto setProxyBlanket = hOle ? reinterpret_cast<CoSetProxyBlanketProc>(reinterpret_cast<void (*)()>(
                                      GetProcAddress(hOle, "CoSetProxyBlanket")))
                                : nullptr;
    if (setProxyBlanket) {
      // Lets WMI act under the caller's identity on calls through pServices. The result is not
      // checked: the query is tried either way.
      setProxyBlanket(pServices.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    }
    if (SUCCEEDED(pServices->CreateInstanceEnum(bstrClass, 0, nullptr, pEnum.Out()))) {
      pEnum->Reset();
      IWbemClassObject* apObjects[10] = {nullptr};
      ULONG uReturned = 0;
      // Takes a single batch: up to ten controllers, waiting at most 5 seconds. uReturned tells
      // how many slots were filled.
      pEnum->Next(5000, 10, apObjects, &uReturned);
      for (ULONG i = 0; i < uReturned; ++i) {
        ComHolder<IWbemClassObject> object(apObjects[i]);
        // The first match decides, but the loop runs on so that each returned object still gets
        // its holder.
        if (!bFound) {
          VARIANT value;
          VariantInit(&value);
          if (SUCCEEDED(object->Get(u"PNPDeviceID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
              ContainsText(value.bstrVal, szDeviceId)) {
            VARIANT ram;
            VariantInit(&ram);
            if (SUCCEEDED(object->Get(u"AdapterRAM", 0, &ram, nullptr, nullptr))) {
              *pdwAdapterRam = ram.uintVal;
              bFound = true;
            }
            VariantClear(&ram);
          }
          VariantClear(&value);
        }
      }
    }
  }
  // The holders' destructors would run only on return, after CoUninitialize, so the interfaces are
  // released here by hand.
  pEnum.Reset();
  pServices.Reset();
  pLocator.Reset();
  SysFreeString(bstrClass);
  SysFreeString(bstrNamespace);
  if (hOle) FreeLibrary(hOle);
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return bFound ? S_OK : E_FAIL;
}

// On failure the output is left untouched, unlike in QueryAdapterRam.
HRESULT QueryDxDiagVideoMemory(HMONITOR hMonitor, DWORD* pdwDisplayMemory) {
  WCHAR szDeviceId[kDeviceIdLength] = {0};
  if (FAILED(GetDisplayDeviceId(hMonitor, szDeviceId)) || !szDeviceId[0]) return E_FAIL;

  bool bFound = false;
  const HRESULT hrInit = CoInitialize(nullptr);
  ComHolder<IDxDiagProvider> pProvider;
  ComHolder<IDxDiagContainer> pRoot;
  ComHolder<IDxDiagContainer> pDevices;
  if (SUCCEEDED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                                 reinterpret_cast<void**>(pProvider.Out())))) {
    DXDIAG_INIT_PARAMS params = {sizeof(DXDIAG_INIT_PARAMS), DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
    DWORD dwCount = 0;
    if (SUCCEEDED(pProvider->Initialize(&params)) && SUCCEEDED(pProvider->GetRootContainer(pRoot.Out())) &&
        SUCCEEDED(pRoot->GetChildContainer(u"DxDiag_DisplayDevices", pDevices.Out())) &&
        SUCCEEDED(pDevices->GetNumberOfChildContainers(&dwCount))) {
      for (DWORD i = 0; i < dwCount; ++i) {
        WCHAR szName[256];
        ComHolder<IDxDiagContainer> pDevice;
        if (FAILED(pDevices->EnumChildContainerNames(i, szName, 256)) ||
            FAILED(pDevices->GetChildContainer(szName, pDevice.Out()))) {
          continue;
        }
        VARIANT id;
        VariantInit(&id);
        // The loop does not stop at a match, so a later one would replace the amount.
        if (SUCCEEDED(pDevice->GetProp(u"szKeyDeviceID", &id)) && id.vt == VT_BSTR &&
            ContainsText(id.bstrVal, szDeviceId)) {
          VARIANT memory;
          VariantInit(&memory);
          if (SUCCEEDED(pDevice->GetProp(u"szDisplayMemoryEnglish", &memory)) && memory.vt == VT_BSTR) {
            DWORD dwMegabytes = 0;
            // Only the leading digits count: "512 MB" gives 512, and times 0x100000 that is
            // 536870912 bytes.
            for (const WCHAR* c = memory.bstrVal; *c >= u'0' && *c <= u'9'; ++c) {
              dwMegabytes = dwMegabytes * 10 + (*c - u'0');
            }
            *pdwDisplayMemory = dwMegabytes * 0x100000;
            bFound = true;
          }
          VariantClear(&memory);
        }
        VariantClear(&id);
      }
    }
  }
  pDevices.Reset();
  pRoot.Reset();
  pProvider.Reset();
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return bFound ? S_OK : E_FAIL;
}
