/*
 * Starts a separate probe program and checks what its WinMain receives. RunProbe sends the child's
 * standard output to a scratch file, waits for the child and splits the file into lines; the test
 * compares them with the arguments it passed. The probe prints the command line, then its own
 * path, then one argument per line.
 */
#include <windows.h>

#include <platform/paths.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Runs the probe program with `arguments`; returns its exit code and its
// output lines.
int RunProbe(const std::vector<std::string>& arguments, std::vector<std::string>& lines) {
  const std::string output = TestSupport::MakeScratchFolder("entry") + "/output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is replaced in the child only.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(PLATFORM_ENTRY_PROBE)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, PLATFORM_ENTRY_PROBE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  std::istringstream text(TestSupport::ReadFile(output));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // A child ended by a signal gives -1, like one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PlatformEntry, WinMainGetsTheRebuiltCommandLine) {
  // Covers a plain argument, blanks, a quote, and a final backslash.
  const std::vector<std::string> arguments = {"/s", "two words", "quote\"d", "C:\\Folder With Blanks\\"};
  std::vector<std::string> lines;
  ASSERT_EQ(7, RunProbe(arguments, lines));  // WinMain's result, with the executable's HINSTANCE
  ASSERT_EQ(2 + arguments.size(), lines.size());
  // The last backslash is doubled, or it would escape the closing quote.
  EXPECT_EQ("/s \"two words\" \"quote\\\"d\" \"C:\\Folder With Blanks\\\\\"", lines[0]);
  EXPECT_EQ(Platform::WindowsPath(PLATFORM_ENTRY_PROBE), lines[1]);
  EXPECT_EQ(arguments, std::vector<std::string>(lines.begin() + 2, lines.end()));
}

}  // namespace
