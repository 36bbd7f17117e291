// A growable in-memory byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MemoryStream {
 public:
  // Writes at the position, growing the stream as needed.
  void Write(const void* data, size_t size);
  // Moves the write position; the bytes written so far stay.
  void Seek(uint64_t position);
  uint64_t GetPosition() const { return m_Position; }
  // The larger of the write position and the high-water mark.
  uint64_t GetSize() const;
  const unsigned char* GetData() const { return m_Bytes.data(); }

 private:
  std::vector<unsigned char> m_Bytes;
  uint64_t m_Position = 0;
  uint64_t m_HighWater = 0;
};
