#include "StorageFileInputStream.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

const std::align_val_t kBufferAlignment{32};

// The buffer of the last stream gone, kept for the next one: a large aligned
// block is slow to get from the heap again.
std::atomic<unsigned char*> g_SpareBuffer{nullptr};

struct SpareBufferRelease {
  ~SpareBufferRelease() {
    if (unsigned char* spare = g_SpareBuffer.exchange(nullptr)) ::operator delete[](spare, kBufferAlignment);
  }
} g_SpareBufferRelease;

unsigned char* TakeBuffer() {
  unsigned char* buffer = g_SpareBuffer.exchange(nullptr);
  if (!buffer) buffer = static_cast<unsigned char*>(::operator new[](StorageFileInputStream::kBufferSize, kBufferAlignment));
  std::memset(buffer, 0, StorageFileInputStream::kBufferSize);
  return buffer;
}

}  // namespace

void StorageFileInputStream::AlignedFree::operator()(unsigned char* p) const {
  if (p) p = g_SpareBuffer.exchange(p);
  if (p) ::operator delete[](p, kBufferAlignment);
}

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_pFile(file), m_Buffer(TakeBuffer()), m_nRemaining(static_cast<int>(file->GetSize())) {}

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
