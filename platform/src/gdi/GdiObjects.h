// GDI objects in memory: bitmaps (kept as 32-bit BGRA rows, top row first),
// device contexts, brushes, pens, fonts, and icons and cursors made of a
// mask and a colour bitmap.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace Platform {

struct GdiObject {
  virtual ~GdiObject() = default;
  bool stock = false;
};

struct GdiBitmap : GdiObject {
  LONG width = 0;
  LONG height = 0;
  WORD bitsPerPixel = 32;  // 1 for monochrome (pixels are then 0 or 0xFFFFFF)
  std::vector<DWORD> pixels;  // width * height, top row first
};

struct GdiDeviceContext : GdiObject {
  HWND window = nullptr;
  HGDIOBJ bitmap = nullptr;
  bool drawn = false;  // a window's surface changed through this context
};

struct GdiBrush : GdiObject {
  COLORREF color = 0;
  bool hollow = false;
};

struct GdiPen : GdiObject {
  COLORREF color = 0;
};

struct GdiFont : GdiObject {};

struct GdiIcon : GdiObject {
  bool isIcon = true;
  DWORD hotX = 0;
  DWORD hotY = 0;
  std::shared_ptr<GdiBitmap> mask;   // monochrome: AND half above XOR half
  std::shared_ptr<GdiBitmap> color;  // null for a monochrome icon or cursor
};

HGDIOBJ AddGdiObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> FindGdiObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> FindGdiObjectAs(HGDIOBJ handle) {
  return std::dynamic_pointer_cast<T>(FindGdiObject(handle));
}
bool RemoveGdiObject(HGDIOBJ handle);

// Where drawing through a device context lands: its selected bitmap, else its
// window's pixel surface (client-area sized). Null for neither.
std::shared_ptr<GdiBitmap> DrawingTarget(HDC hdc);
// Makes the window's surface readable by every process (after painting).
void PublishWindowSurface(HWND hwnd);
// Forgets a destroyed window's surface.
void DropWindowSurface(HWND hwnd);
// A COLORREF as a BGRA pixel.
inline DWORD PixelOf(COLORREF color) {
  return 0xFF000000u | (static_cast<DWORD>(color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

}  // namespace Platform
