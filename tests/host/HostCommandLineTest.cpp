// The host's command line: the mode and the parent window Windows passes.
#include <gtest/gtest.h>

#include "HostEntry.h"

namespace {

// Feeds command lines to ParseCommandLine and compares the mode and parent window it writes back.
// Each row below is one line with its expected results, and the failure message prints the line.
struct CommandLineCase {
  const char* line;
  HostMode mode;
  int parent;
};

class HostCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(HostCommandLine, GivesTheModeAndTheParent) {
  const CommandLineCase& c = GetParam();
  HostMode mode = Exit;
  // No row expects -7, so a parent left unwritten fails. Exit is expected just by the two /t rows,
  // so the others also catch an unwritten mode.
  int parent = -7;
  ParseCommandLine(c.line, mode, parent);
  EXPECT_EQ(mode, c.mode) << c.line;
  EXPECT_EQ(parent, c.parent) << c.line;
}

// The first switch decides: "/p 1 /s" is Preview with parent 1. A quoted program path is skipped
// whole, but in the unquoted one the "-s" of "my-saver" is taken as a switch and gives Run.
INSTANTIATE_TEST_SUITE_P(
    Lines, HostCommandLine,
    ::testing::Values(
        CommandLineCase{"saver.scr", Settings, 0}, CommandLineCase{"saver.scr ", Settings, 0},
        CommandLineCase{"", Settings, 0}, CommandLineCase{"saver.scr hello 4567", Settings, 0},
        CommandLineCase{"saver.scr /c:4567", Settings, 4567}, CommandLineCase{"saver.scr /C 4567", Settings, 4567},
        CommandLineCase{"saver.scr /p 4567", Preview, 4567}, CommandLineCase{"saver.scr /p:4567", Preview, 4567},
        CommandLineCase{"saver.scr -P1234", Preview, 1234}, CommandLineCase{"saver.scr /p", Preview, 0},
        CommandLineCase{"saver.scr /s", Run, 0}, CommandLineCase{"saver.scr /S", Run, 0},
        CommandLineCase{"saver.scr /x", Run, 0}, CommandLineCase{"saver.scr /", Run, 0},
        CommandLineCase{"saver.scr /s 99", Run, 0}, CommandLineCase{"saver.scr /t", Exit, 0},
        CommandLineCase{"saver.scr /T 5", Exit, 0}, CommandLineCase{"saver.scr /a 4567", ChangePassword, 4567},
        CommandLineCase{"saver.scr /p 1 /s", Preview, 1},
        CommandLineCase{"saver.scr text before /c 12", Settings, 12},
        CommandLineCase{"\"C:\\Program Files\\my-saver\\x.scr\" /p 77", Preview, 77},
        CommandLineCase{"\"C:\\Program Files\\my-saver\\x.scr\"", Settings, 0},
        CommandLineCase{"\"C:\\unterminated-name /p 5", Settings, 0},
        CommandLineCase{"C:\\Program Files\\my-saver\\x.scr /c", Run, 0},
        CommandLineCase{"saver.scr /p 2147483647", Preview, 2147483647},
        CommandLineCase{"saver.scr /p -12", Preview, 12}));

}  // namespace
