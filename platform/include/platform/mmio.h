// Multimedia file I/O (mmio): RIFF files over memory or over files.
#pragma once

#include <platform/wintypes.h>
#include <mmreg.h>

typedef DWORD FOURCC;
DECLARE_HANDLE(HMMIO);
typedef char* HPSTR;
typedef LRESULT(CALLBACK* LPMMIOPROC)(LPSTR lpmmioinfo, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

// The first character lands in the low byte, so on a little-endian machine the DWORD has the same
// byte order as the four characters in a file: 'R','I','F','F' gives 0x46464952. The BYTE casts
// stop a negative char from sign-extending over the other three positions.
#define mmioFOURCC(c0, c1, c2, c3) \
  ((DWORD)(BYTE)(c0) | ((DWORD)(BYTE)(c1) << 8) | ((DWORD)(BYTE)(c2) << 16) | ((DWORD)(BYTE)(c3) << 24))
#define MAKEFOURCC mmioFOURCC
#define FOURCC_RIFF mmioFOURCC('R', 'I', 'F', 'F')
#define FOURCC_LIST mmioFOURCC('L', 'I', 'S', 'T')
#define FOURCC_DOS mmioFOURCC('D', 'O', 'S', ' ')
#define FOURCC_MEM mmioFOURCC('M', 'E', 'M', ' ')

// Carries the open parameters into mmioOpenA and, through mmioGetInfo, mmioAdvance and
// mmioSetInfo, the buffer state of a caller that walks the buffer itself. Such a caller moves
// pchNext up to pchEndRead, then has mmioAdvance refill, and hands the final position back with
// mmioSetInfo.
typedef struct _MMIOINFO {
  DWORD dwFlags;
  FOURCC fccIOProc;
  LPMMIOPROC pIOProc;
  UINT wErrorRet;
  HANDLE htask;
  LONG cchBuffer;
  HPSTR pchBuffer;
  HPSTR pchNext;
  HPSTR pchEndRead;
  HPSTR pchEndWrite;
  LONG lBufOffset;
  LONG lDiskOffset;
  DWORD adwInfo[3];
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
} MMIOINFO, *PMMIOINFO, *LPMMIOINFO;
typedef const MMIOINFO* LPCMMIOINFO;

// cksize leaves out the 8 bytes of id and size that precede a chunk. For RIFF and LIST chunks it
// does count the four bytes of fccType.
typedef struct _MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;
  DWORD dwDataOffset;
  DWORD dwFlags;
} MMCKINFO, *PMMCKINFO, *LPMMCKINFO;
typedef const MMCKINFO* LPCMMCKINFO;

#define MMIO_READ 0x00000000
#define MMIO_WRITE 0x00000001
#define MMIO_READWRITE 0x00000002
#define MMIO_CREATE 0x00001000
#define MMIO_ALLOCBUF 0x00010000
#define MMIO_DIRTY 0x10000000
#define MMIO_FINDCHUNK 0x0010
#define MMIO_FINDRIFF 0x0020
#define MMIO_FINDLIST 0x0040
#define MMIO_DEFAULTBUFFER 8192

#define MMIOERR_BASE 256
// The outer parentheses keep each sum whole inside a larger expression; MMIOERR_CHUNKNOTFOUND, for
// one, is 265.
#define MMIOERR_FILENOTFOUND (MMIOERR_BASE + 1)
#define MMIOERR_OUTOFMEMORY (MMIOERR_BASE + 2)
#define MMIOERR_CANNOTOPEN (MMIOERR_BASE + 3)
#define MMIOERR_CANNOTCLOSE (MMIOERR_BASE + 4)
#define MMIOERR_CANNOTREAD (MMIOERR_BASE + 5)
#define MMIOERR_CANNOTWRITE (MMIOERR_BASE + 6)
#define MMIOERR_CANNOTSEEK (MMIOERR_BASE + 7)
#define MMIOERR_CANNOTEXPAND (MMIOERR_BASE + 8)
#define MMIOERR_CHUNKNOTFOUND (MMIOERR_BASE + 9)
#define MMIOERR_UNBUFFERED (MMIOERR_BASE + 10)

#ifndef SEEK_SET
// Testing SEEK_SET alone covers all three names, because <stdio.h> defines them together.
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

extern "C" {
// Memory files: lpszFileName null, lpmmioinfo->fccIOProc FOURCC_MEM, the
// data in pchBuffer/cchBuffer (a null pchBuffer gets cchBuffer zero bytes).
// Disk files are read-only here.
HMMIO WINAPI mmioOpenA(LPSTR lpszFileName, LPMMIOINFO lpmmioinfo, DWORD dwOpenFlags);
UINT WINAPI mmioClose(HMMIO hmmio, UINT wFlags);
LONG WINAPI mmioRead(HMMIO hmmio, HPSTR pch, LONG cch);
LONG WINAPI mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin);
UINT WINAPI mmioGetInfo(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT wFlags);
UINT WINAPI mmioSetInfo(HMMIO hmmio, LPCMMIOINFO lpmmioinfo, UINT wFlags);
UINT WINAPI mmioAdvance(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT wFlags);
UINT WINAPI mmioDescend(HMMIO hmmio, LPMMCKINFO lpck, const MMCKINFO* lpckParent, UINT wFlags);
// RIFF chunks start at even offsets, so data at 20 with cksize 5 is followed by a pad byte and the
// next chunk begins at 26.
UINT WINAPI mmioAscend(HMMIO hmmio, LPMMCKINFO lpck, UINT wFlags);
}
#define mmioOpen mmioOpenA
