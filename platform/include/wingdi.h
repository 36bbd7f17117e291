// GDI: device contexts, bitmaps and stock objects (memory only), display
// devices and settings from the machine's display description.
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the drawing part of the platform API: colours, bitmap layouts, memory device contexts
// and display modes. A caller makes a context with CreateCompatibleDC, puts a bitmap in it with
// SelectObject and reads pixels through GetDIBits, whose BITMAPINFO describes the layout wanted.
// Display modes take a separate path, from EnumDisplaySettingsA into a DEVMODEA. A COLORREF keeps
// red in its lowest byte, so RGB(1, 2, 3) is 0x00030201.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
HGDIOBJ WINAPI GetStockObject(int i);

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

#define BI_RGB 0L
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0

typedef struct tagRGBQUAD {
  // Blue comes first here, while a COLORREF has red in its lowest byte, so copying one onto the
  // other swaps red and blue.
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

#pragma pack(push, 2)
// Two-byte packing puts bfSize at offset 2 and makes the header 14 bytes, as in a bitmap file;
// natural alignment would add two bytes after bfType.
typedef struct tagBITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
} BITMAPFILEHEADER, *PBITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // Lines of a DIB are padded to four bytes: 33 pixels of 1 bit take (33 + 31) / 32 * 4 = 8 bytes.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // First entry of a longer table. A 1-bit DIB has two colours, so its buffer needs one RGBQUAD
  // more than sizeof(BITMAPINFO).
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

// Memory device contexts and bitmaps: real pixels in memory.
HDC WINAPI CreateCompatibleDC(HDC hdc);
BOOL WINAPI DeleteDC(HDC hdc);
// Returns the object it replaces; the GDI convention is to select that one back before deleting
// the bitmap or the context.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv);
HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Copies lines of a bitmap as 32-bit or 1-bit device-independent bits
// (bottom-up for a positive biHeight, top-down for a negative one).
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define VREFRESH 116
int WINAPI GetDeviceCaps(HDC hdc, int index);

// Display devices and settings -------------------------------------------
#ifndef CCHDEVICENAME
#define CCHDEVICENAME 32
// winuser.h defines the same two names with the same values, so either include order compiles.
#define CCHFORMNAME 32
#endif

#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L
#define DM_POSITION 0x00000020L

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

typedef struct _devicemodeA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    struct {
      // Overlays the printer fields: dmPosition shares its eight bytes with dmOrientation to
      // dmPaperWidth.
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;
// 44 bytes before the first union, 16 in it, 44 through dmLogPixels and 13 DWORDs make 156,
// without padding.
static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA has its Windows size");

// Declared ahead so that the prototype below names the structure winuser.h defines.
struct _DISPLAY_DEVICEA;

// Modes of a display device ("\\.\DISPLAYn", or null for the primary):
// ENUM_CURRENT_SETTINGS gives the desktop mode; 0, 1, ... the device's
// modes (bits per pixel 16 for R5G6B5, 32 for X8R8G8B8 and A8R8G8B8).
BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode);
BOOL WINAPI EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, struct _DISPLAY_DEVICEA* lpDisplayDevice,
                                DWORD dwFlags);

#define DEVMODE DEVMODEA
#define EnumDisplaySettings EnumDisplaySettingsA
#define EnumDisplayDevices EnumDisplayDevicesA
#define GetObject GetObjectA

#ifdef __cplusplus
}
#endif
