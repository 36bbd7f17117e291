// The renderer as real processes: start-up log, closing, single instance and
// the missing-data relaunch.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/power_testing.h>
#include <platform/testing.h>
#include <platform/user_testing.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RendererProcess.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace RendererProcess;

// Each text appears after the previous one.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t position = 0;
  for (const std::string& text : texts) {
    // The search resumes behind the previous match, so a text listed again needs a further
    // occurrence: "Monitor " listed after "Caps = " is not satisfied by the earlier "Monitor 1
    // found.".
    size_t found = log.find(text, position);
    // A failed assertion leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
    position = found + text.size();
  }
}

TEST(RendererE2E, StartsLogsItsStartUpInOrderAndClosesOnWmClose) {
  // This has to come before the start: with no pack to find, the renderer exits with code 1, as
  // the missing-pack test below expects.
  PrepareDataFolder();
  Process renderer;
  ASSERT_TRUE(Start(renderer, RENDERER_PATH, ""));
  HWND window = WaitForRendererWindow(GetProcessId(renderer.process));
  ASSERT_NE(window, nullptr);
  // A close request while loading ends the process at once: close it once
  // the town (its sounds included) is loaded.
  ASSERT_TRUE(WaitForSceneLoaded());
  PostMessageA(window, WM_CLOSE, 0, 0);
  // On a timeout Wait() returns STILL_ACTIVE (259), so comparing with 0 also catches a renderer
  // that never closes.
  EXPECT_EQ(renderer.Wait(20000), 0u);

  // The log is read after the exit because the three release and clean-up texts at the end of the
  // list are written while closing.
  ExpectInOrder(ReadLog(), {"Calvorda 3D Screensaver 1.0 (", ")", "Architecture: x64", "Build Hash: calvorda_3",
                            "Installation directory: C:\\Calvorda", "Adding disk storage: C:\\Calvorda\\",
                            "Reading m_Settings", "Multimedia timer resolution: 1", "Local date/time: ", "CPU: ",
                            "Microsoft Windows 10 Pro (build 19045), 64-bit", "User has administrative rights: yes",
                            "Monitor 1 found. l: 0 r: 1024 t: 0 b: 768 60 Hz", "Adapter description: ", "Caps = ",
                            "Monitor ", "Setting desktop resolution: ", "Using device: HAL (hw vp): ",
                            "Available texture memory: ", "Release m_pd3dDevice", "Release m_pD3D", "FinalCleanup"});
  const std::string log = ReadLog();
  size_t line = log.find("Setting desktop resolution: ");
  ASSERT_NE(line, std::string::npos);
  unsigned width = 0, height = 0;
  char format[64] = {};
  // Three conversions must succeed: "1024x768xD3DFMT_X8R8G8B8" gives 1024, 768 and the format
  // name. The width 63 leaves room for the terminating null in the 64-byte buffer.
  EXPECT_EQ(sscanf(log.c_str() + line, "Setting desktop resolution: %ux%ux%63s", &width, &height, format), 3);
  // rfind() limited to position 0 is a prefix test: it yields 0 only when the name begins with
  // D3DFMT_.
  EXPECT_EQ(std::string(format).rfind("D3DFMT_", 0), 0u);
}

TEST(RendererE2E, SecondInstanceEndsTheFirstThroughItsQuitEvent) {
  if (kCheckedBuild) GTEST_SKIP() << "a checked build's frame outlasts the second instance's wait";
  PrepareDataFolder();
  Process first, second;
  ASSERT_TRUE(Start(first, RENDERER_PATH, ""));
  ASSERT_NE(WaitForRendererWindow(GetProcessId(first.process)), nullptr);
  ASSERT_TRUE(WaitForSceneLoaded());
  ASSERT_TRUE(Start(second, RENDERER_PATH, ""));
  // The second waits one second for the first to close after its quit event,
  // then ends it with code 9: a first instance slowed down by a loaded machine
  // may still be in its frame or its clean-up then.
  const DWORD firstCode = first.Wait(20000);
  EXPECT_TRUE(firstCode == 0u || firstCode == 9u) << firstCode;
  // Windows are matched by owning process id, so one left over from the first instance cannot be
  // taken for the second's.
  HWND window = WaitForRendererWindow(GetProcessId(second.process));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(second.Running());
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(second.Wait(20000), 0u);
}

TEST(RendererE2E, InstanceIgnoringItsQuitEventIsEndedWithCode9AndNamesakesSurvive) {
  PrepareDataFolder();
  // A bystander whose file name contains " Screensaver.exe".
  std::string folder = TestSupport::MakeScratchFolder("bystander");
  std::string bystanderPath = folder + "/Other Screensaver.exe";
  // The copied sleep program stays alive for the 60 seconds given as its argument, unless the
  // Process destructor ends it sooner.
  fs::copy_file("/bin/sleep", bystanderPath);
  Process bystander, first, second;
  ASSERT_TRUE(Start(bystander, bystanderPath, "60"));

  // The name is set around the first start only and cleared before the second renderer is started,
  // so the two start under different settings.
  Platform::IgnoreEventsNamed("Vantorel Screensaver event");
  ASSERT_TRUE(Start(first, RENDERER_PATH, ""));
  Platform::IgnoreEventsNamed("");
  ASSERT_NE(WaitForRendererWindow(GetProcessId(first.process)), nullptr);
  ASSERT_TRUE(Start(second, RENDERER_PATH, ""));
  // Only 9 is accepted here, unlike the test above: the first never reacts to the event, so a slow
  // frame cannot change the outcome. For the same reason there is no wait for the scene and no
  // skip in a checked build.
  EXPECT_EQ(first.Wait(10000), 9u);
  HWND window = WaitForRendererWindow(GetProcessId(second.process));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(bystander.Running());
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(second.Wait(20000), 0u);
}

class RendererShowNoRes : public ::testing::TestWithParam<const char*> {};

// The second value puts /SHOWNORES behind another switch, so the test also covers finding it when
// it is not the first argument.
INSTANTIATE_TEST_SUITE_P(Switches, RendererShowNoRes, ::testing::Values("/SHOWNORES", "/SHOWEXCEPTION /SHOWNORES"));

TEST_P(RendererShowNoRes, ShowsOnlyTheMessageBox) {
  // The journal is emptied before the start because the test below expects exactly one entry, that
  // of this run.
  Platform::ClearUiJournal();
  Process renderer;
  ASSERT_TRUE(Start(renderer, RENDERER_PATH, GetParam()));
  EXPECT_EQ(renderer.Wait(20000), 0u);
  std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "MessageBox");
  EXPECT_EQ(journal[0].caption, "Error!");
  EXPECT_EQ(journal[0].text, "Can't find the resource file! Please reinstall screensaver.");
  // This expectation needs a machine root in which no earlier run has left a log.
  EXPECT_FALSE(fs::exists(Platform::NativePath(kLogPath)));
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Vantorel Screensaver mutex");
  EXPECT_EQ(mutex, nullptr);
  // A handle exists only when the expectation above has failed; closing it keeps this test from
  // holding the mutex open.
  if (mutex) CloseHandle(mutex);
}

TEST(RendererE2E, MissingPackRelaunchesWithShowNoResAndExits1) {
  Platform::ClearUiJournal();
  Process renderer;
  ASSERT_TRUE(Start(renderer, RENDERER_PATH, ""));
  EXPECT_EQ(renderer.Wait(20000), 1u);
  const std::string log = ReadLog();
  const std::string last = "ERROR: Can't find external SSS file";
  ASSERT_NE(log.find(last), std::string::npos);
  // Nothing but line breaks may follow the message, which makes it the last line: "file\r\n" gives
  // npos, while any further text gives its position and fails.
  EXPECT_EQ(log.find_first_not_of("\r\n", log.find(last) + last.size()), std::string::npos);
  // The message box belongs to the relaunched process, for which the test has no handle, so the
  // journal is polled instead of waiting for an exit.
  ASSERT_TRUE(WaitUntil([] { return !Platform::ReadUiJournal().empty(); }, 20000));
  EXPECT_EQ(Platform::ReadUiJournal()[0].caption, "Error!");
}

// Without a registry value the pack is looked for beside the program, never
// in the working folder.
TEST(RendererE2E, PackBesideTheProgramIsFoundOneInTheWorkingFolderIsNot) {
  std::string programFolder = TestSupport::MakeScratchFolder("program");
  std::string copy = programFolder + "/Calvorda 3D Screensaver.exe";
  fs::copy_file(RENDERER_PATH, copy);
  std::string workFolder = TestSupport::MakeScratchFolder("work");
  std::ofstream(workFolder + "/calvorda.sss").close();

  Process fromWorkFolder;
  ASSERT_TRUE(Start(fromWorkFolder, copy, "", Platform::WindowsPath(workFolder)));
  EXPECT_EQ(fromWorkFolder.Wait(20000), 1u);

  // The second run differs from the first only in this file: program copy and working folder stay
  // the same, so the pack beside the program must be what turns exit code 1 into a running window.
  std::ofstream(programFolder + "/calvorda.sss").close();
  Process besideProgram;
  ASSERT_TRUE(Start(besideProgram, copy, "", Platform::WindowsPath(workFolder)));
  HWND window = WaitForRendererWindow(GetProcessId(besideProgram.process));
  ASSERT_NE(window, nullptr);
  EXPECT_NE(ReadLog().find("Adding disk storage: " + Platform::WindowsPath(programFolder) + "\\"), std::string::npos);
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(besideProgram.Wait(20000), 0u);
}

// Testing mode: numbered screenshots in the working folder -----------------

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool IsJpeg(const std::string& bytes) {
  // A JPEG starts with the bytes FF D8 and ends with FF D9. The size check comes first because
  // size() - 2 would wrap around on an empty string, which is what ReadFileBytes() returns for a
  // file it cannot open.
  return bytes.size() > 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 && bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

// One run with the switch in a new working folder: its exit code and the
// shots "Calvorda01.jpg", "Calvorda02.jpg", ... found there.
std::vector<std::string> RunTestingMode(const std::string& testingSwitch, const std::string& folderName,
                                        DWORD* exitCode) {
  const std::string workFolder = TestSupport::MakeScratchFolder(folderName);
  Process renderer;
  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // vector cannot do.
  EXPECT_TRUE(Start(renderer, RENDERER_PATH, testingSwitch, Platform::WindowsPath(workFolder)));
  *exitCode = renderer.Wait(120000);
  std::vector<std::string> shots;
  for (int shot = 1;; ++shot) {
    const std::string path = workFolder + "/Calvorda" + (shot < 10 ? "0" : "") + std::to_string(shot) + ".jpg";
    // Counting stops at the first gap: with 01, 02 and 04 present, two shots are returned.
    if (!fs::exists(path)) break;
    shots.push_back(ReadFileBytes(path));
  }
  return shots;
}

TEST(TestingModeE2E, WritesItsShotsIntoTheWorkingFolderAlikeOnEveryRun) {
  PrepareDataFolder();
  DWORD exitCode = STILL_ACTIVE;
  const std::vector<std::string> first = RunTestingMode("/TESTINGMODE=3,10,5", "first", &exitCode);
  EXPECT_EQ(exitCode, 0u);
  // Without this check, two runs that both wrote nothing would compare as equal below.
  ASSERT_EQ(first.size(), 3u);
  for (const std::string& shot : first) EXPECT_TRUE(IsJpeg(shot));
  const std::vector<std::string> second = RunTestingMode("/TESTINGMODE=3,10,5", "second", &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_TRUE(first == second) << "the scene holds nothing random: the same pictures";
}

TEST(TestingModeE2E, WithoutShotsEndsAtOnce) {
  PrepareDataFolder();
  DWORD exitCode = STILL_ACTIVE;
  // The first number of the switch is the count of shots: 3 gave three files above, and 0 must
  // give none.
  EXPECT_TRUE(RunTestingMode("/TESTINGMODE=0,10,5", "none", &exitCode).empty());
  EXPECT_EQ(exitCode, 0u);
}

// Power management of a running screen saver ----------------------------------

TEST(PowerManagementE2E, DisplayTimeoutSwitchesTheMonitorOffAndAMouseMoveWakesIt) {
  PrepareDataFolder();
  Platform::PowerState plan;
  plan.videoTimeoutAc = 2;
  // The plan is set before the start, and the renderer's log must later show its timeout of 2.
  Platform::SetPowerState(plan);
  Process renderer;
  ASSERT_TRUE(Start(renderer, RENDERER_PATH, ""));
  HWND window = WaitForRendererWindow(GetProcessId(renderer.process));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([] { return ReadLog().find("PM: sending SC_MONITORPOWER") != std::string::npos; }, 20000));
  EXPECT_TRUE(WaitUntil([] { return Platform::ReadPowerRecord().monitorOffBroadcasts == 1; }, 20000));
  Platform::InjectMouseMove(window, 10, 10);
  // The two moves go to different points, so at least one changes the pointer's position wherever
  // it was before.
  Platform::InjectMouseMove(window, 20, 10);
  // The wake-up line is awaited before closing, since a close posted straight after the moves
  // could end the renderer before it is logged.
  EXPECT_TRUE(WaitUntil([] { return ReadLog().find("PM: monitor power on") != std::string::npos; }, 20000));
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(renderer.Wait(20000), 0u);
  ExpectInOrder(ReadLog(), {"PM: VideoTimeoutAc: 2", "PM: sending SC_MONITORPOWER", "SC_MONITORPOWER received.",
                            "PM: monitor power on", "FinalCleanup"});
}

}  // namespace
