/*
 * Pins the C runtime functions to the results of Microsoft's runtime where these differ from the
 * Linux ones: the random sequence, the return values and truncation of the printf family, its
 * conversions, and the string helpers. Format and Count turn variadic calls into va_list calls, so
 * that _vsnprintf and _vscprintf can be tested directly. The random state belongs to a thread, so
 * the tests that use it seed it first or start a new thread.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(PlatformCrt, RandIsMsvcGeneratorSeededPerThread) {
  const int expected[] = {41, 18467, 6334, 26500, 19169};
  srand(1);
  for (int value : expected) EXPECT_EQ(value, rand());

  srand(12345);
  std::vector<int> fresh;
  // The seed 12345 set above must not reach this thread. The join comes before fresh is read, so
  // the vector needs no lock.
  std::thread([&] {
    for (int i = 0; i < 5; ++i) fresh.push_back(rand());  // seed 1 in a new thread
  }).join();
  EXPECT_EQ(std::vector<int>(std::begin(expected), std::end(expected)), fresh);
  srand(12345);
  // The sum is 2644521496; shifted by 16 it is 40352, and without the top bit 7584.
  EXPECT_EQ(7584, rand());  // (12345 * 214013 + 2531011) >> 16 & 0x7FFF
}

int Format(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

TEST(PlatformCrt, VsnprintfReportsAndTruncatesAsMsvc) {
  struct Case {
    const char* text;
    int result;
    const char* buffer;  // first 8 bytes after the call ('#' untouched)
  };
  const Case cases[] = {
      {"abc", 3, "abc\0####"},
      {"abcde", 5, "abcde\0##"},
      {"abcdef", 6, "abcdef##"},   // exactly the count: no terminator
      {"abcdefg", -1, "abcdef##"},  // one over
      {"", 0, "\0#######"},
  };
  for (const Case& c : cases) {
    // The buffer has two bytes more than the count of 6 passed on, so a write past the count would
    // show as a lost '#'.
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(c.result, Format(buffer, 6, "%s", c.text)) << c.text;
    // memcmp is needed because the expected bytes go on after a terminator.
    EXPECT_EQ(0, std::memcmp(c.buffer, buffer, sizeof buffer)) << c.text;
  }
  char untouched = '#';
  // A real buffer with count 0 gives -1, unlike the null buffer below.
  EXPECT_EQ(-1, Format(&untouched, 0, "x"));
  EXPECT_EQ('#', untouched);
  EXPECT_EQ(5, Format(nullptr, 0, "%d", 12345));  // no buffer: the length needed
}

TEST(PlatformCrt, ConversionsFollowMsvc) {
  char buffer[128];
  struct Case {
    std::string expected;
    int length;
  };
  // The _snprintf call is an argument of check, so the buffer is already filled when the body
  // reads it.
  auto check = [&](const std::string& expected, int length) {
    EXPECT_EQ(static_cast<int>(expected.size()), length);
    EXPECT_EQ(expected, std::string(buffer));
  };
  check("0000000000001234", _snprintf(buffer, sizeof buffer, "%p", reinterpret_cast<void*>(0x1234)));
  check("0x00000000ABCDEF01",
        _snprintf(buffer, sizeof buffer, "0x%p", reinterpret_cast<void*>(0xabcdef01)));
  check("0000000000000000", _snprintf(buffer, sizeof buffer, "%p", nullptr));
  const LONG negative = -7;
  // LONG has 32 bits here while a Linux long has 64, so %ld and %lu must read 32-bit values.
  check("-7 4294967295", _snprintf(buffer, sizeof buffer, "%ld %lu", negative, 0xFFFFFFFFu));
  check("-9000000000 12", Format(buffer, sizeof buffer, "%I64d %I32u", -9000000000LL, 12u));
  // %S takes 16-bit characters and writes UTF-8: U+0416 becomes D0 96.
  check("wide: \xD0\x96x", Format(buffer, sizeof buffer, "wide: %S", u"\u0416x"));
  check("  3.50|ab   |7%", _snprintf(buffer, sizeof buffer, "%6.2f|%-5s|%d%%", 3.5, "ab", 7));
  check("[  42]", _snprintf(buffer, sizeof buffer, "[%*d]", 4, 42));
  // A negative width from * aligns to the left, and a negative precision counts as none.
  check("[42  |abc]", _snprintf(buffer, sizeof buffer, "[%*d|%.*s]", -4, 42, -1, "abc"));
}

int Count(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vscprintf(format, args);
  va_end(args);
  return result;
}

TEST(PlatformCrt, CountAndSecureFormatting) {
  EXPECT_EQ(16 + 2, Count("%p!!", nullptr));
  char buffer[4];
  EXPECT_EQ(3, sprintf_s(buffer, sizeof buffer, "%d", 123));
  EXPECT_STREQ("123", buffer);
  // Four digits and the terminator need five bytes; the buffer is emptied rather than left with a
  // part.
  EXPECT_EQ(-1, sprintf_s(buffer, sizeof buffer, "%d", 1234));
  EXPECT_STREQ("", buffer);
}

TEST(PlatformCrt, StringHelpers) {
  EXPECT_EQ(0, _stricmp("Calvorda.EXE", "calvorda.exe"));
  // In upper case the order would be reversed, as 'B' sorts before '_'.
  EXPECT_LT(_stricmp("a_", "aB"), 0);  // compared in lower case: '_' < 'b'
  EXPECT_GT(_stricmp("abc", "AB"), 0);
  EXPECT_EQ(0, _strnicmp("ABCx", "abcy", 3));
  char text[] = "MiXeD";
  EXPECT_STREQ("mixed", _strlwr(text));
  EXPECT_STREQ("MIXED", _strupr(text));
  char number[40];
  EXPECT_STREQ("-5", _itoa(-5, number, 10));
  EXPECT_STREQ("ff", _itoa(255, number, 16));
  // Only base 10 writes a sign; other bases show the bits as unsigned.
  EXPECT_STREQ("ffffffff", _itoa(-1, number, 16));
  EXPECT_EQ(-9000000000LL, _atoi64("-9000000000"));
}

}  // namespace
