// The language table.
#include "LanguageTable.h"

#include "Log.h"
#include "XmlText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <vector>

#include <platform/paths.h>

#include "TestSupport.h"

namespace {

// Tests LanguageTable, which loads languages and text blocks from an XML file, or from a program
// resource when there is no such file, and translates source texts for the current block and
// language. The fixture writes this table to a scratch file; a test then builds a LanguageTable
// from it, selects block and language, and checks the translations and what the main log gained
// since a noted position. The table holds odd entries on purpose: a code page that is no number, a
// language given twice in one Var, a Var without English, and an empty entry.
const char kTable[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Root><Languages>\n"
    "  <Language Tag=\"ru\" Codepage=\"1251\" Name=\"\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9\"/>\n"
    "  <Language Tag=\"en\" Codepage=\"1252\" Name=\"English\"/>\n"
    "  <Language Tag=\"de\" Codepage=\"1252\" Name=\"Deutsch\"/>\n"
    "  <Language Tag=\"xx\" Codepage=\"none\" Name=\"Broken\"/>\n"
    "</Languages>\n"
    "<TextBlock Tag=\"First\"><Var Tag=\"Off\"><String Lang=\"de\" Text=\"Block one\"/></Var></TextBlock>\n"
    "<TextBlock Tag=\"Screensaver Settings Dialog\">\n"
    "  <Var Tag=\"Off\"><String Lang=\"ru\" Text=\"\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB\"/>"
    "<String Lang=\"en\" Text=\"Off\"/><String Lang=\"de\" Text=\"Aus\"/></Var>\n"
    "  <Var Tag=\"Twice\"><String Lang=\"de\" Text=\"first\"/><String Lang=\"de\" Text=\"last\"/></Var>\n"
    "  <Var Tag=\"Long\"><String Lang=\"de\" Text=\"LONG_TRANSLATION\"/></Var>\n"
    "  <Var Tag=\"LONG_SOURCE\"><String Lang=\"de\" Text=\"Lang\"/></Var>\n"
    "  <Var Tag=\"Only German\"><String Lang=\"de\" Text=\"Nur Deutsch\"/></Var>\n"
    "  <Var Tag=\"\xD0\x96\"><String Lang=\"en\" Text=\"Zhe\"/></Var>\n"
    "  <Var Tag=\"\"><String Lang=\"ru\" Text=\"\"/><String Lang=\"en\" Text=\"\"/><String Lang=\"de\" Text=\"\"/></Var>\n"
    "</TextBlock></Root>\n";

// A translation longer than any fixed buffer would hold.
const std::string kLongTranslation(6000, 'L');
// A source text longer than a dialog control's text buffer would hold.
const std::string kLongSource = std::string(1500, 's') + "end";

class LanguageTableTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = Platform::WindowsPath(TestSupport::MakeScratchFolder("languages")) + "\\Languages.xml";
    std::string text = kTable;
    // The two long texts enter here in place of their marks; 16 and 11 are the lengths of
    // "LONG_TRANSLATION" and "LONG_SOURCE".
    text.replace(text.find("LONG_TRANSLATION"), 16, kLongTranslation);
    text.replace(text.find("LONG_SOURCE"), 11, kLongSource);
    TestSupport::WriteFile(Platform::NativePath(path_), text);
  }
  // The ANSI code page is shared by the process. TearDown also runs after a failed ASSERT, so no
  // test can leave 1251 behind.
  void TearDown() override { Platform::SetAnsiCodePage(1252); }

  // Whether the log grew by exactly this line since mark.
  static bool LoggedSince(size_t mark, const std::string& line) {
    // Looks for the text at or after the mark. Other lines may have been added as well, and a
    // beginning such as "Can't translate" is enough for a match.
    return MainLog->GetText().find(line, mark) != std::string::npos;
  }

  std::string path_;
};

TEST_F(LanguageTableTest, TranslatesIntoTheLanguagesCodePage) {
  LanguageTable table(path_.c_str(), 111);
  // English is current at the start although Russian comes first in the file.
  EXPECT_EQ("en", table.GetLanguageTag());
  // The comma operator selects German before the lookup runs. No block has been selected yet, so
  // "Off" is found in the block named First and not as "Aus".
  EXPECT_EQ("Block one", (table.SelectLanguage("de"), table.Translate("Off"))) << "first block current";
  ASSERT_TRUE(table.SelectTextBlock("Screensaver Settings Dialog"));
  EXPECT_EQ("Aus", table.Translate("Off"));
  EXPECT_EQ(1252u, table.GetCodepage());
  ASSERT_TRUE(table.SelectLanguage("ru"));
  // The file holds UTF-8, but Translate answers in the language's code page: the first letter is
  // D0 92 in the file and C2 in 1251.
  EXPECT_EQ("\xC2\xFB\xEA\xEB", table.Translate("Off"));
  EXPECT_EQ(1251u, table.GetCodepage());
  // The language name, unlike the translations, stays in UTF-8.
  EXPECT_EQ("\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", table.GetLanguageName());
  ASSERT_TRUE(table.SelectLanguage("en"));
  EXPECT_EQ("Off", table.Translate("Off"));
  // A code page that is no number does not keep the language from being selected; it reads as 0.
  ASSERT_TRUE(table.SelectLanguage("xx"));
  EXPECT_EQ(0u, table.GetCodepage());
}

TEST_F(LanguageTableTest, MissingEntriesAndLanguages) {
  LanguageTable table(path_.c_str(), 111);
  ASSERT_TRUE(table.SelectTextBlock("Screensaver Settings Dialog"));
  ASSERT_TRUE(table.SelectLanguage("de"));

  // Notes the length of the log, so lines written before this point can't satisfy the checks
  // below.
  size_t mark = MainLog->GetText().size();
  std::string out;
  // On a miss the result is false, but out still receives the source text, so a caller can show it
  // either way.
  EXPECT_FALSE(table.TryTranslate("1x", out));
  EXPECT_EQ("1x", out);
  EXPECT_TRUE(LoggedSince(mark, "Can't translate string \"1x\"\n"));

  // A failed selection changes nothing: German and the block chosen before stay current, as "Aus"
  // below shows.
  EXPECT_FALSE(table.SelectLanguage("it"));
  EXPECT_EQ("de", table.GetLanguageTag());
  EXPECT_FALSE(table.SelectTextBlock("Nothing"));
  EXPECT_EQ("Aus", table.Translate("Off"));

  EXPECT_EQ("last", table.Translate("Twice")) << "the last String of a language counts";
  EXPECT_EQ(kLongTranslation, table.Translate("Long"));

  ASSERT_TRUE(table.SelectLanguage("en"));
  mark = MainLog->GetText().size();
  // This miss differs from the one above. The Var exists but has no English String, so the source
  // text comes back and nothing is logged.
  EXPECT_FALSE(table.TryTranslate("Only German", out)) << "a Var without the language";
  EXPECT_EQ("Only German", out);
  EXPECT_FALSE(LoggedSince(mark, "Can't translate"));

  mark = MainLog->GetText().size();
  // The empty Var at the end of the block makes an empty text a hit, which keeps it out of the
  // log.
  EXPECT_TRUE(table.TryTranslate("", out));
  EXPECT_EQ("", out);
  EXPECT_FALSE(LoggedSince(mark, "Can't translate")) << "the empty entry";

  const std::string longText(600, 'x');
  mark = MainLog->GetText().size();
  EXPECT_EQ(longText, table.Translate(longText));
  EXPECT_TRUE(LoggedSince(mark, "Can't translate string \"" + longText + "\"\n")) << "looked up whole";
}

std::string TextOf(HWND window) {
  // One more character makes room for the terminating zero GetWindowTextA writes, and also keeps
  // text[0] valid for an empty title. The second resize cuts the string back to the characters
  // copied.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, &text[0], static_cast<int>(text.size()))));
  return text;
}

TEST_F(LanguageTableTest, TranslateDialogTakesTheWindowAndItsDirectChildren) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "LanguageTableTestWindow";
  RegisterClassA(&windowClass);
  const auto Make = [](const std::string& text, DWORD style, HWND parent) {
    return CreateWindowExA(0, "LanguageTableTestWindow", text.c_str(), style, 0, 0, 100, 20, parent, nullptr,
                           nullptr, nullptr);
  };
  HWND dialog = Make("Off", WS_POPUP, nullptr);
  ASSERT_NE(nullptr, dialog);
  // One child for each case: a text with an entry, one without, an empty one, and a source text of
  // 1503 characters that must be looked up uncut.
  const struct {
    std::string text, translated;
  } children[] = {
      {"Only German", "Nur Deutsch"},
      {"70%", "70%"},
      {"", ""},
      {kLongSource, "Lang"},
  };
  std::vector<HWND> windows;
  for (const auto& child : children) windows.push_back(Make(child.text, WS_CHILD, dialog));
  // Its text has a translation in the block, so finding it unchanged later shows that it was not
  // visited.
  HWND grandchild = Make("Off", WS_CHILD, windows[0]);
  ASSERT_NE(nullptr, grandchild);

  LanguageTable table(path_.c_str(), 111);
  ASSERT_TRUE(table.SelectTextBlock("Screensaver Settings Dialog"));
  ASSERT_TRUE(table.SelectLanguage("de"));
  const size_t mark = MainLog->GetText().size();
  table.TranslateDialog(dialog);

  EXPECT_EQ("Aus", TextOf(dialog));
  for (size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(children[i].translated, TextOf(windows[i])) << i;
  EXPECT_EQ("Off", TextOf(grandchild)) << "grandchildren are not visited";
  const std::string log = MainLog->GetText().substr(mark);
  EXPECT_NE(std::string::npos, log.find("Can't translate string \"70%\"\n"));
  // The first and the last match are at the same place, so the log gained just one such line; the
  // empty child and the grandchild added none.
  EXPECT_EQ(log.find("Can't translate"), log.rfind("Can't translate")) << "only the text without an entry";
  // Destroying the dialog also destroys its children and the grandchild.
  DestroyWindow(dialog);
}

TEST_F(LanguageTableTest, SourceTextIsConvertedFromTheAnsiCodePage) {
  LanguageTable table(path_.c_str(), 111);
  ASSERT_TRUE(table.SelectTextBlock("Screensaver Settings Dialog"));
  // The code page changes after the table was built, so the source text has to be converted at
  // each lookup. In 1251 the byte C6 is U+0416, the D0 96 of the table; in 1252 it is another
  // letter, which has no entry and comes back as it is.
  Platform::SetAnsiCodePage(1251);
  EXPECT_EQ("Zhe", table.Translate("\xC6"));  // Cyrillic Zhe in 1251
  Platform::SetAnsiCodePage(1252);
  EXPECT_EQ("\xC6", table.Translate("\xC6"));  // AE ligature in 1252
}

TEST_F(LanguageTableTest, WideForms) {
  LanguageTable table(path_.c_str(), 111);
  ASSERT_TRUE(table.SelectTextBlock("Screensaver Settings Dialog"));
  ASSERT_TRUE(table.SelectLanguage("ru"));
  // The wide form is UTF-16 and does not pass through the Russian code page.
  EXPECT_EQ(u"\u0412\u044B\u043A\u043B", table.TranslateWide("Off"));
  // A missing entry gives this fixed text here, where Translate would return the source text.
  EXPECT_EQ(u"translate me!", table.TranslateWide("Unknown"));
  EXPECT_EQ("\xC2\xFB\xEA\xEB", table.TranslateToCodepage("Off"));
  EXPECT_EQ("", table.TranslateToCodepage(""));
}

TEST_F(LanguageTableTest, AnExistingFileOverridesTheResource) {
  LanguageTable fromResource("", 111);
  // French is in the built-in resource but not in kTable, so selecting it tells which of the two
  // was loaded.
  ASSERT_TRUE(fromResource.SelectLanguage("fr"));
  LanguageTable fromFile(path_.c_str(), 111);
  EXPECT_FALSE(fromFile.SelectLanguage("fr"));
  LanguageTable missingFile("C:\\NoSuchFolder\\Languages.xml", 111);
  EXPECT_TRUE(missingFile.SelectLanguage("fr"));
}

TEST_F(LanguageTableTest, BrokenOrMissingTablesTranslateNothingSilently) {
  const char* broken[] = {
      "<Root><Languages><Language Tag=\"de\"",            // XML error
      "<Root><Other/></Root>",                            // no Languages
      "<Root><Languages></Languages></Root>",             // no Language
  };
  for (const char* text : broken) {
    TestSupport::WriteFile(Platform::NativePath(path_), text);
    // Resource 4242 does not exist, so nothing can stand in for the broken file.
    LanguageTable table(path_.c_str(), 4242);  // no such resource either
    // Taken after the table is built, so lines logged while loading don't count.
    const size_t mark = MainLog->GetText().size();
    // With no table loaded, the source text comes back, no language is current, and the miss is
    // not logged.
    EXPECT_EQ("Off", table.Translate("Off")) << text;
    EXPECT_EQ("", table.GetLanguageTag()) << text;
    EXPECT_FALSE(table.SelectLanguage("en")) << text;
    EXPECT_FALSE(LoggedSince(mark, "Can't translate")) << text;
  }
}

// TinyXML steps over a UTF-8 character's whole length; one cut short by a NUL
// made it go on reading the bytes behind the text's end.
TEST_F(LanguageTableTest, NothingBehindTheEndOfTheTextIsRead) {
  // F0 announces a character of four bytes. Counted from there, the step covers the NUL, "a" and
  // "b" and lands on the quote behind them, from where the hidden German entry would be read.
  const std::string head = "\xEF\xBB\xBF<Root><Languages><Language Tag=\"en\"/><Language Tag=\"x\xF0";
  // The NUL is added as a string of its own because a literal converted to std::string would end
  // at it.
  const std::string hidden = std::string(1, '\0') + "ab\"/><Language Tag=\"de\"/></Languages></Root>";
  TestSupport::WriteFile(Platform::NativePath(path_), head + hidden);
  LanguageTable table(path_.c_str(), 4242);
  EXPECT_FALSE(table.SelectLanguage("de"));
  // The cut text is not well-formed XML, so even the complete English entry in front is not taken.
  EXPECT_EQ("", table.GetLanguageTag());

  // A whole table with a character cut short after it still loads.
  TestSupport::WriteFile(Platform::NativePath(path_), std::string(kTable) + "\xE2\x82");
  // E2 starts a three-byte character, but only one more byte follows; the table in front of it
  // must load all the same.
  LanguageTable trailing(path_.c_str(), 4242);
  EXPECT_TRUE(trailing.SelectLanguage("ru"));
  EXPECT_TRUE(trailing.SelectTextBlock("Screensaver Settings Dialog"));
}

// From every byte of the text, TinyXML's own UTF-8 step stays within it.
TEST(LanguageTableXml, NoTinyXmlStepPassesTheEndOfTheCheckedText) {
  for (int byte = 0; byte < 256; ++byte) {
    for (const char* tail : {"", "a", "\xC3", "\xE2\x82", "\xF0\x9F\x8E", "\xF0\x9F\x8E\x84"}) {
      const std::string raw = "<a>" + std::string(1, static_cast<char>(byte)) + tail;
      // The length is passed along because the raw text holds a NUL when byte is 0.
      const std::string text = XmlText(raw.data(), raw.size());
      for (size_t i = 0; i < text.size(); ++i) {
        const int step = TiXmlBase::utf8ByteTable[static_cast<unsigned char>(text[i])];
        // With C3 and an empty tail, the raw text has four bytes and C3 stands at index 3. Its
        // step of two would reach 5, so XmlText must not hand that byte on unchanged. A table
        // value of 0 counts as a step of one.
        ASSERT_LE(i + static_cast<size_t>(step > 0 ? step : 1), text.size()) << byte << " " << tail;
      }
    }
  }
}

// CR LF and lone CR read as LF, as TinyXML's own file reading gave them.
TEST_F(LanguageTableTest, LineEndsOfTheFileReadAsLf) {
  TestSupport::WriteFile(Platform::NativePath(path_),
                         "<Root><Languages><Language Tag=\"de\"/></Languages>\r\n<TextBlock Tag=\"B\">"
                         "<Var Tag=\"a\r\nb\rc\"><String Lang=\"de\" Text=\"ok\"/></Var></TextBlock></Root>\r\n");
  LanguageTable table(path_.c_str(), 4242);
  ASSERT_TRUE(table.SelectLanguage("de"));
  // The tag in the file is "a", CR LF, "b", CR, "c". Had either line end been kept as it was, this
  // lookup would miss and give "translate me!".
  EXPECT_EQ(u"ok", table.TranslateWide("a\nb\nc"));
}

TEST_F(LanguageTableTest, StartUpRowBuildsTheTableFromTheResource) {
  // The row has to be added before Startup::Run, which builds the global table from it;
  // Startup::Shutdown destroys the table again.
  AddLanguageTableRow(111);
  Startup::Run();
  // An ASSERT, because the lines below go through the table and need it to exist.
  ASSERT_TRUE(g_LanguageTable.IsConstructed());
  EXPECT_EQ("en", g_LanguageTable->GetLanguageTag());
  EXPECT_TRUE(g_LanguageTable->SelectTextBlock("Screensaver"));
  Startup::Shutdown();
  EXPECT_FALSE(g_LanguageTable.IsConstructed());
}

}  // namespace
