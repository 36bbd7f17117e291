// The display tables: Direct3D 9 adapters with their full-screen modes and
// depth formats, the monitors with their friendly names, and the video
// memory probe behind the default graphics quality.
#include "SettingsDlg.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "HostServices.h"
#include "Log.h"
#include "RegistryHelpers.h"
#include "VideoMemory.h"

namespace {

// Fills the settings dialog's adapter, mode and monitor tables and finds the video memory size.
// EnumerateDisplays gathers each adapter's distinct modes, sorts them, keeps those whose format
// passes the device and depth checks, then selects the saved mode and names the monitor through
// WMI. EnumDisplayModes fills the same monitor table from the Windows display list instead and
// links entries to adapters by device name, so those links need the adapter table filled first.
// GetVideoMemory uses none of these tables and reads the chosen monitor straight from the
// registry.
const D3DFORMAT kAllowedFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
// In order of preference: FindDepthFormat takes the first one that works.
const D3DFORMAT kDepthStencilFormats[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16};
const UINT kMinWidth = 640;
const UINT kMinHeight = 480;
// Room for the desktop's format plus both allowed ones, for a desktop that uses neither.
const DWORD kMaxFormats = 3;
const DWORD kMaxCollectedModes = 100;
const DWORD kMaxFriendlyNameLength = 64;
const DWORD kMonitorActive = 0x1;  // state bit 0 of a monitor device

// Copies text into a fixed buffer of kDisplayTextLength, cut to fit.
void CopyText(char (&out)[kDisplayTextLength], const char* text) {
  // Stops one short of the buffer size to leave room for the terminator.
  const size_t length = strnlen(text, kDisplayTextLength - 1);
  std::memcpy(out, text, length);
  out[length] = 0;
}

// The second part of a backslash-separated text, or empty.
std::u16string SecondPart(const WCHAR* text) {
  // Null counts as empty. For example, "MONITOR\ABC1234\rest" gives "ABC1234", and a text with a
  // single backslash gives all that follows it.
  std::u16string whole(text ? text : u"");
  const size_t first = whole.find(u'\\');
  if (first == std::u16string::npos) return std::u16string();
  const size_t second = whole.find(u'\\', first + 1);
  return whole.substr(first + 1, second == std::u16string::npos ? std::u16string::npos : second - first - 1);
}

// The value of a 16-bit or 32-bit integer property; 0 for null.
LONG IntegerOf(const VARIANT& value) {
  switch (value.vt) {
    case VT_I4:
    case VT_UI4: return value.lVal;
    case VT_I2: return value.iVal;
    // iVal is signed, so the cast restores values above 32767: 0xFFFF reads as 65535, not -1.
    case VT_UI2: return static_cast<USHORT>(value.iVal);
    default: return 0;
  }
}

// Accepts null and clears the pointer, so cleanup code can call it for objects that were never
// obtained.
template <class T>
void Release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// A BSTR made from a literal for the duration of a call.
class Text {
 public:
  explicit Text(const char16_t* text) : text_(SysAllocString(text)) {}
  ~Text() { SysFreeString(text_); }
  // A copy would free the same BSTR twice.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // Lends the string without giving it away. A temporary Text lives until the end of the full
  // expression, so the BSTR outlasts the call it is passed to.
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

}  // namespace

// Accepts every combination, so the device caps alone decide between hardware and software vertex
// processing.
HRESULT CSettingsDlg::ConfirmDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }

D3DDISPLAYMODE CSettingsDlg::SavedMode(DWORD monitor) {
  auto read = [&](const char* name) {
    // For monitor 1 this asks for "ModeWidth1", with the unnumbered "ModeWidth" as the fallback.
    return m_Settings.GetWithFallback(FormatString("%s%i", name, static_cast<int>(monitor)), name).GetInt();
  };
  D3DDISPLAYMODE mode = {};
  mode.Width = static_cast<UINT>(read("ModeWidth"));
  mode.Height = static_cast<UINT>(read("ModeHeight"));
  mode.Format = static_cast<D3DFORMAT>(read("ModeFormat"));
  return mode;
}

HRESULT CSettingsDlg::EnumerateDisplays() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return E_FAIL;
  const HRESULT result = EnumerateDisplays(d3d);
  // The overload only borrows the object; it is released here whether or not the enumeration
  // succeeded.
  d3d->Release();
  return result;
}

HRESULT CSettingsDlg::EnumerateDisplays(IDirect3D9* d3d) {
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
  const UINT adapterCount = d3d->GetAdapterCount();
  for (UINT adapter = 0; adapter < adapterCount && m_dwNumMonitors < kMaxMonitors; ++adapter) {
    // Indexed by the number of adapters accepted so far, not by the Direct3D number: if adapter 0
    // has no usable mode, adapter 1 takes slot 0.
    DisplayAdapterEntry& entry = m_Adapters[m_dwNumAdapters];
    d3d->GetAdapterIdentifier(adapter, 0, &entry.d3dAdapterIdentifier);
    d3d->GetAdapterDisplayMode(adapter, &entry.d3ddmDesktop);
    entry.dwNumDevices = 0;
    entry.dwCurrentDevice = 0;

    // The formats in use, the desktop's first, and the modes of at least
    // 640 x 480 with their refresh rates folded together.
    D3DFORMAT formats[kMaxFormats] = {entry.d3ddmDesktop.Format};
    DWORD numFormats = 1;
    D3DDISPLAYMODE modes[kMaxCollectedModes];
    DWORD numModes = 0;
    for (D3DFORMAT format : kAllowedFormats) {
      const UINT modeCount = d3d->GetAdapterModeCount(adapter, format);
      for (UINT m = 0; m < modeCount; ++m) {
        D3DDISPLAYMODE mode;
        if (FAILED(d3d->EnumAdapterModes(adapter, format, m, &mode))) continue;
        if (mode.Width < kMinWidth || mode.Height < kMinHeight) continue;
        const bool listed = std::any_of(modes, modes + numModes, [&](const D3DDISPLAYMODE& other) {
          return other.Width == mode.Width && other.Height == mode.Height && other.Format == mode.Format;
        });
        // Once the list is full, further modes are dropped. The 32-bit format is read first, so
        // 16-bit modes are the first to go.
        if (listed || numModes == kMaxCollectedModes) continue;
        mode.RefreshRate = 0;
        modes[numModes++] = mode;
        // A format joins only when a listed mode uses it. The desktop's format stays at index 0,
        // which the windowed check below relies on.
        if (std::find(formats, formats + numFormats, mode.Format) == formats + numFormats && numFormats < kMaxFormats)
          formats[numFormats++] = mode.Format;
      }
    }
    // Largest first, so index 0, which FindModeIndex returns when nothing matches, is the largest
    // mode.
    std::sort(modes, modes + numModes,
              [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) { return SortDisplayModes(a, b) < 0; });

    DisplayDeviceEntry& device = entry.devices[0];
    // Also sets dwNumModes to 0, the position from which the modes are appended below.
    std::memset(&device, 0, sizeof(device));
    device.DeviceType = D3DDEVTYPE_HAL;
    d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &device.d3dCaps);
    device.strDesc = "HAL";
    device.MultiSampleType = D3DMULTISAMPLE_NONE;

    // Which formats a full-screen device confirms, with what behaviour and
    // depth format.
    bool confirmed[kMaxFormats] = {};
    DWORD behavior[kMaxFormats] = {};
    D3DFORMAT depthFormat[kMaxFormats] = {};
    for (DWORD f = 0; f < numFormats; ++f) {
      depthFormat[f] = D3DFMT_UNKNOWN;
      if (FAILED(d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, formats[f], formats[f], FALSE))) continue;
      // Hardware vertex processing is tried first, and software only when the caps lack transform
      // and lighting or the confirmation fails.
      if ((device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
          SUCCEEDED(ConfirmDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f]))) {
        behavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        confirmed[f] = true;
      } else if (SUCCEEDED(ConfirmDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f]))) {
        behavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        confirmed[f] = true;
      }
      // A format without a matching depth format drops out again, and all its modes with it.
      if (confirmed[f] && !FindDepthFormat(d3d, adapter, D3DDEVTYPE_HAL, formats[f], &depthFormat[f]))
        confirmed[f] = false;
    }
    // Going through the modes in the outer loop keeps their sorted order. The formats are
    // distinct, so a mode is added at most once.
    for (DWORD m = 0; m < numModes; ++m) {
      for (DWORD f = 0; f < numFormats; ++f) {
        if (modes[m].Format != formats[f] || !confirmed[f] || device.dwNumModes == kMaxDisplayModes) continue;
        device.modes[device.dwNumModes++] = {modes[m].Width, modes[m].Height, modes[m].Format, behavior[f],
                                             depthFormat[f]};
      }
    }
    // Index 0 is the desktop's format, so windowed use is offered only when that one was
    // confirmed.
    if (confirmed[0]) {
      device.bCanDoWindowed = TRUE;
      device.bWindowed = TRUE;
    }
    if (device.dwNumModes == 0) continue;  // the entry stays free for the next adapter

    // Must be set before FindModeIndex, which looks through dwNumDevices devices and with 0 would
    // return 0 for any saved mode.
    entry.dwNumDevices = 1;
    // Each adapter's saved mode, looked up in its own list.
    device.dwCurrentMode = FindModeIndex(m_dwNumAdapters, SavedMode(m_dwNumAdapters));

    MonitorEntry& monitor = m_Monitors[m_dwNumMonitors];
    std::memset(&monitor, 0, sizeof(monitor));
    monitor.hMonitor = d3d->GetAdapterMonitor(adapter);
    MONITORINFOEXA info = {};
    // GetMonitorInfoA tells the extended structure, the one with szDevice, by this size.
    info.cbSize = sizeof(info);
    GetMonitorInfoA(monitor.hMonitor, &info);
    CopyText(monitor.strDescription, entry.d3dAdapterIdentifier.Description);
    // Stands as the name unless the loop below finds an active monitor.
    CopyText(monitor.strName, info.szDevice);
    DISPLAY_DEVICEA display = {};
    display.cb = sizeof(display);
    for (DWORD i = 0; EnumDisplayDevicesA(info.szDevice, i, &display, 0); ++i) {
      if (!(display.StateFlags & kMonitorActive)) continue;
      const std::string friendlyName = GetMonitorFriendlyNames(display);
      // The name from WMI comes first; without one, the device string that Windows reports is
      // used.
      CopyText(monitor.strName, friendlyName.empty() ? display.DeviceString : friendlyName.c_str());
      break;
    }
    monitor.rcScreen = info.rcMonitor;
    monitor.iAdapter = -1;
    // Both counts rise together, and only for an accepted adapter.
    ++m_dwNumAdapters;
    ++m_dwNumMonitors;
  }
  if (m_dwNumAdapters == 0) return E_FAIL;
  // The cast turns a negative index into a huge one, -1 into 4294967295, so it is reset to 0 just
  // like one past the end.
  if (static_cast<DWORD>(GetInt("CurMonitor")) >= m_dwNumMonitors) SetInt("CurMonitor", 0);
  return S_OK;
}

std::string CSettingsDlg::GetMonitorFriendlyNames(const DISPLAY_DEVICEA& monitorDevice) {
  const std::unique_ptr<WCHAR[]> deviceId = CharToWide(monitorDevice.DeviceID);
  // The hardware part is what the device ID and the WMI InstanceName have in common, so it serves
  // as the key for the match below.
  const std::u16string hardwareId = SecondPart(deviceId.get());
  std::string name;
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* results = nullptr;
  // Each call needs the object from the one before, and the chain stops at the first failure with
  // later pointers still null. COM must already be initialized on this thread, or the first call
  // fails and the name comes back empty.
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator))) ||
      FAILED(locator->ConnectServer(Text(u"ROOT\\WMI"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) ||
      FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)) ||
      FAILED(services->ExecQuery(Text(u"WQL"), Text(u"SELECT * FROM WmiMonitorID"),
                                 WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &results))) {
    Release(services);
    Release(locator);
    return std::string();
  }
  for (;;) {
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    // The query returns before its results are ready, so this waits for each one. A count of 0
    // ends the loop, on failure as well as at the end.
    results->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &returned);
    if (returned == 0) break;
    VARIANT value;
    VariantInit(&value);
    bool match = false;
    if (SUCCEEDED(object->Get(u"InstanceName", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR) {
      match = SecondPart(value.bstrVal) == hardwareId;
    }
    // Frees the string before the same VARIANT receives the next property.
    VariantClear(&value);
    if (match) {
      LONG length = 0;
      if (SUCCEEDED(object->Get(u"UserFriendlyNameLength", 0, &value, nullptr, nullptr))) length = IntegerOf(value);
      VariantClear(&value);
      length = std::min<LONG>(length, kMaxFriendlyNameLength);
      // SafeArrayGetElement writes a whole element into code, so elements wider than a LONG would
      // overrun it.
      if (SUCCEEDED(object->Get(u"UserFriendlyName", 0, &value, nullptr, nullptr)) && (value.vt & VT_ARRAY) &&
          value.parray && value.parray->cbElements <= sizeof(LONG)) {
        LONG first = 0;
        // A SAFEARRAY need not start at index 0, so the loop counts from its lower bound.
        SafeArrayGetLBound(value.parray, 1, &first);
        for (LONG i = 0; i < length; ++i) {
          LONG index = first + i;
          // Zeroed for each element, because a 16-bit element fills only the low half.
          LONG code = 0;
          if (FAILED(SafeArrayGetElement(value.parray, &index, &code))) break;
          const char byte = static_cast<char>(code & 0xFF);
          // A zero ends the name early when the reported length includes padding.
          if (byte == 0) break;
          name += byte;
        }
      }
      VariantClear(&value);
    }
    object->Release();
  }
  Release(results);
  Release(services);
  Release(locator);
  return name;
}

bool CSettingsDlg::FindDepthFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                   D3DFORMAT* depthStencilFormat) {
  // A candidate must both exist as a depth surface and work with a render target of the adapter's
  // own format. When none does, the output is left untouched.
  for (D3DFORMAT candidate : kDepthStencilFormats) {
    if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                         candidate)) &&
        SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, adapterFormat, candidate))) {
      *depthStencilFormat = candidate;
      return true;
    }
  }
  return false;
}

// Negative puts a first: 1920 x 1080 comes before 1280 x 1024 on width alone. At equal size the
// lower format value wins, which puts X8R8G8B8 ahead of R5G6B5.
int CSettingsDlg::SortDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  if (a.Width != b.Width) return a.Width > b.Width ? -1 : 1;
  if (a.Height != b.Height) return a.Height > b.Height ? -1 : 1;
  if (a.Format != b.Format) return a.Format < b.Format ? -1 : 1;
  return 0;
}

// The refresh rate is not compared. A result of 0 means either the first mode or no match, and
// callers can't tell which.
DWORD CSettingsDlg::FindModeIndex(DWORD adapter, const D3DDISPLAYMODE& mode) const {
  if (adapter >= kMaxDisplayAdapters) return 0;
  const DisplayAdapterEntry& entry = m_Adapters[adapter];
  for (DWORD d = 0; d < entry.dwNumDevices && d < kMaxDisplayDevices; ++d) {
    const DisplayDeviceEntry& device = entry.devices[d];
    for (DWORD m = 0; m < device.dwNumModes; ++m) {
      const DisplayModeEntry& candidate = device.modes[m];
      if (candidate.Width == mode.Width && candidate.Height == mode.Height && candidate.Format == mode.Format)
        return m;
    }
  }
  return 0;
}

// Gives the index in the adapter table, or -1 when no adapter has this device name.
int CSettingsDlg::FindMonitorByName(const char* deviceName) const {
  for (DWORD i = 0; i < m_dwNumAdapters; ++i) {
    if (std::strcmp(m_Adapters[i].d3dAdapterIdentifier.DeviceName, deviceName) == 0) return static_cast<int>(i);
  }
  return -1;
}

void CSettingsDlg::EnumDisplayModes() {
  DISPLAY_DEVICEA display = {};
  display.cb = sizeof(display);
  // Appends after the monitors already counted, as the count is not reset here. The room is
  // checked before the next device is asked for.
  for (DWORD i = 0; m_dwNumMonitors < kMaxMonitors && EnumDisplayDevicesA(nullptr, i, &display, 0); ++i) {
    if (display.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    // Zeroed so that the name is empty when the display has no monitor to report.
    DISPLAY_DEVICEA monitorDevice = {};
    monitorDevice.cb = sizeof(monitorDevice);
    EnumDisplayDevicesA(display.DeviceName, 0, &monitorDevice, 0);
    MonitorEntry& monitor = m_Monitors[m_dwNumMonitors];
    std::memset(&monitor, 0, sizeof(monitor));
    CopyText(monitor.strDescription, display.DeviceString);
    CopyText(monitor.strName, monitorDevice.DeviceString);
    monitor.iAdapter = FindMonitorByName(display.DeviceName);
    if (!(display.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;  // the entry is reused
    DEVMODEA mode = {};
    mode.dmSize = sizeof(mode);
    EnumDisplaySettingsA(display.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
    const bool primary = (display.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
    // The primary display sits at the origin of the virtual desktop and others are placed relative
    // to it, possibly at negative coordinates: position -1280 with width 1280 spans -1280 to 0.
    monitor.rcScreen.left = primary ? 0 : mode.dmPosition.x;
    monitor.rcScreen.top = primary ? 0 : mode.dmPosition.y;
    monitor.rcScreen.right = monitor.rcScreen.left + static_cast<LONG>(mode.dmPelsWidth);
    monitor.rcScreen.bottom = monitor.rcScreen.top + static_cast<LONG>(mode.dmPelsHeight);
    // Null when the rectangle meets no monitor, rather than the nearest one.
    monitor.hMonitor = MonitorFromRect(&monitor.rcScreen, MONITOR_DEFAULTTONULL);
    ++m_dwNumMonitors;
  }
}

// Formats not listed give 0.
int CSettingsDlg::BitsPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5: return 16;
    default: return 0;
  }
}

DWORD CSettingsDlg::GetVideoMemory() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d) {
    // The raw stored "CurMonitor" ("2: n"), without the settings tree.
    UINT adapter = 0;
    std::string stored;
    if (SUCCEEDED(ReadRegistryValue(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, "CurMonitor", stored, true)) &&
        stored.size() >= 2) {
      // Skips the "2:" prefix, and atoi skips the blank, so "2: 1" gives 1. The length check keeps
      // the start inside the string; with nothing after the prefix the result is 0.
      const int number = std::atoi(stored.c_str() + 2);
      // A number outside the adapter range leaves adapter 0 chosen.
      if (number >= 0 && static_cast<UINT>(number) < d3d->GetAdapterCount()) adapter = static_cast<UINT>(number);
    }
    DWORD memory = 0;
    QueryAdapterRam(d3d->GetAdapterMonitor(adapter), &memory);
    d3d->Release();
    if (memory != 0) return memory;
  }
  // Reached when Direct3D can't be created or when the adapter query leaves the size at 0.
  return QueryDirectDrawVideoMemory();
}
