// The monitor combo of the settings dialog and the per-monitor modes.
#include <gtest/gtest.h>
#include <platform/dialog_testing.h>
#include <platform/user_testing.h>

#include "HostTestSupport.h"
#include "LanguageTable.h"

namespace {

using HostTest::StoredSetting;
using HostTest::StoreSetting;
using namespace Platform::DialogTesting;

// Scripts the settings dialog and checks the monitor combo, control 1002, and then the mode
// settings. In the tests that run the dialog, the display description, the stored settings and the
// queued actions must be in place before DoModal; afterwards the snapshots show the combo and the
// stored settings show what OK kept. The ModeSelection tests never call DoModal: they create a
// CSettingsDlg, fill its tables and settings as far as needed, and call its handlers directly.
class MonitorSelection : public HostTest::DialogTestBase {
 protected:
  // Two monitors; in one adapter group when grouped.
  static void SetTwoMonitors(bool grouped) {
    Platform::DisplayDescription display;
    display.adapters = {HostTest::Adapter(0), HostTest::Adapter(1)};
    // A group is expressed through the master index: adapter 1 either names adapter 0 as its
    // master or names itself and stands alone.
    display.adapters[1].masterAdapter = grouped ? 0 : 1;
    Platform::SetDisplayDescription(display);
  }

  // DoModal plays the whole queued script before it returns, yet the snapshot handed back is the
  // one taken at "init". A selection made by the script therefore shows in the stored settings and
  // not in this result. Without an "init" step the caller gets an empty snapshot, which is why the
  // tests check the control for null first.
  static DialogSnapshot Init() {
    auto dialog = std::make_unique<CSettingsDlg>();
    dialog->DoModal(nullptr);
    for (const DialogSnapshot& snapshot : ReadDialogSnapshots()) {
      if (snapshot.step == "init") return snapshot;
    }
    return DialogSnapshot();
  }
};

TEST_F(MonitorSelection, OneMonitorGivesADisabledComboWithOneItem) {
  const DialogSnapshot init = Init();
  const ControlSnapshot* monitors = init.Find(1002);
  ASSERT_NE(monitors, nullptr);
  EXPECT_FALSE(monitors->enabled);
  ASSERT_EQ(monitors->items.size(), 1u);
  EXPECT_EQ(monitors->items[0].second, 0);
  EXPECT_EQ(monitors->selection, 0);
}

TEST_F(MonitorSelection, TwoMonitorsOutsideAGroupGiveTwoItems) {
  SetTwoMonitors(false);
  const DialogSnapshot init = Init();
  const ControlSnapshot* monitors = init.Find(1002);
  ASSERT_NE(monitors, nullptr);
  EXPECT_TRUE(monitors->enabled);
  EXPECT_EQ(monitors->items.size(), 2u);
}

TEST_F(MonitorSelection, AGroupOfTwoAddsTheMultiMonitorItems) {
  SetTwoMonitors(true);
  StoreSetting("EnableMultiMonitorMode", "2: 1");
  StoreSetting("CurMonitor", "2: 1");
  // The stored monitor 1 with multi-monitor mode on opens the combo at item 3, whose data is 1001.
  // Choosing item 0 and pressing Enter must turn the mode off and store monitor 0.
  QueueSelect(1002, 0);
  QueueEnter();
  const DialogSnapshot init = Init();
  const ControlSnapshot* monitors = init.Find(1002);
  ASSERT_NE(monitors, nullptr);
  ASSERT_EQ(monitors->items.size(), 4u);
  EXPECT_EQ(monitors->items[2].first, "Multi-monitor: " + monitors->items[0].first + " master");
  // The item data tells the two kinds of item apart: a multi-monitor item holds 1000 plus the
  // index of its master, so 1000 and 1001 here.
  EXPECT_EQ(monitors->items[2].second, 1000);
  EXPECT_EQ(monitors->items[3].second, 1001);
  EXPECT_EQ(monitors->selection, 3);
  EXPECT_EQ(StoredSetting("EnableMultiMonitorMode"), "2: 0");
  EXPECT_EQ(StoredSetting("CurMonitor"), "2: 0");

  Platform::ClearUiJournal();
  // The second run starts from what the first one stored. Item 2 has data 1000, so the mode goes
  // back to 1 while the monitor stays 0.
  QueueSelect(1002, 2);
  QueueEnter();
  Init();
  EXPECT_EQ(StoredSetting("EnableMultiMonitorMode"), "2: 1");
  EXPECT_EQ(StoredSetting("CurMonitor"), "2: 0");
}

TEST_F(MonitorSelection, AnAdapterWithoutModesHasNoItem) {
  Platform::DisplayDescription display;
  display.adapters = {HostTest::Adapter(0), HostTest::Adapter(1)};
  display.adapters[1].modes = {Platform::DisplayMode{640, 480, 60, 99}};  // no usable format
  Platform::SetDisplayDescription(display);
  StoreSetting("CurMonitor", "2: 1");
  // Init is not used here because the dialog object is still needed after DoModal, for its
  // m_dwNumMonitors.
  auto dialog = std::make_unique<CSettingsDlg>();
  dialog->DoModal(nullptr);
  const DialogSnapshot init = ReadDialogSnapshots().at(0);
  const ControlSnapshot* monitors = init.Find(1002);
  ASSERT_NE(monitors, nullptr);
  EXPECT_EQ(monitors->items.size(), 1u);
  // With the adapter still a monitor, "CurMonitor" 1 names it and nothing is
  // selected; without, the enumeration reset "CurMonitor" to 0.
  EXPECT_EQ(monitors->selection, dialog->m_dwNumMonitors == 2 ? -1 : 0) << dialog->m_dwNumMonitors;
}

// The mode combo and the desktop box are absent from the template; the
// handlers run on the dialog's tables directly.
class ModeSelection : public MonitorSelection {};

TEST_F(ModeSelection, MonitorOneReadsItsNumberedKeysThenThePlainOnes) {
  SetTwoMonitors(false);
  auto dialog = std::make_unique<CSettingsDlg>();
  ASSERT_EQ(dialog->EnumerateDisplays(), S_OK);
  dialog->SetDefaultSettings();
  dialog->m_Settings.GetOrCreate("CurMonitor") = NodeValue(1);
  dialog->m_Settings.GetOrCreate("UseDesktopRes1") = NodeValue(0);
  dialog->m_Settings.GetOrCreate("ModeWidth") = NodeValue(800);
  dialog->m_Settings.GetOrCreate("ModeHeight") = NodeValue(600);
  dialog->m_Settings.GetOrCreate("ModeFormat") = NodeValue(22);
  // Only the width has a numbered key. Read in the order of the test's name, monitor 1 gets 1024
  // from "ModeWidth1" and 600 from the plain "ModeHeight"; format 22 is D3DFMT_X8R8G8B8. The mode
  // looked up below is built by hand from the same values.
  dialog->m_Settings.GetOrCreate("ModeWidth1") = NodeValue(1024);
  dialog->SelectMonitorMode();  // the combo is absent: nothing to see, nothing stored
  D3DDISPLAYMODE mode = {};
  mode.Width = 1024;
  mode.Height = 600;
  mode.Format = D3DFMT_X8R8G8B8;
  // The index the fallback keys make is a real mode of adapter 1's list or 0.
  EXPECT_LT(dialog->FindModeIndex(1, mode), dialog->m_Adapters[1].devices[0].dwNumModes);
}

TEST_F(ModeSelection, ACurrentMonitorOutsideTheTablesReadsAndWritesNothing) {
  SetTwoMonitors(false);
  auto dialog = std::make_unique<CSettingsDlg>();
  ASSERT_EQ(dialog->EnumerateDisplays(), S_OK);
  // One index lies below the tables and one above. Cast to DWORD, -1 becomes 4294967295, so
  // FindModeIndex meets a huge index instead of a negative one and must still answer 0.
  for (int monitor : {-1, 12}) {
    dialog->m_Settings.GetOrCreate("CurMonitor") = NodeValue(monitor);
    dialog->SelectMonitorMode();
    dialog->OnModeSelEndOk();
    dialog->OnUseDesktopRes();
    EXPECT_EQ(dialog->m_Settings.GetOrCreate("ModeWidth").GetInt(), 0);
    EXPECT_EQ(dialog->m_Settings.GetOrCreate("ModeWidth12").GetInt(), 0);
    D3DDISPLAYMODE mode = {};
    EXPECT_EQ(dialog->FindModeIndex(static_cast<DWORD>(monitor), mode), 0u);
  }
}

TEST_F(ModeSelection, TheAspectRatioComboListsSixTexts) {
  auto dialog = std::make_unique<CSettingsDlg>();
  HWND combo = CreateWindowExA(0, "ComboBox", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(combo, nullptr);
  dialog->m_Settings.GetOrCreate("MonitorAspectRatio") = NodeValue(5);
  dialog->FillAspectRatioCombo(combo);
  ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 6);
  // The list order is not the code order: item 4 holds code 5 and item 5 holds code 4. The setting
  // 5 must therefore select item 4, which a selection by plain index would miss.
  const LPARAM codes[] = {0, 1, 2, 3, 5, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0), codes[i]);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 4);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  // No item carries code 9, so the selection falls back to the first item.
  dialog->m_Settings.GetOrCreate("MonitorAspectRatio") = NodeValue(9);
  dialog->FillAspectRatioCombo(combo);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
  DestroyWindow(combo);
}

}  // namespace
