/*
 * These tests check the texts made for debugging and the inspector that picks objects with the
 * mouse and prints the selected one. Clicks go through a list of views, whose Pick results decide
 * the selection, and printing adds lines to the shared CDebugInfo instance. The tests replace the
 * inspector's list with their own objects, which live on the stack, so links between them are
 * undone before they go out of scope.
 */
#include <gtest/gtest.h>

#include <DebugInfo.h>
#include <Material.h>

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
  // Texture sets without a size of their own have two coordinates, so giving set 1 a size of three
  // leaves set 0 at (2). A format without a position simply has no position word.
  const Case cases[] = {
      {0x4002, "S: POSITION_W "},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, "S: POSITION_RHW COLOR0 COLOR1 "},
      {D3DFVF_XYZB3 | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), "S: POSITION_B3 TEXCOORD0(2) TEXCOORD1(3) "},
      {D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), "S: TEXCOORD0(1) "},
  };
  for (const Case& c : cases) {
    // Overwriting this one field is enough, as the text is built from the format code and not from
    // the vertex data.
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
  // The translation stands in the fourth row, as Direct3D matrices multiply row vectors.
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
  // One tab is added per level, so the grandchild gets two.
  EXPECT_NE(std::string::npos, log.find("\t\tLeaf\n"));
  // The children are local objects, so the links are cut before any of them is destroyed.
  root.m_Children.clear();
  child.m_Children.clear();

  EXPECT_EQ(0.0f, root.GetAnimationTime());
  root.m_bRunning = true;
  root.m_fRangeStart = 0.5f;
  root.m_fRangeLength = 2.0f;
  root.m_AnimationTimer.SetTime(5.25f);
  // The time wraps in the range length before the start is added: 5.25 mod 2 = 1.25, plus 0.5 is
  // 1.75 seconds, given as 1750 milliseconds. An object that isn't running reports 0, as checked
  // above.
  EXPECT_NEAR(1750.0f, root.GetAnimationTime(), 0.01f);
}

// A geometry object hit at a set distance (none when 0).
class PickedObject : public GeomObject {
 public:
  PickedObject(const std::string& name, float distance)
      : GeomObject(GeomRecord(name, {GridMesh(1, 1)}), nullptr), distance_(distance) {}
  bool Pick(unsigned, unsigned, float* distance) override {
    *distance = distance_;
    return distance_ != 0.0f;
  }
  float distance_;
};

class ObjectInspectorTest : public MeshDeviceTest {
 protected:
  // Destroying the shared instance keeps printed lines from showing up in the next test.
  void TearDown() override {
    CDebugInfo::Destroy();
    MeshDeviceTest::TearDown();
  }
  std::vector<CObjectInformation*> views_;
};

TEST_F(ObjectInspectorTest, ClicksCycleThroughHitsByDistance) {
  PickedObject a("A", 5), b("B", 2), c("C", 9), missed("Missed", 0), disabled("Disabled", 1);
  // At distance 1 this would be the nearest hit, so its absence from the results shows that
  // disabled objects are skipped.
  disabled.m_bInformationEnabled = false;
  ObjectInspector inspector;
  EXPECT_EQ(&GetInspectionList(), inspector.m_pViews);
  views_ = {&a, &b, &c, &missed, &disabled};
  inspector.m_pViews = &views_;

  std::vector<std::string> picked;
  // Clicks at one position step through the hits at 2, 5 and 9 and then wrap around, which gives
  // B, A, C, B.
  for (int i = 0; i < 4; ++i) {
    inspector.OnMouseEvent(0, 10, 20);
    picked.push_back(inspector.m_pSelected ? inspector.m_pSelected->Object::GetName() : "none");
  }
  EXPECT_EQ((std::vector<std::string>{"B", "A", "C", "B"}), picked);
  // Selecting sets the six low flag bits, and moving on to another object clears them on the
  // previous one.
  EXPECT_EQ(0x3Fu, b.m_DebugFlags);
  EXPECT_EQ(0u, c.m_DebugFlags);

  // A new position starts at the nearest hit again: the selected one, which deselects.
  inspector.OnMouseEvent(0, 11, 20);
  // The cycle restarts at B, which is already selected, and picking the selected object again
  // clears the selection. The next new position finds nothing selected and takes B.
  EXPECT_EQ(nullptr, inspector.m_pSelected);
  EXPECT_EQ(0u, b.m_DebugFlags);
  inspector.OnMouseEvent(0, 12, 20);
  EXPECT_EQ(&b, inspector.m_pSelected);

  // Visibility switches for the object and its geometry children.
  PickedObject child("Child", 0);
  b.AddChild(&child);
  inspector.OnMouseEvent(1, 0, 0);
  EXPECT_FALSE(b.m_bVisible);
  EXPECT_FALSE(child.m_bVisible);
  inspector.OnMouseEvent(1, 0, 0);
  EXPECT_TRUE(child.m_bVisible);
  // The child was declared after b and is destroyed first, so b must not keep a pointer to it.
  b.RemoveChild(&child);

  // No hit changes nothing.
  b.distance_ = a.distance_ = c.distance_ = 0;
  inspector.OnMouseEvent(0, 50, 50);
  EXPECT_EQ(&b, inspector.m_pSelected);
}

TEST_F(ObjectInspectorTest, PrintsTheSelectedObject) {
  ObjectInspector inspector;
  CDebugInfo* info = CDebugInfo::Instance();
  // With nothing selected no line is added.
  inspector.PrintSelectedObject();
  EXPECT_TRUE(info->m_Strings.empty());

  PickedObject sheet("Sheet", 3);
  // The offsets 3 and 4 give a distance of 5 from a camera left where it was created.
  sheet.m_World = Translation(3, 4, 0);
  sheet.m_Meshes[0]->m_pMaterial = nullptr;
  views_ = {&sheet};
  inspector.m_pViews = &views_;
  inspector.OnMouseEvent(0, 1, 1);
  Camera camera("Eye");
  inspector.SetCamera(&camera);
  // A null camera is ignored and the earlier one stays in use.
  inspector.SetCamera(nullptr);
  EXPECT_EQ(&camera, inspector.m_pCamera);
  inspector.PrintSelectedObject();
  const std::vector<std::string> plain(info->m_Strings.begin(), info->m_Strings.end());
  EXPECT_EQ((std::vector<std::string>{"Object: Sheet", "Position: 3.000000, 4.000000, 0.000000",
                                      "Animation time: 0.000000", "Distance from camera: 5.000000",
                                      "Visible: true", "Mesh 0: [faces: 2   vertices: 4",
                                      "   format: S: POSITION NORMAL TEXCOORD0(2) \n", "]"}),
            plain);

  Material material;
  material.m_Name = "Brick";
  material.m_Effect.RegisterMaps();
  // The present slots 0, 3 and 7 make up the maps part of the mesh line, DBDa.
  for (int slot : {0, 3, 7}) material.m_Effect.m_Slots[slot].present = true;
  material.m_Effect.m_Name = "Wall";
  material.m_Material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  material.m_Material.Ambient = D3DCOLORVALUE{0.5f, 0, 0, 1};
  material.m_Material.Specular = D3DCOLORVALUE{0, 0, 0, 0};
  material.m_Metadata = nlohmann::json{{"k", 1}};
  sheet.m_Meshes[0]->m_pMaterial = &material;
  info->m_Strings.clear();
  inspector.PrintSelectedObject();
  // The material is destroyed before the sheet, so the mesh must let go of it first.
  sheet.m_Meshes[0]->m_pMaterial = nullptr;
  const std::vector<std::string> lines(info->m_Strings.begin(), info->m_Strings.end());
  // Five object lines come first, so the mesh starts at index 5. With metadata present the closing
  // bracket ends that line instead of standing alone.
  ASSERT_EQ(10u, lines.size());
  EXPECT_EQ("Mesh 0: [faces: 2   vertices: 4   material: Brick   maps: DBDa", lines[5]);
  EXPECT_EQ("   effect: Wall", lines[6]);
  EXPECT_EQ("   material props: (D 1.00 1.00 1.00 1.00, A 0.50 0.00 0.00 1.00, S 0.00 0.00 0.00 0.00)", lines[8]);
  EXPECT_EQ("   metadata: {\"k\":1}]", lines[9]);
}

}  // namespace
