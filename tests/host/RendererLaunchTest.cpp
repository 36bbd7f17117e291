// The run mode: where the renderer is found, the folder and command line it
// starts with, the wait, the boxes when it cannot start, and the reload
// message.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing.h>
#include <platform/user_testing.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "HostTestSupport.h"
#include "RendererLaunch.h"
#include "TestSupport.h"

namespace {

// Checks how the renderer is found, started and told to reload its settings. The RendererLaunch
// tests put a shell script in the renderer's place; it writes its working folder and command line
// to record_, which Launch returns and Expected describes. The place of the program and its
// working folder are looked up separately, so one can change while the other stays. The
// RendererNotify tests create windows in this process whose procedure notes the reload message,
// and Pump must run after NotifyRenderer before the notes are read.
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Calvorda 3D Screensaver_is1";
const char kSecondUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Calvorda 3D Screensaver and Animated Wallpaper_is1";

class RendererLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::ClearUiJournal();
    // Makes the test process count as a host living in C:\Host, the folder where the search
    // "beside the host" looks.
    Platform::SetProgramFolder("C:\\Host");
    CreateDirectoryA("C:\\Host", nullptr);
    record_ = Platform::NativePath("C:\\launch.txt");
  }
  void TearDown() override { Platform::SetProgramFolder(""); }

  // A stand-in renderer at the Windows path that records its working folder
  // and its command line.
  void PlaceRenderer(const std::string& folder) {
    // CreateDirectoryA makes only the last folder of a path, so the parent has to exist already.
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = Platform::NativePath(folder + "\\" RENDERER_FILE_NAME);
    // The first command overwrites the record and the second appends to it, so each launch leaves
    // exactly its own two lines, even when a test launches several times.
    TestSupport::WriteFile(path, "#!/bin/sh\npwd > \"" + record_ + "\"\nprintf '%s\\n' \"$PLATFORM_COMMAND_LINE\" >> \"" +
                                     record_ + "\"\n");
    // Without the execute bit the script could not be started as a program.
    chmod(path.c_str(), 0755);
  }

  static void SetMachineText(const char* key, const char* name, const std::string& value) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, key, name, value, true);
  }

  // "<working folder>\n<command line>\n" as the renderer saw them.
  std::string Launch() {
    // Reading right after the call works only because RunRenderer waits until the renderer has
    // ended.
    RunRenderer();
    return TestSupport::ReadFile(record_);
  }

  std::string Expected(const std::string& folder, const std::string& path) {
    // The command line is the quoted path alone, without arguments.
    return Platform::NativePath(folder) + "\n\"" + path + "\"\n";
  }

  std::string record_;
};

TEST_F(RendererLaunch, TheRendererBesideTheHostWinsAndStartsInItsFolder) {
  PlaceRenderer("C:\\Host");
  PlaceRenderer("C:\\Program Files\\Calvorda 3D Screensaver");
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "C:\\Host\\" RENDERER_FILE_NAME);
  EXPECT_EQ(Launch(), Expected("C:\\Host\\", "C:\\Host\\" RENDERER_FILE_NAME));
  EXPECT_TRUE(Platform::ReadUiJournal().empty());
}

TEST_F(RendererLaunch, CandidatesComeInOrder) {
  // The candidates are added from the weakest to the strongest, and all earlier ones stay in
  // place, so each new one has to win over the last: the Program Files folder, the second
  // uninstall key, the first uninstall key, then "AppPath".
  PlaceRenderer("C:\\Program Files\\Calvorda 3D Screensaver");
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "C:\\Program Files\\Calvorda 3D Screensaver\\" RENDERER_FILE_NAME);
  PlaceRenderer("C:\\Second");
  SetMachineText(kSecondUninstallKey, "InstallLocation", "C:\\Second");
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "C:\\Second\\" RENDERER_FILE_NAME);
  PlaceRenderer("C:\\First");
  SetMachineText(kUninstallKey, "InstallLocation", "C:\\First");
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "C:\\First\\" RENDERER_FILE_NAME);
  PlaceRenderer("C:\\App");
  // The value already ends in a backslash and the search adds its own, which gives the doubled one
  // in the expected path.
  SetMachineText(HOST_PRODUCT_KEY, "AppPath", "C:\\App\\");
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "C:\\App\\\\" RENDERER_FILE_NAME);
  // The doubled backslash still starts it, in the "AppPath" folder.
  EXPECT_EQ(Launch(), Expected("C:\\App\\", "C:\\App\\\\" RENDERER_FILE_NAME));
}

TEST_F(RendererLaunch, EmptyOrNonTextValuesCountAsMissing) {
  PlaceRenderer("C:\\Program Files\\Calvorda 3D Screensaver");
  PlaceRenderer("C:\\App");
  SetMachineText(HOST_PRODUCT_KEY, "AppPath", "");
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "C:\\Program Files\\Calvorda 3D Screensaver\\" RENDERER_FILE_NAME);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 5;
  // Replaces the empty text by a number under the same name. It is written directly, since
  // SetMachineText writes text only. The search must pass over both and reach the Program Files
  // folder.
  RegSetValueExA(key, "AppPath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "C:\\Program Files\\Calvorda 3D Screensaver\\" RENDERER_FILE_NAME);
}

TEST_F(RendererLaunch, WorkingFolderIsAppPathThenTheUninstallFolderThenItsOwn) {
  PlaceRenderer("C:\\Host");
  // These two folders hold no renderer, so they can serve as working folders but not as places to
  // start from: the path stays in C:\Host through all three launches.
  CreateDirectoryA("C:\\Install", nullptr);
  CreateDirectoryA("C:\\App", nullptr);
  EXPECT_EQ(Launch(), Expected("C:\\Host\\", "C:\\Host\\" RENDERER_FILE_NAME));
  SetMachineText(kUninstallKey, "InstallLocation", "C:\\Install");
  EXPECT_EQ(Launch(), Expected("C:\\Install", "C:\\Host\\" RENDERER_FILE_NAME));
  // The uninstall folder is still set, so this shows that "AppPath" comes before it.
  SetMachineText(HOST_PRODUCT_KEY, "AppPath", "C:\\App");
  EXPECT_EQ(Launch(), Expected("C:\\App", "C:\\Host\\" RENDERER_FILE_NAME));
}

TEST_F(RendererLaunch, ARendererOnlyInTheWorkingFolderIsNotFound) {
  PlaceRenderer("C:\\Work");
  // The current folder does hold a renderer, but the search does not look there; otherwise the
  // program started would depend on where the host was called from.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
  EXPECT_EQ(FindInstalledFile(RENDERER_FILE_NAME), "");
  RunRenderer();
  // No record means that nothing was started.
  EXPECT_EQ(TestSupport::ReadFile(record_), "");
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "MessageBox");
  EXPECT_EQ(journal[0].caption, "Error!");
  EXPECT_EQ(journal[0].text, "Can't find the main file! Please reinstall screensaver.");
  EXPECT_EQ(journal[0].style, static_cast<UINT>(MB_ICONERROR | MB_OK));
  // The box has no owner window.
  EXPECT_EQ(journal[0].owner, 0u);
}

TEST_F(RendererLaunch, AFileThatIsNoProgramShowsTheErrorNumber) {
  CreateDirectoryA("C:\\Host", nullptr);
  // The file exists, so the search succeeds and only the start fails, which leads to a different
  // box from the one for a missing file.
  TestSupport::WriteFile(Platform::NativePath("C:\\Host\\" RENDERER_FILE_NAME), "not a program");
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string line = "\"C:\\Host\\" RENDERER_FILE_NAME "\"";
  // Starting the same file directly first yields the error number this platform gives, so the
  // expected text need not fix one.
  ASSERT_FALSE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  // Read at once, because later calls may overwrite the last error.
  const DWORD error = GetLastError();
  RunRenderer();
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].caption, "Error!");
  EXPECT_EQ(journal[0].text, "Can't start the screensaver! Error code: " + std::to_string(error) +
                                 ". Please try to restart your computer.");
  EXPECT_NE(error, 0u);
}

// Windows of this process note the reload message they get.
std::vector<std::pair<HWND, LPARAM>> g_reloads;

LRESULT CALLBACK Remember(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The same text gives the same message number everywhere in a session, so registering it here
  // yields the number the sender uses. The sum of both parameters is kept as one value.
  if (message == RegisterWindowMessageA("VantorelReloadRegInfoMessage")) g_reloads.emplace_back(hwnd, wParam + lParam);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Delivers what was posted to this thread.
void Pump() {
  // Posted messages reach the window procedure only when they are dispatched, so this empties the
  // queue and returns without waiting for more.
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

TEST(RendererNotify, WithoutARendererTheMessageIsBroadcast) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = Remember;
  windowClass.lpszClassName = "OtherWindow";
  RegisterClassA(&windowClass);
  HWND other = CreateWindowExA(0, "OtherWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  // The list is shared by the tests and lives for the whole process, so it is emptied before each
  // notification.
  g_reloads.clear();
  NotifyRenderer();
  Pump();
  ASSERT_EQ(g_reloads.size(), 1u);
  EXPECT_EQ(g_reloads[0].first, other);
  EXPECT_EQ(g_reloads[0].second, 0);  // both parameters 0
  const RendererWindows found = FindRendererWindow();
  EXPECT_NE(found.progman, nullptr);
  // The desktop window is found even though no renderer is, so callers have to test the members
  // separately.
  EXPECT_EQ(found.renderer, nullptr);
  DestroyWindow(other);
}

TEST(RendererNotify, TheRendererWindowGetsItAloneAsTopLevelOrAsADesktopChild) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = Remember;
  windowClass.lpszClassName = "Direct3D Window";
  RegisterClassA(&windowClass);
  // Window class names ignore case, so it is the trailing space that makes this a class of its
  // own. The lookalike is created before the renderer window and stays until the end, so a loose
  // comparison would be caught in both halves of the test.
  windowClass.lpszClassName = "direct3d window ";
  RegisterClassA(&windowClass);
  HWND lookalike = CreateWindowExA(0, "direct3d window ", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND saver = CreateWindowExA(0, "Direct3D Window", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(saver, nullptr);
  EXPECT_EQ(FindRendererWindow().renderer, saver);
  g_reloads.clear();
  NotifyRenderer();
  Pump();
  // The lookalike has the same procedure, so a broadcast would leave two entries here.
  ASSERT_EQ(g_reloads.size(), 1u);
  EXPECT_EQ(g_reloads[0].first, saver);
  // The top-level window has to go, so that the search below can only succeed through the desktop.
  DestroyWindow(saver);

  // The wallpaper: a child of the desktop's WorkerW.
  HWND progman = FindWindowA("Progman", nullptr);
  ASSERT_NE(progman, nullptr);
  // As a child of Progman this window is not met by a search among top-level windows alone; the
  // search has to go down into the desktop.
  HWND wallpaper = CreateWindowExA(0, "Direct3D Window", "", WS_CHILD, 0, 0, 10, 10, progman, nullptr, nullptr, nullptr);
  ASSERT_NE(wallpaper, nullptr);
  const RendererWindows found = FindRendererWindow();
  EXPECT_EQ(found.renderer, wallpaper);
  EXPECT_EQ(found.progman, progman);
  // The desktop view and its icon list, met on the way.
  EXPECT_EQ(found.defView, FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr));
  ASSERT_NE(found.listView, nullptr);
  // The icon list is expected inside the desktop view, not directly under Progman.
  EXPECT_EQ(GetParent(found.listView), found.defView);
  g_reloads.clear();
  NotifyRenderer();
  Pump();
  ASSERT_EQ(g_reloads.size(), 1u);
  EXPECT_EQ(g_reloads[0].first, wallpaper);
  DestroyWindow(wallpaper);
  DestroyWindow(lookalike);
}

}  // namespace
