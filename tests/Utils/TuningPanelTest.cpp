/*
 * Drives the tuning panel through key presses and checks the cursor, filter, visible lines, values
 * and change notifications that result. A Panel loads a fixed set of tuning lines, registers a
 * recording handler and places the cursor. Press then feeds keys to OnKey one at a time, so later
 * keys act on the state that earlier ones left. Single edits are table rows run by one
 * parameterised test, while behaviour that needs checks between key presses has a test of its own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TuningControl.h"
#include "TuningTestSupport.h"

namespace {

// Letters and digits need no constant, because their Windows key codes equal their character
// codes; the tests write {'A'} or {'1'} directly.
const UINT kTab = 0x09, kReturn = 0x0D, kBack = 0x08, kDelete = 0x2E, kAdd = 0x6B, kF5 = 0x74, kF6 = 0x75,
           kMinus = 0xBD, kPeriod = 0xBE;

struct Key {
  UINT code;
  bool control = false;
  bool shift = false;
};
Key Ctrl(UINT code) { return {code, true, false}; }
Key Shift(UINT code) { return {code, false, true}; }

// Copies the name and the value at the moment of the call, so a later edit through the same
// pointer cannot alter what was recorded.
struct Notified : TuningControl::CChangeHandler {
  void OnTuningChanged(const char* name, float* value) override { calls.emplace_back(name, *value); }
  std::vector<std::pair<std::string, float>> calls;
};

// The panel over a small tree; the cursor starts on the path given.
class Panel {
public:
  // The handler is set after loading, and it points at this object's own member, so a Panel has to
  // stay where it was built. A valueIndex of -1 means the node's own line, 0 and up one of its
  // values.
  Panel(const std::string& cursorPath, int valueIndex = -1) {
    TuningTest::Load(tuning, {"Tuning.EnableDraw 1 (bool)", "A.Value 0.5 0.01 <0, 1>", "A.Flag 0 (bool)",
                              "A.Named 5 {ONE = 1} {TWO = 2} {THREE = 3}", "A.Vec[] 1", "A.Pair[] 1;2",
                              "B.Sub.Leaf 3", "Sound.Volume 1", "Other.Solo 2"});
    tuning.SetChangeHandler(&notified);
    tuning.SelectPath(TuningTest::Split(cursorPath), valueIndex);
  }
  void Press(const std::vector<Key>& keys) {
    for (const Key& key : keys) tuning.OnKey(key.code, key.control, key.shift);
  }
  // There is no bounds check here: index must be below the number of values the leaf holds at that
  // moment, which vector edits change.
  float Value(const std::string& name, int index = 0) { return tuning.FindOrCreateLeaf(name)->m_Values[index].m_Value; }
  int Lines() { return tuning.GetRoot().CountLines(); }

  TuningControl tuning;
  Notified notified;
};

TEST(TuningPanel, OnlyXActsWhileDrawingIsOff) {
  Panel panel("A.Value", 0);
  *panel.tuning.Get("Tuning.EnableDraw", 0) = 0;
  // Writing through the pointer from Get turned drawing off without a notification, which is why
  // calls can be expected to be empty below.
  const int line = panel.tuning.GetCursorLine();
  panel.Press({{'A'}, {'W'}, Ctrl('S'), {'I'}, {kF6}});
  EXPECT_EQ(panel.tuning.GetCursorLine(), line);
  EXPECT_EQ(panel.Value("A.Value"), 0.5f);
  EXPECT_EQ(panel.tuning.GetFilterText(), "");
  EXPECT_TRUE(panel.tuning.GetDetails());
  EXPECT_TRUE(panel.notified.calls.empty());

  panel.Press({{'X'}});
  EXPECT_EQ(panel.Value("Tuning.EnableDraw"), 1.0f);
  ASSERT_EQ(panel.notified.calls.size(), 1u);
  EXPECT_EQ(panel.notified.calls[0], std::make_pair(std::string("Tuning.EnableDraw"), 1.0f));
  // Z switches the background flag but reports nothing, so the count stays at the one call made by
  // X.
  panel.Press({{'Z'}});
  EXPECT_EQ(panel.Value("Tuning.EnableBackground"), 1.0f);
  EXPECT_EQ(panel.notified.calls.size(), 1u);

  panel.Press({Ctrl('X')});  // a filter letter while the panel is on
  EXPECT_EQ(panel.tuning.GetFilterText(), "X");
  panel.Press({{'X'}});
  EXPECT_EQ(panel.Value("Tuning.EnableDraw"), 0.0f);
  EXPECT_EQ(panel.notified.calls.back(), std::make_pair(std::string("Tuning.EnableDraw"), 0.0f));
}

TEST(TuningPanel, CursorStaysWithinTheLines) {
  Panel panel("");
  panel.Press({{'Q'}});
  EXPECT_EQ(panel.tuning.GetCursorLine(), 0);
  const int last = panel.Lines() - 1;
  // Three presses more than needed show that the cursor stops on the last line instead of wrapping
  // to the root.
  for (int i = 0; i < last + 3; ++i) panel.Press({{'A'}});
  EXPECT_EQ(panel.tuning.GetCursorLine(), last);
  EXPECT_TRUE(panel.tuning.GetCursor().m_pNode->m_bSelected);
  panel.Press({{'Q'}});
  EXPECT_EQ(panel.tuning.GetCursorLine(), last - 1);
}

TEST(TuningPanel, TabOpensBranchesAndVectorLeavesOnly) {
  Panel panel("B");
  const int lines = panel.Lines();
  panel.Press({{kTab}});
  EXPECT_TRUE(panel.tuning.GetRoot().FindBranch("B")->m_bExpanded);
  EXPECT_EQ(panel.Lines(), lines + 1);

  // leafLines also serves for the A.Pair panel below, because selecting either leaf opens A and
  // shows the same lines. Tab on Pair then adds one line for each of its two values.
  Panel leaf("A.Value", 0);
  const int leafLines = leaf.Lines();
  leaf.Press({{kTab}});
  EXPECT_EQ(leaf.Lines(), leafLines);
  EXPECT_FALSE(leaf.tuning.FindOrCreateLeaf("A.Value")->m_bExpanded);

  Panel vector("A.Pair");
  vector.Press({{kTab}});
  EXPECT_EQ(vector.Lines(), leafLines + 2);
}

TEST(TuningPanel, ControlTypesTheFilter) {
  Panel panel("A.Value", 0);
  const int lines = panel.Lines();
  // The match ignores case: SO occurs in Sound and Solo, but in no name under A or B.
  panel.Press({Ctrl('S'), Ctrl('O')});
  EXPECT_EQ(panel.tuning.GetFilterText(), "SO");
  // Sound with everything below it, Other.Solo with the branch above it.
  TuningControl::CBranch& root = panel.tuning.GetRoot();
  EXPECT_TRUE(root.FindBranch("Sound")->IsExpanded());
  EXPECT_TRUE(root.FindBranch("Other")->IsExpanded());
  EXPECT_FALSE(root.FindBranch("A")->PassesFilter());
  EXPECT_FALSE(root.FindBranch("B")->PassesFilter());
  EXPECT_EQ(panel.Lines(), 5);  // root, Sound, Volume, Other, Solo

  panel.Press({{kDelete}});
  EXPECT_EQ(panel.tuning.GetFilterText(), "");
  EXPECT_EQ(panel.Lines(), lines);
  EXPECT_EQ(panel.tuning.GetCursor().m_Path, "Other");  // the line the cursor had under the filter
}

TEST(TuningPanel, FilterWithABranchPart) {
  Panel panel("");
  // The second period is dropped, so five keys give the four characters B.LE.
  panel.Press({Ctrl('B'), Ctrl(kPeriod), Ctrl(kPeriod), Ctrl('L'), Ctrl('E')});
  EXPECT_EQ(panel.tuning.GetFilterText(), "B.LE");
  EXPECT_EQ(panel.Lines(), 4);  // root, B, Sub, Leaf
  panel.Press({{kBack}, {kBack}});
  EXPECT_EQ(panel.tuning.GetFilterText(), "B.");
  panel.Press({{kBack}});
  EXPECT_EQ(panel.tuning.GetFilterText(), "B");
  Panel dot("");
  dot.Press({Ctrl(kPeriod)});
  EXPECT_EQ(dot.tuning.GetFilterText(), ".");
  EXPECT_EQ(dot.Lines(), Panel("").Lines());  // no names: nothing is hidden
  // The lone dot does not stay in front of the next character: the text becomes _ and not ._
  dot.Press({Ctrl(kMinus)});
  EXPECT_EQ(dot.tuning.GetFilterText(), "_");
}

// One row: the cursor is placed by path and valueIndex, the keys are pressed, then the value at
// leaf and index is compared. The checked value need not be the one the cursor started on.
struct EditCase {
  const char* title;
  const char* path;
  int valueIndex;
  std::vector<Key> keys;
  const char* leaf;
  int index;
  float expected;
  // Counts reported edits, not changes of value: BoolStaysOne expects 2 although its second press
  // leaves the value at 1.
  size_t notifications;
};

// GoogleTest finds this function through the argument's namespace and prints the title instead of
// the raw bytes of the row.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.title; }

class TuningPanelEdit : public testing::TestWithParam<EditCase> {};

TEST_P(TuningPanelEdit, Keys) {
  const EditCase& c = GetParam();
  Panel panel(c.path, c.valueIndex);
  panel.Press(c.keys);
  EXPECT_FLOAT_EQ(panel.Value(c.leaf, c.index), c.expected);
  EXPECT_EQ(panel.notified.calls.size(), c.notifications);
  // Typed text must be gone at the end. Return clears it even when it holds no number, as with two
  // minus signs, after which the value is still 3.
  EXPECT_EQ(panel.tuning.FindOrCreateLeaf(c.leaf)->m_Values[c.index].m_Candidate, "");
}

// In StepClampedToMax the step starts at 0.01, E twice raises it to 1, and 0.5 + 1 is cut to the
// maximum 1. In the named cases 5 matches no name, and the results fit a start index of -1: up
// gives 0, ONE, while down gives -2, which wraps over three names to 1, TWO. The N press accounts
// for one of their notifications.
const EditCase kEditCases[] = {
    {"StepUp", "A.Value", 0, {{'W'}}, "A.Value", 0, 0.51f, 1},
    {"StepClampedToMax", "A.Value", 0, {{'E'}, {'E'}, {'W'}}, "A.Value", 0, 1.0f, 1},
    {"StepDownWithSmallerStep", "A.Value", 0, {{'D'}, {'S'}}, "A.Value", 0, 0.499f, 1},
    {"BoolStaysOne", "A.Flag", 0, {{'W'}, {'W'}}, "A.Flag", 0, 1.0f, 2},
    {"NamedWithoutMatchUp", "A.Named", 0, {{'N'}, {'W'}}, "A.Named", 0, 1.0f, 2},
    {"NamedWithoutMatchDown", "A.Named", 0, {{'N'}, {'S'}}, "A.Named", 0, 2.0f, 2},
    {"NamedWrapsForward", "A.Named", 0, {{'N'}, {'W'}, {'W'}, {'W'}, {'W'}}, "A.Named", 0, 1.0f, 5},
    {"TypedNumber", "B.Sub.Leaf", 0, {{'1'}, {kPeriod}, {'5'}, {kReturn}}, "B.Sub.Leaf", 0, 1.5f, 1},
    {"TypedNumpad", "B.Sub.Leaf", 0, {{0x60 + 4}, {0x60 + 2}, {kReturn}}, "B.Sub.Leaf", 0, 42.0f, 1},
    {"TypedMinusMinus", "B.Sub.Leaf", 0, {{kMinus}, {kMinus}, {kReturn}}, "B.Sub.Leaf", 0, 3.0f, 1},
    {"TypedOneMinusTwo", "B.Sub.Leaf", 0, {{'1'}, {kMinus}, {'2'}, {kReturn}}, "B.Sub.Leaf", 0, 1.0f, 1},
    {"TypedNegative", "B.Sub.Leaf", 0, {{0x6D}, {'2'}, {kReturn}}, "B.Sub.Leaf", 0, -2.0f, 1},
    {"TypedClamped", "A.Value", 0, {{'7'}, {kReturn}}, "A.Value", 0, 1.0f, 1},
    {"StepOnBranchLineDoesNothing", "A", -1, {{'W'}, {'1'}, {kReturn}}, "A.Value", 0, 0.5f, 0},
    {"ShiftDeleteOnOnlyVectorValue", "A.Vec", 0, {{kTab}, {'A'}, Shift(kDelete)}, "A.Vec", 0, 1.0f, 1},
    {"ShiftDeleteOnVectorValue", "A.Pair", -1, {{kTab}, {'A'}, Shift(kDelete)}, "A.Pair", 0, 2.0f, 1},
    {"NumpadPlusInsertsAfterTheCursor", "A.Pair", -1, {{kTab}, {'A'}, {kAdd}, {'9'}, {kReturn}}, "A.Pair", 1, 9.0f,
     2},
};

INSTANTIATE_TEST_SUITE_P(Table, TuningPanelEdit, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.title); });

TEST(TuningPanel, VectorEditsKeepTheirValues) {
  Panel panel("A.Pair");
  // On the leaf's own line numpad plus inserts a zero in front, at index 0, and moves the cursor
  // to it; on a value line it inserts behind that value.
  panel.Press({{kTab}, {kAdd}});
  EXPECT_EQ(panel.tuning.FindOrCreateLeaf("A.Pair")->m_Values.size(), 3u);
  EXPECT_EQ(panel.Value("A.Pair", 0), 0.0f);
  EXPECT_EQ(panel.tuning.GetCursor().m_ValueIndex, 0);
  panel.Press({Shift(kDelete)});
  EXPECT_EQ(panel.tuning.FindOrCreateLeaf("A.Pair")->m_Values.size(), 2u);
  EXPECT_EQ(panel.Value("A.Pair", 0), 1.0f);
}

TEST(TuningPanel, ShiftDeleteOnABranchHidesIt) {
  Panel panel("B");
  const int lines = panel.Lines();
  // The leaf is marked unbound but still exists. B was closed, so just its own line disappears.
  panel.Press({Shift(kDelete)});
  EXPECT_TRUE(panel.tuning.FindOrCreateLeaf("B.Sub.Leaf")->IsUnbound());
  EXPECT_EQ(panel.Lines(), lines - 1);
}

TEST(TuningPanel, F5OpensAndF6ClosesEverything) {
  Panel panel("A.Value", 0);
  panel.Press({{kF5}});
  EXPECT_EQ(panel.tuning.GetCursorLine(), 0);
  // root; Tuning, EnableDraw; A, 5 leaves, 3 vector values; B, Sub, Leaf; Sound, Volume; Other, Solo
  EXPECT_EQ(panel.Lines(), 1 + 2 + (1 + 5 + 3) + 3 + 2 + 2);
  panel.Press({{kF6}});
  EXPECT_EQ(panel.Lines(), 6);
  EXPECT_TRUE(panel.tuning.GetRoot().m_bExpanded);
}

TEST(TuningPanel, DetailsStepExponentAndTypedText) {
  Panel panel("B.Sub.Leaf", 0);
  panel.Press({{'I'}});
  EXPECT_FALSE(panel.tuning.GetDetails());
  // With no step in the definition the exponent starts at 0, and each D lowers it by one, giving a
  // step of 0.01 after two.
  panel.Press({{'D'}, {'D'}});
  EXPECT_EQ(panel.tuning.FindOrCreateLeaf("B.Sub.Leaf")->m_Description.m_StepExponent, -2);

  Panel flag("A.Flag", 0);
  flag.Press({{'E'}});
  EXPECT_EQ(flag.tuning.FindOrCreateLeaf("A.Flag")->m_Description.m_StepExponent, 0);

  panel.tuning.SelectPath({"A", "Value"}, 0);
  // Without Return the typed text stays pending, and GetText shows it in place of the value.
  panel.Press({{'1'}});
  EXPECT_EQ(panel.tuning.FindOrCreateLeaf("A.Value")->m_Values[0].m_Candidate, "1");
  EXPECT_EQ(panel.tuning.FindOrCreateLeaf("A.Value")->m_Values[0].GetText(), "1");
}

TEST(TuningPanel, SelectPathOnFilteredOrMissingNodes) {
  Panel panel("");
  TuningControl& tuning = panel.tuning;
  // The cursor lands on the deepest part of the path that exists, or on the root when not even the
  // first part does.
  tuning.SelectPath({"A", "Missing"}, -1);
  EXPECT_EQ(tuning.GetCursor().m_Path, "A");
  tuning.SelectPath({"Nope", "Value"}, -1);
  EXPECT_EQ(tuning.GetCursorLine(), 0);
  // Leaf is the sole leaf below B, so unbinding it hides the whole branch and leaves the root as
  // the nearest visible line.
  tuning.FindOrCreateLeaf("B.Sub.Leaf")->MarkUnbound();
  tuning.SelectPath({"B", "Sub", "Leaf"}, -1);
  EXPECT_EQ(tuning.GetCursorLine(), 0);
  tuning.SelectPath({"A", "Pair"}, 1);  // collapsed vector leaf: its first line
  EXPECT_EQ(tuning.GetCursor().m_Path, "A.Pair");
  EXPECT_EQ(tuning.GetCursor().m_ValueIndex, -1);
}

}  // namespace
