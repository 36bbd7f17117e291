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
