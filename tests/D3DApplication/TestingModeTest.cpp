// The testing mode: fixed-step frames on the virtual clock and numbered
// screenshots in the working folder. Its own program, since the switch puts
// the whole process on virtual time.
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "D3DApp.h"
#include "Log.h"
#include "TestSupport.h"

namespace {

// GetFileAttributesA succeeds for folders as well as files, so a folder with a shot's name also
// counts as existing.
bool Exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

class TestingApp : public CD3DApplication {
 public:
  explicit TestingApp(const std::string& commandLine) : CD3DApplication(commandLine) {}
  HRESULT InitApplication() override {
    m_bWindowed = true;
    return S_OK;
  }
  std::string GetName() override { return "Calvorda"; }
  // Each frame notes how many shots were already taken and the scene time.
  HRESULT Render() override {
    // Counting stops at the first missing number, so the result is right only while shots are
    // numbered from 01 without gaps.
    int shots = 0;
    while (Exists(FormatString("Calvorda%.2i.jpg", shots + 1))) ++shots;
    // If several shots are taken between two frames, the resize leaves a 0 for each count that no
    // frame saw.
    if (static_cast<int>(framesBeforeShot.size()) <= shots) framesBeforeShot.resize(shots + 1, 0);
    ++framesBeforeShot[shots];
    sceneTimes.push_back(m_pGlobalTimer->GetTime());
    if (++frames == quitAfter) PostQuitMessage(0);
    return S_OK;
  }

  std::vector<int> framesBeforeShot;
  std::vector<double> sceneTimes;
  int frames = 0;
  // At 0 the app does not quit by itself, because frames is already 1 at the first comparison.
  int quitAfter = 0;
};

class TestingMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shots are looked up by bare file name, so the current folder decides where the tests find
    // them.
    Platform::SetCurrentFolder(Platform::WindowsPath(TestSupport::MakeScratchFolder("shots")));
  }
};

TEST_F(TestingMode, ShotsFollowTheFirstDelayAndTheIntervalInFixedFrames) {
  // Three shots, the first after 10 s and the others 5 s apart. At 0.04 s a frame that is 10 /
  // 0.04 = 250 frames, then twice 5 / 0.04 = 125, 500 in all.
  TestingApp app("\"Calvorda 3D Screensaver.exe\" /TESTINGMODE=3,10,5");
  ASSERT_TRUE(app.m_bTestingMode);
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.Run(), 0);
  // A fourth entry would mean that a frame was still rendered after the last shot.
  EXPECT_EQ(app.framesBeforeShot, (std::vector<int>{250, 125, 125}));
  for (const char* name : {"Calvorda01.jpg", "Calvorda02.jpg", "Calvorda03.jpg"}) EXPECT_TRUE(Exists(name)) << name;
  EXPECT_FALSE(Exists("Calvorda04.jpg"));
  ASSERT_EQ(app.sceneTimes.size(), 500u);
  // Index 249 is the 250th frame, and 250 * 0.04 = 10. The clock therefore moves before Render,
  // and the first frame sees 0.04 rather than 0.
  EXPECT_NEAR(app.sceneTimes[249], 10.0, 1e-3) << "0.04 s a frame";
  EXPECT_NEAR(app.sceneTimes[499], 20.0, 1e-3);
  EXPECT_EQ(app.m_pd3dDevice, nullptr) << "cleaned up";
}

// Runs that end before any frame is rendered, and the shot file they leave or not.
struct FramelessRun {
  const char* name;
  const char* commandLine;
  const char* shot;
  bool shotTaken;
};

// GoogleTest picks this up for the parameter in its messages, in place of a dump of the struct's
// bytes.
void PrintTo(const FramelessRun& run, std::ostream* out) { *out << run.commandLine; }

class TestingModeFrameless : public TestingMode, public ::testing::WithParamInterface<FramelessRun> {};

TEST_P(TestingModeFrameless, EndsAtOnce) {
  const FramelessRun& run = GetParam();
  TestingApp app(run.commandLine);
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.frames, 0);
  EXPECT_EQ(Exists(run.shot), run.shotTaken) << run.shot;
}

INSTANTIATE_TEST_SUITE_P(Runs, TestingModeFrameless,
                         ::testing::Values(
                             // Shot numbers have two digits.
                             FramelessRun{"SevenShotsWithoutDelay", "/TESTINGMODE=7,0,0", "Calvorda07.jpg", true},
                             FramelessRun{"NoShotsRenderNothing", "/TESTINGMODE=0,10,5", "Calvorda01.jpg", false}),
                         [](const ::testing::TestParamInfo<FramelessRun>& info) { return info.param.name; });

TEST_F(TestingMode, QuitBetweenShotsEndsTheRunWithResult1) {
  TestingApp app("/TESTINGMODE=3,1,1");
  // The first shot is due after 1 s, or 25 frames, and the second after 50, so frame 30 falls
  // between them.
  app.quitAfter = 30;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.Run(), 1);
  EXPECT_EQ(app.frames, 30);
  EXPECT_TRUE(Exists("Calvorda01.jpg"));
  EXPECT_FALSE(Exists("Calvorda02.jpg"));
}

TEST_F(TestingMode, AFailedShotIsLoggedAndTheRunGoesOn) {
  ASSERT_TRUE(CreateDirectoryA("Calvorda01.jpg", nullptr));  // no picture can be written there
  // Emptied so that the search below can only match a line from this run.
  MainLog->m_strText.clear();
  TestingApp app("/TESTINGMODE=2,0,0");
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(Exists("Calvorda02.jpg"));
  EXPECT_NE(MainLog->m_strText.find("Screenshot failed: Function \"Screenshot\": The file \"Calvorda01.jpg\" could "
                                    "not be created.\n"),
            std::string::npos)
      << MainLog->m_strText;
}

}  // namespace
