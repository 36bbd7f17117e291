// The preview window in this process: the still picture from the host's
// resources drawn upright over the whole client area, the class brush alone
// when there is no picture, and the picture loader's answers.
#include <gtest/gtest.h>
#include <olectl.h>
#include <platform/painting.h>

#include <png.h>

#include <cstdlib>
#include <cstring>

#include "TestSupport.h"

#include "PreviewReference.h"
#include "PreviewWnd.h"

namespace {

// Shows a CPreviewWnd inside a plain popup window and compares its painted pixels with the JPEG
// decoded by PreviewReference. The window tests follow one order: _Module.Init, the area, the
// preview as its child, LoadPicture, a forced paint, and then the read. Destroying the area takes
// the preview with it before _Module.Term. The remaining tests need no window: they pass bytes
// through a memory stream to OleLoadPicture and check its answers and how Render treats its source
// rectangle.
LRESULT CALLBACK AreaProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A window standing for the control panel's preview area.
HWND MakeArea(int width, int height) {
  WNDCLASSA area = {};
  area.lpfnWndProc = AreaProc;
  area.lpszClassName = "PreviewAreaTest";
  // Later calls in the same process find the class already registered. That failure is ignored,
  // since the first registration still serves.
  RegisterClassA(&area);
  return CreateWindowExA(0, "PreviewAreaTest", "", WS_POPUP | WS_VISIBLE, 10, 20, width, height, nullptr, nullptr,
                         nullptr, nullptr);
}

std::vector<DWORD> Painted(HWND window, LONG& width, LONG& height) {
  // UpdateWindow sends the pending WM_PAINT straight to the window procedure, so the pixels are
  // there without a message loop.
  UpdateWindow(window);
  std::vector<DWORD> pixels;
  EXPECT_TRUE(Platform::ReadWindowPixels(window, width, height, pixels));
  return pixels;
}

TEST(PreviewWindow, DrawsTheStillUprightOverTheWholeChild) {
  _Module.Init(GetModuleHandleA(nullptr));
  HWND area = MakeArea(304, 224);
  ASSERT_TRUE(area);
  CPreviewWnd preview;
  // The size is exactly twice the still's 152 x 112, so every source pixel covers a block of 2 x 2
  // and the comparison has no uneven steps.
  RECT rect{0, 0, 304, 224};
  ASSERT_TRUE(preview.Create(area, rect, "", WS_CHILD | WS_VISIBLE, 0));
  preview.LoadPicture(GetModuleHandleA(nullptr));
  ASSERT_NE(preview.GetPicture(), nullptr);
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  preview.GetPicture()->get_Width(&width);
  preview.GetPicture()->get_Height(&height);
  // HIMETRIC counts hundredths of a millimetre, 2540 to the inch: 152 * 2540 / 96 = 4021.7,
  // rounded to 4022, and 112 * 2540 / 96 = 2963.3, rounded to 2963.
  EXPECT_EQ(width, 4022);  // 152 pixels at 96 per inch
  EXPECT_EQ(height, 2963);  // 112 pixels

  LONG shownWidth = 0, shownHeight = 0;
  const std::vector<DWORD> pixels = Painted(preview.m_hWnd, shownWidth, shownHeight);
  ASSERT_EQ(shownWidth, 304);
  ASSERT_EQ(shownHeight, 224);
  const PreviewReference::Image still = PreviewReference::DecodeJpeg(PREVIEW_JPEG);
  ASSERT_EQ(still.width, 152);
  ASSERT_EQ(still.height, 112);
  // A channel may be off by up to 8 before a pixel counts as a mismatch. Against the flipped
  // still, more than 68096 / 4 = 17024 pixels have to miss.
  EXPECT_EQ(PreviewReference::CountMismatches(pixels, 304, 224, still, false), 0);
  // The still's top and bottom differ, so a flipped drawing would not pass.
  EXPECT_GT(PreviewReference::CountMismatches(pixels, 304, 224, still, true), 304 * 224 / 4);
  DestroyWindow(area);
  EXPECT_FALSE(IsWindow(preview.m_hWnd));
  _Module.Term();
}

// platform-ui writes what a window shows as PNG.
TEST(PreviewWindow, PlatformUiWritesTheWindowsPixelsAsPng) {
  _Module.Init(GetModuleHandleA(nullptr));
  HWND area = MakeArea(304, 224);
  CPreviewWnd preview;
  RECT rect{0, 0, 304, 224};
  ASSERT_TRUE(preview.Create(area, rect, "", WS_CHILD | WS_VISIBLE, 0));
  preview.LoadPicture(GetModuleHandleA(nullptr));
  // The paint has to happen before the other program asks for the pixels; the area, which is never
  // updated here, shows below what happens without it.
  UpdateWindow(preview.m_hWnd);
  const std::string file = TestSupport::MakeScratchFolder("platform-ui") + "/preview.png";
  // The window travels to the other process as a decimal number.
  const std::string command = "\"" PLATFORM_UI "\" png " +
                              std::to_string(reinterpret_cast<ULONG_PTR>(preview.m_hWnd)) + " \"" + file + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
  // On a little-endian machine the bytes B, G, R, A form the DWORD 0xAARRGGBB, the same layout
  // DecodeJpeg produces, so the pixels compare directly.
  image.format = PNG_FORMAT_BGRA;
  std::vector<DWORD> pixels(static_cast<size_t>(image.width) * image.height);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, 304u);
  ASSERT_EQ(image.height, 224u);
  const PreviewReference::Image still = PreviewReference::DecodeJpeg(PREVIEW_JPEG);
  EXPECT_EQ(PreviewReference::CountMismatches(pixels, 304, 224, still, false), 0);
  // A window that never painted has nothing to write.
  const std::string none = "\"" PLATFORM_UI "\" png " + std::to_string(reinterpret_cast<ULONG_PTR>(area)) +
                           " \"" + file + "\" 2>/dev/null";
  EXPECT_NE(std::system(none.c_str()), 0);
  DestroyWindow(area);
  _Module.Term();
}

TEST(PreviewWindow, WithoutThePictureShowsTheClassBrush) {
  _Module.Init(GetModuleHandleA(nullptr));
  HWND area = MakeArea(120, 90);
  CPreviewWnd preview;
  RECT rect{0, 0, 120, 90};
  ASSERT_TRUE(preview.Create(area, rect, "", WS_CHILD | WS_VISIBLE, 0));
  preview.LoadPicture(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7FFF0000)));  // no such module
  EXPECT_EQ(preview.GetPicture(), nullptr);
  LONG width = 0, height = 0;
  const std::vector<DWORD> pixels = Painted(preview.m_hWnd, width, height);
  // The size is checked first, because the loop below would pass on an empty vector.
  ASSERT_EQ(pixels.size(), 120u * 90u);
  for (DWORD pixel : pixels) ASSERT_EQ(pixel, 0xFFFFFFFFu);  // COLOR_WINDOW
  DestroyWindow(area);
  _Module.Term();
}

// Gives the caller a picture it must release, or null with the failure code in result.
IPicture* LoadFromBytes(const std::vector<BYTE>& bytes, HRESULT& result) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  void* target = GlobalLock(block);
  // For no bytes there is nothing to copy, and the lock may give no pointer then.
  if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it with its last reference, so there is no
  // GlobalFree here.
  EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IPicture* picture = nullptr;
  result = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture,
                          reinterpret_cast<void**>(&picture));
  stream->Release();
  return picture;
}

TEST(PreviewWindow, PicturesThatCannotBeReadGiveNoObject) {
  std::ifstream in(PREVIEW_JPEG, std::ios::binary);
  std::vector<BYTE> still((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(still.empty());
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"empty", {}},
      {"not an image", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"first half of the JPEG", std::vector<BYTE>(still.begin(), still.begin() + 40)},
  };
  for (const auto& each : cases) {
    HRESULT result = S_OK;
    IPicture* picture = LoadFromBytes(each.bytes, result);
    EXPECT_TRUE(FAILED(result)) << each.name;
    EXPECT_EQ(picture, nullptr) << each.name;
    if (picture) picture->Release();
  }
  // The complete file through the same helper shows that the failures above come from the bytes.
  // Starting from E_FAIL, S_OK can only come from the load.
  HRESULT result = E_FAIL;
  IPicture* picture = LoadFromBytes(still, result);
  ASSERT_EQ(result, S_OK);
  IStream* notAPicture = nullptr;
  EXPECT_EQ(picture->QueryInterface(IID_IStream, reinterpret_cast<void**>(&notAPicture)), E_NOINTERFACE);
  picture->Release();
}

// The documented HIMETRIC source: a positive source height from the bottom
// edge draws the picture upside down; a part of the source stretches.
TEST(PreviewWindow, RenderTakesHimetricSourceRectangles) {
  std::ifstream in(PREVIEW_JPEG, std::ios::binary);
  std::vector<BYTE> still((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HRESULT result = E_FAIL;
  IPicture* picture = LoadFromBytes(still, result);
  ASSERT_EQ(result, S_OK);
  const PreviewReference::Image reference = PreviewReference::DecodeJpeg(PREVIEW_JPEG);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 152, 112);
  SelectObject(dc, bitmap);
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  picture->get_Width(&width);
  picture->get_Height(&height);
  std::vector<DWORD> pixels(152 * 112);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 152;
  // A negative height asks for the top row first, which is the row order of the reference image.
  info.bmiHeader.biHeight = -112;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;

  // The HIMETRIC source has its origin at the bottom edge. Starting at 0 with a positive height
  // reads upwards, so the result matches the still turned upside down.
  ASSERT_EQ(picture->Render(dc, 0, 0, 152, 112, 0, 0, width, height, nullptr), S_OK);
  GetDIBits(dc, bitmap, 0, 112, pixels.data(), &info, DIB_RGB_COLORS);
  EXPECT_EQ(PreviewReference::CountMismatches(pixels, 152, 112, reference, true), 0);

  // The picture's left half (upright) over the whole bitmap.
  ASSERT_EQ(picture->Render(dc, 0, 0, 152, 112, 0, height, width / 2, -height, nullptr), S_OK);
  GetDIBits(dc, bitmap, 0, 112, pixels.data(), &info, DIB_RGB_COLORS);
  // Half the source width is spread over all 152 columns, so column x shows source column x / 2:
  // columns 150 and 151 both show 75. The rows stay one to one.
  int mismatches = 0;
  for (int y = 0; y < 112; ++y) {
    for (int x = 0; x < 152; ++x) {
      if (PreviewReference::ChannelDistance(pixels[y * 152 + x], reference.At(x / 2, y)) > 8) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // An empty target, here of width 0, is refused and not treated as a drawing with nothing to do.
  EXPECT_EQ(picture->Render(dc, 0, 0, 0, 112, 0, height, width, -height, nullptr), E_INVALIDARG);
  // The bitmap is still selected into the DC, and GDI does not delete a selected bitmap, so the DC
  // goes first.
  DeleteDC(dc);
  DeleteObject(bitmap);
  picture->Release();
}

}  // namespace
