// Hooks for tests of the simulated machine's power: the power plan, the
// battery, the monitor, failing calls, and the record of what programs
// asked for. Machine-wide (kept in the machine root).
#pragma once

#include <powrprof.h>

namespace Platform {

struct PowerState {
  // The active plan (seconds; 0 never) and its idle actions.
  ULONG videoTimeoutAc = 600;
  ULONG videoTimeoutDc = 300;
  ULONG idleTimeoutAc = 1800;
  ULONG idleTimeoutDc = 900;
  POWER_ACTION_POLICY idleAc = {PowerActionSleep, 0, 0};
  POWER_ACTION_POLICY idleDc = {PowerActionSleep, 0, 0};
  BYTE acLineStatus = AC_LINE_ONLINE;
  BYTE batteryFlag = BATTERY_FLAG_NO_BATTERY;
  BYTE batteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  bool monitorOn = true;
  // Error codes the calls fail with (0: they succeed).
  DWORD policiesError = 0;            // GetCurrentPowerPolicies
  DWORD statusError = 0;              // GetSystemPowerStatus
  DWORD notificationError = 0;        // RegisterPowerSettingNotification
  DWORD displayDeviceError = 0;       // CreateFileA("\\.\LCD")
  DWORD devicePowerStateError = 0;    // GetDevicePowerState
  DWORD suspendError = 0;             // SetSuspendState
  DWORD systemPowerStateError = 0;    // SetSystemPowerState
};
PowerState GetPowerState();
void SetPowerState(const PowerState& state);

// What programs asked of the machine.
struct PowerRecord {
  int suspendCalls = 0;            // SetSuspendState
  bool lastSuspendHibernate = false;
  int systemPowerStateCalls = 0;   // SetSystemPowerState
  bool lastSystemPowerStateSuspend = false;
  int monitorOffBroadcasts = 0;    // WM_SYSCOMMAND SC_MONITORPOWER 2 to HWND_BROADCAST
};
PowerRecord ReadPowerRecord();

// The monitor turns on or off: GetDevicePowerState reports it, and every
// window of this process registered for GUID_MONITOR_POWER_ON is sent
// WM_POWERBROADCAST PBT_POWERSETTINGCHANGE with the new state (1 or 0).
void SetMonitorPower(bool on);

}  // namespace Platform
