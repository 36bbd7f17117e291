/*
 * These tests hold small helpers to exact results: a shared ring of formatted texts, fog settings,
 * replaceable clock functions and the byte counts of Direct3D resources. The fog and texture
 * fixtures create a software device first and then fetch the state manager. Writes go through that
 * manager or a FogState, and the fog checks read the device itself. The clock tests share
 * process-wide settings, namely the time mode, the time zone and the platform's manual clock, so
 * the order of setting and resetting matters.
 */
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <platform/d3d9_testing.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "DeviceStateManager.h"
#include "FogState.h"
#include "FormatRing.h"
#include "SceneTestSupport.h"
#include "TextureCreation.h"
#include "TestSupport.h"
#include "TimeHelpers.h"
#include "Timer.h"

namespace {

// SetRenderState takes floats as raw DWORDs, so the bits are copied rather than the value
// converted. Comparing bits also makes the fog checks exact, with no rounding tolerance.
DWORD Bits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(HostUtilities, FormatTempRingOfTen) {
  char* first = FormatTemp("%s-%i", "a", 1);
  EXPECT_STREQ("a-1", first);
  // With the first call this makes ten, and none of the nine later ones may reuse its slot. The
  // eleventh call gets the first slot back and overwrites it, so a caller may keep a returned
  // pointer for nine further calls at the most.
  for (int i = 2; i <= 10; ++i) EXPECT_NE(first, FormatTemp("%i", i));
  char* eleventh = FormatTemp("%s", "again");
  EXPECT_EQ(first, eleventh);
  EXPECT_STREQ("again", first);
}

// A text of 20000 characters comes back cut to 14997 and still terminated, since strlen finds the
// end. One of exactly 14997 passes uncut, which pins the limit from both sides.
TEST(HostUtilities, FormatTempCutsLongTexts) {
  const std::string text(20000, 'x');
  const char* result = FormatTemp("%s", text.c_str());
  EXPECT_EQ(14997u, std::strlen(result));
  const std::string exact(14997, 'y');
  EXPECT_EQ(14997u, std::strlen(FormatTemp("%s", exact.c_str())));
}

class HostUtilitiesFog : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    manager_ = DeviceStateManager::Instance();
    // Sentinels, so untouched states can be told apart.
    manager_->SetRenderState(D3DRS_FOGDENSITY, Bits(0.125f));
    manager_->SetRenderState(D3DRS_FOGSTART, Bits(11.0f));
    manager_->SetRenderState(D3DRS_FOGEND, Bits(12.0f));
    // Fog starts disabled, so a TRUE read later must come from the FogState under test.
    manager_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    manager_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
  }
  // Asks the device and not the manager, so a value that stayed in the manager's own records would
  // fail the check.
  DWORD Device(D3DRENDERSTATETYPE state) {
    DWORD value = 0;
    device_->GetRenderState(state, &value);
    return value;
  }
  DeviceStateManager* manager_ = nullptr;
};

// Table fog switches fog on even for D3DFOG_NONE and writes the density, while the start distance
// keeps its sentinel 11.
TEST_F(HostUtilitiesFog, TableFogEnablesWhateverTheMode) {
  FogState fog;
  fog.color = 0xff102030;
  fog.mode = D3DFOG_NONE;
  fog.density = 0.5f;
  fog.ApplyTableFog();
  EXPECT_EQ(TRUE, Device(D3DRS_FOGENABLE));
  EXPECT_EQ(0xff102030u, Device(D3DRS_FOGCOLOR));
  EXPECT_EQ(static_cast<DWORD>(D3DFOG_NONE), Device(D3DRS_FOGTABLEMODE));
  EXPECT_EQ(Bits(0.5f), Device(D3DRS_FOGDENSITY));
  EXPECT_EQ(Bits(11.0f), Device(D3DRS_FOGSTART));
}

// Unlike table fog, vertex fog takes D3DFOG_NONE as a request to switch fog off, yet it still
// writes the colour and the mode.
TEST_F(HostUtilitiesFog, VertexFogOfModeNoneDisables) {
  FogState fog;
  fog.color = 0x00abcdef;
  fog.mode = D3DFOG_NONE;
  fog.ApplyVertexFog();
  EXPECT_EQ(FALSE, Device(D3DRS_FOGENABLE));
  EXPECT_EQ(0x00abcdefu, Device(D3DRS_FOGCOLOR));
  EXPECT_EQ(static_cast<DWORD>(D3DFOG_NONE), Device(D3DRS_FOGVERTEXMODE));
  EXPECT_EQ(FALSE, Device(D3DRS_RANGEFOGENABLE));
}

TEST_F(HostUtilitiesFog, LinearAndExponentialTouchOnlyTheirDistances) {
  FogState fog;
  fog.mode = D3DFOG_LINEAR;
  fog.start = 5.0f;
  fog.end = 50.0f;
  fog.density = 0.75f;
  fog.rangeFog = true;
  fog.ApplyVertexFog();
  EXPECT_EQ(TRUE, Device(D3DRS_FOGENABLE));
  EXPECT_EQ(Bits(5.0f), Device(D3DRS_FOGSTART));
  EXPECT_EQ(Bits(50.0f), Device(D3DRS_FOGEND));
  // Linear fog writes start and end, so the density stays at the sentinel 0.125 although the
  // object holds 0.75.
  EXPECT_EQ(Bits(0.125f), Device(D3DRS_FOGDENSITY));
  EXPECT_EQ(TRUE, Device(D3DRS_RANGEFOGENABLE));

  // The new distances 7 and 70 must not reach the device, because an exponential mode writes the
  // density alone. The device therefore keeps 5 and 50 from the linear call above.
  fog.mode = D3DFOG_EXP2;
  fog.start = 7.0f;
  fog.end = 70.0f;
  fog.rangeFog = false;
  fog.ApplyTableFog();
  EXPECT_EQ(Bits(0.75f), Device(D3DRS_FOGDENSITY));
  EXPECT_EQ(Bits(5.0f), Device(D3DRS_FOGSTART));
  EXPECT_EQ(Bits(50.0f), Device(D3DRS_FOGEND));
  EXPECT_EQ(static_cast<DWORD>(D3DFOG_EXP2), Device(D3DRS_FOGTABLEMODE));
  EXPECT_EQ(TRUE, Device(D3DRS_RANGEFOGENABLE));  // never switched off here
}

TEST_F(HostUtilitiesFog, FogStatesAreRecordedForPop) {
  manager_->PushStates();
  FogState fog;
  fog.mode = D3DFOG_LINEAR;
  fog.start = 3.0f;
  fog.ApplyVertexFog();
  // Popping brings back the values of SetUp, which works because the fog calls go through the
  // recording manager. A direct device call would leave fog enabled with a start of 3.
  manager_->PopStates();
  EXPECT_EQ(FALSE, Device(D3DRS_FOGENABLE));
  EXPECT_EQ(Bits(11.0f), Device(D3DRS_FOGSTART));
}

class HostUtilitiesClock : public VirtualClockTest {};

TEST_F(HostUtilitiesClock, VirtualModeFollowsTheGlobalClock) {
  GetGlobalTimer()->SetTime(1.2349f);
  // 1.2349 seconds are 1234.9 milliseconds, and the fraction is cut off, not rounded up to 1235.
  EXPECT_EQ(1234u, TimeGetTimeVirtual());
  LARGE_INTEGER counter = {}, frequency = {};
  EXPECT_TRUE(QueryPerformanceCounterVirtual(&counter));
  EXPECT_TRUE(QueryPerformanceFrequencyVirtual(&frequency));
  EXPECT_EQ(1234, counter.QuadPart);
  // A frequency of 1000 makes one counter tick a millisecond, so 1234 / 1000 gives back 1.234
  // seconds.
  EXPECT_EQ(1000, frequency.QuadPart);

  // The virtual local date-time, not shifted by the time zone.
  setenv("TZ", "Asia/Tokyo", 1);
  // The C library rereads TZ here. Tokyo is nine hours ahead of UTC, so a conversion through local
  // time would show up in the expected hour of 1.
  tzset();
  SYSTEMTIME time = {};
  GetSystemTimeVirtual(&time);
  EXPECT_EQ(2022, time.wYear);
  EXPECT_EQ(8, time.wMonth);
  EXPECT_EQ(1, time.wDay);
  EXPECT_EQ(1, time.wHour);
  EXPECT_EQ(35, time.wMinute);
  EXPECT_EQ(26, time.wSecond);
  FILETIME fileTime = {};
  GetSystemTimeAsFileTimeVirtual(&fileTime);
  SYSTEMTIME fromFile = {};
  FileTimeToSystemTime(&fileTime, &fromFile);
  EXPECT_EQ(1, fromFile.wHour);
  EXPECT_EQ(35, fromFile.wMinute);
  EXPECT_EQ(26, fromFile.wSecond);
  // The environment belongs to the whole process, so the zone is set to UTC for tests that run
  // later.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(HostUtilitiesClockReal, RealModeForwardsToTheSystem) {
  TimeMode = 0;
  // Two successive reads can be compared for equality only while the clock stands still between
  // them.
  Platform::SetManualClock(true);
  EXPECT_EQ(timeGetTime(), TimeGetTimeVirtual());
  LARGE_INTEGER ours = {}, system = {};
  EXPECT_EQ(QueryPerformanceCounter(&system), QueryPerformanceCounterVirtual(&ours));
  EXPECT_EQ(system.QuadPart, ours.QuadPart);
  EXPECT_EQ(QueryPerformanceFrequency(&system), QueryPerformanceFrequencyVirtual(&ours));
  EXPECT_EQ(system.QuadPart, ours.QuadPart);
  // A failing system counter must be passed on as FALSE by both functions. The counter is made
  // available again before the test goes on.
  Platform::SetPerformanceCounterAvailable(false);
  EXPECT_FALSE(QueryPerformanceCounterVirtual(&ours));
  EXPECT_FALSE(QueryPerformanceFrequencyVirtual(&ours));
  Platform::SetPerformanceCounterAvailable(true);
  Platform::SetManualClock(false);
  SYSTEMTIME a = {}, b = {};
  GetSystemTime(&a);
  GetSystemTimeVirtual(&b);
  EXPECT_EQ(a.wYear, b.wYear);
  EXPECT_EQ(a.wMonth, b.wMonth);
  FILETIME fa = {}, fb = {};
  GetSystemTimeAsFileTime(&fa);
  GetSystemTimeAsFileTimeVirtual(&fb);
  const ULONGLONG ta = (static_cast<ULONGLONG>(fa.dwHighDateTime) << 32) | fa.dwLowDateTime;
  const ULONGLONG tb = (static_cast<ULONGLONG>(fb.dwHighDateTime) << 32) | fb.dwLowDateTime;
  // FILETIME counts units of 100 nanoseconds, so 600000000 of them are 60 seconds. The system time
  // is read first and may therefore not be the later one.
  EXPECT_LE(ta, tb);
  EXPECT_LT(tb - ta, 600000000ull);  // within a minute of each other
}

class HostUtilitiesTextures : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    manager_ = DeviceStateManager::Instance();
  }
  // Returns ~0u when the texture can't be created, which no expected size equals, not even the 0
  // of an unsupported surface. GetSurfaceLevel adds a reference, so surface and texture are both
  // released.
  UINT SurfaceSize(UINT width, UINT height, D3DFORMAT format) {
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device_->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr))) return ~0u;
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    const UINT size = GetSurfaceByteSize(surface);
    surface->Release();
    texture->Release();
    return size;
  }
  DeviceStateManager* manager_ = nullptr;
};

TEST_F(HostUtilitiesTextures, SurfaceByteSizes) {
  // Block formats store 4 x 4 pixels together: 256 x 256 makes 64 x 64 blocks, at 8 bytes for DXT1
  // (32768) and 16 bytes for DXT5 (65536).
  EXPECT_EQ(32768u, SurfaceSize(256, 256, D3DFMT_DXT1));
  EXPECT_EQ(65536u, SurfaceSize(256, 256, D3DFMT_DXT5));
  EXPECT_EQ(4u * 8 * 8, SurfaceSize(8, 8, D3DFMT_A8R8G8B8));
  EXPECT_EQ(0u, GetSurfaceByteSize(nullptr));
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &depth,
                                                       nullptr));
  // A D16 surface counts as 0 bytes here, the same answer as for a null pointer.
  EXPECT_EQ(0u, GetSurfaceByteSize(depth));
  depth->Release();
}

TEST_F(HostUtilitiesTextures, DepthStencilSurfaceIsCounted) {
  const DWORD total = manager_->m_Counters[DeviceStateManager::kTotal];
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(D3D_OK, manager_->CreateDepthStencilSurface(640, 480, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                        &surface, nullptr));
  // 640 x 480 pixels of 4 bytes are 1228800. The total is compared as a growth, but the
  // depth-stencil counter as an absolute value, so it has to be 0 when the test starts.
  EXPECT_EQ(total + 1228800u, manager_->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(1228800u, manager_->m_Counters[DeviceStateManager::kDepthStencil]);
  surface->Release();
}

TEST_F(HostUtilitiesTextures, RefusedCreationCountsNothing) {
  DWORD before[DeviceStateManager::kCounters];
  // The whole counter array is copied and compared, so a change in any category shows, not just in
  // the total.
  std::memcpy(before, manager_->m_Counters, sizeof before);
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY);
  IDirect3DSurface9* surface = nullptr;
  EXPECT_EQ(E_OUTOFMEMORY, manager_->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                               &surface, nullptr));
  IDirect3DTexture9* texture = nullptr;
  EXPECT_TRUE(FAILED(manager_->CreateTextureFromFile("C:\\absent\\none.png", &texture)));
  EXPECT_TRUE(FAILED(manager_->CreateTextureFromResourceDefault(NULL, "ABSENT", &texture)));
  EXPECT_EQ(0, std::memcmp(before, manager_->m_Counters, sizeof before));
}

TEST_F(HostUtilitiesTextures, LoadedTextureIsCounted) {
  // A 4 x 2 uncompressed 32-bit TGA.
  std::string tga(18, '\0');
  // In the 18-byte header, byte 2 is the image type, bytes 12 and 14 are the low bytes of width
  // and height, and byte 16 is the bits per pixel. Pixel data of 32 bytes follows.
  tga[2] = 2;
  tga[12] = 4;
  tga[14] = 2;
  tga[16] = 32;
  tga += std::string(4 * 2 * 4, '\x7f');
  const std::string folder = TestSupport::MakeScratchFolder("textures");
  TestSupport::WriteFile(folder + "/four.tga", tga);
  const std::string path = Platform::WindowsPath(folder) + "\\four.tga";
  const DWORD total = manager_->m_Counters[DeviceStateManager::kTotal];
  const DWORD loaded = manager_->m_Counters[DeviceStateManager::kLoadedTextures];
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, manager_->CreateTextureFromFile(path.c_str(), &texture));
  // The expected growth is measured on the texture itself, so the test doesn't depend on the
  // format or number of levels the loader picks.
  const UINT bytes = GetTextureByteSize(texture);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(total + bytes, manager_->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(loaded + bytes, manager_->m_Counters[DeviceStateManager::kLoadedTextures]);
  texture->Release();
}

}  // namespace
