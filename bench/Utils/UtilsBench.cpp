// Fast square root against the library's, and the cost of one log message.
#include <benchmark/benchmark.h>

#include <Log.h>
#include <NumericHelpers.h>

#include <cmath>
#include <vector>

namespace {

// Times FastSqrt, std::sqrt and LogPrintf; both square-root loops run over the same 1024 values,
// rising from 1 to about 387,217, so their item rates can be compared.
std::vector<float> Inputs() {
  std::vector<float> values(1024);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.37f * static_cast<float>(i * i) + 1.0f;
  return values;
}

void BM_FastSqrt(benchmark::State& state) {
  const std::vector<float> values = Inputs();
  // Called ahead of the loop so that any work done on a first call stays out of the timing.
  g_SqrtTables.Get();
  for (auto _ : state)
    for (float x : values) benchmark::DoNotOptimize(FastSqrt(x));
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_FastSqrt);

void BM_StdSqrt(benchmark::State& state) {
  const std::vector<float> values = Inputs();
  for (auto _ : state)
    for (float x : values) benchmark::DoNotOptimize(std::sqrt(x));
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_StdSqrt);

void BM_LogPrintf(benchmark::State& state) {
  CLogFile log;
  int i = 0;
  for (auto _ : state) {
    LogPrintf(&log, "Frame %d: %s\nsecond line %f\n", ++i, "message", 0.5);
    // Emptied once in 100,000 messages, so the text cannot grow without bound while the cost of
    // clearing hardly shows.
    if (i % 100000 == 0) log.m_strText.clear();
  }
}
BENCHMARK(BM_LogPrintf);

}  // namespace
