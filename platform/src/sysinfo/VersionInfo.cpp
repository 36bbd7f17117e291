// Version blocks of files. The running executable's version comes from its
// RT_VERSION resource 1, a text of "Name=value" lines: "FileVersion" and
// "ProductVersion" as a.b.c.d, "Translation" as two hexadecimal words
// ("0409 04B0"), and any other line a string of the string table.
#include <windows.h>
#include <winver.h>

#include "core/TextLines.h"
#include "process/Process.h"

#include <platform/paths.h>

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers version queries for one file, the running executable, and reports failure for other
// names. GetFileVersionInfoSizeA and GetFileVersionInfoA each rebuild the same block from the
// resource, so nothing is kept between the calls. A caller asks for the size, allocates that much,
// has the block copied in, and then passes it to VerQueryValueA. The answers of VerQueryValueA
// point into the caller's block and last only as long as it does.
const DWORD kMagic = 0x52455643;  // "CVER"

// A private layout shared by ExecutableBlock, which writes it, and VerQueryValueA, which reads it;
// a change must be made in both.
struct BlockHeader {
  DWORD magic;
  // Counts the header, the entries and the final '\0'.
  DWORD size;
  VS_FIXEDFILEINFO fixed;
  // The code page is in the high word and the language in the low word, so in little-endian memory
  // the language comes first.
  DWORD translation;
  // Then "Name=value" entries, each ending in '\0', and one more '\0'.
};

// A bare name is compared with the file name of the module alone, whatever the current directory;
// a name with a slash is made a full path first. Both ignore case.
bool IsRunningExecutable(LPCSTR file) {
  if (!file) return false;
  const std::string module = Platform::ModulePath();
  std::string asked = file;
  const bool bare = asked.find_first_of("\\/") == std::string::npos;
  if (bare) return strcasecmp(asked.c_str(), module.substr(module.rfind('\\') + 1).c_str()) == 0;
  return strcasecmp(Platform::FullWindowsPath(asked).c_str(), module.c_str()) == 0;
}

void ParseVersion(const std::string& text, DWORD& high, DWORD& low) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  high = (a & 0xFFFF) << 16 | (b & 0xFFFF);
  low = (c & 0xFFFF) << 16 | (d & 0xFFFF);
}

// The block of the executable's resource; empty when it has none.
std::vector<BYTE> ExecutableBlock() {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), RT_VERSION);
  if (!resource) return {};
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  // The resource has no terminator of its own to rely on, so its size sets the length of the text.
  const std::string text(data, SizeofResource(module, resource));
  BlockHeader header{};
  header.magic = kMagic;
  header.fixed.dwSignature = VS_FFI_SIGNATURE;
  header.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  header.fixed.dwFileOS = VOS_NT_WINDOWS32;
  header.fixed.dwFileType = VFT_APP;
  // Stands unless a Translation line with two readable words replaces it.
  header.translation = 0x04B00409;
  std::string entries;
  for (const std::string& line : Platform::SplitLines(text)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Only the first '=' splits, so a value may contain more of them.
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    // There is no continue here: a version line fills the fixed part and also stays a string
    // entry. Translation lines do not become entries.
    if (name == "FileVersion") ParseVersion(value, header.fixed.dwFileVersionMS, header.fixed.dwFileVersionLS);
    if (name == "ProductVersion") ParseVersion(value, header.fixed.dwProductVersionMS, header.fixed.dwProductVersionLS);
    if (name == "Translation") {
      unsigned language = 0, codePage = 0;
      // "0409 04B0" becomes 0x04B00409.
      if (std::sscanf(value.c_str(), "%x %x", &language, &codePage) == 2) header.translation = codePage << 16 | language;
      continue;
    }
    entries += line;
    // The terminator lets VerQueryValueA hand out the value in place as a C string.
    entries += '\0';
  }
  // Each kept line holds at least an '=', so an empty entry can only mean the end of the list.
  entries += '\0';
  header.size = static_cast<DWORD>(sizeof header + entries.size());
  std::vector<BYTE> block(header.size);
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, entries.data(), entries.size());
  return block;
}

}  // namespace

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  if (!IsRunningExecutable(lptstrFilename)) {
    // Tells a missing file from one that exists but has no block here; a null name is looked up as
    // an empty one.
    SetLastError(GetFileAttributesA(lptstrFilename ? lptstrFilename : "") == INVALID_FILE_ATTRIBUTES
                     ? ERROR_FILE_NOT_FOUND
                     : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  const std::vector<BYTE> block = ExecutableBlock();
  if (block.empty()) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return static_cast<DWORD>(block.size());
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData || !IsRunningExecutable(lptstrFilename)) {
    SetLastError(lpData ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<BYTE> block = ExecutableBlock();
  // The buffer must hold the whole block, since a shortened one would lose the final '\0' that
  // ends the search in VerQueryValueA.
  if (block.empty() || dwLen < block.size()) {
    SetLastError(block.empty() ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  const auto* header = static_cast<const BlockHeader*>(pBlock);
  // The magic number rejects blocks that ExecutableBlock did not build.
  if (!header || header->magic != kMagic || !lpSubBlock || !lplpBuffer) return FALSE;
  const std::string path = lpSubBlock;
  auto answer = [&](const void* data, UINT length) {
    *lplpBuffer = const_cast<void*>(data);
    if (puLen) *puLen = length;
    return TRUE;
  };
  if (path == "\\" || path.empty()) return answer(&header->fixed, sizeof header->fixed);
  // The length is 4 because there is a single pair of two words.
  if (strcasecmp(path.c_str(), "\\VarFileInfo\\Translation") == 0) return answer(&header->translation, 4);
  const std::string prefix = "\\StringFileInfo\\";
  // The 10 is eight hexadecimal digits, a backslash and at least one character of name, which
  // keeps the index below inside the path.
  if (strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) != 0 || path.size() < prefix.size() + 10) return FALSE;
  char language[9];
  // The path names the language first, so 0x04B00409 is matched as "040904b0".
  std::snprintf(language, sizeof language, "%04x%04x", header->translation & 0xFFFF, header->translation >> 16);
  if (strncasecmp(path.c_str() + prefix.size(), language, 8) != 0 || path[prefix.size() + 8] != '\\') return FALSE;
  const std::string name = path.substr(prefix.size() + 9);
  const char* entry = reinterpret_cast<const char*>(header + 1);
  while (*entry) {
    const size_t length = std::strlen(entry);
    const char* equals = std::strchr(entry, '=');
    // Comparing the lengths first keeps "File" from matching "FileVersion". With duplicate names
    // the first entry wins.
    if (equals && static_cast<size_t>(equals - entry) == name.size() && strncasecmp(entry, name.c_str(), name.size()) == 0) {
      return answer(equals + 1, static_cast<UINT>(std::strlen(equals + 1) + 1));
    }
    entry += length + 1;
  }
  return FALSE;
}

}  // extern "C"
