// WMI of the simulated machine: the locator, "root\cimv2" and its
// Win32_VideoController instances, one per adapter of the display
// description. Also provides "ole32.dll" for CoSetProxyBlanket.
#include <wbemidl.h>
#include <windows.h>

#include <platform/display.h>
#include <platform/testing.h>

#include "com/ComObject.h"
#include "com/WideText.h"

#include <cstdio>
#include <vector>

extern "C" const CLSID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemServices = {0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
extern "C" const IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
extern "C" const IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace Platform {
namespace {

// WMI's AdapterRAM is a 32-bit count; for larger memories it reports
// 4 GiB less 1 MiB.
const ULONGLONG kLargestAdapterRam = 0xFFF00000ull;

struct VideoController {
  std::string pnpDeviceId;
  std::string name;
  DWORD adapterRam = 0;
  std::string deviceId;
};

std::vector<VideoController> VideoControllers() {
  std::vector<VideoController> controllers;
  const DisplayDescription description = GetDisplayDescription();
  for (size_t i = 0; i < description.adapters.size(); ++i) {
    const DisplayAdapter& adapter = description.adapters[i];
    VideoController controller;
    char instance[32];
    std::snprintf(instance, sizeof(instance), "\\3&11583659&0&%02X", static_cast<unsigned>(0x08 + i * 8));
    controller.pnpDeviceId = adapter.pnpDeviceId + instance;
    controller.name = adapter.description;
    controller.adapterRam = static_cast<DWORD>(std::min(adapter.memoryBytes, kLargestAdapterRam));
    controller.deviceId = "VideoController" + std::to_string(i + 1);
    controllers.push_back(controller);
  }
  return controllers;
}

void SetString(VARIANT* value, const std::string& text) {
  value->vt = VT_BSTR;
  value->bstrVal = SysAllocString(WideFromUtf8(text).c_str());
}

class ClassObject : public ComObject<IWbemClassObject> {
 public:
  explicit ClassObject(const VideoController& controller)
      : ComObject(IID_IWbemClassObject), controller_(controller) {}

  HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) override {
    if (!wszName) return WBEM_E_INVALID_PARAMETER;
    const std::string name = Utf8FromWide(wszName);
    CIMTYPE type = CIM_STRING;
    VARIANT value;
    VariantInit(&value);
    if (SameTextIgnoringCase(name, "PNPDeviceID")) {
      SetString(&value, controller_.pnpDeviceId);
    } else if (SameTextIgnoringCase(name, "Name") || SameTextIgnoringCase(name, "Description") ||
               SameTextIgnoringCase(name, "Caption")) {
      SetString(&value, controller_.name);
    } else if (SameTextIgnoringCase(name, "DeviceID")) {
      SetString(&value, controller_.deviceId);
    } else if (SameTextIgnoringCase(name, "AdapterRAM")) {
      type = CIM_UINT32;
      value.vt = VT_I4;  // WMI hands unsigned 32-bit properties over as VT_I4
      value.lVal = static_cast<LONG>(controller_.adapterRam);
    } else {
      return WBEM_E_NOT_FOUND;
    }
    if (pVal) {
      *pVal = value;
    } else {
      VariantClear(&value);
    }
    if (pType) *pType = type;
    if (plFlavor) *plFlavor = 0;
    return WBEM_S_NO_ERROR;
  }

 private:
  VideoController controller_;
};

class InstanceEnum : public ComObject<IEnumWbemClassObject> {
 public:
  InstanceEnum() : ComObject(IID_IEnumWbemClassObject), controllers_(VideoControllers()) {}

  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) override {
    if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
    ULONG returned = 0;
    while (returned < uCount && next_ < controllers_.size()) {
      apObjects[returned++] = new ClassObject(controllers_[next_++]);
    }
    *puReturned = returned;
    return returned == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<VideoController> controllers_;
  size_t next_ = 0;
};

class Services : public ComObject<IWbemServices> {
 public:
  Services() : ComObject(IID_IWbemServices) {}

  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, LONG, IWbemContext*,
                                               IEnumWbemClassObject** ppEnum) override {
    if (!strFilter || !ppEnum) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (!SameTextIgnoringCase(Utf8FromWide(strFilter), "Win32_VideoController")) return WBEM_E_INVALID_CLASS;
    *ppEnum = new InstanceEnum;
    return WBEM_S_NO_ERROR;
  }
};

class Locator : public ComObject<IWbemLocator> {
 public:
  Locator() : ComObject(IID_IWbemLocator) {}

  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR, const BSTR, LONG,
                                          const BSTR, IWbemContext*, IWbemServices** ppNamespace) override {
    if (!strNetworkResource || !ppNamespace) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    std::string name = Utf8FromWide(strNetworkResource);
    if (name.compare(0, 4, "\\\\.\\") == 0) name.erase(0, 4);
    if (!SameTextIgnoringCase(name, "root\\cimv2")) return WBEM_E_INVALID_NAMESPACE;
    *ppNamespace = new Services;
    return WBEM_S_NO_ERROR;
  }
};

HRESULT CreateLocator(REFIID riid, void** ppv) {
  Locator* locator = new Locator;
  HRESULT hr = locator->QueryInterface(riid, ppv);
  locator->Release();
  return hr;
}

template <class Function>
FARPROC AsProc(Function function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct WmiRegistration {
  WmiRegistration() {
    RegisterComClass(CLSID_WbemLocator, CreateLocator);
    RegisterModule("ole32.dll", {{"CoSetProxyBlanket", 0, AsProc(&CoSetProxyBlanket)},
                                 {"CoCreateGuid", 0, AsProc(&CoCreateGuid)},
                                 {"CoInitialize", 0, AsProc(&CoInitialize)},
                                 {"CoUninitialize", 0, AsProc(&CoUninitialize)},
                                 {"CoCreateInstance", 0, AsProc(&CoCreateInstance)}});
  }
} g_wmiRegistration;

}  // namespace
}  // namespace Platform
