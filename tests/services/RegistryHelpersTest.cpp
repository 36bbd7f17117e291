// Registry helpers and the WOW64 test.
#include "RegistryHelpers.h"

#include <gtest/gtest.h>

#include <platform/testing.h>

namespace {

// Checks the registry helpers and IsWow64 against a simulated machine. SetRaw plants values
// straight through the Win32 calls, so the readers meet types and byte counts chosen by the test
// and not by WriteRegistryValue. The IsWow64 tests change state of the whole process, first a
// platform flag and then the registered kernel32 module, and put it back before they end, because
// each of them begins by expecting false.
const char kKey[] = "Software\\Test\\Helpers";

// Stores exactly data.size() bytes, so a terminating zero is present only if the caller puts one
// in. The key is created when missing.
void SetRaw(const char* name, DWORD type, const std::string& data) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kKey, &key));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                          static_cast<DWORD>(data.size())));
  RegCloseKey(key);
}

TEST(RegistryHelpers, WriteCreatesThePathAndStoresNoTerminatingZero) {
  ASSERT_EQ(S_OK, WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Test\\New\\Deep", "Name", "value", true));
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\New\\Deep", 0, KEY_READ, &key));
  DWORD type = 0, size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size));
  RegCloseKey(key);
  EXPECT_EQ(DWORD(REG_SZ), type);
  // Five bytes for the five letters of "value": a stored terminator would make it 6.
  EXPECT_EQ(5u, size);
  std::string text = "old";
  ASSERT_EQ(S_OK, ReadRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Test\\New\\Deep", "Name", text, true));
  EXPECT_EQ("value", text);
}

TEST(RegistryHelpers, ReadTakesOnlyTextValues) {
  // The explicit length 7 keeps the bytes after the zero; built from the pointer alone, the string
  // would stop at "abc".
  SetRaw("Text", REG_SZ, std::string("abc\0def", 7));
  SetRaw("Empty", REG_SZ, "");
  SetRaw("Expand", REG_EXPAND_SZ, "%TEMP%");
  // A REG_DWORD is little-endian, so 07 00 00 00 reads back as 7 below.
  SetRaw("Number", REG_DWORD, std::string("\x07\x00\x00\x00", 4));
  const struct {
    const char* name;
    HRESULT result;
    const char* text;
  } cases[] = {
      {"Text", S_OK, "abc"},               // up to the first zero byte
      {"Empty", S_OK, "unchanged"},         // nothing to take
      {"Expand", E_FAIL, "unchanged"},
      {"Number", E_FAIL, "unchanged"},
      {"Missing", E_FAIL, "unchanged"},
  };
  for (const auto& c : cases) {
    // The marker text tells a result that was stored from an output left alone, which matters for
    // "Empty", where the call succeeds without storing.
    std::string text = "unchanged";
    EXPECT_EQ(c.result, ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, c.name, text, false)) << c.name;
    EXPECT_EQ(c.text, text) << c.name;
  }
  std::string text = "unchanged";
  EXPECT_EQ(E_FAIL, ReadRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Test\\NoKey", "Text", text, false));

  DWORD number = 0;
  EXPECT_EQ(S_OK, ReadRegistryDword(HKEY_LOCAL_MACHINE, kKey, "Number", number, false));
  EXPECT_EQ(7u, number);
  EXPECT_EQ(E_FAIL, ReadRegistryDword(HKEY_LOCAL_MACHINE, kKey, "Text", number, false));
}

TEST(RegistryHelpers, DeleteOneValue) {
  SetRaw("Gone", REG_SZ, "x");
  EXPECT_EQ(S_OK, DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Gone", true));
  // The value is already gone, so a second delete reports failure, as does a missing key.
  EXPECT_EQ(E_FAIL, DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Gone", true));
  EXPECT_EQ(E_FAIL, DeleteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Test\\NoKey", "Gone", true));
}

TEST(RegistryHelpers, IsWow64SeesTheSimulatedMachine) {
  EXPECT_FALSE(IsWow64());
  Platform::SetWow64Process(true);
  EXPECT_TRUE(IsWow64()) << "through the built-in kernel32";
  Platform::SetWow64Process(false);
  EXPECT_FALSE(IsWow64());
}

// Answers yes for whatever process handle it is given.
BOOL WINAPI FakeIsWow64Process(HANDLE, PBOOL wow64) {
  *wow64 = TRUE;
  return TRUE;
}
void WINAPI FakeGetNativeSystemInfo(LPSYSTEM_INFO) {}

TEST(RegistryHelpers, IsWow64AsksKernel32) {
  EXPECT_FALSE(IsWow64());
  // A kernel32 whose IsWow64Process says yes, then one without
  // GetNativeSystemInfo.
  Platform::RegisterModule(
      "kernel32", {{"IsWow64Process", 0, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeIsWow64Process))},
                   {"GetNativeSystemInfo", 0,
                    reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeGetNativeSystemInfo))}});
  HMODULE kernel = LoadLibraryA("kernel32");
  EXPECT_TRUE(IsWow64());
  Platform::RegisterModule(
      "kernel32", {{"IsWow64Process", 0, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeIsWow64Process))}});
  // IsWow64Process still says yes here, so the false comes from the missing GetNativeSystemInfo
  // alone: both exports are needed for a true result.
  EXPECT_FALSE(IsWow64());
  FreeLibrary(kernel);
  Platform::UnregisterModule("kernel32");
}

}  // namespace
