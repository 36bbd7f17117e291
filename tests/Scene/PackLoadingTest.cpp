/*
 * Checks what a scene holds after it loads a pack. Each test builds a pack record in memory, and
 * the fixture serialises it into a mounted data folder. From there scene_ reads it back by file
 * name, the way a program would. The results are then read from the scene's objects, materials,
 * camera and render queue, and from the log text. Program folder, working folder and main storage
 * are process-wide, so the fixture redirects them before a test and resets its folders afterwards.
 */
#include <Light.h>
#include <Material.h>
#include <PackWriter.h>
#include <Scene.h>
#include <Storage.h>
#include <StorageFileInputStream.h>
#include <TextureMipLevels.h>

#include <platform/paths.h>
#include <platform/testing.h>

#include <fstream>
#include <memory>
#include <utility>

#include "MeshTestSupport.h"

namespace {

using PackWriter::Rgba;

// Keeps the arguments of each progress call in arrival order, so a test can check the count, the
// order and the constant total afterwards. It returns true for each call, and the tests then
// expect a call for each item.
struct RecordingHandler : Scene::CLoadingProgressHandler {
  bool OnLoadingProgress(unsigned index, unsigned total) override {
    calls.emplace_back(index, total);
    return true;
  }
  std::vector<std::pair<unsigned, unsigned>> calls;
};

// A geometry object of one unit quad at height z, its mesh drawn with `material`.
ScenePack::GeomObject* AddQuad(ScenePack::Scene& pack, const std::string& name, const std::string& parent = "",
                               const std::string& material = "Stone") {
  // A 1 x 1 grid has four vertices and two triangles; the truncation test relies on these counts.
  ScenePack::Mesh mesh = GridMesh(1, 1);
  mesh.set_materialname(material);
  // The record lives inside the pack, so the returned pointer is valid only as long as the pack
  // is.
  ScenePack::GeomObject* object = pack.add_geomobject();
  *object = GeomRecord(name, {mesh});
  // The assignment above replaces the whole record, so the parent name has to be set after it or
  // it would be lost.
  object->mutable_object()->set_parentname(parent);
  return object;
}

// Packs in a data folder of the main storage, the program's folder and the
// working folder pointed at folders of the test's own.
class PackLoadingTest : public PackDataTest {
 protected:
  // The base class goes first because scene_ and the storage come from it. The folder is named
  // after the running test, which keeps files written by one test out of another's way.
  void SetUp() override {
    PackDataTest::SetUp();
    base_ = std::string("C:\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // CreateDirectoryA makes a single level, so the base folder has to come before the two inside
    // it.
    for (const char* folder : {"", "\\program", "\\work"}) CreateDirectoryA((base_ + folder).c_str(), nullptr);
    Platform::SetProgramFolder(base_ + "\\program");
    // Read before the next line changes it; TearDown needs the old value to put the process back.
    savedFolder_ = Platform::CurrentFolderPath();
    Platform::SetCurrentFolder(base_ + "\\work");
    MountData(base_ + "\\data");
  }
  // Undoes SetUp in reverse: the working folder and program folder are reset before the base class
  // takes down its own state.
  void TearDown() override {
    Platform::SetCurrentFolder(savedFolder_);
    Platform::SetProgramFolder("");
    PackDataTest::TearDown();
  }

  // Takes a Windows-style path and converts it for the host. Binary mode matters because packs and
  // images contain bytes that text mode could translate as line ends. The stream closes on return,
  // so the content is on disk before a load opens the file.
  void WriteFile(const std::string& windowsPath, const std::string& bytes) {
    std::ofstream out(Platform::NativePath(windowsPath), std::ios::binary);
    out << bytes;
  }
  void WritePack(const std::string& name, const ScenePack::Scene& pack) {
    WriteFile(base_ + "\\data\\" + name, PackWriter::Write(pack));
  }
  // Writes and loads in one step. Tests that parse separately, load the same file twice or need
  // damaged bytes call WritePack or WriteFile and the scene directly.
  void Load(const std::string& name, const ScenePack::Scene& pack, Scene::CLoadingProgressHandler* handler = nullptr) {
    WritePack(name, pack);
    scene_->LoadScenePack(name, handler);
  }

  // The first pixel of a material's first diffuse texture, 0 without one.
  static DWORD DiffusePixel(Material* material) {
    // A missing material and a material without a texture both give 0. The images compared through
    // this helper have alpha 0xFF, so 0 cannot be mistaken for one of their pixels.
    IDirect3DBaseTexture9* base = material ? material->m_Effect.m_Diffuse.GetTexture() : nullptr;
    return base ? FirstPixel(base) : 0;
  }

  // The material refers to its image by name alone. The image may be stored in the pack or lie in
  // a texture folder, and different tests use each route.
  static ScenePack::Material* AddTexturedMaterial(ScenePack::Scene& pack, const std::string& name,
                                                  const std::string& image) {
    ScenePack::Material* material = PackWriter::AddMaterial(pack, name, {1, 1, 1, 1});
    PackWriter::AddTextureMap(material, "Diffuse", {image});
    return material;
  }

  std::string base_;
  std::string savedFolder_;
};

TEST_F(PackLoadingTest, ProgressRunsOverEveryItemInOrder) {
  ScenePack::Scene pack;
  // Solid 4 x 4 images; c.tga is used by no material but still counts as an item.
  for (const char* image : {"a.tga", "b.tga", "c.tga"}) PackWriter::AddImage(pack, image, PackWriter::Tga(4, 4, 0xFF808080));
  AddTexturedMaterial(pack, "Stone", "a.tga");
  AddTexturedMaterial(pack, "Wood", "b.tga");
  PackWriter::AddLight(pack, "Lamp", ScenePack::Light::POINT, {1, 1, 1, 1}, 20.0f);
  for (const char* name : {"Wall", "Roof", "Door", "Window", "Chimney"}) AddQuad(pack, name);
  PackWriter::AddCamera(pack, "Camera01", 1.0f, 1.0f, 1.0f, 100.0f);
  WritePack("Town.SSS", pack);

  // The items are 3 images, 2 materials, 1 light, 5 objects and 1 camera, 12 in all. Parsing alone
  // already gives this number, before anything is built.
  EXPECT_EQ(12, scene_->ParseScenePack("Town.SSS"));
  RecordingHandler handler;
  scene_->LoadScenePack("Town.SSS", &handler);
  // An assertion that stops the test, because the loop below indexes twelve entries.
  ASSERT_EQ(12u, handler.calls.size());
  // The index counts from 0 to 11 while the total stays 12, so the last call carries 11 and not
  // 12.
  for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(std::make_pair(i, 12u), handler.calls[i]);

  EXPECT_EQ(2u, scene_->GetMaterialCount());
  EXPECT_EQ("Stone", scene_->GetMaterialByIndex(0)->GetName());
  EXPECT_EQ("Wood", scene_->GetMaterialByIndex(1)->GetName());
  EXPECT_NE(nullptr, scene_->GetObject("Lamp", 1));
  EXPECT_NE(nullptr, scene_->GetGeomObject("Chimney"));
  // Lights are looked up with 1 and cameras with 2. The hierarchy tests pass 3 and find quads and
  // a light alike.
  EXPECT_EQ(scene_->GetObject("Camera01", 2), static_cast<Object*>(scene_->GetCurrentCamera()));
  EXPECT_EQ(scene_->GetMaterial("Stone"), scene_->GetGeomObject("Wall")->GetMesh(0)->m_pMaterial);
  // Five quads of one mesh each give five queue entries; the light and the camera add none.
  EXPECT_EQ(5u, scene_->GetRenderQueue().size());
  EXPECT_EQ(scene_->GetRoot(), scene_->GetGeomObject("Wall")->m_pParent);
  // Built packs leave the cache: the next load parses again.
  EXPECT_EQ(12, scene_->GetItemCount());
}

TEST_F(PackLoadingTest, MissingPackIsReportedAndBuildsNothing) {
  // Parsing a missing pack returns 0 and stays silent. The failure message expected further down
  // comes from LoadScenePack.
  EXPECT_EQ(0, scene_->ParseScenePack("Missing.SSS"));
  EXPECT_EQ("", NewLog());
  RecordingHandler handler;
  scene_->LoadScenePack("Missing.SSS", &handler);
  EXPECT_EQ(1u, Count(NewLog(), "FAILED to load scene file: Missing.SSS\n"));
  // With no items there is nothing to report, so a handler cannot count on being called at least
  // once.
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_TRUE(scene_->GetRoot()->m_Children.empty());
}

// Red is stored first and green second under one name. The material must show green, so the second
// image replaces the first instead of being dropped as a duplicate.
TEST_F(PackLoadingTest, LaterImageOfTheSameNameWins) {
  ScenePack::Scene pack;
  PackWriter::AddImage(pack, "brick.tga", PackWriter::Tga(4, 4, 0xFFFF0000));
  PackWriter::AddImage(pack, "brick.tga", PackWriter::Tga(4, 4, 0xFF00FF00));
  AddTexturedMaterial(pack, "Brick", "brick.tga");
  Load("Images.SSS", pack);
  EXPECT_EQ(0xFF00FF00u, DiffusePixel(scene_->GetMaterial("Brick")));
}

// A pack called Vehicles.SSS may take textures from a folder Vehicles.textures next to the
// program. The same folder name in the working folder is set up as a decoy: paint.tga exists only
// beside the program and rust.tga only in the working folder.
TEST_F(PackLoadingTest, TextureFolderBesideTheProgramServesOnlyDuringTheLoad) {
  CreateDirectoryA((base_ + "\\program\\Vehicles.textures").c_str(), nullptr);
  WriteFile(base_ + "\\program\\Vehicles.textures\\paint.tga", PackWriter::Tga(4, 4, 0xFF0000FF));
  CreateDirectoryA((base_ + "\\work\\Vehicles.textures").c_str(), nullptr);
  WriteFile(base_ + "\\work\\Vehicles.textures\\rust.tga", PackWriter::Tga(4, 4, 0xFFFF0000));

  ScenePack::Scene pack;
  AddTexturedMaterial(pack, "Paint", "paint.tga");
  AddTexturedMaterial(pack, "Rust", "rust.tga");
  Load("Vehicles.SSS", pack);

  EXPECT_EQ(0xFF0000FFu, DiffusePixel(scene_->GetMaterial("Paint")));
  // The material itself is still built when its texture is not found; it just has no diffuse
  // texture, and the log names the file once.
  EXPECT_EQ(0u, DiffusePixel(scene_->GetMaterial("Rust")));
  EXPECT_EQ(1u, Count(NewLog(), "FAILED to find and load texture: rust.tga\n"));
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  // Paint.tga loaded a moment ago, so failing to open it now shows that the folder was mounted for
  // the load alone and did not stay in the search path.
  EXPECT_EQ(nullptr, storage->Open("paint.tga"));
  EXPECT_EQ(nullptr, storage->Open("rust.tga"));
}

TEST_F(PackLoadingTest, FirstPackWithCamerasSetsTheCurrentCamera) {
  ScenePack::Scene none;
  AddQuad(none, "Ground");
  Load("None.SSS", none);
  // A pack without cameras leaves the current camera null, so code running after a load has to
  // expect that.
  EXPECT_EQ(nullptr, scene_->GetCurrentCamera());

  ScenePack::Scene first;
  PackWriter::AddCamera(first, "Camera_B", 1.0f, 1.0f, 1.0f, 100.0f);
  PackWriter::AddCamera(first, "Camera_A", 1.0f, 1.0f, 1.0f, 100.0f);
  Load("First.SSS", first);
  // This pointer is kept across the next two loads. One brings another camera and the other brings
  // none, and neither may change the selection.
  Camera* current = scene_->GetCurrentCamera();
  EXPECT_EQ(scene_->GetObject("Camera_B", 2), static_cast<Object*>(current));  // pack order, not name order

  ScenePack::Scene second;
  PackWriter::AddCamera(second, "Camera_C", 1.0f, 1.0f, 1.0f, 100.0f);
  Load("Second.SSS", second);
  ScenePack::Scene third;
  AddQuad(third, "Tree");
  Load("Third.SSS", third);
  EXPECT_EQ(current, scene_->GetCurrentCamera());
}

TEST_F(PackLoadingTest, ParentsAreFoundInThePackThenInTheScene) {
  ScenePack::Scene houses;
  // House comes from an earlier pack, so Door and Roof below can reach it only through the scene.
  AddQuad(houses, "House");
  Load("Houses.SSS", houses);

  ScenePack::Scene details;
  AddQuad(details, "Door", "House");
  AddQuad(details, "Knob", "Door");     // a parent of the same pack, earlier in name order
  AddQuad(details, "Antenna", "Roof");  // a parent of the same pack, later in name order
  AddQuad(details, "Roof", "House");
  // No object has this parent name, neither in the pack nor in the scene; such an object is linked
  // to the root rather than dropped.
  AddQuad(details, "Bird", "Nowhere");
  // A light can hang under a geometry object of its pack just as a quad can.
  PackWriter::AddLight(details, "Porch light", ScenePack::Light::POINT, {1, 1, 1, 1}, 5.0f)
      ->mutable_object()
      ->set_parentname("Door");
  Load("Details.SSS", details);

  const struct {
    const char* child;
    const char* parent;
  } links[] = {{"Door", "House"}, {"Knob", "Door"}, {"Antenna", "Roof"}, {"Roof", "House"}, {"Porch light", "Door"}};
  // Each link is compared by pointer, so a child attached to the root by mistake fails under its
  // own name in the trace.
  for (const auto& link : links) {
    SCOPED_TRACE(link.child);
    EXPECT_EQ(scene_->GetObject(link.parent, 3), scene_->GetObject(link.child, 3)->m_pParent);
  }
  EXPECT_EQ(scene_->GetRoot(), scene_->GetObject("Bird", 3)->m_pParent);
}

// A wants B, B wants C and C wants A. The first two links are made, and the third would close the
// ring, so C goes to the root and the chain becomes root, C, B, A. An object naming itself is the
// shortest ring and is treated the same way.
TEST_F(PackLoadingTest, ParentCycleIsRefusedAndLinkedUnderTheRoot) {
  ScenePack::Scene pack;
  AddQuad(pack, "A", "B");
  AddQuad(pack, "B", "C");
  AddQuad(pack, "C", "A");
  AddQuad(pack, "Self", "Self");
  // Element 12 of a row-major 4 x 4 matrix is row 4, column 1, the x translation read back below
  // as _41.
  pack.mutable_geomobject(0)->mutable_object()->mutable_matrixframe(0)->mutable_matrix()->set_values(12, 1.0f);
  Load("Cycle.SSS", pack);

  const std::string log = NewLog();
  EXPECT_EQ(1u, Count(log, "ERROR: object \"C\" cannot be a child of \"A\" (a cycle), it is linked to the scene root\n"));
  EXPECT_EQ(1u, Count(log, "ERROR: object \"Self\" cannot be a child of \"Self\""));
  Object* a = scene_->GetObject("A", 3);
  Object* b = scene_->GetObject("B", 3);
  Object* c = scene_->GetObject("C", 3);
  EXPECT_EQ(b, a->m_pParent);
  EXPECT_EQ(c, b->m_pParent);
  EXPECT_EQ(scene_->GetRoot(), c->m_pParent);
  EXPECT_EQ(scene_->GetRoot(), scene_->GetObject("Self", 3)->m_pParent);
  scene_->Update();  // the tree walk ends
  // A sits two levels below C. Its own shift of 1 is expected unchanged, as B and C were given no
  // shift.
  EXPECT_EQ(1.0f, a->m_World._41);
}

TEST_F(PackLoadingTest, AmbientReachesEveryObjectButTheExcluded) {
  ScenePack::Scene pack;
  AddQuad(pack, "Wall");
  AddQuad(pack, "Lantern");
  // The alpha given here is 0, yet the stored colour below has alpha 255: the environment's alpha
  // is not used.
  PackWriter::SetEnvironment(pack, {0.5f, 0.25f, 1.5f, 0.0f}, {"Lantern"});
  Load("Ambient.SSS", pack);

  GeomObject* wall = scene_->GetGeomObject("Wall");
  GeomObject* lantern = scene_->GetGeomObject("Lantern");
  EXPECT_TRUE(wall->m_bAmbientEnabled);
  // 0.5 x 255 = 127.5 rounds to 128, 0.25 x 255 = 63.75 rounds to 64, and 1.5 is clamped to 255.
  EXPECT_EQ(D3DCOLOR_ARGB(255, 128, 64, 255), wall->m_AmbientColor);
  EXPECT_FALSE(lantern->m_bAmbientEnabled);
  EXPECT_EQ(0u, lantern->m_AmbientColor);

  // An environment without a colour leaves the objects as built.
  ScenePack::Scene plain;
  AddQuad(plain, "Fence");
  plain.mutable_environment()->add_ambientexcludedobject("Nothing");
  Load("Plain.SSS", plain);
  EXPECT_FALSE(scene_->GetGeomObject("Fence")->m_bAmbientEnabled);
}

// The cases sit around the rounding steps: 0.001 x 255 = 0.255 gives 0, 0.002 x 255 = 0.51 gives
// 1, and 0.999 x 255 = 254.7 gives 255. Values below 0 and above 1 end at 0 and 255 instead of
// wrapping round in the byte.
TEST_F(PackLoadingTest, AmbientColourBytesAreClampedAndRounded) {
  const struct {
    float c;
    BYTE expected;
  } cases[] = {{-1.0f, 0}, {0.0f, 0}, {0.001f, 0}, {0.002f, 1}, {0.5f, 128}, {0.999f, 255}, {1.0f, 255}, {7.0f, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    // A fresh scene for each case, since a second Wall in the same scene would be refused and the
    // first one's colour checked again.
    scene_.reset(new Scene(device_));
    ScenePack::Scene pack;
    AddQuad(pack, "Wall");
    PackWriter::SetEnvironment(pack, {c.c, 0.0f, 0.0f, 0.0f});
    Load("Colour.SSS", pack);
    EXPECT_EQ(D3DCOLOR_ARGB(255, c.expected, 0, 0), scene_->GetGeomObject("Wall")->m_AmbientColor);
  }
}

// Street names Wall, which is in its own pack, and Shed, which arrives with the next one.
// Exclusions are resolved while the light's pack loads, so Shed stays lit by Street even though
// the name matches later.
TEST_F(PackLoadingTest, LightsExcludeOnlyTheObjectsTheyNameInTheirPack) {
  ScenePack::Scene first;
  ScenePack::Light* street = PackWriter::AddLight(first, "Street", ScenePack::Light::POINT, {1, 1, 1, 1}, 30.0f);
  street->add_excludedobject("Wall");
  street->add_excludedobject("Shed");
  PackWriter::AddLight(first, "Moon", ScenePack::Light::DIRECTIONAL, {1, 1, 1, 1});
  AddQuad(first, "Wall");
  AddQuad(first, "Roof");
  Load("First.SSS", first);

  ScenePack::Scene second;
  AddQuad(second, "Shed");
  Load("Second.SSS", second);

  Light* light = static_cast<Light*>(scene_->GetObject("Street", 1));
  GeomObject* wall = scene_->GetGeomObject("Wall");
  // Moon excludes nothing, so the list must hold Street alone. The flag next to it has to agree
  // with whether the list is empty.
  EXPECT_EQ(std::vector<Light*>{light}, wall->m_ExcludedLights);
  EXPECT_TRUE(wall->m_bHasExcludedLights);
  for (const char* name : {"Roof", "Shed"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(scene_->GetGeomObject(name)->m_ExcludedLights.empty());
    EXPECT_FALSE(scene_->GetGeomObject(name)->m_bHasExcludedLights);
  }
}

// Nodes and materials follow opposite rules on a name clash: an existing node stays and the new
// one is refused with a message, while an existing material gives up its name to the new one.
TEST_F(PackLoadingTest, LoadingAPackTwiceRefusesItsNodesAndReplacesItsMaterials) {
  ScenePack::Scene pack;
  PackWriter::AddMaterial(pack, "Stone", {1, 0, 0, 1});
  AddQuad(pack, "Wall");
  AddQuad(pack, "Roof");
  Load("Town.SSS", pack);
  Material* firstStone = scene_->GetMaterial("Stone");
  GeomObject* wall = scene_->GetGeomObject("Wall");

  // The file is still in the data folder, so it is loaded again without being rewritten.
  scene_->LoadScenePack("Town.SSS", nullptr);
  const std::string log = NewLog();
  EXPECT_EQ(1u, Count(log, "ERROR: object \"Wall\" already exists in the scene!\n"));
  EXPECT_EQ(1u, Count(log, "ERROR: object \"Roof\" already exists in the scene!\n"));
  EXPECT_EQ(wall, scene_->GetGeomObject("Wall"));
  // Comparing addresses works here because the first material is still alive; a freed one could
  // have had its address reused.
  EXPECT_NE(firstStone, scene_->GetMaterial("Stone"));
  EXPECT_EQ(1u, scene_->GetMaterialCount());
  EXPECT_EQ(firstStone, wall->GetMesh(0)->m_pMaterial);  // meshes made earlier keep theirs
  // The refused copies must leave no entries behind, so two quads still mean two parts.
  EXPECT_EQ(2u, scene_->GetRenderQueue().size());
  scene_->Update();  // the replaced material is still alive for the wall
}

TEST_F(PackLoadingTest, TruncatedPackBuildsWhatWasRead) {
  ScenePack::Scene pack;
  PackWriter::AddMaterial(pack, "Stone", {1, 1, 1, 1});
  AddQuad(pack, "Wall");
  AddQuad(pack, "Roof");
  PackWriter::AddLight(pack, "Lamp", ScenePack::Light::POINT, {1, 1, 1, 1}, 10.0f);
  const std::string whole = PackWriter::Write(pack);
  // Cut inside the vertex bytes of the second object.
  const std::string& vertices = pack.geomobject(1).meshframe(0).mesh(0).vertices();
  // Both quads have identical vertex bytes. The last occurrence belongs to Roof, the second
  // object; a search from the front would find Wall's.
  const size_t roofVertices = whole.rfind(vertices);
  ASSERT_NE(std::string::npos, roofVertices);
  // Halfway through the vertex bytes: two of Roof's four vertices survive, and the indices after
  // them are gone.
  WriteFile(base_ + "\\data\\Cut.SSS", PackWriter::CutAt(whole, roofVertices + vertices.size() / 2));

  RecordingHandler handler;
  scene_->LoadScenePack("Cut.SSS", &handler);
  EXPECT_EQ(1u, Count(NewLog(), "FAILED to parse scene file: Cut.SSS\n"));
  EXPECT_NE(nullptr, scene_->GetMaterial("Stone"));
  GeomObject* wall = scene_->GetGeomObject("Wall");
  ASSERT_NE(nullptr, wall);
  EXPECT_EQ(4u, wall->GetNumVertices());
  // Nothing stored after the cut is built, so the lamp does not appear.
  EXPECT_EQ(nullptr, scene_->GetObject("Lamp", 3));
  // Whatever the cut record became, it holds no more than its bytes.
  // The cut record keeps the vertices its bytes hold and, without its
  // indices, no triangles.
  GeomObject* roof = scene_->GetGeomObject("Roof");
  ASSERT_NE(nullptr, roof);
  ASSERT_EQ(1u, roof->GetNumMeshes());
  EXPECT_EQ(2u, roof->GetMesh(0)->GetNumVertices());
  EXPECT_EQ(0u, roof->GetNumFaces());
  // Progress follows the items that were actually read, not the number the whole pack would have
  // had.
  EXPECT_EQ(handler.calls.size(), static_cast<size_t>(scene_->GetItemCount()));
  scene_->Update();
}

TEST_F(PackLoadingTest, PackEndingInABigFieldParsesAcrossBuffers) {
  ScenePack::Scene pack;
  AddQuad(pack, "Wall");
  // Longer than one stream buffer, so wherever the field starts, its bytes cross at least one
  // buffer boundary.
  const std::string big(StorageFileInputStream::kBufferSize + 12345, 'x');
  pack.set_metadata(big);
  WritePack("Big.SSS", pack);
  // The quad is the only item; metadata is parsed but not counted.
  EXPECT_EQ(1, scene_->ParseScenePack("Big.SSS"));
  EXPECT_EQ("", NewLog());
}

// Traces the stream's byte position through a 100-byte file. Skip succeeds only if at least one
// byte remains after it, and a refused Skip leaves the position alone.
TEST_F(PackLoadingTest, StreamSkipsOnlyShortOfTheEnd) {
  WriteFile(base_ + "\\data\\bytes.bin", std::string(100, 'b'));
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open("bytes.bin");
  ASSERT_NE(nullptr, file);
  {
    StorageFileInputStream stream(file);
    EXPECT_FALSE(stream.Skip(100));  // exactly the remaining bytes
    EXPECT_FALSE(stream.Skip(101));
    EXPECT_FALSE(stream.Skip(-1));
    EXPECT_EQ(0, stream.ByteCount());
    // From 0 to 30, leaving 70 bytes for the next buffer.
    EXPECT_TRUE(stream.Skip(30));
    EXPECT_EQ(30, stream.ByteCount());

    const void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(70, size);
    EXPECT_EQ(100, stream.ByteCount());
    // The buffer handed out starts on a 32-byte boundary.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 32);
    EXPECT_FALSE(stream.Next(&data, &size));

    // Returns the last 20 bytes, 100 - 20 = 80. The failed Next just before has not disturbed the
    // buffer.
    stream.BackUp(20);
    EXPECT_EQ(80, stream.ByteCount());
    // 80 + 19 = 99. One byte is left, so skipping 1 would reach the end exactly and is refused;
    // Next still delivers that byte.
    EXPECT_TRUE(stream.Skip(19));
    EXPECT_FALSE(stream.Skip(1));
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(1, size);
    EXPECT_EQ(100, stream.ByteCount());
  }
  EXPECT_EQ(100u, file->Tell());  // the stream leaves the file open
  // Whoever opened the file closes it, after the stream using it has gone out of scope.
  storage->Close(file);
}

}  // namespace
