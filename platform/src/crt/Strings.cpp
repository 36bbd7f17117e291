// MSVC string helpers: case-insensitive compares, case conversion, number
// conversion.
#include <windows.h>

#include <cctype>

namespace {
// tolower is defined only for EOF and unsigned char values; without the cast a negative char would
// break that rule.
int Lower(const char c) { return std::tolower(static_cast<unsigned char>(c)); }
}  // namespace

extern "C" {

int _stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int difference = Lower(*a) - Lower(*b);
    // With no difference, a terminator in a means b ends here too, so neither string is read past
    // its end.
    if (difference != 0 || *a == '\0') return difference;
  }
}

// At most n characters are compared; n of 0 counts as equal.
int _strnicmp(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    const int difference = Lower(*a) - Lower(*b);
    if (difference != 0 || *a == '\0') return difference;
  }
  return 0;
}

char* _strlwr(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(Lower(*p));
  return s;
}

char* _strupr(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

// Negative values get a sign in radix 10 only; other radixes show the
// value's 32-bit pattern.
char* _itoa(int value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) {
    buffer[0] = '\0';
    return buffer;
  }
  // Radix 2 needs the most room, 32 digits.
  char digits[34];
  int count = 0;
  const bool negative = radix == 10 && value < 0;
  // Negating as unsigned also handles the smallest int, whose magnitude 2147483648 does not fit in
  // an int.
  unsigned int rest = negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  // Runs at least once so that 0 yields "0". Digits come out lowest first and are copied back in
  // reverse.
  do {
    const unsigned int digit = rest % static_cast<unsigned int>(radix);
    digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    rest /= static_cast<unsigned int>(radix);
  } while (rest != 0);
  char* out = buffer;
  if (negative) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  return buffer;
}

long long _atoi64(const char* s) { return std::strtoll(s, nullptr, 10); }

}  // extern "C"
