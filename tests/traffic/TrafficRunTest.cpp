/*
 * Loads the sample town's two scene packs from disk, builds a traffic harness on that scene and
 * steps it through 600 simulated seconds at 30 steps a second, expecting no broken rule and a
 * lively town.
 */
#include <platform/paths.h>

#include "Storage.h"
#include "TrafficHarness.h"
#include "TrafficTestSupport.h"

namespace {

class TrafficRun : public TrafficTest {
 protected:
  void SetUp() override {
    TrafficTest::SetUp();
    folder_.SetRoot(Platform::WindowsPath(CALVORDA_TOWN_DIR).c_str());
    Storage::GetMainStorage()->AddStorage(&folder_, true);
    for (const char* pack : {"Calvorda.SSS", "Vehicles.SSS"}) {
      scene_->ParseScenePack(pack);
      scene_->LoadScenePack(pack, nullptr);
    }
    UpdateScene();
  }
  void TearDown() override {
    // The main storage was given the address of a fixture member, so the entry goes before the
    // fixture does.
    Storage::GetMainStorage()->RemoveStorage(&folder_);
    TrafficTest::TearDown();
  }
  Storage::CDiskStorage folder_;
};

TEST_F(TrafficRun, TenMinutesOfTheSampleTownKeepEveryRule) {
  TrafficHarness harness(scene_.get());
  ASSERT_EQ(39u, harness.system.routes.size());
  ASSERT_EQ(4u, harness.system.crossings.size());
  harness.Run(600.0, 1.0f / 30.0f, nullptr);
  EXPECT_TRUE(harness.violations.empty()) << harness.violations.front();
  EXPECT_GT(harness.spawns, 100u);
  EXPECT_EQ(30u, harness.cuts);
  // Cars meet: some wait for others at junctions and merges.
  EXPECT_GT(harness.collisionsOpened, 0u);
}

}  // namespace
