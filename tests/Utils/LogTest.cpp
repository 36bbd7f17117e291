/*
 * Follows log text from formatting to storage: LogPrintf formats a message, InsertTimePrefix
 * stamps each line that begins in it, and the log's Write receives the result. The line start flag
 * carries over from one message to the next and decides whether a message gets a stamp or
 * continues an open line. CLogFile adds a line budget with a backlog of held messages, and can
 * copy its text to a file. MainLog is one object shared by the tests that use it, so they search
 * its text for parts instead of comparing the whole.
 */
#include <gtest/gtest.h>

#include <Log.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The prefix takes 16 characters, with the milliseconds padded to four digits. The offsets and
// sizes checked below rely on that length.
const char kPrefixPattern[] = "\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\d - ";

// A log that keeps every text handed to Write.
class CaptureLog : public CLog {
 public:
  bool Write(const std::string& text) override {
    m_Writes.push_back(text);
    return true;
  }
  std::vector<std::string> m_Writes;
};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes behind each match, so overlapping matches count once. `part` must not be
  // empty, or the position would never advance.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

struct LineBreakCase {
  const char* name;
  bool lineStart;
  const char* message;
  const char* expected;  // P stands for the prefix
  bool lineStartAfter;
};

TEST(LogTimePrefix, LineBreakTable) {
  // SYSTEMTIME puts the weekday between month and day, so the last four values are hour 1, minute
  // 2, second 3 and millisecond 7.
  const SYSTEMTIME stamp = {2026, 3, 2, 4, 1, 2, 3, 7};
  const std::string prefix = "01:02:03:0007 - ";
  const LineBreakCase cases[] = {
      {"two lines", true, "a\nb", "Pa\nPb", false},
      {"lone line break", true, "\n", "P\n", true},
      {"empty at line start", true, "", "P", false},
      {"empty line between", true, "a\n\nb", "Pa\nP\nPb", false},
      {"continuation", false, "c\n", "c\n", true},
      {"continuation then line", false, "c\nd", "c\nPd", false},
      {"empty continuation", false, "", "", false},
  };
  for (const LineBreakCase& c : cases) {
    std::string expected;
    // Each P in the expected text is replaced by the prefix, so no message in the table may
    // contain a capital P itself.
    for (const char* p = c.expected; *p; ++p) expected += *p == 'P' ? prefix : std::string(1, *p);
    // The leading "x" shows that the function appends to `out` and does not replace its content.
    std::string out = "x";
    // The result is the flag for the next message. An empty text at a line start still gets its
    // stamp, so the line then counts as begun and the flag is false.
    EXPECT_EQ(c.lineStartAfter, InsertTimePrefix(c.lineStart, c.message, stamp, out)) << c.name;
    EXPECT_EQ("x" + expected, out) << c.name;
  }
}

TEST(LogPrintf, MessagesContinueOrStartLines) {
  CaptureLog log;
  LogPrintf(&log, "a\nb");
  EXPECT_FALSE(log.m_bLineStart);
  LogPrintf(&log, "c%d\n", 1);
  EXPECT_TRUE(log.m_bLineStart);
  LogPrintf(&log, "%s", "");
  EXPECT_FALSE(log.m_bLineStart);

  ASSERT_EQ(3u, log.m_Writes.size());
  // The second stamp starts at offset 18: 16 characters of prefix plus "a\n".
  EXPECT_TRUE(std::regex_match(log.m_Writes[0], std::regex(std::string(kPrefixPattern) + "a\n" + kPrefixPattern + "b")));
  // Both lines of one message carry the same stamp.
  EXPECT_EQ(log.m_Writes[0].substr(0, 16), log.m_Writes[0].substr(18, 16));
  // No stamp here, because "a\nb" left its line open.
  EXPECT_EQ("c1\n", log.m_Writes[1]);
  EXPECT_TRUE(std::regex_match(log.m_Writes[2], std::regex(kPrefixPattern)));
}

TEST(LogPrintf, LongMessageIsCutAfter14997Characters) {
  CaptureLog log;
  const std::string message(15000, 'x');
  LogPrintf(&log, "%s", message.c_str());
  ASSERT_EQ(1u, log.m_Writes.size());
  // The cut applies to the formatted message before stamping, so the 16 characters of the prefix
  // come on top.
  EXPECT_EQ(16u + 14997u, log.m_Writes[0].size());
  EXPECT_EQ(std::string(14997, 'x'), log.m_Writes[0].substr(16));
}

TEST(LogPrintf, StampedTextLongerThanTheBufferIsWrittenWhole) {
  CaptureLog log;
  std::string message;
  // This is the longest message that is not cut. With a stamp on every line it grows to 4999 * 19
  // = 94,981 characters, so the stamped text must not be held to the limit of the format step.
  for (int i = 0; i < 4999; ++i) message += "ab\n";  // 14,997 characters
  LogPrintf(&log, "%s", message.c_str());
  ASSERT_EQ(1u, log.m_Writes.size());
  EXPECT_EQ(4999u * (16 + 3), log.m_Writes[0].size());
  EXPECT_EQ(4999u, CountOf(log.m_Writes[0], "ab\n"));
}

TEST(LogFormatString, ResultsUpTo4090Characters) {
  EXPECT_EQ("7-seven", FormatString("%d-%s", 7, "seven"));
  EXPECT_EQ("12 apples", FormatString(std::string("%d %s"), 12, "apples"));
  EXPECT_EQ(std::string(4090, 'y'), FormatString("%s", std::string(4090, 'y').c_str()));
  // One character too many gives an empty string, not a shortened one as in LogPrintf. A caller
  // can't tell this from a result that really is empty.
  EXPECT_EQ("", FormatString("%s", std::string(4091, 'y').c_str()));
  EXPECT_EQ("", FormatString("%s", ""));
}

TEST(CLogFile, BudgetHoldsTheLastTenMessagesUntilUnlimited) {
  CLogFile log;
  log.SetLineBudget(1);
  // m0 uses up the budget and is followed by the warning, which has no stamp. The other eleven
  // messages are held, but only ten fit, so m1 is lost.
  for (int i = 0; i < 12; ++i) LogPrintf(&log, "m%d\n", i);

  const std::string warning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";
  ASSERT_EQ(65u, warning.size());
  std::string text = log.GetText();
  EXPECT_TRUE(std::regex_match(text, std::regex(std::string(kPrefixPattern) + "m0\n" + warning)));

  // -1 lifts the limit and writes the held messages in their old order, behind the warning.
  log.SetLineBudget(-1);
  text = log.GetText();
  std::string pattern = std::string(kPrefixPattern) + "m0\n" + warning;
  for (int i = 2; i < 12; ++i) pattern += std::string(kPrefixPattern) + "m" + std::to_string(i) + "\n";
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;

  // Unlimited again: messages are written at once.
  LogPrintf(&log, "after\n");
  EXPECT_NE(std::string::npos, log.GetText().find("after\n"));
}

TEST(CLogFile, BudgetOtherThanMinusOneKeepsTheBacklog) {
  CLogFile log;
  log.SetLineBudget(0);
  LogPrintf(&log, "held\n");
  log.SetLineBudget(5);
  // A budget of 0 holds the very first message, and raising it to 5 does not let that message out.
  EXPECT_EQ("", log.GetText());
  LogPrintf(&log, "next\n");
  log.SetLineBudget(-1);
  const std::string text = log.GetText();
  // "next" is written directly under the new budget, so the older "held" ends up behind it once -1
  // empties the backlog.
  EXPECT_LT(text.find("next\n"), text.find("held\n"));
}

TEST(MainLog, TextBeforeOpenStaysOutOfTheFile) {
  LogPrintf(MainLog, "before open\n");
  ASSERT_TRUE(OpenLogFile("C:\\MainLogTest.log"));
  LogPrintf(MainLog, "after open\nsecond line\n");

  const std::string text = MainLog->GetText();
  EXPECT_NE(std::string::npos, text.find("before open\n"));
  EXPECT_NE(std::string::npos, text.find("after open\n"));

  const std::string fileName = MainLog->GetFileName();
  EXPECT_EQ("C:\\MainLogTest.log", fileName);
  // The log still has the file open here, so the text is found only if it was flushed. Binary mode
  // keeps the CR characters visible.
  FILE* file = fopen(fileName.c_str(), "rb");
  ASSERT_NE(nullptr, file);
  char buffer[512] = {};
  const size_t size = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  const std::string content(buffer, size);
  EXPECT_EQ(std::string::npos, content.find("before open"));
  // The file is flushed after every message and has CR LF line ends.
  EXPECT_TRUE(std::regex_match(
      content, std::regex(std::string(kPrefixPattern) + "after open\r\n" + kPrefixPattern + "second line\r\n")))
      << content;

  EXPECT_TRUE(MainLog->Close());
  EXPECT_FALSE(MainLog->m_bFileOpen);
  // Closing ends only the file output; the text in memory goes on growing.
  LogPrintf(MainLog, "closed\n");
  EXPECT_NE(std::string::npos, MainLog->GetText().find("closed\n"));
}

TEST(MainLog, OpenFailureChangesNothing) {
  EXPECT_FALSE(OpenLogFile("C:\\no such folder\\x.log"));
  EXPECT_FALSE(MainLog->m_bFileOpen);
}

TEST(LogPrintf, TwoThreadsWriteOnlyWholeStampedLines) {
  CLogFile log;
  const int kMessages = 10000;
  auto writer = [&log](char tag) {
    for (int i = 0; i < kMessages; ++i) LogPrintf(&log, "%c%05d %s\n", tag, i, "payload");
  };
  std::thread first(writer, 'A'), second(writer, 'B');
  first.join();
  second.join();

  const std::string text = log.GetText();
  const std::regex line(std::string("^") + kPrefixPattern + "([AB])(\\d{5}) payload$");
  int counts[2] = {0, 0};
  int next[2] = {0, 0};
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Besides catching a torn last line, this stops the loop from running on with npos, where end
    // + 1 would wrap to 0 and start over.
    ASSERT_NE(std::string::npos, end);
    std::smatch match;
    const std::string one = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, match, line)) << one;
    const int writer = match[1] == "A" ? 0 : 1;
    // The two threads may interleave in any way, but the numbers of each must rise without gaps.
    EXPECT_EQ(next[writer], std::stoi(match[2]));
    // Continues from the number found, so one lost line is reported once and not again for every
    // line after it.
    next[writer] = std::stoi(match[2]) + 1;
    ++counts[writer];
    start = end + 1;
  }
  EXPECT_EQ(kMessages, counts[0]);
  EXPECT_EQ(kMessages, counts[1]);
}

}  // namespace
