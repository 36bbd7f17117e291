/*
 * Checks the user agent string taken from the system, first as it stands and then replaced through
 * the registry, together with its buffer size rules.
 */
#include <windows.h>
#include <urlmon.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UserAgentTest, MachineTextWithItsSizeRules) {
  char buffer[1024];
  DWORD size = sizeof(buffer);
  ASSERT_EQ(ObtainUserAgentString(0, buffer, &size), S_OK);
  EXPECT_EQ(size, std::strlen(buffer) + 1);
  EXPECT_EQ(std::strncmp(buffer, "Mozilla/", 8), 0);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLATFORM_USER_AGENT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const char agent[] = "TestMachine/2.0";
  // The size counts the final null: 15 characters + 1 = 16.
  RegSetValueExA(key, PLATFORM_USER_AGENT_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(agent), sizeof(agent));
  RegCloseKey(key);
  // The first call overwrote size with the text's length, so it is set again.
  size = sizeof(buffer);
  ASSERT_EQ(ObtainUserAgentString(0, buffer, &size), S_OK);
  EXPECT_STREQ(buffer, "TestMachine/2.0");

  DWORD small = 4;
  EXPECT_EQ(ObtainUserAgentString(0, buffer, &small), E_OUTOFMEMORY);
  // A buffer that is too small gets the needed size back, 16.
  EXPECT_EQ(small, sizeof(agent));
  EXPECT_EQ(ObtainUserAgentString(0, nullptr, &small), E_INVALIDARG);
}

}  // namespace
