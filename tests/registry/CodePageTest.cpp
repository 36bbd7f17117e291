// Code pages 1251, 1252 and UTF-8, and the machine's ANSI code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The first call, with a null buffer, returns the length in UTF-16 units and the second fills a
// string of that size. The byte count is passed instead of -1, so no terminator is counted or
// added. Flags of 0 let malformed input be replaced instead of refused.
std::u16string ToWide(UINT codePage, const std::string& text) {
  const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(length), u'\0');
  EXPECT_EQ(length, MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length));
  return wide;
}

// Leave usedDefault null for CP_UTF8, which fails when given that pointer.
std::string FromWide(UINT codePage, const std::u16string& wide, BOOL* usedDefault = nullptr) {
  const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, usedDefault);
  std::string text(static_cast<size_t>(length), '\0');
  EXPECT_EQ(length, WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length,
                                        nullptr, usedDefault));
  return text;
}

class CodePage : public testing::TestWithParam<UINT> {};

TEST_P(CodePage, EveryByteRoundTripsThroughUtf16AndUtf8) {
  std::string all;
  // Zero is left out, so 255 bytes go in, and a single-byte code page must give 255 units.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string wide = ToWide(GetParam(), all);
  ASSERT_EQ(all.size(), wide.size());
  // Starts TRUE so that the check below proves the call cleared it.
  BOOL usedDefault = TRUE;
  EXPECT_EQ(all, FromWide(GetParam(), wide, &usedDefault));
  EXPECT_FALSE(usedDefault);
  const std::string utf8 = FromWide(CP_UTF8, wide);
  EXPECT_EQ(wide, ToWide(CP_UTF8, utf8));
}

INSTANTIATE_TEST_SUITE_P(SingleByte, CodePage, testing::Values(1251u, 1252u));

TEST(CodePageTables, KnownCharacters) {
  EXPECT_EQ(u"\u0412\u044B\u043A\u043B", ToWide(1251, "\xC2\xFB\xEA\xEB"));  // Выкл
  // The euro sign is 0x88 here but 0x80 in 1252, so mixing up the tables shows.
  EXPECT_EQ(u"\u0401\u0451\u2116\u20AC", ToWide(1251, "\xA8\xB8\xB9\x88"));
  EXPECT_EQ(u"\u00E4\u00E9\u20AC\u2019\u0160", ToWide(1252, "\xE4\xE9\x80\x92\x8A"));
}

TEST(CodePageTables, MissingCharactersBecomeTheDefaultCharacter) {
  BOOL usedDefault = FALSE;
  // U+0416 is Cyrillic: 1251 has it, 1252 does not.
  EXPECT_EQ("a?b", FromWide(1252, u"a\u0416b", &usedDefault));
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ("??", FromWide(1251, u"\u00E9\u4E2D"));
  char custom[4] = {};
  EXPECT_EQ(1, WideCharToMultiByte(1251, 0, u"\u00E9", 1, custom, sizeof custom, "#", nullptr));
  EXPECT_EQ('#', custom[0]);
}

TEST(CodePageUtf8, SupplementaryCharactersAndInvalidBytes) {
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  EXPECT_EQ(u"\xD83D\xDE00", ToWide(CP_UTF8, "\xF0\x9F\x98\x80"));
  EXPECT_EQ("\xF0\x9F\x98\x80", FromWide(CP_UTF8, u"\xD83D\xDE00"));
  // The literal is split because "\xFFb" would read b as another hex digit.
  EXPECT_EQ(u"a\uFFFDb", ToWide(CP_UTF8, "a\xFF" "b"));
  // C0 80 is an overlong form of zero, which UTF-8 forbids.
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC0\x80", 3, nullptr, 0));
  EXPECT_EQ(DWORD(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
  BOOL usedDefault = FALSE;
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &usedDefault))
      << "UTF-8 takes no default character";
}

TEST(CodePageBuffers, TerminatorAndShortBuffers) {
  EXPECT_EQ(4, MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0)) << "-1 counts the terminator";
  WCHAR wide[2];
  EXPECT_EQ(0, MultiByteToWideChar(1252, 0, "abc", -1, wide, 2));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  char narrow[8];
  // Two bytes for U+00E9 and one for the terminator.
  EXPECT_EQ(3, WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, sizeof narrow, nullptr, nullptr));
  EXPECT_STREQ("\xC3\xA9", narrow);
  EXPECT_EQ(0, MultiByteToWideChar(437, 0, "a", 1, wide, 2)) << "unsupported code page";
}

// The setting outlives the test, so the last step puts 1252 back for whatever runs next in this
// process.
TEST(CodePageAnsi, FollowsTheMachineSetting) {
  EXPECT_EQ(1252u, GetACP());
  EXPECT_EQ(u"\u00C2", ToWide(CP_ACP, "\xC2"));
  Platform::SetAnsiCodePage(1251);
  EXPECT_EQ(1251u, GetACP());
  EXPECT_EQ(u"\u0412", ToWide(CP_ACP, "\xC2"));
  Platform::SetAnsiCodePage(1252);
  EXPECT_EQ(1252u, GetACP());
}

}  // namespace
