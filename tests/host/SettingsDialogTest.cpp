// The settings dialog, opened in this process and driven by scripted
// clicks, slides and selections: what the user sees and what is stored.
#include <gtest/gtest.h>
#include <platform/dialog_testing.h>
#include <platform/user_testing.h>

#include <cstdlib>
#include <string>

#include "HostTestSupport.h"
#include "LanguageTable.h"
#include "TestSupport.h"

namespace {

using HostTest::StoredSetting;
using HostTest::StoreSetting;
using namespace Platform::DialogTesting;

// Windows runs the commands stored under this key when the user logs on. RunValue below reads one
// value of it, to see what the start-up box has written.
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "VantorelAnimatedWallpaper";

// Tests queue their actions first, call Open, and then read the snapshots, the journal and the
// stored settings. Queueing has to come first because DoModal does not return until the dialog has
// closed.
class SettingsDialog : public HostTest::DialogTestBase {
 protected:
  // Runs the dialog once with the queued actions (then Escape).
  void Open() {
    auto dialog = std::make_unique<CSettingsDlg>();
    // The result is 0 whether the dialog was left by Enter or by Escape, so it cannot tell a test
    // whether anything was stored. The tests ask StoredSetting for that.
    EXPECT_EQ(dialog->DoModal(nullptr), 0);
    MSG message;
    // Takes leftover messages off this thread's queue, so that a second Open in the same test does
    // not start with them. PM_REMOVE is what lets the loop end: a message that was merely looked
    // at would be found again.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The snapshot after the given step of the last opening.
  static DialogSnapshot After(const std::string& step) {
    const std::vector<DialogSnapshot> snapshots = ReadDialogSnapshots();
    // Searches from the end because a test may open the dialog more than once. With two openings
    // in the list, "init" gives the state at the start of the second one.
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
      if (it->step == step) return *it;
    }
    ADD_FAILURE() << "no snapshot after " << step;
    // ADD_FAILURE records the failure but does not leave the function, so something must still be
    // returned.
    return DialogSnapshot();
  }

  // Keeps two cases apart: "<missing>" when the key or the value cannot be read, and an empty text
  // when the value exists but holds nothing. The start-up tests depend on this difference.
  static std::string RunValue() {
    std::string text = "<missing>";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
    char data[1024] = {};
    DWORD size = sizeof data, type = 0;
    // Size goes in as the room in the buffer and comes back as the number of bytes stored. The
    // text is built from that count, so a stored terminating null would become part of it and
    // comparisons with a plain literal would fail. A value longer than 1024 bytes makes the query
    // fail and reads as "<missing>".
    if (RegQueryValueExA(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS) {
      text = std::string(data, size);
    }
    RegCloseKey(key);
    return text;
  }
};

const ControlSnapshot& Control(const DialogSnapshot& snapshot, int id) {
  // Static, so that the reference returned for an unknown id stays valid after the function ends.
  // The test is already marked as failed by then, and its later checks run on this blank control.
  static ControlSnapshot none;
  const ControlSnapshot* found = snapshot.Find(id);
  if (!found) ADD_FAILURE() << "no control " << id;
  return found ? *found : none;
}

// Nothing is queued, so the dialog shows its defaults and is closed by the Escape that follows the
// queued actions.
TEST_F(SettingsDialog, OpensOnAFreshMachineWithItsDefaults) {
  Open();
  const DialogSnapshot init = After("init");
  EXPECT_EQ(init.caption, "Calvorda 3D Screensaver 1.0 Settings");
  EXPECT_TRUE(init.bigIcon);
  EXPECT_EQ(Control(init, 1073).check, BST_CHECKED);
  // The slider position is a power of two in the label beside it: position 2 reads "4x" here, and
  // position 3 reads "8x" in the next test. Position 0 reads "Off" instead of "1x".
  EXPECT_EQ(Control(init, 1066).position, 2);
  EXPECT_EQ(Control(init, 1066).rangeMax, 3);
  EXPECT_TRUE(Control(init, 1066).enabled);
  EXPECT_EQ(Control(init, 1065).text, "4x");
  EXPECT_EQ(Control(init, 1068).rangeMax, 4);
  EXPECT_EQ(Control(init, 1067).text, "1x");
  EXPECT_EQ(Control(init, 1032).check, BST_CHECKED);
  EXPECT_EQ(Control(init, 1022).check, BST_CHECKED);
  EXPECT_EQ(Control(init, 1045).text, "50%");
  EXPECT_EQ(Control(init, 1046).text, "50%");
  EXPECT_EQ(Control(init, 1069).check, BST_UNCHECKED);
  EXPECT_FALSE(Control(init, 4).enabled);
  EXPECT_EQ(Control(init, 1023).check, BST_UNCHECKED);
  EXPECT_EQ(Control(init, 1072).check, BST_UNCHECKED);
  const ControlSnapshot& languages = Control(init, 1064);
  // An ASSERT, because the lines below index the list and must not run on a shorter one.
  ASSERT_EQ(languages.items.size(), 4u);
  EXPECT_EQ(languages.items[0].first, "English");
  EXPECT_EQ(languages.items[1].first, "Deutsch");
  EXPECT_EQ(languages.items[2].first, "Francais");
  EXPECT_EQ(languages.items[3].first, "Русский");
  EXPECT_EQ(languages.selection, 0);
  // The macro is joined to its neighbours by literal concatenation, so it has to expand to a
  // string literal.
  EXPECT_EQ(Control(init, 1063).text, "More screensavers at <a>" CALVORDA_WEB_DOMAIN "</a>");
  // Escape stores nothing.
  EXPECT_EQ(StoredSetting("GraphicsQuality"), "<missing>");
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadDialogJournal();
  // The checks inside the loop run only for a matching entry. Without this flag, a journal that
  // lacks a "DialogOpen" entry would pass unnoticed.
  bool opened = false;
  for (const Platform::UiJournalEntry& entry : journal) {
    if (entry.kind == "DialogOpen") {
      opened = true;
      EXPECT_EQ(entry.fields[3], "2003");
      EXPECT_EQ(entry.fields[4], "0");
    }
  }
  EXPECT_TRUE(opened);
}

TEST_F(SettingsDialog, HighQualityOffKeepsTheAntialiasingForLater) {
  // Stored settings are written as a number, a colon and the value. In these tests numeric
  // settings carry a 2 and the language code carries a 3.
  StoreSetting("AntialisingLevel", "2: 3");
  QueueClick(1073);
  QueueClick(1073);
  QueueEnter();
  Open();
  // Snapshot 0 is the opening state, so at(1) follows the first click and at(2) the second. Both
  // clicks hit the same box, which is why they are told apart by position and not by step name.
  const DialogSnapshot off = ReadDialogSnapshots().at(1);
  EXPECT_EQ(Control(off, 1073).check, BST_UNCHECKED);
  EXPECT_EQ(Control(off, 1066).position, 0);
  EXPECT_FALSE(Control(off, 1066).enabled);
  EXPECT_FALSE(Control(off, 1065).enabled);
  EXPECT_EQ(Control(off, 1065).text, "Off");
  const DialogSnapshot on = ReadDialogSnapshots().at(2);
  // The slider went to 0 while the box was off, yet checking it again brings back the stored 3.
  // The dialog therefore has to remember the level apart from the slider.
  EXPECT_EQ(Control(on, 1066).position, 3);
  EXPECT_EQ(Control(on, 1065).text, "8x");
  EXPECT_EQ(StoredSetting("GraphicsQuality"), "2: 4");
  EXPECT_EQ(StoredSetting("AntialisingLevel"), "2: 3");
}

// Enter writes what the dialog shows, not what it read. A quality of 2 opens as an unchecked box,
// which is stored as 0, and the antialiasing level of 2 becomes 0 with it. A checked box is stored
// as 4, as the test above shows.
TEST_F(SettingsDialog, AStoredQualityOfTwoOpensUncheckedAndStoresZero) {
  StoreSetting("GraphicsQuality", "2: 2");
  StoreSetting("AntialisingLevel", "2: 2");
  QueueEnter();
  Open();
  EXPECT_EQ(Control(After("init"), 1073).check, BST_UNCHECKED);
  EXPECT_EQ(StoredSetting("GraphicsQuality"), "2: 0");
  EXPECT_EQ(StoredSetting("AntialisingLevel"), "2: 0");
}

// The four clicks turn the music off, turn it on again, check 1069 and turn the sounds off, so
// steps 1 to 4 hold the state after each of them.
TEST_F(SettingsDialog, MusicAndPlayListControlsFollowTheBoxes) {
  QueueClick(1032);
  QueueClick(1032);
  QueueClick(1069);
  QueueClick(1022);
  Open();
  const std::vector<DialogSnapshot> steps = ReadDialogSnapshots();
  const DialogSnapshot& musicOff = steps.at(1);
  for (int id : {1044, 1045, 1069, 4}) EXPECT_FALSE(Control(musicOff, id).enabled) << id;
  const DialogSnapshot& musicOn = steps.at(2);
  for (int id : {1044, 1045, 1069}) EXPECT_TRUE(Control(musicOn, id).enabled) << id;
  // Control 4 depends on two boxes. Turning the music back on is not enough: it stays disabled
  // here until 1069 is checked in step 3.
  EXPECT_FALSE(Control(musicOn, 4).enabled);
  EXPECT_TRUE(Control(steps.at(3), 4).enabled);
  const DialogSnapshot& soundsOff = steps.at(4);
  EXPECT_FALSE(Control(soundsOff, 1047).enabled);
  EXPECT_FALSE(Control(soundsOff, 1046).enabled);
}

// A user's actions through the platform-ui command, and its journal.
TEST_F(SettingsDialog, PlatformUiQueuesActionsAndPrintsTheJournal) {
  // The inner quotes keep a tool path with spaces together when the shell splits the command line.
  const std::string tool = "\"" PLATFORM_UI "\" ";
  // Each call runs the tool as a process of its own, so the queued actions have to reach this
  // process's dialog from outside its memory.
  for (const char* arguments : {"click 1032", "select 1064 1", "escape"}) {
    ASSERT_EQ(std::system((tool + arguments).c_str()), 0) << arguments;
  }
  // A malformed number and an unknown command must both end with a nonzero exit code. The
  // redirection keeps their complaints out of the test output.
  EXPECT_NE(std::system((tool + "click 10x2 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + "dance 2>/dev/null").c_str()), 0);
  Open();
  const std::vector<DialogSnapshot> steps = ReadDialogSnapshots();
  // The opening state, the click and the selection make three snapshots. A further one for the
  // escape is allowed but not required.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(Control(steps.at(1), 1032).check, BST_UNCHECKED);
  EXPECT_EQ(Control(steps.at(2), 1064).selection, 1);
  EXPECT_EQ(StoredSetting("DisableMusic"), "<missing>");  // Escape stores nothing

  const std::string printed = TestSupport::MakeScratchFolder("platform-ui") + "/journal.txt";
  ASSERT_EQ(std::system((tool + "journal > \"" + printed + "\"").c_str()), 0);
  const std::string journal = TestSupport::ReadFile(printed);
  EXPECT_NE(journal.find("DialogOpen"), std::string::npos) << journal;
  EXPECT_NE(journal.find("Calvorda 3D Screensaver 1.0 Settings"), std::string::npos);
  EXPECT_NE(journal.find("Controls"), std::string::npos);
  // The clearing happens in the other process, and the two checks below see it from this one. The
  // printed journal had to be fetched before this step.
  ASSERT_EQ(std::system((tool + "clear").c_str()), 0);
  EXPECT_TRUE(Platform::ReadUiJournal().empty());
  EXPECT_TRUE(ReadDialogSnapshots().empty());
}

TEST_F(SettingsDialog, LabelsShowTheValues) {
  // 7 lies beyond the slider's top position of 4. The dialog opens with the label "1x", the same
  // as on a fresh machine, instead of failing.
  StoreSetting("CameraSpeed", "2: 7");
  QueueSlide(1044, 0);
  // The label must follow the thumb during the drag. No end of the drag is queued, and Enter still
  // stores 100.
  QueueSlide(1047, 100, 5 /* TB_THUMBTRACK: still dragging */);
  QueueSlide(1068, 4);
  QueueEnter();
  Open();
  EXPECT_EQ(Control(After("init"), 1067).text, "1x");
  const std::vector<DialogSnapshot> steps = ReadDialogSnapshots();
  EXPECT_EQ(Control(steps.at(1), 1045).text, "Off");
  EXPECT_EQ(Control(steps.at(2), 1046).text, "100%");
  EXPECT_EQ(Control(steps.at(3), 1067).text, "2x");
  EXPECT_EQ(StoredSetting("MusicVolumePercentage"), "2: 0");
  EXPECT_EQ(StoredSetting("SoundsVolumePercentage"), "2: 100");
  EXPECT_EQ(StoredSetting("CameraSpeed"), "2: 4");
}

TEST_F(SettingsDialog, GermanShowsAusForAVolumeOfZero) {
  StoreSetting("Language", "3: de");
  StoreSetting("SoundsVolumePercentage", "2: 0");
  Open();
  EXPECT_EQ(Control(After("init"), 1046).text, "Aus");
  // Entry 1 of the language list is Deutsch, so the stored code "de" has been turned back into its
  // place in the list.
  EXPECT_EQ(Control(After("init"), 1064).selection, 1);
}

// Three openings: the first chooses German and leaves by Escape, the second chooses it and leaves
// by Enter, and the third shows the German texts.
TEST_F(SettingsDialog, ALanguageIsStoredOnlyOnOkAndShowsNextTime) {
  QueueSelect(1064, 1);
  QueueEscape();
  Open();
  EXPECT_EQ(StoredSetting("Language"), "<missing>");
  QueueSelect(1064, 1);
  QueueEnter();
  Open();
  EXPECT_EQ(StoredSetting("Language"), "3: de");
  Platform::ClearUiJournal();
  Open();
  const DialogSnapshot init = After("init");
  EXPECT_EQ(init.caption, "Calvorda 3D Screensaver 1.0 – Einstellungen");
  EXPECT_EQ(Control(init, 1073).text, "Hochwertige Grafik");
  // The language table is global and outlives the test, so English is put back for the tests that
  // follow in this process.
  g_LanguageTable->SelectLanguage("en");
}

TEST_F(SettingsDialog, TheStartUpBoxWritesAtOnceAndSurvivesCancel) {
  StoreSetting("AppPath", "C:\\Saver");
  // The command is the stored folder, a backslash and the program name, all in quotes because the
  // name contains spaces, followed by the /w switch.
  const std::string command = "\"C:\\Saver\\Calvorda 3D Screensaver.exe\" /w";
  QueueClick(1072);
  QueueEscape();
  Open();
  EXPECT_EQ(RunValue(), command);
  // The click has already written the start-up command, while the ordinary settings wait for OK
  // and are dropped by Escape.
  EXPECT_EQ(StoredSetting("GraphicsQuality"), "<missing>");
  Platform::ClearUiJournal();
  // The box opens checked because the stored command matches, so this click unchecks it.
  QueueClick(1072);
  Open();
  EXPECT_EQ(Control(After("init"), 1072).check, BST_CHECKED);
  EXPECT_EQ(RunValue(), "");  // emptied, not deleted

  // A stored command differing only in case opens unchecked.
  WriteRegistryValue(HKEY_CURRENT_USER, kRunKey, kRunValue, "\"C:\\saver\\Calvorda 3D Screensaver.exe\" /w", true);
  Platform::ClearUiJournal();
  Open();
  EXPECT_EQ(Control(After("init"), 1072).check, BST_UNCHECKED);
}

TEST_F(SettingsDialog, WithoutAnyFolderTheStartUpBoxWritesEmptyAndOpensUnchecked) {
  // An empty value equals what the dialog writes when no folder is known. Comparing the two alone
  // would show the box as checked, but it has to open unchecked.
  WriteRegistryValue(HKEY_CURRENT_USER, kRunKey, kRunValue, "", true);
  QueueClick(1072);
  Open();
  EXPECT_EQ(Control(After("init"), 1072).check, BST_UNCHECKED);
  EXPECT_EQ(RunValue(), "");
  // Two clicks go through both directions, on and off, and either way the value stays empty.
  QueueClick(1072);
  QueueClick(1072);
  Open();
  EXPECT_EQ(RunValue(), "");
}

TEST_F(SettingsDialog, OkAsANonAdministratorShowsTheBoxThenCloses) {
  HostTest::SetAdministrator(false);
  QueueEnter();
  Open();
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  // The size of the journal stands for "not found", since no valid index can equal it.
  size_t box = journal.size(), closed = journal.size();
  unsigned long long dialogWindow = 0;
  for (size_t i = 0; i < journal.size(); ++i) {
    // The comma joins both assignments into one statement, so the owner is taken only from a
    // message box entry.
    if (journal[i].kind == "MessageBox") box = i, dialogWindow = journal[i].owner;
    if (journal[i].kind == "Dialog") closed = i;
  }
  ASSERT_LT(box, journal.size());
  EXPECT_LT(box, closed);
  // A nonzero owner shows that the box was opened on top of a window, not on its own.
  EXPECT_NE(dialogWindow, 0u);
  EXPECT_EQ(journal[box].caption, "Error!");
  EXPECT_EQ(journal[closed].result, 0);
  EXPECT_EQ(StoredSetting("GraphicsQuality"), "<missing>");
}

TEST_F(SettingsDialog, TheLinkOpensTheAddressOfTheLanguage) {
  StoreSetting("Language", "3: de");
  WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel", "DisableAnalytics", "0", true);
  QueueLinkClick(1063);
  Open();
  bool opened = false;
  for (const Platform::UiJournalEntry& entry : Platform::ReadUiJournal()) {
    if (entry.kind != "ShellExecute") continue;
    opened = true;
    // The German site is opened with a query naming the source and the place of the link, so both
    // the language choice and the added query are checked.
    EXPECT_EQ(entry.file, std::string(CALVORDA_WEBSITE_DE) + "?source=calvorda&url=settings_more");
    EXPECT_EQ(entry.verb, "");
  }
  EXPECT_TRUE(opened);
  // Even with DisableAnalytics at "0", following the link leaves no analytics client behind.
  EXPECT_FALSE(HostAnalyticsClient());
  g_LanguageTable->SelectLanguage("en");
}

TEST_F(SettingsDialog, CommandsOfAbsentControlsAndForeignScrollsChangeNothing) {
  // The dialog is never shown here. Its handlers are called directly on the object, so they have
  // to cope without a window.
  auto dialog = std::make_unique<CSettingsDlg>();
  LRESULT result = 0;
  for (int id : {1013, 1001, 6}) {
    // The low word carries the control id and the high word the notification code. Control 1001
    // gets a combo box code and the others a button click. TRUE means that the message counts as
    // handled even though the control is absent.
    EXPECT_TRUE(dialog->ProcessWindowMessage(nullptr, WM_COMMAND, MAKEWPARAM(id, id == 1001 ? CBN_SELENDOK : BN_CLICKED),
                                             0, result));
  }
  // An invented handle that belongs to none of the sliders, so the scroll must be ignored.
  dialog->OnHScroll(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1234)));
  EXPECT_EQ(dialog->Reserved(1, 2, 3), 0);
}

}  // namespace
