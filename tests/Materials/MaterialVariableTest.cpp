/*
 * Tests the material helpers that work without a device: reading the diffuse mix mode from JSON
 * metadata, storing values in the variable table, binding those entries to technique variables,
 * and the global depth bias. The parser tests judge each input by return value, result and log
 * text. In the table tests, SetMaterialVariable stores a value and tells whether a rebuild is
 * needed, and UpdateVariableBindings later carries it into the technique.
 */
#include <gtest/gtest.h>

#include "Log.h"
#include "MaterialPass.h"

namespace {

// Text logged since the fixture started.
class MaterialsMixModeTest : public ::testing::Test {
 protected:
  void SetUp() override { logStart = MainLog->GetText().size(); }
  std::string NewLog() const { return MainLog->GetText().substr(logStart); }
  size_t logStart = 0;
};

struct MixCase {
  const char* metadata;
  int type;
  int index;
  const char* logged;  // expected fragment, or "" for no log line
};

// A readable mode survives a bad index: the string "2" and null are logged and give index 0, while
// ADD stays 3. Booleans count as 0 or 1, and fractions are cut towards zero, so -2.7 gives -2, not
// -3. An unknown mode string is logged, falls back to type 1 and still returns true.
TEST_F(MaterialsMixModeTest, ModesAndIndices) {
  const MixCase cases[] = {
      {R"({"diffuseMixMode": "MULTIPLY"})", 1, 0, ""},
      {R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": 3})", 2, 3, ""},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": true})", 3, 1, ""},
      {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": false})", 4, 0, ""},
      {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": 2.9})", 5, 2, ""},
      {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": -2.7})", 5, -2, ""},
      {R"({"diffuseMixMode": "screen"})", 1, 0, "Error: Unknown color mix mode: screen in material Roof.\n"},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": "2"})", 3, 0, "Error: "},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": null})", 3, 0, "Error: "},
  };
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.metadata);
    // Moves the start of the log window, so that lines from earlier rows cannot satisfy or spoil
    // this one.
    logStart = MainLog->GetText().size();
    DiffuseMixMode mode;
    // The odd start value shows that the index is written even when the metadata has none: the
    // MULTIPLY row must come back with 0.
    mode.index = 77;
    ASSERT_TRUE(ReadDiffuseMixMode(nlohmann::json::parse(c.metadata), "Roof", mode));
    EXPECT_EQ(c.type, mode.type);
    EXPECT_EQ(c.index, mode.index);
    if (*c.logged) {
      EXPECT_NE(std::string::npos, NewLog().find(c.logged));
      EXPECT_NE(std::string::npos, NewLog().find("Roof"));
    } else {
      EXPECT_EQ("", NewLog());
    }
  }
}

// Metadata without a mix mode is normal, even when it is null or an array, so the answer is false
// and nothing is logged.
TEST_F(MaterialsMixModeTest, NothingToApply) {
  const char* cases[] = {"null", R"({"other": 1})", R"([1, 2])"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    DiffuseMixMode mode;
    EXPECT_FALSE(ReadDiffuseMixMode(nlohmann::json::parse(text), "Roof", mode));
  }
  EXPECT_EQ("", NewLog());
}

// A mode of the wrong JSON type returns false, unlike an unknown mode string, which returns true
// with the fallback.
TEST_F(MaterialsMixModeTest, ModeNotAStringIsLoggedNotFatal) {
  for (const char* text : {R"({"diffuseMixMode": 5})", R"({"diffuseMixMode": {"a": 1}})"}) {
    SCOPED_TRACE(text);
    logStart = MainLog->GetText().size();
    DiffuseMixMode mode;
    EXPECT_FALSE(ReadDiffuseMixMode(nlohmann::json::parse(text), "Wall", mode));
    EXPECT_NE(std::string::npos, NewLog().find("Error: "));
    EXPECT_NE(std::string::npos, NewLog().find("Wall"));
  }
}

// The return value means that the effect has to be rebuilt, which takes both a changed value and
// an entry used by the meta text. Only such a change creates a binding, and its type is still
// undefined.
TEST(MaterialsVariableTest, OnlyMetaTextChangesRebuild) {
  MaterialVariableTable variables;
  // A new entry not used by the meta text never rebuilds and gets no binding.
  EXPECT_FALSE(SetMaterialVariable(variables, "MatDiffMixType", 5));
  EXPECT_EQ(5, variables["MatDiffMixType"].value);
  EXPECT_FALSE(variables["MatDiffMixType"].binding);

  variables["MatDiffMixType"].usedByMetaText = true;
  EXPECT_FALSE(SetMaterialVariable(variables, "MatDiffMixType", 5));  // same value
  EXPECT_FALSE(variables["MatDiffMixType"].binding);

  EXPECT_TRUE(SetMaterialVariable(variables, "MatDiffMixType", 2));
  ASSERT_TRUE(variables["MatDiffMixType"].binding);
  EXPECT_EQ(EffectVariable::TVUndefined, variables["MatDiffMixType"].binding->m_Type);

  // A later change keeps the binding it has.
  EffectVariablePtr binding = variables["MatDiffMixType"].binding;
  EXPECT_TRUE(SetMaterialVariable(variables, "MatDiffMixType", 0));
  EXPECT_EQ(binding, variables["MatDiffMixType"].binding);
  // Reading through operator[] would add missing names, so the size confirms that the whole test
  // used one entry.
  EXPECT_EQ(1u, variables.size());
}

TEST(MaterialsDepthBiasTest, DefaultThenSet) {
  EXPECT_FLOAT_EQ(0.001f, GetLightPassDepthBias());
  SetLightPassDepthBias(-0.00001f);
  EXPECT_FLOAT_EQ(-0.00001f, GetLightPassDepthBias());
  // Puts the global default back, because other tests and a repeated run of this one rely on it.
  SetLightPassDepthBias(0.001f);
}

}  // namespace

namespace {

TEST(MaterialsVariableTest, BindingsFollowTheTechnique) {
  MaterialVariableTable variables;
  SetMaterialVariable(variables, "MatDiffMixIndex", 2);
  SetMaterialVariable(variables, "MatDiffMixType", 5);

  UpdateVariableBindings(variables, nullptr);  // no technique: stays unbound
  EXPECT_FALSE(variables["MatDiffMixIndex"].binding);

  Technique technique;
  // GetVariable creates the variable on a fresh technique. It holds a vector before the binding
  // step, so the stored 5 must not overwrite it, while the untouched MatDiffMixIndex receives its
  // 2.
  technique.GetVariable("MatDiffMixType")->SetVector(D3DXVECTOR4(1, 2, 3, 4));  // another type keeps its value
  UpdateVariableBindings(variables, &technique);
  EXPECT_EQ(technique.GetVariable("MatDiffMixIndex"), variables["MatDiffMixIndex"].binding);
  EXPECT_EQ(2u, technique.GetVariable("MatDiffMixIndex")->m_dwValue);
  EXPECT_EQ(EffectVariable::TVVector, technique.GetVariable("MatDiffMixType")->m_Type);

  // The binding lasts: a later technique is not consulted, the value still reaches the first.
  Technique other;
  variables["MatDiffMixIndex"].value = 4;
  UpdateVariableBindings(variables, &other);
  EXPECT_EQ(4u, technique.GetVariable("MatDiffMixIndex")->m_dwValue);
  // HasVariable is used because GetVariable would create the entry whose absence is being checked.
  EXPECT_FALSE(other.HasVariable("MatDiffMixIndex"));
}

}  // namespace
