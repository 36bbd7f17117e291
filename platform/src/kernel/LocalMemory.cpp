// Local memory blocks: each block carries its size and lock count in front
// of the caller's bytes.
#include <windows.h>
#include <platform/localmem.h>

#include <cstdlib>
#include <cstring>

namespace {

// The alignment also rounds the header's size up to a multiple of 16, so the bytes after it are
// aligned to 16 whenever the malloc block is.
struct alignas(16) BlockHeader {
  SIZE_T size;
  LONG locks;
};

// Steps back one header from the caller's pointer. It is valid only for a non-null pointer that
// came from LocalAlloc and has not been freed.
BlockHeader* HeaderOf(HLOCAL block) { return static_cast<BlockHeader*>(block) - 1; }

}  // namespace

extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + uBytes));
  if (!header) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  header->size = uBytes;
  header->locks = 0;
  if (uFlags & LMEM_ZEROINIT) std::memset(header + 1, 0, uBytes);
  return header + 1;
}

// Blocks never move, so the handle is itself the address; locking only counts.
extern "C" LPVOID WINAPI LocalLock(HLOCAL hMem) {
  if (!hMem) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++HeaderOf(hMem)->locks;
  return hMem;
}

extern "C" BOOL WINAPI LocalUnlock(HLOCAL hMem) {
  if (!hMem) return FALSE;
  BlockHeader* header = HeaderOf(hMem);
  if (header->locks == 0) {
    SetLastError(158);  // ERROR_NOT_LOCKED
    return FALSE;
  }
  // TRUE means the block is still locked. After two locks the first unlock returns TRUE and the
  // second FALSE, this time without setting an error.
  return --header->locks > 0;
}

extern "C" SIZE_T WINAPI LocalSize(HLOCAL hMem) { return hMem ? HeaderOf(hMem)->size : 0; }

extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  if (hMem) std::free(HeaderOf(hMem));
  return nullptr;
}
