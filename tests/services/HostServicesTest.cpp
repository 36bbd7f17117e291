// Values shared by the renderer and the host under the maker key, and the
// system facts both programs' analytics hits carry.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/nls_testing.h>
#include <platform/paths.h>
#include <platform/testing.h>
#include <platform/user_testing.h>

#include <fstream>
#include <regex>

#include "HostServices.h"
#include "RegistryHelpers.h"
#include "TestSupport.h"

namespace {

// Checks the shared host functions by setting up the registry and the platform's system, user,
// locale and display descriptions, calling one function, and comparing its answer with what was
// set up. The registry under the maker key and the platform descriptions outlive a single call, so
// later steps build on earlier ones: a second session count reads what the first one stored. Tests
// for a first run, such as the new client GUID, need that key to hold no value when they start.
// Several tests put the default description back at their end for the tests after them.
const char kMakerKey[] = "Software\\Vantorel";
const std::regex kGuidForm("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Starts from a default description, so a call also resets the version fields another test may
// have set.
void SetAdministrator(bool administrator) {
  Platform::SystemDescription user;
  user.administrator = administrator;
  Platform::SetSystemDescription(user);
}

TEST(HostServices, AnalyticsAreDisabledByAnyTextValue) {
  EXPECT_FALSE(IsAnalyticsDisabled());
  // The value's presence decides, not its meaning: even "" and "0" disable analytics.
  for (const char* text : {"", "0", "yes"}) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", text, true);
    EXPECT_TRUE(IsAnalyticsDisabled()) << '"' << text << '"';
  }
  // Removes the text left by the loop, so the last check meets nothing but the number.
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", true);
  HKEY key = nullptr;
  // Names the 64-bit registry view outright, so the place of the value does not depend on the
  // bitness of the test program.
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                  nullptr);
  DWORD one = 1;
  RegSetValueExA(key, "DisableAnalytics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  RegCloseKey(key);
  EXPECT_FALSE(IsAnalyticsDisabled()) << "only a text value counts";
}

TEST(HostServices, ClientGuidIsMadeOnceAndThenKept) {
  ClientGuid first = GetClientGuid();
  EXPECT_TRUE(first.isNew);
  EXPECT_TRUE(std::regex_match(first.id, kGuidForm)) << first.id;
  // The second call must find what the first one stored: the same id, no longer marked as new.
  ClientGuid second = GetClientGuid();
  EXPECT_FALSE(second.isNew);
  EXPECT_EQ(second.id, first.id);
  // Two direct calls differ, so the equal ids above come from the stored value and not from a
  // constant.
  EXPECT_NE(FormatGuid(), FormatGuid());
  EXPECT_TRUE(std::regex_match(FormatGuid(), kGuidForm));
}

TEST(HostServices, NonAdministratorGetsNoClientGuid) {
  SetAdministrator(false);
  const ClientGuid client = GetClientGuid();
  EXPECT_TRUE(client.id.empty());
  EXPECT_FALSE(client.isNew);
  std::string stored;
  // The failed read shows that no id was written either, not just that none was returned.
  EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", stored, true), E_FAIL);
  // The description is shared by the whole process. The checks above are EXPECT, so this line runs
  // even when one of them fails.
  SetAdministrator(true);
}

TEST(HostServices, SessionCountStartsAtOneAndGrows) {
  EXPECT_EQ(IncrementSessionCount(), 1u);
  EXPECT_EQ(IncrementSessionCount(), 2u);
  std::string stored;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", stored, true);
  EXPECT_EQ(stored, "2");
}

// Only a text of decimal digits counts, and only while the next number
// fits a signed 32-bit integer.
TEST(HostServices, SessionCountRestartsAtOneWhenTheStoredTextIsNotANumber) {
  // "007" is read as decimal 7 and gives 8, and leading zeros never make a text too long.
  // 2147483646 may still grow to 2147483647, the largest signed 32-bit value; from there the next
  // number would not fit, so counting restarts at 1.
  const std::pair<const char*, DWORD> cases[] = {
      {"41", 42},          {"007", 8},          {"0", 1},           {"", 1},          {"12a", 1},
      {" 12", 1},          {"-3", 1},           {"+3", 1},          {"1.5", 1},       {"2147483646", 2147483647},
      {"2147483647", 1},   {"4294967296", 1},   {"00000000000000000009", 10},
  };
  for (const auto& c : cases) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", c.first, true);
    EXPECT_EQ(IncrementSessionCount(), c.second) << '"' << c.first << '"';
    std::string stored;
    ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", stored, true);
    // The new count is written back in plain form: "007" leaves "8" in the registry.
    EXPECT_EQ(stored, std::to_string(c.second));
  }
}

TEST(HostServices, CharToWideCopiesTheTextWithItsEnd) {
  const std::unique_ptr<WCHAR[]> wide = CharToWide("MONITOR\\CLV0A01\\x");
  // The u16string constructor reads up to the terminating zero, so this comparison also needs the
  // terminator to be there.
  EXPECT_EQ(std::u16string(wide.get()), u"MONITOR\\CLV0A01\\x");
  EXPECT_EQ(CharToWide("")[0], 0);
}

TEST(HostServices, SystemFactsFollowTheMachine) {
  Platform::SystemDescription system;
  system.majorVersion = 6;
  system.minorVersion = 1;
  system.buildNumber = 7601;
  system.csdVersion = "Service Pack 1";
  Platform::SetSystemDescription(system);
  OSVERSIONINFOEXA info = {};
  ASSERT_TRUE(GetOsVersion(&info));
  // The structure was passed in zeroed, so the size can only have been filled in by GetOsVersion.
  EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(info.szCSDVersion, "Service Pack 1");
  // Joins major, minor and build number with dots: 6, 1 and 7601. The service pack is left out.
  EXPECT_EQ(GetOsVersionText(), "6.1.7601");
  // DirectDrawAndNtdllResolveOnlyToTheBuiltInModules expects the default version 10.0.19045, so
  // the one set here must not stay.
  Platform::SetSystemDescription(Platform::SystemDescription());

  Platform::SetUserGeoId(94);  // Germany
  // 0x040C is French (France); the answer keeps just the two-letter language.
  Platform::SetUserDefaultUILanguage(0x040C);
  EXPECT_EQ(GetCountry(), "DE");
  EXPECT_EQ(GetOsLanguage(), "fr");
  // An unknown region or language gives an empty text, not a default one.
  Platform::SetUserGeoId(GEOID_NOT_AVAILABLE);
  Platform::SetUserDefaultUILanguage(LOCALE_CUSTOM_UI_DEFAULT);
  EXPECT_EQ(GetCountry(), "");
  EXPECT_EQ(GetOsLanguage(), "");
}

// "DDRAW.DLL" and "ntdll.dll" are loaded by bare name: files of those names
// in the working folder or beside the program are never loaded.
TEST(HostServices, DirectDrawAndNtdllResolveOnlyToTheBuiltInModules) {
  const std::string planted = TestSupport::MakeScratchFolder("planted");
  // Both spellings of the DirectDraw name are planted because a case-sensitive file system keeps
  // them apart.
  for (const char* name : {"DDRAW.DLL", "ddraw.dll", "ntdll.dll"}) std::ofstream(planted + "/" + name) << "MZ";
  Platform::SetCurrentFolder(Platform::WindowsPath(planted));
  Platform::SetProgramFolder(Platform::WindowsPath(planted));
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  // 300 << 20 is 314572800 bytes. Getting this same figure back shows that the answer came from
  // the built-in module's adapter.
  display.adapters[0].memoryBytes = 300ull << 20;
  Platform::SetDisplayDescription(display);
  EXPECT_EQ(QueryDirectDrawVideoMemory(), 300u << 20);
  EXPECT_EQ(GetOsVersionText(), "10.0.19045");
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  ASSERT_NE(ddraw, nullptr);
  EXPECT_NE(GetProcAddress(ddraw, "DirectDrawCreateEx"), nullptr);
  FreeLibrary(ddraw);
  Platform::SetProgramFolder("");

  // Without the built-in module the probes give nothing.
  Platform::UnregisterModule("ntdll.dll");
  EXPECT_EQ(GetOsVersionText(), "");
  OSVERSIONINFOEXA info = {};
  EXPECT_FALSE(GetOsVersion(&info));
  // The module list is shared by the process, so ntdll.dll is registered again with its
  // RtlGetVersion entry for the tests that follow.
  const FARPROC rtlGetVersion = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RtlGetVersion));
  Platform::RegisterModule("ntdll.dll", {{"RtlGetVersion", 0, rtlGetVersion}});
}

}  // namespace
