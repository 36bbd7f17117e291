/*
 * Applies passes and looks at what reaches the device, the state cache and the effect variables.
 * Most tests build a material with a single Diffuse map, take variables from its technique and
 * read them again after ApplyPass, which refreshes them from lights, camera and maps. Two sources
 * of light are in play: the device slots switched on by EnableLights feed single variables and
 * per-light passes, while the scene lights added by AddSceneLight feed array variables. The
 * manager holds a plain pointer to the scene lights, and the depth bias is global, so both are put
 * back after use.
 */
#include <cfloat>

#include "Camera.h"
#include "MaterialTestSupport.h"
#include "RecordingDevice.h"

namespace {

class MaterialPasses : public MaterialTest {
 protected:
  Material& Diffuse(const std::string& name) { return Make(*AddMaterial(name, {"Diffuse"})); }
  // A light node at (x, y, z) with the given colours.
  Light* AddSceneLight(float x, float y, float z) {
    ScenePack::Light* record = PackWriter::AddLight(pack, FormatString("L%zu", lights.size()),
                                                    ScenePack::Light::POINT, {1, 1, 1, 1}, 10.0f);
    // The fixture owns the light here; m_ActiveLights below receives only the raw pointer, so this
    // vector has to keep the light alive as long as the scene list is in use.
    lights.emplace_back(new Light(*record));
    Light* light = lights.back().get();
    light->m_bEnabled = true;
    // The fourth row of a Direct3D world matrix holds the translation, so these three values are
    // the position that ends up in the shader variables.
    light->m_World._41 = x;
    light->m_World._42 = y;
    light->m_World._43 = z;
    sceneLights.m_ActiveLights.push_back(light);
    return light;
  }
  void TearDown() override {
    // sceneLights is a member of the fixture and dies with it, so the manager must forget it here.
    manager->m_pCurrentSceneLights = nullptr;
    MaterialTest::TearDown();
  }

  std::vector<std::unique_ptr<Light>> lights;
  SceneLights sceneLights;
};

TEST_F(MaterialPasses, DiffusePassCallsInOrder) {
  RecordingDevice recorder(device);
  // The state cache is tied to the recorder before any state is set, so that the cached values and
  // the recorded calls describe the same device.
  manager->ResetStateCache(&recorder);
  Material& material = Diffuse("Wall");
  ASSERT_NE(nullptr, material.GetTechnique());
  // These four states get values the pass has to change. If they already held the wanted ones, the
  // cache would drop the calls and the expected list would come up short.
  manager->SetRenderState(D3DRS_ALPHAREF, 9);
  manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  // Removes the preparing calls above, so the list starts with the pass.
  recorder.calls.clear();
  ASSERT_EQ(S_OK, material.ApplyPass(&recorder, 0));
  // The material, then the pass: its render states, stage 0, the samplers, the texture, and stage 1
  // closed. States already holding the value are not sent.
  const std::vector<std::string> expected = {
      "SetMaterial",
      "SetRenderState(24, 0)",           // alpha reference
      "SetRenderState(22, 3)",           // counter-clockwise culling
      "SetRenderState(60, 4278190080)",  // texture factor: the map's alpha in the top byte
      "SetTextureStageState(0, 3, 0)",
      "SetTextureStageState(0, 4, 4)",
      "SetTextureStageState(0, 6, 0)",
      "SetSamplerState(0, 6, 2)",
      "SetSamplerState(0, 5, 2)",
      "SetSamplerState(0, 7, 2)",
      "SetTexture(0, texture)",
      "SetTextureStageState(1, 1, 1)",
      "SetTextureStageState(1, 4, 1)",
      "SetTexture(1, null)",
  };
  EXPECT_EQ(expected, recorder.calls);

  // Again: the cached states are all equal, nothing but the material reaches the device.
  recorder.calls.clear();
  ASSERT_EQ(S_OK, material.ApplyPass(&recorder, 0));
  // The text "State(" matches render, texture stage and sampler state calls. SetMaterial and
  // SetTexture do not contain it, so this loop does not judge them.
  for (const std::string& call : recorder.calls) EXPECT_EQ(std::string::npos, call.find("State(")) << call;
  // The recorder is a local, so the cache goes back to the real device before it is destroyed.
  manager->ResetStateCache(device);
}

// The first pass is ambient, then both technique passes run for one light before the next light
// starts. Three lights give 1 + 2 * 3 = 7 passes, and pass p above 0 uses light (p - 1) / 2 of the
// enabled ones: pass 5 takes index 2, which is slot 6.
TEST_F(MaterialPasses, PerLightPassesWalkTheEnabledLights) {
  fixtures.Add("Omni.xml", FixtureEffect("Fixture.Omni", {"Diffuse"},
                                         "<Technique><Name>OmniPass</Name>"
                                         "<Pass><VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/></Pass>"
                                         "<Pass><VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/></Pass>"
                                         "</Technique>"));
  SetLightPassDepthBias(0.25f);
  Material& material = Diffuse("Lamp");
  material.SetEffectNameTemplate("Fixture.Omni");
  EXPECT_EQ(1u, material.GetPassCount());  // no light: the ambient pass only
  // The technique is already built at this point. The pass count follows the lights enabled at the
  // time of the call, so it goes from 1 to 7 without marking the material dirty.
  EnableLights({1, 4, 6});
  ASSERT_EQ(7u, material.GetPassCount());
  EffectVariablePtr position = material.GetTechnique()->GetVariable("LightPosition");
  const int slots[] = {-1, 1, 1, 4, 4, 6, 6};
  for (int p = 0; p < 7; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(S_OK, material.ApplyPass(device, p));
    // Only the ambient pass writes depth. The light passes draw the same surface again with the
    // bias set above, and the ambient pass has to run with a bias of zero.
    EXPECT_EQ(p == 0 ? DWORD(TRUE) : DWORD(FALSE), manager->GetRenderState(D3DRS_ZWRITEENABLE));
    EXPECT_EQ(p == 0 ? 0u : FloatBits(0.25f), manager->GetRenderState(D3DRS_DEPTHBIAS));
    if (p > 0) {
      // EnableLights stores the slot number as x, so this component tells which light the pass was
      // given.
      EXPECT_EQ(static_cast<float>(slots[p]), position->m_Vector.x);
    }
  }
  // A light pass past the enabled lights keeps the last light's values.
  EXPECT_EQ(S_OK, material.ApplyPass(device, 7));
  EXPECT_EQ("FAILED to setup advanced lighting technique: can't find any light source for material Lamp.\n",
            NewLines());
  EXPECT_EQ(6.0f, position->m_Vector.x);
  // The bias outlives the test, and the depth bias test elsewhere expects to find the default of
  // 0.001.
  SetLightPassDepthBias(0.001f);
}

// Adds two effects with an ordinary technique: Fixture.Lit mixes single and array light variables,
// and Fixture.Array declares LightPosition as an array of eight, so the same variable name can be
// tested in both forms.
class MaterialPassesLights : public MaterialPasses {
 protected:
  void SetUp() override {
    MaterialPasses::SetUp();
    fixtures.Add("Lit.xml", FixtureEffect("Fixture.Lit", {"Diffuse"},
                                          "<Technique><Name>T</Name><Pass>"
                                          "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/>"
                                          "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialSpecular\"/>"
                                          "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"8\" "
                                          "Value=\"Variable:LightDirection\"/>"
                                          "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"8\" "
                                          "Value=\"Variable:LightRangeValues\"/>"
                                          "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"2\" "
                                          "Value=\"Variable:ShaderLightParameters\"/>"
                                          "</Pass></Technique>"));
    fixtures.Add("Array.xml", FixtureEffect("Fixture.Array", {"Diffuse"},
                                            "<Technique><Name>T</Name><Pass>"
                                            "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"8\" "
                                            "Value=\"Variable:LightPosition\"/>"
                                            "</Pass></Technique>"));
    // The list is still empty here. Lights added later by a test show up without setting the
    // pointer again, and the inherited TearDown clears it.
    manager->m_pCurrentSceneLights = &sceneLights;
  }
};

TEST_F(MaterialPassesLights, SingleVariablesUseTheFirstEnabledDeviceLight) {
  Material& material = Diffuse("Wall");
  material.SetEffectNameTemplate("Fixture.Lit");
  Technique* technique = material.GetTechnique();
  ASSERT_NE(nullptr, technique);
  EffectVariablePtr position = technique->GetVariable("LightPosition");
  EffectVariablePtr specular = technique->GetVariable("LightMaterialSpecular");
  // The sevens are a marker: after a pass without lights, position still holds them, so it was not
  // written, while specular has been set to zero.
  position->SetVector(D3DXVECTOR4(7, 7, 7, 7));
  specular->SetVector(D3DXVECTOR4(7, 7, 7, 7));
  material.m_Material.Specular = {0.5f, 0.5f, 0.5f, 1};
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(D3DXVECTOR4(7, 7, 7, 7), position->m_Vector);
  EXPECT_EQ(D3DXVECTOR4(0, 0, 0, 0), specular->m_Vector);

  // Of the two enabled slots the lower one, 3, supplies both variables; slot 5 has no influence.
  EnableLights({3, 5});
  manager->m_Lights[3].light.Specular = {1, 0.5f, 0, 1};
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(D3DXVECTOR4(3, 0, 0, 0), position->m_Vector);
  // Each component is material specular times light specular times 3.3: red 0.5 * 1 * 3.3 = 1.65,
  // green 0.5 * 0.5 * 3.3 = 0.825, blue 0, alpha 3.3.
  const D3DXVECTOR4 expected(0.5f * 3.3f, 0.25f * 3.3f, 0, 3.3f);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ((&expected.x)[i], (&specular->m_Vector.x)[i]) << i;
}

TEST_F(MaterialPassesLights, ArrayVariablesTakeOneElementPerActiveLight) {
  Material& material = Diffuse("Wall");
  material.SetEffectNameTemplate("Fixture.Array");
  ASSERT_NE(nullptr, material.GetTechnique());
  // The lights differ only in x (1, 2 and 3), so the comparison below also proves that elements
  // keep the order of the active lights.
  for (int k = 0; k < 3; ++k) AddSceneLight(1.0f + k, 2, 3);
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EffectVariablePtr position = material.GetTechnique()->GetVariable("LightPosition");
  ASSERT_EQ(8u, position->m_nVectorCount);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const D3DXVECTOR4& element = position->m_pVectorArray[k];
    if (k < 3) {
      EXPECT_EQ(D3DXVECTOR3(1.0f + k, 2, 3), D3DXVECTOR3(element.x, element.y, element.z));
    } else {
      // Elements without a light are filled in too, with a position of FLT_MAX on each axis and w
      // zero, so the shader does not read leftovers from an earlier pass.
      EXPECT_EQ(D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0), element);
    }
  }
  // The same buffer is reused for the next pass.
  const D3DXVECTOR4* buffer = position->m_pVectorArray;
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(buffer, position->m_pVectorArray);
}

// LightDirection reports its declared size of 8 whatever the number of lights, and pads with
// zeros, unlike the FLT_MAX padding of positions. LightRangeValues reports only what was written:
// 0 without lights, then 3.
TEST_F(MaterialPassesLights, ArrayLengthsFollowCapacityAndLightCount) {
  Material& material = Diffuse("Wall");
  material.SetEffectNameTemplate("Fixture.Lit");
  Technique* technique = material.GetTechnique();
  ASSERT_NE(nullptr, technique);
  EffectVariablePtr direction = technique->GetVariable("LightDirection");
  EffectVariablePtr range = technique->GetVariable("LightRangeValues");
  EffectVariablePtr parameters = technique->GetVariable("ShaderLightParameters");
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(8u, direction->m_nVectorCount);
  EXPECT_EQ(0u, range->m_nVectorCount);  // nothing written without lights

  for (int k = 0; k < 3; ++k) AddSceneLight(0, 0, 0)->m_Light.Direction = {0, 0, 1.0f + k};
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(8u, direction->m_nVectorCount);
  EXPECT_EQ(D3DXVECTOR4(0, 0, 3, 0), direction->m_pVectorArray[2]);
  EXPECT_EQ(D3DXVECTOR4(0, 0, 0, 0), direction->m_pVectorArray[3]);
  EXPECT_EQ(3u, range->m_nVectorCount);
  // Capped by the declared ArraySize of 2, although three lights are active.
  EXPECT_EQ(2u, parameters->m_nVectorCount);
}

TEST_F(MaterialPasses, StaticMapsRebindOnlyAfterAChangeAnimatedOnesEveryPass) {
  Material& material = Diffuse("Wall");
  Technique* technique = material.GetTechnique();
  ASSERT_NE(nullptr, technique);
  EffectVariablePtr texture = technique->GetVariable("Diffuse");
  IDirect3DBaseTexture9* loaded = material.m_Effect.m_Diffuse.m_Textures[0];
  EXPECT_EQ(loaded, texture->m_pTexture);

  // Clearing the variable by hand exposes whether a pass writes it. For an unchanged static map it
  // stays null, because the texture was bound when the technique was built.
  texture->m_pTexture = nullptr;
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(nullptr, texture->m_pTexture);
  material.m_Effect.m_Diffuse.m_bChanged = 1;
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_EQ(loaded, texture->m_pTexture);

  // A fixed frame makes the map count as animated. The loop clears the variable twice and never
  // sets the change flag, so each pass must bind the texture by itself.
  material.m_Effect.m_Diffuse.m_nFixedFrame = 0;
  for (int pass = 0; pass < 2; ++pass) {
    texture->m_pTexture = nullptr;
    ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
    EXPECT_EQ(loaded, texture->m_pTexture);
  }
}

TEST_F(MaterialPasses, ChangedTexCoordIndexRerunsTheMetaText) {
  Material& material = Make(*AddMaterial("Wall", {"Diffuse", "Bump"}));
  ASSERT_NE(nullptr, material.GetTechnique());
  ASSERT_EQ(1u, effects->m_CompiledEffects.size());
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_FALSE(material.m_bDirty);

  material.m_Effect.m_Bump.m_TexCoordIndex = 1;
  // This pass only notices the new index: it still succeeds, but marks the material dirty and
  // empties the meta text output. The rebuild happens in the next ApplyPass, so the change arrives
  // one pass late.
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_TRUE(material.m_bDirty);
  EXPECT_TRUE(material.m_Effect.m_MetaText.m_Output.empty());
  ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
  EXPECT_FALSE(material.m_bDirty);
  EXPECT_EQ(1, *material.m_MetaValues["BumpTexCoordIndex"]);
  // The text generated for index 1 is a second cache entry beside the one for the old index.
  EXPECT_EQ(2u, effects->m_CompiledEffects.size());
}

// The three maps get different alphas and just one of them is present in each case, so the top
// byte names the map that was used: 0x40 for Diffuse gives 0x40000000. The colour bytes stay zero.
TEST_F(MaterialPasses, TextureFactorTakesTheAlphaOfTheFirstPresentColourMap) {
  fixtures.Add("Projected.xml",
               FixtureEffect("Fixture.Projected", {"Projection"},
                             "<Technique><Name>T</Name><Pass>"
                             "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>"
                             "</Pass></Technique>"));
  AddImage("a.tga");
  const struct {
    const char* id;  // pack map, or null for a projection set by code
    DWORD factor;
  } cases[] = {{"Diffuse", 0x40000000}, {"DiffuseAlpha", 0x10000000}, {nullptr, 0x20000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id ? c.id : "Projection");
    ScenePack::Material* record = AddMaterial("M");
    if (c.id) PackWriter::AddTextureMap(record, c.id, {"a.tga"});
    Material& material = Make(*record);
    material.m_Effect.m_Diffuse.SetAlpha(0x40);
    material.m_Effect.m_DiffuseAlpha.SetAlpha(0x10);
    material.m_Effect.m_Projection.SetAlpha(0x20);
    if (!c.id) {
      // A pack record cannot supply a Projection map, since that id is rejected as unknown, so the
      // slot is switched on directly.
      material.m_Effect.m_Slots[kSlotProjection].present = true;
      material.SetEffectNameTemplate("Fixture.Projected");
    }
    // No GetTechnique call comes first: ApplyPass looks up the effect itself when the material is
    // not built yet.
    ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
    EXPECT_EQ(c.factor, manager->GetRenderState(D3DRS_TEXTUREFACTOR));
  }
}

TEST_F(MaterialPasses, EyePositionFollowsTheCurrentCamera) {
  fixtures.Add("Eye.xml", FixtureEffect("Fixture.Eye", {"Diffuse"},
                                        "<Technique><Name>T</Name><Pass>"
                                        "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>"
                                        "</Pass></Technique>"));
  Material& material = Diffuse("Window");
  material.SetEffectNameTemplate("Fixture.Eye");
  ASSERT_NE(nullptr, material.GetTechnique());
  EffectVariablePtr eye = material.GetTechnique()->GetVariable("EyePosition");
  Camera camera("Camera01");
  camera.m_World._41 = 1;
  camera.m_World._42 = 2;
  camera.m_World._43 = 3;
  // The null camera comes second on purpose: the variable then holds (1, 2, 3, 0), so reading
  // zeros proves that it was reset. It also leaves the global pointer null before the local camera
  // is destroyed.
  const struct {
    Camera* current;
    D3DXVECTOR4 eye;
  } cases[] = {{&camera, D3DXVECTOR4(1, 2, 3, 0)}, {nullptr, D3DXVECTOR4(0, 0, 0, 0)}};
  for (const auto& c : cases) {
    Object::CurrentCamera = c.current;
    ASSERT_EQ(S_OK, material.ApplyPass(device, 0));
    EXPECT_EQ(c.eye, eye->m_Vector);
  }
}

}  // namespace
