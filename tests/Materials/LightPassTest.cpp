/*
 * Checks how per-light passes map to enabled light slots, which effect variables a pass receives
 * and which depth states it sets. The tests write light slots and the enabled count straight into
 * the state manager, then compare the results of the pass functions with worked values.
 */
#include "MaterialPass.h"
#include "MaterialTestSupport.h"

namespace {

class MaterialPassesLightTest : public EffectDeviceTest {
 protected:
  // The flag and the count have to agree, and every entry adds to the count, so a slot must not be
  // listed twice.
  void Enable(std::initializer_list<int> slots) {
    for (int slot : slots) {
      manager->m_Lights[slot].enabled = TRUE;
      ++manager->m_nEnabledLights;
    }
  }
};

TEST_F(MaterialPassesLightTest, PassesWalkEnabledSlots) {
  Enable({1, 4, 6});
  // 1 ambient pass plus 3 lights times 2 technique passes makes 7.
  EXPECT_EQ(7u, GetPerLightPassCount(2, 1));
  struct Case {
    int pass;
    unsigned ambient, technique;
    int slot;
  };
  // After the ambient passes, (pass - ambient) / technique picks the enabled light: pass 5 gives
  // (5 - 1) / 2 = 2, the third one, slot 6. Pass 7 gives 3, past the last, so -1.
  const Case cases[] = {
      {0, 1, 2, 1}, {1, 1, 2, 1}, {2, 1, 2, 1}, {3, 1, 2, 4}, {4, 1, 2, 4}, {5, 1, 2, 6}, {6, 1, 2, 6},
      {7, 1, 2, -1},
      {0, 0, 1, 1}, {2, 0, 1, 6},
      {0, 0, 0, 1}, {3, 1, 0, 1},  // no technique pass: the first enabled slot, no division
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pass " << c.pass << " A " << c.ambient << " N " << c.technique);
    EXPECT_EQ(c.slot, GetPassLight(c.pass, c.ambient, c.technique));
  }
}

TEST_F(MaterialPassesLightTest, NoEnabledLight) {
  EXPECT_EQ(1u, GetPerLightPassCount(2, 1));
  EXPECT_EQ(-1, GetPassLight(0, 0, 2));
  EXPECT_EQ(-1, GetPassLight(0, 0, 0));
}

TEST_F(MaterialPassesLightTest, LightPassVariablesFromSlotAndDeviceMaterial) {
  D3DLIGHT9& light = manager->m_Lights[2].light;
  light.Position = {1, 2, 3};
  light.Diffuse = {0.5f, 1, 1, 1};
  light.Ambient = {1, 0.5f, 1, 1};
  light.Specular = {1, 1, 0.5f, 1};
  light.Attenuation0 = 1;
  light.Attenuation1 = 0.5f;
  light.Attenuation2 = 0.25f;
  D3DMATERIAL9 material = {};
  material.Diffuse = material.Ambient = material.Specular = {0.2f, 0.4f, 0.6f, 0.8f};
  ASSERT_EQ(D3D_OK, device->SetMaterial(&material));

  EffectVariable storage[kLightVariableCount];
  EffectVariable* variables[kLightVariableCount];
  for (int i = 0; i < kLightVariableCount; ++i) variables[i] = &storage[i];
  SetLightPassVariables(variables, 2);

  // Each colour is the light's times the material's, channel by channel: diffuse red 0.5 * 0.2 =
  // 0.1, ambient green 0.5 * 0.4 = 0.2, specular blue 0.5 * 0.6 = 0.3.
  const D3DXVECTOR4 expected[] = {
      {1, 2, 3, 0}, {0.1f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.2f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.3f, 0.8f},
      {1, 0.5f, 0.25f, 0.08f}, {1, 0.5f, 0.25f, 0},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kLightVariableNames[i]);
    EXPECT_EQ(EffectVariable::TVVector, storage[i].m_Type);
    EXPECT_FLOAT_EQ(expected[i].x, storage[i].m_Vector.x);
    EXPECT_FLOAT_EQ(expected[i].y, storage[i].m_Vector.y);
    EXPECT_FLOAT_EQ(expected[i].z, storage[i].m_Vector.z);
    EXPECT_FLOAT_EQ(expected[i].w, storage[i].m_Vector.w);
  }
  EXPECT_EQ(EffectVariable::TVUndefined, storage[6].m_Type);  // LightRange
  EXPECT_EQ(EffectVariable::TVUndefined, storage[7].m_Type);  // ShaderLightParameters
}

TEST_F(MaterialPassesLightTest, DepthStatesPerPass) {
  // Direct3D takes the bias as the bit pattern of a float in a DWORD, not as a converted number,
  // which would be 0.
  const DWORD bits = FloatBits(0.001f);
  SetLightPassDepthStates(0);
  EXPECT_EQ(DWORD(TRUE), manager->GetRenderState(D3DRS_ZWRITEENABLE));
  EXPECT_EQ(0u, manager->GetRenderState(D3DRS_DEPTHBIAS));
  SetLightPassDepthStates(3);
  EXPECT_EQ(DWORD(FALSE), manager->GetRenderState(D3DRS_ZWRITEENABLE));
  EXPECT_EQ(bits, manager->GetRenderState(D3DRS_DEPTHBIAS));
  DWORD deviceValue = 0;
  ASSERT_EQ(D3D_OK, device->GetRenderState(D3DRS_DEPTHBIAS, &deviceValue));
  EXPECT_EQ(bits, deviceValue);
}

}  // namespace
