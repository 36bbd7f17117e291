// Font files (glyphs, kerning pairs and the glyph image).
#include <cstddef>
#include <cstdint>

#include "Font.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Device();
  Font font;
  if (font.LoadFromMemory(data, static_cast<unsigned>(size))) font.GetTextWidth("Calvorda 0123", 1.0f);
  return 0;
}
