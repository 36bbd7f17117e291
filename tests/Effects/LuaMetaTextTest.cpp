/*
 * Runs texts with embedded Lua blocks through CLuaMetaText and compares the output, the requested
 * variable names and the log. Run stores the source, lets Parse split it and Update execute the
 * blocks, in that order. Files for require come from a storage in memory that is handed to the
 * effect manager, whose Lua state the text uses.
 */
#include <Engine/EffectManager.h>

#include "EffectTestSupport.h"

namespace {

class LuaMetaText : public ::testing::Test {
 protected:
  void SetUp() override {
    EffectManager::Destroy();
    manager = EffectManager::Instance(&storage);
    // This points into the manager, so the text can be run only until TearDown destroys it.
    text.m_pLuaState = &manager->m_LuaState;
    logStart = MainLog->GetText().size();
  }
  void TearDown() override { EffectManager::Destroy(); }
  std::string Run(const std::string& source, std::set<std::string>* requested = nullptr) {
    text.m_Source = source;
    text.Parse();
    std::set<std::string> names = text.Update(values);
    if (requested) *requested = names;
    return text.m_Output;
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart); }

  MemoryStorage storage;
  EffectManager* manager = nullptr;
  CLuaMetaText text;
  LuaVariableValues values;
  size_t logStart = 0;
};

// Unlike standard Lua, print puts nothing between its arguments and adds no line end. Printed line
// ends become CR LF, while text outside the blocks stays unchanged. Tags are case-sensitive, and
// an unclosed one is plain text.
TEST_F(LuaMetaText, PrintAndLineEnds) {
  EXPECT_EQ("<a>a1</a>", Run("<a><lua>print(\"a\", 1)</lua></a>"));
  EXPECT_EQ("x\r\nx\r\n", Run("<lua>print(\"x\\n\")</lua><lua>print(\"x\\r\\n\")</lua>"));
  EXPECT_EQ("plain\n<LUA>print(1)</LUA><lua>no end", Run("plain\n<LUA>print(1)</LUA><lua>no end"));
  EXPECT_EQ(0u, text.m_Blocks.size());
}

// Output printed before the error is kept, and later blocks still run. The error goes to the log
// with the source of its block.
TEST_F(LuaMetaText, ErrorInSecondBlockKeepsTheOthers) {
  EXPECT_EQ("one|partial|three",
            Run("<lua>print(\"one\")</lua>|<lua>print(\"partial\") error(\"boom\")</lua>|<lua>print(\"three\")</lua>"));
  std::string log = NewLog();
  EXPECT_NE(std::string::npos, log.find("Error CLuaMetaText::Update in block:\n"));
  EXPECT_NE(std::string::npos, log.find("print(\"partial\") error(\"boom\")"));
  EXPECT_NE(std::string::npos, log.find("Error message: "));
  EXPECT_NE(std::string::npos, log.find("boom"));
  EXPECT_EQ("", Run("<lua>print({})</lua>"));
  EXPECT_NE(std::string::npos, NewLog().find("incorrect argument"));
}

// The names with and without extension mean the same file, so runs stays 1. Globals carry over
// between blocks, giving "1", "aa" and "b", but a new Run starts afresh and loads the file again.
TEST_F(LuaMetaText, RequireRunsAFileOncePerRun) {
  storage.Add("COUNTER.LUA", "runs = (runs or 0) + 1 function Twice(x) return x .. x end");
  storage.Add("A.B", "print('wrong file')");
  EXPECT_EQ("1aab", Run("<lua>require(\"Counter\") require(\"Counter.lua\") require(\"Counter\")</lua>"
                       "<lua>print(runs, Twice('a'), 'b')</lua>"));
  EXPECT_EQ("1", Run("<lua>require(\"Counter\") print(runs)</lua>"));
  // Metacharacters are taken literally: "A?B" and "(" find nothing and throw nothing.
  EXPECT_EQ("ok", Run("<lua>require(\"A.?\", \"(\") print('ok')</lua>"));
}

// The map holds pointers, so specular must outlive the run. Missing and null entries both read as
// 0, but only a name absent from the map is reported as requested. Set is assigned before it is
// read, so it is not reported either.
TEST_F(LuaMetaText, VariablesReadTheCallersValues) {
  int specular = 6;
  values["SpecularPow"] = &specular;
  values["Empty"] = nullptr;
  std::set<std::string> requested;
  EXPECT_EQ("6 0 0 5", Run("<lua>print(Variable.SpecularPow, ' ', Variable.Missing, ' ', Variable.Empty, ' ')"
                           " Variable.Set = 5 print(Variable.Set)</lua>",
                           &requested));
  EXPECT_EQ(std::set<std::string>{"Missing"}, requested);
}

// Eight entries are removed, among them two functions of os, while string and os.clock remain
// usable.
TEST_F(LuaMetaText, RestrictedLibraries) {
  EXPECT_EQ("nil nil nil nil nil nil nil nil table function",
            Run("<lua>print(tostring(os.execute), ' ', tostring(io), ' ', tostring(loadstring), ' ',"
                " tostring(dofile), ' ', tostring(package), ' ', tostring(debug), ' ', tostring(jit), ' ',"
                " tostring(os.getenv), ' ', type(string), ' ', type(os.clock))</lua>"));
  // Nothing survives from one run to the next.
  Run("<lua>leftover = 1</lua>");
  EXPECT_EQ("nil", Run("<lua>print(tostring(leftover))</lua>"));
}

TEST_F(LuaMetaText, PrintToLogAndHelpers) {
  // The name is shared state that prefixes each log line, so it is cleared again after the run.
  // Each argument gets a line of its own.
  LuaMetaTextContext::CurrentTextName = "Fx.xml";
  Run("<lua>PrintToLog(\"a\", \"b\")</lua>");
  LuaMetaTextContext::CurrentTextName.clear();
  EXPECT_NE(std::string::npos, NewLog().find("Fx.xml(0) - a \n"));
  EXPECT_NE(std::string::npos, NewLog().find("Fx.xml(0) - b \n"));
  EXPECT_EQ("BumpPS.lua", SubstitutePlaceholder("?.lua", "BumpPS"));
  EXPECT_EQ("a\r\nb\r\n\r\n", ConvertToCrLf("a\nb\r\n\n"));
}

}  // namespace
