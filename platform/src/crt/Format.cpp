// The printf family with MSVC's results: _vsnprintf returns -1 and leaves
// no terminator when the output exceeds the count; "%p" prints 16 upper-case
// hex digits; "l" integers are 32-bit; "%I64d", "%I32d" and "%Id" are
// understood; "%S", "%ls", "%C" and "%lc" take UTF-16 text.
#include <windows.h>

#include <cstdint>
#include <string>

namespace {

// Splits a code point into UTF-8 bytes: seven bits fit in one byte, eleven in two, sixteen in
// three, and larger values take four. Each trailing byte is 0x80 plus six bits, so 0x20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Stops at the terminator or after maxUnits 16-bit units; a negative maxUnits sets no limit. The
// limit counts UTF-16 units, not output bytes.
std::string Utf16ToUtf8(const char16_t* text, int maxUnits) {
  std::string out;
  for (int i = 0; text[i] && (maxUnits < 0 || i < maxUnits); ++i) {
    char32_t code = text[i];
    // Looking at text[i + 1] stays within the string, since text[i] is not the terminator. The
    // pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra ++i skips its second
    // half.
    if (code >= 0xD800 && code < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, code);
  }
  return out;
}

// Formats one conversion with the C library; `directive` is a complete,
// glibc-valid printf directive.
template <class T>
void AppendOne(std::string& out, const std::string& directive, T value) {
  char small[128];
  // snprintf returns the full length even when it cuts the output, so a result of 128 or more
  // means a second pass into a buffer of exactly that length plus the terminator.
  const int length = std::snprintf(small, sizeof small, directive.c_str(), value);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof small) {
    // The explicit length keeps a zero byte printed by "%c", which appending as a C string would
    // lose.
    out.append(small, static_cast<size_t>(length));
    return;
  }
  std::string large(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(large.data(), large.size(), directive.c_str(), value);
  out.append(large.data(), static_cast<size_t>(length));
}

// Long32 matters only to the character and string conversions, where it selects UTF-16; integers
// treat it like Default.
enum class Size { Default, Char, Short, Long32, Long64, LongDouble };

// Rebuilds each directive without its MSVC size prefix, then lets AppendOne print it with a prefix
// glibc knows. Arguments must be taken from args in format order and with their exact promoted
// type, or all later ones are misread.
std::string FormatV(const char* format, va_list args) {
  std::string out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string directive = "%";
    while (*p && std::string("-+ #0").find(*p) != std::string::npos) directive += *p++;
    if (*p == '*') {
      // A negative width needs no special case: -5 turns "%*d" into "%-5d", which glibc reads as
      // left-aligned in five columns.
      directive += std::to_string(va_arg(args, int));
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') directive += *p++;
    }
    // -1 stands for no precision, which Utf16ToUtf8 takes as no limit.
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        precision = va_arg(args, int);  // negative: as if none were given
        if (precision >= 0) directive += "." + std::to_string(precision);
        ++p;
      } else {
        directive += '.';
        // A dot without digits means precision 0, so "%.S" prints no characters.
        precision = 0;
        while (*p >= '0' && *p <= '9') {
          precision = precision * 10 + (*p - '0');
          directive += *p++;
        }
      }
    }
    Size size = Size::Default;
    // Longer prefixes are tested before their shorter beginnings; with 'I' first, "%I64d" would
    // leave "64d" behind.
    if (p[0] == 'h' && p[1] == 'h') {
      size = Size::Char, p += 2;
    } else if (*p == 'h') {
      size = Size::Short, ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
      size = Size::Long64, p += 2;
    } else if (*p == 'l' || *p == 'w') {
      size = Size::Long32, ++p;
    } else if (*p == 'L') {
      size = Size::LongDouble, ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      size = Size::Long64, p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      size = Size::Default, p += 3;
    } else if (*p == 'I' || *p == 'z' || *p == 'j' || *p == 't') {
      size = Size::Long64, ++p;
    }
    const char conversion = *p;
    // The format ended inside a directive, so its raw text is printed: "100%" stays "100%".
    if (!conversion) {
      out.append(start);
      break;
    }
    ++p;
    switch (conversion) {
      case 'd':
      case 'i':
        if (size == Size::Long64) {
          AppendOne(out, directive + "lld", va_arg(args, long long));
        } else {
          // Variadic calls promote char and short to int, so an int is read and then narrowed: 200
          // under "%hhd" prints -56.
          const int value = va_arg(args, int);
          AppendOne(out, directive + "d",
                    size == Size::Char ? static_cast<signed char>(value)
                    : size == Size::Short ? static_cast<short>(value) : value);
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (size == Size::Long64) {
          AppendOne(out, directive + "ll" + conversion, va_arg(args, unsigned long long));
        } else {
          // Narrowed like the signed case, but without sign: 300 under "%hhu" prints 44.
          const unsigned int value = va_arg(args, unsigned int);
          AppendOne(out, directive + conversion,
                    size == Size::Char ? static_cast<unsigned char>(value)
                    : size == Size::Short ? static_cast<unsigned short>(value) : value);
        }
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (size == Size::LongDouble) {
          AppendOne(out, directive + "L" + conversion, va_arg(args, long double));
        } else {
          AppendOne(out, directive + conversion, va_arg(args, double));
        }
        break;
      case 'c':
      case 'C':
        if (conversion == 'C' || size == Size::Long32) {
          std::string text;
          // One UTF-16 unit can become up to three bytes, so it is printed as a string rather than
          // with "%c".
          AppendUtf8(text, static_cast<char32_t>(static_cast<char16_t>(va_arg(args, int))));
          AppendOne(out, directive + "s", text.c_str());
        } else {
          AppendOne(out, directive + "c", va_arg(args, int));
        }
        break;
      case 's':
      case 'S':
        if (conversion == 'S' || size == Size::Long32) {
          const char16_t* text = va_arg(args, const char16_t*);
          const std::string utf8 = text ? Utf16ToUtf8(text, precision) : std::string("(null)");
          const size_t dot = directive.find('.');
          // The precision was already applied in UTF-16 units. Left in the directive, glibc would
          // apply it again in bytes: "%.2S" with two two-byte characters would print only one.
          AppendOne(out, (dot == std::string::npos ? directive : directive.substr(0, dot)) + "s", utf8.c_str());
        } else {
          const char* text = va_arg(args, const char*);
          AppendOne(out, directive + "s", text ? text : "(null)");
        }
        break;
      case 'p':
        // Flags, width and precision are parsed but not used here: 0xABC always prints as
        // 0000000000000ABC.
        AppendOne(out, std::string("%016llX"),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
        break;
      // Stores the bytes produced so far in the full text, before any cut to the caller's buffer.
      case 'n':
        *va_arg(args, int*) = static_cast<int>(out.size());
        break;
      default:
        // An unknown conversion is copied as written, from '%' through its letter, and takes no
        // value argument.
        out.append(start, p);
        break;
    }
  }
  return out;
}

// Copies `text` MSVC-style: whole with a terminator when it fits, `count`
// characters without one otherwise. No buffer and no count: the length.
int CopyCounted(const std::string& text, char* buffer, size_t count) {
  // The length excludes the terminator.
  if (!buffer && count == 0) return static_cast<int>(text.size());
  // For "abc", count 4 copies the terminator too and returns 3, count 3 copies three characters
  // without one and returns 3, and count 2 copies "ab" and returns -1.
  if (text.size() < count) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
  }
  if (count > 0) std::memcpy(buffer, text.data(), count);
  return text.size() == count ? static_cast<int>(count) : -1;
}

}  // namespace

extern "C" {

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  va_list copy;
  // FormatV consumes the list it gets, so it works on a copy and the caller's args stay usable for
  // another pass.
  va_copy(copy, args);
  const std::string text = FormatV(format, copy);
  va_end(copy);
  return CopyCounted(text, buffer, count);
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  return CopyCounted(text, buffer, count);
}

// Measures by formatting the whole text; a buffer for it needs one more byte for the terminator.
int _vscprintf(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const std::string text = FormatV(format, copy);
  va_end(copy);
  return static_cast<int>(text.size());
}

// The secure form: the whole text with its terminator, or an empty buffer
// and -1 when it does not fit.
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const std::string text = FormatV(format, copy);
  va_end(copy);
  if (!buffer || size == 0) return -1;
  // Equality fails as well, because the terminator needs a place: "abc" requires size 4.
  if (text.size() >= size) {
    buffer[0] = '\0';
    return -1;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsprintf_s reads a copy of args, so the list is still this function's to end.
  const int result = vsprintf_s(buffer, size, format, args);
  va_end(args);
  return result;
}

}  // extern "C"
