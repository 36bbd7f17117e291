// Impostor cards: objects batched per material, their removal, the vertex
// and index bytes of one draw, the card turned toward the eye, a device
// reset and a missing effect.
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <ImpostorRenderer.h>
#include <Log.h>
#include <Material.h>
#include <Mesh.h>
#include <Scene.h>
#include <Storage.h>

#include <Engine/EffectManager.h>

#include "PackWriter.h"
#include "SceneTestSupport.h"
#include "TargetPixel.h"
#include "ScratchStorage.h"

#include <cstring>
#include <fstream>
#include <memory>

namespace {

// A card 2 wide and 2 high in its object's x-z plane, u across, v down.
void AddCard(ScenePack::GeomObject* object, const std::string& material) {
  // The layout must match the vertex format passed to AddMesh: position, normal and one texture
  // coordinate pair, 32 bytes in all.
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  // The corners run round the card from the bottom left. v is 1 at the foot, z = 0, and 0 at the
  // top, z = 2. The two triangles 0 1 2 and 0 2 3 share the diagonal.
  const Vertex corners[4] = {{-1, 0, 0, 0, -1, 0, 0, 1}, {1, 0, 0, 0, -1, 0, 1, 1},
                             {1, 0, 2, 0, -1, 0, 1, 0}, {-1, 0, 2, 0, -1, 0, 0, 0}};
  ScenePack::Mesh* mesh =
      PackWriter::AddMesh(object, 0, material, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 4, {0, 1, 2, 0, 2, 3});
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(corners), sizeof corners));
}

D3DXMATRIX ScaledAt(float sx, float sy, float sz, float x, float y, float z) {
  D3DXMATRIX scale, rotation, m;
  D3DXMatrixScaling(&scale, sx, sy, sz);
  D3DXMatrixRotationZ(&rotation, 0.7f);  // turning the object does not turn its card
  // With row vectors the left matrix works first, so the object is scaled along its own axes and
  // then turned. The scale can still be read as the lengths of the three rows.
  m = scale * rotation;
  m._41 = x, m._42 = y, m._43 = z;
  return m;
}

// Writes a small scene pack to a scratch folder and loads it like a real one, so the cards pass
// through the normal loader. The tests then move cards out of the scene into the two lists.
class ImpostorsTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    EffectManager::Destroy();
    data_.reset(new TestSupport::ScratchStorage("impostors"));
    ScenePack::Scene pack;
    PackWriter::AddImage(pack, "red.tga", PackWriter::Tga(4, 4, 0xFFFF0000));
    PackWriter::AddImage(pack, "green.tga", PackWriter::Tga(4, 4, 0xFF00FF00));
    // The two materials differ in texture colour, in texture slot and in alpha reference, 128
    // against 60, so a mixed-up batch shows in the checks.
    ScenePack::Material* cut = PackWriter::AddMaterial(pack, "Cut", {1, 1, 1, 1}, true, 128);
    PackWriter::AddTextureMap(cut, "DiffuseAlpha", {"red.tga"});
    ScenePack::Material* plain = PackWriter::AddMaterial(pack, "Plain", {1, 1, 1, 1}, true, 60);
    PackWriter::AddTextureMap(plain, "Diffuse", {"green.tga"});
    AddCard(PackWriter::AddNode(pack, "Hill_Imposter", "", {{0, ScaledAt(2, 1, 3, 10, 0, 0)}}), "Cut");
    PackWriter::AddNode(pack, "Hill_tree", "Hill_Imposter", {{0, Translation(0, 0, 1)}});
    AddCard(PackWriter::AddNode(pack, "Above_hill_Imposter", "", {{0, Translation(0, 50, 0)}}), "Cut");
    // One object with two meshes of different materials, so it adds a card to two batches.
    ScenePack::GeomObject* two = PackWriter::AddNode(pack, "Two_Imposter", "", {{0, Translation(-20, 0, 5)}});
    AddCard(two, "Cut");
    AddCard(two, "Plain");
    AddCard(PackWriter::AddNode(pack, "House", "", {{0, Translation(0, 0, 0)}}), "Plain");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before LoadScenePack opens it.
    std::ofstream(data_->Folder() + "/Cards.SSS", std::ios::binary) << PackWriter::Write(pack);
    scene_.reset(new Scene(device_));
    scene_->LoadScenePack("Cards.SSS", nullptr);
    scene_->GetRoot()->Update();
    device_->BeginScene();
  }
  // The renderers use textures that belong to the scene's materials, so both lists are emptied
  // before the scene goes. The scratch storage follows after the scene loaded from it.
  void TearDown() override {
    device_->EndScene();
    main_.clear();
    above_.clear();
    scene_.reset();
    data_.reset();
    CIndexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SoftwareDeviceTest::TearDown();
  }
  void Build() {
    // This must come first: the wider pattern below also matches "Above_hill_Imposter", and a
    // batched object leaves the scene. In the other order `above_` would stay empty.
    BuildImpostorRenderers(above_, scene_.get(), "Above.*_Imposter");
    BuildImpostorRenderers(main_, scene_.get(), ".*_Imposter");
  }
  // Camera at `eye` looking at `at`; view and projection on the state manager.
  static void Look(Object* camera, const D3DXVECTOR3& eye, const D3DXVECTOR3& at) {
    D3DXMatrixTranslation(&camera->m_World, eye.x, eye.y, eye.z);
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.1f, 500.0f);
    DeviceStateManager::Instance()->SetTransform(D3DTS_VIEW, &view);
    DeviceStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
  }
  // Drops the alpha byte, so the tests compare colour alone.
  DWORD Pixel(UINT x, UINT y) { return TargetPixel(device_, x, y) & 0xFFFFFF; }


  std::unique_ptr<TestSupport::ScratchStorage> data_;
  std::unique_ptr<Scene> scene_;
  ImpostorList main_, above_;
};

// Points into the bytes of the draw record, so the log it came from must outlive the result.
const ImpostorVertex* Vertices(const Platform::D3D9Testing::DrawRecord& draw) {
  return reinterpret_cast<const ImpostorVertex*>(draw.streams[0].bytes.data());
}

TEST_F(ImpostorsTest, APatternMatchingNothingAddsNoRenderer) {
  BuildImpostorRenderers(main_, scene_.get(), "Nothing_.*");
  EXPECT_TRUE(main_.empty());
  // The scene is left as it was when the pattern finds no object.
  EXPECT_NE(nullptr, scene_->GetObject("Hill_Imposter", 3));
}

TEST_F(ImpostorsTest, CardsAreBatchedPerMaterialAndTheirObjectsLeaveTheScene) {
  Build();
  // The reflection-only list took its card first.
  ASSERT_EQ(1u, above_.size());
  EXPECT_EQ(4u, above_[0]->m_nVertexCount);
  ASSERT_EQ(2u, main_.size());
  // "Cut" first (met first in name order), with Hill's card and Two's first.
  EXPECT_EQ(8u, main_[0]->m_nVertexCount);
  // Two cards of two triangles: 2 * 6 indices.
  EXPECT_EQ(12u, main_[0]->m_nIndexCount);
  EXPECT_EQ(4u, main_[1]->m_nVertexCount);
  for (const char* gone : {"Hill_Imposter", "Above_hill_Imposter", "Two_Imposter"})
    EXPECT_EQ(nullptr, scene_->GetObject(gone, 3)) << gone;
  ASSERT_NE(nullptr, scene_->GetGeomObject("House"));
  // House uses "Plain" as well, but the batches are chosen by object name, so it stays and is
  // drawn as before.
  EXPECT_TRUE(scene_->GetGeomObject("House")->IsVisible());
  // The child stays, hidden, and is drawn by nobody.
  GeomObject* tree = scene_->GetGeomObject("Hill_tree");
  ASSERT_NE(nullptr, tree);
  EXPECT_FALSE(tree->IsVisible());
  // The child moved up to the root when its parent was removed, so it does not go with the parent.
  EXPECT_EQ(scene_->GetRoot(), tree->m_pParent);
  // Walks the tree once more after the removals, which would follow any link left to a removed
  // object.
  scene_->GetRoot()->Update();

  // The diffuse-with-alpha map's texture and the material's reference; a
  // plain diffuse map otherwise.
  Material* cut = scene_->GetMaterial("Cut");
  Material* plain = scene_->GetMaterial("Plain");
  EXPECT_EQ(cut->m_Effect.m_Slots[kSlotDiffuseAlpha].map->GetTexture(), main_[0]->m_pTexture);
  EXPECT_EQ(128u, main_[0]->m_AlphaRef);
  EXPECT_EQ(plain->m_Effect.m_Slots[kSlotDiffuse].map->GetTexture(), main_[1]->m_pTexture);
  EXPECT_EQ(60u, main_[1]->m_AlphaRef);
}

TEST_F(ImpostorsTest, OneDrawHoldsEveryCardWithItsPlaceScaleAndOffsetIndices) {
  Build();
  Object camera("Camera");
  Look(&camera, D3DXVECTOR3(0, -100, 5), D3DXVECTOR3(0, 0, 0));
  Platform::D3D9Testing::ClearDrawLog();
  const size_t start = MainLog->GetText().size();
  main_[0]->Render(&camera);
  EXPECT_EQ(MainLog->GetText().size(), start) << MainLog->GetText().substr(start);
  const auto log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(8u, log[0].numVertices);
  EXPECT_EQ(4u, log[0].primitiveCount);
  EXPECT_EQ(D3DFMT_INDEX32, log[0].indexFormat);
  // Seven floats: the place x, y, z, the offsets dx and dz, and u, v.
  EXPECT_EQ(28u, log[0].streams[0].stride);
  EXPECT_EQ(128u, log[0].renderStates[D3DRS_ALPHAREF]);
  EXPECT_EQ(static_cast<DWORD>(TRUE), log[0].renderStates[D3DRS_ALPHATESTENABLE]);
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
  // The eye in c8.
  ASSERT_GE(log[0].vertexShaderConstants.size(), 40u);
  // Element 33 is the y of c8 and 35 its w, with four floats to a register.
  EXPECT_EQ(-100.0f, log[0].vertexShaderConstants[33]);
  EXPECT_EQ(1.0f, log[0].vertexShaderConstants[35]);

  ASSERT_EQ(8u * 28u, log[0].streams[0].bytes.size());
  const ImpostorVertex* v = Vertices(log[0]);
  for (int i = 0; i < 4; ++i) {
    // Hill: at (10, 0, 0), scaled 2 across and 3 up, its turn ignored.
    EXPECT_FLOAT_EQ(10.0f, v[i].x);
    EXPECT_FLOAT_EQ(0.0f, v[i].y);
    // The card reaches from -1 to 1, so u = 0 gives -2 and u = 1 gives 2 after the scale across.
    EXPECT_FLOAT_EQ(2.0f * (v[i].u * 2 - 1), v[i].dx) << i;
    // The card is 2 high and scaled by 3: v = 1 is the foot at 0 and v = 0 the top at 6.
    EXPECT_FLOAT_EQ(3.0f * 2 * (1 - v[i].v), v[i].dz) << i;
    // Two: at (-20, 0, 5), unscaled.
    EXPECT_FLOAT_EQ(-20.0f, v[4 + i].x);
    EXPECT_FLOAT_EQ(5.0f, v[4 + i].z);
    EXPECT_FLOAT_EQ(v[4 + i].u * 2 - 1, v[4 + i].dx) << i;
  }
  ASSERT_EQ(12u * 4u, log[0].indices.size());
  // The log keeps the indices as raw bytes, so they are copied into real 32-bit values before use.
  uint32_t indices[12];
  std::memcpy(indices, log[0].indices.data(), sizeof indices);
  for (int i = 0; i < 6; ++i) {
    EXPECT_LT(indices[i], 4u) << i;
    // The second card repeats the first one's indices moved by its 4 vertices. Without the offset
    // it would draw the first card again.
    EXPECT_EQ(indices[i] + 4, indices[6 + i]) << i;
  }
}

TEST_F(ImpostorsTest, AMeshClaimingMoreFacesThanItsIndicesDrawsOnlyThoseAndKeepsLaterOffsets) {
  GeomObject* hill = scene_->GetGeomObject("Hill_Imposter");
  // The mesh has 6 indices, enough for 2 faces. Trusting the 5 would read 15 indices, past the end
  // of the list, so the count has to be limited while the batch is built.
  hill->m_Meshes[0]->m_nFaces = 5;
  Build();
  EXPECT_EQ(12u, main_[0]->m_nIndexCount);
  Object camera("Camera");
  Look(&camera, D3DXVECTOR3(0, -100, 5), D3DXVECTOR3(0, 0, 0));
  Platform::D3D9Testing::ClearDrawLog();
  main_[0]->Render(&camera);
  const auto log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(4u, log[0].primitiveCount);
  ASSERT_EQ(48u, log[0].indices.size());
  uint32_t last;
  // Byte 44 is where the last of the 12 indices starts. It belongs to Two's card, so it must point
  // past the first 4 vertices even though the card before it had a wrong face count.
  std::memcpy(&last, log[0].indices.data() + 44, 4);
  EXPECT_GE(last, 4u);
}

TEST_F(ImpostorsTest, TheCardTurnsToFaceTheEyeAndShowsItsTexture) {
  BuildImpostorRenderers(main_, scene_.get(), "Above_hill_Imposter");
  ASSERT_EQ(1u, main_.size());
  ASSERT_TRUE(main_[0]->m_bEffectLoaded);
  // Fog is switched off through the float's bits, so that the pixel shows the texture's plain red.
  const float noFog = 0;
  DWORD bits;
  std::memcpy(&bits, &noFog, sizeof bits);
  DeviceStateManager::Instance()->SetRenderState(D3DRS_FOGDENSITY, bits);
  Object camera("Camera");
  // The card stands at (0, 50, 0) in the x-z plane; seen from the side (x)
  // it would be edge-on without the turn.
  for (const D3DXVECTOR3& eye : {D3DXVECTOR3(0, 45, 1), D3DXVECTOR3(5, 50, 1)}) {
    // Both eyes stand 5 units from the middle of the card. Half the view there is 5 * tan(0.5),
    // about 2.7 units, and half the card is 1. The card therefore covers the centre pixel but does
    // not reach the left edge.
    Look(&camera, eye, D3DXVECTOR3(0, 50, 1));
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    main_[0]->Render(&camera);
    EXPECT_EQ(0xFF0000u, Pixel(8, 8)) << eye.x;
    EXPECT_EQ(0u, Pixel(0, 8)) << eye.x;
  }
}

TEST_F(ImpostorsTest, ADeviceResetKeepsTheBatchDrawable) {
  Build();
  Object camera("Camera");
  Look(&camera, D3DXVECTOR3(0, -100, 5), D3DXVECTOR3(0, 0, 0));
  Platform::D3D9Testing::ClearDrawLog();
  main_[0]->Render(&camera);
  const auto before = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, before.size());
  Platform::D3D9Testing::LoseDevice();
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  // Ends the scene begun in SetUp before the reset. It is begun again below for the second draw
  // and for TearDown.
  device_->EndScene();
  D3DPRESENT_PARAMETERS params = WindowedParameters(16);
  ASSERT_TRUE(DeviceStateManager::Instance()->ResetDevice(&params)) << MainLog->GetText();
  device_->BeginScene();
  // The buffer is gone after the reset and the next Render has to fill a new one. The comparison
  // at the end shows that the batch kept all it needs for that.
  EXPECT_EQ(nullptr, main_[0]->m_pVertexBuffer);
  Platform::D3D9Testing::ClearDrawLog();
  main_[0]->Render(&camera);
  const auto after = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(before[0].streams[0].bytes, after[0].streams[0].bytes);
  EXPECT_EQ(before[0].indices, after[0].indices);
}

TEST_F(ImpostorsTest, AMissingEffectLogsItsVariablesAtEveryDrawAndDrawsNothing) {
  EffectManager* effects = EffectManager::Instance(Storage::GetMainStorage());
  // The lookup comes before the clear, so the list is empty when the renderer asks for its effect.
  effects->GetEffect("none");
  effects->m_Effects.clear();
  BuildImpostorRenderers(main_, scene_.get(), "Hill_Imposter");
  ASSERT_EQ(1u, main_.size());
  EXPECT_FALSE(main_[0]->m_bEffectLoaded);
  Platform::D3D9Testing::ClearDrawLog();
  const size_t start = MainLog->GetText().size();
  // Drawn twice with a null camera: the message must come at both draws, and neither may need the
  // camera.
  main_[0]->Render(nullptr);
  main_[0]->Render(nullptr);
  const std::string log = MainLog->GetText().substr(start);
  const std::string line = "Error: Can't find variable \"FogColor\" in effect \"InstImpostor\"\n";
  ASSERT_NE(std::string::npos, log.find(line)) << log;
  // Searches on from just after the first match, so it finds the line of the second draw.
  EXPECT_NE(std::string::npos, log.find(line, log.find(line) + 1));
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
}

}  // namespace
