/*
 * Checks the debug overlay: the line and triangle lists that its shape methods append to, its
 * immediate and queued text, and where its fonts are found. The shape tests need no device, as
 * they read the vertex lists directly. The font tests put files with different line heights into
 * scratch program and working folders and see which one was loaded. The overlay and the debug font
 * also exist as process-wide objects, so tests that create those destroy them again.
 */
#include "DebugInfo.h"
#include "FontTestSupport.h"
#include "Log.h"
#include "TestSupport.h"

#include <platform/paths.h>
#include <platform/testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace FontTest;

namespace {

const D3DXCOLOR kRed(1, 0, 0, 1);

void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual) {
  EXPECT_NEAR(expected.x, actual.x, 1e-5f);
  EXPECT_NEAR(expected.y, actual.y, 1e-5f);
  EXPECT_NEAR(expected.z, actual.z, 1e-5f);
}

class DebugInfoTest : public ::testing::Test {
 protected:
  // The fixture's info member is constructed before SetUp runs. In TearDown it is deleted ahead of
  // the state manager, which then goes last.
  void SetUp() override { DeviceStateManager::Destroy(); }
  void TearDown() override {
    info.reset();
    DeviceStateManager::Destroy();
  }
  std::unique_ptr<CDebugInfo> info{new CDebugInfo()};
};

TEST_F(DebugInfoTest, LinesAppendVerticesAndTheirIndices) {
  info->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), kRed);
  info->AddLine(D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(1, 1, 0), D3DXCOLOR(0, 0, 1, 0.5f));
  ASSERT_EQ(4u, info->m_LineVertices.size());
  // A line adds two vertices of its own and shares none with its neighbours, so the indices simply
  // count up.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), info->m_LineIndices);
  EXPECT_EQ(0xFFFF0000u, info->m_LineVertices[0].colour);
  EXPECT_EQ(0x800000FFu, info->m_LineVertices[3].colour);
  ExpectNear(D3DXVECTOR3(1, 1, 0), info->m_LineVertices[3].position);
  // Three floats for the position and one packed colour: 12 + 4 bytes, with no padding.
  EXPECT_EQ(16u, sizeof(DebugVertex));

  info->AddTriangle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), kRed);
  // Triangles have their own lists, so their indices start at 0 despite the four line vertices.
  EXPECT_EQ((std::vector<int>{0, 1, 2}), info->m_TriangleIndices);
}

TEST_F(DebugInfoTest, DiamondIsTwelveLinesWithApexesAtOneAndAHalfHalfSizes) {
  info->AddDiamond(D3DXVECTOR3(0, 0, 0), 2.0f, kRed);
  // Four edges around the square and four to each apex make 12 lines, or 24 vertices. Size 2 means
  // a half size of 1, hence corners at 1 and apexes at 1.5.
  ASSERT_EQ(24u, info->m_LineVertices.size());
  float top = 0, bottom = 0;
  for (const DebugVertex& v : info->m_LineVertices) {
    top = std::max(top, v.position.z);
    bottom = std::min(bottom, v.position.z);
  }
  EXPECT_FLOAT_EQ(1.5f, top);
  EXPECT_FLOAT_EQ(-1.5f, bottom);
  // A-B first: (-1, -1, 0) to (-1, 1, 0); the fifth line runs from A to the top.
  ExpectNear(D3DXVECTOR3(-1, -1, 0), info->m_LineVertices[0].position);
  ExpectNear(D3DXVECTOR3(-1, 1, 0), info->m_LineVertices[1].position);
  // The fifth line uses vertices 8 and 9, so index 9 is its upper end.
  ExpectNear(D3DXVECTOR3(0, 0, 1.5f), info->m_LineVertices[9].position);
}

TEST_F(DebugInfoTest, SphereIsThreeCirclesOfFortyLines) {
  const D3DXVECTOR3 centre(1, 2, 3);
  info->AddSphere(centre, 2.0f, kRed);
  ASSERT_EQ(240u, info->m_LineVertices.size());
  for (const DebugVertex& v : info->m_LineVertices) {
    D3DXVECTOR3 d = v.position - centre;
    EXPECT_NEAR(2.0f, D3DXVec3Length(&d), 1e-4f);
  }
  // Each circle closes on its start.
  for (int circle = 0; circle < 3; ++circle) {
    // A circle takes 40 * 2 = 80 vertices: the second one starts at 80 and ends at 159.
    ExpectNear(info->m_LineVertices[circle * 80].position, info->m_LineVertices[circle * 80 + 79].position);
  }
}

TEST_F(DebugInfoTest, ArrowTipLiesOneUnitBeyondTheEnd) {
  const struct {
    D3DXVECTOR3 from, to, tip;
  } cases[] = {
      {{0, 0, 0}, {3, 0, 0}, {4, 0, 0}},
      {{1, 1, 1}, {1, 1.5f, 1}, {1, 2.5f, 1}},
      {{0, 0, 0}, {0, 0, 10}, {0, 0, 11}},
  };
  for (const auto& c : cases) {
    // Shapes are appended, so without this the count of 18 and the fixed positions below would
    // hold for the first case alone.
    info->Clear();
    info->AddArrow(c.from, c.to, kRed);
    ASSERT_EQ(18u, info->m_TriangleVertices.size());
    // The first two triangles form the head, and both end in the tip. Its distance does not depend
    // on the shaft: a length of 0.5 ending at y = 1.5 still puts the tip at 2.5.
    ExpectNear(c.tip, info->m_TriangleVertices[2].position);
    ExpectNear(c.tip, info->m_TriangleVertices[5].position);
  }
}

TEST_F(DebugInfoTest, ArrowAlongZTakesTheReferenceMinusX) {
  for (float length : {1.0f, 0.5f}) {
    info->Clear();
    info->AddArrow(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, length), kRed);
    // Head: to - t/2 with t = (-1, 0, 0); shaft: from - 0.099999994 t.
    ExpectNear(D3DXVECTOR3(0.5f, 0, length), info->m_TriangleVertices[0].position);
    // The head is one unit wide for both lengths, so width does not scale with the arrow.
    ExpectNear(D3DXVECTOR3(-0.5f, 0, length), info->m_TriangleVertices[1].position);
    ExpectNear(D3DXVECTOR3(0.099999994f, 0, 0), info->m_TriangleVertices[6].position);
  }
}

TEST_F(DebugInfoTest, AxesAreThreeArrowsAlongXYZ) {
  info->Clear();
  info->AddAxes(D3DXVECTOR3(1, 2, 3), 2.0f, kRed);
  // Three arrows of 18 vertices each. The x arrow ends at 1 + 2 = 3, which puts its tip at 4.
  ASSERT_EQ(54u, info->m_TriangleVertices.size());
  // Each arrow's tip lies one unit beyond its end.
  ExpectNear(D3DXVECTOR3(4, 2, 3), info->m_TriangleVertices[2].position);
  ExpectNear(D3DXVECTOR3(1, 5, 3), info->m_TriangleVertices[18 + 2].position);
  ExpectNear(D3DXVECTOR3(1, 2, 6), info->m_TriangleVertices[36 + 2].position);
}

TEST_F(DebugInfoTest, ImmediateTextReplacesQueuedTextAccumulatesUntilClear) {
  info->AddText(1, 2, "one", kRed, true);
  info->AddText(3, 4, "two", kRed, true);
  ASSERT_EQ(1u, info->m_ImmediateText.m_Items.size());
  EXPECT_EQ("two", info->m_ImmediateText.m_Items[0].text);

  info->AddText(5, 6, "a", kRed, false);
  info->AddText(7, 8, "b", kRed, false);
  EXPECT_EQ(2u, info->m_QueuedText.m_Items.size());
  EXPECT_FLOAT_EQ(7.5f, info->m_QueuedText.m_Items[1].x);
  info->SetTextCursor(10, 20, 12);
  // Moves the line position away from its start at 20, so that the check after Clear shows it
  // being put back.
  info->m_LineY = 44;
  info->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), kRed);
  info->Clear();
  EXPECT_TRUE(info->m_QueuedText.m_Items.empty());
  EXPECT_TRUE(info->m_LineVertices.empty());
  EXPECT_EQ(20, info->m_LineY);
  // Clear leaves the immediate text in place; the next immediate AddText replaces it.
  EXPECT_EQ(1u, info->m_ImmediateText.m_Items.size());
}

// The overlay's font files, beside the program or in the working folder.
class DebugInfoFonts : public TextDeviceFixture {
 protected:
  void SetUp() override {
    TextDeviceFixture::SetUp();
    CreateTextDevice(32, 32);
    program = TestSupport::MakeScratchFolder("program");
    working = TestSupport::MakeScratchFolder("working");
    Platform::SetProgramFolder(Platform::WindowsPath(program));
    ASSERT_TRUE(SetCurrentDirectoryA(Platform::WindowsPath(working).c_str()));
    // The log is shared by all tests, so the search for the failure message starts where this test
    // does.
    logStart = MainLog->GetText().size();
  }
  void TearDown() override {
    Platform::SetProgramFolder("");
    TextDeviceFixture::TearDown();
  }
  // The line height serves as a marker that tells which file a font came from.
  static std::string FontWithLineHeight(int lineHeight) {
    FontFile file = SmallFont();
    file.lineHeight = lineHeight;
    return file.Bytes();
  }
  bool FailureLogged() const {
    return MainLog->GetText().find("CDebugInfo: FAILED to find any fonts\n", logStart) != std::string::npos;
  }
  std::string program, working;
  size_t logStart = 0;
};

TEST_F(DebugInfoFonts, SmallFontBesideTheProgramComesFirst) {
  TestSupport::WriteFile(program + "/SmallFont.fnt", FontWithLineHeight(11));
  TestSupport::WriteFile(program + "/NewFont.fnt", FontWithLineHeight(22));
  CDebugInfo info;
  EXPECT_EQ(11, info.m_Font.m_LineHeight);
  EXPECT_FALSE(FailureLogged());
  EXPECT_EQ(&info.m_Font, info.m_QueuedText.m_pFont);
  EXPECT_FALSE(info.m_QueuedText.m_bLinearFiltering);
  // The left clip border starts at the smallest int, so no glyph is cut off on that side.
  EXPECT_EQ(INT_MIN, info.m_ImmediateText.m_ClipA.left);
}

TEST_F(DebugInfoFonts, NewFontWhenThereIsNoSmallFont) {
  TestSupport::WriteFile(program + "/NewFont.fnt", FontWithLineHeight(22));
  CDebugInfo info;
  EXPECT_EQ(22, info.m_Font.m_LineHeight);
}

TEST_F(DebugInfoFonts, FilesOnlyInTheWorkingFolderAreNotUsed) {
  TestSupport::WriteFile(working + "/SmallFont.fnt", FontWithLineHeight(11));
  TestSupport::WriteFile(working + "/NewFont.fnt", FontWithLineHeight(22));
  CDebugInfo info;
  // A line height of 0 means that nothing was loaded, although both files lie in the current
  // directory.
  EXPECT_EQ(0, info.m_Font.m_LineHeight);
  EXPECT_TRUE(FailureLogged());
  // Text still works and shows nothing.
  info.AddText(2, 2, "A", kRed, true);
  info.AddText(2, 2, "A", kRed, false);
  EXPECT_EQ(0u, info.m_ImmediateText.m_QuadCount);
  for (DWORD p : ReadBackBuffer()) ASSERT_EQ(0u, p & 0xFFFFFF);
}

TEST_F(DebugInfoFonts, ImmediateTextIsDrawnAtOnce) {
  TestSupport::WriteFile(program + "/SmallFont.fnt", FontWithLineHeight(11));
  CDebugInfo info;
  info.AddText(4, 4, "A", D3DXCOLOR(0, 1, 0, 1), true);
  EXPECT_EQ(1u, info.m_ImmediateText.m_QuadCount);
  // No Draw is called here. The pixel is (5, 7): text at 4 first covers pixel 5, and 2 rows
  // further down lies inside the glyph, so the index is 7 * 32 + 5 = 229.
  EXPECT_EQ(0x00FF00u, ReadBackBuffer()[(4 + 1 + 2) * 32 + 4 + 1] & 0xFFFFFF);
}

TEST_F(DebugInfoFonts, DebugFontReadsNewFontBesideTheProgram) {
  TestSupport::WriteFile(program + "/NewFont.fnt", FontWithLineHeight(33));
  TestSupport::WriteFile(working + "/NewFont.fnt", FontWithLineHeight(44));
  CDebugFont* set = GetDebugFont();
  EXPECT_EQ(set, GetDebugFont());
  EXPECT_EQ(33, set->m_Font.m_LineHeight);
  EXPECT_EQ(&set->m_Font, set->m_Text.m_pFont);
  EXPECT_TRUE(set->m_Text.m_bLinearFiltering);
  // The object is process-wide; left alive, it would hand this test's font to a later one.
  DestroyDebugFont();
}

TEST_F(DebugInfoFonts, StartUpRowsDeleteTheOverlayAndTheDebugFontAtShutdown) {
  TestSupport::WriteFile(program + "/NewFont.fnt", FontWithLineHeight(33));
  AddFontRows();
  Startup::Run();
  IDirect3DTexture9* textures[2] = {CDebugInfo::Instance()->m_Font.m_pTexture.Get(),
                                    GetDebugFont()->m_Font.m_pTexture.Get()};
  for (IDirect3DTexture9* texture : textures) {
    ASSERT_NE(nullptr, texture);
    // The extra reference keeps the texture alive past Shutdown. Release returns the remaining
    // count, so 0 at the end proves that the overlay and the debug font gave up theirs.
    texture->AddRef();
  }
  Startup::Shutdown();
  for (IDirect3DTexture9* texture : textures) EXPECT_EQ(0u, texture->Release());
}

TEST(DebugInfoPointer, MadeOnFirstUseAndDestroyed) {
  CDebugInfo* first = CDebugInfo::Instance();
  EXPECT_EQ(first, CDebugInfo::Instance());
  CDebugInfo::Destroy();
  // The second call finds no instance and must do nothing.
  CDebugInfo::Destroy();
  DeviceStateManager::Destroy();
}

}  // namespace
