/*
 * Keeps written bytes in a vector that grows on demand; seeking back first records the furthest
 * position, so after writing 10 bytes, Seek(4) leaves the size at 10.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cstring>

void MemoryStream::Write(const void* data, size_t size) {
  if (m_Position + size > m_Bytes.size()) m_Bytes.resize(m_Position + size);
  if (size) std::memcpy(m_Bytes.data() + m_Position, data, size);
  m_Position += size;
}

void MemoryStream::Seek(uint64_t position) {
  m_HighWater = std::max(m_HighWater, m_Position);
  if (position > m_Bytes.size()) m_Bytes.resize(position);
  m_Position = position;
}

uint64_t MemoryStream::GetSize() const { return std::max(m_Position, m_HighWater); }
