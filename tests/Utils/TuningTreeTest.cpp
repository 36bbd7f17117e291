/*
 * Exercises the tuning tree: which callbacks a change reaches and in what order, how links are
 * removed or redirected, how leaves come into being, and how values, texts and visible lines are
 * worked out. Each test builds its own TuningControl, fills it by parsing lines or by asking for
 * names, then changes it and compares the leaves or a record written by the link lambdas.
 * Registering a link already calls it once, so a test either clears its record before the part it
 * measures or counts that first call too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TuningControl.h"
#include "TuningTestSupport.h"

namespace {

// Records every call it sees, in order.
struct Calls : TuningControl::CChangeHandler {
  void OnTuningChanged(const char* name, float* value) override {
    // The value is cut to a whole number, so entries compare as plain text; tests that use this
    // record should stick to whole values.
    Add("handler " + std::string(name) + " " + std::to_string(static_cast<int>(*value)));
  }
  void Add(const std::string& call) { calls.push_back(call); }
  std::vector<std::string> calls;
};

std::string Text(int n) { return std::to_string(n); }

TEST(TuningTree, ValueChangeCallsHandlerThenOneNameThenMultiNameLinks) {
  TuningControl tuning;
  Calls calls;
  tuning.SetChangeHandler(&calls);
  TuningTest::Load(tuning, {"A 1", "B 2", "C 3", "D 4", "E 5"});
  auto value = [](float v) { return Text(static_cast<int>(v)); };
  // Registered first but expected last: the links are added out of order so that the expected
  // sequence can come from their number of names, not from the order of registration.
  tuning.AddParameterLink("A", "B", "C", "D", "E",
                          [&](float a, float, float, float, float e) { calls.Add("five " + value(a) + value(e)); });
  tuning.AddParameterLink("B", "A", [&](float b, float a) { calls.Add("two " + value(b) + value(a)); });
  tuning.AddParameterLink("A", [&](float a) { calls.Add("first " + value(a)); });
  tuning.AddParameterLink("A", [&](float a) { calls.Add("second " + value(a)); });
  tuning.AddParameterLink("C", "A", "B", [&](float c, float, float) { calls.Add("three " + value(c)); });
  tuning.AddParameterLink("D", "C", "B", "A", [&](float d, float, float, float) { calls.Add("four " + value(d)); });
  // Drops the six entries that the registrations themselves added.
  calls.calls.clear();

  *tuning.Get("A", 0.0f) = 9.0f;
  // A link receives the current value of each of its names, not just the changed one: "two 29" is
  // B's loaded 2 followed by A's new 9, and "five 95" is A's 9 and E's 5.
  tuning.OnValueChanged("A", 9.0f);
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"handler A 9", "first 9", "second 9", "two 29", "three 3",
                                                    "four 4", "five 95"}));

  calls.calls.clear();
  // CallLinks reaches the links that name B, in any position, but not the change handler; "first"
  // and "second" hang on A alone and stay out.
  tuning.CallLinks("B");
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"two 29", "three 3", "four 4", "five 95"}));
}

TEST(TuningTree, MultiNameLinkIsCalledOnceAtRegistrationAndOncePerNameByNotifyAll) {
  TuningControl tuning;
  int calls = 0;
  tuning.AddParameterLink("X.A", "X.B", [&](float, float) { ++calls; });
  EXPECT_EQ(calls, 1);
  // NotifyAll goes through the leaves, and the link hangs on both X.A and X.B, so it adds two
  // calls to the one from registration: 1 + 2 = 3.
  tuning.NotifyAll();
  EXPECT_EQ(calls, 3);
  // Leaves are created from the last name to the first.
  const auto& leaves = tuning.GetRoot().FindBranch("X")->m_Leaves;
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves.front().first, "B");
}

TEST(TuningTree, RemovedLinksAreNeverCalledAgain) {
  TuningControl tuning;
  std::vector<std::string> calls;
  tuning.AddParameterLink("Lamp.Range", [&](float) { calls.push_back("lamp range"); });
  tuning.AddParameterLink("Lamp_2.Range", [&](float) { calls.push_back("lamp 2 range"); });
  // Lamp.Color.g is merely the middle name here; one matching name is enough to remove the whole
  // link, also from Other.R and Other.B.
  tuning.AddParameterLink("Other.R", "Lamp.Color.g", "Other.B", [&](float, float, float) { calls.push_back("mix"); });
  tuning.AddParameterLink("Lamp.Color.r", "Lamp.Color.g", [&](float, float) { calls.push_back("lamp colour"); });
  calls.clear();

  // The dot at the end matters: "Lamp." is a prefix of Lamp.Range and Lamp.Color.g but not of
  // Lamp_2.Range, whose link must survive.
  tuning.RemoveParameterLinks("Lamp.");
  tuning.NotifyAll();
  tuning.OnValueChanged("Lamp.Range", 2.0f);
  tuning.OnValueChanged("Lamp.Color.g", 2.0f);
  EXPECT_EQ(calls, (std::vector<std::string>{"lamp 2 range"}));
}

TEST(TuningTree, LinkOnAMissingNameAppendsTheLeafAndCallsWithZero) {
  TuningControl tuning;
  TuningTest::Load(tuning, {"#S.First 4"});
  // Starts at a value no leaf holds, so that the 0 below proves the link was called.
  float seen = -1;
  tuning.AddParameterLink("S.Second", [&](float v) { seen = v; });
  EXPECT_EQ(seen, 0.0f);
  EXPECT_EQ(tuning.GetRoot().FindBranch("S")->m_Leaves.back().first, "Second");
  // Looking a leaf up does not bind it; the leaf from the "#" line stays unbound until a link
  // names it.
  EXPECT_TRUE(tuning.FindOrCreateLeaf("S.First")->IsUnbound());
  tuning.AddParameterLink("S.First", [&](float v) { seen = v; });
  EXPECT_EQ(seen, 4.0f);
  EXPECT_FALSE(tuning.FindOrCreateLeaf("S.First")->IsUnbound());
}

TEST(TuningTree, GetKeepsTheFirstDefaultAndTheAddress) {
  TuningControl tuning;
  float* first = tuning.Get("A.B", 5.0f);
  EXPECT_EQ(*first, 5.0f);
  float* second = tuning.Get("A.B", 7.0f);
  EXPECT_EQ(second, first);
  EXPECT_EQ(*second, 5.0f);
  // The default goes into the current value and leaves the loaded one at 0. That difference of 5
  // is what makes the tree count as modified.
  EXPECT_EQ(tuning.FindOrCreateLeaf("A.B")->m_Values[0].m_LoadedValue, 0.0f);
  EXPECT_TRUE(tuning.GetRoot().IsModified());  // a default other than 0
}

TEST(TuningTree, ExistsIsTrueOnlyForLeaves) {
  TuningControl tuning;
  tuning.Get("A.B.C", 1.0f);
  EXPECT_TRUE(tuning.Exists("A.B.C"));
  EXPECT_FALSE(tuning.Exists("A.B"));
  // A.B.C is a leaf, so a longer path through it finds nothing.
  EXPECT_FALSE(tuning.Exists("A.B.C.D"));
  EXPECT_FALSE(tuning.Exists("Z"));
  // A branch and a leaf may share a name.
  tuning.Get("A.B", 2.0f);
  EXPECT_TRUE(tuning.Exists("A.B"));
  // The new leaf A.B leaves the branch of that name intact: A.B.C keeps its 1, and the default 0
  // is ignored.
  EXPECT_EQ(*tuning.Get("A.B.C", 0.0f), 1.0f);
}

TEST(TuningTree, SetValueAppliesLimitsThenTheBoolRule) {
  struct Case {
    const char* line;
    float input;
    float stored;
  } cases[] = {
      {"V 0 <0, 1>", 1.5f, 1.0f},   {"V 0 <0, 1>", -0.5f, 0.0f}, {"V 0 <2, 1>", 0.0f, 1.0f},
      {"V 0 <2, 1>", 5.0f, 1.0f},   {"V 0 (bool)", 0.3f, 1.0f},  {"V 0 (bool)", -1e-11f, 0.0f},
      {"V 0 (bool)", -2.0f, 1.0f},  {"V 0 <, 3>", -7.0f, -7.0f}, {"V 0 <0.5, 2> (bool)", 0.0f, 1.0f},
  };
  // With crossed limits <2, 1> the upper one wins: 0 is raised to 2 and then cut to 1. With <0.5,
  // 2> (bool), 0 first becomes 0.5, which is not zero and so is stored as 1; the bool rule alone
  // would have given 0.
  for (const Case& c : cases) {
    TuningControl tuning;
    tuning.GetLoader().ParseLine(c.line);
    TuningControl::CValue& value = tuning.FindOrCreateLeaf("V")->m_Values[0];
    value.SetValue(c.input);
    EXPECT_EQ(value.m_Value, c.stored) << c.line << " with " << c.input;
    // SetValue must leave the loaded value alone, since IsModified compares against it.
    EXPECT_EQ(value.m_LoadedValue, 0.0f);
  }
}

TEST(TuningTree, ValueTexts) {
  struct Case {
    const char* line;
    float value;
    bool named;
    const char* text;
  } cases[] = {
      {"V 0 (-3) {AR = 1.33}", 1.3303f, true, "AR"},
      {"V 0 (-3) {AR = 1.33}", 1.331f, true, "--Undefined--"},
      {"V 0 (-3) {AR = 1.33}", 1.331f, false, "1.3309999704"},
      {"V 0 (int)", 2.9f, false, "2"},
      {"V 0 (int)", -2.9f, false, "-2"},
      {"V 0 (bool)", 1e-11f, false, "false"},
      {"V 0 (bool)", 1.0f, false, "true"},
      {"V 0", 0.5f, false, "0.5000000000"},
  };
  for (const Case& c : cases) {
    TuningControl tuning;
    tuning.GetLoader().ParseLine(c.line);
    TuningControl::CValue& value = tuning.FindOrCreateLeaf("V")->m_Values[0];
    // Written directly, because SetValue would apply the bool rule and turn 1e-11 into 0 before
    // GetText sees it.
    value.m_Value = c.value;
    value.m_bNamedMode = c.named;
    EXPECT_EQ(value.GetText(), c.text) << c.line << " with " << c.value;
  }
  TuningControl tuning;
  TuningControl::CValue& value = tuning.FindOrCreateLeaf("V")->m_Values[0];
  // A candidate text takes the place of the formatted value and comes back as it stands, with its
  // trailing dot.
  value.m_Candidate = "1.";
  EXPECT_EQ(value.GetText(), "1.");
}

TEST(TuningTree, BumpMaterialRedirectMovesOneNameLinks) {
  TuningControl tuning;
  TuningTest::Load(tuning, {"BumpMaterials.Metal.X 0.25", "Materials.Bump_Metal_01.X 0.75"});
  std::vector<float> seen;
  tuning.AddParameterLink("Materials.Bump_Metal_01.X", [&](float v) { seen.push_back(v); });
  tuning.AddParameterLink("Materials.Plain.X", [&](float v) { seen.push_back(v); });
  ASSERT_EQ(seen, (std::vector<float>{0.75f, 0.0f}));

  // Existing links move at once: the groups Metal and X turn the name into BumpMaterials.Metal.X,
  // and the link is called with that leaf's 0.25. Materials.Plain.X does not match, so there are
  // three calls, not four.
  tuning.AddNameRedirect(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
  EXPECT_EQ(seen.back(), 0.25f);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(tuning.FindOrCreateLeaf("Materials.Bump_Metal_01.X")->IsUnbound());
  EXPECT_FALSE(tuning.FindOrCreateLeaf("BumpMaterials.Metal.X")->IsUnbound());

  tuning.OnValueChanged("BumpMaterials.Metal.X", 0.5f);
  EXPECT_EQ(seen.back(), 0.5f);
  seen.clear();
  tuning.OnValueChanged("Materials.Bump_Metal_01.X", 0.9f);
  EXPECT_TRUE(seen.empty());

  EXPECT_EQ(tuning.ApplyNameRedirects("Materials.bump_Wood_7.Y"), "BumpMaterials.Wood.Y");
  EXPECT_EQ(tuning.ApplyNameRedirects("Materials.Plain.X"), "");
  // "&" stands for the whole match and "\1" for the group, so Old.Z gives New. + Old.Z + . + Z.
  tuning.AddNameRedirect("Old\\.(.*)", "New.&.\\1");
  EXPECT_EQ(tuning.ApplyNameRedirects("Old.Z"), "New.Old.Z.Z");
}

TEST(TuningTree, IsModifiedIgnoresFilteredLeaves) {
  TuningControl tuning;
  TuningTest::Load(tuning, {"A.X 1", "B.Y 2"});
  EXPECT_FALSE(tuning.GetRoot().IsModified());
  tuning.FindOrCreateLeaf("B.Y")->m_Values[0].m_Value = 2.5f;
  EXPECT_TRUE(tuning.GetRoot().IsModified());
  // Clearing the mark filters the leaf out, so its change from 2 to 2.5 no longer counts.
  tuning.FindOrCreateLeaf("B.Y")->SetMark(false);
  EXPECT_FALSE(tuning.GetRoot().IsModified());
  tuning.FindOrCreateLeaf("A.X")->m_Values[0].m_Value = 1.0f + 1e-7f;  // within epsilon
  EXPECT_FALSE(tuning.GetRoot().IsModified());
}

TEST(TuningTree, LinesOfTheTree) {
  TuningControl tuning;
  // The "%" lines expand A and the array A.V; the root is expanded by Load. A.Hidden comes from a
  // "#" line, is unbound and takes up no line.
  TuningTest::Load(tuning, {"A.B 1", "A.V[] 1;2;3", "%A ", "%A.V[] ", "#A.Hidden 4", "C 5"});
  TuningControl::CBranch& root = tuning.GetRoot();
  // root, A, B, V, V[0..2], C
  EXPECT_EQ(root.CountLines(), 8);
  struct Case {
    int line;
    const char* path;
    int valueIndex;
  } cases[] = {{0, "", -1}, {1, "A", -1}, {2, "A.B", 0}, {3, "A.V", -1}, {5, "A.V", 1}, {7, "C", 0}};
  for (const Case& c : cases) {
    const TuningControl::CLine line = root.GetLine(c.line, "");
    ASSERT_NE(line.m_pNode, nullptr) << c.line;
    EXPECT_EQ(line.m_Path, c.path) << c.line;
    EXPECT_EQ(line.m_ValueIndex, c.valueIndex) << c.line;
  }
  EXPECT_EQ(root.GetLine(8, "").m_pNode, nullptr);
  EXPECT_FALSE(root.FindBranch("A")->IsUnbound());
  root.FindBranch("A")->MarkUnbound();
  EXPECT_TRUE(root.FindBranch("A")->IsUnbound());
  // Marking the branch unbound removes it with everything below it, which leaves the root and C.
  EXPECT_EQ(root.CountLines(), 2);
}

}  // namespace
