// platform-reg: exports a registry key of the simulated machine as
// registry-editor text, or imports such text. PLATFORM_ROOT selects the
// machine.
//   platform-reg export KEY [FILE]
//   platform-reg import FILE
#include <windows.h>

#include <platform/regfile.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

static int Usage() {
  std::cerr << "usage: platform-reg export KEY [FILE]\n       platform-reg import FILE\n";
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::string error;
  if (command == "export" && argc <= 4) {
    std::string text;
    if (!Platform::ExportRegistryKey(argv[2], text, error)) {
      std::cerr << "platform-reg: " << error << "\n";
      return 1;
    }
    if (argc == 3) {
      std::cout << text;
      return 0;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
  }
  if (command == "import" && argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::cerr << "platform-reg: cannot read " << argv[2] << "\n";
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!Platform::ImportRegistryText(text.str(), error)) {
      std::cerr << "platform-reg: " << argv[2] << ": " << error << "\n";
      return 1;
    }
    return 0;
  }
  return Usage();
}
