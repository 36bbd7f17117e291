// WMI of the simulated machine: the locator, "root\cimv2" with one
// Win32_VideoController per adapter of the display description, and
// "root\WMI" with one WmiMonitorID per monitor. Also provides "ole32.dll"
// for CoSetProxyBlanket.
#include <wbemidl.h>
#include <windows.h>

#include <platform/display.h>
#include <platform/testing.h>

#include "com/ComObject.h"
#include "com/WideText.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

// Answers a program's WMI questions about adapters and monitors from the display description. A
// static object registers CreateLocator for CLSID_WbemLocator; ConnectServer on the locator picks
// a namespace and returns a Services object, and both of its query methods end in EnumerateClass.
// That builds the rows for one class, InstanceEnum hands them out as ClassObject instances, and
// ClassObject::Get turns a stored Property into a VARIANT. The display description is read when
// the enumerator is made, so an enumerator keeps its rows even if the description changes later.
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

// One property of an instance: a text, an unsigned 32-bit number (handed
// over as VT_I4, as WMI does for uint16 and uint32) or an array of 16-bit
// codes (VT_ARRAY | VT_I4).
struct Property {
  std::string name;
  // Decides which of the fields below SetValue reads: text for CIM_STRING, codes when the array
  // flag is set, number otherwise.
  CIMTYPE type = CIM_STRING;
  std::string text;
  DWORD number = 0;
  std::u16string codes;
};

using Instance = std::vector<Property>;

Property Text(const char* name, const std::string& text) {
  Property p;
  p.name = name;
  p.text = text;
  return p;
}

// Also carries booleans: with CIM_BOOLEAN any non-zero number means true.
Property Number(const char* name, CIMTYPE type, DWORD number) {
  Property p;
  p.name = name;
  p.type = type;
  p.number = number;
  return p;
}

// "root\cimv2": one Win32_VideoController per adapter.
std::vector<Instance> VideoControllers() {
  std::vector<Instance> controllers;
  const DisplayDescription description = GetDisplayDescription();
  for (size_t i = 0; i < description.adapters.size(); ++i) {
    const DisplayAdapter& adapter = description.adapters[i];
    char instance[32];
    // The index makes the id differ between adapters of the same model: adapter 0 ends in 08,
    // adapter 1 in 10 and adapter 2 in 18, all hexadecimal.
    std::snprintf(instance, sizeof(instance), "\\3&11583659&0&%02X", static_cast<unsigned>(0x08 + i * 8));
    // The limit must be applied before the cast: 8 GiB is 0x200000000, whose low 32 bits are 0, so
    // an unclamped value would report no memory at all.
    controllers.push_back({Text("PNPDeviceID", adapter.pnpDeviceId + instance), Text("Name", adapter.description),
                           Text("Description", adapter.description), Text("Caption", adapter.description),
                           Text("DeviceID", "VideoController" + std::to_string(i + 1)),
                           Number("AdapterRAM", CIM_UINT32,
                                  static_cast<DWORD>(std::min(adapter.memoryBytes, kLargestAdapterRam)))});
  }
  return controllers;
}

// "root\WMI": one WmiMonitorID per monitor with a hardware id. The friendly
// name is padded with zero codes to at least 13, as monitors report it.
std::vector<Instance> MonitorIds() {
  std::vector<Instance> monitors;
  const DisplayDescription description = GetDisplayDescription();
  for (size_t i = 0; i < description.adapters.size(); ++i) {
    const DisplayAdapter& adapter = description.adapters[i];
    // The index still advances past an adapter without a monitor, so the UID below follows the
    // adapter: adapter 1 gets UID4097 whether or not adapter 0 has a monitor.
    if (adapter.monitorHardwareId.empty()) continue;
    char suffix[48];
    std::snprintf(suffix, sizeof(suffix), "\\4&2f3a1c0&0&UID%u_0", static_cast<unsigned>(0x1000 + i));
    Property name;
    name.name = "UserFriendlyName";
    name.type = CIM_UINT16 | CIM_FLAG_ARRAY;
    name.codes = WideFromUtf8(adapter.monitorFriendlyName);
    // A name of 3 codes grows to 13, and UserFriendlyNameLength then says 13, so a reader has to
    // stop at the first zero code. Longer names are not cut.
    if (name.codes.size() < 13) name.codes.resize(13, 0);
    monitors.push_back({Text("InstanceName", "DISPLAY\\" + adapter.monitorHardwareId + suffix),
                        Number("Active", CIM_BOOLEAN, 1),
                        Number("UserFriendlyNameLength", CIM_UINT16, static_cast<DWORD>(name.codes.size())), name});
  }
  return monitors;
}

// Overwrites the VARIANT without freeing what it held, so it must come in initialised. The string
// or array made here belongs to whoever receives the VARIANT and is released with VariantClear.
void SetValue(VARIANT* value, const Property& p) {
  if (p.type == CIM_STRING) {
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(WideFromUtf8(p.text).c_str());
  } else if (p.type & CIM_FLAG_ARRAY) {
    value->vt = VT_ARRAY | VT_I4;
    value->parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(p.codes.size()));
    // A vector made by SafeArrayCreateVector has its elements in one contiguous block, so it can
    // be filled as a plain array. Each 16-bit code widens to a LONG, matching VT_I4 and not the
    // CIM_UINT16 reported as the property's type.
    auto* data = static_cast<LONG*>(value->parray->pvData);
    for (size_t i = 0; i < p.codes.size(); ++i) data[i] = p.codes[i];
  } else if (p.type == CIM_BOOLEAN) {
    value->vt = VT_BOOL;
    // VARIANT_TRUE is -1, so the stored 1 can't be copied across as it is.
    value->boolVal = p.number ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    value->vt = VT_I4;
    // The bits are kept, not the sign: the clamped 0xFFF00000 arrives as -1048576, and the reader
    // must cast it back to unsigned.
    value->lVal = static_cast<LONG>(p.number);
  }
}

// Holds its own copy of the row, so it stays usable after the enumerator it came from is released.
class ClassObject : public ComObject<IWbemClassObject> {
 public:
  explicit ClassObject(const Instance& instance) : ComObject(IID_IWbemClassObject), instance_(instance) {}

  // Searches the row in order, ignoring case. Each of the three outputs may be null when the
  // caller doesn't want it, and an unknown name leaves them all untouched.
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) override {
    if (!wszName) return WBEM_E_INVALID_PARAMETER;
    const std::string name = Utf8FromWide(wszName);
    for (const Property& p : instance_) {
      if (!SameTextIgnoringCase(name, p.name)) continue;
      if (pVal) {
        VariantInit(pVal);
        SetValue(pVal, p);
      }
      if (pType) *pType = p.type;
      if (plFlavor) *plFlavor = 0;
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }

 private:
  Instance instance_;
};

class InstanceEnum : public ComObject<IEnumWbemClassObject> {
 public:
  explicit InstanceEnum(std::vector<Instance> instances)
      : ComObject(IID_IEnumWbemClassObject), instances_(std::move(instances)) {}

  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }

  // The timeout is ignored because the rows are already in memory. With two rows, asking for one
  // at a time gives one, one, then none with WBEM_S_FALSE; asking for five at once gives two, also
  // with WBEM_S_FALSE.
  HRESULT STDMETHODCALLTYPE Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) override {
    if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
    ULONG returned = 0;
    while (returned < uCount && next_ < instances_.size()) {
      apObjects[returned++] = new ClassObject(instances_[next_++]);
    }
    *puReturned = returned;
    // WBEM_S_FALSE is a success code, so a caller's loop has to look at the returned count, as
    // FAILED() won't end it.
    return returned == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<Instance> instances_;
  size_t next_ = 0;
};

enum class Namespace { Cimv2, Wmi };

class Services : public ComObject<IWbemServices> {
 public:
  explicit Services(Namespace space) : ComObject(IID_IWbemServices), space_(space) {}

  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, LONG, IWbemContext*,
                                               IEnumWbemClassObject** ppEnum) override {
    if (!strFilter || !ppEnum) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    return EnumerateClass(Utf8FromWide(strFilter), ppEnum);
  }

  // "SELECT * FROM <class>" in "WQL"; other queries are not understood.
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG, IWbemContext*,
                                      IEnumWbemClassObject** ppEnum) override {
    if (!strQueryLanguage || !strQuery || !ppEnum) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (!SameTextIgnoringCase(Utf8FromWide(strQueryLanguage), "WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    // Splitting at white space makes the spacing around the words free, but "*" must stand alone.
    // A fifth word, such as the WHERE of a condition, lands in rest and makes the query invalid.
    std::istringstream words(Utf8FromWide(strQuery));
    std::string select, star, from, className, rest;
    words >> select >> star >> from >> className;
    if (!SameTextIgnoringCase(select, "SELECT") || star != "*" || !SameTextIgnoringCase(from, "FROM") ||
        className.empty() || (words >> rest)) {
      return WBEM_E_INVALID_QUERY;
    }
    return EnumerateClass(className, ppEnum);
  }

 private:
  // A class is known only in its own namespace: WmiMonitorID asked of root\cimv2 gives
  // WBEM_E_INVALID_CLASS. A known class without rows still succeeds, and its enumerator is simply
  // empty.
  HRESULT EnumerateClass(const std::string& className, IEnumWbemClassObject** ppEnum) {
    if (space_ == Namespace::Cimv2 && SameTextIgnoringCase(className, "Win32_VideoController")) {
      *ppEnum = new InstanceEnum(VideoControllers());
    } else if (space_ == Namespace::Wmi && SameTextIgnoringCase(className, "WmiMonitorID")) {
      *ppEnum = new InstanceEnum(MonitorIds());
    } else {
      return WBEM_E_INVALID_CLASS;
    }
    return WBEM_S_NO_ERROR;
  }

  Namespace space_;
};

class Locator : public ComObject<IWbemLocator> {
 public:
  Locator() : ComObject(IID_IWbemLocator) {}

  // User, password, locale, flags, authority and context are ignored; only the namespace path
  // decides the result.
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR, const BSTR, LONG,
                                          const BSTR, IWbemContext*, IWbemServices** ppNamespace) override {
    if (!strNetworkResource || !ppNamespace) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    std::string name = Utf8FromWide(strNetworkResource);
    // Drops the local machine prefix, so "\\.\root\cimv2" becomes "root\cimv2". A path naming any
    // other host keeps its prefix and is refused below.
    if (name.compare(0, 4, "\\\\.\\") == 0) name.erase(0, 4);
    if (SameTextIgnoringCase(name, "root\\cimv2")) {
      *ppNamespace = new Services(Namespace::Cimv2);
    } else if (SameTextIgnoringCase(name, "root\\WMI")) {
      *ppNamespace = new Services(Namespace::Wmi);
    } else {
      return WBEM_E_INVALID_NAMESPACE;
    }
    return WBEM_S_NO_ERROR;
  }
};

// QueryInterface takes the caller's reference and Release then drops the one from creation, so on
// success the caller holds the only one and on failure the locator goes away.
HRESULT CreateLocator(REFIID riid, void** ppv) {
  Locator* locator = new Locator;
  HRESULT hr = locator->QueryInterface(riid, ppv);
  locator->Release();
  return hr;
}

// The step through void (*)() avoids the warning some compilers give for a direct cast between
// unlike function types. The result must be cast back to the real signature before it is called.
template <class Function>
FARPROC AsProc(Function function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// Registers from a constructor during static initialisation, so RegisterComClass and
// RegisterModule have to work before main, whatever the order in which other files' globals are
// set up.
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
