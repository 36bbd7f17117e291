// The built-in Languages.xml holds every text the programs translate, in
// every language, and each block ends with the empty entry.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <tinyxml.h>
#include <vector>

namespace {

// The English texts by block, from the list kept beside this test.
std::map<std::string, std::vector<std::string>> ReadTextList() {
  std::map<std::string, std::vector<std::string>> blocks;
  std::ifstream in(LANGUAGE_TEXTS);
  std::string line, block;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are skipped, so neither can stand for a text to look
    // up.
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Drops the two brackets: "[Name]" has six characters, and the four from index 1 give
      // "Name". The lines that follow belong to this block.
      block = line.substr(1, line.size() - 2);
      continue;
    }
    // The list keeps one text per line, so a line break inside a text is written as backslash and
    // n and becomes a real line feed here.
    for (size_t at; (at = line.find("\\n")) != std::string::npos;) line.replace(at, 2, "\n");
    blocks[block].push_back(line);
  }
  return blocks;
}

TEST(LanguageCoverage, BuiltInTableHasEveryTextInEveryLanguage) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(111), RT_RCDATA);
  ASSERT_NE(nullptr, found);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // A resource has no terminating zero, so its length has to come from SizeofResource.
  const std::string text(bytes, SizeofResource(nullptr, found));
  ASSERT_EQ(0, text.compare(0, 3, "\xEF\xBB\xBF")) << "starts with a byte-order mark";
  TiXmlDocument document;
  document.Parse(text.c_str());
  ASSERT_FALSE(document.Error()) << document.ErrorDesc();

  const TiXmlElement* root = document.FirstChildElement("Root");
  ASSERT_NE(nullptr, root);
  std::vector<std::string> languages;
  for (const TiXmlElement* language = root->FirstChildElement("Languages")->FirstChildElement("Language"); language;
       language = language->NextSiblingElement("Language"))
    languages.push_back(std::string(language->Attribute("Tag")) + " " + language->Attribute("Codepage") + " " +
                        language->Attribute("Name"));
  // Each language is compared as one string of tag, code page and name, in the order of the file.
  // The French name is split into two literals because the "a" after \xA7 would otherwise be read
  // as part of the hex escape.
  EXPECT_EQ((std::vector<std::string>{"ru 1251 \xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
                                      "en 1252 English", "de 1252 Deutsch", "fr 1252 Fran\xC3\xA7" "ais"}),
            languages);

  const auto expected = ReadTextList();
  // Also catches a list that could not be opened: it would give no blocks, and the loop below
  // would pass without checking anything.
  ASSERT_EQ(2u, expected.size());
  for (const auto& block : expected) {
    const TiXmlElement* element = root->FirstChildElement("TextBlock");
    while (element && block.first != element->Attribute("Tag")) element = element->NextSiblingElement("TextBlock");
    ASSERT_NE(nullptr, element) << block.first;

    std::map<std::string, std::map<std::string, std::string>> vars;
    // The map sorts its entries, so the last Var in file order has to be remembered during the
    // walk.
    const TiXmlElement* last = nullptr;
    for (const TiXmlElement* var = element->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
      last = var;
      for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
        vars[var->Attribute("Tag")][s->Attribute("Lang")] = s->Attribute("Text");
    }
    for (const std::string& english : block.second) {
      auto var = vars.find(english);
      ASSERT_NE(vars.end(), var) << block.first << ": " << english;
      for (const char* language : {"ru", "en", "de", "fr"})
        EXPECT_EQ(1u, var->second.count(language)) << english << " in " << language;
      // This lookup comes after the counts because operator[] adds an empty entry when "en" is
      // missing, which would hide the gap from them.
      EXPECT_EQ(english, var->second["en"]);
    }
    ASSERT_NE(nullptr, last);
    EXPECT_STREQ("", last->Attribute("Tag")) << block.first << " ends with the empty entry";
    // The closing entry must be empty in each language it lists, not just in its tag.
    for (const TiXmlElement* s = last->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
      EXPECT_STREQ("", s->Attribute("Text"));
  }
}

}  // namespace
