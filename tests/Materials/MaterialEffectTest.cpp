/*
 * Checks how a material turns its maps into slots, the slots into map names, and the names into an
 * effect and technique. GetTechnique does the lookup and clears the dirty flag; pass counts, pass
 * lights and the tangent answer then come from what it found. Tests that need an unusual technique
 * add a small effect to the in-memory storage and select it through the name template, which has
 * to happen before GetTechnique runs. Failed lookups are checked through both the return value and
 * the exact log text.
 */
#include "MaterialTestSupport.h"

namespace {

const char kTwoPasses[] = "<Technique><Name>%s</Name><Pass/><Pass/></Technique>";

std::string Technique(const char* name) { return FormatString(kTwoPasses, name); }

class MaterialEffect : public MaterialTest {
 protected:
  // Scans the slots upwards, so the result is in slot order whatever order the record had: Alpha
  // followed by Diffuse still gives {0, 5}.
  std::vector<int> PresentSlots(const Material& material) {
    std::vector<int> slots;
    for (int slot = 0; slot < kSlotCount; ++slot)
      if (material.m_Effect.m_Slots[slot].present) slots.push_back(slot);
    return slots;
  }
};

// Diffuse with flag 2 followed by Alpha ends up in slot 7 alone and is reported just as Diffuse.
// With the order reversed, or with flag 0, both maps keep their own slots 0 and 5. A DiffuseAlpha
// map goes to slot 7 directly.
TEST_F(MaterialEffect, AlphaMapMergesOnlyAfterADiffuseMapAskingForIt) {
  struct Case {
    std::vector<std::pair<const char*, int>> maps;  // id, address-mode flags
    std::vector<int> slots;
    std::vector<std::string> names;
  } cases[] = {
      {{{"Diffuse", 2}, {"Alpha", 0}}, {7}, {"Diffuse"}},
      {{{"Alpha", 0}, {"Diffuse", 2}}, {0, 5}, {"Diffuse", "Alpha"}},
      {{{"Diffuse", 0}, {"Alpha", 0}}, {0, 5}, {"Diffuse", "Alpha"}},
      {{{"DiffuseAlpha", 0}}, {7}, {"Diffuse"}},
  };
  AddImage("bark.tga");
  AddImage("mask.tga", 0xFF404040);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ScenePack::Material* record = AddMaterial(FormatString("M%d", n++));
    for (const auto& map : c.maps)
      PackWriter::AddTextureMap(record, map.first, {std::string(map.first) == "Alpha" ? "mask.tga" : "bark.tga"}, 0,
                                map.second);
    Material& material = Make(*record);
    EXPECT_EQ(c.slots, PresentSlots(material));
    EXPECT_EQ(c.names, material.m_Effect.GetMapNames());
    if (c.slots == std::vector<int>{7}) {
      // A merged pair yields one texture, not the bark and the mask side by side.
      EXPECT_EQ(1u, material.m_Effect.m_DiffuseAlpha.m_Textures.size());
    }
    EXPECT_NE(nullptr, material.GetTechnique());
  }
  EXPECT_EQ("", NewLines());
}

TEST_F(MaterialEffect, UnsupportedMapIdsAreLoggedAndSkipped) {
  Material& material = Make(*AddMaterial("Sign", {"Projection", "Specular", "Gloss", "Diffuse"}));
  EXPECT_EQ(
      "ERROR: material Sign, unknown map id Projection\n"
      "ERROR: material Sign, unknown map id Specular\n"
      "ERROR: material Sign, unknown map id Gloss\n",
      NewLines());
  // The unknown ids stand before Diffuse in the record, so this also shows that an error does not
  // stop the reading of later maps.
  EXPECT_EQ(std::vector<int>{0}, PresentSlots(material));
  EXPECT_TRUE(material.m_Effect.m_Projection.m_Textures.empty());
  EXPECT_TRUE(material.m_Effect.m_Specular.m_Textures.empty());
}

TEST_F(MaterialEffect, MaterialWithoutMapsTakesTheEffectWithoutTextures) {
  Material material;
  ASSERT_NE(nullptr, material.GetTechnique());
  EXPECT_EQ("BasicMaterial", material.m_Effect.GetName());
  EXPECT_FALSE(material.m_bDirty);
}

// The name is compared with case, and only for the technique listed first: Fixture.Later has an
// OmniPass too, but behind Default, so it counts the two passes of Default and ignores the light.
TEST_F(MaterialEffect, OnlyAFirstTechniqueNamedExactlyOmniPassSwitchesToPerLightMode) {
  fixtures.Add("Exact.xml", FixtureEffect("Fixture.Exact", {}, Technique("OmniPass")));
  fixtures.Add("Lower.xml", FixtureEffect("Fixture.Lower", {}, Technique("omnipass")));
  fixtures.Add("Later.xml", FixtureEffect("Fixture.Later", {}, Technique("Default") + Technique("OmniPass")));
  const struct {
    const char* effect;
    bool perLight;
  } cases[] = {{"Fixture.Exact", true}, {"Fixture.Lower", false}, {"Fixture.Later", false}};
  EnableLights({0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    Material material;
    material.SetEffectNameTemplate(c.effect);
    ASSERT_NE(nullptr, material.GetTechnique());
    EXPECT_EQ(c.perLight, material.m_Effect.m_bOmniPass);
    // Per light: BasicMaterial's one ambient pass, then the two passes for the one light.
    EXPECT_EQ(c.perLight ? 3u : 2u, material.GetPassCount());
  }
}

// The ambient effect is looked up with a reduced map list. Without an Environment map, Bump and
// EnvironmentAlpha are left out and only Diffuse remains, which gives BasicDiffuse. With it, all
// four names take part.
TEST_F(MaterialEffect, AmbientMapsNeedTheEnvironmentMapForBumpAndEnvironmentAlpha) {
  fixtures.Add("Bumpy.xml", FixtureEffect("Fixture.Bumpy", {"Diffuse", "Bump", "EnvironmentAlpha"},
                                          Technique("OmniPass")));
  fixtures.Add("Shiny.xml", FixtureEffect("Fixture.Shiny", {"Diffuse", "Bump", "Environment", "EnvironmentAlpha"},
                                          Technique("OmniPass")));
  Material& withoutEnvironment = Make(*AddMaterial("Bumpy", {"Diffuse", "Bump", "EnvAlpha"}));
  withoutEnvironment.SetEffectNameTemplate("Fixture.Bumpy");
  ASSERT_NE(nullptr, withoutEnvironment.GetTechnique());
  ASSERT_NE(nullptr, withoutEnvironment.m_Effect.m_pAmbientEffect);
  EXPECT_EQ("BasicDiffuse", withoutEnvironment.m_Effect.m_pAmbientEffect->GetName());

  Material& withEnvironment = Make(*AddMaterial("Shiny", {"Diffuse", "Bump", "Environment", "EnvAlpha"}));
  withEnvironment.SetEffectNameTemplate("Fixture.Shiny");
  // A template that matches nothing forces the error line, which is how the test gets to see the
  // full list of names. They come in slot order, with Environment ahead of Bump, although the
  // record lists Bump first.
  withEnvironment.m_Effect.m_AmbientEffectNameTemplate = "Nothing.*";
  logStart = MainLog->GetText().size();
  ASSERT_NE(nullptr, withEnvironment.GetTechnique());
  EXPECT_EQ("Shiny: FAILED to find suitable ambient effect \"Nothing.*\" with maps: Diffuse Environment Bump "
            "EnvironmentAlpha\n",
            NewLines());
  // The light passes still run.
  EXPECT_TRUE(withEnvironment.m_Effect.m_bTechniqueValid);
}

TEST_F(MaterialEffect, NoMatchingEffectLeavesTheMaterialWithoutPasses) {
  Material& material = Make(*AddMaterial("Odd", {"Diffuse2", "Light"}));
  EXPECT_EQ(nullptr, material.GetTechnique());
  EXPECT_EQ("Odd: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse2 Light\n", NewLines());
  EXPECT_EQ(0u, material.GetPassCount());
  const DWORD cull = manager->GetRenderState(D3DRS_CULLMODE);
  // The failed pass must leave render states alone. Culling is set to a known value first so that
  // a change would show, and the old value is put back afterwards.
  manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  EXPECT_EQ(E_FAIL, material.ApplyPass(device, 0));
  EXPECT_EQ(DWORD(D3DCULL_CW), manager->GetRenderState(D3DRS_CULLMODE));
  manager->SetRenderState(D3DRS_CULLMODE, cull);
  EXPECT_FALSE(material.NeedsTangentSpace());
}

TEST_F(MaterialEffect, EffectWithoutTechniqueIsLogged) {
  fixtures.Add("Empty.xml", FixtureEffect("Fixture.Empty", {}, "<Technique><Disabled/></Technique>"));
  Material material;
  material.SetEffectNameTemplate("Fixture.Empty");
  EXPECT_EQ(nullptr, material.GetTechnique());
  EXPECT_EQ("Can't find valid technique in selected effect Fixture.Empty\n", NewLines());
  EXPECT_EQ(0u, material.GetPassCount());
}

// With two lights and no enabled light pass the count is 1 + 2 * 0 = 1. Pass indices beyond that
// are still accepted: GetPassLight falls back to the first enabled slot, 2, and ApplyPass
// succeeds.
TEST_F(MaterialEffect, EveryPassDisabledStillAnswersPassZero) {
  fixtures.Add("Off.xml", FixtureEffect("Fixture.Off", {}, "<Technique><Name>OmniPass</Name><Pass><Disabled/></Pass></Technique>"));
  EnableLights({2, 5});
  Material material;
  material.SetEffectNameTemplate("Fixture.Off");
  ASSERT_NE(nullptr, material.GetTechnique());
  // The one ambient pass of BasicMaterial; the light passes have nothing to repeat.
  EXPECT_EQ(1u, material.GetPassCount());
  EXPECT_EQ(2, material.m_Effect.GetPassLight(0));
  EXPECT_EQ(2, material.m_Effect.GetPassLight(3));
  EXPECT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(S_OK, material.ApplyPass(device, 1));
}

TEST_F(MaterialEffect, TangentSpaceFollowsTheTechniqueWithoutRebuilding) {
  Material& material = Make(*AddMaterial("Wall", {"Diffuse", "Bump"}));
  // Asking about tangents does not trigger the effect lookup, so the answer is false until
  // GetTechnique has run, bump map or not.
  EXPECT_FALSE(material.NeedsTangentSpace());
  ASSERT_NE(nullptr, material.GetTechnique());
  EXPECT_EQ("BasicDiffuseBump", material.m_Effect.GetName());
  EXPECT_TRUE(material.NeedsTangentSpace());
  // A user drops the bump map: no tangents once the material is rebuilt.
  material.m_Effect.m_Slots[kSlotBump].present = false;
  material.m_bDirty = true;
  // Marking the material dirty is not enough: the answer still describes the old technique until
  // GetTechnique rebuilds.
  EXPECT_TRUE(material.NeedsTangentSpace());
  ASSERT_NE(nullptr, material.GetTechnique());
  EXPECT_EQ("BasicDiffuse", material.m_Effect.GetName());
  EXPECT_FALSE(material.NeedsTangentSpace());
}

}  // namespace
