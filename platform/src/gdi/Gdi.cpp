// Device contexts, bitmaps, stock objects and device-independent bits.
#include "gdi/GdiObjects.h"

#include <platform/display.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace Platform {
namespace {

// Maps handle values to objects. The lock covers the map and the counter, not the fields of the
// objects. Values rise by 4 and are not given out again after a removal, so an old handle finds
// nothing instead of a newer object.
struct GdiTable {
  std::mutex lock;
  std::map<ULONG_PTR, std::shared_ptr<GdiObject>> objects;
  ULONG_PTR next = 0x0A000010;
};

// Not freed, so handles can still be looked up while other statics are destroyed at exit.
GdiTable& Table() {
  static GdiTable* table = new GdiTable;
  return *table;
}

}  // namespace

// The table shares ownership with the caller, who may go on filling the object through its own
// pointer.
HGDIOBJ AddGdiObject(std::shared_ptr<GdiObject> object) {
  GdiTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const ULONG_PTR value = table.next;
  table.next += 4;
  table.objects[value] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(value);
}

// The returned pointer keeps the object alive even if another thread removes the handle in the
// meantime. Null stands for an unknown handle.
std::shared_ptr<GdiObject> FindGdiObject(HGDIOBJ handle) {
  GdiTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  return found == table.objects.end() ? nullptr : found->second;
}

bool RemoveGdiObject(HGDIOBJ handle) {
  // Declared before the guard, so it is destroyed after the lock is released, and freeing a large
  // bitmap does not hold up other threads.
  std::shared_ptr<GdiObject> object;
  GdiTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  if (found == table.objects.end() || found->second->stock) return false;
  object = std::move(found->second);
  table.objects.erase(found);
  return true;
}

}  // namespace Platform

using namespace Platform;

extern "C" {

HGDIOBJ WINAPI GetStockObject(int i) {
  static HGDIOBJ stock[20] = {};
  static std::once_flag once;
  // All slots are filled on the first call, so later calls return the same handles, and threads
  // arriving together wait until the table is complete.
  std::call_once(once, [] {
    const COLORREF grays[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), 0};
    for (int k = 0; k < 20; ++k) {
      std::shared_ptr<GdiObject> object;
      if (k <= NULL_BRUSH) {
        auto brush = std::make_shared<GdiBrush>();
        brush->color = k < 5 ? grays[k] : 0;
        brush->hollow = k == NULL_BRUSH;
        object = brush;
      } else if (k <= NULL_PEN) {
        auto pen = std::make_shared<GdiPen>();
        pen->color = k == WHITE_PEN ? RGB(255, 255, 255) : 0;
        object = pen;
      } else {
        object = std::make_shared<GdiFont>();
      }
      // Must be set before the object enters the table, since RemoveGdiObject relies on it to
      // refuse shared objects.
      object->stock = true;
      stock[k] = AddGdiObject(object);
    }
  });
  // Slots 9 and 15 are filled by the loop as well, but are not handed out.
  if (i < 0 || i >= 20 || i == 9 || i == 15) return nullptr;
  return stock[i];
}

// Each call makes a new context. The window's surface is not touched until something asks
// DrawingTarget for it.
HDC WINAPI GetDC(HWND hWnd) {
  auto context = std::make_shared<GdiDeviceContext>();
  context->window = hWnd;
  return reinterpret_cast<HDC>(AddGdiObject(context));
}

int WINAPI ReleaseDC(HWND, HDC hDC) {
  auto context = FindGdiObjectAs<GdiDeviceContext>(hDC);
  // The file is written only if the context's drawing target was the window, so taking and
  // releasing a context just to query it costs no disk access.
  if (context && context->drawn && context->window) PublishWindowSurface(context->window);
  return RemoveGdiObject(hDC) ? 1 : 0;
}

// Has neither window nor bitmap, so drawing has no target until a bitmap is selected.
HDC WINAPI CreateCompatibleDC(HDC) { return reinterpret_cast<HDC>(AddGdiObject(std::make_shared<GdiDeviceContext>())); }

BOOL WINAPI DeleteDC(HDC hdc) {
  // The type is checked first, because RemoveGdiObject would take out a bitmap or brush just as
  // readily.
  if (!FindGdiObjectAs<GdiDeviceContext>(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return RemoveGdiObject(hdc);
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  auto context = FindGdiObjectAs<GdiDeviceContext>(hdc);
  if (!context || !FindGdiObject(h)) return nullptr;
  if (FindGdiObjectAs<GdiBitmap>(h)) {
    HGDIOBJ previous = context->bitmap;
    // The context keeps the handle and not the bitmap itself. Once the bitmap is deleted,
    // DrawingTarget finds nothing and returns null.
    context->bitmap = h;
    // On a first selection there is no previous bitmap, and null would read as failure, so the new
    // handle is returned.
    return previous ? previous : h;
  }
  // Other kinds of object are not recorded in the context; the stock brush is only a non-null
  // answer that signals success.
  return GetStockObject(BLACK_BRUSH);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  auto object = FindGdiObject(ho);
  // Contexts are left to ReleaseDC and DeleteDC.
  if (!object || std::dynamic_pointer_cast<GdiDeviceContext>(object)) return FALSE;
  // Deleting a stock object succeeds without effect; RemoveGdiObject would report it as a failure.
  if (object->stock) return TRUE;
  return RemoveGdiObject(ho);
}

int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
  auto bitmap = FindGdiObjectAs<GdiBitmap>(h);
  if (!bitmap) return 0;
  // A null buffer asks for the size needed.
  if (!pv) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP* out = static_cast<BITMAP*>(pv);
  out->bmType = 0;
  out->bmWidth = bitmap->width;
  out->bmHeight = bitmap->height;
  out->bmPlanes = 1;
  out->bmBitsPixel = bitmap->bitsPerPixel;
  // Monochrome rows are reported in whole 16-bit words: a width of 17 gives 32 / 16 * 2 = 4 bytes.
  // The pixels in memory take a DWORD each, whatever the depth.
  out->bmWidthBytes = bitmap->bitsPerPixel == 1 ? ((bitmap->width + 15) / 16) * 2 : bitmap->width * 4;
  out->bmBits = nullptr;
  return sizeof(BITMAP);
}

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT, UINT nBitCount, const void* lpBits) {
  if (nWidth <= 0 || nHeight <= 0 || (nBitCount != 1 && nBitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_shared<GdiBitmap>();
  bitmap->width = nWidth;
  bitmap->height = nHeight;
  bitmap->bitsPerPixel = static_cast<WORD>(nBitCount);
  bitmap->pixels.assign(static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight), 0);
  if (lpBits) {
    const BYTE* bytes = static_cast<const BYTE*>(lpBits);
    if (nBitCount == 32) {
      std::memcpy(bitmap->pixels.data(), bytes, bitmap->pixels.size() * 4);
    } else {
      const int stride = ((nWidth + 15) / 16) * 2;  // rows of words
      for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
          // The highest bit of a byte is the leftmost pixel: x = 10 lies in byte 1 under the mask
          // 0x20.
          const bool set = bytes[y * stride + x / 8] & (0x80 >> (x % 8));
          bitmap->pixels[static_cast<size_t>(y * nWidth + x)] = set ? 0x00FFFFFFu : 0u;
        }
      }
    }
  }
  return reinterpret_cast<HBITMAP>(AddGdiObject(bitmap));
}

// The result has 32 bits per pixel whatever context is passed.
HBITMAP WINAPI CreateCompatibleBitmap(HDC, int cx, int cy) { return CreateBitmap(cx, cy, 1, 32, nullptr); }

// Works in two steps, as callers expect: with no buffer it fills in the header so that memory can
// be allocated, and with a buffer it copies rows in the depth and direction the header asks for.
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT) {
  auto bitmap = FindGdiObjectAs<GdiBitmap>(hbm);
  if (!bitmap || !lpbmi || !FindGdiObjectAs<GdiDeviceContext>(hdc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& header = lpbmi->bmiHeader;
  if (!lpvBits) {
    header.biWidth = bitmap->width;
    header.biHeight = bitmap->height;
    header.biPlanes = 1;
    header.biBitCount = bitmap->bitsPerPixel;
    header.biCompression = BI_RGB;
    // DIB rows are padded to 4 bytes, unlike the 2 bytes of GetObjectA: a monochrome width of 33
    // takes 64 / 32 * 4 = 8 bytes.
    header.biSizeImage = static_cast<DWORD>(bitmap->height) *
                         static_cast<DWORD>(bitmap->bitsPerPixel == 1 ? ((bitmap->width + 31) / 32) * 4 : bitmap->width * 4);
    return static_cast<int>(bitmap->height);
  }
  if (header.biBitCount != 32 && header.biBitCount != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool topDown = header.biHeight < 0;
  // Clips the request to the bitmap: with height 10, start 8 and 5 lines asked, 2 rows are copied.
  // A start at or past the end gives zero or less and returns 0.
  const LONG rows = std::min<LONG>(static_cast<LONG>(cLines), bitmap->height - static_cast<LONG>(start));
  if (rows <= 0) return 0;
  BYTE* out = static_cast<BYTE*>(lpvBits);
  const LONG width = bitmap->width;
  const size_t stride = header.biBitCount == 32 ? static_cast<size_t>(width) * 4 : static_cast<size_t>((width + 31) / 32) * 4;
  for (LONG line = 0; line < rows; ++line) {
    // Line numbers count from the bottom in a bottom-up DIB.
    const LONG scan = static_cast<LONG>(start) + line;
    const LONG sourceRow = topDown ? scan : bitmap->height - 1 - scan;
    const DWORD* source = &bitmap->pixels[static_cast<size_t>(sourceRow * width)];
    BYTE* row = out + static_cast<size_t>(line) * stride;
    if (header.biBitCount == 32) {
      std::memcpy(row, source, static_cast<size_t>(width) * 4);
    } else {
      // The loop only sets bits, so old contents and the padding must be cleared first.
      std::memset(row, 0, stride);
      for (LONG x = 0; x < width; ++x) {
        // Any colour other than black becomes a 1. The top byte is left out of the test, or opaque
        // black would count as set.
        if (source[x] & 0x00FFFFFF) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      }
    }
  }
  return static_cast<int>(rows);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<GdiBrush>();
  brush->color = color;
  return reinterpret_cast<HBRUSH>(AddGdiObject(brush));
}

int WINAPI GetDeviceCaps(HDC, int index) {
  const DisplayDescription display = GetDisplayDescription();
  // The first adapter's desktop mode answers for every context, including memory ones; the fixed
  // mode serves when no adapter is listed.
  const DisplayMode mode = display.adapters.empty() ? DisplayMode{1024, 768, 60, 22} : display.adapters[0].desktopMode;
  switch (index) {
    case HORZRES: return static_cast<int>(mode.width);
    case VERTRES: return static_cast<int>(mode.height);
    case BITSPIXEL: return mode.format == 23 ? 16 : 32;
    case PLANES: return 1;
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case VREFRESH: return static_cast<int>(mode.refreshRate);
    default: return 0;
  }
}

}  // extern "C"
