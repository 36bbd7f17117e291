#include "StorageFileInputStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

const std::align_val_t kBufferAlignment{32};
// In front of each buffer: how many of its bytes a stream may have filled.
const size_t kHeaderSize = 32;

// The buffer of the last stream gone, kept for the next one: a large aligned
// block is slow to get from the heap again, and only its filled bytes need
// zeroing.
std::atomic<unsigned char*> g_SpareBuffer{nullptr};

size_t& FilledBytes(unsigned char* buffer) { return *reinterpret_cast<size_t*>(buffer - kHeaderSize); }

void FreeBuffer(unsigned char* buffer) { ::operator delete[](buffer - kHeaderSize, kBufferAlignment); }

struct SpareBufferRelease {
  ~SpareBufferRelease() {
    if (unsigned char* spare = g_SpareBuffer.exchange(nullptr)) FreeBuffer(spare);
  }
} g_SpareBufferRelease;

// A zero-filled buffer for a file of `fileSize` bytes.
unsigned char* TakeBuffer(unsigned fileSize) {
  const size_t size = StorageFileInputStream::kBufferSize;
  unsigned char* buffer = g_SpareBuffer.exchange(nullptr);
  if (buffer) {
    std::memset(buffer, 0, FilledBytes(buffer));
  } else {
    buffer = static_cast<unsigned char*>(::operator new[](kHeaderSize + size, kBufferAlignment)) + kHeaderSize;
    std::memset(buffer, 0, size);
  }
  FilledBytes(buffer) = std::min<size_t>(fileSize, size);
  return buffer;
}

}  // namespace

void StorageFileInputStream::AlignedFree::operator()(unsigned char* p) const {
  if (p) p = g_SpareBuffer.exchange(p);
  if (p) FreeBuffer(p);
}

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_pFile(file), m_nRemaining(static_cast<int>(file->GetSize())) {
  m_Buffer.reset(TakeBuffer(static_cast<unsigned>(m_nRemaining)));
}

bool StorageFileInputStream::Next(const void** data, int* size) {
  if (m_nRemaining <= 0) return false;
  const int n = m_nRemaining < kBufferSize ? m_nRemaining : kBufferSize;
  m_pFile->Read(m_Buffer.get(), static_cast<unsigned>(n));
  *data = m_Buffer.get();
  *size = n;
  m_nPosition += n;
  m_nRemaining -= n;
  return true;
}

void StorageFileInputStream::BackUp(int count) {
  m_pFile->Seek(m_pFile->Tell() - static_cast<unsigned>(count));
  m_nPosition -= count;
  m_nRemaining += count;
}

bool StorageFileInputStream::Skip(int count) {
  if (static_cast<unsigned>(count) >= static_cast<unsigned>(m_nRemaining)) return false;
  m_pFile->Seek(m_pFile->Tell() + static_cast<unsigned>(count));
  m_nPosition += count;
  m_nRemaining -= count;
  return true;
}
