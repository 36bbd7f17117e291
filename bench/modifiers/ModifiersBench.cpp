// One frame of modifiers: 120 heads looking at targets and 20 swaying
// places with a noise rotation and translation (target: under 0.1 ms).
#include <benchmark/benchmark.h>

#include <HeadRotation.h>
#include <Noise.h>
#include <Object.h>
#include <Timer.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Times a frame in which the global timer advances, each object's world matrix is set afresh and
// its modifiers are applied to it. The heads choose among shared target objects, while every place
// gets a rotation and then a translation. The objects and modifiers are built once, before the
// loop, and the modifiers hold no ownership of the objects. The timer is shared by the whole
// process, so its mode, time and speed are set at the start.
void BM_ModifiersFrame(benchmark::State& state) {
  TimeMode = 1;
  GetGlobalTimer()->SetTime(0.0f);
  GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
  // A fixed seed makes any rand() draws repeat from run to run.
  srand(5);

  std::vector<std::unique_ptr<Object>> people, targets, places;
  std::vector<std::unique_ptr<CameraAwareTargetedHeadRotationModifier>> heads;
  for (int i = 0; i < 40; ++i) {
    targets.push_back(std::make_unique<Object>("Target"));
    // Eight targets to a row, by integer division: target 10 stands at (4, 3, 0).
    D3DXMatrixTranslation(&targets.back()->m_World, 2.0f * (i % 8), 3.0f * (i / 8), 0);
  }
  for (int i = 0; i < 120; ++i) {
    people.push_back(std::make_unique<Object>("Person"));
    heads.push_back(std::make_unique<CameraAwareTargetedHeadRotationModifier>(nullptr));
    CameraAwareTargetedHeadRotationModifier& head = *heads.back();
    head.m_fMinLookTime = head.m_fMinPause = 0.5f;
    head.m_fMaxLookTime = head.m_fMaxPause = 1.5f;
    // Steps of 5 modulo 40 give eight different targets: person 3 gets 3, 8, 13 and so on up to
    // 38. These are raw pointers; the targets are declared before the heads and so are destroyed
    // after them.
    for (int t = 0; t < 8; ++t) head.m_Targets[1].Add(targets[(i + 5 * t) % targets.size()].get());
    head.m_LookTimer.SetTime(-2.0f);
  }
  std::vector<std::unique_ptr<CNoiseRotation>> rotations;
  std::vector<std::unique_ptr<CNoiseTranslation>> translations;
  for (int i = 0; i < 10; ++i) {
    places.push_back(std::make_unique<Object>("Place"));
    rotations.push_back(std::make_unique<CNoiseRotation>());
    rotations.back()->SetStrength(0.1f, 0.05f, 0.2f);
    rotations.back()->SetFrequency(0.3f, 0.4f, 0.5f);
    translations.push_back(std::make_unique<CNoiseTranslation>());
    translations.back()->SetStrength(0.5f, 0.5f, 1.0f);
    translations.back()->SetFrequency(0.2f, 0.3f, 0.25f);
  }

  int frame = 0;
  for (auto _ : state) {
    GetGlobalTimer()->Update();
    for (size_t i = 0; i < people.size(); ++i) {
      Object& person = *people[i];
      // Starts each frame from the same placement, not from what the modifier left in the matrix.
      // Person 14 stands at (3, 1.5, 0).
      D3DXMatrixTranslation(&person.m_World, 1.5f * (i % 12), 2.5f * (i / 12) - 1.0f, 0);
      heads[i]->Apply(&person);
    }
    for (size_t i = 0; i < places.size(); ++i) {
      Object& place = *places[i];
      D3DXMatrixTranslation(&place.m_World, 10.0f * i, 0, 20);
      rotations[i]->Apply(&place);
      translations[i]->Apply(&place);
    }
    benchmark::DoNotOptimize(people[frame++ % people.size()]->m_World);
  }
  // The timer outlives this function, so the 1/60 speed is not left to later users.
  GetGlobalTimer()->SetSpeed(0.01f);
}
BENCHMARK(BM_ModifiersFrame);

}  // namespace
