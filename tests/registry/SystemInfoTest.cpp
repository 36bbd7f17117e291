// The WOW64 state of the process and the machine's processor.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Checks that the process-wide WOW64 switch changes what the process says of itself, while the
// machine keeps reporting a 64-bit processor.
TEST(SystemInfo, ProcessesAre64BitUnlessSetOtherwise) {
  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, info.wProcessorArchitecture);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);

  Platform::SetWow64Process(true);
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_TRUE(wow64);
  GetNativeSystemInfo(&info);
  EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, info.wProcessorArchitecture) << "the machine stays 64-bit";
  // Unlike the native call above, this one answers for the emulated environment, so a WOW64
  // process sees a 32-bit Intel processor.
  GetSystemInfo(&info);
  EXPECT_EQ(PROCESSOR_ARCHITECTURE_INTEL, info.wProcessorArchitecture);
  Platform::SetWow64Process(false);
}

}  // namespace
