// The S key in a real renderer process: the saver ends, and the host starts
// once the window is gone.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/user_testing.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "RendererProcess.h"

namespace {

using namespace RendererProcess;

TEST(InputE2E, SKeyEndsTheSaverAndStartsTheHostAfterTheWindowIsGone) {
  PrepareDataFolder();
  // A stand-in host that notes it was started.
  const std::string folder = Platform::NativePath("C:\\Windows\\SysWOW64");
  fs::create_directories(folder);
  const std::string host = folder + "/Calvorda 3D Screensaver.scr";
  const std::string marker = folder + "/host-started.txt";
  {
    std::ofstream script(host);
    script << "#!/bin/sh\necho started > \"" << marker << "\"\n";
  }
  chmod(host.c_str(), 0755);

  Process renderer;
  ASSERT_TRUE(Start(renderer, RENDERER_PATH, ""));
  const HWND window = WaitForRendererWindow(GetProcessId(renderer.process));
  ASSERT_NE(window, nullptr);
  // Keys end the saver only once the first frame is drawn.
  ASSERT_TRUE(WaitUntil([] { return ReadLog().find("Total video memory used: ") != std::string::npos; }, 20000));
  Platform::InjectKey(window, 'S', true);
  EXPECT_EQ(renderer.Wait(20000), 0u);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }, 10000));

  const std::string log = ReadLog();
  const size_t cleanup = log.find("FinalCleanup");
  const size_t opening = log.find("Opening settings window: C:\\Windows\\SysWOW64\\");
  ASSERT_NE(cleanup, std::string::npos);
  ASSERT_NE(opening, std::string::npos);
  EXPECT_LT(cleanup, opening);
  EXPECT_NE(log.find("... succeeded", opening), std::string::npos);
}

}  // namespace
