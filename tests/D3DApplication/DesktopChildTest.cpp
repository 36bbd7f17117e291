// The wallpaper's window behind the desktop icons: which shell window becomes
// its parent on each simulated Windows, the layered fallback and a missing
// shell.
#include <gtest/gtest.h>
#include <platform/d3d9_testing.h>
#include <platform/shell_testing.h>
#include <platform/user_testing.h>

#include "D3DApp.h"
#include "Log.h"

namespace {

// Puts the real window creation into wallpaper mode while replacing the application's own
// initialisation with a successful stub. The using-declaration makes FindDesktopWorkerWindow
// callable from the tests, so the search can also run without Create.
class WallpaperApp : public CD3DApplication {
 public:
  WallpaperApp() : CD3DApplication("") { m_bWallpaperMode = true; }
  HRESULT InitApplication() override {
    m_bWindowed = true;
    return S_OK;
  }
  using CD3DApplication::FindDesktopWorkerWindow;
};

// Changes a copy of the current description, so settings other than the version and composition
// stay as they were. Call it before Create, which picks the parent window by these values.
void SetWindowsVersion(DWORD major, DWORD minor) {
  Platform::SystemDescription description = Platform::GetSystemDescription();
  description.majorVersion = major;
  description.minorVersion = minor;
  description.compositionEnabled = true;
  Platform::SetSystemDescription(description);
}

// Each test gets a fresh app and an empty log. TearDown closes the window only if there is one:
// the forced search never creates it, and a failed Create leaves m_hWnd null.
class DesktopChild : public ::testing::Test {
 protected:
  void SetUp() override { MainLog->m_strText.clear(); }
  void TearDown() override {
    if (app.m_hWnd) SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  WallpaperApp app;
};

TEST_F(DesktopChild, Windows7HidesTheWorkerBehindTheIconsAndUsesProgman) {
  // Version 6.1 is Windows 7.
  SetWindowsVersion(6, 1);
  ASSERT_EQ(app.Create(nullptr), S_OK);
  const Platform::ShellWindows shell = Platform::GetShellWindows();
  ASSERT_EQ(shell.workers.size(), 2u);
  EXPECT_EQ(GetParent(shell.defView), shell.workers[0]) << "the icons moved into the first WorkerW";
  EXPECT_FALSE(IsWindowVisible(shell.workers[1]));
  EXPECT_TRUE(IsWindowVisible(shell.workers[0]));
  EXPECT_TRUE(app.m_bDesktopChild);
  EXPECT_FALSE(app.m_bLayeredWindow);
  EXPECT_EQ(app.m_hDesktopWorker, shell.progman);
  EXPECT_EQ(GetParent(app.m_hWnd), shell.progman);
  EXPECT_TRUE(IsWindowVisible(app.m_hWnd));
  // Masking with both flags and comparing with both demands that both are set; a plain truth test
  // would pass with either one.
  EXPECT_EQ(GetWindowLongA(app.m_hWnd, GWL_STYLE) & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
  EXPECT_FALSE(GetWindowLongA(app.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
}

TEST_F(DesktopChild, Windows10UsesTheWorkerBehindTheIconsAsParent) {
  SetWindowsVersion(10, 0);
  ASSERT_EQ(app.Create(nullptr), S_OK);
  const Platform::ShellWindows shell = Platform::GetShellWindows();
  ASSERT_EQ(shell.workers.size(), 2u);
  // The opposite of the Windows 7 case: the second worker stays visible and becomes the parent,
  // where version 6.1 hides it and takes Progman.
  EXPECT_EQ(app.m_hDesktopWorker, shell.workers[1]);
  EXPECT_EQ(GetParent(app.m_hWnd), shell.workers[1]);
  EXPECT_TRUE(IsWindowVisible(shell.workers[1]));
  EXPECT_TRUE(IsWindowVisible(app.m_hWnd));
}

TEST_F(DesktopChild, WithoutAWorkerPairProgmanBecomesALayeredParentBehindTheIcons) {
  SetWindowsVersion(10, 0);
  Platform::ShellDescription description;
  // The shell runs but never offers a worker pair, so the search has to run into its time limit
  // before falling back.
  description.createsWorkers = false;
  Platform::SetShellDescription(description);
  const DWORD start = GetTickCount();
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_GE(GetTickCount() - start, 5000u) << "the search gives up only after 5000 ms";
  const Platform::ShellWindows shell = Platform::GetShellWindows();
  EXPECT_TRUE(shell.workers.empty());
  EXPECT_TRUE(app.m_bLayeredWindow);
  EXPECT_EQ(GetParent(app.m_hWnd), shell.progman);
  EXPECT_TRUE(GetWindowLongA(app.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  // GW_HWNDNEXT returns the next window below in the Z order, so the wallpaper lies right beneath
  // the icon view.
  EXPECT_EQ(GetWindow(shell.defView, GW_HWNDNEXT), app.m_hWnd) << "placed directly after SHELLDLL_DefView";
}

TEST_F(DesktopChild, ForcedProgmanSkipsTheSearch) {
  const DWORD start = GetTickCount();
  // Called without Create, so only the choice of parent is tested. The limit of 1000 ms lies well
  // below the 5000 ms an unsuccessful search takes.
  app.FindDesktopWorkerWindow(true);
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_TRUE(app.m_bLayeredWindow);
  EXPECT_EQ(app.m_hDesktopWorker, Platform::GetShellWindows().progman);
}

TEST_F(DesktopChild, WithoutProgmanCreateFailsWithTheWallpaperError) {
  Platform::ShellDescription description;
  description.running = false;
  Platform::SetShellDescription(description);
  EXPECT_EQ(app.Create(nullptr), E_FAIL);
  EXPECT_EQ(app.m_hWnd, nullptr);
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  // A find result of 0 means the message begins with this text; whatever follows it is left open.
  EXPECT_EQ(journal[0].text.find("Could not initialize wallpaper mode."), 0u);
  EXPECT_EQ(journal[0].style, static_cast<UINT>(MB_ICONERROR));
}

}  // namespace
