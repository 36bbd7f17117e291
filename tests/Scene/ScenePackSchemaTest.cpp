/*
 * Compares the compiled ScenePack schema with a table written out by hand, then checks how its
 * messages behave on the wire. The first test walks the table and looks up each message and field
 * by name through the protobuf descriptors, so a renamed, renumbered or retyped field fails there.
 * The other tests need no table: they parse empty, packed and cut input and look at what the
 * messages hold afterwards.
 */
#include <ScenePackSchema.h>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// One expected field. The type name leaves out the package, which the test puts in front, and a
// nested type is written with its parent, as in Light.Type.
struct FieldRow {
  const char* name;
  int number;
  FieldDescriptor::Label label;
  FieldDescriptor::Type type;
  const char* messageType;  // message or enum type of the field, else null
};

// Short names keep each row of the table on one line; they are the descriptor API's own values, so
// rows compare directly with what a field reports.
constexpr auto REQ = FieldDescriptor::LABEL_REQUIRED;
constexpr auto OPT = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto REP = FieldDescriptor::LABEL_REPEATED;
constexpr auto MSG = FieldDescriptor::TYPE_MESSAGE;
constexpr auto STR = FieldDescriptor::TYPE_STRING;
constexpr auto BYT = FieldDescriptor::TYPE_BYTES;
constexpr auto I32 = FieldDescriptor::TYPE_INT32;
constexpr auto FLT = FieldDescriptor::TYPE_FLOAT;
constexpr auto BOOL = FieldDescriptor::TYPE_BOOL;
constexpr auto ENUM = FieldDescriptor::TYPE_ENUM;

// Built on the first call and kept for the whole run, so the returned reference stays valid. Row
// order is free because fields are found by name, but numbers must match exactly, gaps included:
// GeomObject goes from 1 to 3. A new field in the schema needs a row here, or the field count no
// longer agrees.
const std::map<std::string, std::vector<FieldRow>>& Tables() {
  static const std::map<std::string, std::vector<FieldRow>> tables = {
      {"Scene",
       {{"textureImage", 1, REP, MSG, "TextureImage"},
        {"material", 2, REP, MSG, "Material"},
        {"geomObject", 3, REP, MSG, "GeomObject"},
        {"light", 4, REP, MSG, "Light"},
        {"camera", 5, REP, MSG, "Camera"},
        {"environment", 6, OPT, MSG, "Environment"},
        {"metadata", 7, OPT, STR, nullptr}}},
      {"Environment", {{"ambient", 1, OPT, MSG, "Color"}, {"ambientExcludedObject", 2, REP, STR, nullptr}}},
      {"Material",
       {{"name", 1, REQ, STR, nullptr},
        {"diffuse", 2, REQ, MSG, "Color"},
        {"ambient", 3, REQ, MSG, "Color"},
        {"specular", 4, REQ, MSG, "Color"},
        {"emissive", 5, REQ, MSG, "Color"},
        {"power", 6, REQ, FLT, nullptr},
        {"twoSided", 7, REQ, BOOL, nullptr},
        {"alphaRef", 8, OPT, I32, nullptr},
        {"textureMap", 9, REP, MSG, "TextureMap"},
        {"metadata", 10, OPT, STR, nullptr}}},
      {"TextureMap",
       {{"typeName", 1, REQ, STR, nullptr},
        {"addressModes", 2, OPT, I32, nullptr},
        {"texCoordChannel", 3, REQ, I32, nullptr},
        {"width", 4, OPT, I32, nullptr},
        {"height", 5, OPT, I32, nullptr},
        {"texture", 6, REP, STR, nullptr},
        {"metadata", 7, OPT, STR, nullptr}}},
      {"TextureImage", {{"name", 1, REQ, STR, nullptr}, {"data", 2, REQ, BYT, nullptr}}},
      {"GeomObject", {{"object", 1, REQ, MSG, "ObjectProperties"}, {"meshFrame", 3, REP, MSG, "MeshFrame"}}},
      {"Matrix", {{"values", 1, REP, FLT, nullptr}}},
      {"ObjectProperties",
       {{"name", 1, REQ, STR, nullptr},
        {"parentName", 2, OPT, STR, nullptr},
        {"animTimeStart", 3, OPT, I32, nullptr},
        {"animTimeEnd", 4, OPT, I32, nullptr},
        {"matrixFrame", 5, REP, MSG, "MatrixFrame"},
        {"metadata", 6, OPT, STR, nullptr}}},
      {"MatrixFrame", {{"time", 1, REQ, I32, nullptr}, {"matrix", 2, REQ, MSG, "Matrix"}}},
      {"MeshFrame", {{"time", 1, REQ, I32, nullptr}, {"mesh", 2, REP, MSG, "Mesh"}}},
      {"Mesh",
       {{"materialName", 1, OPT, STR, nullptr},
        {"vertexFormat", 2, OPT, I32, nullptr},
        {"numVertices", 3, REQ, I32, nullptr},
        {"vertices", 4, REQ, BYT, nullptr},
        {"numIndices", 5, OPT, I32, nullptr},
        {"indices", 6, OPT, BYT, nullptr},
        {"bone", 7, REP, MSG, "Bone"},
        {"metadata", 8, OPT, STR, nullptr}}},
      {"Bone", {{"name", 1, REQ, STR, nullptr}, {"index", 2, REQ, I32, nullptr}}},
      {"Light",
       {{"object", 1, REQ, MSG, "ObjectProperties"},
        {"type", 2, REQ, ENUM, "Light.Type"},
        {"diffuse", 3, REQ, MSG, "Color"},
        {"specular", 4, REQ, MSG, "Color"},
        {"ambient", 5, REQ, MSG, "Color"},
        {"range", 6, OPT, FLT, nullptr},
        {"falloff", 7, OPT, FLT, nullptr},
        {"attenConst", 8, OPT, FLT, nullptr},
        {"attenLinear", 9, OPT, FLT, nullptr},
        {"attenQuad", 10, OPT, FLT, nullptr},
        {"theta", 11, OPT, FLT, nullptr},
        {"phi", 12, OPT, FLT, nullptr},
        {"excludedObject", 13, REP, STR, nullptr}}},
      {"Camera", {{"object", 1, REQ, MSG, "ObjectProperties"}, {"projectionMatrix", 2, REQ, MSG, "Matrix"}}},
      {"Color",
       {{"r", 1, REQ, FLT, nullptr}, {"g", 2, REQ, FLT, nullptr}, {"b", 3, REQ, FLT, nullptr},
        {"a", 4, REQ, FLT, nullptr}}},
  };
  return tables;
}

TEST(ScenePackSchema, DescriptorsMatchTheFormatTables) {
  protobuf_AddDesc_Scene_2eproto();
  const google::protobuf::FileDescriptor* file = ScenePack::Scene::descriptor()->file();
  EXPECT_EQ("ScenePack", file->package());
  // Counts top-level messages only, so the enum nested in Light has no entry. Equal counts plus a
  // successful lookup of each name leave no room for a message the table doesn't know.
  EXPECT_EQ(static_cast<int>(Tables().size()), file->message_type_count());
  for (const auto& [message, rows] : Tables()) {
    SCOPED_TRACE(message);
    const Descriptor* descriptor = file->FindMessageTypeByName(message);
    // Stops the test here, because the next lines go through the pointer.
    ASSERT_NE(nullptr, descriptor);
    EXPECT_EQ(static_cast<int>(rows.size()), descriptor->field_count());
    for (const FieldRow& row : rows) {
      SCOPED_TRACE(row.name);
      const FieldDescriptor* field = descriptor->FindFieldByName(row.name);
      ASSERT_NE(nullptr, field);
      EXPECT_EQ(row.number, field->number());
      EXPECT_EQ(row.label, field->label());
      EXPECT_EQ(row.type, field->type());
      // True only for a default declared in the schema. Such a default would change what a reader
      // gets for a field that is absent from the file.
      EXPECT_FALSE(field->has_default_value());
      // A packed field would be written in another byte layout, even though parsers accept both.
      EXPECT_FALSE(field->is_packed());
      if (row.messageType) {
        const std::string full = std::string("ScenePack.") + row.messageType;
        // Which accessor applies depends on the kind of field, so only the matching one is called.
        // For the light type the full name is ScenePack.Light.Type.
        EXPECT_EQ(full, row.type == ENUM ? field->enum_type()->full_name() : field->message_type()->full_name());
      }
    }
  }
  const google::protobuf::EnumDescriptor* type = ScenePack::Light::descriptor()->FindEnumTypeByName("Type");
  ASSERT_NE(nullptr, type);
  ASSERT_EQ(3, type->value_count());
  // Files store the number, not the name, so renumbering would turn the lights of existing packs
  // into another type.
  EXPECT_EQ(0, type->FindValueByName("POINT")->number());
  EXPECT_EQ(1, type->FindValueByName("SPOT")->number());
  EXPECT_EQ(2, type->FindValueByName("DIRECTIONAL")->number());
}

TEST(ScenePackSchema, EmptyFileIsAnEmptyScene) {
  ScenePack::Scene scene;
  // Works because Scene has only optional and repeated fields; a single required one would make
  // empty input fail to parse.
  EXPECT_TRUE(scene.ParseFromString(std::string()));
  EXPECT_EQ(0u, scene.ByteSizeLong());
}

TEST(ScenePackSchema, PackedMatrixReadsAsUnpacked) {
  ScenePack::Matrix matrix;
  // The values run from 0 to 7.5 and are all different, so a swapped or lost element shows in the
  // comparison.
  for (int i = 0; i < 16; ++i) matrix.add_values(static_cast<float>(i) * 0.5f);
  // Packed: tag (1 << 3 | 2), length 64, then the floats.
  std::string packed("\x0A\x40", 2);
  // Copies each float as it lies in memory, which equals the wire form on a little-endian machine.
  // 16 floats of 4 bytes give the length 64, or 0x40.
  for (float v : matrix.values()) packed.append(reinterpret_cast<const char*>(&v), 4);
  ScenePack::Matrix read;
  ASSERT_TRUE(read.ParseFromString(packed));
  EXPECT_EQ(matrix.SerializeAsString(), read.SerializeAsString());
  // 1 << 3 | 5 = 0x0D, the tag of a single 32-bit value; a packed list would start with 0x0A.
  EXPECT_EQ(0x0D, static_cast<unsigned char>(matrix.SerializeAsString()[0]));  // unpacked on writing
}

TEST(ScenePackSchema, CutCopyFailsAndKeepsWhatCameBefore) {
  ScenePack::Scene scene;
  ScenePack::TextureImage* image = scene.add_textureimage();
  image->set_name("snow.jpg");
  image->set_data(std::string(100, 'x'));
  ScenePack::TextureImage* second = scene.add_textureimage();
  second->set_name("ice.jpg");
  second->set_data(std::string(100, 'y'));
  const std::string bytes = scene.SerializeAsString();
  ScenePack::Scene read;
  // The first image takes 114 bytes and the second 113, 227 together. Cutting 10 leaves 217, so
  // the input ends inside the second image's data while the first is whole.
  EXPECT_FALSE(read.ParseFromString(bytes.substr(0, bytes.size() - 10)));
  // The second image may or may not be present after the failure, so only the first is relied on.
  ASSERT_GE(read.textureimage_size(), 1);
  EXPECT_EQ("snow.jpg", read.textureimage(0).name());
}

}  // namespace
