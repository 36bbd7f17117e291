// Object::Update of a 1,000-node tree with 300 animated nodes.
#include <Object.h>
#include <Timer.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Times one update of a whole tree from its root, after advancing the shared global timer. Each
// animated node is made from a record with 31 matrix keys, 33 apart from 0 to 990, which move it
// one unit along x per key; its animation is started over that same range once it is in the tree.
// The other nodes have only a name.
ScenePack::ObjectProperties AnimatedRecord(const std::string& name) {
  ScenePack::ObjectProperties record;
  record.set_name(name);
  record.set_animtimeend(990);
  for (int k = 0; k < 31; ++k) {
    ScenePack::MatrixFrame* frame = record.add_matrixframe();
    frame->set_time(k * 33);
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, static_cast<float>(k), 0, 0);
    for (int i = 0; i < 16; ++i) frame->mutable_matrix()->add_values((&m._11)[i]);
  }
  return record;
}

void UpdateTree(benchmark::State& state) {
  TimeMode = 1;
  CTimer* global = GetGlobalTimer();
  global->SetTime(0.0f);
  global->SetSpeed(1.0f / 60.0f);
  // Owns the nodes below the root, which the tree links by raw pointer. The root is declared
  // later, so it is destroyed first.
  std::vector<std::unique_ptr<Object>> nodes;
  Object root("root");
  // 10 groups of 100 under the root, every third or so node animated.
  for (int g = 0; g < 10; ++g) {
    nodes.emplace_back(new Object("group" + std::to_string(g)));
    Object* group = nodes.back().get();
    root.AddChild(group);
    for (int i = 0; i < 99; ++i) {
      const std::string name = "n" + std::to_string(g) + "_" + std::to_string(i);
      // The first 30 of each group's 99 children are animated, 300 in all. The groups themselves
      // bring the count to 10 * (1 + 99) = 1,000, without the root.
      const bool animated = i < 30;
      nodes.emplace_back(animated ? new Object(AnimatedRecord(name)) : new Object(name));
      group->AddChild(nodes.back().get());
      if (animated) nodes.back()->StartMatrixAnimation(0, 990, 0.0f, 1.0f, -1, false, false);
    }
  }
  for (auto _ : state) {
    global->Update();
    root.Update();
  }
}
BENCHMARK(UpdateTree)->Unit(benchmark::kMicrosecond);

}  // namespace
