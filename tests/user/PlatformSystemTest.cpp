// The simulated system: version and edition, version checks, token
// membership, built-in modules, composition, power records, monitors and
// display settings, system parameters, the UI journal and cursors.
#include <windows.h>
#include <dwmapi.h>
#include <intrin.h>
#include <shellapi.h>

#include <d3d9.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <platform/display.h>
#include <platform/user_testing.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The default description must read as 10.0 build 19045, workstation, and a replaced one must show
// through the same calls. The description outlives the test, so the last statement puts a default
// one back; SystemNamesGiveTheBuiltInModules, for one, expects build 19045 again.
TEST(PlatformSystemVersion, DefaultsToWindows10ProAndFollowsTheDescription) {
  OSVERSIONINFOEXA version{};
  // GetVersionExA tells the short record from the extended one by this size, so it has to be set
  // before the call.
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)));
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwMinorVersion, 0u);
  EXPECT_EQ(version.dwBuildNumber, 19045u);
  EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(version.wProductType, VER_NT_WORKSTATION);
  DWORD edition = 0;
  EXPECT_TRUE(GetProductInfo(10, 0, 0, 0, &edition));
  EXPECT_EQ(edition, static_cast<DWORD>(PRODUCT_PROFESSIONAL));
  version.dwOSVersionInfoSize = 12;  // neither record
  EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)));

  Platform::SystemDescription server;
  server.majorVersion = 6;
  server.minorVersion = 1;
  server.buildNumber = 7601;
  server.productType = VER_NT_SERVER;
  server.edition = PRODUCT_DATACENTER_SERVER;
  server.csdVersion = "Service Pack 1";
  server.servicePackMajor = 1;
  Platform::SetSystemDescription(server);
  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExA(&plain));
  EXPECT_EQ(plain.dwBuildNumber, 7601u);
  EXPECT_STREQ(plain.szCSDVersion, "Service Pack 1");
  EXPECT_TRUE(GetProductInfo(6, 1, 1, 0, &edition));
  EXPECT_EQ(edition, static_cast<DWORD>(PRODUCT_DATACENTER_SERVER));
  // Major version 5 is refused even though the description is a server one; GetProductInfo deals
  // in versions from 6.0 on.
  EXPECT_FALSE(GetProductInfo(5, 1, 0, 0, &edition));
  Platform::SetSystemDescription(Platform::SystemDescription());
}

TEST(PlatformSystemVersion, VerifyVersionInfoComparesTheWholeVersion) {
  struct Case {
    DWORD major, minor;
    WORD servicePack;
    BYTE condition;
    bool holds;
  };
  const Case cases[] = {
      {6, 2, 0, VER_GREATER_EQUAL, true},  {10, 0, 0, VER_GREATER_EQUAL, true}, {10, 1, 0, VER_GREATER_EQUAL, false},
      {11, 0, 0, VER_GREATER_EQUAL, false}, {10, 0, 0, VER_EQUAL, true},       {6, 3, 9, VER_LESS, false},
      {10, 0, 1, VER_LESS, true},
  };
  for (const Case& c : cases) {
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = c.major;
    wanted.dwMinorVersion = c.minor;
    wanted.wServicePackMajor = c.servicePack;
    ULONGLONG mask = 0;
    // VerSetConditionMask returns the extended mask and leaves its argument alone, so the result
    // has to be fed into the next call.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, c.condition);
    // Cleared so that an error found below can come from this round's call and not from an earlier
    // row.
    SetLastError(0);
    // The BOOL is turned into a bool before comparing. The condition is printed through int
    // because a BYTE would be streamed as a character.
    EXPECT_EQ(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE,
              c.holds)
        << c.major << "." << c.minor << " sp" << c.servicePack << " condition " << int(c.condition);
    // The last error has a meaning after a failure alone, so rows that hold leave it unchecked.
    if (!c.holds) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    }
  }
}

TEST(PlatformSystemModules, SystemNamesGiveTheBuiltInModules) {
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  using RtlGetVersionProc = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
  // FARPROC has a different signature, so the pointer passes through void* on its way to the real
  // type. The signature given here must match the function, calling convention included, because
  // no compiler check is left after the cast.
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  ASSERT_NE(rtlGetVersion, nullptr);
  // RtlGetVersion is declared with the shorter record; the size set below tells it that the longer
  // one is behind the pointer.
  RTL_OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  EXPECT_EQ(rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version)), STATUS_SUCCESS);
  EXPECT_EQ(version.dwBuildNumber, 19045u);
  FreeLibrary(ntdll);

  EXPECT_NE(GetModuleHandleA("KERNEL32"), nullptr);  // always loaded
  // GetModuleHandleA adds no reference, so unlike the LoadLibraryA results these handles are not
  // freed.
  EXPECT_NE(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process"), nullptr);
  // This check has to stay ahead of the LoadLibraryA call below, which makes the module present.
  EXPECT_EQ(GetModuleHandleA("dwmapi.dll"), nullptr);  // not until loaded

  // A full path in capitals must lead to the same built-in module as the bare lower-case name.
  HMODULE dwm = LoadLibraryA("C:\\Windows\\System32\\DWMAPI.DLL");
  ASSERT_NE(dwm, nullptr);
  using Enable = HRESULT(WINAPI*)(UINT);
  // MAKEINTRESOURCEA packs 102 into the pointer itself, which asks for an export by ordinal
  // instead of by name.
  auto enable = reinterpret_cast<Enable>(reinterpret_cast<void*>(GetProcAddress(dwm, MAKEINTRESOURCEA(102))));
  ASSERT_NE(enable, nullptr);
  BOOL on = FALSE;
  EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_TRUE(on);
  // The call made through the ordinal must change what DwmIsCompositionEnabled answers, which
  // shows that both work on one shared state.
  EXPECT_EQ(enable(DWM_EC_DISABLECOMPOSITION), S_OK);
  EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on);
  FreeLibrary(dwm);
  Platform::SetSystemDescription(Platform::SystemDescription());

  // Nothing is loaded from a file, wherever it lies.
  EXPECT_EQ(LoadLibraryA("dbghelp_planted.dll"), nullptr);
}

// The SID built here is S-1-5-32-544, the local Administrators group: the authority gives 5 and
// the two sub-authorities give 32 and 544. The same SID is tested under both descriptions, so the
// changed answer comes from the administrator flag.
TEST(PlatformSystemSecurity, AdministratorsMembershipFollowsTheDescription) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                       &admins));
  BOOL member = FALSE;
  // The return value says whether the check could be made; the answer itself is in member. A null
  // token stands for the calling thread's own identity.
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_TRUE(member);
  Platform::SystemDescription user;
  user.administrator = false;
  Platform::SetSystemDescription(user);
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_FALSE(member);
  // Memory from AllocateAndInitializeSid has to go back through FreeSid.
  FreeSid(admins);
  Platform::SetSystemDescription(Platform::SystemDescription());
}

// The buffer must hold a whole record for each processor. With 8 processors and 24-byte records
// that is 192 bytes, and 191 must be refused instead of being filled in part.
TEST(PlatformSystemPower, OneRecordPerProcessor) {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  std::vector<PROCESSOR_POWER_INFORMATION> records(info.dwNumberOfProcessors);
  const ULONG size = static_cast<ULONG>(records.size() * sizeof records[0]);
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), size - 1), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), size), STATUS_SUCCESS);
  // Processor numbers start at 0, so with 8 processors the last record carries 7.
  EXPECT_EQ(records.back().Number, info.dwNumberOfProcessors - 1);
  EXPECT_EQ(records[0].MaxMhz, 3600u);
  int cpu[4];
  __cpuid(cpu, 0);
  EXPECT_GT(cpu[0], 0);  // the real processor's highest leaf
}

// Three adapters are described: the primary at the left edge, a 1280 by 1024 one starting at x =
// 1024, and a mirroring driver. The mirroring one must show up as a display device but not as a
// monitor.
TEST(PlatformSystemDisplay, MonitorsAndModesComeFromTheDisplayDescription) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.adapters.push_back(display.adapters[0]);
  display.adapters[1].deviceName = "\\\\.\\DISPLAY2";
  display.adapters[1].primary = false;
  display.adapters[1].desktopLeft = 1024;
  display.adapters[1].desktopMode = Platform::DisplayMode{1280, 1024, 75, 22};
  display.adapters.push_back(display.adapters[0]);
  display.adapters[2].deviceName = "\\\\.\\DISPLAY3";
  display.adapters[2].primary = false;
  display.adapters[2].mirroringDriver = true;
  // The edits so far touched a local description; the system calls see them from here on.
  Platform::SetDisplayDescription(display);

  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  // The virtual screen spans both monitors: 1024 + 1280 = 2304. SM_CXSCREEN above stays at the
  // primary's 1024.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2304);
  // x from 1500 to 1600 lies inside the second monitor's 1024 to 2304.
  RECT right{1500, 10, 1600, 20};
  HMONITOR second = MonitorFromRect(&right, MONITOR_DEFAULTTONULL);
  ASSERT_NE(second, nullptr);
  MONITORINFOEXA info{};
  // This size asks for the extended record; without it szDevice would not be filled in.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(second, &info));
  EXPECT_EQ(info.rcMonitor.left, 1024);
  EXPECT_EQ(info.rcMonitor.right, 2304);
  // No flags means that MONITORINFOF_PRIMARY is clear.
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
  // This rectangle meets no monitor, so the three flags part ways: null, the closest monitor, or
  // the primary. The second is closest, since its right edge at 2304 is nearer to 5000 than the
  // primary's at 1024.
  RECT away{5000, 5000, 5010, 5010};
  EXPECT_EQ(MonitorFromRect(&away, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromRect(&away, MONITOR_DEFAULTTONEAREST), second);
  EXPECT_EQ(MonitorFromRect(&away, MONITOR_DEFAULTTOPRIMARY), Platform::DisplayMonitorHandle(0));

  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmPelsWidth, 1280u);
  EXPECT_EQ(mode.dmDisplayFrequency, 75u);
  EXPECT_EQ(mode.dmBitsPerPel, 32u);
  bool sixteen = false;
  // The index runs up until the call fails, which marks the end of the mode list. A null device
  // name means the current display.
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) sixteen = sixteen || mode.dmBitsPerPel == 16;
  EXPECT_TRUE(sixteen);
  DISPLAY_DEVICEA device{};
  device.cb = sizeof device;
  // Device indices count adapters, the mirroring one included: 2 is the last of the three and 3
  // ends the list.
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 2, &device, 0));
  EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER, 0u);
  EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 3, &device, 0));
  Platform::SetDisplayDescription(Platform::DisplayDescription());
}

// The monitor device under an adapter, and WMI's WmiMonitorID of it in
// "ROOT\WMI": the hardware id, the friendly name as 16-bit codes.
TEST(PlatformSystemDisplay, MonitorDevicesCarryTheirHardwareIdsIntoWmi) {
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.adapters[0].monitorHardwareId = "CLV2405";
  // The two bytes are UTF-8 for one character, so the name has 11 bytes but 10 UTF-16 codes.
  display.adapters[0].monitorFriendlyName = "Calvorda \xC5\x81";  // U+0141 at the end
  // The copy is taken after the edits and so starts with the same hardware id and name; the id is
  // blanked below to leave one monitor for WMI to report.
  display.adapters.push_back(display.adapters[0]);
  display.adapters[1].deviceName = "\\\\.\\DISPLAY2";
  display.adapters[1].primary = false;
  display.adapters[1].monitorHardwareId = "";
  display.adapters[1].monitorActive = false;
  Platform::SetDisplayDescription(display);
  DISPLAY_DEVICEA device{};
  device.cb = sizeof device;
  // Given an adapter's name, the index counts the monitors under that adapter, not the adapters.
  ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &device, 0));
  EXPECT_STREQ(device.DeviceID, "MONITOR\\CLV2405\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
  EXPECT_EQ(device.StateFlags & 1u, 1u) << "active";
  // A monitor without an id that is not active is still listed; it differs in its empty DeviceID
  // and clear active bit.
  ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY2", 0, &device, 0));
  EXPECT_STREQ(device.DeviceID, "");
  EXPECT_EQ(device.StateFlags & 1u, 0u);
  EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 1, &device, 0));

  // S_OK, not S_FALSE, requires that COM was not yet initialised on this thread. CoUninitialize at
  // the end balances it.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // Security can be set once for the process, so the first call succeeds and an identical second
  // one comes too late.
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), RPC_E_TOO_LATE);
  IWbemLocator* locator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             reinterpret_cast<void**>(&locator)),
            S_OK);
  // ConnectServer and ExecQuery take BSTRs, which carry a length in front of the text, so plain
  // literals will not do. SysFreeString releases them near the end.
  BSTR space = SysAllocString(u"ROOT\\WMI");
  IWbemServices* services = nullptr;
  ASSERT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
  BSTR wql = SysAllocString(u"WQL");
  BSTR query = SysAllocString(u"SELECT * FROM WmiMonitorID");
  BSTR other = SysAllocString(u"SELECT * FROM Win32_VideoController");
  BSTR sql = SysAllocString(u"SQL");
  IEnumWbemClassObject* results = nullptr;
  EXPECT_EQ(services->ExecQuery(wql, other, 0, nullptr, &results), WBEM_E_INVALID_CLASS) << "a class of root\\cimv2";
  // The query text is valid here; the language name alone makes the call fail.
  EXPECT_EQ(services->ExecQuery(sql, query, 0, nullptr, &results), WBEM_E_INVALID_QUERY_TYPE);
  ASSERT_EQ(services->ExecQuery(wql, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &results),
            S_OK);
  IWbemClassObject* objects[2] = {};
  ULONG returned = 0;
  // Two objects are asked for and one exists, so Next answers WBEM_S_FALSE, a success code meaning
  // fewer than requested. Slot 1 holds nothing to release.
  EXPECT_EQ(results->Next(static_cast<LONG>(WBEM_INFINITE), 2, objects, &returned), WBEM_S_FALSE);
  ASSERT_EQ(returned, 1u) << "one monitor has a hardware id";
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(objects[0]->Get(u"InstanceName", 0, &value, nullptr, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  // The text is copied out because VariantClear below frees the BSTR.
  const std::u16string instance(value.bstrVal);
  // The prefix has 16 characters: 7 for DISPLAY, 7 for the id and 2 backslashes. What follows it
  // is left open.
  EXPECT_EQ(instance.compare(0, 16, u"DISPLAY\\CLV2405\\"), 0);
  VariantClear(&value);
  ASSERT_EQ(objects[0]->Get(u"UserFriendlyNameLength", 0, &value, nullptr, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 13) << "padded with zero codes";
  VariantClear(&value);
  CIMTYPE type = 0;
  ASSERT_EQ(objects[0]->Get(u"UserFriendlyName", 0, &value, &type, nullptr), S_OK);
  // The declared type is an array of uint16, yet the variant holds VT_I4 elements, because WMI
  // hands 16-bit unsigned values over as 32-bit integers. That is why the elements are read into
  // LONG.
  EXPECT_EQ(type, CIM_UINT16 | CIM_FLAG_ARRAY);
  ASSERT_EQ(value.vt, VT_ARRAY | VT_I4);
  // Starting from -1 shows up a call that writes nothing, since 0 is a correct lower bound.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(value.parray, 1, &lower);
  SafeArrayGetUBound(value.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 12);
  std::vector<LONG> codes;
  // Both bounds are inclusive, so 0 to 12 gives 13 elements and the loop needs <=.
  for (LONG i = lower; i <= upper; ++i) {
    LONG code = -1;
    ASSERT_EQ(SafeArrayGetElement(value.parray, &i, &code), S_OK);
    codes.push_back(code);
  }
  // Ten codes of text and three zeros make the 13. The two UTF-8 bytes have become the single code
  // 0x141.
  EXPECT_EQ(codes, (std::vector<LONG>{'C', 'a', 'l', 'v', 'o', 'r', 'd', 'a', ' ', 0x141, 0, 0, 0}));
  LONG beyond = 13;
  LONG code = 0;
  EXPECT_EQ(SafeArrayGetElement(value.parray, &beyond, &code), DISP_E_BADINDEX);
  void* data = nullptr;
  // Access locks the array. While the lock is held SafeArrayDestroy must refuse and leave the
  // array whole; it has to be dropped before VariantClear can free the array.
  ASSERT_EQ(SafeArrayAccessData(value.parray, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(value.parray), DISP_E_ARRAYISLOCKED);
  SafeArrayUnaccessData(value.parray);
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  // The COM objects are released before CoUninitialize, which may unload the code behind them.
  objects[0]->Release();
  results->Release();
  for (BSTR text : {space, wql, query, other, sql}) SysFreeString(text);
  services->Release();
  locator->Release();
  CoUninitialize();
  Platform::SetDisplayDescription(Platform::DisplayDescription());
}

// The machine can be without Direct3D 9: Direct3DCreate9 then answers null.
TEST(PlatformSystemDisplay, Direct3DCanBeAbsent) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  d3d->Release();
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.direct3D9 = false;
  Platform::SetDisplayDescription(display);
  // The setting must act on the next call at once, in both directions, without a restart.
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  EXPECT_FALSE(Platform::GetDisplayDescription().direct3D9);
  display.direct3D9 = true;
  Platform::SetDisplayDescription(display);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  d3d->Release();
  Platform::SetDisplayDescription(Platform::DisplayDescription());
}

// SPI_SETSCREENSAVERRUNNING writes the old state through its pointer. previous starts as TRUE so
// that the expected FALSE must have been written by the call, and the second set must report the
// TRUE left by the first.
TEST(PlatformSystemParameters, ScreenSaverRunningGivesThePreviousState) {
  BOOL previous = TRUE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &previous, 0));
  EXPECT_FALSE(previous);
  BOOL running = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_TRUE(running);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, &previous, 0));
  EXPECT_TRUE(previous);
  UINT timeout = 0;
  // A set passes its value in the second argument and needs no pointer; the matching get returns
  // it through the third.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 300, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 300u);
  BOOL active = FALSE;
  // Whether the screen saver is enabled is separate from whether it runs: this is TRUE although
  // the running state was just cleared.
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);
}

TEST(PlatformUiJournal, MessageBoxesAndShellCallsAreJournalled) {
  // The journal may hold entries from earlier tests; the count and the indices below need it
  // empty.
  Platform::ClearUiJournal();
  EXPECT_EQ(MessageBoxA(nullptr, "Text\twith tab", "Error!", MB_OK | MB_ICONERROR), IDOK);
  // The answer has to be set before the box is opened, because MessageBoxA returns it with no user
  // present. It is put back to IDOK afterwards.
  Platform::SetMessageBoxAnswer(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Second", "Question", MB_YESNO), IDNO);
  Platform::SetMessageBoxAnswer(IDOK);
  const HINSTANCE opened = ShellExecuteA(nullptr, "open", "https://example.invalid/page", nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteA returns no real instance handle: a value above 32 means success, and one of 32
  // or less is an error code.
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(opened), 32u);
  const HINSTANCE missing = ShellExecuteA(nullptr, "open", "C:\\Nowhere\\Program.exe", "/c", nullptr, SW_SHOWNORMAL);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(missing), static_cast<ULONG_PTR>(SE_ERR_FNF));

  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  // Entries stand in call order: 0 and 1 are the boxes, 2 and 3 the shell calls. The failed start
  // of the missing program is recorded as well.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0].kind, "MessageBox");
  EXPECT_EQ(journal[0].caption, "Error!");
  EXPECT_EQ(journal[0].text, "Text\twith tab");
  EXPECT_EQ(journal[0].style, static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(journal[0].processId, GetCurrentProcessId());
  EXPECT_EQ(journal[2].kind, "ShellExecute");
  EXPECT_EQ(journal[2].verb, "open");
  EXPECT_EQ(journal[3].file, "C:\\Nowhere\\Program.exe");
  EXPECT_EQ(journal[3].parameters, "/c");
}

// A monochrome cursor has no colour bitmap. Its mask is twice the cursor's height, 64 rows for 32,
// with the AND half above the XOR half. AND 0 with XOR 0 draws black; AND 1 with XOR 0 leaves the
// screen as it is.
TEST(PlatformCursors, SystemArrowIsAMonochromeCursorWithMaskAboveXor) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  ICONINFO info{};
  // GetIconInfo makes new bitmaps that belong to the caller, so hbmMask is deleted below. The
  // arrow itself is a shared system cursor and is not destroyed.
  ASSERT_TRUE(GetIconInfo(arrow, &info));
  EXPECT_FALSE(info.fIcon);
  EXPECT_EQ(info.hbmColor, nullptr);
  BITMAP mask{};
  ASSERT_EQ(GetObjectA(info.hbmMask, sizeof mask, &mask), static_cast<int>(sizeof mask));
  EXPECT_EQ(mask.bmWidth, 32);
  EXPECT_EQ(mask.bmHeight, 64);
  EXPECT_EQ(mask.bmBitsPixel, 1);

  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bits{};
  bits.bmiHeader.biSize = sizeof bits.bmiHeader;
  bits.bmiHeader.biWidth = 32;
  // With row 0 first, the pixel at column x and row y is pixels[y * 32 + x]. A positive height
  // would put the last XOR row first and turn the checks below round.
  bits.bmiHeader.biHeight = -64;  // top-down
  bits.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel, a mask bit of 0 is expanded to black and 1 to white. The top byte carries
  // no colour, so it is masked off in the checks.
  bits.bmiHeader.biBitCount = 32;
  std::vector<DWORD> pixels(32 * 64);
  ASSERT_EQ(GetDIBits(dc, info.hbmMask, 0, 64, pixels.data(), &bits, DIB_RGB_COLORS), 64);
  EXPECT_EQ(pixels[0] & 0xFFFFFF, 0u);                 // AND: the tip is drawn
  EXPECT_EQ(pixels[31] & 0xFFFFFF, 0xFFFFFFu);         // AND: beside it transparent
  // Index 32 * 32 = 1024 is column 0 of row 32, the first pixel of the lower half.
  EXPECT_EQ(pixels[32 * 32] & 0xFFFFFF, 0u);           // XOR: black outline at the tip
  DeleteObject(info.hbmMask);
  DeleteDC(dc);
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
  EXPECT_FALSE(DeleteObject(nullptr));
}

}  // namespace
