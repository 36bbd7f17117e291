/*
 * Checks the Windows file calls and the C runtime's file functions on a Linux disk: paths are
 * translated between drive letters and Linux folders, names match without regard to case, and
 * failures give the Windows error codes. The fixture keeps one scratch folder under both its
 * names, so a test can act through one side and look at the result through the other. Read and
 * Write go through the functions under test, while TestSupport and std::filesystem give the Linux
 * view.
 */
#include <windows.h>
#include <shlobj.h>

#include <platform/paths.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cerrno>
#include <filesystem>

namespace {

// Reads at most 256 bytes. A file that cannot be opened gives "<missing>", which keeps it apart
// from an empty one.
std::string Read(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) return "<missing>";
  char buffer[256];
  const size_t count = fread(buffer, 1, sizeof buffer, file);
  fclose(file);
  return std::string(buffer, count);
}

// Creates the file or replaces its contents; true only if every byte was written.
bool Write(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// A scratch folder, by its Linux path and its Windows path; the current
// folder is restored afterwards.
class PlatformFiles : public testing::Test {
 protected:
  void SetUp() override {
    native_ = TestSupport::MakeScratchFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
    windows_ = Platform::WindowsPath(native_);
    // The current folder belongs to the whole process, so it is saved here for TearDown to put
    // back.
    GetCurrentDirectoryA(MAX_PATH, saved_);
  }
  void TearDown() override { SetCurrentDirectoryA(saved_); }

  std::string native_;
  std::string windows_;
  char saved_[MAX_PATH];
};

TEST_F(PlatformFiles, DrivesMapOntoTheMachineRootAndTheLinuxRoot) {
  const std::string root = Platform::MachineRoot();
  struct Case {
    std::string windows;
    std::string native;
  };
  // Existing parts of a path take the spelling on disk, so TEMP becomes Temp, while a missing last
  // name stays as given. ".." stops at the drive's root, and a drive that is not mapped gives an
  // empty path.
  const Case cases[] = {
      {"C:\\Windows\\SysWOW64", root + "/C/Windows/SysWOW64"},
      {"c:/program files (x86)", root + "/C/Program Files (x86)"},
      {"C:\\TEMP\\new.txt", root + "/C/Temp/new.txt"},
      {"C:\\Temp\\..\\..\\Windows", root + "/C/Windows"},
      {"Z:\\", "/"},
      {"z:/usr/../usr/bin", "/usr/bin"},
      {"Q:\\anything", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.native, Platform::NativePath(c.windows)) << c.windows;
  // The machine root also lies below the Linux root, yet its C folder has to come back as C: and
  // not as a path on Z:.
  EXPECT_EQ("C:\\Temp", Platform::WindowsPath(root + "/C/Temp"));
  EXPECT_EQ("Z:\\usr\\bin", Platform::WindowsPath("/usr/bin/"));

  char buffer[MAX_PATH];
  // On success the length leaves out the terminator, 8 for "C:\Temp\"; a buffer that is too small
  // gets the size with it, 9.
  EXPECT_EQ(8u, GetTempPathA(MAX_PATH, buffer));
  EXPECT_STREQ("C:\\Temp\\", buffer);
  EXPECT_EQ(9u, GetTempPathA(8, buffer));  // too small: the size needed
  EXPECT_EQ(19u, GetSystemWow64DirectoryA(buffer, MAX_PATH));
  EXPECT_STREQ("C:\\Windows\\SysWOW64", buffer);
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_MYPICTURES, FALSE));
  EXPECT_EQ("C:\\Users\\" + Platform::UserName() + "\\Pictures", std::string(buffer));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), GetFileAttributesA(buffer));
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_STREQ("C:\\Program Files", buffer);
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), GetFileAttributesA("c:\\program files"));

  char fileSystem[16];
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem));
  EXPECT_STREQ("NTFS", fileSystem);
  EXPECT_FALSE(GetVolumeInformationA("Q:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem));
  // "NTFS" needs five bytes with its terminator, so four are refused.
  EXPECT_FALSE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 4));
}

// The Linux disk could hold Foo.txt and FOO.txt side by side, so the tests look there to see that
// no second file or folder appears.
TEST_F(PlatformFiles, NamesMatchWithoutRegardToCase) {
  ASSERT_TRUE(CreateDirectoryA((windows_ + "\\Sub").c_str(), nullptr));
  ASSERT_TRUE(Write(windows_ + "\\Sub\\Foo.txt", "foo"));
  EXPECT_TRUE(std::filesystem::exists(native_ + "/Sub/Foo.txt"));  // created as spelled

  // An ordinary file reports the archive attribute and nothing else.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesA((windows_ + "\\SUB\\FOO.TXT").c_str()));
  EXPECT_EQ("foo", Read((windows_ + "/sub/FOO.TXT").c_str()));

  // A new file in a folder spelled differently lands in the existing folder.
  ASSERT_TRUE(Write(windows_ + "\\SUB\\New.Txt", "new"));
  EXPECT_TRUE(std::filesystem::exists(native_ + "/Sub/New.Txt"));
  // Writing an existing file under another spelling replaces it.
  ASSERT_TRUE(Write(windows_ + "\\sub\\FOO.txt", "bar"));
  EXPECT_EQ("bar", TestSupport::ReadFile(native_ + "/Sub/Foo.txt"));
  // The contents alone would not show a stray second file.
  EXPECT_FALSE(std::filesystem::exists(native_ + "/Sub/FOO.txt"));
}

TEST_F(PlatformFiles, RelativeNamesStartAtTheCurrentFolder) {
  TestSupport::WriteFile(native_ + "/Data/Item.bin", "item");
  char current[MAX_PATH];
  // The final backslash is accepted but not kept: the folder reads back as windows_ exactly.
  ASSERT_TRUE(SetCurrentDirectoryA((windows_ + "\\").c_str()));
  EXPECT_EQ(windows_.size(), GetCurrentDirectoryA(MAX_PATH, current));
  EXPECT_EQ(windows_, current);

  const std::string names[] = {"Data\\Item.bin", "data/item.BIN", ".\\Data\\..\\DATA\\Item.bin",
                               windows_ + "\\Data\\Item.bin"};
  for (const std::string& name : names) EXPECT_EQ("item", Read(name.c_str())) << name;
  EXPECT_EQ("item", TestSupport::ReadFile("Data/Item.bin"));  // the Linux working folder follows

  char full[MAX_PATH];
  char* filePart = nullptr;
  const std::string expected = windows_ + "\\Data\\x.txt";
  // The name is worked out from the text alone, as x.txt does not exist. filePart points into
  // full, at the last component.
  EXPECT_EQ(expected.size(), GetFullPathNameA("Data\\.\\x.txt", MAX_PATH, full, &filePart));
  EXPECT_EQ(expected, full);
  EXPECT_STREQ("x.txt", filePart);
  // The scratch folder lies on Z:, so a path that starts with a backslash gets that drive.
  GetFullPathNameA("\\Temp", MAX_PATH, full, nullptr);
  EXPECT_STREQ("Z:\\Temp", full);  // the current drive's root
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Windows"));
  GetFullPathNameA("System32\\x.dll", MAX_PATH, full, nullptr);
  EXPECT_STREQ("C:\\Windows\\System32\\x.dll", full);
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\NoSuchFolder"));
}

TEST_F(PlatformFiles, FindListsDotEntriesThenMatchingNames) {
  // The names are created out of order; the lists below expect them sorted without regard to case,
  // after the dot entries.
  for (const char* name : {"b.txt", "A.txt", "c.dat"}) TestSupport::WriteFile(native_ + "/dir/" + name, "x");
  std::filesystem::create_directories(native_ + "/dir/Folder");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // The dot entries are filtered like other names, so only "*" lists them here. A name without
  // wildcards finds just itself, in the spelling on disk.
  const Case cases[] = {
      {"\\dir\\*", {".", "..", "A.txt", "b.txt", "c.dat", "Folder"}},
      {"\\DIR\\*.TXT", {"A.txt", "b.txt"}},
      {"/dir/?.dat", {"c.dat"}},
      {"\\dir\\folder", {"Folder"}},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((windows_ + c.pattern).c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, search) << c.pattern;
    std::vector<std::string> names;
    // FindFirstFileA has already delivered the first entry, so the loop tests its condition at the
    // end.
    do {
      names.push_back(data.cFileName);
      const bool folder = names.back() == "." || names.back() == ".." || names.back() == "Folder";
      EXPECT_EQ(folder, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) << names.back();
    } while (FindNextFileA(search, &data));
    // Read before FindClose, which could change the last error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(c.names, names) << c.pattern;
  }
  WIN32_FIND_DATAA data;
  // No match in an existing folder and a missing folder are different errors.
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((windows_ + "\\dir\\none*").c_str(), &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((windows_ + "\\missing\\*").c_str(), &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST_F(PlatformFiles, HandlesReadWriteSeekAndClose) {
  const std::string path = windows_ + "\\file.bin";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // CREATE_NEW never opens an existing file.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());

  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &count, nullptr));
  EXPECT_EQ(10u, GetFileSize(file, nullptr));
  // Six back from the end of ten bytes is position 4, so the next read asks for 16 bytes and gets
  // the remaining six.
  EXPECT_EQ(4u, SetFilePointer(file, -6, nullptr, FILE_END));
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(6u, count);
  EXPECT_STREQ("456789", buffer);
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(0u, count);
  // The position is 10, and 20 back from there would be -10.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -20, nullptr, FILE_CURRENT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
  EXPECT_TRUE(CloseHandle(file));
  // A closed handle must be recognised as such. No other file is opened in between that could be
  // given the same value.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_FALSE(ReadFile(file, buffer, 1, &count, nullptr));

  struct Missing {
    std::string path;
    DWORD error;
  };
  // A missing file and a missing folder on the way to it have separate codes, the same for opening
  // and for reading attributes.
  const Missing missing[] = {{windows_ + "\\none.bin", ERROR_FILE_NOT_FOUND},
                             {windows_ + "\\none\\x.bin", ERROR_PATH_NOT_FOUND}};
  for (const Missing& m : missing) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(m.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(m.error, GetLastError()) << m.path;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(m.path.c_str()));
    EXPECT_EQ(m.error, GetLastError()) << m.path;
  }
}

// The steps build on each other: the copy makes the target the move runs into, and the moved file
// is what keeps the folder from being removed.
TEST_F(PlatformFiles, CopyMoveDeleteAndFolders) {
  const std::string a = windows_ + "\\a.txt", b = windows_ + "\\B.txt", c = windows_ + "\\sub\\c.txt";
  ASSERT_TRUE(Write(a, "aaa"));
  // TRUE makes the copy fail if the target exists. The next call names the same target in another
  // case and must be refused.
  ASSERT_TRUE(CopyFileA(a.c_str(), b.c_str(), TRUE));
  EXPECT_FALSE(CopyFileA(a.c_str(), (windows_ + "\\b.TXT").c_str(), TRUE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str()));
  // For a target that exists, a move reports another code than a copy does.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  ASSERT_TRUE(CreateDirectoryA((windows_ + "\\sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA((windows_ + "\\SUB").c_str(), nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  ASSERT_TRUE(MoveFileA(a.c_str(), c.c_str()));
  EXPECT_EQ("aaa", Read(c.c_str()));
  EXPECT_FALSE(RemoveDirectoryA((windows_ + "\\sub").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIR_NOT_EMPTY), GetLastError());
  // Folders are not deleted by this call; RemoveDirectoryA does that, and only once the folder is
  // empty.
  EXPECT_FALSE(DeleteFileA((windows_ + "\\sub").c_str()));
  EXPECT_TRUE(DeleteFileA((windows_ + "\\SUB\\C.TXT").c_str()));
  EXPECT_TRUE(RemoveDirectoryA((windows_ + "\\sub").c_str()));
  // The file was moved away earlier, so its old name is gone.
  EXPECT_FALSE(DeleteFileA(a.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// These functions accept both kinds of path, so code that mixes Windows and Linux names can use
// one set of calls.
TEST_F(PlatformFiles, RuntimeFileFunctionsTakeWindowsAndLinuxPaths) {
  const std::string file = windows_ + "\\Data.txt";
  FILE* out = fopen(file.c_str(), "wt");
  ASSERT_NE(nullptr, out);
  fputs("12345", out);
  fclose(out);
  EXPECT_EQ("12345", Read((native_ + "/Data.txt").c_str()));  // a Linux path as it is

  struct _stat64 info;
  ASSERT_EQ(0, _stat64((windows_ + "\\DATA.TXT").c_str(), &info));
  EXPECT_EQ(5, info.st_size);
  EXPECT_EQ(_S_IFREG, info.st_mode & _S_IFMT);
  ASSERT_EQ(0, _stat64(windows_.c_str(), &info));
  EXPECT_EQ(_S_IFDIR, info.st_mode & _S_IFMT);
  // The plain stat must find the file under another spelling just as _stat64 does.
  struct stat plain;
  EXPECT_EQ(0, stat((windows_ + "\\data.txt").c_str(), &plain));
  EXPECT_EQ(-1, _stat64((windows_ + "\\none").c_str(), &info));

  // Mode 6 asks for reading and writing, mode 0 only whether the file exists.
  EXPECT_EQ(0, _access(file.c_str(), 6));
  EXPECT_EQ(-1, _access((windows_ + "\\none").c_str(), 0));
  EXPECT_EQ(0, _mkdir((windows_ + "\\made").c_str()));
  ASSERT_TRUE(Write(windows_ + "\\other.txt", "o"));
  // Linux would replace the target silently; here the rename fails and both files stay, so the
  // next two calls still find them.
  EXPECT_EQ(-1, rename(file.c_str(), (windows_ + "\\OTHER.txt").c_str()));  // target exists
  EXPECT_EQ(0, remove((windows_ + "\\other.TXT").c_str()));
  EXPECT_EQ(0, rename(file.c_str(), (windows_ + "\\made\\moved.txt").c_str()));
  EXPECT_EQ("12345", Read((windows_ + "\\Made\\Moved.txt").c_str()));
  EXPECT_EQ(-1, remove((windows_ + "\\made").c_str()));  // not a folder
}

// On Linux, fopen can open a folder for reading and only the read fails. The Windows runtime
// refuses at once with EACCES, and the tests expect that for either kind of path and with a final
// backslash.
TEST_F(PlatformFiles, FoldersDoNotOpenAsFiles) {
  for (const std::string& folder : {windows_, windows_ + "\\", native_}) {
    for (const char* mode : {"rb", "r", "rt"}) {
      // Cleared first, so that EACCES can only come from this call.
      errno = 0;
      FILE* file = fopen(folder.c_str(), mode);
      EXPECT_EQ(nullptr, file) << folder << " " << mode;
      EXPECT_EQ(EACCES, errno) << folder << " " << mode;
      if (file) fclose(file);
    }
  }
}

}  // namespace
