// The registry functions within one process.
#include <windows.h>

#include <platform/user_testing.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Relative to a root, so the same path can be opened under both HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER.
const char kKey[] = "Software\\Test\\Api";

// Gives each test an empty key under HKEY_LOCAL_MACHINE and a handle to it with full access, so a
// refusal through key_ never comes from the rights it was opened with.
class RegistryApi : public testing::Test {
 protected:
  void SetUp() override {
    // Removes what an earlier test or run left behind. The result is ignored because the key may
    // not exist.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key_, nullptr));
  }
  void TearDown() override { RegCloseKey(key_); }

  // Returns the error code instead of asserting, because some tests expect the write to be
  // refused. The stored size is exactly data.size(), with no zero added.
  LONG Set(const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistryApi, ValuesKeepTheirTypeAndExactBytes) {
  const DWORD number = 10;
  // Text with and without its zero, an empty value and binary data with zeros inside must all come
  // back at the same length. %TEMP% must come back unexpanded.
  const struct {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"NoZero", REG_SZ, "text"},
      {"WithZero", REG_SZ, std::string("text\0", 5)},
      {"Expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
      {"Number", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4)},
      {"Binary", REG_BINARY, std::string("\x00\x01\xFF\x00", 4)},
      {"Empty", REG_SZ, ""},
      {"", REG_SZ, "default value"},
  };
  for (const auto& c : cases) ASSERT_EQ(ERROR_SUCCESS, Set(c.name, c.type, c.data)) << c.name;

  // Read back through a second handle, which sees the stored file.
  HKEY reader;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &reader));
  for (const auto& c : cases) {
    DWORD type = 0, size = 0;
    // A null data pointer asks for the size alone and succeeds.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(reader, c.name, nullptr, &type, nullptr, &size)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
    ASSERT_EQ(c.data.size(), size) << c.name;
    // Four spare bytes hold a known pattern. The call is told about the whole buffer, so it has
    // room to add a terminator, and data[size] shows that it did not.
    std::vector<BYTE> data(size + 4, 0xCC);
    DWORD bufferSize = static_cast<DWORD>(data.size());
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(reader, c.name, nullptr, &type, data.data(), &bufferSize));
    EXPECT_EQ(c.data, std::string(reinterpret_cast<char*>(data.data()), bufferSize)) << c.name;
    EXPECT_EQ(0xCC, data[size]) << c.name << ": nothing written past the data";
  }
  RegCloseKey(reader);
}

TEST_F(RegistryApi, QueryErrors) {
  ASSERT_EQ(ERROR_SUCCESS, Set("Value", REG_SZ, "123456"));
  char buffer[4];
  DWORD size = sizeof buffer, type = 0;
  // Six bytes do not fit into four. The call must still report the type and the size needed, so
  // that a caller can allocate and try again.
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key_, "Value", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(DWORD(REG_SZ), type);
  // The failed call left 6 in size, so it is set again.
  size = sizeof buffer;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key_, "Missing", nullptr, &type, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key_, "VALUE", nullptr, nullptr, nullptr, &size)) << "names ignore case";

  HKEY missing;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\Nowhere", 0, KEY_READ, &missing));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(reinterpret_cast<HKEY>(0x1234), "Value", nullptr, nullptr,
                                                   nullptr, &size));
}

TEST_F(RegistryApi, CreateMakesTheWholePathAndReportsDisposition) {
  HKEY deep;
  DWORD disposition = 0;
  // One call creates a, a\b and a\b\c. The new-key result refers to the last of them.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key_, "a\\b\\c", 0, nullptr, 0, KEY_READ | KEY_WOW64_64KEY, nullptr,
                                           &deep, &disposition));
  EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disposition);
  RegCloseKey(deep);
  // The parent made on the way is found in another case, and without the 64-bit flag, so both
  // calls reach the same key.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key_, "A\\B", 0, nullptr, 0, KEY_READ, nullptr, &deep, &disposition));
  EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
  RegCloseKey(deep);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TEST\\api\\a\\b\\c", 0,
                                         KEY_READ | KEY_WOW64_64KEY, &deep));
  RegCloseKey(deep);
}

TEST_F(RegistryApi, ReadOnlyKeyRefusesWrites) {
  HKEY reader;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &reader));
  const BYTE data[] = {'x'};
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(reader, "Value", 0, REG_SZ, data, 1));
  // The value does not exist. Access is therefore checked before the lookup, or the result would
  // be ERROR_FILE_NOT_FOUND; the same holds for the query through writer below.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(reader, "Value"));
  RegCloseKey(reader);

  HKEY writer;
  // KEY_SET_VALUE alone allows neither reading values nor listing subkeys.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &writer));
  DWORD size = 0;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(writer, "Value", nullptr, nullptr, nullptr, &size));
  char name[16];
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyA(writer, 0, name, sizeof name));
  RegCloseKey(writer);
}

TEST_F(RegistryApi, EnumerationIsStableAndHonoursBufferSizes) {
  for (const char* sub : {"beta", "Alpha", "gamma"}) {
    HKEY created;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key_, sub, &created));
    RegCloseKey(created);
  }
  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0; RegEnumKeyA(key_, i, name, sizeof name) == ERROR_SUCCESS; ++i) keys.push_back(name);
  // The keys were created as beta, Alpha, gamma but are listed in name order.
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma"}), keys);
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyA(key_, 0, name, 5)) << "\"Alpha\" needs 6 bytes with its zero";
  // On input the size includes room for the zero, on output it does not: 6 goes in and 5 comes
  // out.
  DWORD nameSize = 6;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExA(key_, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(5u, nameSize);

  ASSERT_EQ(ERROR_SUCCESS, Set("second", REG_SZ, "22"));
  ASSERT_EQ(ERROR_SUCCESS, Set("first", REG_SZ, "1"));
  // Values, unlike subkeys, are listed in the order they were first set. This rewrite changes the
  // size from 2 to 1 but leaves "second" ahead of "first".
  ASSERT_EQ(ERROR_SUCCESS, Set("second", REG_SZ, "2"));  // keeps its place
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    // Both sizes are reset on each turn because the call overwrites them with the actual lengths.
    DWORD size = sizeof name, dataSize = 0;
    if (RegEnumValueA(key_, i, name, &size, nullptr, nullptr, nullptr, &dataSize) != ERROR_SUCCESS) break;
    values.push_back(std::string(name) + "=" + std::to_string(dataSize));
  }
  EXPECT_EQ((std::vector<std::string>{"second=1", "first=1"}), values);

  DWORD size = 6, dataSize = 0;  // "second" needs 7
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key_, 0, name, &size, nullptr, nullptr, nullptr, &dataSize));
  BYTE data[1];
  size = sizeof name;
  dataSize = 0;
  // A data pointer with a size of 0 is a buffer that is too small, not a size query as with a null
  // pointer. The needed size, 1, is still reported.
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key_, 0, name, &size, nullptr, nullptr, data, &dataSize));
  EXPECT_EQ(1u, dataSize);
  size = sizeof name;
  // Indexes start at 0, so 2 is the first one past the two values.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(key_, 2, name, &size, nullptr, nullptr, nullptr, nullptr));

  DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                                            &valueCount, &maxName, &maxData, nullptr, nullptr));
  EXPECT_EQ(3u, subKeys);
  // The longest names are counted without their zero: 5 for "Alpha" and 6 for "second".
  EXPECT_EQ(5u, maxSubKey);
  EXPECT_EQ(2u, valueCount);
  EXPECT_EQ(6u, maxName);
  EXPECT_EQ(1u, maxData);
}

TEST_F(RegistryApi, DeletingValuesAndKeys) {
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key_, "Missing"));
  ASSERT_EQ(ERROR_SUCCESS, Set("Value", REG_SZ, "x"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key_, "value"));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key_, "Value", nullptr, nullptr, nullptr, &size));

  HKEY child, grandChild;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key_, "child", &child));
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(child, "grandchild", &grandChild));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(key_, "child")) << "a key with subkeys stays";
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(child, "grandchild"));
  // The handle is still open but its key is gone, which gives an error of its own, different from
  // that of an invalid handle.
  EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(grandChild, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 1));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key_, "child"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(key_, "child"));
  // A handle must be closed even after its key was deleted.
  RegCloseKey(grandChild);
  RegCloseKey(child);
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(child));
}

TEST_F(RegistryApi, RootsAreSeparate) {
  ASSERT_EQ(ERROR_SUCCESS, Set("Where", REG_SZ, "machine"));
  HKEY user;
  // Creating the same path under the other root must give a separate key, without the value just
  // set.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, kKey, &user));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(user, "Where", nullptr, nullptr, nullptr, &size));
  RegCloseKey(user);
  ASSERT_EQ(ERROR_SUCCESS, RegFlushKey(key_));
}

// A user who is not an administrator reads HKEY_LOCAL_MACHINE but cannot
// create, change or delete anything there; the user's own hive stays
// writable.
TEST_F(RegistryApi, MachineKeysAreReadOnlyForANonAdministrator) {
  // The value and the subkey must exist before the rights are dropped, since nothing can be
  // created here afterwards.
  ASSERT_EQ(Set("Kept", REG_SZ, "before"), ERROR_SUCCESS);
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(key_, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  Platform::SystemDescription user;
  user.administrator = false;
  // Applies to the whole process, so it has to be undone at the end or SetUp of the next test
  // could not create its key.
  Platform::SetSystemDescription(user);

  HKEY opened = nullptr;
  const std::string newKey = std::string(kKey) + "\\New";
  // Read access is all that is asked for, but the key does not exist and making it would be a
  // write.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, newKey.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &opened, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &opened), ERROR_ACCESS_DENIED);
  // An existing key opens for reading, also through RegCreateKeyExA.
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ, nullptr, &opened, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  char text[16] = {};
  DWORD size = sizeof(text);
  EXPECT_EQ(RegQueryValueExA(opened, "Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  RegCloseKey(opened);
  // The most that is allowed is reading.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, kKey, &opened), ERROR_SUCCESS);
  // RegOpenKeyA takes no access argument, so opening succeeds with the rights the user has and the
  // refusal comes at the write.
  EXPECT_EQ(RegSetValueExA(opened, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 1), ERROR_ACCESS_DENIED);
  RegCloseKey(opened);
  // Handles with write rights from before are refused too, as are the
  // predefined handles.
  EXPECT_EQ(Set("Kept", REG_SZ, "after"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key_, "Kept"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(key_, "Sub"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CalvordaTest", &opened), ERROR_ACCESS_DENIED);
  HKEY userKey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &userKey, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(userKey, "Own", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 1), ERROR_SUCCESS);
  RegCloseKey(userKey);

  // From here the same key_ handle works again, so the user's rights are checked on each call and
  // not fixed when a key is opened.
  Platform::SetSystemDescription(Platform::SystemDescription());
  size = sizeof(text);
  ASSERT_EQ(RegQueryValueExA(key_, "Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  // The original text shows that none of the refused writes and deletions took effect.
  EXPECT_EQ(std::string(text, size), "before");
  EXPECT_EQ(Set("Kept", REG_SZ, "after"), ERROR_SUCCESS);
}

}  // namespace
