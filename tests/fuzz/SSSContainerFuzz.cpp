// SSS containers: the table, then every item opened, read, sought and mapped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SSSFileStorage.h"
#include "Storage.h"

// Loads the input as a container and reads each item it lists from the middle, through a mapping
// and from the start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::WriteFile("container.sss", data, size);
  Storage::CDiskStorage parent;
  parent.SetRoot(Fuzz::Folder().c_str());
  Storage::CSSSFileStorage storage;
  if (!storage.Load(&parent, "container.sss")) return 0;
  std::vector<std::string> keys;
  storage.Find(".*", &keys);
  for (const std::string& key : keys) {
    Storage::IStorageFile* file = storage.Open(key.c_str());
    if (!file) continue;
    std::vector<unsigned char> bytes(file->GetSize() + 8);
    // Reading the full size from the middle asks for more than is left: with 10 bytes, 10 from
    // offset 5. The later read asks for size + 8, exactly the buffer's length.
    file->Seek(file->GetSize() / 2);
    file->Read(bytes.data(), file->GetSize());
    const unsigned char* mapped = static_cast<const unsigned char*>(file->Map(1));
    if (mapped && file->Tell() < file->GetSize()) bytes[0] = *mapped;
    file->Seek(0);
    file->Read(bytes.data(), file->GetSize() + 8);
    storage.Close(file);
  }
  return 0;
}
