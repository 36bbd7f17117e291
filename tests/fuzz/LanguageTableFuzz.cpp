// Language tables (Languages.xml), read from a file.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "LanguageTable.h"

// Selects English, Russian and German in turn and looks one key up in three forms; a language the
// table lacks is skipped, so its lookups don't run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Fuzz::WriteFile("Languages.xml", data, size);
  LanguageTable table(path.c_str(), 0);
  for (const char* language : {"en", "ru", "de"}) {
    if (!table.SelectLanguage(language)) continue;
    table.SelectTextBlock("Screensaver");
    table.Translate("Settings");
    table.TranslateWide("Settings");
    table.TranslateToCodepage("Settings");
  }
  return 0;
}
