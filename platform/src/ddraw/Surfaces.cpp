// The primary surface and the overlay flip chains: memory, locks, colour
// fill, flips and the overlay's visible state, with injectable loss.
#include "ddraw/Surfaces.h"

#include <objbase.h>
#include <windows.h>

#include <platform/ddraw_testing.h>
#include <platform/display.h>

#include "com/ComObject.h"
#include "user/MachineState.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace Platform {
namespace {

// Flag reads this record and SetOverlayHardware writes it, so both must use the same key names.
const char kHardwareRecord[] = "Hardware/ddraw";
const IID IID_IDirectDrawSurface7 = {0x06675A80, 0x3B9B, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

class Surface;

// State shared by all surfaces. The one mutex guards the members here and also each surface's
// lost, locked, shown and counter fields, so an operation on two surfaces, such as Flip, needs no
// lock order. It is not recursive: code that holds it must not call a method that takes it.
struct SurfaceRegistry {
  std::mutex lock;
  // Plain pointers without a reference; the constructor adds a surface and the destructor removes
  // it.
  std::set<Surface*> live;
  Surface* overlay = nullptr;  // the most recent overlay front buffer
  bool restoreFails = false;
  DirectDrawTesting::OverlayState lastOverlay;  // kept when the overlay is released
};

// Allocated once and never deleted, so a surface released during static destruction still finds
// the mutex and the set.
SurfaceRegistry& Registry() {
  static SurfaceRegistry* registry = new SurfaceRegistry();
  return *registry;
}

class Surface : public ComObject<IDirectDrawSurface7> {
 public:
  // The pixel memory is pitch * height bytes and starts as zeros: 1024 x 768 with a pitch of 4096
  // takes 3145728 bytes. The surface enters the registry here, so LoseSurfaces reaches back
  // buffers too.
  Surface(DWORD width, DWORD height, LONG pitch, const DDPIXELFORMAT& format, DWORD caps)
      : ComObject(IID_IDirectDrawSurface7),
        width_(width),
        height_(height),
        pitch_(pitch),
        format_(format),
        caps_(caps),
        memory_(static_cast<size_t>(pitch) * height) {
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().live.insert(this);
  }

  // Supports colour fills alone; a source surface or a missing effects structure is refused. A
  // lost surface is reported before a locked one, as in Flip and Lock.
  HRESULT STDMETHODCALLTYPE Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT, DWORD dwFlags,
                                LPDDBLTFX lpDDBltFx) override {
    if (!(dwFlags & DDBLT_COLORFILL) || lpDDSrcSurface || !lpDDBltFx) return DDERR_UNSUPPORTED;
    std::lock_guard<std::mutex> guard(Registry().lock);
    if (lost_) return DDERR_SURFACELOST;
    if (locked_) return DDERR_SURFACEBUSY;
    RECT rect = {0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (lpDestRect) rect = *lpDestRect;
    if (rect.left < 0 || rect.top < 0 || rect.right > static_cast<LONG>(width_) ||
        rect.bottom > static_cast<LONG>(height_) || rect.left > rect.right || rect.top > rect.bottom) {
      return DDERR_INVALIDPARAMS;
    }
    // The fill value is written as whole 32-bit units: one pixel of a 32-bit
    // format, one pair of a 4:2:2 format.
    const LONG bytesPerUnit = 4;
    const LONG pixelsPerUnit = (format_.dwFlags & DDPF_FOURCC) ? 2 : 1;
    const DWORD fill = lpDDBltFx->dwFillColor;
    for (LONG y = rect.top; y < rect.bottom; ++y) {
      BYTE* row = &memory_[static_cast<size_t>(y) * pitch_];
      // The left edge is rounded down and the right edge up to whole units, so a 4:2:2 fill can
      // touch a neighbouring pixel. With left 3 and right 5, x runs over units 1 and 2, which are
      // pixels 2 to 5.
      for (LONG x = rect.left / pixelsPerUnit; x < (rect.right + pixelsPerUnit - 1) / pixelsPerUnit; ++x) {
        memcpy(row + x * bytesPerUnit, &fill, sizeof(fill));
      }
    }
    return DD_OK;
  }

  // Exchanges the two pixel buffers without copying; this works because CreateOverlayChain gives
  // both surfaces the same size and pitch. The surface objects keep their identity, so the caller
  // goes on drawing into the same back buffer object.
  HRESULT STDMETHODCALLTYPE Flip(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD) override {
    if (lpDDSurfaceTargetOverride) return DDERR_UNSUPPORTED;
    std::lock_guard<std::mutex> guard(Registry().lock);
    // The back buffer carries the flip flag as well but has no back buffer of its own, so it
    // cannot be flipped itself.
    if (!(caps_ & DDSCAPS_FLIP) || !back_) return DDERR_INVALIDOBJECT;
    if (lost_ || back_->lost_) return DDERR_SURFACELOST;
    // A pointer handed out by Lock would follow its buffer to the other surface, so neither side
    // may be locked.
    if (locked_ || back_->locked_) return DDERR_SURFACEBUSY;
    memory_.swap(back_->memory_);
    ++flips_;
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAttachedSurface(LPDDSCAPS2 lpDDSCaps,
                                               LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) override {
    if (!lpDDSCaps || !lplpDDAttachedSurface) return DDERR_INVALIDPARAMS;
    *lplpDDAttachedSurface = nullptr;
    if (!back_ || !(lpDDSCaps->dwCaps & DDSCAPS_BACKBUFFER)) return DDERR_NOTFOUND;
    // The caller receives its own reference and has to release it; the chain keeps the one it
    // holds.
    back_->AddRef();
    *lplpDDAttachedSurface = back_;
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCaps(LPDDSCAPS2 lpDDSCaps) override {
    if (!lpDDSCaps) return DDERR_INVALIDPARAMS;
    *lpDDSCaps = DDSCAPS2{caps_, 0, 0, 0};
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) override {
    if (!lpDDPixelFormat || lpDDPixelFormat->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
    *lpDDPixelFormat = format_;
    return DD_OK;
  }

  // Returns the description without a pixel address, which is given out only by Lock. It takes no
  // mutex, as it reads values fixed when the surface is set up.
  HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC2 lpDDSurfaceDesc) override {
    if (!lpDDSurfaceDesc || lpDDSurfaceDesc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    Describe(lpDDSurfaceDesc);
    lpDDSurfaceDesc->lpSurface = nullptr;
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE IsLost() override {
    std::lock_guard<std::mutex> guard(Registry().lock);
    return lost_ ? DDERR_SURFACELOST : DD_OK;
  }

  // Locks the whole surface; a rectangle is refused and the flags are ignored. The mutex is held
  // just for this call, while locked_ stays set until Unlock and keeps Blt, Flip and a second Lock
  // away from the memory.
  HRESULT STDMETHODCALLTYPE Lock(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD, HANDLE) override {
    if (lpDestRect) return DDERR_UNSUPPORTED;
    if (!lpDDSurfaceDesc || lpDDSurfaceDesc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> guard(Registry().lock);
    if (lost_) return DDERR_SURFACELOST;
    if (locked_) return DDERR_SURFACEBUSY;
    locked_ = true;
    Describe(lpDDSurfaceDesc);
    lpDDSurfaceDesc->dwFlags |= DDSD_LPSURFACE;
    lpDDSurfaceDesc->lpSurface = memory_.data();
    return DD_OK;
  }

  // Clears the loss for this surface alone, so a flip chain needs both buffers restored before
  // Flip works again. The pixels are left as they were, and an overlay stays hidden until
  // UpdateOverlay shows it. A surface that is not lost succeeds without being counted.
  HRESULT STDMETHODCALLTYPE Restore() override {
    std::lock_guard<std::mutex> guard(Registry().lock);
    if (!lost_) return DD_OK;
    if (Registry().restoreFails) return DDERR_GENERIC;
    lost_ = false;
    ++restores_;
    return DD_OK;
  }

  // Does not look at lost_, so a surface lost while locked can still be unlocked.
  HRESULT STDMETHODCALLTYPE Unlock(LPRECT) override {
    std::lock_guard<std::mutex> guard(Registry().lock);
    if (!locked_) return DDERR_NOTLOCKED;
    locked_ = false;
    return DD_OK;
  }

  // Works on an overlay's front buffer with a primary surface as its destination. The source
  // rectangle is merely checked against the bounds, and the destination rectangle is ignored; what
  // is kept is the colour key and the visibility.
  HRESULT STDMETHODCALLTYPE UpdateOverlay(LPRECT lpSrcRect, LPDIRECTDRAWSURFACE7 lpDDDestSurface, LPRECT,
                                          DWORD dwFlags, LPDDOVERLAYFX lpDDOverlayFx) override {
    if (!(caps_ & DDSCAPS_OVERLAY) || (caps_ & DDSCAPS_BACKBUFFER)) return DDERR_INVALIDOBJECT;
    // The cast is unchecked, so the destination has to be a surface created here.
    auto* destination = static_cast<Surface*>(lpDDDestSurface);
    if (!destination || !(destination->caps_ & DDSCAPS_PRIMARYSURFACE)) return DDERR_INVALIDPARAMS;
    if (lpSrcRect && (lpSrcRect->left < 0 || lpSrcRect->top < 0 || lpSrcRect->right > static_cast<LONG>(width_) ||
                      lpSrcRect->bottom > static_cast<LONG>(height_))) {
      return DDERR_INVALIDPARAMS;
    }
    if ((dwFlags & DDOVER_KEYDESTOVERRIDE) && (!lpDDOverlayFx || lpDDOverlayFx->dwSize != sizeof(DDOVERLAYFX))) {
      return DDERR_INVALIDPARAMS;
    }
    std::lock_guard<std::mutex> guard(Registry().lock);
    if (lost_ || destination->lost_) return DDERR_SURFACELOST;
    // The key changes only with this flag; other calls keep the previous one. If both show and
    // hide are given, hide wins because it is applied last.
    if (dwFlags & DDOVER_KEYDESTOVERRIDE) colorKey_ = lpDDOverlayFx->dckDestColorkey.dwColorSpaceLowValue;
    if (dwFlags & DDOVER_SHOW) shown_ = true;
    if (dwFlags & DDOVER_HIDE) shown_ = false;
    return DD_OK;
  }

  // Attaches the back buffer of a flip chain (this holds its reference).
  void AttachBackBuffer(Surface* back) { back_ = back; }
  // The newest overlay takes the place of an earlier one. When the earlier one is destroyed later,
  // it no longer matches the registry's pointer and leaves the recorded state alone.
  void MarkOverlay() {
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().overlay = this;
  }
  // Takes no lock, because LoseSurfaces already holds the mutex while it walks the set.
  void MarkLost() {
    lost_ = true;
    shown_ = false;
  }

  // Copies the pixels along with the fields, so the result stays usable after the surface is gone.
  // The caller must hold the registry mutex.
  DirectDrawTesting::OverlayState State() const {
    DirectDrawTesting::OverlayState state;
    state.exists = true;
    state.shown = shown_;
    state.colorKey = colorKey_;
    state.fourCC = format_.dwFourCC;
    state.width = width_;
    state.height = height_;
    state.pitch = pitch_;
    state.flips = flips_;
    state.restores = restores_;
    state.shown_bytes = memory_;
    return state;
  }

 protected:
  // Leaves the registry and, for the current overlay, saves a final state marked as no longer
  // existing, so tests can still read it.
  ~Surface() override {
    Surface* back = nullptr;
    {
      std::lock_guard<std::mutex> guard(Registry().lock);
      Registry().live.erase(this);
      if (Registry().overlay == this) {
        Registry().lastOverlay = State();
        Registry().lastOverlay.exists = false;
        Registry().overlay = nullptr;
      }
      back = back_;
    }
    // Released after the guard's block has ended: if this was the last reference, the back
    // buffer's destructor takes the same mutex and would deadlock inside the block.
    if (back) back->Release();
  }

 private:
  // Clears the whole structure first, so Lock has to add the pixel address afterwards. Only a
  // surface with an attached back buffer reports a back buffer count.
  void Describe(DDSURFACEDESC2* desc) const {
    memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(DDSURFACEDESC2);
    desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = width_;
    desc->dwHeight = height_;
    desc->lPitch = pitch_;
    desc->ddpfPixelFormat = format_;
    desc->ddsCaps.dwCaps = caps_;
    if (back_) {
      desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
      desc->dwBackBufferCount = 1;
    }
  }

  DWORD width_;
  DWORD height_;
  // Bytes from one row to the next, which may be more than the visible pixels need.
  LONG pitch_;
  DDPIXELFORMAT format_;
  DWORD caps_;
  std::vector<BYTE> memory_;
  // Owned reference, given up in the destructor; null for the primary, for a single overlay and
  // for a back buffer.
  Surface* back_ = nullptr;
  bool lost_ = false;
  bool locked_ = false;
  bool shown_ = false;
  DWORD colorKey_ = 0;
  DWORD flips_ = 0;
  DWORD restores_ = 0;
};

// A missing key counts as "1", so each capability is present until a test turns it off. Any other
// value than "1" means absent.
bool Flag(const std::string& key) { return MachineValue(kHardwareRecord, key, "1") == "1"; }

// Red, green and blue take the low three bytes and the top byte has no mask. The missing FOURCC
// flag is what makes Blt treat each 32-bit unit as one pixel.
DDPIXELFORMAT RgbFormat32() {
  DDPIXELFORMAT format;
  memset(&format, 0, sizeof(format));
  format.dwSize = sizeof(format);
  format.dwFlags = DDPF_RGB;
  format.dwRGBBitCount = 32;
  format.dwRBitMask = 0x00FF0000;
  format.dwGBitMask = 0x0000FF00;
  format.dwBBitMask = 0x000000FF;
  return format;
}

HRESULT CreatePrimary(IDirectDrawSurface7** surface) {
  const DisplayDescription description = GetDisplayDescription();
  // Used when no adapter is marked as primary. The size is read once, so a later mode change does
  // not resize an existing surface.
  DisplayMode mode{1024, 768, 60, 22};
  for (const DisplayAdapter& adapter : description.adapters) {
    if (adapter.primary) mode = adapter.desktopMode;
  }
  *surface = new Surface(mode.width, mode.height, static_cast<LONG>(mode.width * 4), RgbFormat32(),
                         DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY);
  return DD_OK;
}

// Checks the request in stages: the required fields, the overlay hardware, the pixel format, then
// the buffer count. Nothing is created until all have passed, so a failure leaves no surface
// behind.
HRESULT CreateOverlayChain(const DDSURFACEDESC2& desc, IDirectDrawSurface7** surface) {
  const DWORD required = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  if ((desc.dwFlags & required) != required || desc.dwWidth == 0 || desc.dwHeight == 0) return DDERR_INVALIDPARAMS;
  if (!Flag("Overlay")) return DDERR_NOOVERLAYHW;
  const DDPIXELFORMAT& format = desc.ddpfPixelFormat;
  if (format.dwSize != sizeof(DDPIXELFORMAT) || !(format.dwFlags & DDPF_FOURCC)) return DDERR_INVALIDPIXELFORMAT;
  const bool supported = (format.dwFourCC == MAKEFOURCC('U', 'Y', 'V', 'Y') && Flag("UYVY")) ||
                         (format.dwFourCC == MAKEFOURCC('Y', 'U', 'Y', '2') && Flag("YUY2"));
  if (!supported) return DDERR_INVALIDPIXELFORMAT;
  const bool chain = (desc.ddsCaps.dwCaps & DDSCAPS_FLIP) != 0;
  const DWORD backBuffers = (desc.dwFlags & DDSD_BACKBUFFERCOUNT) ? desc.dwBackBufferCount : 0;
  // The flip flag and the count must agree: flip with one back buffer or no flip with none. Flip
  // with zero or two is refused, as is a back buffer without flip.
  if (chain != (backBuffers > 0) || backBuffers > 1) return DDERR_INVALIDPARAMS;

  // Rows of 4:2:2 pairs, padded to 16 bytes as video memory is.
  const LONG pitch = static_cast<LONG>(((desc.dwWidth + 1) / 2 * 4 + 15) & ~15u);
  // Built afresh from the FOURCC instead of copying the caller's structure, so the stored format
  // is complete whatever the caller left in the other fields.
  DDPIXELFORMAT stored;
  memset(&stored, 0, sizeof(stored));
  stored.dwSize = sizeof(stored);
  stored.dwFlags = DDPF_FOURCC;
  stored.dwFourCC = format.dwFourCC;
  stored.dwYUVBitCount = 16;
  const DWORD caps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  // Both buffers get the same size, pitch and format, which Flip relies on. A width of 638 makes
  // 319 pairs or 1276 bytes, padded to a pitch of 1280; a width of 720 needs 1440, already a
  // multiple of 16.
  auto* front = new Surface(desc.dwWidth, desc.dwHeight, pitch, stored,
                            caps | (chain ? DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_FRONTBUFFER : 0));
  if (chain) {
    // The new surface's first reference passes to the front buffer, so it is not released here.
    front->AttachBackBuffer(
        new Surface(desc.dwWidth, desc.dwHeight, pitch, stored, caps | DDSCAPS_FLIP | DDSCAPS_BACKBUFFER));
  }
  // Only the front buffer is registered, and since Flip swaps the memory into it, GetOverlayState
  // sees the pixels on show.
  front->MarkOverlay();
  *surface = front;
  return DD_OK;
}

}  // namespace

void FillDirectDrawCaps(DDCAPS* caps) {
  // Saved across the memset, which would wipe the size the caller filled in.
  const DWORD size = caps->dwSize;
  memset(caps, 0, sizeof(*caps));
  caps->dwSize = size;
  if (Flag("Overlay")) caps->dwCaps |= DDCAPS_OVERLAY | DDCAPS_OVERLAYFOURCC;
  if (Flag("OverlayStretch")) caps->dwCaps |= DDCAPS_OVERLAYSTRETCH;
  if (Flag("DestColorKey")) caps->dwCKeyCaps |= DDCKEYCAPS_DESTOVERLAY;
  // Follows from the overlay bit set above, so this has to come after it.
  caps->dwMaxVisibleOverlays = (caps->dwCaps & DDCAPS_OVERLAY) ? 1 : 0;
  caps->dwNumFourCCCodes = (Flag("UYVY") ? 1 : 0) + (Flag("YUY2") ? 1 : 0);
  caps->dwMinOverlayStretch = 1000;
  caps->dwMaxOverlayStretch = 20000;
  caps->ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_VIDEOMEMORY;
}

// Validates the description, clears the result and picks the kind of surface. The primary flag is
// tested first, so a request carrying both flags yields a primary surface.
HRESULT CreateDirectDrawSurface(const DDSURFACEDESC2* desc, IDirectDrawSurface7** surface) {
  if (!desc || !surface || desc->dwSize != sizeof(DDSURFACEDESC2) || !(desc->dwFlags & DDSD_CAPS)) {
    return DDERR_INVALIDPARAMS;
  }
  *surface = nullptr;
  if (desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) return CreatePrimary(surface);
  if (desc->ddsCaps.dwCaps & DDSCAPS_OVERLAY) return CreateOverlayChain(*desc, surface);
  return DDERR_UNSUPPORTED;
}

namespace DirectDrawTesting {

// Writes all five flags in one change of the record. They are read again at each capability query
// and overlay creation, so existing surfaces are not affected.
void SetOverlayHardware(const OverlayHardware& hardware) {
  ChangeMachineRecord(kHardwareRecord, [&](std::map<std::string, std::string>& record) {
    record["Overlay"] = hardware.overlay ? "1" : "0";
    record["OverlayStretch"] = hardware.stretch ? "1" : "0";
    record["DestColorKey"] = hardware.destColorKey ? "1" : "0";
    record["UYVY"] = hardware.uyvy ? "1" : "0";
    record["YUY2"] = hardware.yuy2 ? "1" : "0";
  });
}

OverlayHardware GetOverlayHardware() {
  OverlayHardware hardware;
  hardware.overlay = Flag("Overlay");
  hardware.stretch = Flag("OverlayStretch");
  hardware.destColorKey = Flag("DestColorKey");
  hardware.uyvy = Flag("UYVY");
  hardware.yuy2 = Flag("YUY2");
  return hardware;
}

// Returns a copy made under the mutex: the live overlay's state, or after its release the saved
// one with exists false. Before any overlay was created it is a default state.
OverlayState GetOverlayState() {
  std::lock_guard<std::mutex> guard(Registry().lock);
  return Registry().overlay ? Registry().overlay->State() : Registry().lastOverlay;
}

// Marks the primary, the overlays and their back buffers alike, and hides them; each has to be
// restored on its own.
void LoseSurfaces() {
  std::lock_guard<std::mutex> guard(Registry().lock);
  for (Surface* surface : Registry().live) surface->MarkLost();
}

// Stays in force until it is set back, and makes Restore fail for lost surfaces only.
void SetRestoreFails(bool fails) {
  std::lock_guard<std::mutex> guard(Registry().lock);
  Registry().restoreFails = fails;
}

}  // namespace DirectDrawTesting
}  // namespace Platform
