// D3DXCompileShader on the diffuse-mix library's largest shader (the
// colour mix, which converts to HSL and back), as the effect reader builds it;
// a shader with next to nothing to compile; and the front end's child process
// alone: a request's round trip, and a restart after a crash.
#include <benchmark/benchmark.h>
#include <d3dx9shader.h>

#include <platform/d3dx9_shader_testing.h>

#include "d3dx9/FrontEndProcess.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string DiffuseMixColorShader() {
  std::ifstream in(CALVORDA_SOURCE_DIR "/resources/renderer/effects/TARVESCOMATHFP.LUA", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string lua = text.str();
  size_t begin = lua.find("[==["), end = lua.find("]==]");
  if (begin == std::string::npos || end == std::string::npos) return "";
  begin = lua.find('\n', begin) + 1;
  std::string library = lua.substr(begin, end - begin);
  return "sampler Diffuse : register(s0);\n\nfloat4 MaterialDiffuse : register(c0);\n\n" + library +
         "float4 main(float2 uv : TEXCOORD0, float4 lit : COLOR0) : COLOR\n{\n"
         "    float4 diffuse = tex2D(Diffuse, uv);\n"
         "diffuse.rgb = BlendColor(diffuse.rgb, MaterialDiffuse.rgb);\n"
         "    return diffuse * lit;\n}\n";
}

void CompileDiffuseMixColor(benchmark::State& state) {
  const std::string hlsl = DiffuseMixColorShader();
  for (auto _ : state) {
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCompileShader(hlsl.c_str(), static_cast<UINT>(hlsl.size()), nullptr, nullptr, "main", "ps_2_a", 0,
                                   &shader, &errors, nullptr);
    if (FAILED(hr)) state.SkipWithError(errors ? static_cast<const char*>(errors->GetBufferPointer()) : "failed");
    if (shader) shader->Release();
    if (errors) errors->Release();
  }
}
BENCHMARK(CompileDiffuseMixColor)->Unit(benchmark::kMillisecond);

void CompileTrivial(benchmark::State& state) {
  const std::string hlsl = "float4 main() : COLOR0 { return 0.5; }\n";
  for (auto _ : state) {
    ID3DXBuffer* shader = nullptr;
    HRESULT hr = D3DXCompileShader(hlsl.c_str(), static_cast<UINT>(hlsl.size()), nullptr, nullptr, "main", "ps_2_0", 0,
                                   &shader, nullptr, nullptr);
    if (FAILED(hr)) state.SkipWithError("failed");
    if (shader) shader->Release();
  }
}
BENCHMARK(CompileTrivial)->Unit(benchmark::kMillisecond);

std::string Echo(const std::string& request) { return request; }

// A request and its answer, the child running.
void FrontEndRoundTrip(benchmark::State& state) {
  const std::string request(4096, 'r');
  for (auto _ : state) {
    std::string answer;
    if (D3DXShader::CallFrontEnd(Echo, request, 1 << 20, answer) != D3DXShader::ChildEnd::Finished)
      state.SkipWithError("no answer");
  }
}
BENCHMARK(FrontEndRoundTrip)->Unit(benchmark::kMillisecond);

// A crash of the child and its restart (a fork) at the next request, under a
// parent of 0, 256 or 1024 MiB of touched memory.
void FrontEndRestart(benchmark::State& state) {
  size_t bytes = size_t(state.range(0)) << 20;
  std::unique_ptr<char[]> ballast(new char[bytes + 1]);
  std::memset(ballast.get(), 1, bytes + 1);
  benchmark::DoNotOptimize(ballast.get());
  for (auto _ : state) {
    std::string answer;
    Platform::D3DXTesting::FailNextFrontEnd(Platform::D3DXTesting::FrontEndFault::Crash);
    if (D3DXShader::CallFrontEnd(Echo, "r", 1 << 20, answer) != D3DXShader::ChildEnd::Crashed ||
        D3DXShader::CallFrontEnd(Echo, "r", 1 << 20, answer) != D3DXShader::ChildEnd::Finished)
      state.SkipWithError("no crash or no restart");
  }
}
BENCHMARK(FrontEndRestart)->Arg(0)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
