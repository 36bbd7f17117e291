// Monitors, display devices and display settings from the machine's display
// description: a monitor per adapter attached to the desktop (mirroring
// drivers have none).
#include "user/UserInternal.h"

#include <platform/display.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Platform {
namespace {

// Decides which adapters count as monitors. Loops skip the others but keep the adapter's index in
// the full list, because monitor handles are built from that index.
bool HasMonitor(const DisplayAdapter& adapter) { return adapter.attachedToDesktop && !adapter.mirroringDriver; }

// Right and bottom lie just outside the monitor: left 1920 with width 1280 gives right 3200.
RECT MonitorRect(const DisplayAdapter& adapter) {
  return RECT{adapter.desktopLeft, adapter.desktopTop, adapter.desktopLeft + static_cast<LONG>(adapter.desktopMode.width),
              adapter.desktopTop + static_cast<LONG>(adapter.desktopMode.height)};
}

// Rectangles that only touch have an overlap of 0. Both sides are tested, since two negative
// lengths would multiply to a positive area.
LONG OverlapArea(const RECT& a, const RECT& b) {
  const LONG width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const LONG height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// The horizontal gap plus the vertical gap, not the straight line; 0 when the rectangles touch or
// overlap. A rectangle 50 left of and 30 above a monitor is 80 away.
LONG Distance(const RECT& a, const RECT& b) {
  const LONG dx = std::max<LONG>(0, std::max(a.left - b.right, b.left - a.right));
  const LONG dy = std::max<LONG>(0, std::max(a.top - b.bottom, b.top - a.bottom));
  return dx + dy;
}

// The primary flag counts only on an adapter that has a monitor. Otherwise the first adapter with
// one stands in, and -1 means there is none, so callers must test before indexing.
int PrimaryAdapter(const DisplayDescription& display) {
  for (size_t i = 0; i < display.adapters.size(); ++i) {
    if (display.adapters[i].primary && HasMonitor(display.adapters[i])) return static_cast<int>(i);
  }
  for (size_t i = 0; i < display.adapters.size(); ++i) {
    if (HasMonitor(display.adapters[i])) return static_cast<int>(i);
  }
  return -1;
}

// A null name means the primary adapter. Names match without regard to case, and the adapter found
// may have no monitor.
int AdapterByDeviceName(const DisplayDescription& display, LPCSTR name) {
  if (!name) return PrimaryAdapter(display);
  for (size_t i = 0; i < display.adapters.size(); ++i) {
    if (strcasecmp(display.adapters[i].deviceName.c_str(), name) == 0) return static_cast<int>(i);
  }
  return -1;
}

DWORD BitsOfFormat(DWORD format) {
  switch (format) {
    case 23: case 24: case 25: case 26: return 16;  // R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4
    case 20: return 24;                               // R8G8B8
    default: return 32;
  }
}

void FillMode(const DisplayMode& mode, DEVMODEA* out, const DisplayAdapter& adapter) {
  // Clears the fields not set below and ends the device name with a zero, as strncpy copies at
  // most CCHDEVICENAME - 1 characters.
  std::memset(out, 0, sizeof *out);
  std::strncpy(reinterpret_cast<char*>(out->dmDeviceName), adapter.deviceName.c_str(), CCHDEVICENAME - 1);
  out->dmSize = sizeof *out;
  out->dmSpecVersion = 0x0401;
  out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_DISPLAYFLAGS | DM_POSITION;
  // The position comes from the adapter, so it is the same for every mode listed.
  out->dmPosition = POINTL{adapter.desktopLeft, adapter.desktopTop};
  out->dmBitsPerPel = BitsOfFormat(mode.format);
  out->dmPelsWidth = mode.width;
  out->dmPelsHeight = mode.height;
  out->dmDisplayFrequency = mode.refreshRate;
}

// The monitor nearest to a rectangle: the one with the largest overlap,
// else the closest (MONITOR_DEFAULTTONEAREST), else the primary or none.
HMONITOR MonitorFor(const RECT& rect, DWORD flags) {
  const DisplayDescription display = GetDisplayDescription();
  int best = -1;
  LONG bestArea = 0;
  for (size_t i = 0; i < display.adapters.size(); ++i) {
    if (!HasMonitor(display.adapters[i])) continue;
    RECT probe = rect;
    // An empty rectangle overlaps nothing; widened to one pixel, it finds the monitor it lies on.
    if (probe.right == probe.left) ++probe.right;
    if (probe.bottom == probe.top) ++probe.bottom;
    const LONG area = OverlapArea(probe, MonitorRect(display.adapters[i]));
    // The strict comparison lets the first adapter win a tie. With two monitors 1920 wide side by
    // side, a window from 1900 to 2000 has 20 columns on the first and 80 on the second, so the
    // second is chosen.
    if (area > bestArea) best = static_cast<int>(i), bestArea = area;
  }
  if (best < 0 && flags == MONITOR_DEFAULTTONEAREST) {
    LONG bestDistance = 0;
    for (size_t i = 0; i < display.adapters.size(); ++i) {
      if (!HasMonitor(display.adapters[i])) continue;
      const LONG distance = Distance(rect, MonitorRect(display.adapters[i]));
      // best < 0 accepts the first monitor whatever its distance; later ones must be strictly
      // closer.
      if (best < 0 || distance < bestDistance) best = static_cast<int>(i), bestDistance = distance;
    }
  }
  if (best < 0 && flags == MONITOR_DEFAULTTOPRIMARY) best = PrimaryAdapter(display);
  // The handle is made from the adapter's index; GetMonitorInfoA turns it back with
  // DisplayAdapterOfMonitor.
  return best < 0 ? nullptr : DisplayMonitorHandle(static_cast<UINT>(best));
}

}  // namespace

RECT PrimaryMonitorRect() {
  const DisplayDescription display = GetDisplayDescription();
  const int primary = PrimaryAdapter(display);
  // With no monitor at all, callers still get a usable screen of 1024 by 768.
  return primary < 0 ? RECT{0, 0, 1024, 768} : MonitorRect(display.adapters[static_cast<size_t>(primary)]);
}

}  // namespace Platform

using namespace Platform;

extern "C" {

HMONITOR WINAPI MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
  if (!lprc) return nullptr;
  return MonitorFor(*lprc, dwFlags);
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD dwFlags) { return MonitorFor(RECT{pt.x, pt.y, pt.x + 1, pt.y + 1}, dwFlags); }

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT rect{};
  // Without a window rectangle, both other flags act as MONITOR_DEFAULTTOPRIMARY. The empty
  // rectangle tests the pixel at 0,0, and the primary is used if no monitor covers it.
  if (!GetWindowRect(hwnd, &rect)) return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFor(RECT{}, MONITOR_DEFAULTTOPRIMARY);
  return MonitorFor(rect, dwFlags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // The caller must set cbSize first: it tells which of the two structures was passed, and so
  // whether szDevice may be written.
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DisplayDescription display = GetDisplayDescription();
  const int adapter = DisplayAdapterOfMonitor(hMonitor);
  // The description is read anew on each call, so an index from an older handle may be out of
  // range or name an adapter that no longer has a monitor.
  if (adapter < 0 || static_cast<size_t>(adapter) >= display.adapters.size() ||
      !HasMonitor(display.adapters[static_cast<size_t>(adapter)])) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const DisplayAdapter& record = display.adapters[static_cast<size_t>(adapter)];
  lpmi->rcMonitor = MonitorRect(record);
  lpmi->rcWork = lpmi->rcMonitor;
  lpmi->dwFlags = adapter == PrimaryAdapter(display) ? MONITORINFOF_PRIMARY : 0;
  if (lpmi->cbSize == sizeof(MONITORINFOEXA)) {
    char* device = reinterpret_cast<MONITORINFOEXA*>(lpmi)->szDevice;
    std::memset(device, 0, CCHDEVICENAME);
    std::strncpy(device, record.deviceName.c_str(), CCHDEVICENAME - 1);
  }
  return TRUE;
}

BOOL WINAPI EnumDisplayMonitors(HDC, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
  const DisplayDescription display = GetDisplayDescription();
  for (size_t i = 0; i < display.adapters.size(); ++i) {
    if (!HasMonitor(display.adapters[i])) continue;
    RECT rect = MonitorRect(display.adapters[i]);
    // The clip rectangle only selects monitors; the callback still gets the whole monitor
    // rectangle.
    if (lprcClip && !OverlapArea(rect, *lprcClip)) continue;
    // A callback that returns FALSE stops the enumeration, and the function then returns FALSE
    // too.
    if (!lpfnEnum(DisplayMonitorHandle(static_cast<UINT>(i)), nullptr, &rect, dwData)) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode) {
  if (!lpDevMode) return FALSE;
  const DisplayDescription display = GetDisplayDescription();
  const int adapter = AdapterByDeviceName(display, lpszDeviceName);
  if (adapter < 0) return FALSE;
  const DisplayAdapter& record = display.adapters[static_cast<size_t>(adapter)];
  // Both special numbers give the desktop mode, which an adapter outside the desktop does not
  // have. Its numbered modes can still be listed.
  if (iModeNum == ENUM_CURRENT_SETTINGS || iModeNum == ENUM_REGISTRY_SETTINGS) {
    if (!record.attachedToDesktop) return FALSE;
    FillMode(record.desktopMode, lpDevMode, record);
    return TRUE;
  }
  const std::vector<DisplayMode> modes = record.modes.empty() ? DefaultDisplayModes() : record.modes;
  // Callers count up from 0 until this FALSE marks the end of the list.
  if (iModeNum >= modes.size()) return FALSE;
  FillMode(modes[iModeNum], lpDevMode, record);
  return TRUE;
}

BOOL WINAPI EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, struct _DISPLAY_DEVICEA* lpDisplayDevice, DWORD) {
  if (!lpDisplayDevice) return FALSE;
  const DisplayDescription display = GetDisplayDescription();
  DISPLAY_DEVICEA out{};
  out.cb = sizeof out;
  if (lpDevice) {
    // The monitor of a display device.
    const int adapter = AdapterByDeviceName(display, lpDevice);
    // An adapter has at most one monitor, so only index 0 can succeed.
    if (adapter < 0 || iDevNum != 0 || !HasMonitor(display.adapters[static_cast<size_t>(adapter)])) return FALSE;
    const DisplayAdapter& record = display.adapters[static_cast<size_t>(adapter)];
    std::strncpy(out.DeviceName, record.monitorName.c_str(), sizeof out.DeviceName - 1);
    std::strncpy(out.DeviceString, record.monitorDescription.c_str(), sizeof out.DeviceString - 1);
    if (!record.monitorHardwareId.empty()) {
      // Ends with the adapter's index in four digits, such as 0001, which tells equal monitor
      // models apart. Without a hardware id, DeviceID stays empty.
      std::snprintf(out.DeviceID, sizeof out.DeviceID, "MONITOR\\%s\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\%04d",
                    record.monitorHardwareId.c_str(), adapter);
    }
    out.StateFlags = record.monitorActive ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0;  // bit 0: active
  } else {
    // Lists all adapters, including detached ones and mirroring drivers; the state flags tell them
    // apart.
    if (iDevNum >= display.adapters.size()) return FALSE;
    const DisplayAdapter& record = display.adapters[iDevNum];
    std::strncpy(out.DeviceName, record.deviceName.c_str(), sizeof out.DeviceName - 1);
    std::strncpy(out.DeviceString, record.description.c_str(), sizeof out.DeviceString - 1);
    std::strncpy(out.DeviceID, record.pnpDeviceId.c_str(), sizeof out.DeviceID - 1);
    out.StateFlags = (record.attachedToDesktop ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0) |
                     (record.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0) |
                     (record.mirroringDriver ? DISPLAY_DEVICE_MIRRORING_DRIVER : 0);
  }
  // Writes no more than the caller's cb, so a shorter structure is not overrun; a cb of 0 is taken
  // as full size. cb then reports the size written.
  const DWORD size = std::min<DWORD>(lpDisplayDevice->cb ? lpDisplayDevice->cb : sizeof out, sizeof out);
  std::memcpy(lpDisplayDevice, &out, size);
  lpDisplayDevice->cb = size;
  return TRUE;
}

}  // extern "C"
