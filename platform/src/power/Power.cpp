// The simulated machine's power: plan, battery, monitor, suspension and the
// power-setting notifications, with the test hooks of power_testing.h.
#include "power/PowerInternal.h"

#include <platform/handles.h>
#include <platform/power_testing.h>

#include "user/MachineState.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {
namespace {

// Keeps the simulated power state in one machine record and the counts of power calls in another.
// The calls that answer from the state read a fresh copy through GetPowerState, and a non-zero
// error field in it makes the matching call fail with that error through Refused. SetMonitorPower
// and NoteBroadcast both change the monitor flag, but only SetMonitorPower sends the change to
// windows registered through RegisterPowerSettingNotification. Those registrations are not in a
// record: they sit in a list in this process, under its own mutex.
const char kStateRecord[] = "Power/state";
const char kCallRecord[] = "Power/calls";

using Record = std::map<std::string, std::string>;

// A missing key and an empty value both yield the fallback, so a record never written reads as the
// defaults.
DWORD Number(const Record& record, const char* key, DWORD fallback) {
  auto found = record.find(key);
  return found == record.end() || found->second.empty() ? fallback : static_cast<DWORD>(std::stoul(found->second));
}

// Reads (record given) or writes (record changed) every field of the state.
template <class Visit>
void VisitState(PowerState& s, Visit visit) {
  // This one list serves loading and saving, so a new PowerState field persists only once it has a
  // line here. The strings are the stored keys: after a rename, values saved under the old key are
  // no longer read.
  visit("VideoTimeoutAc", s.videoTimeoutAc);
  visit("VideoTimeoutDc", s.videoTimeoutDc);
  visit("IdleTimeoutAc", s.idleTimeoutAc);
  visit("IdleTimeoutDc", s.idleTimeoutDc);
  visit("IdleAcAction", s.idleAc.Action);
  visit("IdleAcFlags", s.idleAc.Flags);
  visit("IdleAcEventCode", s.idleAc.EventCode);
  visit("IdleDcAction", s.idleDc.Action);
  visit("IdleDcFlags", s.idleDc.Flags);
  visit("IdleDcEventCode", s.idleDc.EventCode);
  visit("ACLineStatus", s.acLineStatus);
  visit("BatteryFlag", s.batteryFlag);
  visit("BatteryLifePercent", s.batteryLifePercent);
  visit("MonitorOn", s.monitorOn);
  visit("PoliciesError", s.policiesError);
  visit("StatusError", s.statusError);
  visit("NotificationError", s.notificationError);
  visit("DisplayDeviceError", s.displayDeviceError);
  visit("DevicePowerStateError", s.devicePowerStateError);
  visit("SuspendError", s.suspendError);
  visit("SystemPowerStateError", s.systemPowerStateError);
}

// Carries no data; its type alone lets GetDevicePowerState tell a display handle from other
// handles.
class DisplayDevice : public KernelObject {};

// The windows of this process registered for GUID_MONITOR_POWER_ON.
class Registration : public KernelObject {
 public:
  explicit Registration(HWND window) : window(window) {}
  const HWND window;
};

// The mutex guards the vector only; the Registration objects are reached through their handles.
struct Registrations {
  std::mutex lock;
  std::vector<HANDLE> handles;
};

Registrations& Registered() {
  // Allocated once and never freed, so the list can still be used while static objects are being
  // destroyed at exit.
  static Registrations* registrations = new Registrations;
  return *registrations;
}

// Fails the call with `error` when it is set.
bool Refused(DWORD error) {
  if (!error) return false;
  SetLastError(error);
  return true;
}

void CountCall(const char* key, const char* flagKey, bool flag) {
  ChangeMachineRecord(kCallRecord, [&](Record& record) {
    // Counter and flag change within one ChangeMachineRecord call. An absent counter counts as 0,
    // so the first call stores "1".
    record[key] = std::to_string(Number(record, key, 0) + 1);
    if (flagKey) record[flagKey] = flag ? "1" : "0";
  });
}

}  // namespace

PowerState GetPowerState() {
  const Record record = ReadMachineRecord(kStateRecord);
  PowerState state;
  VisitState(state, [&](const char* key, auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    // The field's present value is the fallback, so a missing key keeps the PowerState default.
    // Casting back to the field's own type lets one visitor serve enums, flags and narrow
    // integers.
    field = static_cast<Field>(Number(record, key, static_cast<DWORD>(field)));
  });
  return state;
}

void SetPowerState(const PowerState& state) {
  // VisitState takes a non-const reference because loading assigns through it, so saving works on
  // a copy.
  PowerState copy = state;
  ChangeMachineRecord(kStateRecord, [&](Record& record) {
    VisitState(copy, [&](const char* key, auto& field) { record[key] = std::to_string(static_cast<DWORD>(field)); });
  });
}

PowerRecord ReadPowerRecord() {
  // The keys must match those passed to CountCall; a call never made reads as 0 or false.
  const Record record = ReadMachineRecord(kCallRecord);
  PowerRecord calls;
  calls.suspendCalls = static_cast<int>(Number(record, "SuspendCalls", 0));
  calls.lastSuspendHibernate = Number(record, "LastSuspendHibernate", 0) != 0;
  calls.systemPowerStateCalls = static_cast<int>(Number(record, "SystemPowerStateCalls", 0));
  calls.lastSystemPowerStateSuspend = Number(record, "LastSystemPowerStateSuspend", 0) != 0;
  calls.monitorOffBroadcasts = static_cast<int>(Number(record, "MonitorOffBroadcasts", 0));
  return calls;
}

void SetMonitorPower(bool on) {
  PowerState state = GetPowerState();
  state.monitorOn = on;
  // Stored before any message goes out, so a window that asks GetDevicePowerState while handling
  // the message gets the new value.
  SetPowerState(state);
  // Windows are collected under the lock and messaged after it is released. SendMessageA runs
  // window procedures, and one that registers or unregisters would otherwise block on the mutex
  // its own thread holds.
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> guard(Registered().lock);
    for (HANDLE handle : Registered().handles) {
      // A handle that no longer leads to a Registration is skipped. A window registered twice
      // appears twice and gets two messages.
      if (auto registration = GetHandleObjectAs<Registration>(handle)) windows.push_back(registration->window);
    }
  }
  // The setting with its DWORD of data.
  alignas(POWERBROADCAST_SETTING) BYTE buffer[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)] = {};
  POWERBROADCAST_SETTING* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(buffer);
  setting->PowerSetting = GUID_MONITOR_POWER_ON;
  setting->DataLength = sizeof(DWORD);
  const DWORD value = on ? 1 : 0;
  // Data is a byte array, so the DWORD is copied in as bytes; the buffer was sized with room for
  // it after the structure.
  memcpy(setting->Data, &value, sizeof(value));
  for (HWND window : windows) {
    // The setting lives in this stack frame, which suffices because SendMessageA returns only
    // after the message is handled; a posted message would outlive it.
    SendMessageA(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(setting));
  }
}

bool IsDisplayDevicePath(const char* name) {
  if (!name) return false;
  std::string text = name;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text == "\\\\.\\LCD";
}

HANDLE OpenDisplayDevice() {
  if (Refused(GetPowerState().displayDeviceError)) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return AddHandle(std::make_shared<DisplayDevice>());
}

void NoteBroadcast(UINT message, WPARAM wParam, LPARAM lParam) {
  // The system uses the low four bits of a WM_SYSCOMMAND wParam itself, so they are masked off:
  // 0xF170 and 0xF172 both count as SC_MONITORPOWER.
  if (message != WM_SYSCOMMAND || (wParam & 0xFFF0) != SC_MONITORPOWER) return;
  // Only switching off is counted. A value other than 2 and -1, such as 1 for low power, leaves
  // both the count and the monitor flag alone.
  if (lParam == 2) {
    CountCall("MonitorOffBroadcasts", nullptr, false);
  } else if (lParam != -1) {
    return;
  }
  PowerState state = GetPowerState();
  state.monitorOn = lParam == -1;
  SetPowerState(state);
}

}  // namespace Platform

using namespace Platform;

extern "C" {

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus) {
  const PowerState state = GetPowerState();
  if (!lpSystemPowerStatus) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (Refused(state.statusError)) return FALSE;
  lpSystemPowerStatus->ACLineStatus = state.acLineStatus;
  lpSystemPowerStatus->BatteryFlag = state.batteryFlag;
  lpSystemPowerStatus->BatteryLifePercent = state.batteryLifePercent;
  lpSystemPowerStatus->SystemStatusFlag = 0;
  lpSystemPowerStatus->BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  lpSystemPowerStatus->BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  return TRUE;
}

BOOLEAN WINAPI GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY pGlobalPowerPolicy, PPOWER_POLICY pPowerPolicy) {
  const PowerState state = GetPowerState();
  if (Refused(state.policiesError)) return FALSE;
  // Either pointer may be null to skip that half. Each structure is cleared first, so members not
  // assigned here read as zero; a refused call has already returned with both untouched.
  if (pGlobalPowerPolicy) {
    *pGlobalPowerPolicy = GLOBAL_POWER_POLICY{};
    pGlobalPowerPolicy->user.Revision = 1;
    pGlobalPowerPolicy->mach.Revision = 1;
  }
  if (pPowerPolicy) {
    *pPowerPolicy = POWER_POLICY{};
    USER_POWER_POLICY& user = pPowerPolicy->user;
    user.Revision = 1;
    user.IdleAc = state.idleAc;
    user.IdleDc = state.idleDc;
    user.IdleTimeoutAc = state.idleTimeoutAc;
    user.IdleTimeoutDc = state.idleTimeoutDc;
    user.MaxSleepAc = user.MaxSleepDc = PowerSystemSleeping3;
    user.VideoTimeoutAc = state.videoTimeoutAc;
    user.VideoTimeoutDc = state.videoTimeoutDc;
    pPowerPolicy->mach.Revision = 1;
    pPowerPolicy->mach.MinSleepAc = pPowerPolicy->mach.MinSleepDc = PowerSystemSleeping1;
  }
  return TRUE;
}

BOOLEAN WINAPI SetSuspendState(BOOLEAN bHibernate, BOOLEAN, BOOLEAN) {
  // Counted before the refusal check, so ReadPowerRecord includes attempts that were made to fail.
  CountCall("SuspendCalls", "LastSuspendHibernate", bHibernate != 0);
  return Refused(GetPowerState().suspendError) ? FALSE : TRUE;
}

BOOL WINAPI SetSystemPowerState(BOOL fSuspend, BOOL) {
  // The attempt is counted first here too, whatever the result.
  CountCall("SystemPowerStateCalls", "LastSystemPowerStateSuspend", fSuspend != 0);
  return Refused(GetPowerState().systemPowerStateError) ? FALSE : TRUE;
}

BOOL WINAPI GetDevicePowerState(HANDLE hDevice, BOOL* pfOn) {
  // A wrong kind of handle and a null pfOn give the same error, and both are checked before the
  // error a test may have set.
  if (!GetHandleObjectAs<DisplayDevice>(hDevice) || !pfOn) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  const PowerState state = GetPowerState();
  if (Refused(state.devicePowerStateError)) return FALSE;
  *pfOn = state.monitorOn ? TRUE : FALSE;
  return TRUE;
}

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, const GUID* PowerSettingGuid, DWORD Flags) {
  // The error set by a test comes first, so it is reported even when the arguments are invalid
  // too.
  if (Refused(GetPowerState().notificationError)) return nullptr;
  if (Flags != DEVICE_NOTIFY_WINDOW_HANDLE || !PowerSettingGuid || *PowerSettingGuid != GUID_MONITOR_POWER_ON ||
      !IsWindow(static_cast<HWND>(hRecipient))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = AddHandle(std::make_shared<Registration>(static_cast<HWND>(hRecipient)));
  std::lock_guard<std::mutex> guard(Registered().lock);
  Registered().handles.push_back(handle);
  return handle;
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle) {
  {
    std::lock_guard<std::mutex> guard(Registered().lock);
    auto& handles = Registered().handles;
    auto found = std::find(handles.begin(), handles.end(), Handle);
    // Only a handle still in the list is accepted, so a second call with it, or a handle of
    // another kind, fails before RemoveHandle is reached.
    if (found == handles.end()) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    handles.erase(found);
  }
  // Runs after the list entry is gone and the mutex released, so a later SetMonitorPower no longer
  // finds the handle.
  RemoveHandle(Handle);
  return TRUE;
}

}  // extern "C"
