// The video-memory probes on simulated display hardware, and the platform
// objects they go through.
#include "VideoMemory.h"

#include <ddraw.h>
#include <objbase.h>
#include <oleauto.h>
#include <platform/display.h>
#include <platform/testing.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Describes display adapters to the simulated platform and checks what the video-memory probes
// report for each monitor. A test sets a whole description and then addresses monitors by the
// index of their adapter in it. Description and registered modules belong to the process, so they
// are put back after use. The last test stands apart and checks the GUID, BSTR and VARIANT calls.
Platform::DisplayAdapter Adapter(const std::string& deviceName, const std::string& pnpId, ULONGLONG memory) {
  // Starting from the default adapter gives usable values to the fields not set here. None is
  // primary unless the test says so.
  Platform::DisplayAdapter adapter = Platform::DefaultDisplayDescription().adapters.at(0);
  adapter.deviceName = deviceName;
  adapter.pnpDeviceId = pnpId;
  adapter.memoryBytes = memory;
  adapter.primary = false;
  return adapter;
}

// The 64-bit type matters: 8192 * kMiB is 8589934592, which does not fit in 32 bits.
const ULONGLONG kMiB = 1024 * 1024;

class VideoMemoryTest : public ::testing::Test {
 protected:
  // Replaces the test's adapters, so that none of them reach the next test.
  void TearDown() override { Platform::SetDisplayDescription({}); }

  // Two adapters: 256 MiB on DISPLAY1, 1 GiB on DISPLAY2.
  void UseTwoAdapters() {
    Platform::DisplayDescription description;
    description.adapters.push_back(Adapter("\\\\.\\DISPLAY1", "PCI\\VEN_10DE&DEV_1111", 256 * kMiB));
    description.adapters[0].primary = true;
    description.adapters.push_back(Adapter("\\\\.\\DISPLAY2", "PCI\\VEN_1002&DEV_2222", 1024 * kMiB));
    Platform::SetDisplayDescription(description);
  }

  // The odd starting value shows that the probe writes its output even on failure, where 0 is
  // expected.
  DWORD AdapterRam(UINT adapter, HRESULT expected) {
    DWORD ram = 12345;
    EXPECT_EQ(QueryAdapterRam(Platform::DisplayMonitorHandle(adapter), &ram), expected);
    return ram;
  }
};

TEST_F(VideoMemoryTest, EachMonitorGetsTheRamOfItsOwnAdapter) {
  UseTwoAdapters();
  // The second monitor is asked first, so a probe that just took the first adapter would fail at
  // once.
  EXPECT_EQ(AdapterRam(1, S_OK), 1024 * kMiB);
  EXPECT_EQ(AdapterRam(0, S_OK), 256 * kMiB);
  WCHAR id[512];
  ASSERT_EQ(GetDisplayDeviceId(Platform::DisplayMonitorHandle(1), id), S_OK);
  EXPECT_EQ(std::u16string(id), u"PCI\\VEN_1002&DEV_2222");
}

TEST_F(VideoMemoryTest, MirroringDriverWithTheSameNameIsSkipped) {
  Platform::DisplayDescription description;
  description.adapters.push_back(Adapter("\\\\.\\DISPLAY1", "PCI\\VEN_10DE&DEV_1111", 256 * kMiB));
  // The mirroring driver comes first, and its name differs from the real adapter's only in case.
  // Picking it would give 64 MiB instead of 2048.
  Platform::DisplayAdapter mirror = Adapter("\\\\.\\display2", "ROOT\\MIRROR_0000", 64 * kMiB);
  mirror.mirroringDriver = true;
  description.adapters.push_back(mirror);
  description.adapters.push_back(Adapter("\\\\.\\DISPLAY2", "PCI\\VEN_1002&DEV_2222", 2048 * kMiB));
  Platform::SetDisplayDescription(description);
  EXPECT_EQ(AdapterRam(2, S_OK), 2048 * kMiB);
}

TEST_F(VideoMemoryTest, MonitorsWithoutAUsableDeviceGiveFailureAndZero) {
  Platform::DisplayDescription description;
  description.adapters.push_back(Adapter("\\\\.\\DISPLAY1", "PCI\\VEN_10DE&DEV_1111", 256 * kMiB));
  Platform::DisplayAdapter detached = Adapter("\\\\.\\DISPLAY2", "PCI\\VEN_1002&DEV_2222", 512 * kMiB);
  // The adapter is in the description with a valid device ID, but is not part of the desktop.
  detached.attachedToDesktop = false;
  description.adapters.push_back(detached);
  // No device ID: it must not match the first controller.
  description.adapters.push_back(Adapter("\\\\.\\DISPLAY3", "", 128 * kMiB));
  Platform::SetDisplayDescription(description);

  EXPECT_EQ(AdapterRam(1, E_FAIL), 0u);  // DirectDraw does not list it
  EXPECT_EQ(AdapterRam(2, E_FAIL), 0u);
  DWORD ram = 7;
  // This handle belongs to no monitor in the description; the 7 must still be replaced by 0.
  EXPECT_EQ(QueryAdapterRam(reinterpret_cast<HMONITOR>(0x1234), &ram), E_FAIL);
  EXPECT_EQ(ram, 0u);
}

TEST_F(VideoMemoryTest, RamAbove4GiBIsTheValueWmiReports) {
  Platform::DisplayDescription description;
  description.adapters.push_back(Adapter("\\\\.\\DISPLAY1", "PCI\\VEN_10DE&DEV_1111", 8192 * kMiB));
  Platform::SetDisplayDescription(description);
  // 8 GiB does not fit in a DWORD. The result is 0xFFF00000, which is 4095 MiB, and not the low 32
  // bits of the true size, which would be 0.
  EXPECT_EQ(AdapterRam(0, S_OK), 0xFFF00000u);
}

TEST_F(VideoMemoryTest, DxDiagReportsMegabytesOfTheDevice) {
  UseTwoAdapters();
  Platform::DisplayDescription description = Platform::GetDisplayDescription();
  // Changes a copy of the description, which takes effect only when it is set again below.
  description.adapters[1].memoryBytes = 512 * kMiB;
  Platform::SetDisplayDescription(description);
  DWORD memory = 0;
  EXPECT_EQ(QueryDxDiagVideoMemory(Platform::DisplayMonitorHandle(1), &memory), S_OK);
  // The result is in bytes: 512 megabytes times 1048576 is 536870912.
  EXPECT_EQ(memory, 536870912u);
  EXPECT_EQ(QueryDxDiagVideoMemory(reinterpret_cast<HMONITOR>(0x1234), &memory), E_FAIL);
}

TEST_F(VideoMemoryTest, WithoutDirectDrawNothingIsFound) {
  UseTwoAdapters();
  // The adapters are still described, so the failure comes from the missing library alone.
  Platform::UnregisterModule("ddraw.dll");
  EXPECT_EQ(AdapterRam(1, E_FAIL), 0u);
  // Registers both functions again, since the module list outlives the test and the other tests
  // need DirectDraw. The check after it proves that the probe works again.
  Platform::RegisterModule(
      "ddraw.dll",
      {{"DirectDrawEnumerateExA", 0, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&DirectDrawEnumerateExA))},
       {"DirectDrawCreateEx", 0, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&DirectDrawCreateEx))}});
  EXPECT_EQ(AdapterRam(1, S_OK), 1024 * kMiB);
}

TEST_F(VideoMemoryTest, DirectDrawGivesTheVideoMemoryOfTheDefaultDevice) {
  UseTwoAdapters();
  LPDIRECTDRAW7 directDraw = nullptr;
  // A null device GUID means the default display device, here the primary adapter with 256 MiB.
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr), DD_OK);
  DDSCAPS2 caps = {DDSCAPS_VIDEOMEMORY, 0, 0, 0};
  DWORD total = 0;
  DWORD available = 0;
  EXPECT_EQ(directDraw->GetAvailableVidMem(&caps, &total, &available), DD_OK);
  EXPECT_EQ(total, 256 * kMiB);
  EXPECT_EQ(directDraw->GetAvailableVidMem(nullptr, &total, &available), DDERR_INVALIDPARAMS);
  directDraw->Release();
  // DirectDrawCreateEx accepts no interface but IDirectDraw7, so even IID_IUnknown is refused.
  EXPECT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IUnknown, nullptr),
            DDERR_INVALIDPARAMS);
}

TEST(ComHelpersTest, GuidsAreFreshVersion4AndStringsKeepTheirLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID guid;
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    // The top four bits of Data3 hold the version, 4 for random GUIDs; the top two bits of
    // Data4[0] are binary 10 for the standard variant.
    EXPECT_EQ(guid.Data3 >> 12, 4);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    // All 16 bytes serve as the key, zero bytes included, so the set's size counts distinct GUIDs.
    seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof(guid)));
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);

  BSTR text = SysAllocString(u"Win32_VideoController");
  EXPECT_EQ(SysStringLen(text), 21u);
  EXPECT_EQ(std::u16string(text), u"Win32_VideoController");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  // VariantClear frees the string that value holds, so text must not be used or freed after this.
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

}  // namespace
