/*
 * Presents the items of one container file as separate files. Load opens the container through the
 * parent storage and ReadTable builds a map from key to entry; Open looks up a key and has
 * CSSSFile copy that item's block into memory. All opens share the container's read position, so
 * each seeks first, while an opened item no longer depends on the container. The parent must
 * outlive the storage, whose destructor closes the container through it.
 */
#include "SSSFileStorage.h"

#include <cstring>
#include <memory>
#include <regex>

namespace Storage {

namespace {

unsigned int ReadU16(const unsigned char* p) { return p[0] | (p[1] << 8); }

unsigned int ReadU32(const unsigned char* p) {
  // The top byte is cast first, since shifting a value of 128 or more by 24 would overflow a
  // signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

// Reads a u16-length string at pos of the table; false when it does not fit.
bool ReadString(const unsigned char* table, unsigned int size, unsigned int& pos, std::string& out) {
  // Relies on pos never passing size, as the unsigned difference would wrap otherwise.
  if (size - pos < 2) return false;
  const unsigned int length = ReadU16(table + pos);
  pos += 2;
  if (size - pos < length) return false;
  out.assign(reinterpret_cast<const char*>(table + pos), length);
  pos += length;
  return true;
}

const char* KindWord(const std::string& type) {
  if (type == "GO") return "object";
  if (type == "C") return "camera";
  if (type == "L") return "light";
  if (type == "M") return "material";
  if (type == "Env") return "environment";
  return nullptr;
}

}  // namespace

CSSSFile::CSSSFile(IStorageFile* container, unsigned int offset) {
  const unsigned int size = container->GetSize();
  // Limits are tested by subtraction, because offset + 4 + length could wrap around. In a
  // container of 100 bytes, an item at 90 may hold at most 6 bytes of data.
  if (offset > size || size - offset < 4) return;
  container->Seek(offset);
  unsigned char header[4];
  if (container->Read(header, 4) != 4) return;
  const unsigned int length = ReadU32(header);
  if (length > size - offset - 4) return;
  // An empty item still gets one byte, so it is valid and Map returns a non-null pointer.
  std::unique_ptr<unsigned char[]> data(new unsigned char[length ? length : 1]);
  if (container->Read(data.get(), length) != length) return;
  m_pData = data.release();
  m_Length = length;
  m_bValid = true;
}

CSSSFile::~CSSSFile() { delete[] m_pData; }

unsigned int CSSSFile::GetSize() { return m_Length; }

unsigned int CSSSFile::Read(void* buffer, unsigned int count) {
  // Cannot wrap, since Read and Seek both keep the position within the length. A read past the end
  // is shortened.
  const unsigned int left = m_Length - m_Position;
  if (count > left) count = left;
  if (count) std::memcpy(buffer, m_pData + m_Position, count);
  m_Position += count;
  return count;
}

unsigned int CSSSFile::Tell() { return m_Position; }

void CSSSFile::Seek(unsigned int position) { m_Position = position < m_Length ? position : m_Length; }

const void* CSSSFile::Map(unsigned int count) {
  (void)count;
  // Points into the item's own block and stays usable until the file is closed, so Unmap has
  // nothing to release.
  return m_pData ? m_pData + m_Position : nullptr;
}

void CSSSFile::Unmap() {}

CSSSFileStorage::CSSSFileStorage() {}

CSSSFileStorage::~CSSSFileStorage() {
  if (m_pContainer && m_pParent) m_pParent->Close(m_pContainer);
}

std::string CSSSFileStorage::MakeKey(const std::string& name, const std::string& type) {
  const char* kind = KindWord(type);
  return kind ? name + "+" + kind : name;
}

bool CSSSFileStorage::Load(IStorage* parent, const char* fileName) {
  m_pParent = parent;
  m_pContainer = parent->Open(fileName);
  if (!m_pContainer) return false;
  ReadTable();
  return true;
}

void CSSSFileStorage::ReadTable() {
  unsigned char header[4];
  if (m_pContainer->Read(header, 4) != 4) return;
  const unsigned int tableSize = ReadU32(header);
  // The subtraction is sound because four bytes were just read from the file.
  if (tableSize < 2 || tableSize > m_pContainer->GetSize() - 4) return;
  std::unique_ptr<unsigned char[]> table(new unsigned char[tableSize]);
  if (m_pContainer->Read(table.get(), tableSize) != tableSize) return;
  const unsigned int count = ReadU16(table.get());
  unsigned int pos = 2;
  for (unsigned int i = 0; i < count; ++i) {
    CEntry entry;
    if (!ReadString(table.get(), tableSize, pos, entry.name)) break;
    if (!ReadString(table.get(), tableSize, pos, entry.type)) break;
    if (tableSize - pos < 8) break;
    // The offset counts from the start of the container, not from the end of the table.
    entry.offset = ReadU32(table.get() + pos);
    entry.aux = ReadU32(table.get() + pos + 4);
    pos += 8;
    // For a repeated key the later entry replaces the earlier one.
    m_Table[MakeKey(entry.name, entry.type)] = entry;
  }
}

IStorageFile* CSSSFileStorage::Open(const char* name) {
  const auto found = m_Table.find(name);
  if (found == m_Table.end()) return nullptr;
  std::unique_ptr<CSSSFile> file(new CSSSFile(m_pContainer, found->second.offset));
  return file->IsValid() ? file.release() : nullptr;
}

void CSSSFileStorage::Close(IStorageFile* file) { delete file; }

bool CSSSFileStorage::Find(const char* pattern, std::vector<std::string>* list) {
  std::regex expression;
  if (!MakeNamePattern(pattern, expression)) return false;
  bool found = false;
  for (const auto& item : m_Table) {
    if (!std::regex_match(item.first, expression)) continue;
    if (!list) return true;
    // Matches are appended; what the list already holds stays.
    list->push_back(item.first);
    found = true;
  }
  return found;
}

long long CSSSFileStorage::GetModificationTime(const char* name) {
  (void)name;
  return 0;
}

}  // namespace Storage
