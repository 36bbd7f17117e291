#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <string>

#include "DeviceStateManager.h"
#include "SceneTestSupport.h"
#include "TestSupport.h"
#include "TextFont.h"

namespace {

// An opaque white 8 x 8 TGA: every glyph fills its box.
std::string WhiteTga() {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 8;
  tga[14] = 8;
  tga[16] = 32;
  tga[17] = 8;
  return tga + std::string(8 * 8 * 4, '\xff');
}

// base=16 gives height 10; "A" is 2 x 3 at offset (1, 9 - 7), "B" 1 x 1.
const char kDescriptor[] =
    "info face=\"Test\" size=16\r\n"
    "common lineHeight=12 base=16 scaleW=8 scaleH=8 pages=1 packed=0\r\n"
    "chars count=3\r\n"
    "char id=65 x=0 y=0 width=2 height=3 xoffset=1 yoffset=9 xadvance=4 page=0 chnl=15\r\n"
    "char id=66 x=4 y=4 width=1 height=1 xoffset=0 yoffset=7 xadvance=3 page=0 chnl=15\r\n"
    "char id=200 x=0 y=0 width=1 height=1 xoffset=0 yoffset=7 xadvance=5 page=0 chnl=15\r\n"
    "char id=300 x=0 y=0 width=1 height=1 xoffset=0 yoffset=7 xadvance=9 page=0 chnl=15\r\n";

class TextFontTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    D3DPRESENT_PARAMETERS params = WindowedParameters(64);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_));
    DeviceStateManager::Instance()->ResetStateCache(device_);
    program_ = TestSupport::MakeScratchFolder("fontprogram");
    Platform::SetProgramFolder(Platform::WindowsPath(program_));
    TestSupport::WriteFile(program_ + "/Test.tga", WhiteTga());
    TestSupport::WriteFile(program_ + "/Test.fnt", kDescriptor);
    ASSERT_EQ(S_OK, font_.CreateFromFiles(device_, "Test"));
  }
  void TearDown() override {
    Platform::SetProgramFolder("");
    SoftwareDeviceTest::TearDown();
  }
  void Clear() { device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0); }
  // The back buffer's pixels that are not black, row by row.
  std::vector<std::pair<int, int>> Lit() {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device_->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    device_->GetRenderTargetData(back, copy);
    D3DLOCKED_RECT locked;
    std::vector<std::pair<int, int>> lit;
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          if (static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] & 0xffffff) lit.emplace_back(x, y);
      copy->UnlockRect();
    }
    copy->Release();
    back->Release();
    return lit;
  }
  void Draw(int x, int y, const std::string& text) {
    device_->BeginScene();
    font_.DrawText(x, y, text);
    device_->EndScene();
  }

  std::string program_;
  TextFont font_;
};

TEST_F(TextFontTest, DescriptorLinesAndHeight) {
  EXPECT_EQ(10.0f, font_.GetHeight());
  EXPECT_EQ(1.0f, font_.GetScale());
  const TextFont::Glyph& a = font_.GetGlyph('A');
  EXPECT_EQ(2.0f, a.yoffset);
  EXPECT_EQ(0.25f, a.uSize);
  EXPECT_EQ(4.0f, a.xadvance);
  EXPECT_EQ(5.0f, font_.GetGlyph(200).xadvance);  // codes 128 to 255 have their own glyphs
  EXPECT_EQ(0.0f, font_.GetGlyph('c').xadvance);  // the count line set nothing
  EXPECT_EQ(0.0f, font_.GetGlyph(300 & 0xff).xadvance);
  EXPECT_EQ(7u, font_.MeasureText("AB"));
  font_.SetHeight(20.0f);
  EXPECT_EQ(2.0f, font_.GetScale());
  EXPECT_EQ(14u, font_.MeasureText("AB"));
}

TEST_F(TextFontTest, VerticesAtTheGlyphOffsets) {
  Draw(10, 20, "AB");
  const float* v = reinterpret_cast<const float*>(font_.GetVertices()->Lock(false));
  // 7 floats a vertex: x, y, z, rhw, colour, u, v.
  EXPECT_EQ(11.0f, v[0]);
  EXPECT_EQ(22.0f, v[1]);
  EXPECT_EQ(13.0f, v[7 * 3 + 0]);
  EXPECT_EQ(25.0f, v[7 * 3 + 1]);
  EXPECT_EQ(14.0f, v[7 * 4 + 0]);  // "B" after the advance of 4
  EXPECT_EQ(20.0f, v[7 * 4 + 1]);
}

TEST_F(TextFontTest, PixelsOnlyInsideTheGlyphBoxes) {
  Clear();
  Draw(10, 20, "AB");
  std::vector<std::pair<int, int>> expected;
  for (int y = 22; y < 25; ++y)
    for (int x = 11; x < 13; ++x) expected.emplace_back(x, y);
  expected.emplace_back(14, 20);
  std::sort(expected.begin(), expected.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
  EXPECT_EQ(expected, Lit());
  Clear();
  Draw(10, 20, "");
  EXPECT_TRUE(Lit().empty());
}

TEST_F(TextFontTest, BackgroundBox) {
  font_.SetBackgroundColor(0xff0000ff);
  Clear();
  Draw(10, 20, "");
  const auto lit = Lit();
  ASSERT_FALSE(lit.empty());
  EXPECT_EQ(std::make_pair(8, 19), lit.front());   // (x - 2, y - 1)
  EXPECT_EQ(std::make_pair(11, 30), lit.back());   // up to (x + 0 + 2, y + 10 + 1), exclusive
}

TEST_F(TextFontTest, AlignedTextIsCentred) {
  Clear();
  device_->BeginScene();
  font_.DrawTextAligned(30, 30, 0.5f, 0.5f, "A");  // width 4, height 10: drawn at (28, 25)
  device_->EndScene();
  const auto lit = Lit();
  ASSERT_FALSE(lit.empty());
  EXPECT_EQ(std::make_pair(29, 27), lit.front());
}

TEST_F(TextFontTest, LongTextDrawsEveryGlyph) {
  // 250 glyphs: two batches; the second holds glyphs 200 to 249.
  std::string text(250, 'B');
  text[249] = 'A';
  Clear();
  Draw(-600, 0, text);
  // The last glyph lands at pen 249 * 3 - 600 = 147 + its offset: off the
  // 64-pixel target; the vertices show it was written.
  const float* v = reinterpret_cast<const float*>(font_.GetVertices()->Lock(false));
  EXPECT_EQ(-600.0f + 249.0f * 3.0f + 1.0f, v[7 * 4 * 49 + 0]);  // the second batch's 50th glyph
  // Glyphs 180 to 200 (pens -60 to 0) lie left of the target, 200 to 220 on it:
  // the first pixels of the second batch show.
  const auto lit = Lit();
  ASSERT_FALSE(lit.empty());
  EXPECT_EQ(std::make_pair(0, 0), lit.front());
}

}  // namespace
