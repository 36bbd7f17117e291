// Power status, system power states, the display device's power state and
// power-setting notifications (the simulated machine's power, kept in the
// machine root; see power_testing.h).
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 offline (battery), 1 online, 255 unknown
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;

#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define AC_LINE_UNKNOWN 0xFF
#define BATTERY_FLAG_NO_BATTERY 0x80
#define BATTERY_FLAG_UNKNOWN 0xFF
#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFF

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);
// Recorded; the machine never suspends or hibernates. TRUE unless a test
// made the call fail.
BOOL WINAPI SetSystemPowerState(BOOL fSuspend, BOOL fForce);
// The display device ("\\.\LCD" opened with CreateFileA): TRUE and *pfOn.
BOOL WINAPI GetDevicePowerState(HANDLE hDevice, BOOL* pfOn);

// Power-setting notifications to a window: WM_POWERBROADCAST with
// PBT_POWERSETTINGCHANGE and lParam pointing at a POWERBROADCAST_SETTING.
typedef PVOID HPOWERNOTIFY;
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001

typedef struct {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;

// Only window recipients are supported.
HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, const GUID* PowerSettingGuid, DWORD Flags);
BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle);

#ifdef __cplusplus
}
#endif

// Monitor on (Data = DWORD 1) or off (0).
DEFINE_GUID(GUID_MONITOR_POWER_ON, 0x02731015, 0x4510, 0x4526, 0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA);
