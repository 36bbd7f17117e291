// One simulated hour of the sample town's cameras and groups file.
#include <algorithm>
#include <map>
#include <set>

#include "CameraGroups.h"
#include "DirectorHarness.h"
#include "StringsFile.h"
#include "TownTestSupport.h"

namespace TownTest {
namespace {

// Runs the sample town's real camera pack through an hour of simulated time and checks the
// recorded cuts against the rules of the groups file. The file is parsed a second time here, so
// the director's choices are compared with the file's own group numbers. Darkness is checked frame
// by frame during the run; order, length and direction of the shots are checked afterwards from
// the list of cuts.
std::string ReadTownFile(const std::string& name) {
  std::ifstream in(std::string(CALVORDA_TOWN_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CameraDirectorTown : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
  }
};

TEST_F(CameraDirectorTown, AnHourOfShotsObeysEveryRule) {
  const std::string cameras = ReadTownFile("Cameras.SSS");
  // An unreadable file comes back as an empty string, so the test stops here and not at a puzzling
  // camera count later.
  ASSERT_FALSE(cameras.empty());
  WriteFile("Cameras.SSS", cameras);
  TownApp& app = Load();
  PellaborCameraControl& director = app.m_Director;
  // The flights and the groups file only: no tracking camera shots.
  director.customCamera.reset();
  ASSERT_EQ(65u, director.cameras.size());
  EXPECT_TRUE(Logged("FAILED to match camera name: Camera_tracking\n"));

  std::vector<std::string> lines;
  ReadStringsFile("CameraGroups.txt", lines);
  const CameraGroups groups = ParseCameraGroups(lines);
  ASSERT_EQ(2u, groups.start.size());

  const double step = 0.05;
  int darkFrames = 0;
  // 3600 s in steps of 0.05 s make about 72000 frames, with the callback looking at the state in
  // each.
  const std::vector<Cut> cuts = RunDirector(app, 3600.0, step, [&](double t) {
    // The first three seconds are left out, as are fully bright frames.
    if (t <= 3.0 || app.m_fSplashFade >= 1.0f) return;
    ++darkFrames;
    // Black frames only in the fade-in of a fade-group shot or the fade-out
    // before one.
    const double shotTime = director.shotTimer.GetTime();
    const bool fadeIn = shotTime <= director.fadeTime && groups.fade.count(director.current->group);
    // Looks at next before using it, since there may be no coming shot chosen yet.
    const bool fadeOut = shotTime >= director.shotDuration - director.fadeTime && director.next &&
                         groups.fade.count(director.next->group);
    EXPECT_TRUE(fadeIn || fadeOut) << t;
  });
  ASSERT_GT(cuts.size(), 50u);
  // Without a single dark frame, the checks in the callback would have passed by never running.
  EXPECT_GT(darkFrames, 0);
  SCOPED_TRACE(Describe(cuts));

  EXPECT_TRUE(groups.start.count(cuts.front().group)) << cuts.front().group;
  int forwards = 0, backwards = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const Cut& cut = cuts[i];
    // The first shot does not fade in, even if its group is in the fade list.
    EXPECT_EQ(cut.fades, groups.fade.count(cut.group) != 0 && i > 0) << i;
    // The last cut has no follower to measure its length by.
    if (i + 1 < cuts.size()) {
      // Every shot lasts its duration within one frame.
      EXPECT_NEAR(cut.duration, cuts[i + 1].time - cut.time, step + 1e-6) << i;
    }
    if (i > 0) {
      const int previous = cuts[i - 1].group;
      EXPECT_NE(previous, cut.group) << i;
      // The director keys groups from 0, while cuts and the groups file count from 1: group 3 is
      // looked up as 2.
      auto blocked = director.blockedSuccessors.find(previous - 1);
      if (blocked != director.blockedSuccessors.end()) {
        EXPECT_FALSE(blocked->second.count(cut.group - 1)) << i;
      }
    }
    // Both counters still describe the shots before this one. After maxForwards forward shots in a
    // row a reversive shot must run backward, and the other way round.
    if (cut.kind == CameraInfo::Reversive) {
      EXPECT_TRUE(forwards < director.maxForwards || !cut.forward) << i;
      EXPECT_TRUE(backwards < director.maxBackwards || cut.forward) << i;
    }
    forwards = cut.forward ? forwards + 1 : 0;
    backwards = cut.forward ? 0 : backwards + 1;
    // Counted with the current shot included, and for shots of any kind, not just reversive ones.
    EXPECT_LE(backwards, director.maxBackwards) << i;
  }
}

}  // namespace
}  // namespace TownTest
