// The language table: translations of the programs' English texts, read
// from Languages.xml (a file or the program's RT_RCDATA resource).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "StartupGlobals.h"

class TiXmlDocument;
class TiXmlElement;

class LanguageTable {
 public:
  // Loads from path or the resource and makes "en" current.
  LanguageTable(const char* path = "", int resource = 0);
  ~LanguageTable();
  LanguageTable(const LanguageTable&) = delete;
  LanguageTable& operator=(const LanguageTable&) = delete;

  // A file at path that reads as XML, else the RT_RCDATA resource of that
  // number. Without either the table stays empty.
  void Load(const char* path, int resource);

  bool SelectLanguage(const char* tag);
  bool SelectTextBlock(const char* tag);
  std::string GetLanguageTag() const;
  std::string GetLanguageName() const;
  UINT GetCodepage() const;

  // The translation of an ANSI text into the current language's code page;
  // false (out = text) when there is none. A text without an entry is logged.
  bool TryTranslate(const std::string& text, std::string& out) const;
  std::string Translate(const std::string& text) const;
  // Translates the window's own text and those of its direct children.
  void TranslateDialog(HWND window) const;
  // The translation as UTF-16, "translate me!" when there is none.
  std::u16string TranslateWide(const std::string& text) const;
  // TranslateWide's result in the current language's code page.
  std::string TranslateToCodepage(const std::string& text) const;

 private:
  // The UTF-8 translation of an ANSI text; false when the current block has
  // no entry for the text (noEntry set) or none in the current language.
  bool FindTranslation(const std::string& text, std::string& utf8, bool& noEntry) const;

  std::vector<std::unique_ptr<TiXmlDocument>> documents;
  std::vector<TiXmlElement*> languages;
  std::vector<TiXmlElement*> textBlocks;
  TiXmlElement* currentLanguage = nullptr;
  TiXmlElement* currentTextBlock = nullptr;
};

// The program's table, a start-up object.
extern Startup::Global<LanguageTable> g_LanguageTable;

// Builds the program's table from its built-in resource (111 in the
// renderer, 11 in the host).
void InitLanguageTable(int resource);

// Adds the language table's start-up row (built from that resource).
void AddLanguageTableRow(int resource);
