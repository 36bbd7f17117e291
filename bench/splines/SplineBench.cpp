// Point lookups by distance on a built 50-point spline (target: under 1 us).
#include <benchmark/benchmark.h>

#include <Spline.h>

#include <cmath>

namespace {

// Times CSpline::GetPoint on a wavy curve. The distance moves on by 0.377 of a fiftieth of the
// length each pass and wraps at the end, so the lookups visit the whole curve.
void BM_SplineGetPoint(benchmark::State& state) {
  CSpline spline;
  for (int i = 0; i < 50; ++i)
    spline.m_Points.push_back({0.0f, D3DXVECTOR3(10.0f * i, 20.0f * std::sin(0.3f * i), 2.0f * std::cos(0.7f * i))});
  spline.m_bDirty = 1;
  spline.Build();
  const float length = spline.m_Points.back().distance;
  float distance = 0.0f;
  D3DXVECTOR3 p;
  for (auto _ : state) {
    benchmark::DoNotOptimize(spline.GetPoint(distance, &p));
    benchmark::DoNotOptimize(p);
    distance += 0.377f * length / 50.0f;
    // One subtraction is enough, as a step is under 1% of the length.
    if (distance > length) distance -= length;
  }
}
BENCHMARK(BM_SplineGetPoint);

}  // namespace
