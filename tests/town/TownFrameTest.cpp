/*
 * Runs single frames of the town application on small generated packs and checks what they leave
 * behind: clock hands, fog and sampler states, volumes, cameras and field of view. The fixture
 * builds two pack scenes in memory; a test may change them before LoadTown writes them out and
 * starts the application. The test then sets the virtual clock or tuning values and calls Frame,
 * which updates, renders and returns the recorded state calls. The camera pointers and the device
 * state manager are global, so the fixture resets them around the tests.
 */
#include <DeviceStateManager.h>
#include <MusicPlayer.h>

#include <algorithm>
#include <cmath>

#include "../Materials/RecordingDevice.h"
#include "NumericHelpers.h"
#include "TownTestSupport.h"

using namespace TownTest;

namespace {

// A town with two clock hands and two cameras on the virtual clock, which
// starts at 2022-08-01 01:35:25 (UTC in the tests). The cameras' names are
// no director's, so the scene keeps the camera a test gives it.
class TownFrame : public TownFixture {
 protected:
  // Fills the pack scenes in memory only; nothing is written until LoadTown, so a test can still
  // replace a camera. The camera globals start as null, which lets a test see that a frame has set
  // them.
  void SetUp() override {
    TownFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    AddNodeAt(town_, "Clock_Arrow_hour_01", 1, 2, 3);
    AddNodeAt(town_, "Clock_Arrow_min_01", 4, 5, 6);
    AddNodeAt(town_, "Plain_01", 0, 0, 0);
    AddNodeAt(town_, "Bridge_05", 0, 0, 0);
    PackWriter::AddCamera(cameras_, "Camera_view_a", 1.0f, 1.0f, 0.5f, 100.0f);
    PackWriter::AddCamera(cameras_, "Camera_view_b", 1.0f, 1.0f, 0.5f, 100.0f);
    CarCamera = nullptr;
    StaticsCamera = nullptr;
    Camera::ActiveCamera = nullptr;
  }
  void TearDown() override {
    // The state manager is a singleton, so it is pointed back at the real device while that device
    // still exists.
    if (app_) DeviceStateManager::Instance()->ResetStateCache(app_->m_pd3dDevice);
    TownFixture::TearDown();
  }

  TownApp& LoadTown() {
    WritePack("Calvorda.SSS", town_);
    WritePack("Cameras.SSS", cameras_);
    return Load();
  }

  // One frame's update and render inside a scene, its state calls recorded.
  std::vector<std::string> Frame(TownApp& app) {
    RecordingDevice recorder(app.m_pd3dDevice);
    // Sends the manager's calls to the recorder and empties its cache, so a state is recorded
    // again in each frame even when its value is the same as in the frame before.
    DeviceStateManager::Instance()->ResetStateCache(&recorder);
    app.m_pd3dDevice->BeginScene();
    app.UpdateAndRender();
    app.m_pd3dDevice->EndScene();
    // The recorder is a local object; the manager must let go of it before this function returns.
    DeviceStateManager::Instance()->ResetStateCache(app.m_pd3dDevice);
    return recorder.calls;
  }

  // Seconds after the virtual clock's start.
  static void SetClock(double seconds) { GetGlobalTimer()->SetTime(static_cast<float>(seconds)); }

  // The rotation comes first in the product. With Direct3D's row vectors the hand therefore turns
  // about its own X axis and is then put in its resting place, so its pivot doesn't move.
  static D3DXMATRIX Turned(float angle, const D3DXMATRIX& rest) {
    D3DXMATRIX rotation, out;
    D3DXMatrixRotationX(&rotation, angle);
    D3DXMatrixMultiply(&out, &rotation, &rest);
    return out;
  }
  static void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(expected.m[i / 4][i % 4], actual.m[i / 4][i % 4], 1e-5f) << i;
  }

  ScenePack::Scene town_;
  ScenePack::Scene cameras_;
};

TEST_F(TownFrame, ClockHandsTurnWithTheLocalTime) {
  TownApp& app = LoadTown();
  ASSERT_EQ(1u, app.m_HourHands.size());
  ASSERT_EQ(1u, app.m_MinuteHands.size());
  // A copy of the rest matrix and the node pointer; the node itself is still the live one that the
  // frames turn.
  const Calvorda::ClockHand hour = app.m_HourHands[0];
  const Calvorda::ClockHand minute = app.m_MinuteHands[0];
  struct Case {
    double seconds;  // after 01:35:25
    float hourAngle, minuteAngle;
  };
  // The angles use 3.14 for pi, and 1e-5 is tight enough to tell. At 03:20:30 the hour hand counts
  // minutes but not seconds: (3 + 20/60) * 3.14/6 = 1.744444. The minute hand does count seconds:
  // 20.5 * 3.14/30 = 2.145667. At 15:00 the hour is not wrapped to 12: 15 * 3.14/6 = 7.85.
  const Case cases[] = {
      {3600 + 45 * 60 + 5, 1.744444f, 2.145667f},  // 03:20:30
      {13 * 3600 + 24 * 60 + 35, 7.85f, 0.0f},     // 15:00:00: 15 hours, not 3
  };
  for (const Case& c : cases) {
    SetClock(c.seconds);
    Frame(app);
    SCOPED_TRACE(c.seconds);
    ExpectMatrixNear(Turned(c.hourAngle, hour.rest), hour.node->m_Local);
    ExpectMatrixNear(Turned(c.minuteAngle, minute.rest), minute.node->m_Local);
  }
  // The world matrices follow in the same frame.
  EXPECT_NEAR(hour.node->m_Local._42, hour.node->m_World._42, 1e-5f);
}

TEST_F(TownFrame, FirstFrameCapturesAmbientLodBiasAndFog) {
  TownApp& app = LoadTown();
  *app.m_Tuning.Get("MipMapLODBias", 0.0f) = -0.5f;
  const std::vector<std::string> first = Frame(app);
  auto has = [](const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(has(first, "SetRenderState(139, 4283258732)"));  // D3DRS_AMBIENT 0xFF4D576C
  // Sampler state 8 is D3DSAMP_MIPMAPLODBIAS, which takes the float's bits in an integer, so the
  // expected text holds the bits of -0.5 as a decimal number.
  const std::string bias = std::to_string(BitsFromFloat(-0.5f));
  EXPECT_TRUE(has(first, "SetSamplerState(0, 8, " + bias + ")"));
  EXPECT_TRUE(has(first, "SetSamplerState(1, 8, " + bias + ")"));
  const float density = app.m_fFogDensity;
  EXPECT_FLOAT_EQ(*app.m_Tuning.Get("Fog.Density", 0.0f), density);

  // Changed after the first frame, these two values must have no effect: the second frame sends
  // the old ambient colour again and the fog density stays as it was.
  app.SetTuning("Ambient.r", 1.0f);
  app.SetTuning("Fog.Density", 0.5f);
  const std::vector<std::string> second = Frame(app);
  EXPECT_TRUE(has(second, "SetRenderState(139, 4283258732)"));
  EXPECT_EQ(density, app.m_fFogDensity);
}

TEST_F(TownFrame, FogIsOnFromTheWaterfallToTheSmoke) {
  TownApp& app = LoadTown();
  const std::vector<std::string> calls = Frame(app);
  std::vector<std::string> fog;
  // State 28 is D3DRS_FOGENABLE. Finding the text at position 0 makes this a test for how the call
  // begins.
  for (const std::string& call : calls)
    if (call.rfind("SetRenderState(28, ", 0) == 0) fog.push_back(call);
  ASSERT_GE(fog.size(), 2u);
  EXPECT_EQ("SetRenderState(28, 0)", fog.back());
  // Only the last two changes are fixed, on and then off; earlier ones in the frame are left open.
  EXPECT_EQ("SetRenderState(28, 1)", fog[fog.size() - 2]);
  // Through the cache: the manager holds the last value.
  EXPECT_EQ(static_cast<DWORD>(FALSE), DeviceStateManager::Instance()->GetRenderState(D3DRS_FOGENABLE));
}

TEST_F(TownFrame, StaticsIntervalOfZeroBecomesOne) {
  TownApp& app = LoadTown();
  *app.m_Tuning.Get("CarSystem.StaticsUpdateInterval", 0.0f) = 0.0f;
  Frame(app);
  // The zero is replaced both in the town's own field and in the tuning table.
  EXPECT_EQ(1, app.m_nStaticsInterval);
  EXPECT_EQ(1.0f, *app.m_Tuning.Get("CarSystem.StaticsUpdateInterval", 0.0f));
}

TEST_F(TownFrame, SoundsRiseLinearlyWhileThePictureFollowsTheSine) {
  TownApp& app = LoadTown();
  app.m_bSoundActive = true;
  // The fade-in lasts 3 seconds. At 1.5 the sounds are at 50 percent, while the picture is already
  // at sin(pi/4), about 0.71.
  for (double t : {0.0, 0.75, 1.5, 2.97}) {
    SetClock(t);
    // Emptied before each frame, so the front entry belongs to this one.
    app.soundVolumes.clear();
    app.FrameMove();
    ASSERT_FALSE(app.soundVolumes.empty());
    EXPECT_EQ(static_cast<int>(t / 3.0 * 100.0), app.soundVolumes.front()) << t;
    EXPECT_NEAR(std::sin(t / 3.0 * M_PI / 2.0), app.m_fSplashFade, 1e-6) << t;
  }
  // Later the sounds follow the director's fade while it drives the view.
  SetClock(10.0);
  // Set by hand to give the director's fade a known value: 0.5 must come out as volume 50. With
  // the controlled camera enabled the same fade is ignored and the volume is 100.
  app.m_fSplashFade = 0.5f;
  app.SetTuning("ControlledCamera.Enable", 0.0f);
  app.SetTuning("CameraSelector.Enable", 1.0f);
  app.soundVolumes.clear();
  app.FrameMove();
  EXPECT_EQ(std::vector<int>{50}, app.soundVolumes);
  app.SetTuning("ControlledCamera.Enable", 1.0f);
  app.soundVolumes.clear();
  app.FrameMove();
  EXPECT_EQ(std::vector<int>{100}, app.soundVolumes);
}

TEST_F(TownFrame, MusicStartsOnceAndLoopsWithoutPlaylist) {
  TownApp& app = LoadTown();
  ASSERT_NE(nullptr, app.m_pMusicPlayer);
  CMusicPlayer& player = *app.m_pMusicPlayer;
  MusicTrack* track = new MusicTrack(&player.m_Bass);
  player.m_Tracks.push_back(track);
  app.m_bMusicActive = true;
  app.m_Settings.GetOrCreate("MusicVolumePercentage") = NodeValue(80);
  // Halfway through the 3-second fade the factor is sin(pi/4). The starting call still leaves the
  // volume at 0; the next one gives 80 * 0.7071 = 56.57, cut to 56.
  SetClock(1.5);
  app.ApplyFrameSettings();
  EXPECT_FALSE(app.m_bMusicStartPending);
  EXPECT_EQ(0, player.m_iCurrentIndex);
  EXPECT_TRUE(player.m_bLoop);
  EXPECT_EQ(0u, player.m_uHighVolume);
  EXPECT_EQ(0u, track->m_uVolume);
  // The next frame only sets the volume.
  player.m_bLoop = false;
  app.ApplyFrameSettings();
  EXPECT_FALSE(player.m_bLoop);
  const UINT volume = static_cast<UINT>(80 * std::sin(M_PI / 4));
  EXPECT_EQ(volume, player.m_uHighVolume);
  EXPECT_EQ(volume, track->m_uVolume);
}

TEST_F(TownFrame, CameraCutRunsOnceAndNotOnTheNextFrame) {
  TownApp& app = LoadTown();
  Camera* first = app.m_pMainScene->GetCurrentCamera();
  ASSERT_NE(nullptr, first);
  Frame(app);
  EXPECT_EQ(first, CarCamera);
  EXPECT_EQ(first, StaticsCamera);
  EXPECT_EQ(first, Camera::ActiveCamera);
  // Cleared by hand: if the cut ran again for an unchanged camera, the pointer would be filled
  // again.
  CarCamera = nullptr;
  Frame(app);
  EXPECT_EQ(nullptr, CarCamera);
  Camera* second = static_cast<Camera*>(app.m_pMainScene->GetObject("Camera_view_b", 2));
  ASSERT_NE(nullptr, second);
  app.m_pMainScene->SetCurrentCamera(second);
  Frame(app);
  EXPECT_EQ(second, CarCamera);
  EXPECT_EQ(second, StaticsCamera);
}

TEST_F(TownFrame, FieldOfViewFollowsTheFlight) {
  D3DXMATRIX start, end;
  D3DXMatrixTranslation(&start, 0, 0, 0);
  D3DXMatrixTranslation(&end, 10, 0, 0);
  // Drops the two still cameras from SetUp, so the animated one is the scene's only camera.
  cameras_.clear_camera();
  ScenePack::Camera* camera = PackWriter::AddCamera(cameras_, "Camera_view_a", 1.0f, 1.0f, 0.5f, 100.0f);
  PackWriter::SetObject(camera->mutable_object(), "Camera_view_a", "", {{0, start}, {1000, end}});
  TownApp& app = LoadTown();
  Camera* flight = app.m_pMainScene->GetCurrentCamera();
  ASSERT_NE(nullptr, flight);
  app.cameraFovs[flight] = {0.5f, 1.5f};
  flight->StartMatrixAnimation(0, 1000, 0.0f, 1.0f, -1, false, false);
  SetClock(0.25);
  Frame(app);
  // The progress is read back and not assumed. At 0.25, for example, the expected angle is 0.75 *
  // 0.5 + 0.25 * 1.5 = 0.75.
  const float p = flight->GetAnimationProgress();
  EXPECT_GT(p, 0.0f);
  EXPECT_NEAR((1.0f - p) * 0.5f + p * 1.5f, flight->m_fFov, 1e-4f);
}

// A town whose camera pack does not load: the frame runs without a camera.
TEST_F(TownFrame, NoCameraWhenItsPackFailed) {
  WritePack("Calvorda.SSS", town_);
  WriteFile("Cameras.SSS", "not a pack");
  tuningValues_ = {{"Fog.Mode", 2.0f}};
  TownApp& app = Load();
  ASSERT_EQ(nullptr, app.m_pMainScene->GetCurrentCamera());
  // Even with a pair of angles stored under the null camera, the frame has to get through without
  // one.
  app.cameraFovs[nullptr] = {0.5f, 1.5f};
  Frame(app);
  const std::vector<std::string> calls = Frame(app);
  // The fog step does nothing: its mode is never written.
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "SetRenderState(140, 2)"));
  EXPECT_EQ(nullptr, Camera::ActiveCamera);
  EXPECT_EQ(nullptr, CarCamera);
  EXPECT_EQ(nullptr, StaticsCamera);
}

}  // namespace
