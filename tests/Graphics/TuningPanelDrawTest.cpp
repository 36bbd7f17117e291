/*
 * Draws tuning text and rectangles through CTuningTextSink on a small back buffer and reads the
 * pixels back. Text only joins the item list of CachedText and shows after its Draw, while
 * rectangles reach the back buffer immediately, so the tests check the queued items and the pixels
 * separately. The font and the text cache are set up once the device exists.
 */
#include "Font.h"
#include "FontTestSupport.h"
#include "TuningTextSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace FontTest;

namespace {

const UINT kWidth = 64, kHeight = 48;

void SetColour(float target[4], float r, float g, float b, float a) {
  target[0] = r, target[1] = g, target[2] = b, target[3] = a;
}

class TuningPanelDrawTest : public TextDeviceFixture {
 protected:
  void SetUp() override {
    TextDeviceFixture::SetUp();
    CreateTextDevice(kWidth, kHeight);
    const std::string bytes = SmallFont().Bytes();
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), unsigned(bytes.size())));
    text.m_pFont = &font;
    text.m_bLinearFiltering = false;
  }
  DWORD Pixel(const std::vector<DWORD>& pixels, int x, int y) { return pixels[y * kWidth + x] & 0xFFFFFF; }
  // The back buffer's pixels without their unused top byte.
  std::vector<DWORD> Colours() {
    std::vector<DWORD> pixels = ReadBackBuffer();
    for (DWORD& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }

  Font font;
  CachedText text;
};

TEST_F(TuningPanelDrawTest, SinkAddsCachedTextAndFillsRectanglesAtOnce) {
  CTuningTextSink sink(text, font);
  EXPECT_FLOAT_EQ(10, sink.GetLineHeight());
  const float colour[4] = {0.25f, 0.5f, 1.0f, 1.0f};
  // The direct call gives the width the sink has to return for the same text and scale. It also
  // leaves an item of its own, which is why the list then holds 2.
  const int width = text.AddText("'A", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.25f);
  EXPECT_FLOAT_EQ(float(width), sink.AddText("'A", 20.0f, 10.0f, colour, 1.25f));
  ASSERT_EQ(2u, text.m_Items.size());
  EXPECT_EQ("'A", text.m_Items.back().text);
  EXPECT_FLOAT_EQ(20.5f, text.m_Items.back().x);
  EXPECT_FLOAT_EQ(10.5f, text.m_Items.back().y);
  EXPECT_FLOAT_EQ(0.25f, text.m_Items.back().colour.r);
  EXPECT_FLOAT_EQ(1.25f, text.m_Items.back().scale);

  const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  // The arguments are edges, not a size. The left edge 4.9 is cut to column 4, and right and
  // bottom are exclusive: column 19 and row 11 are filled, row 12 is not.
  sink.DrawRect(4.9f, 4.0f, 20.0f, 12.0f, blue);
  const std::vector<DWORD> pixels = ReadBackBuffer();
  EXPECT_EQ(0x0000FFu, Pixel(pixels, 4, 8));
  EXPECT_EQ(0x0000FFu, Pixel(pixels, 19, 11));
  EXPECT_EQ(0u, Pixel(pixels, 3, 8));
  EXPECT_EQ(0u, Pixel(pixels, 10, 12));
}

TEST_F(TuningPanelDrawTest, PanelLineShowsTextOverItsBackground) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A.A 1"));
  tuning.GetRoot().SetExpanded(true);
  tuning.MoveCursor(0);

  TuningControl::CStyle style;
  for (float* c : {style.m_ActiveAdd, style.m_Leaves, style.m_Values, style.m_Details, style.m_Filter, style.m_Path})
    SetColour(c, 0, 0, 0, 0);
  SetColour(style.m_Branches, 1, 1, 1, 1);
  SetColour(style.m_Background, 0, 0, 1, 1);
  style.m_bBackground = true;
  style.m_BackgroundDispl[0] = 3, style.m_BackgroundDispl[1] = 5;
  style.m_TabShift = 15;
  style.m_Scale = 1.0f;
  style.m_Pos[0] = 20, style.m_Pos[1] = 20;
  style.m_ShowedLines = 0;

  CTuningTextSink sink(text, font);
  tuning.GetRoot().Draw(sink, style, 0, 0, "A", tuning.GetCursorLine(), true);
  ASSERT_EQ(1u, text.m_Items.size());
  EXPECT_EQ("- A", text.m_Items[0].text);
  // Measures the same text, then removes the extra item so that the later Draw shows the panel's
  // line alone.
  const int width = text.AddText("- A", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.m_Items.pop_back();
  ASSERT_GT(width, 0);

  // The rectangle is filled at once, the text drawn over it afterwards.
  std::vector<DWORD> pixels = Colours();
  // The background reaches 3 pixels sideways and 5 up and down beyond the text: columns 20 - 3 =
  // 17 to 20 + width + 2, rows 20 - 5 = 15 to 20 + 10 + 5 - 1 = 34, with the line height of 10.
  EXPECT_EQ(0x0000FFu, Pixel(pixels, 17, 15));
  EXPECT_EQ(0x0000FFu, Pixel(pixels, 20 + width + 2, 34));
  EXPECT_EQ(0u, Pixel(pixels, 16, 15));
  EXPECT_EQ(0u, Pixel(pixels, 20 + width + 3, 20));
  EXPECT_EQ(0u, Pixel(pixels, 17, 35));
  EXPECT_EQ(0, std::count(pixels.begin(), pixels.end(), 0xFFFFFFu));

  text.Draw();
  pixels = Colours();
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), 0xFFFFFFu), 0);
  EXPECT_EQ(0x0000FFu, Pixel(pixels, 17, 15));
}

}  // namespace
