// The sky box, the moon glow, the sun billboard and the effect observer on
// small packs.
#include <DeviceStateManager.h>
#include <Material.h>
#include <Mesh.h>

#include <algorithm>
#include <memory>

#include "../Materials/RecordingDevice.h"
#include "MeshTestSupport.h"
#include "NumericHelpers.h"
#include "TownTestSupport.h"

using namespace TownTest;

namespace {

// Opaque blue. The sky texture in the far plane test is pure red, so a blue byte of zero in a
// pixel means that the sky covered it.
const DWORD kClearColour = 0xFF0000FF;

// A flat square of the half size at height z, facing -z, on the material.
ScenePack::Mesh Square(float half, float z, const std::string& material) {
  const std::vector<PlainVertex> vertices = {{D3DXVECTOR3(-half, -half, z), D3DXVECTOR3(0, 0, -1), 0, 0},
                                             {D3DXVECTOR3(half, -half, z), D3DXVECTOR3(0, 0, -1), 1, 0},
                                             {D3DXVECTOR3(-half, half, z), D3DXVECTOR3(0, 0, -1), 0, 1},
                                             {D3DXVECTOR3(half, half, z), D3DXVECTOR3(0, 0, -1), 1, 1}};
  // Both triangles run clockwise when seen from -z with x to the right and y up, the winding that
  // Direct3D's default culling keeps.
  return PackMesh(vertices, {0, 2, 1, 1, 2, 3}, material);
}

// Fills a square image with one colour and makes a lit-independent choice of name for material and
// image. The default edge of 8 allows four levels, 8, 4, 2 and 1, so a limit below four can be
// seen.
ScenePack::Material* TexturedMaterial(ScenePack::Scene& pack, const std::string& name, const std::string& image,
                                      DWORD texel, unsigned size = 8) {
  PackWriter::AddImage(pack, image, PackWriter::Tga(size, size, texel));
  ScenePack::Material* material = PackWriter::AddMaterial(pack, name, {1, 1, 1, 1}, true);
  PackWriter::AddTextureMap(material, "Diffuse", {image});
  return material;
}

class SkyAndSun : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    // Clock and active camera are global and outlive a single test, so each test starts them from
    // the same state.
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    Camera::ActiveCamera = nullptr;
  }
  void TearDown() override {
    // The state manager is shared by all tests, so it is given the real device again before the
    // fixture tears down. This has to come first because it still uses app_, which is null if a
    // test released it or never loaded.
    if (app_) DeviceStateManager::Instance()->ResetStateCache(app_->m_pd3dDevice);
    TownFixture::TearDown();
  }

  // The sky's pack is written even when a test puts nothing into it, so the program then loads an
  // empty sky scene.
  TownApp& LoadTown() {
    WritePack("Calvorda.SSS", town_);
    WritePack("Skybox.sss", sky_);
    WritePack("Cameras.SSS", cameras_);
    return Load();
  }

  // A missing material or texture gives null after a recorded failure, so callers have to check
  // before use. The pointer is borrowed: no reference is added here, and it must not be released.
  static IDirect3DTexture9* DiffuseTexture(Material* material) {
    EXPECT_NE(nullptr, material);
    if (!material || material->m_Effect.m_Diffuse.m_Textures.empty()) return nullptr;
    return static_cast<IDirect3DTexture9*>(material->m_Effect.m_Diffuse.m_Textures[0]);
  }

  DWORD BackBufferPixel(IDirect3DDevice9* device, int x, int y) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    D3DSURFACE_DESC desc;
    EXPECT_EQ(D3D_OK, device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    back->GetDesc(&desc);
    // The copy must have the same size and format as the back buffer, because GetRenderTargetData
    // neither scales nor converts. It lies in system memory so that it can be locked.
    EXPECT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          &copy, nullptr));
    EXPECT_EQ(D3D_OK, device->GetRenderTargetData(back, copy));
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    // Pitch counts bytes and a pixel takes four, so Pitch / 4 is the row length in pixels. With a
    // pitch of 256, pixel (3, 2) has the index 2 * 64 + 3 = 131. A format of 32 bits is assumed.
    const DWORD pixel = static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x];
    copy->UnlockRect();
    copy->Release();
    back->Release();
    // The top byte is forced to full, so the result does not depend on whether the format stores
    // alpha.
    return pixel | 0xFF000000;
  }

  ScenePack::Scene town_;
  ScenePack::Scene sky_;
  ScenePack::Scene cameras_;
};

TEST_F(SkyAndSun, SkyTexturesLoadWholeWithOneLevelWhileTheTownKeepsTheSetting) {
  // The limit of 3 differs both from the single level expected for the sky and from the four
  // levels an 8 by 8 image could have, so each outcome can be told apart.
  tuningValues_ = {{"MipMapNumber", 3.0f}};
  TexturedMaterial(sky_, "Sky", "sky.tga", 0xFF102040);
  *sky_.add_geomobject() = GeomRecord("Skybox", {Square(10, 5, "Sky")});
  *sky_.add_geomobject() = GeomRecord("NightSkybox", {Square(10, 6, "Sky")});
  TexturedMaterial(town_, "Ground", "ground.tga", 0xFF808080);
  *town_.add_geomobject() = GeomRecord("Ground_01", {Square(10, 0, "Ground")});
  TownApp& app = LoadTown();

  IDirect3DTexture9* sky = DiffuseTexture(app.m_pSkyboxScene->GetMaterial("Sky"));
  ASSERT_NE(nullptr, sky);
  D3DSURFACE_DESC desc;
  sky->GetLevelDesc(0, &desc);
  EXPECT_EQ(1u, sky->GetLevelCount());
  EXPECT_EQ(8u, desc.Width);
  IDirect3DTexture9* ground = DiffuseTexture(app.m_pMainScene->GetMaterial("Ground"));
  ASSERT_NE(nullptr, ground);
  ground->GetLevelDesc(0, &desc);
  EXPECT_EQ(3u, ground->GetLevelCount());
  // The modifier is a global pointer that affects how textures are loaded. After the load it must
  // point at the program again, whatever the sky's load did with it.
  EXPECT_EQ(static_cast<Map::CTextureSizeModifier*>(&app), ActiveTextureSizeModifier);
  EXPECT_TRUE(Logged("Loading Skybox.sss\n"));

  // "Skybox" is a sky-box object, "NightSkybox" is not: only the first left
  // the sky scene's own queue for the sky-box queue.
  GeomObject* skybox = app.m_pSkyboxScene->GetGeomObject("Skybox");
  GeomObject* night = app.m_pSkyboxScene->GetGeomObject("NightSkybox");
  ASSERT_EQ(1u, app.m_SkyboxQueue.size());
  EXPECT_EQ(skybox->GetPart(0), app.m_SkyboxQueue[0]);
  RenderQueue& own = app.m_pSkyboxScene->GetRenderQueue();
  EXPECT_EQ(own.end(), std::find(own.begin(), own.end(), skybox->GetPart(0)));
  EXPECT_NE(own.end(), std::find(own.begin(), own.end(), night->GetPart(0)));
  // The sky box writes no depth, so the scene drawn after it is not hidden by it. The night sky,
  // which is not a sky-box object, keeps its depth writes.
  EXPECT_EQ(static_cast<DWORD>(FALSE), skybox->m_ZWrite);
  EXPECT_TRUE(skybox->m_bFogDensitySet);
  // The density is stored as float bits, and zero is the one value for which the bits and the
  // number agree.
  EXPECT_EQ(0u, skybox->m_FogDensity);
  EXPECT_EQ(static_cast<DWORD>(TRUE), night->m_ZWrite);
  const Map& map = skybox->GetMesh(0)->m_pMaterial->m_Effect.m_Diffuse;
  // Clamping keeps filtering at the edge of a texture from mixing in texels of the opposite edge,
  // which would show as seams.
  EXPECT_EQ(static_cast<DWORD>(D3DTADDRESS_CLAMP), map.m_AddressU);
  EXPECT_EQ(static_cast<DWORD>(D3DTADDRESS_CLAMP), map.m_AddressV);
}

TEST_F(SkyAndSun, SkyFarBeyondTheFarPlaneIsDrawn) {
  // The camera at the origin looks along +z with its far plane at 100.
  const D3DXMATRIX cameraAt(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
  ScenePack::Camera* camera = PackWriter::AddCamera(cameras_, "View_01", D3DX_PI / 2, 1.0f, 0.5f, 100.0f);
  // The frames the record holds so far are dropped, so that the one SetObject writes is the only
  // one. Its matrix is a half turn about y, which takes the camera's own -z axis to the world's
  // +z.
  camera->mutable_object()->clear_matrixframe();
  PackWriter::SetObject(camera->mutable_object(), "View_01", "", {{0, cameraAt}});
  // A slanted sheet from near the camera to far beyond its far plane: the
  // middle of the picture sees it 5000 ahead.
  TexturedMaterial(sky_, "Sky", "sky.tga", 0xFFFF0000);
  const std::vector<PlainVertex> sheet = {{D3DXVECTOR3(-2000, -2000, 50), D3DXVECTOR3(0, 0, -1), 0, 0},
                                          {D3DXVECTOR3(2000, -2000, 50), D3DXVECTOR3(0, 0, -1), 1, 0},
                                          {D3DXVECTOR3(-2000, 2000, 9950), D3DXVECTOR3(0, 0, -1), 0, 1},
                                          {D3DXVECTOR3(2000, 2000, 9950), D3DXVECTOR3(0, 0, -1), 1, 1}};
  *sky_.add_geomobject() = GeomRecord("Skybox01_01", {PackMesh(sheet, {0, 2, 1, 1, 2, 3}, "Sky")});
  TownApp& app = LoadTown();
  Camera* view = static_cast<Camera*>(app.m_pMainScene->GetObject("View_01", 2));
  ASSERT_NE(nullptr, view);
  // The sky is drawn with the current camera's view, so the camera has to be chosen before
  // RenderSkybox is called.
  app.m_pMainScene->SetCurrentCamera(view);

  D3DVIEWPORT9 viewport;
  app.m_pd3dDevice->GetViewport(&viewport);
  ASSERT_EQ(D3D_OK, app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColour, 1.0f, 0));
  app.m_pd3dDevice->BeginScene();
  app.RenderSkybox();
  app.m_pd3dDevice->EndScene();
  const DWORD pixel = BackBufferPixel(app.m_pd3dDevice, viewport.Width / 2, viewport.Height / 2);
  // Only the blue byte is tested, since it is 0xFF in the clear colour and 0 in the sky's texture.
  // A sheet cut off at the far plane would leave the clear colour here.
  EXPECT_EQ(0u, pixel & 0xFF) << std::hex << pixel;
  // The projection the frame set is back.
  D3DXMATRIX projection(DeviceStateManager::Instance()->GetTransform(D3DTS_PROJECTION));
  // These two entries hold the near and far planes in a Direct3D perspective matrix, so they would
  // differ if the sky's projection stayed in force for later draws.
  EXPECT_FLOAT_EQ(view->m_Projection._33, projection._33);
  EXPECT_FLOAT_EQ(view->m_Projection._43, projection._43);
}

TEST_F(SkyAndSun, MoonGlowShowsInItsOwnPassOnlyWithItsTunedLook) {
  PackWriter::AddImage(town_, "glow.tga", PackWriter::Tga(4, 4, 0x80FFFFFF));
  ScenePack::Material* glowMaterial = PackWriter::AddMaterial(town_, "Moon_glow_01", {1, 1, 1, 1});
  PackWriter::AddTextureMap(glowMaterial, "DiffuseAlpha", {"glow.tga"});
  *town_.add_geomobject() = GeomRecord("Moon_glow_01", {Square(10, 50, "Moon_glow_01")});
  TownApp& app = LoadTown();
  GeomObject* glow = Geom("Moon_glow_01");
  ASSERT_NE(nullptr, glow);
  // Source alpha with one adds the glow, weighted by its alpha, to what is already there, so it
  // can brighten the picture but not darken it.
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_SRCALPHA), glow->m_SrcBlend);
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), glow->m_DestBlend);
  EXPECT_TRUE(glow->m_bAlphaBlendSet && glow->m_bAlphaBlend);
  EXPECT_FALSE(glow->GetMesh(0)->m_bFrustumTest);
  EXPECT_EQ("Basic.*", glow->GetMesh(0)->m_pMaterial->m_Effect.m_EffectNameTemplate);
  // The tuning file's values: scale 10, alpha 0.2.
  EXPECT_FLOAT_EQ(10.0f, glow->m_Local._11);
  EXPECT_FLOAT_EQ(10.0f, glow->m_Local._33);
  EXPECT_FLOAT_EQ(0.0f, glow->m_Local._41);
  DiffuseMap& alpha = glow->GetMesh(0)->m_pMaterial->m_Effect.m_DiffuseAlpha;
  // 0.2 * 255 is 51 exactly. The next value shows that fractions are cut off: 0.999 * 255 is 254.7
  // and becomes 254.
  EXPECT_EQ(51, alpha.GetAlpha());
  app.SetTuning("Moon.Glow.alpha", 0.999f);
  EXPECT_EQ(254, alpha.GetAlpha());

  // Unlike alpha, a colour channel is rounded: 0.5 * 255 is 127.5 and becomes 128. Values outside
  // 0 to 1 are clamped, so 1.5 gives 255 and -0.2 gives 0.
  const struct {
    float red;
    DWORD byte;
  } colours[] = {{1.5f, 255}, {-0.2f, 0}, {0.5f, 128}, {1.0f, 255}};
  for (const auto& c : colours) {
    app.SetTuning("Moon.Glow.color.r", c.red);
    EXPECT_TRUE(glow->m_bAmbientEnabled);
    EXPECT_EQ(c.byte, (glow->m_AmbientColor >> 16) & 0xFF) << c.red;
    EXPECT_EQ(0xFFu, glow->m_AmbientColor >> 24);
  }

  // Drawn in its own pass, hidden for every other.
  EXPECT_TRUE(glow->IsVisible());
  // The counter is global and holds earlier draws, so it is cleared before the pass. The glow has
  // one mesh, which makes exactly one draw call.
  g_nDrawCalls = 0;
  app.m_pd3dDevice->BeginScene();
  app.RenderMoonGlow();
  app.m_pd3dDevice->EndScene();
  // The pass hides the object again when it is done, which keeps it out of passes that follow.
  EXPECT_FALSE(glow->IsVisible());
  EXPECT_EQ(1u, g_nDrawCalls);
}

// A bare node is enough, because the scale is applied to the node's matrix and no mesh is needed
// for that.
TEST_F(SkyAndSun, SunScaleWidensTheBillboardAroundItsOwnOrigin) {
  AddNodeAt(town_, "Sun_billboard_01", 30, 40, 50);
  TownApp& app = LoadTown();
  GeomObject* sun = Geom("Sun_billboard_01");
  ASSERT_EQ(sun, app.m_pSunBillboard);
  EXPECT_FALSE(sun->m_bFog);
  EXPECT_TRUE(sun->m_bFogSet);
  EXPECT_EQ(static_cast<DWORD>(FALSE), sun->m_ZWrite);
  app.SetTuning("SunScale", 2.0f);
  EXPECT_FLOAT_EQ(2.0f, sun->m_Local._11);
  EXPECT_FLOAT_EQ(2.0f, sun->m_Local._22);
  EXPECT_FLOAT_EQ(1.0f, sun->m_Local._33);
  // The position stays at 30 and 50. Were the scale applied after the translation, x would have
  // become 60.
  EXPECT_FLOAT_EQ(30.0f, sun->m_Local._41);
  EXPECT_FLOAT_EQ(50.0f, sun->m_Local._43);
}

TEST_F(SkyAndSun, EffectUpdatesReapplyTheWaterfallOrEveryLink) {
  TownApp& app = LoadTown();
  int calls = 0;
  // The link counts how often the tuning values are sent out again. It stands for every other link
  // in the program.
  app.m_Tuning.AddParameterLink("Test.Counter", [&calls](float) { ++calls; });
  const struct {
    const char* name;
    bool pending;
    int notified;
  } cases[] = {
      {"Waterfall", true, 0},     {"WaterfallFoam", true, 0}, {"Water", false, 0},
      {"BasicDiffuseBumpLightEnvironment", false, 0}, {"BasicDiffuseBumpLightEnvironment2.0", false, 1},
  };
  for (const auto& c : cases) {
    // Both results are cleared for each row, since an earlier row or the adding of the link itself
    // may have left them set.
    app.m_bWaterfallReapplyPending = false;
    calls = 0;
    auto effect = std::make_shared<Effect>();
    effect->m_Name = c.name;
    app.OnEffectUpdated(effect);
    EXPECT_EQ(c.pending, app.m_bWaterfallReapplyPending) << c.name;
    EXPECT_EQ(c.notified, calls) << c.name;
  }
  // A null effect must be accepted. The test passes here when the call returns.
  app.OnEffectUpdated(nullptr);
}

// Frame step 15: the fog states from the mode read at the first frame, with
// the controller's colour for the scene's camera.
TEST_F(SkyAndSun, FrameFogFollowsTheModeAndTheControllersColour) {
  PackWriter::AddCamera(cameras_, "Camera_view_a", 1.0f, 1.0f, 0.5f, 100.0f);
  // Direct3D takes these floats as their bit patterns in a DWORD, and the recorder writes them as
  // decimal numbers, so the expected texts are built the same way.
  const std::string start = std::to_string(BitsFromFloat(10.0f)), end = std::to_string(BitsFromFloat(200.0f));
  const std::string density = std::to_string(BitsFromFloat(0.25f));
  for (int mode : {0, 1, 3}) {
    SCOPED_TRACE(mode);
    tuningValues_ = {{"Fog.Mode", static_cast<float>(mode)},
                     {"Fog.Density", 0.25f},
                     {"Fog.LinearStart", 10.0f},
                     {"Fog.LinearEnd", 200.0f}};
    TownApp& app = LoadTown();
    Camera* camera = app.m_pMainScene->GetCurrentCamera();
    ASSERT_NE(nullptr, camera);
    RecordingDevice recorder(app.m_pd3dDevice);
    // From here on the state manager writes to the recorder, so its calls can be read back as
    // text.
    DeviceStateManager::Instance()->ResetStateCache(&recorder);
    // Other values in the cache than any mode writes, so that each write shows.
    DeviceStateManager::Instance()->SetRenderState(D3DRS_FOGENABLE, 7);
    DeviceStateManager::Instance()->SetRenderState(D3DRS_FOGVERTEXMODE, 7);
    // The two priming writes above must not be taken for the first ones of the frame.
    recorder.calls.clear();
    app.m_pd3dDevice->BeginScene();
    app.UpdateAndRender();
    app.m_pd3dDevice->EndScene();
    // The recorder lives on the stack of this round, so the shared state manager has to let go of
    // it before the round ends.
    DeviceStateManager::Instance()->ResetStateCache(app.m_pd3dDevice);
    // The first value each fog state gets in the frame.
    auto first = [&](int state) {
      // A call such as "SetRenderState(28, 1)" loses its prefix and the closing bracket, which
      // leaves "1". The first match is taken because later steps of the frame write some of these
      // states again.
      const std::string prefix = "SetRenderState(" + std::to_string(state) + ", ";
      for (const std::string& call : recorder.calls)
        if (call.rfind(prefix, 0) == 0) return call.substr(prefix.size(), call.size() - prefix.size() - 1);
      return std::string("none");
    };
    EXPECT_EQ(mode ? "1" : "0", first(D3DRS_FOGENABLE));
    EXPECT_EQ(std::to_string(mode), first(D3DRS_FOGVERTEXMODE));
    // Mode 3 is linear fog, which uses a start and an end. The other modes, 0 among them, write
    // the density instead, and each case leaves the other's states untouched.
    EXPECT_EQ(mode == 3 ? start : "none", first(D3DRS_FOGSTART));
    EXPECT_EQ(mode == 3 ? end : "none", first(D3DRS_FOGEND));
    EXPECT_EQ(mode == 3 ? "none" : density, first(D3DRS_FOGDENSITY));
    // Off or not, the fog is on again from the waterfall's step.
    EXPECT_NE(recorder.calls.end(), std::find(recorder.calls.begin(), recorder.calls.end(), "SetRenderState(28, 1)"));
    // The colour is the controller's for this camera, alpha on top; the water
    // gets its red, green and blue.
    EXPECT_EQ(camera, app.m_FogController.m_pCamera);
    const D3DXCOLOR colour = app.m_FogController.m_OutColor;
    // A colour word of zero would let the comparison below pass even if no colour had been worked
    // out.
    EXPECT_NE(0u, FogColorWord(colour));
    EXPECT_EQ(std::to_string(FogColorWord(colour)), first(D3DRS_FOGCOLOR));
    EXPECT_FLOAT_EQ(colour.r, app.m_Water.m_FogColor[0]);
    EXPECT_FLOAT_EQ(colour.b, app.m_Water.m_FogColor[2]);
    // The program is released before the next mode, because the mode is read while it starts up.
    app_.reset();
  }
}

}  // namespace
