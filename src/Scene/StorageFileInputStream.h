// Protocol Buffers input over a storage file, read through one buffer.
#pragma once

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <memory>

#include "Storage.h"

class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static const int kBufferSize = 10 * 1024 * 1024;

  // The file stays open after the stream is gone; the caller closes it.
  explicit StorageFileInputStream(Storage::IStorageFile* file);

  // The next piece of the file, at most one buffer.
  bool Next(const void** data, int* size) override;
  // Hands back the last `count` bytes; they are read again by the next Next.
  void BackUp(int count) override;
  // Fails, moving nothing, unless fewer than the remaining bytes are skipped.
  bool Skip(int count) override;
  int64_t ByteCount() const override { return m_nPosition; }

 private:
  struct AlignedFree {
    void operator()(unsigned char* p) const;
  };

  Storage::IStorageFile* m_pFile;
  std::unique_ptr<unsigned char[], AlignedFree> m_Buffer;
  int m_nPosition = 0;
  int m_nRemaining;
};
