// tools/walkgrid: the file it writes reads back into the grid generated in
// process, and the sample town's files embedded in the renderer load.
#include <PackWriter.h>
#include <RegularNet.h>
#include <WalkSurface.h>

#include <cstdio>
#include <sys/wait.h>

#include "ScriptTestSupport.h"

namespace {

// Runs the walkgrid and script runner programs as child processes and checks their exit codes,
// printed text and files. The first test writes a small scene into scratch storage, lets the tool
// turn it into a grid file, and compares that file with a grid generated in process from the same
// scene. The second starts the script runner on the sample town and reads its output for signs of
// loading or generating. RunCommand collects standard output up to its end and only then closes
// the pipe for the exit code; -1 means the command could not be started or did not exit normally.
std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  const int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class WalkGridTool : public ScriptTest {};

TEST_F(WalkGridTool, WritesWhatTheReaderLoads) {
  // A 4 x 2 pavement of unit quads at height 0.5.
  ScenePack::Scene pack;
  ScenePack::GeomObject* pavement = PackWriter::AddNode(pack, "Pavement", "");
  std::vector<float> vertices;
  // Three rows of five vertices with x running fastest, so the vertex at (x, y) has index y * 5 +
  // x.
  for (int y = 0; y <= 2; ++y)
    for (int x = 0; x <= 4; ++x) vertices.insert(vertices.end(), {float(x), float(y), 0.5f});
  std::vector<WORD> indices;
  for (WORD y = 0; y < 2; ++y)
    for (WORD x = 0; x < 4; ++x) {
      // For x = 1, y = 1 this gives a = 6, b = 7, c = 11, d = 12, and the triangles (6, 11, 7) and
      // (7, 11, 12).
      const WORD a = y * 5 + x, b = a + 1, c = a + 5, d = c + 1;
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  ScenePack::Mesh* mesh = PackWriter::AddMesh(pavement, 0, "", D3DFVF_XYZ, 15, indices);
  // The vertex format is a bare position of three floats, so 15 vertices take 180 bytes.
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * 4));
  WriteScript("Walk.sss", PackWriter::Write(pack));
  const std::string folder = storage_->Folder();

  auto [output, status] = RunCommand(std::string(WALKGRID) + " " + folder + "/Walk.sss Pavement 8 4 " + folder +
                                     "/Pavement.bin");
  ASSERT_EQ(0, status) << output;
  std::tie(output, status) =
      RunCommand(std::string(WALKGRID) + " --dump " + folder + "/Pavement.bin " + folder + "/Walk.sss Pavement");
  EXPECT_EQ(0, status) << output;
  EXPECT_NE(std::string::npos, output.find("format 0\nversion 1\n")) << output;
  EXPECT_NE(std::string::npos, output.find("last column 8\nlast row 4\n")) << output;
  EXPECT_NE(std::string::npos, output.find("key matches \"Pavement\"")) << output;

  ASSERT_NE(0, scene_->ParseScenePack("Walk.sss"));
  scene_->LoadScenePack("Walk.sss", nullptr);
  GeomObject* object = scene_->GetGeomObject("Pavement");
  ASSERT_NE(nullptr, object);
  RegularNet loaded;
  // Load refuses a file whose key differs, so success also shows that the tool computed the same
  // key from the scene file as this process does.
  ASSERT_TRUE(loaded.Load("Pavement.bin", UnitController::SurfaceKey(object)));
  WalkSurface generated;
  ASSERT_TRUE(generated.Generate(object, 8, 4));
  // Two empty grids would pass the comparisons below, so at least one node is required first.
  ASSERT_GT(generated.m_Net.NodeCount(), 0u);
  EXPECT_EQ(generated.m_Net.NodeCount(), loaded.NodeCount());
  EXPECT_NE(std::string::npos, output.find("records " + std::to_string(loaded.NodeCount()) + "\n")) << output;
  // The bounds are inclusive because 8 and 4 are the last indices: 9 x 5 places.
  for (int row = 0; row <= 4; ++row)
    for (int column = 0; column <= 8; ++column) {
      const NetNode* a = generated.m_Net.GetNode(row, column);
      const NetNode* b = loaded.GetNode(row, column);
      // A hole must be a hole in both grids; the assertion ends the test before a null b could be
      // read.
      ASSERT_EQ(a == nullptr, b == nullptr) << row << "," << column;
      if (a) {
        EXPECT_EQ(a->x, b->x);
        EXPECT_EQ(a->y, b->y);
        EXPECT_EQ(a->z, b->z);
      }
    }
}

TEST_F(WalkGridTool, SampleTownFilesLoadWithoutGenerating) {
  WriteScript("Population.lua", CrLf({"LoadSurface = true", "function lua_Proxy:Init() end",
                                      "function UnitManager:Init() end"}));
  for (const char* surface : {"Unit_walk_01", "Unit_walk_helipad_01", "Unit_walk_station_01"}) {
    SCOPED_TRACE(surface);
    const auto [output, status] = RunCommand(std::string(SCRIPT_RUN) + " " + TOWN_DIR + "/Calvorda.SSS " +
                                             storage_->Folder() + "/Population.lua --surface " + surface);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("controller ready\n")) << output;
    // This text is logged when the controller generates the grid itself, so its absence shows that
    // the file was used.
    EXPECT_EQ(std::string::npos, output.find("Generating surface")) << output;
    // Part of the key mismatch warning, "Warning trying to load surface".
    EXPECT_EQ(std::string::npos, output.find("load surface")) << output;
  }
}

}  // namespace
