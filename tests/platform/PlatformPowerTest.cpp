// The simulated machine's power (plan, battery, monitor, suspension,
// notifications) and the user's nation and language.
#include <gtest/gtest.h>
#include <platform/nls_testing.h>
#include <platform/power_testing.h>
#include <windows.h>

#include <powrprof.h>

#include <vector>

namespace {

// Appended to by RecordingProc for as long as the process runs, so a test that compares it has to
// clear it first.
std::vector<DWORD> g_powerSettings;  // the data of each notification received

// Answers only the power setting broadcast itself. The rest must reach DefWindowProcA, which among
// other things accepts WM_NCCREATE; a zero answer there would make CreateWindowExA fail.
LRESULT CALLBACK RecordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_POWERBROADCAST && wParam == PBT_POWERSETTINGCHANGE) {
    const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
    EXPECT_TRUE(setting->PowerSetting == GUID_MONITOR_POWER_ON);
    EXPECT_EQ(setting->DataLength, sizeof(DWORD));
    DWORD value = 0;
    // Data is declared as a byte array of open length, so the DWORD is copied out rather than read
    // through a cast pointer, which could break aliasing and alignment rules.
    memcpy(&value, setting->Data, sizeof(value));
    g_powerSettings.push_back(value);
    return TRUE;
  }
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

HWND MakeWindow() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = RecordingProc;
  windowClass.lpszClassName = "Power Recording Window";
  // The result is ignored because a second registration of the same class name fails while the
  // first stays usable for creating windows.
  RegisterClassA(&windowClass);
  return CreateWindowExA(0, "Power Recording Window", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Sets some fields of the plan and leaves others alone, then reads everything back through the
// Win32 structures. AC and DC values differ from each other, so a mix-up of the two columns would
// show.
TEST(PlatformPower, PoliciesAndStatusGiveThePlanOrTheSetError) {
  Platform::PowerState state;
  state.videoTimeoutAc = 120;
  state.idleTimeoutDc = 45;
  state.idleAc = {PowerActionHibernate, 3, 7};
  state.acLineStatus = AC_LINE_OFFLINE;
  state.batteryLifePercent = 42;
  Platform::SetPowerState(state);

  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
  EXPECT_EQ(policy.user.VideoTimeoutAc, 120u);
  // Not assigned above, so 300 here, 1800 for IdleTimeoutAc and PowerActionSleep for IdleDc are
  // the defaults of PowerState. Changing those defaults breaks this test.
  EXPECT_EQ(policy.user.VideoTimeoutDc, 300u);
  EXPECT_EQ(policy.user.IdleTimeoutAc, 1800u);
  EXPECT_EQ(policy.user.IdleTimeoutDc, 45u);
  EXPECT_EQ(policy.user.IdleAc.Action, PowerActionHibernate);
  EXPECT_EQ(policy.user.IdleAc.Flags, 3u);
  EXPECT_EQ(policy.user.IdleAc.EventCode, 7u);
  EXPECT_EQ(policy.user.IdleDc.Action, PowerActionSleep);
  SYSTEM_POWER_STATUS status;
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, AC_LINE_OFFLINE);
  EXPECT_EQ(status.BatteryLifePercent, 42);

  // A nonzero error field turns its query into a failure with that code. The two codes differ,
  // which proves that each call reads its own field.
  state.policiesError = ERROR_ACCESS_DENIED;
  state.statusError = ERROR_NOT_SUPPORTED;
  Platform::SetPowerState(state);
  EXPECT_FALSE(GetCurrentPowerPolicies(&global, &policy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(GetSystemPowerStatus(&status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(PlatformPower, SuspensionIsRecordedAndAnsweredAsSet) {
  // Runs before any state is set, so it shows that suspension succeeds by default.
  EXPECT_TRUE(SetSuspendState(TRUE, FALSE, FALSE));
  Platform::PowerState state;
  state.suspendError = ERROR_ACCESS_DENIED;
  state.systemPowerStateError = ERROR_INVALID_FUNCTION;
  Platform::SetPowerState(state);
  EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetSystemPowerState(FALSE, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  const Platform::PowerRecord record = Platform::ReadPowerRecord();
  // Refused calls count too: one accepted before SetPowerState and one refused after it make 2, so
  // setting the state does not clear the record. The hibernate flag is that of the second call,
  // FALSE, not the TRUE of the first. The exact counts need a record that starts at zero for this
  // test.
  EXPECT_EQ(record.suspendCalls, 2);
  EXPECT_FALSE(record.lastSuspendHibernate);
  EXPECT_EQ(record.systemPowerStateCalls, 1);
  EXPECT_FALSE(record.lastSystemPowerStateSuspend);
}

TEST(PlatformPower, DisplayDeviceReportsTheMonitorAndBroadcastsSwitchIt) {
  HANDLE display = CreateFileA("\\\\.\\lcd", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(display, INVALID_HANDLE_VALUE);
  BOOL on = FALSE;
  ASSERT_TRUE(GetDevicePowerState(display, &on));
  EXPECT_TRUE(on);

  // For SC_MONITORPOWER an lParam of 2 means off and -1 means on. The state is read on the next
  // line without a message loop, so the broadcast has to take effect before the call returns.
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  ASSERT_TRUE(GetDevicePowerState(display, &on));
  EXPECT_FALSE(on);
  EXPECT_EQ(Platform::ReadPowerRecord().monitorOffBroadcasts, 1);
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, static_cast<LPARAM>(-1));
  ASSERT_TRUE(GetDevicePowerState(display, &on));
  EXPECT_TRUE(on);
  CloseHandle(display);

  // The handle is valid but belongs to an ordinary file, so the failure comes from the kind of
  // object and not from a bad handle.
  HANDLE file = CreateFileA("C:\\power.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_FALSE(GetDevicePowerState(file, &on)) << "not a device";
  CloseHandle(file);

  // Starting from the current state changes just this one field; a fresh PowerState would put the
  // other settings back to their defaults.
  Platform::PowerState state = Platform::GetPowerState();
  state.displayDeviceError = ERROR_FILE_NOT_FOUND;
  Platform::SetPowerState(state);
  EXPECT_EQ(CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(PlatformPower, RegisteredWindowsAreToldOfMonitorChangesUntilUnregistered) {
  g_powerSettings.clear();
  HWND window = MakeWindow();
  HPOWERNOTIFY notify = RegisterPowerSettingNotification(window, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(notify, nullptr);
  // No message loop runs here, so each switch must call the window procedure before it returns.
  // Off gives 0 and on gives 1, and the exact comparison also shows that registering alone
  // delivers no value.
  Platform::SetMonitorPower(false);
  Platform::SetMonitorPower(true);
  EXPECT_EQ(g_powerSettings, (std::vector<DWORD>{0, 1}));
  EXPECT_TRUE(UnregisterPowerSettingNotification(notify));
  // The first call used up the handle, so a second one must fail. The window still exists, yet the
  // next switch adds nothing and the size stays 2.
  EXPECT_FALSE(UnregisterPowerSettingNotification(notify));
  Platform::SetMonitorPower(false);
  EXPECT_EQ(g_powerSettings.size(), 2u);

  Platform::PowerState state = Platform::GetPowerState();
  state.notificationError = ERROR_ACCESS_DENIED;
  Platform::SetPowerState(state);
  EXPECT_EQ(RegisterPowerSettingNotification(window, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DestroyWindow(window);
}

TEST(PlatformNls, NationAndLanguageFollowTheUserSettings) {
  char text[8] = {};
  EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), 244);
  // Returned lengths include the terminator: "US" is two characters and gives 3. The same holds
  // for the language name "en".
  EXPECT_EQ(GetGeoInfoA(244, GEO_ISO2, text, sizeof(text), 0), 3);
  EXPECT_STREQ(text, "US");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
  EXPECT_EQ(GetLocaleInfoA(MAKELCID(0x0409, SORT_DEFAULT), LOCALE_SISO639LANGNAME, text, sizeof(text)), 3);
  EXPECT_STREQ(text, "en");

  Platform::SetUserGeoId(203);
  Platform::SetUserDefaultUILanguage(0x0419);
  EXPECT_EQ(GetGeoInfoA(GetUserGeoID(GEOCLASS_NATION), GEO_ISO2, text, sizeof(text), 0), 3);
  EXPECT_STREQ(text, "RU");
  // A language id can stand in for a locale id because SORT_DEFAULT is zero: MAKELCID(0x0419,
  // SORT_DEFAULT) is again 0x0419.
  EXPECT_EQ(GetLocaleInfoA(GetUserDefaultUILanguage(), LOCALE_SISO639LANGNAME, text, sizeof(text)), 3);
  EXPECT_STREQ(text, "ru");
  EXPECT_EQ(GetUserGeoID(GEOCLASS_REGION), GEOID_NOT_AVAILABLE);
}

TEST(PlatformNls, SizesUnknownValuesAndShortBuffers) {
  char text[2] = {};
  // With no buffer and size 0 the call only measures: three letters and the terminator make 4.
  EXPECT_EQ(GetGeoInfoA(94, GEO_ISO3, nullptr, 0, 0), 4) << "the size needed";
  // A two-letter code needs 3 bytes and text has 2, so the call fails instead of returning a
  // cut-off code.
  EXPECT_EQ(GetGeoInfoA(94, GEO_ISO2, text, sizeof(text), 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // An unknown id fails even when only the size is asked for, so a caller cannot mistake it for an
  // empty name.
  EXPECT_EQ(GetGeoInfoA(12345, GEO_ISO2, nullptr, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetLocaleInfoA(LOCALE_CUSTOM_UI_DEFAULT, LOCALE_SISO639LANGNAME, nullptr, 0), 0);
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SISO3166CTRYNAME, nullptr, 0), 0);
  // The error concerns the requested field, not the locale: the country name is refused as a flag.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

}  // namespace
