// Builds SSS container files for the storage's tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SSSContainer {

struct Item {
  std::string name;
  std::string type;
  std::string data;
  uint32_t aux = 0;
};

// The low byte goes first, and bits above the sixteenth are dropped.
inline void PutU16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

inline void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Strings carry a two-byte length and no terminator, so an entry takes 12 bytes plus both texts:
// name "A" with type "C" gives 14.
inline std::string Entry(const std::string& name, const std::string& type, uint32_t offset, uint32_t aux) {
  std::string entry;
  PutU16(entry, static_cast<uint32_t>(name.size()));
  entry += name;
  PutU16(entry, static_cast<uint32_t>(type.size()));
  entry += type;
  PutU32(entry, offset);
  PutU32(entry, aux);
  return entry;
}

// The table, then each item's block in order.
inline std::string Build(const std::vector<Item>& items) {
  // Starts at 2 for the item count. The size field itself is not counted, so the first block
  // begins at 4 + tableSize: one "A"/"C" item gives a table of 16 and a block at 20.
  uint32_t tableSize = 2;
  for (const Item& item : items) tableSize += 2 + item.name.size() + 2 + item.type.size() + 8;
  std::string file;
  PutU32(file, tableSize);
  PutU16(file, static_cast<uint32_t>(items.size()));
  uint32_t offset = 4 + tableSize;
  for (const Item& item : items) {
    file += Entry(item.name, item.type, offset, item.aux);
    // Each block is a four-byte length followed by the data.
    offset += 4 + static_cast<uint32_t>(item.data.size());
  }
  for (const Item& item : items) {
    PutU32(file, static_cast<uint32_t>(item.data.size()));
    file += item.data;
  }
  return file;
}

}  // namespace SSSContainer
