// The halo fader on billboards whose turned matrix is set by hand.
#include <GeomObject.h>
#include <HaloFader.h>
#include <Scene.h>
#include <TuningControl.h>

#include "SceneTestSupport.h"

#include <cmath>

namespace {

const float kDegree = 3.14159265f / 180.0f;

// A car with a halo billboard as its child, the pairing the fader needs. `car_` and `halo_` are
// plain pointers into the scene and must not be used once `scene_` is reset.
class HaloFaderTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    scene_.reset(new Scene(device_));
    car_ = Add("Car_01", nullptr);
    halo_ = Add("bb2_traffic_01", car_);
  }
  // The scene was made with the device, so it goes before the base class tears down.
  void TearDown() override {
    scene_.reset();
    SoftwareDeviceTest::TearDown();
  }
  GeomObject* Add(const std::string& name, Object* parent) {
    auto* object = new GeomObject(name);
    if (parent) parent->AddChild(object);
    scene_->AddObject(object);
    return object;
  }
  // The billboard turned by `degrees` about x away from its unturned pose.
  static void Turn(GeomObject* billboard, float degrees) {
    // Replaces m_World as a whole and leaves m_Local alone, so turns do not add up from one call
    // to the next.
    D3DXMatrixRotationX(&billboard->m_World, degrees * kDegree);
  }
  static unsigned Grey(GeomObject* billboard) { return billboard->m_AmbientColor & 0xFF; }

  std::unique_ptr<Scene> scene_;
  GeomObject* car_ = nullptr;
  GeomObject* halo_ = nullptr;
  TuningControl tuning_;
};

TEST_F(HaloFaderTest, GreyFallsFromStartToEndAngle) {
  // Get creates a missing key with the given value. Doing so before BindTuning makes the group
  // start from 20 and 60 degrees and not from its own angles.
  tuning_.Get("Halo.TrafficLights.StartDisappearAngle", 20);
  tuning_.Get("Halo.TrafficLights.EndDisappearAngle", 60);
  CHaloFader fader;
  fader.AddObjects("TrafficLights", scene_.get(), "bb2_.*traffic.*");
  fader.BindTuning(&tuning_, "Halo");
  ASSERT_EQ(1u, fader.m_Groups["TrafficLights"].entries.size());
  // Full up to the start angle and zero from the end angle on. 40 lies half way between 20 and 60,
  // so it gives 0.5 * 255 = 127.5, rounded to 128.
  struct Case {
    float degrees;
    unsigned grey;
  } cases[] = {{0, 255}, {19.9f, 255}, {20, 255}, {40, 128}, {60, 0}, {90, 0}, {170, 0}};
  for (const Case& c : cases) {
    Turn(halo_, c.degrees);
    fader.Update();
    EXPECT_TRUE(halo_->m_bAmbientEnabled);
    EXPECT_EQ(c.grey, Grey(halo_)) << c.degrees;
    EXPECT_EQ(0xFFu, halo_->m_AmbientColor >> 24);
  }
}

TEST_F(HaloFaderTest, HeadOnWithStartZeroIsFullAlsoWhenTheProductRoundsAboveOne) {
  CHaloFader fader;
  fader.AddObjects("CarLights", scene_.get(), "bb2_.*");
  // Matrices whose normalised axes give a dot product a hair above 1.
  const D3DXMATRIX scaled(1.0000001f, 0, 0, 0, 0, 0.99999994f, 1e-8f, 0, 0, 0, 1, 0, 3, 4, 5, 1);
  // The arc cosine of a value above 1 is NaN. With a start angle of 0 there is no margin to hide
  // that, so the grey must still come out as 255.
  halo_->m_World = scaled;
  halo_->m_Local = scaled;
  for (float degrees : {0.0f, 0.001f}) {
    // The first pass keeps the scaled matrix, and the second replaces it with a tiny real turn.
    if (degrees > 0) Turn(halo_, degrees);
    fader.Update();
    EXPECT_EQ(255u, Grey(halo_)) << degrees;
  }
  EXPECT_EQ(255u, HaloFadeLevel(0, 0, 1));
}

TEST_F(HaloFaderTest, EqualAnglesLeaveTheColoursAndAnUntunedGroupFadesToNinety) {
  CHaloFader fader;
  fader.AddObjects("Train", scene_.get(), "bb2_.*traffic.*");
  fader.BindTuning(&tuning_, "Halo");
  // The keys are created in degrees from the group's own angles.
  EXPECT_FLOAT_EQ(0.0f, *tuning_.Get("Halo.Train.StartDisappearAngle", -1));
  EXPECT_NEAR(90.0f, *tuning_.Get("Halo.Train.EndDisappearAngle", -1), 1e-4f);
  Turn(halo_, 45);
  fader.Update();
  EXPECT_EQ(128u, Grey(halo_));
  *tuning_.Get("Halo.Train.EndDisappearAngle", 0) = 0;
  // The line above writes through the pointer Get returned. The links are then called by hand to
  // pass the new value on to the bound group.
  tuning_.CallLinks("Halo.Train.EndDisappearAngle");
  // Start and end are now both 0, which leaves no range to fade over. The 128 from the turn to 45
  // degrees must stay, although 80 degrees would have been darker.
  Turn(halo_, 80);
  fader.Update();
  EXPECT_EQ(128u, Grey(halo_));
}

TEST_F(HaloFaderTest, ABillboardWithoutAGeometryParentIsNeverTouched) {
  auto* dummy = new Object("Dummy_01");
  scene_->AddObject(dummy);
  GeomObject* loose = Add("bb2_traffic_02", dummy);
  loose->m_AmbientColor = 0x11223344;
  CHaloFader fader;
  fader.AddObjects("TrafficLights", scene_.get(), "bb2_.*traffic.*");
  fader.AddObjects("TrafficLights", scene_.get(), "bb2_traffic_02");
  const HaloFadeGroup& group = fader.m_Groups["TrafficLights"];
  // The first pattern finds the halo and the loose billboard, and the second call adds the loose
  // one to the same group again: 1 + 1 + 1 entries.
  ASSERT_EQ(3u, group.entries.size());
  EXPECT_EQ(nullptr, group.entries[1].second);
  fader.Update();
  EXPECT_EQ(0x11223344u, loose->m_AmbientColor);
  EXPECT_FALSE(loose->m_bAmbientEnabled);
  // The halo shares its group with the entries that have no parent, so those are skipped without
  // ending the update.
  EXPECT_TRUE(halo_->m_bAmbientEnabled);
}

}  // namespace
