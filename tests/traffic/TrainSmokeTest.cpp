// The train's chimney smoke: its systems and keys, the blend of the inside
// and outside options, speed and wind, and the fixed 0.01 s steps.
#include <cmath>
#include <cstring>
#include <limits>

#include "BufferManager.h"
#include "Camera.h"
#include "TrainTestSupport.h"
#include "TuningControl.h"

#include <Engine/EffectManager.h>

namespace {

// Options that emit nothing and whose particles live long.
TParticleOptions QuietOptions() {
  TParticleOptions o;
  // An appear time of 0 is what keeps a system from emitting, so a test's own particles are the
  // only ones in it.
  o.ParticleAppearTimeFrom = o.ParticleAppearTimeTo = 0;
  o.ParticleLifeTimeFrom = o.ParticleLifeTimeTo = 1e6f;
  return o;
}

std::vector<float> Fields(const TParticleOptions& o) {
  // Reading the struct as a plain array works only while it consists of floats alone; a field of
  // another type would make the comparisons below meaningless.
  std::vector<float> v(sizeof(TParticleOptions) / sizeof(float));
  std::memcpy(v.data(), &o, sizeof(TParticleOptions));
  return v;
}

// Runs the sample train together with its smoke. Gravitation, camera and timer speed are globals
// that the smoke shares, so TearDown puts them into a known state for the next test.
class TrainSmoke : public SampleTrainTest {
 protected:
  void SetUp() override {
    SampleTrainTest::SetUp();
    // Saved before BindTuning, because a bound train writes the tuned gravitation into this
    // global.
    gravitation_ = SmokeGravitation;
    tuning_.LoadControlFile();
    MakeTrain().BindTuning(&tuning_, "Vehicles.Train");
  }
  void TearDown() override {
    // The train and its smoke systems go first, while the managers destroyed below still exist.
    // The base class resets the pointer again, which does nothing on an empty one.
    train_.reset();
    SmokeGravitation = gravitation_;
    // A test's camera may live on its stack and be gone by now, so the global must not keep
    // pointing to it.
    SmokeCamera = nullptr;
    GetGlobalTimer()->SetSpeed(0.01f);
    CIndexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SampleTrainTest::TearDown();
  }
  // One frame of dt seconds: the run, the node tree, the smoke.
  void Frame(float dt, Object* camera = nullptr) {
    GetGlobalTimer()->SetSpeed(dt);
    GetGlobalTimer()->Update();
    // The update moves the train's nodes, UpdateScene carries that into the world positions, and
    // RenderSmoke emits at the chimneys found there. In another order the smoke would trail from
    // the previous frame's place.
    train_->Update();
    UpdateScene();
    train_->RenderSmoke(camera);
  }
  CTrain::SmokeEntry& Entry(size_t i) { return train_->smokeSystems.at(i); }
  // A hand-made particle whose age counts the system's steps.
  CSmokeParticle& AddCounter(CSmokeParticleSystem& system) {
    TParticleSpawn spawn{};
    system.m_Particles.emplace_back();
    // The particle takes its life from the system's current options, so these must already be the
    // quiet ones or it could die before it is counted.
    system.m_Particles.back().Init(spawn, &system.m_Options);
    return system.m_Particles.back();
  }
  // Age grows by kSmokeStep with each step. Rounding absorbs the float error of the sum, where
  // truncation could lose a whole step.
  static int Steps(const CSmokeParticle& p) { return static_cast<int>(std::lround(p.m_fAge / kSmokeStep)); }
  // A waiting train whose every system emits nothing.
  void Quiet() {
    // With no first run due and the clock at 0, the train stays waiting for the length of its
    // interval.
    train_->firstRun = false;
    train_->runClock.SetTime(0.0f);
    // Inside and outside are set alike, so the distance of a chimney to the smoke centre has no
    // influence on the blend.
    for (auto& entry : train_->smokeSystems) entry.inside = entry.outside = QuietOptions();
  }

  TuningControl tuning_;
  D3DXVECTOR3 gravitation_;
};

TEST_F(TrainSmoke, EachChimneyGetsATunedSystemLastNameFirst) {
  CTrain& train = *train_;
  ASSERT_EQ(2u, train.smokeSystems.size());
  // The systems are in descending name order, so index 0 holds chimney 02 with the values of
  // Smoke02 and index 1 holds chimney 01 with those of Smoke01.
  EXPECT_EQ("Dummy_train_smoke_01_02", Entry(0).system->m_Emitter.m_pObject->GetName());
  EXPECT_EQ("Dummy_train_smoke_01_01", Entry(1).system->m_Emitter.m_pObject->GetName());
  EXPECT_NE(nullptr, train.smokeTexture);
  for (auto& entry : train.smokeSystems) EXPECT_EQ(train.smokeTexture, entry.system->m_Renderer.m_pTexture);

  // Smoke01 and Smoke02 of the tuning file, outside and "_Inside".
  const CTrain::SmokeEntry& one = Entry(1);
  const CTrain::SmokeEntry& two = Entry(0);
  EXPECT_FLOAT_EQ(5.0f, one.outside.ParticleLifeTimeFrom);
  EXPECT_FLOAT_EQ(8.0f, one.inside.ParticleLifeTimeTo);
  EXPECT_FLOAT_EQ(5.0f, one.outside.AirDragCoefficient);
  EXPECT_FLOAT_EQ(7.0f, one.inside.AirDragCoefficient);
  EXPECT_FLOAT_EQ(2.0f, one.outside.ParticleAcceleration);
  EXPECT_FLOAT_EQ(1.0f, one.inside.ParticleAcceleration);
  EXPECT_FLOAT_EQ(0.8f, two.outside.ParticleLifeTimeFrom);
  EXPECT_FLOAT_EQ(0.0f, two.outside.ParticleAcceleration);
  EXPECT_FLOAT_EQ(1.0f, two.inside.ParticleAcceleration);
  EXPECT_FLOAT_EQ(0.873f, one.system->m_Emitter.m_fColorR);
  EXPECT_FLOAT_EQ(0.480f, two.system->m_Emitter.m_fColorR);
  EXPECT_FLOAT_EQ(3.0f, one.system->m_Emitter.m_fDispersionRadius);
  EXPECT_FLOAT_EQ(0.0f, two.system->m_Emitter.m_fDispersionRadius);

  EXPECT_EQ(D3DXVECTOR3(-48.0f, 18.5f, 12.8f), train.smokeCentre);
  EXPECT_FLOAT_EQ(10.0f, train.smokeInnerRadius);
  EXPECT_FLOAT_EQ(18.0f, train.smokeOuterRadius);
  *tuning_.Get("Vehicles.Train.Smoke.Gravitation.z", 0.0f) = -0.5f;
  tuning_.OnValueChanged("Vehicles.Train.Smoke.Gravitation.z", -0.5f);
  EXPECT_EQ(D3DXVECTOR3(0, 0, -0.5f), SmokeGravitation);
  tuning_.OnValueChanged("Vehicles.Train.Smoke.DrawInnerArea", 1.0f);
  EXPECT_TRUE(train.drawSmokeInnerArea);

  // Tuned again, the train keeps its two systems.
  train.BindTuning(&tuning_, "Vehicles.Train");
  // Binding again must not append a second pair of systems, which would double the smoke.
  EXPECT_EQ(2u, train.smokeSystems.size());
}

TEST_F(TrainSmoke, OptionsBlendFieldByFieldAndEqualRadiiSwitchHard) {
  TParticleOptions inside, outside;
  // Each field gets its own pair of values, so a field that is skipped or mixed up with another
  // shows. Field 10 has 10 inside and 120 outside, hence 65 halfway.
  std::vector<float> a(30), b(30);
  for (int i = 0; i < 30; ++i) {
    a[i] = static_cast<float>(i);
    b[i] = 100.0f + 2 * i;
  }
  std::memcpy(static_cast<void*>(&inside), a.data(), sizeof inside);
  std::memcpy(static_cast<void*>(&outside), b.data(), sizeof outside);
  EXPECT_EQ(a, Fields(BlendParticleOptions(0.0f, inside, outside)));
  EXPECT_EQ(b, Fields(BlendParticleOptions(1.0f, inside, outside)));
  const std::vector<float> half = Fields(BlendParticleOptions(0.5f, inside, outside));
  for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(50.0f + 1.5f * i, half[i]) << i;

  // The factor is 0 for inside and 1 for outside, and rises evenly between the radii: (14 - 10) /
  // (18 - 10) = 0.5. Below and above it is held at 0 and 1.
  struct Case {
    float d, inner, outer, t;
  } cases[] = {
      {5, 10, 18, 0}, {10, 10, 18, 0}, {14, 10, 18, 0.5f}, {18, 10, 18, 1}, {40, 10, 18, 1},
      // Equal radii: inside up to the radius (0 / 0 included), outside beyond.
      {9, 10, 10, 0}, {10, 10, 10, 0}, {10.001f, 10, 10, 1},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.t, SmokeBlendFactor(c.d, c.inner, c.outer)) << c.d << " " << c.outer;
}

TEST_F(TrainSmoke, SpeedShortensNothingButStandingHalvesLifeAndBlowsBack) {
  CTrain& train = *train_;
  TParticleOptions o = QuietOptions();
  o.ParticleLifeTimeFrom = 4;
  o.ParticleLifeTimeTo = 6;
  o.ParticleStartTransparenceTime = 1;
  o.ParticleEndTransparenceTime = 8;
  // The wind values of 7 are placeholders that RenderSmoke has to overwrite; one left in place
  // would fail the checks below.
  o.ParticleWindDirectionX = o.ParticleWindDirectionY = o.ParticleWindDirectionZ = 7;
  o.ParticleWindSpeed = 7;
  for (auto& entry : train.smokeSystems) entry.inside = entry.outside = o;
  // Placing the locomotive on the arc fills lastArcPoint, whose direction sets the wind. That
  // vector has the length of the path's radius, not 1.
  train.locomotive->SetPathPoint(train.ArcPoint(0.0f, false));
  const D3DXVECTOR3 back = -train.locomotive->lastArcPoint.direction;
  ASSERT_NEAR(train.path.radius, D3DXVec3Length(&back), 1e-3f);

  // f is 0.5 + 0.5 * ratio and the wind is 2 * (1 - ratio). At half speed a life of 4 to 6 becomes
  // 3 to 4.5, the end transparence time of 8 becomes 6, and the wind speed is 1.
  struct Case {
    float speedRatio, f, wind;
  } cases[] = {{0, 0.5f, 2}, {0.5f, 0.75f, 1}, {1, 1, 0}};
  for (const Case& c : cases) {
    train.currentSpeed = c.speedRatio * train.maxSpeed;
    // RenderSmoke is called without Frame, because the train's own update would change the speed
    // set for the case.
    train.RenderSmoke(nullptr);
    for (auto& entry : train.smokeSystems) {
      const TParticleOptions& active = entry.system->m_Options;
      EXPECT_FLOAT_EQ(4 * c.f, active.ParticleLifeTimeFrom) << c.speedRatio;
      EXPECT_FLOAT_EQ(6 * c.f, active.ParticleLifeTimeTo) << c.speedRatio;
      // The start transparence time is not scaled, unlike the end time and the life.
      EXPECT_FLOAT_EQ(1, active.ParticleStartTransparenceTime) << c.speedRatio;
      EXPECT_FLOAT_EQ(8 * c.f, active.ParticleEndTransparenceTime) << c.speedRatio;
      EXPECT_EQ(back, D3DXVECTOR3(active.ParticleWindDirectionX, active.ParticleWindDirectionY,
                                  active.ParticleWindDirectionZ));
      EXPECT_FLOAT_EQ(c.wind, active.ParticleWindSpeed) << c.speedRatio;
    }
  }
  // Without a maximum speed the train counts as standing.
  train.maxSpeed = 0;
  // The current speed is still the full speed of the last case, so only the zero maximum can bring
  // the ratio to 0 and the wind to 2.
  train.RenderSmoke(nullptr);
  EXPECT_FLOAT_EQ(2, Entry(0).system->m_Options.ParticleWindSpeed);
}

TEST_F(TrainSmoke, TheChimneyOptionsBlendWithTheDistanceToTheCentre) {
  CTrain& train = *train_;
  Quiet();
  for (auto& entry : train.smokeSystems) {
    entry.inside.AirDragCoefficient = 7;
    entry.outside.AirDragCoefficient = 5;
  }
  train.currentSpeed = train.maxSpeed;
  const D3DXVECTOR3 chimney = *Entry(0).system->m_Emitter.m_pObject->GetPosition();
  struct Case {
    float distance, drag;
  } cases[] = {{0, 7}, {14, 6}, {30, 5}};
  for (const Case& c : cases) {
    // The centre is moved instead of the train, at an exact distance from the chimney. With radii
    // 10 and 18, a distance of 14 is halfway, so the drag is halfway from 7 to 5.
    train.smokeCentre = chimney + D3DXVECTOR3(c.distance, 0, 0);
    train.RenderSmoke(nullptr);
    EXPECT_NEAR(c.drag, Entry(0).system->m_Options.AirDragCoefficient, 1e-4f) << c.distance;
  }
}

TEST_F(TrainSmoke, EachSystemStepsInHundredthsWithItsOwnLeftover) {
  Quiet();
  // This first frame copies the quiet options into the systems, so the counters made next live
  // long enough.
  Frame(0.01f);
  CSmokeParticle& a = AddCounter(*Entry(0).system);
  CSmokeParticle& b = AddCounter(*Entry(1).system);
  // A leftover of 0.007 and a frame of 0.025: 3 steps, 0.002 left.
  Entry(0).system->m_fStepRemainder = 0.007f;
  Entry(1).system->m_fStepRemainder = 0.0f;
  Frame(0.025f);
  EXPECT_EQ(3, Steps(a));
  EXPECT_NEAR(0.002f, Entry(0).system->m_fStepRemainder, 1e-6f);
  // The same frame gives this system only 2 steps, with 0.005 left, because it began with no
  // leftover. A remainder shared by both systems would make the counts equal.
  EXPECT_EQ(2, Steps(b));
  EXPECT_NEAR(0.005f, Entry(1).system->m_fStepRemainder, 1e-6f);
  // At 200 frames a second each system steps every second frame.
  Entry(0).system->m_fStepRemainder = 0.0f;
  Entry(1).system->m_fStepRemainder = 0.0f;
  for (int frame = 1; frame <= 6; ++frame) {
    Frame(0.005f);
    // An odd frame leaves 0.005 and an even one completes a step, so the integer division gives
    // the steps gained: after frame 6 the counts are 6 and 5.
    EXPECT_EQ(3 + frame / 2, Steps(a)) << frame;
    EXPECT_EQ(2 + frame / 2, Steps(b)) << frame;
  }
  // A frame time that is no number steps nothing.
  Frame(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(6, Steps(a));
}

TEST_F(TrainSmoke, ARunningTrainTrailsSmokeFromItsChimneys) {
  Camera camera("Camera_smoke");
  D3DXMatrixTranslation(&camera.m_World, 0, 0, 50);
  train_->firstRun = false;
  // StartRun is called directly to skip the wait for the interval, and the speed is set by hand to
  // skip the acceleration.
  train_->StartRun();
  train_->currentSpeed = train_->maxSpeed;
  Frame(0.01f, &camera);
  EXPECT_EQ(&camera, SmokeCamera);
  for (auto& entry : train_->smokeSystems) {
    CSmokeParticleSystem& system = *entry.system;
    EXPECT_EQ(&camera, system.m_Renderer.m_pCamera);
    ASSERT_FALSE(system.m_Particles.empty()) << system.m_Emitter.m_pObject->GetName();
    EXPECT_EQ(system.m_Particles.size(), system.m_Renderer.m_DrawList.size());
    // One step old: at the chimney, within the dispersion radius and a step
    // of the move speed.
    const D3DXVECTOR3 chimney = *system.m_Emitter.m_pObject->GetPosition();
    for (const CSmokeParticle& particle : system.m_Particles) {
      const D3DXVECTOR3 offset = particle.m_Position - chimney;
      EXPECT_LT(D3DXVec3Length(&offset), system.m_Emitter.m_fDispersionRadius + 0.5f);
    }
  }
  // Two seconds on, the oldest particles of the short-lived second system have died.
  for (int i = 0; i < 200; ++i) Frame(0.01f, &camera);
  // 200 frames are two seconds, about twice the longest life in this system, so a particle that
  // failed to die would show an age above 1.
  for (const CSmokeParticle& particle : Entry(0).system->m_Particles) EXPECT_LE(particle.m_fAge, 1.0f + 1e-3f);
  // Dead particles have to leave the draw list as well, not just the system.
  EXPECT_EQ(Entry(0).system->m_Particles.size(), Entry(0).system->m_Renderer.m_DrawList.size());
}

}  // namespace
