/*
 * Checks what applying a pass does to the device and to the manager's state cache, and how
 * techniques own, copy and bind their variables. A pass holds its states, shaders and constants
 * through variables, so a value set after the pass is built takes effect at the next Apply.
 * PushStates and PopStates bracket an apply and bring the old states back. The closing tests bind
 * variables to a tuning tree and count allocations when the same pass is applied twice.
 */
#include <Engine/Technique.h>

#include <platform/d3d9_testing.h>

#include "CountingNew.h"
#include "EffectTestSupport.h"

namespace {

class EffectPass : public EffectDeviceTest {
 protected:
  // GetTexture adds a reference, which is dropped at once. The result is good for comparing, but
  // the caller does not own it.
  IDirect3DBaseTexture9* Texture(DWORD stage) {
    IDirect3DBaseTexture9* texture = nullptr;
    device->GetTexture(stage, &texture);
    if (texture) texture->Release();
    return texture;
  }
  // The caller owns the texture and has to release it.
  IDirect3DTexture9* MakeTexture() {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3D_OK, device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
    return texture;
  }
};

TEST_F(EffectPass, HighestStageClosesTheNextOne) {
  struct Case {
    int highest;  // -1: no stage entries
    int closed;   // -1: nothing closed
  } cases[] = {{-1, 0}, {2, 3}, {7, -1}};
  // With entries up to stage 2, stage 3 gets D3DTOP_DISABLE. With none, stage 0 does. After stage
  // 7 there is no further stage to close.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highest);
    manager->ResetStateCache(device);
    // Gives all eight stages the same operation first, so a disabled one can only come from Apply.
    for (DWORD s = 0; s < 8; ++s) manager->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Pass pass;
    // A sampler state alone is enough to make its stage count as used.
    if (c.highest >= 0) pass.AddLocalSamplerState(c.highest, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    pass.Apply();
    for (int s = 0; s < 8; ++s)
      EXPECT_EQ(s == c.closed ? DWORD(D3DTOP_DISABLE) : DWORD(D3DTOP_MODULATE),
                manager->GetTextureStageState(s, D3DTSS_COLOROP))
          << s;
  }
}

TEST_F(EffectPass, ShaderChoice) {
  IDirect3DPixelShader9* previousPixel = nullptr;
  // A pixel shader whose match does not hold: null shader, no constants.
  Technique technique;
  technique.DeclareVariable("K", 0);
  EffectVariablePtr k = technique.GetVariable("K");
  k->SetDWORD(1);
  Pass pass;
  const DWORD ps[] = {0xFFFF0101, 0x0000FFFF};
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(D3D_OK, device->CreatePixelShader(ps, &shader));
  // The shader is chosen when k equals 2. At this point k is 1, so the first Apply finds no match.
  pass.AddPixelShader(shader, k, 2);
  EffectVariable literal;
  literal.SetVector(D3DXVECTOR4(1, 2, 3, 4));
  pass.AddLocalPixelShaderConstant(0, 0, literal);
  // The device starts with the shader and a constant of 9, so the first Apply shows both effects:
  // the shader is cleared, while the constant is not written.
  device->SetPixelShader(shader);
  float before[4] = {9, 9, 9, 9};
  device->SetPixelShaderConstantF(0, before, 1);
  pass.Apply();
  device->GetPixelShader(&previousPixel);
  EXPECT_EQ(nullptr, previousPixel);
  float after[4] = {};
  device->GetPixelShaderConstantF(0, after, 1);
  EXPECT_EQ(9.0f, after[0]);
  // Matching: constants, then the shader.
  k->SetDWORD(2);
  pass.Apply();
  device->GetPixelShader(&previousPixel);
  EXPECT_EQ(shader, previousPixel);
  // GetPixelShader adds a reference that must be given back; the first call returned null and
  // needs no release.
  if (previousPixel) previousPixel->Release();
  device->GetPixelShaderConstantF(0, after, 1);
  EXPECT_EQ(4.0f, after[3]);
  shader->Release();

  // No matching vertex shader leaves shader and texture-coordinate indices alone.
  manager->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 5);
  Pass vertexPass;
  // k is 2 by now and 7 is asked for, so this vertex shader does not match.
  vertexPass.AddVertexShader(nullptr, nullptr, k, 7);
  vertexPass.Apply();
  EXPECT_EQ(5u, manager->GetTextureStageState(1, D3DTSS_TEXCOORDINDEX));
}

TEST_F(EffectPass, PopStatesRestoresAndTexturesGoToTheDevice) {
  Technique technique;
  technique.DeclareVariable("Diffuse", 0);
  Pass pass;
  pass.AddLocalRenderState(D3DRS_LIGHTING, FALSE);
  pass.AddLocalTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  pass.AddLocalTexture(0, technique.GetVariable("Diffuse"));
  pass.AddLocalSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // The technique takes a copy of the pass, so it has to be complete by now.
  technique.m_Passes.push_back(pass);
  IDirect3DTexture9* texture = MakeTexture();
  technique.SetTexture("Diffuse", texture);
  DWORD lighting = manager->GetRenderState(D3DRS_LIGHTING);
  DWORD colorOp = manager->GetTextureStageState(0, D3DTSS_COLOROP);
  DWORD filter = manager->GetSamplerState(1, D3DSAMP_MAGFILTER);
  // The pass touches stages 0 and 1, so Apply also closes stage 2. PopStates has to undo that too,
  // although no entry names the stage.
  DWORD stage2 = manager->GetTextureStageState(2, D3DTSS_COLOROP);
  manager->PushStates();
  technique.ApplyPass(0);
  // The technique has one pass, so -1 and 1 are out of range. Both calls are ignored and leave the
  // states of pass 0 in place.
  technique.ApplyPass(-1);
  technique.ApplyPass(1);
  EXPECT_EQ(DWORD(FALSE), manager->GetRenderState(D3DRS_LIGHTING));
  EXPECT_EQ(texture, Texture(0));
  manager->PopStates();
  EXPECT_EQ(lighting, manager->GetRenderState(D3DRS_LIGHTING));
  EXPECT_EQ(colorOp, manager->GetTextureStageState(0, D3DTSS_COLOROP));
  EXPECT_EQ(filter, manager->GetSamplerState(1, D3DSAMP_MAGFILTER));
  EXPECT_EQ(stage2, manager->GetTextureStageState(2, D3DTSS_COLOROP));
  texture->Release();
}

TEST_F(EffectPass, CopiedTechniqueKeepsItsOwnValues) {
  Technique source;
  source.DeclareVariable("Colour", 0);
  Pass pass;
  // This state follows a named variable, while the next one holds its literal in a private
  // variable.
  pass.AddLocalRenderState(D3DRS_TEXTUREFACTOR, 0, source.GetVariable("Colour"));
  pass.AddLocalRenderState(D3DRS_AMBIENT, 0x11);
  source.m_Passes.push_back(pass);
  source.GetVariable("Colour")->SetDWORD(0x22);
  // Copying gives the new technique its own named variables and points its pass entries at them,
  // so 0x33 set on the copy does not reach the source.
  Technique copy(source);
  EXPECT_NE(source.GetId(), copy.GetId());
  copy.GetVariable("Colour")->SetDWORD(0x33);
  source.ApplyPass(0);
  EXPECT_EQ(0x22u, manager->GetRenderState(D3DRS_TEXTUREFACTOR));
  copy.ApplyPass(0);
  EXPECT_EQ(0x33u, manager->GetRenderState(D3DRS_TEXTUREFACTOR));
  // Private constants stay shared.
  EXPECT_EQ(source.m_Passes[0].m_RenderStates[1].variable, copy.m_Passes[0].m_RenderStates[1].variable);
  unsigned long long id = copy.GetId();
  // Clear gives the technique a new, larger id, which is why the old one is read first.
  copy.Clear();
  EXPECT_GT(copy.GetId(), id);
}

TEST_F(EffectPass, VariablesAndSetters) {
  Technique technique;
  // GetVariable makes an unknown variable on demand, but HasVariable does not report it as one the
  // technique has.
  EXPECT_NE(nullptr, technique.GetVariable("Made"));
  EXPECT_FALSE(technique.HasVariable("Made"));
  technique.SetVector("Missing", D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_NE(std::string::npos, NewLog().find("Error: Can't find variable \"Missing\" in effect \"\"\n"));
  technique.GetVariable("Made")->SetMatrix(D3DXMATRIX());
  // A vector does not overwrite a variable that already holds a matrix; its type stays as it was.
  technique.SetVector("Made", D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ(EffectVariable::TVMatrix, technique.GetVariable("Made")->m_Type);

  EffectVariable array("Bones", "Skin");
  array.m_nCapacity = 8;
  D3DXVECTOR4 data[10];
  // Ten vectors go into a capacity of 8: the count is cut to 8 and the excess is logged.
  array.SetVectorArray(data, 10);
  EXPECT_EQ(8u, array.m_nVectorCount);
  EXPECT_NE(std::string::npos, NewLog().find("Error: constant float4 vector array too big (10 > 8) [Skin: Bones]\n"));

  Pass pass;
  // Names are case-sensitive, so "Texcoord" does not switch on TexCoord. Position is on without
  // being listed.
  pass.SetVertexComponents({"Texcoord", "Tangent"});
  EXPECT_TRUE(pass.m_VertexComponents[Pass::Position]);
  EXPECT_FALSE(pass.m_VertexComponents[Pass::TexCoord]);
  EXPECT_TRUE(pass.m_VertexComponents[Pass::Tangent]);
}

}  // namespace

#include "TuningControl.h"

namespace {

TEST(EffectTuning, BoundComponentsFollowTheTuningTree) {
  TuningControl tuning;
  Technique technique;
  // The four strings are keys for x, y, z and w. An empty one leaves its component unbound, so y
  // stays 0.
  technique.DeclareVariable("Glow", 0, "GlowX", "", "GlowZ", "");
  // The prefix is joined to each key, so GlowZ listens to Fx.GlowZ. Binding also turns the still
  // unset variable into a vector.
  technique.BindTuningVariables(&tuning, "Fx.");
  EffectVariablePtr glow = technique.GetVariable("Glow");
  EXPECT_EQ(EffectVariable::TVVector, glow->m_Type);
  tuning.OnValueChanged("Fx.GlowZ", 2.5f);
  EXPECT_EQ(2.5f, glow->m_Vector.z);
  EXPECT_EQ(0.0f, glow->m_Vector.y);
  // Another type is left alone.
  technique.DeclareVariable("Flag", 0, "FlagX");
  // The type is set before binding, and a variable that already holds a DWORD is not turned into a
  // vector by the tuning value.
  technique.GetVariable("Flag")->SetDWORD(7);
  technique.BindTuningVariables(&tuning, "Fx.");
  tuning.OnValueChanged("Fx.FlagX", 1.0f);
  EXPECT_EQ(EffectVariable::TVDWORD, technique.GetVariable("Flag")->m_Type);
}

TEST_F(EffectPass, ApplyOnCachedStatesAllocatesNothing) {
  Technique technique;
  Pass pass;
  for (int stage = 0; stage < 2; ++stage) {
    pass.AddLocalTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pass.AddLocalSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    pass.AddLocalTexture(stage, technique.GetVariable("Map"));
    pass.AddLocalTransformationVariable(D3DTS_TEXTURE0 + stage, technique.GetVariable("Matrix"));
  }
  pass.AddLocalRenderState(D3DRS_LIGHTING, TRUE);
  // The first Apply may allocate while the states are new to the cache. The count is taken after
  // it, so the second one, with the same states, has to manage without any allocation.
  pass.Apply();
  const unsigned long long before = TestSupport::AllocationCount();
  pass.Apply();
  EXPECT_EQ(before, TestSupport::AllocationCount());
}

}  // namespace
