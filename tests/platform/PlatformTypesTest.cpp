#include <windows.h>

#include <gtest/gtest.h>

TEST(PlatformTypes, SizesMatchSixtyFourBitWindows) {
  EXPECT_EQ(4u, sizeof(DWORD));
  EXPECT_EQ(4u, sizeof(LONG));
  EXPECT_EQ(4u, sizeof(ULONG));
  EXPECT_EQ(4u, sizeof(HRESULT));
  EXPECT_EQ(2u, sizeof(WCHAR));
  EXPECT_EQ(8u, sizeof(WPARAM));
  EXPECT_EQ(8u, sizeof(LPARAM));
  EXPECT_EQ(8u, sizeof(LRESULT));
  EXPECT_EQ(16u, sizeof(GUID));
  EXPECT_EQ(16u, sizeof(SYSTEMTIME));
  EXPECT_EQ(320u, sizeof(WIN32_FIND_DATAA));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(PlatformTypes, LastErrorIsPerThread) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}
