#include <Engine/EffectDescriptionReader.h>
#include <Engine/EffectManager.h>

#include "EffectTestSupport.h"

namespace {

class EffectContent : public EffectDeviceTest {
 protected:
  void SetUp() override {
    EffectDeviceTest::SetUp();
    EffectManager::Destroy();
    effects = EffectManager::Instance(Storage::GetMainStorage());
  }
  void TearDown() override {
    EffectManager::Destroy();
    EffectDeviceTest::TearDown();
  }
  EffectManager* effects = nullptr;
};

TEST_F(EffectContent, EveryEffectLoadsWithoutMessagesAndIsChosenByItsMaps) {
  struct Case {
    std::vector<std::string> maps;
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
    EffectPtr effect = effects->FindEffect(c.maps, "Basic.*");
    if (!c.name) {
      EXPECT_EQ(nullptr, effect);
      continue;
    }
    ASSERT_NE(nullptr, effect);
    EXPECT_EQ(c.name, effect->GetName());
    ASSERT_EQ(1u, effect->m_Techniques.size());
    const Technique& technique = effect->m_Techniques[0];
    for (const std::string& map : c.maps) {
      EXPECT_TRUE(technique.HasVariable(map)) << map;
      EXPECT_TRUE(technique.HasVariable(map + "TexCoordIndex")) << map;
    }
    // Fixed function only: the software rasteriser draws them.
    EXPECT_TRUE(technique.m_Passes[0].m_PixelShaders.empty());
    EXPECT_TRUE(technique.m_Passes[0].m_VertexShaders.empty());
  }
  EXPECT_EQ(std::string::npos, NewLog().find("Messages on load effect file"));
}

}  // namespace

namespace {

// Runs a meta effect's text with the values and compiles it.
std::string CompileMeta(const EffectPtr& shared, Effect& effect, const LuaVariableValues& values) {
  effect = *shared;
  effect.m_MetaText.Update(values);
  size_t start = MainLog->GetText().size();
  effect.Compile();
  return MainLog->GetText().substr(start);
}

TEST_F(EffectContent, BumpEffectsCompileForTheirValues) {
  for (const char* name : {"BasicDiffuseBump", "BasicDiffuseBumpLight"}) {
    EffectPtr shared = effects->GetEffect(name);
    ASSERT_NE(nullptr, shared) << name;
    EXPECT_TRUE(shared->m_Techniques.empty());
    for (int diffuse = 0; diffuse <= 1; ++diffuse)
      for (int bump = 0; bump <= 1; ++bump)
        for (int light = 0; light <= 1; ++light)
          for (int specular : {3, 4, 5, 6, 7, 8}) {
            SCOPED_TRACE(FormatString("%s %d %d %d %d", name, diffuse, bump, light, specular));
            LuaVariableValues values{{"DiffuseTexCoordIndex", &diffuse},
                                     {"BumpTexCoordIndex", &bump},
                                     {"LightTexCoordIndex", &light},
                                     {"SpecularPow", &specular}};
            Effect effect;
            EXPECT_EQ("", CompileMeta(shared, effect, values));
            ASSERT_EQ(1u, effect.m_Techniques.size());
            EXPECT_EQ("OmniPass", effect.m_Techniques[0].GetName());
            const Pass& pass = effect.m_Techniques[0].m_Passes[0];
            EXPECT_EQ(1u, pass.m_VertexShaders.size());
            EXPECT_EQ(1u, pass.m_PixelShaders.size());
            EXPECT_TRUE(pass.m_VertexComponents[Pass::Tangent]);
          }
  }
}

}  // namespace

namespace {

class ShaderScripts : public EffectContent {
 protected:
  std::string Run(const std::string& code) {
    CLuaMetaText text;
    text.m_pLuaState = &effects->m_LuaState;
    text.m_Source = "<lua>" + code + "</lua>";
    text.Parse();
    text.Update({});
    return text.m_Output;
  }
};

TEST_F(ShaderScripts, BumpVSLayout) {
  std::string one = Run("require('BumpVS') print(BumpVS(0, 0, -1))");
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
  EXPECT_EQ(Run("require('BumpPS') print(BumpPS(3, false))"), Run("require('BumpPS') print(BumpPS(9, false))"));
  EXPECT_NE(Run("require('BumpPS') print(BumpPS(4, false))"), Run("require('BumpPS') print(BumpPS(9, false))"));
}

}  // namespace

namespace {

TEST_F(ShaderScripts, EnvironmentBumpElementsAssemble) {
  for (const char* code : {"print(EnvironmentBumpVS(false))", "print(EnvironmentBumpVS(true))"}) {
    std::string text = "<Effect><Technique><Pass>" +
                       Run(std::string("require('EnvironmentBumpVS') ") + code) + "</Pass></Technique></Effect>";
    Effect effect;
    EffectDescriptionReader reader;
    reader.Parse(text.c_str(), text.size(), &effect);
    EXPECT_TRUE(reader.m_Messages.empty()) << reader.m_Messages[0];
    ASSERT_EQ(1u, effect.m_Techniques.size());
    EXPECT_EQ(1u, effect.m_Techniques[0].m_Passes[0].m_VertexShaders.size()) << code;
  }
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
  EXPECT_EQ("", Run("require('TarvescoMathFP.lua') print(TarvescoBlend('diffuse', 0))"));
  const char* const functions[] = {"BlendMultiply", "BlendOverlayf", "BlendAdd", "BlendColor", "BlendScreenf"};
  for (int type = 1; type <= 5; ++type) {
    std::string statement =
        Run("require('TarvescoMathFP.lua') print(TarvescoBlend('diffuse', " + std::to_string(type) + "))");
    EXPECT_EQ(0u, statement.find("diffuse.rgb = ")) << type;
    EXPECT_NE(std::string::npos, statement.find(functions[type - 1])) << type;
  }
  EXPECT_NE(std::string::npos, Run("require('TarvescoMathFP.lua') print(BlendingModesPS())").find("BlendLuminosity"));
}

TEST_F(ShaderScripts, MatDiffMixDiffuseCompilesForEveryType) {
  EffectPtr shared = effects->GetEffect("MatDiffMixDiffuse");
  ASSERT_NE(nullptr, shared);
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
