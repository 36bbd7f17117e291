/*
 * Looks effects up by their maps and a name pattern, then inspects the techniques, passes,
 * shaders, variables and tuning keys that come back and searches the log for load and compile
 * messages. A plain effect arrives with its techniques ready. A meta effect arrives without any:
 * it has to be copied, given values through m_MetaText.Update and then compiled, in that order,
 * which CompileMeta does in one call. ShaderScripts runs Lua snippets on the manager's Lua state,
 * so that generated shader text can be checked without an effect file. MainLog is shared by all
 * tests, so compile checks read just the part added after a remembered length.
 */
#include <Engine/EffectDescriptionReader.h>
#include <Engine/EffectManager.h>

#include "EffectTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using EffectContent = EffectContentTest;

TEST_F(EffectContent, EveryEffectLoadsWithoutMessagesAndIsChosenByItsMaps) {
  struct Case {
    std::vector<std::string> maps;
    // A null name marks a map set for which the lookup has to find nothing.
    const char* name;
  } cases[] = {
      {{}, "BasicMaterial"},
      {{"Diffuse"}, "BasicDiffuse"},
      {{"Alpha", "Diffuse"}, "BasicDiffuseAlphaMap"},
      {{"Diffuse", "Light"}, "BasicDiffuseLight"},
      {{"Environment"}, "BasicEnvironment"},
      {{"Diffuse", "Environment"}, "BasicDiffuseEnvironment"},
      {{"Diffuse", "Environment", "EnvironmentAlpha"}, "BasicDiffuseEnvironmentAlpha"},
      {{"Diffuse", "Projection"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "unlisted");
    // The pattern admits many names, so the map set decides: Diffuse alone gives BasicDiffuse, and
    // adding Light gives BasicDiffuseLight. Adding Projection fits no effect and gives null, not
    // the nearest match.
    EffectPtr effect = effects->FindEffect(c.maps, "Basic.*");
    if (!c.name) {
      EXPECT_EQ(nullptr, effect);
      continue;
    }
    // An assertion is used here because the lines below dereference the pointer; an EXPECT would
    // carry on into a null access. The size check before indexing m_Techniques is there for the
    // same reason.
    ASSERT_NE(nullptr, effect);
    EXPECT_EQ(c.name, effect->GetName());
    ASSERT_EQ(1u, effect->m_Techniques.size());
    const Technique& technique = effect->m_Techniques[0];
    // Each map needs two variables, the texture itself and its coordinate index, for example
    // Diffuse and DiffuseTexCoordIndex. BasicMaterial has no maps, so this loop does nothing for
    // it.
    for (const std::string& map : c.maps) {
      EXPECT_TRUE(technique.HasVariable(map)) << map;
      EXPECT_TRUE(technique.HasVariable(map + "TexCoordIndex")) << map;
    }
    // Fixed function only: the software rasteriser draws them.
    EXPECT_TRUE(technique.m_Passes[0].m_PixelShaders.empty());
    EXPECT_TRUE(technique.m_Passes[0].m_VertexShaders.empty());
    // Depth writes are the drawn object's (sky boxes and billboards switch them off).
    for (const Pass::RenderStateEntry& entry : technique.m_Passes[0].m_RenderStates)
      EXPECT_NE(D3DRS_ZWRITEENABLE, entry.state);
  }
  // Checked after the loop, so it covers whatever the lookups above have logged.
  EXPECT_EQ(std::string::npos, NewLog().find("Messages on load effect file"));
}

// The town's material templates find their shader effects, which compile, and
// carry the variables the town's tuning binds.
TEST_F(EffectContent, TownTemplatesFindCompiledEffectsWithTheirVariables) {
  struct Case {
    // A regular expression. The doubled backslash is C++ escaping: the pattern itself holds 2\.0,
    // where the dot stands for a literal dot and not for any character.
    const char* nameTemplate;
    std::vector<std::string> maps;
    const char* name;
    // Variables expected on top of the maps, which are checked by name as well.
    std::vector<std::string> variables;
  } cases[] = {
      {"Basic.*2\\.0", {"Diffuse", "Bump", "Light", "EnvironmentAlpha"}, "BasicDiffuseBumpLightEnvironmentAlpha2.0", {}},
      {"Basic.*2\\.0",
       {"Diffuse", "Bump", "Light", "Environment", "EnvironmentAlpha"},
       "BasicDiffuseBumpLightEnvironment2.0",
       {}},
      {"VertexColor.*", {"Diffuse"}, "VertexColorDiffuse", {}},
      {"VertexColor.*", {"Diffuse", "Diffuse2"}, "VertexColorMultiMaterial", {"ColorRamp"}},
      {"MultiMaterial.*", {"Diffuse", "Diffuse2", "Alpha"}, "MultiMaterialDiffuse", {"ColorRamp"}},
      {"MultiMaterial_VertexColor.*", {"Diffuse", "Diffuse2"}, "MultiMaterial_VertexColorDiffuse", {"ColorRamp"}},
      {"MultiMaterial_NormalZMask.*", {"Diffuse", "Diffuse2"}, "MultiMaterial_NormalZMaskDiffuse", {"ColorRamp"}},
      {".*Glass",
       {"Diffuse", "Environment"},
       "ReflectiveGlass",
       {"Color", "EnvironmentFactor", "FresnelPow", "MinReflect", "ReflectFactor", "SpecularFactor", "SpecularPower",
        "EnvironmentFactorShadow"}},
      {"Rails",
       {"Diffuse", "Environment", "EnvironmentAlpha"},
       "Rails",
       {"EnvironmentFactor", "FresnelPow", "MinReflect", "ReflectFactor", "SpecularFactor", "SpecularPower"}},
      {"Waterfall.*",
       {"Bump", "Environment", "EnvironmentAlpha", "Projection"},
       "WaterfallRefraction",
       {"RefractDepthColor", "SpecularPower", "SpecularLevel", "RefractIntensity", "BumpScale", "Time"}},
      {"WaterfallFoam", {"Diffuse", "Projection"}, "WaterfallFoam", {"FoamSpeed", "FoamOpacity", "FoamScale"}},
      {"WaterfallFoamSimple", {"Diffuse"}, "WaterfallFoamSimple", {"FoamSpeed", "FoamOpacity", "FoamScale"}},
      {"WaterfallDepth", {}, "WaterfallDepth", {"ReflectDepthFadeFactor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectPtr effect = effects->FindEffect(c.maps, c.nameTemplate);
    ASSERT_NE(nullptr, effect);
    EXPECT_EQ(c.name, effect->GetName());
    ASSERT_EQ(1u, effect->m_Techniques.size());
    Technique& technique = effect->m_Techniques[0];
    ASSERT_EQ(1u, technique.m_Passes.size());
    EXPECT_EQ(1u, technique.m_Passes[0].m_PixelShaders.size());
    for (const std::string& map : c.maps) EXPECT_TRUE(technique.HasVariable(map)) << map;
    for (const std::string& variable : c.variables) EXPECT_TRUE(technique.HasVariable(variable)) << variable;
  }
  // The glass colour binds one key per component, the factors one key each.
  EffectPtr glass = effects->FindEffect({"Diffuse", "Environment"}, ".*Glass");
  ASSERT_NE(nullptr, glass);
  // This is a reference into the effect that glass holds, so glass has to stay alive while it is
  // used. The at call throws if the variable is absent, which fails the test instead of inserting
  // an empty entry.
  const TechniqueVariable& colour = glass->m_Techniques[0].m_Variables.at("Color");
  // The index in tuningNames is the vector component: 0 is r and 3 is a. A single factor has its
  // key at index 0.
  EXPECT_EQ("Color.r", colour.tuningNames[0]);
  EXPECT_EQ("Color.a", colour.tuningNames[3]);
  EXPECT_EQ("SpecularPower", glass->m_Techniques[0].m_Variables.at("SpecularPower").tuningNames[0]);
  EffectPtr waterfall = effects->FindEffect({"Bump", "Environment", "EnvironmentAlpha", "Projection"}, "Waterfall.*");
  ASSERT_NE(nullptr, waterfall);
  // A tuning key need not equal the variable name: the waterfall binds SpecularPower to
  // Specular.Power, while the glass binds the same variable to SpecularPower.
  EXPECT_EQ("Specular.Power", waterfall->m_Techniques[0].m_Variables.at("SpecularPower").tuningNames[0]);
  EXPECT_EQ("RefractDepthColor.b", waterfall->m_Techniques[0].m_Variables.at("RefractDepthColor").tuningNames[2]);
  // Below the templates' maps nothing is chosen: the snow template needs its four maps.
  EXPECT_EQ(nullptr, effects->FindEffect({"Diffuse", "Light"}, "Basic.*2\\.0"));
  EXPECT_EQ(std::string::npos, NewLog().find("Messages on load effect file"));
  EXPECT_EQ(std::string::npos, NewLog().find("Error")) << NewLog();
}

}  // namespace

namespace {

// Runs a meta effect's text with the values and compiles it.
std::string CompileMeta(const EffectPtr& shared, Effect& effect, const LuaVariableValues& values) {
  // Works on a copy, so the techniques made by Compile go to the caller's effect and the shared
  // one can serve again for the next set of values.
  effect = *shared;
  effect.m_MetaText.Update(values);
  // Taken after Update and before Compile, so the result holds what Compile logs and nothing that
  // Update may have written. With no new text, start equals the log's length and substr gives an
  // empty string, which callers take as success.
  size_t start = MainLog->GetText().size();
  effect.Compile();
  return MainLog->GetText().substr(start);
}

// Each effect is compiled for 2 x 2 x 2 coordinate index choices and 6 specular powers, 48 times,
// so a script branch that yields broken shader text for one combination shows up with its values
// in the trace.
TEST_F(EffectContent, BumpEffectsCompileForTheirValues) {
  for (const char* name : {"BasicDiffuseBump", "BasicDiffuseBumpLight"}) {
    EffectPtr shared = effects->GetEffect(name);
    ASSERT_NE(nullptr, shared) << name;
    // A shared meta effect has no techniques of its own; those checked below come from the
    // compiled copies.
    EXPECT_TRUE(shared->m_Techniques.empty());
    for (int diffuse = 0; diffuse <= 1; ++diffuse)
      for (int bump = 0; bump <= 1; ++bump)
        for (int light = 0; light <= 1; ++light)
          for (int specular : {3, 4, 5, 6, 7, 8}) {
            SCOPED_TRACE(FormatString("%s %d %d %d %d", name, diffuse, bump, light, specular));
            // The entries take addresses, not numbers. The loop variables live until after
            // CompileMeta has run the script, so the pointers hold for as long as they are read
            // here.
            LuaVariableValues values{{"DiffuseTexCoordIndex", &diffuse},
                                     {"BumpTexCoordIndex", &bump},
                                     {"LightTexCoordIndex", &light},
                                     {"SpecularPow", &specular}};
            Effect effect;
            // This call also fills effect, so the checks below depend on it having run.
            EXPECT_EQ("", CompileMeta(shared, effect, values));
            ASSERT_EQ(1u, effect.m_Techniques.size());
            EXPECT_EQ("OmniPass", effect.m_Techniques[0].GetName());
            const Pass& pass = effect.m_Techniques[0].m_Passes[0];
            EXPECT_EQ(1u, pass.m_VertexShaders.size());
            EXPECT_EQ(1u, pass.m_PixelShaders.size());
            // The pass must flag Tangent as a vertex component it needs, beside having both
            // shaders.
            EXPECT_TRUE(pass.m_VertexComponents[Pass::Tangent]);
          }
  }
}

}  // namespace

namespace {

// Runs script functions directly, so that a test can compare the text they print for different
// arguments.
class ShaderScripts : public EffectContent {
 protected:
  // Wraps the code as a lua block, the form in which a meta effect carries its script, and returns
  // what the code printed.
  std::string Run(const std::string& code) {
    CLuaMetaText text;
    // The text borrows the manager's Lua state instead of owning one, so calls to Run within a
    // test share it. It is set before Parse and Update, which come before reading m_Output.
    text.m_pLuaState = &effects->m_LuaState;
    text.m_Source = "<lua>" + code + "</lua>";
    text.Parse();
    text.Update({});
    return text.m_Output;
  }
};

// Input registers follow the coordinate sets in use. With 0, 0, -1 there is one set in register 2,
// so Tangent takes 3 and Binormal 4. With 0, 1, 2 the sets reach register 4, and the two move to 5
// and 6. The third index also decides whether the oT3 output is written.
TEST_F(ShaderScripts, BumpVSLayout) {
  std::string one = Run("require('BumpVS') print(BumpVS(0, 0, -1))");
  // The blank before the line break and the break itself are part of the expected text, so a
  // change of spacing in the script fails here.
  EXPECT_NE(std::string::npos, one.find("<Register Type=\"Float2\" Number=\"2\" Semantics=\"TexCoord\"/> \r\n"));
  EXPECT_EQ(std::string::npos, one.find("Number=\"3\" Semantics=\"TexCoord\""));
  EXPECT_NE(std::string::npos, one.find("Number=\"3\" Semantics=\"Tangent\""));
  EXPECT_NE(std::string::npos, one.find("Number=\"4\" Semantics=\"Binormal\""));
  EXPECT_EQ(std::string::npos, one.find("oT3"));
  std::string three = Run("require('BumpVS') print(BumpVS(0, 1, 2))");
  EXPECT_NE(std::string::npos, three.find("Number=\"4\" Semantics=\"TexCoord\""));
  EXPECT_NE(std::string::npos, three.find("Number=\"5\" Semantics=\"Tangent\""));
  EXPECT_NE(std::string::npos, three.find("Number=\"6\" Semantics=\"Binormal\""));
  EXPECT_NE(std::string::npos, three.find("oT3"));
  // Powers 3 and 9 must give the same shader text, while 4 must differ from 9. The second check
  // shows that the argument is not simply ignored.
  EXPECT_EQ(Run("require('BumpPS') print(BumpPS(3, false))"), Run("require('BumpPS') print(BumpPS(9, false))"));
  EXPECT_NE(Run("require('BumpPS') print(BumpPS(4, false))"), Run("require('BumpPS') print(BumpPS(9, false))"));
}

}  // namespace

namespace {

TEST_F(ShaderScripts, EnvironmentBumpElementsAssemble) {
  for (const char* code : {"print(EnvironmentBumpVS(false))", "print(EnvironmentBumpVS(true))"}) {
    // The script prints just the contents of a pass, so the surrounding elements are added here to
    // give the reader a whole effect.
    std::string text = "<Effect><Technique><Pass>" +
                       Run(std::string("require('EnvironmentBumpVS') ") + code) + "</Pass></Technique></Effect>";
    Effect effect;
    EffectDescriptionReader reader;
    reader.Parse(text.c_str(), text.size(), &effect);
    // The streamed operand is evaluated only when the check fails, so index 0 is read just when
    // there is a message.
    EXPECT_TRUE(reader.m_Messages.empty()) << reader.m_Messages[0];
    ASSERT_EQ(1u, effect.m_Techniques.size());
    EXPECT_EQ(1u, effect.m_Techniques[0].m_Passes[0].m_VertexShaders.size()) << code;
  }
  // The second half takes the whole effect through the manager and compiles it with no values
  // bound, which covers both shaders together.
  EffectPtr shared = effects->FindEffect({"Bump", "Environment"}, "Basic.*");
  ASSERT_NE(nullptr, shared);
  Effect effect;
  EXPECT_EQ("", CompileMeta(shared, effect, {}));
  ASSERT_EQ(1u, effect.m_Techniques.size());
  EXPECT_EQ(1u, effect.m_Techniques[0].m_Passes[0].m_PixelShaders.size());
  EXPECT_EQ(1u, effect.m_Techniques[0].m_Passes[0].m_VertexShaders.size());
}

}  // namespace

namespace {

TEST_F(ShaderScripts, TarvescoBlendTypes) {
  // Type 0 yields no statement at all, so the output is empty and diffuse stays as it was.
  EXPECT_EQ("", Run("require('TarvescoMathFP.lua') print(TarvescoBlend('diffuse', 0))"));
  // Ordered by type, which starts at 1: type 1 is functions[0], BlendMultiply, and type 5 is
  // functions[4], BlendScreenf. Reordering the list breaks the lookup below.
  const char* const functions[] = {"BlendMultiply", "BlendOverlayf", "BlendAdd", "BlendColor", "BlendScreenf"};
  for (int type = 1; type <= 5; ++type) {
    std::string statement =
        Run("require('TarvescoMathFP.lua') print(TarvescoBlend('diffuse', " + std::to_string(type) + "))");
    // Position 0 means the statement starts with the assignment. It writes rgb and leaves the
    // alpha of diffuse alone.
    EXPECT_EQ(0u, statement.find("diffuse.rgb = ")) << type;
    EXPECT_NE(std::string::npos, statement.find(functions[type - 1])) << type;
  }
  EXPECT_NE(std::string::npos, Run("require('TarvescoMathFP.lua') print(BlendingModesPS())").find("BlendLuminosity"));
}

TEST_F(ShaderScripts, MatDiffMixDiffuseCompilesForEveryType) {
  EffectPtr shared = effects->GetEffect("MatDiffMixDiffuse");
  ASSERT_NE(nullptr, shared);
  // Starts at 0 so that the shader without a blend statement is compiled too.
  for (int type = 0; type <= 5; ++type) {
    SCOPED_TRACE(type);
    LuaVariableValues values{{"MatDiffMixType", &type}};
    Effect effect;
    EXPECT_EQ("", CompileMeta(shared, effect, values));
    ASSERT_EQ(1u, effect.m_Techniques.size());
    EXPECT_EQ(1u, effect.m_Techniques[0].m_Passes[0].m_PixelShaders.size());
  }
}

}  // namespace

namespace {

// The diffuse-mix pixel shader drawn on the device: a texel mixed with the
// material colour (multiply, screen) and modulated by the vertex colour.
TEST_F(ShaderScripts, MatDiffMixDiffuseDrawsTheMixedColour) {
  EffectPtr shared = effects->GetEffect("MatDiffMixDiffuse");
  ASSERT_NE(nullptr, shared);
  IDirect3DTexture9* texture = nullptr;
  // With a single texel, any texture coordinate and filter gives the same colour, so the result
  // depends on the shader's arithmetic alone.
  ASSERT_EQ(D3D_OK, device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
  *static_cast<DWORD*>(locked.pBits) = 0xFF806040;  // base 0.502, 0.376, 0.251
  texture->UnlockRect(0);
  // The base values are the texel's bytes 0x80, 0x60 and 0x40 as fractions. The blend colour
  // differs per channel, so swapped channels would show.
  const float base[3] = {128 / 255.f, 96 / 255.f, 64 / 255.f}, blend[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  struct Case {
    int type;
    // Computes the expected channel outside the shader. For green, multiply gives 96 x 0.25 = 24,
    // and screen gives 255 - 159 x 0.75 = 135.75, which rounds to 136.
    float (*mix)(float, float);
  } cases[] = {{1, [](float a, float b) { return a * b; }},
               {5, [](float a, float b) { return 1 - (1 - a) * (1 - b); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    int type = c.type;
    LuaVariableValues values{{"MatDiffMixType", &type}};
    Effect effect;
    EXPECT_EQ("", CompileMeta(shared, effect, values));
    ASSERT_EQ(1u, effect.m_Techniques.size());
    const Pass& pass = effect.m_Techniques[0].m_Passes[0];
    ASSERT_EQ(1u, pass.m_PixelShaders.size());
    // The shader is set on the device directly and not by Pass::Apply, so its constant, its
    // texture and the render states have to be set here as well.
    device->SetPixelShader(pass.m_PixelShaders[0].shader);
    device->SetPixelShaderConstantF(0, blend, 1);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The member order must match the FVF below: position with rhw, then colour, then one
    // coordinate pair. The positions are already in screen space and cover the top left 8 x 8
    // pixels as a strip. White vertices leave the mixed colour unchanged when it is modulated.
    struct Vertex {
      float x, y, z, rhw;
      DWORD color;
      float u, v;
    } quad[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                 {8, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                 {0, 8, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                 {8, 8, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    // Clearing to black keeps the previous case's pixels from passing for this one's.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    EXPECT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
    device->EndScene();
    // Unbinds both before effect goes out of scope at the end of the iteration and the texture is
    // released after the loop.
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(D3D_OK, device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system memory surface of the same size and format as the source,
    // so both are taken from the back buffer's description.
    ASSERT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          &copy, nullptr));
    ASSERT_EQ(D3D_OK, device->GetRenderTargetData(back, copy));
    ASSERT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    // Reads pixel (4, 4), inside the quad. Pitch counts bytes and the pointer steps by 4, so row 4
    // starts at 4 * Pitch / 4. With a pitch of 2560 the index is 2560 + 4 = 2564.
    DWORD pixel = static_cast<const DWORD*>(locked.pBits)[4 * locked.Pitch / 4 + 4];
    copy->UnlockRect();
    copy->Release();
    back->Release();
    // Channel 0 is red at shift 16, 1 is green at 8 and 2 is blue at 0. A difference of up to 2 is
    // allowed for rounding between float and 8-bit values.
    for (int ch = 0; ch < 3; ++ch) {
      int want = static_cast<int>(std::lround(c.mix(base[ch], blend[ch]) * 255));
      int got = static_cast<int>((pixel >> (16 - 8 * ch)) & 0xFF);
      EXPECT_LE(std::abs(want - got), 2) << "channel " << ch << " pixel " << std::hex << pixel;
    }
  }
  texture->Release();
}

}  // namespace

namespace {

// The water's depth effect: one pass of compiled shaders reading the seven
// variables the water material sets.
// The water's highlight layer: one shaded pass added over the water without
// depth writes, with the two tuned variables.
TEST_F(EffectContent, WaterSpecIsAnAddedLayerWithItsTwoVariables) {
  EffectPtr effect = effects->FindEffect({"Diffuse"}, "WaterSpec");
  ASSERT_NE(nullptr, effect) << NewLog();
  ASSERT_EQ(1u, effect->m_Techniques.size());
  Technique& technique = effect->m_Techniques[0];
  ASSERT_EQ(1u, technique.m_Passes.size());
  EXPECT_EQ(1u, technique.m_Passes[0].m_PixelShaders.size());
  for (const char* variable : {"SpecularPower", "SpecularLevel"})
    EXPECT_TRUE(technique.HasVariable(variable)) << variable;
  // Collects the states by id, so that they can be checked regardless of their order in the pass.
  std::map<int, DWORD> states;
  for (const Pass::RenderStateEntry& entry : technique.m_Passes[0].m_RenderStates)
    states[entry.state] = entry.variable->m_dwValue;
  EXPECT_EQ(TRUE, states[D3DRS_SPECULARENABLE]);
  EXPECT_EQ(TRUE, states[D3DRS_ALPHABLENDENABLE]);
  // With ONE for both factors the blend is a plain sum of the layer and what is already drawn.
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), states[D3DRS_SRCBLEND]);
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), states[D3DRS_DESTBLEND]);
  EXPECT_EQ(FALSE, states[D3DRS_ZWRITEENABLE]);
  EXPECT_EQ(std::string::npos, NewLog().find("Error")) << NewLog();
}

// Fetched by name, so no map set takes part in the choice.
TEST_F(EffectContent, WaterDepthHasOnePassOfShadersOverItsSevenVariables) {
  EffectPtr depth = effects->GetEffect("WaterDepth");
  ASSERT_NE(nullptr, depth);
  ASSERT_EQ(1u, depth->m_Techniques.size());
  const Technique& technique = depth->m_Techniques[0];
  ASSERT_EQ(1u, technique.m_Passes.size());
  EXPECT_EQ(1u, technique.m_Passes[0].m_VertexShaders.size());
  EXPECT_EQ(1u, technique.m_Passes[0].m_PixelShaders.size());
  for (const char* name :
       {"ViewProjectionMatrix", "WorldMatrix", "Diffuse", "EyePosition", "DepthFactor", "ClipPlane", "WaterPosition"})
    EXPECT_TRUE(technique.HasVariable(name)) << name;
  EXPECT_EQ(std::string::npos, NewLog().find("Error in")) << NewLog();
}

}  // namespace

namespace {

// Every effect the renderer ships, read from the source folder: each loads
// without messages, and each meta effect runs its Lua with every variable it
// asks for at 0, then at 1, and compiles, so every HLSL text it makes does.
TEST_F(EffectDeviceTest, EveryShippedEffectTextCompiles) {
  MemoryStorage shipped;
  std::ifstream list(CALVORDA_SOURCE_DIR "/resources/renderer/resources.list");
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string type, name, path;
    fields >> type >> name >> path;
    // The prefix is 8 characters long. A blank or short line leaves path empty, which does not
    // compare equal and is skipped.
    if (path.compare(0, 8, "effects/") != 0) continue;
    std::ifstream file(CALVORDA_SOURCE_DIR "/resources/renderer/" + path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    shipped.Add(name, text.str());
  }
  // A list that failed to open would add no files and let the loop below pass without testing
  // anything.
  ASSERT_GT(shipped.m_Files.size(), 40u);
  // The present manager goes first, so that the next one reads from the in-memory storage.
  EffectManager::Destroy();
  EffectManager* effects = EffectManager::Instance(&shipped);
  effects->GetEffect("");  // reads the list
  size_t meta = 0, plain = 0;
  for (auto& entry : effects->m_Effects) {
    SCOPED_TRACE(entry->m_Name);
    EffectPtr shared = entry->LoadEffect();
    ASSERT_NE(nullptr, shared);
    if (!shared->m_bMeta) {
      ++plain;
      continue;
    }
    ++meta;
    // The two values steer scripts that branch on a variable into different branches. Each value
    // starts from a fresh copy of the shared effect.
    for (int value : {0, 1}) {
      Effect effect = *shared;
      // Nodes of a std::map do not move when others are inserted, so the addresses kept in bound
      // stay valid as more names are added.
      std::map<std::string, int> values;
      LuaVariableValues bound;
      // Update returns the names that still lack a value. A name inside a branch may surface only
      // after an earlier one is bound, so this repeats until none is missing.
      for (;;) {
        std::set<std::string> missing = effect.m_MetaText.Update(bound);
        if (missing.empty()) break;
        for (const std::string& name : missing) {
          values[name] = value;
          bound[name] = &values[name];
        }
      }
      size_t start = MainLog->GetText().size();
      effect.Compile();
      const std::string log = MainLog->GetText().substr(start);
      EXPECT_EQ("", log) << "variables at " << value;
      EXPECT_FALSE(effect.m_Techniques.empty()) << "variables at " << value;
    }
  }
  // Both kinds must be present in number, or one of the two routes would go untested.
  EXPECT_GT(meta, 10u);
  EXPECT_GT(plain, 10u);
  EXPECT_EQ(std::string::npos, NewLog().find("Messages on load effect file")) << NewLog();
  // Leaving out the first letter finds both "Error" and "error".
  EXPECT_EQ(std::string::npos, NewLog().find("rror")) << NewLog();
  // The manager reads from shipped, a local of this test, so it has to go before that storage
  // does.
  EffectManager::Destroy();
}

}  // namespace

namespace {

// "DiffuseBump" is chosen by its maps: the plain diffuse one, and a blended
// one with the environment added for glass that has an Environment map.
TEST_F(EffectContent, DiffuseBumpTakesGlassWithAnEnvironment) {
  EffectPtr plain = effects->FindEffect({"Diffuse"}, "DiffuseBump");
  EffectPtr glass = effects->FindEffect({"Environment", "Diffuse"}, "DiffuseBump");
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, glass);
  // Both have the same name, so the map set alone tells them apart.
  EXPECT_NE(plain, glass);
  EXPECT_EQ("DiffuseBump", glass->GetName());
  ASSERT_EQ(1u, glass->m_Techniques.size());
  const Technique& technique = glass->m_Techniques[0];
  EXPECT_TRUE(technique.HasVariable("Environment"));
  EXPECT_TRUE(technique.HasVariable("EnvironmentTexCoordIndex"));
  EXPECT_FALSE(plain->m_Techniques[0].HasVariable("Environment"));
  // Fixed function, blended over what is behind it without depth writes.
  EXPECT_TRUE(technique.m_Passes[0].m_PixelShaders.empty());
  std::map<int, DWORD> states;
  for (const Pass::RenderStateEntry& entry : technique.m_Passes[0].m_RenderStates)
    states[entry.state] = entry.variable->m_dwValue;
  EXPECT_EQ(DWORD(TRUE), states[D3DRS_ALPHABLENDENABLE]);
  EXPECT_EQ(DWORD(D3DBLEND_SRCALPHA), states[D3DRS_SRCBLEND]);
  // Checked before the value is read, because operator[] would insert a missing state as 0, which
  // equals FALSE.
  ASSERT_EQ(1u, states.count(D3DRS_ZWRITEENABLE));
  EXPECT_EQ(DWORD(FALSE), states[D3DRS_ZWRITEENABLE]);
  // One map too many gives null; the effect for the other two maps is not used as a fallback.
  EXPECT_EQ(nullptr, effects->FindEffect({"Diffuse", "Environment", "Projection"}, "DiffuseBump"));
  EXPECT_EQ(std::string::npos, NewLog().find("Messages on load effect file")) << NewLog();
}

}  // namespace
