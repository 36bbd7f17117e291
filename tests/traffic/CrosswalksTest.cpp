/*
 * Tests crosswalks and the traffic light that drives them. Script messages mark a crossing line as
 * waiting or occupied depending on the mode, and GetState combines the mode with the lines still
 * in use. In both, 2 lets cars go and 3 lets people cross, while 0 holds cars back. Tests set the
 * mode by hand or let a TrafficLight step through its phases and pass the mode on.
 */
#include <cmath>

#include "TrafficTestSupport.h"

namespace {

class Crosswalks : public TrafficTest {
 protected:
  // "Cross_01" and "Cross_02" with two lines, and the light heads.
  void SetUp() override {
    TrafficTest::SetUp();
    // Number 03 is left out, so the search for markers ends after 02 and the pair 04 stays visible
    // and unused.
    for (const char* name : {"Cross_01_in", "Cross_01_out", "Cross_02_in", "Cross_02_out", "Cross_04_in",
                             "Cross_04_out", "Traffic_light_01", "Traffic_light_01_red", "Traffic_light_01_yellow",
                             "Traffic_light_01_green", "Pedestrian_light_01", "Pedestrian_light_01_green",
                             "Pedestrian_light_01_red"})
      Node(name, D3DXVECTOR3(0, 0, 0));
    crosswalk_ = std::make_shared<Crosswalk>(scene_.get(), nullptr, "Cross");
  }
  bool Visible(const char* name) { return scene_->GetGeomObject(name)->IsVisible(); }

  std::shared_ptr<Crosswalk> crosswalk_;
};

TEST_F(Crosswalks, MarkersAreFoundUntilTheFirstGapAndHidden) {
  ASSERT_EQ(2u, crosswalk_->crossings.size());
  EXPECT_FALSE(Visible("Cross_01_in"));
  EXPECT_FALSE(Visible("Cross_02_out"));
  EXPECT_TRUE(Visible("Cross_04_in"));
  EXPECT_EQ(2, crosswalk_->GetState());
}

TEST_F(Crosswalks, MessagesByMode) {
  struct Case {
    const char* what;
    int mode;
    std::vector<const char*> messages;
    bool occupied, waiting;
  } cases[] = {
      {"occupied while free only waits", 2, {"Crosswalk occupied: Cross_01_in"}, false, true},
      {"occupied while people cross grants at once", 3, {"Crosswalk occupied: Cross_01_in"}, true, false},
      {"released clears a wait", 2, {"Crosswalk occupied: Cross_01_in", "Crosswalk released: Cross_01_in"}, false,
       false},
      {"partial match is ignored", 3, {"Crosswalk occupied: Cross_01_in!", "xCrosswalk occupied: Cross_01_in"}, false,
       false},
      {"prefix of the name does not count", 3, {"Crosswalk occupied: Cross_01"}, false, false},
      {"yellow only waits", 0, {"Crosswalk occupied: Cross_01_in"}, false, true},
  };
  // A partial match would have to be refused by the whole-text rule: the
  // second message above has text before the pattern.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh crosswalk for each case, so that no waiting or occupied mark carries over.
    Crosswalk crosswalk(scene_.get(), nullptr, "Cross");
    crosswalk.mode = c.mode;
    for (const char* message : c.messages) crosswalk.OnMessage(message);
    EXPECT_EQ(c.occupied, crosswalk.crossings[0].occupied);
    EXPECT_EQ(c.waiting, crosswalk.crossings[0].waiting);
  }
}

TEST_F(Crosswalks, TwoPeopleKeepTheCrossingClosedUntilBothRelease) {
  // In this mode both messages are granted at once, so two lines are occupied when the light
  // changes.
  crosswalk_->mode = 3;
  crosswalk_->OnMessage("Crosswalk occupied: Cross_01_in");
  crosswalk_->OnMessage("Crosswalk occupied: Cross_02_in");
  crosswalk_->mode = 2;  // the cars' light turns green
  // An occupied line outweighs the green light: cars are held until the last person has released.
  EXPECT_EQ(0, crosswalk_->GetState());
  crosswalk_->OnMessage("Crosswalk released: Cross_01_in");
  EXPECT_EQ(0, crosswalk_->GetState());
  crosswalk_->OnMessage("Crosswalk released: Cross_02_in");
  EXPECT_EQ(2, crosswalk_->GetState());
}

TEST_F(Crosswalks, WithoutLightAVisibleInMarkerClosesForCarsAndRefreshGrants) {
  crosswalk_->OnMessage("Crosswalk occupied: Cross_02_in");
  EXPECT_TRUE(crosswalk_->crossings[1].waiting);
  // With no light to set the mode, the visible marker itself turns the state to 3.
  scene_->GetGeomObject("Cross_02_in")->SetVisible(true, true);  // the script shows the waiting person
  EXPECT_EQ(3, crosswalk_->GetState());
  // Refresh turns the wait into a grant and shows the out markers of both lines, not just the one
  // waited for.
  crosswalk_->Refresh();
  EXPECT_TRUE(crosswalk_->crossings[1].occupied);
  EXPECT_TRUE(Visible("Cross_01_out"));
  EXPECT_TRUE(Visible("Cross_02_out"));
}

TEST_F(Crosswalks, LightPhasesWithTheDefaults) {
  TrafficLight light(scene_.get(), "Traffic_light", "Pedestrian_light");
  light.crosswalks.push_back(crosswalk_);
  ASSERT_EQ(1u, light.vehicleSignals.size());
  ASSERT_EQ(1u, light.pedestrianSignals.size());
  // The times fit 10 seconds of green, 1 of yellow and 5 of red. A limit belongs to the phase that
  // ends there, so 10.0 is still green, and 16.5 wraps round to 0.5 in the next cycle.
  struct Case {
    float time;
    int phase, mode;
  } cases[] = {{5.0f, 1, 2}, {10.0f, 1, 2}, {10.5f, 3, 0}, {11.0f, 3, 0}, {13.0f, 2, 3}, {16.5f, 1, 2}};
  float now = 0.0f;
  for (const Case& c : cases) {
    // Update takes a time step and not a clock time, so going from 10.0 to 10.5 passes 0.5.
    light.Update(c.time - now);
    now = c.time;
    EXPECT_EQ(c.phase, light.phase) << c.time;
    EXPECT_EQ(c.mode, crosswalk_->mode) << c.time;
    EXPECT_EQ(c.phase == 2, Visible("Traffic_light_01_red"));
    EXPECT_EQ(c.phase == 3, Visible("Traffic_light_01_yellow"));
    EXPECT_EQ(c.phase == 1, Visible("Traffic_light_01_green"));
    // Walkers see green exactly during the cars' red.
    EXPECT_EQ(c.phase == 2, Visible("Pedestrian_light_01_green"));
    EXPECT_EQ(c.phase != 2, Visible("Pedestrian_light_01_red"));
  }
  // A zero cycle gives a time that is not a number and the green row.
  light.greenTime = light.redTime = light.yellowTime = 0.0f;
  light.Update(0.1f);
  // Such a value is not equal even to itself, so isnan is the only way to check it here.
  EXPECT_TRUE(std::isnan(light.time));
  EXPECT_EQ(1, light.phase);
}

TEST_F(Crosswalks, TuningRestartsTheCycle) {
  TrafficLight light(scene_.get(), "Traffic_light", "Pedestrian_light");
  TuningControl tuning;
  light.Update(12.0f);
  light.BindTuning(&tuning, "CarSystem.TrafficLight");
  EXPECT_EQ(0.0f, light.time);
  // Getting 5 rather than the fallback of 0 shows that binding has stored the light's own default
  // under this name.
  EXPECT_EQ(5.0f, *tuning.Get("CarSystem.TrafficLight.RedDuration", 0.0f));
  // Moves the time away from 0 again, so the next check proves that the changed value caused the
  // restart.
  light.Update(12.0f);
  *tuning.Get("CarSystem.TrafficLight.GreenDuration", 0.0f) = 20.0f;
  // The new value reaches the light through this notice, which sets greenTime and puts the cycle
  // back to 0.
  tuning.OnValueChanged("CarSystem.TrafficLight.GreenDuration", 20.0f);
  EXPECT_EQ(0.0f, light.time);
  EXPECT_EQ(20.0f, light.greenTime);
}

}  // namespace
