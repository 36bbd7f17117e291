/*
 * Builds and splits command lines, finds the running program's path, and loads modules by name
 * through the Win32 calls. The command line tests work on plain strings, while the process tests
 * read and change state that the whole process shares, namely the program folder and the command
 * line, and put it back before they end. The module test registers a table of exports and follows
 * it through loading, lookup by name and number, freeing and removal.
 */
#include <windows.h>

#include <platform/paths.h>
#include <platform/testing.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(PlatformCommandLine, ArgumentsSurviveTheRoundTrip) {
  // These arguments strain the quoting rules. "C:\Program Files\x\" needs quotes for its space, so
  // its last backslash must be doubled, or it would escape the closing quote and swallow what
  // follows.
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\App\\app.exe", "/s", "two words", ""},
      {"app", "quote\"inside", "trailing\\", "C:\\Program Files\\x\\", "back\\\\\"slashes"},
      {"app", "\\\\server\\share", "a\tb", "\"\""},
  };
  for (const auto& arguments : cases) {
    // Holds borrowed pointers into the strings of cases, which stay unchanged while the line is
    // built.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const std::string line = Platform::BuildCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(arguments, Platform::SplitCommandLine(line.c_str())) << line;
  }
  // The round trip would also pass if building and splitting shared a mistake, so this pins the
  // exact text: arguments with a space get quotes and c stays bare.
  const char* argv[] = {"C:\\My App\\app.exe", "a b", "c"};
  EXPECT_EQ("\"C:\\My App\\app.exe\" \"a b\" c", Platform::BuildCommandLine(3, argv));
}

TEST(PlatformCommandLine, SplitsAsTheWindowsRuntime) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
    const char* rest;  // WinMain's command line
  };
  // Backslashes are literal unless a quote follows: a\\b keeps both, while three before a quote
  // give one backslash and a literal quote. A doubled quote inside quotes yields one, as in a"b,
  // and an unclosed quote runs to the end of the line.
  const Case cases[] = {
      {"app.exe /s", {"app.exe", "/s"}, "/s"},
      {"\"C:\\a b\\app.exe\"   /p 1234", {"C:\\a b\\app.exe", "/p", "1234"}, "/p 1234"},
      {"app \"a\"\"b\" c", {"app", "a\"b", "c"}, "\"a\"\"b\" c"},
      {"app a\\\\b \\\"x\\\\\\\"", {"app", "a\\\\b", "\"x\\\""}, "a\\\\b \\\"x\\\\\\\""},
      {"app \"open", {"app", "open"}, "\"open"},
      {"app", {"app"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.arguments, Platform::SplitCommandLine(c.line)) << c.line;
    // The rest is the raw tail of the line: quotes and backslashes stay, and only the program name
    // and the blanks after it go, such as the three spaces before /p 1234.
    EXPECT_STREQ(c.rest, Platform::CommandLineArguments(c.line)) << c.line;
  }
}

TEST(PlatformProcess, ModulePathIsTheExecutablesWindowsPath) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string module = path;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(0u, module.rfind("Z:\\", 0)) << module;
  EXPECT_EQ("\\PlatformTests", module.substr(module.rfind('\\'))) << module;
  const DWORD attributes = GetFileAttributesA(path);
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
  FILE* file = fopen(path, "rb");
  ASSERT_NE(nullptr, file);
  char magic[4] = {};
  EXPECT_EQ(4u, fread(magic, 1, 4, file));
  fclose(file);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  EXPECT_EQ(0, std::memcmp("\x7f" "ELF", magic, 4));

  EXPECT_NE(nullptr, GetModuleHandleA(nullptr));
  EXPECT_EQ(Platform::SplitCommandLine(GetCommandLineA())[0], module);

  char small[8];
  // A short buffer gets 7 characters and a terminator, and the result is the buffer size 8, not
  // the length of the text.
  EXPECT_EQ(8u, GetModuleFileNameA(nullptr, small, sizeof small));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(module.substr(0, 7), small);
}

TEST(PlatformProcess, ProgramFolderCanPointAtATestFolder) {
  const std::string folder = Platform::WindowsPath(TestSupport::MakeScratchFolder("program"));
  // The added backslash checks that a folder given with one does not lead to two before the file
  // name.
  Platform::SetProgramFolder(folder + "\\");
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_EQ(folder + "\\PlatformTests", std::string(path));
  Platform::SetProgramFolder("");
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_NE(folder + "\\PlatformTests", std::string(path));
}

TEST(PlatformProcess, CommandLineCanBeReplaced) {
  const std::string saved = GetCommandLineA();
  Platform::SetCommandLine("\"C:\\x y\\app.exe\" /TESTINGMODE=1,2,3");
  EXPECT_STREQ("\"C:\\x y\\app.exe\" /TESTINGMODE=1,2,3", GetCommandLineA());
  // The replacement holds for the whole process, and the module path test compares the command
  // line's first argument with the real program.
  Platform::SetCommandLine(saved);
}

// These are never called; only their addresses are compared. Their differing results keep a linker
// that merges identical functions from giving both one address.
int WINAPI Answer() { return 42; }
int WINAPI Other() { return 7; }

TEST(PlatformModules, OnlyProvidedModulesLoad) {
  for (const char* name : {"bass.dll", "d3d8.dll", "C:\\Windows\\System32\\nothing.dll"}) {
    // Cleared each time so that an error left by the previous name cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryA(name)) << name;
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError()) << name;
  }
  Platform::RegisterModule("FakeDwm.dll", {{"Answer", 0, &Answer}, {nullptr, 102, &Other}});
  EXPECT_EQ(nullptr, GetModuleHandleA("fakedwm.dll"));  // provided, not loaded yet
  // The lookup ignores the folder, the case and the missing .dll, yet the path read below has the
  // spelling used at registration.
  HMODULE module = LoadLibraryA("C:\\Windows\\System32\\FAKEDWM");
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(module, GetModuleHandleA("fakedwm.dll"));
  EXPECT_EQ(&Answer, GetProcAddress(module, "Answer"));
  EXPECT_EQ(&Other, GetProcAddress(module, MAKEINTRESOURCEA(102)));
  EXPECT_EQ(nullptr, GetProcAddress(module, "answer"));  // export names keep their case
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
  char path[MAX_PATH];
  GetModuleFileNameA(module, path, MAX_PATH);
  EXPECT_STREQ("C:\\Windows\\System32\\FakeDwm.dll", path);
  EXPECT_TRUE(FreeLibrary(module));
  Platform::UnregisterModule("fakedwm");
  EXPECT_EQ(nullptr, LoadLibraryA("FakeDwm.dll"));
  // The old handle must stop resolving exports once its module is unregistered.
  EXPECT_EQ(nullptr, GetProcAddress(module, "Answer"));
}

}  // namespace
