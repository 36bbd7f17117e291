// Power management: the user's power plan counted down from the idle time,
// switching the monitor off and the system to sleep, the screen-saver
// manager's events, and the monitor state Windows reports.
#include <powrprof.h>

#include <cstring>

#include "ComHolder.h"
#include "D3DApp.h"
#include "Log.h"

namespace {

const char kStopEventName[] = "Vantorel screensaver manager event stop timer";
const char kStartEventName[] = "Vantorel screensaver manager event start timer";
const char kRestartEventName[] = "Vantorel screensaver manager event restart timer";
const char kPowerOffEventName[] = "Vantorel screensaver manager event monitor power off";

// Shared by CounterSeconds and the PowerClock functions. base and stopTime are raw readings of
// CounterSeconds, so the clock's own time is a difference of two of them.
struct PowerClockState {
  bool probed = false;
  bool counter = false;  // the performance counter is there
  double frequency = 0.0;
  bool started = false;
  bool stopped = false;
  double base = 0.0;
  double stopTime = 0.0;
  // Without the counter: milliseconds summed from 32-bit differences, so
  // the wrap of the multimedia timer is no step back.
  bool ticksStarted = false;
  DWORD lastTick = 0;
  ULONGLONG ticks = 0;
};

PowerClockState& ClockState() {
  static PowerClockState state;
  return state;
}

// Raw seconds from an arbitrary origin. The counter is probed once; if it is missing or a query
// fails, the multimedia timer's summed milliseconds are used instead.
double CounterSeconds() {
  PowerClockState& state = ClockState();
  if (!state.probed) {
    LARGE_INTEGER frequency;
    state.counter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
    state.frequency = state.counter ? static_cast<double>(frequency.QuadPart) : 0.0;
    state.probed = true;
  }
  LARGE_INTEGER now;
  if (state.counter && QueryPerformanceCounter(&now)) return static_cast<double>(now.QuadPart) / state.frequency;
  const DWORD tick = timeGetTime();
  // Unsigned subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x10 it gives 32
  // milliseconds.
  if (state.ticksStarted) state.ticks += static_cast<DWORD>(tick - state.lastTick);
  state.ticksStarted = true;
  state.lastTick = tick;
  return static_cast<double>(state.ticks) * 0.001;
}

// A countdown from a timeout less the time the user was already idle; a
// timeout of 0 (never) stays 0.
float Countdown(int timeout, float idleSeconds) {
  // A timeout of 600 after 45 idle seconds gives 555. More idle time than the timeout gives a
  // negative value, which counts as already due.
  return timeout == 0 ? 0.0f : static_cast<float>(timeout) - idleSeconds;
}

}  // namespace

namespace PowerClock {

// While stopped the time is frozen at the moment of Stop. Before the first Start base is 0, so the
// raw reading comes back.
double GetTime() {
  PowerClockState& state = ClockState();
  if (state.stopped) return state.stopTime - state.base;
  return CounterSeconds() - state.base;
}

// A second Stop keeps the first stop time; taking a new one would count part of the pause as
// running time.
void Stop() {
  PowerClockState& state = ClockState();
  if (state.stopped) return;
  state.stopTime = CounterSeconds();
  state.stopped = true;
}

// The first call sets the zero point, later ones resume after a Stop, and a call while the clock
// runs changes nothing.
void Start() {
  PowerClockState& state = ClockState();
  if (!state.started) {
    state.started = true;
    state.stopped = false;
    state.base = CounterSeconds();
    return;
  }
  if (!state.stopped) return;
  // Moving base by the length of the pause lets the time go on where it stopped: base 100, stopped
  // at 130, resumed at 190 gives base 160 and a time of 30.
  state.base += CounterSeconds() - state.stopTime;
  state.stopTime = 0.0;
  state.stopped = false;
}

}  // namespace PowerClock

// Opens the events only if another process has already created them; otherwise the handles are
// null and the application counts down by itself. The timer events are signalled from here, while
// the power-off event is only waited on, hence the different access rights.
void CD3DApplication::OpenPowerManagerEvents() {
  m_hMonitorPowerTimerStopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStopEventName);
  m_hMonitorPowerTimerStartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStartEventName);
  m_hMonitorPowerTimerRestartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kRestartEventName);
  m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, kPowerOffEventName);
}

// Each handle goes back to its own empty value, null or INVALID_HANDLE_VALUE, so a second call
// does nothing.
void CD3DApplication::ClosePowerManagement() {
  for (HANDLE* event : {&m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
                        &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
  if (m_hPowerNotify) UnregisterPowerSettingNotification(m_hPowerNotify);
  m_hPowerNotify = nullptr;
  if (m_hDisplayDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDisplayDevice);
  m_hDisplayDevice = INVALID_HANDLE_VALUE;
}

// A wallpaper only follows the monitor state Windows reports, while a screen saver sets up its own
// countdowns to monitor off and sleep. The window must exist for the notification, and the
// manager's events must be opened earlier to be listed in the log.
void CD3DApplication::SetupPowerManagement() {
  if (m_bWallpaperMode) {
    m_hPowerNotify = RegisterPowerSettingNotification(m_hWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (m_hPowerNotify) {
      LogPrintf(MainLog, "Register power setting notifications SUCCESSFUL\n");
    } else {
      LogPrintf(MainLog, "Register power setting notifications FAILED\n");
      // Without notifications this handle lets CheckMonitorPower poll the state instead.
      m_hDisplayDevice = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      LogPrintf(MainLog, m_hDisplayDevice != INVALID_HANDLE_VALUE ? "Get monitor device handle SUCCESSFUL\n"
                                                                  : "Get monitor device handle FAILED\n");
    }
  } else {
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    UINT powerOffTimeout = 0;
    // A first value that stays 0 if the call fails; the power plan replaces it below when it can
    // be read.
    SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &powerOffTimeout, 0);
    m_nMonitorPowerOffTimeout = static_cast<int>(powerOffTimeout);
    m_fMonitorPowerOffCountdown = Countdown(m_nMonitorPowerOffTimeout, m_fIdleSeconds);
    LogPrintf(MainLog, "PM: current idle timeout: %f\n", m_fIdleSeconds);
    LogPrintf(MainLog, "PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorPowerOffTimeout);

    if (m_hMonitorPowerTimerStopEvent) LogPrintf(MainLog, "PM: Found m_hMonitorPowerTimerStopEvent\n");
    if (m_hMonitorPowerTimerStartEvent) LogPrintf(MainLog, "PM: Found m_hMonitorPowerTimerStartEvent\n");
    if (m_hMonitorPowerTimerRestartEvent) LogPrintf(MainLog, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
    if (m_hMonitorPowerOffEvent) LogPrintf(MainLog, "PM: Found m_hMonitorPowerOffEvent\n");

    GLOBAL_POWER_POLICY globalPolicy;
    POWER_POLICY policy;
    if (GetCurrentPowerPolicies(&globalPolicy, &policy)) {
      const USER_POWER_POLICY& user = policy.user;
      LogPrintf(MainLog, "PM: IdleAc.Action: %u\n", static_cast<unsigned>(user.IdleAc.Action));
      LogPrintf(MainLog, "PM: IdleDc.Action: %u\n", static_cast<unsigned>(user.IdleDc.Action));
      LogPrintf(MainLog, "PM: IdleAc.Flags: %u\n", user.IdleAc.Flags);
      LogPrintf(MainLog, "PM: IdleDc.Flags: %u\n", user.IdleDc.Flags);
      LogPrintf(MainLog, "PM: IdleAc.EventCode: %u\n", user.IdleAc.EventCode);
      LogPrintf(MainLog, "PM: IdleDc.EventCode: %u\n", user.IdleDc.EventCode);
      LogPrintf(MainLog, "PM: IdleTimeoutAc: %u\n", user.IdleTimeoutAc);
      LogPrintf(MainLog, "PM: IdleTimeoutDc: %u\n", user.IdleTimeoutDc);
      LogPrintf(MainLog, "PM: VideoTimeoutAc: %u\n", user.VideoTimeoutAc);
      LogPrintf(MainLog, "PM: VideoTimeoutDc: %u\n", user.VideoTimeoutDc);
      // Mains values are the default. The battery values replace them only when the status says
      // offline, so a failed or unknown status keeps the mains values.
      m_nMonitorPowerOffTimeout = static_cast<int>(user.VideoTimeoutAc);
      m_nSleepTimeout = static_cast<int>(user.IdleTimeoutAc);
      SYSTEM_POWER_STATUS status;
      if (GetSystemPowerStatus(&status)) {
        LogPrintf(MainLog, "PM: ACLineStatus: %u\n", static_cast<unsigned>(status.ACLineStatus));
        if (status.ACLineStatus == AC_LINE_OFFLINE) {
          m_nMonitorPowerOffTimeout = static_cast<int>(user.VideoTimeoutDc);
          m_nSleepTimeout = static_cast<int>(user.IdleTimeoutDc);
        }
      } else {
        LogPrintf(MainLog, "PM: GetSystemPowerStatus call failed! Error code: %u\n", GetLastError());
      }
      m_fMonitorPowerOffCountdown = Countdown(m_nMonitorPowerOffTimeout, m_fIdleSeconds);
      m_fSleepCountdown = Countdown(m_nSleepTimeout, m_fIdleSeconds);
    } else {
      LogPrintf(MainLog, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n", GetLastError());
    }

    // This must follow the reading of the plan, which would overwrite the 0. The sleep timeout is
    // left as it is.
    if (m_bDisableMonitorSleep) {
      m_nMonitorPowerOffTimeout = 0;
      m_fMonitorPowerOffCountdown = 0.0f;
      LogPrintf(MainLog, "PM: Disabling monitor sleep mode\n");
    }
  }
  PowerClock::Start();
}

// Takes the time since the previous call off the countdown; the first call only records the time,
// so its step is 0. The timeout itself is not looked at here, and from a countdown of 0 any
// elapsed time already gives a negative value.
void CD3DApplication::MonitorPowerCountdown() {
  const float t = static_cast<float>(PowerClock::GetTime());
  if (!m_bPowerCountdownStarted) {
    m_bPowerCountdownStarted = true;
    m_fLastPowerTime = t;
  }
  // With the manager's event open, the manager decides: only the sign of the countdown matters,
  // and it is set anew on each call. The wait of 0 polls without holding up the caller.
  if (m_hMonitorPowerOffEvent) {
    if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
      m_fMonitorPowerOffCountdown = -1.0f;
      LogPrintf(MainLog, "PM: m_hMonitorPowerOffEvent is signaling\n");
    } else {
      m_fMonitorPowerOffCountdown = 1.0f;
    }
  } else {
    m_fMonitorPowerOffCountdown -= t - m_fLastPowerTime;
  }
  m_fLastPowerTime = t;
  if (!m_bMonitorOff && m_fMonitorPowerOffCountdown < 0.0f) MonitorPowerOff();
}

// Shows a black picture, halts the clocks and then asks for the monitor to be switched off.
// WakeOnUserInput reverses the window message, the clocks, the active flag and the timer event, so
// a change to one belongs in both.
void CD3DApplication::MonitorPowerOff() {
  LogPrintf(MainLog, "PM: sending SC_MONITORPOWER\n");
  m_bMonitorOff = true;
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
  if (m_bMultiHead) CopyToOtherHeads();
  if (ComHolder<IDirect3DSwapChain9> swapChain; SUCCEEDED(m_pd3dDevice->GetSwapChain(0, swapChain.Out()))) {
    // The present does not block, so it is repeated while the device is still drawing. Any other
    // result, a failure included, ends the loop.
    while (swapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) == D3DERR_WASSTILLDRAWING) {
      Sleep(1);
    }
  }
  SendMessageA(m_hWnd, WM_USER, 1, 0);
  PowerClock::Stop();
  m_pGlobalTimer->Pause();
  // The value 2 asks for the display to be shut off. The notify form does not wait for windows of
  // other threads, so a hanging program cannot block this one.
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  m_bActive = false;
  if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
  OnMonitorPowerChanged(false);
}

// Counts with timeGetTime because PowerClock stands still while the monitor is off, and the way to
// sleep has to go on then.
void CD3DApplication::SystemSleepCountdown() {
  // Keeps the loop from spinning while there is nothing to see.
  if (m_bMonitorOff) Sleep(500);
  const DWORD now = timeGetTime();
  if (!m_bSleepCountdownStarted) {
    m_bSleepCountdownStarted = true;
    m_dwLastSleepTick = now;
  }
  m_fSleepCountdown -= static_cast<float>(static_cast<DWORD>(now - m_dwLastSleepTick)) * 0.001f;
  m_dwLastSleepTick = now;
  if (m_fSleepCountdown >= 0.0f) return;

  m_bActive = false;
  // The close is only queued here, so it is handled after this method returns and the suspend call
  // has been made.
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  LogPrintf(MainLog, "PM: executing SetSuspendState\n");
  if (SetSuspendState(FALSE, FALSE, FALSE)) return;
  LogPrintf(MainLog, "PM: SetSuspendState call failed! Error code: %u\n", GetLastError());
  // Without force; FALSE asks for hibernation.
  if (SetSystemPowerState(FALSE, FALSE)) return;
  LogPrintf(MainLog, "PM: SetSystemPowerState call failed! Error code: %u\n", GetLastError());
  // Both calls failed, so the timeout becomes 0, the value that stands for never.
  m_nSleepTimeout = 0;
}

// Input starts both countdowns again from the full timeouts, with no idle time taken off. With the
// monitor on, only the manager's timer needs a restart.
void CD3DApplication::WakeOnUserInput() {
  m_fMonitorPowerOffCountdown = static_cast<float>(m_nMonitorPowerOffTimeout);
  m_fSleepCountdown = static_cast<float>(m_nSleepTimeout);
  if (m_bMonitorOff) {
    LogPrintf(MainLog, "PM: monitor power on\n");
    m_bActive = true;
    m_bMonitorOff = false;
    SendMessageA(m_hWnd, WM_USER, 0, 0);
    // The clock resumes without the time spent off, so after an hour of darkness the next
    // countdown step does not take 3600 seconds from the fresh timeout.
    PowerClock::Start();
    m_pGlobalTimer->Resume();
    if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
  } else if (m_hMonitorPowerTimerRestartEvent) {
    SetEvent(m_hMonitorPowerTimerRestartEvent);
  }
}

// Follows a state reported by Windows in m_bMonitorOn; m_bMonitorOff is separate and records a
// switch-off by MonitorPowerOff.
void CD3DApplication::ChangeMonitorState(bool on) {
  m_bMonitorOn = on;
  if (on) {
    PowerClock::Start();
    m_pGlobalTimer->Resume();
  } else {
    PowerClock::Stop();
    m_pGlobalTimer->Pause();
  }
  m_bActive = on;
}

void CD3DApplication::HandlePowerMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      WakeOnUserInput();
      break;
    case WM_MOUSEMOVE: {
      const POINT position = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Windows also sends mouse moves when the pointer has not moved, so only a changed position
      // counts, and the first message merely gives the position to compare with.
      const bool moved = m_bMouseSeen && (position.x != m_ptLastMouse.x || position.y != m_ptLastMouse.y);
      m_bMouseSeen = true;
      m_ptLastMouse = position;
      if (moved) WakeOnUserInput();
      break;
    }
    case WM_SYSCOMMAND:
      if (wParam == SC_MONITORPOWER) {
        LogPrintf(MainLog, "SC_MONITORPOWER received.\n");
        // Makes the switch-off due at the next MonitorPowerCountdown, unless the manager's event
        // is open and sets the value itself.
        m_fMonitorPowerOffCountdown = -1.0f;
      }
      break;
    case WM_POWERBROADCAST: {
      if (wParam != PBT_POWERSETTINGCHANGE || !lParam) break;
      const POWERBROADCAST_SETTING* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
      // The same message carries other power settings too, so the identity and the size are
      // checked before the value is copied.
      if (setting->PowerSetting != GUID_MONITOR_POWER_ON || setting->DataLength < sizeof(DWORD)) break;
      DWORD state = 0;
      memcpy(&state, setting->Data, sizeof(state));
      // A report of the state already known is passed over, so the clocks and the handler act only
      // on a change.
      if (state == 0 && m_bMonitorOn) {
        LogPrintf(MainLog, "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
        ChangeMonitorState(false);
        OnMonitorPowerChanged(false);
      } else if (state == 1 && !m_bMonitorOn) {
        LogPrintf(MainLog, "PBT_POWERSETTINGCHANGE received: Monitor On\n");
        ChangeMonitorState(true);
        OnMonitorPowerChanged(true);
      }
      break;
    }
  }
}

// The polling counterpart of the power notification, used only when registration failed and the
// device could be opened. A failed query leaves the state unchanged.
void CD3DApplication::CheckMonitorPower() {
  if (m_hPowerNotify || m_hDisplayDevice == INVALID_HANDLE_VALUE) return;
  BOOL on = TRUE;
  if (!GetDevicePowerState(m_hDisplayDevice, &on)) return;
  if (!on && m_bMonitorOn) {
    ChangeMonitorState(false);
    LogPrintf(MainLog, "GetDevicePowerState: Monitor Off\n");
  } else if (on && !m_bMonitorOn) {
    ChangeMonitorState(true);
    LogPrintf(MainLog, "GetDevicePowerState: Monitor On\n");
  }
}
