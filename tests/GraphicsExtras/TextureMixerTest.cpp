/*
 * Renders TextureMixer into small textures and checks the blended colour, the chosen technique,
 * the vertex coordinates and the device state it leaves. A test usually builds solid layers and a
 * target, renders inside a scene and reads the centre pixel or the mixer's fields. Motion depends
 * on the global timer, whose speed sets the length of each frame, and the answer of ValidateDevice
 * comes from a rule that tests can replace. Rule and call counter are global, so the fixture
 * resets them before each test.
 */
#include <TextureMixer.h>
#include <platform/d3d9_validate_testing.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "GraphicsDeviceFixture.h"

namespace {

class TextureMixerTest : public GraphicsDeviceTest {
 protected:
  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(0.0f);  // no motion unless a test asks for it
    GraphicsDeviceTest::SetUp();
    Platform::D3D9Testing::SetValidateRule(nullptr);
    Platform::D3D9Testing::ResetValidateDeviceCalls();
    CreateDevice();
  }

  void TearDown() override {
    // Clears the rule here too, so that a refusal installed by a test cannot affect tests in other
    // fixtures. The textures are released before the base class tears down its part.
    Platform::D3D9Testing::SetValidateRule(nullptr);
    for (IDirect3DTexture9* t : textures_) t->Release();
    textures_.clear();
    GraphicsDeviceTest::TearDown();
  }

  // Fills a 4 x 4 texture with one colour. Rows are stepped by the locked pitch, which may exceed
  // 16 bytes. The fixture keeps the one reference, so callers must not release the result.
  IDirect3DTexture9* Solid(D3DCOLOR colour) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colour;
    texture->UnlockRect(0);
    textures_.push_back(texture);
    return texture;
  }

  IDirect3DTexture9* Target(UINT size) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                             D3DPOOL_DEFAULT, &texture, nullptr));
    textures_.push_back(texture);
    return texture;
  }

  // Ends the scene even when Render fails, so that a test can render again after a failure.
  HRESULT RenderScene(TextureMixer& mixer) {
    device_->BeginScene();
    const HRESULT hr = mixer.Render(device_);
    device_->EndScene();
    return hr;
  }

  // For an 8 x 8 target this is index 4 * 8 + 4 = 36; the indexing expects rows packed without
  // padding. GetSurfaceLevel adds a reference, hence the Release.
  DWORD CentrePixel(IDirect3DTexture9* target) {
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    const std::vector<DWORD> pixels = ReadTarget(surface);
    surface->Release();
    return pixels[(desc.Height / 2) * desc.Width + desc.Width / 2];
  }

  std::vector<IDirect3DTexture9*> textures_;
};

// Channels within 1; `channels` bits 24 up are compared only when asked.
void ExpectColour(DWORD expected, DWORD actual, int channels = 4) {
  // With 3 channels the shifts are 0, 8 and 16, so alpha at bit 24 is left out.
  for (int shift = 0; shift < 8 * channels; shift += 8)
    EXPECT_LE(std::abs(static_cast<int>((expected >> shift) & 0xFF) - static_cast<int>((actual >> shift) & 0xFF)), 1)
        << std::hex << "expected " << expected << " got " << actual;
}

const DWORD kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

TEST_F(TextureMixerTest, ForcedTechniquesBlendTheLayersByTheFactor) {
  struct Case {
    int mode;
    int technique;
    DWORD expected;
  };
  // The factor is about 128 / 255. With red as A and blue as B, mode 1 gives red 127 (0x7F) and
  // blue 128 (0x80); mode 2 swaps the weights.
  const Case cases[] = {
      {1, 4, 0xFF7F0080},  // B x f + A x (1 - f)
      {2, 5, 0xFF80007F},  // B x (1 - f) + A x f
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* target = Target(8);
    TextureMixer mixer(Solid(kRed), Solid(kBlue), target);
    mixer.ForceTechnique(c.mode);
    ASSERT_EQ(S_OK, RenderScene(mixer)) << c.mode;
    EXPECT_EQ(c.technique, mixer.m_nTechnique);
    ExpectColour(c.expected, CentrePixel(target), 3);  // the blend mixes the alphas too
  }
}

TEST_F(TextureMixerTest, WithoutLayerBEveryTechniqueDrawsLayerA) {
  struct Case {
    int technique;
    DWORD expected;
  };
  const Case cases[] = {
      {1, 0x80FF0000},  // alpha = factor
      {2, kRed},
      {3, kRed},
      {4, kRed},
      {5, kRed},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* target = Target(8);
    TextureMixer mixer(Solid(kRed), nullptr, target);
    // Technique 1 is what the mixer picks by itself here; the others are set directly, with the
    // choice switched off so that Render keeps them.
    if (c.technique > 1) {
      mixer.m_nTechnique = c.technique;
      mixer.m_bChooseTechnique = 0;
    }
    ASSERT_EQ(S_OK, RenderScene(mixer)) << c.technique;
    EXPECT_EQ(c.technique, mixer.m_nTechnique);
    ExpectColour(c.expected, CentrePixel(target));
  }
  EXPECT_EQ(0u, Platform::D3D9Testing::ValidateDeviceCalls());
}

TEST_F(TextureMixerTest, ForcedModesValidateOnlyTheirTechnique) {
  struct Case {
    int mode;
    UINT calls;
    const char* message;
  };
  const Case cases[] = {
      {1, 1, "TextureMixer: ValidateDevice on tech 4 failed(Error: D3DERR_CONFLICTINGRENDERSTATE)\n"},
      {2, 1, "TextureMixer: ValidateDevice on tech 5 failed(Error: D3DERR_CONFLICTINGRENDERSTATE)\n"},
  };
  for (const Case& c : cases) {
    TextureMixer mixer(Solid(kRed), Solid(kBlue), Target(8));
    mixer.ForceTechnique(c.mode);
    Platform::D3D9Testing::SetValidateRule(nullptr);
    Platform::D3D9Testing::ResetValidateDeviceCalls();
    ASSERT_EQ(S_OK, RenderScene(mixer));
    // With every state accepted, mode 2 validates twice and mode 1 once. A refusal ends the
    // attempt at the first call, so the table expects 1 for both.
    EXPECT_EQ(c.mode == 1 ? 1u : 2u, Platform::D3D9Testing::ValidateDeviceCalls());

    // A device that refuses: E_FAIL and the message on every call.
    mixer.ForceTechnique(c.mode);
    Platform::D3D9Testing::SetValidateRule([](IDirect3DDevice9*) { return D3DERR_CONFLICTINGRENDERSTATE; });
    Platform::D3D9Testing::ResetValidateDeviceCalls();
    const size_t logStart = LogText().size();
    EXPECT_EQ(E_FAIL, RenderScene(mixer));
    EXPECT_EQ(E_FAIL, RenderScene(mixer));
    // Two failing renders give twice the calls: a refused technique is tried again on the next
    // render, not remembered as settled.
    EXPECT_EQ(2 * c.calls, Platform::D3D9Testing::ValidateDeviceCalls());
    const std::string log = LogText().substr(logStart);
    const size_t first = log.find(c.message);
    ASSERT_NE(std::string::npos, first);
    // Searching from first + 1 finds the second render's message; the next check shows that a
    // forced mode does not fall back to technique 1.
    EXPECT_NE(std::string::npos, log.find(c.message, first + 1));
    EXPECT_EQ(std::string::npos, log.find("tech 1"));
  }
}

TEST_F(TextureMixerTest, ChoiceFallsBackFromTechnique1To2) {
  TextureMixer mixer(Solid(kRed), Solid(kBlue), Target(8));
  // Refuse the blend-factor stage of technique 1 only.
  Platform::D3D9Testing::SetValidateRule([](IDirect3DDevice9* device) -> HRESULT {
    DWORD op = 0;
    device->GetTextureStageState(1, D3DTSS_COLOROP, &op);
    return op == D3DTOP_BLENDFACTORALPHA ? D3DERR_UNSUPPORTEDCOLOROPERATION : D3D_OK;
  });
  const size_t logStart = LogText().size();
  ASSERT_EQ(S_OK, RenderScene(mixer));
  EXPECT_EQ(2, mixer.m_nTechnique);
  // The count covers the refused try at technique 1 and the accepted checks of technique 2.
  EXPECT_EQ(3u, Platform::D3D9Testing::ValidateDeviceCalls());
  EXPECT_NE(std::string::npos, LogText().find("TextureMixer: ValidateDevice on tech 1 failed(Error: "
                                              "D3DERR_UNSUPPORTEDCOLOROPERATION)\n",
                                              logStart));
  // Chosen once: no further validation.
  ASSERT_EQ(S_OK, RenderScene(mixer));
  EXPECT_EQ(3u, Platform::D3D9Testing::ValidateDeviceCalls());
}

TEST_F(TextureMixerTest, ScrollingShiftsByFiveAfterTheFarVertexPassedFive) {
  TextureMixer mixer(Solid(kRed), nullptr, Target(8));
  mixer.SetMoveSpeed1(1.0f, 0.0f);
  GetGlobalTimer()->SetSpeed(0.5f);  // every frame lasts 0.5 s
  for (int frame = 1; frame <= 9; ++frame) ASSERT_EQ(S_OK, RenderScene(mixer));
  // Frame 9 carried vertex 1 from 5.0 to 5.5 without a shift.
  EXPECT_FLOAT_EQ(5.5f, mixer.m_Vertices[1].uA);
  EXPECT_FLOAT_EQ(4.5f, mixer.m_Vertices[0].uA);
  // Vertex 1 stood beyond 5 before this frame, so 5 is taken off as the frame moves it: 5.5 - 5 +
  // 0.5 = 1.0, and vertex 0 goes from 4.5 to 0. Layer B has no speed and stays.
  ASSERT_EQ(S_OK, RenderScene(mixer));
  EXPECT_FLOAT_EQ(1.0f, mixer.m_Vertices[1].uA);
  EXPECT_FLOAT_EQ(0.0f, mixer.m_Vertices[0].uA);
  EXPECT_FLOAT_EQ(0.0f, mixer.m_Vertices[0].vA);
  EXPECT_FLOAT_EQ(1.0f, mixer.m_Vertices[1].uB);
}

TEST_F(TextureMixerTest, SetTargetRestartsOnlyOnAnotherSize) {
  TextureMixer mixer(Solid(kRed), nullptr, Target(8));
  mixer.SetMoveSpeed1(1.0f, 0.0f);
  GetGlobalTimer()->SetSpeed(0.25f);
  ASSERT_EQ(S_OK, RenderScene(mixer));
  // One frame of 0.25 s at speed 1 moved the vertex from 1.0 to 1.25. A target of equal size keeps
  // that position; the 16-pixel one rebuilds the vertices and the viewport.
  mixer.SetTarget(Target(8));
  EXPECT_FLOAT_EQ(1.25f, mixer.m_Vertices[1].uA);
  mixer.SetTarget(Target(16));
  EXPECT_FLOAT_EQ(1.0f, mixer.m_Vertices[1].uA);
  EXPECT_EQ(16.0f, mixer.m_Vertices[2].x);
  EXPECT_EQ(16u, mixer.m_Viewport.Height);
}

TEST_F(TextureMixerTest, WithoutTargetEveryRenderFails) {
  TextureMixer mixer(Solid(kRed), Solid(kBlue), nullptr);
  EXPECT_TRUE(mixer.m_Vertices.empty());
  EXPECT_EQ(E_FAIL, RenderScene(mixer));
  EXPECT_EQ(E_FAIL, RenderScene(mixer));
  EXPECT_EQ(0u, Platform::D3D9Testing::ValidateDeviceCalls());
}

TEST_F(TextureMixerTest, DeviceTargetsViewportAndStatesComeBack) {
  IDirect3DSurface9 *target = nullptr, *depth = nullptr;
  device_->GetRenderTarget(0, &target);
  device_->GetDepthStencilSurface(&depth);
  D3DVIEWPORT9 viewport = {2, 3, 40, 30, 0.25f, 0.75f};
  device_->SetViewport(&viewport);
  DeviceStateManager* m = DeviceStateManager::Instance();
  const DWORD cull = m->GetRenderState(D3DRS_CULLMODE);

  TextureMixer mixer(Solid(kRed), Solid(kBlue), Target(8));
  mixer.ForceTechnique(2);
  ASSERT_EQ(S_OK, RenderScene(mixer));

  IDirect3DSurface9 *targetAfter = nullptr, *depthAfter = nullptr;
  device_->GetRenderTarget(0, &targetAfter);
  device_->GetDepthStencilSurface(&depthAfter);
  D3DVIEWPORT9 after;
  device_->GetViewport(&after);
  EXPECT_EQ(target, targetAfter);
  EXPECT_EQ(depth, depthAfter);
  EXPECT_EQ(0, memcmp(&viewport, &after, sizeof(after)));
  EXPECT_EQ(cull, m->GetRenderState(D3DRS_CULLMODE));
  EXPECT_EQ(0, m->GetPushLevel());
  // Each getter added a reference, even where two pointers are equal, so all four are released.
  for (IDirect3DSurface9* s : {target, depth, targetAfter, depthAfter}) s->Release();
}

TEST_F(TextureMixerTest, LayerBTurnsOnlyWhileLayerATurns) {
  TextureMixer mixer(Solid(kRed), Solid(kBlue), Target(8));
  mixer.m_fRotationSpeedB = 1.0f;
  GetGlobalTimer()->SetSpeed(0.5f);
  ASSERT_EQ(S_OK, RenderScene(mixer));
  EXPECT_FLOAT_EQ(1.0f, mixer.m_Vertices[1].uB);  // speed A is 0: nothing turns
  EXPECT_FLOAT_EQ(0.0f, mixer.m_Vertices[1].vB);

  mixer.m_fRotationSpeedA = 2.0f;
  mixer.m_fRotationCentreAU = mixer.m_fRotationCentreAV = 0.5f;
  // A frame of 0.5 s at speed 2 turns A by 1 rad. Its vertex 1 lies (0.5, -0.5) from the centre
  // and ends near (1.19, 0.65). B goes from (1, 0) to about (0.88, 0.48), so the first frame added
  // nothing to its angle.
  ASSERT_EQ(S_OK, RenderScene(mixer));
  // B turns by 0.5 rad about (0, 0), A by 1 rad about (0.5, 0.5).
  EXPECT_NEAR(std::cos(0.5f), mixer.m_Vertices[1].uB, 1e-5f);
  EXPECT_NEAR(std::sin(0.5f), mixer.m_Vertices[1].vB, 1e-5f);
  EXPECT_NEAR(0.5f + 0.5f * std::cos(1.0f) + 0.5f * std::sin(1.0f), mixer.m_Vertices[1].uA, 1e-5f);
  EXPECT_NEAR(0.5f + 0.5f * std::sin(1.0f) - 0.5f * std::cos(1.0f), mixer.m_Vertices[1].vA, 1e-5f);
}

TEST_F(TextureMixerTest, ATargetTheDeviceRefusesFailsAndPutsTheOldOneBack) {
  // A plain texture cannot be a render target.
  IDirect3DTexture9* plain = Solid(kBlue);
  TextureMixer mixer(Solid(kRed), nullptr, plain);
  IDirect3DSurface9* before = nullptr;
  device_->GetRenderTarget(0, &before);
  const size_t logStart = LogText().size();
  // The constructor accepts the texture; the failure shows only when Render sets it as the target.
  EXPECT_EQ(E_FAIL, RenderScene(mixer));
  EXPECT_NE(std::string::npos, LogText().find("Error in ", logStart));
  EXPECT_NE(std::string::npos, LogText().find("TextureMixer.cpp, line ", logStart));
  IDirect3DSurface9* after = nullptr;
  device_->GetRenderTarget(0, &after);
  EXPECT_EQ(before, after);
  before->Release();
  after->Release();
}

}  // namespace
