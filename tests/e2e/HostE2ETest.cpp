// The host as a real process beside the renderer, both installed in the
// program-files folder: the run mode starts the renderer and waits for it;
// the exit and password-change modes end at once.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/user_testing.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include <platform/dialog_testing.h>
#include <platform/painting.h>

#include "PreviewReference.h"
#include "RendererProcess.h"

namespace {

using namespace RendererProcess;

// The Windows spelling, as it has to appear in the renderer's command line. File operations go
// through Platform::NativePath first.
const char kInstallFolder[] = "C:\\Program Files\\Calvorda 3D Screensaver";

// Copies a built program into the install folder under the name it is started by, and returns the
// native path. Overwriting matters because tests share the folder: the real renderer has to
// replace the script that another test leaves under the same name. A failed copy throws.
std::string Install(const std::string& source, const char* name) {
  const std::string folder = Platform::NativePath(kInstallFolder);
  fs::create_directories(folder);
  const std::string target = folder + "/" + name;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

std::string InstallHost() { return Install(HOST_PATH, "Calvorda 3D Screensaver.scr"); }

// Counts the settings reads recorded in the log. Tests compare counts before and after an action,
// since the log text itself does not tell a first read from a repeated one.
size_t CountReads(const std::string& log) {
  size_t count = 0;
  for (size_t at = log.find("Reading m_Settings"); at != std::string::npos; at = log.find("Reading m_Settings", at + 1)) {
    ++count;
  }
  return count;
}

// A shell script takes the renderer's place. It records its working folder and command line, then
// runs until the release file appears, so the test decides when the "renderer" ends.
TEST(HostE2E, RunModeStartsTheRendererQuotedInItsFolderAndWaits) {
  const std::string host = InstallHost();
  const std::string folder = Platform::NativePath(kInstallFolder);
  const std::string record = folder + "/launch.txt";
  const std::string release = folder + "/release";
  const std::string renderer = folder + "/" "Calvorda 3D Screensaver.exe";
  TestSupport::WriteFile(renderer, "#!/bin/sh\npwd > \"" + record + "\"\nprintf '%s\\n' \"$PLATFORM_COMMAND_LINE\" >> \"" +
                                       record + "\"\nwhile [ ! -e \"" + release + "\" ]; do sleep 0.05; done\n");
  // The script was written as a plain file and needs the execute permission before the host can
  // start it.
  chmod(renderer.c_str(), 0755);

  Process saver;
  ASSERT_TRUE(Start(saver, host, "/s"));
  // The script writes two lines in separate steps. The first and last newline differ only once
  // both are there; with an empty file both searches find nothing and are equal, so the wait goes
  // on.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(record) && TestSupport::ReadFile(record).find('\n') !=
                                                               TestSupport::ReadFile(record).rfind('\n'); }));
  // The quotes are needed because the path contains spaces, and nothing may follow the closing
  // one.
  EXPECT_EQ(TestSupport::ReadFile(record),
            folder + "\n\"" + std::string(kInstallFolder) + "\\" "Calvorda 3D Screensaver.exe" "\"\n");
  EXPECT_EQ(saver.Wait(300), STILL_ACTIVE);  // waiting for the renderer
  TestSupport::WriteFile(release, "");
  EXPECT_EQ(saver.Wait(20000), 0u);
}

TEST(HostE2E, RunModeEndsOnlyAfterTheRendererClosed) {
  PrepareDataFolder();
  InstallHost();
  Install(RENDERER_PATH, "Calvorda 3D Screensaver.exe");
  Process saver;
  ASSERT_TRUE(Start(saver, Platform::NativePath(kInstallFolder) + "/Calvorda 3D Screensaver.scr", "/s"));
  HWND window = nullptr;
  // The assignment inside the condition keeps the handle of the window that ended the wait, for
  // the message below.
  ASSERT_TRUE(WaitUntil([&] { return (window = FindWindowA("Direct3D Window", nullptr)) != nullptr; }));
  ASSERT_TRUE(WaitUntil([] { return CountReads(ReadLog()) >= 2; }));
  EXPECT_EQ(saver.Wait(200), STILL_ACTIVE);
  // The message goes to the renderer's window, not to the host, so the host can only end as a
  // consequence of the renderer closing.
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(saver.Wait(30000), 0u);
}

// Returns the stored value as text, or "<missing>" when the key or the value cannot be read or the
// value exceeds 256 bytes. An absent setting can therefore be compared like any other.
std::string StoredSetting(const char* name) {
  std::string text = "<missing>";
  HKEY key = nullptr;
  // Asks for the 64-bit registry view explicitly, so the result does not depend on the bitness of
  // the test.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return text;
  char data[256] = {};
  DWORD size = sizeof data, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS) {
    // Registry strings may be stored with or without their terminator. Five bytes "2: 1" plus zero
    // become four characters, and a size of 0 gives an empty string without looking at data[-1].
    text.assign(data, size && data[size - 1] == 0 ? size - 1 : size);
  }
  RegCloseKey(key);
  return text;
}

// "/c" beside a running renderer: Escape stores nothing and sends nothing;
// OK stores the change and the renderer reads its settings once more. The
// dialog, opened by a process the renderer did not start, does not take the
// foreground, so a screen saver keeps running.
void ExpectReloadAfterOk(Process& renderer) {
  // The baseline below is valid only once the reads at startup are over; a late one would be taken
  // for a reload.
  ASSERT_TRUE(WaitUntil([] { return CountReads(ReadLog()) >= 2; }, 20000));
  const size_t before = CountReads(ReadLog());
  const std::string host = Platform::NativePath(kInstallFolder) + "/Calvorda 3D Screensaver.scr";
  const std::string music = StoredSetting("DisableMusic");

  // The input is queued before the host starts. The same click comes before Escape here and before
  // OK below, so the two runs differ only in how the dialog is closed.
  Platform::DialogTesting::QueueClick(1032);
  Platform::DialogTesting::QueueEscape();
  Process cancelled;
  ASSERT_TRUE(Start(cancelled, host, "/c"));
  EXPECT_EQ(cancelled.Wait(30000), 0u);
  EXPECT_EQ(StoredSetting("DisableMusic"), music);

  Platform::DialogTesting::QueueClick(1032);
  Platform::DialogTesting::QueueClick(IDOK);
  Process confirmed;
  ASSERT_TRUE(Start(confirmed, host, "/c"));
  EXPECT_EQ(confirmed.Wait(30000), 0u);
  EXPECT_EQ(StoredSetting("DisableMusic"), "2: 1");
  ASSERT_TRUE(WaitUntil([&] { return CountReads(ReadLog()) > before; }));
  // The wait above ends at the first new read; this equality catches a surplus one. With 2 reads
  // before, the count must now be 3.
  EXPECT_EQ(CountReads(ReadLog()), before + 1);  // one for the OK, none for the Escape before it
  EXPECT_TRUE(renderer.Running());
}

TEST(HostE2E, SettingsOkMakesTheRunningScreenSaverReadItsSettingsAgain) {
  PrepareDataFolder();
  InstallHost();
  Install(RENDERER_PATH, "Calvorda 3D Screensaver.exe");
  Process saver;
  ASSERT_TRUE(Start(saver, Platform::NativePath(kInstallFolder) + "/Calvorda 3D Screensaver.exe", "/s"));
  ASSERT_TRUE(WaitUntil([] { return FindWindowA("Direct3D Window", nullptr) != nullptr; }));
  ExpectReloadAfterOk(saver);
  PostMessageA(FindWindowA("Direct3D Window", nullptr), WM_CLOSE, 0, 0);
  EXPECT_EQ(saver.Wait(30000), 0u);
}

// The wallpaper's window is a child of its desktop window, in its process:
// the host finds it among another process's children.
TEST(HostE2E, SettingsOkMakesTheRunningWallpaperReadItsSettingsAgain) {
  PrepareDataFolder();
  InstallHost();
  Install(RENDERER_PATH, "Calvorda 3D Screensaver.exe");
  Process wallpaper;
  ASSERT_TRUE(Start(wallpaper, Platform::NativePath(kInstallFolder) + "/Calvorda 3D Screensaver.exe", "/w"));
  // Readiness is taken from the log because FindWindowA sees only top-level windows, and the
  // wallpaper has none with that class.
  ASSERT_TRUE(WaitUntil([] { return ReadLog().find("Available texture memory") != std::string::npos; }, 20000));
  EXPECT_EQ(FindWindowA("Direct3D Window", nullptr), nullptr);  // no top-level window of its own
  ExpectReloadAfterOk(wallpaper);
  // With no top-level window to send WM_CLOSE to, the test ends the process itself.
  TerminateProcess(wallpaper.process, 0);
}

TEST(HostE2E, ExitAndPasswordChangeEndAtOnce) {
  const std::string host = InstallHost();
  for (const char* arguments : {"/t", "/a 4567"}) {
    Process process;
    ASSERT_TRUE(Start(process, host, arguments));
    EXPECT_EQ(process.Wait(20000), 0u) << arguments;
  }
  // Without this flag the loop would pass on a journal that has no password entry at all.
  bool changed = false;
  for (const Platform::UiJournalEntry& entry : Platform::ReadUiJournal()) {
    if (entry.kind != "PwdChangePassword") continue;
    changed = true;
    EXPECT_EQ(entry.fields[2], "SCRSAVE");
    EXPECT_EQ(entry.fields[3], "0");
    EXPECT_EQ(entry.fields[4], "0 0");
  }
  EXPECT_TRUE(changed);
}

LRESULT CALLBACK AreaProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A window of this process standing for the control panel's preview area.
HWND MakePreviewArea() {
  WNDCLASSA area = {};
  area.lpfnWndProc = AreaProc;
  area.lpszClassName = "PreviewAreaTest";
  RegisterClassA(&area);
  // A popup without a border has a client area as large as the window, so the preview child is
  // expected to be exactly 304 by 224.
  return CreateWindowExA(0, "PreviewAreaTest", "", WS_POPUP | WS_VISIBLE, 40, 30, 304, 224, nullptr, nullptr,
                         nullptr, nullptr);
}

// Stores the first child and stops the enumeration by returning FALSE. Without children it is not
// called, and the caller's handle stays null.
BOOL CALLBACK TakeFirst(HWND hwnd, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

TEST(HostE2E, PreviewDrawsTheStillIntoAChildOfAnotherProcesssWindow) {
  const std::string host = InstallHost();
  HWND area = MakePreviewArea();
  ASSERT_TRUE(area);
  Process preview;
  // The parent handle travels as a decimal number on the command line.
  ASSERT_TRUE(Start(preview, host, "/p " + std::to_string(reinterpret_cast<ULONG_PTR>(area))));
  HWND child = nullptr;
  LONG width = 0, height = 0;
  std::vector<DWORD> pixels;
  // The handle is cleared on each attempt, so one from an earlier round is not reused. The wait
  // ends only when the child exists and its pixels can be read.
  ASSERT_TRUE(WaitUntil([&] {
    child = nullptr;
    EnumChildWindows(area, TakeFirst, reinterpret_cast<LPARAM>(&child));
    return child && Platform::ReadWindowPixels(child, width, height, pixels);
  }));
  DWORD processId = 0;
  GetWindowThreadProcessId(child, &processId);
  EXPECT_EQ(processId, GetProcessId(preview.process));
  EXPECT_EQ(GetParent(child), area);
  EXPECT_TRUE(IsWindowVisible(child));
  RECT client{}, areaOnScreen{}, childOnScreen{};
  ASSERT_TRUE(GetClientRect(child, &client));
  EXPECT_EQ(client.right, 304);
  EXPECT_EQ(client.bottom, 224);
  GetWindowRect(area, &areaOnScreen);
  GetWindowRect(child, &childOnScreen);
  EXPECT_EQ(childOnScreen.left, areaOnScreen.left);
  EXPECT_EQ(childOnScreen.top, areaOnScreen.top);
  // The sizes must hold before the pixels are compared, because the comparison below is given 304
  // by 224 as fixed numbers.
  ASSERT_EQ(width, 304);
  ASSERT_EQ(height, 224);
  const PreviewReference::Image still = PreviewReference::DecodeJpeg(PREVIEW_JPEG);
  // The still is half as wide as the area, 152 against 304, so the comparison covers an enlarged
  // picture.
  ASSERT_EQ(still.width, 152);
  EXPECT_EQ(PreviewReference::CountMismatches(pixels, 304, 224, still, false), 0);
  EXPECT_EQ(preview.Wait(200), STILL_ACTIVE);

  // The control panel leaves the page: its area goes, and the child with it.
  DestroyWindow(area);
  EXPECT_EQ(preview.Wait(20000), 0u);
  EXPECT_FALSE(IsWindow(child));
}

TEST(HostE2E, PreviewWithoutAWindowEndsAtOnce) {
  const std::string host = InstallHost();
  // Creating and destroying a window gives a handle that was once valid, which tests a different
  // case from the zero and the missing argument.
  HWND gone = MakePreviewArea();
  DestroyWindow(gone);
  for (const std::string& arguments : {std::string("/p 0"), std::string("/p"),
                                       "/p " + std::to_string(reinterpret_cast<ULONG_PTR>(gone))}) {
    Process preview;
    ASSERT_TRUE(Start(preview, host, arguments));
    EXPECT_EQ(preview.Wait(20000), 0u) << arguments;
  }
}

}  // namespace
