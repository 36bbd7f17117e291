// D3DXCompileShader on the diffuse-mix library's largest shader (the
// colour mix, which converts to HSL and back), as the effect reader builds it.
#include <benchmark/benchmark.h>
#include <d3dx9shader.h>

#include <fstream>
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

}  // namespace
