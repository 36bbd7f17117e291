// Modal dialog boxes, headless: the template comes from the module's
// RT_DIALOG resource (a text description, see resources/), the dialog
// procedure gets WM_INITDIALOG and then the answer a test chose
// (platform/dialog_testing.h); each dialog is a line of the UI journal.
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define DS_SETFONT 0x0040
#define DS_MODALFRAME 0x0080
#define DS_FIXEDSYS 0x0008
#define DS_CENTER 0x0800

#define BS_PUSHBUTTON 0x00000000
#define BS_DEFPUSHBUTTON 0x00000001
#define SS_LEFT 0x00000000
#define BN_CLICKED 0

// The value EndDialog gave; -1 when the template is missing or the answer
// did not end the dialog.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam);
#define DialogBoxParam DialogBoxParamA
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);

#ifdef __cplusplus
}
#endif
