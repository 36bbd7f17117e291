// Dialog controls: buttons, statics and combo boxes, their messages and
// the functions that reach a dialog's controls.
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DS_3DLOOK 0x0004
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define WM_HSCROLL 0x0114

// Buttons
#define BS_CHECKBOX 0x00000002
#define BS_AUTOCHECKBOX 0x00000003
#define BS_GROUPBOX 0x00000007
#define BS_TYPEMASK 0x0000000F
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0
#define BST_CHECKED 1

// Statics
#define SS_RIGHT 0x00000002

// Combo boxes
#define CBS_DROPDOWNLIST 0x0003
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CBN_SELCHANGE 1
#define CBN_SELENDOK 9

// Controls of a dialog; null when it has none with that id.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
int WINAPI GetDlgCtrlID(HWND hWnd);
LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SendDlgItemMessage SendDlgItemMessageA
// The wide form of SendMessage for texts given as UTF-16 (CB_ADDSTRING).
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

#ifdef __cplusplus
}
#endif
