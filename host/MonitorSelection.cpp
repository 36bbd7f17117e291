// The monitor combo of the settings dialog, the multi-monitor choice and the
// per-monitor display modes.
#include <commctrl.h>

#include "LanguageTable.h"
#include "Log.h"
#include "SettingsDlg.h"

namespace {

// "Key" for monitor 0 (or below), "Key<n>" for monitor n.
std::string MonitorKey(const char* key, int monitor) {
  return monitor <= 0 ? std::string(key) : FormatString("%s%i", key, monitor);
}

}  // namespace

// CurMonitor comes from the settings and need not fit the adapters found now, so the mode handlers
// ask this before they index m_Adapters with it.
bool CSettingsDlg::IsFilledAdapter(int adapter) const {
  return adapter >= 0 && static_cast<DWORD>(adapter) < m_dwNumAdapters;
}

// Each row carries its choice as item data: the monitor index i for a single monitor, 1000 + i for
// multi-monitor mode with monitor i as master. Two grouped monitors that both have modes give 0,
// 1, 1000 and 1001. OnMonitor takes these values apart again, so the two methods must change
// together.
void CSettingsDlg::FillMonitorCombo() {
  SendMessageA(m_hMonitor, CB_RESETCONTENT, 0, 0);
  SendMessageA(m_hShowBlackScreens, BM_SETCHECK, static_cast<WPARAM>(GetInt("ShowBlackScreens")), 0);
  EnableWindow(m_hShowBlackScreens, m_dwNumMonitors > 1);
  EnableWindow(m_hMonitor, m_dwNumMonitors > 1);

  const int current = GetInt("CurMonitor");
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    // A monitor without modes gets no row. Row numbers can therefore differ from monitor indexes,
    // which is why the index is kept as item data.
    if (m_Adapters[i].devices[0].dwNumModes == 0) continue;
    const LRESULT item = SendMessageA(m_hMonitor, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m_Monitors[i].strName));
    SendMessageA(m_hMonitor, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    if (static_cast<int>(i) == current) SendMessageA(m_hMonitor, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  }

  if (m_dwNumMonitors >= 2 && m_d3dCaps.NumberOfAdaptersInGroup >= 2) {
    // Counted once before the loop, since the loop adds rows to the same combo and would never
    // reach a count read anew each time.
    const LRESULT singles = SendMessageA(m_hMonitor, CB_GETCOUNT, 0, 0);
    const std::string format = g_LanguageTable->Translate("Multi-monitor: %s master");
    for (LRESULT j = 0; j < singles; ++j) {
      const LRESULT m = SendMessageA(m_hMonitor, CB_GETITEMDATA, static_cast<WPARAM>(j), 0);
      const std::string text = FormatString(format, m_Monitors[m].strName);
      const LRESULT item = SendMessageA(m_hMonitor, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      SendMessageA(m_hMonitor, CB_SETITEMDATA, static_cast<WPARAM>(item), 1000 + m);
      // Replaces the selection the first loop made for the same monitor, because CurMonitor holds
      // the plain index in both modes and only EnableMultiMonitorMode tells them apart.
      if (GetInt("EnableMultiMonitorMode") != 0 && current == m) {
        SendMessageA(m_hMonitor, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        EnableWindow(m_hShowBlackScreens, FALSE);
      }
    }
  }
}

// Turns the item data back into two settings: 1 stores mode 0 and monitor 1, while 1001 stores
// mode 1 and monitor 1. Both are stored before SelectMonitorMode, which reads CurMonitor to refill
// the mode list.
void CSettingsDlg::OnMonitor() {
  const LRESULT selection = SendMessageA(m_hMonitor, CB_GETCURSEL, 0, 0);
  LRESULT data = SendMessageA(m_hMonitor, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0);
  if (data < 1000) {
    SetInt("EnableMultiMonitorMode", 0);
  } else {
    SetInt("EnableMultiMonitorMode", 1);
    data -= 1000;
  }
  SetInt("CurMonitor", static_cast<int>(data));
  SelectMonitorMode();
  EnableWindow(m_hShowBlackScreens, GetInt("EnableMultiMonitorMode") == 0);
}

void CSettingsDlg::SelectMonitorMode() {
  SendMessageA(m_hMode, CB_RESETCONTENT, 0, 0);
  const int c = GetInt("CurMonitor");
  // A monitor outside the filled entries has no modes to show or store.
  if (!IsFilledAdapter(c)) return;

  auto read = [&](const char* key) {
    // Monitor 2 asks for "ModeWidth2" with "ModeWidth" as the fallback key. MonitorKey writes
    // monitor 0 under the plain name, which is the fallback here.
    return m_Settings.GetWithFallback(FormatString("%s%i", key, c), key).GetInt();
  };
  const int desktop = read("UseDesktopRes");
  // Starts zeroed, so if Direct3D cannot be created the lookup below gets a 0 x 0 mode and not
  // stray memory.
  D3DDISPLAYMODE mode = {};
  if (desktop) {
    // A short-lived Direct3D object reads the desktop mode as it is now; d3ddmDesktop in the table
    // is a stored copy.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d) {
      d3d->GetAdapterDisplayMode(static_cast<UINT>(c), &mode);
      d3d->Release();
    }
  } else {
    mode.Width = static_cast<UINT>(read("ModeWidth"));
    mode.Height = static_cast<UINT>(read("ModeHeight"));
    mode.Format = static_cast<D3DFORMAT>(read("ModeFormat"));
  }
  // found is an index into the modes table. If it equals no i in the loop below, the combo is left
  // without a selection.
  const DWORD found = FindModeIndex(static_cast<DWORD>(c), mode);

  SendMessageA(m_hUseDesktopRes, BM_SETCHECK, static_cast<WPARAM>(desktop), 0);
  EnableWindow(m_hMode, desktop == 0);

  const DisplayDeviceEntry& device = m_Adapters[c].devices[0];
  for (DWORD i = 0; i < device.dwNumModes; ++i) {
    const std::string text = FormatString("%ld x %ld", static_cast<long>(device.modes[i].Width),
                                          static_cast<long>(device.modes[i].Height));
    const LRESULT item = SendMessageA(m_hMode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageA(m_hMode, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    if (i == found) SendMessageA(m_hMode, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  }
}

void CSettingsDlg::OnModeSelEndOk() {
  const int c = GetInt("CurMonitor");
  if (!IsFilledAdapter(c)) return;
  const LRESULT selection = SendMessageA(m_hMode, CB_GETCURSEL, 0, 0);
  const LRESULT d = SendMessageA(m_hMode, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0);
  DisplayDeviceEntry& device = m_Adapters[c].devices[0];
  // With nothing selected the combo answers CB_ERR, which is -1, and the test for d < 0 stops it
  // before it is used as an index.
  if (d < 0 || static_cast<DWORD>(d) >= device.dwNumModes) return;
  // Remembered so that OnUseDesktopRes can return to this mode when the box is cleared.
  device.dwCurrentMode = static_cast<DWORD>(d);
  const DisplayModeEntry& mode = device.modes[d];
  SetInt(MonitorKey("ModeWidth", c).c_str(), static_cast<int>(mode.Width));
  SetInt(MonitorKey("ModeHeight", c).c_str(), static_cast<int>(mode.Height));
  SetInt(MonitorKey("ModeFormat", c).c_str(), static_cast<int>(mode.Format));
}

// Ticking the box only shows the desktop's mode; the stored width, height and format stay as they
// are. Clearing it brings back the row of dwCurrentMode.
void CSettingsDlg::OnUseDesktopRes() {
  const int c = GetInt("CurMonitor");
  const int on = static_cast<int>(SendMessageA(m_hUseDesktopRes, BM_GETCHECK, 0, 0));
  SetInt(MonitorKey("UseDesktopRes", c).c_str(), on);
  SendMessageA(m_hUseDesktopRes, BM_SETCHECK, static_cast<WPARAM>(on), 0);
  EnableWindow(m_hMode, on == 0);
  if (!IsFilledAdapter(c)) return;
  const DWORD index = on ? FindModeIndex(static_cast<DWORD>(c), m_Adapters[c].d3ddmDesktop)
                         : m_Adapters[c].devices[0].dwCurrentMode;
  // The table index serves directly as the row number. That holds only while the rows stand in
  // table order, as SelectMonitorMode adds them.
  SendMessageA(m_hMode, CB_SETCURSEL, index, 0);
}

void CSettingsDlg::OnShowBlackScreens() {
  SetInt("ShowBlackScreens", static_cast<int>(SendMessageA(m_hShowBlackScreens, BM_GETCHECK, 0, 0)));
}

// The ratio's code travels as item data because rows and codes run differently: "21:9" has code 5
// but stands before "Autodetect" with code 4. A stored value that matches no code, such as 9,
// selects the first row.
void CSettingsDlg::FillAspectRatioCombo(HWND combo) {
  static const struct {
    const char* text;
    int code;
  } kRatios[] = {{"5:4 (most LCDs 17-19\")", 0},        {"4:3 (CRT, most LCDs 15, 20-21\")", 1},
                 {"16:9 (widescreen LCDs)", 2},         {"16:10 (most widescreen LCDs)", 3},
                 {"21:9 (ultra widescreen LCDs)", 5},   {"Autodetect", 4}};
  const int stored = GetInt("MonitorAspectRatio");
  int selected = 0;
  for (const auto& ratio : kRatios) {
    const std::string text = g_LanguageTable->Translate(ratio.text);
    const LRESULT item = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), ratio.code);
    if (ratio.code == stored) selected = static_cast<int>(item);
  }
  SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}
