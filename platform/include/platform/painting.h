// Painting into a window's pixel surface, and movable global memory (the
// picture loader's input).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#ifndef GCLP_HBRBACKGROUND
#define GCLP_HBRBACKGROUND (-10)
#endif
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

extern "C" {
// `hbr` is a brush, or a system colour index + 1 (COLOR_WINDOW + 1).
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID WINAPI GlobalLock(HGLOBAL hMem);
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
}

namespace Platform {

// The last pixels painted into a window of any process of the machine
// (32-bit BGRA, top row first, client-area sized); false when nothing was
// painted or the window is gone.
bool ReadWindowPixels(HWND window, LONG& width, LONG& height, std::vector<DWORD>& pixels);

}  // namespace Platform
