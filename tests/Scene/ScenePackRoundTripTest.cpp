/*
 * Builds one sample scene, serializes it with the pack writer and checks the result from two
 * sides: the bytes parse back to an equal message, and the text dump lists the parts of the pack
 * or flags damage. SamplePack feeds the tests that work on a whole scene, so a change to its
 * names, counts or times must be repeated in the expected dump lines. The damage test spoils its
 * own copy in steps and dumps it after each one.
 */
#include <PackDump.h>
#include <PackWriter.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace PackWriter;

D3DXMATRIX Move(float x) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, 0, 0);
  return m;
}

// An image, a material with two maps, a four-node tree with one skinned
// mesh, a light, a camera and the environment.
ScenePack::Scene SamplePack() {
  ScenePack::Scene scene;
  AddImage(scene, "snow.tga", Tga(2, 2, 0xFFFFFFFF));
  ScenePack::Material* material = AddMaterial(scene, "Snow", {1, 1, 1, 1}, true, 128);
  // The dump prints address modes in decimal, so 0x14 shows up there as 20. The Bump map below
  // names an image the scene lacks, and the dump is still expected to raise no flag.
  AddTextureMap(material, "Diffuse", {"snow.tga"}, 0, 0x14, 256, 256);
  AddTextureMap(material, "Bump", {"snow_n.dds"}, 1);
  material->set_metadata("{\"diffuseMixMode\": 1}");
  AddNode(scene, "Root", "", {{0, Move(0)}, {33, Move(1)}, {66, Move(2)}});
  AddNode(scene, "Hips", "Root");
  AddNode(scene, "Spine", "Hips");
  ScenePack::GeomObject* body = AddNode(scene, "Body", "Root");
  // Two triangles over four vertices: six 16-bit indices make the 12 bytes that the damage test
  // counts on.
  AddMesh(body, 0, "Snow", 0x111C, 4, {0, 1, 2, 2, 1, 3}, {"Hips", "Spine"});
  ScenePack::Light* light = AddLight(scene, "Lamp", ScenePack::Light::SPOT, {1, 0.5f, 0.25f, 1}, 40.0f);
  light->set_theta(0.5f);
  light->set_phi(0.8f);
  light->add_excludedobject("Body");
  AddCamera(scene, "Camera01", D3DX_PI / 3, 4.0f / 3.0f, 1.0f, 1000.0f);
  SetEnvironment(scene, {0.2f, 0.2f, 0.3f, 1}, {"Body"});
  scene.set_metadata("{}");
  return scene;
}

TEST(ScenePackWriter, EveryKindRoundTrips) {
  const ScenePack::Scene scene = SamplePack();
  const std::string bytes = Write(scene);
  ScenePack::Scene read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  EXPECT_EQ(scene.SerializeAsString(), read.SerializeAsString());
  // Tag byte of field 1 with a length-prefixed value: 1 << 3 | 2 = 0x0A.
  EXPECT_EQ(0x0A, static_cast<unsigned char>(bytes[0]));  // images first
  EXPECT_EQ(48u * 4, read.geomobject(3).meshframe(0).mesh(0).vertices().size());
  EXPECT_EQ(1u, read.textureimage_size());
}

TEST(ScenePackWriter, PackedMatrixReadsAsUnpacked) {
  ScenePack::Matrix matrix;
  SetMatrix(&matrix, Move(7));
  ScenePack::Matrix read;
  ASSERT_TRUE(read.ParseFromString(WritePackedMatrix(matrix)));
  EXPECT_EQ(matrix.SerializeAsString(), read.SerializeAsString());
}

TEST(ScenePackDump, ListsEveryPart) {
  std::ostringstream out;
  EXPECT_TRUE(DumpPack(Write(SamplePack()), out));
  const std::string text = out.str();
  // Leading spaces are part of the check, since they show the depth in the tree. Entries without a
  // newline match only the start of a line. The 6 nodes are the four of the tree plus the light
  // and the camera.
  for (const char* line : {
           "  \"snow.tga\" 34 bytes, TGA\n",
           "    map \"Diffuse\" addressModes 20 texCoordChannel 0 width 256 height 256 textures [\"snow.tga\"]\n",
           "    map \"Bump\" addressModes 0 texCoordChannel 1",
           "nodes: 6\n",
           "  \"Root\" dummy keys 0..66 ms, 3 matrix frames, 0 mesh frames\n",
           "    \"Hips\" dummy",
           "      \"Spine\" dummy",
           "    \"Body\" geometry keys 0..0 ms, 1 matrix frames, 1 mesh frames\n",
           "mesh material \"Snow\" format 0x111C stride 48 vertices 4 indices 6 bones 2\n",
           "  \"Lamp\" SPOT",
           "excluded [\"Body\"]\n",
           "  \"Camera01\" perspective fov 60.00 deg near 1 far 1000\n",
       }) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
  }
  EXPECT_EQ(std::string::npos, text.find("FLAGGED"));
}

TEST(ScenePackDump, FlagsShortIndexBytesAndCuts) {
  ScenePack::Scene scene = SamplePack();
  ScenePack::Mesh* mesh = scene.mutable_geomobject(3)->mutable_meshframe(0)->mutable_mesh(0);
  // The index count stays 6, so 2 x 6 = 12 bytes are expected and 10 found.
  mesh->mutable_indices()->resize(10);
  std::ostringstream out;
  EXPECT_FALSE(DumpPack(Write(scene), out));
  EXPECT_NE(std::string::npos, out.str().find("FLAGGED: index bytes 10 != 2 x count 12"));

  // The explicit length keeps the zero bytes. Read as little-endian 16-bit values these are 0 and
  // 4, and with four vertices the highest valid index is 3.
  mesh->set_indices(std::string("\x00\x00\x04\x00", 4));
  // Two indices match the four bytes again, so the size check passes and the range check is
  // reached.
  mesh->set_numindices(2);
  std::ostringstream beyond;
  EXPECT_FALSE(DumpPack(Write(scene), beyond));
  EXPECT_NE(std::string::npos, beyond.str().find("FLAGGED: index 4 at 1 beyond the vertex count"));

  const std::string bytes = Write(SamplePack());
  std::ostringstream cut;
  EXPECT_FALSE(DumpPack(CutAt(bytes, bytes.size() - 5), cut));
  // Position 0 means the failure is reported ahead of the parts that could still be read.
  EXPECT_EQ(0u, cut.str().find("FAILED to parse"));
  EXPECT_NE(std::string::npos, cut.str().find("\"snow.tga\" 34 bytes"));
}

}  // namespace
