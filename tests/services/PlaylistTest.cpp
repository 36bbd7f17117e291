// The play list.
#include "Playlist.h"

#include <gtest/gtest.h>

#include <platform/paths.h>

#include "TestSupport.h"

namespace {

// Tests Playlist, which takes entries from text or from a file, one per line, keeps those that
// exist on disk, and adds them to what it already holds. Because missing files are dropped, Touch
// creates real ones in a fresh scratch folder. The folder's Windows path ends in a backslash, so a
// file name can be appended directly.
class PlaylistTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = Platform::WindowsPath(TestSupport::MakeScratchFolder("music")) + "\\";
  }
  // Creates a file; returns its Windows path.
  std::string Touch(const std::string& name) {
    TestSupport::WriteFile(Platform::NativePath(folder_ + name), "x");
    return folder_ + name;
  }
  std::string folder_;
};

TEST_F(PlaylistTest, KeepsOnlyExistingEntries) {
  const std::string b = Touch("b.mp3");
  // Four lines: a missing file, an empty line, a comment, and an existing file without a line end.
  // Just the last one enters.
  const std::string text = folder_ + "a.mp3\n\n#comment\n" + b;
  Playlist list;
  EXPECT_TRUE(list.FromText("", text));
  ASSERT_EQ(1, list.GetCount());
  EXPECT_EQ(b, list.GetItem(0));

  std::vector<std::string> plain;
  EXPECT_TRUE(ReadPlaylist(plain, "", text));
  EXPECT_EQ(std::vector<std::string>{b}, plain);
}

TEST_F(PlaylistTest, RelativeEntriesResolveAgainstThePlaylistsFolder) {
  TestSupport::WriteFile(Platform::NativePath("C:\\Music\\song.mp3"), "x");
  // The entries end in CR LF; a CR left on the name would make song.mp3 look missing.
  TestSupport::WriteFile(Platform::NativePath("C:\\Music\\list.m3u"), "#EXTM3U\r\nsong.mp3\r\nmissing.mp3\r\n");
  const std::string full = Touch("full.mp3");
  Playlist list;
  EXPECT_TRUE(list.FromText("C:\\Music\\", full));
  EXPECT_TRUE(list.LoadFromFile("C:\\Music\\list.m3u"));
  // Loading the file added to the entry from FromText instead of replacing it.
  ASSERT_EQ(2, list.GetCount());
  EXPECT_EQ(full, list.GetItem(0)) << "a full path enters unchanged";
  EXPECT_EQ("C:\\Music\\song.mp3", list.GetItem(1));
}

TEST_F(PlaylistTest, OverlongLineEndsTheFile) {
  const std::string a = Touch("a.mp3");
  const std::string b = Touch("b.mp3");
  // b.mp3 exists, yet it is not read because the line of 2023 characters before it ends the
  // reading. The entry already taken stays, so the result is still true.
  TestSupport::WriteFile(Platform::NativePath(folder_ + "long.m3u"),
                         "a.mp3\n" + std::string(2023, 'x') + "\nb.mp3\n");
  Playlist list;
  EXPECT_TRUE(list.LoadFromFile((folder_ + "long.m3u").c_str()));
  EXPECT_EQ(1, list.GetCount());
  EXPECT_FALSE(Playlist().LoadFromFile((folder_ + "none.m3u").c_str()));
}

TEST_F(PlaylistTest, TextFormRoundTrips) {
  Playlist list;
  list.Add(Touch("a.mp3"));
  list.Add(Touch("b.mp3"));
  std::string text;
  list.ToText(text);
  // Each entry is followed by a line feed, the last one included.
  EXPECT_EQ(folder_ + "a.mp3\n" + folder_ + "b.mp3\n", text);
  Playlist back;
  EXPECT_TRUE(back.FromText("", text));
  EXPECT_EQ(2, back.GetCount());

  const std::string file = folder_ + "saved.m3u";
  list.SaveToFile(file.c_str());
  Playlist loaded;
  EXPECT_TRUE(loaded.LoadFromFile(file.c_str()));
  EXPECT_EQ(2, loaded.GetCount());

  list.Remove(0);
  ASSERT_EQ(1, list.GetCount());
  // Positions start at 0, and later entries move down when one is removed.
  EXPECT_EQ(folder_ + "b.mp3", list.GetItem(0));
}

TEST_F(PlaylistTest, ResultSaysWhetherTheListHoldsEntries) {
  Playlist list;
  EXPECT_FALSE(list.FromText("", "nothing.mp3\n"));
  // Add takes the name without looking for the file.
  list.Add("kept.mp3");
  // Nothing is added by this call either, but the list already holds an entry, so the result is
  // true.
  EXPECT_TRUE(list.FromText("", "nothing.mp3\n"));
  EXPECT_EQ(1, list.GetCount());
}

}  // namespace
