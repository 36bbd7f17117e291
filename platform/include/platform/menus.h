// Popup menus, headless: items are recorded and TrackPopupMenu returns the
// command a test chose (platform/shell_testing.h). Also the composition
// message of the desktop window manager.
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WM_DWMCOMPOSITIONCHANGED 0x031E

#define MF_STRING 0x00000000L
#define MF_ENABLED 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L

#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L

HMENU WINAPI CreatePopupMenu(void);
BOOL WINAPI AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
// With TPM_RETURNCMD returns the chosen command (0 for none); otherwise
// posts WM_COMMAND to the owner and returns TRUE when an item was chosen.
BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
BOOL WINAPI DestroyMenu(HMENU hMenu);
int WINAPI GetMenuItemCount(HMENU hMenu);

#define AppendMenu AppendMenuA

#ifdef __cplusplus
}
#endif
