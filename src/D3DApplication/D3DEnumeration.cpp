// Adapters, display modes, monitors, the windows on other monitors, the
// multi-head device and the creation fallbacks.
#include <dxerr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ComHolder.h"
#include "D3DApp.h"
#include "Log.h"

// Turns what Direct3D and the system report about adapters and monitors into the tables m_Adapters
// and m_Monitors, then uses them to create a device that may span several screens. BuildDeviceList
// has to run before EnumMonitors, which ties a monitor to an adapter by device name, and
// CreateOtherWindows then makes windows that SetupMultiHeadParameters checks for.
// CreateDeviceWithFallbacks can leave an adapter group device, a windowed device whose additional
// swap chains are counted in m_nSwapChains, or a single-head one. SetupMultiHeadTargets and
// CopyToOtherHeads read that count to pick the right chain.
int CD3DApplication::CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  if (a.Width != b.Width) return a.Width < b.Width ? -1 : 1;
  if (a.Height != b.Height) return a.Height < b.Height ? -1 : 1;
  // The larger format value sorts first, so at equal size R5G6B5 (23) comes before X8R8G8B8 (22).
  if (a.Format != b.Format) return a.Format > b.Format ? -1 : 1;
  return 0;
}

// Takes the first table entry that meets the minimum bits and passes both device checks, so the
// table order is the order of preference. With minimums of 16 depth and 8 stencil bits, D32 and
// D24X8 are skipped for lack of stencil and D24S8 is the first one tested. On failure *depthFormat
// is left as it was.
bool CD3DApplication::FindDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                             D3DFORMAT* depthFormat) {
  struct Candidate {
    D3DFORMAT format;
    DWORD depth;
    DWORD stencil;
  };
  static const Candidate kCandidates[] = {
      {D3DFMT_D32, 32, 0},     {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
      {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1},
  };
  for (const Candidate& candidate : kCandidates) {
    if (m_dwMinDepthBits > candidate.depth || m_dwMinStencilBits > candidate.stencil) continue;
    if (FAILED(m_pD3D->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, candidate.format)))
      continue;
    // The format may exist on the device and still not work with a render target of this format,
    // hence the second test.
    if (FAILED(m_pD3D->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, adapterFormat, candidate.format)))
      continue;
    *depthFormat = candidate.format;
    return true;
  }
  return false;
}

// Fills m_Adapters with the adapters that have at least one usable fullscreen mode. A slot is kept
// only when m_dwNumAdapters is raised at the end of the loop body; an adapter dropped by an
// earlier continue leaves its slot to be cleared and reused.
HRESULT CD3DApplication::BuildDeviceList() {
  m_dwNumAdapters = 0;
  const UINT adapterCount = m_pD3D->GetAdapterCount();
  for (UINT ordinal = 0; ordinal < adapterCount && m_dwNumAdapters < 10; ++ordinal) {
    D3DAdapterInfo& adapter = m_Adapters[m_dwNumAdapters];
    memset(&adapter, 0, sizeof(adapter));
    m_pD3D->GetAdapterIdentifier(ordinal, 0, &adapter.d3dAdapterIdentifier);
    m_pD3D->GetAdapterDisplayMode(ordinal, &adapter.d3ddmDesktop);

    // The desktop format goes in first, and the windowed test further down relies on finding it at
    // the front.
    std::vector<D3DFORMAT> formats{adapter.d3ddmDesktop.Format};
    std::vector<D3DDISPLAYMODE> modes;
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
      UINT count = m_pD3D->GetAdapterModeCount(ordinal, format);
      for (UINT i = 0; i < count && modes.size() < 100; ++i) {
        D3DDISPLAYMODE mode;
        if (FAILED(m_pD3D->EnumAdapterModes(ordinal, format, i, &mode))) continue;
        if (mode.Width < 640 || mode.Height < 480) continue;
        // Clearing the rate makes modes that differ only in refresh rate equal: 1024x768 at 60 Hz
        // and at 75 Hz become one entry.
        mode.RefreshRate = 0;
        bool known = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
          return m.Width == mode.Width && m.Height == mode.Height && m.Format == mode.Format;
        });
        if (known) continue;
        modes.push_back(mode);
        if (std::find(formats.begin(), formats.end(), mode.Format) == formats.end()) formats.push_back(mode.Format);
      }
    }
    std::stable_sort(modes.begin(), modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
      return CompareDisplayModes(a, b) < 0;
    });

    D3DDeviceInfo& device = adapter.devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    device.strDesc = "HAL";
    m_pD3D->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.d3dCaps);
    // Major times ten plus minor, so version 2.0 becomes 20 and 1.4 becomes 14;
    // m_dwMinPixelShaderVersion has to use the same scale.
    DWORD psVersion = D3DSHADER_VERSION_MAJOR(device.d3dCaps.PixelShaderVersion) * 10 +
                      D3DSHADER_VERSION_MINOR(device.d3dCaps.PixelShaderVersion);
    if (psVersion < m_dwMinPixelShaderVersion) continue;

    struct Usable {
      D3DFORMAT format;
      DWORD behavior;
      D3DFORMAT depth;
    };
    std::vector<Usable> usable;
    for (D3DFORMAT format : formats) {
      // FALSE asks about fullscreen use, with the same format for display and back buffer.
      if (FAILED(m_pD3D->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, format, format, FALSE))) continue;
      DWORD behavior = 0;
      bool hardware = (device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                      (!m_bRequireVertexShaderForHwVp || D3DSHADER_VERSION_MAJOR(device.d3dCaps.VertexShaderVersion) > 0);
      // Hardware vertex processing is offered to AcceptDevice first. If the caps rule it out or
      // AcceptDevice refuses it, software processing gets its chance before the format is dropped.
      if (hardware &&
          SUCCEEDED(AcceptDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, format))) {
        behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      } else if (SUCCEEDED(AcceptDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, format))) {
        behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
      } else {
        continue;
      }
      D3DFORMAT depth = D3DFMT_UNKNOWN;
      // Without a depth buffer the format stays D3DFMT_UNKNOWN and the adapter format is still
      // accepted; with one, a format lacking a matching depth format is dropped.
      if (m_bUseDepthBuffer && !FindDepthStencilFormat(ordinal, D3DDEVTYPE_HAL, format, &depth)) continue;
      usable.push_back({format, behavior, depth});
    }

    for (const D3DDISPLAYMODE& mode : modes) {
      // Behaviour and depth format were settled per format, so modes of one format share them. A
      // mode whose format did not get into usable is left out.
      auto found = std::find_if(usable.begin(), usable.end(), [&](const Usable& u) { return u.format == mode.Format; });
      if (found == usable.end() || device.dwNumModes >= 150) continue;
      device.modes[device.dwNumModes++] = {mode.Width, mode.Height, mode.Format, found->behavior, found->depth};
    }
    // usable keeps the order of formats, so its front is the desktop format exactly when that
    // format passed the checks.
    if (!usable.empty() && usable.front().format == adapter.d3ddmDesktop.Format) {
      device.bCanDoWindowed = TRUE;
      device.bWindowed = TRUE;
    }
    if (device.dwNumModes == 0) continue;
    adapter.dwNumDevices = 1;
    ++m_dwNumAdapters;
  }
  if (m_dwNumAdapters == 0) return D3DAPPERR_NOCOMPATIBLEDEVICES;
  // The mode tables and dwNumDevices must be complete before this lookup. If the desktop mode is
  // not listed, the result is 0, the smallest mode.
  m_Adapters[0].devices[0].dwCurrentMode = FindModeIndex(0, m_Adapters[0].d3ddmDesktop);
  m_bWindowed = true;
  return S_OK;
}

// Compares size and format but not the refresh rate, which BuildDeviceList clears. A result of 0
// means either the first mode or no match, so callers cannot tell a failed search from a hit at
// the start.
DWORD CD3DApplication::FindModeIndex(DWORD adapter, const D3DDISPLAYMODE& mode) {
  const D3DAdapterInfo& info = m_Adapters[adapter];
  for (DWORD d = 0; d < info.dwNumDevices; ++d) {
    const D3DDeviceInfo& device = info.devices[d];
    for (DWORD i = 0; i < device.dwNumModes; ++i) {
      const D3DModeInfo& m = device.modes[i];
      if (m.Width == mode.Width && m.Height == mode.Height && m.Format == mode.Format) return i;
    }
  }
  return 0;
}

// Lists the displays attached to the desktop and links them to entries of m_Adapters. As in
// BuildDeviceList, a slot counts only once m_dwNumMonitors is raised, so a detached display is
// overwritten by the next one.
void CD3DApplication::EnumMonitors() {
  m_dwNumMonitors = 0;
  DISPLAY_DEVICEA display;
  display.cb = sizeof(display);
  for (DWORD index = 0; m_dwNumMonitors < 9 && EnumDisplayDevicesA(nullptr, index, &display, 0); ++index) {
    if (display.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    DISPLAY_DEVICEA monitorDevice;
    monitorDevice.cb = sizeof(monitorDevice);
    // Zeroing the record after a failed query gives an empty monitor description instead of stack
    // contents.
    if (!EnumDisplayDevicesA(display.DeviceName, 0, &monitorDevice, 0)) memset(&monitorDevice, 0, sizeof(monitorDevice));

    D3DMonitorInfo& monitor = m_Monitors[m_dwNumMonitors];
    memset(&monitor, 0, sizeof(monitor));
    snprintf(monitor.strAdapterDescription, sizeof(monitor.strAdapterDescription), "%s", display.DeviceString);
    snprintf(monitor.strMonitorDescription, sizeof(monitor.strMonitorDescription), "%s", monitorDevice.DeviceString);
    // -1 remains when no adapter has this device name, so a lookup by a real adapter index passes
    // the monitor by.
    monitor.iAdapterOrdinal = -1;
    for (DWORD a = 0; a < m_dwNumAdapters; ++a) {
      if (strcmp(m_Adapters[a].d3dAdapterIdentifier.DeviceName, display.DeviceName) == 0) {
        monitor.iAdapterOrdinal = static_cast<int>(a);
        break;
      }
    }
    if (!(display.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DEVMODEA settings = {};
    settings.dmSize = sizeof(settings);
    if (!EnumDisplaySettingsA(display.DeviceName, ENUM_CURRENT_SETTINGS, &settings)) continue;
    if (display.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
      // Windows puts the origin of the virtual desktop at the primary monitor's top left corner.
      // Other monitors are offset from it: 1280x1024 at position (1920, 0) gives left 1920, right
      // 3200, top 0 and bottom 1024.
      monitor.rcScreen = {0, 0, static_cast<LONG>(settings.dmPelsWidth), static_cast<LONG>(settings.dmPelsHeight)};
    } else {
      monitor.rcScreen = {settings.dmPosition.x, settings.dmPosition.y,
                          settings.dmPosition.x + static_cast<LONG>(settings.dmPelsWidth),
                          settings.dmPosition.y + static_cast<LONG>(settings.dmPelsHeight)};
    }
    monitor.dwRefreshRate = settings.dmDisplayFrequency;
    // Null when the rectangle touches no monitor; CreateOtherWindows passes over such entries.
    monitor.hMonitor = MonitorFromRect(&monitor.rcScreen, MONITOR_DEFAULTTONULL);
    ++m_dwNumMonitors;
    LogPrintf(MainLog, "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", m_dwNumMonitors, monitor.rcScreen.left,
              monitor.rcScreen.right, monitor.rcScreen.top, monitor.rcScreen.bottom, monitor.dwRefreshRate);
  }
}

D3DMonitorInfo* CD3DApplication::FindMonitorOfAdapter(int adapter) {
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_Monitors[i].iAdapterOrdinal == adapter) return &m_Monitors[i];
  }
  return nullptr;
}

void CD3DApplication::CreateOtherWindows() {
  if (!m_bBlackScreens && !m_bMultiHead) return;
  bool mainSkipped = false;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    D3DMonitorInfo& monitor = m_Monitors[i];
    if (!monitor.hMonitor) continue;
    // Only the first monitor of the main adapter is skipped, and its hWnd is not touched here.
    // SetupMultiHeadParameters wants a window for that head too, so it must be set before that
    // call.
    if (!mainSkipped && monitor.iAdapterOrdinal == static_cast<int>(m_dwAdapter)) {
      mainSkipped = true;
      continue;
    }
    const RECT& r = monitor.rcScreen;
    monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_strWindowTitle, m_dwWindowStyle, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, nullptr, nullptr, m_hInstance, nullptr);
  }
}

// Checks all heads before changing anything for the group, so a missing window leaves behavior and
// m_pPresentParams untouched. m_d3dCaps and m_d3dpp must be filled beforehand, since the head
// count comes from the first and each entry starts as a copy of the second.
void CD3DApplication::SetupMultiHeadParameters(DWORD& behavior) {
  const UINT heads = m_d3dCaps.NumberOfAdaptersInGroup;
  for (UINT ordinal = 0; ordinal < heads; ++ordinal) {
    D3DMonitorInfo* monitor = FindMonitorOfAdapter(static_cast<int>(ordinal));
    if (!monitor || !monitor->hWnd) {
      // Every head needs its monitor and window; without one the device is single-head.
      LogPrintf(MainLog, "No monitor for adapter %u of the group, multi head mode is disabled\n", ordinal);
      m_bMultiHead = false;
      m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
      return;
    }
  }
  behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
  // With the adapter group flag CreateDevice reads its parameters as an array with one element per
  // head, indexed by ordinal.
  m_pHeadParams.reset(new D3DPRESENT_PARAMETERS[heads]);
  for (UINT ordinal = 0; ordinal < heads; ++ordinal) {
    m_pHeadParams[ordinal] = m_d3dpp;
    if (ordinal == m_dwAdapter) continue;
    SelectDisplayModes(ordinal);
    D3DAdapterInfo& adapter = m_Adapters[ordinal];
    D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
    D3DModeInfo& mode = device.modes[device.dwCurrentMode];
    // The lookup cannot return null here, because the first loop found a monitor with a window for
    // each ordinal.
    m_pHeadParams[ordinal].hDeviceWindow = FindMonitorOfAdapter(static_cast<int>(ordinal))->hWnd;
    m_pHeadParams[ordinal].BackBufferWidth = mode.Width;
    m_pHeadParams[ordinal].BackBufferHeight = mode.Height;
    m_pHeadParams[ordinal].BackBufferFormat = mode.Format;
  }
  // From here m_pPresentParams points at the array, not at m_d3dpp; the fallback to a single head
  // has to point it back.
  m_pPresentParams = m_pHeadParams.get();
  m_hWndFocus = FindMonitorOfAdapter(0)->hWnd;
}

// Tries ever simpler set-ups until one works: the requested parameters, then for multi-head a
// windowed device with additional swap chains and after that a single head, then windowed mode,
// and last 640x480 in 16 bits. A lost device ends the series at once with its error, since other
// parameters would not bring it back. Failed steps change m_d3dpp and m_bMultiHead, so callers
// must read these again afterwards.
HRESULT CD3DApplication::CreateDeviceWithFallbacks(UINT adapter, D3DDEVTYPE deviceType, DWORD behavior) {
  auto create = [&](UINT ordinal, D3DDEVTYPE type, DWORD flags, D3DPRESENT_PARAMETERS* params) {
    return m_pD3D->CreateDevice(ordinal, type, m_hWndFocus, flags, params, &m_pd3dDevice);
  };
  auto lost = [](HRESULT hr) {
    if (hr != D3DERR_DEVICELOST) return false;
    LogPrintf(MainLog, "Can't CreateDevice: %s!\n", DXGetErrorStringA(hr));
    return true;
  };
  D3DMonitorInfo* mainMonitor = FindMonitorOfAdapter(static_cast<int>(m_dwAdapter));
  HWND mainWindow = mainMonitor && mainMonitor->hWnd ? mainMonitor->hWnd : m_hWnd;

  // D3DCREATE_FPU_PRESERVE keeps the thread's floating-point precision; without it Direct3D may
  // switch the x87 unit to single precision and change the results of double arithmetic.
  HRESULT hr = create(adapter, deviceType, behavior | D3DCREATE_FPU_PRESERVE, m_pPresentParams);
  if (SUCCEEDED(hr)) return hr;

  if (m_bMultiHead) {
    if (lost(hr)) return hr;
    LogPrintf(MainLog, "ERROR: Failed to create multihead device %s\n", DXGetErrorStringA(hr));
    m_bWindowed = true;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    const UINT heads = m_d3dCaps.NumberOfAdaptersInGroup;
    for (UINT ordinal = 0; ordinal < heads; ++ordinal) {
      D3DDISPLAYMODE desktop;
      m_pD3D->GetAdapterDisplayMode(ordinal, &desktop);
      D3DMonitorInfo* monitor = FindMonitorOfAdapter(static_cast<int>(ordinal));
      // The monitor needs no null test because m_bMultiHead stays set in SetupMultiHeadParameters
      // only if each head has a monitor and a window. SWP_NOMOVE makes this a change of size
      // alone.
      SetWindowPos(monitor->hWnd, nullptr, 0, 0, desktop.Width, desktop.Height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOOWNERZORDER |
                       SWP_NOSENDCHANGING);
      D3DPRESENT_PARAMETERS& entry = m_pHeadParams[ordinal];
      entry.Windowed = TRUE;
      entry.BackBufferWidth = desktop.Width;
      entry.BackBufferHeight = desktop.Height;
      entry.BackBufferFormat = desktop.Format;
      entry.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }
    m_d3dpp.Windowed = TRUE;
    m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    m_d3dpp.BackBufferWidth = m_rcWindowClient.right - m_rcWindowClient.left;
    m_d3dpp.BackBufferHeight = m_rcWindowClient.bottom - m_rcWindowClient.top;
    m_d3dpp.BackBufferFormat = m_Adapters[m_dwAdapter].d3ddmDesktop.Format;
    m_d3dpp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
    m_d3dpp.MultiSampleQuality = 0;
    // The device now belongs to the main adapter alone, and the other heads are served by swap
    // chains added to it.
    behavior &= ~D3DCREATE_ADAPTERGROUP_DEVICE;
    m_hWndFocus = mainWindow;
    hr = create(m_dwAdapter, deviceType, behavior | D3DCREATE_FPU_PRESERVE, &m_d3dpp);
    if (SUCCEEDED(hr)) {
      m_nSwapChains = 0;
      for (UINT ordinal = 0; ordinal < heads && m_nSwapChains < 10; ++ordinal) {
        // The main head uses the device's own chain. The others are packed without gaps: with
        // three heads and main head 1, chain 0 serves head 0 and chain 1 serves head 2.
        // CopyToOtherHeads depends on this order.
        if (ordinal == m_dwAdapter) continue;
        hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_pHeadParams[ordinal], &m_pSwapChains[m_nSwapChains]);
        if (FAILED(hr)) {
          LogPrintf(MainLog, "ERROR: Failed to create additional swap chain\n");
          m_nSwapChains = 0;
          break;
        }
        ++m_nSwapChains;
      }
    }
    if (SUCCEEDED(hr)) return hr;
    // hr may stem from a swap chain while the device itself exists, so the device is released
    // before the next attempt stores a new pointer in m_pd3dDevice.
    ReleaseAndClear(m_pd3dDevice);

    if (lost(hr)) return hr;
    LogPrintf(MainLog, "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorStringA(hr));
    LogPrintf(MainLog, "       Trying to create device when multi head mode is disabled\n");
    m_bMultiHead = false;
    m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    m_hWndFocus = mainWindow;
    // A single-head device takes one structure, so the pointer to the array of heads is replaced.
    m_pPresentParams = &m_d3dpp;
    hr = create(m_dwAdapter, deviceType, behavior | D3DCREATE_FPU_PRESERVE, &m_d3dpp);
    if (SUCCEEDED(hr)) return hr;
  }

  // After the multi-head attempts m_d3dpp.Windowed is already TRUE, so this step serves a
  // fullscreen single-head request.
  if (!m_d3dpp.Windowed) {
    if (lost(hr)) return hr;
    LogPrintf(MainLog, "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    LogPrintf(MainLog, "       Trying to create device in windowed mode\n");
    m_d3dpp.Windowed = TRUE;
    hr = create(adapter, deviceType, behavior | D3DCREATE_FPU_PRESERVE, m_pPresentParams);
    if (SUCCEEDED(hr)) return hr;
  }

  if (lost(hr)) return hr;
  LogPrintf(MainLog, "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
  LogPrintf(MainLog, "       Trying to create device in 640x480x16 mode\n");
  m_d3dpp.BackBufferWidth = 640;
  m_d3dpp.BackBufferHeight = 480;
  m_d3dpp.BackBufferFormat = D3DFMT_R5G6B5;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_COPY;
  D3DAdapterInfo& info = m_Adapters[m_dwAdapter];
  D3DDeviceInfo& device = info.devices[info.dwCurrentDevice];
  hr = create(m_dwAdapter, device.DeviceType, device.modes[device.dwCurrentMode].dwBehavior, &m_d3dpp);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Can't CreateDevice: %s!\n", DXGetErrorStringA(hr));
    return hr;
  }
  D3DDISPLAYMODE small = {640, 480, 0, D3DFMT_R5G6B5};
  // Modes below 640x480 were filtered out and R5G6B5 sorts first, so this mode has index 0 if it
  // is listed; 0 is also the answer if it is not.
  info.devices[0].dwCurrentMode = FindModeIndex(m_dwAdapter, small);
  return hr;
}

// Gives the multi-head device its depth buffer and makes the main head's back buffer the render
// target. It needs the finished device and the final m_nSwapChains. A failed depth surface ends
// the process, while failures with the render target are logged and leave the current target in
// place.
void CD3DApplication::SetupMultiHeadTargets() {
  if (m_bUseDepthBuffer) {
    D3DMonitorInfo* monitor = FindMonitorOfAdapter(static_cast<int>(m_dwAdapter));
    const RECT& r = monitor->rcScreen;
    D3DAdapterInfo& info = m_Adapters[m_dwAdapter];
    D3DDeviceInfo& device = info.devices[info.dwCurrentDevice];
    ComHolder<IDirect3DSurface9> depth;
    // The size is that of the main monitor, and the multisample settings repeat those of m_d3dpp
    // because depth buffer and render target must agree in them.
    HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(
        r.right - r.left, r.bottom - r.top, device.modes[device.dwCurrentMode].DepthStencilFormat,
        m_d3dpp.MultiSampleType, m_d3dpp.MultiSampleQuality, TRUE, depth.Out(), nullptr);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
      ExitProcess(0);
    }
    m_pd3dDevice->SetDepthStencilSurface(depth.Get());
  }
  // Head 0 is chain 0, whose back buffer a new device already has as its render target.
  if (m_dwAdapter == 0) return;
  ComHolder<IDirect3DSwapChain9> chain;
  // With additional chains the device's own chain 0 belongs to the main head; in an adapter group
  // the chain number is the head number. For main head 1 that means chain 0 or chain 1.
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_nSwapChains ? 0 : m_dwAdapter, chain.Out());
  if (FAILED(hr)) {
    LogPrintf(MainLog, "ERROR: Failed to get main swap chain: %s\n", DXGetErrorStringA(hr));
    return;
  }
  ComHolder<IDirect3DSurface9> backBuffer;
  hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out());
  chain.Reset();
  if (FAILED(hr)) {
    LogPrintf(MainLog, "ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorStringA(hr));
    return;
  }
  hr = m_pd3dDevice->SetRenderTarget(0, backBuffer.Get());
  if (FAILED(hr)) LogPrintf(MainLog, "ERROR: Failed to set render target for main chain: %s\n", DXGetErrorStringA(hr));
}

// Copies the main head's back buffer to the other heads, cropping it to their aspect ratio. A head
// that fails is logged and skipped so that the rest still get the picture; the returned value is
// merely the last result.
HRESULT CD3DApplication::CopyToOtherHeads() {
  ComHolder<IDirect3DSwapChain9> mainChain;
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_nSwapChains ? 0 : m_dwAdapter, mainChain.Out());
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pd3dDevice->GetSwapChain FAILED: \n");
    return hr;
  }
  ComHolder<IDirect3DSurface9> source;
  hr = mainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, source.Out());
  mainChain.Reset();
  if (FAILED(hr)) {
    LogPrintf(MainLog, "pMainSwapChain->GetBackBuffer FAILED: \n");
    return hr;
  }
  D3DSURFACE_DESC sourceDesc;
  source->GetDesc(&sourceDesc);
  // Heads may need the picture shrunk or enlarged, so linear filtering is used only if the device
  // can do both.
  const DWORD filterCaps = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
  const D3DTEXTUREFILTERTYPE filter =
      (m_d3dCaps.StretchRectFilterCaps & filterCaps) == filterCaps ? D3DTEXF_LINEAR : D3DTEXF_POINT;

  const UINT heads = m_nSwapChains ? m_pD3D->GetAdapterCount() : m_d3dCaps.NumberOfAdaptersInGroup;
  UINT nextChain = 0;
  for (UINT head = 0; head < heads; ++head) {
    if (head == m_dwAdapter) continue;
    // The additional chains stay the application's; a chain of the group is
    // a reference of its own.
    IDirect3DSwapChain9* chain = nullptr;
    ComHolder<IDirect3DSwapChain9> groupChain;
    if (m_nSwapChains) {
      if (nextChain >= m_nSwapChains) break;
      chain = m_pSwapChains[nextChain++];
    } else {
      hr = m_pd3dDevice->GetSwapChain(head, groupChain.Out());
      if (FAILED(hr)) {
        LogPrintf(MainLog, "m_pd3dDevice->GetSwapChain FAILED: \n");
        continue;
      }
      chain = groupChain.Get();
    }
    ComHolder<IDirect3DSurface9> target;
    hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, target.Out());
    if (FAILED(hr)) {
      LogPrintf(MainLog, "pSwapChain->GetBackBuffer FAILED: \n");
      continue;
    }
    D3DSURFACE_DESC targetDesc;
    target->GetDesc(&targetDesc);
    const float w = static_cast<float>(sourceDesc.Width), h = static_cast<float>(sourceDesc.Height);
    const float W = static_cast<float>(targetDesc.Width), H = static_cast<float>(targetDesc.Height);
    RECT rect;
    // The source is relatively wider than the target, so its sides are cut. From 1920x1080 to
    // 1280x1024, width is 1080 / 1024 * 1280 = 1350, left is 285 and right is 1635.
    if (w > h / H * W) {
      float width = h / H * W;
      rect.left = static_cast<LONG>((w - width) * 0.5f);
      rect.right = rect.left + static_cast<LONG>(width);
      rect.top = 0;
      rect.bottom = static_cast<LONG>(h);
    } else {
      // Otherwise top and bottom are cut. From 1280x1024 to 2560x1440, height is 1280 / 2560 *
      // 1440 = 720, top is 152 and bottom is 872.
      float height = w / W * H;
      rect.top = static_cast<LONG>((h - height) * 0.5f);
      rect.bottom = rect.top + static_cast<LONG>(height);
      rect.left = 0;
      rect.right = static_cast<LONG>(w);
    }
    hr = m_pd3dDevice->StretchRect(source.Get(), &rect, target.Get(), nullptr, filter);
    if (FAILED(hr)) LogPrintf(MainLog, "m_pd3dDevice->StretchRect FAILED: \n");
  }
  // Additional chains need a Present of their own; the heads of an adapter group are shown by the
  // device's Present.
  for (WORD i = 0; i < m_nSwapChains; ++i) hr = m_pSwapChains[i]->Present(nullptr, nullptr, nullptr, nullptr, 0);
  return hr;
}

// Converts the cursor's mask and colour bitmaps to one A8R8G8B8 surface for the device. hr starts
// as E_FAIL, so leaving early at the mask or the screen DC reports failure while the clean-up at
// the end still runs.
HRESULT CD3DApplication::SetCursorFromIcon(IDirect3DDevice9* device, HCURSOR cursor) {
  ICONINFO info = {};
  if (!GetIconInfo(cursor, &info)) return E_FAIL;
  HRESULT hr = E_FAIL;
  BITMAP mask = {};
  HDC dc = nullptr;
  ComHolder<IDirect3DSurface9> surface;
  if (info.hbmMask && GetObjectA(info.hbmMask, sizeof(mask), &mask)) {
    const bool monochrome = info.hbmColor == nullptr;
    const int width = mask.bmWidth;
    // A cursor without a colour bitmap stores two masks in one, the AND mask above the XOR mask. A
    // 32x64 mask therefore means a 32x32 cursor.
    const int height = monochrome ? mask.bmHeight / 2 : mask.bmHeight;
    dc = GetDC(nullptr);
    if (dc) {
      std::vector<DWORD> maskBits(static_cast<size_t>(width) * mask.bmHeight);
      std::vector<DWORD> colourBits(static_cast<size_t>(width) * height);
      BITMAPINFO bmi = {};
      bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      bmi.bmiHeader.biWidth = width;
      // A negative height asks for rows from the top down, the order in which the surface is
      // filled.
      bmi.bmiHeader.biHeight = -mask.bmHeight;
      bmi.bmiHeader.biPlanes = 1;
      bmi.bmiHeader.biBitCount = 32;
      bmi.bmiHeader.biCompression = BI_RGB;
      GetDIBits(dc, info.hbmMask, 0, mask.bmHeight, maskBits.data(), &bmi, DIB_RGB_COLORS);
      if (!monochrome) {
        bmi.bmiHeader.biHeight = -height;
        GetDIBits(dc, info.hbmColor, 0, height, colourBits.data(), &bmi, DIB_RGB_COLORS);
      }
      hr = device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, surface.Out(), nullptr);
      if (SUCCEEDED(hr)) {
        D3DLOCKED_RECT locked;
        hr = surface->LockRect(&locked, nullptr, 0);
        if (SUCCEEDED(hr)) {
          for (int y = 0; y < height; ++y) {
            // Pitch is in bytes and may exceed width * 4, so the row address is computed in bytes
            // before the cast.
            DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (int x = 0; x < width; ++x) {
              // A set bit in the AND mask keeps the screen, which here becomes a clear pixel. The
              // upper byte of a 32-bit DIB pixel carries no colour and is masked off.
              bool transparent = (maskBits[static_cast<size_t>(y) * width + x] & 0x00FFFFFF) != 0;
              // The XOR half starts height rows down: for a height of 32, row 5 takes its colour
              // from row 37.
              DWORD colour = monochrome ? maskBits[static_cast<size_t>(y + height) * width + x]
                                        : colourBits[static_cast<size_t>(y) * width + x];
              row[x] = transparent ? 0 : (colour | 0xFF000000);
            }
          }
          surface->UnlockRect();
          hr = device->SetCursorProperties(info.xHotspot, info.yHotspot, surface.Get());
        }
      }
    }
  }
  surface.Reset();
  if (dc) ReleaseDC(nullptr, dc);
  // GetIconInfo makes copies of the bitmaps that the caller has to delete.
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return hr;
}
