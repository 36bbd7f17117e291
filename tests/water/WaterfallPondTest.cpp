// The water material: its effect's defines and parameters, its tuning keys,
// device loss, effect reloads, the light checks and the frame's passes.
#include <Light.h>
#include <TuningControl.h>
#include <WaterfallPond.h>

#include "WaterTestSupport.h"

namespace {

using Platform::D3D9Testing::ClearDrawLog;
using Platform::D3D9Testing::DrawLog;

// Each test builds a pond on its own stack, sets fields or tuning keys, runs frames, then reads
// back what reached the effect, the log, the device states or the draw log. The effect doesn't
// exist until the first frame or a direct CreateEffect, so switches that choose its optional parts
// must be set before that. Afterwards an optional part that was compiled out shows as a null
// handle, and a parameter's value is read by its semantic. The clock, the state cache, the effect
// manager and the main log are shared between tests, so tests that change or read them put them
// back or note a starting point.
class WaterfallPondTest : public WaterDeviceTest {
 protected:

  // A pond over a 2 x 2 water grid at height 2, looked at from above.
  void SetUpPond(CWaterfallPond& pond) {
    GeomObject* water = Make("Water_01", {GridMesh(2, 2, -1, -1)});
    water->m_World = Translation(0, 0, 2);
    ASSERT_EQ(S_OK, pond.m_SurfaceMesh.Create(water));
    pond.m_WaterPosition = D3DXVECTOR3(0, 0, 2);
    pond.SetEffectFile("JapaneseWater.fx");
    pond.m_DepthTextureWidth = pond.m_DepthTextureHeight = 16;
    camera_.m_World = Translation(0, 0, 10);
    // The pond keeps a pointer to the fixture's camera, so the camera has to outlive the pond. It
    // does, as the ponds are locals of the test bodies.
    pond.m_pCamera = &camera_;
  }

  // Runs one complete frame inside a scene. Render compiles the effect when creation is pending,
  // so the first call after setup or device loss also builds it.
  void Frame(CWaterfallPond& pond) {
    device_->BeginScene();
    pond.Render();
    device_->EndScene();
  }

  D3DXVECTOR4 Vector(CWaterfallPond& pond, const char* semantic) {
    // The -7 is a marker no test expects. If there is no effect to ask, it comes back unchanged
    // and the comparison fails instead of passing on a plausible zero.
    D3DXVECTOR4 value(-7, -7, -7, -7);
    ID3DXEffect* effect = pond.GetEffect();
    if (effect) effect->GetVector(effect->GetParameterBySemantic(nullptr, semantic), &value);
    return value;
  }
  float Float(CWaterfallPond& pond, const char* semantic) {
    float value = -7;
    ID3DXEffect* effect = pond.GetEffect();
    if (effect) effect->GetFloat(effect->GetParameterBySemantic(nullptr, semantic), &value);
    return value;
  }

  Camera camera_{"Camera01"};
};

// A change made on the tuning panel.
void Set(TuningControl& tuning, const std::string& name, float value) {
  *tuning.Get(name, value) = value;
  // The line above writes straight into the stored float, so the links of that name have to be
  // called before the pond acts on the new value.
  tuning.CallLinks(name);
}

// Compares each component within 1e-5, because values such as three steps of 0.04 don't add up
// exactly in floats.
void ExpectVector(const D3DXVECTOR4& expected, const D3DXVECTOR4& value) {
  EXPECT_NEAR(expected.x, value.x, 1e-5f);
  EXPECT_NEAR(expected.y, value.y, 1e-5f);
  EXPECT_NEAR(expected.z, value.z, 1e-5f);
  EXPECT_NEAR(expected.w, value.w, 1e-5f);
}

// Light stays false in all four rows, so the light position handle must be null each time, while
// the reflection texture belongs to the effect in each row. Refraction brings in two parameters
// together, the depth texture and the refraction intensity.
TEST_F(WaterfallPondTest, SwitchesChooseTheEffectsOptionalParts) {
  struct Case {
    bool planar, light, refraction, reflectionDepth;
  } const cases[] = {{false, false, false, false}, {true, false, true, false}, {false, false, true, true},
                     {true, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.planar << c.light << c.refraction << c.reflectionDepth);
    CWaterfallPond pond;
    SetUpPond(pond);
    pond.m_bPlanarSpecular = c.planar;
    pond.m_bRefraction = c.refraction;
    pond.m_bUseReflectionDepth = c.reflectionDepth;
    // Compiles directly, without a frame, from the switches set just above; a switch set after
    // this call would not be in the handles read below.
    ASSERT_EQ(D3D_OK, pond.CreateEffect());
    EXPECT_EQ(c.planar, pond.GetHandle(CWaterfallPond::PTextureSpecular) != nullptr);
    EXPECT_EQ(c.refraction, pond.GetHandle(CWaterfallPond::PTextureDepth) != nullptr);
    EXPECT_EQ(c.refraction, pond.GetHandle(CWaterfallPond::PRefractIntensityPixel) != nullptr);
    EXPECT_EQ(c.reflectionDepth, pond.GetHandle(CWaterfallPond::PTextureReflectionDepth) != nullptr);
    EXPECT_EQ(nullptr, pond.GetHandle(CWaterfallPond::PLightPosition));
    EXPECT_NE(nullptr, pond.GetHandle(CWaterfallPond::PTextureReflection));
  }
}

TEST_F(WaterfallPondTest, TuningBeforeTheFirstFrameIsSentByTheFirstCompilation) {
  TuningControl tuning;
  // Asking for a new name with a value stores that value, so these two keys exist before Init
  // reads the group. Keys that were not seeded get the pond's own defaults.
  tuning.Get("Water.ProjectionScale.X", 0.9f);
  tuning.Get("Water.Bump.TexCoord.Tile", 50);
  CWaterfallPond pond;
  SetUpPond(pond);
  pond.Init("Water", &tuning, false);
  // Init only copies the tuning into the pond's fields. There is no effect to send it to yet, so
  // the first compilation has to pick it up.
  EXPECT_EQ(nullptr, pond.GetEffect());
  EXPECT_FLOAT_EQ(0.9f, pond.GetProjectionScale().x);
  EXPECT_FLOAT_EQ(50.0f, pond.m_fBumpTile);
  // Colour keys missing: red reflection, green refraction fog and shade.
  ExpectVector(D3DXVECTOR4(1, 0, 0, 1), pond.m_ReflectShadeColor);
  ExpectVector(D3DXVECTOR4(0, 1, 0, 1), pond.m_RefractFogColor);
  ExpectVector(D3DXVECTOR4(0, 1, 0, 1), pond.m_RefractShadeColor);
  Frame(pond);
  ASSERT_NE(nullptr, pond.GetEffect());
  // The effect gets half the scale: the tuned 0.9 arrives as 0.45, and the untouched y arrives as
  // 0.5.
  ExpectVector(D3DXVECTOR4(0.45f, 0.5f, 1, 1), Vector(pond, "ProjectionScale"));
  EXPECT_FLOAT_EQ(50.0f, Float(pond, "BumpTexCoordTile"));
  ExpectVector(D3DXVECTOR4(1, 0, 0, 1), Vector(pond, "ReflectShadeColor"));
  ExpectVector(D3DXVECTOR4(0, 1, 0, 1), Vector(pond, "RefractShadeColor"));
  // Live changes go out at once; the alpha keys change nothing.
  Set(tuning, "Water.Reflection.Intensity", 0.25f);
  EXPECT_FLOAT_EQ(0.25f, Float(pond, "ReflectIntensityPixel"));
  Set(tuning, "Water.Reflection.Color.A", 0.5f);
  Set(tuning, "Water.Refraction.FogColor.A", 0.5f);
  ExpectVector(D3DXVECTOR4(1, 0, 0, 1), Vector(pond, "ReflectShadeColor"));
  ExpectVector(D3DXVECTOR4(0, 1, 0, 1), Vector(pond, "RefractFogColor"));
  // The shift goes out without another frame, and its y of -0.5 arrives as +0.5.
  pond.SetProjectionShift(D3DXVECTOR2(0.5f, -0.5f));
  ExpectVector(D3DXVECTOR4(0.5f, 0.5f, 0, 0), Vector(pond, "ProjectionShift"));
}

TEST_F(WaterfallPondTest, DeviceLossRecompilesOnceAndSendsEverythingAgain) {
  TuningControl tuning;
  tuning.Get("Water.Reflection.FresnelPow", 9);
  IDirect3DTexture9* bump = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bump, nullptr));
  CWaterfallPond pond;
  SetUpPond(pond);
  pond.SetTexture(CWaterfallPond::TextureBump, bump);
  pond.Init("Water", &tuning, false);
  Frame(pond);
  // Three rounds show that losing the device can be repeated: each loss drops the effect and
  // raises the creation flag, and the next frame compiles and lowers it again. The values checked
  // after the loop must therefore have been sent by the last compilation.
  for (int reset = 0; reset < 3; ++reset) {
    pond.OnLostDevice();
    EXPECT_EQ(nullptr, pond.GetEffect());
    EXPECT_TRUE(pond.m_bNeedsCreation);
    Frame(pond);
    ASSERT_NE(nullptr, pond.GetEffect());
    EXPECT_FALSE(pond.m_bNeedsCreation);
  }
  EXPECT_FLOAT_EQ(9.0f, Float(pond, "FresnelPow"));
  IDirect3DBaseTexture9* sent = nullptr;
  ID3DXEffect* effect = pond.GetEffect();
  effect->GetTexture(effect->GetParameterBySemantic(nullptr, "TextureBump"), &sent);
  EXPECT_EQ(bump, sent);
  // GetTexture adds a reference for the caller, so each texture fetched here is released again.
  if (sent) sent->Release();
  // A depth texture is handed over even before anything drew into it.
  effect->GetTexture(effect->GetParameterBySemantic(nullptr, "TextureDepth"), &sent);
  EXPECT_NE(nullptr, sent);
  if (sent) sent->Release();
  // Dropping the effect first lets go of the references it holds on the bump texture before the
  // test gives up its own.
  pond.OnLostDevice();
  bump->Release();
}

TEST_F(WaterfallPondTest, CompileFailureLogsOnceAndIsNotRetried) {
  // The vertex shader names a function that doesn't exist, so the text is found but cannot
  // compile. Absent.fx covers the other failure, a file that is in no storage.
  files_.Add("Broken.fx", "technique main { pass p0 { VertexShader = compile vs_3_0 missing(); } }");
  for (const char* file : {"Broken.fx", "Absent.fx"}) {
    SCOPED_TRACE(file);
    // The log grows over both rounds, so each round counts only the text added after this
    // position.
    const size_t start = MainLog->GetText().size();
    CWaterfallPond pond;
    SetUpPond(pond);
    pond.SetEffectFile(file);
    Frame(pond);
    Frame(pond);
    const std::string log = MainLog->GetText().substr(start);
    EXPECT_EQ(1u, Count(log, std::string("FAILED to compile effect ") + file)) << log;
    EXPECT_EQ(nullptr, pond.GetEffect());
    // The flag is lowered even though compilation failed. That is what keeps the second frame from
    // trying again and logging a second line.
    EXPECT_FALSE(pond.m_bNeedsCreation);
  }
  EXPECT_NE(std::string::npos, NewLog().find("(1,")) << NewLog();
}

TEST_F(WaterfallPondTest, MissingDepthEffectStopsTheDepthPassOnly) {
  MemoryStorage empty;
  EffectManager::Destroy();
  // The manager is created anew on an empty storage, so WaterDepth cannot be found. The water
  // effect itself still compiles, as the checks below require.
  EffectManager::Instance(&empty);
  CWaterfallPond pond;
  SetUpPond(pond);
  Frame(pond);
  EXPECT_EQ(1u, Count(NewLog(), "ERROR: Can't find WaterDepth effect\n"));
  // Only the depth pass is switched off. The refraction parameters stay in the effect and its
  // depth texture is still bound, so the surface pass never samples a null texture there.
  EXPECT_FALSE(pond.m_bDepthTexture);
  ASSERT_NE(nullptr, pond.GetEffect());
  EXPECT_NE(nullptr, pond.GetHandle(CWaterfallPond::PTextureDepth));
  IDirect3DBaseTexture9* sent = nullptr;
  pond.GetEffect()->GetTexture(pond.GetHandle(CWaterfallPond::PTextureDepth), &sent);
  EXPECT_NE(nullptr, sent);
  if (sent) sent->Release();
  // The manager was given the address of a local storage, which is gone by the time TearDown runs,
  // so it is destroyed here.
  EffectManager::Destroy();
}

TEST_F(WaterfallPondTest, OnlyAWaterDepthReloadRebindsTheDepthVariables) {
  CWaterfallPond pond;
  SetUpPond(pond);
  Frame(pond);
  ASSERT_EQ(4u, pond.m_DepthBindings.size());
  EXPECT_TRUE(pond.m_DepthBindings[0].resolved);
  auto other = std::make_shared<Effect>();
  // The name begins with the real one, so a comparison by prefix would wrongly reset the bindings.
  other->m_Name = "WaterDepthOld";
  pond.OnEffectUpdated(other);
  EXPECT_TRUE(pond.m_DepthBindings[0].resolved);
  EffectPtr depth = EffectManager::Instance(Storage::GetMainStorage())->GetEffect("WaterDepth");
  pond.OnEffectUpdated(depth);
  ASSERT_EQ(4u, pond.m_DepthBindings.size());
  // A reload makes the resolved variables stale. The list keeps its four entries, and the first
  // keeps its name but loses its resolved flag.
  EXPECT_FALSE(pond.m_DepthBindings[0].resolved);
  EXPECT_EQ("ViewProjectionMatrix", pond.m_DepthBindings[0].name);
}

TEST_F(WaterfallPondTest, LightChecksDropTheHighlightWithTheirLines) {
  const std::string noLights =
      "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't light sources.\n";
  const std::string noSystem = "Error: WaterfallPond need to set light system.\n";
  SceneLights lights;
  ScenePack::Light record;
  record.mutable_object()->set_name("Omni01");
  Light light(record);
  light.m_Light.Position = {1, 2, 3};
  light.m_Light.Specular = {0.5f, 0.25f, 1, 1};
  struct Case {
    SceneLights* system;
    bool withLight;
    const std::string* line;
  } const cases[] = {{&lights, true, nullptr}, {&lights, false, &noLights}, {nullptr, false, &noSystem}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? *c.line : "lit");
    lights.m_Lights.clear();
    if (c.withLight) lights.m_Lights.push_back(&light);
    const size_t start = MainLog->GetText().size();
    CWaterfallPond pond;
    SetUpPond(pond);
    pond.EnableLightSource(c.system);
    ClearDrawLog();
    Frame(pond);
    const std::string log = MainLog->GetText().substr(start);
    ASSERT_NE(nullptr, pond.GetEffect());
    if (!c.line) {
      EXPECT_TRUE(pond.m_bLightSource);
      // Position goes out with w = 0, and the light's specular colour is what arrives as
      // LightColor.
      ExpectVector(D3DXVECTOR4(1, 2, 3, 0), Vector(pond, "LightPosition"));
      ExpectVector(D3DXVECTOR4(0.5f, 0.25f, 1, 1), Vector(pond, "LightColor"));
      continue;
    }
    EXPECT_EQ(1u, Count(log, *c.line)) << log;
    EXPECT_FALSE(pond.m_bLightSource);
    // The first frame still has an effect, but the failed check turns the light off and asks for a
    // new compilation. The second frame carries that out, which removes the light parameter, and
    // the error line isn't logged again.
    EXPECT_TRUE(pond.m_bNeedsCreation);
    Frame(pond);
    EXPECT_EQ(nullptr, pond.GetHandle(CWaterfallPond::PLightPosition));
    EXPECT_EQ(1u, Count(MainLog->GetText().substr(start), *c.line));
  }
}

TEST_F(WaterfallPondTest, LightSourceAddsTheSecondPass) {
  SceneLights lights;
  ScenePack::Light record;
  Light light(record);
  lights.m_Lights.push_back(&light);
  CWaterfallPond pond;
  SetUpPond(pond);
  pond.EnableLightSource(&lights);
  Frame(pond);
  ASSERT_NE(nullptr, pond.GetEffect());
  UINT passes = 0;
  // Begin reports how many passes the current technique has; no pass is drawn, but End must still
  // close it.
  pond.GetEffect()->Begin(&passes, 0);
  pond.GetEffect()->End();
  EXPECT_EQ(2u, passes);
}

TEST_F(WaterfallPondTest, DepthPassClearsToOneAndDrawsEachMeshWithTheDepthTechnique) {
  CWaterfallPond pond;
  SetUpPond(pond);
  Frame(pond);
  // No depth objects: the texture reads 1.0 everywhere (R16F).
  IDirect3DTexture9* depth = pond.m_DepthTarget.m_pTexture;
  ASSERT_NE(nullptr, depth);
  D3DSURFACE_DESC desc;
  depth->GetLevelDesc(0, &desc);
  EXPECT_EQ(D3DFMT_R16F, desc.Format);
  IDirect3DSurface9* surface = nullptr;
  IDirect3DSurface9* copy = nullptr;
  depth->GetSurfaceLevel(0, &surface);
  // GetRenderTargetData copies only into a system memory surface of the same size and format,
  // hence the description taken from the depth texture.
  ASSERT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_R16F, D3DPOOL_SYSTEMMEM,
                                                          &copy, nullptr));
  ASSERT_EQ(D3D_OK, device_->GetRenderTargetData(surface, copy));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  const uint16_t* texels = static_cast<const uint16_t*>(locked.pBits);
  // 0x3C00 is 1.0 as a 16-bit float. The first and last texels of the top row are checked.
  EXPECT_EQ(0x3C00, texels[0]);
  EXPECT_EQ(0x3C00, texels[desc.Width - 1]);
  copy->UnlockRect();
  copy->Release();
  surface->Release();

  // Two objects of one and two meshes: three depth draws, each object's
  // own material passes skipped.
  GeomObject* stone = Make("Underwater_stone", {GridMesh(1, 1, 0, 0, 1)});
  GeomObject* weed = Make("Underwater_weed", {GridMesh(1, 1, 0, 0, 1), GridMesh(1, 1, -1, 0, 1)});
  for (GeomObject* object : {stone, weed}) {
    // Without this a mesh outside the camera's view could be skipped and the count of three would
    // depend on the camera.
    for (Mesh* mesh : object->m_Meshes) mesh->m_bFrustumTest = false;
    pond.AddDepthObject(object);
  }
  // The earlier frame's draws are dropped, so the counts cover only the frame with the depth
  // objects.
  ClearDrawLog();
  Frame(pond);
  size_t depthDraws = 0, surfaceDraws = 0;
  for (const auto& record : DrawLog()) {
    // The water surface is drawn in a pass named p0; any other pass name is counted as a depth
    // draw.
    if (record.pass == "p0") ++surfaceDraws;
    else ++depthDraws;
  }
  EXPECT_EQ(3u, depthDraws);
  EXPECT_EQ(1u, surfaceDraws);
  for (GeomObject* object : {stone, weed})
    for (Mesh* mesh : object->m_Meshes) {
      // Both flags must be true again after the frame, or a later ordinary draw of the same mesh
      // would go without its vertex format and material.
      EXPECT_TRUE(mesh->m_bSetFVF);
      EXPECT_TRUE(mesh->m_bUseMaterialEffect);
    }
}

TEST_F(WaterfallPondTest, StencilStatesOnlyWithStencilTestingOn) {
  DeviceStateManager* states = DeviceStateManager::Instance();
  // FALSE has to come first. The TRUE round leaves the stencil reference at 1 and nothing here
  // resets it, while the FALSE round expects 0.
  for (DWORD enable : {FALSE, TRUE}) {
    states->SetRenderState(D3DRS_STENCILENABLE, enable);
    // A known starting function, so that an unwanted write by the pond shows as GREATER.
    states->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    CWaterfallPond pond;
    SetUpPond(pond);
    Frame(pond);
    EXPECT_EQ(enable ? DWORD(D3DCMP_GREATER) : DWORD(D3DCMP_ALWAYS), states->GetRenderState(D3DRS_STENCILFUNC));
    EXPECT_EQ(enable ? 1u : 0u, states->GetRenderState(D3DRS_STENCILREF));
  }
}

TEST_F(WaterfallPondTest, BumpDisplacementsAdvanceWithTheClockAndStayBelowOne) {
  TuningControl tuning;
  tuning.Get("Water.Bump.TexCoord.Displ_X", 1);
  tuning.Get("Water.Bump.TexCoord.Displ_Y", -0.5f);
  CWaterfallPond pond;
  SetUpPond(pond);
  pond.Init("Water", &tuning, false);
  // The virtual clock's step is its elapsed time.
  GetGlobalTimer()->SetSpeed(0.04f);
  for (int frame = 0; frame < 3; ++frame) Frame(pond);
  // Three steps of 0.04 make 0.12. At speed 1 x is 0.12; at -0.5 y is -0.06, which wraps to 0.94.
  ExpectVector(D3DXVECTOR4(0.12f, 0.94f, 0, 0), Vector(pond, "BumpTexCoordDispl1"));
  GetGlobalTimer()->SetSpeed(0.0f);
  Frame(pond);
  ExpectVector(D3DXVECTOR4(0.12f, 0.94f, 0, 0), Vector(pond, "BumpTexCoordDispl1"));
  // Days of running keep the offsets small.
  GetGlobalTimer()->SetSpeed(86400.37f);
  Frame(pond);
  // The timer is global, so the huge step is replaced before another test runs. No frame follows,
  // so the vector read next is still the late one.
  GetGlobalTimer()->SetSpeed(0.01f);
  const D3DXVECTOR4 late = Vector(pond, "BumpTexCoordDispl1");
  EXPECT_GE(late.x, 0.0f);
  EXPECT_LT(late.x, 1.0f);
  EXPECT_GE(late.y, 0.0f);
  EXPECT_LT(late.y, 1.0f);
}

TEST_F(WaterfallPondTest, ClipPlaneFollowsTheDepthSide) {
  TuningControl tuning;
  tuning.Get("Water.ClipPlaneShift", 0.3f);
  CWaterfallPond pond;
  // The plane is computed from the water's height during Init, so the position is set first. No
  // mesh, camera or effect is needed.
  pond.m_WaterPosition = D3DXVECTOR3(0, 0, 2);
  pond.Init("Water", &tuning, false);
  // Under-water side: keeps z < 2.3.
  EXPECT_NEAR(-1.0f, pond.m_ClipPlane.c, 1e-6f);
  EXPECT_NEAR(2.3f, pond.m_ClipPlane.d, 1e-6f);
  pond.m_bDepthSide = false;
  // Changing the side alone recomputes nothing; the tuning link does. The plane now keeps z > 1.5,
  // that is 2 - 0.5, so on either side the shift moves the cut past the surface and keeps a little
  // more.
  Set(tuning, "Water.ClipPlaneShift", 0.5f);
  EXPECT_NEAR(1.0f, pond.m_ClipPlane.c, 1e-6f);
  EXPECT_NEAR(-1.5f, pond.m_ClipPlane.d, 1e-6f);
}

}  // namespace
