// The settings tree and its registry form.
#include "SettingsTree.h"

#include <gtest/gtest.h>

#include <platform/paths.h>

#include <string>

namespace {

// Saves, loads and looks up trees of typed settings, using one registry key that is emptied before
// each test. RawValue and WriteRaw go round the tree to read or plant the stored bytes, so the
// text format is checked separately from a round trip. In these tests type 0 is a sub-node, 1 a
// float, 2 an integer, 3 a string and 4 an entry that is not set. A last test takes the same kind
// of tree through a text file.
const char kKey[] = "Software\\Test\\Settings";

// The helpers are static and share nothing but the registry key, so what a test sees depends only
// on what it wrote since SetUp.
class SettingsTree : public testing::Test {
 protected:
  // The result is not checked, since the key may not exist yet. LoadParsesTheStoredTexts also
  // calls this between its cases.
  void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey); }

  // The raw data and type of a value of the key.
  static bool RawValue(const char* name, std::string& data, DWORD& type) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // The first query passes no buffer and gets just the type and size; data is then given that
    // size for the second query to fill. The size is taken as is, so a stored terminating zero
    // would show up in data.
    LONG result = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    data.assign(size, '\0');
    if (result == ERROR_SUCCESS)
      result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }

  // Creates the key if needed and stores the bytes without a terminator, the form that
  // SaveToRegistry writes too.
  static void WriteRaw(const char* name, const std::string& data) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kKey, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())));
    RegCloseKey(key);
  }

  static bool Load(Node& node) { return node.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey); }
};

TEST_F(SettingsTree, SavesTypedTextValuesWithoutTerminatingZero) {
  Node tree;
  tree.GetOrCreate("A") = NodeValue(1);
  tree.GetOrCreate("B") = NodeValue(0.5f);
  tree.GetOrCreate("C") = NodeValue("x");
  // Loading ends a string at the first tab, so only "kept" comes back below.
  tree.GetOrCreate("Tabbed") = NodeValue("kept\tdropped");
  // GetOrCreate without an assignment leaves an entry of type 4, which saving passes over.
  tree.GetOrCreate("Unset");
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));

  const struct {
    const char* name;
    // The stored text is the type number, a colon, a blank and the value: integer 1 becomes "2:
    // 1", and 0.5 gets six decimals.
    const char* data;
  } expected[] = {{"A", "2: 1"}, {"B", "1: 0.500000"}, {"C", "3: x"}};
  for (const auto& e : expected) {
    std::string data;
    DWORD type = 0;
    ASSERT_TRUE(RawValue(e.name, data, type)) << e.name;
    EXPECT_EQ(DWORD(REG_SZ), type);
    EXPECT_EQ(e.data, data) << e.name << ": exact bytes, no terminating zero";
  }
  std::string data;
  DWORD type = 0;
  EXPECT_FALSE(RawValue("Unset", data, type));

  Node loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(1, loaded.GetOrCreate("A").GetInt());
  EXPECT_FLOAT_EQ(0.5f, loaded.GetOrCreate("B").GetFloat());
  EXPECT_EQ("x", loaded.GetOrCreate("C").GetString());
  EXPECT_EQ("kept", loaded.GetOrCreate("Tabbed").GetString());
}

TEST_F(SettingsTree, EmptyStringIsNotWrittenAndEarlierValueSurvives) {
  // The tree holds Name as an empty string, yet saving leaves this older text in place, so
  // clearing a string in the tree does not clear it in the registry.
  WriteRaw("Name", "3: earlier");
  Node tree;
  tree.GetOrCreate("Name") = NodeValue("");
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  Node loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ("earlier", loaded.GetOrCreate("Name").GetString());
}

TEST_F(SettingsTree, LoadParsesTheStoredTexts) {
  const struct {
    const char* data;
    unsigned int type;
    int intValue;
    float floatValue;
    const char* stringValue;
  } cases[] = {
      {"2: 010", 2, 8, 0, ""},
      {"2: 0x10", 2, 16, 0, ""},
      {"2: -7", 2, -7, 0, ""},
      {"1: 0.000000", 1, 0, 0.0f, ""},
      {"1: 2.250000", 1, 0, 2.25f, ""},
      {"3: before\tafter", 3, 0, 0, "before"},
      {"3: with blanks  inside", 3, 0, 0, "with blanks  inside"},
      {"4: 5", 4, 0, 0, ""},
      {"2:5", 4, 0, 0, ""},
      {"plain text", 4, 0, 0, ""},
      {"", 4, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    WriteRaw("V", c.data);
    Node tree;
    ASSERT_TRUE(Load(tree)) << c.data;
    // GetOrCreate would itself add a missing entry with type 4, so the rows expecting 4 show that
    // no value was taken, not whether loading made an entry.
    const NodeValue& value = tree.GetOrCreate("V");
    EXPECT_EQ(c.type, value.GetType()) << c.data;
    EXPECT_EQ(c.intValue, value.GetInt()) << c.data;
    EXPECT_FLOAT_EQ(c.floatValue, value.GetFloat()) << c.data;
    EXPECT_EQ(c.stringValue, value.GetString()) << c.data;
  }
}

TEST_F(SettingsTree, FloatsKeepSixDecimals) {
  Node tree;
  // With six decimals this is written as "0.000000", so it loads as zero but is still a float.
  tree.GetOrCreate("Small") = NodeValue(0.0000001f);
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  Node loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(1u, loaded.GetOrCreate("Small").GetType());
  EXPECT_EQ(0.0f, loaded.GetOrCreate("Small").GetFloat());
}

TEST_F(SettingsTree, SubkeysNestAndAValueOfTheSameNameWins) {
  Node tree;
  tree.GetOrCreate("Monitor/Width") = NodeValue(800);
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  Node loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_TRUE(loaded.Exists("Monitor", 0));
  EXPECT_EQ(800, loaded.GetOrCreate("Monitor/Width").GetInt());

  // The key now has both a subkey Monitor, left by the save above, and a value Monitor. The loaded
  // entry has type 2, so the value takes the place of the sub-node.
  WriteRaw("Monitor", "2: 3");
  Node replaced;
  ASSERT_TRUE(Load(replaced));
  EXPECT_TRUE(replaced.Exists("Monitor", 2));
  EXPECT_EQ(3, replaced.GetOrCreate("Monitor").GetInt());
}

// Entries found only in the tree stay, those found only in the registry are added, and for a name
// in both the registry wins, even over a value already set. A missing key makes the load return
// false.
TEST_F(SettingsTree, LoadMerges) {
  WriteRaw("FromRegistry", "2: 5");
  WriteRaw("Both", "3: registry");
  Node tree;
  tree.GetOrCreate("OnlyInTree") = NodeValue(9);
  tree.GetOrCreate("Both") = NodeValue("tree");
  ASSERT_TRUE(Load(tree));
  EXPECT_EQ(9, tree.GetOrCreate("OnlyInTree").GetInt());
  EXPECT_EQ(5, tree.GetOrCreate("FromRegistry").GetInt());
  EXPECT_EQ("registry", tree.GetOrCreate("Both").GetString());
  Node missing;
  EXPECT_FALSE(missing.LoadFromRegistry(HKEY_LOCAL_MACHINE, "Software\\Test\\NoSuchKey"));
}

TEST_F(SettingsTree, OverlongNamesAndDataAreSkippedNotTruncated) {
  WriteRaw(std::string(2100, 'n').c_str(), "2: 1");
  // With its prefix this is 2103 bytes, over the 2048 that still load. The whole value is left
  // out, and the load as a whole still succeeds.
  WriteRaw("Long", "3: " + std::string(2100, 'd'));
  WriteRaw("Fits", "3: " + std::string(2045, 'f'));  // exactly 2048 bytes
  Node tree;
  ASSERT_TRUE(Load(tree));
  EXPECT_FALSE(tree.Exists(std::string(2100, 'n'), 2));
  EXPECT_FALSE(tree.Exists("Long", 3));
  EXPECT_EQ(std::string(2045, 'f'), tree.GetOrCreate("Fits").GetString());
}

TEST_F(SettingsTree, PathLookUp) {
  Node tree;
  tree.GetOrCreate("a/b");
  EXPECT_TRUE(tree.Exists("a", 0));
  EXPECT_TRUE(tree.Exists("a/b", 4));
  EXPECT_TRUE(tree.Exists("a/b/", 4)) << "a trailing '/' names the same entry";
  tree.GetOrCreate("a/b") = NodeValue(1);
  // A missing part of a path is created as a sub-node on the way, as "a" was above, but an entry
  // that exists and is no sub-node is not turned into one: going through it throws. Exists answers
  // false for such a path instead of throwing.
  EXPECT_THROW(tree.GetOrCreate("a/b/c"), Node::KeyNotFound);
  EXPECT_FALSE(tree.Exists("a/b/c", 4));

  Node other;
  other.GetOrCreate("a") = NodeValue(2);
  EXPECT_FALSE(other.Exists("a/b", 0));
  EXPECT_THROW(other.GetOrCreate("a/b"), Node::KeyNotFound);
  other.GetOrCreate("u");
  EXPECT_THROW(other.GetOrCreate("u/v"), Node::KeyNotFound) << "an unset entry is no sub-node";
}

TEST_F(SettingsTree, FallbackLeavesAnUnsetEntryThatIsNotSaved) {
  Node tree;
  tree.GetOrCreate("ModeWidth") = NodeValue(1024);
  NodeValue& width = tree.GetWithFallback("ModeWidth1", "ModeWidth");
  // Comparing addresses shows that the result is the fallback's own entry and not a copy, so
  // writing through it would change ModeWidth.
  EXPECT_EQ(&tree.GetOrCreate("ModeWidth"), &width);
  // The look-up leaves ModeWidth1 behind as an unset entry. It does not hide the fallback, and it
  // is not saved, as the end of the test checks.
  EXPECT_TRUE(tree.Exists("ModeWidth1", 4));
  tree.GetOrCreate("ModeWidth2") = NodeValue(640);
  EXPECT_EQ(640, tree.GetWithFallback("ModeWidth2", "ModeWidth").GetInt());

  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  std::string data;
  DWORD type = 0;
  EXPECT_FALSE(RawValue("ModeWidth1", data, type));
  EXPECT_TRUE(RawValue("ModeWidth", data, type));
}

TEST_F(SettingsTree, ValueAccessorsAndMove) {
  NodeValue text("abc");
  // Accessors do not convert: asking for another type than the one held gives 0, false or null.
  EXPECT_EQ(0, text.GetInt());
  EXPECT_FALSE(text.GetBool());
  EXPECT_EQ(nullptr, text.GetNode());
  NodeValue target(5);
  EXPECT_TRUE(target.GetBool());
  // Moving carries over both type and text, so target turns from integer to string, and the
  // source's text is left empty.
  target = std::move(text);
  EXPECT_EQ(3u, target.GetType());
  EXPECT_EQ("abc", target.GetString());
  EXPECT_EQ("", text.stringValue);
  EXPECT_FALSE(NodeValue(0).GetBool());
  EXPECT_EQ(0.0f, NodeValue(3).GetFloat());
}

TEST_F(SettingsTree, TextFileRoundTrip) {
  // The file lies under the simulated machine's root, with the path put in Windows form for the
  // tree's file calls.
  const std::string path = Platform::WindowsPath(Platform::MachineRoot()) + "\\settings.txt";
  Node tree;
  tree.GetOrCreate("a/x") = NodeValue(3);
  tree.GetOrCreate("b") = NodeValue(1.5f);
  tree.GetOrCreate("c") = NodeValue("some text");
  tree.SaveToFile(path.c_str());
  Node loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
  EXPECT_EQ(3, loaded.GetOrCreate("a/x").GetInt());
  EXPECT_FLOAT_EQ(1.5f, loaded.GetOrCreate("b").GetFloat());
  EXPECT_EQ("some text", loaded.GetOrCreate("c").GetString());
  // loaded already holds entries here; a file that cannot be opened is reported by the result.
  EXPECT_FALSE(loaded.LoadFromFile((path + ".missing").c_str()));
}

}  // namespace
