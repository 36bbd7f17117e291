#include "StorageFileInputStream.h"

#include <cstring>
#include <new>

namespace {
const std::align_val_t kBufferAlignment{32};
}

void StorageFileInputStream::AlignedFree::operator()(unsigned char* p) const { ::operator delete[](p, kBufferAlignment); }

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_pFile(file),
      m_Buffer(static_cast<unsigned char*>(::operator new[](kBufferSize, kBufferAlignment))),
      m_nRemaining(static_cast<int>(file->GetSize())) {
  std::memset(m_Buffer.get(), 0, kBufferSize);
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
