#include <gtest/gtest.h>

#include "MeshTestSupport.h"
#include "ObjectText.h"

namespace {

class ObjectText : public MeshDeviceTest {};

TEST_F(ObjectText, VertexFormatTexts) {
  Mesh* mesh = Make("Grid", {GridMesh(1, 1)})->m_Meshes[0];
  EXPECT_EQ("S: POSITION NORMAL TEXCOORD0(2) ", GetVertexFormatText(mesh));
  struct Case {
    DWORD fvf;
    const char* text;
  };
  const Case cases[] = {
      {0x4002, "S: POSITION_W "},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, "S: POSITION_RHW COLOR0 COLOR1 "},
      {D3DFVF_XYZB3 | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), "S: POSITION_B3 TEXCOORD0(2) TEXCOORD1(3) "},
      {D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), "S: TEXCOORD0(1) "},
  };
  for (const Case& c : cases) {
    mesh->m_FVF = c.fvf;
    EXPECT_EQ(c.text, GetVertexFormatText(mesh)) << c.fvf;
  }
}

TEST_F(ObjectText, ColoursAndMatrices) {
  EXPECT_EQ("1.00 0.50 0.25 0.00", FormatColour(1.0f, 0.5f, 0.25f, 0.0f));
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  LogMatrix(m);
  const std::string log = NewLog();
  EXPECT_NE(std::string::npos, log.find("1.000000 0.000000 0.000000 0.000000\n"));
  EXPECT_NE(std::string::npos, log.find("1.000000 2.000000 3.000000 1.000000\n"));
}

TEST_F(ObjectText, HierarchyAndAnimationTime) {
  Object root(Record("Root", {0})), child(Record("Child", {0})), leaf(Record("Leaf", {0}));
  root.m_Children = {&child};
  child.m_Children = {&leaf};
  root.DumpHierarchy("");
  const std::string log = NewLog();
  EXPECT_NE(std::string::npos, log.find("Root\n"));
  EXPECT_NE(std::string::npos, log.find("\tChild\n"));
  EXPECT_NE(std::string::npos, log.find("\t\tLeaf\n"));
  root.m_Children.clear();
  child.m_Children.clear();

  EXPECT_EQ(0.0f, root.GetAnimationTime());
  root.m_bRunning = true;
  root.m_fRangeStart = 0.5f;
  root.m_fRangeLength = 2.0f;
  root.m_AnimationTimer.SetTime(5.25f);
  EXPECT_NEAR(1750.0f, root.GetAnimationTime(), 0.01f);
}

}  // namespace
