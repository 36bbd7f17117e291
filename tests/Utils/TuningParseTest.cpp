/*
 * Checks how tuning text becomes a tree of branches and leaves, first line by line and then as a
 * whole control file. The table test gives lines to ParseLine and compares the combined result,
 * the exact log text and the resulting tree. The load tests put their own text behind the
 * CONTROLFILE resource, so LoadControlFile runs its usual path, including the stop at a bad line
 * and the placing of the cursor. The last test loads the built-in file and compares chosen values.
 * Log and resource table are shared by the tests, so they have to be cleared or reset around each
 * use.
 */
#include <gtest/gtest.h>
#include <platform/resources.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TuningControl.h"
#include "TuningTestSupport.h"

namespace {

using TuningTest::LoggedText;

// Compared as whole text, so the wording, the encoding of this source and the closing newline all
// have to match what the loader logs.
const std::string kNonVector =
    "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";

// The existence check comes first because the lookup would otherwise create a missing leaf and
// hide the failure. It is a non-fatal check, so the caller still gets a leaf it can use.
TuningControl::CLeaf* Leaf(TuningControl& tuning, const std::string& name) {
  EXPECT_TRUE(tuning.Exists(name)) << name;
  return tuning.FindOrCreateLeaf(name);
}

struct ParseCase {
  const char* title;
  std::vector<std::string> lines;
  // True only if ParseLine accepted each line of the case. An accepted line can still log an
  // error, as RangeWithoutCommaKeepsItsMin does.
  bool parsed;
  std::string log;
  // May be null when the result and the log say enough.
  std::function<void(TuningControl&)> check;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

class TuningParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(TuningParseTest, Line) {
  const ParseCase& c = GetParam();
  TuningControl tuning;
  // The log outlives a single test, so text from an earlier case would otherwise end up in this
  // comparison.
  TuningTest::ClearLog();
  bool parsed = true;
  // ParseLine stands on the left of && so that it runs for the remaining lines even after one has
  // failed.
  for (const std::string& line : c.lines) parsed = tuning.GetLoader().ParseLine(line) && parsed;
  EXPECT_EQ(parsed, c.parsed);
  EXPECT_EQ(LoggedText(), c.log);
  if (c.check) c.check(tuning);
}

// Columns in the expected errors count from 0 and name the first character that could not be used:
// in "abc 1 x" the x is at 6. A tab advances to the next multiple of four, so in "\tab 1 x" the a
// is at 4 and the x at 9.
const ParseCase kParseCases[] = {
    {"TwoValuesWithoutVectorMark", {"A 1;2"}, true, kNonVector,
     [](TuningControl& t) {
       auto* leaf = Leaf(t, "A");
       // Without the [] mark a second value does not extend the leaf but replaces the first, so 2
       // remains and the message is logged.
       ASSERT_EQ(leaf->m_Values.size(), 1u);
       EXPECT_EQ(leaf->m_Values[0].m_Value, 2.0f);
     }},
    {"VectorOfThree", {"V [ ] 1 ; 2;3\r"}, true, "",
     [](TuningControl& t) {
       // Blanks inside the brackets and around the semicolons are accepted, and so is the carriage
       // return left over from a Windows line end.
       auto* leaf = Leaf(t, "V");
       EXPECT_TRUE(leaf->m_Description.m_bVector);
       ASSERT_EQ(leaf->m_Values.size(), 3u);
       EXPECT_EQ(leaf->m_Values[2].m_Value, 3.0f);
     }},
    {"StepsGiveTheirExponent", {"A 0.5 0.05", "B 0.5 0", "C 0.5 -1", "D 1 0.0099999998", "E 1 10", "F 1 5"}, true,
     "",
     [](TuningControl& t) {
       // The exponent fits log10 of the step cut toward zero: 0.05 gives -1.3 and so -1, while 5
       // gives 0.7 and so 0. Zero and negative steps have no logarithm and give 0.
       EXPECT_EQ(Leaf(t, "A")->m_Description.m_StepExponent, -1);
       EXPECT_EQ(Leaf(t, "B")->m_Description.m_StepExponent, 0);
       EXPECT_EQ(Leaf(t, "C")->m_Description.m_StepExponent, 0);
       EXPECT_EQ(Leaf(t, "D")->m_Description.m_StepExponent, -2);
       EXPECT_EQ(Leaf(t, "E")->m_Description.m_StepExponent, 1);
       EXPECT_EQ(Leaf(t, "F")->m_Description.m_StepExponent, 0);
     }},
    {"StepsTypedAsFloatsOrNearlyPowersOfTen", {"A 1 0.1", "B 1 0.1000000015", "C 1 0.3", "D 1 0.0999", "E 1 0.99"},
     true, "",
     [](TuningControl& t) {
       EXPECT_EQ(Leaf(t, "A")->m_Description.m_StepExponent, -1);
       // Here cutting alone would fail: log10 of 0.1000000015 is slightly above -1 and would
       // become 0. A step this close to a power of ten has to count as that power, whereas 0.3 and
       // 0.99 do give 0.
       EXPECT_EQ(Leaf(t, "B")->m_Description.m_StepExponent, -1);
       EXPECT_EQ(Leaf(t, "C")->m_Description.m_StepExponent, 0);
       EXPECT_EQ(Leaf(t, "D")->m_Description.m_StepExponent, -1);
       EXPECT_EQ(Leaf(t, "E")->m_Description.m_StepExponent, 0);
     }},
    {"NonFiniteStepIsNoTuningLine", {"A 1 1e400"}, false, "",
     [](TuningControl& t) { EXPECT_FALSE(t.Exists("A")); }},
    {"NotANumberStepIsNoTuningLine", {"A 1 0e99999"}, false, "",
     [](TuningControl& t) { EXPECT_FALSE(t.Exists("A")); }},
    {"NumbersBeyondFloatAreInfinities", {"A 1e300 <-1e300, 1e300> {BIG = 1e300}"}, true, "",
     [](TuningControl& t) {
       // 1e300 fits a double but exceeds the largest float, about 3.4e38, so it becomes infinity
       // with its sign kept. Values, limits and named values accept that; an infinite step, by
       // contrast, makes the whole line fail.
       const auto* leaf = Leaf(t, "A");
       EXPECT_EQ(leaf->m_Values[0].m_Value, HUGE_VALF);
       EXPECT_EQ(leaf->m_Description.m_Min, -HUGE_VALF);
       EXPECT_EQ(leaf->m_Description.m_Max, HUGE_VALF);
       EXPECT_EQ(leaf->m_Description.m_NamedValues.at(0).second, HUGE_VALF);
     }},
    {"RangeWithOnlyMax", {"A 1 < , 5 >"}, true, "",
     [](TuningControl& t) {
       const auto& d = Leaf(t, "A")->m_Description;
       EXPECT_FALSE(d.m_bHasMin);
       EXPECT_TRUE(d.m_bHasMax);
       EXPECT_EQ(d.m_Max, 5.0f);
     }},
    {"ValueOutsideItsRangeStaysUnclamped", {"A 7 <0, 5>"}, true, "",
     [](TuningControl& t) {
       const auto& d = Leaf(t, "A")->m_Description;
       EXPECT_TRUE(d.m_bHasMin && d.m_bHasMax);
       // Loading keeps 7 although the range ends at 5; limits are applied when a value is edited
       // in the panel.
       EXPECT_EQ(Leaf(t, "A")->m_Values[0].m_Value, 7.0f);
     }},
    {"RangeWithoutCommaKeepsItsMin", {"A 1 <2 5>"}, true,
     "Get : Error: Expected command or object tag [Line: 1; Column: 4]\n",
     [](TuningControl& t) {
       // The minimum was already stored when the comma turned out to be missing. The error names
       // column 4, the opening bracket, and not the place of the missing comma.
       const auto& d = Leaf(t, "A")->m_Description;
       EXPECT_TRUE(d.m_bHasMin);
       EXPECT_EQ(d.m_Min, 2.0f);
       EXPECT_FALSE(d.m_bHasMax);
     }},
    {"InfIsZero", {"A inf"}, true, "", [](TuningControl& t) { EXPECT_EQ(Leaf(t, "A")->m_Values[0].m_Value, 0.0f); }},
    {"Precision", {"A 1 (-3)"}, true, "",
     [](TuningControl& t) {
       // A number in the brackets sets the precision and leaves the type at float; a word is
       // looked up as a type.
       EXPECT_EQ(Leaf(t, "A")->m_Description.m_Precision, -3);
       EXPECT_EQ(Leaf(t, "A")->m_Description.m_Type, TuningControl::TYPE_FLOAT);
     }},
    {"UnknownTypeWord", {"A 1 (INT)"}, true, "Ошибка файла настроек: неизвестный тип параметра: INT \n",
     [](TuningControl& t) { EXPECT_EQ(Leaf(t, "A")->m_Description.m_Type, TuningControl::TYPE_FLOAT); }},
    {"IntAndBoolAdjustments", {"I 1 0.01 (int)", "J 1 10 (bool)"}, true, "",
     [](TuningControl& t) {
       const auto& i = Leaf(t, "I")->m_Description;
       EXPECT_EQ(i.m_Type, TuningControl::TYPE_INT);
       // An int cannot step by fractions, so the -2 from 0.01 is raised to 0. Larger int steps
       // stay, as Tuning.Pos.x shows with exponent 1.
       EXPECT_EQ(i.m_StepExponent, 0);
       EXPECT_EQ(i.m_Precision, 0);
       const auto& j = Leaf(t, "J")->m_Description;
       EXPECT_EQ(j.m_Type, TuningControl::TYPE_BOOL);
       // For a bool even a larger step is dropped: 10 would give exponent 1, but the result is 0.
       EXPECT_EQ(j.m_StepExponent, 0);
       EXPECT_EQ(j.m_Precision, 0);
     }},
    {"TextAfterDefinition", {"abc 1 x"}, true, "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n",
     [](TuningControl& t) { EXPECT_EQ(Leaf(t, "abc")->m_Values[0].m_Value, 1.0f); }},
    {"ColumnCountsTabStops", {"\tab 1 x"}, true, "Get : Error: Expected command or object tag [Line: 1; Column: 9]\n",
     nullptr},
    {"DuplicateDefinition", {"A . B 1 (int)", "A.B 2"}, true, "ошибка файла настроек: неуникальное имя параметра ...A.B\n",
     [](TuningControl& t) {
       // The second definition wins completely: besides the value, the int type of the first one
       // is gone. Blanks around the dot do not make a different name.
       auto* leaf = Leaf(t, "A.B");
       EXPECT_EQ(leaf->m_Values[0].m_Value, 2.0f);
       EXPECT_EQ(leaf->m_Description.m_Type, TuningControl::TYPE_FLOAT);
     }},
    {"NamedValuesAndUnboundMark",
     {"#Fog.Mode 1.0000000000 {D3DFOG_NONE = 0.000000} {D3DFOG_EXP = 1.000000} {D3DFOG_EXP2 = 2.000000} "
      "{D3DFOG_LINEAR = 3.000000}\r"},
     true, "",
     [](TuningControl& t) {
       auto* leaf = Leaf(t, "Fog.Mode");
       // The leading # sets this mark and is not part of the name.
       EXPECT_TRUE(leaf->IsUnbound());
       ASSERT_EQ(leaf->m_Description.m_NamedValues.size(), 4u);
       EXPECT_EQ(leaf->m_Description.m_NamedValues[3].first, "D3DFOG_LINEAR");
       // The value 1 equals one of the named values, so the leaf starts out showing the name
       // instead of the number.
       EXPECT_TRUE(leaf->m_Values[0].m_bNamedMode);
       EXPECT_EQ(leaf->m_Values[0].GetText(), "D3DFOG_EXP");
     }},
    {"NamePartsMayStartWithDigits", {"Fog.Controller.Points.0.Density 0.25"}, true, "",
     [](TuningControl& t) { EXPECT_EQ(Leaf(t, "Fog.Controller.Points.0.Density")->m_Values[0].m_Value, 0.25f); }},
    {"CommentsAndEmptyLinesAreSkipped", {"/ x", ";x", " \\x", "", "\r\n", "\n"}, true, "",
     [](TuningControl& t) { EXPECT_TRUE(t.GetRoot().m_Leaves.empty() && t.GetRoot().m_Branches.empty()); }},
    {"BlanksOnly", {"   "}, false, "", nullptr},
    {"NameWithoutValue", {"A.B"}, false, "", nullptr},
    {"HashFollowedByJunk", {"# not a definition"}, false, "", nullptr},
    {"StartsWithEquals", {"= 1"}, false, "", nullptr},
    {"ExpandedNodes", {"A.B.C 1", "A.V[] 1;2", "%A.B ", "%A.V[] ", "%Missing ", "%A.Nothing[]"}, true, "",
     [](TuningControl& t) {
       auto* a = t.GetRoot().FindBranch("A");
       // A % line opens just the node it names, not the branches above it, so A stays closed.
       // Lines for nodes that do not exist are accepted and change nothing.
       EXPECT_FALSE(a->m_bExpanded);
       EXPECT_TRUE(a->FindBranch("B")->m_bExpanded);
       EXPECT_TRUE(a->FindLeaf("V")->m_bExpanded);
     }},
    {"SelectionLine", {"A.B.C 1", "( A.B )", "(A.B.C)"}, true, "",
     [](TuningControl& t) { EXPECT_EQ(t.GetLoader().m_Selection, (std::vector<std::string>{"A", "B", "C"})); }},
};

INSTANTIATE_TEST_SUITE_P(Lines, TuningParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.title); });

TEST(TuningParseReparse, KeepsTheAddressOfTheValue) {
  TuningControl tuning;
  tuning.GetLoader().ParseLine("A.B 1");
  // Callers may hold on to this pointer, so parsing a definition again has to write into the same
  // place instead of replacing the value object.
  float* value = tuning.Get("A.B", 0.0f);
  tuning.GetLoader().ParseLine("A.B 3");
  EXPECT_EQ(tuning.Get("A.B", 0.0f), value);
  EXPECT_EQ(*value, 3.0f);
}

// The built-in file and stop lines, through the resource table.
class TuningParseLoad : public testing::Test {
protected:
  // The table is global and points into this fixture, so it must be reset before the members it
  // refers to are destroyed.
  void TearDown() override { Platform::SetResourceTable(nullptr); }
  void UseText(const std::string& text) {
    // The table stores plain pointers to the start and end of the text, so the text is copied into
    // a member that lives as long as the test.
    m_Text = text;
    m_Table[0] = {0, "CONTROLFILE", 108, nullptr, reinterpret_cast<const unsigned char*>(m_Text.data()),
                  reinterpret_cast<const unsigned char*>(m_Text.data() + m_Text.size())};
    // An entry without a name ends the table.
    m_Table[1] = {0, nullptr, 0, nullptr, nullptr, nullptr};
    Platform::SetResourceTable(m_Table);
  }
  std::string m_Text;
  PlatformResourceEntry m_Table[2];
};

TEST_F(TuningParseLoad, StopLineEndsTheLoadAndIsLogged) {
  UseText("A 1\r\n#B 2 junk\r\n   \r\nC 3\r\n(A)\r\n");
  TuningControl tuning;
  TuningTest::ClearLog();
  tuning.LoadControlFile();
  EXPECT_TRUE(tuning.Exists("A"));
  // B exists although its line has trailing junk: that only logs an error, while the line of
  // blanks after it ends the load.
  EXPECT_TRUE(tuning.Exists("B"));
  EXPECT_FALSE(tuning.Exists("C"));
  EXPECT_EQ(LoggedText(),
            "Get : Error: Expected command or object tag [Line: 1; Column: 5]\n"
            "Tuning file: line 3 is not a tuning line, the rest is ignored:    \n");
  EXPECT_EQ(tuning.GetCursorLine(), 0);  // the selection line was not reached
}

TEST_F(TuningParseLoad, SelectionAsLastLinePutsTheCursorOnItsNode) {
  UseText("X.Y 1\r\nA.B.C 1\r\nA.B.D 2\r\n(A.B.D)\r\n");
  TuningControl tuning;
  tuning.LoadControlFile();
  EXPECT_TRUE(tuning.GetRoot().m_bExpanded);
  // Selecting D opens the branches above it. X stays closed, otherwise Y would take a line and D
  // would move to 6.
  EXPECT_TRUE(tuning.GetRoot().FindBranch("A")->m_bExpanded);
  EXPECT_TRUE(tuning.GetRoot().FindBranch("A")->FindBranch("B")->m_bExpanded);
  EXPECT_EQ(tuning.GetCursor().m_Path, "A.B.D");
  EXPECT_EQ(tuning.GetCursorLine(), 5);  // root, X, A, B, C, D
}

TEST_F(TuningParseLoad, MissingResourceLeavesTheTreeEmpty) {
  m_Table[1] = {0, nullptr, 0, nullptr, nullptr, nullptr};
  // Starting at the second entry gives a table that holds nothing but its end mark.
  Platform::SetResourceTable(m_Table + 1);
  TuningControl tuning;
  tuning.LoadControlFile();
  EXPECT_TRUE(tuning.GetRoot().m_Leaves.empty() && tuning.GetRoot().m_Branches.empty());
  EXPECT_EQ(tuning.GetCursorLine(), 0);
}

TEST(TuningParseBuiltIn, LoadsToItsLastLineWithTheQuotedValues) {
  TuningControl tuning;
  TuningTest::ClearLog();
  tuning.LoadControlFile();
  // A stop line would be logged, so an empty log means that the file was read to its end.
  EXPECT_EQ(LoggedText(), "");
  struct Key {
    const char* name;
    float value;
  } keys[] = {
      {"Tuning.EnableDraw", 0},
      {"EnableControl", 1},
      {"Tuning.EnableBackground", 1},
      {"Tuning.Colors.ActiveAdd.r", 0.79f},
      {"Tuning.Colors.ActiveAdd.g", 0.65f},
      {"Tuning.Colors.ActiveAdd.b", 0.65f},
      {"Tuning.Colors.Branches.r", 0.64f},
      {"Tuning.Colors.Branches.g", 0.40f},
      {"Tuning.Colors.Branches.b", 0.0f},
      {"Tuning.Colors.Leaves.r", 0.16f},
      {"Tuning.Colors.Leaves.g", 0.60f},
      {"Tuning.Colors.Leaves.b", 0.05f},
      {"Tuning.Colors.Values.r", 0.40f},
      {"Tuning.Colors.Values.g", 0.22f},
      {"Tuning.Colors.Values.b", 0.50f},
      {"Tuning.Colors.Details.r", 0.18f},
      {"Tuning.Colors.Details.g", 0.22f},
      {"Tuning.Colors.Details.b", 0.51f},
      {"Tuning.Colors.BackgroundColor.r", 0},
      {"Tuning.Colors.BackgroundColor.g", 0},
      {"Tuning.Colors.BackgroundColor.b", 0},
      {"Tuning.Colors.Filter.r", 0.80f},
      {"Tuning.Colors.Filter.g", 0.70f},
      {"Tuning.Colors.Filter.b", 0.50f},
      {"Tuning.Colors.Path.r", 0.70f},
      {"Tuning.Colors.Path.g", 0.20f},
      {"Tuning.Colors.Path.b", 0.0f},
      {"Tuning.BackgroundDispl.x", 3},
      {"Tuning.BackgroundDispl.y", 5},
      {"Tuning.TabShift", 15},
      {"Tuning.FontScale", 1},
      {"Tuning.Pos.x", 10},
      {"Tuning.Pos.y", 240},
      {"Tuning.ShowedParametersDispl", 7},
      {"NamesTextShadowShiftX", 1},
      {"NamesTextShadowShiftY", 1},
      {"LogoColorR", 235},
      {"LogoColorG", 102},
      {"LogoColorB", 77},
      {"Debug.Console.x", 500},
      {"Debug.Console.y", 0},
      {"Debug.Console.LineHeight", 10},
      {"Debug.VectorsLength", 0},
      {"Debug.TimerSpeed", 0},
      {"MultipassDepthBias", -0.00001f},
      {"MipMapNumber", 10},
      {"Fog.Mode", 1},
  };
  for (const Key& key : keys) {
    EXPECT_TRUE(tuning.Exists(key.name)) << key.name;
    // The fallback -99 equals none of the expected values, so it cannot pass for a loaded one. The
    // comparison is exact, which needs the loader to round decimals to the same float as the
    // compiler.
    EXPECT_EQ(*tuning.Get(key.name, -99.0f), key.value) << key.name;
  }
  const auto& pos = tuning.FindOrCreateLeaf("Tuning.Pos.x")->m_Description;
  EXPECT_EQ(pos.m_Type, TuningControl::TYPE_INT);
  EXPECT_EQ(pos.m_StepExponent, 1);
  EXPECT_TRUE(pos.m_bHasMin && !pos.m_bHasMax);
  EXPECT_EQ(tuning.FindOrCreateLeaf("Tuning.EnableDraw")->m_Description.m_Type, TuningControl::TYPE_BOOL);
  EXPECT_EQ(tuning.FindOrCreateLeaf("Tuning.Colors.ActiveAdd.r")->m_Description.m_Precision, -3);
  EXPECT_EQ(tuning.FindOrCreateLeaf("Fog.Mode")->m_Values[0].GetText(), "D3DFOG_EXP");
  EXPECT_TRUE(tuning.GetRoot().FindBranch("Debug")->m_bExpanded);  // the expanded-node lines were read
}

}  // namespace
