// Registry-editor text: export, import and the platform-reg command.
#include <windows.h>

#include <gtest/gtest.h>

#include <platform/regfile.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

namespace {

// Returns void because ASSERT_EQ needs that, so a failure here ends this helper and not the
// calling test. The size is that of the string, so a terminating zero is stored only when the
// caller puts one in data.
void Set(HKEY key, const char* name, DWORD type, const std::string& data) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                          static_cast<DWORD>(data.size())));
}

// Returns the raw stored bytes, including any terminating zero. A missing key or value gives a
// marker text instead, so a test can compare both outcomes with one EXPECT_EQ. The first query
// fetches the size, the second the bytes.
std::string Get(const char* keyName, const char* name, DWORD& type) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return "<no value>";
  }
  std::string data(size, '\0');
  RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
  RegCloseKey(key);
  return data;
}

TEST(RegistryFile, ExportShowsEachTypeAndImportRestoresIt) {
  const DWORD ten = 10;
  // Each row pairs stored bytes with the line the export must contain. Text that ends in a zero is
  // written in quotes; "2: 1" has no zero, so it goes out as hex(1), which keeps the exact bytes.
  // The number 10 is stored as 0a 00 00 00 and shown as 0000000a. An empty name is the default
  // value, written as @. A null line means the form is checked separately below.
  const struct {
    const char* name;
    DWORD type;
    std::string data;
    const char* line;
  } cases[] = {
      {"Text", REG_SZ, std::string("a \"quoted\" C:\\path\0", 19), "\"Text\"=\"a \\\"quoted\\\" C:\\\\path\""},
      {"NoZero", REG_SZ, "2: 1", "\"NoZero\"=hex(1):32,3a,20,31"},
      {"Number", REG_DWORD, std::string(reinterpret_cast<const char*>(&ten), 4), "\"Number\"=dword:0000000a"},
      {"Bytes", REG_BINARY, std::string("\x00\xff", 2), "\"Bytes\"=hex:00,ff"},
      {"Expand", REG_EXPAND_SZ, std::string("%A%\0", 4), "\"Expand\"=hex(2):25,41,25,00"},
      {"", REG_SZ, std::string("default\0", 8), "@=\"default\""},
      {"Long", REG_BINARY, std::string(100, 'x'), nullptr},
  };
  HKEY key, sub;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Export", &key));
  for (const auto& c : cases) Set(key, c.name, c.type, c.data);
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key, "Sub Key", &sub));
  Set(sub, "Inner", REG_SZ, "x");
  RegCloseKey(sub);
  RegCloseKey(key);

  std::string text, error;
  ASSERT_TRUE(Platform::ExportRegistryKey("HKLM\\Software\\Export", text, error)) << error;
  // Position 0 means nothing comes before the version line. The short root HKLM in the call must
  // come out under its full name.
  EXPECT_EQ(0u, text.find("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Export]\r\n"));
  for (const auto& c : cases) {
    if (!c.line) continue;
    EXPECT_NE(std::string::npos, text.find(std::string(c.line) + "\r\n")) << c.line << "\n" << text;
  }
  EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\Software\\Export\\Sub Key]\r\n\"Inner\"=hex(1):78"));
  // Only the 100-byte value is long enough to need the backslash and the two-space indent.
  EXPECT_NE(std::string::npos, text.find(",\\\r\n  ")) << "long data continues on the next line";

  // Without this deletion the checks below would pass on the values set above, even if the import
  // did nothing.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Export"));
  ASSERT_TRUE(Platform::ImportRegistryText(text, error)) << error;
  for (const auto& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(c.data, Get("Software\\Export", c.name, type)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
  }
  DWORD type = 0;
  EXPECT_EQ("x", Get("Software\\Export\\Sub Key", "Inner", type));
}

TEST(RegistryFile, ImportDeletesAndReportsBadLines) {
  std::string error;
  // Lines take effect in order: Gone is created by its own section and deleted by the last one,
  // and Drop is set before the "-" removes it. The comment line between must be skipped.
  ASSERT_TRUE(Platform::ImportRegistryText("Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Import\\Gone]\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Import]\r\n"
                                           "\"Keep\"=\"1\"\r\n\"Drop\"=\"2\"\r\n"
                                           "; comment\r\n\"Drop\"=-\r\n"
                                           "[-HKEY_LOCAL_MACHINE\\Software\\Import\\Gone]\r\n",
                                           error))
      << error;
  DWORD type = 0;
  // Quoted text gains a terminating zero on import, so "1" is stored as two bytes.
  EXPECT_EQ(std::string("1\0", 2), Get("Software\\Import", "Keep", type));
  EXPECT_EQ("<no value>", Get("Software\\Import", "Drop", type));
  EXPECT_EQ("<no key>", Get("Software\\Import\\Gone", "x", type));

  EXPECT_FALSE(Platform::ImportRegistryText("[HKEY_NOWHERE\\x]\r\n", error));
  EXPECT_NE(std::string::npos, error.find("line 1"));
  EXPECT_FALSE(Platform::ImportRegistryText("[HKLM\\Software\\Import]\r\n\"v\"=dword:xyz\r\n", error));
  EXPECT_NE(std::string::npos, error.find("line 2"));
  std::string text;
  EXPECT_FALSE(Platform::ExportRegistryKey("HKLM\\Software\\Missing", text, error));
}

// ASCII text as the registry editor saves it: UTF-16LE after a byte-order mark.
std::string Utf16File(const std::string& text) {
  // Each character becomes its byte followed by a zero, low byte first, which is right for ASCII
  // only.
  std::string bytes = "\xFF\xFE";
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

TEST(RegistryFile, ImportTakesTheRegistryEditorsOwnForms) {
  // These lines mean the same in every encoding. Long holds the 27 bytes 00 to 1a: 25 on the first
  // line and two after the continuation.
  const std::string body =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegEdit]\r\n"
      "\"Text\"=\"value\"\r\n"
      "\"Number\"=dword:00000010\r\n"
      "\"Quad\"=hex(b):01,02,00,00,00,00,00,80\r\n"
      "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\r\n"
      "  19,1a\r\n";
  struct Case {
    const char* name;
    std::string file;
  };
  // Expand and Multi differ by format. In the UTF-16 file their hex data is UTF-16 too, so
  // 25,00,41,00,25,00,00,00 must be stored as the four bytes of "%A%" and its zero. The UTF-8 and
  // REGEDIT4 files give one byte per character. The third case also ends its own lines with a bare
  // newline, while body keeps carriage returns.
  const Case cases[] = {
      {"UTF-16LE, version 5.00",
       Utf16File("Windows Registry Editor Version 5.00\r\n\r\n" + body +
                 "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                 "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n\r\n")},
      {"UTF-8 with a mark, version 5.00",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n" + body +
           "\"Expand\"=hex(2):25,41,25,00\r\n\"Multi\"=hex(7):61,00,62,00,00\r\n"},
      {"UTF-8 without a mark, version 5.00",
       "Windows Registry Editor Version 5.00\n\n" + body +
           "\"Expand\"=hex(2):25,41,25,00\n\"Multi\"=hex(7):61,00,62,00,00\n"},
      {"REGEDIT4", "REGEDIT4\r\n\r\n" + body + "\"Expand\"=hex(2):25,41,25,00\r\n\"Multi\"=hex(7):61,00,62,00,00\r\n"},
  };
  std::string bytes;
  for (int i = 0; i < 27; ++i) bytes += static_cast<char>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case imported, so each format has to supply every value itself. The
    // result is ignored because the key may not exist yet.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\RegEdit");
    std::string error;
    ASSERT_TRUE(Platform::ImportRegistryText(c.file, error)) << error;
    DWORD type = 0;
    // The file spells the key SOFTWARE\RegEdit; the lookup must ignore case.
    EXPECT_EQ(std::string("value\0", 6), Get("software\\regedit", "Text", type));
    EXPECT_EQ(DWORD(REG_SZ), type);
    // The digits after dword: are hexadecimal, so 00000010 is 16 and its lowest byte comes first.
    EXPECT_EQ(std::string("\x10\0\0\0", 4), Get("Software\\RegEdit", "Number", type));
    EXPECT_EQ(std::string("\x01\x02\0\0\0\0\0\x80", 8), Get("Software\\RegEdit", "Quad", type));
    EXPECT_EQ(DWORD(REG_QWORD), type);
    EXPECT_EQ(bytes, Get("Software\\RegEdit", "Long", type));
    EXPECT_EQ(std::string("%A%\0", 4), Get("Software\\RegEdit", "Expand", type));
    EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);
    EXPECT_EQ(std::string("a\0b\0\0", 5), Get("Software\\RegEdit", "Multi", type));
    EXPECT_EQ(DWORD(REG_MULTI_SZ), type);
  }
}

TEST(RegistryFile, CommandExportsAndImports) {
  const std::string folder = TestSupport::MakeScratchFolder("platform-reg");
  const std::string file = folder + "/seed.reg";
  TestSupport::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Seeded]\r\n\"Name\"=\"value\"\r\n");
  ASSERT_EQ(0, std::system(("\"" PLATFORM_REG "\" import \"" + file + "\"").c_str()));
  // The four backslashes are two in the command text, and the shell turns an unquoted pair into
  // one.
  ASSERT_EQ(0, std::system(("\"" PLATFORM_REG "\" export HKCU\\\\Software\\\\Seeded \"" + file + ".out\"").c_str()));
  EXPECT_NE(std::string::npos, TestSupport::ReadFile(file + ".out").find("\"Name\"=\"value\""));
  // The missing key must show in the exit status, since scripts see nothing else; the message is
  // discarded.
  EXPECT_NE(0, std::system(("\"" PLATFORM_REG "\" export HKCU\\\\Software\\\\Nothing 2>/dev/null")));
}

}  // namespace
