// UTF-8 and UTF-16 conversions for the COM objects' strings.
#pragma once

#include <platform/wintypes.h>

#include <string>

namespace Platform {

// Converts strings between UTF-8 and UTF-16 code by code, and compares two byte strings without
// regard to case. Both converters first gather a whole code point and then write it in the other
// form, so characters beyond 0xFFFF pass through as surrogate pairs. The functions share no state.
inline std::u16string WideFromUtf8(const std::string& text) {
  std::u16string wide;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    char32_t code = c;
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    i += extra + 1;
    // The lead byte and its continuation bytes are stepped over together; a sequence cut off by
    // the end of the text yields the bits read so far.
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (code >> 10));
      wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
  }
  return wide;
}

inline std::string Utf8FromWide(const WCHAR* wide) {
  std::string text;
  for (; wide && *wide; ++wide) {
    char32_t code = *wide;
    // Reading wide[1] stays in bounds because *wide is not the terminator here.
    if (code >= 0xD800 && code < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[1] - 0xDC00);
      ++wide;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

inline bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast keeps bytes from 0x80 up non-negative, as std::tolower requires.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace Platform
