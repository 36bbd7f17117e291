/*
 * Checks how device state is turned into values for effect variables, and how variable names are
 * bound to kinds of value. The fixture sets known transforms through the state manager; tests add
 * further states, fill a variable by kind and compare it with a value worked out by hand. The name
 * binding test needs no device.
 */
#include "MaterialPass.h"
#include "MaterialTestSupport.h"

namespace {

class MaterialPassesObjectVariableTest : public EffectDeviceTest {
 protected:
  void SetUp() override {
    EffectDeviceTest::SetUp();
    D3DXMATRIX world, view, projection;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    D3DXMatrixScaling(&view, 2, 2, 2);
    D3DXMatrixIdentity(&projection);
    manager->SetTransform(D3DTS_WORLD, &world);
    manager->SetTransform(D3DTS_VIEW, &view);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
  }
  void TearDown() override {
    // TypeRuleAndMaterialEffectKinds creates the shared cube map, which would otherwise stay for
    // later tests.
    ReleaseNormalizationCubeMap();
    EffectDeviceTest::TearDown();
  }
  D3DXVECTOR4 Vector(ObjectVariableKind kind) {
    // A fresh variable has no type yet, so the call is free to set one. The EXPECTs do not stop
    // the test, so after a failure the caller still gets whatever the variable holds.
    EffectVariable variable;
    EXPECT_TRUE(SetDeviceObjectVariable(variable, kind));
    EXPECT_EQ(EffectVariable::TVVector, variable.m_Type);
    return variable.m_Vector;
  }
  D3DXMATRIX Matrix(ObjectVariableKind kind) {
    EffectVariable variable;
    EXPECT_TRUE(SetDeviceObjectVariable(variable, kind));
    EXPECT_EQ(EffectVariable::TVMatrix, variable.m_Type);
    return variable.m_Matrix;
  }
};

void ExpectVector(const D3DXVECTOR4& expected, const D3DXVECTOR4& actual) {
  EXPECT_FLOAT_EQ(expected.x, actual.x);
  EXPECT_FLOAT_EQ(expected.y, actual.y);
  EXPECT_FLOAT_EQ(expected.z, actual.z);
  EXPECT_FLOAT_EQ(expected.w, actual.w);
}

TEST_F(MaterialPassesObjectVariableTest, MatricesTransposedExceptInverseTransposeKinds) {
  // World translates by (1, 2, 3); view scales by 2. Translation sits in row 3 unless transposed.
  struct Case {
    ObjectVariableKind kind;
    int row, column;
    float value;
  };
  // World times view moves by (2, 4, 6), since the view scale also applies to the translation,
  // hence the 4 and 6. Its inverse halves first and then moves by (-1, -2, -3), hence the -3. The
  // inverse transpose kinds come out as the plain inverse because transposing them once more
  // cancels out.
  const Case cases[] = {
      {OVWorldMatrix, 0, 3, 1},
      {OVWorldMatrix, 3, 0, 0},
      {OVInverseWorldMatrix, 0, 3, -1},
      {OVInverseTransposeWorldMatrix, 3, 0, -1},  // plain inverse
      {OVInverseTransposeWorldMatrix, 0, 3, 0},
      {OVWorldViewMatrix, 1, 3, 4},
      {OVWorldViewProjectionMatrix, 2, 3, 6},
      {OVInverseTransposeWorldViewMatrix, 3, 2, -3},
      {OVInverseTransposeViewMatrix, 0, 0, 0.5f},
      {OVViewMatrix, 1, 1, 2},
      {OVViewProjectionMatrix, 2, 2, 2},
      {OVProjectionMatrix, 3, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " m[" << c.row << "][" << c.column << "]");
    EXPECT_FLOAT_EQ(c.value, Matrix(c.kind).m[c.row][c.column]);
  }
}

TEST_F(MaterialPassesObjectVariableTest, FogAmbientAndDepthBiasFromCachedStates) {
  manager->SetRenderState(D3DRS_FOGSTART, FloatBits(10));
  manager->SetRenderState(D3DRS_FOGEND, FloatBits(50));
  manager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(0.5f));
  manager->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  manager->SetRenderState(D3DRS_FOGCOLOR, 0x40FF0033);
  manager->SetRenderState(D3DRS_AMBIENT, 0x80336699);
  manager->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(0.25f));

  ExpectVector(D3DXVECTOR4(1 / 40.0f, 50, 0, 0), Vector(OVFogLinearParameters));
  // D3DFOG_LINEAR is 3; then come the density, 1 / (50 - 10) and the fog end.
  ExpectVector(D3DXVECTOR4(3, 0.5f, 1 / 40.0f, 50), Vector(OVFogParams));
  ExpectVector(D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0.5f), Vector(OVFogDensity));
  // The colour is packed as ARGB but comes out as r, g, b, a: 0x40FF0033 has red 255, green 0,
  // blue 51 / 255 = 0.2 and alpha 64.
  ExpectVector(D3DXVECTOR4(1, 0, 0.2f, 64 / 255.0f), Vector(OVFogColor));
  ExpectVector(D3DXVECTOR4(0.2f, 0.4f, 0.6f, 128 / 255.0f), Vector(OVAmbientColor));
  ExpectVector(D3DXVECTOR4(0.25f, 0, 0, 0), Vector(OVDepthBias));

  EffectVariable ambient;
  EXPECT_TRUE(SetDeviceObjectVariable(ambient, OVAmbient));
  EXPECT_EQ(0x80336699u, ambient.m_dwValue);
}

TEST_F(MaterialPassesObjectVariableTest, ClipPlaneAndDeviceMaterial) {
  // (0, 0, 0, 1) gives 1 for a point with w = 1, so it clips nothing. It stays the result until
  // bit 0 of the enable state is set, even with a plane on the device.
  ExpectVector(D3DXVECTOR4(0, 0, 0, 1), Vector(OVClipPlane));
  const float plane[4] = {0, 1, 0, -2};
  ASSERT_EQ(D3D_OK, device->SetClipPlane(0, plane));
  ExpectVector(D3DXVECTOR4(0, 0, 0, 1), Vector(OVClipPlane));  // clip planes off
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  ExpectVector(D3DXVECTOR4(0, 1, 0, -2), Vector(OVClipPlane));

  D3DMATERIAL9 material = {};
  material.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
  ASSERT_EQ(D3D_OK, device->SetMaterial(&material));
  ExpectVector(D3DXVECTOR4(0.1f, 0.2f, 0.3f, 0.4f), Vector(OVMaterialDiffuse));
}

TEST_F(MaterialPassesObjectVariableTest, TypeRuleAndMaterialEffectKinds) {
  EffectVariable typed;
  typed.SetDWORD(7);
  // The variable is already a DWORD, so the vector kind reports success without touching it.
  EXPECT_TRUE(SetDeviceObjectVariable(typed, OVAmbientColor));
  EXPECT_EQ(EffectVariable::TVDWORD, typed.m_Type);
  EXPECT_EQ(7u, typed.m_dwValue);

  for (ObjectVariableKind kind : {OVEyePosition, OVTextureFactor, OVLightPosition, OVTime, OVEnvironmentType}) {
    EffectVariable variable;
    EXPECT_FALSE(SetDeviceObjectVariable(variable, kind)) << kind;
    EXPECT_EQ(EffectVariable::TVUndefined, variable.m_Type);
  }

  EffectVariable cube;
  EXPECT_TRUE(SetDeviceObjectVariable(cube, OVNormalizationCubeMap));
  EXPECT_EQ(GetNormalizationCubeMap(), cube.m_pTexture);
  EXPECT_NE(nullptr, cube.m_pTexture);
}

TEST(MaterialPassesObjectKindsTest, BindsDeclaredNamesInNameOrder) {
  const ObjectVariableKindTable& kinds = GetObjectVariableKinds();
  EXPECT_EQ(33u, kinds.size());
  for (const auto& entry : kinds) EXPECT_NE(19, entry.second);

  Technique technique;
  // Declared out of order; the list comes back sorted by name, without Unrelated. Its entries
  // point at the technique's own variables, so the technique must outlive the list.
  for (const char* name : {"WorldMatrix", "AmbientColor", "Unrelated", "ClipPlane"}) technique.DeclareVariable(name, 0);
  ObjectVariableList list;
  BindObjectVariables(technique, list);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(OVAmbientColor, list[0].second);
  EXPECT_EQ(OVClipPlane, list[1].second);
  EXPECT_EQ(OVWorldMatrix, list[2].second);
  EXPECT_EQ(technique.GetVariable("ClipPlane").get(), list[1].first);
}

}  // namespace
