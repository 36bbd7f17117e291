// The strings-file reader.
#include "StringsFile.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScratchStorage.h"
#include "TestSupport.h"

namespace {

// Feeds byte strings to ReadStringsFile through files in a scratch folder and compares the
// resulting lists. The folder is shared by the suite: it is made before the first test and removed
// after the last, so each test writes the files it reads. The reader gets only a bare file name
// and finds it in that folder.
class StringsFile : public testing::Test {
 protected:
  static void SetUpTestSuite() { storage_ = std::make_unique<TestSupport::ScratchStorage>("strings"); }
  static void TearDownTestSuite() { storage_.reset(); }
  // The list starts with "old", so the expected results also show that reading replaces the
  // contents and does not append.
  static std::vector<std::string> Read(const std::string& bytes) {
    TestSupport::WriteFile(storage_->Folder() + "/list.txt", bytes);
    std::vector<std::string> list = {"old"};
    ReadStringsFile("list.txt", list);
    return list;
  }

  static std::unique_ptr<TestSupport::ScratchStorage> storage_;
};

std::unique_ptr<TestSupport::ScratchStorage> StringsFile::storage_;

TEST_F(StringsFile, SplitsAtEveryCarriageReturnAndLineFeed) {
  using List = std::vector<std::string>;
  // Each of the two characters ends a line, so "\r\n" leaves an empty line between "a" and "b".
  EXPECT_EQ((List{"a", "", "b"}), Read("a\r\nb"));
  EXPECT_EQ((List{"a", ""}), Read("a\n"));
  EXPECT_EQ((List{"one line"}), Read("one line"));
  // Three separators always give four entries, empty ones included.
  EXPECT_EQ((List{"", "", "x", ""}), Read("\r\rx\n"));
  EXPECT_EQ((List{" # kept \xD0\x96 "}), Read(" # kept \xD0\x96 ")) << "bytes pass unchanged";
}

TEST_F(StringsFile, MissingOrEmptyFileIsLoggedAndLeavesTheList) {
  for (const char* name : {"missing.txt", "empty.txt"}) {
    TestSupport::WriteFile(storage_->Folder() + "/empty.txt", "");
    // Searching from the earlier end of the log makes each pass find its own message and not one
    // logged before.
    const size_t logged = MainLog->GetText().size();
    std::vector<std::string> list = {"kept"};
    ReadStringsFile(name, list);
    EXPECT_EQ(std::vector<std::string>{"kept"}, list);
    EXPECT_NE(std::string::npos, MainLog->GetText().find(std::string("Error: Failed to open strings file name \"") +
                                                         name + "\".\n", logged));
  }
}

}  // namespace
