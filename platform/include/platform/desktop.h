// System colours of the desktop (machine-wide, kept in the machine root).
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_BTNFACE 15
#define COLOR_BTNTEXT 18

DWORD WINAPI GetSysColor(int nIndex);
// Sets the colours of the listed elements for every process and sends
// WM_SYSCOLORCHANGE to the top-level windows.
BOOL WINAPI SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues);

#ifdef __cplusplus
}
#endif
