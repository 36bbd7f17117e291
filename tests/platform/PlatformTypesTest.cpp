/*
 * Pins down the sizes of the basic Windows types, the sign rule behind HRESULT tests and the
 * separate last error of each thread.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(PlatformTypes, SizesMatchSixtyFourBitWindows) {
  struct Case {
    const char* name;
    size_t size;
    size_t expected;
  };
  // Padding counts: SECURITY_ATTRIBUTES holds 4 + 8 + 4 bytes, but aligning its pointer makes 24,
  // and the 318 bytes of WIN32_FIND_DATAA round up to 320.
  const Case cases[] = {
      {"DWORD", sizeof(DWORD), 4},
      {"LONG", sizeof(LONG), 4},
      {"ULONG", sizeof(ULONG), 4},
      {"BOOL", sizeof(BOOL), 4},
      {"HRESULT", sizeof(HRESULT), 4},
      {"WCHAR", sizeof(WCHAR), 2},
      {"LONGLONG", sizeof(LONGLONG), 8},
      {"LARGE_INTEGER", sizeof(LARGE_INTEGER), 8},
      {"WPARAM", sizeof(WPARAM), 8},
      {"LPARAM", sizeof(LPARAM), 8},
      {"LRESULT", sizeof(LRESULT), 8},
      {"DWORD_PTR", sizeof(DWORD_PTR), 8},
      {"HANDLE", sizeof(HANDLE), 8},
      {"GUID", sizeof(GUID), 16},
      {"SYSTEMTIME", sizeof(SYSTEMTIME), 16},
      {"FILETIME", sizeof(FILETIME), 8},
      {"RECT", sizeof(RECT), 16},
      {"POINT", sizeof(POINT), 8},
      {"TIMECAPS", sizeof(TIMECAPS), 8},
      {"SECURITY_ATTRIBUTES", sizeof(SECURITY_ATTRIBUTES), 24},
      {"WIN32_FIND_DATAA", sizeof(WIN32_FIND_DATAA), 320},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.size) << c.name;
  EXPECT_TRUE(FAILED(E_FAIL));
  // S_FALSE is 1, and success is judged by the sign, not by being zero.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(-1, static_cast<LONG>(0xFFFFFFFFu));  // LONG is 32 bits, unlike Linux long
}

TEST(PlatformTypes, LastErrorIsPerThread) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  // A new thread starts without the caller's error. The join ends its SetLastError before the
  // caller reads its own value again.
  std::thread([] {
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

}  // namespace
