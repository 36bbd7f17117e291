// DirectDraw: the display enumeration, the video-memory query and overlay
// surfaces of "ddraw.dll" (a module of the platform, reached by LoadLibraryA).
#pragma once

#include <windows.h>

// Without these flags the enumeration reports just the primary display.
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002
#define DDENUM_NONDISPLAYDEVICES 0x00000004

// Surface capability bits for dwCaps, used both to request a surface and to search for an attached
// one. A flippable overlay in video memory combines OVERLAY, FLIP, COMPLEX and VIDEOMEMORY:
// 0x4098.
#define DDSCAPS_BACKBUFFER 0x00000004
#define DDSCAPS_COMPLEX 0x00000008
#define DDSCAPS_FLIP 0x00000010
#define DDSCAPS_FRONTBUFFER 0x00000020
#define DDSCAPS_OVERLAY 0x00000080
#define DDSCAPS_PRIMARYSURFACE 0x00000200
#define DDSCAPS_SYSTEMMEMORY 0x00000800
#define DDSCAPS_TEXTURE 0x00001000
#define DDSCAPS_VIDEOMEMORY 0x00004000
#define DDSCAPS_VISIBLE 0x00008000
#define DDSCAPS_LOCALVIDMEM 0x10000000

// These bits tell which DDSURFACEDESC2 fields hold a value; a field filled in without its bit is
// ignored. Caps, height, width and pixel format together make 0x1007.
#define DDSD_CAPS 0x00000001
#define DDSD_HEIGHT 0x00000002
#define DDSD_WIDTH 0x00000004
#define DDSD_PITCH 0x00000008
#define DDSD_BACKBUFFERCOUNT 0x00000020
#define DDSD_LPSURFACE 0x00000800
#define DDSD_PIXELFORMAT 0x00001000

// Selects how DDPIXELFORMAT is read: by dwFourCC, or by the RGB bit count and masks.
#define DDPF_FOURCC 0x00000004
#define DDPF_RGB 0x00000040

// The DDCAPS bits are tested in dwCaps, but DDCKEYCAPS belongs to the separate dwCKeyCaps field.
#define DDCAPS_OVERLAY 0x00000800
#define DDCAPS_OVERLAYFOURCC 0x00002000
#define DDCAPS_OVERLAYSTRETCH 0x00004000
#define DDCKEYCAPS_DESTOVERLAY 0x00000010

// EXCLUSIVE goes together with FULLSCREEN; a windowed program uses NORMAL alone.
#define DDSCL_FULLSCREEN 0x00000001
#define DDSCL_NORMAL 0x00000008
#define DDSCL_EXCLUSIVE 0x00000010

// Each prefix belongs to one method and the values overlap: DDBLT_COLORFILL and DDOVER_KEYDEST are
// both 0x400, and the blit's wait bit differs from that of Flip and Lock. A flag passed to the
// wrong method silently means something else.
#define DDBLT_COLORFILL 0x00000400
#define DDBLT_WAIT 0x01000000
#define DDFLIP_WAIT 0x00000001
#define DDLOCK_WAIT 0x00000001
#define DDLOCK_READONLY 0x00000010
#define DDLOCK_WRITEONLY 0x00000020
#define DDOVER_HIDE 0x00000200
// KEYDEST takes the colour key stored with the destination surface; KEYDESTOVERRIDE takes
// dckDestColorkey from the DDOVERLAYFX given with the call.
#define DDOVER_KEYDEST 0x00000400
#define DDOVER_KEYDESTOVERRIDE 0x00000800
#define DDOVER_SHOW 0x00004000

// Some names are aliases of general COM codes, so DDERR_GENERIC cannot be told from another
// E_FAIL. The rest carry their number in the low 16 bits: 0x88760064 is code 100.
#define DD_OK S_OK
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_INVALIDCAPS ((HRESULT)0x88760064)
#define DDERR_INVALIDDIRECTDRAWGUID ((HRESULT)0x88760231)
#define DDERR_NODIRECTDRAWHW ((HRESULT)0x88760255)
#define DDERR_GENERIC E_FAIL
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_INVALIDOBJECT ((HRESULT)0x88760082)
#define DDERR_INVALIDPIXELFORMAT ((HRESULT)0x88760091)
#define DDERR_NOOVERLAYHW ((HRESULT)0x887600B4)
#define DDERR_NOTFOUND ((HRESULT)0x887600FF)
#define DDERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017C)
#define DDERR_SURFACEBUSY ((HRESULT)0x887601AE)
// The surface memory is gone, for example after a mode change. Restore brings back the memory but
// not the pixels, which must be drawn again.
#define DDERR_SURFACELOST ((HRESULT)0x887601C2)
#define DDERR_NOTLOCKED ((HRESULT)0x88760248)
#define DDERR_NOCOOPERATIVELEVELSET ((HRESULT)0x887600D4)

extern "C" const IID IID_IDirectDraw7;

// Four DWORDs, unlike the one-DWORD DDSCAPS below; DDCAPS contains both, so they are not
// interchangeable.
typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

typedef struct _DDSCAPS {
  DWORD dwCaps;
} DDSCAPS;

// An inclusive range; a single key colour is given by setting both ends to the same value.
typedef struct _DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

// dwSize must be set to 32 before use. The unions overlay RGB and YUV readings of the same DWORDs,
// so check dwFlags before reading one.
typedef struct _DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  union {
    DWORD dwRGBBitCount;
    DWORD dwYUVBitCount;
  };
  union {
    DWORD dwRBitMask;
    DWORD dwYBitMask;
  };
  union {
    DWORD dwGBitMask;
    DWORD dwUBitMask;
  };
  union {
    DWORD dwBBitMask;
    DWORD dwVBitMask;
  };
  union {
    DWORD dwRGBAlphaBitMask;
    DWORD dwYUVAlphaBitMask;
  };
} DDPIXELFORMAT, *LPDDPIXELFORMAT;

// Set dwSize before passing it. With 8-byte pointers, 4 bytes of padding precede lpSurface (offset
// 40) and 4 follow dwTextureStage, giving 136 bytes.
typedef struct _DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  union {
    // Bytes from one row to the next, often more than width times pixel size; step rows by this
    // and not by the width.
    LONG lPitch;
    DWORD dwLinearSize;
  };
  DWORD dwBackBufferCount;
  DWORD dwMipMapCount;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  // Valid from a successful Lock until the matching Unlock.
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

// Set dwSize before calling GetCaps. It holds DWORDs and no pointers, so its 380 bytes are the
// same for 32-bit and 64-bit builds.
typedef struct _DDCAPS_DX7 {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  // Byte counts in a DWORD, so 4 GiB or more cannot be expressed.
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  // Overlay positions and widths must be multiples of these when the driver reports them; test for
  // 0 before dividing.
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  // One bit per raster operation, 256 in all: operation n is bit n % 32 of element n / 32. SRCCOPY
  // (0xCC, 204) is bit 12 of dwRops[6].
  DWORD dwRops[8];
  DDSCAPS ddsOldCaps;
  // Stretch factors are scaled by 1000, so 1000 means unscaled and 2000 means double size.
  DWORD dwMinOverlayStretch;
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwSVBCaps;
  DWORD dwSVBCKeyCaps;
  DWORD dwSVBFXCaps;
  DWORD dwSVBRops[8];
  DWORD dwVSBCaps;
  DWORD dwVSBCKeyCaps;
  DWORD dwVSBFXCaps;
  DWORD dwVSBRops[8];
  DWORD dwSSBCaps;
  DWORD dwSSBCKeyCaps;
  DWORD dwSSBFXCaps;
  DWORD dwSSBRops[8];
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
  DWORD dwNLVBCaps;
  DWORD dwNLVBCaps2;
  DWORD dwNLVBCKeyCaps;
  DWORD dwNLVBFXCaps;
  DWORD dwNLVBRops[8];
  DDSCAPS2 ddsCaps;
} DDCAPS_DX7, DDCAPS, *LPDDCAPS;

// Declared early because the effect structures below hold pointers to surfaces before the
// interface itself is defined.
struct IDirectDrawSurface7;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;

typedef struct _DDOVERLAYFX {
  DWORD dwSize;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaSrc;
  };
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
} DDOVERLAYFX, *LPDDOVERLAYFX;

typedef struct _DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  union {
    DWORD dwZDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSZBufferDest;
  };
  DWORD dwZSrcConstBitDepth;
  union {
    DWORD dwZSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSZBufferSrc;
  };
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaSrc;
  };
  // DDBLT_COLORFILL reads dwFillColor, which must already be in the destination's pixel format.
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
    LPDIRECTDRAWSURFACE7 lpDDSPattern;
  };
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

#ifdef __cplusplus
// The last two sizes include 8-byte pointers and their padding, so these checks hold for 64-bit
// builds.
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT size");
static_assert(sizeof(DDCAPS) == 380, "DDCAPS size");
static_assert(sizeof(DDSURFACEDESC2) == 136, "DDSURFACEDESC2 size");
static_assert(sizeof(DDOVERLAYFX) == 72, "DDOVERLAYFX size");
#endif

// The surface operations the overlay path uses, in the interface's order.
struct IDirectDrawSurface7 : public IUnknown {
  // Declaration order fixes the vtable slots, so caller and implementation must share this list;
  // inserting a method shifts those after it. A colour fill passes no source surface.
  STDMETHOD(Blt)(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags,
                 LPDDBLTFX lpDDBltFx) PURE;
  STDMETHOD(Flip)(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) PURE;
  // Finds a surface by its caps, such as the back buffer of a flip chain. The result carries a
  // reference that the caller releases.
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) PURE;
  STDMETHOD(GetCaps)(LPDDSCAPS2 lpDDSCaps) PURE;
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT lpDDPixelFormat) PURE;
  STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC2 lpDDSurfaceDesc) PURE;
  STDMETHOD(IsLost)() PURE;
  // Fills in the pitch and pointer of the description; pair each successful call with Unlock.
  STDMETHOD(Lock)(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) PURE;
  STDMETHOD(Restore)() PURE;
  STDMETHOD(Unlock)(LPRECT lpRect) PURE;
  STDMETHOD(UpdateOverlay)(LPRECT lpSrcRect, LPDIRECTDRAWSURFACE7 lpDDDestSurface, LPRECT lpDestRect, DWORD dwFlags,
                           LPDDOVERLAYFX lpDDOverlayFx) PURE;
};

// The DirectDraw operations the system uses, in the interface's order.
struct IDirectDraw7 : public IUnknown {
  // Needs SetCooperativeLevel first, otherwise DDERR_NOCOOPERATIVELEVELSET is the error for it.
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                           IUnknown* pUnkOuter) PURE;
  STDMETHOD(GetCaps)(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND hWnd, DWORD dwFlags) PURE;
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// lpGUID is null for the primary display, so test it before copying the GUID.
typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                          LPVOID lpContext, HMONITOR hm);
// Types for entry points found at run time; they must match the prototypes below exactly, because
// the cast from GetProcAddress hides a mismatch.
typedef HRESULT(WINAPI* LPDIRECTDRAWENUMERATEEXA)(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
typedef HRESULT(WINAPI* LPDIRECTDRAWCREATEEX)(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);

extern "C" {
// The primary display driver first (no GUID, no monitor), then with
// DDENUM_ATTACHEDSECONDARYDEVICES one entry per display attached to the
// desktop; stops when the callback returns FALSE.
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
// A DirectDraw object of the display with that GUID (null: the primary).
HRESULT WINAPI DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);
}
