// "ddraw.dll" of the simulated machine: the display enumeration and the
// video memory of each display, from the display description, and the
// overlay surfaces of the primary display.
#include <ddraw.h>
#include <objbase.h>
#include <windows.h>

#include <platform/display.h>
#include <platform/testing.h>

#include "com/ComObject.h"
#include "ddraw/Surfaces.h"

#include <cstring>
#include <string>
#include <vector>

// Enumeration and creation both work on adapter indices from the display description: an index is
// turned into a GUID for the callback, and the same GUID leads back to that adapter when an object
// is created for it. This id names the one interface DirectDrawCreateEx hands out; any other is
// refused.
extern "C" const IID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

namespace Platform {
namespace {

// The adapters DirectDraw lists: attached to the desktop, no mirroring
// drivers.
std::vector<UINT> DirectDrawDisplays(const DisplayDescription& description) {
  // Holds indices into description.adapters, not the adapters themselves. With adapter 1 a
  // mirroring driver and 0 and 2 attached, the result is {0, 2}, so positions here and adapter
  // indices can differ.
  std::vector<UINT> displays;
  for (UINT i = 0; i < description.adapters.size(); ++i) {
    const DisplayAdapter& adapter = description.adapters[i];
    if (adapter.attachedToDesktop && !adapter.mirroringDriver) displays.push_back(i);
  }
  return displays;
}

// Puts the adapter index in the last byte, so adapter 2 gets a GUID ending in 0x02. The result
// depends on nothing else, which lets DirectDrawCreateEx find an adapter by computing the GUIDs
// again.
GUID DisplayGuid(UINT adapter) {
  GUID guid = {0x67685559, 0x3106, 0x11D0, {0xB9, 0x71, 0x00, 0xAA, 0x00, 0x34, 0x2F, 0x00}};
  guid.Data4[7] = static_cast<BYTE>(adapter);
  return guid;
}

// The object for one display. It keeps just that display's memory size, read at creation, and the
// cooperative level, which must be set before CreateSurface will work.
class DirectDraw7 : public ComObject<IDirectDraw7> {
 public:
  explicit DirectDraw7(ULONGLONG memoryBytes) : ComObject(IID_IDirectDraw7), memoryBytes_(memoryBytes) {}

  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                                          IUnknown* pUnkOuter) override {
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (!cooperativeLevel_) return DDERR_NOCOOPERATIVELEVELSET;
    return CreateDirectDrawSurface(lpDDSurfaceDesc2, lplpDDSurface);
  }

  HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) override {
    if (!lpDDDriverCaps && !lpDDHELCaps) return DDERR_INVALIDPARAMS;
    // Both structures are checked before either is written, so a wrong size in one leaves the
    // other untouched. The caller has to set dwSize first.
    for (LPDDCAPS caps : {lpDDDriverCaps, lpDDHELCaps}) {
      if (caps && caps->dwSize != sizeof(DDCAPS)) return DDERR_INVALIDPARAMS;
    }
    if (lpDDDriverCaps) FillDirectDrawCaps(lpDDDriverCaps);
    if (lpDDHELCaps) {
      // The emulation layer reports no capabilities at all: everything but the size is zero.
      memset(lpDDHELCaps, 0, sizeof(DDCAPS));
      lpDDHELCaps->dwSize = sizeof(DDCAPS);
    }
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD dwFlags) override {
    // One of the two level flags is required, so a stored level is never zero and zero can mean
    // "not set yet". The window is ignored.
    if (!(dwFlags & (DDSCL_NORMAL | DDSCL_EXCLUSIVE))) return DDERR_INVALIDPARAMS;
    cooperativeLevel_ = dwFlags;
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) override {
    if (!lpDDSCaps2) return DDERR_INVALIDPARAMS;
    if (lpDDSCaps2->dwCaps & DDSCAPS_SYSTEMMEMORY) return DDERR_INVALIDCAPS;
    // The interface reports 32-bit sizes, so larger memory is capped: 8 GiB becomes 0xFFFFFFFF,
    // while 512 MiB passes unchanged. Free equals total because surfaces are not deducted.
    const DWORD total = static_cast<DWORD>(std::min<ULONGLONG>(memoryBytes_, 0xFFFFFFFFull));
    if (lpdwTotal) *lpdwTotal = total;
    if (lpdwFree) *lpdwFree = total;
    return DD_OK;
  }

 private:
  ULONGLONG memoryBytes_;
  DWORD cooperativeLevel_ = 0;
};

// Erases the function's type so that different signatures fit one export table. A caller must cast
// back to the true signature before calling.
template <class Function>
FARPROC AsProc(Function function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// Registers the exports from the constructor of a namespace-scope object, so it happens during
// static initialisation without an explicit call.
struct DirectDrawRegistration {
  DirectDrawRegistration() {
    RegisterModule("ddraw.dll", {{"DirectDrawEnumerateExA", 0, AsProc(&DirectDrawEnumerateExA)},
                                 {"DirectDrawCreateEx", 0, AsProc(&DirectDrawCreateEx)}});
  }
} g_directDrawRegistration;

}  // namespace
}  // namespace Platform

extern "C" HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  // Writable arrays, since the callback takes non-const strings.
  char primaryDescription[] = "Primary Display Driver";
  char primaryName[] = "display";
  if (!lpCallback(nullptr, primaryDescription, primaryName, lpContext, nullptr)) return DD_OK;
  // The primary display has been reported with a null GUID by now. With this flag it is listed
  // again under its own GUID if it is attached, along with the other displays.
  if (!(dwFlags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  const Platform::DisplayDescription description = Platform::GetDisplayDescription();
  for (UINT index : Platform::DirectDrawDisplays(description)) {
    const Platform::DisplayAdapter& adapter = description.adapters[index];
    // The GUID and both strings are locals of this iteration, so a callback that wants to keep
    // them has to copy them.
    GUID guid = Platform::DisplayGuid(index);
    std::string text = adapter.description;
    std::string name = adapter.deviceName;
    if (!lpCallback(&guid, &text[0], &name[0], lpContext, Platform::DisplayMonitorHandle(index))) break;
  }
  return DD_OK;
}

extern "C" HRESULT WINAPI DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter) {
  if (!lplpDD) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  const Platform::DisplayDescription description = Platform::GetDisplayDescription();
  const std::vector<UINT> displays = Platform::DirectDrawDisplays(description);
  if (displays.empty()) return DDERR_NODIRECTDRAWHW;
  // Stays the choice if the primary display is asked for but no listed adapter is marked as
  // primary.
  UINT chosen = displays[0];
  // Null and the two special values 1 and 2 (hardware / emulation only)
  // name the primary display.
  if (reinterpret_cast<uintptr_t>(lpGuid) > 2) {
    bool found = false;
    for (UINT index : displays) {
      if (Platform::DisplayGuid(index) == *lpGuid) {
        chosen = index;
        found = true;
      }
    }
    if (!found) return DDERR_INVALIDDIRECTDRAWGUID;
  } else {
    for (UINT index : displays) {
      if (description.adapters[index].primary) {
        chosen = index;
        break;
      }
    }
  }
  *lplpDD = static_cast<IDirectDraw7*>(new Platform::DirectDraw7(description.adapters[chosen].memoryBytes));
  return DD_OK;
}
