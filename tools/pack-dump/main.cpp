// pack-dump FILE: lists a scene pack given as a file or a main-storage name.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "PackDump.h"
#include "Storage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pack-dump FILE\n";
    return 2;
  }
  std::string bytes;
  // A file on disk wins; the main storage is asked when none opens under that name.
  std::ifstream file(argv[1], std::ios::binary);
  if (file) {
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else if (Storage::IStorageFile* stored = Storage::GetMainStorage()->Open(argv[1])) {
    bytes.resize(stored->GetSize());
    // An empty entry has no first byte to read into.
    if (!bytes.empty()) stored->Read(&bytes[0], static_cast<unsigned>(bytes.size()));
    Storage::GetMainStorage()->Close(stored);
  } else {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  // 1 means a pack that failed its checks, 2 a wrong call or an input that did not open.
  return DumpPack(bytes, std::cout) ? 0 : 1;
}
