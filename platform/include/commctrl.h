// The common controls: trackbars, report list views and the link control,
// headless objects with real state whose changes reach the UI journal.
#pragma once

#include <windows.h>
#include <platform/controls.h>

#ifdef __cplusplus
extern "C" {
#endif

// Callers set dwSize to sizeof this struct before the call. dwICC is an OR of the ICC_ values
// below, each a separate bit, so one call can ask for several classes.
typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_BAR_CLASSES 0x00000004
#define ICC_STANDARD_CLASSES 0x00004000
#define ICC_LINK_CLASS 0x00008000

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// Control-specific notification data starts with this header, so a WM_NOTIFY handler can read
// lParam as an NMHDR and check code before casting to anything larger.
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

#define NM_FIRST 0U
// The subtraction wraps because NM_FIRST is unsigned: NM_CLICK is 0xFFFFFFFE and NM_RETURN is
// 0xFFFFFFFC. They match the unsigned code field of NMHDR.
#define NM_CLICK (NM_FIRST - 2U)
#define NM_RETURN (NM_FIRST - 4U)

// Trackbars ("msctls_trackbar32")
#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TBS_AUTOTICKS 0x0001
#define TBS_TOP 0x0004
#define TBS_NOTICKS 0x0010
// Numbers based on WM_USER belong to one window class, so they mean a trackbar request only when
// sent to a trackbar.
#define TBM_GETPOS (WM_USER)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_ENDTRACK 8

// The link control ("SysLink"): the markup is its text.
#define WC_LINK "SysLink"

// Report list views ("SysListView32")
#define WC_LISTVIEWA "SysListView32"
#define LVS_REPORT 0x0001
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_NOSORTHEADER 0x8000
#define LVS_NOCOLUMNHEADER 0x4000

#define LVM_FIRST 0x1000
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_GETSTRINGWIDTHA (LVM_FIRST + 17)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_INSERTITEMA (LVM_FIRST + 7)

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCFMT_LEFT 0x0000

#define LVIF_TEXT 0x0001
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002

typedef struct tagLVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
} LVCOLUMNA, *LPLVCOLUMNA;

// mask says which fields count. For a state change, stateMask picks the bits and state gives their
// new values, so selecting without moving the focus uses LVIS_SELECTED in both.
typedef struct tagLVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} LVITEMA, *LPLVITEMA;

#define LVCOLUMN LVCOLUMNA
#define LVITEM LVITEMA

#ifdef __cplusplus
}
#endif
