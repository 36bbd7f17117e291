// The wallpaper as real processes: a missing shell, a screen saver beside it
// and a second wallpaper instance.
#include <gtest/gtest.h>
#include <platform/shell_testing.h>
#include <platform/user_testing.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "RendererProcess.h"
#include "TestSupport.h"

namespace {

using namespace RendererProcess;
using TestSupport::WaitUntil;

const char kWallpaperMutex[] = "Vantorel Animated Wallpaper mutex";
const char kSaverMutex[] = "Vantorel Screensaver mutex";
const char kPauseEvent[] = "Vantorel Animated Wallpaper pause event";

bool MutexExists(const char* name) {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (mutex) CloseHandle(mutex);
  return mutex != nullptr;
}

// The wallpaper has finished its device set-up.
bool WallpaperReady() { return ReadLog().find("Available texture memory") != std::string::npos; }

TEST(WallpaperE2E, WithoutTheShellTheWallpaperReportsAndExitsWithCode0) {
  PrepareDataFolder();
  Platform::ShellDescription shell;
  shell.running = false;
  Platform::SetShellDescription(shell);
  Process wallpaper;
  ASSERT_TRUE(Start(wallpaper, RENDERER_PATH, "/w"));
  EXPECT_EQ(wallpaper.Wait(20000), 0u);
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].text.find("Could not initialize wallpaper mode."), 0u);
}

TEST(WallpaperE2E, ScreenSaverRunsBesideTheWallpaperAndPausesIt) {
  PrepareDataFolder();
  Process wallpaper, saver;
  ASSERT_TRUE(Start(wallpaper, RENDERER_PATH, "/w"));
  ASSERT_TRUE(WaitUntil(WallpaperReady, 20000));
  ASSERT_TRUE(MutexExists(kWallpaperMutex));
  ASSERT_TRUE(WaitUntil([] { return Platform::ReadTrayIcons().size() == 1; }, 20000));
  EXPECT_EQ(Platform::ReadTrayIcons()[0].tip, "Calvorda 3D Animated Wallpaper");

  ASSERT_TRUE(Start(saver, RENDERER_PATH, ""));
  HWND saverWindow = WaitForRendererWindow(GetProcessId(saver.process));
  ASSERT_NE(saverWindow, nullptr);
  EXPECT_TRUE(MutexExists(kSaverMutex));
  EXPECT_TRUE(MutexExists(kWallpaperMutex));
  EXPECT_TRUE(wallpaper.Running());
  // The saver set the pause event before its window; the wallpaper takes it
  // in at its next once-a-second check.
  WaitUntil([] { return false; }, 2500);
  HANDLE pause = OpenEventA(SYNCHRONIZE, FALSE, kPauseEvent);
  ASSERT_NE(pause, nullptr);
  EXPECT_EQ(WaitForSingleObject(pause, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "consumed by the wallpaper";
  CloseHandle(pause);

  PostMessageA(saverWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(saver.Wait(20000), 0u);
  EXPECT_FALSE(MutexExists(kSaverMutex));
  EXPECT_TRUE(wallpaper.Running());
  TerminateProcess(wallpaper.process, 0);
}

TEST(WallpaperE2E, SecondWallpaperMakesTheFirstClose) {
  if (kCheckedBuild) GTEST_SKIP() << "a checked build's frame outlasts the second instance's wait";
  PrepareDataFolder();
  Process first, second;
  ASSERT_TRUE(Start(first, RENDERER_PATH, "/w"));
  ASSERT_TRUE(WaitUntil(WallpaperReady, 20000));
  ASSERT_TRUE(WaitForSceneLoaded());
  ASSERT_TRUE(Start(second, RENDERER_PATH, "/w"));
  // The second waits one second for the first to close, then ends it with
  // code 9: a first instance slowed down by a loaded machine may still be in
  // its frame then.
  const DWORD firstCode = first.Wait(20000);
  ASSERT_TRUE(firstCode == 0u || firstCode == 9u) << firstCode;
  // A first that closed removed its tray icon on the way out (an ended one
  // leaves it behind); the second adds its own.
  const DWORD secondId = GetProcessId(second.process);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::vector<Platform::TrayIcon> icons = Platform::ReadTrayIcons();
        const bool seconds = std::any_of(icons.begin(), icons.end(),
                                         [&](const Platform::TrayIcon& icon) { return icon.processId == secondId; });
        return seconds && (firstCode != 0u || icons.size() == 1);
      },
      20000));
  EXPECT_TRUE(second.Running());
}

}  // namespace
