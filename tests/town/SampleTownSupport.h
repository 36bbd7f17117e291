// The sample town's packs loaded into the town object, with a virtual clock
// of 1/60 s frames.
#pragma once

#include "Snowfall.h"
#include "TownTestSupport.h"

namespace TownTest {

inline std::string ReadTownFile(const std::string& name) {
  std::ifstream in(std::string(CALVORDA_TOWN_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SampleTownFixture : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    CarCamera = nullptr;
    StaticsCamera = nullptr;
    Camera::ActiveCamera = nullptr;
  }
  void TearDown() override {
    GetGlobalTimer()->SetSpeed(0.01f);
    CarCamera = nullptr;
    StaticsCamera = nullptr;
    TownFixture::TearDown();
    // The snowfall keeps the camera of the town just freed.
    SnowfallCamera = nullptr;
  }
  TownApp& LoadSampleTown() {
    for (const char* pack : {"Calvorda.SSS", "Cameras.SSS", "Vehicles.SSS", "Vehicles_add.SSS"}) {
      const std::string bytes = ReadTownFile(pack);
      EXPECT_FALSE(bytes.empty()) << pack;
      WriteFile(pack, bytes);
    }
    return Load();
  }
  // One frame of 1/60 s: the update half of the frame.
  void Frame(TownApp& app) {
    GetGlobalTimer()->Update();
    app.UpdateFrame();
  }
};

}  // namespace TownTest
