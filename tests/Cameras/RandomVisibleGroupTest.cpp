// Random visible groups on small scenes of bare nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "MeshTestSupport.h"
#include "RandomVisibleGroup.h"
#include "Scene.h"
#include "Timer.h"
#include "TuningControl.h"

namespace {

// Runs the group on scenes the tests build node by node, with tuning_ supplying the limits. Keys
// has to store the limits before Init, because Init takes them over and corrects them against the
// places and objects it matched. After that a selection comes either from OnCameraChanged, subject
// to the interval, or from Set, whose notification reaches the group through tuning_. Shown counts
// the result and checks the links of each visible object, while tests that need a known draw seed
// rand just before the call.
class RandomVisibleGroupTest : public SceneDeviceTest {
 protected:
  void SetUp() override {
    SceneDeviceTest::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
  }
  void TearDown() override {
    // TimeMode is global and outlives the fixture, so it goes to 0 here or later tests in the same
    // process would run with the 1 from SetUp.
    TimeMode = 0;
    SceneDeviceTest::TearDown();
  }

  GeomObject* Node(const std::string& name, Object* parent = nullptr) {
    GeomObject* node = new GeomObject(name);
    scene_->AddObject(node);
    if (parent) parent->AddChild(node);
    return node;
  }
  // Places "Place_NN" and objects "Heli_NN" (each with a child "Heli_NN_body").
  void Build(int places, int objects) {
    for (int i = 1; i <= places; ++i) Node("Place_0" + std::to_string(i), scene_->GetRoot());
    for (int i = 1; i <= objects; ++i) {
      GeomObject* heli = Node("Heli_0" + std::to_string(i), scene_->GetRoot());
      Node("Heli_0" + std::to_string(i) + "_body", heli);
    }
  }
  // Writes straight through the stored pointers and notifies nobody, so these values count only if
  // Init comes afterwards; a change after Init has to go through Set.
  void Keys(float minVisible, float maxVisible, float interval, float onStart) {
    *tuning_.Get("G.MinVisible", 0) = minVisible;
    *tuning_.Get("G.MaxVisible", 0) = maxVisible;
    *tuning_.Get("G.UpdateInterval", 0) = interval;
    *tuning_.Get("G.MinVisibleOnStart", 0) = onStart;
  }
  // The object pattern must leave out the bodies: Shown reads m_Children[0] of each visible
  // object, and a "Heli_01_body" has no child.
  void Init() { group_.Init(scene_.get(), &tuning_, "G", "Place_.*", "Heli_[0-9]+"); }
  void Set(const std::string& key, float value) {
    *tuning_.Get(key, value) = value;
    // The notification comes after the store because the group may write a corrected value back.
    // With three pairs, a stored minimum of 5 becomes 3 during this call; storing afterwards would
    // bring the 5 back.
    tuning_.OnValueChanged(key, value);
  }
  // The shown objects, each checked to sit on a place with its body shown.
  size_t Shown() {
    size_t shown = 0;
    std::set<Object*> places;
    for (GeomObject* object : group_.objects) {
      if (!object->IsVisible()) continue;
      ++shown;
      // The link is checked from both ends: the object names its parent, and that parent must also
      // list it as a child.
      const auto& children = object->m_pParent->m_Children;
      EXPECT_NE(children.end(), std::find(children.begin(), children.end(), object));
      EXPECT_EQ(0u, object->m_pParent->GetName().find("Place_"));
      EXPECT_TRUE(places.insert(object->m_pParent).second) << "two objects on one place";
      // Expects each visible object to have a child, as Build provides. The test with a childless
      // "Heli_01" therefore does without Shown.
      EXPECT_TRUE(static_cast<GeomObject*>(object->m_Children[0])->IsVisible());
    }
    return shown;
  }

  TuningControl tuning_;
  CRandomVisibleGroup group_;
};

TEST_F(RandomVisibleGroupTest, IntervalFiveShowsAtTheFirstCutThenEveryFifth) {
  Build(1, 1);
  Keys(0, 1, 5, 1);
  srand(7);
  Init();
  GeomObject* heli = group_.objects.at(0);
  GeomObject* elsewhere = Node("Elsewhere");
  int shownCount = 0, hiddenCount = 0;
  for (int cut = 1; cut <= 60; ++cut) {
    // A selection unlinks the object from wherever it is.
    elsewhere->AddChild(heli);
    const bool visibleBefore = heli->IsVisible();
    const unsigned seed = 100 + cut;
    // Seeding twice with the same value lets the test see the number the group will draw: rand is
    // read once here, then rewound so that the selection gets the same one.
    srand(seed);
    const int draw = rand();
    srand(seed);
    group_.OnCameraChanged();
    // Whether a selection took place shows in the link, not in visibility: a selection that hides
    // the object still takes it away from elsewhere.
    const bool selected = elsewhere->m_Children.empty();
    ASSERT_EQ(cut % 5 == 1, selected) << cut;
    if (!selected) {
      EXPECT_EQ(visibleBefore, heli->IsVisible());
      continue;
    }
    // With limits 0 and 1 the count is the draw modulo 2, so an odd draw shows the object. The
    // first cut ignores that, since the on-start minimum of 1 forces it to be shown.
    const bool expectShown = cut == 1 || draw % 2 == 1;
    EXPECT_EQ(expectShown, heli->IsVisible()) << cut;
    EXPECT_EQ(expectShown ? 1u : 0u, Shown());
    (expectShown ? shownCount : hiddenCount)++;
  }
  // Cuts 1, 6, 11 and so on up to 56 make 12 selections. The first is shown in any case, so a
  // count above 1 needs at least one show that came from the draw.
  EXPECT_GT(shownCount, 1);
  EXPECT_GT(hiddenCount, 0);
}

TEST_F(RandomVisibleGroupTest, AllThreeOnDistinctPlacesAndNoRepeatAcrossSelections) {
  Build(3, 3);
  Keys(3, 3, 1, 0);
  Init();
  ASSERT_EQ(3u, group_.maxVisible);
  Object* firstPlace = nullptr;
  // Runs once the object hangs on its place, so m_pParent is already that place. Only the first
  // call of a selection is kept.
  group_.onShown = [&](GeomObject* object) {
    if (!firstPlace) firstPlace = object->m_pParent;
  };
  for (unsigned seed = 1; seed <= 80; ++seed) {
    srand(seed);
    // Read before the selection, which moves last on. A round uses all three places, so only its
    // first pick could repeat the place that ended the round before.
    const int lastPlace = group_.places.last;
    firstPlace = nullptr;
    group_.OnCameraChanged();
    ASSERT_EQ(3u, Shown());
    ASSERT_NE(nullptr, firstPlace);
    if (lastPlace >= 0) {
      EXPECT_NE(group_.places.items[lastPlace], firstPlace) << seed;
    }
  }
}

TEST_F(RandomVisibleGroupTest, LimitsOutOfRangeOnlyCorrectTheStoredValue) {
  Build(3, 4);
  Keys(0, 1, 1, 0);
  Init();
  // Three places and four objects make three pairs, so 5 is out of range: the stored value drops
  // to 3, but the group keeps working with its old minimum of 0.
  Set("G.MinVisible", 5);
  EXPECT_EQ(0u, group_.minVisible);
  EXPECT_EQ(3.0f, *tuning_.Get("G.MinVisible", 0));
  Set("G.MaxVisible", -2);
  EXPECT_EQ(1u, group_.maxVisible);
  EXPECT_EQ(0.0f, *tuning_.Get("G.MaxVisible", 0));
  // NaN is neither below 0 nor above 3, so comparing with the two bounds does not catch it, yet it
  // must not turn into a count.
  Set("G.MaxVisible", std::nanf(""));
  EXPECT_EQ(1u, group_.maxVisible);
  // The on-start minimum is capped at the pair count.
  Set("G.MinVisibleOnStart", 9);
  EXPECT_EQ(3u, group_.minVisibleOnStart);
}

TEST_F(RandomVisibleGroupTest, ALimitCrossingTheOtherMovesItAndSelectsAtOnce) {
  Build(3, 3);
  Keys(0, 1, 1, 0);
  Init();
  group_.OnCameraChanged();  // the first selection
  // The minimum of 2 passes the maximum of 1 and pulls it up, in the group and in the stored key.
  // No camera change follows before Shown, so the two objects come from the notification itself.
  Set("G.MinVisible", 2);
  EXPECT_EQ(2u, group_.minVisible);
  EXPECT_EQ(2u, group_.maxVisible);
  EXPECT_EQ(2.0f, *tuning_.Get("G.MaxVisible", 0));
  EXPECT_EQ(2u, Shown());
  Set("G.MaxVisible", 1);
  EXPECT_EQ(1u, group_.minVisible);
  EXPECT_EQ(1.0f, *tuning_.Get("G.MinVisible", 0));
  EXPECT_EQ(1u, Shown());
  // After this line the range is 1 to 3 and the count is open; raising the minimum to 3 as well
  // makes it exact, which is why only then is it checked.
  Set("G.MaxVisible", 3);
  Set("G.MinVisible", 3);
  EXPECT_EQ(3u, Shown());
}

TEST_F(RandomVisibleGroupTest, IntervalZeroSelectsOnlyAtTheFirstChange) {
  Build(2, 2);
  Keys(2, 2, 0, 0);
  Init();
  GeomObject* elsewhere = Node("Elsewhere");
  group_.OnCameraChanged();
  EXPECT_EQ(2u, Shown());
  // Parked here, the objects would be taken away by any further selection, so two children after
  // ten more changes mean that none happened.
  for (GeomObject* object : group_.objects) elsewhere->AddChild(object);
  for (int cut = 0; cut < 10; ++cut) group_.OnCameraChanged();
  EXPECT_EQ(2u, elsewhere->m_Children.size());
}

TEST_F(RandomVisibleGroupTest, AnObjectLeavesItsFirstParentForGood) {
  GeomObject* hangar = Node("Hangar", scene_->GetRoot());
  Node("Place_01", scene_->GetRoot());
  GeomObject* heli = Node("Heli_01", hangar);
  D3DXMatrixTranslation(&heli->m_Local, 4, 5, 6);
  heli->m_bFrozen = true;
  Keys(0, 1, 1, 0);
  Init();
  // Init clears the local offset of 4, 5, 6 and the frozen flag, so that the object sits exactly
  // on its place and moves along with it.
  EXPECT_EQ(D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), heli->m_Local);
  EXPECT_FALSE(heli->m_bFrozen);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    srand(seed);
    group_.OnCameraChanged();
    EXPECT_TRUE(hangar->m_Children.empty());
    EXPECT_FALSE(hangar->m_bHasChildren);
  }
}

TEST_F(RandomVisibleGroupTest, NoPlacesShowNothingAndAcceptOnlyZero) {
  Build(0, 2);
  Keys(0, 1, 1, 1);
  Init();
  // Without places there are no pairs, so Init lowers the requested maximum of 1 to 0 in the group
  // and in the key, and the on-start minimum of 1 cannot show anything either.
  EXPECT_EQ(0u, group_.maxVisible);
  EXPECT_EQ(0.0f, *tuning_.Get("G.MaxVisible", 0));
  group_.OnCameraChanged();
  EXPECT_EQ(0u, Shown());
  Set("G.MinVisible", 1);
  EXPECT_EQ(0.0f, *tuning_.Get("G.MinVisible", 0));
  EXPECT_EQ(0u, group_.minVisible);
}

TEST_F(RandomVisibleGroupTest, PlacesSwayWithSeedsAHundredApart) {
  Build(3, 1);
  Keys(0, 1, 1, 0);
  srand(3);
  Init();
  ASSERT_EQ(3u, group_.rotations.size());
  ASSERT_EQ(3u, group_.translations.size());
  for (size_t i = 0; i < 3; ++i) {
    Object* place = group_.places.items[i];
    ASSERT_EQ(2u, place->m_Modifiers.size());
    EXPECT_EQ(group_.rotations[i].get(), place->m_Modifiers[0]);
    EXPECT_EQ(group_.translations[i].get(), place->m_Modifiers[1]);
    for (const CNoiseCoord* noise :
         {static_cast<const CNoiseCoord*>(group_.rotations[i].get()), static_cast<const CNoiseCoord*>(group_.translations[i].get())}) {
      // Place i gets an offset from 100 * i to 100 * i + 90, that is 0 to 90, 100 to 190 and 200
      // to 290. The ranges never meet, so two places cannot sway alike by drawing the same offset.
      EXPECT_GE(noise->m_SeedOffset.x, 100.0f * i);
      EXPECT_LE(noise->m_SeedOffset.x, 100.0f * i + 90.0f);
      EXPECT_EQ(noise->m_SeedOffset.x, noise->m_SeedOffset.z);
    }
  }
  // One key drives every place's modifier.
  Set("G.Noise.Translation.Strength.z", 0.5f);
  for (const auto& translation : group_.translations) {
    EXPECT_EQ(0.5f, translation->m_RangeHigh.z);
    EXPECT_EQ(1, translation->m_bEnableZ);
  }
}

}  // namespace
