/*
 * Checks how the tuning tree and its header are drawn, using a sink that records texts and
 * rectangles instead of showing them. Its fixed character width and line height let each position
 * be worked out by hand. The fixture loads a small tree, puts the cursor on a path and draws into
 * an emptied sink; the tests then compare joined lines, or single texts with their places and
 * colours. The cursor line is the anchor: it lies at the style's position, and other lines are
 * placed by their distance from it.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "TuningControl.h"
#include "TuningTestSupport.h"

namespace {

// An array type instead of float[4], so that colours can be stored in the records, copied and
// compared with ==.
typedef std::array<float, 4> Colour;

// Records the texts and rectangles; every character is 6 pixels wide at
// scale 1 and a line is 10 pixels high.
class RecordingSink : public TuningControl::ITextSink {
public:
  struct Text {
    std::string text;
    float x, y;
    Colour colour;
  };
  struct Rect {
    float left, top, right, bottom;
    Colour colour;
  };

  // The returned width is what the drawing uses to place the next text on the line: "Flag = " has
  // 7 characters and so takes 42 pixels at scale 1.
  float AddText(const std::string& text, float x, float y, const float colour[4], float scale) override {
    texts.push_back({text, x, y, {colour[0], colour[1], colour[2], colour[3]}});
    return 6.0f * text.size() * scale;
  }
  void DrawRect(float left, float top, float right, float bottom, const float colour[4]) override {
    rects.push_back({left, top, right, bottom, {colour[0], colour[1], colour[2], colour[3]}});
  }
  float GetLineHeight() const override { return 10.0f; }

  // The texts of each drawn line joined, one entry a line.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    float y = -1e9f;
    for (const Text& t : texts) {
      // A change of y starts a new entry, so the texts of one line must arrive one after another.
      if (lines.empty() || t.y != y) lines.emplace_back();
      lines.back() += t.text;
      y = t.y;
    }
    return lines;
  }

  std::vector<Text> texts;
  std::vector<Rect> rects;
};

void SetColour(float target[4], float r, float g, float b, float a) {
  target[0] = r, target[1] = g, target[2] = b, target[3] = a;
}

void ExpectColour(const Colour& expected, const Colour& actual) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(expected[i], actual[i], 1e-6f) << "channel " << i;
}

TuningControl::CStyle Style() {
  TuningControl::CStyle style;
  SetColour(style.m_ActiveAdd, 0.6f, 0.1f, 0.0f, 0.0f);
  SetColour(style.m_Branches, 0.5f, 0.0f, 0.0f, 0.5f);
  SetColour(style.m_Leaves, 0.0f, 0.5f, 0.0f, 0.5f);
  SetColour(style.m_Values, 0.0f, 0.0f, 0.5f, 0.5f);
  SetColour(style.m_Details, 0.2f, 0.2f, 0.2f, 0.5f);
  SetColour(style.m_Background, 0.0f, 0.0f, 0.0f, 0.25f);
  SetColour(style.m_Filter, 0.8f, 0.7f, 0.5f, 1.0f);
  SetColour(style.m_Path, 0.7f, 0.2f, 0.0f, 1.0f);
  style.m_bBackground = false;
  style.m_BackgroundDispl[0] = 3, style.m_BackgroundDispl[1] = 5;
  style.m_TabShift = 15;
  style.m_Scale = 1.0f;
  style.m_Pos[0] = 100, style.m_Pos[1] = 200;
  // Two lines on either side of the cursor, so five in all when it is away from the ends of the
  // tree.
  style.m_ShowedLines = 2;
  return style;
}

// Lines: 0 root, 1 "- A", 2 A.Value, 3 A.Flag, 4 A.Count, 5 "+ B", 6 "- V",
// 7 and 8 the values of V.
class TuningDrawTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The entries give a value, then where present a step and limits. The rows with % leave A and
    // V expanded; B has none and starts collapsed.
    TuningTest::Load(tuning, {"A.Value 0.5 0.01 <0, 1>", "A.Flag 0 (bool)", "A.Count 3 10 <0, 20> (int)", "B.Leaf 2",
                              "V[] 1; 2", "%A ", "%V[] "});
  }
  std::vector<std::string> DrawTree(const std::string& cursorPath, int valueIndex = -1, bool details = true) {
    tuning.SelectPath(TuningTest::Split(cursorPath), valueIndex);
    // The sink only ever appends, so each drawing needs a fresh one.
    sink = RecordingSink();
    tuning.GetRoot().Draw(sink, style, 0, 0, " --------", tuning.GetCursorLine(), details);
    return sink.Lines();
  }

  TuningControl tuning;
  TuningControl::CStyle style = Style();
  RecordingSink sink;
};

TEST_F(TuningDrawTest, DrawsOnlyTheLinesAroundTheCursor) {
  EXPECT_EQ((std::vector<std::string>{"- A", "Value = 0.5000000000 (..)", "Flag = false ", "Count = 3 (..)", "+ B"}),
            DrawTree("A.Flag"));
  EXPECT_EQ((std::vector<std::string>{"-  --------", "- A",
                                      "Value = 0.5000000000 (0.0099999998 [0.0000000000 - 1.0000000000])",
                                      "Flag = false ", "Count = 3 (..)"}),
            DrawTree("A.Value"));
  EXPECT_EQ((std::vector<std::string>{"- V (..)", "[0] = 1.0000000000", "[1] = 2.0000000000"}), DrawTree("V", 1));
  // A collapsed branch hides its children.
  tuning.GetRoot().FindBranch("A")->SetExpanded(false);
  EXPECT_EQ((std::vector<std::string>{"-  --------", "+ A", "+ B", "- V (..)"}), DrawTree("A"));
}

TEST_F(TuningDrawTest, DetailsOfTheCursorLine) {
  // With details switched off, the cursor line shows the same dots as other lines. A bool has no
  // details and keeps just the space after its value; a single value of V has neither.
  const struct {
    const char* path;
    int valueIndex;
    bool details;
    std::string line;
  } cases[] = {
      // The step is the float nearest 10^-2, formatted like the values.
      {"A.Value", -1, true, "Value = 0.5000000000 (0.0099999998 [0.0000000000 - 1.0000000000])"},
      {"A.Value", -1, false, "Value = 0.5000000000 (..)"},
      {"A.Count", -1, true, "Count = 3 (10 [0 - 20])"},
      {"A.Flag", -1, true, "Flag = false "},
      {"V", -1, true, "- V (1.0000000000)"},
      {"V", 1, true, "[1] = 2.0000000000"},
  };
  for (const auto& c : cases) {
    DrawTree(c.path, c.valueIndex, c.details);
    std::string cursorLine;
    // The cursor line is drawn at the style's own y, so that coordinate picks out its texts.
    for (const auto& t : sink.texts)
      if (t.y == style.m_Pos[1]) cursorLine += t.text;
    EXPECT_EQ(c.line, cursorLine) << c.path << " " << c.valueIndex;
  }
}

TEST_F(TuningDrawTest, LimitsMissingOnOneSideShowDots) {
  TuningControl::CDescription& d = tuning.GetRoot().FindBranch("A")->FindLeaf("Value")->m_Description;
  // The limit's number stays stored; the flag alone decides whether it or the dots are shown.
  d.m_bHasMin = false;
  DrawTree("A.Value");
  EXPECT_EQ("Value = 0.5000000000 (0.0099999998 [.. - 1.0000000000])", sink.Lines()[2]);
  d.m_bHasMin = true;
  d.m_bHasMax = false;
  DrawTree("A.Value");
  EXPECT_EQ("Value = 0.5000000000 (0.0099999998 [0.0000000000 - ..])", sink.Lines()[2]);
}

TEST_F(TuningDrawTest, PositionsAndColours) {
  DrawTree("A.Flag");
  // 1 + 4 + 3 + 4 + 1 texts for A, Value, Flag, Count and B: a leaf is split into name, value,
  // space and details, and Flag has no details.
  ASSERT_EQ(13u, sink.texts.size());
  // "- A" one level deep, two lines above the cursor.
  EXPECT_EQ("- A", sink.texts[0].text);
  // x is 100 plus one tab of 15, and y is 200 + (1 - 3) * 10 = 180.
  EXPECT_FLOAT_EQ(115, sink.texts[0].x);
  EXPECT_FLOAT_EQ(180, sink.texts[0].y);
  ExpectColour({0.5f, 0.0f, 0.0f, 0.5f}, sink.texts[0].colour);
  // The details of a line off the cursor in their own colour.
  EXPECT_EQ("(..)", sink.texts[4].text);
  ExpectColour({0.2f, 0.2f, 0.2f, 0.5f}, sink.texts[4].colour);
  // The cursor line: each colour plus the active add, clamped, alpha 1; the
  // texts follow one another by their widths.
  const RecordingSink::Text* flag = &sink.texts[5];
  EXPECT_EQ("Flag = ", flag[0].text);
  // Two levels deep: 100 + 2 * 15.
  EXPECT_FLOAT_EQ(130, flag[0].x);
  EXPECT_FLOAT_EQ(200, flag[0].y);
  ExpectColour({0.6f, 0.6f, 0.0f, 1.0f}, flag[0].colour);
  EXPECT_EQ("false", flag[1].text);
  EXPECT_FLOAT_EQ(130 + 6 * 7, flag[1].x);
  ExpectColour({0.6f, 0.1f, 0.5f, 1.0f}, flag[1].colour);
  EXPECT_EQ(" ", flag[2].text);
  EXPECT_FLOAT_EQ(130 + 6 * 12, flag[2].x);
  // The branch colour plus the add reaches past 1 on the root line.
  DrawTree("");
  EXPECT_EQ("-  --------", sink.texts[0].text);
  ExpectColour({1.0f, 0.1f, 0.0f, 1.0f}, sink.texts[0].colour);
  // 0.7 + 0.6 = 1.3 is cut to 1, just like the 0.5 + 0.6 = 1.1 before.
  style.m_Branches[0] = 0.7f;
  DrawTree("");
  ExpectColour({1.0f, 0.1f, 0.0f, 1.0f}, sink.texts[0].colour);
  EXPECT_TRUE(sink.rects.empty());
}

TEST_F(TuningDrawTest, ScaleAndFractionalPositionsAreTruncated) {
  style.m_Scale = 1.25f;
  style.m_Pos[0] = 100.7f;
  style.m_Pos[1] = 200.9f;
  DrawTree("A.Flag");
  // The tab shift is not scaled: it stays 15 at scale 1.25, while line distances and text widths
  // grow.
  EXPECT_FLOAT_EQ(115, sink.texts[0].x);    // 15 + 100.7
  EXPECT_FLOAT_EQ(175, sink.texts[0].y);    // 10 * -2 * 1.25 + 200.9
  EXPECT_FLOAT_EQ(188, sink.texts[1].y);    // 10 * -1 * 1.25 + 200.9
  // Only the start is truncated, from 130.7 to 130; the width of 60 is then added to it.
  EXPECT_FLOAT_EQ(130 + 8 * 7.5f, sink.texts[2].x);  // after "Value = " at scale 1.25
}

TEST_F(TuningDrawTest, BackgroundRectanglesReachBeyondTheTexts) {
  style.m_bBackground = true;
  DrawTree("A.Flag");
  ASSERT_EQ(5u, sink.rects.size());
  // The rectangle reaches 3 pixels past the text at the sides and 5 above and below: top 200 - 5,
  // bottom 200 + 10 + 5. The 13 characters include the space that ends "Flag = false ", and
  // neighbouring rectangles overlap.
  const RecordingSink::Rect& flag = sink.rects[2];
  EXPECT_FLOAT_EQ(127, flag.left);
  EXPECT_FLOAT_EQ(195, flag.top);
  EXPECT_FLOAT_EQ(130 + 6 * 13 + 3, flag.right);
  EXPECT_FLOAT_EQ(215, flag.bottom);
  EXPECT_EQ((Colour{0.0f, 0.0f, 0.0f, 0.25f}), flag.colour);
}

TEST_F(TuningDrawTest, FilteredNodesTakeNoLines) {
  tuning.GetRoot().FindBranch("B")->MarkUnbound();
  style.m_ShowedLines = 8;
  EXPECT_EQ((std::vector<std::string>{"-  --------", "- A", "Value = 0.5000000000 (..)", "Flag = false ",
                                      "Count = 3 (..)", "- V (..)", "[0] = 1.0000000000", "[1] = 2.0000000000"}),
            DrawTree("A.Flag"));
  // V's last value on line 7, two levels deep.
  EXPECT_EQ("2.0000000000", sink.texts.back().text);
  EXPECT_FLOAT_EQ(240, sink.texts.back().y);
  // The name part "[1] = " has six characters.
  EXPECT_FLOAT_EQ(130 + 6 * 6, sink.texts.back().x);
}

TEST_F(TuningDrawTest, HeaderShowsPathAndFilter) {
  style.m_bBackground = true;
  style.m_Pos[1] = 203.5f;
  tuning.SelectPath({"A", "Value"}, -1);
  sink = RecordingSink();
  tuning.Draw(sink, style);
  // This Draw gives the header without any tree lines: one text for the path, and a second one
  // below once a filter is set.
  ASSERT_EQ(1u, sink.texts.size());
  EXPECT_EQ("A.Value", sink.texts[0].text);
  EXPECT_FLOAT_EQ(100, sink.texts[0].x);
  EXPECT_FLOAT_EQ(163, sink.texts[0].y);  // 203.5 + (-2 - 2) * 10
  EXPECT_EQ((Colour{0.7f, 0.2f, 0.0f, 1.0f}), sink.texts[0].colour);
  ASSERT_EQ(1u, sink.rects.size());
  EXPECT_FLOAT_EQ(97, sink.rects[0].left);
  // Measured from the truncated 163: top 163 - 5, bottom 163 + 10 + 5.
  EXPECT_FLOAT_EQ(158, sink.rects[0].top);
  EXPECT_FLOAT_EQ(100 + 6 * 7 + 3, sink.rects[0].right);
  EXPECT_FLOAT_EQ(178, sink.rects[0].bottom);

  tuning.SetChangeHandler(nullptr);
  *tuning.Get("Tuning.EnableDraw", 1) = 1;
  tuning.OnKey('V', true, false);
  sink = RecordingSink();
  tuning.Draw(sink, style);
  ASSERT_EQ(2u, sink.texts.size());
  EXPECT_EQ(" (V)", sink.texts[1].text);
  // The offset is taken from the path actually drawn, so the check holds wherever the cursor
  // stands after the key.
  EXPECT_FLOAT_EQ(100 + 6 * sink.texts[0].text.size(), sink.texts[1].x);
  EXPECT_EQ((Colour{0.8f, 0.7f, 0.5f, 1.0f}), sink.texts[1].colour);
}

}  // namespace
