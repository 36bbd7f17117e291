// Values shared with the host under the maker key.
#include <gtest/gtest.h>

#include <regex>

#include "HostServices.h"
#include "RegistryHelpers.h"

namespace {

// Checks the analytics switch, client id and session counter by calling the host functions and
// reading or writing the same registry key directly. The id and counter tests expect their values
// to be absent at the start.
const char kMakerKey[] = "Software\\Vantorel";

// The presence of the value decides, not its content: an empty text already disables analytics,
// while a number under the same name does not.
TEST(HostServices, AnalyticsAreDisabledByAnyTextValue) {
  EXPECT_FALSE(IsAnalyticsDisabled());
  WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", "", true);
  EXPECT_TRUE(IsAnalyticsDisabled());
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", true);
  HKEY key = nullptr;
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
  EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << first.id;
  ClientGuid second = GetClientGuid();
  EXPECT_FALSE(second.isNew);
  EXPECT_EQ(second.id, first.id);
}

// The count is stored as decimal text, so a text "41" written from outside is read back and
// continued as 42.
TEST(HostServices, SessionCountStartsAtOneAndGrows) {
  EXPECT_EQ(IncrementSessionCount(), 1u);
  EXPECT_EQ(IncrementSessionCount(), 2u);
  std::string stored;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", stored, true);
  EXPECT_EQ(stored, "2");
  WriteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", "41", true);
  EXPECT_EQ(IncrementSessionCount(), 42u);
}

}  // namespace
