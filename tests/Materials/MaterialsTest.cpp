/*
 * Tests how a material turns its metadata, effect name template and variables into a technique,
 * and what makes it build that technique again. The fixture writes a record to the scene pack and
 * makes a material from it. The effect is resolved when a test asks for the technique or applies a
 * pass, so that step comes before the material's members are inspected.
 */
#include <cmath>

#include "MaterialTestSupport.h"
#include "TuningControl.h"

namespace {

class Materials : public MaterialTest {
 protected:
  // A material with one diffuse map and the metadata text.
  Material& Diffuse(const std::string& name, const std::string& metadata = "") {
    // The pack is shared by the materials of a test, so the image is added just for the first. A
    // test that has put in another image beforehand gets no bark.tga from here.
    if (!pack.textureimage_size()) AddImage("bark.tga");
    ScenePack::Material* record = AddMaterial(name);
    PackWriter::AddTextureMap(record, "Diffuse", {"bark.tga"});
    if (!metadata.empty()) record->set_metadata(metadata);
    return Make(*record);
  }
  static int Variable(const Material& material, const char* name) {
    // find instead of operator[], which would insert the missing name.
    const auto found = material.m_Variables.find(name);
    return found == material.m_Variables.end() ? -1000 : found->second.value;
  }
  static IDirect3DPixelShader9* PixelShader(Material& material) {
    // Asking for the technique may build it, so calling this helper can add an entry to the effect
    // cache; EqualMetaValuesCompileOnce relies on that.
    Technique* technique = material.GetTechnique();
    if (!technique || technique->m_Passes.empty() || technique->m_Passes[0].m_PixelShaders.empty()) return nullptr;
    return technique->m_Passes[0].m_PixelShaders[0].shader;
  }
};

TEST_F(Materials, CullingFollowsTwoSided) {
  ScenePack::Material* oneSided = AddMaterial("OneSided");
  ScenePack::Material* twoSided = PackWriter::AddMaterial(pack, "TwoSided", {1, 1, 1, 1}, true);
  ScenePack::Material* unset = AddMaterial("Unset");
  // Leaves the record without a value for the flag. The material must then cull like a one-sided
  // one, while a default-constructed Material culls nothing.
  unset->clear_twosided();
  Material defaults;
  const struct {
    Material* material;
    DWORD cull;
  } cases[] = {
      {&defaults, D3DCULL_NONE}, {&Make(*oneSided), D3DCULL_CCW}, {&Make(*twoSided), D3DCULL_NONE},
      {&Make(*unset), D3DCULL_CCW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.material->GetName());
    // CW is expected by no case, so a pass that did not set the state would be caught, even where
    // the previous case left the right value.
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    ASSERT_EQ(S_OK, c.material->ApplyPass(device, 0));
    EXPECT_EQ(c.cull, manager->GetRenderState(D3DRS_CULLMODE));
  }
}

TEST_F(Materials, ScreenMixModeChoosesAndSpecialisesTheMixEffect) {
  Material& material = Diffuse("Roof", R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": 2.9})");
  ASSERT_NE(nullptr, material.GetTechnique());
  EXPECT_EQ("MatDiffMix.*", material.m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("MatDiffMixDiffuse", material.m_Effect.GetName());
  EXPECT_EQ(5, Variable(material, "MatDiffMixType"));
  EXPECT_EQ(2, Variable(material, "MatDiffMixIndex"));
  EXPECT_NE(std::string::npos, material.m_Effect.m_MetaText.m_Output.find("BlendScreenf"));
  EXPECT_NE(nullptr, PixelShader(material));
  EXPECT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ("", NewLines());
}

// An unknown mode is logged but still selects the mixing effect, with type 1; a mode that is not a
// string leaves the Basic template. A bad index falls back to 0, true counts as 1, and -2.7 is cut
// toward zero to -2.
TEST_F(Materials, MixModeMetadataCases) {
  const struct {
    const char* metadata;
    const char* nameTemplate;
    int type, index;  // -1000: no variable
    const char* log;
  } cases[] = {
      {R"({"diffuseMixMode": "screen"})", "MatDiffMix.*", 1, 0,
       "Error: Unknown color mix mode: screen in material M0.\n"},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": true})", "MatDiffMix.*", 3, 1, ""},
      {R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": -2.7})", "MatDiffMix.*", 2, -2, ""},
      {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": "x"})", "MatDiffMix.*", 4, 0,
       "Error: Color mix index is not a number in material M3.\n"},
      {R"({"diffuseMixMode": 5})", "Basic.*", -1000, -1000, "Error: Color mix mode is not a string in material M4.\n"},
      {R"({"other": 1})", "Basic.*", -1000, -1000, ""},
  };
  // Gives each row its own material name. The expected log texts contain M0, M3 and M4, so moving
  // or inserting rows means changing them.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    logStart = MainLog->GetText().size();
    Material& material = Diffuse(FormatString("M%d", n++), c.metadata);
    ASSERT_NE(nullptr, material.GetTechnique());
    EXPECT_EQ(c.nameTemplate, material.m_Effect.m_EffectNameTemplate);
    EXPECT_EQ(c.type, Variable(material, "MatDiffMixType"));
    EXPECT_EQ(c.index, Variable(material, "MatDiffMixIndex"));
    EXPECT_EQ(c.log, NewLines());
  }
}

TEST_F(Materials, AnEffectAlreadyMixingKeepsItsTemplate) {
  fixtures.Add("Mix.xml", FixtureEffect("Fixture.MatDiffMixPlain", {"Diffuse"},
                                        "<Technique><Name>T</Name><Pass/></Technique>"));
  Material& material = Diffuse("Fence", R"({"diffuseMixMode": "ADD"})");
  // Set before the first GetTechnique, so the effect is looked up under this template. The
  // effect's name already contains MatDiffMix, and the ADD metadata must not switch the template
  // to MatDiffMix.*.
  material.SetEffectNameTemplate("Fixture.*");
  ASSERT_NE(nullptr, material.GetTechnique());
  EXPECT_EQ("Fixture.*", material.m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("Fixture.MatDiffMixPlain", material.m_Effect.GetName());
  // Not a meta effect: no variables are kept.
  EXPECT_TRUE(material.m_Variables.empty());
}

TEST_F(Materials, OnlyAChangedMetaTextVariableMakesTheMaterialDirty) {
  Material& material = Diffuse("Roof", R"({"diffuseMixMode": "SCREEN"})");
  ASSERT_NE(nullptr, material.GetTechnique());
  // SCREEN has already given 5, so this assigns an equal value and needs no rebuild; the 3 below
  // differs and does.
  material.SetMaterialVariable("MatDiffMixType", 5);
  EXPECT_FALSE(material.m_bDirty);
  material.SetMaterialVariable("Unused", 7);
  EXPECT_FALSE(material.m_bDirty);
  material.SetMaterialVariable("MatDiffMixType", 3);
  EXPECT_TRUE(material.m_bDirty);
}

TEST_F(Materials, EqualMetaValuesCompileOnce) {
  Material& first = Diffuse("A", R"({"diffuseMixMode": "SCREEN"})");
  Material& second = Diffuse("B", R"({"diffuseMixMode": "SCREEN"})");
  Material& other = Diffuse("C", R"({"diffuseMixMode": "MULTIPLY"})");
  ASSERT_NE(nullptr, PixelShader(first));
  // Three materials exist but one technique has been asked for, so one effect is compiled.
  EXPECT_EQ(1u, effects->m_CompiledEffects.size());
  // The second copies the cached effect: the very same shader object.
  EXPECT_EQ(PixelShader(first), PixelShader(second));
  EXPECT_EQ(1u, effects->m_CompiledEffects.size());
  ASSERT_NE(nullptr, PixelShader(other));
  EXPECT_NE(PixelShader(first), PixelShader(other));
  EXPECT_EQ(2u, effects->m_CompiledEffects.size());
}

TEST_F(Materials, CopyDrawsWithItsOwnMapsAndStorage) {
  ASSERT_NE(nullptr, Diffuse("Roof", R"({"diffuseMixMode": "SCREEN"})").GetTechnique());
  // Taken out of the fixture's list so the test can destroy the source while the copy lives. The
  // emptied pointer is popped so no null entry stays behind.
  std::unique_ptr<Material> source = std::move(materials.back());
  materials.pop_back();
  Material& copy = Copy(*source, "Roof_clone");
  EXPECT_TRUE(copy.m_bDirty);
  EXPECT_EQ("Roof_clone", copy.GetName());
  EXPECT_EQ(&copy.m_Effect.m_Diffuse, copy.m_Effect.m_Slots[kSlotDiffuse].map);
  EXPECT_EQ(&copy, copy.m_Effect.m_pOwner);
  // These entries are pointers to variable values. Copied as they are, they would point into the
  // source; after the first pass they hold the copy's own addresses.
  EXPECT_TRUE(copy.m_MetaValues.empty());

  IDirect3DTexture9* own = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &own, nullptr));
  copy.m_Effect.m_Diffuse.m_Textures[0] = own;
  copy.m_Effect.m_Diffuse.m_bChanged = 1;
  ASSERT_EQ(S_OK, copy.ApplyPass(device, 0));
  EXPECT_EQ(&copy.m_Variables["MatDiffMixType"].value, copy.m_MetaValues["MatDiffMixType"]);
  Technique* copyTechnique = copy.GetTechnique();
  ASSERT_NE(nullptr, copyTechnique);
  EXPECT_NE(source->GetTechnique(), copyTechnique);
  EXPECT_EQ(own, copyTechnique->GetVariable("Diffuse")->m_pTexture);
  EXPECT_NE(own, source->GetTechnique()->GetVariable("Diffuse")->m_pTexture);

  // The copy outlives its source and specialises for its own values.
  source.reset();
  copy.m_Metadata = nullptr;
  copy.SetMaterialVariable("MatDiffMixType", 2);
  EXPECT_EQ(S_OK, copy.ApplyPass(device, 0));
  EXPECT_EQ(2, *copy.m_MetaValues["MatDiffMixType"]);
  // Takes the raw pointer out of the map before the test gives up its reference, so the map holds
  // no released texture.
  copy.m_Effect.m_Diffuse.m_Textures.clear();
  own->Release();
}

TEST_F(Materials, EffectUpdatesReachOnlyTheMaterialsOfThatEffect) {
  fixtures.Add("Omni.xml", FixtureEffect("Fixture.Omni", {"Diffuse"},
                                         "<Technique><Name>OmniPass</Name><Pass/></Technique>"));
  Material& material = Diffuse("Lamp");
  material.SetEffectNameTemplate("Fixture.Omni");
  ASSERT_NE(nullptr, material.GetTechnique());
  ASSERT_NE(nullptr, material.m_Effect.m_pAmbientEffect);
  material.SetMaterialVariable("Kept", 1);
  // A binding put in by hand shows when an update drops the bindings: BasicMaterial must leave it,
  // BasicDiffuse must clear it.
  material.m_Variables["Kept"].binding = MakeEffectVariable();

  effects->NotifyObservers(effects->GetEffect("BasicMaterial"));
  EXPECT_FALSE(material.m_bDirty);
  EXPECT_NE(nullptr, material.m_Variables["Kept"].binding);
  effects->NotifyObservers(effects->GetEffect("BasicDiffuse"));
  EXPECT_TRUE(material.m_bDirty);
  EXPECT_EQ(nullptr, material.m_Variables["Kept"].binding);
}

TEST_F(Materials, TuningChangesReachTheTechniqueOfTheMoment) {
  fixtures.Add("Tuned.xml", FixtureEffect("Fixture.Tuned", {},
                                          "<Technique><Name>T</Name><Pass><PixelShaderConstant Type=\"Float4\" "
                                          "Value=\"Variable:Glow\" ParamX=\"GlowX\"/></Pass></Technique>"));
  TuningControl tuning;
  Material material;
  material.SetEffectNameTemplate("Fixture.Tuned");
  material.BindTuningVariables(&tuning, "Lamp.");
  // The name is the bound prefix "Lamp." plus the ParamX name GlowX, and the value lands in the x
  // component of Glow.
  tuning.OnValueChanged("Lamp.GlowX", 2.0f);
  EXPECT_EQ(2.0f, material.GetTechnique()->GetVariable("Glow")->m_Vector.x);

  // Rebuilt: the next change goes to the new technique.
  material.SetEffectNameTemplate("Fixture.Tuned");
  tuning.OnValueChanged("Lamp.GlowX", 3.0f);
  // Clean before the test asks for the technique again, so the change reached a technique that was
  // already built, and reading it below starts no rebuild.
  EXPECT_FALSE(material.m_bDirty);
  EXPECT_EQ(3.0f, material.GetTechnique()->GetVariable("Glow")->m_Vector.x);

  // A material without a technique takes no change.
  Material none;
  none.SetEffectNameTemplate("Nothing");
  // Called directly, as this material is bound to no tuning control. No technique comes from its
  // template, so there is nothing to write to.
  OnMaterialTuningChanged(&none, "Glow", 0, 4.0f);
  EXPECT_EQ(nullptr, none.GetTechnique());
}

}  // namespace
