// The simulated DirectDraw overlay surfaces and the desktop's picture and
// colours.
#include <gtest/gtest.h>
#include <ddraw.h>
#include <platform/ddraw_testing.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Holds a DirectDraw object for each test and, once CreateOverlay succeeds, one overlay; TearDown
// releases both, the surface first.
class PlatformDirectDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated hardware is shared by the whole process, so each test starts by putting back
    // the defaults that another may have changed.
    Platform::DirectDrawTesting::SetOverlayHardware({});
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&ddraw_), IID_IDirectDraw7, nullptr), DD_OK);
  }
  void TearDown() override {
    if (overlay_) overlay_->Release();
    ddraw_->Release();
  }

  // Asks for a 6 by 2 overlay in the given format and keeps it in overlay_. The flip and complex
  // capabilities and the back buffer count are requested only when there are back buffers.
  HRESULT CreateOverlay(DWORD fourCC, DWORD backBuffers) {
    DDSURFACEDESC2 desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (backBuffers ? DDSD_BACKBUFFERCOUNT : 0);
    desc.dwWidth = 6;
    desc.dwHeight = 2;
    desc.dwBackBufferCount = backBuffers;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourCC;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | (backBuffers ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
    return ddraw_->CreateSurface(&desc, &overlay_, nullptr);
  }

  IDirectDraw7* ddraw_ = nullptr;
  IDirectDrawSurface7* overlay_ = nullptr;
};

// Each step removes the cause of the previous refusal, so every error code is seen on its own.
TEST_F(PlatformDirectDrawTest, SurfacesNeedACooperativeLevelAndASupportedFormat) {
  EXPECT_EQ(CreateOverlay(MAKEFOURCC('U', 'Y', 'V', 'Y'), 1), DDERR_NOCOOPERATIVELEVELSET);
  ASSERT_EQ(ddraw_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  EXPECT_EQ(CreateOverlay(MAKEFOURCC('R', 'G', 'B', 'A'), 1), DDERR_INVALIDPIXELFORMAT);
  Platform::DirectDrawTesting::OverlayHardware hardware;
  hardware.overlay = false;
  // The change comes after the DirectDraw object was created and must still take effect.
  Platform::DirectDrawTesting::SetOverlayHardware(hardware);
  EXPECT_EQ(CreateOverlay(MAKEFOURCC('Y', 'U', 'Y', '2'), 1), DDERR_NOOVERLAYHW);

  DDCAPS caps;
  memset(&caps, 0, sizeof(caps));
  // dwSize tells the callee which structure it was given; a size that does not fit is refused.
  caps.dwSize = 100;
  EXPECT_EQ(ddraw_->GetCaps(&caps, nullptr), DDERR_INVALIDPARAMS);
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(ddraw_->GetCaps(&caps, nullptr), DD_OK);
  // Only the overlay bit goes away. Stretching and colour keying are still reported, so they do
  // not prove that overlays exist.
  EXPECT_EQ(caps.dwCaps & DDCAPS_OVERLAY, 0u);
  EXPECT_NE(caps.dwCaps & DDCAPS_OVERLAYSTRETCH, 0u);
  EXPECT_NE(caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY, 0u);
}

TEST_F(PlatformDirectDrawTest, AFlipShowsWhatWasWrittenToTheBackBuffer) {
  ASSERT_EQ(ddraw_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  ASSERT_EQ(CreateOverlay(MAKEFOURCC('Y', 'U', 'Y', '2'), 1), DD_OK);
  DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
  IDirectDrawSurface7* back = nullptr;
  // The attached surface comes with a reference of its own, which is released at the end of the
  // test.
  ASSERT_EQ(overlay_->GetAttachedSurface(&caps, &back), DD_OK);

  DDSURFACEDESC2 locked;
  memset(&locked, 0, sizeof(locked));
  locked.dwSize = sizeof(locked);
  ASSERT_EQ(back->Lock(nullptr, &locked, DDLOCK_WRITEONLY, nullptr), DD_OK);
  EXPECT_EQ(back->Lock(nullptr, &locked, DDLOCK_WRITEONLY, nullptr), DDERR_SURFACEBUSY);
  // Six pixels of two bytes each make 12 bytes; the pitch may be larger, so rows are found by
  // lPitch and not by the width.
  EXPECT_GE(locked.lPitch, 12);
  static_cast<BYTE*>(locked.lpSurface)[locked.lPitch] = 0xAB;  // second row
  // A flip is refused while the back buffer is locked, and it must not count: flips is 1 after the
  // next one.
  EXPECT_EQ(overlay_->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY);
  ASSERT_EQ(back->Unlock(nullptr), DD_OK);
  ASSERT_EQ(overlay_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  const Platform::DirectDrawTesting::OverlayState state = Platform::DirectDrawTesting::GetOverlayState();
  // The first byte of the second row, found by the pitch of the shown surface.
  EXPECT_EQ(state.shown_bytes.at(state.pitch), 0xAB);
  EXPECT_EQ(state.flips, 1u);
  back->Release();
}

// The user's "WallPaper" value; empty when missing.
std::string ProfileWallpaper() {
  HKEY key = nullptr;
  char value[260] = {};
  // One byte is held back, so the zeroed buffer stays terminated even if the stored value is not.
  DWORD size = sizeof(value) - 1;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  RegQueryValueExA(key, "WallPaper", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return value;
}

TEST(PlatformDesktopTest, APictureReachesTheProfileOnlyWhenAskedTo) {
  char one[] = "C:\\Pictures\\one.jpg";
  // Without SPIF_UPDATEINIFILE the picture changes for the session only, and the registry value
  // stays empty.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, one, SPIF_SENDWININICHANGE));
  char read[260] = {};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(read), read, 0));
  EXPECT_STREQ(read, one);
  EXPECT_EQ(ProfileWallpaper(), "");

  char two[] = "C:\\Pictures\\two.jpg";
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, two, SPIF_UPDATEINIFILE));
  EXPECT_EQ(ProfileWallpaper(), two);
}

TEST(PlatformDesktopTest, SystemColoursAreSetForTheMachine) {
  const COLORREF original = GetSysColor(COLOR_BACKGROUND);
  const INT elements[2] = {COLOR_BACKGROUND, COLOR_WINDOW};
  // A COLORREF uses its low three bytes; the 0xFF on top must be dropped.
  const COLORREF colours[2] = {0x100010, 0xFF123456};
  ASSERT_TRUE(SetSysColors(2, elements, colours));
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x100010u);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x123456u);  // the colour's bytes only
  EXPECT_FALSE(SetSysColors(0, elements, colours));
  // Shows that the first colour was really changed and had not been there before.
  EXPECT_NE(original, 0x100010u);
}

}  // namespace
