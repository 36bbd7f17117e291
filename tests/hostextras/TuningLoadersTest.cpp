/*
 * Checks how tuning parameters get from text into a TuningControl, and how links on them are
 * removed. Most tests write a small file into a scratch program folder, load it by bare name, then
 * look at the result, the log and the names that now exist. The loaders differ in what they do at
 * a bad line and when the file is missing, and the tests set those differences side by side. The
 * last test counts callbacks to see which links survive a removal.
 */
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <string>
#include <vector>

#include "ScratchStorage.h"
#include "Storage.h"
#include "TestSupport.h"
#include "TuningControl.h"
#include "TuningTestSupport.h"

namespace {

using TuningTest::ClearLog;
using TuningTest::LoggedText;

class TuningLoaders : public ::testing::Test {
 protected:
  // The program folder must be set before a test loads anything, since bare names are looked up
  // there. The log is shared between tests, so it is emptied too.
  void SetUp() override {
    program_ = TestSupport::MakeScratchFolder("program");
    Platform::SetProgramFolder(Platform::WindowsPath(program_));
    ClearLog();
  }
  // The program folder setting outlives the fixture, so it is replaced here to keep later tests
  // off this scratch folder.
  void TearDown() override { Platform::SetProgramFolder(""); }

  // A file beside the program.
  void Write(const std::string& name, const std::string& text) { TestSupport::WriteFile(program_ + "/" + name, text); }

  static bool Has(TuningControl& tuning, const std::string& name) { return tuning.Exists(name); }

  std::string program_;
  TuningControl tuning_;
};

// The valid fourth line shows whether reading went on past the bad third one, and the last line,
// in brackets, places the cursor.
const char kThirdLineBad[] = "A.One 1\r\nA.Two 2\r\n@@ bad\r\nA.Four 4\r\n(A.Four)\r\n";

TEST_F(TuningLoaders, LoadFileReportsEveryBadLineAndGoesOn) {
  Write("t.txt", kThirdLineBad);
  EXPECT_FALSE(tuning_.LoadFile("t.txt", 2));
  const std::string log = LoggedText();
  EXPECT_NE(std::string::npos, log.find("ошибка описания параметра в строке 3 '@@ bad")) << log;
  // The first and last matches coincide, so the error was logged once.
  EXPECT_EQ(log.find("ошибка"), log.rfind("ошибка"));
  EXPECT_TRUE(Has(tuning_, "A.One"));
  EXPECT_TRUE(Has(tuning_, "A.Four"));
  // The root ends up expanded even though the load returned false.
  EXPECT_TRUE(tuning_.GetRoot().IsExpanded());
  EXPECT_EQ("A.Four", tuning_.GetCursor().m_Path);
}

TEST_F(TuningLoaders, LoadFileOrResourceStopsParsingAtTheFirstBadLine) {
  Write("t.txt", kThirdLineBad);
  EXPECT_FALSE(tuning_.LoadFileOrResource("t.txt", 201, 2));
  EXPECT_TRUE(Has(tuning_, "A.One"));
  EXPECT_TRUE(Has(tuning_, "A.Two"));
  EXPECT_FALSE(Has(tuning_, "A.Four"));
  // A file that exists but has a bad line does not fall back to the resource; 201 would have
  // brought in Res names.
  EXPECT_FALSE(Has(tuning_, "Res.A"));
}

TEST_F(TuningLoaders, MissingFile) {
  EXPECT_FALSE(tuning_.LoadFile("x.txt", 2));
  EXPECT_NE(std::string::npos, LoggedText().find("ERROR: File 'x.txt' not found\n"));
  EXPECT_TRUE(tuning_.GetRoot().IsExpanded());
  // No file and no resource: nothing loaded, nothing said, true.
  ClearLog();
  EXPECT_TRUE(tuning_.LoadFileOrResource("x.txt", 999, 2));
  EXPECT_TRUE(tuning_.GetRoot().m_Leaves.empty() && tuning_.GetRoot().m_Branches.empty());
  EXPECT_EQ("", LoggedText());
}

TEST_F(TuningLoaders, ResourceWhenTheFileIsMissing) {
  EXPECT_TRUE(tuning_.LoadFileOrResource("x.txt", 201, 2));
  // The default is 0, so reading 2 shows that the value came from the resource.
  EXPECT_EQ(2.0f, *tuning_.Get("Res.B", 0.0f));
  // A line of 1023 characters ends the reading; the result stays.
  EXPECT_TRUE(tuning_.LoadFileOrResource("x.txt", 202, 2));
  EXPECT_TRUE(Has(tuning_, "Long.A"));
  EXPECT_FALSE(Has(tuning_, "Long.B"));
  EXPECT_FALSE(Has(tuning_, "Long.C"));
}

TEST_F(TuningLoaders, FileInTheWorkingFolderIsNotRead) {
  const std::string work = TestSupport::MakeScratchFolder("work");
  TestSupport::WriteFile(work + "/w.txt", "W.A 1\n");
  Platform::SetCurrentFolder(Platform::FullWindowsPath(Platform::WindowsPath(work)));
  EXPECT_FALSE(tuning_.LoadFile("w.txt", 2));
  // True here means there was nothing to load, so the check for W.A is what proves the working
  // folder was ignored.
  EXPECT_TRUE(tuning_.LoadFileOrResource("w.txt", 999, 2));
  EXPECT_FALSE(Has(tuning_, "W.A"));
}

TEST_F(TuningLoaders, ModesOfUnboundLines) {
  Write("m.txt", "#M.Marked 1\nM.Plain 2\n");
  struct Case {
    int mode;
    bool added;
    bool unbound;
  };
  // The mode decides about lines marked with '#': 0 skips them, 1 adds them as ordinary leaves, 2
  // adds them as unbound. Plain lines load in all three.
  for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
    // A new control for each mode, so that a leaf added under one is not found under the next.
    TuningControl tuning;
    EXPECT_TRUE(tuning.LoadFile("m.txt", c.mode));
    EXPECT_TRUE(tuning.Exists("M.Plain")) << c.mode;
    EXPECT_EQ(c.added, tuning.Exists("M.Marked")) << c.mode;
    if (c.added) {
      EXPECT_EQ(c.unbound, tuning.FindOrCreateLeaf("M.Marked")->IsUnbound()) << c.mode;
    }
  }
}

TEST_F(TuningLoaders, StringsFileWithWindowsLineEnds) {
  TestSupport::ScratchStorage storage("strings");
  TestSupport::WriteFile(storage.Folder() + "/s.txt", "S.A 1\r\nS.B 2\r\n");
  // The name is looked up in the storage folder, not in the program folder.
  EXPECT_TRUE(tuning_.LoadStringsFile("s.txt", 2));
  EXPECT_TRUE(Has(tuning_, "S.B"));
  TestSupport::WriteFile(storage.Folder() + "/bad.txt", "S.C 1\r\n@@\r\nS.D 2\r\n");
  // Reading stops at the bad second line: S.C stays loaded and S.D is not reached.
  EXPECT_FALSE(tuning_.LoadStringsFile("bad.txt", 2));
  EXPECT_TRUE(Has(tuning_, "S.C"));
  EXPECT_FALSE(Has(tuning_, "S.D"));
  // A missing strings file counts as success, unlike in LoadFile.
  EXPECT_TRUE(tuning_.LoadStringsFile("absent.txt", 2));
}

TEST_F(TuningLoaders, RemoveLinksByWholeName) {
  // The index is the number of names in a link, so calls[0] stays 0.
  int calls[6] = {};
  tuning_.AddParameterLink("Boat.A", [&](float) { ++calls[1]; });
  tuning_.AddParameterLink("Boat.A", "Car.B", [&](float, float) { ++calls[2]; });
  tuning_.AddParameterLink("Boat.A", "Boat.B", "Boat.C", [&](float, float, float) { ++calls[3]; });
  tuning_.AddParameterLink("Boat.A", "Boat.B", "Boat.C", "Boat.D", [&](float, float, float, float) { ++calls[4]; });
  tuning_.AddParameterLink("Boat.A", "Boat.B", "Boat.C", "Boat.D", "Boat.E",
                           [&](float, float, float, float, float) { ++calls[5]; });
  *tuning_.Get("Boat.A", 0.0f) = 3.0f;

  tuning_.RemoveLinks("Boat");  // part of a name: nothing goes
  // Zeroed after the removal, so that calls made while links were added or values set are not
  // counted.
  for (int& count : calls) count = 0;
  tuning_.OnValueChanged("Boat.A", 3.0f);
  EXPECT_EQ((std::vector<int>{0, 1, 1, 1, 1, 1}), std::vector<int>(calls, calls + 6));

  // The pattern has to match a whole name, which "Boat" alone did not. Of the links filed under
  // Boat.A, the five-name one is expected to go on firing.
  tuning_.RemoveLinks("Boat\\..*");
  for (int& count : calls) count = 0;
  tuning_.OnValueChanged("Boat.A", 3.0f);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 1}), std::vector<int>(calls, calls + 6));
  // The two-name link stays filed under the other name.
  tuning_.OnValueChanged("Car.B", 1.0f);
  // Car.B does not match the pattern, so a change to it still reaches the two-name callback.
  EXPECT_EQ(1, calls[2]);
  // Removing links leaves the parameters and their values in place.
  EXPECT_EQ(3.0f, *tuning_.Get("Boat.A", 0.0f));
  EXPECT_TRUE(Has(tuning_, "Boat.E"));
}

}  // namespace
