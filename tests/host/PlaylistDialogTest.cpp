// The play-list dialog, scripted in this process: the stored list, files
// added through the open-file dialog, removed rows and what OK stores.
#include <gtest/gtest.h>
#include <platform/dialog_testing.h>
#include <platform/paths.h>
#include <platform/user_testing.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "LanguageTable.h"
#include "Log.h"
#include "PlaylistDlg.h"
#include "TestSupport.h"

namespace {

using HostTest::StoredSetting;
using HostTest::StoreSetting;
using namespace Platform::DialogTesting;

// Runs CPlaylistDlg from a script and compares the rows it shows with the setting it stores.
// Actions are queued first, Run plays them inside DoModal, and the last snapshot and the stored
// "PlayList" are read afterwards. A click on 1054 opens the file dialog and takes the next queued
// answer, 1055 removes the selected rows, and 1053 is the list itself. A script that ends with
// QueueEnter saves the list; one without it ends as a cancel and leaves the setting as it was.
class PlaylistDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLanguageTable(11);
    g_LanguageTable->SelectLanguage("en");
    Platform::ClearUiJournal();
    ClearQueuedActions();
    CreateDirectoryA("C:\\Music", nullptr);
    // The files must really exist, because the dialog drops stored and listed entries whose file
    // is missing.
    for (const char* name : {"a.ogg", "b.mp3", "c.wav", "d.ogg"}) Touch(std::string("C:\\Music\\") + name);
  }

  static void Touch(const std::string& path, const std::string& text = "x") {
    TestSupport::WriteFile(Platform::NativePath(path), text);
  }

  // DoModal gives 0 after OK as well as after a cancel, so the result cannot tell them apart; the
  // tests look at the stored setting for that.
  static void Run() {
    CPlaylistDlg dialog("Calvorda 3D Screensaver");
    EXPECT_EQ(dialog.DoModal(nullptr), 0);
  }

  // The rows of the list after the last step.
  static std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    const std::vector<DialogSnapshot> snapshots = ReadDialogSnapshots();
    // A run without snapshots or without the list control gives the same empty result as an empty
    // list.
    if (snapshots.empty() || !snapshots.back().Find(1053)) return rows;
    for (const auto& row : snapshots.back().Find(1053)->rows) rows.push_back(row.first);
    return rows;
  }
};

TEST_F(PlaylistDialog, OpensTheStoredListWithoutCommentsAndMissingFiles) {
  StoreSetting("PlayList", "# mine\nC:\\Music\\a.ogg\nC:\\Music\\gone.ogg\n\nC:\\Music\\b.mp3\n");
  Run();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"C:\\Music\\a.ogg", "C:\\Music\\b.mp3"}));
  // Only two of the entries are shown, but the dialog was cancelled, so the comment, the blank
  // line and the missing file stay in the stored text.
  EXPECT_EQ(StoredSetting("PlayList"), "# mine\nC:\\Music\\a.ogg\nC:\\Music\\gone.ogg\n\nC:\\Music\\b.mp3\n");
}

TEST_F(PlaylistDialog, AddsSeveralFilesInOrderAndStoresThemOnOk) {
  QueueClick(1054);
  // The order is deliberately not alphabetical, and the second pick repeats a.ogg: rows keep the
  // order of picking and duplicates stay.
  QueueOpenFiles({"C:\\Music\\c.wav", "C:\\Music\\a.ogg", "C:\\Music\\b.mp3"});
  QueueClick(1054);
  QueueOpenFiles({"C:\\Music\\a.ogg"});
  QueueEnter();
  Run();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"C:\\Music\\c.wav", "C:\\Music\\a.ogg", "C:\\Music\\b.mp3",
                                              "C:\\Music\\a.ogg"}));
  EXPECT_EQ(StoredSetting("PlayList"), "C:\\Music\\c.wav\nC:\\Music\\a.ogg\nC:\\Music\\b.mp3\nC:\\Music\\a.ogg\n");
  int calls = 0;
  for (const Platform::UiJournalEntry& entry : Platform::ReadUiJournal()) {
    if (entry.kind != "OpenFile") continue;
    ++calls;
    EXPECT_EQ(entry.fields[2],
              "All supported files (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)|"
              "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid\n"
              "Playlist Files (*.m3u,*.pls)|*.m3u;*.pls\nMP3 (*.mp3)|*.mp3\nWindows Media Audio (*.wma)|*.wma\n"
              "Advanced Audio Coding (*.aac)|*.aac\nOgg Vorbis (*.ogg)|*.ogg\nAdvanced Audio Coding (*.m4a)|*.m4a\n"
              "FLAC (*.flac)|*.flac\nWindows Audio File (*.wav)|*.wav\nMIDI File (*.mid)|*.mid");
    EXPECT_EQ(entry.fields[3], "1");
    // The journal holds its fields as text, so the number is compared in decimal, as "530944".
    EXPECT_EQ(entry.fields[4], std::to_string(0x81A00));
    EXPECT_EQ(entry.fields[5], "65535");
  }
  // Without this count the loop would also pass if no file dialog had been opened.
  EXPECT_EQ(calls, 2);
}

TEST_F(PlaylistDialog, AnM3uAddsItsExistingEntriesAndOtherEndingsArePaths) {
  // The relative d.ogg is taken from the folder of the list, and missing.ogg is dropped. X.M3U has
  // its ending in capitals and is not opened as a list: it becomes a row itself, and its a.ogg
  // does not appear.
  Touch("C:\\Music\\list.m3u", "#EXTM3U\nd.ogg\nmissing.ogg\n");
  Touch("C:\\Music\\X.M3U", "a.ogg\n");
  QueueClick(1054);
  QueueOpenFiles({"C:\\Music\\list.m3u"});
  QueueClick(1054);
  QueueOpenFiles({"C:\\Music\\X.M3U"});
  QueueClick(1054);
  QueueOpenFileCancel();
  Run();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"C:\\Music\\d.ogg", "C:\\Music\\X.M3U"}));
  EXPECT_EQ(StoredSetting("PlayList"), "<missing>");  // Escape
}

TEST_F(PlaylistDialog, RemovingSelectedRowsKeepsTheOthersInOrder) {
  StoreSetting("PlayList", "C:\\Music\\a.ogg\nC:\\Music\\b.mp3\nC:\\Music\\c.wav\nC:\\Music\\d.ogg\n");
  QueueClick(1055);  // nothing selected
  // Rows 1 and 2 are neighbours, so once one is removed the other may have moved up; a.ogg and
  // d.ogg must be what remains.
  QueueSelectRows(1053, {1, 2});
  QueueClick(1055);
  QueueEnter();
  Run();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"C:\\Music\\a.ogg", "C:\\Music\\d.ogg"}));
  EXPECT_EQ(StoredSetting("PlayList"), "C:\\Music\\a.ogg\nC:\\Music\\d.ogg\n");
}

TEST_F(PlaylistDialog, OkOnAnEmptyListStoresAnEmptyValue) {
  QueueEnter();
  Run();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 99;
  char data[8];
  // The registry is read directly to see the type and the size: an empty list is stored as a
  // REG_SZ of 0 bytes, without even a terminator, and not as a missing value.
  EXPECT_EQ(RegQueryValueExA(key, "PlayList", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 0u);
  RegCloseKey(key);
}

TEST_F(PlaylistDialog, AFailedSaveIsLoggedWithoutABox) {
  HostTest::SetAdministrator(false);
  QueueClick(1054);
  QueueOpenFiles({"C:\\Music\\a.ogg"});
  QueueEnter();
  Run();
  // The rights come back before the checks, because a failing ASSERT leaves the test at once and
  // would otherwise skip this.
  HostTest::SetAdministrator(true);
  EXPECT_EQ(StoredSetting("PlayList"), "<missing>");
  for (const Platform::UiJournalEntry& entry : Platform::ReadUiJournal()) EXPECT_NE(entry.kind, "MessageBox");
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_FALSE(journal.empty());
  // The last entry is the dialog's own, so nothing was shown after it closed.
  EXPECT_EQ(journal.back().kind, "Dialog");
  EXPECT_EQ(journal.back().result, 0);
}

}  // namespace
