// mmio over memory and over (read-only) disk files. The data of a file is
// held whole in memory; its I/O buffer is a window of MMIO_DEFAULTBUFFER
// bytes that mmioAdvance moves along. A memory file's buffer is the memory.
#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// Gives chunk-level reading over bytes that are complete in memory once mmioOpenA returns: it uses
// a memory buffer or loads a disk file whole, and later calls do no disk I/O. The handle is the
// MmioFile pointer itself, which mmioClose deletes. The current position is not stored by itself
// but derived from the pointers in info, so the calls that move it go through MoveTo or set
// pchNext. A caller may copy info out with mmioGetInfo, read through its pointers and return the
// advanced pchNext with mmioSetInfo or mmioAdvance. mmioDescend and mmioAscend walk chunks by
// moving this same position.
struct MmioFile {
  std::vector<char> owned;  // a disk file's bytes, or an allocated memory buffer
  char* data = nullptr;
  LONG size = 0;
  bool memory = false;
  MMIOINFO info{};  // buffer pointers kept up to date

  // A window at 8192 with pchNext 100 bytes into it gives 8292. For a memory file lBufOffset stays
  // 0, so the pointer distance alone is the position.
  LONG Position() const { return info.lBufOffset + static_cast<LONG>(info.pchNext - info.pchBuffer); }

  // Moves the buffer window so that it starts at `position` (disk files) or
  // points the memory buffer's next pointer there.
  void MoveTo(LONG position) {
    if (memory) {
      info.pchNext = data + position;
      return;
    }
    // The window shrinks near the end: moving to 8192 in a 10000-byte file leaves 1808 readable
    // bytes. At the very end it is 0, so pchNext equals pchEndRead.
    const LONG window = std::min<LONG>(MMIO_DEFAULTBUFFER, std::max<LONG>(0, size - position));
    info.lBufOffset = position;
    info.lDiskOffset = position + window;
    info.cchBuffer = MMIO_DEFAULTBUFFER;
    info.pchBuffer = data + position;
    info.pchNext = info.pchBuffer;
    info.pchEndRead = info.pchBuffer + window;
    info.pchEndWrite = info.pchBuffer + MMIO_DEFAULTBUFFER;
  }
};

MmioFile* FileOf(HMMIO hmmio) { return reinterpret_cast<MmioFile*>(hmmio); }

DWORD ReadDword(MmioFile* file, LONG position) {
  DWORD value = 0;
  // Copies bytes because a chunk header need not be aligned. A read outside the data gives 0.
  if (position >= 0 && position + 4 <= file->size) std::memcpy(&value, file->data + position, 4);
  return value;
}

}  // namespace

extern "C" HMMIO WINAPI mmioOpenA(LPSTR lpszFileName, LPMMIOINFO lpmmioinfo, DWORD dwOpenFlags) {
  auto fail = [&](UINT error) -> HMMIO {
    if (lpmmioinfo) lpmmioinfo->wErrorRet = error;
    return nullptr;
  };
  auto* file = new MmioFile;
  if (!lpszFileName && lpmmioinfo && lpmmioinfo->fccIOProc == FOURCC_MEM) {
    if (lpmmioinfo->cchBuffer < 0) {
      delete file;
      return fail(MMIOERR_CANNOTOPEN);
    }
    file->memory = true;
    file->size = lpmmioinfo->cchBuffer;
    if (lpmmioinfo->pchBuffer) {
      // The caller's buffer is borrowed, not copied, so it must outlive the handle; mmioClose
      // frees only owned.
      file->data = lpmmioinfo->pchBuffer;
    } else {
      file->owned.assign(static_cast<size_t>(file->size), 0);
      file->data = file->owned.data();
    }
    file->info.fccIOProc = FOURCC_MEM;
    file->info.cchBuffer = file->size;
    file->info.pchBuffer = file->data;
    file->info.pchNext = file->data;
    file->info.pchEndRead = file->data + file->size;
    file->info.pchEndWrite = file->data + file->size;
  } else {
    if (!lpszFileName || (dwOpenFlags & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE))) {
      delete file;
      return fail(lpszFileName ? MMIOERR_CANNOTWRITE : MMIOERR_CANNOTOPEN);
    }
    FILE* stream = fopen(lpszFileName, "rb");
    if (!stream) {
      delete file;
      return fail(MMIOERR_FILENOTFOUND);
    }
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), stream)) > 0) file->owned.insert(file->owned.end(), chunk, chunk + got);
    fclose(stream);
    // Taken only after the last insert, since growing the vector can move its storage.
    file->data = file->owned.data();
    file->size = static_cast<LONG>(file->owned.size());
    file->info.fccIOProc = FOURCC_DOS;
    file->MoveTo(0);
  }
  file->info.dwFlags = dwOpenFlags;
  file->info.hmmio = reinterpret_cast<HMMIO>(file);
  if (lpmmioinfo) lpmmioinfo->wErrorRet = 0;
  return reinterpret_cast<HMMIO>(file);
}

extern "C" UINT WINAPI mmioClose(HMMIO hmmio, UINT) {
  if (!hmmio) return MMIOERR_CANNOTCLOSE;
  delete FileOf(hmmio);
  return 0;
}

extern "C" LONG WINAPI mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin) {
  MmioFile* file = FileOf(hmmio);
  if (!file) return -1;
  LONG base = iOrigin == SEEK_SET ? 0 : iOrigin == SEEK_CUR ? file->Position() : iOrigin == SEEK_END ? file->size : -1;
  if (base < 0) return -1;
  const LONG position = base + lOffset;
  // Seeking exactly to the end is allowed; a refused seek leaves the position as it was.
  if (position < 0 || position > file->size) return -1;
  file->MoveTo(position);
  return position;
}

extern "C" LONG WINAPI mmioRead(HMMIO hmmio, HPSTR pch, LONG cch) {
  MmioFile* file = FileOf(hmmio);
  if (!file || cch < 0 || (!pch && cch > 0)) return -1;
  const LONG position = file->Position();
  // Reads stop at the end of the data: asking for 100 bytes with 30 left returns 30, and the next
  // call returns 0.
  const LONG n = std::max<LONG>(0, std::min(cch, file->size - position));
  if (n > 0) std::memcpy(pch, file->data + position, static_cast<size_t>(n));
  file->MoveTo(position + n);
  return n;
}

extern "C" UINT WINAPI mmioGetInfo(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT) {
  MmioFile* file = FileOf(hmmio);
  if (!file || !lpmmioinfo) return MMIOERR_CANNOTREAD;
  *lpmmioinfo = file->info;
  return 0;
}

extern "C" UINT WINAPI mmioSetInfo(HMMIO hmmio, LPCMMIOINFO lpmmioinfo, UINT) {
  MmioFile* file = FileOf(hmmio);
  if (!file || !lpmmioinfo) return MMIOERR_CANNOTWRITE;
  if (lpmmioinfo->pchNext < file->info.pchBuffer || lpmmioinfo->pchNext > file->info.pchEndRead)
    return MMIOERR_CANNOTSEEK;
  file->info.pchNext = lpmmioinfo->pchNext;
  return 0;
}

extern "C" UINT WINAPI mmioAdvance(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT wFlags) {
  MmioFile* file = FileOf(hmmio);
  if (!file) return MMIOERR_CANNOTREAD;
  if (wFlags & MMIO_WRITE) return MMIOERR_CANNOTWRITE;
  // The caller's pchNext must be taken before Position() is used. With 8000 bytes of the first
  // window consumed, the next window starts at 8000 and shows the 192 unread bytes again.
  if (lpmmioinfo) file->info.pchNext = lpmmioinfo->pchNext;
  // A memory file has all its data in the buffer already: nothing to add.
  if (!file->memory) file->MoveTo(file->Position());
  if (lpmmioinfo) *lpmmioinfo = file->info;
  return 0;
}

extern "C" UINT WINAPI mmioDescend(HMMIO hmmio, LPMMCKINFO lpck, const MMCKINFO* lpckParent, UINT wFlags) {
  MmioFile* file = FileOf(hmmio);
  if (!file || !lpck) return MMIOERR_CANNOTREAD;
  LONG end = file->size;
  if (lpckParent) end = std::min<LONG>(end, static_cast<LONG>(lpckParent->dwDataOffset + lpckParent->cksize));
  // lpck is both query and result. It is overwritten only on a match, so a failed search leaves
  // the query intact.
  const FOURCC wantedId = lpck->ckid;
  const FOURCC wantedType = lpck->fccType;
  LONG position = file->Position();
  for (;;) {
    if (position + 8 > end) {
      file->MoveTo(std::min(position, file->size));
      return MMIOERR_CHUNKNOTFOUND;
    }
    MMCKINFO found{};
    found.ckid = ReadDword(file, position);
    found.cksize = ReadDword(file, position + 4);
    found.dwDataOffset = static_cast<DWORD>(position + 8);
    const bool container = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
    // A container's type is the first 4 bytes of its data: dwDataOffset stays at position + 8,
    // while the file moves on 12 so the next descend meets the first child.
    if (container) {
      if (position + 12 > end) return MMIOERR_CHUNKNOTFOUND;
      found.fccType = ReadDword(file, position + 8);
    }
    bool match = true;
    if (wFlags & MMIO_FINDCHUNK) match = found.ckid == wantedId;
    if (wFlags & MMIO_FINDRIFF) match = found.ckid == FOURCC_RIFF && found.fccType == wantedType;
    if (wFlags & MMIO_FINDLIST) match = found.ckid == FOURCC_LIST && found.fccType == wantedType;
    if (match) {
      *lpck = found;
      file->MoveTo(std::min<LONG>(file->size, position + (container ? 12 : 8)));
      return 0;
    }
    // Worked out in 64 bits so that a huge cksize cannot wrap. Data at 20 with size 5 is padded to
    // even length, so the next header is at 26.
    const long long next = static_cast<long long>(found.dwDataOffset) + found.cksize + (found.cksize & 1);
    if (next > end) {
      file->MoveTo(end);
      return MMIOERR_CHUNKNOTFOUND;
    }
    position = static_cast<LONG>(next);
  }
}

extern "C" UINT WINAPI mmioAscend(HMMIO hmmio, LPMMCKINFO lpck, UINT) {
  MmioFile* file = FileOf(hmmio);
  if (!file || !lpck) return MMIOERR_CANNOTSEEK;
  // Relies on the dwDataOffset and cksize that mmioDescend filled in, not on the current position,
  // so it works however much of the chunk was read.
  const long long next = static_cast<long long>(lpck->dwDataOffset) + lpck->cksize;
  if (next > file->size) return MMIOERR_CANNOTSEEK;
  // The pad byte behind an odd chunk, when the file has it.
  file->MoveTo(static_cast<LONG>(std::min<long long>(file->size, next + (lpck->cksize & 1))));
  return 0;
}
