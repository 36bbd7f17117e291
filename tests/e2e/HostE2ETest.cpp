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

#include "RendererProcess.h"

namespace {

using namespace RendererProcess;

const char kInstallFolder[] = "C:\\Program Files\\Calvorda 3D Screensaver";

std::string Install(const std::string& source, const char* name) {
  const std::string folder = Platform::NativePath(kInstallFolder);
  fs::create_directories(folder);
  const std::string target = folder + "/" + name;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

std::string InstallHost() { return Install(HOST_PATH, "Calvorda 3D Screensaver.scr"); }

size_t CountReads(const std::string& log) {
  size_t count = 0;
  for (size_t at = log.find("Reading m_Settings"); at != std::string::npos; at = log.find("Reading m_Settings", at + 1)) {
    ++count;
  }
  return count;
}

TEST(HostE2E, RunModeStartsTheRendererQuotedInItsFolderAndWaits) {
  const std::string host = InstallHost();
  const std::string folder = Platform::NativePath(kInstallFolder);
  const std::string record = folder + "/launch.txt";
  const std::string release = folder + "/release";
  const std::string renderer = folder + "/" "Calvorda 3D Screensaver.exe";
  TestSupport::WriteFile(renderer, "#!/bin/sh\npwd > \"" + record + "\"\nprintf '%s\\n' \"$PLATFORM_COMMAND_LINE\" >> \"" +
                                       record + "\"\nwhile [ ! -e \"" + release + "\" ]; do sleep 0.05; done\n");
  chmod(renderer.c_str(), 0755);

  Process saver;
  ASSERT_TRUE(Start(saver, host, "/s"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(record) && TestSupport::ReadFile(record).find('\n') !=
                                                               TestSupport::ReadFile(record).rfind('\n'); }));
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
  ASSERT_TRUE(WaitUntil([&] { return (window = FindWindowA("Direct3D Window", nullptr)) != nullptr; }));
  ASSERT_TRUE(WaitUntil([] { return CountReads(ReadLog()) >= 2; }));
  EXPECT_EQ(saver.Wait(200), STILL_ACTIVE);
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(saver.Wait(30000), 0u);
}

TEST(HostE2E, ExitAndPasswordChangeEndAtOnce) {
  const std::string host = InstallHost();
  for (const char* arguments : {"/t", "/a 4567"}) {
    Process process;
    ASSERT_TRUE(Start(process, host, arguments));
    EXPECT_EQ(process.Wait(20000), 0u) << arguments;
  }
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

}  // namespace
