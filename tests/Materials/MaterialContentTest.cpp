/*
 * Builds one material per row of a table that pairs a set of maps, and sometimes metadata, with an
 * effect name, then checks that the lookup picks that effect and that each of its passes applies.
 * The rows share one pack and one effect cache, so the log and the cache size are checked once,
 * after the loop.
 */
#include "MaterialTestSupport.h"

namespace {

class MaterialContent : public MaterialTest {};

TEST_F(MaterialContent, EveryAuthoredEffectIsChosenByItsMapsAndDrawsSilently) {
  const struct {
    std::vector<const char*> maps;
    // Metadata can change the choice by itself: Diffuse alone gives BasicDiffuse, the same map
    // with an OVERLAY mix mode gives MatDiffMixDiffuse.
    const char* metadata;
    const char* effect;
  } cases[] = {
      {{}, nullptr, "BasicMaterial"},
      {{"Diffuse"}, nullptr, "BasicDiffuse"},
      {{"Diffuse", "Alpha"}, nullptr, "BasicDiffuseAlphaMap"},
      {{"Diffuse", "Light"}, nullptr, "BasicDiffuseLight"},
      {{"Environment"}, nullptr, "BasicEnvironment"},
      {{"Diffuse", "Environment"}, nullptr, "BasicDiffuseEnvironment"},
      {{"Diffuse", "Environment", "EnvAlpha"}, nullptr, "BasicDiffuseEnvironmentAlpha"},
      {{"Diffuse", "Bump"}, nullptr, "BasicDiffuseBump"},
      {{"Diffuse", "Bump", "Light"}, nullptr, "BasicDiffuseBumpLight"},
      {{"Environment", "Bump"}, nullptr, "BasicEnvironmentBump"},
      {{"Diffuse"}, R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": 1})", "MatDiffMixDiffuse"},
  };
  EnableLights({0, 2});
  ScenePack::Light* lightRecord = PackWriter::AddLight(pack, "Lamp", ScenePack::Light::POINT, {1, 1, 1, 1}, 10.0f);
  Light lamp(*lightRecord);
  lamp.m_bEnabled = true;
  SceneLights sceneLights;
  sceneLights.m_ActiveLights = {&lamp};
  manager->m_pCurrentSceneLights = &sceneLights;

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    ScenePack::Material* record = AddMaterial(FormatString("M%d", n++), c.maps);
    if (c.metadata) record->set_metadata(c.metadata);
    Material& material = Make(*record);
    ASSERT_NE(nullptr, material.GetTechnique());
    EXPECT_EQ(c.effect, material.m_Effect.GetName());
    const unsigned passes = material.GetPassCount();
    EXPECT_LE(1u, passes);
    for (unsigned p = 0; p < passes; ++p) EXPECT_EQ(S_OK, material.ApplyPass(device, p));
  }
  EXPECT_EQ("", NewLines());
  // The meta effects went through the cache: the two bump effects and the mix effect.
  EXPECT_EQ(4u, effects->m_CompiledEffects.size());
  // sceneLights and lamp are locals, so the manager must drop this pointer before they are
  // destroyed.
  manager->m_pCurrentSceneLights = nullptr;
}

}  // namespace
