/*
 * Finds, reads and lists the resources linked into the test program. The lookups go from a name or
 * id to a handle and from there through Bytes to the data, while the enumeration callbacks gather
 * names in a vector whose address travels as the LONG_PTR argument. The last test swaps the
 * resource table for the whole process, so it must put the linked one back for the others to work.
 */
#include <windows.h>

#include <platform/resources.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A resource name may be a small number stored in the pointer itself, which must not be
// dereferenced. Id 104 becomes "104", so the result no longer tells an id from a name with the
// same digits.
std::string Text(LPCSTR value) {
  return IS_INTRESOURCE(value) ? std::to_string(reinterpret_cast<ULONG_PTR>(value)) : std::string(value);
}

// Returning TRUE asks for the next entry. The text is copied into the vector, so it does not
// depend on the pointer after the callback.
BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR list) {
  reinterpret_cast<std::vector<std::string>*>(list)->push_back(Text(type));
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR list) {
  reinterpret_cast<std::vector<std::string>*>(list)->push_back(Text(name));
  return TRUE;
}

// FALSE ends the enumeration after one entry and also makes EnumResourceNamesA itself return
// FALSE.
BOOL CALLBACK StopAfterFirst(HMODULE, LPCSTR, LPSTR name, LONG_PTR list) {
  reinterpret_cast<std::vector<std::string>*>(list)->push_back(Text(name));
  return FALSE;
}

// The length comes from SizeofResource, so zero bytes inside or at the end of the data survive. A
// resource that yields no data gives an empty string.
std::string Bytes(HMODULE module, HRSRC resource) {
  HGLOBAL loaded = LoadResource(module, resource);
  const char* data = static_cast<const char*>(LockResource(loaded));
  return data ? std::string(data, SizeofResource(module, resource)) : std::string();
}

TEST(PlatformResources, BuildHashIsTheTextWithItsTerminator) {
  HRSRC resource = FindResourceA(nullptr, "buildhash", RT_RCDATA);
  ASSERT_NE(nullptr, resource);
  // The explicit length 11 covers ten characters and the terminator; without it the string would
  // stop before the zero.
  EXPECT_EQ(std::string("calvorda_3\0", 11), Bytes(nullptr, resource));
  EXPECT_STREQ("calvorda_3", static_cast<const char*>(LockResource(LoadResource(nullptr, resource))));
  // A null module and the program's own handle must lead to the same resource, whatever the case
  // of the name.
  EXPECT_EQ(resource, FindResourceA(GetModuleHandleA(nullptr), "BuildHash", RT_RCDATA));
}

TEST(PlatformResources, LookUpByNameIdAndStringType) {
  struct Case {
    LPCSTR name;
    LPCSTR type;
    const char* bytes;  // null: not found
    DWORD error;
  };
  // The two errors tell how far a search got: id 101 exists under controlfile but not under
  // RT_RCDATA, so the name is missing, while RT_ICON has no entries at all, so the type is. "#104"
  // means the number 104, unlike plain "104".
  const Case cases[] = {
      {"newfont.FNT", RT_RCDATA, "font", 0},
      {MAKEINTRESOURCE(104), RT_RCDATA, "\x01\x02\x03", 0},
      {"#104", RT_RCDATA, "\x01\x02\x03", 0},
      {MAKEINTRESOURCE(101), "controlfile", "control", 0},
      {"settings", "CONTROLFILE", "control", 0},
      {MAKEINTRESOURCE(101), RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"104", RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},  // text is not the id
      {"BUILDHASH", RT_ICON, nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HRSRC resource = FindResourceA(nullptr, c.name, c.type);
    if (c.bytes) {
      ASSERT_NE(nullptr, resource) << Text(c.name);
      // The expected string ends at its first zero byte, so rows can only describe data without
      // zeros.
      EXPECT_EQ(std::string(c.bytes), Bytes(nullptr, resource)) << Text(c.name);
    } else {
      EXPECT_EQ(nullptr, resource) << Text(c.name);
      EXPECT_EQ(c.error, GetLastError()) << Text(c.name);
    }
  }
}

TEST(PlatformResources, EnumerationListsUpperCaseNamesThenIds) {
  std::vector<std::string> types;
  EXPECT_TRUE(EnumResourceTypesA(nullptr, CollectType, reinterpret_cast<LONG_PTR>(&types)));
  // Ids are ordered as numbers: compared as text, "10" would come before "5".
  EXPECT_EQ((std::vector<std::string>{"CONTROLFILE", "5", "10"}), types);

  std::vector<std::string> names;
  EXPECT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ((std::vector<std::string>{"BUILDHASH", "NEWFONT.FNT", "104"}), names);

  names.clear();
  EXPECT_TRUE(EnumResourceNamesA(nullptr, "ControlFile", CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ((std::vector<std::string>{"SETTINGS", "101"}), names);

  names.clear();
  EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_RCDATA, StopAfterFirst, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(1u, names.size());
  // A type without resources is a failure, not an empty list that succeeds.
  EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_BITMAP, CollectName, reinterpret_cast<LONG_PTR>(&names)));
}

TEST(PlatformResources, ATableOfItsOwnReplacesTheLinkedOne) {
  static const unsigned char bytes[] = "xyz";
  // The last pointer is one past the data: bytes + 3 leaves out the literal's terminator, so the
  // size is 3. The row of zeros and nulls ends the table and must stay last.
  static const PlatformResourceEntry table[] = {
      {10, nullptr, 0, "OTHER", bytes, bytes + 3},
      {0, nullptr, 0, nullptr, nullptr, nullptr},
  };
  Platform::SetResourceTable(table);
  EXPECT_EQ(nullptr, FindResourceA(nullptr, "BUILDHASH", RT_RCDATA));
  HRSRC other = FindResourceA(nullptr, "other", RT_RCDATA);
  EXPECT_EQ("xyz", Bytes(nullptr, other));
  // Null selects the linked table again, which the next line confirms.
  Platform::SetResourceTable(nullptr);
  EXPECT_NE(nullptr, FindResourceA(nullptr, "BUILDHASH", RT_RCDATA));
}

}  // namespace
