/*
 * Checks text from layout to pixels: AddText stores items at pixel centres, Draw turns them into
 * glyph quads and draws them, and Clear allows new text to be built. The tests look at the stored
 * items and quad counts, or read the back buffer and compare pixels. Fonts are built in memory or
 * loaded from a resource, and a CachedText points to its font without owning it, so the font is
 * declared first. The fixture gives each test a 128 by 64 target.
 */
#include "Font.h"
#include "FontTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace FontTest;

namespace {

const UINT kWidth = 128, kHeight = 64;

class CachedTextTest : public TextDeviceFixture {
 protected:
  void SetUp() override {
    TextDeviceFixture::SetUp();
    CreateTextDevice(kWidth, kHeight);
  }
  void LoadSmallFont(Font& font) {
    const std::string bytes = SmallFont().Bytes();
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), unsigned(bytes.size())));
  }
  // Rows are kWidth pixels long. The mask drops the top byte, so comparisons see colour alone.
  DWORD Pixel(const std::vector<DWORD>& pixels, int x, int y) { return pixels[y * kWidth + x] & 0xFFFFFF; }
};

TEST_F(CachedTextTest, AddTextPlacesItemsAtPixelCentres) {
  CachedText text;
  // Coordinates are rounded down and moved by half a pixel, also below zero: -3.2 becomes -4 + 0.5
  // = -3.5, where cutting off the fraction would give -2.5.
  const struct {
    float x, y, expectedX, expectedY;
  } cases[] = {
      {10.7f, -3.2f, 10.5f, -3.5f},
      {10.0f, 3.0f, 10.5f, 3.5f},
      {-0.2f, 0.999f, -0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    text.AddText("A", D3DXVECTOR2(c.x, c.y), D3DXCOLOR(1, 1, 1, 1), 1.0f);
    EXPECT_FLOAT_EQ(c.expectedX, text.m_Items.back().x);
    EXPECT_FLOAT_EQ(c.expectedY, text.m_Items.back().y);
  }
  EXPECT_EQ(3u, text.m_CharacterCount);
}

TEST_F(CachedTextTest, AddTextReturnsTheTruncatedWidth) {
  Font font;
  LoadSmallFont(font);
  CachedText text;
  text.m_pFont = &font;
  EXPECT_EQ(10, text.AddText("'A", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f));
  // The width is scaled before it is cut to a whole number: 10 * 1.25 = 12.5 gives 12.
  EXPECT_EQ(12, text.AddText("'A", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.25f));  // 12.5
}

TEST_F(CachedTextTest, AlignmentMovesByWidthAndLineHeight) {
  Font unloaded;
  CachedText text;
  text.m_pFont = &unloaded;
  // A font that never loaded has no width and no line height, so the anchor moves nothing and just
  // the pixel centring remains.
  text.AddAlignedText("A'", D3DXVECTOR2(40.2f, 20.0f), D3DXVECTOR2(0.5f, 0.5f), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  EXPECT_FLOAT_EQ(40.5f, text.m_Items.back().x);
  EXPECT_FLOAT_EQ(20.5f, text.m_Items.back().y);

  Font font;
  LoadSmallFont(font);
  text.m_pFont = &font;
  // Width 12, line height 10, scale 2: centre anchor moves by (12, 10).
  text.AddAlignedText("A'", D3DXVECTOR2(40.0f, 20.0f), D3DXVECTOR2(0.5f, 0.5f), D3DXCOLOR(1, 1, 1, 1), 2.0f);
  EXPECT_FLOAT_EQ(28.5f, text.m_Items.back().x);
  EXPECT_FLOAT_EQ(10.5f, text.m_Items.back().y);
}

TEST_F(CachedTextTest, TextAddedAfterDrawDoesNotAppearUntilClear) {
  Font font;
  LoadSmallFont(font);
  CachedText text;
  text.m_pFont = &font;
  text.AddText("A", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.Draw();
  const std::vector<DWORD> before = ReadBackBuffer();
  EXPECT_EQ(1u, text.m_QuadCount);
  EXPECT_NE(0u, Pixel(before, 11, 13));

  // The first Draw fixed the set of quads, so this item is stored but not shown. Clear is what
  // makes the following Draw build quads again.
  text.AddText("AAA", D3DXVECTOR2(40, 10), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.Draw();
  EXPECT_EQ(before, ReadBackBuffer());
  EXPECT_EQ(1u, text.m_QuadCount);

  text.Clear();
  text.AddText("AAA", D3DXVECTOR2(40, 10), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.Draw();
  EXPECT_EQ(3u, text.m_QuadCount);
  EXPECT_NE(0u, Pixel(ReadBackBuffer(), 41, 13));
}

TEST_F(CachedTextTest, ClipRectanglesDrawGlyphsWholeOrNotAtAll) {
  Font font;
  LoadSmallFont(font);
  CachedText text;
  text.m_pFont = &font;
  // Set once before the loop: the rectangle has to survive the Clear in each case.
  text.SetClipRect(20, 10, 60, 40);
  const struct {
    const char* where;
    float x, y;
    unsigned int quads;
  } cases[] = {
      {"inside", 30, 20, 1},
      {"straddling the right border", 58, 20, 0},
      {"straddling the top border", 30, 6, 0},
      {"wholly left", 0, 20, 0},
      {"wholly below", 30, 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    text.Clear();
    text.AddText("A", D3DXVECTOR2(c.x, c.y), D3DXCOLOR(1, 1, 1, 1), 1.0f);
    text.Draw();
    EXPECT_EQ(c.quads, text.m_QuadCount);
  }
  // The code is a sum of bits: 8 and 2 stand for the left and top sides, 4 and 1 for the right and
  // bottom. A point on the border itself, such as (60, 40), counts as inside.
  EXPECT_EQ(8 + 2, text.ClipCode(D3DXVECTOR2(19, 9)));
  EXPECT_EQ(4 + 1, text.ClipCode(D3DXVECTOR2(61, 41)));
  EXPECT_EQ(0, text.ClipCode(D3DXVECTOR2(60, 40)));
}

TEST_F(CachedTextTest, DrawRectBlendsWithAlpha) {
  // The last two coordinates are edges, not a size: with a height of 12 the rectangle would reach
  // y = 16 and cover the pixel at (10, 14), which must stay black.
  Font::DrawRect(4, 4, 20, 12, D3DXCOLOR(1, 0, 0, 0.5f));
  const std::vector<DWORD> pixels = ReadBackBuffer();
  EXPECT_EQ(0x800000u, Pixel(pixels, 10, 8));  // 255 * 128 / 255 over black
  EXPECT_EQ(0u, Pixel(pixels, 2, 8));
  EXPECT_EQ(0u, Pixel(pixels, 10, 14));
  // Twice more: the process-wide ranges are reused.
  Font::DrawRect(4, 4, 20, 12, D3DXCOLOR(1, 0, 0, 0.5f));
  // The second layer keeps about half of the 128 and adds another 128, which gives about 192 or
  // 0xC0. The mask compares the leading hex digit alone.
  EXPECT_EQ(0xC00000u, Pixel(ReadBackBuffer(), 10, 8) & 0xF00000);
}

TEST_F(CachedTextTest, GeneratedGlyphsLightOnlyTheirBoxesInTextColourTimesTexture) {
  Font font;
  ASSERT_TRUE(font.LoadFromResource("NEWFONT.FNT"));
  CachedText text;
  text.m_pFont = &font;
  text.m_bLinearFiltering = false;
  const float x = 10, y = 5;
  text.AddText("Hi", D3DXVECTOR2(x, y), D3DXCOLOR(1, 0, 0, 1), 1.0f);
  text.Draw();
  ASSERT_EQ(2u, text.m_QuadCount);
  const std::vector<DWORD> pixels = ReadBackBuffer();

  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, font.m_pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
  // Pitch is in bytes and a texel has 4, so Pitch / 4 is the row length in texels. Alpha is the
  // top byte.
  auto texelAlpha = [&](int u, int v) {
    return static_cast<const DWORD*>(locked.pBits)[v * locked.Pitch / 4 + u] >> 24;
  };
  // The pixel box of each glyph and the texel that each pixel shows.
  struct Box {
    int left, top, width, height, u, v;
  };
  std::vector<Box> boxes;
  float pen = 0;
  for (char c : std::string("Hi")) {
    const Font::Glyph& g = font.GetGlyph((unsigned char)c);
    // The item sits at 10.5, and Direct3D 9 has pixel centres at whole coordinates, so the first
    // pixel covered is 11. That is floor(x) + 1.
    const int left = int(std::floor(x)) + 1 + int(pen + g.m_XOffset);
    const int top = int(std::floor(y)) + 1 + int(g.m_YOffset);
    boxes.push_back({left, top, int(g.m_Width), int(g.m_Height), int(std::lround(g.m_TexCoords[0].x * 512)),
                     int(std::lround(g.m_TexCoords[0].y * 512))});
    // Kerning belongs to the pair "Hi". The sum after the last glyph is not used.
    pen += g.m_Advance + float(Font::Kerning(g, 'i'));
  }
  int lit[2] = {0, 0};
  for (int py = 0; py < int(kHeight); ++py) {
    for (int px = 0; px < int(kWidth); ++px) {
      const DWORD p = Pixel(pixels, px, py);
      int inBox = -1;
      for (size_t b = 0; b < boxes.size(); ++b) {
        const Box& box = boxes[b];
        if (px >= box.left && px < box.left + box.width && py >= box.top && py < box.top + box.height) inBox = int(b);
      }
      if (inBox < 0) {
        EXPECT_EQ(0u, p) << px << "," << py;
        continue;
      }
      EXPECT_EQ(0u, p & 0xFFFF) << "only red: " << px << "," << py;
      const Box& box = boxes[inBox];
      const DWORD alpha = texelAlpha(box.u + px - box.left, box.v + py - box.top);
      // Full red times the texel's alpha over black leaves a red value equal to that alpha, give
      // or take one for rounding. This needs point sampling at scale 1, one texel to a pixel.
      EXPECT_NEAR(double(alpha), double(p >> 16), 1.0) << px << "," << py;
      if (p) ++lit[inBox];
    }
  }
  font.m_pTexture->UnlockRect(0);
  // Guards against an empty result, since blank glyphs would also pass the comparison above.
  EXPECT_GT(lit[0], 20);
  EXPECT_GT(lit[1], 5);
}

TEST_F(CachedTextTest, LongTextDrawsItsFirstAndLastGlyphsWithoutIndexWrap) {
  // 'x' is an invisible glyph of no advance; 'A' and 'B' are opaque boxes.
  FontFile file;
  file.glyphs = {
      {'A', 0, 0, 0, 0, 4, 4, 10},
      {'B', 0, 0, 8, 0, 4, 4, 10},
      {'x', 0, 0, 16, 0, 4, 4, 0},
  };
  file.image = Tga(64, 16, [](int x, int y) { return x < 12 && y < 4 ? 255 : 0; });
  const std::string bytes = file.Bytes();
  Font font;
  ASSERT_TRUE(font.LoadFromMemory(bytes.data(), unsigned(bytes.size())));

  CachedText text;
  text.m_pFont = &font;
  text.m_bLinearFiltering = false;
  // 1 + 19998 + 1 = 20000 glyphs with four corners each make 80000 vertices, more than 16-bit
  // indices can reach. A wrapped index would put the final 'B' in the wrong place or lose it.
  const std::string line = "A" + std::string(19998, 'x') + "B";
  text.AddText(line, D3DXVECTOR2(10, 10), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.Draw();
  EXPECT_EQ(20000u, text.m_QuadCount);
  EXPECT_LE(text.m_Capacity, unsigned(CachedText::kMaxCharacters));
  const std::vector<DWORD> pixels = ReadBackBuffer();
  EXPECT_EQ(0xFFFFFFu, Pixel(pixels, 12, 12));  // 'A' at pen 0
  EXPECT_EQ(0xFFFFFFu, Pixel(pixels, 22, 12));  // 'B' at pen 10
  // A further glyph at pen 20 would cover this pixel.
  EXPECT_EQ(0u, Pixel(pixels, 32, 12));

  // Drawn again from the kept quads, the same picture.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  text.Draw();
  EXPECT_EQ(pixels, ReadBackBuffer());
}

TEST_F(CachedTextTest, RangesSurviveADeviceReset) {
  Font font;
  LoadSmallFont(font);
  CachedText text;
  text.m_pFont = &font;
  text.AddText("A'A", D3DXVECTOR2(10, 10), D3DXCOLOR(0, 1, 0, 1), 1.0f);
  text.Draw();
  const std::vector<DWORD> before = ReadBackBuffer();

  // The size stays the same so that the two pictures can be compared. No text is added after the
  // reset, so the picture has to come from what the CachedText kept.
  D3DPRESENT_PARAMETERS p = Windowed(kWidth, kHeight, false);
  ASSERT_TRUE(DeviceStateManager::Instance()->ResetDevice(&p));
  // Drawing needs an open scene, so one is begun again on the reset device.
  device_->BeginScene();
  EXPECT_EQ(nullptr, text.m_pVertices->m_pBuffer);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  text.Draw();
  EXPECT_EQ(before, ReadBackBuffer());
}

TEST_F(CachedTextTest, DrawingLeavesTheStatesAsTheyWere) {
  Font font;
  LoadSmallFont(font);
  CachedText text;
  text.m_pFont = &font;
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const DWORD blend = manager->GetRenderState(D3DRS_ALPHABLENDENABLE);
  const DWORD filter = manager->GetSamplerState(0, D3DSAMP_MAGFILTER);
  text.AddText("A", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.Draw();
  EXPECT_EQ(0, manager->GetPushLevel());
  EXPECT_EQ(blend, manager->GetRenderState(D3DRS_ALPHABLENDENABLE));
  EXPECT_EQ(filter, manager->GetSamplerState(0, D3DSAMP_MAGFILTER));
}

TEST_F(CachedTextTest, PointSamplingWhenLinearFilteringIsOff) {
  // One glyph of alternating opaque and clear columns, drawn three times as large.
  FontFile file;
  file.glyphs = {{'A', 0, 0, 0, 0, 8, 4, 8}};
  file.textureWidth = 8;
  file.textureHeight = 4;
  file.image = Tga(8, 4, [](int x, int) { return x % 2 ? 0 : 255; });
  const std::string bytes = file.Bytes();
  Font font;
  ASSERT_TRUE(font.LoadFromMemory(bytes.data(), unsigned(bytes.size())));

  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "point");
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    CachedText text;
    text.m_pFont = &font;
    text.m_bLinearFiltering = linear;
    text.AddText("A", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 1, 1, 1), 3.0f);
    text.Draw();
    const std::vector<DWORD> pixels = ReadBackBuffer();
    int between = 0;
    // Eight columns at scale 3 cover 24 pixels from x = 11. Point sampling gives pure black or
    // white, while linear filtering blends neighbouring columns into values between.
    for (int x = 11; x < 11 + 24; ++x) {
      const DWORD blue = Pixel(pixels, x, 14) & 0xFF;
      if (blue != 0 && blue != 0xFF) ++between;
    }
    if (linear) {
      EXPECT_GT(between, 0);
    } else {
      EXPECT_EQ(0, between);
    }
  }
}

TEST_F(CachedTextTest, NothingIsDrawnWithoutTextOrWithAFontThatNeverLoaded) {
  Font unloaded;
  CachedText text;
  text.m_pFont = &unloaded;
  text.Draw();
  // Drawing without text does not even create the vertex range.
  EXPECT_EQ(nullptr, text.m_pVertices);
  text.AddText("AB", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.Draw();
  EXPECT_EQ(0u, text.m_QuadCount);
  // Capacity follows the character count, not the quads: it is 1000 more than the two characters
  // added, though neither has a glyph to draw.
  EXPECT_EQ(1002u, text.m_Capacity);
  std::vector<DWORD> pixels = ReadBackBuffer();
  for (DWORD p : pixels) ASSERT_EQ(0u, p & 0xFFFFFF);
}

}  // namespace
