// Registry writer run as a separate process by the registry tests.
//   registry_child set <key> <name> <text>   writes one REG_SZ value
//   registry_child loop <key> <name>         writes versions 0, 1, 2, ... until killed
#include <windows.h>

#include <cstdio>
#include <string>

// The text of one version: its number and a filler whose length and bytes
// depend on it, so a torn or mixed value is recognisable.
static std::string Version(unsigned int n) {
  std::string text = "v" + std::to_string(n) + ":";
  text.append(100 + (n * 7919) % 3000, static_cast<char>('a' + n % 26));
  return text;
}

static bool Set(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                        static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string command = argv[1];
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 3;
  if (command == "set" && argc == 5) return Set(key, argv[3], argv[4]) ? 0 : 4;
  if (command == "loop") {
    for (unsigned int n = 0;; ++n)
      if (!Set(key, argv[3], Version(n))) return 5;
  }
  return 2;
}
