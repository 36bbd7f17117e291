// HLSL texts, as D3DXCompileShader compiles the effect files' shader code;
// the first byte picks the profile.
#include <d3dx9shader.h>

#include <platform/d3dx9_shader_testing.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A hang of the compiler's front end ends within the fuzzer's time per input.
  static const bool limited = (Platform::D3DXTesting::SetFrontEndLimits(4, 8000), true);
  (void)limited;
  static const char* profiles[] = {"ps_2_0", "ps_2_a", "ps_3_0", "vs_1_1", "vs_2_0", "vs_2_x", "vs_3_0"};
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* profile = profiles[size ? data[0] % 7 : 0];
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  D3DXCompileShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, "main", profile, 0, &shader,
                    &errors, nullptr);
  if (shader) shader->Release();
  if (errors) errors->Release();
  return 0;
}
