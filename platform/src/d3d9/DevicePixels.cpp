// Pixels of the software device: screens, swap chains and Present, Clear,
// StretchRect, ColorFill and the copies between surfaces.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Device.h"
#include "PixelCodec.h"

// The window functions belong to the windowing part of the platform; the
// device reads a window's place through them when they are linked in.
extern "C" BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) __attribute__((weak));
// A weak function that nothing defines has a null address, which WindowClientOnScreen tests before
// calling either of the two.
extern "C" BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) __attribute__((weak));

namespace d3d9sw {

// ---- Screens ---------------------------------------------------------------------

namespace {

// Guards the map of screens and the device count. It does not cover the pixels of a Screen that
// ScreenOf has handed out.
std::mutex g_screensMutex;

// The map is created on first use and never freed, so it is still there while other static objects
// are destroyed at exit. Callers hold g_screensMutex.
std::map<UINT, Screen>& Screens() {
  static std::map<UINT, Screen>* screens = new std::map<UINT, Screen>;
  return *screens;
}

D3DDISPLAYMODE DesktopModeOf(UINT adapter) {
  Platform::DisplayDescription description = Platform::GetDisplayDescription();
  // An adapter that is not in the description gets a mode of 0 by 0, and so a screen without
  // pixels.
  if (adapter >= description.adapters.size()) return {0, 0, 0, D3DFMT_UNKNOWN};
  const Platform::DisplayMode& m = description.adapters[adapter].desktopMode;
  return {m.width, m.height, m.refreshRate, static_cast<D3DFORMAT>(m.format)};
}

// Stores one DWORD per pixel without padding between rows, so pixel (x, y) is at y * Width + x.
// The old picture is replaced by opaque black.
void Resize(Screen& screen, const D3DDISPLAYMODE& mode) {
  screen.mode = mode;
  screen.pixels.assign(static_cast<size_t>(mode.Width) * mode.Height, 0xFF000000u);
}

}  // namespace

// Creates a screen at its first use, in the adapter's desktop mode. The reference outlives the
// lock: adding other screens to a std::map does not move this one, so it holds until
// ResetScreensIfIdle clears the map.
Screen& ScreenOf(UINT adapter) {
  std::lock_guard<std::mutex> lock(g_screensMutex);
  auto found = Screens().find(adapter);
  if (found == Screens().end()) {
    found = Screens().emplace(adapter, Screen()).first;
    Resize(found->second, DesktopModeOf(adapter));
  }
  return found->second;
}

// Must not be called with g_screensMutex held, because ScreenOf locks it and a std::mutex cannot
// be locked twice by one thread.
void SetScreenMode(UINT adapter, const D3DDISPLAYMODE& mode) {
  Screen& screen = ScreenOf(adapter);
  if (screen.mode.Width != mode.Width || screen.mode.Height != mode.Height || screen.mode.Format != mode.Format) {
    Resize(screen, mode);
  } else {
    // Only the refresh rate can differ here, so the picture is kept.
    screen.mode = mode;
  }
}

void RestoreDesktopMode(UINT adapter) { SetScreenMode(adapter, DesktopModeOf(adapter)); }

namespace {
// Changed and read under g_screensMutex. While it is not 0, ResetScreensIfIdle leaves the screens
// alone.
int g_devices = 0;
}

void CountDevice(int delta) {
  std::lock_guard<std::mutex> lock(g_screensMutex);
  g_devices += delta;
}

void ResetScreensIfIdle() {
  std::lock_guard<std::mutex> lock(g_screensMutex);
  // Clearing makes every reference from ScreenOf invalid, so it waits until no device is counted.
  // The next ScreenOf then starts again from the desktop mode.
  if (g_devices == 0) Screens().clear();
}

// Gives the client area in desktop coordinates: a 640 by 480 client area whose corner is at (100,
// 50) gives 100, 50, 740, 530. On failure rect is left unchanged, and PresentSwapChain falls back
// to the size of the back buffer.
bool WindowClientOnScreen(HWND window, RECT* rect) {
  if (!window || !GetClientRect || !ClientToScreen) return false;
  RECT client;
  if (!GetClientRect(window, &client)) return false;
  POINT origin{0, 0};
  if (!ClientToScreen(window, &origin)) return false;
  *rect = {origin.x, origin.y, origin.x + client.right - client.left, origin.y + client.bottom - client.top};
  return true;
}

// ---- Copies ----------------------------------------------------------------------

namespace {

// Right and bottom are exclusive, so they may equal the width and height. Empty and reversed
// rectangles are refused, which lets Stretch divide by a rectangle's size.
bool ValidRect(const RECT& r, const D3DSURFACE_DESC& desc) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         r.right <= static_cast<LONG>(desc.Width) && r.bottom <= static_cast<LONG>(desc.Height);
}

RECT WholeRect(const D3DSURFACE_DESC& desc) {
  return {0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
}

// Reads a pixel of any colour format as floats.
void ReadPixel(Surface* surface, UINT x, UINT y, float rgba[4]) {
  PixelCodec::DecodeTexel(surface->desc().Format, surface->bits(), static_cast<INT>(surface->pitch()), x, y, rgba);
}

void WritePixel(Surface* surface, UINT x, UINT y, const float rgba[4]) {
  const D3DFORMAT format = surface->desc().Format;
  // The address is worked out from the bits per pixel, which has no meaning for a single pixel of
  // a block format; StretchRect refuses those as a destination.
  PixelCodec::EncodePixel(format, rgba, surface->Row(y) + static_cast<size_t>(x) * PixelBits(format) / 8);
}

// Writes `count` copies of a pixel of `bytes` bytes from row onwards.
void FillRow(BYTE* row, LONG count, UINT bytes, const BYTE* pixel) {
  // Clear can pass rectangles that clipping has emptied or reversed. A negative count turned into
  // size_t would become a huge length.
  if (count <= 0) return;
  switch (bytes) {
    case 1:
      std::memset(row, pixel[0], static_cast<size_t>(count));
      return;
    case 2: {
      WORD v;
      // Copied with memcpy because the encoded pixel is a byte array with no promised alignment
      // for a WORD.
      std::memcpy(&v, pixel, 2);
      WORD* out = reinterpret_cast<WORD*>(row);
      LONG i = 0;
#if defined(__SSE2__)
      const __m128i wide = _mm_set1_epi16(static_cast<short>(v));
      // The stores are the unaligned kind since a row may start at any pixel. For 19 pixels this
      // loop writes 16 and the plain loop below the last 3; without SSE2 the plain loop writes
      // them all.
      for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), wide);
#endif
      for (; i < count; ++i) out[i] = v;
      return;
    }
    case 4: {
      DWORD v;
      std::memcpy(&v, pixel, 4);
      DWORD* out = reinterpret_cast<DWORD*>(row);
      LONG i = 0;
#if defined(__SSE2__)
      const __m128i wide = _mm_set1_epi32(static_cast<int>(v));
      // Four pixels per store, with up to three left for the loop below.
      for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), wide);
#endif
      for (; i < count; ++i) out[i] = v;
      return;
    }
    default:
      // The first pixel, then doubling copies of what is already written.
      std::memcpy(row, pixel, bytes);
      // For 10 pixels, done goes 1, 2, 4, 8, 10, the last step copying only 2. Since n is at most
      // done, source and destination do not overlap, as memcpy requires.
      for (size_t done = 1, total = static_cast<size_t>(count); done < total;) {
        size_t n = std::min(done, total - done);
        std::memcpy(row + done * bytes, row, n * bytes);
        done += n;
      }
      return;
  }
}

// to[i] = from[i] with an opaque alpha byte.
void CopyOpaque(const DWORD* from, DWORD* to, LONG count) {
  LONG i = 0;
#if defined(__SSE2__)
  // The top byte of an X8R8G8B8 pixel has no defined value, and the alpha of a back buffer must
  // not reach the screen, so it is set to 0xFF whatever it was.
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(v, alpha));
  }
#endif
  for (; i < count; ++i) to[i] = from[i] | 0xFF000000u;
}

// Scales src's rectangle onto dst's rectangle, converting formats.
void Stretch(Surface* src, const RECT& s, Surface* dst, const RECT& d, bool linear) {
  // The scale is in source pixels per destination pixel: 4 pixels stretched onto 8 give 0.5. The
  // caller has passed both rectangles through ValidRect, so neither divisor is 0.
  const float sx = static_cast<float>(s.right - s.left) / static_cast<float>(d.right - d.left);
  const float sy = static_cast<float>(s.bottom - s.top) / static_cast<float>(d.bottom - d.top);
  // With equal formats the nearest pixel can be copied as bytes, without a trip through floats.
  // Block formats are left out because their pixels have no bytes of their own.
  const bool sameFormat = src->desc().Format == dst->desc().Format && !IsBlockFormat(src->desc().Format);
  const UINT bytes = PixelBits(dst->desc().Format) / 8;
  for (LONG y = d.top; y < d.bottom; ++y) {
    // Samples at the centre of the destination pixel: with s.top 0 and a scale of 0.5, row 3 reads
    // at 3.5 * 0.5 = 1.75.
    const float fy = s.top + (static_cast<float>(y - d.top) + 0.5f) * sy;
    for (LONG x = d.left; x < d.right; ++x) {
      const float fx = s.left + (static_cast<float>(x - d.left) + 0.5f) * sx;
      float out[4];
      if (!linear) {
        // The cast rounds down because the coordinates are not negative. The minimum keeps float
        // rounding from reaching s.right, which lies outside the rectangle.
        LONG px = std::min<LONG>(static_cast<LONG>(fx), s.right - 1);
        LONG py = std::min<LONG>(static_cast<LONG>(fy), s.bottom - 1);
        if (sameFormat) {
          std::memcpy(dst->Row(y) + static_cast<size_t>(x) * bytes, src->Row(py) + static_cast<size_t>(px) * bytes,
                      bytes);
          continue;
        }
        ReadPixel(src, px, py, out);
      } else {
        // Bilinear between the four nearest texel centres inside the rectangle.
        float cx = std::clamp(fx - 0.5f, static_cast<float>(s.left), static_cast<float>(s.right - 1));
        // Texel centres lie at half coordinates, hence the 0.5. With fy at 1.75, cy is 1.25, so
        // rows 1 and 2 are mixed with ay = 0.25. The clamp keeps pixels outside the source
        // rectangle from bleeding in at its edges.
        float cy = std::clamp(fy - 0.5f, static_cast<float>(s.top), static_cast<float>(s.bottom - 1));
        LONG x0 = static_cast<LONG>(cx), y0 = static_cast<LONG>(cy);
        // At the last column or row both neighbours are the same texel, so the blend returns that
        // texel.
        LONG x1 = std::min<LONG>(x0 + 1, s.right - 1), y1 = std::min<LONG>(y0 + 1, s.bottom - 1);
        float ax = cx - x0, ay = cy - y0;
        float c00[4], c10[4], c01[4], c11[4];
        ReadPixel(src, x0, y0, c00);
        ReadPixel(src, x1, y0, c10);
        ReadPixel(src, x0, y1, c01);
        ReadPixel(src, x1, y1, c11);
        // Blends along x in the upper and the lower row, then between the two results along y.
        // Alpha is treated like the colours.
        for (int i = 0; i < 4; ++i) {
          float top = c00[i] + (c10[i] - c00[i]) * ax;
          float bottom = c01[i] + (c11[i] - c01[i]) * ax;
          out[i] = top + (bottom - top) * ay;
        }
      }
      WritePixel(dst, x, y, out);
    }
  }
}

}  // namespace

// Copies bytes without any checks or conversion: the caller makes sure that both surfaces have the
// same format and that both areas lie inside them.
void CopyRect(Surface* src, const RECT& r, Surface* dst, POINT p) {
  const D3DFORMAT format = src->desc().Format;
  if (IsBlockFormat(format)) {
    // The pitch of a row one pixel wide is the size of one block, as a row holds whole blocks.
    const UINT blockBytes = RowPitch(format, 1);
    // Rounds up to whole blocks of 4 pixels: a width of 10 takes (10 + 3) / 4 = 3 blocks.
    const UINT rowBytes = static_cast<UINT>((r.right - r.left + 3) / 4) * blockBytes;
    // Here y counts rows of blocks, which is also what Row takes for these formats. Pixels 4 to 10
    // are block rows 1 and 2. The left, top and target coordinates must be multiples of 4, or the
    // divisions would shift the copy.
    for (LONG y = r.top / 4; y < (r.bottom + 3) / 4; ++y) {
      std::memcpy(dst->Row(p.y / 4 + y - r.top / 4) + (p.x / 4) * blockBytes, src->Row(y) + (r.left / 4) * blockBytes,
                  rowBytes);
    }
    return;
  }
  const UINT bits = PixelBits(format);
  const size_t rowBytes = static_cast<size_t>(r.right - r.left) * bits / 8;
  for (LONG y = r.top; y < r.bottom; ++y) {
    // Rows are copied one at a time because the two surfaces may have different pitches.
    std::memcpy(dst->Row(p.y + y - r.top) + static_cast<size_t>(p.x) * bits / 8,
                src->Row(y) + static_cast<size_t>(r.left) * bits / 8, rowBytes);
  }
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                              IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) {
  // The casts are not checked at run time, so the pointers must be null or surfaces made by this
  // library.
  Surface* src = static_cast<Surface*>(pSourceSurface);
  Surface* dst = static_cast<Surface*>(pDestinationSurface);
  if (!src || !dst || src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->desc().Format != dst->desc().Format || IsDepthStencilFormat(src->desc().Format)) {
    return D3DERR_INVALIDCALL;
  }
  RECT r = pSourceRect ? *pSourceRect : WholeRect(src->desc());
  POINT p = pDestPoint ? *pDestPoint : POINT{0, 0};
  RECT target{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
  // The target has the size of the source rectangle, so both tests together keep CopyRect inside
  // the two surfaces.
  if (!ValidRect(r, src->desc()) || !ValidRect(target, dst->desc())) return D3DERR_INVALIDCALL;
  // Or-ing the four coordinates leaves one of the low two bits set if any of them is not a
  // multiple of 4. The width and height are not tested, as CopyRect rounds them up to whole
  // blocks.
  if (IsBlockFormat(src->desc().Format) && ((r.left | r.top | p.x | p.y) & 3)) return D3DERR_INVALIDCALL;
  CopyRect(src, r, dst, p);
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) {
  auto* src = dynamic_cast<Texture*>(pSourceTexture);
  auto* dst = dynamic_cast<Texture*>(pDestinationTexture);
  auto* srcCube = dynamic_cast<CubeTexture*>(pSourceTexture);
  auto* dstCube = dynamic_cast<CubeTexture*>(pDestinationTexture);
  // The pairs are collected first, then all are checked, and only then copied, so a mismatch in a
  // late level fails before the destination has changed.
  std::vector<std::pair<Surface*, Surface*>> pairs;
  if (src && dst) {
    if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    // Levels are matched by size: the source may have more levels at the top.
    UINT skip = 0;
    while (skip < src->LevelCount() && src->Level(skip)->desc().Width > dst->Level(0)->desc().Width) ++skip;
    // A source 256 wide with 9 levels and a destination 64 wide with 7 give skip = 2, and 2 + 7 =
    // 9 levels are enough. A destination that generates its own mipmaps may have more levels than
    // the source can fill.
    if (skip + dst->LevelCount() > src->LevelCount() && !(dst->usage() & D3DUSAGE_AUTOGENMIPMAP)) {
      return D3DERR_INVALIDCALL;
    }
    for (UINT level = 0; level < dst->LevelCount() && skip + level < src->LevelCount(); ++level) {
      pairs.emplace_back(src->Level(skip + level), dst->Level(level));
    }
  } else if (srcCube && dstCube) {
    if (srcCube->pool() != D3DPOOL_SYSTEMMEM || dstCube->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    for (UINT face = 0; face < 6; ++face) {
      // Face has to return null past the last level, as that ends the loop. No levels are skipped
      // for cubes, so the top levels must have the same size.
      for (UINT level = 0; dstCube->Face(face, level) && srcCube->Face(face, level); ++level) {
        pairs.emplace_back(srcCube->Face(face, level), dstCube->Face(face, level));
      }
    }
  } else {
    return D3DERR_INVALIDCALL;
  }
  for (auto& pair : pairs) {
    const D3DSURFACE_DESC& s = pair.first->desc();
    const D3DSURFACE_DESC& d = pair.second->desc();
    if (s.Format != d.Format || s.Width != d.Width || s.Height != d.Height) return D3DERR_INVALIDCALL;
  }
  for (auto& pair : pairs) CopyRect(pair.first, WholeRect(pair.first->desc()), pair.second, POINT{0, 0});
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
  Surface* src = static_cast<Surface*>(pRenderTarget);
  Surface* dst = static_cast<Surface*>(pDestSurface);
  if (!src || !dst || src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& s = src->desc();
  const D3DSURFACE_DESC& d = dst->desc();
  // There is no conversion or scaling on this path: CopyRect needs the same format, and the whole
  // surface is copied.
  if (!(s.Usage & D3DUSAGE_RENDERTARGET) || s.Format != d.Format || s.Width != d.Width || s.Height != d.Height) {
    return D3DERR_INVALIDCALL;
  }
  // Tested after the arguments, so a wrong call reports D3DERR_INVALIDCALL even while the device
  // is lost.
  if (FAILED(LossResult())) return D3DERR_DEVICELOST;
  CopyRect(src, WholeRect(s), dst, POINT{0, 0});
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                            IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) {
  Surface* src = static_cast<Surface*>(pSourceSurface);
  Surface* dst = static_cast<Surface*>(pDestSurface);
  // Two areas of one surface could overlap, which the memcpy in CopyRect does not allow.
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (Filter != D3DTEXF_NONE && Filter != D3DTEXF_POINT && Filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& s = src->desc();
  const D3DSURFACE_DESC& d = dst->desc();
  // The destination is a render target or a plain surface; textures that are
  // not render targets cannot receive.
  bool dstTexture = false;
  {
    IDirect3DBaseTexture9* container = nullptr;
    if (SUCCEEDED(dst->GetContainer(IID_IDirect3DBaseTexture9, reinterpret_cast<void**>(&container)))) {
      dstTexture = true;
      // GetContainer returns a counted reference. Only whether a texture contains the surface
      // matters here, so it is given back at once.
      container->Release();
    }
  }
  if (dstTexture && !(d.Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  RECT sr = pSourceRect ? *pSourceRect : WholeRect(s);
  RECT dr = pDestRect ? *pDestRect : WholeRect(d);
  if (!ValidRect(sr, s) || !ValidRect(dr, d)) return D3DERR_INVALIDCALL;
  if (IsDepthStencilFormat(s.Format) || IsDepthStencilFormat(d.Format)) {
    // Depth buffers: whole surfaces of one format and size, no scaling.
    if (s.Format != d.Format || s.Width != d.Width || s.Height != d.Height || pSourceRect || pDestRect) {
      return D3DERR_INVALIDCALL;
    }
    CopyRect(src, sr, dst, POINT{0, 0});
    return D3D_OK;
  }
  // Only the destination's format is restricted: the source is decoded by ReadPixel, but
  // WritePixel has to encode single pixels.
  if (IsBlockFormat(d.Format) || !PixelCodec::IsPlainColorFormat(d.Format)) return D3DERR_INVALIDCALL;
  if (s.Format == d.Format && sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top) {
    // One to one: every filter reads exactly the source pixel.
    CopyRect(src, sr, dst, POINT{dr.left, dr.top});
    return D3D_OK;
  }
  // D3DTEXF_NONE is treated like D3DTEXF_POINT: both take the nearest pixel.
  Stretch(src, sr, dst, dr, Filter == D3DTEXF_LINEAR);
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) {
  Surface* surface = static_cast<Surface*>(pSurface);
  if (!surface || surface->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& desc = surface->desc();
  if (!PixelCodec::IsPlainColorFormat(desc.Format)) return D3DERR_INVALIDCALL;
  RECT r = pRect ? *pRect : WholeRect(desc);
  // A rectangle that reaches outside the surface is an error here, whereas Clear cuts it to size.
  if (!ValidRect(r, desc)) return D3DERR_INVALIDCALL;
  float rgba[4];
  PixelCodec::UnpackArgb(color, rgba);
  // Room for the widest pixel, four 32-bit floats. The colour is encoded once and the same bytes
  // are repeated over all rows.
  BYTE encoded[16];
  PixelCodec::EncodePixel(desc.Format, rgba, encoded);
  const UINT bytes = PixelBits(desc.Format) / 8;
  for (LONG y = r.top; y < r.bottom; ++y) {
    FillRow(surface->Row(y) + static_cast<size_t>(r.left) * bytes, r.right - r.left, bytes, encoded);
  }
  return D3D_OK;
}

// ---- Clear ---------------------------------------------------------------------

HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
  // With a Count of 0 the rectangles are ignored, even if pRects is set, and the whole area is
  // cleared.
  if ((Count && !pRects) || !Flags || (Flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
    return D3DERR_INVALIDCALL;
  }
  DepthLayout depth;
  // These tests come before any colour is written, so a call that fails over its depth buffer
  // leaves the render targets as they were. The layout is filled in only for these flags, and read
  // again only under them.
  if (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    if (!depthStencil_ || !DepthLayoutOf(depthStencil_->desc().Format, &depth)) return D3DERR_INVALIDCALL;
    if ((Flags & D3DCLEAR_STENCIL) && depth.stencilBits == 0) return D3DERR_INVALIDCALL;
    if ((Flags & D3DCLEAR_ZBUFFER) && (Z < 0.0f || Z > 1.0f)) return D3DERR_INVALIDCALL;
  }
  // The cleared area: the viewport, the scissor rectangle when enabled, and the rectangles.
  RECT area{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
            static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
  // A scissor rectangle outside the viewport leaves the area reversed. That needs no test here,
  // since the row loops and FillRow do nothing for such a rectangle.
  if (renderStates_[D3DRS_SCISSORTESTENABLE]) {
    area.left = std::max(area.left, scissorRect_.left);
    area.top = std::max(area.top, scissorRect_.top);
    area.right = std::min(area.right, scissorRect_.right);
    area.bottom = std::min(area.bottom, scissorRect_.bottom);
  }
  std::vector<RECT> rects;
  if (Count == 0) {
    rects.push_back(area);
  } else {
    for (DWORD i = 0; i < Count; ++i) {
      // Each rectangle is cut to the area: x from 50 to 300 inside an area from 100 to 200 becomes
      // 100 to 200. One that misses the area ends up with left at or past right, or top at or past
      // bottom.
      rects.push_back({std::max(area.left, pRects[i].x1), std::max(area.top, pRects[i].y1),
                       std::min(area.right, pRects[i].x2), std::min(area.bottom, pRects[i].y2)});
    }
  }
  // Applied per surface because targets may differ in size and be smaller than the viewport. Left
  // and top already start at or past the viewport's corner, so only the far edges are limited.
  auto clip = [](RECT r, const D3DSURFACE_DESC& desc) {
    r.right = std::min<LONG>(r.right, desc.Width);
    r.bottom = std::min<LONG>(r.bottom, desc.Height);
    return r;
  };
  if (Flags & D3DCLEAR_TARGET) {
    float rgba[4];
    PixelCodec::UnpackArgb(Color, rgba);
    for (Surface* target : renderTargets_) {
      if (!target) continue;
      const D3DFORMAT format = target->desc().Format;
      const UINT bytes = PixelBits(format) / 8;
      BYTE encoded[16];
      // Encoded anew for each target, as the same colour has different bytes in different formats.
      PixelCodec::EncodePixel(format, rgba, encoded);
      for (RECT r : rects) {
        r = clip(r, target->desc());
        for (LONG y = r.top; y < r.bottom; ++y) {
          FillRow(target->Row(y) + static_cast<size_t>(r.left) * bytes, r.right - r.left, bytes, encoded);
        }
      }
    }
  }
  if (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    const UINT64 depthMax = depth.depthBits >= 32 ? 0xFFFFFFFFull : (1ull << depth.depthBits) - 1;
    const UINT64 depthMask = depthMax << depth.depthShift;
    const UINT64 stencilMask = (1ull << depth.stencilBits) - 1;
    // With 24 depth bits the maximum is 16777215. A Z of 0.5 gives 8388607.5, which rounds to
    // 8388608, or 0x80000000 after a shift of 8. A double is used because a float cannot hold a
    // maximum of 32 bits exactly.
    const UINT64 depthValue = static_cast<UINT64>(std::llround(static_cast<double>(Z) * depthMax)) << depth.depthShift;
    // The stencil value sits in the lowest bits of the pixel and is cut to its width: with 8 bits,
    // 0x1FF is stored as 0xFF.
    const UINT64 stencilValue = Stencil & stencilMask;
    // keep holds the bits to preserve and value the new ones. Each flag takes its bits out of keep
    // and adds them to value, so clearing both needs only one pass.
    UINT64 keep = ~0ull;
    UINT64 value = 0;
    if (Flags & D3DCLEAR_ZBUFFER) {
      keep &= ~depthMask;
      value |= depthValue;
    }
    if (Flags & D3DCLEAR_STENCIL) {
      keep &= ~stencilMask;
      value |= stencilValue;
    }
    // Only the bits being cleared change; a whole pixel is a plain fill.
    const UINT64 pixelMask = depth.bytes == 2 ? 0xFFFFull : 0xFFFFFFFFull;
    // With 24 depth bits above 8 stencil bits, clearing only the depth leaves 0xFF in keep, so
    // each pixel has to be read and merged. Clearing both leaves nothing to keep, and FillRow can
    // overwrite the rows.
    const bool whole = (keep & pixelMask) == 0;
    BYTE encoded[4];
    std::memcpy(encoded, &value, depth.bytes);   // little-endian: the low bytes
    for (RECT r : rects) {
      r = clip(r, depthStencil_->desc());
      if (r.left >= r.right) continue;
      for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* row = depthStencil_->Row(y) + static_cast<size_t>(r.left) * depth.bytes;
        const LONG n = r.right - r.left;
        if (whole) {
          FillRow(row, n, depth.bytes, encoded);
        } else if (depth.bytes == 2) {
          WORD* p = reinterpret_cast<WORD*>(row);
          for (LONG x = 0; x < n; ++x) p[x] = static_cast<WORD>((p[x] & keep) | value);
        } else {
          DWORD* p = reinterpret_cast<DWORD*>(row);
          for (LONG x = 0; x < n; ++x) p[x] = static_cast<DWORD>((p[x] & keep) | value);
        }
      }
    }
  }
  return D3D_OK;
}

// ---- Swap chains and Present ---------------------------------------------------

SwapChain::SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params, UINT adapter, bool implicit)
    : DeviceChild(device, D3DPOOL_DEFAULT, !implicit, !implicit), params_(params), adapter_(adapter) {
  if (implicit) SetOwner(device);
  // The render target usage and default pool are what GetRenderTargetData asks of its source, so
  // back buffers can be read back through it.
  D3DSURFACE_DESC desc{params.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                       params.MultiSampleType,  params.MultiSampleQuality, params.BackBufferWidth,
                       params.BackBufferHeight};
  const bool lockable = (params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // The buffers of an implicit chain are owned by the device, those of an additional chain by the
  // chain itself. Both sides are cast to Lifetime because the conditional needs a common type.
  Lifetime* owner = implicit ? static_cast<Lifetime*>(device) : static_cast<Lifetime*>(this);
  // PresentSwapChain reads back buffer 0 without testing for it, so the count in params has to be
  // at least 1.
  for (UINT i = 0; i < params.BackBufferCount; ++i) {
    backBuffers_.push_back(new Surface(device, desc, lockable, static_cast<IDirect3DSwapChain9*>(this), owner));
  }
}

SwapChain::~SwapChain() {
  // The buffers are deleted outright, whatever references are held on them. BackBuffersReferenced
  // tells whether anyone outside still holds one.
  for (Surface* buffer : backBuffers_) delete buffer;
}

bool SwapChain::BackBuffersReferenced() const {
  for (Surface* buffer : backBuffers_) {
    if (buffer->ExternalRefs() > 0) return true;
  }
  return false;
}

HRESULT SwapChain::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DSwapChain9*>(this)},
                    {&IID_IDirect3DSwapChain9, static_cast<IDirect3DSwapChain9*>(this)}});
}

HRESULT SwapChain::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                           const struct _RGNDATA*, DWORD) {
  // The dirty region and the flags have no effect on the present.
  return device()->PresentSwapChain(this, pSourceRect, pDestRect, hDestWindowOverride);
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* pDestSurface) {
  Surface* dst = static_cast<Surface*>(pDestSurface);
  const Screen& screen = ScreenOf(adapter_);
  // The front buffer is the adapter's whole screen, not just the window, so the surface must match
  // the display mode and not the back buffer.
  if (!dst || dst->desc().Format != D3DFMT_A8R8G8B8 || dst->pool() == D3DPOOL_DEFAULT ||
      dst->desc().Width != screen.mode.Width || dst->desc().Height != screen.mode.Height) {
    return D3DERR_INVALIDCALL;
  }
  if (FAILED(device()->LossResult())) return D3DERR_DEVICELOST;
  for (UINT y = 0; y < screen.mode.Height; ++y) {
    DWORD* row = reinterpret_cast<DWORD*>(dst->Row(y));
    // Screen rows are packed at the mode's width, while the surface has its own pitch, so each
    // row's start is found separately.
    const DWORD* from = &screen.pixels[static_cast<size_t>(y) * screen.mode.Width];
    for (UINT x = 0; x < screen.mode.Width; ++x) row[x] = from[x] | 0xFF000000u;
  }
  return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) {
  if (!ppBackBuffer) return D3DERR_INVALIDCALL;
  *ppBackBuffer = nullptr;
  if (Type != D3DBACKBUFFER_TYPE_MONO || iBackBuffer >= backBuffers_.size()) return D3DERR_INVALIDCALL;
  // The reference added here belongs to the caller, who has to release it. On the failures above,
  // the caller's pointer has already been set to null.
  backBuffers_[iBackBuffer]->AddRef();
  *ppBackBuffer = backBuffers_[iBackBuffer];
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) {
  if (!pRasterStatus) return D3DERR_INVALIDCALL;
  // No scan of the screen is simulated. Reporting a vertical blank every time lets a loop that
  // waits for one end at once.
  pRasterStatus->InVBlank = TRUE;
  pRasterStatus->ScanLine = 0;
  return D3D_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode) {
  if (!pMode) return D3DERR_INVALIDCALL;
  *pMode = ScreenOf(adapter_).mode;
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) {
  if (!pPresentationParameters) return D3DERR_INVALIDCALL;
  *pPresentationParameters = params_;
  return D3D_OK;
}

HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                        const struct _RGNDATA*) {
  // Every head of an adapter-group device is presented.
  HRESULT result = D3D_OK;
  for (SwapChain* chain : swapChains_) {
    // The override window replaces only the first chain's window; the other heads keep their own.
    // The first failure ends the loop, so the chains after it are not presented.
    HRESULT hr = PresentSwapChain(chain, pSourceRect, pDestRect, chain == swapChains_[0] ? hDestWindowOverride
                                                                                          : nullptr);
    if (FAILED(hr)) return hr;
    result = hr;
  }
  return result;
}

HRESULT Device::PresentSwapChain(SwapChain* chain, const RECT* sourceRect, const RECT* destRect, HWND destWindow) {
  // The order matters: the fault file is polled before the tests that follow, and a lost device
  // returns before TakeFault is asked for a fault.
  testing::PollFaultFile();
  if (FAILED(LossResult())) return D3DERR_DEVICELOST;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::Present);
  if (FAILED(fault)) return fault;
  const D3DPRESENT_PARAMETERS& params = chain->params();
  // Partial presents are accepted only with the copy swap effect; the others take the whole back
  // buffer.
  if ((sourceRect || destRect) && params.SwapEffect != D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  // The picture is taken from back buffer 0, and presenting does not rotate the buffers.
  Surface* back = chain->BackBuffer(0);
  RECT source = sourceRect ? *sourceRect : WholeRect(back->desc());
  if (!ValidRect(source, back->desc())) return D3DERR_INVALIDCALL;
  Screen& screen = ScreenOf(chain->adapter());
  // Where the picture lands on the screen.
  RECT target{0, 0, static_cast<LONG>(screen.mode.Width), static_cast<LONG>(screen.mode.Height)};
  if (params.Windowed) {
    // The override comes first, then the window from the present parameters, then the device's
    // focus window.
    HWND window = destWindow ? destWindow : (params.hDeviceWindow ? params.hDeviceWindow : focusWindow_);
    RECT client;
    if (WindowClientOnScreen(window, &client)) {
      target = client;
    } else {
      target = {0, 0, static_cast<LONG>(back->desc().Width), static_cast<LONG>(back->desc().Height)};
    }
    // Desktop coordinates are relative to this adapter's monitor.
    const Platform::DisplayAdapter& a = d3d_->description().adapters[chain->adapter()];
    // For a monitor whose left edge is at 1920 on the desktop, a window from 2000 to 2640 lands at
    // 80 to 720 on this screen.
    target.left -= a.desktopLeft;
    target.right -= a.desktopLeft;
    target.top -= a.desktopTop;
    target.bottom -= a.desktopTop;
  }
  if (destRect) {
    // destRect counts from the corner of the target, so it is moved there and takes over the
    // target's size.
    target = {target.left + destRect->left, target.top + destRect->top, target.left + destRect->right,
              target.top + destRect->bottom};
  }
  const LONG tw = target.right - target.left, th = target.bottom - target.top;
  // A window without a client area shows nothing and still succeeds. This also keeps the scaling
  // below from dividing by 0.
  if (tw <= 0 || th <= 0) return D3D_OK;
  const LONG sw = source.right - source.left, sh = source.bottom - source.top;
  const D3DFORMAT format = back->desc().Format;
  // 32-bit back buffers are copied as packed values, row by row.
  const bool argb32 = format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
  // Only the loop limits are cut to the screen; the scaling still uses the full target. A window
  // that starts at -50 is drawn from column 0 with the picture's first 50 columns left out.
  const LONG left = std::max<LONG>(0, target.left), right = std::min<LONG>(target.right, screen.mode.Width);
  for (LONG y = std::max<LONG>(0, target.top); y < std::min<LONG>(target.bottom, screen.mode.Height); ++y) {
    // Multiplies before dividing to keep the precision: 480 rows shown on 960 put target row 5 at
    // source row 5 * 480 / 960 = 2.
    LONG sy = source.top + (y - target.top) * sh / th;
    DWORD* row = &screen.pixels[static_cast<size_t>(y) * screen.mode.Width];
    if (argb32) {
      const DWORD* from = reinterpret_cast<const DWORD*>(back->Row(sy));
      // Only the widths have to match for the fast copy, because the source row has already been
      // chosen for the height.
      if (sw == tw) {
        // A target wholly beside the screen has left at or past right; the test skips it before
        // any pointers are formed.
        if (left < right) CopyOpaque(from + (source.left + (left - target.left)), row + left, right - left);
      } else {
        for (LONG x = left; x < right; ++x) row[x] = from[source.left + (x - target.left) * sw / tw] | 0xFF000000u;
      }
      continue;
    }
    for (LONG x = left; x < right; ++x) {
      LONG sx = source.left + (x - target.left) * sw / tw;
      float rgba[4];
      ReadPixel(back, sx, sy, rgba);
      // The other formats go through floats; setting alpha to 1 gives the same opaque screen
      // pixels as CopyOpaque.
      rgba[3] = 1.0f;
      row[x] = PixelCodec::PackArgb(rgba);
    }
  }
  return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) {
  if (iSwapChain >= swapChains_.size()) return D3DERR_INVALIDCALL;
  // The chain only picks the adapter: what is copied is that adapter's screen, including what
  // other chains have drawn there.
  return swapChains_[iSwapChain]->GetFrontBufferData(pDestSurface);
}

}  // namespace d3d9sw

namespace Platform {
namespace D3D9Testing {

// Returns a copy, so later presents do not change it. Rows follow each other without padding, and
// either size pointer may be null. Asking for an adapter without a screen yet creates a black one.
std::vector<DWORD> ScreenImage(UINT adapter, UINT* width, UINT* height) {
  const d3d9sw::Screen& screen = d3d9sw::ScreenOf(adapter);
  if (width) *width = screen.mode.Width;
  if (height) *height = screen.mode.Height;
  return screen.pixels;
}

}  // namespace D3D9Testing
}  // namespace Platform
