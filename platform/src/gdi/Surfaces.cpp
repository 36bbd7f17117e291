// Pixel surfaces of windows. Painting lands in the window's surface; after
// each paint the surface is written to the machine root
// ("Windows\<handle>.pixels"), so any process can read what it shows.
#include "gdi/GdiObjects.h"

#include "process/ProcessTable.h"

#include <platform/painting.h>
#include <platform/desktop.h>
#include <platform/paths.h>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

namespace Platform {
namespace {

// Holds the surfaces of the windows this process draws in. The lock covers the map, while the
// shared pointers keep a surface alive for whoever still draws in it after it was replaced or
// dropped.
struct SurfaceTable {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<GdiBitmap>> surfaces;
};

SurfaceTable& Surfaces() {
  static SurfaceTable* table = new SurfaceTable;
  return *table;
}

// Writer and reader find each other only through this name, so both processes need the same
// machine root. The handle is written in decimal: 0x1000 gives "4096.pixels".
std::string PixelsFile(HWND hwnd) {
  return MachineRoot() + "/Windows/" + std::to_string(reinterpret_cast<ULONG_PTR>(hwnd)) + ".pixels";
}

// Opens each file, and readers reject anything else. If the layout changes this mark has to change
// too, or old files would be misread.
const char kMagic[4] = {'P', 'X', 'L', '1'};

// The painting process, so that a reader can tell a picture left by a
// process that ended.
struct Painter {
  // The struct is written as raw memory, so field order and sizes are part of the file format.
  uint32_t processId;
  // Tells the painter from a later process that was given the same id.
  uint64_t startTime;
};

Painter Self() {
  static const Painter self{static_cast<uint32_t>(getpid()), ReadProcStatus(static_cast<DWORD>(getpid())).startTime};
  return self;
}

}  // namespace

std::shared_ptr<GdiBitmap> DrawingTarget(HDC hdc) {
  auto context = FindGdiObjectAs<GdiDeviceContext>(hdc);
  if (!context) return nullptr;
  // A selected bitmap takes precedence over the window. If its handle has been deleted the result
  // is null, with no falling back to the window.
  if (context->bitmap) return FindGdiObjectAs<GdiBitmap>(context->bitmap);
  RECT client{};
  if (!context->window || !GetClientRect(context->window, &client)) return nullptr;
  // A client rectangle starts at 0, 0, so its right and bottom are the size.
  const LONG width = client.right, height = client.bottom;
  SurfaceTable& table = Surfaces();
  std::lock_guard<std::mutex> guard(table.lock);
  std::shared_ptr<GdiBitmap>& surface = table.surfaces[context->window];
  // A first use or a changed client size starts a new surface in opaque black, and the old picture
  // is not carried over.
  if (!surface || surface->width != width || surface->height != height) {
    surface = std::make_shared<GdiBitmap>();
    surface->width = width;
    surface->height = height;
    surface->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
  }
  // Set as soon as the surface is handed out, since the drawing itself happens in the caller.
  // ReleaseDC publishes on the strength of it.
  context->drawn = true;
  return surface;
}

void PublishWindowSurface(HWND hwnd) {
  std::shared_ptr<GdiBitmap> surface;
  {
    SurfaceTable& table = Surfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.surfaces.find(hwnd);
    if (found == table.surfaces.end()) return;
    // Takes its own reference so that the slow file writing runs without the lock.
    surface = found->second;
  }
  const std::string path = PixelsFile(hwnd);
  // The picture is written under a second name and then renamed over the old one, so a reader sees
  // either the last complete picture or the new one.
  const std::string temporary = path + ".new";
  {
    // The inner block closes the stream before the rename, so buffered bytes have reached the file
    // by then.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const int32_t size[2] = {surface->width, surface->height};
    const Painter painter = Self();
    out.write(kMagic, 4);
    out.write(reinterpret_cast<const char*>(&painter), sizeof painter);
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    out.write(reinterpret_cast<const char*>(surface->pixels.data()),
              static_cast<std::streamsize>(surface->pixels.size() * sizeof(DWORD)));
    // A failed write leaves the previous picture in place.
    if (!out) return;
  }
  (std::rename)(temporary.c_str(), path.c_str());  // replaces the last picture
}

void DropWindowSurface(HWND hwnd) {
  {
    SurfaceTable& table = Surfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    // Without a surface this process has published nothing for the window, so there is no file to
    // remove.
    if (!table.surfaces.erase(hwnd)) return;
  }
  std::remove(PixelsFile(hwnd).c_str());
}

bool ReadWindowPixels(HWND window, LONG& width, LONG& height, std::vector<DWORD>& pixels) {
  std::ifstream in(PixelsFile(window), std::ios::binary);
  char magic[4] = {};
  Painter painter{};
  int32_t size[2] = {};
  // Reads in the order PublishWindowSurface writes: mark, painter, size. A picture is refused if
  // its painter has ended, or if this process painted it and the window is gone. The size is
  // limited to 2^26 pixels, such as 8192 x 8192, before memory is set aside for it.
  if (!in.read(magic, 4) || std::string(magic, 4) != std::string(kMagic, 4) ||
      !in.read(reinterpret_cast<char*>(&painter), sizeof painter) ||
      !ProcessRunning(painter.processId, painter.startTime) ||
      (painter.processId == Self().processId && !IsWindow(window)) ||
      !in.read(reinterpret_cast<char*>(size), sizeof size) || size[0] < 0 || size[1] < 0 ||
      static_cast<long long>(size[0]) * size[1] > (1LL << 26)) {
    return false;
  }
  // Pixels go into a separate vector first, so the caller's values stay as they were if the file
  // proves too short.
  std::vector<DWORD> read(static_cast<size_t>(size[0]) * static_cast<size_t>(size[1]));
  if (!in.read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(read.size() * sizeof(DWORD)))) {
    return false;
  }
  width = size[0];
  height = size[1];
  pixels = std::move(read);
  return true;
}

}  // namespace Platform

using namespace Platform;

extern "C" {

int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  if (!lprc || !hbr) return 0;
  COLORREF color = 0;
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(hbr);
  // By Windows convention a small value is a system colour index plus one, so 6 means colour 5.
  // Real handles start far above 31, so the two cannot be confused.
  if (value <= 31) {
    color = GetSysColor(static_cast<int>(value) - 1);
  } else if (auto brush = FindGdiObjectAs<GdiBrush>(hbr)) {
    // A hollow brush paints nothing, which still counts as success.
    if (brush->hollow) return 1;
    color = brush->color;
  } else {
    return 0;
  }
  std::shared_ptr<GdiBitmap> target = DrawingTarget(hDC);
  if (!target) return 0;
  const DWORD pixel = PixelOf(color);
  // Clips to the surface, with right and bottom exclusive: on a width of 40, a rectangle from -5
  // to 50 fills columns 0 to 39. One that lies wholly outside fills nothing and still returns 1.
  const LONG left = std::max<LONG>(lprc->left, 0), right = std::min<LONG>(lprc->right, target->width);
  const LONG top = std::max<LONG>(lprc->top, 0), bottom = std::min<LONG>(lprc->bottom, target->height);
  for (LONG y = top; y < bottom; ++y) {
    for (LONG x = left; x < right; ++x) target->pixels[static_cast<size_t>(y * target->width + x)] = pixel;
  }
  return 1;
}

}  // extern "C"
