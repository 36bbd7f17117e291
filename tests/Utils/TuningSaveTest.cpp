/*
 * Checks that saving a tuning tree writes an exact text, rotates backups and gives the same tree
 * when loaded again. The fixture loads a fixed set of lines and reads most leaves through Get,
 * because Save marks unread leaves with #. Save works on a temporary file beside the target and
 * shifts older versions to .bak1 up to .bak5.
 */
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TuningControl.h"
#include "TuningTestSupport.h"

namespace {

// Unlike the others, Unbound.Leaf and Q are not read in SetUp.
const std::vector<std::string> kLines = {
    "#Unbound.Leaf 1.5", "V[] 1;2;3 0.01 <0, > (-3)", "I 4 10 (int)", "B 1 (bool)", "P 0.25 (-3)",
    "F 0.25 (-5)",       "N 1 {ONE = 1} {TWO = 2}",  "R 2 <, 3>",    "Q 1",        "%Unbound ",
    "%V[] ",             "(N)"};

// V's step 0.01 passes through a float and comes out as 0.0099999998. A step of 1 and the
// precision -5 are left out, and Q gains a # because nothing read it.
const char kSaved[] =
    "#Unbound.Leaf 1.5000000000\r\n"
    "V[] 1.0000000000; 2.0000000000; 3.0000000000 0.0099999998 <0.0000000000, > (-3)\r\n"
    "I 4.0000000000 10.0000000000 (int)\r\n"
    "B 1.0000000000 (bool)\r\n"
    "P 0.2500000000 (-3)\r\n"
    "F 0.2500000000\r\n"
    "N 1.0000000000 {ONE = 1.000000} {TWO = 2.000000}\r\n"
    "R 2.0000000000 <, 3.0000000000>\r\n"
    "#Q 1.0000000000\r\n"
    "%Unbound \r\n"
    "%V[] \r\n"
    "(N) \r\n";

class TuningSave : public testing::Test {
protected:
  void SetUp() override {
    folder = TestSupport::MakeScratchFolder("tuning-save");
    // Save takes a Windows path, while Read and Exists use the host path of the same folder.
    file = Platform::WindowsPath(folder) + "\\values.txt";
    TuningTest::Load(tuning, kLines);
    for (const char* name : {"V", "I", "B", "P", "F", "N", "R"}) tuning.Get(name, 0.0f);
  }
  std::string Read(const std::string& name = "values.txt") { return TestSupport::ReadFile(folder + "/" + name); }
  bool Exists(const std::string& name) { return std::filesystem::exists(folder + "/" + name); }

  std::string folder, file;
  TuningControl tuning;
};

TEST_F(TuningSave, WritesDefinitionsExpandedNodesAndCursor) {
  tuning.Save(file);
  EXPECT_EQ(Read(), kSaved);
  EXPECT_FALSE(Exists("values.txt.tmp"));
  EXPECT_FALSE(Exists("values.txt.bak1"));
}

TEST_F(TuningSave, WritesCurrentValuesAndReadLeavesWithoutTheMark) {
  *tuning.Get("Q", 0.0f) = 0.5f;
  tuning.Save(file);
  const std::string saved = Read();
  // The leading line break in the search text makes sure that a line starting with #Q cannot
  // match.
  EXPECT_NE(saved.find("\r\nQ 0.5000000000\r\n"), std::string::npos) << saved;
}

TEST_F(TuningSave, SixSavesKeepFiveBackups) {
  TestSupport::WriteFile(folder + "/values.txt", "original");
  std::vector<std::string> saves;
  for (int i = 1; i <= 6; ++i) {
    *tuning.Get("I", 0.0f) = static_cast<float>(i);
    tuning.Save(file);
    saves.push_back(Read());
  }
  EXPECT_EQ(Read(), saves[5]);
  // saves[5] is the current file, so .bak1 holds saves[4] and .bak5 holds saves[0]. The original
  // text has been pushed out by the sixth save.
  for (int backup = 1; backup <= 5; ++backup)
    EXPECT_EQ(Read("values.txt.bak" + std::to_string(backup)), saves[5 - backup]) << backup;
  EXPECT_FALSE(Exists("values.txt.bak6"));
  EXPECT_FALSE(Exists("values.txt.tmp"));
}

TEST_F(TuningSave, NothingChangesWhenTheTemporaryFileCannotBeMade) {
  TestSupport::WriteFile(folder + "/values.txt", "original");
  // A folder of that name keeps the temporary file from being opened. Save must find this out
  // before it touches the target or the backups.
  std::filesystem::create_directories(folder + "/values.txt.tmp");
  tuning.Save(file);
  EXPECT_EQ(Read(), "original");
  EXPECT_FALSE(Exists("values.txt.bak1"));
}

TEST_F(TuningSave, SavedTextLoadsIntoTheSameTree) {
  tuning.Save(file);
  const std::string saved = Read();

  TuningControl loaded;
  std::vector<std::string> lines;
  // Relies on every line ending in a newline, as Save writes them; the carriage return stays on
  // the line.
  for (size_t start = 0; start < saved.size();) {
    const size_t end = saved.find('\n', start);
    lines.push_back(saved.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_TRUE(TuningTest::Load(loaded, lines));
  // The unmarked leaves are read again, otherwise the second save would put a # before them. The
  // name ends at the first bracket or blank, so "V[] 1" gives V.
  for (const std::string& line : lines)
    if (line[0] != '#' && line[0] != '%' && line[0] != '(') loaded.Get(line.substr(0, line.find_first_of("[ ")), 0.0f);
  loaded.Save(Platform::WindowsPath(folder) + "\\again.txt");
  EXPECT_EQ(Read("again.txt"), saved);
}

TEST_F(TuningSave, EveryStepSurvivesSaveAndLoad) {
  // Steps 1e-10 to 1e10 (the built-in file uses 0.01, 1 and 10), written
  // through a float as Save writes them, read back as the same power of ten.
  for (int exponent = -10; exponent <= 10; ++exponent) {
    SCOPED_TRACE(exponent);
    TuningControl saved;
    ASSERT_TRUE(TuningTest::Load(saved, {"S 1"}));
    saved.Get("S", 0.0f);
    saved.FindOrCreateLeaf("S")->m_Description.m_StepExponent = exponent;
    saved.Save(file);
    // Only the first line, the definition of S, is loaded back. At exponent -10 the step is
    // 0.0000000001, the smallest that ten decimals can show.
    const std::string text = Read();
    TuningControl loaded;
    ASSERT_TRUE(TuningTest::Load(loaded, {text.substr(0, text.find('\r'))})) << text;
    EXPECT_EQ(loaded.FindOrCreateLeaf("S")->m_Description.m_StepExponent, exponent) << text;
  }
}

}  // namespace
