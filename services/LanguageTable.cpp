// The language table over TinyXML.
#include "LanguageTable.h"

#include "Log.h"
#include "XmlText.h"

#include <cstdio>
#include <cstring>
#include <tinyxml.h>

// Holds no table until InitLanguageTable constructs it; the start-up row's second function
// destroys it.
Startup::Global<LanguageTable> g_LanguageTable;

namespace {

// Converts in two calls, the first only measuring. The explicit length keeps a terminating zero
// out of the result, and empty text returns early because Windows treats a length of 0 as an
// error.
std::u16string ToWide(UINT codePage, const std::string& text) {
  if (text.empty()) return std::u16string();
  const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(length > 0 ? length : 0), u'\0');
  if (length > 0)
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

// The reverse of ToWide, measured the same way. The two last arguments must stay null, since
// WideCharToMultiByte rejects them for CP_UTF8.
std::string FromWide(UINT codePage, const std::u16string& wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr,
                        nullptr);
  return text;
}

// A null element, a missing attribute and an empty attribute all give an empty string.
std::string Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

// The first match in load order wins, so a tag that occurs in two loaded documents finds the
// earlier one.
TiXmlElement* FindByTag(const std::vector<TiXmlElement*>& list, const char* tag) {
  for (TiXmlElement* element : list) {
    const char* value = element->Attribute("Tag");
    if (value && tag && std::strcmp(value, tag) == 0) return element;
  }
  return nullptr;
}

// The whole window text, however long.
std::string WindowText(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  for (;;) {
    const int copied = GetWindowTextA(window, &text[0], static_cast<int>(text.size()));
    // A completely filled buffer may mean a cut text, so only a result with room to spare is
    // accepted. For a 5-character text the buffer starts at 6, 5 + 1 < 6 fails, the size doubles
    // to 12 and the second read is taken.
    if (copied < 0 || static_cast<size_t>(copied) + 1 < text.size()) {
      text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
      return text;
    }
    text.resize(text.size() * 2);
  }
}

void TranslateWindowText(const LanguageTable& table, HWND window) {
  std::string translation;
  if (table.TryTranslate(WindowText(window), translation)) SetWindowTextA(window, translation.c_str());
}

// The file's bytes with CR LF and lone CR made LF, as TinyXML's own file
// reading does.
bool ReadNormalisedFile(const char* path, std::string& text) {
  // Binary mode keeps the CR bytes visible to the loop below.
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  std::string bytes;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, read);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  text.clear();
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      text += bytes[i];
      continue;
    }
    text += '\n';
    // Skips the LF of a CR LF pair so that it counts as one line end: "a\r\n\rb" becomes "a\n\nb".
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  return true;
}

// Carries the resource number to the start-up row, whose lambda captures nothing.
int g_rowResource = 0;

}  // namespace

LanguageTable::LanguageTable(const char* path, int resource) {
  Load(path, resource);
  // Without an "en" entry the selection fails and the first language loaded stays current.
  SelectLanguage("en");
}

LanguageTable::~LanguageTable() = default;

// Adds to what earlier calls loaded and makes the new document's first language and first text
// block current. A failed load changes nothing, because the members are touched only after the
// checks.
void LanguageTable::Load(const char* path, int resource) {
  auto document = std::make_unique<TiXmlDocument>();
  bool loaded = false;
  if (path && *path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
    std::string text;
    if (ReadNormalisedFile(path, text)) {
      document->Parse(XmlText(text.data(), text.size()).c_str());
      loaded = !document->Error();
    }
  }
  if (!loaded) {
    // Starts with a fresh document, as a failed parse can leave nodes and an error state in the
    // old one.
    document = std::make_unique<TiXmlDocument>();
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(resource), RT_RCDATA);
    HGLOBAL data = found ? LoadResource(nullptr, found) : nullptr;
    const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
    const DWORD size = found ? SizeofResource(nullptr, found) : 0;
    if (!bytes || size == 0) return;
    document->Parse(XmlText(bytes, size).c_str());
    if (document->Error()) return;
  }

  TiXmlElement* root = document->FirstChildElement("Root");
  TiXmlElement* list = root ? root->FirstChildElement("Languages") : nullptr;
  TiXmlElement* first = list ? list->FirstChildElement("Language") : nullptr;
  if (!first) return;
  // Remember where this document's entries begin: with 3 languages loaded before, the new current
  // one is languages[3], not languages[0].
  const size_t firstLanguage = languages.size();
  const size_t firstBlock = textBlocks.size();
  for (TiXmlElement* language = first; language; language = language->NextSiblingElement("Language"))
    languages.push_back(language);
  for (TiXmlElement* block = root->FirstChildElement("TextBlock"); block;
       block = block->NextSiblingElement("TextBlock"))
    textBlocks.push_back(block);
  currentLanguage = languages[firstLanguage];
  currentTextBlock = textBlocks.size() > firstBlock ? textBlocks[firstBlock] : nullptr;
  // The lists hold bare pointers into the document, so it must be kept as long as they are. Moving
  // the unique_ptr leaves the document itself in place, and the pointers stay valid.
  documents.push_back(std::move(document));
}

// An unknown tag keeps the current language. The text block is chosen separately and is not
// affected.
bool LanguageTable::SelectLanguage(const char* tag) {
  TiXmlElement* found = FindByTag(languages, tag);
  if (!found) return false;
  currentLanguage = found;
  return true;
}

bool LanguageTable::SelectTextBlock(const char* tag) {
  TiXmlElement* found = FindByTag(textBlocks, tag);
  if (!found) return false;
  currentTextBlock = found;
  return true;
}

std::string LanguageTable::GetLanguageTag() const { return Attribute(currentLanguage, "Tag"); }

std::string LanguageTable::GetLanguageName() const { return Attribute(currentLanguage, "Name"); }

UINT LanguageTable::GetCodepage() const {
  unsigned int codePage = 0;
  // A missing or non-numeric attribute gives 0, which is CP_ACP, so FromWide then converts to the
  // system's ANSI code page.
  if (std::sscanf(Attribute(currentLanguage, "Codepage").c_str(), "%u", &codePage) != 1) return 0;
  return codePage;
}

bool LanguageTable::FindTranslation(const std::string& text, std::string& utf8, bool& noEntry) const {
  noEntry = false;
  if (!currentLanguage || !currentTextBlock) return false;
  // The tags are compared as UTF-8 bytes, so the ANSI text is converted first, by way of UTF-16.
  const std::string source = FromWide(CP_UTF8, ToWide(CP_ACP, text));
  const std::string language = GetLanguageTag();
  for (const TiXmlElement* var = currentTextBlock->FirstChildElement("Var"); var;
       var = var->NextSiblingElement("Var")) {
    if (Attribute(var, "Tag") != source) continue;
    // The first entry of the text counts; of its strings, the last one in
    // the language.
    const TiXmlElement* match = nullptr;
    for (const TiXmlElement* string = var->FirstChildElement("String"); string;
         string = string->NextSiblingElement("String"))
      if (Attribute(string, "Lang") == language) match = string;
    // The text has an entry but no string in this language; noEntry stays false, and TryTranslate
    // therefore does not log it.
    if (!match) return false;
    utf8 = Attribute(match, "Text");
    return true;
  }
  noEntry = true;
  return false;
}

bool LanguageTable::TryTranslate(const std::string& text, std::string& out) const {
  out = text;
  std::string utf8;
  bool noEntry = false;
  if (!FindTranslation(text, utf8, noEntry)) {
    // A missing language or text block also leaves noEntry false and goes unlogged.
    if (noEntry) LogPrintf(MainLog, "Can't translate string \"%s\"\n", text.c_str());
    return false;
  }
  out = FromWide(GetCodepage(), ToWide(CP_UTF8, utf8));
  return true;
}

std::string LanguageTable::Translate(const std::string& text) const {
  std::string out;
  TryTranslate(text, out);
  return out;
}

void LanguageTable::TranslateDialog(HWND window) const {
  TranslateWindowText(*this, window);
  // Walks the direct children in Z order; windows nested inside a child are not visited.
  for (HWND child = GetTopWindow(window); child; child = GetWindow(child, GW_HWNDNEXT))
    TranslateWindowText(*this, child);
}

std::u16string LanguageTable::TranslateWide(const std::string& text) const {
  std::string utf8;
  bool noEntry = false;
  // Unlike TryTranslate, this neither logs nor falls back to the source text.
  if (!FindTranslation(text, utf8, noEntry)) return u"translate me!";
  return ToWide(CP_UTF8, utf8);
}

std::string LanguageTable::TranslateToCodepage(const std::string& text) const {
  // Inherits the "translate me!" placeholder, where Translate would return the text unchanged.
  return FromWide(GetCodepage(), TranslateWide(text));
}

// The empty path makes Load skip the file and go straight to the resource.
void InitLanguageTable(int resource) { g_LanguageTable.Construct("", resource); }

void AddLanguageTableRow(int resource) {
  g_rowResource = resource;
  Startup::AddRow(
      Startup::LanguageTable, [] { InitLanguageTable(g_rowResource); }, [] { g_LanguageTable.Destroy(); });
}
