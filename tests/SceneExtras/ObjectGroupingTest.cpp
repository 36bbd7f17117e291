// Object grouping: merged meshes per material, the originals' removal with
// everything the scene keeps of them, and the groups' draws.
#include <Camera.h>
#include <Light.h>
#include <Material.h>
#include <ObjectGrouping.h>
#include <OccluderManager.h>
#include <PackWriter.h>
#include <Scene.h>
#include <TuningControl.h>

#include <algorithm>
#include <memory>

#include "../Scene/MeshTestSupport.h"

namespace {

using Platform::D3D9Testing::DrawRecord;

// Position and one texture-coordinate pair: a format of another stride.
const DWORD kSlimFVF = D3DFVF_XYZ | D3DFVF_TEX1;

// Three vertices of five floats, 20 bytes each against the 32 of PlainVertex, so the two kinds
// cannot share one vertex buffer.
ScenePack::Mesh SlimMesh(const std::string& material) {
  const float vertices[] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  return PackMesh(kSlimFVF, 3, Bytes(vertices, sizeof vertices), {0, 1, 2}, {}, material);
}

// Adds 3 vertices and 3 indices to a group. Normals and texture coordinates differ from vertex to
// vertex, so a mix-up in the merge shows.
ScenePack::Mesh Triangle(const std::string& material) {
  return PackMesh({{D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 0), 0.25f, 0.5f},
                   {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 0, -1), 1, 0},
                   {D3DXVECTOR3(0, 1, 2), D3DXVECTOR3(0, 1, 0), 0, 1}},
                  {0, 1, 2}, material);
}

// Adds 4 vertices and 6 indices to a group; the counts in the tests below build on this.
ScenePack::Mesh Quad(const std::string& material) {
  ScenePack::Mesh mesh = GridMesh(1, 1, 3, 4, 5);
  mesh.set_materialname(material);
  return mesh;
}

D3DXMATRIX Scaling(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, x, y, z);
  return m;
}

D3DXMATRIX RotationZ(float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, angle);
  return m;
}

// The vertices a merged mesh should contribute: world-space positions,
// normals by the inverse transpose (not renormalised), the rest unchanged.
std::vector<PlainVertex> WorldVertices(Mesh* mesh, const D3DXMATRIX& world) {
  std::vector<PlainVertex> vertices(mesh->GetNumVertices());
  std::memcpy(vertices.data(), mesh->GetVertexBytes().data(), vertices.size() * sizeof(PlainVertex));
  // Under a scale of (2, 1, 1) the normal (1, 1, 0) has to become (0.5, 1, 0) to stay
  // perpendicular to its surface; the world matrix itself would give (2, 1, 0). TransformNormal
  // leaves out the translation, so the full 4x4 inverse can be used.
  D3DXMATRIX normalMatrix;
  D3DXMatrixInverse(&normalMatrix, nullptr, &world);
  D3DXMatrixTranspose(&normalMatrix, &normalMatrix);
  for (PlainVertex& v : vertices) {
    D3DXVec3TransformCoord(&v.position, &v.position, &world);
    D3DXVec3TransformNormal(&v.normal, &v.normal, &normalMatrix);
  }
  return vertices;
}

// The caller checks the vertex count beforehand, as this reads expected.size() vertices from the
// raw pointer. Positions and normals went through matrix arithmetic and get a tolerance; texture
// coordinates are only copied and must match exactly.
void ExpectSameVertices(const std::vector<PlainVertex>& expected, const BYTE* actual) {
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    PlainVertex v;
    std::memcpy(&v, actual + i * sizeof v, sizeof v);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR((&expected[i].position.x)[k], (&v.position.x)[k], 1e-5);
      EXPECT_NEAR((&expected[i].normal.x)[k], (&v.normal.x)[k], 1e-5);
    }
    EXPECT_EQ(expected[i].u, v.u);
    EXPECT_EQ(expected[i].v, v.v);
  }
}

// Reads the buffer's own copy of the data rather than the device's, so it also works while no
// device buffer exists. The indices are taken as 32-bit values.
std::vector<DWORD> GroupIndices(const ObjectGroup& group) {
  const DWORD* data = reinterpret_cast<const DWORD*>(group.m_pIndexBuffer->m_pData);
  return std::vector<DWORD>(data, data + group.m_nIndexCount);
}

class ObjectGroupingTest : public SceneDeviceTest {
 protected:
  void SetUp() override {
    SceneDeviceTest::SetUp();
    for (const char* name : {"Bark", "Leaves"}) {
      Material* material = new Material();
      material->m_Name = name;
      scene_->AddMaterial(material);
    }
  }
  // The groups point to materials of the scene and hold device buffers, so they must go before the
  // base class takes down the scene and the device.
  void TearDown() override {
    grouping_.reset();
    SceneDeviceTest::TearDown();
  }

  // A geometry object entered into the scene, below `parent` when given.
  GeomObject* Add(const std::string& name, const std::vector<ScenePack::Mesh>& meshes, Object* parent = nullptr,
                  const D3DXMATRIX& world = Translation(0, 0, 0)) {
    GeomObject* object = new GeomObject(GeomRecord(name, meshes), scene_.get());
    object->m_World = world;
    // The parent is linked before the object enters the scene; an object without one ends up below
    // the scene's root.
    if (parent) parent->AddChild(object);
    scene_->AddObject(object);
    return object;
  }
  Light* AddLight(const std::string& name, Object* parent) {
    ScenePack::Scene pack;
    Light* light = new Light(*PackWriter::AddLight(pack, name, ScenePack::Light::POINT, {1, 1, 1, 1}, 10.0f));
    if (parent) parent->AddChild(light);
    scene_->AddObject(light);
    return light;
  }
  Object* AddNode(const std::string& name, Object* parent) {
    Object* node = new Object(Record(name, {0}));
    if (parent) parent->AddChild(node);
    scene_->AddObject(node);
    return node;
  }
  // The old grouping is destroyed before the new one builds. Objects that an earlier build removed
  // do not come back, so a test that builds repeatedly needs patterns that take nothing.
  void Build(const std::string& pattern) {
    grouping_.reset(new ObjectGrouping());
    grouping_->Build(scene_.get(), pattern);
  }
  bool InScene(const std::string& name) { return scene_->GetObject(name, 3) != nullptr; }
  // Looks for the first part only, which is enough to tell whether an object was taken out of the
  // queue.
  bool Queued(GeomObject* object) {
    const RenderQueue& queue = scene_->GetRenderQueue();
    return std::find(queue.begin(), queue.end(), object->GetPart(0)) != queue.end();
  }

  // Null until a test calls Build.
  std::unique_ptr<ObjectGrouping> grouping_;
};

// The pattern must match a whole name, so Leaf_A and Bush_01_Helper do not match it, yet they go
// because they sit below Bush_01. The leaf's quad is not merged either: only the Bark group
// appears.
TEST_F(ObjectGroupingTest, TwoObjectsOfOneMaterialMergeInWorldSpaceAndLeaveTheScene) {
  const D3DXMATRIX world1 = Scaling(2, 1, 1) * Translation(10, 0, 0);
  const D3DXMATRIX world2 = RotationZ(D3DX_PI / 2) * Translation(0, 5, 0);
  GeomObject* first = Add("Bush_01", {Triangle("Bark")}, nullptr, world1);
  first->m_bFrozen = true;  // frozen objects merge with their world matrix too
  GeomObject* leaf = Add("Leaf_A", {Quad("Leaves")}, first);
  AddNode("Leaf_A_Dummy", leaf);
  AddNode("Bush_01_Helper", first);
  GeomObject* second = Add("Bush_02", {Quad("Bark")}, nullptr, world2);
  GeomObject* house = Add("House", {Quad("Bark")});

  // The expected data has to be computed before Build, which deletes the source objects along with
  // their meshes.
  std::vector<PlainVertex> expected = WorldVertices(first->GetMesh(0), world1);
  const std::vector<PlainVertex> secondVertices = WorldVertices(second->GetMesh(0), world2);
  expected.insert(expected.end(), secondVertices.begin(), secondVertices.end());
  std::vector<DWORD> expectedIndices(first->GetMesh(0)->GetIndices().begin(), first->GetMesh(0)->GetIndices().end());
  // The triangle puts 3 vertices in front of the quad, so the quad's index 0 becomes 3.
  for (uint16_t index : second->GetMesh(0)->GetIndices()) expectedIndices.push_back(index + 3u);

  Build("Bush_0[0-9]");

  ASSERT_EQ(1u, grouping_->GetGroups().size());
  const ObjectGroup& group = grouping_->GetGroups()[0];
  EXPECT_EQ(scene_->GetMaterial("Bark"), group.m_pMaterial);
  EXPECT_EQ(std::vector<Material*>{scene_->GetMaterial("Bark")}, grouping_->GetMaterials());
  EXPECT_EQ(kPlainFVF, group.m_FVF);
  // 3 + 4 vertices and, below, 3 + 6 indices.
  EXPECT_EQ(7u, group.m_nVertexCount);
  EXPECT_EQ(9u, group.m_nIndexCount);
  ASSERT_TRUE(group.m_pVertexBuffer && group.m_pIndexBuffer);
  EXPECT_EQ(D3DFMT_INDEX32, group.m_pIndexBuffer->m_Desc);
  EXPECT_EQ(DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC), group.m_pIndexBuffer->m_Usage);
  EXPECT_EQ("ObjectGroup", group.m_pIndexBuffer->m_Name);
  EXPECT_EQ(kPlainFVF, group.m_pVertexBuffer->m_Desc);
  EXPECT_EQ(expectedIndices, GroupIndices(group));
  ExpectSameVertices(expected, group.m_pVertexBuffer->m_pData);

  // The two matched objects and everything below them must be gone, down to the dummy two levels
  // deep.
  for (const char* name : {"Bush_01", "Bush_02", "Leaf_A", "Leaf_A_Dummy", "Bush_01_Helper"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(InScene(name));
  }
  EXPECT_TRUE(InScene("House"));
  // House uses Bark too but its name does not match, so it alone stays in the tree and in the
  // render queue.
  EXPECT_EQ(std::vector<Object*>{house}, scene_->GetRoot()->m_Children);
  EXPECT_EQ((RenderQueue{house->GetPart(0)}), scene_->GetRenderQueue());
  EXPECT_TRUE(house->IsVisible());
}

// Parts past 65535 vertices: the third part's indices need 32 bits.
TEST_F(ObjectGroupingTest, IndicesPastSixteenBitsStayWhole) {
  // One mesh of 40000 vertices still fits 16-bit indices, but three together do not: the last
  // index becomes 39999 + 2 * 40000 = 119999, which 16 bits would cut to 54463.
  std::vector<PlainVertex> vertices(40000);
  for (size_t i = 0; i < vertices.size(); ++i)
    vertices[i] = {D3DXVECTOR3(float(i), 0, 0), D3DXVECTOR3(0, 0, -1), 0, 0};
  const ScenePack::Mesh mesh = PackMesh(vertices, {39997, 39998, 39999}, "Bark");
  std::vector<DWORD> expected;
  for (DWORD part = 0; part < 3; ++part)
    for (uint16_t index : Add("Wire_0" + std::to_string(part), {mesh})->GetMesh(0)->GetIndices())
      expected.push_back(index + part * 40000);
  Build("Wire_.*");
  ASSERT_EQ(1u, grouping_->GetGroups().size());
  EXPECT_EQ(120000u, grouping_->GetGroups()[0].m_nVertexCount);
  EXPECT_EQ(expected, GroupIndices(grouping_->GetGroups()[0]));
  EXPECT_GT(expected.back(), 65535u);
}

// A mesh whose material the scene lacks draws with a stand-in of its own; the
// group keeps it alive once the mesh is gone.
TEST_F(ObjectGroupingTest, AStandInMaterialOutlivesItsMesh) {
  Add("Bush_01", {Triangle("Unknown")});
  Build("Bush_01");
  ASSERT_EQ(1u, grouping_->GetGroups().size());
  const ObjectGroup& group = grouping_->GetGroups()[0];
  ASSERT_TRUE(group.m_pOwnedMaterial);
  // A count of 1 shows that the mesh's share is gone and the group is the only owner left.
  EXPECT_EQ(1, group.m_pOwnedMaterial.use_count());
  EXPECT_EQ(group.m_pOwnedMaterial.get(), group.m_pMaterial);
  EXPECT_EQ("Unknown", group.m_pMaterial->GetName());
}

// Bark collects a triangle from each tree, 6 vertices and 6 indices; Leaves gets one quad, 4
// vertices and 6 indices. The index counts agree by chance, so the vertex counts tell the groups
// apart.
TEST_F(ObjectGroupingTest, AnObjectOfTwoMaterialsJoinsTwoGroups) {
  Add("Tree_01", {Triangle("Bark"), Quad("Leaves")});
  Add("Tree_02", {Triangle("Bark")});
  Build("Tree_.*");

  Material* bark = scene_->GetMaterial("Bark");
  Material* leaves = scene_->GetMaterial("Leaves");
  // Groups follow the order of the material pointers.
  const std::vector<Material*> expected =
      std::less<Material*>()(bark, leaves) ? std::vector<Material*>{bark, leaves} : std::vector<Material*>{leaves, bark};
  ASSERT_EQ(expected, grouping_->GetMaterials());
  for (const ObjectGroup& group : grouping_->GetGroups()) {
    SCOPED_TRACE(group.m_pMaterial->GetName());
    EXPECT_EQ(group.m_pMaterial == bark ? 6u : 4u, group.m_nVertexCount);
    EXPECT_EQ(6u, group.m_nIndexCount);
  }
  EXPECT_FALSE(InScene("Tree_01"));
  EXPECT_FALSE(InScene("Tree_02"));
}

// The same scene serves every pattern in turn, which works only because none of them may remove or
// hide anything.
TEST_F(ObjectGroupingTest, PatternsThatTakeNoGeometryChangeNothing) {
  GeomObject* bush = Add("Bush_01", {Triangle("Bark")});
  Light* lamp = AddLight("Lamp_01", nullptr);
  AddNode("Lamp_02", nullptr);
  const struct {
    const char* pattern;
    const char* why;
  } cases[] = {
      {"Lamp_.*", "a light and a plain node"},
      {"Nothing", "no name matches"},
      {"Bush", "only part of the name matches"},
      {"Bush_(", "the pattern does not compile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Build(c.pattern);
    EXPECT_TRUE(grouping_->GetGroups().empty());
    EXPECT_TRUE(InScene("Bush_01") && InScene("Lamp_01") && InScene("Lamp_02"));
    EXPECT_TRUE(bush->IsVisible());
    EXPECT_TRUE(Queued(bush));
    EXPECT_EQ(std::vector<Light*>{lamp}, scene_->GetSceneLights()->m_Lights);
  }
  // Only the pattern that fails to compile is logged, and once; patterns that merely match nothing
  // stay silent.
  EXPECT_EQ(1u, Count(NewLog(), "Error: invalid object name pattern \"Bush_(\""));
}

// An object is taken whole or not at all. Bush_03 has a usable quad, but its second mesh has the
// wrong format, so the quad must stay out of the Leaves group as well.
TEST_F(ObjectGroupingTest, AnObjectWithAMeshOfAnotherFormatIsLeftOutAndStillDrawn) {
  Add("Bush_01", {Triangle("Bark")});
  GeomObject* slim = Add("Bush_02", {SlimMesh("Bark")});
  GeomObject* mixed = Add("Bush_03", {Quad("Leaves"), SlimMesh("Bark")});
  // The first accepted mesh sets the format of its material's group.
  Add("Bush_04", {Quad("Leaves")});
  Build("Bush_.*");

  const std::string log = NewLog();
  EXPECT_EQ(1u, Count(log, "Error: ObjectGrouping: Bush_02[0] - invalid vertex format.\n"));
  EXPECT_EQ(1u, Count(log, "Error: ObjectGrouping: Bush_03[1] - invalid vertex format.\n"));
  // The message names the offending mesh by its index, so the acceptable mesh 0 goes unmentioned.
  EXPECT_EQ(0u, Count(log, "Bush_03[0]"));
  ASSERT_EQ(2u, grouping_->GetGroups().size());
  for (const ObjectGroup& group : grouping_->GetGroups()) {
    EXPECT_EQ(kPlainFVF, group.m_FVF);
    // Bark holds only Bush_01's triangle. Leaves holds only Bush_04's quad; 8 vertices here would
    // mean that Bush_03's quad was merged and then drawn a second time by the queue.
    EXPECT_EQ(group.m_pMaterial->GetName() == "Bark" ? 3u : 4u, group.m_nVertexCount);
  }
  EXPECT_FALSE(InScene("Bush_01"));
  EXPECT_FALSE(InScene("Bush_04"));

  // The left-out objects are neither hidden nor removed, and the queue draws them.
  for (GeomObject* object : {slim, mixed}) {
    SCOPED_TRACE(object->GetName());
    EXPECT_TRUE(InScene(object->GetName()));
    EXPECT_TRUE(object->IsVisible());
    EXPECT_TRUE(Queued(object));
    // Without a camera or a material the queue draws each mesh once.
    for (Mesh* mesh : object->m_Meshes) {
      mesh->m_bFrustumTest = false;
      mesh->m_pMaterial = nullptr;
    }
  }
  // One part from Bush_02 and two from Bush_03.
  ASSERT_EQ(3u, scene_->GetRenderQueue().size());
  device_->BeginScene();
  DrawRenderQueue(scene_->GetRenderQueue());
  device_->EndScene();
  EXPECT_EQ(3u, g_nDrawCalls);
}

TEST_F(ObjectGroupingTest, RenderDrawsEachGroupOnceWithIdentityWorldAndSurvivesAReset) {
  Add("Tree_01", {Triangle("Bark"), Quad("Leaves")}, nullptr, Translation(1, 2, 3));
  Add("Tree_02", {Quad("Bark")}, nullptr, RotationZ(1.0f));
  Build("Tree_.*");
  ASSERT_EQ(2u, grouping_->GetGroups().size());
  // Copied before the device reset, so the draws after it are compared with the data as first
  // built.
  std::vector<std::vector<BYTE>> vertexData;
  for (const ObjectGroup& group : grouping_->GetGroups())
    vertexData.emplace_back(group.m_pVertexBuffer->m_pData,
                            group.m_pVertexBuffer->m_pData + group.m_nVertexCount * group.m_nVertexSize);

  // A bound vertex shader makes the device record its draws.
  const DWORD vsCode[] = {D3DVS_VERSION(3, 0), 0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexShader(vsCode, &vs));
  DeviceStateManager* manager = DeviceStateManager::Instance();

  // Run once before and once after the device reset, with the same expectations both times.
  auto renderAndCheck = [&]() {
    // Bound again on every run, because a device reset drops the bound shader.
    device_->SetVertexShader(vs);
    const D3DXMATRIX moved = Translation(7, 8, 9);
    // Leaves a moved world matrix and blending switched on, so the checks below pass only if
    // Render sets identity and turns blending off itself.
    manager->SetTransform(D3DTS_WORLD, &moved);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Platform::D3D9Testing::ClearDrawLog();
    device_->BeginScene();
    grouping_->Render();
    device_->EndScene();

    const std::vector<DrawRecord> draws = Platform::D3D9Testing::DrawLog();
    ASSERT_EQ(2u, draws.size());
    for (size_t i = 0; i < draws.size(); ++i) {
      SCOPED_TRACE(i);
      const ObjectGroup& group = grouping_->GetGroups()[i];
      const DrawRecord& draw = draws[i];
      EXPECT_TRUE(draw.indexed);
      EXPECT_EQ(D3DPT_TRIANGLELIST, draw.primitiveType);
      EXPECT_EQ(0, draw.baseVertexIndex);
      EXPECT_EQ(0u, draw.minVertexIndex);
      EXPECT_EQ(group.m_nVertexCount, draw.numVertices);
      // The buffer's offset is in bytes and the draw counts in indices of 4 bytes each.
      EXPECT_EQ(group.m_pIndexBuffer->m_Offset / 4, draw.startIndex);
      EXPECT_EQ(group.m_nIndexCount / 3, draw.primitiveCount);
      EXPECT_EQ(D3DFMT_INDEX32, draw.indexFormat);
      EXPECT_EQ(kPlainFVF, draw.fvf);
      EXPECT_EQ(FALSE, draw.renderStates[D3DRS_ALPHABLENDENABLE]);
      EXPECT_EQ(32u, draw.streams[0].stride);
      // The recorded stream may be longer than the group's vertices, so only its beginning is
      // compared.
      ASSERT_GE(draw.streams[0].bytes.size(), vertexData[i].size());
      EXPECT_TRUE(std::equal(vertexData[i].begin(), vertexData[i].end(), draw.streams[0].bytes.begin()));
      const std::vector<DWORD> indices = GroupIndices(group);
      ASSERT_EQ(indices.size() * 4, draw.indices.size());
      EXPECT_EQ(0, std::memcmp(indices.data(), draw.indices.data(), draw.indices.size()));
    }
    D3DMATRIX world;
    device_->GetTransform(D3DTS_WORLD, &world);
    const D3DXMATRIX identity = Translation(0, 0, 0);
    // The world matrix stays at identity after Render, unlike the render states, which are put
    // back.
    EXPECT_EQ(0, std::memcmp(&world, &identity, sizeof world));
    EXPECT_EQ(TRUE, manager->GetRenderState(D3DRS_ALPHABLENDENABLE));  // states popped
    EXPECT_EQ(0, manager->GetPushLevel());
  };
  renderAndCheck();

  D3DPRESENT_PARAMETERS params = WindowedParameters(64);
  ASSERT_TRUE(manager->ResetDevice(&params));
  // The reset releases the device buffers but not the groups' own data, from which the next Render
  // has to fill new ones.
  for (const ObjectGroup& group : grouping_->GetGroups()) EXPECT_EQ(nullptr, group.m_pVertexBuffer->m_pBuffer);
  renderAndCheck();

  // The shader is unbound before its last reference is given up here.
  device_->SetVertexShader(nullptr);
  vs->Release();
}

// Build deletes the lamp and the occluder with their parent, while the scene's lights, the house's
// exclusions, the tuning links and the occluder manager refer to them by pointer. An entry left in
// any of these would point to freed memory.
TEST_F(ObjectGroupingTest, LightsAndOccludersBelowAGroupedObjectLeaveTheScenesLists) {
  GeomObject* bush = Add("Bush_01", {Triangle("Bark")});
  Light* lamp = AddLight("Bush_01_Lamp", bush);
  Add("Bush_01_Occluder", {Quad("Bark")}, bush);
  Light* street = AddLight("Street_Lamp", nullptr);
  GeomObject* house = Add("House", {Quad("Bark")});
  house->m_ExcludedLights = {lamp, street};
  house->m_bHasExcludedLights = true;
  ASSERT_EQ(1u, scene_->GetOccluderManager()->m_Occluders.size());
  // The lamp was added first and has device index 0, so the street lamp gets 1. It must move down
  // to 0 once the lamp is gone.
  ASSERT_EQ(1, street->m_nDeviceIndex);

  // Registered before Build, so it holds links to both lights when the lamp is deleted.
  TuningControl registered;
  scene_->RegisterLightTuning("Scene.", &registered);

  Build("Bush_01");

  // The lamp's links are gone with it; the street lamp's stay.
  registered.NotifyAll();
  // Shows that only the lamp's links were cut: a new value still reaches the street lamp.
  registered.OnValueChanged("Scene.Street_Lamp.Range", 7.0f);
  EXPECT_EQ(7.0f, street->m_fShaderAttenuationRange);
  EXPECT_EQ(std::vector<Light*>{street}, scene_->GetSceneLights()->m_Lights);
  EXPECT_EQ(0, street->m_nDeviceIndex);
  EXPECT_EQ(std::vector<Light*>{street}, house->m_ExcludedLights);
  EXPECT_TRUE(scene_->GetOccluderManager()->m_Occluders.empty());
  EXPECT_FALSE(scene_->GetOccluderManager()->m_bHasOccluders);
  // The scene's own light list no longer names the lamp.
  TuningControl tuning;
  // A fresh control receives only the lights that the scene still lists, so a missing lamp entry
  // shows the list itself was cleaned.
  scene_->RegisterLightTuning("Scene.", &tuning);
  EXPECT_FALSE(tuning.Exists("Scene.Bush_01_Lamp.Range"));
  EXPECT_TRUE(tuning.Exists("Scene.Street_Lamp.Range"));

  scene_->GetSceneLights()->Apply();
  // Only the street lamp is left to be enabled on the device.
  EXPECT_EQ(1, DeviceStateManager::Instance()->m_nEnabledLights);
}

// Three places can point to the camera: the scene's current camera, Camera::ActiveCamera and
// Object::CurrentCamera. The test sets them all, and each must be null once the camera is deleted
// with the bus.
TEST_F(ObjectGroupingTest, ACameraBelowAGroupedObjectIsNoLongerCurrent) {
  GeomObject* bus = Add("Bus_01", {Triangle("Bark")});
  Camera* camera = new Camera("Bus_01_Camera");
  bus->AddChild(camera);
  scene_->AddObject(camera);
  scene_->SetCurrentCamera(camera);
  camera->Activate();
  Object::CurrentCamera = camera;

  Build("Bus_01");

  EXPECT_FALSE(InScene("Bus_01_Camera"));
  EXPECT_EQ(nullptr, scene_->GetCurrentCamera());
  EXPECT_EQ(nullptr, Camera::ActiveCamera);
  EXPECT_EQ(nullptr, Object::CurrentCamera);
}

}  // namespace
