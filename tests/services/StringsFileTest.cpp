// The strings-file reader.
#include "StringsFile.h"

#include "Log.h"
#include "Storage.h"

#include <gtest/gtest.h>

#include <platform/paths.h>

#include "TestSupport.h"

namespace {

class StringsFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = TestSupport::MakeScratchFolder("strings");
    storage_ = new Storage::CDiskStorage;
    storage_->SetRoot(Platform::WindowsPath(folder_).c_str());
    Storage::GetMainStorage()->AddStorage(storage_, true);
  }
  static void TearDownTestSuite() {
    Storage::GetMainStorage()->RemoveStorage(storage_);
    delete storage_;
  }
  static std::vector<std::string> Read(const std::string& bytes) {
    TestSupport::WriteFile(folder_ + "/list.txt", bytes);
    std::vector<std::string> list = {"old"};
    ReadStringsFile("list.txt", list);
    return list;
  }

  static std::string folder_;
  static Storage::CDiskStorage* storage_;
};

std::string StringsFile::folder_;
Storage::CDiskStorage* StringsFile::storage_;

TEST_F(StringsFile, SplitsAtEveryCarriageReturnAndLineFeed) {
  using List = std::vector<std::string>;
  EXPECT_EQ((List{"a", "", "b"}), Read("a\r\nb"));
  EXPECT_EQ((List{"a", ""}), Read("a\n"));
  EXPECT_EQ((List{"one line"}), Read("one line"));
  EXPECT_EQ((List{"", "", "x", ""}), Read("\r\rx\n"));
  EXPECT_EQ((List{" # kept \xD0\x96 "}), Read(" # kept \xD0\x96 ")) << "bytes pass unchanged";
}

TEST_F(StringsFile, MissingOrEmptyFileIsLoggedAndLeavesTheList) {
  for (const char* name : {"missing.txt", "empty.txt"}) {
    TestSupport::WriteFile(folder_ + "/empty.txt", "");
    const size_t logged = MainLog->GetText().size();
    std::vector<std::string> list = {"kept"};
    ReadStringsFile(name, list);
    EXPECT_EQ(std::vector<std::string>{"kept"}, list);
    EXPECT_NE(std::string::npos, MainLog->GetText().find(std::string("Error: Failed to open strings file name \"") +
                                                         name + "\".\n", logged));
  }
}

}  // namespace
