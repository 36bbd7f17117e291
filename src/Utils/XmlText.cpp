// Text handed to TinyXML.
#include "XmlText.h"

#include <cstring>

namespace {

// The most bytes TinyXML's UTF-8 reading steps over from this byte.
size_t Utf8Step(unsigned char byte) {
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string XmlText(const char* data, size_t size) {
  const char* nul = data ? static_cast<const char*>(std::memchr(data, 0, size)) : nullptr;
  std::string text(data ? data : "", data ? (nul ? static_cast<size_t>(nul - data) : size) : 0);
  // Dropping a character may leave an earlier one cut short: look again.
  size_t i = text.size() > 3 ? text.size() - 3 : 0;
  while (i < text.size()) {
    if (i + Utf8Step(static_cast<unsigned char>(text[i])) > text.size()) {
      text.resize(i);
      i = i > 3 ? i - 3 : 0;
    } else {
      ++i;
    }
  }
  return text;
}
