// A storage over one SSS container file: each item of the container's table
// is a file of its own, named by its key ("Tower01+object", or the bare name
// for a type without a kind word).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Storage.h"

namespace Storage {

// One opened item: a copy of its data block. Reads, seeks and mappings stay
// within the block.
class CSSSFile : public IStorageFile {
public:
  // Reads the block at offset of the container; an empty file when the block
  // does not fit in the container.
  CSSSFile(IStorageFile* container, unsigned int offset);
  ~CSSSFile() override;
  CSSSFile(const CSSSFile&) = delete;
  CSSSFile& operator=(const CSSSFile&) = delete;

  unsigned int GetSize() override;
  unsigned int Read(void* buffer, unsigned int count) override;
  unsigned int Tell() override;
  void Seek(unsigned int position) override;
  // The data at the read position whatever count; the position stays.
  const void* Map(unsigned int count) override;
  void Unmap() override;

  // Whether the block was read whole.
  bool IsValid() const { return m_bValid; }

private:
  unsigned char* m_pData = nullptr;
  unsigned int m_Length = 0;
  unsigned int m_Position = 0;
  bool m_bValid = false;
};

class CSSSFileStorage : public IStorage {
public:
  struct CEntry {
    std::string name;
    std::string type;
    unsigned int offset = 0;
    unsigned int aux = 0;
  };

  CSSSFileStorage();
  ~CSSSFileStorage() override;
  CSSSFileStorage(const CSSSFileStorage&) = delete;
  CSSSFileStorage& operator=(const CSSSFileStorage&) = delete;

  // Opens the container through the parent and reads its table. The table
  // ends at the first entry that does not fit in it; a table larger than the
  // file gives an empty table. False when the container does not open.
  bool Load(IStorage* parent, const char* fileName);

  // The item of exactly this key; null when absent or when its block runs
  // past the container.
  IStorageFile* Open(const char* name) override;
  void Close(IStorageFile* file) override;
  // Keys matching the pattern (ECMAScript, whole key, any case), in key
  // order; with a null list, true at the first match.
  bool Find(const char* pattern, std::vector<std::string>* list) override;
  long long GetModificationTime(const char* name) override;

  const std::map<std::string, CEntry>& GetTable() const { return m_Table; }

  // The key of an item: name + "+" + kind word, or the name alone for a type
  // without a kind word.
  static std::string MakeKey(const std::string& name, const std::string& type);

private:
  void ReadTable();

  IStorageFile* m_pContainer = nullptr;
  IStorage* m_pParent = nullptr;
  std::map<std::string, CEntry> m_Table;
};

}  // namespace Storage
