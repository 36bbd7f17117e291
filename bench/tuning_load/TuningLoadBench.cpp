// Loading a tuning text of the built-in file's size and mix into a fresh tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TuningControl.h"

namespace {

// 17,736 lines: 17,628 definitions (15,617 marked "#"), named values on 2
// lines, 149 bool, 18 int and 18 precision groups, 24 ranges, then 108
// expanded-node lines.
std::vector<std::string> MakeLines() {
  std::vector<std::string> lines;
  const int definitions = 17736 - 108;
  char line[256];
  // The index alone picks the tail: 0-1 named values, 2-150 bool, 151-168 int, 169-186 precision,
  // 187-192 a bare range, and nothing from 193 on. All the lines with a tail fall below 15617 and
  // so carry the mark.
  for (int i = 0; i < definitions; ++i) {
    const char* mark = i < 15617 ? "#" : "";
    std::string tail;
    if (i < 2)
      tail = " {MODE_A = 0.000000} {MODE_B = 1.000000}";
    else if (i < 2 + 149)
      tail = " (bool)";
    else if (i < 2 + 149 + 18)
      tail = " 10.0000000000 <0.0000000000, > (int)";
    else if (i < 2 + 149 + 18 + 18)
      tail = " 0.0099999998 <0.0000000000, 1.0000000000> (-3)";
    else if (i < 2 + 149 + 18 + 18 + 6)
      tail = " <-1.0000000000, 1.0000000000>";
    // The full index in the last part keeps each name unique, while the remainders make the upper
    // parts repeat and share branches.
    std::snprintf(line, sizeof line, "%sScene%d.Object%d.Part%d.Value%d %.10f%s\r", mark, i % 7, i % 97, i % 13, i,
                  i * 0.25, tail.c_str());
    lines.push_back(line);
  }
  for (int i = 0; i < 108; ++i) {
    // Uses the same remainders as the definitions, so each of these lines names a node that a
    // definition above has already named.
    std::snprintf(line, sizeof line, "%%Scene%d.Object%d \r", i % 7, i % 97);
    lines.push_back(line);
  }
  return lines;
}

void LoadTuningText(benchmark::State& state) {
  const std::vector<std::string> lines = MakeLines();
  for (auto _ : state) {
    // Built inside the loop, so making and destroying the tree count in the time.
    TuningControl tuning;
    for (const std::string& line : lines)
      if (!tuning.GetLoader().ParseLine(line)) state.SkipWithError("a line did not parse");
    tuning.GetRoot().SetExpanded(true);
    benchmark::DoNotOptimize(tuning.GetRoot().m_Branches.size());
  }
}
BENCHMARK(LoadTuningText)->Unit(benchmark::kMillisecond);

void GetFourPartName(benchmark::State& state) {
  const std::vector<std::string> lines = MakeLines();
  TuningControl tuning;
  for (const std::string& line : lines) tuning.GetLoader().ParseLine(line);
  // The name of definition 10000: 10000 % 7 = 4, 10000 % 97 = 9 and 10000 % 13 = 3. It has to
  // change along with the remainders in MakeLines.
  for (auto _ : state) benchmark::DoNotOptimize(tuning.Get("Scene4.Object9.Part3.Value10000", 0.0f));
}
BENCHMARK(GetFourPartName);

}  // namespace
