/*
 * Checks that startup rows run in the order of their positions, whatever order they were added in,
 * that shutdown undoes them backwards, and that an object used ahead of its row is constructed
 * once. Probe rows append a line to a shared event list with the state of the foundation objects
 * at that moment, so the list shows both order and dependencies. Rows and globals belong to the
 * whole process, so the tests that call Run also call Shutdown. The last test needs no rows and
 * parses hand-made bytes with the scene schema.
 */
#include <gtest/gtest.h>

#include <Log.h>
#include <NumericHelpers.h>
#include <ScenePackSchema.h>
#include <StartupGlobals.h>

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_Events;

// A row of a later subsystem, checking which foundation rows exist when it
// is constructed and destroyed.
template <Startup::Position position>
struct ProbeRow {
  static void Add(const char* name) {
    // The lambdas below capture nothing, so the name is kept in a static. Each position
    // instantiates its own template and thus has its own name; adding twice at one position would
    // make both rows report the later name.
    s_Name = name;
    Startup::AddRow(
        position, [] { g_Events.push_back(std::string("+") + s_Name + State()); },
        [] { g_Events.push_back(std::string("-") + s_Name + State()); });
  }
  static std::string State() {
    return std::string(" sqrt=") + (g_SqrtTables.IsConstructed() ? "1" : "0") +
           " log=" + (MainLog.IsConstructed() ? "1" : "0") + " extern=" + (ExternLog.IsConstructed() ? "1" : "0");
  }
  static const char* s_Name;
};
template <Startup::Position position>
const char* ProbeRow<position>::s_Name = nullptr;

struct Counted {
  Counted() { ++constructions; }
  static int constructions;
};
int Counted::constructions = 0;
Startup::Global<Counted> g_Counted;

TEST(Startup, RowsConstructInTableOrderAndDestroyInReverse) {
  // Added out of order, as libraries would.
  AddScenePackSchemaRow();
  ProbeRow<Startup::MaterialMap>::Add("materials");
  Startup::AddFoundationRows();
  ProbeRow<Startup::TuningFileErrorText>::Add("tuning");
  ProbeRow<Startup::SmokeParticleEffectName>::Add("smoke");
  ProbeRow<Startup::ScenePackSchema>::Add("last");

  EXPECT_FALSE(MainLog.IsConstructed());
  Startup::Run();
  EXPECT_TRUE(MainLog.IsConstructed());
  EXPECT_EQ(MainLog.Address(), ExternLog->m_pLog);
  EXPECT_TRUE(g_VehicleGroupsRandomEngine.IsConstructed());
  EXPECT_TRUE(g_CarSystemRandomEngine.IsConstructed());
  EXPECT_TRUE(g_HeadRotationRandomEngine.IsConstructed());

  // The foundation rows fall between the probes: the square root tables after smoke and before
  // tuning, both logs after tuning and before materials.
  const std::vector<std::string> constructed = {
      "+smoke sqrt=0 log=0 extern=0",
      "+tuning sqrt=1 log=0 extern=0",
      "+materials sqrt=1 log=1 extern=1",
      "+last sqrt=1 log=1 extern=1",
  };
  EXPECT_EQ(constructed, g_Events);

  // The schema row registered the pack's message types.
  const google::protobuf::DescriptorPool* pool = google::protobuf::DescriptorPool::generated_pool();
  const google::protobuf::Descriptor* scene = pool->FindMessageTypeByName("ScenePack.Scene");
  ASSERT_NE(nullptr, scene);
  EXPECT_EQ(7, scene->field_count());
  EXPECT_NE(nullptr, pool->FindEnumTypeByName("ScenePack.Light.Type"));

  g_Events.clear();
  Startup::Shutdown();
  // Each probe sees the same state as at its construction, because whatever was built after it is
  // already gone: tuning again reports sqrt=1 and log=0.
  const std::vector<std::string> destroyed = {
      "-last sqrt=1 log=1 extern=1",
      "-materials sqrt=1 log=1 extern=1",
      "-tuning sqrt=1 log=0 extern=0",
      "-smoke sqrt=0 log=0 extern=0",
  };
  EXPECT_EQ(destroyed, g_Events);
  EXPECT_FALSE(g_CarSystemRandomEngine.IsConstructed());
}

TEST(Startup, ObjectUsedBeforeItsRowIsBuiltOnce) {
  EXPECT_EQ(0, Counted::constructions);
  // The first Get constructs the object, so the row's Construct must find it present and leave the
  // count at 1.
  g_Counted.Get();
  Startup::AddRow(
      Startup::LanguageTable, [] { g_Counted.Construct(); }, [] { g_Counted.Destroy(); });
  Startup::Run();
  EXPECT_EQ(1, Counted::constructions);
  Startup::Shutdown();
  EXPECT_FALSE(g_Counted.IsConstructed());
}

TEST(Startup, SceneSchemaParsesAHandMadePack) {
  // Scene { geomObject { object { name "Box" } } environment { ambient { 0.5 0.25 1 1 } } }
  const unsigned char bytes[] = {
      0x1A, 0x07, 0x0A, 0x05, 0x0A, 0x03, 'B', 'o', 'x',  // field 3
      0x32, 0x16, 0x0A, 0x14,                              // field 6, ambient
      0x0D, 0x00, 0x00, 0x00, 0x3F, 0x15, 0x00, 0x00, 0x80, 0x3E,
      0x1D, 0x00, 0x00, 0x80, 0x3F, 0x25, 0x00, 0x00, 0x80, 0x3F,
  };
  ScenePack::Scene scene;
  ASSERT_TRUE(scene.ParseFromArray(bytes, sizeof(bytes)));
  ASSERT_EQ(1, scene.geomobject_size());
  EXPECT_EQ("Box", scene.geomobject(0).object().name());
  EXPECT_EQ(0, scene.geomobject(0).meshframe_size());
  EXPECT_EQ(0.5f, scene.environment().ambient().r());
  EXPECT_EQ(0.25f, scene.environment().ambient().g());
  EXPECT_EQ(0, scene.material_size());
  EXPECT_FALSE(scene.has_metadata());

  // A node without its required name parses, but the parse reports failure.
  const unsigned char missingName[] = {0x1A, 0x02, 0x0A, 0x00};
  google::protobuf::LogSilencer quiet;
  // ParseFromArray clears the message before reading, so the node without a name is the only one
  // in it: the size is 1, not 2.
  EXPECT_FALSE(scene.ParseFromArray(missingName, sizeof(missingName)));
  EXPECT_EQ(1, scene.geomobject_size());

  // Zero bytes are a valid message with no fields set, and the clearing leaves an empty scene.
  EXPECT_TRUE(scene.ParseFromArray(bytes, 0));
  EXPECT_EQ(0, scene.geomobject_size());
  EXPECT_EQ(ScenePack::Light::DIRECTIONAL, 2);
}

}  // namespace
