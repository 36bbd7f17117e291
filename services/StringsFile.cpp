// The strings-file reader.
#include "StringsFile.h"

#include "Log.h"
#include "Storage.h"

// Reads a whole storage file and cuts it at line-break characters. "a", CR, LF, "b" gives "a", ""
// and "b", and a closing line break adds an empty last piece.
void ReadStringsFile(const char* name, std::vector<std::string>& list) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(name);
  if (!file || file->GetSize() == 0) {
    if (file) storage->Close(file);
    LogPrintf(MainLog, "Error: Failed to open strings file name \"%s\".\n", name);
    return;
  }
  std::string buffer(file->GetSize(), '\0');
  buffer.resize(file->Read(&buffer[0], static_cast<unsigned int>(buffer.size())));
  storage->Close(file);

  std::vector<std::string> pieces;
  size_t start = 0;
  // Runs one past the last character so the piece after the final separator is added too.
  for (size_t i = 0; i <= buffer.size(); ++i) {
    if (i == buffer.size() || buffer[i] == '\n' || buffer[i] == '\r') {
      pieces.push_back(buffer.substr(start, i - start));
      start = i + 1;
    }
  }
  list.swap(pieces);
}
