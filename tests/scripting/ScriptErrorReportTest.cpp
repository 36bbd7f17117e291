/*
 * Checks the report written for a Lua error: the script's name and the message, then the source
 * lines around the failing one with a marker. The first test feeds texts and messages straight to
 * the reporter, the second lets a real syntax error come through controller start-up.
 */
#include "ScriptTestSupport.h"

namespace {

using ScriptErrorReport = ScriptTest;

// The reporter gets the source as a character buffer closed by a zero.
std::vector<char> Text(const std::string& text) {
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

TEST_F(ScriptErrorReport, QuotesTheLinesAroundTheFailingOne) {
  const std::string five = CrLf({"a = 1", "b = = 2", "c = 3", "d = 4", "e = 5"});
  const struct {
    const char* what;
    std::string text;
    std::string message;
    std::string expected;
  } kCases[] = {
      {"line 2", five, "[string \"a = 1...\"]:2: unexpected symbol near '='",
       "[Units.lua] [string \"a = 1...\"]:2: unexpected symbol near '='\n"
       "1: a = 1\n2: b = = 2 <<<--- unexpected symbol near '='\n3: c = 3\n4: d = 4\n"},
      {"line 1", five, "[string \"a = 1...\"]:1: boom",
       "[Units.lua] [string \"a = 1...\"]:1: boom\n1: a = 1 <<<--- boom\n2: b = = 2\n3: c = 3\n"},
      {"last line without CR LF", CrLf({"x", "y", "z"}), "[string \"x...\"]:3: late",
       "[Units.lua] [string \"x...\"]:3: late\n1: x\n2: y\n3: z <<<--- late\n4: \n5: \n"},
      {"two-line message", five, "[string \"a = 1...\"]:2: first\nsecond",
       "[Units.lua] [string \"a = 1...\"]:2: first\nsecond\n"},
      {"no line number", five, "attempt to call a nil value", "[Units.lua] attempt to call a nil value\n"},
  };
  for (const auto& c : kCases) {
    TuningTest::ClearLog();
    UnitController::ReportLuaError("Units.lua", Text(c.text), c.message);
    EXPECT_EQ(c.expected, Log()) << c.what;
  }
}

TEST_F(ScriptErrorReport, SyntaxErrorInThePopulationScript) {
  UnitController& controller = Start(CrLf({"x = 1", "y = = 2", "z = 3"}));
  EXPECT_FALSE(controller.m_bReady);
  const std::string log = Log();
  // Position 0 means that nothing was logged before the report.
  EXPECT_EQ(0u, log.find("[Units.lua] [string \"x = 1...\"]:2: ")) << log;
  EXPECT_NE(std::string::npos, log.find("\n1: x = 1\n2: y = = 2 <<<--- ")) << log;
  EXPECT_NE(std::string::npos, log.find("\n3: z = 3\n4: \n")) << log;
}

}  // namespace
