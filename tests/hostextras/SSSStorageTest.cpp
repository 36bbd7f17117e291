/*
 * Checks how a container file is parsed into keyed entries and how its items are opened, searched
 * and closed. Tests build the bytes in memory, write them into a scratch folder and load a storage
 * over them through a counting parent storage. Keys join an item's name with a word for its type,
 * and both Open and Find work on those keys. The fixture owns the parent, so the parent is still
 * there when a test's local storage gives its container back. Malformed files are built by hand or
 * by damaging a good one.
 */
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <memory>
#include <string>
#include <vector>

#include "SSSContainer.h"
#include "SSSFileStorage.h"
#include "Storage.h"
#include "TestSupport.h"

namespace {

using SSSContainer::Item;

// A disk storage over a scratch folder that counts the files given back.
class CountingStorage : public Storage::CDiskStorage {
 public:
  // Counts the call before forwarding it, so the base class still handles the file as usual.
  void Close(Storage::IStorageFile* file) override {
    ++closed;
    CDiskStorage::Close(file);
  }
  int closed = 0;
};

class SSSStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TestSupport::MakeScratchFolder("sss");
    parent_.SetRoot(Platform::WindowsPath(folder_).c_str());
  }

  // Writes the bytes as "town.sss" and loads a storage over them.
  std::unique_ptr<Storage::CSSSFileStorage> Load(const std::string& bytes) {
    TestSupport::WriteFile(folder_ + "/town.sss", bytes);
    std::unique_ptr<Storage::CSSSFileStorage> storage(new Storage::CSSSFileStorage);
    // A non-fatal check, because gtest's fatal assertions cannot be used in a function that
    // returns a value. The storage is returned even when loading fails.
    EXPECT_TRUE(storage->Load(&parent_, "town.sss"));
    return storage;
  }

  // Asks for the whole size from the current position, so it expects a file that has not been read
  // or moved yet.
  static std::string ReadAll(Storage::IStorageFile* file) {
    std::string data(file->GetSize(), '\0');
    EXPECT_EQ(data.size(), file->Read(&data[0], file->GetSize()));
    return data;
  }

  // Returns the keys in the order Find delivers them, which lets tests check ordering as well as
  // content.
  static std::vector<std::string> Keys(Storage::CSSSFileStorage& storage, const char* pattern) {
    std::vector<std::string> keys;
    storage.Find(pattern, &keys);
    return keys;
  }

  std::string folder_;
  CountingStorage parent_;
};

TEST_F(SSSStorage, EmptyTableLoadsAndFindsNothing) {
  auto storage = Load(SSSContainer::Build({}));
  EXPECT_TRUE(storage->GetTable().empty());
  EXPECT_FALSE(storage->Find(".*", nullptr));
  EXPECT_EQ(nullptr, storage->Open(""));
}

TEST_F(SSSStorage, MissingContainerLoadsNothing) {
  // Built directly, because the fixture's Load writes the file first and expects success.
  Storage::CSSSFileStorage storage;
  EXPECT_FALSE(storage.Load(&parent_, "absent.sss"));
  EXPECT_EQ(nullptr, storage.Open("Tower01+object"));
  EXPECT_FALSE(storage.Find(".*", nullptr));
}

TEST_F(SSSStorage, KindWordsOnlyForExactCodes) {
  // Five exact codes add a word to the key: GO, C, L, M and Env. The case variants "go" and "Go"
  // and the longer "GOX" are not recognised, so those items keep their bare names as keys.
  auto storage = Load(SSSContainer::Build({{"Tower01", "GO", "tower"},
                                           {"a", "go", "1"},
                                           {"b", "Go", "2"},
                                           {"c", "GOX", "3"},
                                           {"Cam", "C", "camera"},
                                           {"Sun", "L", "light"},
                                           {"Brick", "M", "material"},
                                           {"Sky", "Env", "environment"}}));
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a", "1"},          {"b", "2"},          {"c", "3"},       {"Tower01+object", "tower"},
      {"Cam+camera", "camera"}, {"Sun+light", "light"}, {"Brick+material", "material"},
      {"Sky+environment", "environment"}};
  for (const auto& item : cases) {
    Storage::IStorageFile* file = storage->Open(item.first);
    ASSERT_NE(nullptr, file) << item.first;
    EXPECT_EQ(item.second, ReadAll(file)) << item.first;
    storage->Close(file);
  }
  // A recognised type makes the bare name unusable, and an unrecognised one never gains a suffix.
  EXPECT_EQ(nullptr, storage->Open("Tower01"));
  EXPECT_EQ(nullptr, storage->Open("a+object"));
}

TEST_F(SSSStorage, LaterDuplicateWins) {
  // Both items give the key "Tower01+object". The differing aux values, 7 and 9, show that the
  // whole entry is replaced, not just its data.
  std::string file = SSSContainer::Build({{"Tower01", "GO", "first", 7}, {"Tower01", "GO", "second", 9}});
  auto storage = Load(file);
  ASSERT_EQ(1u, storage->GetTable().size());
  const Storage::CSSSFileStorage::CEntry& entry = storage->GetTable().at("Tower01+object");
  EXPECT_EQ(9u, entry.aux);
  Storage::IStorageFile* item = storage->Open("Tower01+object");
  ASSERT_NE(nullptr, item);
  EXPECT_EQ("second", ReadAll(item));
  storage->Close(item);
}

TEST_F(SSSStorage, FindMatchesWholeKeysInKeyOrderAnyCase) {
  auto storage = Load(SSSContainer::Build(
      {{"Zeta", "C", "z"}, {"Alpha", "C", "a"}, {"Tower01", "GO", "t"}, {"Mid", "C", "m"}}));
  // The items were written as Zeta, Alpha, Tower01, Mid, so this order comes from the keys and not
  // from the table.
  EXPECT_EQ((std::vector<std::string>{"Alpha+camera", "Mid+camera", "Zeta+camera"}), Keys(*storage, ".*\\+camera"));
  EXPECT_TRUE(storage->Find(".*\\+camera", nullptr));
  // The pattern would match inside a key, but Find needs it to cover the key from start to end.
  EXPECT_FALSE(storage->Find("\\+camera", nullptr));
  EXPECT_TRUE(Keys(*storage, "camera").empty());
  // Open is exact, Find ignores case.
  EXPECT_EQ(nullptr, storage->Open("tower01+object"));
  EXPECT_EQ(std::vector<std::string>{"Tower01+object"}, Keys(*storage, "tower01\\+object"));
  // A pattern that does not compile finds nothing.
  EXPECT_FALSE(storage->Find("(", nullptr));
  EXPECT_EQ(0, storage->GetModificationTime("Zeta+camera"));
  EXPECT_EQ(0, storage->GetModificationTime("absent"));
}

TEST_F(SSSStorage, ItemsAreIndependentCopies) {
  auto storage = Load(SSSContainer::Build({{"Tower01", "GO", "abcdef"}}));
  Storage::IStorageFile* first = storage->Open("Tower01+object");
  Storage::IStorageFile* second = storage->Open("Tower01+object");
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Map's argument is not an offset: the pointer refers to the current position, here the first
  // byte, and mapping does not move that position.
  EXPECT_EQ('a', *static_cast<const char*>(first->Map(5)));
  EXPECT_EQ(0u, first->Tell());
  char buffer[4] = {};
  EXPECT_EQ(3u, first->Read(buffer, 3));
  EXPECT_EQ("abc", std::string(buffer, 3));
  EXPECT_EQ(3u, first->Tell());
  // After three bytes are read the position is 3, so the mapping starts at 'd' even though 100 is
  // larger than the item.
  EXPECT_EQ('d', *static_cast<const char*>(first->Map(100)));
  // The second file still starts at the beginning, which shows that the two do not share a
  // position.
  EXPECT_EQ(2u, second->Read(buffer, 2));
  EXPECT_EQ("ab", std::string(buffer, 2));
  // Reads and seeks stop at the item's end.
  first->Seek(100);
  EXPECT_EQ(6u, first->Tell());
  EXPECT_EQ(0u, first->Read(buffer, 4));
  first->Seek(4);
  EXPECT_EQ(2u, first->Read(buffer, 4));
  EXPECT_EQ("ef", std::string(buffer, 2));
  storage->Close(first);
  // Files outlive the storage.
  storage.reset();
  // The position left by the earlier two-byte read survives the storage, and so does the data.
  EXPECT_EQ(2u, second->Tell());
  EXPECT_EQ(4u, second->Read(buffer, 4));
  EXPECT_EQ("cdef", std::string(buffer, 4));
  // No storage is left to close it through, so the test deletes the file itself.
  delete second;
}

TEST_F(SSSStorage, DestructorGivesTheContainerBack) {
  auto storage = Load(SSSContainer::Build({{"Tower01", "GO", "t"}}));
  Storage::IStorageFile* item = storage->Open("Tower01+object");
  storage->Close(item);
  storage->Close(nullptr);
  // Closing an item, or null, does not reach the parent. The parent only sees the container file,
  // which is held until the storage is destroyed.
  EXPECT_EQ(0, parent_.closed);
  storage.reset();
  EXPECT_EQ(1, parent_.closed);
}

TEST_F(SSSStorage, TableStopsAtFirstEntryThatDoesNotFit) {
  // Two good entries, then one whose name runs past the table.
  std::string table;
  // The table announces three entries although only two can be read.
  SSSContainer::PutU16(table, 3);
  // One block, a length of 1 and then "x". The explicit count of 4 keeps the zero bytes, which
  // would otherwise end the string.
  const std::string blocks = std::string("\x01\0\0\0", 4) + "x";
  table += SSSContainer::Entry("A", "C", 0, 0);
  table += SSSContainer::Entry("B", "C", 0, 0);
  std::string broken = SSSContainer::Entry("Overlong", "C", 0, 0);
  SSSContainer::PutU16(table, 200);
  // Skips the real length field and keeps "Overl", so the announced 200 bytes of name have only
  // five behind them.
  table += broken.substr(2, 5);
  std::string file;
  SSSContainer::PutU32(file, static_cast<uint32_t>(table.size()));
  // The table is 2 + 14 + 14 + 2 + 5 = 37 bytes, which puts the block at 41. The offset is only
  // known once the table is complete, so the entries were written with 0 and are patched below.
  const uint32_t blockOffset = 4 + static_cast<uint32_t>(table.size());
  // Point both good entries at the block behind the table.
  table.replace(2 + 2 + 1 + 2 + 1, 4, std::string(reinterpret_cast<const char*>(&blockOffset), 4));
  // The second offset field starts at 2 + 14 + 6 = 22. The replacement has the same length, so the
  // table size already written stays right.
  table.replace(2 + 14 + 2 + 1 + 2 + 1, 4, std::string(reinterpret_cast<const char*>(&blockOffset), 4));
  file += table + blocks;
  auto storage = Load(file);
  EXPECT_EQ((std::vector<std::string>{"A+camera", "B+camera"}), Keys(*storage, ".*"));
  Storage::IStorageFile* item = storage->Open("B+camera");
  ASSERT_NE(nullptr, item);
  EXPECT_EQ("x", ReadAll(item));
  storage->Close(item);
}

TEST_F(SSSStorage, BadSizesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    // Number of entries expected to survive loading, even if their data cannot be opened.
    size_t keys;
  };
  std::string beyond;
  // Claims a table of 1000 bytes in a file that holds 20 in total.
  SSSContainer::PutU32(beyond, 1000);
  SSSContainer::PutU16(beyond, 1);
  beyond += SSSContainer::Entry("A", "C", 0, 0);
  std::string truncated = SSSContainer::Build({{"A", "C", "abc"}});
  truncated.resize(truncated.size() - 1);  // the block's length runs past the end
  std::string farOffset = SSSContainer::Build({{"A", "C", "abc"}});
  // The offset field covers bytes 12 to 15, so this turns 20 (0x14) into 0x7f000014, far behind
  // the end of the file.
  farOffset[4 + 2 + 2 + 1 + 2 + 1 + 3] = '\x7f';  // offset's high byte
  const std::vector<Case> cases = {
      {"table beyond the file", beyond, 0},
      {"short file", std::string("\x02\0", 2), 0},
      {"block past the end", truncated, 1},
      {"offset past the end", farOffset, 1},
  };
  for (const Case& c : cases) {
    TestSupport::WriteFile(folder_ + "/bad.sss", c.bytes);
    Storage::CSSSFileStorage storage;
    // Loading succeeds for all four cases. A bad table leaves no keys, while a bad block keeps its
    // key and is refused only when opened.
    EXPECT_TRUE(storage.Load(&parent_, "bad.sss")) << c.what;
    EXPECT_EQ(c.keys, storage.GetTable().size()) << c.what;
    EXPECT_EQ(nullptr, storage.Open("A+camera")) << c.what;
  }
}

}  // namespace
