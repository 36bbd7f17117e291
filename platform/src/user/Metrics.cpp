// System metrics from the display description, and the machine-wide system
// parameters of the screen saver and power settings.
#include "user/UserInternal.h"

#include "desktop/DesktopSettings.h"
#include "user/MachineState.h"

#include <platform/display.h>
#include <platform/user_testing.h>

#include <cstring>

namespace {

// A missing or empty value gives the fallback. Stored values must be decimal numbers, since
// std::stoul throws on text that does not start with one.
UINT Parameter(const char* key, UINT fallback) {
  const std::string value = Platform::MachineValue(Platform::kParameters, key);
  return value.empty() ? fallback : static_cast<UINT>(std::stoul(value));
}

void SetParameter(const char* key, UINT value) {
  Platform::SetMachineValue(Platform::kParameters, key, std::to_string(value));
}

RECT VirtualScreen() {
  RECT all{0, 0, 0, 0};
  bool any = false;
  EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR, HDC, LPRECT rect, LPARAM data) {
    RECT& all = *reinterpret_cast<RECT*>(data);
    // An empty rectangle means that no monitor has been seen yet. The first one replaces it;
    // merging would wrongly pull the point 0,0 into the result.
    if (all.right == all.left) {
      all = *rect;
    } else {
      all.left = std::min(all.left, rect->left);
      all.top = std::min(all.top, rect->top);
      all.right = std::max(all.right, rect->right);
      all.bottom = std::max(all.bottom, rect->bottom);
    }
    return TRUE;
  }, reinterpret_cast<LPARAM>(&all));
  any = all.right > all.left;
  // Without monitors this is the default rectangle that PrimaryMonitorRect returns.
  return any ? all : Platform::PrimaryMonitorRect();
}

}  // namespace

extern "C" {

int WINAPI GetSystemMetrics(int nIndex) {
  const RECT primary = Platform::PrimaryMonitorRect();
  switch (nIndex) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: case SM_CXMAXIMIZED: return primary.right - primary.left;
    case SM_CYSCREEN: case SM_CYMAXIMIZED: return primary.bottom - primary.top;
    // The height left below a caption: 1080 gives 1057. The 23 must stay equal to SM_CYCAPTION.
    case SM_CYFULLSCREEN: return primary.bottom - primary.top - 23;
    case SM_XVIRTUALSCREEN: return VirtualScreen().left;
    case SM_YVIRTUALSCREEN: return VirtualScreen().top;
    case SM_CXVIRTUALSCREEN: { const RECT all = VirtualScreen(); return all.right - all.left; }
    case SM_CYVIRTUALSCREEN: { const RECT all = VirtualScreen(); return all.bottom - all.top; }
    case SM_CMONITORS: {
      int count = 0;
      // Counts by enumeration, so detached adapters and mirroring drivers are left out. The
      // callback captures nothing; the counter reaches it through LPARAM.
      EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR, HDC, LPRECT, LPARAM data) {
        ++*reinterpret_cast<int*>(data);
        return TRUE;
      }, reinterpret_cast<LPARAM>(&count));
      return count;
    }
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXSIZEFRAME: case SM_CYSIZEFRAME: return 4;
    case SM_CXPADDEDBORDER: return 4;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CYMENU: return 20;
    case SM_MOUSEPRESENT: return 1;
    case SM_REMOTESESSION: return 0;
    case SM_SERVERR2: return Platform::GetSystemDescription().serverR2 ? 1 : 0;
    default: return 0;
  }
}

BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  // Shared ending of the queries that return a number: a null buffer gives FALSE, and nothing is
  // written.
  auto out = [&](UINT value) {
    if (!pvParam) return FALSE;
    *static_cast<UINT*>(pvParam) = value;
    return TRUE;
  };
  switch (uiAction) {
    case SPI_SETSCREENSAVERRUNNING: {
      // Must be read before SetParameter overwrites it, as the caller may ask for the previous
      // state.
      const UINT previous = Parameter("ScreenSaverRunning", 0);
      SetParameter("ScreenSaverRunning", uiParam ? 1 : 0);
      if (pvParam) *static_cast<BOOL*>(pvParam) = previous ? TRUE : FALSE;
      return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING: return out(Parameter("ScreenSaverRunning", 0));
    // The fallbacks apply until a value is set: the screen saver is on and starts after 600
    // seconds, and the screen powers off after 1200.
    case SPI_GETSCREENSAVEACTIVE: return out(Parameter("ScreenSaveActive", 1));
    case SPI_SETSCREENSAVEACTIVE: SetParameter("ScreenSaveActive", uiParam ? 1 : 0); return TRUE;
    case SPI_GETSCREENSAVETIMEOUT: return out(Parameter("ScreenSaveTimeOut", 600));
    case SPI_SETSCREENSAVETIMEOUT: SetParameter("ScreenSaveTimeOut", uiParam); return TRUE;
    case SPI_GETPOWEROFFTIMEOUT: return out(Parameter("PowerOffTimeOut", 1200));
    case SPI_SETPOWEROFFTIMEOUT: SetParameter("PowerOffTimeOut", uiParam); return TRUE;
    case SPI_GETLOWPOWERTIMEOUT: return out(Parameter("LowPowerTimeOut", 0));
    case SPI_SETLOWPOWERTIMEOUT: SetParameter("LowPowerTimeOut", uiParam); return TRUE;
    // No space is set aside for a taskbar: the work area is the whole primary monitor, as rcWork
    // is in GetMonitorInfoA.
    case SPI_GETWORKAREA: {
      if (!pvParam) return FALSE;
      *static_cast<RECT*>(pvParam) = Platform::PrimaryMonitorRect();
      return TRUE;
    }
    // uiParam is the size of the caller's buffer here.
    case SPI_GETDESKWALLPAPER: return Platform::GetDeskWallpaper(static_cast<char*>(pvParam), uiParam);
    case SPI_SETDESKWALLPAPER: return Platform::SetDeskWallpaper(static_cast<const char*>(pvParam), fWinIni);
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

// Makes no sound and reports success.
BOOL WINAPI MessageBeep(UINT) { return TRUE; }

}  // extern "C"
