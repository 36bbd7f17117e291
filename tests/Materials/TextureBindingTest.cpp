/*
 * Checks how a TextureBinding finds a technique's variables by a name prefix and writes a map's
 * values into them. The fixture declares four variables, fills a map with two made-up texture
 * pointers and runs Init before each test. The tests then call Apply and read the technique's
 * variables back, so nothing is rendered and the pointers are never followed.
 */
#include <gtest/gtest.h>

#include "MaterialPass.h"
#include "TexMap.h"

namespace {

// Texture pointers the bindings only pass on.
IDirect3DBaseTexture9* FakeTexture(uintptr_t n) { return reinterpret_cast<IDirect3DBaseTexture9*>(n * 16); }

class MaterialPassesBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // DiffuseAddressV is not declared, which is what lets the Init test expect a null addressV.
    for (const char* name : {"Diffuse", "DiffuseTexCoordIndex", "DiffuseAddressU", "DiffuseTransformMatrix"})
      technique.DeclareVariable(name, 0);
    map.m_Textures = {FakeTexture(1), FakeTexture(2)};
    map.m_TexCoordIndex = 2;
    map.m_AddressU = D3DTADDRESS_CLAMP;
    binding.Init(technique, "Diffuse");
  }
  EffectVariablePtr Variable(const char* name) { return technique.GetVariable(name); }

  Technique technique;
  DiffuseMap map;
  TextureBinding binding;
};

TEST_F(MaterialPassesBindingTest, InitFindsDeclaredNamesOnly) {
  EXPECT_EQ(TextureBinding::kTexture | TextureBinding::kTexCoordIndex | TextureBinding::kTransformMatrix |
                TextureBinding::kAddressU,
            binding.flags);
  EXPECT_EQ(Variable("DiffuseAddressU").get(), binding.addressU);
  EXPECT_EQ(nullptr, binding.addressV);
  EXPECT_FALSE(technique.HasVariable("DiffuseAddressV"));  // not created by Init

  TextureBinding none;
  none.Init(technique, "Bump");
  EXPECT_EQ(0, none.flags);
}

TEST_F(MaterialPassesBindingTest, StaticMapBoundOnlyAfterChangeOrForce) {
  // With no change flagged and no force, Apply must write nothing, so the variable keeps its
  // undefined type.
  map.m_bChanged = 0;
  binding.Apply(map, false);
  EXPECT_EQ(EffectVariable::TVUndefined, Variable("Diffuse")->m_Type);

  binding.Apply(map, true);
  EXPECT_EQ(FakeTexture(1), Variable("Diffuse")->m_pTexture);
  EXPECT_EQ(2u, Variable("DiffuseTexCoordIndex")->m_dwValue);
  EXPECT_EQ(DWORD(D3DTADDRESS_CLAMP), Variable("DiffuseAddressU")->m_dwValue);
  EXPECT_EQ(EffectVariable::TVMatrix, Variable("DiffuseTransformMatrix")->m_Type);

  map.m_TexCoordIndex = 1;
  binding.Apply(map, false);
  EXPECT_EQ(2u, Variable("DiffuseTexCoordIndex")->m_dwValue);

  map.m_bChanged = 1;
  binding.Apply(map, false);
  EXPECT_EQ(1u, Variable("DiffuseTexCoordIndex")->m_dwValue);
  EXPECT_EQ(0, map.m_bChanged);  // read and cleared
}

TEST_F(MaterialPassesBindingTest, AnimatedMapBoundEveryTime) {
  // The static test has the same two textures; the fixed frame is what makes this map bind with
  // m_bChanged at 0.
  map.m_nFixedFrame = 1;
  map.m_bChanged = 0;
  binding.Apply(map, false);
  EXPECT_EQ(FakeTexture(2), Variable("Diffuse")->m_pTexture);
  map.m_nFixedFrame = 0;
  binding.Apply(map, false);
  EXPECT_EQ(FakeTexture(1), Variable("Diffuse")->m_pTexture);

  // An animated map without images counts as static.
  map.m_Textures.clear();
  // The 3 must not arrive: the variable keeps the 2 written by the earlier calls.
  map.m_TexCoordIndex = 3;
  binding.Apply(map, false);
  EXPECT_EQ(2u, Variable("DiffuseTexCoordIndex")->m_dwValue);
}

}  // namespace
