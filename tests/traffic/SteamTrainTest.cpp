// The steam train's cars, their coupling, the arc and the wheels.
#include <cfloat>
#include <cmath>

#include "Mesh.h"
#include "Material.h"
#include "NumericHelpers.h"
#include "TrainTestSupport.h"
#include "TuningControl.h"

namespace {

class SteamTrain : public SampleTrainTest {
 protected:
  // A bare train: a locomotive with a back dummy and carriages 1, 2, 4.
  CTrain& MakeBareTrain(int carriages) {
    // Only plain nodes are used, so the numbers in the tests follow from the positions given here.
    // Carriage n stands at x = -20n with its back dummy 8 behind: n = 2 gives -40 and -48.
    GeomObject* loco = Node("Dummy_Engine_07_01", D3DXVECTOR3(0, 500, 0));
    Node("Dummy_Engine_07_01_back", D3DXVECTOR3(-9, 500, 0), loco);
    std::vector<GeomObject*> models;
    for (int n = 1; n <= carriages; ++n) {
      const std::string base = "Coach_07_0" + std::to_string(n);
      GeomObject* dummy = Node("Dummy_" + base + "_front", D3DXVECTOR3(-20.0f * n, 500, 0));
      Node("Dummy_" + base + "_back", D3DXVECTOR3(-20.0f * n - 8, 500, 0), dummy);
      Node(base, D3DXVECTOR3(-20.0f * n, 500, 0), dummy);
      // The train is given the front dummies, not the bodies; the body hangs below its dummy.
      models.push_back(dummy);
    }
    UpdateScene();
    // The null pointer means there is no tender, so the first carriage follows the locomotive
    // directly. With false the carriages are the models themselves and no clones are made.
    train_ = std::make_unique<CTrain>(loco, nullptr, models, scene_.get(), false);
    return *train_;
  }
};

TEST_F(SteamTrain, SampleTrainUnitsAndCoupling) {
  CTrain& train = MakeTrain();
  CTrain::Locomotive& loco = *train.locomotive;
  EXPECT_EQ("Loco_01_01", loco.baseName);
  EXPECT_EQ("", loco.suffix);
  ASSERT_NE(nullptr, loco.backDummy);
  EXPECT_EQ("Dummy_Loco_01_01_back", loco.backDummy->GetName());
  ASSERT_NE(nullptr, loco.truck1);
  EXPECT_EQ("Loco_01_01_cart_01", loco.truck1->GetName());
  EXPECT_EQ("Loco_01_01_cart_02", loco.truck2->GetName());
  EXPECT_NEAR(0.9f, loco.wheelDiameter, 0.05f);
  EXPECT_NEAR(1.6f, loco.bigWheelDiameter, 0.05f);
  ASSERT_EQ(2u, loco.smokeDummies.size());
  // A find result of 0 means that the name begins with this text.
  for (GeomObject* smoke : loco.smokeDummies) EXPECT_EQ(0u, smoke->GetName().find("Dummy_train_smoke_01_0"));

  ASSERT_TRUE(train.tender);
  EXPECT_EQ("Tender_01_01", train.tender->baseName);
  // Each car hangs on the back dummy of the car ahead: locomotive, tender, first carriage, second
  // carriage. Moving the locomotive's dummy thus carries the whole train along.
  EXPECT_EQ(loco.backDummy, train.tender->dummy->m_pParent);
  // The head: from the locomotive's origin to the tender's back, as loaded.
  EXPECT_NEAR(16.0f, train.headLength, 1e-3f);

  ASSERT_EQ(2u, train.carriages.size());
  // The first carriage has a tuning name of its own and the later one uses the general name, so
  // the two can be tuned apart.
  EXPECT_EQ("FirstCarriage", train.carriages[0]->tuningName);
  EXPECT_EQ("Carriage", train.carriages[1]->tuningName);
  EXPECT_EQ(train.tender->backDummy, train.carriages[0]->dummy->m_pParent);
  EXPECT_EQ(train.carriages[0]->backDummy, train.carriages[1]->dummy->m_pParent);
  EXPECT_FLOAT_EQ(17.0f, train.carriagesLength);
  GeomObject* body = train.carriages[0]->body;
  ASSERT_NE(nullptr, body);
  EXPECT_EQ("Passcarriage_01_01", body->GetName());
  ASSERT_EQ(1u, body->m_Modifiers.size());
  // The body stores the address of a member of the carriage. That address is valid only as long as
  // the carriage lives, which is why the end of this test looks at the list again.
  EXPECT_EQ(&train.carriages[0]->sway, body->m_Modifiers[0]);
  // The seeds lie in [-100, 100).
  const D3DXVECTOR3 seed = train.carriages[0]->sway.m_SeedOffset;
  for (float s : {seed.x, seed.y, seed.z}) EXPECT_TRUE(s >= -100.0f && s < 100.0f) << s;

  // Objects with meshes, locomotive first; dummies without meshes skipped.
  const std::vector<GeomObject*> objects = train.GetObjects();
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ("Loco_01_01", objects.front()->GetName());
  for (GeomObject* object : objects) EXPECT_GT(object->GetNumMeshes(), 0u) << object->GetName();

  // Destroying the train takes the sway off the body.
  train_.reset();
  // The body belongs to the scene and outlives the train. A modifier left in its list would point
  // into a destroyed carriage.
  EXPECT_TRUE(body->m_Modifiers.empty());
}

TEST_F(SteamTrain, SmokeDummiesStopAtTheFirstGap) {
  // The sample locomotive holds smoke dummies 01 and 02; 04 stands after a gap.
  GeomObject* loco = scene_->GetGeomObject("Dummy_Loco_01_01");
  ASSERT_NE(nullptr, loco);
  Node("Dummy_train_smoke_01_04", D3DXVECTOR3(0, 0, 5), loco);
  // A locomotive can be built from its dummy alone, without a train. The search counts up from 01
  // and ends at the missing 03, so 04 is not reached although it exists.
  CTrain::Locomotive unit(loco);
  EXPECT_EQ(2u, unit.smokeDummies.size());
  for (GeomObject* smoke : unit.smokeDummies) EXPECT_NE("Dummy_train_smoke_01_04", smoke->GetName());
}

TEST_F(SteamTrain, CarriagesReadTheirOwnKeysAndAddUpTheirLength) {
  CTrain& train = MakeBareTrain(3);
  // The front and back dummies span 3 x 8 = 24, so the length holds 1.5 more than those spans.
  EXPECT_FLOAT_EQ(25.5f, train.carriagesLength);
  TuningControl tuning;
  *tuning.Get("Vehicles.Train.FirstCarriage.Angle", 10.0f) = 10.0f;
  *tuning.Get("Vehicles.Train.Carriage.Angle", 20.0f) = 20.0f;
  *tuning.Get("Vehicles.Train.Locomotive.Angle", 5.0f) = 5.0f;
  // The keys are written first, so binding picks up these angles instead of the defaults. The keys
  // are in degrees and the fields in radians, and the locomotive's 5 must not reach the carriages.
  train.BindTuning(&tuning, "Vehicles.Train");
  EXPECT_NEAR(10.0f * kDegrees, train.carriages[0]->angle, 1e-6f);
  EXPECT_NEAR(20.0f * kDegrees, train.carriages[1]->angle, 1e-6f);
  EXPECT_NEAR(20.0f * kDegrees, train.carriages[2]->angle, 1e-6f);
  // A coupled car stands on the back dummy, turned by its angle.
  const D3DXMATRIX& m = train.carriages[1]->dummy->m_Local;
  // In a D3DX rotation about z the first row is (cos, sin, 0). The matrix is relative to the back
  // dummy of the car ahead, so its translation stays 0.
  EXPECT_NEAR(std::cos(20.0f * kDegrees), m._11, 1e-5f);
  EXPECT_NEAR(std::sin(20.0f * kDegrees), m._12, 1e-5f);
  EXPECT_FLOAT_EQ(0.0f, m._41);
  // Reversing the run turns every car the other way.
  train.firstRun = false;
  // With firstRun cleared, this start changes direction. The sine of the angle changes its sign
  // while its size stays 20 degrees.
  train.StartRun();
  EXPECT_TRUE(train.reversed);
  EXPECT_NEAR(-std::sin(20.0f * kDegrees), train.carriages[1]->dummy->m_Local._12, 1e-5f);
  // A built-in default before any tuning: the stop duration.
  EXPECT_FLOAT_EQ(10.0f, *tuning.Get("Vehicles.Train.StopDuration", 0.0f));
  EXPECT_FLOAT_EQ(60.0f, train.interval);
}

TEST_F(SteamTrain, ArcPointsAlongTheArc) {
  CTrain& train = MakeBareTrain(0);
  train.path.centre = D3DXVECTOR3(1, 2, 3);
  train.path.radius = 100.0f;
  train.path.startAngle = 0.0f;
  train.path.endAngle = 240.0f * kDegrees;
  const float length = train.ArcLength();
  EXPECT_NEAR(240.0f * kDegrees * 100.0f, length, 1e-2f);
  // Distances outside the arc are held at its ends: -1 gives the start, and length + 50 gives the
  // end and counts as finished. A reversed run measures from the end angle, so 0 lies at 240
  // degrees and the full length at 0. Half the length gives 120 degrees.
  struct Case {
    float distance;
    bool reversed;
    float angleDegrees;
    bool finished;
  } cases[] = {{0, false, 0, false},          {-1, false, 0, false},     {length, false, 240, true},
               {length + 50, false, 240, true}, {length / 2, false, 120, false}, {0, true, 240, false},
               {length, true, 0, true}};
  for (const Case& c : cases) {
    const CTrain::TArcPoint p = train.ArcPoint(c.distance, c.reversed);
    const float a = c.angleDegrees * kDegrees;
    // Angle 0 lies on the +y side of the centre and grows towards +x, hence sine for x and cosine
    // for y.
    EXPECT_NEAR(1 + 100 * std::sin(a), p.position.x, 1e-3f) << c.distance;
    EXPECT_NEAR(2 + 100 * std::cos(a), p.position.y, 1e-3f) << c.distance;
    EXPECT_FLOAT_EQ(3.0f, p.position.z);
    EXPECT_EQ(c.finished, p.finished) << c.distance;
    // The direction is not a unit vector: its length is the radius, so a user of it has to
    // normalise it.
    EXPECT_NEAR(100.0f, D3DXVec3Length(&p.direction), 1e-3f);
  }
  // Angle 0 heads along +x when not reversed, along -x when reversed.
  const D3DXVECTOR3 forward = train.ArcPoint(0, false).direction;
  EXPECT_NEAR(100.0f, forward.x, 1e-3f);
  EXPECT_NEAR(0.0f, forward.y, 1e-3f);
  EXPECT_NEAR(-100.0f, train.ArcPoint(length, true).direction.x, 1e-3f);
  // The locomotive placed there faces its direction of travel.
  train.locomotive->SetPathPoint(train.ArcPoint(0, false));
  // An entry of 1 shows that the direction of length 100 was normalised before it became a matrix
  // row. The height along y is 2 + 100 = 102.
  EXPECT_NEAR(1.0f, train.locomotive->dummy->m_Local._11, 1e-5f);
  EXPECT_NEAR(102.0f, train.locomotive->dummy->m_Local._42, 1e-3f);
}

TEST_F(SteamTrain, WheelsTurnWithSpeedOverTheirDiameter) {
  CTrain& train = MakeBareTrain(1);
  GeomObject* wheel = Node("Engine_07_01_wheel_02", D3DXVECTOR3(0, 0, 0), train.locomotiveDummy);
  GeomObject* rod = Node("Engine_07_01_rod_01", D3DXVECTOR3(0, 0, 0), train.locomotiveDummy);
  GeomObject* rodEnd = Node("Engine_07_01_rod_01_end", D3DXVECTOR3(0, 0, 0), rod);
  CTrain::Locomotive& loco = *train.locomotive;
  loco.animatedParts = {wheel, rod};
  // The wheel is in both lists: animatedParts holds what is to be turned, and smallWheels decides
  // which diameter applies. The rod's end is in neither list and is reached only as a child of the
  // rod.
  loco.smallWheels = {wheel};
  // Without diameters nothing changes.
  loco.UpdateWheels(3.0f);
  // The bare nodes give no diameters, and the speeds must then stay at 1 rather than come from a
  // division by zero.
  EXPECT_FLOAT_EQ(1.0f, wheel->m_AnimationTimer.GetSpeed());
  EXPECT_FLOAT_EQ(1.0f, rod->m_AnimationTimer.GetSpeed());
  loco.wheelDiameter = 0.8f;
  loco.bigWheelDiameter = 1.6f;
  loco.UpdateWheels(3.0f);
  // The factor is 1 / pi, so this is speed over circumference: 3 / (pi x 0.8) is about 1.194 turns
  // a second. The big wheels give half of that.
  EXPECT_NEAR(3.0f * 0.31830987f / 0.8f, wheel->m_AnimationTimer.GetSpeed(), 1e-5f);
  // Everything but the small wheels follows the big wheels, children too.
  EXPECT_NEAR(3.0f * 0.31830987f / 1.6f, rod->m_AnimationTimer.GetSpeed(), 1e-5f);
  EXPECT_NEAR(3.0f * 0.31830987f / 1.6f, rodEnd->m_AnimationTimer.GetSpeed(), 1e-5f);
  loco.wheelDiameter = FLT_EPSILON * 0.5f;
  loco.bigWheelDiameter = 0.0f;
  loco.UpdateWheels(1.0f);
  // A diameter below FLT_EPSILON counts as none, so the wheel keeps the rate from the call with
  // speed 3 although the speed is now 1.
  EXPECT_NEAR(3.0f * 0.31830987f / 0.8f, wheel->m_AnimationTimer.GetSpeed(), 1e-5f);

  // The carriage sways with speed: none standing.
  CTrain::Carriage& carriage = *train.carriages[0];
  carriage.swayStrength = D3DXVECTOR3(0.005f, 0, 0);
  carriage.swayFrequency = D3DXVECTOR3(0.5f, 0, 0);
  carriage.UpdateWheels(0.0f);
  EXPECT_FALSE(carriage.sway.m_bEnableX);
  carriage.UpdateWheels(3.0f);
  EXPECT_TRUE(carriage.sway.m_bEnableX);
  // Range and rate both grow with speed: 3 x 0.005 = 0.015 and 3 x 0.5 = 1.5. At speed 0 the axis
  // is switched off.
  EXPECT_NEAR(0.015f, carriage.sway.m_RangeHigh.x, 1e-6f);
  EXPECT_NEAR(1.5f, carriage.sway.m_TimeX.GetSpeed(), 1e-6f);
}

TEST_F(SteamTrain, ClonedCarriagesShareTheSceneGlass) {
  std::vector<GeomObject*> models{scene_->GetGeomObject("Dummy_Passcarriage_01_01_front")};
  ASSERT_NE(nullptr, models[0]);
  // With true, one model yields three carriages. Each is a clone, numbered from _01, and the
  // number is added to the names of its child objects as well.
  train_ = std::make_unique<CTrain>(scene_->GetGeomObject("Dummy_Loco_01_01"), nullptr, models, scene_.get(), true);
  ASSERT_EQ(3u, train_->carriages.size());
  for (int i = 0; i < 3; ++i) {
    CTrain::Carriage& carriage = *train_->carriages[i];
    EXPECT_EQ("Dummy_Passcarriage_01_01_front_0" + std::to_string(i + 1), carriage.dummy->GetName());
    EXPECT_EQ("_0" + std::to_string(i + 1), carriage.suffix);
    ASSERT_NE(nullptr, carriage.body);
    GeomObject* glass = FindChildObject(carriage.dummy, "Passcarriage_01_01_glass_01_0" + std::to_string(i + 1));
    ASSERT_NE(nullptr, glass);
    // Pointers are compared here: the clones must use the scene's own glass material and not a
    // copy, so that a change to it shows on every carriage.
    EXPECT_EQ(scene_->GetMaterial("Train_glass_01"), glass->m_Meshes[0]->GetMaterial());
  }
  EXPECT_EQ(3, train_->cloneCounter);
}

}  // namespace
