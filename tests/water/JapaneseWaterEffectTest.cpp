// The water's effect file compiles under every combination of its four
// defines, with the parameters and passes each combination promises.
#include <d3dx9.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "MeshTestSupport.h"

namespace {

// Compiles the water effect source on the test device once for each of the 16 subsets of the four
// defines and checks what the compiled effect exposes. The source text is read once and reused. A
// loop counter picks the defines, and the set of chosen names then decides which semantics must be
// present or absent and how many passes the main technique must have.
class WaterfallPondEffect : public MeshDeviceTest {};

const char* const kDefines[] = {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE", "USE_REFRACTION_TEXTURE",
                                "USE_REFLECTION_DEPTH_TEXTURE"};

const char* const kAlways[] = {"TextureDiffuse", "TextureBump", "TextureBump1", "TextureBump2", "TextureEnvironment",
                               "TextureReflection", "MatrixWorld", "MatrixWorldView", "MatrixWorldViewProjection",
                               "BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3", "BumpTexCoordTile",
                               "BumpCorrection", "ReflectIntensityVertex", "ReflectIntensityPixel",
                               "ReflectShadeColor", "ProjectionScale", "ProjectionShift", "FresnelPow",
                               "BumpAttenuationMin", "BumpAttenuationMax", "EyePosition", "FogDensity",
                               "FogDensity2", "FogColor", "ReflectionContrast", "ReflectionBrightness",
                               "PlanarVsCubemapFactor", "RefractShadeColor"};
const char* const kRefraction[] = {"TextureDepth", "TextureRefraction", "RefractExpansionVertex",
                                   "RefractDisplVertex", "RefractIntensityPixel", "RefractDepth",
                                   "RefractFogColor", "RefractAttenuation"};
const char* const kLight[] = {"LightPosition", "LightColor", "SpecularPower", "SpecularLevel",
                              "SpecularIntensityPixel"};

// A file that can't be opened gives an empty string, which the test rejects before it reaches the
// compiler.
std::string ReadEffect() {
  std::ifstream file(CALVORDA_SOURCE_DIR "/resources/renderer/effects/JapaneseWater.fx", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(WaterfallPondEffect, EveryDefineSetCompilesWithItsParametersAndPasses) {
  const std::string text = ReadEffect();
  ASSERT_FALSE(text.empty());
  // Each bit of set switches one entry of kDefines. Set 5 is binary 0101, so it defines entries 0
  // and 2, USE_SPECULAR_PLANAR_TEXTURE and USE_REFRACTION_TEXTURE.
  for (int set = 0; set < 16; ++set) {
    std::vector<D3DXMACRO> macros;
    std::set<std::string> defined;
    for (int i = 0; i < 4; ++i)
      if (set & (1 << i)) {
        macros.push_back({kDefines[i], ""});
        defined.insert(kDefines[i]);
      }
    // D3DX finds the end of the macro array by a null name, so this entry goes in last. For set 0
    // it is the only one.
    macros.push_back({nullptr, nullptr});
    SCOPED_TRACE(set);
    ID3DXEffect* effect = nullptr;
    LPD3DXBUFFER errors = nullptr;
    HRESULT hr = D3DXCreateEffect(device_, text.c_str(), (UINT)text.size(), macros.data(), nullptr, 0, nullptr,
                                  &effect, &errors);
    // The text is copied into a string because the buffer is released before the message is
    // printed.
    std::string messages = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    ASSERT_EQ(D3D_OK, hr) << messages;
    auto has = [effect](const char* semantic) { return effect->GetParameterBySemantic(nullptr, semantic) != nullptr; };
    for (const char* s : kAlways) EXPECT_TRUE(has(s)) << s;
    // Comparing for equality checks both directions: with the define the semantic must exist,
    // without it the semantic must be gone.
    for (const char* s : kRefraction) EXPECT_EQ(defined.count("USE_REFRACTION_TEXTURE") == 1, has(s)) << s;
    for (const char* s : kLight) EXPECT_EQ(defined.count("USE_SPECULAR_LIGHTSOURCE") == 1, has(s)) << s;
    EXPECT_EQ(defined.count("USE_SPECULAR_PLANAR_TEXTURE") == 1, has("TextureSpecular"));
    EXPECT_EQ(defined.count("USE_REFLECTION_DEPTH_TEXTURE") == 1, has("TextureReflectionDepth"));
    ASSERT_NE(nullptr, effect->GetTechniqueByName("main"));
    UINT passes = 0;
    ASSERT_EQ(D3D_OK, effect->Begin(&passes, 0));
    // The light source define alone decides the pass count; the other three leave it at one.
    EXPECT_EQ(defined.count("USE_SPECULAR_LIGHTSOURCE") ? 2u : 1u, passes);
    effect->End();
    // Release returns the references that are left, so 0 shows that nothing still holds the effect
    // before the next set is compiled.
    EXPECT_EQ(0u, effect->Release());
  }
}

}  // namespace
