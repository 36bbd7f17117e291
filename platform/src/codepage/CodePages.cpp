// Code pages 1251 and 1252 (from the published code-page tables), UTF-8,
// and the machine's ANSI code page.
#include <windows.h>
#include <winnls.h>

#include <cstring>
#include <string>

namespace {

// Bytes 0x80-0xFF of each single-byte code page as UTF-16. Bytes that the
// code page leaves undefined map to the C1 control of the same value.
const WCHAR kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
const WCHAR kCp1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// SetAnsiCodePage writes the ACP value under this key and GetACP reads it back, so both must keep
// using the same path.
const char kCodePageKey[] = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";

// Doubles as the test for a supported single-byte page. CP_UTF8 also yields nullptr, which is how
// the converters below pick their UTF-8 branch.
const WCHAR* SingleByteTable(UINT codePage) {
  if (codePage == 1251) return kCp1251;
  if (codePage == 1252) return kCp1252;
  return nullptr;
}

// CP_ACP and its kin become the machine's code page; 0 for unsupported ones.
UINT ResolveCodePage(UINT codePage) {
  // GetACP answers with 1251 or 1252 and nothing else, so after this step a caller holds 1251,
  // 1252, CP_UTF8 or 0.
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP) return GetACP();
  if (codePage == CP_UTF8 || SingleByteTable(codePage)) return codePage;
  return 0;
}

// Decodes one UTF-8 sequence at text[i]; -1 for an invalid one (i then
// moves past the bytes that belong to it).
long DecodeUtf8(const unsigned char* text, size_t length, size_t& i) {
  // The caller must make sure that i < length, because the lead byte is read without a check.
  const unsigned char lead = text[i++];
  if (lead < 0x80) return lead;
  int extra;
  long code;
  long minimum;
  // The high bits of the lead byte give the number of continuation bytes; the low bits start the
  // code point. For E2 82 AC the lead gives 2, then 0x82, then 0x20AC. The minimum is the smallest
  // code that needs this length.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte (0x80-0xBF) or a lead from 0xF8 up ends here with one byte
    // consumed, so the caller's loop still advances.
    return -1;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, so the next call starts on it: E2 41
    // gives one error and then the letter A.
    if (i >= length || (text[i] & 0xC0) != 0x80) return -1;
    code = (code << 6) | (text[i++] & 0x3F);
  }
  // Rejects overlong forms (C0 80 would decode to 0, below 0x80), codes past the Unicode range,
  // and surrogates, which are not characters in UTF-8.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  return code;
}

// Inverse of DecodeUtf8: the size of the code picks one to four bytes, with six bits in each byte
// after the lead. 0x20AC becomes E2 82 AC. Surrogates are not checked here; WideCharToMultiByte
// joins or replaces them before the call.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Hands a converted text to the caller's buffer: the needed size when the
// buffer size is 0, else the count written, or 0 when it does not fit.
template <class Char, class Source>
int Deliver(const Source& converted, Char* buffer, int size) {
  // Counts are in units of Char, not bytes. A terminator is included if the caller's source length
  // covered it; none is added here.
  const int needed = static_cast<int>(converted.size());
  if (size == 0) return needed;
  // The text is delivered whole or not at all: when it does not fit, the buffer stays untouched.
  if (!buffer || needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Source elements must be as wide as Char, since the bytes are copied without conversion.
  std::memcpy(buffer, converted.data(), converted.size() * sizeof(Char));
  return needed;
}

}  // namespace

extern "C" {

// The registry is read on each call and nothing is cached, so a change by SetAnsiCodePage shows in
// the next CP_ACP conversion. A missing key or value, a wrong type, a text that is too long and an
// unsupported number all lead to 1252.
UINT WINAPI GetACP(void) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCodePageKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 1252;
  char text[16] = {};
  // One byte is held back for the terminator set below, because a registry string may be stored
  // without one.
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG result = RegQueryValueExA(key, "ACP", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return 1252;
  text[size] = 0;
  // Text without leading digits parses to 0, which has no table and so becomes 1252. So does
  // "65001": UTF-8 is not accepted as the ANSI code page.
  const UINT codePage = static_cast<UINT>(std::strtoul(text, nullptr, 10));
  return SingleByteTable(codePage) ? codePage : 1252;
}

// Tests the number as given, without ResolveCodePage, so CP_ACP is reported as invalid here
// although the converters accept it.
BOOL WINAPI IsValidCodePage(UINT CodePage) { return CodePage == CP_UTF8 || SingleByteTable(CodePage) != nullptr; }

// Converts the whole input into a temporary string first and lets Deliver measure or copy it, so a
// size query and the real call cannot disagree for the same input. Returns 0 with the last error
// set on failure.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  const UINT codePage = ResolveCodePage(CodePage);
  if (!codePage || !lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 || cbMultiByte < -1 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too; with an explicit length the input may
  // hold nulls and the result gets no extra terminator.
  const size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const unsigned char* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  std::u16string converted;
  // No input byte yields more than one UTF-16 unit, even in UTF-8, so this reservation is enough.
  converted.reserve(length);
  if (const WCHAR* table = SingleByteTable(codePage)) {
    // Bytes below 0x80 are ASCII in both pages; the rest index the table from 0x80. In 1251 the
    // byte 0xC6 reads entry 70, which is 0x0416. The tables have no gaps, so this branch cannot
    // fail.
    for (size_t i = 0; i < length; ++i) converted.push_back(text[i] < 0x80 ? text[i] : table[text[i] - 0x80]);
  } else {
    for (size_t i = 0; i < length;) {
      long code = DecodeUtf8(text, length, i);
      if (code < 0) {
        // With this flag one bad sequence fails the whole call before anything reaches the buffer;
        // without it a replacement character takes the place of the sequence.
        if (dwFlags & MB_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        code = 0xFFFD;
      }
      // Codes above the 16-bit range are split into a surrogate pair: 0x1F600 leaves 0xF600,
      // giving 0xD83D and 0xDE00.
      if (code >= 0x10000) {
        code -= 0x10000;
        converted.push_back(static_cast<WCHAR>(0xD800 + (code >> 10)));
        converted.push_back(static_cast<WCHAR>(0xDC00 + (code & 0x3FF)));
      } else {
        converted.push_back(static_cast<WCHAR>(code));
      }
    }
  }
  return Deliver(converted, lpWideCharStr, cchWideChar);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  const UINT codePage = ResolveCodePage(CodePage);
  // For UTF-8 neither default-character argument may be given, as it can encode all characters.
  // These checks come before any output argument is written.
  if (!codePage || !lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || cchWideChar < -1 ||
      (cbMultiByte > 0 && !lpMultiByteStr) ||
      (codePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length]) ++length;
    // Counts the terminator, so that it is converted along with the text.
    ++length;
  } else {
    length = static_cast<size_t>(cchWideChar);
  }
  std::string converted;
  converted.reserve(length);
  // Cleared up front; the loop below sets it at the first character that the page lacks.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  if (const WCHAR* table = SingleByteTable(codePage)) {
    const char defaultChar = lpDefaultChar ? lpDefaultChar[0] : '?';
    for (size_t i = 0; i < length; ++i) {
      const WCHAR c = lpWideCharStr[i];
      if (c < 0x80) {
        converted.push_back(static_cast<char>(c));
        continue;
      }
      int byte = -1;
      // Searches the table backwards from character to byte and stops at the first match: 0x20AC
      // is entry 0 in 1252, hence byte 0x80, but entry 8 in 1251, hence 0x88. There is no fallback
      // to similar-looking characters.
      for (int b = 0; b < 128 && byte < 0; ++b)
        if (table[b] == c) byte = 0x80 + b;
      if (byte < 0) {
        // The cast keeps a default character above 0x7F from turning negative.
        byte = static_cast<unsigned char>(defaultChar);
        if (lpUsedDefaultChar) *lpUsedDefaultChar = TRUE;
      }
      converted.push_back(static_cast<char>(byte));
    }
  } else {
    for (size_t i = 0; i < length; ++i) {
      unsigned long code = lpWideCharStr[i];
      // A high surrogate counts as half of a pair only if a low one follows within the length; the
      // bound is tested before the next unit is read.
      if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && lpWideCharStr[i + 1] >= 0xDC00 &&
          lpWideCharStr[i + 1] <= 0xDFFF) {
        // Undoes the split made in MultiByteToWideChar: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The extra increment then skips the low half.
        code = 0x10000 + ((code - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
        ++i;
      } else if (code >= 0xD800 && code <= 0xDFFF) {
        // Reached for a surrogate without its partner: an error under the flag, else U+FFFD.
        if (dwFlags & WC_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        code = 0xFFFD;
      }
      AppendUtf8(converted, code);
    }
  }
  return Deliver(converted, lpMultiByteStr, cbMultiByte);
}

}  // extern "C"

namespace Platform {

// Stores the number as decimal text, the form GetACP parses. The number is not checked here: an
// unsupported one is stored, and GetACP then answers 1252. A registry failure is not reported to
// the caller.
void SetAnsiCodePage(UINT codePage) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCodePageKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  const std::string text = std::to_string(codePage);
  // The size of a REG_SZ value includes its terminator.
  RegSetValueExA(key, "ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

}  // namespace Platform
