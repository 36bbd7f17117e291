// The simulated system: version and edition, version checks, token
// membership, built-in modules, composition, power records, monitors and
// display settings, system parameters, the UI journal and cursors.
#include <windows.h>
#include <dwmapi.h>
#include <intrin.h>
#include <shellapi.h>

#include <platform/display.h>
#include <platform/user_testing.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(PlatformSystemVersion, DefaultsToWindows10ProAndFollowsTheDescription) {
  OSVERSIONINFOEXA version{};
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
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, c.condition);
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE,
              c.holds)
        << c.major << "." << c.minor << " sp" << c.servicePack << " condition " << int(c.condition);
    if (!c.holds) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    }
  }
}

TEST(PlatformSystemModules, SystemNamesGiveTheBuiltInModules) {
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  using RtlGetVersionProc = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  ASSERT_NE(rtlGetVersion, nullptr);
  RTL_OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  EXPECT_EQ(rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version)), STATUS_SUCCESS);
  EXPECT_EQ(version.dwBuildNumber, 19045u);
  FreeLibrary(ntdll);

  EXPECT_NE(GetModuleHandleA("KERNEL32"), nullptr);  // always loaded
  EXPECT_NE(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process"), nullptr);
  EXPECT_EQ(GetModuleHandleA("dwmapi.dll"), nullptr);  // not until loaded

  HMODULE dwm = LoadLibraryA("C:\\Windows\\System32\\DWMAPI.DLL");
  ASSERT_NE(dwm, nullptr);
  using Enable = HRESULT(WINAPI*)(UINT);
  auto enable = reinterpret_cast<Enable>(reinterpret_cast<void*>(GetProcAddress(dwm, MAKEINTRESOURCEA(102))));
  ASSERT_NE(enable, nullptr);
  BOOL on = FALSE;
  EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_TRUE(on);
  EXPECT_EQ(enable(DWM_EC_DISABLECOMPOSITION), S_OK);
  EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on);
  FreeLibrary(dwm);
  Platform::SetSystemDescription(Platform::SystemDescription());

  // Nothing is loaded from a file, wherever it lies.
  EXPECT_EQ(LoadLibraryA("dbghelp_planted.dll"), nullptr);
}

TEST(PlatformSystemSecurity, AdministratorsMembershipFollowsTheDescription) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                       &admins));
  BOOL member = FALSE;
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_TRUE(member);
  Platform::SystemDescription user;
  user.administrator = false;
  Platform::SetSystemDescription(user);
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_FALSE(member);
  FreeSid(admins);
  Platform::SetSystemDescription(Platform::SystemDescription());
}

TEST(PlatformSystemPower, OneRecordPerProcessor) {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  std::vector<PROCESSOR_POWER_INFORMATION> records(info.dwNumberOfProcessors);
  const ULONG size = static_cast<ULONG>(records.size() * sizeof records[0]);
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), size - 1), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), size), STATUS_SUCCESS);
  EXPECT_EQ(records.back().Number, info.dwNumberOfProcessors - 1);
  EXPECT_EQ(records[0].MaxMhz, 3600u);
  int cpu[4];
  __cpuid(cpu, 0);
  EXPECT_GT(cpu[0], 0);  // the real processor's highest leaf
}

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
  Platform::SetDisplayDescription(display);

  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2304);
  RECT right{1500, 10, 1600, 20};
  HMONITOR second = MonitorFromRect(&right, MONITOR_DEFAULTTONULL);
  ASSERT_NE(second, nullptr);
  MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(second, &info));
  EXPECT_EQ(info.rcMonitor.left, 1024);
  EXPECT_EQ(info.rcMonitor.right, 2304);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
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
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) sixteen = sixteen || mode.dmBitsPerPel == 16;
  EXPECT_TRUE(sixteen);
  DISPLAY_DEVICEA device{};
  device.cb = sizeof device;
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 2, &device, 0));
  EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER, 0u);
  EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 3, &device, 0));
  Platform::SetDisplayDescription(Platform::DisplayDescription());
}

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
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 300, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 300u);
  BOOL active = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);
}

TEST(PlatformUiJournal, MessageBoxesAndShellCallsAreJournalled) {
  Platform::ClearUiJournal();
  EXPECT_EQ(MessageBoxA(nullptr, "Text\twith tab", "Error!", MB_OK | MB_ICONERROR), IDOK);
  Platform::SetMessageBoxAnswer(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Second", "Question", MB_YESNO), IDNO);
  Platform::SetMessageBoxAnswer(IDOK);
  const HINSTANCE opened = ShellExecuteA(nullptr, "open", "https://example.invalid/page", nullptr, nullptr, SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(opened), 32u);
  const HINSTANCE missing = ShellExecuteA(nullptr, "open", "C:\\Nowhere\\Program.exe", "/c", nullptr, SW_SHOWNORMAL);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(missing), static_cast<ULONG_PTR>(SE_ERR_FNF));

  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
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

TEST(PlatformCursors, SystemArrowIsAMonochromeCursorWithMaskAboveXor) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  ICONINFO info{};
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
  bits.bmiHeader.biHeight = -64;  // top-down
  bits.bmiHeader.biPlanes = 1;
  bits.bmiHeader.biBitCount = 32;
  std::vector<DWORD> pixels(32 * 64);
  ASSERT_EQ(GetDIBits(dc, info.hbmMask, 0, 64, pixels.data(), &bits, DIB_RGB_COLORS), 64);
  EXPECT_EQ(pixels[0] & 0xFFFFFF, 0u);                 // AND: the tip is drawn
  EXPECT_EQ(pixels[31] & 0xFFFFFF, 0xFFFFFFu);         // AND: beside it transparent
  EXPECT_EQ(pixels[32 * 32] & 0xFFFFFF, 0u);           // XOR: black outline at the tip
  DeleteObject(info.hbmMask);
  DeleteDC(dc);
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
  EXPECT_FALSE(DeleteObject(nullptr));
}

}  // namespace
