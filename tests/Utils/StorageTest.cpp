/*
 * Exercises the storages that serve files by name from a disk folder, from the program's
 * resources, and from a list of further storages asked in turn. The fixture installs a small
 * resource table and writes a scratch data folder with some of the same names, so the bytes read
 * back show which storage answered. A counting storage stands in where the tests must see how
 * often files are opened and closed. The parameterised tests run one set of checks on a disk file
 * and a resource file with equal contents. Files go back to the storage they were opened from.
 */
#include "Storage.h"

#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/resources.h>
#include <platform/testing.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using Storage::IStorageFile;

const unsigned char kFont[] = "font bytes";
const unsigned char kShared[] = "from the resources";
const unsigned char kNumbered[] = "numbered";
const unsigned char kIcon[] = "icon";
const unsigned char kReadme[] = "0123456789";

// The end pointer stops before the literal's closing zero, so kReadme gives ten bytes, not eleven.
#define RES(bytes) bytes, bytes + sizeof(bytes) - 1
// The table is handed over without a count, so the all-null row marks its end. The row with 199
// has a number in place of a name, which the tests then look up as the text "199".
const PlatformResourceEntry kResources[] = {
    {10, nullptr, 0, "NEWFONT.FNT", RES(kFont)},
    {10, nullptr, 0, "SHARED.TXT", RES(kShared)},
    {10, nullptr, 199, nullptr, RES(kNumbered)},
    {3, nullptr, 0, "APPICON", RES(kIcon)},
    {10, nullptr, 0, "README.TXT", RES(kReadme)},
    {0, nullptr, 0, nullptr, nullptr, nullptr},
};
#undef RES

std::string WindowsPath(const std::string& path) { return Platform::WindowsPath(path); }

// Reads from the current position, so it expects a freshly opened file.
std::string ReadAll(IStorageFile* file) {
  std::string bytes(file->GetSize(), '\0');
  file->Read(bytes.data(), file->GetSize());
  return bytes;
}

// Counts the files it opens and closes; serves every name.
class CountingStorage : public Storage::IStorage {
public:
  class File : public Storage::CResourceFile {
  public:
    // The size of ten leaves out the closing zero of kReadme.
    File() : CResourceFile(kReadme, 10, nullptr) {}
  };
  IStorageFile* Open(const char*) override {
    ++opened;
    return new File;
  }
  // Deletes what Open allocated, so a file may be closed only once, and only through the storage
  // that opened it.
  void Close(IStorageFile* file) override {
    ++closed;
    delete file;
  }
  bool Find(const char*, std::vector<std::string>*) override { return false; }
  long long GetModificationTime(const char*) override { return time; }
  int opened = 0;
  int closed = 0;
  long long time = 0;
};

class StorageTest : public testing::Test {
protected:
  void SetUp() override {
    Platform::SetResourceTable(kResources);
    folder = TestSupport::MakeScratchFolder("storage");
    data = folder + "/data";
    TestSupport::WriteFile(data + "/shared.txt", "from the data folder");
    TestSupport::WriteFile(data + "/Notes.TXT", "notes");
    TestSupport::WriteFile(data + "/sub/inner.bin", "abcdefgh");
    TestSupport::WriteFile(folder + "/outside.txt", "outside");
    disk.SetRoot(WindowsPath(data).c_str());
  }
  // The table is set for the whole process, so it is taken away again before the next test.
  void TearDown() override { Platform::SetResourceTable(nullptr); }

  std::string folder, data;
  Storage::CDiskStorage disk;
};

TEST_F(StorageTest, DataFolderAtFrontOverridesResources) {
  Storage::CMainStorage main;
  IStorageFile* file = main.Open("shared.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "from the resources");
  main.Close(file);

  // With true the folder goes ahead of the resources, so the same name now gives the file's text.
  main.AddStorage(&disk, true);
  file = main.Open("Shared.TXT");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "from the data folder");
  main.Close(file);
  main.RemoveStorage(&disk);
}

TEST_F(StorageTest, ResourceNamesMatchWithoutRegardToCase) {
  Storage::CResourceStorage resources;
  IStorageFile* file = resources.Open("NewFont.fnt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "font bytes");
  resources.Close(file);
  EXPECT_EQ(resources.Open("APPICON"), nullptr);  // not a data resource
}

TEST_F(StorageTest, IntegerIdIsFoundAsDecimalTextButNotOpened) {
  Storage::CResourceStorage resources;
  std::vector<std::string> names;
  EXPECT_TRUE(resources.Find(".*", &names));
  for (const char* name : {"NEWFONT.FNT", "SHARED.TXT", "199", "APPICON", "README.TXT"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(names.size(), 5u);
  EXPECT_TRUE(resources.Find("199", nullptr));
  EXPECT_EQ(resources.Open("199"), nullptr);
  EXPECT_FALSE(resources.Find("nothing", nullptr));

  // The main storage asks its later storages for that name.
  CountingStorage later;
  Storage::CMainStorage main;
  main.AddStorage(&later, false);
  IStorageFile* file = main.Open("199");
  EXPECT_EQ(later.opened, 1);
  main.Close(file);
  EXPECT_EQ(later.closed, 1);
}

TEST_F(StorageTest, MetaFindListsFrontFolderFirstThenResourceNames) {
  Storage::CMainStorage main;
  main.AddStorage(&disk, true);
  std::vector<std::string> names;
  EXPECT_TRUE(main.Find(".*\\.txt", &names));
  // Duplicates are kept: shared.txt is reported by the folder and again by the resources, which
  // makes 2 + 2 names. The order inside the folder is not relied on, so that part is sorted before
  // it is compared.
  ASSERT_EQ(names.size(), 4u);
  std::vector<std::string> fromDisk(names.begin(), names.begin() + 2);
  std::sort(fromDisk.begin(), fromDisk.end());
  EXPECT_EQ(fromDisk, (std::vector<std::string>{"Notes.TXT", "shared.txt"}));
  EXPECT_EQ(names[2] == "SHARED.TXT" ? names[3] : names[2], "README.TXT");
  main.RemoveStorage(&disk);
}

TEST_F(StorageTest, DiskFindListsFolderEntries) {
  std::vector<std::string> names;
  // The pattern has to match a whole name. If a part were enough, the dot in shared.txt would
  // bring that file in too.
  EXPECT_TRUE(disk.Find("\\.\\.?|sub", &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "sub"}));

  TestSupport::MakeScratchFolder("storage-empty");
  Storage::CDiskStorage empty;
  empty.SetRoot(WindowsPath(TestSupport::MachineRoot() + "/scratch/storage-empty").c_str());
  // For a disk folder the result tells whether it could be listed, not whether a name matched: an
  // empty folder gives true with no names, a missing one gives false.
  EXPECT_TRUE(empty.Find(".*", nullptr));
  names.clear();
  EXPECT_TRUE(empty.Find("x", &names));
  EXPECT_TRUE(names.empty());

  Storage::CDiskStorage missing;
  missing.SetRoot(WindowsPath(folder + "/missing").c_str());
  EXPECT_FALSE(missing.Find(".*", nullptr));
}

// Both kinds of file: reads, seeks and mappings stay within the size.
class StorageFileTest : public StorageTest, public testing::WithParamInterface<bool> {
protected:
  // The disk file written here and the README.TXT resource hold the same ten bytes, so each test
  // can expect equal results from both storages.
  IStorageFile* OpenReadme() {
    TestSupport::WriteFile(data + "/readme.txt", "0123456789");
    storage = GetParam() ? static_cast<Storage::IStorage*>(&disk) : &resources;
    return storage->Open("readme.txt");
  }
  Storage::CResourceStorage resources;
  Storage::IStorage* storage = nullptr;
};

TEST_P(StorageFileTest, MapThenReadGiveTheSameBytes) {
  IStorageFile* file = OpenReadme();
  ASSERT_NE(file, nullptr);
  file->Seek(2);
  const void* mapped = file->Map(5);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(mapped), 5), "23456");
  // Mapping leaves the position at 2, so the read that follows starts at the same byte. Only the
  // read moves it, to 7.
  EXPECT_EQ(file->Tell(), 2u);
  char read[5];
  EXPECT_EQ(file->Read(read, 5), 5u);
  EXPECT_EQ(std::string(read, 5), "23456");
  EXPECT_EQ(file->Tell(), 7u);
  file->Unmap();
  storage->Close(file);
}

TEST_P(StorageFileTest, ReadPastTheEndCopiesOnlyTheRest) {
  IStorageFile* file = OpenReadme();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 10u);
  file->Seek(7);
  char buffer[8];
  std::memset(buffer, '-', sizeof buffer);
  EXPECT_EQ(file->Read(buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 8), "789-----");
  EXPECT_EQ(file->Tell(), 10u);
  EXPECT_EQ(file->Read(buffer, 1), 0u);

  // A seek beyond the end stops at the size, 10, where a mapping of zero bytes is still granted.
  file->Seek(25);
  EXPECT_EQ(file->Tell(), 10u);
  EXPECT_NE(file->Map(0), nullptr);

  file->Seek(8);
  // 8 + 3 passes the size of 10, and Map refuses the whole request instead of shortening it as
  // Read does. The next request, 8 + 2, just fits.
  EXPECT_EQ(file->Map(3), nullptr);
  const void* rest = file->Map(2);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(rest), 2), "89");
  storage->Close(file);
}

INSTANTIATE_TEST_SUITE_P(DiskAndResource, StorageFileTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Disk" : "Resource");
                         });

TEST_F(StorageTest, RemoveStorageClosesItsOpenFiles) {
  CountingStorage counting;
  Storage::CMainStorage main;
  main.AddStorage(&counting, true);
  IStorageFile* first = main.Open("a");
  IStorageFile* second = main.Open("b");
  main.Close(first);
  EXPECT_EQ(counting.closed, 1);

  main.RemoveStorage(&counting);
  EXPECT_EQ(counting.closed, 2);
  // The pointer refers to a file that counting has already deleted, so main must recognise that it
  // no longer holds it without reading through it.
  main.Close(second);  // already closed by the removal
  EXPECT_EQ(counting.closed, 2);

  // The resources answer again once it is gone.
  IStorageFile* file = main.Open("readme.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "0123456789");
  main.Close(file);
  EXPECT_EQ(counting.opened, 2);
}

TEST_F(StorageTest, ModificationTimeFallsThroughToTheNextStorage) {
  CountingStorage later;
  later.time = 1234;
  Storage::CMetaStorage meta;
  meta.AddStorage(&disk, false);
  meta.AddStorage(&later, false);
  EXPECT_EQ(disk.GetModificationTime("missing.txt"), 0);
  // A time of 0 means that the storage lacks the file, so meta goes on to the next one. For
  // shared.txt below the disk answers first and 1234 is not used.
  EXPECT_EQ(meta.GetModificationTime("missing.txt"), 1234);

  const long long now = static_cast<long long>(std::time(nullptr));
  // A minute of slack covers the time between SetUp writing the file and this check.
  EXPECT_NEAR(static_cast<double>(disk.GetModificationTime("shared.txt")), static_cast<double>(now), 60.0);
  EXPECT_EQ(meta.GetModificationTime("shared.txt"), disk.GetModificationTime("shared.txt"));
}

TEST_F(StorageTest, NamesThatLeaveTheRootAreRefused) {
  const std::string outside = WindowsPath(folder + "/outside.txt");
  // The refused names climb out by parent steps, start at a drive or a root, or name a server. For
  // example, sub\..\..\outside.txt goes down one folder and up two, which ends beside the data
  // folder.
  struct Case {
    std::string name;
    bool opens;
  } cases[] = {
      {"sub\\inner.bin", true},
      {"SUB/Inner.BIN", true},
      {"sub\\.\\inner.bin", true},
      {"..\\outside.txt", false},
      {"sub\\..\\..\\outside.txt", false},
      {"../outside.txt", false},
      {"...\\outside.txt", false},
      {outside, false},
      {"C:\\x", false},
      {"C:x", false},
      {"\\x", false},
      {"/x", false},
      {"\\\\server\\share\\x", false},
  };
  for (const Case& c : cases) {
    IStorageFile* file = disk.Open(c.name.c_str());
    EXPECT_EQ(file != nullptr, c.opens) << c.name;
    // Also reached with the null of a refused name, which Close has to accept.
    disk.Close(file);
  }
  EXPECT_EQ(disk.GetModificationTime("..\\outside.txt"), 0);
}

TEST_F(StorageTest, FoldersAreNotOpenedAsFiles) {
  // An empty name is the root itself; "sub" and "sub\\." are folders.
  for (const char* name : {"", "sub", "SUB\\", "sub\\.", "."}) {
    IStorageFile* file = disk.Open(name);
    EXPECT_EQ(file, nullptr) << '"' << name << '"';
    disk.Close(file);
  }
  Storage::CMainStorage main;
  main.AddStorage(&disk, true);
  EXPECT_EQ(main.Open(""), nullptr);
  EXPECT_EQ(main.Open("sub"), nullptr);
  main.RemoveStorage(&disk);
}

TEST_F(StorageTest, EmptyRootGivesNoRoot) {
  Storage::CDiskStorage storage;
  storage.SetRoot("");
  EXPECT_EQ(storage.GetRoot(), "");
  EXPECT_EQ(storage.Open("shared.txt"), nullptr);
  EXPECT_FALSE(storage.Find(".*", nullptr));
  EXPECT_EQ(storage.GetModificationTime("shared.txt"), 0);
}

TEST_F(StorageTest, AbsoluteRootGetsOneBackslash) {
  Storage::CDiskStorage storage;
  const std::string root = WindowsPath(data);
  // The root ends in exactly one backslash whether or not the given path already had one.
  storage.SetRoot(root.c_str());
  EXPECT_EQ(storage.GetRoot(), root + "\\");
  storage.SetRoot((root + "\\").c_str());
  EXPECT_EQ(storage.GetRoot(), root + "\\");
}

TEST_F(StorageTest, RelativeRootIsTakenFromTheProgramFolder) {
  const std::string program = folder + "/program";
  // The working folder has a Tangents of its own as a decoy: if other.tan opened, the root would
  // have been taken from the current directory.
  const std::string working = folder + "/working";
  TestSupport::WriteFile(program + "/Tangents/mesh.tan", "program");
  TestSupport::WriteFile(working + "/Tangents/other.tan", "working");
  Platform::SetProgramFolder(WindowsPath(program));
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(WindowsPath(working).c_str()));

  Storage::CDiskStorage tangents;
  tangents.SetRoot("Tangents");
  EXPECT_EQ(tangents.GetRoot(), WindowsPath(program) + "\\Tangents\\");
  IStorageFile* file = tangents.Open("mesh.tan");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "program");
  tangents.Close(file);
  EXPECT_EQ(tangents.Open("other.tan"), nullptr);

  tangents.SetRoot("Tangents\\");
  EXPECT_EQ(tangents.GetRoot(), WindowsPath(program) + "\\Tangents\\");
  Platform::SetProgramFolder("");
  // The current directory belongs to the process, so the saved one is put back for the tests that
  // follow.
  SetCurrentDirectoryA(previous);
}

TEST_F(StorageTest, MainStorageIsOneObject) {
  Storage::CMainStorage* main = Storage::GetMainStorage();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(Storage::GetMainStorage(), main);
  // Resources are found here although the test has added no storage.
  IStorageFile* file = main->Open("NEWFONT.FNT");
  ASSERT_NE(file, nullptr);
  main->Close(file);
}

}  // namespace
