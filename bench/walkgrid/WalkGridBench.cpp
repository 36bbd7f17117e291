// Path search over a town-sized walk grid: 501 x 501 places, the nodes laid
// out as the sidewalks of a street grid (about 47,000 nodes), searched
// between opposite corners. Each search resets every wave number.
#include <RegularNet.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

RegularNet& SidewalkGrid() {
  static RegularNet* net = [] {
    auto* grid = new RegularNet();
    grid->Init(0.0f, 0.0f, 500.0f, 500.0f, 501, 501);
    for (int row = 0; row <= 500; ++row)
      for (int column = 0; column <= 500; ++column)
        if (row % 50 < 5 || column % 50 < 5) grid->AddNode(row, column, 0.0f);
    grid->LinkNeighbours();
    grid->GetRandomNode();
    return grid;
  }();
  return *net;
}

void Search(benchmark::State& state, bool alternative) {
  RegularNet& net = SidewalkGrid();
  UseAltPathFinding = alternative;
  NetNode* start = net.GetNode(0, 0);
  NetNode* end = net.GetNode(500, 500);
  std::vector<NetNode*> path;
  for (auto _ : state) {
    path.clear();
    benchmark::DoNotOptimize(net.FindPath(start, end, &path, true));
  }
  state.counters["nodes"] = static_cast<double>(net.m_AllNodes.size());
  state.counters["path"] = static_cast<double>(path.size());
  UseAltPathFinding = false;
}

void BM_FindPathThinned(benchmark::State& state) { Search(state, false); }
void BM_FindPathAlternativeSmoothing(benchmark::State& state) { Search(state, true); }

}  // namespace

BENCHMARK(BM_FindPathThinned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindPathAlternativeSmoothing)->Unit(benchmark::kMicrosecond);
