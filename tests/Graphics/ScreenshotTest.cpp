/*
 * Checks how screenshot files are numbered and that a saved picture matches the simulated screen.
 * The path tests need no device: they place files in an emptied Pictures folder and ask for the
 * next name. The others draw two colours, present them, take a screenshot, and decode the JPEG
 * again for a comparison with the screen image. Both fixtures clear the folder before each test,
 * because the expected numbers depend on which files exist.
 */
#include "Screenshot.h"
#include "TestSupport.h"

#include "../d3d9/DeviceFixture.h"

#include <d3dx9.h>
#include <platform/d3d9_testing.h>
#include <platform/paths.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

std::string PicturesFolder() {
  char folder[MAX_PATH] = {};
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE));
  return folder;
}

// The number is padded to at least two digits, so 1 gives 01 while 100 keeps its three.
std::string Numbered(int n) {
  char name[64];
  std::snprintf(name, sizeof(name), "\\Calvorda Screenshot %02i.jpg", n);
  return PicturesFolder() + name;
}

void Touch(const std::string& windowsPath, const std::string& bytes = "x") {
  TestSupport::WriteFile(Platform::NativePath(windowsPath), bytes);
}

// Every test starts with an empty Pictures folder.
void EmptyPicturesFolder() {
  // The overloads taking an error code do not throw, so a folder that does not exist yet is no
  // problem; it is created right after.
  std::error_code ignored;
  const std::string folder = Platform::NativePath(PicturesFolder());
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
}

// Asking for a name reserves nothing: until a file exists under it, repeated calls return the same
// path.
std::string Next() {
  std::string path;
  GetNextScreenshotPath(path, "Calvorda");
  return path;
}

class ScreenshotPath : public ::testing::Test {
 protected:
  void SetUp() override { EmptyPicturesFolder(); }
};

TEST_F(ScreenshotPath, FirstFreeNumberInThePicturesFolder) {
  EXPECT_EQ(Numbered(1), Next());
  EXPECT_NE(std::string::npos, Next().find("\\Calvorda Screenshot 01.jpg"));
  Touch(Numbered(1));
  EXPECT_EQ(Numbered(2), Next());
  Touch(Numbered(3));
  // The search goes by the lowest free number, not by the highest one used plus one, so with 1 and
  // 3 taken the answer is 2.
  EXPECT_EQ(Numbered(2), Next());  // the gap first
  for (int n = 2; n <= 99; ++n) Touch(Numbered(n));
  EXPECT_EQ(Numbered(100), Next());
  EXPECT_NE(std::string::npos, Next().find(" Screenshot 100.jpg"));
}

TEST_F(ScreenshotPath, AllNumbersTakenRaisesAndOverwritesNothing) {
  // 999 is the highest number. Its file gets a content of its own, so that overwriting it would be
  // noticed.
  for (int n = 1; n <= 999; ++n) Touch(Numbered(n), n == 999 ? "last" : "x");
  EXPECT_THROW(Next(), std::runtime_error);
  EXPECT_EQ("last", TestSupport::ReadFile(Platform::NativePath(Numbered(999))));
}

class ScreenshotTest : public SoftwareDeviceFixture {
 protected:
  void SetUp() override {
    EmptyPicturesFolder();
    SoftwareDeviceFixture::SetUp();
    CreateDevice(64, 48, false);
  }
  // Two colours on the back buffer, then shown.
  void PresentPicture() {
    // The whole back buffer is filled first and its left 32 x 48 half painted over. The shot is
    // compared with the screen, so the picture has to be presented before it counts.
    ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3080C0, 1.0f, 0));
    const D3DRECT half = {0, 0, 32, 48};
    ASSERT_EQ(D3D_OK, device_->Clear(1, &half, D3DCLEAR_TARGET, 0xFFF0E010, 1.0f, 0));
    ASSERT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
  }
  // The picture's pixels as X8R8G8B8.
  std::vector<DWORD> Decode(const std::string& file, UINT* width, UINT* height) {
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info;
    // D3DX_DEFAULT_NONPOW2 keeps the file's own size, where the plain default would round 768 up
    // to 1024. Without filtering the pixels arrive unscaled, and a system memory texture can be
    // locked for reading.
    EXPECT_EQ(D3D_OK, D3DXCreateTextureFromFileExA(device_, file.c_str(), D3DX_DEFAULT_NONPOW2,
                                                   D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, &info, nullptr, &texture));
    std::vector<DWORD> pixels;
    // With no texture the result is empty and width and height stay as the caller set them.
    if (!texture) return pixels;
    EXPECT_EQ(D3DXIFF_JPG, info.ImageFileFormat);
    *width = info.Width;
    *height = info.Height;
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    // Rows are copied one at a time because the pitch may be larger than the width times four
    // bytes.
    for (UINT y = 0; y < info.Height; ++y) {
      const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
      pixels.insert(pixels.end(), row, row + info.Width);
    }
    texture->UnlockRect(0);
    texture->Release();
    return pixels;
  }
};

TEST_F(ScreenshotTest, PictureIsTheScreenAtTheDisplayModeSize) {
  PresentPicture();
  ASSERT_EQ(0, Screenshot(0, 0, device_, "Calvorda", nullptr));
  UINT width = 0, height = 0;
  const std::vector<DWORD> picture = Decode(Numbered(1), &width, &height);
  UINT screenWidth = 0, screenHeight = 0;
  const std::vector<DWORD> screen = Platform::D3D9Testing::ScreenImage(0, &screenWidth, &screenHeight);
  // The picture has the size of the display mode, not that of the 64 x 48 back buffer.
  EXPECT_EQ(1024u, width);
  EXPECT_EQ(768u, height);
  ASSERT_EQ(screen.size(), picture.size());

  double error = 0;
  int coloured = 0;
  for (size_t i = 0; i < screen.size(); ++i) {
    // JPEG is lossy, so the differences of the three colour channels are added up and their
    // average must stay below 2. Counting the exactly matching pixels, 32 * 48 = 1536, rules out
    // that two blank images are being compared.
    for (int shift : {0, 8, 16}) error += std::abs(int(screen[i] >> shift & 0xFF) - int(picture[i] >> shift & 0xFF));
    if ((screen[i] & 0xFFFFFF) == 0xF0E010) ++coloured;
  }
  EXPECT_EQ(32 * 48, coloured);  // the window's picture is on the screen
  EXPECT_LT(error / (3.0 * screen.size()), 2.0);
  // Away from edges, flat colour survives closely.
  for (size_t i = 0; i < screen.size(); ++i) {
    if ((screen[i] & 0xFFFFFF) != 0xF0E010) continue;
    const size_t x = i % 1024, y = i / 1024;
    // JPEG blurs colours near edges, so only columns 12 to 20 and rows 12 to 36 of each 32 x 48
    // cell are checked one by one, with a tolerance of 8 per channel.
    if (x % 32 < 12 || x % 32 > 20 || y % 48 < 12 || y % 48 > 36) continue;
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int(screen[i] >> shift & 0xFF), int(picture[i] >> shift & 0xFF), 8);
  }

  // The next one takes the next number; a given path is used unchanged.
  ASSERT_EQ(0, Screenshot(0, 0, device_, "Calvorda", nullptr));
  EXPECT_FALSE(TestSupport::ReadFile(Platform::NativePath(Numbered(2))).empty());
  const std::string given = PicturesFolder() + "\\given name.jpg";
  // An explicit path bypasses the numbering, so number 3 must still be free afterwards.
  ASSERT_EQ(0, Screenshot(0, 0, device_, "Calvorda", given.c_str()));
  EXPECT_FALSE(TestSupport::ReadFile(Platform::NativePath(given)).empty());
  EXPECT_TRUE(TestSupport::ReadFile(Platform::NativePath(Numbered(3))).empty());
}

TEST_F(ScreenshotTest, FailuresReturnTheirTextsAndWriteNothing) {
  std::string error;
  EXPECT_EQ(-1, Screenshot(0, 0, nullptr, "Calvorda", nullptr, &error));
  EXPECT_EQ("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.", error);

  // The armed fault hits the surface that receives the screen's content, so the call ends before a
  // file is written. The same string is reused for each failure and compared whole, so a new text
  // must replace the old one.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(-1, Screenshot(0, 0, device_, "Calvorda", nullptr, &error));
  EXPECT_EQ("Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.", error);

  const std::string unwritable = "Q:\\nowhere\\shot.jpg";
  EXPECT_EQ(-1, Screenshot(0, 0, device_, "Calvorda", unwritable.c_str(), &error));
  EXPECT_EQ("Function \"Screenshot\": The file \"Q:\\nowhere\\shot.jpg\" could not be created.", error);
  EXPECT_TRUE(TestSupport::ReadFile(Platform::NativePath(Numbered(1))).empty());

  // Without a place for the text, a failure is still its result.
  EXPECT_EQ(-1, Screenshot(0, 0, nullptr, "Calvorda", nullptr));
}

TEST_F(ScreenshotTest, AllNumbersTakenLeavesTheLastPictureAlone) {
  for (int n = 1; n <= 999; ++n) Touch(Numbered(n), n == 999 ? "last" : "x");
  PresentPicture();
  std::string error;
  // GetNextScreenshotPath reports a full folder by throwing, as checked at the end; Screenshot
  // must catch that and turn it into -1 and the message.
  EXPECT_EQ(-1, Screenshot(0, 0, device_, "Calvorda", nullptr, &error));
  EXPECT_EQ("Function \"GetNextScreenshotPath\": No free screenshot name is left.", error);
  EXPECT_EQ("last", TestSupport::ReadFile(Platform::NativePath(Numbered(999))));
  EXPECT_THROW(GetNextScreenshotPath(error, "Calvorda"), std::runtime_error);
}

}  // namespace
