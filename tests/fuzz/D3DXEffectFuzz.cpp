// D3DX effect texts, as the water material compiles its effect file; the
// first byte picks which of the four water defines are set.
#include <d3dx9effect.h>

#include <platform/d3dx9_shader_testing.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A hang of the compiler's front end ends within the fuzzer's time per input.
  static const bool limited = (Platform::D3DXTesting::SetFrontEndLimits(4, 8000), true);
  (void)limited;
  static const char* names[] = {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE", "USE_REFRACTION_TEXTURE",
                                "USE_REFLECTION_DEPTH_TEXTURE"};
  std::vector<D3DXMACRO> defines;
  for (int i = 0; i < 4; ++i)
    if (size && (data[0] & (1 << i))) defines.push_back({names[i], ""});
  defines.push_back({nullptr, nullptr});
  std::string text(reinterpret_cast<const char*>(data), size);
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  D3DXCreateEffect(Fuzz::Device(), text.c_str(), static_cast<UINT>(text.size()), defines.data(), nullptr, 0, nullptr,
                   &effect, &errors);
  if (effect) {
    UINT passes = 0;
    if (SUCCEEDED(effect->Begin(&passes, 0))) {
      for (UINT p = 0; p < passes; ++p)
        if (SUCCEEDED(effect->BeginPass(p))) effect->EndPass();
      effect->End();
    }
    effect->Release();
  }
  if (errors) errors->Release();
  return 0;
}
