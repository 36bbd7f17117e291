#include <Camera.h>
#include <Material.h>
#include <PackWriter.h>
#include <Scene.h>
#include <Storage.h>
#include <TextureMipLevels.h>

#include <platform/paths.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "MeshTestSupport.h"

namespace {

const DWORD kClearColour = 0xFF0000FF;
const DWORD kQuadTexel = 0xFFFF0000;

struct CountingHandler : Scene::CLoadingProgressHandler {
  bool OnLoadingProgress(unsigned index, unsigned total) override {
    EXPECT_EQ(calls, index);
    ++calls;
    lastTotal = total;
    return true;
  }
  unsigned calls = 0;
  unsigned lastTotal = 0;
};

// A pack with a textured quad straight ahead of its camera, a bump-mapped box
// to the left and a light, read from a data folder of the main storage; one
// scene update on a 64 x 64 software device.
class ScenePackEndToEndTest : public PackDataTest {
 protected:
  void SetUp() override {
    PackDataTest::SetUp();
    CreateDirectoryA("C:\\Town", nullptr);
    MountData("C:\\Town\\data");
  }

  // At z = -5 looking along +z: the node's own z points back. World -x
  // appears on the right.
  static void AddCamera(ScenePack::Scene& pack) {
    const D3DXMATRIX cameraAt(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, -5, 1);
    ScenePack::Camera* camera = PackWriter::AddCamera(pack, "Camera", D3DX_PI / 2, 1.0f, 0.5f, 100.0f);
    camera->mutable_object()->clear_matrixframe();
    PackWriter::SetObject(camera->mutable_object(), "Camera", "", {{0, cameraAt}});
  }

  static ScenePack::Light* AddLight(ScenePack::Scene& pack, float z, float x = 0) {
    D3DXMATRIX lightAt;
    D3DXMatrixTranslation(&lightAt, x, 0, z);
    ScenePack::Light* light = PackWriter::AddLight(pack, "Lamp", ScenePack::Light::POINT, {1, 1, 1, 1}, 100.0f);
    light->mutable_object()->clear_matrixframe();
    PackWriter::SetObject(light->mutable_object(), "Lamp", "", {{0, lightAt}});
    return light;
  }

  static void AddQuad(ScenePack::Scene& pack, const std::string& name, ScenePack::Mesh mesh,
                      const std::string& material) {
    mesh.set_materialname(material);
    *pack.add_geomobject() = GeomRecord(name, {mesh});
  }

  void LoadAndDraw(const ScenePack::Scene& pack) {
    handler_ = CountingHandler();
    {
      std::ofstream out(Platform::NativePath("C:\\Town\\data\\Street.SSS"), std::ios::binary);
      out << PackWriter::Write(pack);
    }
    scene_.reset(new Scene(device_));
    scene_->LoadScenePack("Street.SSS", &handler_);
    Platform::D3D9Testing::ClearDrawLog();
    ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColour, 1.0f, 0));
    ASSERT_EQ(D3D_OK, device_->BeginScene());
    scene_->Update();
    device_->EndScene();
  }

  static ScenePack::Scene MakePack(const D3DXVECTOR3& light = D3DXVECTOR3(0, 0, -3)) {
    ScenePack::Scene pack;
    PackWriter::AddImage(pack, "sign.tga", PackWriter::Tga(4, 4, kQuadTexel));
    PackWriter::AddImage(pack, "bricks.tga", PackWriter::Tga(4, 4, 0xFF808080));
    PackWriter::AddImage(pack, "bricks_bump.tga", PackWriter::Tga(4, 4, 0xFF8080FF));
    ScenePack::Material* sign = PackWriter::AddMaterial(pack, "Sign", {1, 1, 1, 1}, true);
    PackWriter::AddTextureMap(sign, "Diffuse", {"sign.tga"});
    ScenePack::Material* bricks = PackWriter::AddMaterial(pack, "Bricks", {1, 1, 1, 1});
    PackWriter::AddTextureMap(bricks, "Diffuse", {"bricks.tga"});
    PackWriter::AddTextureMap(bricks, "Bump", {"bricks_bump.tga"});

    AddQuad(pack, "Sign", GridMesh(4, 4, -2, -2, 0), "Sign");
    AddQuad(pack, "Box", BoxMesh(D3DXVECTOR3(-4, -1, -1), D3DXVECTOR3(-3, 1, 1)), "Bricks");
    AddLight(pack, light.z, light.x);
    PackWriter::SetEnvironment(pack, {1, 1, 1, 1});
    AddCamera(pack);
    return pack;
  }

  DWORD BackBufferPixel(int x, int y) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(D3D_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    EXPECT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr));
    EXPECT_EQ(D3D_OK, device_->GetRenderTargetData(back, copy));
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    const DWORD pixel = static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x];
    copy->UnlockRect();
    copy->Release();
    back->Release();
    return pixel | 0xFF000000;
  }

  static D3DXVECTOR4 VertexConstant(const Platform::D3D9Testing::DrawRecord& draw, int r) {
    return D3DXVECTOR4(&draw.vertexShaderConstants[4 * r]);
  }

  // The back-buffer pixel where a draw's transform (c0 to c3, transposed)
  // puts a world point.
  DWORD DrawnPixel(const Platform::D3D9Testing::DrawRecord& draw, const D3DXVECTOR3& at) {
    const D3DXVECTOR4 p(at.x, at.y, at.z, 1);
    D3DXVECTOR4 clip;
    for (int r = 0; r < 4; ++r) {
      const D3DXVECTOR4 row = VertexConstant(draw, r);
      (&clip.x)[r] = D3DXVec4Dot(&p, &row);
    }
    const int x = static_cast<int>((clip.x / clip.w + 1) * 32), y = static_cast<int>((1 - clip.y / clip.w) * 32);
    EXPECT_TRUE(x >= 0 && x < 64 && y >= 0 && y < 64) << x << ", " << y;
    return BackBufferPixel(std::min(std::max(x, 0), 63), std::min(std::max(y, 0), 63));
  }

  // Grey texels: the smallest channel, and equal channels.
  static unsigned Grey(DWORD texel) {
    const unsigned r = (texel >> 16) & 0xFF, g = (texel >> 8) & 0xFF, b = texel & 0xFF;
    EXPECT_TRUE(r == g && g == b) << std::hex << texel;
    return std::min({r, g, b});
  }

  CountingHandler handler_;
};

TEST_F(ScenePackEndToEndTest, PackLoadsAndOneUpdateDrawsItsMeshesInOrder) {
  LoadAndDraw(MakePack());
  EXPECT_EQ(9u, handler_.calls);
  EXPECT_EQ(9u, handler_.lastTotal);

  Material* sign = scene_->GetMaterial("Sign");
  Material* bricks = scene_->GetMaterial("Bricks");
  ASSERT_NE(nullptr, sign);
  ASSERT_NE(nullptr, bricks);
  EXPECT_EQ(scene_->GetObject("Camera", 2), static_cast<Object*>(scene_->GetCurrentCamera()));

  // One draw per mesh and pass (the box's passes include one per light on
  // the device); the shader pass of the bump box is recorded with its
  // tangent stream.
  EXPECT_EQ(1u, sign->GetPassCount());
  EXPECT_EQ(2u, bricks->GetPassCount());
  EXPECT_EQ(3u, g_nDrawCalls);
  const std::vector<Platform::D3D9Testing::DrawRecord> draws = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, draws.size());
  EXPECT_EQ(12u, draws[0].primitiveCount);
  EXPECT_NE(nullptr, draws[0].streams[1].buffer);
  EXPECT_EQ(32u + 2 * 12u, g_nTrianglesDrawn);  // the sign's 32 triangles once, the box's 12 per pass
  const RenderQueue& queue = scene_->GetRenderQueue();
  ASSERT_EQ(2u, queue.size());
  EXPECT_TRUE(std::is_sorted(queue.begin(), queue.end(), CompareRenderQueueParts));

  // The quad fills the middle of the view with its texture; the corner keeps the clear colour.
  const DWORD centre = BackBufferPixel(32, 32);
  EXPECT_NE(kClearColour, centre);
  EXPECT_GT((centre >> 16) & 0xFF, 0x40u);
  EXPECT_EQ(0u, centre & 0xFF);
  EXPECT_EQ(kClearColour, BackBufferPixel(63, 0));

  // The box's shader draw is lit where it faces the light (c8): its diffuse
  // and normal maps are bound, and the light's reach (c10.w) has no cut-off
  // without a linear attenuation.
  const Platform::D3D9Testing::DrawRecord& box = draws[0];
  EXPECT_EQ(bricks->m_Effect.m_Diffuse.GetTexture(), box.textures[0]);
  EXPECT_EQ(bricks->m_Effect.m_Bump.GetTexture(), box.textures[1]);
  ASSERT_GE(box.vertexShaderConstants.size(), 44u);
  EXPECT_EQ(D3DXVECTOR4(0, 0, -3, 0), VertexConstant(box, 8));
  EXPECT_TRUE(std::isinf(VertexConstant(box, 10).w));
  for (const D3DXVECTOR3& faceCentre : {D3DXVECTOR3(-3, 0, 0), D3DXVECTOR3(-3.5f, 0, -1)}) {
    const DWORD texel = DrawnPixel(box, faceCentre);
    EXPECT_GT(Grey(texel), 0x30u) << std::hex << texel;
  }
}

// The box's front (its normals all point along -z) with the light in front
// of it and behind it.
TEST_F(ScenePackEndToEndTest, BumpBoxIsBrighterWhereItFacesItsLight) {
  const D3DXVECTOR3 front(-3.5f, 0, -1);
  unsigned texels[2] = {};
  const D3DXVECTOR3 lights[2] = {D3DXVECTOR3(-3.5f, 0, -3), D3DXVECTOR3(-3.5f, 0, 3)};
  for (int i = 0; i < 2; ++i) {
    LoadAndDraw(MakePack(lights[i]));
    const std::vector<Platform::D3D9Testing::DrawRecord> draws = Platform::D3D9Testing::DrawLog();
    ASSERT_EQ(1u, draws.size());
    texels[i] = Grey(DrawnPixel(draws[0], front));
  }
  EXPECT_GT(texels[0], 0x60u);
  EXPECT_GT(texels[0], texels[1] + 0x40);
}

// A quad of environment and bump maps shows its six-face cube (one grey)
// reflected about the bump map's normals (two-sided: the grid faces away
// from this camera).
TEST_F(ScenePackEndToEndTest, EnvironmentBumpQuadShowsItsCube) {
  ScenePack::Scene pack;
  std::vector<std::string> faces;
  for (int i = 0; i < 6; ++i) {
    faces.push_back("sky" + std::to_string(i) + ".tga");
    PackWriter::AddImage(pack, faces.back(), PackWriter::Tga(4, 4, 0xFFC0C0C0));
  }
  PackWriter::AddImage(pack, "ripples.tga", PackWriter::Tga(4, 4, 0xFF8080FF));
  ScenePack::Material* chrome = PackWriter::AddMaterial(pack, "Chrome", {1, 1, 1, 1}, true);
  PackWriter::AddTextureMap(chrome, "Environment", faces);
  PackWriter::AddTextureMap(chrome, "Bump", {"ripples.tga"});
  AddQuad(pack, "Mirror", GridMesh(4, 4, -2, -2, 0), "Chrome");
  AddCamera(pack);
  LoadAndDraw(pack);

  Material* material = scene_->GetMaterial("Chrome");
  ASSERT_NE(nullptr, material);
  const std::vector<Platform::D3D9Testing::DrawRecord> draws = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, draws.size());
  ASSERT_NE(nullptr, material->m_Effect.m_Environment.m_pCube);
  EXPECT_EQ(material->m_Effect.m_Bump.GetTexture(), draws[0].textures[0]);
  EXPECT_EQ(material->m_Effect.m_Environment.m_pCube, draws[0].textures[3]);
  // Points off the centre lines and along them: on the middle row and
  // column the eye vector has a zero component.
  std::vector<D3DXVECTOR3> points = {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(-1.5f, -1, 0)};
  for (float t = -1.75f; t <= 1.75f; t += 0.25f) {
    points.emplace_back(t, 0.0f, 0.0f);
    points.emplace_back(0.0f, t, 0.0f);
  }
  for (const D3DXVECTOR3& at : points) {
    const DWORD texel = DrawnPixel(draws[0], at);
    EXPECT_NEAR(0xC0, static_cast<int>(Grey(texel)), 2) << std::hex << texel << " at " << at.x << ", " << at.y;
  }
}

TEST_F(ScenePackEndToEndTest, ExcludedLightIsOffWhileItsObjectIsDrawn) {
  ScenePack::Scene pack;
  PackWriter::AddImage(pack, "white.tga", PackWriter::Tga(4, 4, 0xFFFFFFFF));
  ScenePack::Material* white = PackWriter::AddMaterial(pack, "White", {1, 1, 1, 1}, true);
  PackWriter::AddTextureMap(white, "Diffuse", {"white.tga"});
  AddQuad(pack, "Lit", GridMesh(2, 2, -2.5f, -1, 0), "White");
  AddQuad(pack, "Shadowed", GridMesh(2, 2, 0.5f, -1, 0), "White");
  AddLight(pack, -2.0f)->add_excludedobject("Shadowed");
  AddCamera(pack);
  LoadAndDraw(pack);

  EXPECT_EQ(2u, g_nDrawCalls);
  const DWORD lit = BackBufferPixel(41, 32);
  const DWORD shadowed = BackBufferPixel(22, 32);
  EXPECT_NE(kClearColour, lit);
  EXPECT_NE(kClearColour, shadowed);
  EXPECT_GT((lit >> 8) & 0xFF, 0x80u);
  EXPECT_LT((shadowed >> 8) & 0xFF, 0x20u);
  // The light is back on for whatever is drawn next.
  BOOL enabled = FALSE;
  device_->GetLightEnable(0, &enabled);
  EXPECT_TRUE(enabled);
}

// Two materials of the pack in two colour-mix modes: each quad shows its
// texel mixed with the material colour by its own mode, lit by the ambient
// light only (so modulated once more by the material colour), drawn with
// the mix effect's compiled pixel shader.
TEST_F(ScenePackEndToEndTest, DiffuseMixMaterialsDrawTheirMixedColours) {
  const float texel[3] = {128 / 255.f, 64 / 255.f, 1.0f};
  const float colour[3] = {1.0f, 0.5f, 0.25f};
  ScenePack::Scene pack;
  PackWriter::AddImage(pack, "cloth.tga", PackWriter::Tga(4, 4, 0xFF8040FF));
  const char* const modes[2][2] = {{"Multiplied", "MULTIPLY"}, {"Screened", "SCREEN"}};
  for (const auto& mode : modes) {
    ScenePack::Material* m = PackWriter::AddMaterial(pack, mode[0], {colour[0], colour[1], colour[2], 1}, true);
    PackWriter::AddTextureMap(m, "Diffuse", {"cloth.tga"});
    m->set_metadata(std::string("{\"diffuseMixMode\": \"") + mode[1] + "\"}");
  }
  AddQuad(pack, "Left", GridMesh(2, 2, 0.5f, -1, 0), "Multiplied");  // world +x is on the left
  AddQuad(pack, "Right", GridMesh(2, 2, -2.5f, -1, 0), "Screened");
  PackWriter::SetEnvironment(pack, {1, 1, 1, 1});
  AddCamera(pack);
  LoadAndDraw(pack);

  const std::vector<Platform::D3D9Testing::DrawRecord> draws = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(2u, draws.size());
  for (const auto& draw : draws) EXPECT_FALSE(draw.pixelShaderCode.empty());
  EXPECT_NE(draws[0].pixelShaderCode, draws[1].pixelShaderCode);
  struct Expected {
    int x;
    float (*mix)(float, float);
  } expected[] = {{22, [](float t, float m) { return t * m; }},
                  {41, [](float t, float m) { return 1 - (1 - t) * (1 - m); }}};
  for (const Expected& e : expected) {
    const DWORD pixel = BackBufferPixel(e.x, 32);
    for (int c = 0; c < 3; ++c) {
      const int want = static_cast<int>(std::lround(e.mix(texel[c], colour[c]) * colour[c] * 255));
      const int got = static_cast<int>((pixel >> (16 - 8 * c)) & 0xFF);
      EXPECT_NEAR(want, got, 3) << "x " << e.x << " channel " << c;
    }
  }
}

}  // namespace
