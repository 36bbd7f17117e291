#include <platform/paths.h>
#include <platform/testing.h>

#include <memory>
#include <string>

#include "../Graphics/FontTestSupport.h"
#include "DebugInfo.h"
#include "SimpleMesh.h"
#include "TestSupport.h"
#include "Timer.h"

using namespace FontTest;

namespace {

const D3DXCOLOR kRed(1, 0, 0, 1);
const D3DXCOLOR kGreen(0, 1, 0, 1);

TEST(OverlayShapes, LineCountsOfTheWireShapes) {
  struct Case {
    const char* name;
    void (*add)(CDebugInfo&);
    size_t lines;
  };
  const Case cases[] = {
      {"grid 4 x 2", [](CDebugInfo& i) { i.AddGrid(D3DXVECTOR3(0, 0, 1), 4, 2, 4, 2, kRed); }, 8},
      {"grid without rows", [](CDebugInfo& i) { i.AddGrid(D3DXVECTOR3(0, 0, 1), 4, 2, 4, 0, kRed); }, 0},
      {"cylinder with spokes",
       [](CDebugInfo& i) { i.AddCylinder(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 2, 1, true, true, kRed, 0); },
       400},
      {"cylinder without spokes",
       [](CDebugInfo& i) { i.AddCylinder(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), 2, 1, false, false, kRed, 0); },
       240},
      {"box", [](CDebugInfo& i) { i.AddBox(D3DXVECTOR3(0, 0, 0), 1, 2, 3, kRed); }, 12},
      {"cone", [](CDebugInfo& i) { i.AddCone(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 2, 1, kRed); }, 41},
  };
  for (const Case& c : cases) {
    CDebugInfo info;
    c.add(info);
    EXPECT_EQ(2 * c.lines, info.m_LineVertices.size()) << c.name;
  }
  DeviceStateManager::Destroy();
}

TEST(OverlayShapes, GridAndBoxCorners) {
  CDebugInfo info;
  info.AddGrid(D3DXVECTOR3(1, 2, 3), 4, 2, 4, 2, kRed);
  // The first line parallel to y at the left edge, the last parallel to x at the top.
  const auto& v = info.m_LineVertices;
  EXPECT_EQ(D3DXVECTOR3(-1, 1, 3), v[0].position);
  EXPECT_EQ(D3DXVECTOR3(-1, 3, 3), v[1].position);
  EXPECT_EQ(D3DXVECTOR3(-1, 3, 3), v[14].position);
  EXPECT_EQ(D3DXVECTOR3(3, 3, 3), v[15].position);

  info.Clear();
  D3DXMATRIX turn;
  D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
  turn._41 = 100;  // the translation is not used
  info.AddOrientedBox(D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(2, 4, 6), turn, kRed);
  ASSERT_EQ(24u, v.size());
  // Corner (-1, -2, -3) turned a quarter about z is (2, -1, -3).
  EXPECT_NEAR(12.0f, v[0].position.x, 1e-5f);
  EXPECT_NEAR(-1.0f, v[0].position.y, 1e-5f);
  EXPECT_NEAR(-3.0f, v[0].position.z, 1e-5f);
  DeviceStateManager::Destroy();
}

TEST(OverlayShapes, PrintfKeepsAtMost2046Characters) {
  CDebugInfo info;
  info.Printf("%s %d", "x", 5);
  const std::string long_text(3000, 'a');
  info.Printf("%s", long_text.c_str());
  ASSERT_EQ(2u, info.m_Strings.size());
  EXPECT_EQ("x 5", info.m_Strings.front());
  EXPECT_EQ(2046u, info.m_Strings.back().size());
  DeviceStateManager::Destroy();
}

class OverlayPass : public TextDeviceFixture {
 protected:
  void SetUp() override {
    TextDeviceFixture::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetSpeed(0.5f);
    program_ = TestSupport::MakeScratchFolder("overlayprogram");
    Platform::SetProgramFolder(Platform::WindowsPath(program_));
    TestSupport::WriteFile(program_ + "/SmallFont.fnt", SmallFont().Bytes());
    CreateTextDevice(32, 32);
    info_.reset(new CDebugInfo);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_VIEW, D3DTS_PROJECTION})
      DeviceStateManager::Instance()->SetTransform(t, &identity);
  }
  void TearDown() override {
    info_.reset();
    Platform::SetProgramFolder("");
    GetGlobalTimer()->SetSpeed(0.01f);
    TextDeviceFixture::TearDown();
  }
  DWORD Pixel(int x, int y) { return ReadBackBuffer()[y * 32 + x] & 0xffffff; }

  std::string program_;
  std::unique_ptr<CDebugInfo> info_;
};

TEST_F(OverlayPass, SimpleMeshGrowsByAFifth) {
  SimpleMesh mesh(D3DFVF_XYZ | D3DFVF_DIFFUSE, sizeof(DebugVertex), D3DPT_LINELIST);
  mesh.Draw();
  EXPECT_EQ(0u, mesh.GetVertexCapacity());
  for (int i = 0; i < 10; ++i) mesh.AddIndex(mesh.AddVertex(MakeDebugVertex(D3DXVECTOR3(0, 0, 0.5f), kRed)));
  mesh.Draw();
  EXPECT_EQ(12u, mesh.GetVertexCapacity());
  EXPECT_EQ(12u, mesh.GetIndexCapacity());
  for (int i = 0; i < 3; ++i) mesh.AddIndex(mesh.AddVertex(MakeDebugVertex(D3DXVECTOR3(0, 0, 0.5f), kRed)));
  mesh.Draw();
  EXPECT_EQ(15u, mesh.GetVertexCapacity());
  mesh.Clear();
  EXPECT_EQ(0u, mesh.GetVertexCount());
  EXPECT_EQ(15u, mesh.GetVertexCapacity());
}

TEST_F(OverlayPass, DrawsLinesWithDepthTestAndTrianglesInTheirColour) {
  // A green triangle over the left half, a red line across, partly behind the
  // triangle's depth (z 0.2 in front, the line at 0.8).
  info_->AddTriangle(D3DXVECTOR3(-1, -1, 0.2f), D3DXVECTOR3(-1, 1, 0.2f), D3DXVECTOR3(0, 1, 0.2f), kGreen);
  info_->AddTriangle(D3DXVECTOR3(-1, -1, 0.2f), D3DXVECTOR3(0, 1, 0.2f), D3DXVECTOR3(0, -1, 0.2f), kGreen);
  info_->AddLine(D3DXVECTOR3(-1, 0.01f, 0.8f), D3DXVECTOR3(1, 0.01f, 0.8f), kRed);
  DeviceStateManager* states = DeviceStateManager::Instance();
  std::vector<DWORD> before(states->m_RenderStates, states->m_RenderStates + DeviceStateManager::kRenderStates);
  const int level = states->GetPushLevel();
  info_->Render();
  // The lists stay as the renderer filled them.
  EXPECT_EQ(2u, info_->m_LineVertices.size());
  EXPECT_EQ(6u, info_->m_TriangleVertices.size());
  EXPECT_EQ(before, std::vector<DWORD>(states->m_RenderStates, states->m_RenderStates + DeviceStateManager::kRenderStates));
  EXPECT_EQ(level, states->GetPushLevel());
  // The line is drawn first, so the triangle in front covers it on the left.
  EXPECT_EQ(0xff0000u, Pixel(24, 16));
  EXPECT_EQ(0x00ff00u, Pixel(8, 16));
  EXPECT_EQ(0x00ff00u, Pixel(8, 4));

  // A second pass draws again from the renderer's lists.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  info_->Clear();
  info_->AddLine(D3DXVECTOR3(-1, 0.01f, 0.5f), D3DXVECTOR3(1, 0.01f, 0.5f), kGreen);
  info_->Render();
  EXPECT_EQ(0x00ff00u, Pixel(24, 16));
  EXPECT_EQ(0x00ff00u, Pixel(8, 16));
}

TEST_F(OverlayPass, WorldTextsInFrontOnlyAndSplitAtLineFeeds) {
  info_->SetTextCursor(0, 0, 10);
  info_->AddWorldText(D3DXVECTOR3(0, 0, 0.5f), "A\nA\nA", kRed, 1.0f);
  info_->AddWorldText(D3DXVECTOR3(0.5f, 0.5f, -0.5f), "A", kRed, 1.0f);
  info_->Render();
  ASSERT_EQ(3u, info_->m_Text3.m_Items.size());
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ("A", info_->m_Text3.m_Items[k].text);
    EXPECT_FLOAT_EQ(16.0f + 10.0f * k, info_->m_Text3.m_Items[k].y - 0.5f) << k;
  }
  // The next pass starts the list again.
  info_->Render();
  EXPECT_EQ(3u, info_->m_Text3.m_Items.size());
}

TEST_F(OverlayPass, TimedMessagesGoAfterTheirTime) {
  info_->SetTextCursor(2, 2, 10);
  info_->AddTimedMessage(2.0f, "A");
  for (int frame = 0; frame < 3; ++frame) {
    info_->Clear();
    info_->Render();  // 0.5 s a frame: 1.5 s left after the first
    EXPECT_EQ(1u, info_->m_TimedMessages.size());
  }
  info_->Clear();
  info_->Render();
  EXPECT_TRUE(info_->m_TimedMessages.empty());
  EXPECT_TRUE(info_->m_QueuedText.m_Items.empty());
}

TEST_F(OverlayPass, BlackBoxOnlyBehindPrintedLines) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffff, 1.0f, 0);
  info_->SetTextCursor(8, 8, 10);
  info_->Render();
  EXPECT_EQ(0xffffffu, Pixel(5, 5));
  EXPECT_EQ(0xffffffu, Pixel(20, 20));

  info_->PrintLine("AA");
  EXPECT_EQ(14, info_->m_WidestLine);
  EXPECT_EQ(18, info_->m_LineY);
  info_->Render();
  // (8 - 5, 8 - 5) to (8 + 14 + 5, 18 + 3).
  EXPECT_EQ(0xffffffu, Pixel(2, 10));
  EXPECT_EQ(0u, Pixel(3, 3));
  EXPECT_EQ(0u, Pixel(26, 20));
  EXPECT_EQ(0xffffffu, Pixel(27, 10));
  EXPECT_EQ(0xffffffu, Pixel(10, 21));
}

}  // namespace
