// Registry-editor text: export and import.
#include <windows.h>

#include <platform/regfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/TextLines.h"

namespace Platform {
namespace {

// Turns a registry key and its subkeys into registry-editor text, and applies such text to the
// registry. Export resolves the root name, writes the header and walks the tree depth first, a
// key's values before its subkeys. Import decodes the input, joins continued lines and applies
// them in order, with the key opened by the latest section line as the target for values. The
// parsers read back the quoted, dword and hex forms that export writes, so a change to one side
// needs the other. Import stops at the first line it cannot handle, and changes made before it
// stay.
const char kHeader[] = "Windows Registry Editor Version 5.00";

struct Root {
  const char* name;
  const char* shortName;
  HKEY key;
};
const Root kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE}, {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_USERS", "HKU", HKEY_USERS},                  {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
};

// Splits "ROOT\path" into the root and the path; false for an unknown root.
bool SplitKeyName(const std::string& full, const Root*& root, std::string& path) {
  const size_t slash = full.find('\\');
  // Without a backslash slash is npos, so substr takes the whole text as the root name and the
  // path stays empty, which stands for the root key itself.
  const std::string head = full.substr(0, slash);
  path = slash == std::string::npos ? std::string() : full.substr(slash + 1);
  for (const Root& r : kRoots) {
    if (_stricmp(head.c_str(), r.name) == 0 || _stricmp(head.c_str(), r.shortName) == 0) {
      root = &r;
      return true;
    }
  }
  return false;
}

// Puts a backslash before each backslash and quote, so C:\a becomes "C:\\a"; ReadQuoted undoes
// this.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A text shown as "..." reads back as itself plus one terminating zero, so
// only such values take that form.
bool PlainString(const std::string& data) {
  if (data.empty() || data.back() != '\0') return false;
  // The loop stops short of the terminating zero. An inner zero would be lost in the quoted form,
  // and a line break would split the line on import, so such data goes out as hex(1).
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == '\0' || data[i] == '\r' || data[i] == '\n') return false;
  return true;
}

// Writes the bytes as two-digit hex with commas between them, breaking long lists with a trailing
// backslash that JoinedLines later removes. The prefix counts towards the first line's width.
std::string HexData(const std::string& prefix, const std::string& data) {
  std::string out = prefix;
  size_t column = out.size();
  for (size_t i = 0; i < data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
    out += byte;
    column += 2;
    if (i + 1 < data.size()) {
      out += ',';
      ++column;
      // The break comes after a comma, so no byte is split. With the 8-character prefix "A"=hex:
      // the column reaches 8 + 23 * 3 = 77 after 23 bytes and the line ends there; the next lines
      // start at column 2 and hold 25 bytes each.
      if (column > 76) {
        out += "\\\r\n  ";
        column = 2;
      }
    }
  }
  return out;
}

std::string ValueLine(const std::string& name, DWORD type, const std::string& data) {
  std::string line = name.empty() ? "@=" : Quote(name) + "=";
  // The terminating zero is cut off here and put back by ParseData.
  if (type == REG_SZ && PlainString(data)) return line + Quote(data.substr(0, data.size() - 1));
  // A REG_DWORD of any other size falls through to the hex(4) form, which keeps its bytes as they
  // are.
  if (type == REG_DWORD && data.size() == 4) {
    DWORD number;
    std::memcpy(&number, data.data(), 4);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", number);
    return line + text;
  }
  if (type == REG_BINARY) return HexData(line + "hex:", data);
  char prefix[16];
  // The type is written in hex, so REG_EXPAND_SZ gives hex(2): and type 11 gives hex(b):. The
  // longest prefix, with eight digits, takes 14 characters and fits the buffer.
  std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
  return HexData(line + prefix, data);
}

// Appends the section for this key and then recurses into its subkeys. The caller keeps ownership
// of key; the subkey handles opened here are closed here, after their whole subtree is written.
void ExportKey(HKEY key, const std::string& name, std::string& text) {
  text += "\r\n[" + name + "]\r\n";
  std::vector<char> valueName(16384);
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = static_cast<DWORD>(valueName.size()), dataSize = 0, type = 0;
    // This first call passes no data buffer and so only learns the data size; the name buffer is
    // still required, since the call fails without one.
    if (RegEnumValueA(key, i, valueName.data(), &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS)
      break;
    // The extra byte keeps the vector non-empty, so data.data() is a real buffer even for a value
    // with no data.
    data.resize(dataSize + 1);
    // The first call replaced nameSize with the length of the name, so the full capacity has to be
    // set again before the second.
    nameSize = static_cast<DWORD>(valueName.size());
    if (RegEnumValueA(key, i, valueName.data(), &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS)
      break;
    text += ValueLine(std::string(valueName.data(), nameSize), type,
                      std::string(reinterpret_cast<char*>(data.data()), dataSize)) +
            "\r\n";
  }
  // Key names are limited to 255 characters, which with the terminating zero fills this buffer
  // exactly.
  char subName[256];
  for (DWORD i = 0; RegEnumKeyA(key, i, subName, sizeof subName) == ERROR_SUCCESS; ++i) {
    HKEY sub;
    // A subkey that cannot be opened is left out together with its subtree, and the export goes on
    // with its siblings.
    if (RegOpenKeyExA(key, subName, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    ExportKey(sub, name + "\\" + subName, text);
    RegCloseKey(sub);
  }
}

// Reads a quoted string starting at line[at] (the opening quote).
bool ReadQuoted(const std::string& line, size_t& at, std::string& out) {
  out.clear();
  if (at >= line.size() || line[at] != '"') return false;
  for (++at; at < line.size(); ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) {
      // The character after a backslash is taken literally, whatever it is: the text "a\"b" reads
      // as a"b.
      out += line[++at];
    } else if (line[at] == '"') {
      ++at;
      return true;
    } else {
      out += line[at];
    }
  }
  return false;
}

// Collects digits until a separator ends the byte, so "0a,ff" gives two bytes and "7" gives 0x07.
// Repeated separators add nothing, and empty text is valid and gives empty data.
bool ParseHex(const std::string& text, std::string& out) {
  out.clear();
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!digits.empty()) {
        if (digits.size() > 2) return false;
        out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
        digits.clear();
      }
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else {
      return false;
    }
  }
  if (digits.size() > 2) return false;
  // The last byte has no comma after it and is added here.
  if (!digits.empty()) out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

// Parses the data after '='; false for a form not understood.
bool ParseData(const std::string& text, bool& remove, DWORD& type, std::string& data) {
  // A lone minus sign asks for the value's deletion; type and data are then left untouched.
  remove = text == "-";
  if (remove) return true;
  if (!text.empty() && text[0] == '"') {
    size_t at = 0;
    // Text after the closing quote makes the whole line invalid.
    if (!ReadQuoted(text, at, data) || at != text.size()) return false;
    data.push_back('\0');
    type = REG_SZ;
    return true;
  }
  if (text.compare(0, 6, "dword:") == 0) {
    // The prefix has 6 characters and exactly 8 digits must follow, as ValueLine writes them.
    if (text.size() != 14) return false;
    for (size_t i = 6; i < 14; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    const DWORD number = static_cast<DWORD>(std::strtoul(text.c_str() + 6, nullptr, 16));
    // Stored in the machine's own byte order, matching the memcpy in ValueLine.
    data.assign(reinterpret_cast<const char*>(&number), 4);
    type = REG_DWORD;
    return true;
  }
  if (text.compare(0, 4, "hex:") == 0) {
    type = REG_BINARY;
    return ParseHex(text.substr(4), data);
  }
  if (text.compare(0, 4, "hex(") == 0) {
    const size_t close = text.find("):");
    if (close == std::string::npos) return false;
    char* end = nullptr;
    type = static_cast<DWORD>(std::strtoul(text.c_str() + 4, &end, 16));
    // The number must end right at the closing parenthesis, so "hex(2x):" is refused.
    if (end != text.c_str() + close) return false;
    return ParseHex(text.substr(close + 2), data);
  }
  return false;
}

// UTF-16LE bytes as text of the machine's code page (an odd last byte is
// dropped).
std::string FromUtf16(const std::string& bytes) {
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  // The first call measures and the second converts. The length is passed explicitly, so zeros
  // inside the text, such as those between the parts of a multi-string, are converted like other
  // characters.
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), length, &text[0], size, nullptr, nullptr);
  return text;
}

// The lines of the text, continuation lines ("\" at the end) joined.
std::vector<std::string> JoinedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::string line : Platform::SplitLines(text)) {
    if (!current.empty()) {
      const size_t first = line.find_first_not_of(" \t");
      line = first == std::string::npos ? std::string() : line.substr(first);
    }
    // Only value data (hex lists) continues on the next line.
    if (!line.empty() && line.back() == '\\' && (!current.empty() || line.find('=') != std::string::npos)) {
      current += line.substr(0, line.size() - 1);
      continue;
    }
    lines.push_back(current + line);
    current.clear();
  }
  // The text ended on a continued line; what was gathered is still handed out.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

}  // namespace

bool ExportRegistryKey(const std::string& key, std::string& text, std::string& error) {
  const Root* root = nullptr;
  std::string path;
  if (!SplitKeyName(key, root, path)) {
    error = "unknown root key in \"" + key + "\"";
    return false;
  }
  HKEY handle;
  if (RegOpenKeyExA(root->key, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    error = "cannot open \"" + key + "\"";
    return false;
  }
  text = kHeader;
  text += "\r\n";
  // The section name uses the root's long name even if the caller gave the short one: HKCU\Foo is
  // exported as [HKEY_CURRENT_USER\Foo].
  ExportKey(handle, path.empty() ? root->name : std::string(root->name) + "\\" + path, text);
  text += "\r\n";
  RegCloseKey(handle);
  return true;
}

bool ImportRegistryText(const std::string& input, std::string& error) {
  // The registry editor writes UTF-16LE with a byte-order mark; its
  // expandable and multi-string data (hex(2), hex(7)) are UTF-16 too. Other
  // files are taken as they are, a UTF-8 mark dropped.
  const bool utf16 = input.compare(0, 2, "\xFF\xFE") == 0;
  std::string text = utf16 ? FromUtf16(input.substr(2)) : input;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  const std::vector<std::string> lines = JoinedLines(text);
  // The key that value lines apply to, or null before the first section and after a deleted one.
  // It is owned here and closed at the next section line or at the end.
  HKEY current = nullptr;
  bool ok = true;
  size_t number = 0;
  for (const std::string& line : lines) {
    ++number;
    // Records the error but does not leave the loop, so each use is followed by a break, which
    // leads to the common close at the end.
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      ok = false;
    };
    if (line.empty() || line[0] == ';' || line == kHeader || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      if (current) RegCloseKey(current);
      current = nullptr;
      if (line.back() != ']') {
        fail("unterminated key name");
        break;
      }
      const bool remove = line.size() > 1 && line[1] == '-';
      // Drops the brackets and, for a deletion, the minus sign: [-HKCU\Foo] has 11 characters, and
      // the 8 from index 2 are the name.
      const std::string name = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
      const Root* root = nullptr;
      std::string path;
      if (!SplitKeyName(name, root, path)) {
        fail("unknown root key in \"" + name + "\"");
        break;
      }
      if (remove) {
        RegDeleteTreeA(root->key, path.c_str());
        continue;
      }
      // Creates missing levels of the path or opens the existing key. Full access is requested, so
      // a section under HKEY_LOCAL_MACHINE fails here for a user who is not an administrator.
      if (RegCreateKeyExA(root->key, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &current, nullptr) !=
          ERROR_SUCCESS) {
        fail("cannot create \"" + name + "\"");
        break;
      }
      continue;
    }
    std::string name;
    size_t at = 0;
    // @ stands for the default value, whose name is the empty string.
    if (line[0] == '@') {
      at = 1;
    } else if (!ReadQuoted(line, at, name)) {
      fail("value name expected");
      break;
    }
    if (at >= line.size() || line[at] != '=') {
      fail("'=' expected");
      break;
    }
    if (!current) {
      fail("value outside a key");
      break;
    }
    bool remove = false;
    // Stays REG_NONE when the value is to be removed, so the conversion below does not apply.
    DWORD type = REG_NONE;
    std::string data;
    if (!ParseData(line.substr(at + 1), remove, type, data)) {
      fail("data not understood");
      break;
    }
    if (utf16 && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) data = FromUtf16(data);
    const LONG result = remove ? RegDeleteValueA(current, name.c_str())
                               : RegSetValueExA(current, name.c_str(), 0, type,
                                                reinterpret_cast<const BYTE*>(data.data()),
                                                static_cast<DWORD>(data.size()));
    // Removing a value that is already absent counts as success.
    if (result != ERROR_SUCCESS && !(remove && result == ERROR_FILE_NOT_FOUND)) {
      fail("cannot write the value");
      break;
    }
  }
  if (current) RegCloseKey(current);
  return ok;
}

}  // namespace Platform
