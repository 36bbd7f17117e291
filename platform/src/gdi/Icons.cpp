// Icons and cursors: the system's own (a drawn arrow cursor and a plain
// application icon), icon resources and .ico/.cur files. An icon resource
// (RT_GROUP_ICON or RT_ICON) holds a whole .ico file; its 32-bit and 24-bit
// images are read, the one nearest the asked size chosen.
#include "gdi/GdiObjects.h"

#include <platform/paths.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Platform {
namespace {

// The zero fill matters to callers: SystemIcon leaves its mask untouched, and a mask pixel of 0
// means that the picture covers that spot.
std::shared_ptr<GdiBitmap> MakeBitmap(LONG width, LONG height, WORD bits) {
  auto bitmap = std::make_shared<GdiBitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bits;
  bitmap->pixels.assign(static_cast<size_t>(width * height), 0);
  return bitmap;
}

// A monochrome 32 x 32 arrow: AND mask above the XOR picture.
std::shared_ptr<GdiIcon> SystemCursor() {
  auto cursor = std::make_shared<GdiIcon>();
  cursor->isIcon = false;
  // Rows 0 to 31 are the AND half and rows 32 to 63 the XOR half. The colour bitmap stays null,
  // which marks the cursor as monochrome, and the hot spot stays at 0, 0, the arrow's tip.
  cursor->mask = MakeBitmap(32, 64, 1);
  for (LONG y = 0; y < 32; ++y) {
    for (LONG x = 0; x < 32; ++x) {
      // The arrow widens by two pixels every three rows: row 9 reaches x = 6, and the last row,
      // 16, reaches x = 10.
      const bool inside = y < 17 && x <= y * 2 / 3;
      const bool edge = inside && (x == 0 || x == y * 2 / 3 || y == 16);
      // AND 0 with XOR white draws the white inside, and AND 0 with XOR 0 the black edge. Outside,
      // AND white with XOR 0 leaves the screen as it was.
      cursor->mask->pixels[static_cast<size_t>(y * 32 + x)] = inside ? 0 : 0x00FFFFFF;
      cursor->mask->pixels[static_cast<size_t>((y + 32) * 32 + x)] = inside && !edge ? 0x00FFFFFF : 0;
    }
  }
  return cursor;
}

std::shared_ptr<GdiIcon> SystemIcon(int size) {
  auto icon = std::make_shared<GdiIcon>();
  icon->hotX = icon->hotY = static_cast<DWORD>(size / 2);
  icon->mask = MakeBitmap(size, size, 1);
  icon->color = MakeBitmap(size, size, 32);
  for (LONG y = 0; y < size; ++y) {
    for (LONG x = 0; x < size; ++x) {
      // Besides the one-pixel border, the top fifth is filled like a title bar: at size 32 that is
      // rows 0 to 5.
      const bool frame = x == 0 || y == 0 || x == size - 1 || y == size - 1 || y < size / 5;
      icon->color->pixels[static_cast<size_t>(y * size + x)] = frame ? 0xFF0040A0u : 0xFFFFFFFFu;
    }
  }
  return icon;
}

// Puts the little-endian value together byte by byte, so the data may lie at any alignment. The
// last byte is widened before the shift to keep the top bit out of a signed int.
DWORD Read32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// One image of an .ico/.cur file (BMP form, 24 or 32 bits per pixel).
std::shared_ptr<GdiIcon> ParseIconFile(const BYTE* data, size_t size, int wanted) {
  // The file header is six bytes: a zero word, the type (1 for icons, 2 for cursors) and the
  // number of images.
  if (size < 6 || Read16(data) != 0 || (Read16(data + 2) != 1 && Read16(data + 2) != 2)) return nullptr;
  const bool cursor = Read16(data + 2) == 2;
  const WORD count = Read16(data + 4);
  int best = -1;
  int bestScore = 1 << 30;
  for (WORD i = 0; i < count; ++i) {
    // Directory entries are 16 bytes each after the header, so a file with two images needs at
    // least 38 bytes. A directory that is cut short rejects the whole file.
    if (6 + 16 * static_cast<size_t>(i + 1) > size) return nullptr;
    const BYTE* entry = data + 6 + 16 * i;
    // The width is a single byte, in which 0 stands for 256.
    const int width = entry[0] ? entry[0] : 256;
    const DWORD offset = Read32(entry + 12);
    if (offset + 40 > size || Read32(data + offset) != 40) continue;  // PNG images are not read
    const WORD bits = Read16(data + offset + 14);
    if (bits != 32 && bits != 24) continue;
    // Size outweighs depth, which adds at most 8. For a wanted size of 32, a 32-pixel image with
    // 24 bits scores 8, while a 48-pixel one with 32 bits scores 16 * 64 = 1024. On equal scores
    // the earlier image stays.
    const int score = std::abs(width - wanted) * 64 + (32 - bits);
    if (score < bestScore) best = i, bestScore = score;
  }
  if (best < 0) return nullptr;
  const BYTE* entry = data + 6 + 16 * best;
  const BYTE* header = data + Read32(entry + 12);
  const LONG width = static_cast<LONG>(Read32(header + 4));
  // The stored height counts the colour rows and the mask rows together, so 64 means an image 32
  // high.
  const LONG height = static_cast<LONG>(Read32(header + 8)) / 2;
  const WORD bits = Read16(header + 14);
  // Both kinds of row are padded to 4 bytes: at width 17 and 24 bits, 51 bytes of colour become
  // 52, and the mask row takes 4.
  const size_t colorStride = static_cast<size_t>((width * bits / 8 + 3) / 4 * 4);
  const size_t maskStride = static_cast<size_t>((width + 31) / 32 * 4);
  const BYTE* colors = header + 40;
  const BYTE* mask = colors + colorStride * static_cast<size_t>(height);
  // The mask is stored after the colours, so its end is what gets compared with the end of the
  // data.
  if (width <= 0 || height <= 0 || mask + maskStride * static_cast<size_t>(height) > data + size) return nullptr;
  auto icon = std::make_shared<GdiIcon>();
  icon->isIcon = !cursor;
  // In a cursor's directory entry these bytes hold the hot spot. In an icon's they hold planes and
  // bit count, so the centre is used instead.
  icon->hotX = cursor ? Read16(entry + 4) : static_cast<DWORD>(width / 2);
  icon->hotY = cursor ? Read16(entry + 6) : static_cast<DWORD>(height / 2);
  icon->color = MakeBitmap(width, height, 32);
  icon->mask = MakeBitmap(width, height, 1);
  for (LONG y = 0; y < height; ++y) {
    const LONG row = height - 1 - y;  // stored bottom-up
    for (LONG x = 0; x < width; ++x) {
      const BYTE* pixel = colors + colorStride * static_cast<size_t>(row) + static_cast<size_t>(x * bits / 8);
      // Images with 24 bits carry no alpha and are made fully opaque; only their mask cuts out the
      // shape.
      const DWORD alpha = bits == 32 ? pixel[3] : 0xFF;
      icon->color->pixels[static_cast<size_t>(y * width + x)] = pixel[0] | pixel[1] << 8 | pixel[2] << 16 | alpha << 24;
      // A set mask bit means transparent. The mask has the height of the image here, not double,
      // because there is a colour bitmap beside it.
      const bool transparent = mask[maskStride * static_cast<size_t>(row) + static_cast<size_t>(x / 8)] & (0x80 >> (x % 8));
      icon->mask->pixels[static_cast<size_t>(y * width + x)] = transparent ? 0x00FFFFFF : 0;
    }
  }
  return icon;
}

// The first type under which the name yields data decides. If that data cannot be parsed the
// result is null, and the remaining types are not tried.
std::shared_ptr<GdiIcon> IconFromResource(HINSTANCE instance, LPCSTR name, int wanted) {
  for (LPCSTR type : {RT_GROUP_ICON, RT_ICON, RT_GROUP_CURSOR, RT_CURSOR}) {
    HRSRC resource = FindResourceA(instance, name, type);
    if (!resource) continue;
    HGLOBAL loaded = LoadResource(instance, resource);
    const BYTE* data = static_cast<const BYTE*>(LockResource(loaded));
    if (data) return ParseIconFile(data, SizeofResource(instance, resource), wanted);
  }
  return nullptr;
}

HANDLE LoadIconOrCursor(HINSTANCE instance, LPCSTR name, bool cursor, int size, bool fromFile) {
  std::shared_ptr<GdiIcon> icon;
  if (fromFile) {
    std::ifstream in(NativePath(name ? name : ""), std::ios::binary);
    const std::vector<BYTE> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the data empty, which the parser rejects as shorter than
    // its header, so it ends in the same error as a file of the wrong form.
    icon = ParseIconFile(data.data(), data.size(), size);
  } else if (!instance && IS_INTRESOURCE(name)) {
    // A number without a module asks for one of the system's own pictures. Its value is not looked
    // at, so each such cursor is the arrow.
    if (cursor) {
      icon = SystemCursor();
    } else {
      icon = SystemIcon(size);
    }
  } else {
    icon = IconFromResource(instance, name, size);
  }
  if (!icon) {
    SetLastError(fromFile ? ERROR_FILE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // What the caller asked for overrides the type in the file, so an icon loaded as a cursor
  // reports itself as a cursor.
  if (cursor) icon->isIcon = false;
  return AddGdiObject(icon);
}

}  // namespace
}  // namespace Platform

using namespace Platform;

extern "C" {

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  return static_cast<HICON>(LoadIconOrCursor(hInstance, lpIconName, false, 32, false));
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  return static_cast<HCURSOR>(LoadIconOrCursor(hInstance, lpCursorName, true, 32, false));
}

HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type != IMAGE_ICON && type != IMAGE_CURSOR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Images are chosen by one size, the width if given and else the height. A loaded image is not
  // scaled, so its real size may differ from the request.
  int size = cx ? cx : cy;
  if (!size) size = (fuLoad & LR_DEFAULTSIZE) ? 32 : 32;
  return LoadIconOrCursor(hInst, name, type == IMAGE_CURSOR, size, (fuLoad & LR_LOADFROMFILE) != 0);
}

// The caller owns the bitmaps it gets.
BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
  auto icon = FindGdiObjectAs<GdiIcon>(hIcon);
  if (!icon || !piconinfo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  piconinfo->fIcon = icon->isIcon;
  piconinfo->xHotspot = icon->hotX;
  piconinfo->yHotspot = icon->hotY;
  // Both bitmaps are copies under new handles, so the caller can change or delete them without
  // touching the icon. The mask is used without a test, so an icon must not enter the table
  // without one.
  piconinfo->hbmMask = reinterpret_cast<HBITMAP>(AddGdiObject(std::make_shared<GdiBitmap>(*icon->mask)));
  piconinfo->hbmColor =
      icon->color ? reinterpret_cast<HBITMAP>(AddGdiObject(std::make_shared<GdiBitmap>(*icon->color))) : nullptr;
  return TRUE;
}

HICON WINAPI CreateIconIndirect(PICONINFO piconinfo) {
  if (!piconinfo) return nullptr;
  // The mask is required, while a missing colour bitmap makes a monochrome icon.
  auto mask = FindGdiObjectAs<GdiBitmap>(piconinfo->hbmMask);
  if (!mask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto icon = std::make_shared<GdiIcon>();
  icon->isIcon = piconinfo->fIcon != FALSE;
  icon->hotX = piconinfo->xHotspot;
  icon->hotY = piconinfo->yHotspot;
  // Copied, so the caller may delete its own bitmaps right after the call.
  icon->mask = std::make_shared<GdiBitmap>(*mask);
  if (auto color = FindGdiObjectAs<GdiBitmap>(piconinfo->hbmColor)) icon->color = std::make_shared<GdiBitmap>(*color);
  return reinterpret_cast<HICON>(AddGdiObject(icon));
}

// The type test comes first, so a handle to another kind of object is refused and not removed.
BOOL WINAPI DestroyIcon(HICON hIcon) { return FindGdiObjectAs<GdiIcon>(hIcon) && RemoveGdiObject(hIcon); }
BOOL WINAPI DestroyCursor(HCURSOR hCursor) { return DestroyIcon(hCursor); }

}  // extern "C"
