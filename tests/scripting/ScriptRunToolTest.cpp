/*
 * Runs the script tool as a process of its own on a scratch folder with a small scene pack and two
 * script fixtures, then checks its exit status and the order of its output lines.
 */
#include <PackWriter.h>

#include "ScriptTestSupport.h"

namespace {

TEST(ScriptRunTool, PrintsTheStartUpLogAndFrames) {
  const std::string folder = TestSupport::MakeScratchFolder("script-run");
  ScenePack::Scene pack;
  PackWriter::AddNode(pack, "Unit_walk_01", "");
  PackWriter::AddCamera(pack, "Camera01", 1.0f, 1.0f, 1.0f, 100.0f);
  TestSupport::WriteFile(folder + "/Town.sss", PackWriter::Write(pack));
  // Both scripts go into the folder, though the command line names only Units.lua.
  for (const char* name : {"UnitUtil.lua", "Units.lua"})
    TestSupport::WriteFile(folder + "/" + name, TestSupport::ReadFile(std::string(SCRIPT_FIXTURES) + "/" + name));

  const auto [output, status] =
      RunCommand(std::string(SCRIPT_RUN) + " " + folder + "/Town.sss " + folder + "/Units.lua --frames 2");
  EXPECT_EQ(0, status) << output;
  const size_t ready = output.find("controller ready\n");
  EXPECT_NE(std::string::npos, ready) << output;
  const size_t second = output.find("frame 2\n");
  EXPECT_NE(std::string::npos, second) << output;
  EXPECT_LT(ready, output.find("frame 1\n")) << output;
  // The search starts at the second frame, so a teardown line printed earlier would not count.
  EXPECT_NE(std::string::npos, output.find("Lua proxy deleted.\n", second)) << output;
  EXPECT_NE(std::string::npos, output.find("Unit manager deleted. \n", second)) << output;
}

}  // namespace
