/*
 * Exercises how effects choose a technique, print their values, take tuning values and read their
 * names. A validation rule installed on the test device plays the part of the driver's verdict, so
 * a test can decide which technique is refused. Many checks compare the text added to MainLog
 * since logStart, and tests that log during preparation move logStart forward first. The rule is
 * not part of the fixture object, so it has to be removed after each test.
 */
#include <platform/d3d9_validate_testing.h>

#include <Engine/EffectDescriptionReader.h>

#include "../Materials/MaterialTestSupport.h"
#include "EffectExtras.h"
#include "TuningControl.h"

namespace {

// The order matters: a material starts with the first technique of its effect, and the tests then
// switch to the second.
const char kTwoTechniques[] =
    "<Technique><Name>First</Name><Pass/></Technique><Technique><Name>Second</Name><Pass/></Technique>";

class EffectExtras : public MaterialTest {
 protected:
  void TearDown() override {
    // A rule left in place would go on judging the techniques of later tests.
    Platform::D3D9Testing::SetValidateRule(nullptr);
    MaterialTest::TearDown();
  }
  // A technique of one pass that sets the fill mode.
  static ::Technique FillModeTechnique(const std::string& name, DWORD mode) {
    ::Technique technique;
    technique.m_Name = name;
    technique.m_Passes.emplace_back();
    // The fill mode can be read back from the device, which lets a validation rule tell which
    // technique is being tried.
    technique.m_Passes.back().AddLocalRenderState(D3DRS_FILLMODE, mode);
    return technique;
  }
  // Asks the device itself. The state manager answers from its own side, so a test that compares
  // both can notice when they disagree.
  DWORD DeviceFillMode() {
    DWORD value = 0;
    device->GetRenderState(D3DRS_FILLMODE, &value);
    return value;
  }
};

TEST_F(EffectExtras, FirstTechniqueWithoutPassesIsTakenWithoutTheDevice) {
  Effect effect;
  effect.m_Techniques.resize(2);
  effect.m_Techniques[0].m_Name = "Empty";
  // Comes second and has a pass, to show that the search does not skip the empty technique for one
  // with something to draw.
  effect.m_Techniques[1] = FillModeTechnique("Wire", D3DFILL_WIREFRAME);
  Platform::D3D9Testing::ResetValidateDeviceCalls();
  // Comparing addresses shows that the result refers to the effect's own element and is not a
  // copy.
  EXPECT_EQ(&effect.m_Techniques[0], &effect.FindValidTechnique());
  EXPECT_EQ(0u, Platform::D3D9Testing::ValidateDeviceCalls());
}

TEST_F(EffectExtras, ValidTechniqueByTheDevice) {
  Effect effect;
  effect.m_Name = "Fills";
  effect.m_Techniques = {FillModeTechnique("Wire", D3DFILL_WIREFRAME), FillModeTechnique("Point", D3DFILL_POINT)};
  // Refuses wireframe and accepts the rest, so "Wire" is tried and dropped and "Point" is
  // returned. This works only if the states of a technique are on the device when it is validated.
  Platform::D3D9Testing::SetValidateRule([](IDirect3DDevice9* d) {
    DWORD mode = 0;
    d->GetRenderState(D3DRS_FILLMODE, &mode);
    return mode == D3DFILL_WIREFRAME ? D3DERR_UNSUPPORTEDCOLOROPERATION : D3D_OK;
  });
  EXPECT_EQ("Point", effect.FindValidTechnique().GetName());
  // Solid is Direct3D's default fill mode. Reading it here shows that the states set for the trial
  // were undone.
  EXPECT_EQ(static_cast<DWORD>(D3DFILL_SOLID), DeviceFillMode());

  // Both refused: one line, the empty technique, the states as before.
  Platform::D3D9Testing::SetValidateRule([](IDirect3DDevice9*) { return D3DERR_UNSUPPORTEDCOLOROPERATION; });
  // Noted before the search, so that the check at the end catches a push without its matching pop
  // on the path where no technique is accepted.
  const int level = manager->GetPushLevel();
  ::Technique& empty = effect.FindValidTechnique();
  // Failure comes back as an empty technique, not as null, so a caller has to look at the passes
  // to notice it.
  EXPECT_TRUE(empty.m_Passes.empty());
  EXPECT_EQ("", empty.GetName());
  const std::string log = NewLines();
  EXPECT_EQ("Error: Can't find valid technique in effect Fills\n", log);
  EXPECT_EQ(static_cast<DWORD>(D3DFILL_SOLID), DeviceFillMode());
  EXPECT_EQ(static_cast<DWORD>(D3DFILL_SOLID), manager->GetRenderState(D3DRS_FILLMODE));
  EXPECT_EQ(level, manager->GetPushLevel());
}

TEST_F(EffectExtras, SetTechniqueByName) {
  fixtures.Add("Two.xml", FixtureEffect("Fixture.Two", {}, kTwoTechniques));
  Material unchosen;
  // Without an effect there is no technique to choose, and the call simply returns false.
  EXPECT_FALSE(unchosen.SetTechnique("Second"));

  Material material;
  material.SetEffectNameTemplate("Fixture.Two");
  ASSERT_NE(nullptr, material.GetTechnique());
  EXPECT_EQ("First", material.m_Effect.m_pTechnique->GetName());
  ::Technique* first = material.m_Effect.m_pTechnique;
  // False means that nothing changed: the technique was already the current one, or, as in the
  // next line, no technique has exactly that name. Case counts.
  EXPECT_FALSE(material.SetTechnique("First"));
  EXPECT_FALSE(material.SetTechnique("second"));
  EXPECT_EQ(first, material.m_Effect.m_pTechnique);
  EXPECT_TRUE(material.SetTechnique("Second"));
  EXPECT_EQ("Second", material.m_Effect.m_pTechnique->GetName());
}

TEST_F(EffectExtras, PrintInfoListsMapsByName) {
  // The maps are given as Diffuse, Bump and printed as Bump, Diffuse, so the output follows the
  // names and not the order of adding.
  Material& material = Make(*AddMaterial("Brick", {"Diffuse", "Bump"}));
  Material plain;
  // Leaves out whatever was logged while the materials were made.
  logStart = MainLog->GetText().size();
  material.PrintInfo();
  plain.PrintInfo();
  EXPECT_EQ("Material: Brick\nMaps: Bump, Diffuse\nMaterial: \nMaps: \n", NewLines());
}

TEST_F(EffectExtras, PrintTextsPerType) {
  D3DXMATRIX matrix;
  D3DXMatrixIdentity(&matrix);
  // The third vector lies past the count of 2 passed below, so no 9 may appear in the printed
  // text.
  const D3DXVECTOR4 vectors[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
  EffectVariable undefined, dword, vector, matrixVariable, texture, vectorArray, bad;
  // The value is stored unsigned but printed signed: -3 is held as 0xFFFFFFFD and comes out as -3
  // again.
  dword.SetDWORD(static_cast<DWORD>(-3));
  vector.SetVector(D3DXVECTOR4(1, 2, 3, 4));
  matrixVariable.SetMatrix(matrix);
  texture.SetTexture(nullptr);
  vectorArray.m_nCapacity = 2;
  vectorArray.SetVectorArray(vectors, 2);
  // 7: no type has it, and it lies within the enumeration's values.
  bad.m_Type = static_cast<EffectVariable::Type>(7);
  const struct {
    const EffectVariable* variable;
    const char* text;
  } cases[] = {
      {&undefined, "TVUndefined:?;"},
      {&dword, "TVDWORD:-3"},
      {&vector, "TVVector:(1.000000, 2.000000, 3.000000, 4.000000)"},
      {&matrixVariable,
       "TVMatrix:(1.000000, 0.000000, 0.000000, 0.000000\n"
       "          0.000000, 1.000000, 0.000000, 0.000000\n"
       "          0.000000, 0.000000, 1.000000, 0.000000\n"
       "          0.000000, 0.000000, 0.000000, 1.000000)"},
      {&texture, "TVTexture:(-----)"},
      {&vectorArray,
       "TVVectorArray[0]:(1.000000, 2.000000, 3.000000, 4.000000)"
       "TVVectorArray[1]:(5.000000, 6.000000, 7.000000, 8.000000)"},
      {&bad, "Error in EffectVariable.h, line 86\n"},
  };
  for (const auto& c : cases) {
    // Restarts the log for each case, so every text is compared on its own.
    logStart = MainLog->GetText().size();
    c.variable->Print();
    EXPECT_EQ(c.text, NewLines());
  }
}

TEST_F(EffectExtras, MatrixArrayLimitedToItsCapacity) {
  std::vector<D3DXMATRIX> matrices(70);
  EffectVariable variable("Bones", "Skin");
  variable.m_nCapacity = 60;
  variable.SetMatrixArray(matrices.data(), 70);
  // The brackets name the effect first and then the variable, the reverse of the constructor's
  // order.
  EXPECT_EQ("Error: constant float4x4 matrix array too big (70 > 60) [Skin: Bones]\n", NewLines());
  EXPECT_EQ(60u, variable.m_nMatrixCount);
  // The variable keeps the caller's pointer and makes no copy, so the array has to live as long as
  // the variable uses it. Just the count is cut, from 70 to 60.
  EXPECT_EQ(matrices.data(), variable.m_pMatrixArray);
  variable.SetEffectName("Other");
  EXPECT_EQ("Other", variable.m_EffectName);
  EXPECT_EQ("Bones", variable.GetName());
}

TEST_F(EffectExtras, TuningValuesAppliedOnce) {
  ::Technique technique;
  // The names belong to the components in order: x is Shine, y has none and z is Gloss.
  technique.DeclareVariable("Specular", 0, "Shine", "", "Gloss");
  TuningControl tuning;
  *tuning.Get("Mat.Gloss", 0.5f) = 0.5f;
  technique.GetVariable("Specular")->SetVector(D3DXVECTOR4(9, 9, 9, 9));
  technique.ApplyTuningValues(&tuning, "Mat.");
  ASSERT_TRUE(tuning.Exists("Mat.Shine"));
  TuningControl::CLeaf* shine = tuning.FindOrCreateLeaf("Mat.Shine");
  EXPECT_FALSE(shine->IsUnbound());
  const D3DXVECTOR4 applied = technique.GetVariable("Specular")->m_Vector;
  // Starting from (9, 9, 9, 9), x takes the 0 of the newly created Mat.Shine, y has no name and
  // keeps 9, z takes 0.5 from Mat.Gloss, and w keeps 9.
  EXPECT_EQ(D3DXVECTOR4(0, 9, 0.5f, 9), applied);
  tuning.OnValueChanged("Mat.Shine", 3.0f);
  // Values are copied when they are applied. Changing the leaf to 3 afterwards does not reach the
  // vector.
  EXPECT_EQ(0.0f, technique.GetVariable("Specular")->m_Vector.x);
}

TEST_F(EffectExtras, ReadNameFromTheFirstElement) {
  EffectDescriptionReader reader;
  Effect effect;
  // Left over from an earlier read. ReadName has to empty the list, or old messages would look
  // like its own.
  reader.m_Messages.push_back("old");
  EXPECT_TRUE(reader.ReadName("<Name>Water</Name>", &effect));
  EXPECT_EQ("Water", effect.m_Name);
  EXPECT_TRUE(reader.m_Messages.empty());
  // An empty element is a valid name and replaces "Water" with an empty text.
  EXPECT_TRUE(reader.ReadName("<Name/>", &effect));
  EXPECT_EQ("", effect.m_Name);
}

TEST_F(EffectExtras, MetaEffectAlreadyRunAndCompiledIsLeftAlone) {
  Effect effect;
  effect.m_bMeta = true;
  // With all three marks set, the meta text has been run and the effect compiled, so the call must
  // keep the existing technique.
  effect.m_MetaText.m_bUpdated = true;
  effect.m_bCompiled = true;
  effect.m_Techniques.resize(1);
  MakeMetaEffectWithoutStaticVariables(&effect, nullptr);
  EXPECT_EQ(1u, effect.m_Techniques.size());
  // A null effect is accepted and ignored. The plain effect below is not a meta effect and is left
  // alone as well.
  MakeMetaEffectWithoutStaticVariables(nullptr, nullptr);
  Effect plain;
  plain.m_Techniques.resize(1);
  MakeMetaEffectWithoutStaticVariables(&plain, nullptr);
  EXPECT_EQ(1u, plain.m_Techniques.size());
  EXPECT_EQ("", NewLines());
}

}  // namespace
