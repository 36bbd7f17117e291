// The camera groups file and the town's camera set-up on small packs.
#include <functional>

#include "CameraGroups.h"
#include "TownTestSupport.h"

namespace TownTest {
namespace {

// Checks how the camera groups file is parsed and how a loaded town turns cameras, groups and
// tuning values into the director's shots. The fixture collects cameras in a pack; LoadWith writes
// that pack, starts a new application and lets the test change tuning values before the scene
// loads, so cameras and the groups file must be in place before it is called. Later tuning changes
// go through SetTuning and must retime shots that already exist. Group numbers start at 1 in names
// and files but at 0 in most of the director's lists.
TEST(CameraGroupsFile, NumbersAreRunsOfDigits) {
  const struct {
    const char* text;
    std::vector<int> numbers;
  } cases[] = {
      {"Reversive groups:1,2", {1, 2}},  {"Reversive groups: 1, 2", {1, 2}}, {"-3 +4", {3, 4}},
      {"a12b007c", {12, 7}},             {"no numbers", {}},                 {"1.5", {1, 5}},
  };
  // Anything but a digit just ends a number: signs are dropped, so "-3" gives 3, "1.5" gives 1 and
  // 5, and leading zeros do not matter.
  for (const auto& c : cases) EXPECT_EQ(c.numbers, ParseIntList(c.text)) << c.text;
}

TEST(CameraGroupsFile, LabelsCountOnlyAtTheStartOfALine) {
  // Repeated labels add up. A line that does not begin with an exact label, case and leading blank
  // included, is an exclusion list of its numbers, as with " Start groups: 5, 6" and "start
  // groups: 12". Empty lines and the one beginning with '#' give nothing.
  const CameraGroups groups = ParseCameraGroups({"Reversive groups:1,2", "Reversive groups: 3, 4", "",
                                                 "# Start groups: 9", " Start groups: 5, 6", "Start groups: 7",
                                                 "Static groups: 8", "Cycled groups: 10", "Groups with fade: 11",
                                                 "start groups: 12"});
  EXPECT_EQ((std::set<int>{1, 2, 3, 4}), groups.reversive);
  EXPECT_EQ(std::set<int>{7}, groups.start);
  EXPECT_EQ(std::set<int>{8}, groups.statics);
  EXPECT_EQ(std::set<int>{10}, groups.cycled);
  EXPECT_EQ(std::set<int>{11}, groups.fade);
  EXPECT_EQ((std::vector<std::vector<int>>{{5, 6}, {12}}), groups.exclusions);
}

// A town whose camera pack holds the cameras a test adds.
class CameraGroupsSetup : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
  }

  // A camera flying `length` units along x in `flightMs`.
  ScenePack::Camera* AddFlight(const std::string& name, float length, int flightMs, const std::string& metadata = "") {
    ScenePack::Camera* camera = PackWriter::AddCamera(cameras_, name, 0.8f, 1.0f, 0.5f, 100.0f);
    D3DXMATRIX start, end;
    D3DXMatrixTranslation(&start, 0, 0, 0);
    D3DXMatrixTranslation(&end, length, 0, 0);
    // Two keys describe the flight: the origin at time 0 and `length` along x at `flightMs`. A
    // length of 0 gives a camera with keys but no path.
    PackWriter::SetObject(camera->mutable_object(), name, "", {{0, start}, {flightMs, end}});
    if (!metadata.empty()) camera->mutable_object()->set_metadata(metadata);
    return camera;
  }

  // Loads the town; `before` runs after the tuning file is read and before
  // the scene loads.
  TownApp& LoadWith(const std::function<void(TownApp&)>& before) {
    WritePack("Cameras.SSS", cameras_);
    // "2: 1" is the settings tree's text for the integer 1.
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "DisableSound", "2: 1",
                       true);
    app_.reset();  // the previous application closes first
    // Done in one step, reset(new TownApp()) would construct the new application while the old one
    // still existed.
    app_.reset(new TownApp());
    app_->m_Tuning.LoadControlFile();
    app_->m_Tuning.SetChangeHandler(app_.get());  // as the screen saver's Create does
    before(*app_);
    // The qualified name calls the base class's Create directly, past any override, which is why
    // the tuning file and change handler are set up by hand above.
    EXPECT_EQ(S_OK, app_->CD3DApplication::Create(nullptr));
    return *app_;
  }

  // Gives null for a camera that did not become a shot, such as one whose name does not match.
  std::shared_ptr<CameraInfo> Shot(const std::string& name) {
    for (const std::shared_ptr<CameraInfo>& shot : app_->m_Director.cameras)
      if (shot->camera->GetName() == name) return shot;
    return nullptr;
  }

  ScenePack::Scene cameras_;
};

TEST_F(CameraGroupsSetup, CamerasBecomeShotsByTheirNamesAndTheGroupsFile) {
  // Group 2 is listed as both static and reversive to show which one wins. The unlabelled last
  // line keeps groups 1 and 3 from following each other.
  WriteFile("CameraGroups.txt", "Static groups: 2\r\nReversive groups:2,3\r\n\r\nStart groups: 3, 1, 0, 9\r\n"
                                "Groups with fade: 3\r\n1, 3\r\n");
  // Leading zeros are optional in a name, but both numbers are needed: Camera_03 has only one and
  // is refused.
  AddFlight("Camera_3_1", 100.0f, 20000);
  AddFlight("Camera_03", 1.0f, 1000);
  AddFlight("Camera_tracking", 1.0f, 1000);
  AddFlight("Camera_02_01", 1.0f, 1000);
  AddFlight("Camera_00_01", 1.0f, 1000);
  AddFlight("Camera_01_01", 1.0f, 1000);
  TownApp& app = LoadWith([](TownApp& app) {
    *app.m_Tuning.Get("CameraSelector.Speeds.Camera_3_1", 1.0f) = 2.0f;
  });
  EXPECT_TRUE(Logged("FAILED to match camera name: Camera_03\n"));
  EXPECT_TRUE(Logged("FAILED to match camera name: Camera_tracking\n"));
  PellaborCameraControl& director = app.m_Director;
  ASSERT_EQ(3u, director.cameras.size());  // group 0 is not used

  std::shared_ptr<CameraInfo> flight = Shot("Camera_3_1");
  ASSERT_TRUE(flight);
  EXPECT_EQ(3, flight->group);
  EXPECT_EQ(CameraInfo::Reversive, flight->kind);
  // 100 units at a travel speed of 2 last 50 s. The flight's keys span 20 s, so it plays at 20 /
  // 50 = 0.4.
  EXPECT_FLOAT_EQ(50.0f, flight->duration);
  EXPECT_FLOAT_EQ(0.4f, flight->speed);
  EXPECT_EQ(CameraInfo::Static, Shot("Camera_02_01")->kind);  // static before reversive
  EXPECT_EQ(CameraInfo::Normal, Shot("Camera_01_01")->kind);
  EXPECT_EQ((std::vector<int>{0, 2}), director.startGroups.items);  // 0 and 9 ignored
  // Fade groups keep the file's numbers from 1, unlike the start groups and blocked successors
  // around them, which count from 0.
  EXPECT_EQ(std::set<int>{3}, director.fadeGroups);
  // Index 0 is group 1 and the value 2 is group 3, from the line "1, 3".
  EXPECT_EQ(std::set<int>{2}, director.blockedSuccessors[0]);
  EXPECT_EQ(1u, director.groupSelectors[0]->items.size() - 1);  // group 2 at index 1

  // A new travel speed retimes the shot.
  app.SetTuning("CameraSelector.Speeds.Camera_3_1", 4.0f);
  // 100 / 4 = 25 s, and 20 / 25 = 0.8. The shot object fetched before the change is updated in
  // place.
  EXPECT_FLOAT_EQ(25.0f, flight->duration);
  EXPECT_FLOAT_EQ(0.8f, flight->speed);
}

TEST_F(CameraGroupsSetup, WithoutTheGroupsFileEveryCameraIsNormalAndAnyGroupMayStart) {
  // An empty file counts as one that could not be opened, as the logged error below shows.
  WriteFile("CameraGroups.txt", "");
  for (const char* name : {"Camera_01_01", "Camera_02_01", "Camera_03_01"}) AddFlight(name, 10.0f, 1000);
  TownApp& app = LoadWith([](TownApp&) {});
  EXPECT_TRUE(Logged("Error: Failed to open strings file name \"CameraGroups.txt\".\n"));
  for (const std::shared_ptr<CameraInfo>& shot : app.m_Director.cameras) EXPECT_EQ(CameraInfo::Normal, shot->kind);
  EXPECT_TRUE(app.m_Director.startGroups.items.empty());
  EXPECT_TRUE(app.m_Director.blockedSuccessors.empty());
  // The first update chooses a shot even with an empty start list and makes its camera the scene's
  // current one.
  app.UpdateSystems();
  EXPECT_NE(nullptr, app.m_Director.current);
  EXPECT_EQ(app.m_Director.current->camera, app.m_pMainScene->GetCurrentCamera());
}

// With "CameraSelector.InitialCameraGroup" 3 and the shipped file the start
// list holds 3, 1 and 2.
TEST_F(CameraGroupsSetup, InitialCameraGroupComesBeforeTheStartGroups) {
  for (int group = 1; group <= 4; ++group) AddFlight("Camera_0" + std::to_string(group) + "_01", 10.0f, 1000);
  TownApp& app = LoadWith([](TownApp& app) { *app.m_Tuning.Get("CameraSelector.InitialCameraGroup", 0.0f) = 3.0f; });
  // Groups 3, 1 and 2 as indices from 0. The initial group goes in front and the file's groups
  // follow.
  EXPECT_EQ((std::vector<int>{2, 0, 1}), app.m_Director.startGroups.items);
  app.UpdateSystems();
  // The start list serves only the first choice and is empty after it.
  EXPECT_TRUE(app.m_Director.startGroups.items.empty());
  // Set at run time, the next choice goes there: the town's director has
  // chosen the coming shot already, so it is the shot after that.
  app.SetTuning("CameraSelector.InitialCameraGroup", 4.0f);
  EXPECT_EQ(std::vector<int>{3}, app.m_Director.startGroups.items);
  const std::shared_ptr<CameraInfo> coming = app.m_Director.next;
  // Each group has one camera here, so a choice of group 4 can only be Camera_04_01.
  for (const std::shared_ptr<CameraInfo>& expected : {coming, Shot("Camera_04_01")}) {
    // Moves the clock 0.01 s past the end of the running shot, so that the next update has to cut.
    GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime()) + app.m_Director.shotDuration + 0.01f);
    app.UpdateSystems();
    EXPECT_EQ(expected, app.m_Director.current);
  }
}

TEST_F(CameraGroupsSetup, FieldOfViewFromMetadataOrFromTheKeys) {
  AddFlight("Camera_05_01", 10.0f, 1000, "{\"camera_fov_start\": 1, \"camera_fov_end\": 0.5}");
  // The start value is not a number. The valid end value is then not used either: both fall back
  // to the camera's own field of view.
  AddFlight("Camera_05_02", 10.0f, 1000, "{\"camera_fov_start\": \"wide\", \"camera_fov_end\": 0.5}");
  AddFlight("Camera_06_01", 10.0f, 1000);
  TownApp& app = LoadWith([](TownApp&) {});
  auto node = [&](const char* name) { return static_cast<Camera*>(app.m_pMainScene->GetObject(name, 2)); };
  EXPECT_EQ(std::make_pair(1.0f, 0.5f), app.cameraFovs[node("Camera_05_01")]);
  const float own = node("Camera_05_02")->m_fFov;
  EXPECT_EQ(std::make_pair(own, own), app.cameraFovs[node("Camera_05_02")]);
  // Get would return its default 0 for a missing entry, so this shows that loading has stored the
  // camera's own value under the tuning name.
  EXPECT_EQ(own, *app.m_Tuning.Get("CameraSelector.FOVs.Camera_05_02.Start", 0.0f));
  // The tuning file's pair for Camera_06_01.
  EXPECT_EQ(std::make_pair(1.01f, 1.01f), app.cameraFovs[node("Camera_06_01")]);
  // Only the end changes; the start of the pair stays as loaded.
  app.SetTuning("CameraSelector.FOVs.Camera_06_01.End", 0.7f);
  EXPECT_EQ(std::make_pair(1.01f, 0.7f), app.cameraFovs[node("Camera_06_01")]);
}

// A camera without a path gets a shot of 5 s with a finite speed.
TEST_F(CameraGroupsSetup, ShotWithoutPathLastsFiveSeconds) {
  AddFlight("Camera_01_01", 0.0f, 4000);
  // With no keys there is neither a length nor a flight time, and the speed must still come out
  // finite.
  PackWriter::AddCamera(cameras_, "Camera_02_01", 0.8f, 1.0f, 0.5f, 100.0f);  // no frames
  TownApp& app = LoadWith([](TownApp&) {});
  for (const char* name : {"Camera_01_01", "Camera_02_01"}) {
    std::shared_ptr<CameraInfo> shot = Shot(name);
    ASSERT_TRUE(shot) << name;
    EXPECT_FLOAT_EQ(5.0f, shot->duration) << name;
    EXPECT_TRUE(std::isfinite(shot->speed)) << name;
  }
  // The keys span 4 s and the shot lasts 5 s, so the speed is 4 / 5 = 0.8.
  EXPECT_FLOAT_EQ(0.8f, Shot("Camera_01_01")->speed);
  // Even a travel speed of 0, a possible divisor, leaves the length at 5 s.
  app.SetTuning("CameraSelector.Speeds.Camera_01_01", 0.0f);
  EXPECT_FLOAT_EQ(5.0f, Shot("Camera_01_01")->duration);
}

TEST_F(CameraGroupsSetup, CameraSpeedSettingGivesTheFactor) {
  AddFlight("Camera_01_01", 10.0f, 1000);
  TownApp& app = LoadWith([](TownApp&) {});
  EXPECT_FLOAT_EQ(1.0f, app.m_Director.speedFactor);  // the default setting 2
  // Indexed by the setting: 0 to 4 go from half to double speed, while 5 and 6 lie outside that
  // range and give 1.
  const float factors[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 1.0f, 1.0f};
  for (int speed = 0; speed <= 6; ++speed) {
    app.m_Settings.GetOrCreate("CameraSpeed") = NodeValue(speed);
    EXPECT_EQ(factors[speed], CameraSpeedFactor(app.m_Settings)) << speed;
  }
  // The setting is a string here, and GetInt gives 0 for a string without reading its digits, so
  // the factor is that of setting 0 and not the 2.0 of setting 4.
  app.m_Settings.GetOrCreate("CameraSpeed") = NodeValue("4");
  EXPECT_EQ(0.5f, CameraSpeedFactor(app.m_Settings));
}

// Changing a travel speed while its camera is on screen rescales the shot.
TEST_F(CameraGroupsSetup, NewSpeedRescalesTheRunningShot) {
  AddFlight("Camera_05_03", 10.0f, 10000);
  TownApp& app = LoadWith([](TownApp&) {});
  app.UpdateSystems();
  ASSERT_EQ(Shot("Camera_05_03"), app.m_Director.current);
  const float before = app.m_Director.shotDuration;
  const float speed = app.m_Director.current->camera->m_AnimationTimer.GetSpeed();
  // Read and then doubled, so the test works whatever speed the tuning file gives this camera.
  const float travel = *app.m_Tuning.Get("CameraSelector.Speeds.Camera_05_03", 1.0f);
  app.SetTuning("CameraSelector.Speeds.Camera_05_03", travel * 2.0f);
  EXPECT_FLOAT_EQ(before / 2.0f, app.m_Director.shotDuration);
  // Magnitudes are compared so that the check holds for a shot playing in either direction.
  // Doubling the travel speed halves the time and doubles the playback speed.
  EXPECT_FLOAT_EQ(std::fabs(speed) * 2.0f, std::fabs(app.m_Director.current->camera->m_AnimationTimer.GetSpeed()));
}

}  // namespace
}  // namespace TownTest
