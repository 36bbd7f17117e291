// Swaying leaves: adding objects, the fog in both modes, the fixed shaders'
// cache, the wind, the draw order and both draws; the far object's draw.
#include <Camera.h>
#include <DeviceStateManager.h>
#include <FarObject.h>
#include <GeomObject.h>
#include <Leaves.h>
#include <Log.h>
#include <Material.h>
#include <Mesh.h>
#include <Noise.h>
#include <NumericHelpers.h>
#include <Scene.h>
#include <Storage.h>

#include <Engine/EffectManager.h>

#include "PackWriter.h"
#include "SceneTestSupport.h"
#include "ScratchStorage.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// Ten floats, 40 bytes, in the order the format in AddFlag declares: position, normal, then two
// texture coordinate pairs. AddFlag copies the raw bytes into the pack, so adding, removing or
// reordering a field means changing that format as well.
struct LeafVertex {
  float x, y, z, nx, ny, nz, u, v, u1, v1;
};

// `count` corners of a flag in the x-z plane (v 1 at its foot, 0 at its top).
void AddFlag(ScenePack::GeomObject* object, const std::string& material, int count) {
  // The normals point along -y, back towards a camera that looks along +y. Both coordinate pairs
  // hold the same values. `count` takes a prefix of this array, so it must not exceed 4.
  const LeafVertex corners[4] = {{-1, 0, 0, 0, -1, 0, 0, 1, 0, 1}, {1, 0, 0, 0, -1, 0, 1, 1, 1, 1},
                                 {1, 0, 2, 0, -1, 0, 1, 0, 1, 0}, {-1, 0, 2, 0, -1, 0, 0, 0, 0, 0}};
  // Four corners make two triangles that share the edge 0-2; otherwise the first three corners
  // make one. The different vertex counts also let a test tell from the draw log which flag was
  // drawn.
  const std::vector<WORD> indices = count == 4 ? std::vector<WORD>{0, 1, 2, 0, 2, 3} : std::vector<WORD>{0, 1, 2};
  ScenePack::Mesh* mesh =
      PackWriter::AddMesh(object, 0, material, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, count, indices);
  // The vertices travel as a byte string: 160 bytes for four corners, 120 for three.
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(corners), sizeof(LeafVertex) * count));
}

// Each test gets a scene with three flags at y 100, 20 and 30 and a node without meshes, written
// to a scratch folder as a real pack and loaded back through Scene. Tests choose effect or fixed
// mode with Make, then read the results from the log, the public fields and the recorded draws.
class LeavesTest : public SoftwareDeviceTest {
 protected:
  // The device and the scene are set up in separate steps so that a test can replace the device
  // and call Start again on the new one.
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    Start();
  }
  // The scene, after the device.
  void Start() {
    // The effect manager outlives a single fixture, so it is dropped here to keep effects of an
    // earlier device or data folder out of this scene.
    EffectManager::Destroy();
    data_.reset(new TestSupport::ScratchStorage("leaves"));
    ScenePack::Scene pack;
    PackWriter::AddImage(pack, "cloth.tga", PackWriter::Tga(4, 4, 0xFF20C040));
    PackWriter::AddImage(pack, "light.tga", PackWriter::Tga(4, 4, 0xFF808080));
    // The two materials differ only in the metadata: FlagMix carries a diffuse mix mode, which
    // UseLeavesTemplate looks for when it picks the effect.
    for (const char* name : {"Flag", "FlagMix"}) {
      ScenePack::Material* material = PackWriter::AddMaterial(pack, name, {1, 1, 1, 1}, true);
      PackWriter::AddTextureMap(material, "Diffuse", {"cloth.tga"});
      PackWriter::AddTextureMap(material, "Light", {"light.tga"}, 1);
      if (std::string(name) == "FlagMix") material->set_metadata("{\"diffuseMixMode\": \"MULTIPLY\"}");
    }
    AddFlag(PackWriter::AddNode(pack, "Flag_far", "", {{0, Translation(0, 100, 0)}}), "Flag", 4);
    AddFlag(PackWriter::AddNode(pack, "Flag_near", "", {{0, Translation(0, 20, 0)}}), "Flag", 3);
    AddFlag(PackWriter::AddNode(pack, "Flag_mix", "", {{0, Translation(3, 30, 0)}}), "FlagMix", 4);
    // Pole gets no mesh on purpose; it is the object that AddLeaves finds but has to reject.
    PackWriter::AddNode(pack, "Pole", "", {{0, Translation(0, 10, 0)}});
    // Looking along +y from the origin.
    D3DXMATRIX look;
    D3DXMatrixRotationX(&look, static_cast<float>(M_PI / 2));
    PackWriter::AddCamera(pack, "Camera01", 1.0f, 1.0f, 0.5f, 500.0f);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LoadScenePack opens it.
    std::ofstream(data_->Folder() + "/Flags.SSS", std::ios::binary) << PackWriter::Write(pack);
    scene_.reset(new Scene(device_));
    scene_->LoadScenePack("Flags.SSS", nullptr);
    scene_->GetRoot()->Update();
    camera_ = static_cast<Camera*>(scene_->GetObject("Camera01", 2));
    scene_->SetCurrentCamera(camera_);
    if (camera_) {
      // The scene update has already run, so the world matrix is set by hand together with the
      // local one, and both come before Activate.
      camera_->m_Local = camera_->m_World = look;
      camera_->Activate();
    }
    // Stays open for the whole test; TearDown ends it. A test that replaces the device has to end
    // the scene on the old one itself.
    device_->BeginScene();
  }
  // Goes from user to used: the renderer was built on the scene, and the scene on the device. The
  // base class comes last because everything released before it was created on its device.
  void TearDown() override {
    device_->EndScene();
    renderer_.reset();
    scene_.reset();
    data_.reset();
    CIndexBufferManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SoftwareDeviceTest::TearDown();
  }
  // Replaces an earlier renderer. The fixture keeps ownership, so the returned pointer is valid
  // until the next Make or TearDown.
  LeavesRenderer* Make(bool useEffects) {
    renderer_.reset(new LeavesRenderer(scene_.get(), true, useEffects));
    return renderer_.get();
  }
  // `start` is the log's length noted before the action under test, so messages from loading the
  // scene don't count. It must not exceed the current length, or substr throws.
  std::string NewLog(size_t start) const { return MainLog->GetText().substr(start); }
  void UseLeavesTemplate(GeomObject* object) {
    for (Mesh* mesh : object->m_Meshes) {
      Material* material = mesh->GetMaterial();
      // The mix effect's template needs a mix effect chosen before.
      material->GetTechnique();
      material->SetEffectNameTemplate(material->m_Metadata.contains("diffuseMixMode") ? "Leaves_MatDiffMix" : "Leaves");
    }
  }

  std::unique_ptr<TestSupport::ScratchStorage> data_;
  std::unique_ptr<Scene> scene_;
  std::unique_ptr<LeavesRenderer> renderer_;
  // Borrowed from the scene and not released here; Start looks it up again after each load.
  Camera* camera_ = nullptr;
};

TEST_F(LeavesTest, AMissingOrMeshlessObjectIsReportedAndGivesNoLeaves) {
  LeavesRenderer* renderer = Make(true);
  size_t start = MainLog->GetText().size();
  EXPECT_EQ(nullptr, renderer->AddLeaves("Nowhere"));
  // Cuts off whatever the log puts before its first " - ". Comparing the whole rest for equality
  // also proves that nothing else was logged after the message.
  EXPECT_EQ("Error while adding leaves. No object with name \"Nowhere\"\n", NewLog(start).substr(NewLog(start).find(" - ") + 3));
  start = MainLog->GetText().size();
  EXPECT_EQ(nullptr, renderer->AddLeaves("Pole"));
  // Two messages are expected: one from the leaves that find no mesh and one from the renderer
  // that gives the object up.
  const std::string log = NewLog(start);
  EXPECT_NE(std::string::npos, log.find("Error while initializing leaves. Leaves object contain 0 meshes. \n"));
  EXPECT_NE(std::string::npos, log.find("Error while adding leaves. Failed to init leaves based on object \"Pole\"\n"));
  EXPECT_TRUE(renderer->m_Leaves.empty());
  // A rejected object must not be taken out of the scene.
  EXPECT_NE(nullptr, scene_->GetObject("Pole", 3));
}

TEST_F(LeavesTest, AnAddedObjectLeavesTheScenesQueueButStaysInTheTree) {
  // Looked up before AddLeaves, because afterwards the scene no longer finds the flag by this
  // call, as the check further down shows.
  GeomObject* flag = scene_->GetGeomObject("Flag_far");
  ASSERT_NE(nullptr, flag);
  Leaves* leaves = Make(true)->AddLeaves("Flag_far");
  ASSERT_NE(nullptr, leaves);
  EXPECT_EQ(flag, leaves->m_pObject);
  EXPECT_EQ("Flag_far", leaves->m_Name);
  EXPECT_TRUE(leaves->m_bEffectMode);
  EXPECT_TRUE(leaves->m_bLighting);
  EXPECT_EQ(200000u, leaves->m_nLayer);
  EXPECT_EQ(nullptr, scene_->GetGeomObject("Flag_far"));
  for (RenderQueueObjectPart* part : scene_->GetRenderQueue()) EXPECT_NE(flag->GetPart(0), part);
  // The parent link has to survive, so that the flag still belongs to the node tree although the
  // scene doesn't queue it for drawing.
  EXPECT_EQ(scene_->GetRoot(), flag->m_pParent);
}

TEST_F(LeavesTest, EffectModeFogSetsTheObjectsOverridesAndModeZeroTurnsFogOff) {
  LeavesRenderer* renderer = Make(true);
  GeomObject* flag = renderer->AddLeaves("Flag_far")->m_pObject;
  LeavesFogParameters fog;
  fog.mode = 1;
  fog.density = 0.25f;
  fog.colour = 0xFF102030;
  renderer->SetFog(fog);
  EXPECT_TRUE(flag->m_bFogSet);
  EXPECT_TRUE(flag->m_bFog);
  // The density is kept as the float's bit pattern, the form in which render states take floats:
  // 0.25 is stored as 0x3E800000, not converted to an integer.
  EXPECT_EQ(BitsFromFloat(0.25f), flag->m_FogDensity);
  EXPECT_TRUE(flag->m_bFogColorSet);
  EXPECT_EQ(0xFF102030u, flag->m_FogColor);
  fog.mode = 0;
  renderer->SetFog(fog);
  // Mode 0 keeps the override and sets it to "no fog". Clearing m_bFogSet instead would be a
  // different state: no override at all.
  EXPECT_TRUE(flag->m_bFogSet);
  EXPECT_FALSE(flag->m_bFog);
  // Effect mode assembles nothing.
  for (const ComHolder<IDirect3DVertexShader9>& shader : renderer->m_pShaders) EXPECT_EQ(nullptr, shader.Get());
}

TEST_F(LeavesTest, FixedModeAssemblesEachFogModesShadersOnceAndSharesThem) {
  LeavesRenderer* renderer = Make(false);
  // Two objects are added before any fog is set, so that one SetFog call has to hand the same
  // shader to both.
  Leaves* far = renderer->AddLeaves("Flag_far");
  Leaves* near = renderer->AddLeaves("Flag_near");
  LeavesFogParameters fog;
  fog.mode = 1;
  const size_t start = MainLog->GetText().size();
  renderer->SetFog(fog);
  // The assertions stop the test here if assembly fails; the pointer comparisons below would
  // otherwise pass with null on both sides.
  ASSERT_NE(nullptr, renderer->m_pShaders[1].Get()) << NewLog(start);
  ASSERT_NE(nullptr, renderer->m_pShadowShaders[1].Get()) << NewLog(start);
  // Shaders are made on demand: asking for mode 1 must leave the other slots empty.
  EXPECT_EQ(nullptr, renderer->m_pShaders[0].Get());
  EXPECT_EQ(renderer->m_pShaders[1].Get(), far->m_pShader);
  EXPECT_EQ(renderer->m_pShaders[1].Get(), near->m_pShader);
  EXPECT_EQ(renderer->m_pShadowShaders[1].Get(), near->m_pShadowShader);
  EXPECT_EQ(renderer->m_pDeclarations[1].Get(), near->m_pDeclaration);
  IDirect3DVertexShader9* first = renderer->m_pShaders[1].Get();
  renderer->SetFog(fog);
  // The same pointer after a second call with the same fog shows that the slot was reused and not
  // assembled anew.
  EXPECT_EQ(first, renderer->m_pShaders[1].Get());
  // Every mode's files assemble; linear for any other mode.
  for (int mode : {2, 3, 0}) {
    fog.mode = mode;
    renderer->SetFog(fog);
    // The mode is not itself the array index; FogSlot maps it, which matters for modes such as 0.
    const int slot = LeavesRenderer::FogSlot(mode);
    EXPECT_NE(nullptr, renderer->m_pShaders[slot].Get()) << mode;
    EXPECT_NE(nullptr, renderer->m_pShadowShaders[slot].Get()) << mode;
    EXPECT_EQ(renderer->m_pShaders[slot].Get(), far->m_pShader) << mode;
  }
  // `start` was taken before the first SetFog, so this covers all the modes tried above.
  EXPECT_EQ(std::string::npos, NewLog(start).find("Error")) << NewLog(start);
}

TEST_F(LeavesTest, AFailingFileIsReportedAndTriedAgainAtTheNextFogChange) {
  // Puts a file under the shader's own name into the scratch folder. Its second line names no real
  // instruction, so the file is found but can't be assembled.
  std::ofstream(data_->Folder() + "/LeavesFogExp2.vsh") << "vs_1_1\nbogus r0, v0\n";
  LeavesRenderer* renderer = Make(false);
  renderer->m_bLighting = true;
  Leaves* leaves = renderer->AddLeaves("Flag_far");
  LeavesFogParameters fog;
  fog.mode = 2;
  // A failure leaves the slot null, and a null slot is what makes the next SetFog try again. Each
  // round notes a new log position, so the second message can't be mistaken for the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const size_t start = MainLog->GetText().size();
    renderer->SetFog(fog);
    EXPECT_NE(std::string::npos,
              NewLog(start).find("Error while initializing leafs. Failed to assemble shader from file 'LeavesFogExp2.vsh': "))
        << attempt << NewLog(start);
    // The failure reaches the object too: it holds null rather than a shader left over from
    // another mode.
    EXPECT_EQ(nullptr, renderer->m_pShaders[2].Get());
    EXPECT_EQ(nullptr, leaves->m_pShader);
    // The shadow file of the mode is fine.
    EXPECT_NE(nullptr, renderer->m_pShadowShaders[2].Get());
  }
  // A missing file: each kind's own line.
  IDirect3DVertexShader9* shader = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  const size_t start = MainLog->GetText().size();
  // Called directly, without a renderer, to reach the missing-file path; both must return false
  // and leave the output pointer null.
  EXPECT_FALSE(AssembleLeavesShader("Missing.vsh", &shader, &declaration));
  EXPECT_FALSE(AssembleLeavesShadowShader("Missing.vsh", &shader, &declaration));
  EXPECT_EQ(nullptr, shader);
  EXPECT_NE(std::string::npos, NewLog(start).find("Error while initializing leafs. No file with shader.\n"));
  EXPECT_NE(std::string::npos,
            NewLog(start).find("Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n"));
}

TEST_F(LeavesTest, NoShaderIsMadeSilentlyBelowVertexShaders11) {
  // SetUp has already built a device with the default description, so everything made on it is
  // released by hand first: the scene, then the device, then the Direct3D object.
  scene_.reset();
  data_.reset();
  device_->EndScene();
  device_->Release();
  d3d_->Release();
  device_ = nullptr;
  d3d_ = nullptr;
  DeviceStateManager::Destroy();
  Platform::DisplayDescription description = Platform::DefaultDisplayDescription();
  // The high byte is the major version and the low byte the minor one: 0x0100 is 1.0, one step
  // below the 1.1 that the shader files ask for. It has to be set before the Direct3D object and
  // device are created below.
  description.adapters[0].vertexShaderVersion = 0x0100;
  Platform::SetDisplayDescription(description);
  D3DPRESENT_PARAMETERS params = WindowedParameters(16);
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &params, &device_));
  // The state manager was destroyed with the old device, so the new instance has to be given the
  // new device before Start sets any state.
  DeviceStateManager::Instance()->ResetStateCache(device_);
  Start();
  LeavesRenderer* renderer = Make(false);
  renderer->AddLeaves("Flag_far");
  LeavesFogParameters fog;
  fog.mode = 1;
  const size_t start = MainLog->GetText().size();
  renderer->SetFog(fog);
  EXPECT_EQ(nullptr, renderer->m_pShaders[1].Get());
  EXPECT_EQ(nullptr, renderer->m_pShadowShaders[1].Get());
  // The shader loaders' messages all checked in the previous test contain "leafs", so its absence
  // shows that skipping the shaders is silent.
  EXPECT_EQ(std::string::npos, NewLog(start).find("leafs")) << NewLog(start);
}

// UpdateWind multiplies the distortion vectors by a wind scale. Element 0 of m_ScaledDistort comes
// from the X vector and element 2 from the Z vector, so with a scale of 0.2 the expected values
// are 0.1 x 0.2 = 0.02 and 2 x 0.2 = 0.4.
TEST_F(LeavesTest, WithoutWindChangesTheDistortionsAreTheMinimumScales) {
  Leaves* leaves = Make(true)->AddLeaves("Flag_far");
  leaves->m_WaveDistortX = D3DXVECTOR4(0, 0, 0, 0.1f);
  leaves->m_WaveDistortZ = D3DXVECTOR4(1, 2, 0, 0.2f);
  leaves->m_fWindMinScale = 0.2f;
  leaves->m_fWindMaxScale = 0.3f;
  leaves->m_fWindChangeFrequency = 0;
  // Advance adds to the clock, so the checks happen at 0, 0.7 and 13.95 seconds; with frequency 0
  // the time must make no difference.
  for (double t : {0.0, 0.7, 13.25}) {
    Advance(t);
    leaves->UpdateWind();
    EXPECT_FLOAT_EQ(0.1f * 0.2f, leaves->m_ScaledDistort[0].w) << t;
    EXPECT_FLOAT_EQ(0.4f, leaves->m_ScaledDistort[2].y) << t;
  }
  // With a change frequency the noise picks the scale between the two.
  leaves->m_fWindChangeFrequency = 0.5f;
  leaves->UpdateWind();
  // The noise is sampled on the diagonal, with time x frequency as all three coordinates.
  const float at = static_cast<float>(leaves->m_Timer.GetTime()) * 0.5f;
  // The scale is min + noise x (max - min), here 0.2 + noise x 0.1. Dividing by the unscaled 0.1
  // recovers it from the distortion.
  EXPECT_FLOAT_EQ(0.2f + PerlinNoise3(at, at, at) * 0.1f, leaves->m_ScaledDistort[0].w / 0.1f);
}

TEST_F(LeavesTest, ThePassDrawsTheFarthestFirstWithTheWaveVariables) {
  LeavesRenderer* renderer = Make(true);
  // The near flag is added first, so drawing in the order of adding would fail the test.
  Leaves* near = renderer->AddLeaves("Flag_near");
  Leaves* far = renderer->AddLeaves("Flag_far");
  for (Leaves* leaves : {near, far}) {
    UseLeavesTemplate(leaves->m_pObject);
    leaves->m_WaveDistortX = D3DXVECTOR4(0, 0, 0, 0.1f);
    leaves->m_WaveDirX = D3DXVECTOR4(0, 0, 0, 10);
    leaves->m_fWaveFrequency = 2;
    // With equal limits the wind scale is 0.5 whatever the noise gives, which makes the constants
    // below predictable.
    leaves->m_fWindMinScale = leaves->m_fWindMaxScale = 0.5f;
  }
  Platform::D3D9Testing::ClearDrawLog();
  const size_t start = MainLog->GetText().size();
  renderer->Render();
  EXPECT_EQ(std::string::npos, NewLog(start).find("Error")) << NewLog(start);
  // The key is the negated distance, so an ascending sort puts -100 before -20 and the farther
  // flag is drawn first.
  EXPECT_FLOAT_EQ(-100.0f, far->m_fSortKey);
  EXPECT_FLOAT_EQ(-20.0f, near->m_fSortKey);
  const auto log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(2u, log.size());
  // Only the far flag has four vertices, so the counts identify the two draws.
  EXPECT_EQ(4u, log[0].numVertices);
  EXPECT_EQ(3u, log[1].numVertices);
  // The constants are a flat array with four floats to a register, so 68 floats cover c0 to c16.
  ASSERT_GE(log[0].vertexShaderConstants.size(), 68u);
  // waveDistortx at c11 scaled by the wind, waveDirx at c14 by the frequency.
  EXPECT_FLOAT_EQ(0.05f, log[0].vertexShaderConstants[11 * 4 + 3]);
  // The w component of c14: 10 x frequency 2 = 20.
  EXPECT_FLOAT_EQ(20.0f, log[0].vertexShaderConstants[14 * 4 + 3]);
  EXPECT_EQ(static_cast<DWORD>(TRUE), log[0].renderStates[D3DRS_ALPHATESTENABLE]);
  // Level 0 means that each state pushed while drawing was popped again.
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
  for (Mesh* mesh : far->m_pObject->m_Meshes) EXPECT_TRUE(mesh->m_bUseMaterialEffect);
}

TEST_F(LeavesTest, TheMixEffectCompilesForAMaterialWithAMixMode) {
  Leaves* leaves = Make(true)->AddLeaves("Flag_mix");
  UseLeavesTemplate(leaves->m_pObject);
  Material* material = leaves->m_pObject->m_Meshes[0]->GetMaterial();
  const size_t start = MainLog->GetText().size();
  // The template has just changed, so this call has to build the new effect; the log position
  // noted before it catches compile errors.
  ASSERT_NE(nullptr, material->GetTechnique()) << NewLog(start);
  EXPECT_EQ("Leaves_MatDiffMix", material->m_Effect.m_Name);
  Platform::D3D9Testing::ClearDrawLog();
  renderer_->Render();
  EXPECT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  // Searching for "rror" matches both "Error" and "error".
  EXPECT_EQ(std::string::npos, NewLog(start).find("rror")) << NewLog(start);
}

TEST_F(LeavesTest, FixedModeDrawsWithItsShaderAndConstantsThenGivesTheMeshBack) {
  LeavesRenderer* renderer = Make(false);
  Leaves* leaves = renderer->AddLeaves("Flag_far");
  LeavesFogParameters fog;
  fog.mode = 3;
  fog.linearStart = 10;
  fog.linearEnd = 110;
  // Must come before Render: in fixed mode SetFog is what gives the object its shader.
  renderer->SetFog(fog);
  ASSERT_NE(nullptr, leaves->m_pShader);
  leaves->m_fWaveFrequency = 3;
  Platform::D3D9Testing::ClearDrawLog();
  renderer->Render();
  const auto log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(leaves->m_pShader, log[0].vertexShader);
  // Only the vertex stage is replaced; pixels go through the fixed texture stages.
  EXPECT_EQ(nullptr, log[0].pixelShader);
  const std::vector<float>& c = log[0].vertexShaderConstants;
  // 27 registers, because the highest one read below is c26. Index 1 is c0.y, 3 is c0.w and 40 is
  // c10.x.
  ASSERT_GE(c.size(), 27u * 4);
  EXPECT_EQ(0.5f, c[1]);
  EXPECT_EQ(2.0f, c[3]);
  EXPECT_FLOAT_EQ(1.07f, c[40]);
  // With the fog from 10 to 110 this is 1 / 100 = 0.01, in c20.z.
  EXPECT_FLOAT_EQ(0.01f, c[20 * 4 + 2]);  // 1 / (end - start)
  EXPECT_EQ(3.0f, c[25 * 4]);
  EXPECT_EQ(1.0f, c[26 * 4]);
  // The meshes belong to the scene's object, so the flags that let them use their own material
  // effect and vertex format must be on again after the draw.
  for (Mesh* mesh : leaves->m_pObject->m_Meshes) {
    EXPECT_TRUE(mesh->m_bUseMaterialEffect);
    EXPECT_TRUE(mesh->m_bSetFVF);
  }
}

TEST_F(LeavesTest, AFarObjectDrawsWithoutFarClippingAndRestoresTheProjection) {
  GeomObject* flag = scene_->GetGeomObject("Flag_near");
  UseLeavesTemplate(flag);
  // Removes the node's offset of 20, so that world x view x projection is the projection alone.
  D3DXMatrixIdentity(&flag->m_World);
  D3DXMATRIX identity, projection;
  D3DXMatrixIdentity(&identity);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.5f, 500.0f);
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetTransform(D3DTS_VIEW, &identity);
  states->SetTransform(D3DTS_PROJECTION, &projection);
  // With the matrices replaced, the draw must not depend on whether the mesh happens to lie inside
  // the view.
  flag->m_Meshes[0]->m_bFrustumTest = false;
  FarObject far(flag, 0, true);
  far.UpdateSortKey();
  EXPECT_EQ(99000u, far.m_nLayer);
  EXPECT_EQ(0.0f, far.m_fSortKey);
  Platform::D3D9Testing::ClearDrawLog();
  far.Render();
  const auto log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size());
  // World and view are identities: the first matrix constant is the projection, transposed.
  ASSERT_GE(log[0].vertexShaderConstants.size(), 16u);
  // Indices 8 to 11 produce clip z. The ordinary projection set above would have about 1.001 here
  // and -0.5005 in the next float. The far object uses 0 and a value just under 1, so clip z is
  // the same at any distance and doesn't grow towards the far plane.
  EXPECT_EQ(0.0f, log[0].vertexShaderConstants[10]);
  EXPECT_EQ(FloatFromBits(0x3F7FFFEF), log[0].vertexShaderConstants[11]);
  EXPECT_EQ(0u, log[0].renderStates[D3DRS_CLIPPLANEENABLE]);
  // Compared byte by byte: the saved matrix has to come back exactly, not recomputed.
  EXPECT_EQ(0, std::memcmp(&projection, &states->GetTransform(D3DTS_PROJECTION), sizeof projection));
  EXPECT_EQ(0, states->GetPushLevel());
}

}  // namespace
